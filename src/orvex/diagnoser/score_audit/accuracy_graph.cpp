// AccuracyGraph and the figures it shares with Performance and PerformanceComp.
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "glue/figure.hpp"
#include "glue/widget_areas.hpp"
#include "module.hpp"
#include "shared/dask_door.hpp"

namespace orvex::score_audit {

namespace {

using glue::eq;

// The squared errors a box plot of Dask tables draws at most: a random sample of them.
constexpr std::int64_t kSampledErrors = 20000;

// A new list is built on each call, so the x and y limits of a panel never share one mutable
// Python object.
py::list unit_range() {
    py::list r;
    r.append(0);
    r.append(1);
    return r;
}

// The legend seaborn drew, or None when it drew none.
py::object drawn_legend(py::handle ax) { return glue::attr_or_none(ax, "legend_"); }

// One curve on subplot `pos` of the three-panel figure: a unit square.
void curve_panel(py::handle plt, int pos, py::handle x, py::handle y, const char* title, const char* xlabel,
                 const char* ylabel) {
    // The three digits of `pos` are rows, columns and index: 132 is the middle panel of one row of
    // three. The fixed limits keep every curve panel on the same 0 to 1 scale, whatever range its
    // data covers.
    py::object ax = plt.attr("subplot")(pos, py::arg("aspect") = "equal", py::arg("xlim") = unit_range(),
                                        py::arg("ylim") = unit_range());
    plot_lines(ax, x, y);
    glue::label_axes(ax, {.title = py::str(title), .xlabel = py::str(xlabel), .ylabel = py::str(ylabel)});
}

// The record, bare (a dict holding `key`) or under an envelope's "value"; a dict that is
// neither is an envelope without its "value", and says so (KeyError 'value').
py::object record_of(py::handle given, const char* key) {
    // The envelope test comes before the key test, so an envelope that happens to hold `key`
    // itself is still unwrapped. {"precision": ...} comes back as it is, while {"value":
    // {"precision": ...}} gives the inner dict.
    const bool bare = py::isinstance<py::dict>(given) && !glue::is_envelope(given) && glue::contains(given, py::str(key));
    return bare ? py::reinterpret_borrow<py::object>(given) : given["value"];
}

// "precision" is the key that tells a bare record from an envelope.
py::object plot_accuracy(const Args& a) {
    py::object rec = record_of(a["diagnose_result"], "precision");
    // Every entry is read before the figure exists: a missing one leaves no empty figure.
    py::object recall = rec["recall"];
    py::object precision = rec["precision"];
    py::object fpr = rec["fpr"];
    py::object tpr = rec["tpr"];
    py::object matrix = rec["confusion_matrix"];
    // A class without a test row: its curves are not drawn, as Performance.plot_all refuses them.
    if (py::object undefined = rec.attr("get")("undefined_curves"); !undefined.is_none())
        throw py::value_error(glue::str_text(undefined));
    // A caller that knows the classes' own names passes them along (the diagnosis desk does).
    py::object labels = rec.attr("get")("class_labels");
    // `labels` is None when the record has no "class_labels"; the matrix then keeps its numeric
    // ticks.
    draw_three_panel(precision, recall, fpr, tpr, matrix, a["figsize"], labels);
    return py::none();
}

// Chooses the drawing by the record's own metric. Each branch reads only its own entry, so an
// "MSE" record needs no "data" and any other record needs no "se".
py::object plot_metric(const Args& a) {
    py::object rec = record_of(a["compare_result"], "metric");
    py::object metric = rec["metric"];
    if (!eq(metric, "MSE")) {
        py::object table = rec["data"];
        draw_metric_bars(table, metric, a["figsize"]);
        // The notes are printed only once the bars are drawn; a record without "notes" falls back
        // to an empty list and prints nothing.
        for (py::handle note : py::list(rec.attr("get")("notes", py::list()))) py::print(note);
    } else {
        py::object se = rec["se"];
        draw_squared_error_boxes(se, a["figsize"]);
    }
    return py::none();
}

}  // namespace

// Fills one figure with three panels, created from right to left. The curves may be single arrays
// or dicts of one curve per key, which plot_lines tells apart; `class_labels` may be None.
void draw_three_panel(py::object precision, py::object recall, py::object fpr, py::object tpr, py::object matrix,
                      py::object figsize, py::object class_labels) {
    py::object plt = G("plt");
    glue::figure(plt, figsize, [&] {
        curve_panel(plt, 133, recall, precision, "Recall-Precision Curve", "Recall", "Precision");
        curve_panel(plt, 132, fpr, tpr, "ROC Curve", "FPR", "TPR");
        // No limits are passed here, unlike for the curve panels: matshow sets them from the
        // matrix's shape.
        py::object ax = plt.attr("subplot")(131, py::arg("aspect") = "equal");
        ax.attr("matshow")(matrix);
        label_cells(ax, matrix);
        glue::label_axes(ax, {.xlabel = py::str("Predicted label"), .ylabel = py::str("True label")});
        // Names are used only when there is one per matrix row. Four names on a 3 x 3 matrix would
        // put a tick at 3, outside the cells 0 to 2, so the numeric ticks stay instead.
        if (!class_labels.is_none() && py::len(class_labels) == py::len(matrix)) label_classes(ax, class_labels);
    });
}

// Name i goes to row i and column i alike, so the names must come in the order of the matrix's
// classes.
void label_classes(py::handle ax, py::handle class_labels) {
    py::list names;
    for (py::handle c : class_labels) names.append(glue::name_label(c));
    // matshow centres its cells on whole numbers, so three names sit at 0, 1 and 2.
    py::object ticks = G("np").attr("arange")(py::len(names));
    ax.attr("set_xticks")(ticks, names);
    ax.attr("set_yticks")(ticks, names);
}

// Draws one unlabelled line, or one labelled line per key when `x` is a dict. Only `x` is tested:
// `y` must then hold every key of `x`, and keys found only in `y` are not drawn.
void plot_lines(py::handle target, py::handle x, py::handle y) {
    if (!PyDict_Check(x.ptr())) {
        target.attr("plot")(x, y);
        return;
    }
    for (auto item : py::reinterpret_borrow<py::dict>(x))
        target.attr("plot")(item.second, y[item.first], py::arg("label") = glue::name_label(item.first));
    // The legend collects the labels of lines already on the axes, so it has to follow the loop.
    target.attr("legend")();
}

// ndenumerate yields ((row, column), value) for each cell, which gives both the position and the
// text to write.
void label_cells(py::object target, py::object matrix) {
    for (py::handle cell : G("np").attr("ndenumerate")(matrix)) {
        py::tuple ij = cell[py::int_(0)];
        // text takes x before y, so the column index goes first: cell (0, 2) is written at x = 2,
        // y = 0. Swapping the two would show the transposed counts over the colours.
        target.attr("text")(ij[1], ij[0], cell[py::int_(1)], py::arg("va") = "center", py::arg("ha") = "center",
                            py::arg("color") = "white", py::arg("size") = 15, py::arg("weight") = "bold");
    }
}

void set_r2_limits(py::object ax, py::object column) {
    // Missing values are skipped, as pandas' min and max skip them; an all-missing column
    // gives NaN limits, which matplotlib refuses with its own error.
    glue::F64Array values = glue::as_f64(column);
    // NaN stands for "no value seen yet", so the first value present sets both ends.
    double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
    for (double v : glue::span_of(values)) {
        if (std::isnan(v)) continue;
        if (std::isnan(lo) || v < lo) lo = v;
        if (std::isnan(hi) || v > hi) hi = v;
    }
    // numpy's round to one decimal: rint(x * 10) / 10.
    auto round1 = [](double x) { return std::nearbyint(x * 10.0) / 10.0; };
    // The lower limit has no floor, so negative scores stay in view. Rounding moves it by at most
    // 0.05, which leaves it below the smallest bar's end.
    const double lower = round1(lo - 0.1);
    double upper = round1(hi + 0.1);
    // A highest score of 0.97 rounds to 1.1 and is cut to 1. The comparison is false for NaN, so a
    // NaN limit passes through unchanged.
    if (1.0 < upper) upper = 1.0;
    ax.attr("set_ylim")(lower, upper);
}

// `metric` is both the column drawn and the y label, and the hue column's name is a single space.
// With `ax` None, seaborn draws on the current axes, so callers should go on with the axes
// returned.
py::object bar_panel(py::handle table, py::handle metric, py::handle ax) {
    py::object bars = G("sns").attr("barplot")(py::arg("ax") = ax, py::arg("data") = table, py::arg("x") = "Model Name",
                                               py::arg("y") = metric, py::arg("hue") = " ");
    glue::label_axes(bars, {.xlabel = py::str("Model Name"), .ylabel = py::reinterpret_borrow<py::object>(metric)});
    return bars;
}

void draw_metric_bars(py::object table, py::object metric, py::object figsize) {
    py::object plt = G("plt");
    glue::figure(
        plt, figsize,
        [&] {
            py::object ax = bar_panel(table, metric, py::none());
            py::object legend = drawn_legend(ax);
            // seaborn titles the legend with the hue column's name; None hides that title.
            if (!legend.is_none()) legend.attr("set_title")(py::none());
            // The limits are set after the bars, as drawing them rescales the axis. Other metrics
            // keep the automatic limits.
            if (eq(metric, "R2")) set_r2_limits(ax, table[metric]);
        },
        {.title = py::str("Predictive Performance")});
}

// Draws a box per model and type with the mean marked on it. When the rows are sampled, the
// quartiles and the means are the sample's, which is why the note goes on the figure.
void draw_squared_error_boxes(py::object se, py::object figsize) {
    // The rows drawn: a bounded sample of them where they are many and apart, which the figure names.
    shared::SampledFrame rows = shared::bounded_frame(
        se, glue::list_of({py::str("Model Name"), py::str("type_"), py::str("Squared Error")}), kSampledErrors);
    se = rows.frame;
    const std::string note = rows.sample.sampled() ? "Drawn from " + rows.sample.note("squared errors") + "." : "";
    py::object plt = G("plt");
    glue::figure(
        plt, figsize,
        [&](py::object fig) {
            if (!note.empty()) glue::figure_note(fig, note);
            py::dict meanprops;
            meanprops["marker"] = "o";
            meanprops["markerfacecolor"] = "white";
            meanprops["markeredgecolor"] = "black";
            meanprops["markersize"] = "10";
            // Declared outside the inner lambda because the legend code after it needs the axes.
            py::object ax;
            // seaborn still hands matplotlib 3.11 its deprecated `vert`: seaborn's concern, not the user's.
            glue::ignoring_warning("vert: bool", [&] {
                // Outliers are left out, so a few very large errors do not squeeze the boxes flat;
                // they still count in the mean.
                ax = G("sns").attr("boxplot")(
                    py::arg("x") = "Model Name", py::arg("y") = "Squared Error", py::arg("hue") = "type_",
                    py::arg("width") = 0.6, py::arg("data") = se, py::arg("showmeans") = true,
                    py::arg("showfliers") = false, py::arg("meanprops") = meanprops);
            });
            // The later call to legend replaces the one seaborn drew, so its entries are carried
            // over first or the hue colours would lose their key.
            py::list handles;
            py::object legend = drawn_legend(ax);
            if (!legend.is_none())
                for (py::handle h : legend.attr("legend_handles")) handles.append(h);
            py::object range = glue::builtin("range");
            // A line without points draws nothing and only supplies a legend entry. Its marker
            // repeats `meanprops`, so the two must change together; the mean of the squared errors
            // is the MSE.
            handles.append(G("Line2D")(range(0), range(0), py::arg("color") = "black", py::arg("marker") = "o",
                                       py::arg("markersize") = 10, py::arg("markerfacecolor") = "white",
                                       py::arg("label") = "MSE"));
            ax.attr("legend")(py::arg("handles") = handles);
        },
        {.title = py::str("Predictive Performance"), .xlabel = py::str(""), .ylabel = py::str("Squared Error")});
}

constexpr const char* kGraphDoc = R"doc(Static drawers of accuracy results handed over in an envelope (as the desks pass them).

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LogisticRegression
>>> rng = np.random.default_rng(0)
>>> x = rng.normal(size=(300, 2))
>>> y = (x[:, 0] + 0.5 * rng.normal(size=300) > 0).astype(int)
>>> model = LogisticRegression().fit(x[:200], y[:200])
>>> from orvex.diagnoser.score_audit import AccuracyGraph, Performance
>>> perf = Performance(model)
>>> perf.fit(x[:200], y[:200], x[200:], y[200:])
>>> AccuracyGraph.plot_accuracy(perf.diagnose_plot(), figsize=(12, 4))
)doc";
constexpr const char* kPlotAccuracyDoc = R"doc(Draw a classifier's precision-recall curve, ROC curve and confusion matrix.

Parameters
----------
diagnose_result : dict
    The record of `Performance.diagnose_plot`, bare or as an envelope\'s "value".
figsize : Size, default (18, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> AccuracyGraph.plot_accuracy({"value": perf.diagnose_plot()}, figsize=(12, 4))
)doc";
constexpr const char* kPlotMetricDoc = R"doc(Draw a metric comparison: bars per model, or the squared errors' box plot for "MSE".

Parameters
----------
compare_result : dict
    The record of `PerformanceComp.diagnose_metric`, bare or as an envelope\'s "value".
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> from orvex.diagnoser.score_audit import PerformanceComp
>>> comp = PerformanceComp({"logistic": model})
>>> comp.fit(x[:200], y[:200], x[200:], y[200:])
>>> AccuracyGraph.plot_metric({"value": comp.diagnose_metric("ACC")}, figsize=(6, 4))
)doc";

// The signature strings set the Python argument names and defaults, and the handlers look
// arguments up by those names, so a rename has to be made in both places.
void register_accuracy_graph(py::module_& m) {
    py::object cls = glue::new_class(m, "AccuracyGraph", py::tuple(), kGraphDoc);
    glue::def_static(cls, "plot_accuracy(diagnose_result, figsize=(18, 6))", plot_accuracy, kPlotAccuracyDoc);
    glue::def_static(cls, "plot_metric(compare_result, figsize=(8, 6))", plot_metric, kPlotMetricDoc);
}

}  // namespace orvex::score_audit
