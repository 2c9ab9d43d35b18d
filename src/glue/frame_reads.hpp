// Frames read by column name (a test table in the columns of the train table, feature names
// that are a frame's columns, a table as the model was fitted on it), and the refusal of a
// Dask table where a method would have to gather it into memory.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "glue/pyclass.hpp"

namespace orvex::glue {

namespace py = pybind11;

// Declares, where a module binds `cls`, that the class reads a Dask table where it lies: the
// refusal of a Dask table names it (as `said`, its name when empty), after the classes of its
// module with a lower `place`, the modules in the order of their names.
void takes_dask(py::handle cls, int place, const std::string& said = "");
// A Dask collection (DataFrame, Series, Array), known by its type's module, so that nothing
// imports Dask to ask.
bool is_dask(py::handle v);
// The one refusal of a Dask table where a method would have to gather it into memory: a
// ValueError naming the argument and the classes that take one. Nothing for anything else.
void refuse_dask(py::handle v, const std::string& name);
// A frame whose column names mix kinds (0 and "b"): scikit-learn refuses it at every fit and
// predict, so it is refused at the door, naming the kinds and how to mend them.
void refuse_mixed_names(py::handle x, const std::string& name);
// x read in the columns of `reference` by name, when both are DataFrames: x itself when it
// has reference's columns in reference's order, else x with them in that order. Other
// columns are a ValueError naming them: "test_x must hold the columns of train_x, as frames
// are read by column name: missing 'income'; not in train_x: 'salary'". Anything but two
// frames (pandas or Dask) is x itself: arrays are read by position.
py::object columns_by_name(py::handle x, const std::string& x_name, py::handle reference, const std::string& ref_name);
// The feature names of table x (argument x_name). Where x is a frame whose columns carry
// names (not pandas' default 0, 1, ...), its columns name themselves: names None gives the
// frame's own names; names that are its columns in another order are read by name, so the
// frame's order comes back; any other names are a ValueError naming them: "feature_names
// must be the column names of train_x, as a frame's columns are read by name: not in
// train_x: 'salary'; not named: 'income'". Elsewhere the names as given (None stays None).
py::object frame_feature_names(py::handle names, py::handle x, const std::string& x_name);
// x as the model reads it: a frame holding the columns the model was fitted on (its
// feature_names_in_) in another order comes back in the model's order; anything else is x.
py::object in_model_order(py::handle model, py::handle x);
// x handed to the model as it was fitted, so it reads the columns as then and warns of no
// names: a matrix given to a model fitted on a frame (feature_names_in_, as many as x's
// columns) becomes a frame under those names; a frame given to one fitted on a matrix
// (n_features_in_ without feature_names_in_) becomes its matrix. Anything else is x.
py::object as_fitted(py::handle model, py::handle x);
// The train_x and test_x arguments of a method taking (train_x, ..., test_x, ...), as every
// step after the door reads them (the model's predictions too): frame_missing_as_nan of each,
// test_x in the columns of train_x as columns_by_name reads it.
py::object read_train_x(const Args& a);
py::object read_test_x(const Args& a);

}  // namespace orvex::glue
