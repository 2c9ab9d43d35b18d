// ReliabilityGraph: the figures of the reliability results.
#include <utility>
#include <vector>

#include "glue/figure.hpp"
#include "glue/label_fit.hpp"
#include "module.hpp"

namespace orvex::reliability {

namespace {

// Where bars over histogram bins stand: each bin's centre and width.
struct Bins {
    // Parallel to each other and to the heights drawn over them: entry i of each belongs to bin i.
    py::object centres, widths;
};

// Turns n edges into n - 1 bins: edges 0, 0.5, 1 give centres 0.25, 0.75 and widths 0.5, 0.5. A
// single edge or none gives two empty arrays.
Bins bins_of(py::handle edges) {
    glue::F64Array e = glue::as_f64_1d(edges, "bin_edges");
    const double* v = e.data();
    // The size test keeps an empty edge list from wrapping 0 - 1 round to a huge unsigned length.
    // `widths` takes its length from `centres`, so it has to be declared after it.
    std::vector<double> centres(e.size() > 0 ? static_cast<size_t>(e.size()) - 1 : 0), widths(centres.size());
    for (size_t i = 0; i < centres.size(); ++i) {
        centres[i] = (v[i + 1] + v[i]) / 2.0;
        widths[i] = v[i + 1] - v[i];
    }
    return {glue::value_array(centres), glue::value_array(widths)};
}

// One bar per bin on ax, as wide as its bin, white edges, plus `style`.
void bin_bars(py::handle ax, const Bins& bins, py::handle heights, const py::dict& style) {
    // `style` must not hold "width" or "edgecolor": unpacking a keyword that is already given
    // raises an error.
    ax.attr("bar")(bins.centres, heights, py::arg("width") = bins.widths, py::arg("edgecolor") = "white", **style);
}

// Two axes stacked in fig, the lower sharing the upper's x axis.
std::pair<py::object, py::object> stacked_axes(py::handle fig) {
    // Built first because the lower axes need it as their `sharex`; with the x axis shared, the
    // bins of both plots stay lined up.
    py::object top = fig.attr("add_subplot")(2, 1, 1);
    return {top, fig.attr("add_subplot")(2, 1, 2, py::arg("sharex") = top)};
}

// Draws one bar per feature, or prints a sentence and opens no figure when there is nothing to
// compare. The note is tested first: prediction sets with no flagged row carry both a note and
// `n_flagged` 0, and the threshold sentence further down would not describe them.
py::object plot_psi(const Args& a) {
    py::object v = glue::handed_record(a["diagnose_result"]);
    // Prediction sets all of one kind: no two groups of rows to compare.
    if (py::object note = v.attr("get")("note"); !note.is_none()) {
        py::print(note);
        return py::none();
    }
    // With no sample past the threshold there is no shift to draw: an empty frame would
    // say nothing, the sentence says why.
    py::object flagged = v.attr("get")("n_flagged");
    // A result without `n_flagged` goes on to be drawn; only a count equal to 0 stops here.
    if (!flagged.is_none() && glue::truth(glue::rich_compare(flagged, py::int_(0), Py_EQ))) {
        py::print(py::str("No sample passes the threshold {:g}: none of the {} samples has an {} above {:g} times "
                          "the mean, so there is no distribution shift to show.")
                      .format(v["threshold_ratio"], v["n_samples"], v["uncertainty_name"].attr("lower")(),
                              v["threshold_ratio"]));
        return py::none();
    }
    py::object xs = v["x"], ys = v["y"], title = v["title"];
    py::object plt = G("plt");
    glue::figure(
        plt, a["figsize"],
        [&](py::object fig) {
            // Goes through pyplot, so the bars land on the current axes and `gca` then returns
            // those same axes. The labels are fitted after the bars because the feature names
            // become ticks only once the bars are drawn.
            plt.attr("bar")(xs, ys);
            glue::fit_x_tick_labels(fig, plt.attr("gca")());
        },
        {.title = title, .ylabel = py::str("PSI")});
    return py::none();
}

// Accuracy bars with the mean confidence over them, above the row counts. A bin without rows
// arrives with count 0 and NaN means, so it shows no bar and leaves a gap in the red line.
py::object plot_perf(const Args& a) {
    py::object v = glue::handed_record(a["diagnose_result"]);
    Bins bins = bins_of(v["bin_edges"]);
    py::object acc = v["accuracy"], conf = v["confidence"], count = v["count"], title = v["title"];
    glue::figure(G("plt"), a["figsize"], [&](py::object fig) {
        auto [top, bottom] = stacked_axes(fig);
        bin_bars(top, bins, acc, py::dict(py::arg("label") = "Accuracy"));
        // Each dot stands at its bin's centre, not at the mean confidence itself, so it lies
        // straight above or below the top of the bar it is compared with. A bar at 0.7 with a dot
        // at 0.9 means the model is surer than it is right.
        top.attr("plot")(bins.centres, conf, py::arg("color") = "red", py::arg("marker") = "o",
                         py::arg("label") = "Mean Confidence");
        glue::unit_scale(top);
        glue::label_axes(top, {.title = title, .ylabel = py::str("Accuracy")});
        top.attr("legend")();
        bin_bars(bottom, bins, count, py::dict());
        glue::label_axes(bottom, {.xlabel = py::str("Confidence"), .ylabel = py::str("Count")});
    });
    return py::none();
}

py::object plot_calibration(const Args& a) {
    py::object v = glue::handed_record(a["diagnose_result"]);
    // Serves as both x and y, giving the line from (0, 0) to (1, 1) on which predicted and
    // observed shares agree.
    py::object diagonal = glue::list_of({py::int_(0), py::int_(1)});
    struct Curve {
        py::object x, y;
        py::dict style;
    };
    // The loss goes into the legend entry with four decimals: 0.08237 reads "Original (0.0824)".
    py::str original = py::str("Original ({:.4f})").format(v["brier"]);
    py::str calibrated = py::str("Calibrated ({:.4f})").format(v["brier_calibrated"]);
    // Drawn in this order, which is also the order of the legend; the later curves lie over the
    // grey diagonal.
    const Curve curves[] = {
        {diagonal, diagonal,
         py::dict(py::arg("color") = "grey", py::arg("linestyle") = "--", py::arg("label") = "Perfect")},
        {v["prob_pred"], v["prob_true"], py::dict(py::arg("marker") = "o", py::arg("label") = original)},
        {v["prob_pred_calibrated"], v["prob_true_calibrated"],
         py::dict(py::arg("marker") = "s", py::arg("label") = calibrated)},
    };
    py::object plt = G("plt");
    glue::figure(
        plt, a["figsize"],
        [&] {
            for (const Curve& c : curves) plt.attr("plot")(c.x, c.y, **c.style);
            plt.attr("legend")(py::arg("title") = "Brier Loss");
        },
        {.title = v["title"],
         .xlabel = py::str("Mean Predicted Probability"),
         .ylabel = py::str("Fraction of Positives")});
    return py::none();
}

// Draws the flagged rows over all rows per bin, and the mean uncertainty or set size below. Only
// prediction sets bring `coverage`, which adds a second y axis to the lower plot.
py::object plot_marginal(const Args& a) {
    py::object v = glue::handed_record(a["diagnose_result"]);
    Bins bins = bins_of(v["bin_edges"]);
    py::object count = v["count"], flagged = v["flagged"];
    py::object title = v["title"], name = v["feature_name"], uname = v["uncertainty_name"];
    // Prediction sets: the mean set size and, on the rows that did not calibrate, the coverage.
    py::object coverage = v.attr("get")("coverage");
    // `marginal_result` writes just one of these two keys, depending on whether the fit gave
    // prediction sets.
    py::object mean_u = v.contains("mean_set_size") ? v["mean_set_size"] : v["mean_uncertainty"];
    py::object flagged_name = v.attr("get")("flagged_name", "Unreliable Samples");
    glue::figure(G("plt"), a["figsize"], [&](py::object fig) {
        auto [top, bottom] = stacked_axes(fig);
        bin_bars(top, bins, count, py::dict(py::arg("label") = "All Samples"));
        // Must follow the bars of all rows. The flagged rows are part of them, so with 40 rows and
        // 10 flagged the red bar covers the lowest 10 and the other 30 stay visible; in the
        // opposite order the red would be hidden.
        bin_bars(top, bins, flagged, py::dict(py::arg("color") = "red", py::arg("label") = flagged_name));
        glue::label_axes(top, {.title = title, .ylabel = py::str("Count")});
        top.attr("legend")();
        bottom.attr("plot")(bins.centres, mean_u, py::arg("marker") = "o");
        glue::label_axes(bottom, {.xlabel = py::str(name), .ylabel = py::str("Mean ") + py::str(uname)});
        // Leaves only the drawing function; the message about missing rows below is still printed.
        if (coverage.is_none()) return;
        // Coverage is a share between 0 and 1 while the mean set size can exceed 1, so it gets its
        // own y scale over the same bins.
        py::object right = bottom.attr("twinx")();
        right.attr("plot")(bins.centres, coverage, py::arg("marker") = "s", py::arg("color") = "green",
                           py::arg("label") = "Coverage");
        glue::unit_scale(right);
        glue::label_axes(right, {.ylabel = py::str("Coverage")});
        // The right axes need a legend of their own, since a legend lists only what its own axes
        // hold.
        right.attr("legend")(py::arg("loc") = "lower right");
    });
    // Rows missing the feature lie in no bin: said, never left out unnoticed.
    py::object missing = v.attr("get")("n_missing", 0);
    // A result without `n_missing` counts as 0 and prints nothing.
    if (glue::is_number(missing) && glue::as_double(missing) > 0) {
        const auto gone = static_cast<int64_t>(glue::as_double(missing));
        // The bins span every present value, so their counts sum to the rows that hold the
        // feature. With 5 missing and 195 binned, the message is given 5 of 200.
        const auto shown = py::int_(glue::builtin("sum")(count)).cast<int64_t>();
        glue::say_missing(name, gone, gone + shown, "test rows");
    }
    return py::none();
}

}  // namespace

// The examples in the four method texts below use the `rel` fitted here, so this model has to keep
// two classes and a feature named "b" for them to run.
constexpr const char* kGraphDoc = R"doc(Static drawers of reliability results handed over in an envelope (as the desks pass them).

Each takes an envelope {"value": result, ...} and a `figsize`, and returns None.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LogisticRegression
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))
>>> y = (x[:, 0] + 0.3 * rng.normal(size=400) > 0.5).astype(int)
>>> model = LogisticRegression().fit(x[:200], y[:200])
>>> from orvex.diagnoser.reliability_evaluation import Reliability, ReliabilityGraph
>>> rel = Reliability(model, feature_names=["a", "b"])
>>> rel.fit(x[:200], y[:200], x[200:], y[200:])
)doc";
constexpr const char* kPlotPsiDoc = R"doc(Draw the features' PSI, unreliable rows against all.

Parameters
----------
diagnose_result : dict
    An envelope whose "value" is the dict of `Reliability.diagnose_psi`.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> ReliabilityGraph.plot_psi({"value": rel.diagnose_psi()})
)doc";
constexpr const char* kPlotPerfDoc = R"doc(Draw a classifier's accuracy and row count by confidence bin.

Parameters
----------
diagnose_result : dict
    An envelope whose "value" is the dict of `Reliability.diagnose_perf`.
figsize : Size, default (8, 9)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> ReliabilityGraph.plot_perf({"value": rel.diagnose_perf()})
)doc";
// `diagnose_calibration` raises an error for a model of more than two classes, so such a model has
// no result to hand over here.
constexpr const char* kPlotCalibrationDoc = R"doc(Draw the calibration curves, before and after calibration.

Parameters
----------
diagnose_result : dict
    An envelope whose "value" is the dict of `Reliability.diagnose_calibration`.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> ReliabilityGraph.plot_calibration({"value": rel.diagnose_calibration()})
)doc";
constexpr const char* kPlotMarginalDoc = R"doc(Draw one feature's unreliable share and row count by bin.

Parameters
----------
diagnose_result : dict
    An envelope whose "value" is the dict of `Reliability.diagnose_marginal`.
figsize : Size, default (8, 9)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> ReliabilityGraph.plot_marginal({"value": rel.diagnose_marginal("b")})
)doc";

// The parameter names in each signature text are the keys the drawers look up in their `Args`, so
// renaming one means changing both. The default sizes are repeated in the doc texts above and have
// to be kept equal to them.
void register_reliability_graph(py::module_& m) {
    py::object cls = glue::new_class(m, "ReliabilityGraph", py::tuple(), kGraphDoc);
    glue::def_static(cls, "plot_psi(diagnose_result, figsize=(8, 6))", plot_psi, kPlotPsiDoc);
    glue::def_static(cls, "plot_perf(diagnose_result, figsize=(8, 9))", plot_perf, kPlotPerfDoc);
    glue::def_static(cls, "plot_calibration(diagnose_result, figsize=(8, 6))", plot_calibration, kPlotCalibrationDoc);
    glue::def_static(cls, "plot_marginal(diagnose_result, figsize=(8, 9))", plot_marginal, kPlotMarginalDoc);
}

}  // namespace orvex::reliability
