// ResilienceGraph: static figures of the resilience records.
#include <string>

#include "glue/figure.hpp"
#include "glue/label_fit.hpp"
#include "module.hpp"

namespace orvex::resilience {

namespace {

// The record, bare or under an envelope's "value"; None when a caller got no record (its
// message was printed).
py::object value_of(py::object diagnose_result) { return glue::handed_record(diagnose_result); }

// Draws the record of either PSI view. Its "purpose" picks the form: "diagnose" holds two parallel
// sequences of names and values, "compare" a long table with a model column. Any other purpose
// adds no bars, yet the title and the y label are still set.
py::object plot_psi(const Args& a) {
    py::object value = value_of(a["diagnose_result"]);
    // Leaves before a figure is opened, so a call without a record produces no empty plot.
    if (value.is_none()) return py::none();
    py::object plt = G("plt");
    glue::figure(plt, a["figsize"], [&](py::object fig) {
        py::object purpose = value["purpose"];
        if (eq(purpose, py::str("diagnose"))) {
            plt.attr("bar")(value["x"], value["y"]);
        } else if (eq(purpose, py::str("compare"))) {
            // seaborn groups the rows by feature and gives each model its own colour. A feature
            // that is in only one model's top ten gets one bar, and the other model's place stays
            // empty.
            py::object ax = G("sns").attr("barplot")(py::arg("data") = value["data"], py::arg("x") = "Feature Name",
                                                     py::arg("y") = "PSI", py::arg("hue") = "Model Name");
            // seaborn writes the column name under the axis by itself; this removes it, so both
            // forms of the figure look the same below the bars.
            ax.attr("set_xlabel")(py::none());
        }
        glue::label_plot(plt, value["title"], {}, py::str("PSI"));
        // Must follow the drawing, because the tick labels being fitted are the feature names the
        // bars put on the axis.
        glue::fit_x_tick_labels(fig, plt.attr("gca")());
    });
    return py::none();
}

// Draws score against worst-sample ratio, for one model or several. The optional "auc" entry
// switches the whole figure to two measures: it changes the y label, the line labels, the number
// of lines and whether a single model gets a legend.
py::object plot_perf(const Args& a) {
    py::object value = value_of(a["diagnose_result"]);
    if (value.is_none()) return py::none();
    py::object plt = G("plt");
    // More than two classes: ACC, and beside it the AUC where each class has a worst row.
    py::object auc = value.attr("get")("auc");
    // The entry is fetched with get, so a record without the key counts as None and follows the
    // plain path instead of raising a KeyError.
    const bool both = !auc.is_none();
    // A y_label of "ACC" becomes "ACC and AUC". The record's own y_label is left as it is, since
    // it still names the score line in the legend.
    py::object ylabel = both ? py::str(py::str(value["y_label"]) + py::str(" and AUC")) : value["y_label"];
    glue::figure(
        plt, a["figsize"],
        [&] {
            py::object purpose = value["purpose"];
            py::object alpha = value["alpha"];
            if (eq(purpose, py::str("diagnose"))) {
                if (both) {
                    plt.attr("plot")(alpha, value["performance"], py::arg("label") = value["y_label"]);
                    // The markers matter where values are missing: matplotlib breaks a line at
                    // NaN, and a point with NaN on both sides would not show at all without one.
                    plt.attr("plot")(alpha, auc, py::arg("marker") = "o", py::arg("label") = "AUC (one-vs-rest macro)");
                    // The grey dotted line is the AUC reference and the red dashed one below is
                    // the score's, so the two baselines can be told apart although neither has a
                    // legend entry.
                    plt.attr("axhline")(value["none_auc"], py::arg("color") = "grey", py::arg("linestyle") = ":");
                } else {
                    plt.attr("plot")(alpha, value["performance"]);
                }
                plt.attr("axhline")(value["none_performance"], py::arg("color") = "red", py::arg("linestyle") = "--");
                if (both) plt.attr("legend")();
            } else if (eq(purpose, py::str("compare"))) {
                py::object perf = value["performance"];
                // Follows the dict's insertion order, which is the order of the estimator dict, so
                // models keep their place in the legend and in the colour cycle from one figure to
                // the next.
                for (py::handle name : perf) {
                    // Beside an AUC line, each model's ACC line names its measure too.
                    py::object label = both ? py::object(py::str("{} {}").format(name, value["y_label"])) : py::object(py::str(name));
                    // plot returns a list of line objects. It is kept because the first entry
                    // tells which colour the cycle gave this model, and the AUC line below reuses
                    // it.
                    py::object line = plt.attr("plot")(alpha, perf[name], py::arg("marker") = "o", py::arg("label") = label);
                    // A model may have no AUC: fit_comp stores None for a sweep that has none.
                    // Such a model keeps its score line and only the dashed line is left out.
                    if (both && glue::contains(auc, name) && !auc[name].is_none())
                        plt.attr("plot")(alpha, auc[name], py::arg("linestyle") = "--",
                                         py::arg("color") = line[py::int_(0)].attr("get_color")(),
                                         py::arg("label") = py::str("{} AUC").format(name));
                }
                plt.attr("legend")();
            }
        },
        {.title = value["title"], .xlabel = py::str("Worst Sample Ratio"), .ylabel = ylabel});
    // Under the figure, why an AUC point is missing (a class without a worst row): per model when compared.
    py::object note = both ? value.attr("get")("auc_note") : py::none();
    // The note has two shapes. A comparison brings a dict with one text or None per model; a
    // single model brings one text. With {"tree": None, "linear": "t"} only "linear: t" is
    // printed. Without an AUC entry the note is None and nothing is printed.
    if (PyDict_Check(note.ptr())) {
        for (auto [name, text] : py::reinterpret_borrow<py::dict>(note))
            if (!text.is_none()) py::print(py::str("{}: {}").format(name, text));
    } else if (!note.is_none()) {
        py::print(note);
    }
    return py::none();
}

// Rows missing the feature lie on no axis of a shift figure: how many, over all rows and the worst.
void say_missing_rows(py::object value) {
    // Works on the stacked table of diagnose_shift, in which the rows of both sides lie in one
    // frame and only resi_type_ tells them apart.
    py::object x = value["x_feature_name"], data = value["data"];
    py::object groups = data["resi_type_"];
    py::list labels = py::list(groups.attr("unique")());  // all rows, then the worst
    // A side without rows has no label in the column, so fewer than two labels means there is no
    // pair to compare, and indexing labels[1] would fail.
    if (py::len(labels) != 2) return;
    auto missing = [&](py::handle label) {
        // The mask picks one side's rows and then the feature's column. Both the missing count and
        // the length come from that selection, so each side is measured against its own size.
        py::object rows = data[groups.attr("__eq__")(label)][x];
        return std::pair{py::int_(rows.attr("isna")().attr("sum")()).cast<std::int64_t>(),
                         static_cast<std::int64_t>(py::len(rows))};
    };
    // unique() returns labels in order of first appearance, and diagnose_shift stacks the full
    // rows before the worst ones. Position 0 is therefore the full side; if the stacking order
    // changed, the two counts would swap.
    auto [gone, rows] = missing(labels[0]);
    auto [worst_gone, worst] = missing(labels[1]);
    // Groups the digits by thousands, so 3 missing among 1500 worst rows reads " (3 of the 1,500
    // worst)".
    auto counted = [](std::int64_t k) { return std::string(py::str("{:,}").format(k)); };
    glue::say_missing(x, gone, rows, "rows", " (" + counted(worst_gone) + " of the " + counted(worst) + " worst)");
}

// Titles the legend that seaborn drew; it draws none for some inputs.
void title_legend(py::object ax) {
    // legend_ is where matplotlib axes keep their legend, and it is None when nothing was drawn.
    // Setting a title on that would raise.
    py::object legend = glue::attr_or_none(ax, "legend_");
    if (!legend.is_none()) legend.attr("set_title")("Population");
}

// The shift figures' texts: the record's title and feature, and the y label.
glue::FigureEnd shift_labels(py::object value, const char* ylabel) {
    return {.title = value["title"], .xlabel = value["x_feature_name"], .ylabel = py::str(ylabel)};
}

// Draws two density curves of one feature, split by the labels in resi_type_, and afterwards
// reports how many rows had no value to draw.
py::object plot_shift_density(const Args& a) {
    py::object value = value_of(a["diagnose_result"]);
    if (value.is_none()) return py::none();
    glue::figure(
        G("plt"), a["figsize"],
        [&](py::handle fig) {
            py::object sns = G("sns");
            py::object data = value["data"], x = value["x_feature_name"];
            // common_norm is off so that each side's area is one. With a shared norm, 100 worst
            // rows beside 1000 full ones would get an area of 100/1100, about 0.09, and
            // differences in shape would be lost in the difference in size.
            auto kde = [&](bool fill) {
                return sns.attr("kdeplot")(py::arg("data") = data, py::arg("x") = x, py::arg("hue") = "resi_type_",
                                           py::arg("fill") = fill, py::arg("common_norm") = false,
                                           py::arg("palette") = "Blues", py::arg("alpha") = 0.5);
            };
            // Drawn twice on the same axes: first the bare outlines, then the filled areas over
            // them. The legend gets its title after the second call, because that call draws it
            // anew.
            kde(false);
            title_legend(kde(true));
            // A Dask fit draws a bounded sample of each side, and says so.
            py::object note = value.attr("get")("note");
            if (!note.is_none()) glue::figure_note(fig, glue::str_text(note));
        },
        shift_labels(value, "Density"));
    // Runs once the figure is complete, so the message does not come in the middle of the drawing.
    say_missing_rows(value);
    return py::none();
}

// The binned counterpart of plot_shift_density. It takes the same kind of record, and the note and
// the count of missing rows are handled in the same way.
py::object plot_shift_histogram(const Args& a) {
    py::object value = value_of(a["diagnose_result"]);
    if (value.is_none()) return py::none();
    glue::figure(
        G("plt"), a["figsize"],
        [&](py::handle fig) {
            // Each side is normalised by itself, so the small worst group can be compared with the
            // full one. Both use the same ten bins, and "dodge" puts their bars side by side
            // within a bin instead of on top of each other.
            py::object ax = G("sns").attr("histplot")(
                py::arg("data") = value["data"], py::arg("x") = value["x_feature_name"], py::arg("hue") = "resi_type_",
                py::arg("bins") = 10, py::arg("common_norm") = false, py::arg("stat") = "density",
                py::arg("multiple") = "dodge", py::arg("palette") = "Blues", py::arg("shrink") = 0.8);
            title_legend(ax);
            py::object note = value.attr("get")("note");
            // The key is there only when the rows were sampled, hence the get above and this test;
            // an in-memory record adds no note to the figure.
            if (!note.is_none()) glue::figure_note(fig, glue::str_text(note));
        },
        shift_labels(value, "Percent"));
    say_missing_rows(value);
    return py::none();
}

}  // namespace

constexpr const char* kGraphDoc = R"doc(Static drawers of resilience results handed over in an envelope (as the desks pass them).

Each takes a result, bare or as an envelope dict {"value": result, ...}, and a `figsize`, and returns None.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(300, 2))                  # noisy where the second column > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=300), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x, y)
>>> from orvex.diagnoser.resilience import Resilience, ResilienceGraph
>>> res = Resilience(model, feature_names=["a", "b"])
>>> res.fit(x, y)
)doc";
constexpr const char* kDensityDoc = R"doc(Draw one feature's density, the worst samples against all.

Parameters
----------
diagnose_result : dict
    The dict of `ResilienceSingle.diagnose_shift_density`, bare or as an envelope\'s "value".
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> ResilienceGraph.plot_shift_density({"value": res.diagnose_single_separated(0.2, "b", plot_type="density_shift")})
)doc";
constexpr const char* kHistogramDoc = R"doc(Draw one feature's histogram, the worst samples against all.

Parameters
----------
diagnose_result : dict
    The dict of `ResilienceSingle.diagnose_shift_histogram`, bare or as an envelope\'s "value".
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> ResilienceGraph.plot_shift_histogram({"value": res.diagnose_single_separated(0.2, "b", plot_type="histogram_shift")})
)doc";
constexpr const char* kPsiDoc = R"doc(Draw the PSI of each feature as bars (one colour per model for a comparison).

Parameters
----------
diagnose_result : dict
    The dict of `ResilienceSingle.diagnose_psi` or `ResilienceComp.diagnose_psi`, bare or as an envelope\'s "value".
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> ResilienceGraph.plot_psi({"value": res.diagnose_single_separated(0.2, plot_type="psi")})
)doc";
constexpr const char* kPlotPerfDoc = R"doc(Draw the score against the worst share, with the all-samples score as a dashed line.

Parameters
----------
diagnose_result : dict
    The dict of `Resilience.diagnose_perf` or `ResilienceComp.diagnose_perf`, bare or as an envelope\'s "value".
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> ResilienceGraph.plot_perf({"value": res.diagnose_perf()}, figsize=(6, 4))
)doc";

// All four drawers are static: they work on the record passed in and keep no state, so no instance
// is needed. The names and defaults in these strings are what the functions look up in Args, so
// both sides have to change together.
void register_resilience_graph(py::module_& m) {
    py::object cls = glue::new_class(m, "ResilienceGraph", py::tuple(), kGraphDoc);
    glue::def_static(cls, "plot_shift_density(diagnose_result, figsize=(8, 6))", plot_shift_density, kDensityDoc);
    glue::def_static(cls, "plot_shift_histogram(diagnose_result, figsize=(8, 6))", plot_shift_histogram, kHistogramDoc);
    glue::def_static(cls, "plot_psi(diagnose_result, figsize=(8, 6))", plot_psi, kPsiDoc);
    glue::def_static(cls, "plot_perf(diagnose_result, figsize=(8, 6))", plot_perf, kPlotPerfDoc);
}

}  // namespace orvex::resilience
