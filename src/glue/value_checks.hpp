// The checks of one value at a door: a model name, a feature name or pair, a count, a flag,
// a fitted object, a model's predictions against its response. checks.hpp includes this
// header, so a module that checks tables has these too.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace orvex::glue {

namespace py = pybind11;

// A name as a user wrote it, quoted: numpy's text scalars shown as plain text.
std::string name_text(py::handle v);
// Position of `feature` among `names`. An unknown name raises FeatureError (a ValueError,
// and an IndexError as a failed list lookup is) listing the known names; `what` is the
// argument that named it.
int64_t feature_position(py::handle names, py::handle feature, const std::string& what);
// One feature name or a sequence of names, as a list: a text is one name; a sequence of
// names (list, tuple, array) is the list of them. Anything else (a number, bytes, a dict,
// a set, None) is a TypeError naming `what` and what it takes.
py::list feature_names_arg(py::handle v, const std::string& what);
// The two names of a pair argument (a list or tuple of feature names; further items are
// not read): a TypeError naming `what` for anything but a sequence, and for fewer than two
// names a FeatureError (a ValueError, and the IndexError a failed item lookup is).
std::pair<py::object, py::object> feature_pair(py::handle pair, const std::string& what);

// The squared differences of a response and a model's predictions (both numbers) must not
// overflow float64: ValueError "<who>'s squared errors overflow for 3 of 40 <rows>: ...".
// Labels or predictions that are not numbers are left alone.
void check_square_overflow(py::handle label, py::handle pred, const std::string& who, const char* rows);
// Runs f; a ValueError that names "the model" is raised again naming model <name> instead,
// for the classes that compare several models.
void naming_model(py::handle name, const std::function<void()>& f);

// A one-dimensional sequence of numbers as float64 (NaN allowed); ValueError naming `what`.
py::object numbers_1d(py::handle v, const std::string& what);

// The value of an integer (int or numpy integer, not bool) that fits in 64 bits; nullopt for
// anything else.
std::optional<int64_t> plain_integer(py::handle v);

// A positive integer (int or numpy integer, not bool) up to `cap`; else ValueError
// "<message>, got <repr>".
int64_t positive_int(py::handle v, int64_t cap, const std::string& message);

// A bin count over `samples` values: a positive integer (not bool) no larger than the
// sample count, since further bins add nothing; ValueError naming bins and the count.
int64_t checked_bins(py::handle bins, int64_t samples);

// [name], or None for None: one optional feature as Door::fnames.
py::object one_name(py::handle name);

// A class given where a model instance is wanted: TypeError "<what> is a class, not an
// instance: got <class ...>; pass an instance, e.g. Name()".
void require_instance(py::handle v, const std::string& what);

// A flag: True or False, a Python or numpy bool (a text such as "no" would read as true);
// TypeError "<what> must be True or False, got 'no'" otherwise. `bits`: the integers 0 and
// 1 pass too (a door that has always taken them).
bool flag(py::handle v, const std::string& what, bool bits = false);
// The package's FeatureError, orvex.FeatureError (ValueError and IndexError).
py::handle feature_error_type();
// A model's name is a key of the registered models: a list or another unhashable value is a
// TypeError "<arg> must be the name of a registered model, got ['lin']".
void check_model_name(py::handle name, const std::string& arg);
// Raises FeatureError with `msg`: every refusal of a name that is no feature.
[[noreturn]] void raise_feature_error(const std::string& msg);

// The guard of a method that needs an earlier step (fit, or a run): true when self has
// `kept`. Otherwise raises `type` with `text`; with `say` it prints `text` and gives false
// (a view before its run). The defaults are scikit-learn's NotFittedError (a ValueError and
// an AttributeError) and "This <class> is not fitted yet; call fit first."
struct Unfitted {
    std::string text{};
    py::handle type{};
    bool say = false;
};
bool check_fitted(py::handle self, const char* kept, const Unfitted& how = {});

}  // namespace orvex::glue
