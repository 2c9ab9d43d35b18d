// Leaf rules of a fitted decision tree, as the tree slicers and the tree detector read them.
#pragma once

#include <pybind11/pybind11.h>

#include <span>

#include "orvex/core/cell_grid.hpp"

namespace orvex::shared {

namespace py = pybind11;

// Leaf rules below node `start` of a node table (a tree's `tree_`, or any object,
// DataFrame or mapping with the columns "feature", "threshold", "children_left",
// "children_right", "value" and, with counts, "n_node_samples"), left subtree first:
// dicts {"splits", "values"} and, with counts, "counts". `rule` is the bounds dict
// collected above `start`; a start node that is a leaf gets that very dict as its
// "splits". Every other rule owns its dicts, and `rule` is never changed.
py::list leaf_rules(py::object table, py::object start, py::object rule, bool with_counts);

// The same walk as a lazy iterator: nothing is read before the first rule is asked
// for, and an error while reading reaches the caller there and ends the walk.
py::object leaf_rule_iter(py::object table, py::object start, py::object rule, bool with_counts);

// The order of a two-feature region's keys.
enum class RegionKeys {
    Paired,       // "lb1", "ub1", "lb2", "ub2"
    LowersFirst,  // "lb1", "lb2", "ub1", "ub2"
};

// A leaf's (or cell's) "splits" as a region, one slicing feature per range, feature k
// read from "f<k>": its "lb" and "ub" clipped to the feature's range, or the whole
// range where the leaf never split on it. The ranges ignore NaNs; a feature without a
// number (a NaN range) keeps the leaf's own bounds.
py::dict leaf_region(py::handle splits, std::span<const core::Range> ranges, RegionKeys keys);

}  // namespace orvex::shared
