// The older figure of the histogram searches (the histogram and density slicers, the
// histogram detector): with one slicing feature, the feature's histogram over the bins
// of the last fit with the bars of every region in red; with two, one bar per
// feature-1 bin as high as its support, and per region a red band at its lb2q..ub2q
// share of its bin's bar.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvex::shared {

namespace py = pybind11;

// How the two-feature figure draws a region's band.
enum class Band {
    Edged,  // once, with a black edge
    Plain,  // once, no edge colour
    Twice,  // no edge colour, then again over the region's own lb1..ub1
};

// What the callers draw differently.
struct BinFigureStyle {
    std::string title;        // fontsize 15
    std::string region_word;  // names a region in a refusal: "weak", "Overfit", ...
    Band band = Band::Edged;
};

// What the figure reads of the last fit.
struct BinFigureData {
    py::handle regions;    // rows with "lb1", "ub1" and, with two features, "lb2q", "ub2q"
    py::handle column;     // the first slicing feature over the data drawn
    py::handle edges;      // ascending bin edges of that feature
    const char* edges_name;  // the attribute holding them, for errors
    py::handle bin_stats;  // two features: one dict per bin with its "support"
    std::string feature;   // the x label, and the feature named in a refusal
    bool two = false;
};

// Checks every region against the bins before the figure opens: a one-feature region
// whose bounds are no bin edges (the outer two taken as the column's extremes), or a
// two-feature region whose midpoint lies outside the bins, is a ValueError naming the
// region and the feature. Then draws the figure and shows it.
void draw_bin_figure(py::handle plt, py::handle figsize, const BinFigureData& data, const BinFigureStyle& style);

// The figure of a fitted histogram search (slicer or detector): `regions` over the bins of
// slicing feature `first`, read from the object's x, bins1d, feature_names and, with two
// features, bin_stats.
void draw_fitted_bin_figure(py::handle plt, py::handle figsize, py::handle self, py::handle regions,
                            std::int64_t first, bool two, const BinFigureStyle& style);

}  // namespace orvex::shared
