// The levels of a coded column. The experiment's data set codes each text or category column
// 0, 1, ... in its values' order and keeps the values as `cfeature_levels` ({feature name: its
// levels in code order}); a diagnoser handed them as `feature_levels` names the levels where it
// would show codes: a region's range in its table, the ticks of its figures.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace orvex::shared {

namespace py = pybind11;

// The levels of feature `name` in `levels` (a dict {feature name: levels}); an empty list where
// there are none (levels None or not a dict, the name not among its keys).
py::list levels_of(py::handle levels, py::handle name);

// Levels given for the searched features `fnames` (names among `names`) must name the codes
// of their columns on every side (table, its argument name): whole numbers 0 .. levels - 1,
// or missing. ValueError naming the column otherwise (a continuous column, or more codes than
// levels), before a table would show a wrong level or none.
void check_level_codes(py::handle levels, py::handle fnames, py::handle names,
                       std::initializer_list<std::pair<py::handle, const char*>> sides);

// What a region holds of a coded feature: "size in {medium, large}", the levels whose codes c
// lie in its bounds (lb <= c < ub, or c <= ub for a closed top) in their order; a long set
// is folded ("{a, b, c, …, z} (12 levels)").
std::string levels_in(const std::string& name, const py::list& levels, double lb, double ub, bool closed);
// The same text for the levels whose code c has in[c] set; and which of n codes lie in the bounds.
std::string levels_text(const std::string& name, const py::list& levels, const std::vector<bool>& in);
std::vector<bool> codes_in(std::size_t n, double lb, double ub, bool closed);

// The labels of `codes` (numbers, NaN for missing): each code's level, shortened as a tick
// shows it; "(missing)" for NaN; a code no level has as its number.
py::list code_labels(const py::list& levels, py::handle codes);

// The ticks of the codes lo..hi on a figure's axis (ax.xaxis or ax.yaxis), labelled by their
// levels (shortened, thinned out where too many stand side by side); nothing for no levels.
// `rotate`: an x axis turns its labels when they would crowd. Given the bin edges the figure
// draws the codes in, each level stands at the centre of its bin (at a band's edge a name
// reads as the neighbour's), while every level has a bin of its own; else at its code.
void label_codes(py::handle axis, const py::list& levels, double lo, double hi, bool rotate,
                 const std::vector<double>& edges = {});

}  // namespace orvex::shared
