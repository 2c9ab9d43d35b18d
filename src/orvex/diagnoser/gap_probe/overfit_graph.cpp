// OverfitGraph: draws gap records handed over in envelopes, the comparison of several
// models, and the printout of a region result.
#include <string>

#include "detectors.hpp"
#include "glue/figure.hpp"
#include "orvex/core/histogram.hpp"
#include "shared/levels.hpp"
#include "shared/unavailable.hpp"

namespace orvex::gap_probe {

namespace {

using py::arg;

// Draws and prints gap results that the caller hands over, working from the given record and not
// from a detector. Each of the three static methods first unwraps its dict with
// glue::handed_record. The single-model record then goes to draw_gap_figure, while a comparison is
// made into a table, drawn by seaborn as one line per model, and corrected for stretches without a
// gap and for rows missing the feature. The printout writes the cut-off and displays the region
// table. The comparison relies on the column order that OverFitComp.diagnose produces.
py::object plot_overfit(const Args& a) {
    // The record's own n_bins caps the histogram panels.
    return draw_gap_figure(glue::FieldSource::keys(glue::handed_record(a["diagnose_result"])), a["figsize"], a["grid"],
                           a["plot_response"], GapFigureStyle());
}

// Seaborn leaves out the rows without a gap, drawing each line straight across a stretch
// without rows: each model's line takes its own points back, NaN breaking it there.
void break_lines_at_gaps(py::handle ax, py::handle present) {
    py::list drawn;  // seaborn's lines, not the empty ones it adds for its legend
    for (py::handle line : ax.attr("get_lines")())
        if (py::len(line.attr("get_xdata")()) > 0) drawn.append(line);
    // unique() keeps the order of first appearance, which is also how seaborn orders text hues, so
    // models and lines can be paired by position.
    py::list models = py::list(present["Model Name"].attr("unique")());
    py::list scored;  // the models seaborn drew a line for, in its order
    for (py::handle m : models) {
        py::object rows = present[present["Model Name"].attr("__eq__")(m)];
        // A model whose gaps are all NaN gets no line with points from seaborn, so counting it
        // would shift every later pair by one.
        if (glue::truth(rows["gap"].attr("notna")().attr("any")())) scored.append(rows);
    }
    // If the counts differ, pairing by position could give a line another model's points, so the
    // lines stay as seaborn drew them.
    if (py::len(scored) != py::len(drawn)) return;
    // Matplotlib does not join points across a NaN. With gaps 0.2, NaN and 0.4 at x 1, 2 and 3,
    // seaborn links 1 to 3 directly; after set_data the line is broken at 2. The points are taken
    // in table order, which ascends in x because diagnose writes its grid that way.
    for (std::size_t i = 0; i < py::len(drawn); ++i)
        drawn[i].attr("set_data")(scored[i]["x"].attr("to_numpy")(), scored[i]["gap"].attr("to_numpy")());
}

// The cell of rows missing the feature sits in a band right of the feature's range: each
// model's gap there is a short bar in its line's colour, "(missing)" at the band's foot.
void draw_missing_cells(py::handle ax, py::handle missing, double lo, double hi) {
    // A feature with a single value has no width, and a band scaled by zero would vanish, so 1
    // stands in for the range.
    const double span = hi > lo ? hi - lo : 1.0;
    // For a feature from 0 to 10 the band runs from 10.5 to 11.5, and the limits set at the end
    // are -0.2 and 11.7. The free strip between 10 and 10.5 keeps the band apart from the curves.
    const double a = hi + 0.05 * span, b = hi + 0.15 * span;
    ax.attr("axvspan")(a, b, arg("color") = "0.9", arg("zorder") = 0);
    py::dict colour;
    py::object legend = ax.attr("get_legend")();
    // Colours are looked up by legend label, so the bars match the lines without repeating
    // seaborn's palette. Without a legend the map stays empty.
    if (!legend.is_none())
        for (py::handle h : legend.attr("legend_handles")) colour[py::str(h.attr("get_label")())] = h.attr("get_color")();
    // Without the index, positions 0, 1 and 2 of a row are model name, x and gap, the column order
    // set in plot_overfit_comp.
    for (py::handle row : missing.attr("itertuples")(arg("index") = false)) {
        py::str name = py::str(row[py::int_(0)]);
        py::dict kw;
        // A model that is not in the legend, for instance one with no line, passes no colour and
        // gets matplotlib's default.
        if (colour.contains(name)) kw["color"] = colour[name];
        ax.attr("hlines")(row[py::int_(2)], a, b, arg("linewidth") = 3, **kw);
    }
    // Blending the transforms reads x in data units, to centre the text in the band, and y as a
    // fraction of the axes, so 0.02 is near the foot whatever the scale of the gaps.
    py::object blended = py::module_::import("matplotlib.transforms").attr("blended_transform_factory");
    ax.attr("text")((a + b) / 2, 0.02, shared::kMissing,
                    arg("transform") = blended(ax.attr("transData"), ax.attr("transAxes")), arg("ha") = "center",
                    arg("va") = "bottom", arg("fontsize") = 9);
    ax.attr("set_xlim")(lo - 0.02 * span, b + 0.02 * span);
}

// Separates ordinary grid rows from missing-feature rows before drawing, since the latter have no
// place on the x axis.
py::object plot_overfit_comp(const Args& a) {
    py::object rec = glue::handed_record(a["diagnose_result"]);
    py::object plt = G("plt");
    py::object table = G("pd").attr("DataFrame")(rec["data"], arg("columns") = py::make_tuple("Model Name", "x", "gap"));
    // The array may hold its numbers as text because it shares one type with the model names;
    // without the two casts seaborn would treat gap and x as categories.
    table["gap"] = table["gap"].attr("astype")("float64");
    table["x"] = table["x"].attr("astype")("float64");
    // Rows at x NaN are the cells of rows missing the feature.
    py::object at_nan = table["x"].attr("isna")();
    py::object present = table[at_nan.attr("__invert__")()];
    py::object missing = table[at_nan];
    glue::figure(
        plt, a["figsize"],
        [&] {
            py::object ax = G("sns").attr("lineplot")(arg("data") = present, arg("x") = "x", arg("y") = "gap",
                                                      arg("hue") = "Model Name", arg("style") = "Model Name",
                                                      arg("linewidth") = 2);
            break_lines_at_gaps(ax, present);
            const glue::F64Array xs = glue::as_f64(present["x"]);
            // Taken over the grid rows of all models together. It is empty when there are none,
            // and then neither the band nor the level labels are drawn.
            const auto range = core::min_max(glue::span_of(xs));
            if (range && glue::truth(missing.attr("__len__")()))
                draw_missing_cells(ax, missing, range->lo, range->hi);
            py::object levels = rec.attr("get")("levels");
            // The record has "levels" for a coded feature only; for others get returns None, the
            // type test fails and the axis keeps its numbers.
            if (range && py::isinstance<py::list>(levels))
                shared::label_codes(ax.attr("xaxis"), py::reinterpret_borrow<py::list>(levels), range->lo, range->hi,
                                    true);
        },
        {.title = rec["title"], .xlabel = rec["xlabel"], .ylabel = rec["ylabel"]});
    return py::none();
}

// Type, score name and threshold are read before anything is printed, so a record lacking one of
// them raises without output; "data" is read after the line is out.
py::object plot_result(const Args& a) {
    py::object res = glue::handed_record(a["diagnose_result"]);
    py::object type = res["type"];
    py::object score_name = res["score_name"];
    py::object threshold = res["threshold"];
    // Five fixed decimals: 0.0101537 prints as 0.01015.
    std::string thr = py::str(glue::builtin("format")(threshold, "0.5f"));
    py::str line = py::str(type) + py::str(" Regions cut-off at test - train ") + py::str(score_name) +
                   py::str(" gap: ") + py::str(thr);
    py::print(line);
    // Holds the region table, or a sentence when no region was found; in that case an empty HTML
    // widget is displayed in place of the text.
    py::object data = res["data"];
    // A sentence reaches the user through the figure view beside this printout.
    G("display")(py::isinstance<py::str>(data) ? G("widgets").attr("HTML")(arg("value") = "") : data);
    return py::none();
}

}  // namespace

constexpr const char* kGraphDoc = R"doc(Static drawers of gap results handed over in an envelope (as the desks pass them).

Each takes a dict: an envelope {"key": ..., "value": result, ...} or the result itself.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.gap_probe import OverFit, OverfitGraph
>>> of = OverFit(model, feature_names=["a", "b"], min_support=10)
>>> of.fit(x[:200], y[:200], x[200:], y[200:])
)doc";
constexpr const char* kPlotOverfitDoc = R"doc(Draw a gap record: the gaps along the feature(s), the regions marked.

Parameters
----------
diagnose_result : dict
    The record of `OverFit.diagnose_plot`, bare or as an envelope\'s "value".
figsize : Size, default (6, 6)
    The figure's size in inches.
grid : Int, default 1000
    Points per axis of the curve or map (at most 4000 for two features).
plot_response : bool, default False
    Draw the response in place of the gaps.

Returns
-------
str or None
    None when drawn; the "No ... regions detected." text when the record holds none.

Examples
--------
>>> OverfitGraph.plot_overfit({"value": of.diagnose_plot("b")}, figsize=(5, 4))
)doc";
constexpr const char* kPlotCompDoc = R"doc(Draw the gap curves of `OverFitComp.diagnose`, one line per model.

Parameters
----------
diagnose_result : dict
    The dict of `OverFitComp.diagnose`, bare or as an envelope\'s "value".
figsize : Size, default (8, 12)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> from orvex.diagnoser.gap_probe import OverFitComp
>>> comp = OverFitComp({"tree": model}, feature_names=["a", "b"])
>>> comp.fit(x[:200], y[:200], x[200:], y[200:])
>>> OverfitGraph.plot_overfit_comp({"value": comp.diagnose("b")}, figsize=(6, 4))
)doc";
constexpr const char* kPlotResultDoc = R"doc(Print the cut-off of a gap result and display its region table.

Parameters
----------
diagnose_result : dict
    The dict of `OverFit.diagnose_result`, bare or as an envelope\'s "value".

Returns
-------
None
    Prints "<type> Regions cut-off at test - train <score> gap: <threshold>" (five
    decimals), then displays the table (nothing when no region was found).

Raises
------
KeyError
    The result lacks "type", "score_name", "threshold" or "data".

Examples
--------
>>> OverfitGraph.plot_result({"value": of.diagnose_result("b")})
Overfit Regions cut-off at test - train MSE gap: 0.01015
...
)doc";

void register_overfit_graph(py::module_& m) {
    // The class has no base and no constructor of its own; its methods are static and are called
    // on the class with a record.
    py::object cls = glue::new_class(m, "OverfitGraph", py::tuple(), kGraphDoc);
    glue::def_static(cls, "plot_overfit(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False)",
                     plot_overfit, kPlotOverfitDoc);
    glue::def_static(cls, "plot_overfit_comp(diagnose_result, figsize=(8, 12))", plot_overfit_comp,
                     kPlotCompDoc);
    glue::def_static(cls, "plot_result(diagnose_result)", plot_result, kPlotResultDoc);
}

}  // namespace orvex::gap_probe
