// Settings checked at the door wherever they enter: the searches' settings of the slicers,
// the gap detectors, their facades and the experiment's runs (a bad value would otherwise pass
// unnoticed, e.g. a negative min_support finds the whole range weak, a NaN ratio finds nothing,
// or fail deep in numpy or scikit-learn in their words), and the models' layer-size lists,
// which the constructors, the training card and the tuning card all take.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "glue/pyclass.hpp"

namespace orvex::shared {

namespace py = pybind11;

// One setting by its name: threshold_ratio a finite number >= 0; min_support an integer
// >= 0; n_bins, max_depth and n_neighbors integers >= 1 (int or numpy integer, never bool);
// random_state None, an integer from 0 to 2**32 - 1 or a numpy RandomState (what
// scikit-learn seeds from). Other names pass. ValueError "<name> must be ..., got <repr>".
void check_setting(const char* name, py::handle value);
// None or an integer (not bool) from 0 to 2**32 - 1: a seed that numpy, scikit-learn and
// Python's random all take. Each door words its own refusal.
bool plain_seed(py::handle value);
// check_setting on each named argument of `a`.
void check_settings(const glue::Args& a, std::initializer_list<const char*> names);
// check_setting on each named attribute of `obj`.
void check_setting_attrs(py::handle obj, std::initializer_list<const char*> names);

// A list of layer sizes: a non-empty list or tuple of integers >= 1 (never bool).
bool is_size_list(py::handle value);

// A tree's min_samples_leaf for a min_support: 1 for 0 (support 0 asks for no floor),
// else the value itself.
py::object leaf_size(py::handle min_support);

// The seed of the slicers' and detectors' search trees, whose signatures take none: a
// tree breaks ties between equally good splits at random, so it is seeded for one
// input to give one answer.
inline constexpr int kTreeSeed = 0;

}  // namespace orvex::shared
