// The levels of a leaf plot's category column, and their folding: a column with more values
// than a view draws keeps its most frequent ones and sums the rest into one "other".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "module.hpp"
#include "orvex/core/profile.hpp"
#include "shared/figure_bounds.hpp"

namespace orvex::profiling {

// A column's distinct present values in their order, then its missing values as one last
// value, with their counts, texts and (when asked) each row's position.
struct Levels {
    Counted c;
    py::list texts;
    bool missing = false;  // the last value stands for the missing ones
};

// The levels of the values x, numbers labelled as briefly as tells them apart.
Levels levels_of(py::object x, bool with_codes);
// The levels of x, the values (or some rows) of the named column, in the order of an ordered
// `category` column's dtype (kept by the constructor under the column's position), the missing
// values still last; in its values' order otherwise.
Levels category_levels(py::object self, py::object name, const char* what, py::object x, bool with_codes);

// A legible stacked bar: at most this many bars and stacked levels (ten: the colours of the
// default cycle).
inline constexpr std::size_t kMaxBars = 20;
inline constexpr std::size_t kMaxLevels = 10;
// The most categories an axis sets apart: the largest figure's side, less its margins, at
// 4 px a category (the bars along x). The most boxes: seaborn takes some 5 ms to build and
// draw a box, so a view of more would not answer within two seconds.
inline constexpr std::size_t kMostBars =
    static_cast<std::size_t>((shared::kMaxFigureWidthPx - 100) / shared::kLeastCategoryPx);
inline constexpr std::size_t kMostRows =
    static_cast<std::size_t>((shared::kMaxFigureHeightPx - 100) / shared::kLeastCategoryPx);
inline constexpr std::size_t kMostBoxes = 100;

// The most categories a view draws of a column, `most`; kMaxBars where its values are nearly
// all distinct (more than kMaxBars of them, fewer than two rows each on average): hundreds of
// bars or boxes of a row or two each tell nothing apart and make a figure no page shows.
std::size_t legible_bound(const Levels& l, std::size_t most);
// The same of a column of `levels` values over `rows` rows.
std::size_t legible_bound(std::size_t levels, int64_t rows, std::size_t most);
// The sentence a view of such a column says, naming what it drew; empty for any other column.
std::string nearly_distinct_words(py::handle name, const Levels& l, std::size_t most);

// The levels folded onto at most `bound` (>= 2).
core::Folded folded(const Counted& c, std::size_t bound);
// The folded values in the order drawn, each by its folded index: the kept ones, "other",
// and the missing values last when they are kept.
std::vector<std::size_t> drawn_order(const Levels& l, const core::Folded& f);
// The texts in the order drawn; "other" never equals a kept text.
py::list folded_texts(const Levels& l, const core::Folded& f, const std::vector<std::size_t>& order);
// Per folded value in the order drawn, the rows it holds.
std::vector<int64_t> folded_counts(const Levels& l, const core::Folded& f, const std::vector<std::size_t>& order);
// Each level's place among the categories drawn, and their texts: beyond `most`, the rarest
// levels are one, "other".
std::pair<std::vector<int64_t>, py::list> level_places(const Levels& l, std::size_t most);

}  // namespace orvex::profiling
