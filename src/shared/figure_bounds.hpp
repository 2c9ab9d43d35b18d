// The largest figure the data views draw, and the least room a drawn category keeps.
#pragma once

#include <algorithm>
#include <cmath>

namespace orvex::shared {

// Pixels at the figure's dpi: a figure grows to hold its labels up to this size.
inline constexpr double kMaxFigureWidthPx = 6000, kMaxFigureHeightPx = 3000;
// A bar (or a heat map's cell) narrower than this is no longer seen apart from the next.
inline constexpr double kLeastCategoryPx = 4;

// A heat map labels each column along both axes: the tallest figure (3,000 px) holds some
// 150 labelled columns, so a wider frame shows its first 150.
inline constexpr int kMostHeatmapColumns = 150;

// The correlation graph sets its nodes on a ring, each labelled horizontally: n neighbours on
// a ring of radius R stand 2 pi R / n apart, and labels w wide and a line h high never meet
// when that is at least sqrt(w^2 + h^2) (nor the nodes, when at least their diameter).
// Inches: a label of `chars` characters at `pt` points (some 0.62 em each), and the spacing.
inline double graph_label_inches(double chars, double pt) { return chars * 0.62 * pt / 72 + 0.1; }
inline double graph_node_spacing(double label_inches, double pt, double node_area_pt2) {
    return std::max(std::hypot(label_inches, 1.4 * pt / 72), std::sqrt(node_area_pt2) / 72);
}
// matplotlib's one subplot spans this share of the figure's width and height.
inline constexpr double kSubplotWidth = 0.775, kSubplotHeight = 0.77;

}  // namespace orvex::shared
