// Sample grids of the weak-region figure: the score curve of slice rules along one
// feature and the map of weak regions over two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace orvex::core {

// Positions [begin, end) of an ascending grid that lie in [lb, ub), or [lb, ub] when
// closed. NaN bounds cover nothing.
struct GridSpan {
    std::size_t begin = 0, end = 0;
    bool empty() const { return begin >= end; }
    std::size_t size() const { return empty() ? 0 : end - begin; }
};
GridSpan grid_cover(std::span<const double> grid, double lb, double ub, bool closed);

// The grid position nearest to the part of [lb, ub] inside the grid's range, for an
// interval too narrow to hold a grid point. Returns false when the interval is empty
// (lb > ub or NaN) or lies wholly outside the range.
bool nearest_grid_point(std::span<const double> grid, double lb, double ub, std::size_t& pos);

// One slice rule on the curve's feature: [lb, ub) (closed when ub equals the
// feature's maximum) takes `value`, NaN for a rule whose box holds no rows to score.
// A rule without a split there has lb = -inf, ub = +inf.
struct CurveRule {
    double lb, ub, value;
};

// The step curve over an ascending grid: the value of the last rule (in list order) that
// covers a point; each point is written once. A stretch of points that no rule covers
// takes the mean score of the rows (row_x, row_scores) lying there and no rule's box,
// NaN when it holds none: a bin without rows is a gap in the line, never a score of 0.
std::vector<double> score_curve(std::span<const double> grid, std::span<const CurveRule> rules,
                                double feature_max, std::span<const double> row_x = {},
                                std::span<const double> row_scores = {});

// The same in parts, for rows seen part by part: the scores of each stretch's rows (keyed by
// the stretch's first grid point), summed pairwise in row order; parts merged by adding; the
// curve with each stretch at its rows' mean.
struct StretchRows {
    double sum = 0;
    std::int64_t n = 0;
};
using Stretches = std::map<std::size_t, StretchRows>;
Stretches stretch_rows(std::span<const double> grid, std::span<const CurveRule> rules, double feature_max,
                       std::span<const double> row_x, std::span<const double> row_scores);
void merge_stretches(Stretches& into, const Stretches& part);
std::vector<double> score_curve(std::span<const double> grid, std::span<const CurveRule> rules,
                                double feature_max, const Stretches& stretches);

struct MapRegion {
    double lb1, ub1, lb2, ub2;
    bool closed1 = false, closed2 = false;  // upper bounds included, as the region's count took them
};

// Label position of a region, as fractions of the map's axes; NaN when the region
// lies outside the map.
struct MapLabel {
    double x, y;
};

// Paints the regions on a grid x grid image in display order: row r holds grid point
// grid-1-r of feature 2 (largest at the top), column c grid point c of feature 1.
// Cells outside every region hold -1; region k paints (k mod 5) + 1, later regions
// over earlier ones. A region
// too narrow to cover a grid point along a feature takes the nearest grid point
// there; such regions are painted after the others so that they stay visible.
// x1 and x2 are ascending grids of the same length; `image` holds grid * grid cells.
std::vector<MapLabel> paint_region_map(std::span<const double> x1, std::span<const double> x2,
                                       std::span<const MapRegion> regions, std::span<double> image);

}  // namespace orvex::core
