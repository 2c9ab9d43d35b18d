// HistogramDetector: gap regions from equal-width bins of one feature, or of the
// second feature inside strips of the first.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "detectors.hpp"
#include "orvex/core/gap_search.hpp"
#include "orvex/core/histogram.hpp"
#include "shared/bin_figure.hpp"

namespace orvex::gap_probe {

namespace {

constexpr const char* kDoc = "Histogram based overfit and underfit detector for analyzing 1D or 2D features.\n"
    R"doc(
Regions: runs of `n_bins` equal-width bins of the test rows whose gap passes the cut-off.

The gap of a test row is its score minus the mean score of its `n_neighbors` nearest
training rows (by all features). Overfit regions are where the test rows score worse than
their training neighbours by more than the cut-off; underfit regions the reverse. The cut-off
is (`threshold_ratio` - 1) times the mean training score unless `threshold` is given.

Parameters
----------
estimator : Estimator
    The fitted model.
feature_names : Names or None, default None
    The names of the columns; None gives "X0", "X1", ... at the first fit.
mode : str, default 'Overfit'
    "Overfit" (test worse than train) or "Underfit" (the other direction).
threshold_ratio : Number, default 1.3
    The cut-off's factor (the facades pass their own, 1.2).
threshold : Number or None, default None
    A fixed cut-off on the gap; None: derived at the first fit and kept.
n_neighbors : Int, default 1
    The training neighbours each test row is compared with.
min_support : Int, default 30
    The fewest test rows of a region (the facades pass their own, 20).
n_bins : Int, default 10
    Bins per feature of the search and of the figures.
score_config : dict or None, default None
    A custom per-sample score: {"score_name": str, "greater_is_better": bool,
    "score_func": callable(label, pred)}. None: squared error ("MSE") for a regressor,
    correctness ("ACC") for a classifier.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.gap_probe import HistogramDetector
>>> detector = HistogramDetector(model, min_support=10)
>>> table = detector.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> list(table.columns)
['[X1', 'X1)', '#Test', '#Train', 'test_MSE', 'train_MSE', 'Gap']
)doc";
constexpr const char* kDeprecatedDoc = R"doc(The older one-feature gap figure of the last fit.

Parameters
----------
figsize : Size, default (6, 5)
    The figure's size in inches.
grid : Int, default 1000
    Points of the drawn curve.
plot_response : bool, default False
    Draw the response in place of the gaps.

Returns
-------
str or None
    None when drawn; the "No ... regions detected." text when none was found.

Examples
--------
>>> _ = detector.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> detector.global_visualize_deprecated()
)doc";

// Stands in for a bound no value supplies: the second-feature bounds of a strip without test rows,
// and the recount maximum when the column yields no range.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes handles, not doubles, so the caller's own lb1 and ub1 objects enter a rule unchanged, None
// included.
py::dict bounds(py::handle lb, py::handle ub) {
    py::dict d;
    d["lb"] = lb;
    d["ub"] = ub;
    return d;
}

// A box without a gap is given the integer 0, not NaN, so a 0 among the rule values can mean that
// nothing was measured there.
py::object box_value(const core::BoxStat& s) {
    return s.has_gap ? py::object(py::float_(s.gap)) : py::object(py::int_(0));
}

// The largest test value of the second slicing feature over the whole test set: the
// value at which the region recount closes a second-feature interval.
double second_column_max(py::object self) {
    // Reads the test table that measure_gaps stored as `x`, so a strip search depends on that step
    // having run on this detector. at(1) throws when fewer than two features are sliced.
    std::vector<int64_t> fidx = fidx_of_detector(self);
    glue::F64Array col = glue::column_f64(self.attr("x"), fidx.at(1), "x");
    auto mm = core::min_max(glue::span_of(col));
    return mm ? mm->hi : kNaN;
}

// The found regions as dicts: in a strip of the first feature, its bounds and the
// second feature's; else the first feature's alone.
py::list regions_of(const core::BinSearchResult& r, bool strip, py::handle lb1, py::handle ub1) {
    // with_quantiles later reads lb2 and ub2 from the strip form of these dicts, so the key names
    // of the two functions must stay in step.
    py::list regions;
    for (const core::SearchRegion& g : r.regions) {
        py::dict d;
        if (strip) {
            d["lb1"] = lb1;
            d["ub1"] = ub1;
            d["lb2"] = py::float_(g.lb);
            d["ub2"] = py::float_(g.ub);
        } else {
            d["lb1"] = py::float_(g.lb);
            d["ub1"] = py::float_(g.ub);
        }
        regions.append(d);
    }
    return regions;
}

// Searches one column for regions and returns (regions, rules, bin edges). With one slicing
// feature _fit calls it on the whole column; with two, fit2d calls it once for each strip holding
// test rows, passing second-feature values and the strip's bounds. Its settings come from the
// detector, so fidx and threshold must already be set by measure_gaps.
py::object fit1d(const Args& a) {
    glue::check_values(a, "train_xx", {"train_score"}, true);
    glue::check_values(a, "test_xx", {"test_score"}, true);
    py::object self = a.self();
    // By now measure_gaps has replaced a threshold of None with (threshold_ratio - 1) times the
    // mean training score: a ratio of 1.3 and a mean of 0.5 give a cut-off of 0.15.
    auto [fidx, n_bins, min_support, threshold] = glue::attrs(self, "fidx", "n_bins", "min_support", "threshold");
    // The number of slicing features decides the case, not whether lb1 and ub1 were passed.
    const bool strip = py::len(fidx) != 1;
    glue::F64Array trx = glue::as_f64_1d(a["train_xx"], "train_xx");
    glue::F64Array tex = glue::as_f64_1d(a["test_xx"], "test_xx");
    glue::F64Array trs = glue::as_f64_1d(a["train_score"], "train_score");
    glue::F64Array tes = glue::as_f64_1d(a["test_score"], "test_score");

    core::BinSearchSettings st;
    st.n_bins = integer_of(n_bins, "n_bins");
    st.min_support = glue::number(min_support, "min_support");
    st.sign = sign_of(self);
    st.threshold = glue::number(threshold, "threshold");
    st.strip = strip;
    // The maximum is that of the whole test column, not of this strip: if the strip's values end
    // at 0.8 and the column's at 1.0, the recount gets 1.0.
    if (strip) st.recount_max = second_column_max(self);

    // The GIL may be released in here, so the lambda touches only array spans and the plain
    // settings struct; everything needed from Python objects was read above.
    core::BinSearchResult r = glue::maybe_nogil(trx.size() + tex.size(), [&] {
        return core::bin_search(glue::span_of(trx), glue::span_of(tex), glue::span_of(trs), glue::span_of(tes), st);
    });

    py::object lb1 = a["lb1"], ub1 = a["ub1"];
    // f0 and f1 count slicing features in the order of fidx, not table columns: slicing columns 4
    // and 2 puts the bounds of column 4 under f0. In a strip, f0 repeats the strip's bounds and f1
    // takes the box's.
    auto splits = [&](double lb, double ub) {
        py::dict d;
        if (strip) {
            d["f0"] = bounds(lb1, ub1);
            d["f1"] = bounds(py::float_(lb), py::float_(ub));
        } else {
            d["f0"] = bounds(py::float_(lb), py::float_(ub));
        }
        return d;
    };
    // The count is of test rows alone; the training rows behind a gap are not recorded in the
    // rule.
    auto rule = [&](const core::BoxStat& s) {
        py::dict d;
        d["splits"] = splits(s.lb, s.ub);
        d["values"] = box_value(s);
        d["counts"] = py::int_(s.n_test);
        return d;
    };

    // Rules come from the search's own rule list, apart from the detected regions, so the two
    // lists need not match in length or position. The edges returned here become bins1d for one
    // feature; fit2d ignores them and returns its strip edges.
    py::list rules;
    for (const core::SearchRule& sr : r.rules) rules.append(rule(sr.stat));
    return py::make_tuple(regions_of(r, strip, lb1, ub1), rules, glue::value_array(r.edges));
}

// The first feature's strips: n_bins equal-width bins over the test values, fewer when the
// test values have fewer distinct values.
std::vector<double> strip_edges(const glue::F64Array& te0, int64_t n_bins) {
    // A count below 1 is handed on as it is, since the cast to size_t would turn -1 into a huge
    // limit. Otherwise ten bins over a column holding only 0, 1 and 2 shrink to three, with edges
    // 0, 0.67, 1.33 and 2, and each value gets its own strip.
    const int64_t k =
        n_bins < 1 ? n_bins : static_cast<int64_t>(core::count_distinct(glue::span_of(te0), static_cast<std::size_t>(n_bins)));
    std::vector<double> edges = core::histogram_edges(glue::span_of(te0), k);  // refuses no rows
    // fit2d takes edges.size() - 1 as its number of strips, which would wrap round to a huge value
    // on an empty vector.
    if (edges.size() < 2) throw py::value_error("test_xx has no rows");
    return edges;
}

// A region of a strip with its second-feature bounds as percentiles of the strip's test values.
py::handle with_quantiles(py::handle region, std::span<const double> strip_vals, double strip_max) {
    // Writes into the region's dict in place and returns the same handle, so the caller appends
    // the original object. The last argument is true only where the upper bound equals the strip's
    // largest test value exactly; the lower bound always passes false.
    const double lb2 = glue::number(region["lb2"], "lb2");
    const double ub2 = glue::number(region["ub2"], "ub2");
    region["lb2q"] = py::float_(core::percentile_of_score(strip_vals, lb2, false));
    region["ub2q"] = py::float_(core::percentile_of_score(strip_vals, ub2, ub2 == strip_max));
    return region;
}

core::MinMax test_range(const glue::F64Array& te0) {
    const auto range = core::min_max(glue::span_of(te0));
    if (!range) throw py::value_error("test_xx has no rows");
    return *range;
}

// Cuts the test range of the first feature into strips and runs the detector's _fit1d on the
// second feature inside each, gathering regions and rules in strip order. Returns the same
// three-part tuple as fit1d, with the strip edges last.
py::object fit2d(const Args& a) {
    glue::check_values(a, "train_xx", {"train_score"}, true);
    glue::check_values(a, "test_xx", {"test_score"}, true);
    py::object self = a.self();
    glue::F64Array trs = glue::as_f64_1d(a["train_score"], "train_score");
    glue::F64Array tes = glue::as_f64_1d(a["test_score"], "test_score");
    // Columns 0 and 1 are positions in the two-column tables that _fit stacks, not positions in
    // the full table.
    glue::F64Array tr0 = glue::column_f64(a["train_xx"], 0, "train_xx"), tr1 = glue::column_f64(a["train_xx"], 1, "train_xx");
    glue::F64Array te0 = glue::column_f64(a["test_xx"], 0, "test_xx"), te1 = glue::column_f64(a["test_xx"], 1, "test_xx");
    // Row positions found from the feature columns are used below to pick scores, so a shorter
    // score array would be indexed past its end.
    if (trs.size() != tr0.size() || tes.size() != te0.size())
        throw py::value_error("every row needs its score: train_xx and train_score, test_xx and test_score "
                              "must have the same number of rows");

    py::list detected, rule_list_all, bin_stats;
    // Attached while still empty: the appends in the loop go to this same list, which also drops
    // the entries of an earlier fit.
    self.attr("bin_stats") = bin_stats;

    std::vector<double> edges = strip_edges(te0, integer_of(self.attr("n_bins"), "n_bins"));
    const core::MinMax mm = test_range(te0);
    const std::size_t n_strips = edges.size() - 1;
    // Both tables are cut by edges taken from the test values, so strip s covers the same interval
    // of the first feature in each.
    core::Groups tr_groups = core::group_positions(core::strip_of(glue::span_of(tr0), edges), n_strips);
    core::Groups te_groups = core::group_positions(core::strip_of(glue::span_of(te0), edges), n_strips);
    // The order array holds row positions strip after strip, and the offsets mark where each strip
    // starts. With offsets 0, 3, 3, 5, strip 1 is empty and strip 2 owns order[3] and order[4].
    auto members = [](const core::Groups& g, std::size_t s) {
        return std::vector<int64_t>(g.order.begin() + g.offsets[s], g.order.begin() + g.offsets[s + 1]);
    };

    // Looked up on the instance, not called as the C++ function, so a subclass that overrides
    // _fit1d has its version run for the strips too.
    py::object fit1d_hook = self.attr("_fit1d");
    for (std::size_t s = 0; s < n_strips; ++s) {
        // The strip's own bounds, pulled in to the test range (the edge wins a tie).
        py::float_ lb1(mm.lo > edges[s] ? mm.lo : edges[s]);
        py::float_ ub1(mm.hi < edges[s + 1] ? mm.hi : edges[s + 1]);
        std::vector<int64_t> te_idx = members(te_groups, s);
        py::dict entry;
        entry["lb1"] = lb1;
        entry["ub1"] = ub1;
        // An empty strip still gets an entry, which keeps bin_stats at one entry per strip in edge
        // order. It adds no rules or regions and leaves before the minimum and maximum are taken,
        // as it has no values to give them.
        if (te_idx.empty()) {
            entry["lb2"] = py::float_(kNaN);
            entry["ub2"] = py::float_(kNaN);
            entry["support"] = py::int_(0);
            bin_stats.append(entry);
            continue;
        }
        // This may be empty although the strip has test rows; the empty training arrays are then
        // handed to the hook as they are.
        std::vector<int64_t> tr_idx = members(tr_groups, s);
        py::array_t<double> strip_te1 = gather(te1, te_idx);
        // A view into strip_te1's buffer, not a copy, so that array must stay alive and unchanged
        // until the percentiles below are computed.
        auto strip_vals = std::span<const double>(strip_te1.data(), te_idx.size());
        const auto smm = *core::min_max(strip_vals);
        entry["lb2"] = py::float_(smm.lo);
        entry["ub2"] = py::float_(smm.hi);
        entry["support"] = py::int_(te_idx.size());
        bin_stats.append(entry);

        // Values and scores are gathered with the same index vector on each side, which keeps
        // every score beside its row.
        py::tuple found = fit1d_hook(gather(tr1, tr_idx), strip_te1, gather(trs, tr_idx), gather(tes, te_idx),
                                     py::arg("lb1") = lb1, py::arg("ub1") = ub1);
        // Rules are kept for strips without a detected region as well. Regions gain percentiles
        // measured against their own strip's test values, not against the whole column.
        for (py::handle rule : found[py::int_(1)]) rule_list_all.append(rule);
        for (py::handle region : found[py::int_(0)]) detected.append(with_quantiles(region, strip_vals, smm.hi));
    }
    return py::make_tuple(detected, rule_list_all, glue::value_array(edges));
}

// Order matters: measure_gaps sets x, threshold and fidx, which the searches read back from the
// detector. The search then goes through the _fit1d or _fit2d attribute, and its three results are
// stored on the detector while the method itself returns None.
py::object fit_histogram_detector(const Args& a) {
    glue::check_train_test(a, {.fnames = a["fnames"], .numbers = true});
    py::object self = a.self();
    py::object train_x = glue::read_train_x(a), test_x = glue::read_test_x(a);
    SamplePair scores = measure_gaps(self, train_x, a["train_y"], test_x, a["test_y"], a["fnames"]);
    // Emptied before the search, so that a search that throws does not leave the regions of an
    // earlier fit in place.
    self.attr("detected_region") = py::list();
    std::vector<int64_t> fidx = fidx_of_detector(self);
    if (fidx.empty()) throw py::index_error("no slicing feature: fnames names none");
    py::object found;
    // Repeated names were merged by measure_gaps, so fnames of ["X1", "X1"] gives one position and
    // takes this branch.
    if (fidx.size() == 1) {
        found = self.attr("_fit1d")(glue::column_f64(train_x, fidx[0], "train_x"),
                                    glue::column_f64(test_x, fidx[0], "test_x"), scores.train_score,
                                    scores.test_score);
    } else {
        py::object np = G("np");
        // The order of fnames shapes the result: ["X1", "X0"] cuts strips along X1 and searches X0
        // inside them, and the reverse order swaps the roles.
        auto pair = [&](py::object data, const char* what) {
            return np.attr("column_stack")(
                py::make_tuple(glue::column_f64(data, fidx[0], what), glue::column_f64(data, fidx[1], what)));
        };
        found = self.attr("_fit2d")(pair(train_x, "train_x"), pair(test_x, "test_x"), scores.train_score,
                                    scores.test_score);
    }
    // Converting to a tuple lets an overriding hook return a list of three. bins1d then holds the
    // searched feature's bin edges for one feature, but the first feature's strip edges for two.
    py::tuple res = found;
    glue::set_attrs(self, {{"detected_region", res[0]}, {"rule_list", res[1]}, {"bins1d", res[2]}});
    return py::none();
}

// Draws from the stored results of the last fit and searches nothing again. Without regions it
// returns the message before pyplot is looked up, so no figure is opened.
py::object global_visualize_deprecated(const Args& a) {
    py::object self = a.self();
    py::object stats = self.attr("detected_region_stats");
    if (py::len(stats) == 0) return no_region_message(self);

    std::vector<int64_t> fidx = fidx_of_detector(self);
    const std::string word = py::str(self.attr("mode"));
    // The mode word serves both as the title and as the name of the regions: a mode of "Overfit"
    // gives the title "Overfit Regions". The flag before the options is true when more than one
    // feature was sliced.
    shared::draw_fitted_bin_figure(G("plt"), a["figsize"], self, stats, fidx.at(0), fidx.size() != 1,
                                   {.title = word + " Regions", .region_word = word, .band = shared::Band::Plain});
    return py::none();
}

}  // namespace

// BaseDetector is read from the module as the parent class, so it has to be registered in `m`
// before this runs.
void register_histogram_detector(py::module_& m) {
    py::object cls = glue::new_class(m, "HistogramDetector", py::make_tuple(m.attr("BaseDetector")), kDoc);
    glue::takes_dask(cls, 3);
    // The lambda holds its own reference to cls because it outlives this function, and
    // init_detector needs the class itself for super(cls, self).
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, mode='Overfit', threshold_ratio {>= 0}=1.3, "
                     "threshold=None, n_neighbors {>= 1}=1, min_support {>= 0}=30, n_bins {>= 1}=10, "
                     "score_config=None)",
                     [cls](const Args& a) {
                         init_detector(cls, a);
                         return py::none();
                     });
    // The strip bounds default to None because the one-feature fit passes four arrays and nothing
    // else. The names _fit1d and _fit2d are also looked up as attributes by the fits, so renaming
    // one here means changing those lookups.
    glue::def_method(cls, "_fit1d(self, train_xx, test_xx, train_score, test_score, lb1=None, ub1=None, lb2=None, ub2=None)",
                     fit1d);
    glue::def_method(cls, "_fit2d(self, train_xx, test_xx, train_score, test_score)", fit2d);
    glue::def_method(cls, "_fit(self, train_x, train_y, test_x, test_y, fnames)", fit_histogram_detector);
    glue::def_view(cls, "global_visualize_deprecated(self, figsize=(6, 5), grid=1000, plot_response=False)",
                     global_visualize_deprecated, kDeprecatedDoc);
}

}  // namespace orvex::gap_probe
