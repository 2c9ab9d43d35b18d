// What the leaf plots' files share: a column read as numbers, the sentences said with a figure,
// the figure itself, and the views of a Dask frame.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "label_fitting.hpp"
#include "levels.hpp"
#include "module.hpp"
#include "shared/dask_door.hpp"

namespace orvex::profiling {

// A column read as numbers for a numeric view: dates and periods as day numbers (on a date
// axis), durations in the unit that fits their span (named in the axis label), numbers among a
// few texts with those texts missing; any other values as they are.
struct Numbers {
    py::object values;
    py::object label;  // the axis label: the name, with the durations' unit
    bool dates = false;
    std::size_t texts = 0;  // texts read as missing
    py::list examples;      // a few of them
    bool more = false;      // and others
};

// `weights`, where given, the rows each value of x stands for (a Dask frame's distinct values).
Numbers numbers_of(py::object x, py::object name, py::handle weights = py::none());
void date_axis(py::object fig, bool along_x);
std::string counted(size_t n);
std::size_t count_true(py::object flags);
// The rows of `flags` that are set, each value standing for its weight's rows where weights are given.
std::size_t rows_where(py::object flags, py::handle w);
std::string missing_words(std::size_t missing, std::size_t n, const Numbers& num);
py::object say(const std::string& text);
void say_texts(py::object name, const Numbers& num, std::size_t n);
py::object present_rows(py::object x);
void say_categories(py::object name, py::object x, py::handle weights = py::none());

// A leaf's figure through pyplot: body(plt) (or body(plt, fig)) draws, then the axis labels
// given are set (matplotlib's own font size); categories along x (or y) keep apart.
template <class Body>
py::object leaf_figure(const Args& a, py::object xlabel, py::object ylabel, Body&& body, bool categories_x = false,
                       bool categories_y = false) {
    py::object plt = G("plt");
    return glue::figure(plt, a["figsize"], [&](py::object fig) {
        if constexpr (std::is_invocable_v<Body, py::object, py::object>)
            body(plt, fig);
        else
            body(plt);
        py::object ax = fig.attr("gca")();
        if (categories_x) fit_labels(fig, ax, true);
        if (categories_y) fit_labels(fig, ax, false);
        // Named once the figure has its size: a long name is shortened to the axes' length.
        if (xlabel) axis_label(fig, ax, true, xlabel);
        if (ylabel) axis_label(fig, ax, false, ylabel);
    });
}

py::object dask_frame(py::object self);
// A leaf's named column as rows: the values at hand (no weights, n their count) for a table in
// memory; a Dask frame's distinct values with the rows each stands for, read in one pass.
WeightedColumn column_rows(py::object self, py::object name, const char* what);
// numpy's rules for bins read every row: distinct values weighted by their rows take a count or
// the edges.
void refuse_weighted_bins(py::object bins);
// `most` bounds the values counted past the distinct cap (the most frequent; fc.past then set).
Levels dask_levels(py::object self, py::object name, const char* what, FrequentColumn& fc, std::size_t most);
// The leaf that reads the rows a view draws one by one (feature_name0 and feature_name1): the
// leaf itself over a table in memory, every row at hand; over a Dask frame, the named leaf class
// over a bounded random sample of its rows (every row where it has no more), each column of its
// dtype, the sample said under the figure.
struct DrawnRows {
    py::object leaf;
    shared::DaskSample sample;
    void say_sample() const;
};
DrawnRows drawn_rows(const Args& a, const char* leaf);

}  // namespace orvex::profiling
