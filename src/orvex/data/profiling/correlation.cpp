// The correlation views of all features: the graph and the heat map.
#include <cmath>

#include "glue/checks.hpp"
#include "module.hpp"
#include "shared/settings.hpp"

namespace orvex::profiling {

namespace {

py::object heatmap_init(const Args& a) {
    a.self().attr("data") = plain_frame(a["data"]);
    return py::none();
}

py::object heatmap_plot(const Args& a) {
    auto [plt, sns] = glue::attrs(glue::mod(), "plt", "sns");
    py::object data = a.self().attr("data");
    refuse_text_columns(data, "data");
    return glue::figure(plt, a["figsize"], [&] {
        py::object cmap = red_green_red();
        py::object corr = data.attr("corr")();
        py::list labels;
        for (py::handle name : corr.attr("columns")) labels.append(glue::frame_name_label(name));
        sns.attr("heatmap")(corr, py::arg("cmap") = cmap, py::arg("vmin") = -1, py::arg("vmax") = 1,
                            py::arg("linewidths") = 0.5, py::arg("xticklabels") = labels,
                            py::arg("yticklabels") = labels);
    });
}

py::object graph_init(const Args& a) {
    py::object data = plain_frame(a["data"]);
    refuse_text_columns(data, "data");
    a.self().attr("data") = data;
    py::object corr = data.attr("corr")();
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
    return glue::api(PyNumber_Index(seed.ptr()));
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
            py::object title = py::str("Correlation Cut-off at %0.2f").attr("__mod__")(threshold);
            plt.attr("title")(title, py::arg("fontsize") = 15);
            py::object graph = nx.attr("Graph")();
            auto [add_node, add_edge] = glue::attrs(graph, "add_node", "add_edge");
            for (py::ssize_t i = 0; i < n; ++i) add_node(names[py::int_(i)]);
            auto c = corr.unchecked<2>();
            for (py::ssize_t i = 0; i < n; ++i)
                for (py::ssize_t j = i + 1; j < n; ++j) {
                    py::float_ r(c(i, j));
                    if (glue::truth(glue::rich_compare(py::float_(std::fabs(c(i, j))), threshold, Py_GT)))
                        add_edge(names[py::int_(i)], names[py::int_(j)], py::arg("corr") = r);
                }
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
            for (py::handle name : names) labels[name] = glue::frame_name_label(name);
            nx.attr("draw_networkx_labels")(graph, pos, py::arg("font_size") = a["label_fontsize"],
                                            py::arg("verticalalignment") = "center_baseline",
                                            py::arg("labels") = labels);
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
    py::object cls = glue::new_class(m, "CorrelationGraphPlot", py::tuple(), nullptr);
    glue::def_method(cls, "__init__(self, data=None)", graph_init);
    glue::def_view(cls,
                     "plot(self, corr_threshold=0.2, figsize=(6, 6), node_sizes=1000, label_fontsize=10, "
                     "random_state=0)",
                     graph_plot);
}

void register_heatmap(py::module_& m) {
    py::object cls = glue::new_class(m, "HeatmapPlot", py::tuple(), nullptr);
    glue::def_method(cls, "__init__(self, data=None)", heatmap_init);
    glue::def_view(cls, "plot(self, figsize=(8, 6))", heatmap_plot);
}

}  // namespace orvex::profiling
