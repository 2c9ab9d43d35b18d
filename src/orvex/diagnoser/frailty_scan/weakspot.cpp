// WeakSpot: pick a slicer by method key and run it; WeakspotGraph: draw handed-over results.
#include <string>

#include "module.hpp"
#include "glue/figure.hpp"
#include "shared/facade.hpp"

namespace orvex::frailty_scan {

namespace {

py::object graph_plot_weakspot(const Args& a) {
    py::object record = glue::handed_record(a["diagnose_result"]);
    // A diagnose_result (params, score_name, threshold, data) holds the table, not the regions'
    // bounds and rows the map is drawn from.
    if (py::isinstance<py::dict>(record)) {
        auto d = py::reinterpret_borrow<py::dict>(record);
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
    if (!glue::is_envelope(envelope)) return "";
    py::object input = py::reinterpret_borrow<py::dict>(envelope).attr("get")("input");
    if (!py::isinstance<py::dict>(input) || !py::reinterpret_borrow<py::dict>(input).contains("use_test"))
        return "test ";
    return truth(input["use_test"]) ? "test " : "train ";
}

py::object graph_plot_result(const Args& a) {
    py::object envelope = a["diagnose_result"];
    py::object result = glue::handed_record(envelope);
    py::str score_name = py::str(result["score_name"]);
    py::str thr = glue::builtin("format")(result["threshold"], "0.5f");
    const std::string side = cut_off_side(envelope);
    py::print("Weak Regions cut-off at " + side + std::string(score_name) + ": " + std::string(thr));
    py::object data = result["data"];
    // A message is shown itself, as the facade's show does.
    G("display")(py::isinstance<py::str>(data) ? shared::notification_html(glue::str_text(data)) : data);
    return py::none();
}

}  // namespace

void register_weakspot(py::module_& m) {
    shared::register_facade(
        m, {.name = "WeakSpot",
            .doc = "Weak regions of a fitted model on one or two features, found by the slicing method chosen.\n"
                   "\n"
                   "A fit keeps the model's predictions for all its queries: the searched rows are predicted\n"
                   "once, the other side's rows as its regions need them. What is kept is tied to what it was\n"
                   "computed from: the tables' content (train_x, train_y, test_x, test_y) and a digest of the\n"
                   "model's pickled state, taken after the query's own predictions. Every query compares both\n"
                   "with what they are now, and the facade's attributes with what fit left: another model\n"
                   "object as estimator, a table assigned (test_x, ...) or a setting assigned (method,\n"
                   "threshold_ratio, ...) is a change too. Any difference drops all that was kept, the cut-off\n"
                   "included, and the query answers as a facade built now with them and fitted would. A model\n"
                   "that cannot be pickled keeps no predictions: every query predicts afresh.",
            .init_signature = "__init__(self, estimator, feature_names=None, threshold_ratio=1.2, method='tree', "
                              "n_bins=10, max_depth=3, n_estimators=30, min_support=20)",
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
            .dask_method = "histogram"});

    py::object graph = glue::new_class(m, "WeakspotGraph", py::tuple(), nullptr);
    glue::def_static(graph, "plot_weakspot(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False)",
                     graph_plot_weakspot);
    glue::def_static(graph, "plot_result(diagnose_result)", graph_plot_result);
}

}  // namespace orvex::frailty_scan
