// Shared declarations of the checkup_desk module's files.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "shared/kept_state.hpp"

namespace orvex::checkup_desk {

namespace py = pybind11;
using glue::Args;

using glue::G;

// CheckupDesk: the constructor, the seven runs and the dispatch (desk.cpp), then the
// eighteen views (views.cpp), defined in the class's method order.
void register_checkup_desk(py::module_& m);

// The pipeline of the desk's model, as the experiment registered it.
py::object pipeline_of(py::handle self);
// The feature names of the desk's model, as its pipeline gives them.
py::list model_features(py::handle self);
// A shift view's feature must be one of `names`: FeatureError naming `arg` and the names.
py::object require_shift_feature(py::handle names, py::handle feature, const char* arg);
// The share of worst samples: a number in (0, 1], else an error naming `arg`.
void require_worst_share(py::handle share, const char* arg);

// A run of the desk (a method named as the run) and its views: the run's evidence is the
// desk's model as its pipeline holds it and the experiment's data and split. A view
// repeats the run with the settings it was given when either changed since.
glue::Impl desk_run(const char* run, glue::Impl impl);
glue::Impl desk_view(const char* run, glue::Impl view);

// The views, each defined on cls under its name.
void def_resilience_views(py::object cls);
void def_reliability_views(py::object cls);
void def_robustness_views(py::object cls);
void def_weakspot_views(py::object cls);
void def_overfitting_views(py::object cls);
void def_residual_views(py::object cls);
void def_accuracy_views(py::object cls);

}  // namespace orvex::checkup_desk
