/*
 * Lists the leaves of a tree held as parallel node arrays, each with the lower and upper bounds
 * its path puts on the split keys. The walk is depth first over an explicit stack, so a deep tree
 * costs heap memory rather than call depth. A frame owns the bounds gathered so far and each child
 * gets its own narrowed copy, so sibling branches cannot disturb each other. Node ids are checked
 * before they are pushed, and a node popped twice ends the walk, which keeps cyclic links from
 * looping.
 */
#include "orvex/core/tree_walk.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace orvex::core {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A negative parent marks the start node and changes nothing but the wording of the error.
void check_node(int64_t id, size_t n, int64_t parent) {
    if (id < 0 || static_cast<size_t>(id) >= n) {
        std::string where = parent < 0 ? "start node " : "child ";
        throw std::out_of_range(where + std::to_string(id) +
                                (parent < 0 ? "" : " of node " + std::to_string(parent)) +
                                " is not a node id (the tree has " + std::to_string(n) + " nodes)");
    }
}

// Keeps one entry per key. With an upper bound of 5 on a key, going left at 2 lowers it to 2,
// while going right at 2 keeps 5 and sets the lower bound to 2.
std::vector<PathBound> narrowed(const std::vector<PathBound>& bounds, int64_t key, double t, bool left) {
    std::vector<PathBound> out = bounds;
    auto it = std::find_if(out.begin(), out.end(), [key](const PathBound& b) { return b.key == key; });
    if (it == out.end()) {
        out.push_back(left ? PathBound{key, -kInf, t, true, false, true} : PathBound{key, t, kInf, false, true, false});
    } else if (left) {
        // The current bound stays only when it is strictly tighter.
        if (!(it->ub < t)) {
            // An equal bound is written again as well, so that ub_set becomes true even if the
            // initial entry carried the same value unset.
            it->ub = t;
            it->ub_set = true;
        }
    } else if (!(it->lb > t)) {
        it->lb = t;
        it->lb_set = true;
    }
    return out;
}

}  // namespace

std::vector<LeafPath> walk_leaves(const TreeArrays& tree, int64_t start, const std::vector<PathBound>& initial) {
    const size_t n = tree.feature.size();
    if (tree.threshold.size() != n || tree.children_left.size() != n || tree.children_right.size() != n)
        throw std::invalid_argument("the node arrays of the tree differ in length");
    check_node(start, n, -1);

    struct Frame {
        int64_t node;
        std::vector<PathBound> bounds;
    };
    std::vector<LeafPath> leaves;
    std::vector<Frame> stack;
    std::vector<uint8_t> seen(n, 0);
    stack.push_back({start, initial});
    while (!stack.empty()) {
        Frame f = std::move(stack.back());
        stack.pop_back();
        const size_t i = static_cast<size_t>(f.node);
        // In a tree every node has one parent; meeting one twice means shared or cyclic links.
        if (seen[i])
            throw std::invalid_argument("node " + std::to_string(f.node) +
                                        " is reached twice; the child links do not form a tree");
        seen[i] = 1;
        const int64_t feat = tree.feature[i];
        if (feat == kLeafFeature) {
            leaves.push_back({f.node, std::move(f.bounds)});
            continue;
        }
        if (feat < 0)
            throw std::invalid_argument("node " + std::to_string(f.node) + " has feature " + std::to_string(feat) +
                                        "; a split needs a feature position of 0 or more");
        const int64_t l = tree.children_left[i], r = tree.children_right[i];
        // Both ids are checked here because the pop indexes seen and the node arrays without a
        // further test.
        check_node(l, n, f.node);
        check_node(r, n, f.node);
        const double t = tree.threshold[i];
        // Right is pushed first so the left subtree comes out first.
        stack.push_back({r, narrowed(f.bounds, feat, t, false)});
        stack.push_back({l, narrowed(f.bounds, feat, t, true)});
    }
    return leaves;
}

}  // namespace orvex::core
