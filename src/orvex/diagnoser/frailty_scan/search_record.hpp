// What a histogram search leaves for the recount of fit: where it put every row of
// the searched data, so that the recount need not read those columns again.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvex/core/big_vector.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/strided.hpp"

namespace orvex::frailty_scan {

namespace py = pybind11;

struct SearchRecord {
    // The columns as the search read them: the recount takes the index only for
    // the very same memory (the arrays are held, so it cannot be handed on).
    core::StridedSpan first, second;
    bool two = false;
    py::object keep;
    // Buffers behind `index`'s spans; the bin of every row from the arrays' pool, so a
    // repeated search does not fault in fresh pages for it.
    py::array_t<std::int32_t> ids;
    std::vector<std::int64_t> offsets;
    core::BigVector<std::int64_t> order;
    py::object second_values;  // float64 array, in the order of `order`
    core::SearchIndex index;
};

// Kept as the slicer's `_search_index` until fit has recounted its regions.
void keep_search_record(py::object self, std::unique_ptr<SearchRecord> rec);
void forget_search_record(py::object self);
// The index of the last search when it read exactly these columns (the first, and
// the second for a two-feature search), described as the given side; null otherwise.
// `hold` keeps the record alive while the index is in use.
struct SearchIndexRef {
    py::object hold;
    const core::SearchIndex* index = nullptr;
};
SearchIndexRef search_index_for(py::object self, bool test_side, const core::StridedSpan& first,
                                const core::StridedSpan* second);

}  // namespace orvex::frailty_scan
