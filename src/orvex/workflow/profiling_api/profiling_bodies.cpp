// The three views of ProfilingAPI; they draw with orvex.data.profiling.
//
// The data-exploration board shows each view at its drawn size (a wider one scrolls in its
// column): a column's width, which the plots grow to hold the labels of their categories (at
// most 6,000 x 3,000 pixels); the correlation views are sized here from the frame's names.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "module.hpp"

#include "glue/arrays.hpp"
#include "glue/html.hpp"
#include "glue/widget_areas.hpp"
#include "shared/figure_bounds.hpp"
#include "shared/unavailable.hpp"

namespace orvex::profiling_api {

namespace {

using glue::G;

// Inches, at 100 dpi: a figure this wide fits a board column of a 1400 px window.
constexpr double kSide = 3.6;
// The views' text, shown at its drawn size: 11 pt is 15 px.
constexpr double kTextPt = 11;
// The correlation graph's node labels keep the graph's own size.
constexpr double kGraphLabelPt = 10;
// A character's width (DejaVu Sans, its widest common glyphs) and a label's line, in inches.
constexpr double kCharEm = 0.62;
constexpr double kLine = 1.8 * kTextPt / 72;
constexpr double kAxes = 1.0;   // tick labels of the other axis, its label, the margins
constexpr double kColourBar = 1.0;  // the bar and its tick labels

double char_width(double pt) { return kCharEm * pt / 72; }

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
    return labels_of(df[name].attr("astype")(py::str("str")).attr("unique")());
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

py::object univariate(const Args& a) {
    py::object df = frame_of(a), feature = a["feature"];
    if (told_all_missing(df, feature, false)) return py::none();
    py::dict meta = meta_info(df);
    return plot_columns("UnivariatePlot", df, meta, glue::list_of({feature}), figsize(kSide, kSide));
}

py::object bivariate(const Args& a) {
    py::object df = frame_of(a), first = a["feature_1"], second = a["feature_2"];
    if (told_all_missing(df, first, true) || (!glue::eq(first, second) && told_all_missing(df, second, true)))
        return py::none();
    py::dict meta = meta_info(df);
    return plot_columns("BivariatePlot", df, meta, glue::list_of({first, second}), figsize(kSide, kSide));
}

// The heat map sets every column's name apart along both axes, beside its colour bar.
// The graph centres each name on a node of a circle: the axes reach past the circle by
// half the longest name (labels are clipped to the axes), the figure wide enough that the
// circle keeps about the longest name's width.
py::object multivariate(const Args& a) {
    py::object kind = a["plot_type"];
    const bool heatmap = glue::eq(kind, "Correlation Heatmap");
    if (!py::isinstance<py::str>(kind) || !(heatmap || glue::eq(kind, "Correlation Graph")))
        throw py::value_error("plot_type must be \"Correlation Heatmap\" or \"Correlation Graph\", not " +
                              glue::repr_text(kind));
    py::object df = frame_of(a);
    // As the plots label the columns: a very long name shortened.
    py::list shown;
    for (py::handle c : df.attr("columns")) {
        if (heatmap && py::len(shown) == static_cast<std::size_t>(shared::kMostHeatmapColumns)) break;
        shown.append(glue::frame_name_label(c));
    }
    const Labels names = labels_of(shown);
    py::dict rc;
    py::tuple size;
    if (heatmap) {
        const double extent = names.count * kLine + names.longest * char_width(kTextPt);
        size = figsize(extent + kColourBar, extent + kAxes);
    } else {
        const double label = shared::graph_label_inches(names.longest, kGraphLabelPt);
        // The ring holds its nodes' labels apart (its node dots 1000 pt^2), up to the tallest
        // figure; beyond that the graph keeps the columns it holds, the most correlated.
        const double apart = shared::graph_node_spacing(label, kGraphLabelPt, 1000);
        const double dpi = py::float_(py::module_::import("matplotlib").attr("rcParams")["figure.dpi"]);
        const double ring = (label + names.count * apart / std::numbers::pi) / shared::kSubplotWidth + 0.2;
        const double side = std::min(std::max({kSide, 2.6 * label + 0.8, ring}), shared::kMaxFigureHeightPx / dpi);
        const double axes = shared::kSubplotWidth * side;
        rc["axes.xmargin"] = std::max(0.05, label / (2 * (axes - label)));
        size = figsize(side, side);
    }
    py::object plotter = G("MultivariatePlot")(py::arg("data") = df);
    return drawn(rc, [&] { return plotter.attr("plot")(kind, py::arg("figsize") = size); });
}

}  // namespace

void def_plot_methods(py::object cls) {
    glue::def_method(cls, "univariate_plot(self, feature)", univariate);
    glue::def_method(cls, "bivariate_plot(self, feature_1, feature_2)", bivariate);
    glue::def_method(cls, "multivariate_plot(self, plot_type)", multivariate);
}

}  // namespace orvex::profiling_api
