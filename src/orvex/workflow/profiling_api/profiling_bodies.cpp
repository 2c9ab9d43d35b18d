// The three views of ProfilingAPI; they draw with orvex.data.profiling.
//
// The data-exploration board shows each view at its drawn size (a wider one scrolls in its
// column): a column's width, which the plots grow to hold the labels of their categories (at
// most 6,000 x 3,000 pixels); the correlation views are a column wide, holding what it shows.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "module.hpp"

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/html.hpp"
#include "glue/label_fit.hpp"
#include "glue/widget_areas.hpp"
#include "orvex/core/correlation_rank.hpp"
#include "shared/figure_bounds.hpp"
#include "shared/unavailable.hpp"

namespace orvex::profiling_api {

namespace {

using glue::G;

// Inches, at 100 dpi: a figure this wide fits a board column of a 1400 px window.
constexpr double kSide = 3.6;
// The views' text, shown at its drawn size: 11 pt is 15 px.
constexpr double kTextPt = 11;
// A label's line, in inches.
constexpr double kLine = 1.8 * kTextPt / 72;
constexpr double kColourBar = 1.0;  // the bar and its tick labels

py::object frame_of(const Args& a) { return a.self().attr("DataSet").attr("df"); }

// Each column's type, as the profiling plots read it.
py::dict meta_info(py::handle df) {
    py::dict meta;
    for (py::handle c : df.attr("columns")) {
        py::dict info;
        info["type"] = G("auto_type_classification")(df[c]);
        meta[c] = info;
    }
    return meta;
}

// The labels a figure sets along an axis: how many and the longest one's characters.
struct Labels {
    double count = 0;
    double longest = 0;
};

Labels labels_of(py::handle texts) {
    Labels l;
    for (py::handle t : texts) {
        l.count += 1;
        l.longest = std::max(l.longest, static_cast<double>(py::len(py::str(t))));
    }
    return l;
}

// The distinct values of a categorical column, as text (a missing value counts as one).
Labels levels_of(py::handle df, py::handle name) {
    py::object col = df[name];
    return glue::call_or([&] { return labels_of(col.attr("astype")(py::str("str")).attr("unique")()); },
                         [&](py::error_already_set& e) {
                             // bytes that are no UTF-8: the plots draw them decoded, a byte replaced
                             if (!e.matches(PyExc_UnicodeDecodeError)) throw;
                             return labels_of(col.attr("map")(glue::builtin("str")).attr("unique")());
                         });
}


py::tuple figsize(double w, double h) {
    const double dpi = py::float_(py::module_::import("matplotlib").attr("rcParams")["figure.dpi"]);
    return py::make_tuple(std::min(std::max(kSide, w), shared::kMaxFigureWidthPx / dpi),
                          std::min(std::max(kSide, h), shared::kMaxFigureHeightPx / dpi));
}

// A name that is no column is left to the plots, which say so.
bool categorical(py::dict meta, py::handle name) {
    return meta.contains(name) && glue::eq(meta[name]["type"], "categorical");
}

template <class Draw>
py::object drawn(py::dict rc, Draw&& draw) {
    rc["font.size"] = kTextPt;
    py::object result;
    glue::with_block(py::module_::import("matplotlib").attr("rc_context")(rc), [&] { result = draw(); });
    return result;
}

// Categories along x: the axes end half a bar past the outer bars, so that a long row of
// bars starts at the figure's left edge rather than after matplotlib's 5% margin.
py::object plot_columns(const char* cls, py::object df, py::dict meta, py::list columns, py::tuple size) {
    py::dict rc;
    if (categorical(meta, columns[0])) rc["axes.xmargin"] = std::min(0.05, 0.5 / levels_of(df, columns[0]).count);
    py::object plotter = G(cls)(py::arg("data") = df, py::arg("meta_info") = meta);
    return drawn(rc, [&] { return plotter.attr("plot")(columns, py::arg("figsize") = size); });
}

// A chosen column with no present value has nothing to draw: the view says so in the
// sentence the histogram gives, instead of a figure. True when it did.
bool told_all_missing(py::handle df, py::handle name, bool name_it) {
    if (!glue::contains(df.attr("columns"), name)) return false;  // the plots name a typo
    py::object col = df[name];
    if (!py::isinstance(col, py::module_::import("pandas").attr("Series"))) return false;
    const size_t n = py::len(col);
    if (n == 0 || !glue::truth(col.attr("isna")().attr("all")())) return false;
    const std::string who = name_it ? "feature " + glue::repr_text(name) : std::string("this feature");
    const std::string text =
        shared::unavailable_text(who, "all " + std::string(py::str("{:,}").format(n)) + " values are missing");
    py::module_::import("IPython.display").attr("display")(
        py::module_::import("ipywidgets").attr("HTML")(glue::html_escape(text)));
    return true;
}

// A view a Dask frame cannot give says so in its area, in the refusal's one sentence, in place
// of a figure; on a frame in memory a refusal propagates.
template <class Draw>
py::object or_said(py::handle df, Draw&& draw) {
    if (!glue::is_dask(df)) return draw();
    try {
        return draw();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        py::module_::import("IPython.display").attr("display")(
            py::module_::import("ipywidgets").attr("HTML")(glue::html_escape(glue::str_text(e.value()))));
        return py::none();
    }
}

py::object univariate(const Args& a) {
    py::object df = frame_of(a), feature = a["feature"];
    if (told_all_missing(df, feature, false)) return py::none();
    return or_said(df, [&] {
        py::dict meta = meta_info(df);
        return plot_columns("UnivariatePlot", df, meta, glue::list_of({feature}), figsize(kSide, kSide));
    });
}

py::object bivariate(const Args& a) {
    py::object df = frame_of(a), first = a["feature_1"], second = a["feature_2"];
    if (told_all_missing(df, first, true) || (!glue::eq(first, second) && told_all_missing(df, second, true)))
        return py::none();
    return or_said(df, [&] {
        py::dict meta = meta_info(df);
        return plot_columns("BivariatePlot", df, meta, glue::list_of({first, second}), figsize(kSide, kSide));
    });
}

// ---- the correlation views -------------------------------------------------------------
//
// Each is drawn a column wide, so that it opens in sight: where the frame has more columns than
// that holds, the view keeps the most correlated ones and shortens their names, and a ranked
// list under the figure names the strongest pairs with their coefficients.

// A heat map's cell (a label's line at kTextPt, kept apart from the next) and the most its
// names take beside the cells.
constexpr double kHeatCell = 0.21;
constexpr double kHeatLabels = 1.3;
// The colour bar and its tick labels, as seaborn sets them beside a column-wide map.
constexpr double kHeatBar = 0.75;
// The graph's figure: its colour bar and tick labels reach past its right edge, so that its
// picture is as wide as a column-wide one (kSide).
constexpr double kGraphSide = 3.2;
// The pairs the list names, and the room (px) of a name in its cell in a board column.
constexpr std::size_t kListedPairs = 10;
constexpr double kListedName = 120;

// The frame's correlations as the views compute them, and its columns' names.
struct Correlations {
    glue::F64Array matrix;
    py::list names;
    std::size_t n = 0;
    std::span<const double> values() const { return {matrix.data(), n * n}; }
};

// The widest of the names' labels in inches, measured in the views' text.
double longest_label(const py::list& names) {
    double longest = 0;
    for (py::handle c : names) longest = std::max(longest, glue::figure_text_px(glue::frame_name_label(c), kTextPt));
    return longest / 72;
}

double dpi() { return py::float_(py::module_::import("matplotlib").attr("rcParams")["figure.dpi"]); }

// The heat map of the columns a column-wide figure holds, or of all of them while they fit;
// the figure's caption when some are left out ("" otherwise).
std::pair<py::object, std::string> heatmap_view(py::object plotter, const Correlations& c) {
    const double whole = longest_label(c.names);
    if (static_cast<double>(c.n) * kLine + whole + kColourBar <= kSide) {
        py::dict rc;
        return {drawn(rc, [&] { return plotter.attr("plot")("Correlation Heatmap", py::arg("figsize") = figsize(kSide, kSide)); }), ""};
    }
    const double labels = std::min(whole, kHeatLabels);
    const auto fit = static_cast<std::size_t>(std::max(2.0, std::floor((kSide - kHeatBar - labels) / kHeatCell)));
    const std::vector<std::size_t> kept = core::strongest_columns(c.values(), c.n, fit);
    // The labels take what the kept cells leave: a name shortened only where it does not fit that.
    const double room = std::max(labels, kSide - kHeatBar - static_cast<double>(kept.size()) * kHeatCell);
    py::list at, names;
    for (std::size_t i : kept) {
        at.append(i);
        names.append(glue::frame_name_label(c.names[i]));
    }
    py::list shown = glue::fitted_labels(names, room * dpi(), kTextPt * dpi() / 72);
    py::object numbers = plotter.attr("data").attr("iloc")[py::make_tuple(glue::full_slice(), at)];
    // A new frame, its labels set in place: a Dask frame has no set_axis.
    numbers.attr("columns") = shown;
    py::object heatmap = G("HeatmapPlot")(numbers);
    py::dict rc;
    py::object fig = drawn(rc, [&] { return heatmap.attr("plot")(py::arg("figsize") = figsize(kSide, kSide)); });
    if (kept.size() == c.n) return {fig, ""};
    return {fig, "The heat map shows the " + std::to_string(kept.size()) + " most correlated of " +
                     std::string(py::str("{:,}").format(c.n)) + " columns."};
}

// The graph a column wide: its ring holds at least kLeastRingNodes of the columns, their names
// shortened where whole ones would not let it (the graph keeps the most correlated).
py::object graph_view(py::object plotter) {
    py::dict rc;
    py::tuple size = py::make_tuple(kGraphSide, kGraphSide);
    return drawn(rc, [&] { return plotter.attr("plot")("Correlation Graph", py::arg("figsize") = size); });
}

// One cell of the list: the name as the room holds it, whole in its tooltip.
std::string name_cell(py::handle name) {
    return "<td class='otd' title=\"" + glue::html_escape(glue::str_text(name)) + "\">" +
           glue::html_escape(glue::str_text(glue::fitted_label(name, kListedName))) + "</td>";
}

// Under the figure: `caption`, then the strongest pairs, the largest |r| first.
void show_strongest(const Correlations& c, const std::string& caption) {
    const std::vector<core::RankedPair> pairs = core::strongest_pairs(c.values(), c.n, kListedPairs);
    if (pairs.empty()) return;
    std::string rows;
    for (const core::RankedPair& p : pairs)
        rows += "<tr class='otr'><td class='otd'>" + glue::str_text(py::str("{:+.2f}").format(p.r)) + "</td>" +
                name_cell(c.names[p.i]) + name_cell(c.names[p.j]) + "</tr>";
    const std::string text = "<p>" + glue::html_escape(caption + (caption.empty() ? "" : " ")) +
                             "The strongest correlations:</p><table class='otable striped'><thead class='othead'>"
                             "<tr class='otr'><th class='oth'>r</th><th class='oth'>column</th>"
                             "<th class='oth'>column</th></tr></thead><tbody class='otbody'>" + rows + "</tbody></table>";
    py::module_::import("IPython.display").attr("display")(py::module_::import("ipywidgets").attr("HTML")(text));
}

py::object correlation_view(py::object df, bool heatmap);

py::object multivariate(const Args& a) {
    py::object kind = a["plot_type"];
    const bool heatmap = glue::eq(kind, "Correlation Heatmap");
    if (!py::isinstance<py::str>(kind) || !(heatmap || glue::eq(kind, "Correlation Graph")))
        throw py::value_error("plot_type must be \"Correlation Heatmap\" or \"Correlation Graph\", not " +
                              glue::repr_text(kind));
    return or_said(frame_of(a), [&] { return correlation_view(frame_of(a), heatmap); });
}

py::object correlation_view(py::object df, bool heatmap) {
    py::object plotter = G("MultivariatePlot")(py::arg("data") = df);
    py::object graph = plotter.attr("graph");
    Correlations c{.matrix = glue::as_f64(graph.attr("corr")), .names = py::list(graph.attr("feature_names"))};
    c.n = py::len(c.names);
    if (c.matrix.ndim() != 2 || static_cast<std::size_t>(c.matrix.size()) != c.n * c.n)
        throw py::value_error("the correlation matrix must have one row and column per feature");
    if (!heatmap) {
        py::object fig = graph_view(plotter);
        show_strongest(c, "");
        return fig;
    }
    auto [fig, caption] = heatmap_view(plotter, c);
    if (!caption.empty()) show_strongest(c, caption);
    return fig;
}

}  // namespace

constexpr const char* kUniDoc = R"doc(One feature's distribution: a histogram for numbers, bars for categories.

Parameters
----------
feature : str
    A column of the frame.

Returns
-------
figure : matplotlib.figure.Figure or None
    The figure; None (a sentence displayed) when the column holds no value.

Raises
------
ValueError
    `feature` is not a column.

Examples
--------
>>> type(api.univariate_plot("a")).__name__
'Figure'
)doc";
constexpr const char* kBiDoc = R"doc(Two features against each other: a scatter, box or count plot by their kinds.

Parameters
----------
feature_1, feature_2 : str
    Columns of the frame.

Returns
-------
figure : matplotlib.figure.Figure or None
    The figure; None (a sentence displayed) when a column holds no value.

Raises
------
ValueError
    A feature is not a column.

Examples
--------
>>> type(api.bivariate_plot("a", "b")).__name__
'Figure'
)doc";
constexpr const char* kMultiDoc = R"doc(The correlations of the numeric features, as a heat map or a graph.

Where there are more columns than the figure holds, it keeps the most correlated ones, and a
list of the strongest pairs is displayed under it (always under the graph).

Parameters
----------
plot_type : str
    "Correlation Heatmap" or "Correlation Graph".

Returns
-------
figure : matplotlib.figure.Figure

Raises
------
ValueError
    Another `plot_type`.

Examples
--------
>>> type(api.multivariate_plot("Correlation Heatmap")).__name__
'Figure'
)doc";

void def_plot_methods(py::object cls) {
    glue::def_method(cls, "univariate_plot(self, feature)", univariate, kUniDoc);
    glue::def_method(cls, "bivariate_plot(self, feature_1, feature_2)", bivariate, kBiDoc);
    glue::def_method(cls, "multivariate_plot(self, plot_type)", multivariate, kMultiDoc);
}

}  // namespace orvex::profiling_api
