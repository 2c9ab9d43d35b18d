// The largest figure the data views draw, and the least room a drawn category keeps.
#pragma once

namespace orvex::shared {

// Pixels at the figure's dpi: a figure grows to hold its labels up to this size.
inline constexpr double kMaxFigureWidthPx = 6000, kMaxFigureHeightPx = 3000;
// A bar (or a heat map's cell) narrower than this is no longer seen apart from the next.
inline constexpr double kLeastCategoryPx = 4;

// A heat map labels each column along both axes: the tallest figure (3,000 px) holds some
// 150 labelled columns, so a wider frame shows its first 150.
inline constexpr int kMostHeatmapColumns = 150;

}  // namespace orvex::shared
