// WeakSpot: pick a slicer by method key and run it; WeakspotGraph: draw handed-over results.
#include <string>

#include "module.hpp"
#include "glue/figure.hpp"
#include "shared/facade.hpp"

namespace orvex::frailty_scan {

namespace {

// Unwraps the envelope, turns away a dict shaped like a diagnose_result, and passes everything
// else, dict or not, to draw_weakspot_record.
py::object graph_plot_weakspot(const Args& a) {
    py::object record = glue::handed_record(a["diagnose_result"]);
    // A diagnose_result (params, score_name, threshold, data) holds the table, not the regions'
    // bounds and rows the map is drawn from.
    if (py::isinstance<py::dict>(record)) {
        auto d = py::reinterpret_borrow<py::dict>(record);
        // All three key tests matter: a drawable record may also carry score_name, so the absence
        // of weak_region_stats is what marks the wrong kind, and a dict without score_name or data
        // is left for the drawer to judge.
        if (d.contains("score_name") && d.contains("data") && !d.contains("weak_region_stats"))
            throw py::value_error(
                "plot_weakspot draws the record that diagnose_plot(f1, f2) returns (a dict holding "
                "'weak_region_stats'); a diagnose_result is printed by plot_result");
    }
    return draw_weakspot_record(record, a["figsize"], a["grid"], a["plot_response"]);
}

// The side whose scores gave the cut-off, as "test " or "train ": the training rows when the
// envelope's input says the run searched them ({"use_test": False}); the test rows for an
// envelope that does not say. A result handed over bare does not carry it: nothing is said.
std::string cut_off_side(py::handle envelope) {
    // An empty string rather than a side: the printed line then reads "cut-off at MSE: 0.08810".
    if (!glue::is_envelope(envelope)) return "";
    // get returns None for an envelope without "input", and None then fails the dict test below,
    // so that case needs no branch of its own.
    py::object input = py::reinterpret_borrow<py::dict>(envelope).attr("get")("input");
    if (!py::isinstance<py::dict>(input) || !py::reinterpret_borrow<py::dict>(input).contains("use_test"))
        return "test ";
    // Each side ends in a space because the caller joins it straight to the score name: use_test
    // False gives "train " and so "cut-off at train MSE".
    return truth(input["use_test"]) ? "test " : "train ";
}

// Printed by graph_plot_result only when data is a text, the score is MSE and the stored threshold
// equals 0.0. The comparison uses the stored number, not the five printed decimals: a cut-off of
// 0.000001 prints as 0.00000 but does not bring up this line.
constexpr const char* kExactFit =
    "The model's errors are 0 up to rounding: no region is weak against a cut-off of 0.";

// Writes the cut-off line, then the exact-fit note where it applies, then the table or message.
py::object graph_plot_result(const Args& a) {
    py::object envelope = a["diagnose_result"];
    // The envelope is kept beside the unwrapped result because cut_off_side reads its "input",
    // which sits outside the result.
    py::object result = glue::handed_record(envelope);
    // score_name and threshold are read before anything is printed, so a dict lacking either
    // raises KeyError with no output.
    py::str score_name = py::str(result["score_name"]);
    // Python's own format does the rounding: 0.0881 becomes "0.08810". A threshold of None raises
    // TypeError here, as None takes no such format.
    py::str thr = glue::builtin("format")(result["threshold"], "0.5f");
    const std::string side = cut_off_side(envelope);
    py::print("Weak Regions cut-off at " + side + std::string(score_name) + ": " + std::string(thr));
    // Either the region table or a text message, and the type decides how it is shown. It is read
    // after the print, so a dict lacking only data raises KeyError once the cut-off line is
    // already out.
    py::object data = result["data"];
    // A cut-off of 0 on a squared error: the model fits the rows exactly, up to rounding.
    if (py::isinstance<py::str>(data) && glue::str_text(score_name) == "MSE" &&
        glue::number(result["threshold"], "threshold") == 0.0)
        py::print(kExactFit);
    // A message is shown itself, as the facade's show does.
    G("display")(py::isinstance<py::str>(data) ? shared::notification_html(glue::str_text(data)) : data);
    return py::none();
}

}  // namespace

// This example builds the ws and result that the examples in kPlotWeakspotDoc and kPlotResultDoc
// go on to use, so renaming them here breaks those two.
constexpr const char* kGraphDoc = R"doc(Static drawers of weak-spot results handed over in an envelope (as the desks pass them).

Both take a dict: an envelope {"key": ..., "value": result, ...} or the result itself.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.frailty_scan import WeakSpot
>>> ws = WeakSpot(model, feature_names=["a", "b"], method="histogram", min_support=10)
>>> ws.fit(x[:200], y[:200], x[200:], y[200:], use_test=True)
>>> from orvex.diagnoser.frailty_scan import WeakspotGraph
>>> result = ws.diagnose_result("b")
)doc";
constexpr const char* kPlotWeakspotDoc = R"doc(Draw a weak-spot record: scores along the feature(s), the weak regions marked.

Parameters
----------
diagnose_result : dict
    The record of `WeakSpot.diagnose_plot` (or `BaseSlicing.diagnose_weakspot`), bare or as
    an envelope's "value".
figsize : Size, default (6, 6)
    The figure's size in inches.
grid : Int, default 1000
    Points per axis of the curve or map (at most 4000 for two features).
plot_response : bool, default False
    Draw the response in place of the scores.

Returns
-------
str or None
    None when drawn; "No weak regions detected." when the record holds no region.

Raises
------
ValueError
    `grid` is not a positive whole number within its limit.

Examples
--------
>>> WeakspotGraph.plot_weakspot(ws.diagnose_plot("b"), figsize=(5, 4))
)doc";
// The sample output names no side because result is handed over bare; inside an envelope the same
// line would say "test MSE" or "train MSE".
constexpr const char* kPlotResultDoc = R"doc(Print the cut-off of a weak-spot result and display its region table.

Parameters
----------
diagnose_result : dict
    The dict of `WeakSpot.diagnose_result`, bare or as an envelope's "value".

Returns
-------
None
    Prints "Weak Regions cut-off at test <score>: <threshold>" (five decimals; "train" when
    the envelope's input says the training rows were searched), then displays the table, or
    the "No weak regions detected." notice.

Raises
------
KeyError
    The dict lacks "score_name", "threshold" or "data".

Examples
--------
>>> WeakspotGraph.plot_result(result)
Weak Regions cut-off at MSE: 0.08810
...
)doc";

constexpr const char* kWeakSpotDoc =
    "Weak regions of a fitted model on one or two features, found by the slicing method chosen.\n"
    "\n"
    "A fit keeps the model's predictions for all its queries: the searched rows are predicted\n"
    "once, the other side's rows as its regions need them. What is kept is tied to what it was\n"
    "computed from: the tables' content (train_x, train_y, test_x, test_y) and a digest of the\n"
    "model's pickled state, taken after the query's own predictions. Every query compares both\n"
    "with what they are now, and the facade's attributes with what fit left: another model\n"
    "object as estimator, a table assigned (test_x, ...) or a setting assigned (method,\n"
    "threshold_ratio, ...) is a change too. Any difference drops all that was kept, the cut-off\n"
    "included, and the query answers as a facade built now with them and fitted would. A model\n"
    "that cannot be pickled keeps no predictions: every query predicts afresh." R"doc(

Parameters
----------
estimator : Estimator
    The fitted model whose weak regions are sought.
feature_names : Names or None, default None
    The names of the columns of the tables; None gives "X0", "X1", ... at `fit`.
threshold_ratio : Number, default 1.2
    The cut-off's factor, as the slicers take it (their own default is 1.3).
method : str, default 'tree'
    The slicer: "tree" (`TreeSlicing`), "hdr" (`HDRSlicing`), "xgb"
    (`EnsembleTreeSlicing`) or "histogram" (`HistogramSlicing`).
n_bins : Int, default 10
    Bins per feature, for every slicer.
max_depth : Int, default 3
    The tree's depth ("tree" only).
n_estimators : Int, default 30
    The number of boosted trees ("xgb" only).
min_support : Int, default 20
    The fewest searched rows of a weak region (the slicers' own default is 30).

Notes
-----
The facade passes `threshold_ratio` and `min_support` to the slicer always, so its values
(1.2 and 20) are the ones in force, not the slicers' (1.3 and 30). Its `fit` searches the
training rows by default (``use_test=False``), where a slicer's `fit` searches the test rows
(``use_test=True``).

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.frailty_scan import WeakSpot
>>> ws = WeakSpot(model, feature_names=["a", "b"], method="histogram", min_support=10)
>>> ws.fit(x[:200], y[:200], x[200:], y[200:], use_test=True)
>>> result = ws.diagnose_result("b")
>>> list(result)
['params', 'score_name', 'threshold', 'data'])doc";

void register_weakspot(py::module_& m) {
    // Describes WeakSpot to register_facade as data. Each row of methods holds a method key, the
    // slicer class and the settings meant for it: max_depth appears only in the tree row and
    // n_estimators only in the xgb row. kept lists the same eight names as the constructor, and
    // every setting in a row is one of them, so a new setting has to be added to the signature, to
    // kept and to the rows that use it. Designated initializers must also stay in the declaration
    // order of the struct's fields.
    shared::register_facade(
        m, {.name = "WeakSpot",
            .doc = kWeakSpotDoc,
            .init_signature = "__init__(self, estimator, feature_names=None, threshold_ratio {>= 0}=1.2, "
                              "method='tree', n_bins {>= 1}=10, max_depth {>= 1}=3, n_estimators=30, "
                              "min_support {>= 0}=20)",
            .kept = {"estimator", "feature_names", "threshold_ratio", "method", "n_bins", "max_depth",
                     "n_estimators", "min_support"},
            .methods = {{"tree", "TreeSlicing",
                         {"estimator", "threshold_ratio", "feature_names", "max_depth", "min_support", "n_bins"}},
                        {"hdr", "HDRSlicing",
                         {"estimator", "threshold_ratio", "feature_names", "min_support", "n_bins"}},
                        {"xgb", "EnsembleTreeSlicing",
                         {"estimator", "threshold_ratio", "feature_names", "n_estimators", "min_support", "n_bins"}},
                        {"histogram", "HistogramSlicing",
                         {"estimator", "threshold_ratio", "feature_names", "min_support", "n_bins"}}},
            .use_test = true,
            .keeps_predictions = true,
            .unfitted = "'WeakSpot' object has no slicer yet: call fit() first",
            .plot_method = "diagnose_weakspot",
            .dask_methods = {"histogram"},
            .docs = {.var = "ws",
                     .what = "slicer",
                     .regions = "weak regions",
                     .none = "No weak regions detected.",
                     .cls = "HistogramSlicing",
                     .graph = "WeakspotGraph.plot_weakspot"}});

    // The empty tuple means no base classes. Both methods are static, so callers draw or print
    // without creating a WeakspotGraph.
    py::object graph = glue::new_class(m, "WeakspotGraph", py::tuple(), kGraphDoc);
    // The defaults for figsize, grid and plot_response come from this signature, so
    // graph_plot_weakspot reads them from its Args without a fallback of its own.
    glue::def_static(graph, "plot_weakspot(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False)",
                     graph_plot_weakspot, kPlotWeakspotDoc);
    glue::def_static(graph, "plot_result(diagnose_result)", graph_plot_result, kPlotResultDoc);
}

}  // namespace orvex::frailty_scan
