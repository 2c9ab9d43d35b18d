// BaseSlicing: construction and scores, slice rules, fit, region statistics, record.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "shared/region_stats.hpp"
#include "shared/slices.hpp"
#include "module.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"
#include "search_record.hpp"
#include "shared/base_rules.hpp"
#include "shared/dask_door.hpp"
#include "shared/model_order.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kBaseDoc =
    "Base slice class for analyzing 1D or 2D numerical features.\n"
    "\n"
    "The threshold is defined as threshold_ratio * test set performance (for regression), and\n"
    "1 / threshold_ratio * test set performance (for classification)";

py::object init(const Args& a) {
    py::object self = a.self();
    glue::keep_args(a, {"estimator", "feature_names", "threshold", "min_support", "n_bins", "score_config"});
    configure_score(self, a["estimator"], a["score_config"]);
    shared::require_score(self);
    self.attr("threshold_ratio") = shared::stored_ratio(self.attr("_sign"), a["threshold_ratio"]);
    return py::none();
}

py::object get_rule_list(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    py::object self = a.self();
    shared::SliceInterval b = shared::slice_interval(self, a, shared::bound_value);
    glue::F64Array x = glue::as_f64_1d(a["x"], "x");
    std::vector<int64_t> idx = shared::interval_rows(x, b);
    py::object value = py::int_(0);
    if (!idx.empty()) {
        glue::F64Array scores = glue::as_f64_1d(a["scores"], "scores");
        value = py::float_(core::mean_at(glue::span_of(scores), idx));
    }
    return shared::one_rule(a, b.one, value, idx.size());
}

py::object evaluate_slice(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    py::object self = a.self();
    shared::SliceInterval b = shared::slice_interval(self, a, shared::bound_value);
    glue::F64Array x = glue::as_f64_1d(a["x"], "x");
    std::vector<int64_t> idx = shared::interval_rows(x, b);
    py::list out;
    if (idx.empty()) return out;
    glue::F64Array scores = glue::as_f64_1d(a["scores"], "scores");
    double mean = core::mean_at(glue::span_of(scores), idx);
    if (is_weak(self, mean)) out.append(shared::region_dict(a, b.one));
    return out;
}

// What fit searches: the side named by use_test, checked at the door.
struct Searched {
    py::object self, train_x, train_y, test_x, test_y;
    bool use_test;
    // The slicing columns of a search of the module's own (distinct, in order); empty
    // for another hook, which gets the rows as they are.
    std::vector<int64_t> sliced;
    py::object x() const { return use_test ? test_x : train_x; }
    py::object y() const { return use_test ? test_y : train_y; }
};

Searched checked_input(const Args& a) {
    glue::flag(a["use_test"], "use_test", true);
    py::object searched = shared::names_read_by(
        a.self(), "_fit", {"HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing"}, a["fnames"]);
    // The module's own searches take missing values of a slicing feature (their own cell).
    std::vector<int64_t> pos = glue::check_train_test(a, {.fnames = searched, .use = glue::Door::Sliced});
    Searched in{a.self(), glue::read_train_x(a), a["train_y"], glue::read_test_x(a), a["test_y"],
                py::bool_(a["use_test"]), {}};
    // The first two: a search slices on those (or refuses more, on any rows).
    for (int64_t p : pos)
        if (in.sliced.size() < 2 && std::find(in.sliced.begin(), in.sliced.end(), p) == in.sliced.end())
            in.sliced.push_back(p);
    glue::set_attrs(in.self, {{"weak_region_stats", py::list()}, {"use_test", a["use_test"]}});
    if (glue::n_rows(in.x()) == 0)
        throw py::value_error(std::string("the searched ") + (in.use_test ? "test" : "training") +
                              " data have no rows");
    return in;
}

// The searched side's predictions: kept by the facade's store when it holds them, else
// predicted once (and kept for the next query). The search and the cut-off must not
// average a prediction that is not a number.
py::object searched_predictions(const Searched& in, py::handle store) {
    shared::KeptSide kept = shared::kept_side(store, in.use_test);
    if (kept.whole) return kept.values;
    py::object pred = in.self.attr("estimator").attr("predict")(in.x());
    glue::check_predictions(pred, "the model", shared::side_rows(in.use_test), shared::scores_need_numbers(in.self),
                            glue::n_rows(in.x()));
    shared::keep_side(store, in.use_test, shared::KeptSide{pred, {}, true});
    return pred;
}

shared::RegionStatsPass stats_pass(const Searched& in, py::object pred, py::object store) {
    py::object self = in.self;
    py::object score_name = self.attr("score_name");
    shared::RegionStatsPass pass;
    pass.train = shared::side_keys("train_", score_name);
    pass.test = shared::side_keys("test_", score_name);
    // The regions were found on the searched rows, so those rows close them, and a
    // region that holds none of them is not one the search found.
    pass.recount.close_on_test = in.use_test;
    pass.need_searched_rows = true;
    // The searched side's predictions serve its regions too.
    py::object none = py::none();
    pass.known = {self.attr("estimator"), in.use_test ? none : pred, in.use_test ? pred : none};
    pass.store = store;
    pass.numbers = shared::scores_need_numbers(self);
    // The recount reuses the search's placement of the searched rows when the search
    // read these very columns; the record goes once it is taken, so its buffers are let
    // go before the regions are measured.
    const bool use_test = in.use_test;
    pass.search_index = [self, use_test](const shared::SlicingColumns& c) {
        SearchIndexRef ref = use_test ? search_index_for(self, true, c.test1, c.two ? &c.test2 : nullptr)
                                      : search_index_for(self, false, c.train1, c.two ? &c.train2 : nullptr);
        forget_search_record(self);
        return shared::SearchIndexLease{ref.hold, ref.index};
    };
    return pass;
}

// The regions counted again and measured, largest gap first, kept as weak_region_stats;
// the table or the message.
py::object region_result(const Searched& in, py::list regions, const shared::RegionStatsPass& pass) {
    py::object self = in.self;
    std::vector<int64_t> fidx = glue::integers_of(self.attr("fidx"), "a position of fidx");
    std::vector<shared::ClosedTops> closed;
    std::vector<py::dict> rows = shared::region_stats(mod(), self, regions, fidx, in.train_x, in.train_y,
                                                      in.test_x, in.test_y, pass, nullptr, &closed);
    forget_search_record(self);
    if (rows.empty()) return py::str("No weak regions detected.");
    py::list stats;
    std::vector<shared::ClosedTops> tops;
    for (std::size_t i : shared::gap_order(rows)) {
        stats.append(rows[i]);
        tops.push_back(closed[i]);
    }
    self.attr("weak_region_stats") = stats;
    return shared::region_table(mod(), stats, self.attr("feature_names"), fidx, pass, tops,
                                glue::attr_or_none(self, "feature_levels"));
}

// The threshold is set by the first fit (threshold_ratio * the mean score) and then kept.
void keep_first_threshold(py::object self, py::handle scores) {
    if (self.attr("threshold").is_none())
        self.attr("threshold") = py::object(self.attr("threshold_ratio")) * G("np").attr("mean")(scores);
}

// The search when some searched rows miss a slicing feature: the hook slices the rows
// that hold them all, as it would a table without the others; the rows missing a
// feature form one more cell per pattern, judged like any other cell (enough rows, a
// mean score on the weak side of the cut-off) and added to weak_region when weak. The
// cut-off is that of every searched row.
void search_with_missing(const Searched& in, py::object scores, py::object fnames, const shared::MissingCells& miss) {
    py::object self = in.self, np = G("np");
    py::object x = in.x(), y = in.y();
    keep_first_threshold(self, scores);
    if (!miss.present.empty()) {
        py::array_t<int64_t> keep = glue::index_array(miss.present);
        self.attr("_fit")(glue::take_rows(x, keep), glue::take_rows(y, keep), glue::take_rows(scores, keep), fnames);
        forget_search_record(self);  // it placed other rows than the recount reads
    } else {
        // No row to slice: only the cells of missing values.
        setup_search(self, x, y, scores, fnames, true);
    }
    glue::set_attrs(self, {{"x", x}, {"y", y}, {"scores", scores}});
    py::list weak = self.attr("weak_region");
    const bool two = in.sliced.size() == 2;
    py::object min_support = self.attr("min_support");
    for (const auto& [pattern, rows] : miss.cells) {
        if (!py::bool_(rich_compare(min_support, py::int_(rows.size()), Py_LE))) continue;
        py::object mean = np.attr("mean")(glue::take_rows(scores, glue::index_array(rows)));
        if (is_weak(self, mean)) weak.append(shared::missing_region(pattern, two));
    }
}

py::object fit(const Args& a) {
    if (shared::any_dask({a["train_x"], a["train_y"], a["test_x"], a["test_y"]})) {
        // Only the histogram search reads a table where it lies.
        if (!py::isinstance(a.self(), G("HistogramSlicing")))
            for (const char* k : {"train_x", "train_y", "test_x", "test_y"}) glue::refuse_dask(a[k], k);
        return dask_histogram_fit(a);
    }
    if (py::object lined = shared::fit_in_model_order(a, {"fnames", "use_test"})) return lined;
    // The door's scan of each searched column also copies it, once, for the search and
    // the recount that read it again.
    glue::ColumnScope columns;
    Searched in = checked_input(a);
    py::object self = in.self;
    // A facade keeps what its queries predicted: the searched rows are predicted once
    // for all of them (held for the tables as given, which the door may have reordered).
    py::object store = shared::prediction_store_of(self, self.attr("estimator"), a["train_x"], a["test_x"]);
    py::object pred = searched_predictions(in, store);
    py::object scores = shared::checked_scores(mod(), self, in.y(), pred, shared::side_rows(in.use_test));
    forget_search_record(self);  // only this fit's search may leave one
    shared::MissingCells miss = shared::missing_cells(in.x(), in.sliced);
    if (miss.cells.empty())
        self.attr("_fit")(in.x(), in.y(), scores, a["fnames"]);
    else
        search_with_missing(in, scores, a["fnames"], miss);

    // The regions are taken once: a score function or predict that changes the list
    // meanwhile does not change what is counted.
    py::list regions = py::list(self.attr("weak_region"));
    if (regions.empty()) {
        forget_search_record(self);
        return py::str("No weak regions detected.");
    }
    return region_result(in, regions, stats_pass(in, pred, store));
}

py::object diagnose_weakspot(const Args& a) {
    py::object self = a.self();
    py::dict rec;
    rec["weak_region_stats"] = self.attr("weak_region_stats");
    rec["fidx"] = self.attr("fidx");
    rec["rule_list"] = glue::attr_or_none(self, "rule_list");
    for (const char* k : {"x", "y", "threshold", "score_name", "_sign", "n_bins", "scores", "feature_names",
                          "use_test"})
        rec[k] = self.attr(k);
    // The levels of coded features, where the diagnoser was given them.
    if (py::object levels = glue::attr_or_none(self, "feature_levels"); !levels.is_none()) rec["feature_levels"] = levels;
    return rec;
}

}  // namespace

bool is_weak(py::object self, py::handle value) { return shared::past_threshold(self, value); }

bool is_weak(py::object self, double mean) { return is_weak(self, py::float_(mean)); }

void init_base(const char* cls, const Args& a) {
    glue::builtin("super")(G(cls), a.self())
        .attr("__init__")(py::arg("estimator") = a["estimator"], py::arg("feature_names") = a["feature_names"],
                          py::arg("threshold_ratio") = a["threshold_ratio"], py::arg("threshold") = a["threshold"],
                          py::arg("min_support") = a["min_support"], py::arg("n_bins") = a["n_bins"],
                          py::arg("score_config") = a["score_config"]);
}

py::list setup_search(py::object self, py::object x, py::object y, py::object scores, py::object fnames,
                      bool reset_results) {
    glue::set_attrs(self, {{"x", x}, {"y", y}, {"scores", scores}});
    if (reset_results) glue::set_attrs(self, {{"rule_list", py::list()}, {"weak_region", py::list()}});
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), x);
    self.attr("feature_names") = names;
    keep_first_threshold(self, scores);
    py::list fidx;
    for (py::handle name : fnames) {
        py::object pos = names.attr("index")(name);
        if (!fidx.contains(pos)) fidx.append(pos);
    }
    self.attr("fidx") = fidx;
    return fidx;
}

py::object base_local_visualize(const Args& a);
py::object base_global_visualize(const Args& a);

void register_base_slicing(py::module_& m) {
    static const std::string doc = std::string(kBaseDoc) + shared::kRegionTableNote;
    py::object cls = glue::new_class(m, "BaseSlicing", py::tuple(), doc.c_str());
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, "
                     "min_support=30, n_bins=10, score_config=None)",
                     init);
    glue::def_method(cls, "get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False)", shared::box_index);
    glue::def_method(cls, "get_rule_list(self, x, scores, lb1, ub1, lb2=None, ub2=None, right=False)",
                     get_rule_list);
    glue::def_method(cls, "evaluate_slice(self, x, scores, lb1, ub1, lb2=None, ub2=None, right=False)",
                     evaluate_slice);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y, fnames, use_test=True)", fit);
    glue::def_view(cls, "local_visualize(self, region_id, figsize=(6, 3))", base_local_visualize);
    glue::def_method(cls, "diagnose_weakspot(self)", diagnose_weakspot);
    glue::def_view(cls, "global_visualize(self, figsize=(6, 6), grid=1000, plot_response=False)",
                     base_global_visualize);
}

}  // namespace orvex::frailty_scan
