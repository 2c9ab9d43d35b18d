// BaseSlicing: construction and scores, slice rules, fit, region statistics, record.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"
#include "search_record.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kBaseDoc =
    "Base slice class for analyzing 1D or 2D numerical features.\n"
    "\n"
    "The threshold is defined as threshold_ratio * test set performance (for regression), and\n"
    "1 / threshold_ratio * test set performance (for classification)";

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A bound given to a box operation: a real number, or a TypeError like numpy's comparison.
double bound_value(py::handle v, const char* name) {
    if (!glue::is_number(v))
        throw py::type_error(std::string("'>=' not supported for bound ") + name + " of type '" +
                             std::string(py::str(py::type::of(v).attr("__name__"))) + "'");
    return glue::as_double(v);
}

struct Box {
    bool one;  // one-feature layout
    double lb, ub;
    bool right;
};

Box box_of(py::object self, const Args& a) {
    bool one = py::len(self.attr("fidx")) == 1;
    bool right = py::bool_(a["right"]);
    if (one) return {true, bound_value(a["lb1"], "lb1"), bound_value(a["ub1"], "ub1"), right};
    return {false, bound_value(a["lb2"], "lb2"), bound_value(a["ub2"], "ub2"), right};
}

std::vector<int64_t> positions(const glue::F64Array& x, const Box& b) {
    auto xs = glue::span_of(x);
    return maybe_nogil(xs.size(), [&] { return core::interval_positions(xs, b.lb, b.ub, b.right); });
}

py::dict region_of(const Args& a, bool one) {
    py::dict r;
    r["lb1"] = a["lb1"];
    r["ub1"] = a["ub1"];
    if (!one) {
        r["lb2"] = a["lb2"];
        r["ub2"] = a["ub2"];
    }
    return r;
}

py::object init(const Args& a) {
    py::object self = a.self();
    self.attr("estimator") = a["estimator"];
    self.attr("feature_names") = a["feature_names"];
    self.attr("threshold") = a["threshold"];
    self.attr("min_support") = a["min_support"];
    self.attr("n_bins") = a["n_bins"];
    self.attr("score_config") = a["score_config"];
    configure_score(self, a["estimator"], a["score_config"]);
    py::object ratio = a["threshold_ratio"];
    py::object sign = self.attr("_sign");
    if (truth(rich_compare(sign, py::int_(0), Py_GT)) && truth(rich_compare(ratio, py::int_(0), Py_GT))) {
        ratio = py::int_(1) / ratio;  // true division: an integer ratio gives a float
    }
    self.attr("threshold_ratio") = ratio;
    return py::none();
}

py::object get_index(const Args& a) {
    Box b = box_of(a.self(), a);
    glue::F64Array x = glue::as_f64_1d(a["x"], "x");
    return glue::index_array(positions(x, b));
}

py::object get_rule_list(const Args& a) {
    py::object self = a.self();
    Box b = box_of(self, a);
    glue::F64Array x = glue::as_f64_1d(a["x"], "x");
    std::vector<int64_t> idx = positions(x, b);
    py::object value = py::int_(0);
    if (!idx.empty()) {
        glue::F64Array scores = glue::as_f64_1d(a["scores"], "scores");
        if (scores.size() != x.size())
            throw py::value_error("x and scores must have the same length");
        value = py::float_(core::mean_at(glue::span_of(scores), idx));
    }
    py::dict splits;
    splits["f0"] = bounds_dict(a["lb1"], a["ub1"]);
    if (!b.one) splits["f1"] = bounds_dict(a["lb2"], a["ub2"]);
    py::dict rule;
    rule["splits"] = splits;
    rule["values"] = value;
    rule["counts"] = py::int_(idx.size());
    py::list out;
    out.append(rule);
    return out;
}

py::object evaluate_slice(const Args& a) {
    py::object self = a.self();
    Box b = box_of(self, a);
    glue::F64Array x = glue::as_f64_1d(a["x"], "x");
    std::vector<int64_t> idx = positions(x, b);
    py::list out;
    if (idx.empty()) return out;
    glue::F64Array scores = glue::as_f64_1d(a["scores"], "scores");
    if (scores.size() != x.size()) throw py::value_error("x and scores must have the same length");
    double mean = core::mean_at(glue::span_of(scores), idx);
    if (is_weak(self, mean)) out.append(region_of(a, b.one));
    return out;
}

// The keys of one side of a region: "<side>_<score_name> All" and "<side>_<score_name>",
// joined as Python joins them (a score name that is not text fails there).
struct SideKeys {
    py::object all, mean;
    SideKeys(const char* side, py::handle score_name)
        : all(py::str(side) + score_name + py::str(" All")), mean(py::str(side) + score_name) {}
};

// data[pos] by position; for arrays numpy's take, which copies whole rows about
// twice as fast as indexing and gives the same array (the positions are valid).
py::object rows_at(py::handle data, const py::array_t<int64_t>& pos) {
    if (glue::is_pandas(data)) return glue::take_rows(data, pos);
    return py::module_::import("numpy").attr("asarray")(data).attr("take")(pos, py::arg("axis") = 0);
}

// Measures one region on one side: the per-sample scores and their mean.
void measure_side(py::object self, py::dict row, const SideKeys& keys, py::object x, py::object y,
                  const std::vector<int64_t>& idx) {
    if (idx.empty()) {
        row[keys.all] = py::list();
        row[keys.mean] = py::float_(kNaN);
        return;
    }
    py::array_t<int64_t> pos = glue::index_array(idx);
    py::object ys = rows_at(y, pos);
    py::object xs = rows_at(x, pos);
    py::object pred = self.attr("estimator").attr("predict")(xs);
    py::object s = self.attr("scoring")(ys, pred);
    row[keys.all] = s;
    row[keys.mean] = G("np").attr("mean")(s);
}

py::object fit(const Args& a) {
    py::object self = a.self();
    py::object train_x = a["train_x"], train_y = a["train_y"];
    py::object test_x = a["test_x"], test_y = a["test_y"];
    py::object np = G("np");

    py::list rows;
    self.attr("weak_region_stats") = py::list();
    self.attr("use_test") = a["use_test"];
    bool use_test = py::bool_(a["use_test"]);
    py::object sx = use_test ? test_x : train_x;
    py::object sy = use_test ? test_y : train_y;
    if (glue::n_rows(sx) == 0)
        throw py::value_error(std::string("the searched ") + (use_test ? "test" : "training") +
                              " data have no rows");

    py::object pred = self.attr("estimator").attr("predict")(sx);
    py::object scores = self.attr("scoring")(np.attr("ravel")(sy), np.attr("ravel")(pred));
    forget_search_record(self);  // only this fit's search may leave one
    self.attr("_fit")(sx, sy, scores, a["fnames"]);

    py::object weak_region = self.attr("weak_region");
    std::optional<SideKeys> train_keys, test_keys;
    if (py::len(weak_region) > 0) {
        py::object score_name = self.attr("score_name");
        train_keys.emplace("train_", score_name);
        test_keys.emplace("test_", score_name);
        py::list fidx = py::list(self.attr("fidx"));
        bool two = py::len(fidx) != 1;
        int64_t c1 = fidx[0].cast<int64_t>();
        glue::F64View tr1 = glue::column_view(train_x, c1, "train_x");
        glue::F64View te1 = glue::column_view(test_x, c1, "test_x");
        glue::F64View tr2 = tr1, te2 = te1;
        if (two) {
            int64_t c2 = fidx[1].cast<int64_t>();
            tr2 = glue::column_view(train_x, c2, "train_x");
            te2 = glue::column_view(test_x, c2, "test_x");
        }
        // The search's placement of the searched side's rows, when it read these columns.
        const glue::F64View& s1 = use_test ? te1 : tr1;
        const glue::F64View& s2 = use_test ? te2 : tr2;
        SearchIndexRef index = search_index_for(self, use_test, s1.values, two ? &s2.values : nullptr);
        // All regions are counted in one pass over each column.
        std::vector<core::RegionBox> boxes;
        for (py::handle region : weak_region) {
            core::RegionBox box;
            box.lb1 = bound_value(region["lb1"], "lb1");
            box.ub1 = bound_value(region["ub1"], "ub1");
            box.two = two;
            if (two) {
                box.lb2 = bound_value(region["lb2"], "lb2");
                box.ub2 = bound_value(region["ub2"], "ub2");
            }
            boxes.push_back(box);
        }
        std::vector<core::RegionRows> counted;
        {
            py::gil_scoped_release nogil;
            counted = core::recount_regions(boxes, tr1.values, te1.values, tr2.values, te2.values, {}, index.index);
        }
        index = {};
        forget_search_record(self);  // its buffers are not needed while the regions are measured
        std::size_t k = 0;
        for (py::handle region : weak_region) {
            py::dict row = G("copy")(region);
            const core::RegionRows& rr = counted[k++];
            row["#Train"] = py::int_(rr.train_idx.size());
            row["#Test"] = py::int_(rr.test_idx.size());
            measure_side(self, row, *train_keys, train_x, train_y, rr.train_idx);
            measure_side(self, row, *test_keys, test_x, test_y, rr.test_idx);
            row["Gap"] = row[test_keys->mean] - row[train_keys->mean];
            rows.append(row);
        }
    }
    forget_search_record(self);
    if (py::len(rows) == 0) return py::str("No weak regions detected.");

    // Largest gap first, stable; NaN gaps after all numbers.
    std::vector<double> gaps;
    for (py::handle r : rows) gaps.push_back(glue::to_double_or_nan(r["Gap"]));
    py::list stats;
    for (size_t i : core::order_by_gap(gaps)) stats.append(rows[i]);
    self.attr("weak_region_stats") = stats;

    py::list fidx = py::list(self.attr("fidx"));
    py::object names = self.attr("feature_names");
    bool one = py::len(fidx) == 1;
    std::vector<std::pair<py::object, py::object>> cols;  // (column, key)
    auto text = [](const std::string& t) { return py::object(py::str(t)); };
    std::string f1 = py::str(names[fidx[0]]);
    cols.push_back({text("[" + f1), text("lb1")});
    cols.push_back({text(f1 + ")"), text("ub1")});
    if (!one) {
        std::string f2 = py::str(names[fidx[1]]);
        cols.push_back({text("[" + f2), text("lb2")});
        cols.push_back({text(f2 + ")"), text("ub2")});
    }
    cols.push_back({text("#Test"), text("#Test")});
    cols.push_back({text("#Train"), text("#Train")});
    cols.push_back({test_keys->mean, test_keys->mean});
    cols.push_back({train_keys->mean, train_keys->mean});
    cols.push_back({text("Gap"), text("Gap")});
    py::dict data;
    py::list columns;
    for (auto& [col, key] : cols) {
        py::list values;
        for (py::handle r : stats) values.append(r[key]);
        data[col] = values;
        columns.append(col);
    }
    return G("pd").attr("DataFrame")(data, py::arg("columns") = columns);
}

py::object diagnose_weakspot(const Args& a) {
    py::object self = a.self();
    py::object stats = self.attr("weak_region_stats");
    py::object rule_list = glue::attr_or_none(self, "rule_list");
    py::dict rec;
    rec["weak_region_stats"] = stats;
    rec["fidx"] = self.attr("fidx");
    rec["rule_list"] = rule_list;
    for (const char* k : {"x", "y", "threshold", "score_name", "_sign", "n_bins", "scores", "feature_names",
                          "use_test"})
        rec[k] = self.attr(k);
    return rec;
}

}  // namespace

bool is_weak(py::object self, py::handle value) {
    py::object sign = self.attr("_sign");
    py::object lhs = sign * py::reinterpret_borrow<py::object>(value);
    py::object rhs = sign * self.attr("threshold");
    return truth(rich_compare(lhs, rhs, Py_LE));
}

bool is_weak(py::object self, double mean) { return is_weak(self, py::float_(mean)); }

void init_base(const char* cls, const Args& a) {
    py::module_::import("builtins")
        .attr("super")(G(cls), a.self())
        .attr("__init__")(py::arg("estimator") = a["estimator"], py::arg("feature_names") = a["feature_names"],
                          py::arg("threshold_ratio") = a["threshold_ratio"], py::arg("threshold") = a["threshold"],
                          py::arg("min_support") = a["min_support"], py::arg("n_bins") = a["n_bins"],
                          py::arg("score_config") = a["score_config"]);
}

py::list setup_search(py::object self, py::object x, py::object y, py::object scores, py::object fnames,
                      bool reset_results) {
    self.attr("x") = x;
    self.attr("y") = y;
    self.attr("scores") = scores;
    if (reset_results) {
        self.attr("rule_list") = py::list();
        self.attr("weak_region") = py::list();
    }
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), x);
    self.attr("feature_names") = names;
    if (self.attr("threshold").is_none())
        self.attr("threshold") = py::object(self.attr("threshold_ratio")) * G("np").attr("mean")(scores);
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
    py::object cls = glue::new_class(m, "BaseSlicing", py::tuple(), kBaseDoc);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, "
                     "min_support=30, n_bins=10, score_config=None)",
                     init);
    glue::def_method(cls, "get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False)", get_index);
    glue::def_method(cls, "get_rule_list(self, x, scores, lb1, ub1, lb2=None, ub2=None, right=False)",
                     get_rule_list);
    glue::def_method(cls, "evaluate_slice(self, x, scores, lb1, ub1, lb2=None, ub2=None, right=False)",
                     evaluate_slice);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y, fnames, use_test=True)", fit);
    glue::def_method(cls, "local_visualize(self, region_id, figsize=(6, 3))", base_local_visualize);
    glue::def_method(cls, "diagnose_weakspot(self)", diagnose_weakspot);
    glue::def_method(cls, "global_visualize(self, figsize=(6, 6), grid=1000, plot_response=False)",
                     base_global_visualize);
}

}  // namespace orvex::frailty_scan
