// Depth-first walk of a fitted binary tree given as per-node arrays.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// Value of `feature` that marks a leaf.
constexpr int64_t kLeafFeature = -2;

// Node arrays of one tree, indexed by node id (0 is the usual root). A node whose
// feature is kLeafFeature is a leaf; its children entries are not read.
struct TreeArrays {
    std::span<const int64_t> feature;
    std::span<const double> threshold;
    std::span<const int64_t> children_left;
    std::span<const int64_t> children_right;
};

// Bounds of one key on a path. The key of a split node is its feature; callers may
// seed the walk with other (negative, below kLeafFeature) keys that no node splits on.
// ub_first: the key's first bound on the path was an upper one (the path went left).
// lb_set / ub_set: a split on the walk assigned that bound (a seeded bound that no
// split tightened keeps both false).
struct PathBound {
    int64_t key;
    double lb;
    double ub;
    bool ub_first;
    bool lb_set = false;
    bool ub_set = false;
};

struct LeafPath {
    int64_t node;
    std::vector<PathBound> bounds;  // in order of first appearance on the path
};

// Leaves below `start`, left subtree first. Going left at threshold t sets
// ub = min(ub, t); going right sets lb = max(lb, t); a new key starts from
// (-inf, +inf). `initial` holds the bounds already collected above `start`.
// Throws std::out_of_range for a node or child id outside the arrays and
// std::invalid_argument for mismatched arrays, a bad feature or a cycle.
std::vector<LeafPath> walk_leaves(const TreeArrays& tree, int64_t start,
                                  const std::vector<PathBound>& initial = {});

}  // namespace orvex::core
