// DataDescriber's pieces that its profile of a Dask frame shares with the one in memory.
#pragma once

#include "module.hpp"

namespace orvex::profiling {

namespace describing {

bool holds_flags(py::object col);
// The column's values as a number array, or None for the text path; `weights`, where given,
// the rows each value stands for.
py::object numeric_values(py::object col, py::handle weights = py::none());
py::object empty_three_resolution();
py::list top5(const Counted& c, bool stable);
py::object bar_data(const Counted& c);
void refuse_complex(py::object values, py::handle label);
// profiling_describe's sections of a column on the text path, from its counted values.
void text_plots(py::dict cat, py::dict num, const Counted& c);
py::dict new_record(py::ssize_t i);
py::tuple result(py::dict payload);

enum class Profile { describe, onetype, plots };
// The profile of a Dask frame (self.data): describe, describe_onetype (with meta_info) or
// profiling_describe, equal to the one of the frame in memory.
py::object dask_describe(py::object self, Profile kind, py::object meta_info);

}  // namespace describing

void register_dask_profile_steps(py::module_& m);

}  // namespace orvex::profiling
