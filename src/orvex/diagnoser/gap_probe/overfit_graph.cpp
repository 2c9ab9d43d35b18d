// OverfitGraph: draws gap records handed over in envelopes, the comparison of several
// models, and the printout of a region result.
#include <string>

#include "detectors.hpp"
#include "glue/figure.hpp"

namespace orvex::gap_probe {

namespace {

using py::arg;

py::object plot_overfit(const Args& a) {
    // The record's own n_bins caps the histogram panels.
    return draw_gap_figure(glue::FieldSource::keys(a["diagnose_result"]["value"]), a["figsize"], a["grid"],
                           a["plot_response"], GapFigureStyle());
}

py::object plot_overfit_comp(const Args& a) {
    py::object rec = a["diagnose_result"]["value"];
    py::object plt = G("plt");
    py::object table = G("pd").attr("DataFrame")(rec["data"], arg("columns") = py::make_tuple("Model Name", "x", "gap"));
    table["gap"] = table["gap"].attr("astype")("float64");
    table["x"] = table["x"].attr("astype")("float64");
    glue::figure(
        plt, a["figsize"],
        [&] {
            G("sns").attr("lineplot")(arg("data") = table, arg("x") = "x", arg("y") = "gap", arg("hue") = "Model Name",
                                      arg("style") = "Model Name", arg("linewidth") = 2);
        },
        {.title = rec["title"], .xlabel = rec["xlabel"], .ylabel = rec["ylabel"]});
    return py::none();
}

py::object plot_result(const Args& a) {
    py::object res = a["diagnose_result"]["value"];
    py::object type = res["type"];
    py::object score_name = res["score_name"];
    py::object threshold = res["threshold"];
    std::string thr = py::str(glue::builtin("format")(threshold, "0.5f"));
    py::str line = py::str(type) + py::str(" Regions cut-off at test - train ") + py::str(score_name) +
                   py::str(" gap: ") + py::str(thr);
    py::print(line);
    py::object data = res["data"];
    // A sentence reaches the user through the figure view beside this printout.
    G("display")(py::isinstance<py::str>(data) ? G("widgets").attr("HTML")(arg("value") = "") : data);
    return py::none();
}

}  // namespace

void register_overfit_graph(py::module_& m) {
    py::object cls = glue::new_class(m, "OverfitGraph", py::tuple(), nullptr);
    glue::def_static(cls, "plot_overfit(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False)",
                     plot_overfit);
    glue::def_static(cls, "plot_overfit_comp(diagnose_result, figsize=(8, 12))", plot_overfit_comp);
    glue::def_static(cls, "plot_result(diagnose_result)", plot_result);
}

}  // namespace orvex::gap_probe
