// The digests that stand as evidence of what a kept result was computed from (kept_state.hpp):
// - a model's pickled state (protocol 5; numpy buffers handed out of band and hashed in place);
// - a table's content: its shape, dtype and values, a frame's column names, and each column
//   by its own kind, so that a frame of many kinds is read as fast as its columns lie.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace orvex::shared {

namespace py = pybind11;

// The digest of the object's pickled state (a Python int), or None when it cannot be pickled.
py::object state_digest(py::handle obj);

// One table's digest (a Python int), or None when it has none (nothing is then kept for it):
// scalars by their repr, dicts item by item, a Dask table by its graph's name and partitions, frames column by column (names, order and dtypes
// too), anything numpy takes as an array by its content, the rest by its pickled state.
py::object table_digest(py::handle t);

// The digest of a text (a head that says what the digests after it are of).
uint64_t digest_text(const std::string& s);

}  // namespace orvex::shared
