// The three views of ProfilingAPI; they draw with orvex.data.profiling.
#include "module.hpp"

#include "glue/arrays.hpp"

namespace orvex::profiling_api {

namespace {

using glue::G;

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

py::object plot_columns(const char* cls, const Args& a, py::list columns) {
    py::object df = frame_of(a);
    return G(cls)(py::arg("data") = df, py::arg("meta_info") = meta_info(df)).attr("plot")(columns);
}

py::object univariate(const Args& a) { return plot_columns("UnivariatePlot", a, glue::list_of({a["feature"]})); }

py::object bivariate(const Args& a) {
    return plot_columns("BivariatePlot", a, glue::list_of({a["feature_1"], a["feature_2"]}));
}

py::object multivariate(const Args& a) {
    py::object kind = a["plot_type"];
    bool known = py::isinstance<py::str>(kind) &&
                 (kind.cast<std::string>() == "Correlation Heatmap" || kind.cast<std::string>() == "Correlation Graph");
    if (!known)
        throw py::value_error("plot_type must be \"Correlation Heatmap\" or \"Correlation Graph\", not " +
                              glue::repr_text(kind));
    return G("MultivariatePlot")(py::arg("data") = frame_of(a)).attr("plot")(kind);
}

}  // namespace

void def_plot_methods(py::object cls) {
    glue::def_method(cls, "univariate_plot(self, feature)", univariate);
    glue::def_method(cls, "bivariate_plot(self, feature_1, feature_2)", bivariate);
    glue::def_method(cls, "multivariate_plot(self, plot_type)", multivariate);
}

}  // namespace orvex::profiling_api
