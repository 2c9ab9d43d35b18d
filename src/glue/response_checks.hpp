// The checks of a response and of a model's predictions: every value known and finite, one
// per row; refusals name the argument, the count and the first row.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "glue/pyclass.hpp"

namespace orvex::glue {

namespace py = pybind11;

// Where a row is, for a message: "row 17", or "position 17 (label 'r251')" for a pandas
// object whose row labels are not its positions, so the user finds it either way.
std::string row_words(py::handle data, int64_t row);
// A response must be known for every row: NaN, None, pd.NA, NaT or an infinite value is a
// ValueError naming the side, the count and the first row (by position), e.g.
// "train_y holds 3 missing values (NaN, None or NA), the first at row 17; a response is
// needed for every row: drop those rows or fill them in first" (where a pandas object's row
// labels are not its positions: "the first at position 17 (label 'r251')").
void check_response(py::handle y, const std::string& y_name);
// A model's predictions (or probabilities) on some rows are finite numbers; otherwise a
// ValueError "<who> predicted NaN for 12 of 40 <rows>" or "<who> predicted an infinite value
// for 3 of 40 <rows>", e.g. who "the model", rows "test rows". With `numbers` they must be
// numbers too ("<who>'s predictions must be numbers, got dtype '<U1'"; "the predictions of
// model 'm' must ..." where who ends in a quote); without it, labels
// that are no numbers pass (a classifier's classes). A row of several outputs counts once.
// Given `n`, the rows predicted, they must also be one prediction per row (below).
void check_predictions(py::handle pred, const std::string& who, const char* rows, bool numbers = false,
                       int64_t n = -1);
// A model's output on n rows holds one value per row: a one-dimensional array of n values or
// an (n, 1) column. Otherwise a ValueError "<who> gave 44 <what> for the 45 <rows>", or
// "... gave None (or a single value, or <what> of shape (45, 1, 1)) for the 45 <rows>, not one
// per row", e.g. who "the model", what "predictions", rows "rows of test_x".
void check_prediction_rows(py::handle pred, int64_t n, const std::string& who, const std::string& rows,
                           const char* what = "predictions");

}  // namespace orvex::glue
