// Helpers of the tree slicers: search setup, slicing columns and the node-table walk.
#include "tree_common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "orvex/core/tree_walk.hpp"

namespace orvex::frailty_scan::tree {

using glue::number;

namespace {

// A column of a node table: DataFrame and mapping columns by item, tree objects by attribute.
py::object node_column(py::handle table, const char* name) {
    if (glue::is_pandas(table) || (PyMapping_Check(table.ptr()) && !py::hasattr(table, name)))
        return table[py::str(name)];
    return table.attr(name);
}

// First element of every node's entry, read flat.
py::array first_elements(py::handle col, const char* name) {
    py::object np = G("np");
    py::object arr = np.attr("asarray")(col);
    py::ssize_t n = py::len(arr);
    if (std::string(py::str(arr.attr("dtype").attr("kind"))) == "O") {
        py::list firsts;
        for (py::ssize_t i = 0; i < n; ++i) firsts.append(np.attr("ravel")(arr[py::int_(i)])[py::int_(0)]);
        arr = np.attr("asarray")(firsts);
    } else if (arr.attr("ndim").cast<int>() == 0) {
        throw py::value_error(std::string("the node table's '") + name + "' column is not per node");
    } else if (arr.attr("ndim").cast<int>() > 1) {
        arr = arr.attr("reshape")(n, -1)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    }
    return arr.cast<py::array>();
}

// Integer node entries; values that are not whole numbers become -1, which no
// split may point to (the walk then reports the bad child).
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

// Feature position written in a rule key "f<n>", or -1 when the key has another form.
int64_t key_feature(py::handle key) {
    if (!PyUnicode_Check(key.ptr())) return -1;
    std::string s = py::str(key);
    if (s.size() < 2 || s[0] != 'f' || s.size() > 18) return -1;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return -1;
    if (s.size() > 2 && s[1] == '0') return -1;
    return std::stoll(s.substr(1));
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

}  // namespace

std::vector<int64_t> resolve_search(py::object self, py::object x, py::object y, py::object scores,
                                    py::object fnames) {
    std::vector<int64_t> out;
    for (py::handle pos : setup_search(self, x, y, scores, fnames, false)) out.push_back(pos.cast<int64_t>());
    return out;
}

SlicingColumns slicing_columns(py::handle x, const std::vector<int64_t>& cols) {
    int64_t n = glue::n_rows(x);
    SlicingColumns out{glue::F64Array({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(cols.size())}), {}};
    double* o = out.matrix.mutable_data();
    for (size_t j = 0; j < cols.size(); ++j) {
        glue::F64Array c = glue::column_f64(x, cols[j], "x");
        if (c.size() != n) throw py::value_error("x has rows of different lengths");
        const double* d = c.data();
        for (int64_t i = 0; i < n; ++i) o[i * static_cast<int64_t>(cols.size()) + static_cast<int64_t>(j)] = d[i];
        out.ranges.push_back(core::nan_range(glue::span_of(c)));
    }
    return out;
}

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

    PyObject* idx = PyNumber_Index(start_obj.ptr());
    if (!idx) throw py::error_already_set();
    int64_t start = py::reinterpret_steal<py::int_>(idx).cast<int64_t>();
    if (start < 0 || static_cast<size_t>(start) >= n)
        throw py::index_error("node " + std::to_string(start) + " is not in the node table (" +
                              std::to_string(n) + " nodes)");

    // Seed bounds: "f<n>" keys meet the splits on feature n; other keys get ids no split has.
    struct SeedKey {
        int64_t id;
        py::object key, bounds;
    };
    std::vector<core::PathBound> initial;
    std::vector<SeedKey> seeds;
    bool start_is_leaf = feature[static_cast<size_t>(start)] == core::kLeafFeature;
    if (!start_is_leaf) {
        int64_t other = core::kLeafFeature - 1;
        py::dict seed = PyDict_Check(rule.ptr()) ? py::reinterpret_borrow<py::dict>(rule) : py::dict(rule);
        for (auto item : seed) {
            int64_t id = key_feature(item.first);
            if (id < 0) id = other--;
            py::object b = py::reinterpret_borrow<py::object>(item.second);
            initial.push_back({id, number(b["lb"], "lb"), number(b["ub"], "ub"), false});
            seeds.push_back({id, py::reinterpret_borrow<py::object>(item.first), b});
        }
    }

    core::TreeArrays arrays{feature, glue::span_of(threshold), left, right};
    std::vector<core::LeafPath> leaves = core::walk_leaves(arrays, start, initial);

    py::list out;
    for (const core::LeafPath& leaf : leaves) {
        py::object splits;
        if (leaf.node == start) {
            splits = rule;
        } else {
            py::dict d;
            for (const core::PathBound& b : leaf.bounds) {
                const SeedKey* from = nullptr;
                for (const SeedKey& sk : seeds)
                    if (sk.id == b.key) from = &sk;
                if (!from) {
                    d[py::str("f" + std::to_string(b.key))] = bounds_dict(b);
                    continue;
                }
                // A copy of the seed's bounds dict (its keys, order and values), with the
                // bounds that splits on the way tightened.
                py::dict copy = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(from->bounds);
                if (b.ub_set) copy["ub"] = py::float_(b.ub);
                if (b.lb_set) copy["lb"] = py::float_(b.lb);
                d[from->key] = copy;
            }
            splits = d;
        }
        py::dict r;
        r["splits"] = splits;
        r["values"] = py::float_(value.data()[leaf.node]);
        if (with_counts) r["counts"] = py::int_(counts[static_cast<size_t>(leaf.node)]);
        out.append(r);
    }
    return out;
}

double clip_lb(double bound, double lo) { return std::isnan(lo) ? bound : std::max(bound, lo); }
double clip_ub(double bound, double hi) { return std::isnan(hi) ? bound : std::min(bound, hi); }

}  // namespace orvex::frailty_scan::tree
