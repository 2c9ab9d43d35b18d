// TreeDetector: gap regions from the leaves of a regression tree fitted to the
// per-sample train/test gaps.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "detectors.hpp"
#include "glue/settings.hpp"
#include "orvex/core/gap_search.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/stats.hpp"
#include "orvex/core/tree_walk.hpp"

namespace orvex::gap_probe {

namespace {

constexpr const char* kDoc = "Tree based overfit and underfit detector for analyzing 1D or 2D features.";

py::object init(py::object cls, const Args& a) {
    glue::check_settings(a, {"threshold_ratio", "min_support", "n_bins", "max_depth"});
    py::object self = a.self();
    init_detector(cls, a);
    self.attr("max_depth") = a["max_depth"];
    self.attr("tree_estimator") =
        G("DecisionTreeRegressor")(py::arg("max_depth") = a["max_depth"], py::arg("min_samples_leaf") = glue::leaf_size(a["min_support"]));
    return py::none();
}

template <class T>
py::array_t<T, py::array::c_style> node_array(py::object np, py::object tree, const char* name, py::object dtype) {
    py::object arr = np.attr("ascontiguousarray")(tree.attr(name), py::arg("dtype") = dtype);
    auto out = arr.cast<py::array_t<T, py::array::c_style>>();
    if (out.ndim() != 1) throw py::value_error(std::string("the tree's ") + name + " must be one-dimensional");
    return out;
}

template <class T>
std::span<const T> span_of(const py::array_t<T, py::array::c_style>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// The key of a starting rule that names a tree column ("f" and its decimal number).
int64_t column_of_key(py::handle key) {
    if (!PyUnicode_Check(key.ptr())) return -1;
    std::string s = py::str(key);
    if (s.size() < 2 || s[0] != 'f' || s.size() > 19) return -1;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return -1;
    if (s.size() > 2 && s[1] == '0') return -1;
    return std::stoll(s.substr(1));
}

// All leaf rules under a node, read from the tree's arrays in one walk.
std::vector<py::object> leaf_rules(py::object tree, py::object node_obj, py::object rule) {
    py::object np = G("np");
    auto feature = node_array<int64_t>(np, tree, "feature", np.attr("int64"));
    auto threshold = node_array<double>(np, tree, "threshold", np.attr("float64"));
    auto left = node_array<int64_t>(np, tree, "children_left", np.attr("int64"));
    auto right = node_array<int64_t>(np, tree, "children_right", np.attr("int64"));
    auto samples = node_array<int64_t>(np, tree, "n_node_samples", np.attr("int64"));
    const auto n = static_cast<py::ssize_t>(feature.size());
    py::object value_all = np.attr("asarray")(tree.attr("value"));
    auto value = np.attr("ascontiguousarray")(
                       value_all.attr("reshape")(n, -1)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)],
                       py::arg("dtype") = np.attr("float64"))
                     .cast<py::array_t<double, py::array::c_style>>();
    if (samples.size() != n || value.size() != n) throw py::value_error("the tree's node arrays differ in length");

    const int64_t start = integer_of(node_obj, "curr_node_idx");
    if (start < 0 || start >= n)
        throw py::index_error("node " + std::to_string(start) + " is not among the tree's " + std::to_string(n) +
                              " nodes");
    auto leaf = [&](int64_t node, py::object splits) {
        py::dict r;
        r["splits"] = splits;
        r["values"] = py::float_(value.data()[node]);
        r["counts"] = py::int_(samples.data()[node]);
        return py::object(std::move(r));
    };
    // A walk that starts at a leaf hands back the caller's rule itself.
    if (feature.data()[start] == core::kLeafFeature) return {leaf(start, rule)};

    struct Seed {
        py::object key, inner;
        double lb, ub;
    };
    std::vector<Seed> seeds;
    std::vector<core::PathBound> initial;
    int64_t i = 0;
    for (auto item : py::dict(rule)) {
        py::object key = py::reinterpret_borrow<py::object>(item.first);
        py::object inner = py::reinterpret_borrow<py::object>(item.second);
        Seed s{key, inner, glue::number(inner["lb"], "a bound lb"), glue::number(inner["ub"], "a bound ub")};
        int64_t col = column_of_key(key);
        bool ub_first = false;
        for (py::handle k : inner) {
            ub_first = PyUnicode_Check(k.ptr()) && std::string(py::str(k)) == "ub";
            break;
        }
        initial.push_back({col >= 0 ? col : core::kLeafFeature - 1 - i, s.lb, s.ub, ub_first});
        seeds.push_back(std::move(s));
        ++i;
    }

    core::TreeArrays arrays{span_of(feature), span_of(threshold), span_of(left), span_of(right)};
    std::vector<core::LeafPath> paths = core::walk_leaves(arrays, start, initial);

    std::vector<py::object> out;
    out.reserve(paths.size());
    for (const core::LeafPath& p : paths) {
        py::dict splits;
        for (const core::PathBound& b : p.bounds) {
            auto seed = std::find_if(initial.begin(), initial.end(),
                                     [&](const core::PathBound& s) { return s.key == b.key; });
            if (seed != initial.end()) {
                const Seed& s = seeds[static_cast<std::size_t>(seed - initial.begin())];
                py::dict inner = py::module_::import("builtins").attr("dict")(s.inner);  // a copy per rule
                if (b.lb != s.lb) inner["lb"] = py::float_(b.lb);
                if (b.ub != s.ub) inner["ub"] = py::float_(b.ub);
                splits[s.key] = inner;
                continue;
            }
            py::dict inner;
            if (b.ub_first) {
                inner["ub"] = py::float_(b.ub);
                inner["lb"] = py::float_(b.lb);
            } else {
                inner["lb"] = py::float_(b.lb);
                inner["ub"] = py::float_(b.ub);
            }
            splits[py::str("f" + std::to_string(b.key))] = inner;
        }
        out.push_back(leaf(p.node, splits));
    }
    return out;
}

// _dfs: a lazy iterator; the tree is read when the first rule is asked for.
py::object dfs(const Args& a) {
    py::object sentinel = py::module_::import("builtins").attr("object")();
    // [tree, node, rule, the rules' iterator once read, sentinel]
    py::list state = glue::list_of({a["tree"], a["curr_node_idx"], a["rule"], py::none(), sentinel});
    py::object next = glue::make_closure("next_rule()", state, [](const Args& c) -> py::object {
        py::list st = py::reinterpret_borrow<py::list>(c.state());
        if (st[3].is_none()) {
            st[3] = py::iter(py::tuple());  // a tree that fails to read ends the walk, as a generator does
            py::list rules;
            for (py::object& r : leaf_rules(st[0], st[1], st[2])) rules.append(std::move(r));
            st[3] = py::iter(rules);
        }
        PyObject* item = PyIter_Next(py::object(st[3]).ptr());
        if (item) return py::reinterpret_steal<py::object>(item);
        if (PyErr_Occurred()) throw py::error_already_set();
        return st[4];
    });
    return py::module_::import("builtins").attr("iter")(next, sentinel);
}

struct Axis {
    bool two = false;
    glue::F64Array train, test;
    double min = 0, max = 0;  // over the test column
};

Axis axis_of(py::object train_x, py::object test_x, int64_t c) {
    Axis ax;
    ax.train = glue::column_f64(train_x, c, "train_x");
    ax.test = glue::column_f64(test_x, c, "test_x");
    auto mm = core::min_max(glue::span_of(ax.test));
    if (!mm) throw py::value_error("test_x has no rows");
    ax.min = mm->lo;
    ax.max = mm->hi;
    return ax;
}

// A feature key's condition: closed above when its ub is the test maximum of the column.
core::AxisBox condition(py::handle splits, const char* key, const Axis& ax) {
    core::AxisBox box;
    if (!splits.contains(key)) return box;
    py::object b = py::reinterpret_borrow<py::object>(splits)[key];
    box.active = true;
    box.lb = glue::number(b["lb"], "a rule's lb");
    box.ub = glue::number(b["ub"], "a rule's ub");
    box.closed = box.ub == ax.max;
    return box;
}

py::object fit(const Args& a) {
    glue::check_train_test(a, {.fnames = a["fnames"], .numbers = true});
    py::object self = a.self();
    py::object train_x = a["train_x"], test_x = a["test_x"];
    SamplePair scores = measure_gaps(self, train_x, a["train_y"], test_x, a["test_y"], a["fnames"]);
    std::vector<int64_t> fidx = fidx_of_detector(self);
    if (fidx.size() != 1 && fidx.size() != 2) throw py::value_error("Only Support at most two slicing features.");
    const bool two = fidx.size() == 2;

    py::object np = G("np");
    Axis ax1 = axis_of(train_x, test_x, fidx[0]);
    Axis ax2;
    if (two) ax2 = axis_of(train_x, test_x, fidx[1]);
    py::object inputs = two ? np.attr("column_stack")(py::make_tuple(ax1.test, ax2.test))
                            : np.attr("column_stack")(py::make_tuple(ax1.test));
    py::object tree_estimator = self.attr("tree_estimator");
    tree_estimator.attr("fit")(inputs, self.attr("score_diff"));

    py::list detected;
    self.attr("detected_region") = detected;
    py::list rules = py::list(self.attr("_dfs")(tree_estimator.attr("tree_"), 0, py::dict()));
    self.attr("rule_list") = rules;

    // Each leaf's box is scored again: mean test score minus mean train score inside it.
    glue::F64Array trs = glue::as_f64_1d(scores.train_score, "the train scores");
    glue::F64Array tes = glue::as_f64_1d(scores.test_score, "the test scores");
    if (trs.size() != ax1.train.size() || tes.size() != ax1.test.size())
        throw py::value_error("the scoring function must return one score per sample");
    py::object score_name = self.attr("score_name");
    for (py::handle rule : rules) {
        py::object splits = rule["splits"];
        core::AxisBox c1 = condition(splits, "f0", ax1);
        core::AxisBox c2 = two ? condition(splits, "f1", ax2) : core::AxisBox{};
        core::BoxStat s = glue::maybe_nogil(trs.size() + tes.size(), [&] {
            return core::leaf_box(glue::span_of(ax1.train), glue::span_of(ax1.test),
                                  two ? glue::span_of(ax2.train) : std::span<const double>{},
                                  two ? glue::span_of(ax2.test) : std::span<const double>{}, glue::span_of(trs),
                                  glue::span_of(tes), c1, c2);
        });
        rule["values"] = s.has_gap ? py::object(py::float_(s.gap)) : py::object(py::int_(0));
        if (!on_detected_side(self, rule["values"])) continue;

        // Bounds pulled in to the test range; a feature the leaf never split on spans all of it.
        auto clip_lb = [](const core::AxisBox& c, const Axis& ax) { return !c.active || ax.min > c.lb ? ax.min : c.lb; };
        auto clip_ub = [](const core::AxisBox& c, const Axis& ax) { return !c.active || ax.max < c.ub ? ax.max : c.ub; };
        py::dict region;
        if (two) {
            region["lb1"] = py::float_(clip_lb(c1, ax1));
            region["lb2"] = py::float_(clip_lb(c2, ax2));
            region["ub1"] = py::float_(clip_ub(c1, ax1));
            region["ub2"] = py::float_(clip_ub(c2, ax2));
        } else {
            region["lb1"] = py::float_(clip_lb(c1, ax1));
            region["ub1"] = py::float_(clip_ub(c1, ax1));
        }
        region[score_name] = rule["values"];
        region["Support"] = rule["counts"];
        detected.append(region);
    }

    // Farthest past the threshold first (the largest -_sign * gap); ties keep the leaves' order.
    py::object sign = self.attr("_sign");
    std::vector<double> past;
    for (py::handle r : detected) past.push_back(-glue::number(sign * r[score_name], "a region's gap"));
    py::list sorted;
    for (std::size_t i : core::order_by_gap(past)) sorted.append(detected[i]);
    self.attr("detected_region") = sorted;
    return py::none();
}

}  // namespace

void register_tree_detector(py::module_& m) {
    py::object cls = glue::new_class(m, "TreeDetector", py::make_tuple(m.attr("BaseDetector")), kDoc);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, "
                     "threshold=None, n_neighbors=1, max_depth=3, min_support=30, n_bins=10, score_config=None)",
                     [cls](const Args& a) { return init(cls, a); });
    glue::def_method(cls, "_dfs(self, tree, curr_node_idx, rule)", dfs);
    glue::def_method(cls, "_fit(self, train_x, train_y, test_x, test_y, fnames)", fit);
}

}  // namespace orvex::gap_probe
