// ReliabilityGraph: the figures of the reliability results.
#include "module.hpp"

namespace orvex::reliability {

namespace {

py::object centers(py::object edges) {
    py::object e = G("np").attr("asarray")(edges);
    py::object all_but_first = stand_in::pyslice(py::int_(1), py::none(), py::none());
    py::object all_but_last = stand_in::pyslice(py::none(), py::int_(-1), py::none());
    return (e[all_but_first] + e[all_but_last]) / py::float_(2.0);
}

py::object widths(py::object edges) { return G("np").attr("diff")(edges); }

py::object plot_psi(const Args& a) {
    py::object v = a["diagnose_result"]["value"];
    py::object xs = v["x"], ys = v["y"], title = v["title"];
    py::object plt = G("plt");
    glue::figure(plt, a["figsize"], [&] {
        plt.attr("bar")(xs, ys);
        plt.attr("title")(title, py::arg("fontsize") = 15);
        plt.attr("ylabel")("PSI", py::arg("fontsize") = 12);
        plt.attr("xticks")(py::arg("rotation") = 45);
    });
    return py::none();
}

py::object plot_perf(const Args& a) {
    py::object v = a["diagnose_result"]["value"];
    py::object edges = v["bin_edges"], acc = v["accuracy"], conf = v["confidence"], count = v["count"];
    py::object title = v["title"];
    glue::figure(G("plt"), a["figsize"], [&](py::object fig) {
        py::object top = fig.attr("add_subplot")(2, 1, 1);
        top.attr("bar")(centers(edges), acc, py::arg("width") = widths(edges), py::arg("edgecolor") = "white",
                        py::arg("label") = "Accuracy");
        top.attr("plot")(centers(edges), conf, py::arg("color") = "red", py::arg("marker") = "o",
                         py::arg("label") = "Mean Confidence");
        top.attr("set_ylim")(0, 1.05);
        top.attr("set_title")(title, py::arg("fontsize") = 15);
        top.attr("set_ylabel")("Accuracy", py::arg("fontsize") = 12);
        top.attr("legend")();
        py::object bottom = fig.attr("add_subplot")(2, 1, 2, py::arg("sharex") = top);
        bottom.attr("bar")(centers(edges), count, py::arg("width") = widths(edges), py::arg("edgecolor") = "white");
        bottom.attr("set_xlabel")("Confidence", py::arg("fontsize") = 12);
        bottom.attr("set_ylabel")("Count", py::arg("fontsize") = 12);
    });
    return py::none();
}

py::object plot_calibration(const Args& a) {
    py::object v = a["diagnose_result"]["value"];
    py::object pp = v["prob_pred"], pt = v["prob_true"], cp = v["prob_pred_calibrated"], ct = v["prob_true_calibrated"];
    py::object b = v["brier"], bc = v["brier_calibrated"], title = v["title"];
    py::object plt = G("plt");
    glue::figure(plt, a["figsize"], [&] {
        plt.attr("plot")(glue::list_of({py::int_(0), py::int_(1)}), glue::list_of({py::int_(0), py::int_(1)}),
                         py::arg("color") = "grey", py::arg("linestyle") = "--", py::arg("label") = "Perfect");
        plt.attr("plot")(pp, pt, py::arg("marker") = "o", py::arg("label") = py::str("Original ({:.4f})").format(b));
        plt.attr("plot")(cp, ct, py::arg("marker") = "s", py::arg("label") = py::str("Calibrated ({:.4f})").format(bc));
        plt.attr("title")(title, py::arg("fontsize") = 15);
        plt.attr("xlabel")("Mean Predicted Probability", py::arg("fontsize") = 12);
        plt.attr("ylabel")("Fraction of Positives", py::arg("fontsize") = 12);
        plt.attr("legend")(py::arg("title") = "Brier Loss");
    });
    return py::none();
}

py::object plot_marginal(const Args& a) {
    py::object v = a["diagnose_result"]["value"];
    py::object edges = v["bin_edges"], count = v["count"], flagged = v["flagged"], mean_u = v["mean_uncertainty"];
    py::object title = v["title"], name = v["feature_name"], uname = v["uncertainty_name"];
    glue::figure(G("plt"), a["figsize"], [&](py::object fig) {
        py::object top = fig.attr("add_subplot")(2, 1, 1);
        top.attr("bar")(centers(edges), count, py::arg("width") = widths(edges), py::arg("edgecolor") = "white",
                        py::arg("label") = "All Samples");
        top.attr("bar")(centers(edges), flagged, py::arg("width") = widths(edges), py::arg("edgecolor") = "white",
                        py::arg("color") = "red", py::arg("label") = "Unreliable Samples");
        top.attr("set_title")(title, py::arg("fontsize") = 15);
        top.attr("set_ylabel")("Count", py::arg("fontsize") = 12);
        top.attr("legend")();
        py::object bottom = fig.attr("add_subplot")(2, 1, 2, py::arg("sharex") = top);
        bottom.attr("plot")(centers(edges), mean_u, py::arg("marker") = "o");
        bottom.attr("set_xlabel")(py::str(name), py::arg("fontsize") = 12);
        bottom.attr("set_ylabel")(py::str("Mean ") + py::str(uname), py::arg("fontsize") = 12);
    });
    return py::none();
}

}  // namespace

void register_reliability_graph(py::module_& m) {
    py::object cls = glue::new_class(m, "ReliabilityGraph", py::tuple(), nullptr);
    glue::def_static(cls, "plot_psi(diagnose_result, figsize=(8, 6))", plot_psi);
    glue::def_static(cls, "plot_perf(diagnose_result, figsize=(8, 9))", plot_perf);
    glue::def_static(cls, "plot_calibration(diagnose_result, figsize=(8, 6))", plot_calibration);
    glue::def_static(cls, "plot_marginal(diagnose_result, figsize=(8, 9))", plot_marginal);
}

}  // namespace orvex::reliability
