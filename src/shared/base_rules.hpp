// Rules that the slicer base and the gap-detector base share.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "glue/pyclass.hpp"
#include "shared/region_stats.hpp"

namespace orvex::shared {

namespace py = pybind11;

// The threshold ratio as stored: its reciprocal when greater scores are better
// (sign > 0) and the ratio is positive, so that threshold_ratio * mean score serves
// both directions.
py::object stored_ratio(py::handle sign, py::object ratio);

// sign * value <= sign * threshold on the object's `_sign` and `threshold`: the value
// is on the flagged side (weak, or past the gap threshold); equality counts.
bool past_threshold(py::object self, py::handle value);

// A bound of a box test as a number; a missing or non-numeric bound is a TypeError,
// as the comparison with it would be.
double bound_value(py::handle v, const char* name);

// get_index(x, lb1, ub1, lb2=None, ub2=None, right=False): positions of x inside the
// box's active interval (the first with one slicing feature, else the second).
py::object box_index(const glue::Args& a);

// Region-stat keys of one side, "<side><score_name> All" and "<side><score_name>",
// joined as text (a score name that is not text fails there).
shared::SideKeys side_keys(const char* side, py::handle score_name);

// `fnames` when the `hook` that self's class uses is the one of a class named in `classes`
// (looked up in this extension module when the call runs), else None: a hook of a
// subclass may read the names its own way, so only the module's own searches check them.
py::object names_read_by(py::handle self, const char* hook, std::initializer_list<const char*> classes,
                         py::handle fnames);

}  // namespace orvex::shared
