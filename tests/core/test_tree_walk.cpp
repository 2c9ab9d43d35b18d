#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "orvex/core/tree_walk.hpp"

using namespace orvex::core;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();

struct Tree {
    std::vector<int64_t> feature, left, right;
    std::vector<double> threshold;
    TreeArrays arrays() const { return {feature, threshold, left, right}; }
};

// Root splits f0 at 2.5; its left child splits f0 at 1.0, its right child f1 at 0.3.
Tree sample_tree() {
    return {{0, 0, 1, -2, -2, -2, -2}, {1, 3, 5, -1, -1, -1, -1}, {2, 4, 6, -1, -1, -1, -1},
            {2.5, 1.0, 0.3, -2, -2, -2, -2}};
}
}  // namespace

TEST(WalkLeaves, LeftToRightWithNarrowedBounds) {
    Tree t = sample_tree();
    auto leaves = walk_leaves(t.arrays(), 0);
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(leaves[0].node, 3);
    EXPECT_EQ(leaves[3].node, 6);
    // Leftmost: one key, upper bound the smaller threshold, first turn left.
    ASSERT_EQ(leaves[0].bounds.size(), 1u);
    EXPECT_EQ(leaves[0].bounds[0].lb, -inf);
    EXPECT_EQ(leaves[0].bounds[0].ub, 1.0);
    EXPECT_TRUE(leaves[0].bounds[0].ub_first);
    EXPECT_EQ(leaves[1].bounds[0].lb, 1.0);
    EXPECT_EQ(leaves[1].bounds[0].ub, 2.5);
    // Right branch: f0 first (went right), then f1.
    ASSERT_EQ(leaves[2].bounds.size(), 2u);
    EXPECT_EQ(leaves[2].bounds[0].key, 0);
    EXPECT_FALSE(leaves[2].bounds[0].ub_first);
    EXPECT_EQ(leaves[2].bounds[0].ub, inf);
    EXPECT_EQ(leaves[2].bounds[1].key, 1);
    EXPECT_EQ(leaves[2].bounds[1].ub, 0.3);
    EXPECT_EQ(leaves[3].bounds[1].lb, 0.3);
    EXPECT_EQ(leaves[3].bounds[1].ub, inf);
}

TEST(WalkLeaves, SeedBoundsAndLeafStart) {
    Tree t = sample_tree();
    // Seeded with a tighter ub on f0: going left at 1.0 keeps... the smaller one.
    std::vector<PathBound> seed{{0, -inf, 0.5, true}, {-7, 0, 1, false}};
    auto leaves = walk_leaves(t.arrays(), 1, seed);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].bounds[0].ub, 0.5);
    EXPECT_EQ(leaves[1].bounds[0].lb, 1.0);
    EXPECT_EQ(leaves[1].bounds[0].ub, 0.5);
    // Only bounds that a split assigned are marked as set.
    EXPECT_FALSE(leaves[0].bounds[0].ub_set);
    EXPECT_FALSE(leaves[0].bounds[0].lb_set);
    EXPECT_TRUE(leaves[1].bounds[0].lb_set);
    EXPECT_FALSE(leaves[1].bounds[0].ub_set);
    EXPECT_EQ(leaves[0].bounds[1].key, -7);  // untouched seed key stays in place
    auto single = walk_leaves(t.arrays(), 4, seed);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].node, 4);
    EXPECT_EQ(single[0].bounds.size(), 2u);
}

TEST(WalkLeaves, SingleLeafTree) {
    Tree t{{-2}, {-1}, {-1}, {-2}};
    auto leaves = walk_leaves(t.arrays(), 0);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_TRUE(leaves[0].bounds.empty());
}

TEST(WalkLeaves, MalformedTreesThrow) {
    Tree bad_child{{0, -2}, {1, -1}, {5, -1}, {1, -2}};
    EXPECT_THROW(walk_leaves(bad_child.arrays(), 0), std::out_of_range);
    EXPECT_THROW(walk_leaves(sample_tree().arrays(), 7), std::out_of_range);
    EXPECT_THROW(walk_leaves(sample_tree().arrays(), -1), std::out_of_range);
    Tree cycle{{0, 0, -2}, {1, 0, -1}, {2, 2, -1}, {1, 1, -2}};
    EXPECT_THROW(walk_leaves(cycle.arrays(), 0), std::invalid_argument);
    Tree shared{{0, -2}, {1, -1}, {1, -1}, {1, -2}};
    EXPECT_THROW(walk_leaves(shared.arrays(), 0), std::invalid_argument);
    Tree bad_feature{{-5, -2, -2}, {1, -1, -1}, {2, -1, -1}, {1, -2, -2}};
    EXPECT_THROW(walk_leaves(bad_feature.arrays(), 0), std::invalid_argument);
    Tree short_arrays{{0, -2, -2}, {1, -1}, {2, -1, -1}, {1, -2, -2}};
    EXPECT_THROW(walk_leaves(short_arrays.arrays(), 0), std::invalid_argument);
}
