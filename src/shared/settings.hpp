// Settings checked where they enter: the seed of the models, the splits and the experiment,
// and the models' layer-size lists, which the constructors, the training card and the tuning
// card all take. The searches' settings (threshold_ratio, min_support, n_bins, ...) are
// checked by the door from the rules their signatures declare (glue/door_rules.hpp).
#pragma once

#include <pybind11/pybind11.h>

namespace orvex::shared {

namespace py = pybind11;

// random_state: None, an integer from 0 to 2**32 - 1 or a numpy RandomState (what
// scikit-learn seeds from); ValueError "random_state must be ..., got <repr>".
void check_random_state(py::handle value);
// None or an integer (not bool) from 0 to 2**32 - 1: a seed that numpy, scikit-learn and
// Python's random all take. Each door words its own refusal.
bool plain_seed(py::handle value);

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
