// What the files of CompareAPI share: the kept runs, the task test and the comparison charts.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "module.hpp"

namespace orvex::compare_api {

bool is_text(py::handle v, const char* text);
// The object `run` kept on self as `kept`; nothing, after "Please run <run>() first" is
// printed, when it has not run.
std::optional<py::object> kept_by(py::handle self, const char* kept, const char* run);
// Whether the compared models are regressors as `regression` asks; when not, the view
// says so and draws nothing.
bool task_fits(py::handle self, bool regression, const char* refusal);
py::tuple default_figsize();

// The comparison charts: one figure of the default size, drawn by body(plt), then its
// legend when asked, its title (fontsize 15) and axis labels (fontsize 12).
struct ChartText {
    const char* title;
    const char* xlabel;
    const char* ylabel;
    bool legend = true;
};

void chart(const ChartText& text, const std::function<void(py::handle)>& body);
// Bars of each series side by side per model; a legend names them when there are several.
void grouped_bars(py::handle plt, const py::list& models, const std::vector<std::pair<const char*, py::list>>& series);

// The reliability runs and their views.
py::object reliability(const Args& a);
py::object reliability_coverage(const Args& a);
py::object reliability_bandwidth(const Args& a);
py::object reliability_perf(const Args& a);

}  // namespace orvex::compare_api
