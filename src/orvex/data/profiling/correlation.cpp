// The correlation views of all features: the graph and the heat map.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "glue/checks.hpp"
#include "orvex/core/correlation_rank.hpp"
#include "glue/label_fit.hpp"
#include "glue/widget_areas.hpp"
#include "dask_views.hpp"
#include "module.hpp"
#include "plot_docs.hpp"
#include "shared/figure_bounds.hpp"
#include "shared/settings.hpp"

namespace orvex::profiling {

namespace {

py::object heatmap_init(const Args& a) {
    // A Dask frame is read where it lies when the view is drawn.
    a.self().attr("data") = plain_frame(a["data"]);
    return py::none();
}

// "'a', 'b', 'c' and 2 more"
std::string some_names(const std::vector<py::object>& names) {
    std::string out;
    const std::size_t shown = std::min<std::size_t>(names.size(), 3);
    for (std::size_t i = 0; i < shown; ++i)
        out += (i == 0 ? "" : i + 1 == shown && shown == names.size() ? " and " : ", ") +
               glue::repr_text(glue::frame_name_label(names[i]));
    if (names.size() > shown) out += " and " + std::to_string(names.size() - shown) + " more";
    return out;
}

// Why some cells of the correlation matrix are blank (no coefficient is defined), or "".
// `flat` says per column whether its present values are all equal.
std::string blank_cells(py::list labels, const std::vector<bool>& flat, py::object corr) {
    if (!glue::truth(corr.attr("isna")().attr("values").attr("any")())) return "";
    std::vector<py::object> constant;
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (flat.at(i)) constant.push_back(labels[i]);
    if (!constant.empty() && constant.size() == labels.size())
        return "Blank cells: every column is constant, so no correlation is defined";
    if (!constant.empty())
        return std::string(constant.size() == 1 ? "Blank cells: a constant column (" : "Blank cells: constant columns (") +
               some_names(constant) + (constant.size() == 1 ? ") has no correlation" : ") have no correlation");
    return "Blank cells: too few rows hold both columns' values";
}

// Which of the drawn columns hold values that are no numbers (texts, dates), which the
// multivariate views correlate by the codes of their sorted values, or "".
std::string coded_columns(py::handle self, py::handle data) {
    py::object coded = glue::attr_or_none(self, "_coded");
    if (coded.is_none()) return "";
    std::vector<py::object> drawn;
    for (py::handle name : coded)
        if (glue::contains(data.attr("columns"), name)) drawn.push_back(py::reinterpret_borrow<py::object>(name));
    if (drawn.empty()) return "";
    return some_names(drawn) + (drawn.size() == 1 ? " is correlated by the codes of its sorted values"
                                                   : " are correlated by the codes of their sorted values");
}

// Sentences over the axes at their left, each wrapped to the figure's width.
void note_above(py::handle fig, py::handle ax, const std::vector<std::string>& notes) {
    const double inches = py::cast<double>(py::tuple(fig.attr("get_size_inches")())[0]);
    const double pt = py::cast<double>(py::module_::import("matplotlib.font_manager")
                                           .attr("FontProperties")(py::arg("size") = "medium")
                                           .attr("get_size_in_points")());
    // Characters of about 0.6 em, within the figure less its margins.
    const auto chars = std::max(20, static_cast<int>((inches * 72 - 30) / (0.6 * pt)));
    py::object fill = py::module_::import("textwrap").attr("fill");
    std::string text;
    for (const std::string& line : notes)
        text += (text.empty() ? "" : "\n") + py::cast<std::string>(fill(line, py::arg("width") = chars));
    ax.attr("set_title")(text, py::arg("fontsize") = "medium", py::arg("loc") = "left");
}

py::object heatmap_plot(const Args& a) {
    auto [plt, sns] = glue::attrs(glue::mod(), "plt", "sns");
    py::object data = a.self().attr("data");
    refuse_text_columns(data, "data");
    return glue::figure(plt, a["figsize"], [&](py::object fig) {
        py::object cmap = red_green_red();
        std::vector<std::string> notes;
        const py::ssize_t n = py::len(data.attr("columns"));
        constexpr auto most = static_cast<py::ssize_t>(shared::kMostHeatmapColumns);
        if (n > most) {
            data = data.attr("iloc")[py::make_tuple(glue::full_slice(), py::slice(0, most, 1))];
            notes.push_back("The first " + std::to_string(most) + " of " +
                            std::string(py::str("{:,}").format(n)) + " columns");
        }
        const auto [corr, flat] = correlation_of(data, [](py::object d) { return py::object(d.attr("corr")()); });
        if (std::string codes = coded_columns(a.self(), data); !codes.empty()) notes.push_back(codes);
        if (std::string why = blank_cells(py::list(data.attr("columns")), flat, corr); !why.empty()) notes.push_back(why);
        py::list names;
        for (py::handle name : corr.attr("columns")) names.append(glue::frame_name_label(name));
        // Each name whole while it fits what the cells (1.375 lines of text each, 0.21 in at
        // 11 pt) and the colour bar (0.75 in) leave of the figure's width, at least 0.45 of it,
        // measured as drawn at the tick labels' size; else shortened in its middle, its end kept.
        const double tick_pt = py::cast<double>(py::module_::import("matplotlib.font_manager")
                                                    .attr("FontProperties")(py::arg("size") = G("plt").attr("rcParams")["ytick.labelsize"])
                                                    .attr("get_size_in_points")());
        const double inches = py::cast<double>(py::tuple(fig.attr("get_size_inches")())[0]);
        const double cells = static_cast<double>(py::len(corr.attr("columns"))) * 1.375 * tick_pt / 72;
        const double room_pt = std::max(0.45 * inches, inches - 0.75 - cells) * 72;
        py::list labels = glue::fitted_labels(names, room_pt, tick_pt);
        py::object ax = sns.attr("heatmap")(corr, py::arg("cmap") = cmap, py::arg("vmin") = -1, py::arg("vmax") = 1,
                                            py::arg("linewidths") = 0.5, py::arg("xticklabels") = labels,
                                            py::arg("yticklabels") = labels);
        if (!notes.empty()) note_above(fig, ax, notes);
    });
}

// The frame's Pearson correlations as pandas' corr gives them. A frame without a missing value
// goes through numpy's corrcoef (matrix products, the same coefficients to 1e-15): pandas'
// pairwise loop takes seconds on a thousand columns.
py::object frame_corr(py::object data) {
    py::object np = G("np");
    py::object values;
    if (glue::failure_of([&] { values = data.attr("to_numpy")(py::arg("dtype") = np.attr("float64")); }) ||
        py::len(values) < 2 || glue::truth(np.attr("isnan")(values).attr("any")()))
        return data.attr("corr")();
    py::object corr;
    // A constant column has no coefficient (NaN, as pandas gives it), not a warning.
    glue::with_block(np.attr("errstate")(py::arg("divide") = "ignore", py::arg("invalid") = "ignore"),
                     [&] { corr = np.attr("corrcoef")(values, py::arg("rowvar") = false); });
    py::object columns = data.attr("columns");
    return G("pd").attr("DataFrame")(np.attr("atleast_2d")(corr), py::arg("index") = columns,
                                     py::arg("columns") = columns);
}

py::object graph_init(const Args& a) {
    py::object data = plain_frame(a["data"]);
    refuse_text_columns(data, "data");
    a.self().attr("data") = data;
    py::object corr = correlation_of(data, frame_corr, false).corr;
    auto [values, columns] = glue::attrs(corr, "values", "columns");
    glue::set_attrs(a.self(), {{"corr", values}, {"feature_names", columns}});
    return py::none();
}

// The colour bar of the edges' map, beside the graph: an invisible scatter carries the map.
void edge_colour_bar(py::object fig, py::object ax, py::object cmap) {
    auto [colorbar, add_axes] = glue::attrs(fig, "colorbar", "add_axes");
    py::list zeros = glue::list_of({py::int_(0), py::int_(0)});
    py::list span = glue::list_of({py::int_(-1), py::int_(1)});
    py::object sc = ax.attr("scatter")(zeros, zeros, py::arg("c") = span, py::arg("s") = 0.0, py::arg("vmin") = -1,
                                       py::arg("vmax") = 1, py::arg("cmap") = cmap, py::arg("alpha") = 1.0);
    py::list rect;
    for (double v : {0.9, 0.15, 0.03, 0.7}) rect.append(v);
    py::object bar = colorbar(sc, py::arg("fraction") = 0.045, py::arg("cax") = add_axes(rect));
    bar.attr("outline").attr("set_visible")(false);
    // Its ticks fixed: left to the locator they follow the font size the figure is saved with.
    py::list ticks;
    for (double t : {-1.0, -0.5, 0.0, 0.5, 1.0}) ticks.append(t);
    bar.attr("set_ticks")(ticks);
    ax.attr("set_axis_off")();
}

// The seed both generators take: None or a whole number of 32 bits, as a Python int (Python's
// random takes no numpy integer).
py::object graph_seed(py::object seed) {
    if (seed.is_none()) return seed;
    if (PyBool_Check(seed.ptr()) || !PyIndex_Check(seed.ptr()))
        throw py::type_error("random_state must be None or an integer from 0 to 2**32 - 1, not " +
                             glue::repr_text(seed));
    if (!shared::plain_seed(seed))
        throw py::value_error("random_state must be None or an integer from 0 to 2**32 - 1, got " +
                              glue::repr_text(seed));
    return glue::checked_call(PyNumber_Index(seed.ptr()));
}

// The graph's ring: the columns it holds apart (shared::graph_node_spacing), in their order (a
// frame with more keeps those of the strongest correlation with another column), and the room of
// their labels, shortened where whole ones would leave the ring fewer than kLeastRingNodes.
// The ring is drawn a circle of `radius` inches in axes `width` x `height` inches, so that the
// labels it was measured for stay inside them and apart, whatever margins the axes had.
struct Ring {
    std::vector<py::ssize_t> kept;
    double label_px = 0, font_px = 0;  // 0: the labels as they are
    double radius = 0, width = 0, height = 0;  // 0: the axes' own limits

    py::str label(py::handle name) const {
        py::str whole = glue::frame_name_label(name);
        return font_px > 0 ? glue::fitted_label(whole, label_px, font_px) : whole;
    }
    void fit(py::handle ax) const {
        if (!(radius > 0)) return;
        ax.attr("set_xlim")(-width / (2 * radius), width / (2 * radius));
        ax.attr("set_ylim")(-height / (2 * radius), height / (2 * radius));
    }
};

Ring graph_ring(py::handle fig, py::handle names, const py::detail::unchecked_reference<double, 2>& c,
                py::handle node_sizes, py::handle label_pt) {
    const py::ssize_t n = c.shape(0);
    Ring ring{.kept = std::vector<py::ssize_t>(static_cast<std::size_t>(n))};
    std::iota(ring.kept.begin(), ring.kept.end(), py::ssize_t{0});
    double pt = 10;
    if (glue::failure_of([&] {
            pt = py::cast<double>(py::module_::import("matplotlib.font_manager")
                                      .attr("FontProperties")(py::arg("size") = label_pt)
                                      .attr("get_size_in_points")());
        }) || !(pt > 0))
        return ring;  // networkx refuses such a size
    // The widest label as the figure draws it (points at 72 dpi are inches x 72), with the
    // margin graph_label_inches leaves around a label.
    double longest_pt = 0;
    for (py::handle name : names) longest_pt = std::max(longest_pt, glue::figure_text_px(glue::frame_name_label(name), pt));
    const double area = py::cast<double>(G("np").attr("max")(node_sizes));
    py::tuple inches = fig.attr("get_size_inches")();
    ring.width = shared::kSubplotWidth * py::cast<double>(inches[0]);
    ring.height = shared::kSubplotHeight * py::cast<double>(inches[1]);
    const double axes = std::min(ring.width, ring.height);
    const double whole = longest_pt / 72 + shared::graph_label_inches(0, pt);
    const std::size_t least = std::min(static_cast<std::size_t>(n), shared::kLeastRingNodes);
    const double w = shared::graph_label_room(axes, whole, pt, area, least);
    if (w < whole) {
        // The room less the margin around a label, in points as figure_text_px measures at `pt`.
        ring.label_px = (w - shared::graph_label_inches(0, pt)) * 72;
        ring.font_px = pt;
    }
    ring.radius = shared::graph_ring_radius(axes, w, area);
    auto held = static_cast<py::ssize_t>(std::max(2.0, shared::graph_ring_nodes(axes, w, pt, area)));
    if (shared::ring_labels_apart(ring.radius, least, w, pt, area)) held = std::max(held, static_cast<py::ssize_t>(least));
    if (n <= held) return ring;
    const auto count = static_cast<std::size_t>(n);
    ring.kept.clear();
    for (std::size_t i : core::strongest_columns({c.data(0, 0), count * count}, count, static_cast<std::size_t>(held)))
        ring.kept.push_back(static_cast<py::ssize_t>(i));
    return ring;
}

// The graph's title through pyplot. A graph wider than its column opens scrolled to its left
// end: the title starts a tenth of an inch from the figure's left edge, whole in sight, not
// centred past the column's edge.
void graph_title(py::handle plt, py::handle fig, py::handle title) {
    py::tuple box = plt.attr("gca")().attr("get_position")().attr("bounds");
    const double inches = py::cast<double>(py::tuple(fig.attr("get_size_inches")())[0]);
    const double left = py::cast<double>(box[0]), width = py::cast<double>(box[2]);
    plt.attr("title")(title, py::arg("fontsize") = 15, py::arg("x") = (0.1 / inches - left) / width,
                      py::arg("ha") = "left");
}

py::object graph_plot(const Args& a) {
    auto [np, plt, nx, random] = glue::attrs(glue::mod(), "np", "plt", "nx", "random");
    py::object threshold = a["corr_threshold"], node_sizes = a["node_sizes"], seed = graph_seed(a["random_state"]);
    glue::number(threshold, "corr_threshold");
    // One size for every node, or one per node.
    if (!PyNumber_Check(node_sizes.ptr())) glue::numbers_1d(node_sizes, "node_sizes");
    py::object names = a.self().attr("feature_names");
    glue::F64Array corr = glue::as_f64(a.self().attr("corr"));
    const py::ssize_t n = corr.ndim() == 2 ? corr.shape(1) : 0;
    if (corr.ndim() != 2 || corr.shape(0) != n || py::len(names) != static_cast<size_t>(n))
        throw py::value_error("corr must be a square matrix with one feature name per column");

    random.attr("seed")(seed);
    np.attr("random").attr("seed")(seed);
    return glue::figure(
        plt, a["figsize"],
        [&](py::object fig) {
            graph_title(plt, fig, py::str("Correlation Cut-off at %0.2f").attr("__mod__")(threshold));
            py::object graph = nx.attr("Graph")();
            auto [add_node, add_edge] = glue::attrs(graph, "add_node", "add_edge");
            auto c = corr.unchecked<2>();
            const Ring ring = graph_ring(fig, names, c, node_sizes, a["label_fontsize"]);
            const std::vector<py::ssize_t>& kept = ring.kept;
            for (py::ssize_t i : kept) add_node(names[py::int_(i)]);
            for (std::size_t p = 0; p < kept.size(); ++p)
                for (std::size_t q = p + 1; q < kept.size(); ++q) {
                    const py::ssize_t i = kept[p], j = kept[q];
                    py::float_ r(c(i, j));
                    if (glue::truth(glue::rich_compare(py::float_(std::fabs(c(i, j))), threshold, Py_GT)))
                        add_edge(names[py::int_(i)], names[py::int_(j)], py::arg("corr") = r);
                }
            if (static_cast<py::ssize_t>(kept.size()) < n)
                fig.attr("text")(0.5, 0.02, "The " + std::to_string(kept.size()) + " most correlated of " +
                                                std::string(py::str("{:,}").format(n)) + " columns",
                                 py::arg("ha") = "center", py::arg("fontsize") = "medium");
            plt.attr("gca")().attr("set_axis_off")();
            py::object pos = nx.attr("circular_layout")(graph, py::arg("scale") = 1);
            py::object cmap = red_green_red();
            nx.attr("draw_networkx_nodes")(graph, pos, py::arg("node_size") = node_sizes, py::arg("node_color") = "grey",
                       py::arg("alpha") = 0.3);
            py::list colors;
            for (py::handle e : graph.attr("edges")(py::arg("data") = "corr"))
                colors.append(py::tuple(py::reinterpret_borrow<py::object>(e))[2]);
            nx.attr("draw_networkx_edges")(graph, pos, py::arg("node_size") = node_sizes, py::arg("width") = 5,
                                           py::arg("edge_cmap") = cmap, py::arg("edge_vmin") = -1,
                                           py::arg("edge_vmax") = 1, py::arg("edge_color") = colors);
            py::dict labels;
            for (py::handle name : graph.attr("nodes")) labels[name] = ring.label(name);
            // networkx names a family of its own for the labels ("sans-serif"): given ours, a
            // name in any script is drawn without a glyph warning.
            nx.attr("draw_networkx_labels")(graph, pos, py::arg("font_size") = a["label_fontsize"],
                                            py::arg("font_family") = glue::area_font_family(),
                                            py::arg("verticalalignment") = "center_baseline",
                                            py::arg("labels") = labels);
            ring.fit(plt.attr("gca")());
            edge_colour_bar(fig, fig.attr("add_subplot")(1, 1, 1), cmap);
        },
        {.tight_layout = false});
}

}  // namespace

py::object red_green_red() {
    py::list colours;
    for (const char* c : {"green", "white", "orange"}) colours.append(c);
    return G("LinearSegmentedColormap").attr("from_list")("RedGreenRed", colours);
}

void register_correlation_graph(py::module_& m) {
    py::object cls = glue::new_class(m, "CorrelationGraphPlot", py::tuple(), kGraphDoc);
    glue::takes_dask(cls, 5);
    glue::def_method(cls, "__init__(self, data=None)", graph_init);
    glue::def_view(cls,
                     "plot(self, corr_threshold=0.2, figsize=(6, 6), node_sizes=1000, label_fontsize=10, "
                     "random_state=0)",
                     graph_plot, kGraphPlotDoc);
}

void register_heatmap(py::module_& m) {
    py::object cls = glue::new_class(m, "HeatmapPlot", py::tuple(), kHeatmapDoc);
    glue::takes_dask(cls, 4);
    glue::def_method(cls, "__init__(self, data=None)", heatmap_init);
    glue::def_view(cls, "plot(self, figsize=(8, 6))", heatmap_plot, kHeatmapPlotDoc);
}

}  // namespace orvex::profiling
