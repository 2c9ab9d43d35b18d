// Exact k-nearest-neighbour search by Euclidean distance over all columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// A k-d tree over a copy of the training points. Neighbours are exactly the nearest
// by squared Euclidean distance summed over the columns in order; equal distances are
// ordered by training position, the lower first, so duplicated rows give one answer.
class KdTree {
public:
    // `points`: rows of `dims` values each, row-major. Throws std::invalid_argument for
    // no dims, a size that is not a multiple of dims, no rows, or a value that is not finite.
    KdTree(std::span<const double> points, std::size_t dims);

    std::size_t size() const { return order_.size(); }
    std::size_t dims() const { return d_; }

    // The positions of the k nearest training points of each query row (row-major,
    // dims values each), nearest first: rows * k positions. Queries run on `threads`
    // threads (0: every usable core). Throws std::invalid_argument for k of 0 or above
    // size(), a size that is not a multiple of dims, or a value that is not finite.
    // `dist`, when given, receives the squared distance of each position found, as ranked.
    // `bound`, when given (one per query row), a squared distance no neighbour need pass:
    // points farther are not searched for, and a query left with fewer than k within it has
    // position -1 (distance infinity) in the slots left. The points found are exactly those
    // an unbounded search ranks among the k nearest at or within the bound.
    std::vector<int64_t> query(std::span<const double> queries, std::size_t k, unsigned threads = 0,
                               std::vector<double>* dist = nullptr, std::span<const double> bound = {}) const;

private:
    struct Node {
        std::size_t begin, end;  // its points in tree order
        int64_t left = -1, right = -1;  // children; -1 for a leaf
        std::size_t split_dim = 0;
        double split = 0;  // a query below goes left first when descending to its leaf
    };
    int64_t build(std::size_t begin, std::size_t end, std::size_t depth);
    std::size_t leaf_of(const double* q) const;

    std::size_t d_;
    std::vector<int64_t> order_;  // training position of each point in tree order
    std::vector<double> pts_;     // the points while the tree is built
    std::vector<Node> nodes_;
    std::vector<double> lo_, hi_;  // each node's bounding box, nodes x dims
    // Leaf points in blocks of eight, column by column within a block (eight values of
    // column 0, eight of column 1, ...), padded with position -1; a leaf's blocks start
    // at block `first_block_[leaf node]`.
    std::vector<double> blocks_;
    std::vector<int64_t> block_pos_;
    std::vector<std::size_t> first_block_;
};

}  // namespace orvex::core
