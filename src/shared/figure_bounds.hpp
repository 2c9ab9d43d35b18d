// The largest figure the data views draw, and the least room a drawn category keeps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// The radius (inches) of the ring in axes `axes` inches across: its labels `label` inches wide,
// and its nodes' dots, reach past it by half their width.
inline double graph_ring_radius(double axes, double label, double node_area_pt2) {
    return (axes - std::max(label, std::sqrt(node_area_pt2) / 72)) / 2;
}
// The nodes that ring holds apart.
inline double graph_ring_nodes(double axes, double label, double pt, double node_area_pt2) {
    return 2 * 3.141592653589793 * graph_ring_radius(axes, label, node_area_pt2) /
           graph_node_spacing(label, pt, node_area_pt2);
}
// Whether `nodes` labels `label` inches wide and a line (1.4 em of `pt`) high, each centred on its
// node of a ring of radius `radius` inches as networkx's circular layout sets them (evenly, the
// first at angle 0), stand apart, and the nodes' dots too.
inline bool ring_labels_apart(double radius, std::size_t nodes, double label, double pt, double node_area_pt2) {
    if (nodes < 2) return true;
    const double line = 1.4 * pt / 72, step = 2 * 3.141592653589793 / static_cast<double>(nodes);
    if (2 * radius * std::sin(step / 2) < std::sqrt(node_area_pt2) / 72) return false;
    for (std::size_t i = 0; i < nodes; ++i)
        for (std::size_t j = i + 1; j < nodes; ++j) {
            const double a = step * static_cast<double>(i), b = step * static_cast<double>(j);
            if (radius * std::fabs(std::cos(a) - std::cos(b)) < label &&
                radius * std::fabs(std::sin(a) - std::sin(b)) < line)
                return false;
        }
    return true;
}
// The width (inches) of the graph's node labels in axes `axes` inches across: the longest
// label's while a ring of `least` nodes then keeps them apart (ring_labels_apart), else the
// widest that does (the labels shortened to it), down to three characters' width.
inline double graph_label_room(double axes, double longest, double pt, double node_area_pt2, std::size_t least) {
    const auto apart = [&](double w) {
        return ring_labels_apart(graph_ring_radius(axes, w, node_area_pt2), least, w, pt, node_area_pt2);
    };
    double lo = std::min(longest, graph_label_inches(3, pt)), hi = longest;
    if (apart(hi)) return hi;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (apart(mid) ? lo : hi) = mid;
    }
    return lo;
}
// The fewest nodes a graph's ring holds where the frame has as many columns: their labels are
// shortened first.
inline constexpr std::size_t kLeastRingNodes = 8;

}  // namespace orvex::shared
