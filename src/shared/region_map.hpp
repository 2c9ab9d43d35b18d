// The two figures that slicers, detectors and the gap graph draw of their regions:
// with one slicing feature, the curve of the slice rules' values over the feature's
// weak-share histogram; with two, the region map, the regions painted over a grid of
// the two features and numbered, with the weak-share histogram of each feature beside it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "glue/arrays.hpp"
#include "orvex/core/region_grid.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/weak_histogram.hpp"

namespace orvex::shared {

namespace py = pybind11;

// What a cell of missing values holds, in words: "rating (missing)", "rating and flag
// (missing)"; empty for a region of present values. Such a cell has no place on a
// feature's axis: the figures name it apart.
std::string missing_text(const core::RegionBox& box, const std::string& f1, const std::string& f2);

// One slicing feature of a figure: its values, range and axis label, and the levels its
// codes stand for (empty for a numeric feature), which label its ticks.
struct MapFeature {
    glue::F64Array values;
    double lo = 0, hi = 0;
    std::string name;
    py::list levels;
};
// Column `column` of x with its label, its range that of the values present (NaN is a
// missing value, drawn apart); ValueError when x has no rows or the column holds inf
// (the figure could not place those rows).
MapFeature map_feature(py::handle x, int64_t column, std::string name);

// What the callers draw differently.
struct RegionMapStyle {
    std::string title;                  // of the map, fontsize 15
    double blank = -1;                  // the value of cells outside every region
    const char* label_color = nullptr;  // nullptr: matplotlib's default text colour
    py::dict marginal_dark_style;       // added to the weak part of the marginal bars
    bool refocus = false;               // make each finished panel the figure's current one again
    // Regions the map cannot place (cells of missing values): their number and text,
    // shown in the map's legend in their colour.
    std::vector<std::pair<std::size_t, std::string>> apart;
    // Where those cells are drawn: region k's box, whose missing feature puts it in the band
    // right of the map (rows missing feature 1) or above it (missing feature 2), over the
    // bounds it holds on the other feature.
    std::vector<std::pair<std::size_t, core::RegionBox>> apart_boxes;
};

// Draws on fig: a 2 x 2 grid with the map top right, f1's histogram h1 below it
// and f2's h2 to its left; then tight_layout. Region k paints (k mod 5) + 1 and is
// labelled k (see core::paint_region_map: an upper bound equal to the feature's
// largest value is closed; a region narrower than a grid step takes the nearest grid
// point, so every region inside the map shows and keeps its number). `module` holds
// `plt` and `LinearSegmentedColormap`.
void draw_region_map(py::handle module, py::handle fig, const MapFeature& f1, const MapFeature& f2,
                     std::span<const core::MapRegion> regions, const core::WeakShareHistogram& h1,
                     const core::WeakShareHistogram& h2, int64_t grid, const RegionMapStyle& style);

// The curves of slice rules (dicts {"splits": {"f0": {"lb", "ub"}}, "values"}): a rule
// without a split on the feature (no "f0", or splits None) spans all of it; a value that
// is not a number leaves a gap in the curve. TypeError for rule_list None.
std::vector<core::CurveRule> curve_rules(py::handle rule_list);

// Smallest and largest value of v leaving NaN out; (fallback, fallback) when all are NaN.
std::pair<double, double> finite_range(const std::vector<double>& v, double fallback);

struct CurveLabel {
    double x, y;
};
// What the one-feature figure shows: the rule curve over `xgrid`, the threshold line,
// the feature's histogram, region k's number at labels[k] and, unless `response_y` is
// null, the smoothed responses (lowess) on a right-hand axis.
struct CurveFigure {
    std::vector<double> xgrid, ygrid;
    py::object threshold;
    core::WeakShareHistogram hist;
    std::vector<CurveLabel> labels;  // a NaN x: no place on the curve
    py::object response_y;
    // Texts of the regions shown beside the curve (cells of missing values), in its legend.
    std::vector<std::string> apart;
    // A text shown there too, in black: a cell of missing values that is no region.
    std::string beside;
    // The cell of rows missing the feature when it is region `region`: drawn in a band right
    // of the feature's range at its score, with its number; no band for region -1.
    struct MissingBand {
        std::size_t rows = 0;
        double score = std::numeric_limits<double>::quiet_NaN();
        std::ptrdiff_t region = -1;
    } missing;
    // The numbered regions' stretches of the axis, and the fewest rows a region holds (NaN:
    // not known to the figure): a stretch of the curve past the threshold outside them is
    // hatched and said in the legend.
    std::vector<std::pair<double, double>> regions;
    double min_support = std::numeric_limits<double>::quiet_NaN();
};

// ": MSE 3.21 over 120 rows", a cell's score and row count in words.
std::string cell_words(const std::string& score_name, double score, std::size_t rows);
struct CurveStyle {
    std::string ylabel, title;
    double sign = -1;        // the threshold legend: which side the dark bars stand for
    py::dict dark_style;     // added to the weak part of the bars
    bool refocus = false;    // make the histogram panel the figure's current one again
};
// Draws on fig a 2 x 1 grid: the curve panel over the histogram panel, sharing x;
// the curve's range takes in the threshold with a margin. `module` holds `lowess` and `np`.
void draw_curve_figure(py::handle module, py::handle fig, const MapFeature& f, const CurveFigure& c,
                       const CurveStyle& style);

}  // namespace orvex::shared
