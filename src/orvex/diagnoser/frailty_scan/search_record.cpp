/*
 * Hangs a SearchRecord on the slicer inside a PyCapsule, so that the search and the later recount
 * share it through the Python object. A lookup hands out the index only for columns at the same
 * address, with the same length and stride, and for the same number of features; otherwise it
 * returns an empty reference.
 */
#include "search_record.hpp"

#include "glue/py.hpp"

#include <memory>
#include <utility>

namespace orvex::frailty_scan {

namespace {

constexpr const char* kAttr = "_search_index";
constexpr const char* kName = "orvex.frailty_scan.SearchRecord";

bool same(const core::StridedSpan& a, const core::StridedSpan& b) {
    return a.data() == b.data() && a.size() == b.size() && a.stride() == b.stride();
}

}  // namespace

void keep_search_record(py::object self, std::unique_ptr<SearchRecord> rec) {
    py::object cap = glue::checked_call(PyCapsule_New(rec.get(), kName, [](PyObject* c) {
        delete static_cast<SearchRecord*>(PyCapsule_GetPointer(c, kName));
    }));
    // The capsule's destructor owns the record from here; released any earlier, it would leak when
    // creating the capsule throws.
    rec.release();
    self.attr(kAttr) = cap;
}

void forget_search_record(py::object self) {
    if (glue::has_attr(self, kAttr)) glue::checked_call(PyObject_DelAttrString(self.ptr(), kAttr));
}

SearchIndexRef search_index_for(py::object self, bool test_side, const core::StridedSpan& first,
                                const core::StridedSpan* second) {
    std::optional<py::object> held = glue::checked_call_or_nullopt(PyObject_GetAttrString(self.ptr(), kAttr), PyExc_AttributeError);
    if (!held) return {};
    PyObject* obj = held->ptr();
    if (!PyCapsule_IsValid(obj, kName)) return {};
    auto* rec = static_cast<SearchRecord*>(PyCapsule_GetPointer(obj, kName));
    if (!same(rec->first, first) || rec->two != (second != nullptr)) return {};
    if (second && !same(rec->second, *second)) return {};
    rec->index.test_side = test_side;
    return {*held, &rec->index};
}

}  // namespace orvex::frailty_scan
