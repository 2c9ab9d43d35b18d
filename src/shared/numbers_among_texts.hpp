// A column of numbers with a few texts among them ("n/a", "-", "?"), as a user's file holds
// it: read as numbers, the texts missing. The type stand-in and the profiling views share
// the rule, so a column the one calls numerical the other draws as numbers.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>

namespace orvex::shared {

namespace py = pybind11;

struct NumbersAmongTexts {
    py::object numbers;   // numpy float64 array, one per value; texts and missing values NaN
    std::size_t texts = 0;  // values that are texts and no number
    py::list examples;    // up to three of those texts, distinct, in order of appearance
    bool more = false;    // more distinct texts than those
};

// For general objects of which at least one is a number, the rest missing or texts that read as
// no number, at most one present value in ten; nullopt for anything else (numbers of a numeric
// dtype, texts only, numerals or flags among the numbers).
// `weights`, where given, holds how many rows each value stands for (distinct values of a
// table's merged parts): the share of texts is read over those rows.
std::optional<NumbersAmongTexts> numbers_among_texts(py::handle values, py::handle weights = py::none());
// The same reading however many the texts: for a column the rule leaves as texts (more than
// one text in ten), what it holds, so a view of its values as categories can say why.
std::optional<NumbersAmongTexts> numbers_beside_texts(py::handle values, py::handle weights = py::none());

}  // namespace orvex::shared
