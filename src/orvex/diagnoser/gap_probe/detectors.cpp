// The small steps the histogram and tree detectors, the facades and the graph share.
#include <string>
#include <vector>

#include "detectors.hpp"
#include "shared/region_map.hpp"
#include "orvex/core/region_grid.hpp"

namespace orvex::gap_probe {

// Runs the __init__ that follows cls in the method resolution order of self; cls must be the class
// whose own __init__ is running, since passing type(self) would make a subclass call itself again.
void init_detector(py::object cls, const Args& a) {
    glue::builtin("super")(cls, a.self())
        .attr("__init__")(py::arg("estimator") = a["estimator"], py::arg("feature_names") = a["feature_names"],
                          py::arg("mode") = a["mode"], py::arg("n_neighbors") = a["n_neighbors"],
                          py::arg("threshold_ratio") = a["threshold_ratio"], py::arg("threshold") = a["threshold"],
                          py::arg("min_support") = a["min_support"], py::arg("n_bins") = a["n_bins"],
                          py::arg("score_config") = a["score_config"]);
}

// Collapses _sign to exactly -1 or 1: -0.5 gives -1, while zero counts as positive.
int sign_of(py::object self) {
    return glue::number(self.attr("_sign"), "_sign") < 0 ? -1 : 1;
}

std::vector<int64_t> fidx_of_detector(py::object self) {
    return glue::integers_of(self.attr("fidx"), "a position of fidx");
}

// Keeps the order and repeats of idx: positions {2, 0, 2} over values 5, 6, 7 give 7, 5, 7. Each
// position must lie within a, as none is checked here.
py::array_t<double> gather(const glue::F64Array& a, const std::vector<int64_t>& idx) {
    py::array_t<double> out(static_cast<py::ssize_t>(idx.size()));
    double* o = out.mutable_data();
    const double* src = a.data();
    for (std::size_t i = 0; i < idx.size(); ++i) o[i] = src[idx[i]];
    return out;
}

// str() lets names that are not strings serve as labels, so an integer column 3 becomes "3".
std::string feature_label(py::handle names, py::handle position) {
    return py::str(py::reinterpret_borrow<py::object>(names)[position]);
}

std::vector<double> rule_curve(std::span<const double> grid, py::handle rule_list, double feature_max,
                               const glue::F64Array& values, py::handle score_diff) {
    // Held in a local because the span passed below only views its buffer.
    glue::F64Array gaps = glue::as_f64_1d(score_diff, "score_diff");
    // Values and gaps pair up by position, so unequal lengths are refused before either span is
    // read.
    if (gaps.size() != values.size())
        throw py::value_error("score_diff needs one gap per row of x: " + std::to_string(gaps.size()) + " for " +
                              std::to_string(values.size()) + " rows");
    return core::score_curve(grid, shared::curve_rules(rule_list), feature_max, glue::span_of(values),
                             glue::span_of(gaps));
}

}  // namespace orvex::gap_probe
