// The tree diagrams: the whole tree drawn by scikit-learn's plot_tree, then rearranged.
// plot_tree annotates the nodes in a preorder walk (left child first), so the k-th
// node box belongs to the k-th node of that walk, which is node id k only for trees
// grown depth-first. Current releases also return the "True"/"False" labels of the
// root's two arrows among the boxes (annotations without a box): they follow their
// child's box.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "graph.hpp"

namespace orvex::explain_desk {

namespace {

py::object tree_plt() { return G("plt"); }

// A tree record: a dict holding the fitted tree.
bool tree_record(py::handle v) {
    return PyDict_Check(v.ptr()) && py::reinterpret_borrow<py::dict>(v).contains("tree");
}

struct Point {
    double x, y;
};

// An annotation's text position, as numbers.
Point position_of(py::handle artist) {
    py::tuple p = artist.attr("get_position")();
    return {p[0].cast<double>(), p[1].cast<double>()};
}

// Where an annotation's arrow starts (its xy), as numbers.
Point anchor_of(py::handle artist) {
    py::tuple p(artist.attr("xy"));
    return {p[0].cast<double>(), p[1].cast<double>()};
}

// Moves an annotation's text to `text` and its arrow's start to `anchor`.
void move_to(py::handle artist, Point text, Point anchor) {
    artist.attr("set_position")(py::make_tuple(text.x, text.y));
    artist.attr("xy") = py::make_tuple(anchor.x, anchor.y);
}

struct Children {
    std::vector<int64_t> left, right;
    int64_t size() const { return static_cast<int64_t>(left.size()); }
    bool has_children(int64_t j) const { return left[j] != right[j]; }
};

Children children_of(py::handle value) {
    Children c{glue::integers_of(value["children_left"], "children_left"),
               glue::integers_of(value["children_right"], "children_right")};
    if (c.left.size() != c.right.size())
        throw py::value_error("children_left and children_right must have one entry per node, got " +
                              std::to_string(c.left.size()) + " and " + std::to_string(c.right.size()));
    for (const auto* side : {&c.left, &c.right})
        for (int64_t v : *side)
            if (v < -1 || v >= c.size())
                throw py::value_error("a child id " + std::to_string(v) + " is not a node of the tree (0 to " +
                                      std::to_string(c.size() - 1) + ", or -1)");
    return c;
}

// Node ids in the order plot_tree annotates them: preorder from node 0, left first.
std::vector<int64_t> drawing_order(const Children& c) {
    std::vector<int64_t> out, stack{0};
    std::vector<char> seen(c.size(), 0);
    while (!stack.empty() && c.size() > 0) {
        const int64_t j = stack.back();
        stack.pop_back();
        if (seen[j]) throw py::value_error("the child arrays do not describe a tree: node " + std::to_string(j) +
                                           " is reached twice");
        seen[j] = 1;
        out.push_back(j);
        if (c.right[j] != -1) stack.push_back(c.right[j]);
        if (c.left[j] != -1) stack.push_back(c.left[j]);
    }
    return out;
}

struct DrawnTree {
    std::vector<py::object> boxes;  // the node annotations, in drawing order
    std::vector<int64_t> ids;       // the node id of each box
    std::vector<std::pair<py::object, size_t>> edge_labels;  // a label and the box of the child it marks
    std::vector<py::object> all;    // every annotation plot_tree returned
};

DrawnTree drawn_tree(py::handle artists, const Children& c) {
    DrawnTree t;
    t.ids = drawing_order(c);
    for (auto a : artists) {
        py::object art = py::reinterpret_borrow<py::object>(a);
        t.all.push_back(art);
        if (!art.attr("get_bbox_patch")().is_none())
            t.boxes.push_back(art);
        else if (!t.boxes.empty())
            t.edge_labels.emplace_back(art, t.boxes.size() - 1);
    }
    if (t.boxes.size() != t.ids.size())
        throw py::value_error("the tree drew " + std::to_string(t.boxes.size()) + " node boxes but children_left and "
                              "children_right describe " + std::to_string(t.ids.size()) + " nodes");
    return t;
}

// An arrow label stays halfway along its arrow, shown while both its boxes are.
void place_edge_labels(const DrawnTree& t) {
    for (const auto& [label, k] : t.edge_labels) {
        const py::object& box = t.boxes[k];
        if (!glue::truth(box.attr("get_visible")()) || !glue::truth(t.boxes[0].attr("get_visible")())) {
            label.attr("set_visible")(false);
            continue;
        }
        const Point pos = position_of(box), anchor = anchor_of(box);
        const Point mid{(anchor.x + pos.x) / 2, (anchor.y + pos.y) / 2};
        move_to(label, mid, mid);
    }
}

int64_t checked_node(py::handle v, const Children& c, const char* what) {
    const int64_t id = glue::integer_of(v, what);
    if (id < 0 || id >= c.size())
        throw py::index_error(std::string(what) + " " + std::to_string(id) + " is not a node of the tree (0 to " +
                              std::to_string(c.size() - 1) + ")");
    return id;
}

py::object draw_whole_tree(py::handle value, bool filled) {
    return G("plot_tree")(value["tree"], py::arg("feature_names") = value["feature_names"], py::arg("filled") = filled,
                          py::arg("fontsize") = 12);
}

// Every occurrence of the criterion's name in the label becomes the word "criterion".
void rename_criterion(py::handle artist, py::handle criterion) {
    artist.attr("set_text")(artist.attr("get_text")().attr("replace")(criterion, "criterion"));
}

struct Place {
    double x, y, ax, ay;  // label position and anchor (the parent's position)
};

// The zoomed layout: `depth` levels below `root`, each child placed from its parent's x as
// the full layout table (at most `levels` levels) would place it, in a breadth-first walk.
struct Zoom {
    std::map<int64_t, Place> place;
    std::set<int64_t> cut;  // nodes on the last shown level that have children
};

Zoom zoom_layout(const Children& c, int64_t root, int64_t depth, int64_t levels) {
    Zoom z;
    z.place[root] = {0.5, 0.9, 0.5, 0.9};
    std::vector<int64_t> level{root};
    for (int64_t i = 0; i < depth; ++i) {
        std::vector<int64_t> next;
        for (int64_t j : level) {
            for (int64_t child : {c.left[j], c.right[j]}) {
                if (child == -1) continue;
                if (i + 1 > levels) throw py::index_error("list index out of range");
                const Place& p = z.place.at(j);
                const double step = 0.9 / std::ldexp(1.0, static_cast<int>(i + 2));
                const double y = 0.9 - 0.16 * static_cast<double>(i + 1);
                z.place[child] = {child == c.left[j] ? p.x - step : p.x + step, y, p.x, y + 0.16};
                next.push_back(child);
            }
        }
        level = std::move(next);
        if (level.empty()) break;  // the sub-tree ends above the last shown level
    }
    for (int64_t j : level)
        if (c.has_children(j)) z.cut.insert(j);
    return z;
}

// Related boxes on one level, exactly two of them closer than 0.125, are pushed apart to
// 0.125: the shift of each such box, and of the arrows to its children.
struct Spread {
    std::map<int64_t, double> box, arrow;
};

Spread spread_close_pairs(const std::vector<int64_t>& related, const std::vector<Point>& at, const Children& c) {
    Spread s;
    std::vector<double> used;
    for (size_t p = 0; p < at.size(); ++p) {
        if (std::find(used.begin(), used.end(), at[p].y) != used.end()) continue;
        used.push_back(at[p].y);
        std::vector<size_t> same;
        for (size_t q = 0; q < at.size(); ++q)
            if (at[q].y == at[p].y) same.push_back(q);
        if (same.size() != 2) continue;
        const size_t pa = same[0], pb = same[1];
        const double xa = at[pa].x, xb = at[pb].x;
        const double dis = std::fabs(xa - xb);
        if (!(dis < 0.125)) continue;
        const double shift = (0.125 - dis) / 2;
        const int64_t A = related[pa], B = related[pb];
        if (xa > xb) {
            s.box[A] = shift;
            s.box[B] = -shift;
        } else {
            s.box[B] = shift;
            s.box[A] = -shift;
        }
        for (int64_t node : {A, B}) {
            for (int64_t child : {c.left[node], c.right[node]})
                if (child != -1) s.arrow[child] = s.box[node];
        }
    }
    return s;
}

}  // namespace

py::object plot_tree_diag(const Args& a) {
    py::handle r = a["ravivedir_result"];
    py::object value = r[py::str("value")];
    if (!tree_record(value)) {  // None, or a result of a model that is no tree
        not_supported();
        return py::none();
    }
    glue::figure(tree_plt(), a["figsize"], [&] {
        py::list artists = draw_whole_tree(value, true);
        const double max_depth = glue::as_double(value["max_depth"]);
        py::object input = r[py::str("input")];
        const int64_t depth = glue::integer_of(input["depth"], "depth");
        const Children c = children_of(value);
        const int64_t root = checked_node(input["root"], c, "root");
        // Levels of the layout below the zoom's top node: at most 20, and no more than
        // the tree can fill.
        int64_t levels = 0;
        for (int64_t i = 0; i < 20 && !(static_cast<double>(i) > max_depth); ++i) levels = i + 1;
        const Zoom zoom = zoom_layout(c, root, depth, levels);

        const DrawnTree drawn = drawn_tree(artists, c);
        py::object criterion = value["criterion"];
        for (const py::object& artist : drawn.all) rename_criterion(artist, criterion);
        for (size_t k = 0; k < drawn.boxes.size(); ++k) {
            const py::object& artist = drawn.boxes[k];
            const int64_t id = drawn.ids[k];
            auto it = zoom.place.find(id);
            if (it == zoom.place.end()) {
                artist.attr("set_visible")(false);
                continue;
            }
            const Place& p = it->second;
            move_to(artist, {p.x, p.y}, {p.ax, p.ay});
            tree_plt().attr("text")(p.x - 0.003, p.y + 0.05, std::to_string(id), py::arg("fontsize") = 12);
            if (zoom.cut.count(id)) tree_plt().attr("text")(p.x - 0.015, p.y - 0.08, "...", py::arg("fontsize") = 50);
        }
        place_edge_labels(drawn);
    });
    return py::none();
}

py::object plot_local_tree(const Args& a) {
    py::object value = a["ravivedir_result"][py::str("value")];
    if (!tree_record(value)) {
        not_supported();
        return py::none();
    }
    py::object figsize = a["figsize"];
    const double height = glue::as_double(figsize[py::int_(1)]);
    glue::figure(tree_plt(), figsize, [&] {
        py::list artists = draw_whole_tree(value, false);
        const Children c = children_of(value);
        const DrawnTree drawn = drawn_tree(artists, c);
        std::map<int64_t, py::object> artist_of;
        for (size_t k = 0; k < drawn.boxes.size(); ++k) artist_of[drawn.ids[k]] = drawn.boxes[k];
        const std::vector<int64_t> related = glue::integers_of(value["node_related"], "node_related");
        const std::vector<int64_t> other_ids = glue::integers_of(value["node_other"], "node_other");
        const std::vector<int64_t> index_ids = glue::integers_of(value["node_index"], "node_index");
        const std::set<int64_t> related_set(related.begin(), related.end()), other(other_ids.begin(), other_ids.end()),
            index(index_ids.begin(), index_ids.end());

        std::vector<Point> at;  // the related boxes' positions, in their order
        for (int64_t id : related) {
            auto it = artist_of.find(id);
            if (it == artist_of.end())
                throw py::index_error("node_related names node " + std::to_string(id) + ", which the tree does not have");
            at.push_back(position_of(it->second));
        }
        const Spread spread = spread_close_pairs(related, at, c);
        py::object criterion = value["criterion"];
        for (const py::object& artist : drawn.all) rename_criterion(artist, criterion);
        for (size_t k = 0; k < drawn.boxes.size(); ++k) {
            const py::object& artist = drawn.boxes[k];
            const int64_t id = drawn.ids[k];
            if (auto it = spread.box.find(id); it != spread.box.end())
                artist.attr("set_x")(position_of(artist).x + it->second);
            if (auto it = spread.arrow.find(id); it != spread.arrow.end()) {
                const Point xy = anchor_of(artist);
                artist.attr("xy") = py::make_tuple(xy.x + it->second, xy.y);
            }
            if (!related_set.count(id)) artist.attr("set_visible")(false);
            if (other.count(id)) {
                const Point xy = position_of(artist);
                tree_plt().attr("text")(xy.x - 0.015, xy.y - 0.8 / height, "...", py::arg("fontsize") = 50);
            }
            if (index.count(id)) artist.attr("get_bbox_patch")().attr("set_facecolor")("yellow");
        }
        place_edge_labels(drawn);
    });
    return py::none();
}

}  // namespace orvex::explain_desk
