#include "shared/tree_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "glue/state.hpp"
#include "orvex/core/tree_walk.hpp"

namespace orvex::shared {

namespace {

// A column of a node table: DataFrame and mapping columns by item, tree objects by attribute.
py::object node_column(py::handle table, const char* name) {
    if (glue::is_pandas(table) || (PyMapping_Check(table.ptr()) && !glue::has_attr(table, name)))
        return table[py::str(name)];
    return table.attr(name);
}

// First element of every node's entry, read flat.
py::array first_elements(py::handle col, const char* name) {
    py::object np = py::module_::import("numpy");
    py::object arr = np.attr("asarray")(col);
    if (arr.attr("ndim").cast<int>() == 0)
        throw py::value_error(std::string("the node table's '") + name + "' column is not per node");
    py::ssize_t n = py::len(arr);
    if (std::string(py::str(arr.attr("dtype").attr("kind"))) == "O") {
        py::list firsts;
        for (py::ssize_t i = 0; i < n; ++i) firsts.append(np.attr("ravel")(arr[py::int_(i)])[py::int_(0)]);
        arr = np.attr("asarray")(firsts);
    } else if (arr.attr("ndim").cast<int>() > 1) {
        arr = glue::column_at(arr.attr("reshape")(n, -1), 0);
    }
    return arr.cast<py::array>();
}

// Integer node entries. A feature must be a whole number; other entries that are not
// become -1, which no node id is (the walk then reports the bad child).
std::vector<int64_t> int_column(py::handle table, const char* name, bool strict) {
    glue::F64Array a = glue::as_f64(first_elements(node_column(table, name), name));
    std::vector<int64_t> out(static_cast<size_t>(a.size()));
    const double* d = a.data();
    for (size_t i = 0; i < out.size(); ++i) {
        double v = d[i];
        bool whole = std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15;
        if (!whole && strict)
            throw py::value_error(std::string("the node table's '") + name + "' entry of node " + std::to_string(i) +
                                  " is not a whole number");
        out[i] = whole ? static_cast<int64_t>(v) : -1;
    }
    return out;
}

// Feature position that a rule key "f<n>" names (n in decimal, as the walk writes it),
// or -1 for a key of another form; a number past int64 names no column of any tree.
int64_t key_feature(py::handle key) {
    if (!PyUnicode_Check(key.ptr())) return -1;
    std::string s = py::str(key);
    if (s.size() < 2 || s[0] != 'f' || (s.size() > 2 && s[1] == '0')) return -1;
    int64_t n = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        int64_t digit = s[i] - '0';
        if (n > (std::numeric_limits<int64_t>::max() - digit) / 10) return -1;
        n = n * 10 + digit;
    }
    return n;
}

py::dict bounds_dict(const core::PathBound& b) {
    py::dict d;
    if (b.ub_first) {
        d["ub"] = py::float_(b.ub);
        d["lb"] = py::float_(b.lb);
    } else {
        d["lb"] = py::float_(b.lb);
        d["ub"] = py::float_(b.ub);
    }
    return d;
}

py::dict copy_of(py::handle d) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(d);
}

// Seed bounds of a walk: "f<n>" keys meet the splits on feature n; other keys get ids no
// split has. The walk's flags, not a comparison of numbers, tell which seeded bounds a split
// set: a split at a seeded bound's own value sets it too.
struct SeedKey {
    py::object key, bounds;
};
struct Seeds {
    std::vector<core::PathBound> initial;
    std::vector<SeedKey> keys;  // parallel to initial
};
Seeds seeds_of(py::object rule) {
    Seeds out;
    int64_t other = core::kLeafFeature - 1;
    py::dict seed = PyDict_Check(rule.ptr()) ? py::reinterpret_borrow<py::dict>(rule) : py::dict(rule);
    for (auto item : seed) {
        int64_t id = key_feature(item.first);
        if (id < 0) id = other--;
        py::object b = py::reinterpret_borrow<py::object>(item.second);
        out.initial.push_back({id, glue::number(b["lb"], "a bound lb"), glue::number(b["ub"], "a bound ub"), false});
        out.keys.push_back({py::reinterpret_borrow<py::object>(item.first), b});
    }
    return out;
}

// A leaf's splits: a new "f<n>" bounds dict for a feature first split on the way, a copy of
// the seed's bounds dict (its keys, order and values) with the bounds the splits set.
py::dict leaf_splits(const core::LeafPath& leaf, const Seeds& seeds) {
    py::dict d;
    for (const core::PathBound& b : leaf.bounds) {
        size_t s = 0;
        while (s < seeds.initial.size() && seeds.initial[s].key != b.key) ++s;
        if (s == seeds.initial.size()) {
            d[py::str("f" + std::to_string(b.key))] = bounds_dict(b);
            continue;
        }
        py::dict copy = copy_of(seeds.keys[s].bounds);
        if (b.ub_set) copy["ub"] = py::float_(b.ub);
        if (b.lb_set) copy["lb"] = py::float_(b.lb);
        d[seeds.keys[s].key] = copy;
    }
    return d;
}

}  // namespace

py::list leaf_rules(py::object table, py::object start_obj, py::object rule, bool with_counts) {
    std::vector<int64_t> feature = int_column(table, "feature", true);
    std::vector<int64_t> left = int_column(table, "children_left", false);
    std::vector<int64_t> right = int_column(table, "children_right", false);
    glue::F64Array threshold = glue::as_f64(first_elements(node_column(table, "threshold"), "threshold"));
    glue::F64Array value = glue::as_f64(first_elements(node_column(table, "value"), "value"));
    std::vector<int64_t> counts;
    if (with_counts) counts = int_column(table, "n_node_samples", false);
    const size_t n = feature.size();
    if (static_cast<size_t>(threshold.size()) != n || static_cast<size_t>(value.size()) != n ||
        left.size() != n || right.size() != n || (with_counts && counts.size() != n))
        throw py::value_error("the columns of the node table differ in length");

    const int64_t start = glue::integer_of(start_obj, "curr_node_idx");
    if (start < 0 || static_cast<size_t>(start) >= n)
        throw py::index_error("node " + std::to_string(start) + " is not in the node table (" +
                              std::to_string(n) + " nodes)");

    Seeds seeds;
    if (feature[static_cast<size_t>(start)] != core::kLeafFeature) seeds = seeds_of(rule);

    core::TreeArrays arrays{feature, glue::span_of(threshold), left, right};
    std::vector<core::LeafPath> leaves = core::walk_leaves(arrays, start, seeds.initial);

    py::list out;
    for (const core::LeafPath& leaf : leaves) {
        py::dict r;
        r["splits"] = leaf.node == start ? rule : py::object(leaf_splits(leaf, seeds));
        r["values"] = py::float_(value.data()[leaf.node]);
        if (with_counts) r["counts"] = py::int_(counts[static_cast<size_t>(leaf.node)]);
        out.append(r);
    }
    return out;
}

namespace {

// What the lazy walk keeps between rules: its arguments, the rules' iterator once read
// (None before), and the sentinel that ends it.
ORVEX_STATE(RuleWalk, table, start, rule, with_counts, rules, sentinel);

}  // namespace

py::object leaf_rule_iter(py::object table, py::object start, py::object rule, bool with_counts) {
    RuleWalk walk{.table = table,
                  .start = start,
                  .rule = rule,
                  .with_counts = py::bool_(with_counts),
                  .rules = py::none(),
                  .sentinel = glue::builtin("object")()};
    py::object next = glue::make_closure("next_rule()", glue::state_object(walk), [](const glue::Args& c) -> py::object {
        RuleWalk walk = glue::state<RuleWalk>(c);
        if (walk.rules.is_none()) {
            walk.rules = py::iter(py::tuple());  // a table that fails to read ends the walk, as a generator does
            glue::save_state(c, walk);
            walk.rules = py::iter(leaf_rules(walk.table, walk.start, walk.rule, walk.with_counts.cast<bool>()));
            glue::save_state(c, walk);
        }
        py::iterator rules = py::reinterpret_borrow<py::iterator>(walk.rules);
        py::object item = py::reinterpret_borrow<py::object>(*rules);
        return item ? item : walk.sentinel;
    });
    return glue::builtin("iter")(next, walk.sentinel);
}

py::dict leaf_region(py::handle splits, std::span<const core::Range> ranges, RegionKeys keys) {
    std::vector<double> lb, ub;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        const core::Range& r = ranges[k];
        lb.push_back(r.min);
        ub.push_back(r.max);
        py::str key("f" + std::to_string(k));
        if (!splits.contains(key)) continue;
        py::object b = py::reinterpret_borrow<py::object>(splits)[key];
        lb[k] = glue::number(b["lb"], "a rule's lb");
        ub[k] = glue::number(b["ub"], "a rule's ub");
        if (!std::isnan(r.min)) lb[k] = std::max(lb[k], r.min);
        if (!std::isnan(r.max)) ub[k] = std::min(ub[k], r.max);
    }
    py::dict region;
    auto put = [&](const char* side, std::size_t k, double v) {
        region[py::str(side + std::to_string(k + 1))] = py::float_(v);
    };
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        put("lb", k, lb[k]);
        if (keys == RegionKeys::Paired) put("ub", k, ub[k]);
    }
    if (keys == RegionKeys::LowersFirst)
        for (std::size_t k = 0; k < ranges.size(); ++k) put("ub", k, ub[k]);
    return region;
}

}  // namespace orvex::shared
