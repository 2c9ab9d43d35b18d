// BaseDetector: construction and scores, box tests, fit with region statistics, record.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detectors.hpp"
#include "glue/scoring.hpp"
#include "orvex/core/gap.hpp"
#include "orvex/core/slicing.hpp"

namespace orvex::gap_probe {

namespace {

constexpr const char* kBaseDoc =
    "Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical features.";

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The interval a box test uses: the first one with one slicing feature, else the second.
struct Interval {
    bool one;
    double lb, ub;
    bool right;
};

Interval interval_of(py::object self, const Args& a) {
    bool one = py::len(self.attr("fidx")) == 1;
    bool right = glue::truth(a["right"]);
    if (one) return {true, bound_value(a["lb1"], "lb1"), bound_value(a["ub1"], "ub1"), right};
    return {false, bound_value(a["lb2"], "lb2"), bound_value(a["ub2"], "ub2"), right};
}

std::vector<int64_t> positions(const glue::F64Array& x, const Interval& iv) {
    auto xs = glue::span_of(x);
    return glue::maybe_without_gil(x.size() >= kReleaseGilRows,
                                   [&] { return core::interval_positions(xs, iv.lb, iv.ub, iv.right); });
}

// Per-sample scores that go with one side's values, position for position.
glue::F64Array scores_for(py::handle scores, const char* what, const glue::F64Array& values,
                          const char* values_what) {
    glue::F64Array s = glue::as_f64_1d(scores, what);
    if (s.size() < values.size())
        throw py::index_error(std::string(what) + " has " + std::to_string(s.size()) + " entries but " +
                              values_what + " has " + std::to_string(values.size()));
    return s;
}

// A box's rows on both sides and its gap (a float, or the integer 0 when a side is empty).
struct BoxResult {
    Interval iv;
    core::BoxGap box;
    py::object gap;
};

BoxResult measure_box(py::object self, const Args& a) {
    Interval iv = interval_of(self, a);
    glue::F64Array train_x = glue::as_f64_1d(a["train_xx"], "train_xx");
    glue::F64Array test_x = glue::as_f64_1d(a["test_xx"], "test_xx");
    glue::F64Array train_s = scores_for(a["train_score"], "train_score", train_x, "train_xx");
    glue::F64Array test_s = scores_for(a["test_score"], "test_score", test_x, "test_xx");
    core::BoxGap box = glue::maybe_without_gil(train_x.size() + test_x.size() >= kReleaseGilRows, [&] {
        return core::box_gap(glue::span_of(train_x), glue::span_of(test_x), glue::span_of(train_s),
                             glue::span_of(test_s), iv.lb, iv.ub, iv.right);
    });
    py::object gap = box.has_gap ? py::object(py::float_(box.gap)) : py::object(py::int_(0));
    return {iv, std::move(box), gap};
}

py::dict split(py::handle lb, py::handle ub) {
    py::dict d;
    d["lb"] = lb;
    d["ub"] = ub;
    return d;
}

py::object init(const Args& a) {
    py::object self = a.self();
    self.attr("mode") = a["mode"];
    self.attr("estimator") = a["estimator"];
    self.attr("feature_names") = a["feature_names"];
    self.attr("threshold") = a["threshold"];
    self.attr("n_neighbors") = a["n_neighbors"];
    self.attr("min_support") = a["min_support"];
    self.attr("n_bins") = a["n_bins"];
    self.attr("score_config") = a["score_config"];
    glue::configure_score(self, a["estimator"], a["score_config"], mod());
    if (!py::hasattr(self, "_sign")) {
        std::string cls = py::str(py::type::of(self).attr("__name__"));
        PyErr_SetString(PyExc_AttributeError,
                        ("'" + cls + "' object has no attribute '_sign': the estimator is neither a "
                         "regressor nor a classifier, so a score_config is needed")
                            .c_str());
        throw py::error_already_set();
    }
    bool overfit = glue::truth(glue::rich_compare(self.attr("mode"), py::str("Overfit"), Py_EQ));
    py::object sign = py::object(self.attr("_sign")) * py::int_(overfit ? 1 : -1);
    self.attr("_sign") = sign;
    py::object ratio = a["threshold_ratio"];
    if (glue::truth(glue::rich_compare(sign, py::int_(0), Py_GT)) && glue::truth(glue::rich_compare(ratio, py::int_(0), Py_GT)))
        ratio = py::int_(1) / ratio;  // true division: an integer ratio gives a float
    self.attr("threshold_ratio") = ratio;
    return py::none();
}

py::object get_index(const Args& a) {
    glue::check_values(a, "x", {}, false);
    Interval iv = interval_of(a.self(), a);
    glue::F64Array x = glue::as_f64_1d(a["x"], "x");
    return glue::index_array(positions(x, iv));
}

py::object get_rule_list(const Args& a) {
    py::object self = a.self();
    BoxResult r = measure_box(self, a);
    py::dict splits;
    splits["f0"] = split(a["lb1"], a["ub1"]);
    if (!r.iv.one) splits["f1"] = split(a["lb2"], a["ub2"]);
    py::dict rule;
    rule["splits"] = splits;
    rule["values"] = r.gap;
    rule["counts"] = py::int_(r.box.test_idx.size());
    py::list out;
    out.append(rule);
    return out;
}

py::object evaluate_slice(const Args& a) {
    py::object self = a.self();
    BoxResult r = measure_box(self, a);
    py::list out;
    if (r.box.test_idx.empty() || !on_detected_side(self, r.gap)) return out;
    py::dict region;
    region["lb1"] = a["lb1"];
    region["ub1"] = a["ub1"];
    if (!r.iv.one) {
        region["lb2"] = a["lb2"];
        region["ub2"] = a["ub2"];
    }
    out.append(region);
    return out;
}

// A region bound; a region without it is the search hook's fault, reported by key.
double region_bound(py::dict row, const char* key) {
    if (!row.contains(key)) throw py::key_error(key);
    return bound_value(row[key], key);
}

// The side's per-sample scores from fresh predictions on its own rows, and their mean.
void measure_side(py::object self, py::dict row, const std::string& side, const std::string& score_name,
                  py::object x, py::object y, const std::vector<int64_t>& idx) {
    py::str all_key(side + "_" + score_name + " All");
    py::str mean_key(side + "_" + score_name);
    if (idx.empty()) {
        row[all_key] = py::list();
        row[mean_key] = py::float_(kNaN);
        return;
    }
    py::array_t<int64_t> pos = glue::index_array(idx);
    py::object pred = self.attr("estimator").attr("predict")(glue::take_rows(x, pos));
    py::object s = self.attr("scoring")(glue::take_rows(y, pos), pred);
    row[all_key] = s;
    row[mean_key] = G("np").attr("mean")(s);
}

std::vector<int64_t> fidx_of(py::object self) {
    std::vector<int64_t> fidx = fidx_of_detector(self);
    if (fidx.empty()) throw py::value_error("fidx holds no slicing feature");
    return fidx;
}

py::object fit(const Args& a) {
    py::object searched = glue::names_read_by(a.self(), "_fit", {"HistogramDetector", "TreeDetector"}, a["fnames"]);
    glue::check_train_test(a, {.fnames = searched, .numbers = !searched.is_none()});
    py::object self = a.self();
    py::object train_x = a["train_x"], train_y = a["train_y"];
    py::object test_x = a["test_x"], test_y = a["test_y"];

    py::list res_table;
    self.attr("detected_region_stats") = py::list();
    self.attr("_fit")(train_x, train_y, test_x, test_y, a["fnames"]);

    py::object detected = self.attr("detected_region");
    std::string s = py::str(self.attr("score_name"));
    if (py::len(detected) > 0) {
        std::vector<int64_t> fidx = fidx_of(self);
        bool two = fidx.size() != 1;
        int64_t c1 = fidx[0];
        glue::F64Array tr1 = glue::column_f64(train_x, c1, "train_x");
        glue::F64Array te1 = glue::column_f64(test_x, c1, "test_x");
        glue::F64Array tr2 = tr1, te2 = te1;
        if (two) {
            int64_t c2 = fidx[1];
            tr2 = glue::column_f64(train_x, c2, "train_x");
            te2 = glue::column_f64(test_x, c2, "test_x");
        }
        core::RecountRules rules;
        rules.second_max = core::RecountRules::SecondMax::WholeColumn;
        // All regions are counted in one pass over each column.
        std::vector<py::dict> copies;
        std::vector<core::RegionBox> boxes;
        for (py::handle item : detected) {
            py::dict row = G("copy")(item);
            core::RegionBox box;
            box.lb1 = region_bound(row, "lb1");
            box.ub1 = region_bound(row, "ub1");
            box.two = two;
            if (two) {
                box.lb2 = region_bound(row, "lb2");
                box.ub2 = region_bound(row, "ub2");
            }
            copies.push_back(row);
            boxes.push_back(box);
        }
        std::vector<core::RegionRows> counted;
        {
            py::gil_scoped_release nogil;
            counted = core::recount_regions(boxes, glue::span_of(tr1), glue::span_of(te1), glue::span_of(tr2),
                                            glue::span_of(te2), rules);
        }
        for (std::size_t k = 0; k < copies.size(); ++k) {
            py::dict row = copies[k];
            const core::RegionRows& rr = counted[k];
            // No test rows: no test mean, so no gap; the model is not asked about zero rows.
            if (rr.test_idx.empty()) continue;
            row["#Train"] = py::int_(rr.train_idx.size());
            row["#Test"] = py::int_(rr.test_idx.size());
            measure_side(self, row, "test", s, test_x, test_y, rr.test_idx);
            measure_side(self, row, "train", s, train_x, train_y, rr.train_idx);
            py::object gap = row[py::str("test_" + s)] - row[py::str("train_" + s)];
            if (!on_detected_side(self, gap)) continue;
            row["Gap"] = gap;
            res_table.append(row);
        }
    }
    if (py::len(res_table) == 0) return no_region_message(self);

    std::vector<double> gaps;
    for (py::handle r : res_table) gaps.push_back(glue::to_double_or_nan(r["Gap"]));
    py::list stats;
    for (size_t i : core::order_by_gap(gaps)) stats.append(res_table[i]);
    self.attr("detected_region_stats") = stats;

    std::vector<int64_t> fidx = fidx_of(self);
    py::object names = self.attr("feature_names");
    bool one = fidx.size() == 1;
    std::vector<std::pair<std::string, std::string>> cols;  // (column, key)
    std::string f1 = py::str(names[py::int_(fidx[0])]);
    cols.push_back({"[" + f1, "lb1"});
    cols.push_back({f1 + ")", "ub1"});
    if (!one) {
        std::string f2 = py::str(names[py::int_(fidx[1])]);
        cols.push_back({"[" + f2, "lb2"});
        cols.push_back({f2 + ")", "ub2"});
    }
    for (std::string key : {std::string("#Test"), std::string("#Train"), "test_" + s, "train_" + s,
                            std::string("Gap")})
        cols.push_back({key, key});
    // Row lists rather than a dict of columns, so that equal column names stay apart.
    py::list data, columns;
    for (auto& col : cols) columns.append(py::str(col.first));
    for (py::handle r : stats) {
        py::list values;
        for (auto& col : cols) values.append(r[py::str(col.second)]);
        data.append(values);
    }
    return G("pd").attr("DataFrame")(data, py::arg("columns") = columns);
}

py::object diagnose_overfit(const Args& a) {
    py::object self = a.self();
    py::dict rec;
    for (const char* k : {"detected_region_stats", "fidx", "rule_list", "x", "y", "threshold", "score_name",
                          "_sign", "n_bins", "score_diff", "mode", "feature_names"})
        rec[k] = self.attr(k);
    return rec;
}

}  // namespace

double bound_value(py::handle v, const char* name) {
    return glue::number(v, std::string("bound ") + name);
}

bool on_detected_side(py::object self, py::handle value) {
    py::object sign = self.attr("_sign");
    py::object lhs = sign * py::reinterpret_borrow<py::object>(value);
    py::object rhs = sign * self.attr("threshold");
    return glue::truth(glue::rich_compare(lhs, rhs, Py_LE));
}

py::str no_region_message(py::object self) {
    return py::str("No " + std::string(py::str(self.attr("mode"))) + " regions detected.");
}

void register_base_detector(py::module_& m) {
    py::object cls = glue::new_class(m, "BaseDetector", py::tuple(), kBaseDoc);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, "
                     "threshold=None, n_neighbors=1, min_support=30, n_bins=10, score_config=None)",
                     init);
    glue::def_method(cls, "get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False)", get_index);
    glue::def_method(cls,
                     "get_rule_list(self, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2=None, "
                     "ub2=None, right=False)",
                     get_rule_list);
    glue::def_method(cls,
                     "evaluate_slice(self, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2=None, "
                     "ub2=None, right=False)",
                     evaluate_slice);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y, fnames)", fit);
    glue::def_method(cls, "diagnose_overfit(self)", diagnose_overfit);
    glue::def_method(cls, "global_visualize(self, figsize=(6, 5), grid=1000, plot_response=False)",
                     base_global_visualize);
}

}  // namespace orvex::gap_probe
