/*
 * Turns interval rules and rectangular regions into values on ascending grids, as a curve over one
 * feature or an image over two. For the curve, the rules are painted first; the grid points they
 * leave free form stretches, and each stretch takes the mean score of the rows assigned to it. Row
 * sums can be gathered in parts with stretch_rows, joined with merge_stretches and handed to
 * score_curve, which paints the rules again to find the same stretches. Stretches are keyed by the
 * index of their first grid point, so the grid, rules and feature_max must be identical in all
 * these calls.
 */
#include "orvex/core/region_grid.hpp"
#include "orvex/core/stats.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>

namespace orvex::core {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Mean of the positions begin .. end-1: a half-integer, exact in double.
double span_mean(const GridSpan& s) {
    // The span must hold at least one point: with end at 0 the unsigned end - 1 would wrap around.
    return (static_cast<double>(s.begin) + static_cast<double>(s.end - 1)) / 2.0;
}
}  // namespace

// Binary searches turn the interval into a half-open range of grid indices. On the grid {0, 1, 2,
// 3}, bounds 1 and 3 give [1, 3), or [1, 4) when closed, because upper_bound steps past points
// equal to ub.
GridSpan grid_cover(std::span<const double> grid, double lb, double ub, bool closed) {
    if (std::isnan(lb) || std::isnan(ub)) return {};
    auto first = std::lower_bound(grid.begin(), grid.end(), lb);
    auto last = closed ? std::upper_bound(grid.begin(), grid.end(), ub)
                       : std::lower_bound(grid.begin(), grid.end(), ub);
    GridSpan s;
    s.begin = static_cast<std::size_t>(std::distance(grid.begin(), first));
    s.end = static_cast<std::size_t>(std::distance(grid.begin(), last));
    // With lb above ub the end can land before the begin; raising it gives an empty span instead
    // of a length that wraps around.
    if (s.end < s.begin) s.end = s.begin;
    return s;
}

// Picks a single point for an interval that may lie between two grid points. `pos` is written only
// when the result is true; an interval wholly off the grid, reversed or with a NaN bound gives
// false.
bool nearest_grid_point(std::span<const double> grid, double lb, double ub, std::size_t& pos) {
    if (grid.empty() || std::isnan(lb) || std::isnan(ub) || lb > ub) return false;
    const double lo = grid.front(), hi = grid.back();
    if (lb > hi || ub < lo) return false;
    // Clipping to the grid's ends keeps an infinite bound out of the midpoint: from minus infinity
    // to 5 on a grid over 0 .. 10, the midpoint is 2.5.
    const double a = std::max(lb, lo), b = std::min(ub, hi);
    const double m = a + (b - a) / 2;
    auto it = std::lower_bound(grid.begin(), grid.end(), m);
    std::size_t k = static_cast<std::size_t>(std::distance(grid.begin(), it));
    if (k == grid.size()) k = grid.size() - 1;
    // k is the first point at or above the midpoint; the one before it wins when it is as near or
    // nearer. On {0, 10, 20} with bounds 12 and 14, m is 13 and k starts at 2, but 3 <= 7 moves it
    // to 1.
    if (k > 0 && m - grid[k - 1] <= grid[k] - m) --k;
    pos = k;
    return true;
}

namespace {
// Each rule's value on the grid points it covers; `covered` marks them.
void paint_rules(std::span<const double> grid, std::span<const CurveRule> rules, double feature_max,
                 std::vector<double>& y, std::vector<char>& covered) {
    // Later rules win: walk the rules backwards and write only points no later rule
    // took. `taken` holds disjoint [begin, end) runs keyed by begin.
    std::map<std::size_t, std::size_t> taken;
    for (auto r = rules.rbegin(); r != rules.rend(); ++r) {
        // The interval is closed only when its upper bound equals feature_max exactly, so a point
        // at the feature's maximum is not lost to the half-open form.
        GridSpan s = grid_cover(grid, r->lb, r->ub, r->ub == feature_max);
        if (s.empty()) continue;
        std::size_t b = s.begin, e = s.end;
        auto paint = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                y[i] = r->value;
                covered[i] = 1;
            }
        };
        // First run that may touch [b, e): the one starting at or before b.
        auto it = taken.upper_bound(b);
        // Runs that merely touch at b count too, so neighbouring runs are joined and the map stays
        // short.
        if (it != taken.begin() && std::prev(it)->second >= b) --it;
        std::size_t cur = b, nb = b, ne = e;
        // Paints the gaps between the runs already taken and absorbs those runs. With [2, 4) taken
        // and [1, 6) new, it paints [1, 2), jumps to 4, and the line after the loop paints [4, 6);
        // the map then holds the one run [1, 6).
        while (it != taken.end() && it->first <= e) {
            if (it->first > cur) paint(cur, it->first);
            cur = std::max(cur, it->second);
            nb = std::min(nb, it->first);
            ne = std::max(ne, it->second);
            it = taken.erase(it);
        }
        if (e > cur) paint(cur, e);
        taken[nb] = ne;
    }
}

// The first grid point of the uncovered stretch each point belongs to.
std::vector<std::size_t> stretch_starts(const std::vector<char>& covered) {
    // Covered points keep 0, which is also a valid start, so callers must look at `covered` before
    // using an entry. Flags {0, 0, 1, 0} give {0, 0, 0, 3}.
    std::vector<std::size_t> run_start(covered.size(), 0);
    for (std::size_t i = 0; i < covered.size(); ++i)
        if (!covered[i]) run_start[i] = (i > 0 && !covered[i - 1]) ? run_start[i - 1] : i;
    return run_start;
}

// A stretch no rule covers takes the mean score of its own rows; without rows it stays NaN.
void fill_stretches(std::span<const double> grid, const Stretches& stretches, std::vector<double>& y,
                    const std::vector<char>& covered) {
    for (const auto& [start, rows] : stretches) {
        if (rows.n == 0) continue;
        const double mean = rows.sum / static_cast<double>(rows.n);
        // The fill ends at the first covered point, so it relies on `start` coming from the same
        // painted rules.
        for (std::size_t i = start; i < grid.size() && !covered[i]; ++i) y[i] = mean;
    }
}
}  // namespace

// Assigns each row to the uncovered stretch at or beside its value and returns sums and counts
// instead of means, so that parts can be merged. Stretches without rows get no entry.
Stretches stretch_rows(std::span<const double> grid, std::span<const CurveRule> rules, double feature_max,
                       std::span<const double> row_x, std::span<const double> row_scores) {
    if (row_x.size() != row_scores.size()) throw std::invalid_argument("one score per row is needed");
    std::vector<double> y(grid.size(), kNaN);
    std::vector<char> covered(grid.size(), 0);
    paint_rules(grid, rules, feature_max, y, covered);
    const std::vector<std::size_t> run_start = stretch_starts(covered);
    std::map<std::size_t, std::vector<double>> run_scores;
    for (std::size_t j = 0; j < row_x.size(); ++j) {
        const double x = row_x[j];
        if (std::isnan(x) || grid.empty()) continue;
        auto it = std::lower_bound(grid.begin(), grid.end(), x);
        std::size_t k = static_cast<std::size_t>(std::distance(grid.begin(), it));
        std::size_t run;
        // The grid point at or above x decides first, then the one below it. If only index 2 of
        // {0, 1, 2, 3} is covered, x = 1.5 joins the stretch starting at 0 and x = 2.5 the one
        // starting at 3, while x = 2 is skipped. A row past the last point can join the last
        // stretch.
        if (k < grid.size() && !covered[k])
            run = run_start[k];
        else if (k > 0 && !covered[k - 1] && (k == grid.size() || grid[k] != x))
            run = run_start[k - 1];
        else
            continue;
        // Rows a rule covers belong to that rule, not to the stretch beside it.
        bool in_rule = false;
        // The row's own value is tested here, since a rule too narrow to hold any grid point
        // leaves no mark in `covered` yet still claims its rows.
        for (const CurveRule& r : rules)
            if (x >= r.lb && (x < r.ub || (r.ub == feature_max && x <= r.ub))) {
                in_rule = true;
                break;
            }
        if (!in_rule) run_scores[run].push_back(row_scores[j]);
    }
    Stretches out;
    for (const auto& [start, scores] : run_scores)
        out[start] = {pairwise_sum(scores), static_cast<std::int64_t>(scores.size())};
    return out;
}

// Adds sums and counts key by key; operator[] creates a stretch that `into` lacks. Means are taken
// only afterwards, so parts of unequal size weigh by their rows.
void merge_stretches(Stretches& into, const Stretches& part) {
    for (const auto& [start, rows] : part) {
        StretchRows& r = into[start];
        r.sum += rows.sum;
        r.n += rows.n;
    }
}

std::vector<double> score_curve(std::span<const double> grid, std::span<const CurveRule> rules,
                                double feature_max, const Stretches& stretches) {
    std::vector<double> y(grid.size(), kNaN);
    std::vector<char> covered(grid.size(), 0);
    paint_rules(grid, rules, feature_max, y, covered);
    fill_stretches(grid, stretches, y, covered);
    return y;
}

std::vector<double> score_curve(std::span<const double> grid, std::span<const CurveRule> rules,
                                double feature_max, std::span<const double> row_x,
                                std::span<const double> row_scores) {
    return score_curve(grid, rules, feature_max, stretch_rows(grid, rules, feature_max, row_x, row_scores));
}

// Fills an image of g2 rows by g1 columns and returns one label position per region. Background
// pixels are -1, and a region that finds no grid point keeps a NaN label.
std::vector<MapLabel> paint_region_map(std::span<const double> x1, std::span<const double> x2,
                                       std::span<const MapRegion> regions, std::span<double> image) {
    const std::size_t g1 = x1.size(), g2 = x2.size();
    if (image.size() != g1 * g2) throw std::invalid_argument("image size does not match the grids");
    std::fill(image.begin(), image.end(), -1.0);
    std::vector<MapLabel> labels(regions.size(), MapLabel{kNaN, kNaN});

    auto paint = [&](const GridSpan& s1, const GridSpan& s2, double v) {
        for (std::size_t c2 = s2.begin; c2 < s2.end; ++c2) {
            // Image rows run from the top down, so the largest x2 goes in row 0: with g2 = 3, c2 =
            // 0 is written to row 2.
            double* row = image.data() + (g2 - 1 - c2) * g1;
            std::fill(row + s1.begin, row + s1.end, v);
        }
    };
    struct Deferred {
        GridSpan s1, s2;
        double v;
    };
    // Regions widened to one grid point wait until the others are painted; otherwise a later wide
    // region could cover their only line of pixels.
    std::vector<Deferred> narrow;
    for (std::size_t k = 0; k < regions.size(); ++k) {
        const MapRegion& r = regions[k];
        GridSpan s1 = grid_cover(x1, r.lb1, r.ub1, r.closed1);
        GridSpan s2 = grid_cover(x2, r.lb2, r.ub2, r.closed2);
        bool is_narrow = false;
        std::size_t p = 0;
        if (s1.empty()) {
            if (!nearest_grid_point(x1, r.lb1, r.ub1, p)) continue;
            s1 = {p, p + 1};
            is_narrow = true;
        }
        if (s2.empty()) {
            if (!nearest_grid_point(x2, r.lb2, r.ub2, p)) continue;
            s2 = {p, p + 1};
            is_narrow = true;
        }
        // The value cycles through 1 .. 5 by region index, and skipped regions use up their turn,
        // so the others keep their values.
        const double v = static_cast<double>(k % 5) + 1.0;
        // Labels are fractions of the grid, moved slightly down from the span's middle: for [2, 5)
        // of 10 points the mean is 3 and x becomes (3 - 0.1) / 10 = 0.29. y grows with x2, unlike
        // the image rows.
        labels[k].x = (span_mean(s1) - 0.010 * static_cast<double>(g1)) / static_cast<double>(g1);
        labels[k].y = (span_mean(s2) - 0.015 * static_cast<double>(g2)) / static_cast<double>(g2);
        if (is_narrow)
            narrow.push_back({s1, s2, v});
        else
            paint(s1, s2, v);
    }
    for (const Deferred& d : narrow) paint(d.s1, d.s2, d.v);
    return labels;
}

}  // namespace orvex::core
