// Input checks at a method's door: shapes, lengths, numbers and feature names are
// tested before any work is done and before anything is stored on self, and each
// failure is a ValueError naming the argument (and the feature, with its position).
// The checks of one value (a name, a count, a flag, a fitted guard) are in value_checks.hpp,
// those of a response and of predictions in response_checks.hpp, frames read by name in
// frame_reads.hpp.
//
// One call at the top of a method, e.g. for fit(self, train_x, train_y, test_x, test_y, fnames):
//   glue::check_train_test(a, {.fnames = a["fnames"]});
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "glue/frame_reads.hpp"
#include "glue/response_checks.hpp"
#include "glue/value_checks.hpp"

namespace orvex::glue {

namespace py = pybind11;

// A two-dimensional table handed to a method, by its argument name.
struct Table {
    py::object array;  // the DataFrame or array as given, else np.asarray of it
    std::string name;
    int64_t rows = 0;
    int64_t cols = 0;
};

// x as a table; ValueError "<name> must be two-dimensional (rows x features), got N dimensions",
// or for a frame that repeats a column name "<name> has 2 columns named 'a' (columns 0 and 2); ...".
Table check_table(py::handle x, const std::string& name);
// The one wording of that refusal, for a site that raises it itself (or as another type):
// "<name> must be two-dimensional (rows x features), got 1 dimension".
std::string not_two_dimensional(const std::string& name, int64_t ndim);
// x as rows of whatever kind: its length (first dimension); ValueError when it has none.
Table check_rows(py::handle x, const std::string& name);
// The one count of a door: how many samples (rows, values) numpy reads from v, as
// scikit-learn's _num_samples counts them: an array's or pandas object's first dimension,
// what an object's __array__ gives (read once here), else len(v). None for a scalar, None,
// or what numpy cannot read.
std::optional<int64_t> num_samples(py::handle v);
// ValueError "<y_name> must hold one response per row of <x>: <y_name> has 128 values but
// <x> has 133 rows" (or "... is a scalar"/"is None").
void check_length(py::handle y, const std::string& y_name, const Table& x);
// Column c of t must hold numbers; with `finite` also no NaN or inf. The ValueError names
// the table, the feature and its position, e.g.
//   "train_x column 2 ('region') must hold numbers: could not convert string to float: 'north'"
//   "train_x column 0 ('bmi') is not finite: NaN at row 17; a searched column must hold finite numbers"
// With `missing_ok` a NaN (a missing value) passes the finite test; inf does not.
void check_column(const Table& t, int64_t c, py::handle feature, bool finite, bool missing_ok = false);
// Column c of t as numbers (a missing value as NaN), refused as check_column refuses it: text,
// dates or durations.
py::array column_numbers(const Table& t, int64_t c, py::handle feature);
// Every column of t must hold numbers (dtype test; only non-numeric columns are converted).
void check_numeric(const Table& t, py::handle names);
// The name of column c for messages: the DataFrame's column, else names[c] when `names`
// holds one name per column, else X<c>.
py::object column_name(const Table& t, int64_t c, py::handle names);
// How table_f64 words a column that fails: as check_column does, or the models' short form.
enum class Words { Door, Short };
struct Cells {
    bool finite = true;  // no NaN or inf either
    Words words = Words::Door;
};
// t as one C-contiguous float64 matrix (copied only when it is not one already). Every
// column must hold numbers and, with `finite`, no NaN or inf; the first that fails is
// named by column_name:
//   Door:  "x column 3 ('region') must hold numbers: could not convert string to float: 'north'"
//          "x column 1 ('bmi') is not finite: NaN at row 5; a searched column must hold finite numbers"
//   Short: "x column 3 ('region') holds text; code it first as numbers"
//          "x holds NaN or inf in column 1 ('bmi')"   (the first in row order)
F64Array table_f64(const Table& t, py::handle names = py::handle(), Cells cells = {});
// "<what> must hold numbers: row 4 holds 'v'": the refusal of values that numpy could not
// read as numbers, naming the first that is not one (the row as `data` labels it).
std::string not_numbers_text(const std::string& what, py::handle values, py::handle data);
// The first of `values` (one column, rows in order) that is neither a number nor missing: its
// row by position and how the refusal quotes it ('v'); none when every one is.
struct NonNumber {
    int64_t row = 0;
    std::string said;
};
std::optional<NonNumber> first_non_number_at(py::handle values);

// A data argument of a method: the table x and, when given, its response y.
struct DataArg {
    const char* x;
    const char* y = nullptr;
};

// What a method's door checks.
struct Door {
    std::vector<DataArg> data{};  // every x is two-dimensional, every y as long as its x
    bool any_x = false;         // x is whatever the model takes (texts, records): only lengths are checked
    bool per_model = false;     // a dict x holds one x per model, checked as "x['name']" with y['name']
    py::object names{};         // names of x's columns; unset or None: X0, X1, ... of the first x
    py::object fnames{};        // the features used: known names, columns of numbers in every x
    const char* fnames_arg = "fnames";  // the argument that names them, for the messages
    std::vector<const char*> per_row{};  // further arguments holding one value per row of the first x
    enum Use { Named, Numbers, Searched, Sliced };
    // what the features' columns must hold: anything, numbers, finite numbers, finite
    // numbers or missing values (NaN)
    Use use = Searched;
    const char* default_prefix = "X";  // default names: X0, X1, ...
    bool numbers = false;       // every column of every x must hold numbers
    // Every column of every x must hold finite numbers too, for this reason (ending the
    // refusal "train_x column 2 ('bmi') is not finite: NaN at row 17; <why>").
    const char* finite_why = nullptr;
    bool finite_missing_ok = false;  // with finite_why, a NaN (a missing value) passes; inf does not
};

// Runs the checks of `door` on the arguments `a`; returns the positions of `fnames` in
// order (duplicates kept).
std::vector<int64_t> check_door(const Args& a, const Door& door);

// The doors of the usual method shapes; names unset in `door` are self.feature_names.
// fit(self, train_x, train_y, test_x, test_y, ...)
std::vector<int64_t> check_train_test(const Args& a, Door door = {});
// fit(self, x, y, ...)
std::vector<int64_t> check_xy(const Args& a, Door door = {});
// (self, x, y, scores, fnames): x and y as in check_xy, one score per row, and the
// columns that `fnames` names.
std::vector<int64_t> check_search(const Args& a);
// The values of a one-feature step (a 1-D x) or of a two-feature step (a 2-D x) and the
// arguments that hold one value per value of x ("x and scores must have the same length:
// scores has 2 values but x has 3"). x must hold numbers and, when `finite`, no NaN or inf.
// Other shapes are left to the method's own error.
void check_values(const Args& a, const char* x, std::initializer_list<const char*> same_length, bool finite);

}  // namespace orvex::glue
