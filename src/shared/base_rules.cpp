/*
 * Applies threshold, box-test and hook rules to Python objects that carry their own settings. A
 * `_sign` on the object lets one less-or-equal test serve both score directions. For a box test,
 * the interval is worked out from the call's bounds before x is converted and its row positions
 * are returned.
 */
#include "shared/base_rules.hpp"

#include <string>

#include "glue/checks.hpp"
#include "glue/arrays.hpp"
#include "glue/module.hpp"
#include "shared/slices.hpp"

namespace orvex::shared {

namespace {

// The hook as stored in the first class of cls's MRO that defines it (None when none does).
py::object own_attr(py::handle cls, const char* name) {
    // Reading each class's own `__dict__` gives the stored object without binding it, so `is` can
    // tell whether two classes share one hook.
    for (py::handle klass : cls.attr("__mro__")) {
        py::dict d = klass.attr("__dict__");
        if (d.contains(name)) return d[name];
    }
    return py::none();
}

}  // namespace


py::object stored_ratio(py::handle sign, py::object ratio) {
    // With sign 1 a ratio of 1.25 is stored as 0.8; with sign -1 it stays 1.25. A zero ratio never
    // reaches the division.
    if (glue::truth(glue::rich_compare(sign, py::int_(0), Py_GT)) &&
        glue::truth(glue::rich_compare(ratio, py::int_(0), Py_GT)))
        return py::int_(1) / ratio;  // true division: an integer ratio gives a float
    return ratio;
}

bool past_threshold(py::object self, py::handle value) {
    py::object sign = self.attr("_sign");
    // With `_sign` -1 and threshold 0.5, a value of 0.7 compares -0.7 with -0.5 and is flagged;
    // 0.3 is not.
    py::object lhs = sign * py::reinterpret_borrow<py::object>(value);
    py::object rhs = sign * self.attr("threshold");
    return glue::truth(glue::rich_compare(lhs, rhs, Py_LE));
}

double bound_value(py::handle v, const char* name) { return glue::number(v, std::string("bound ") + name); }

py::object box_index(const glue::Args& a) {
    glue::check_values(a, "x", {}, false);
    shared::SliceInterval iv = shared::slice_interval(a.self(), a, bound_value);
    glue::F64Array x = glue::as_f64_1d(a["x"], "x");
    return glue::index_array(shared::interval_rows(x, iv));
}

shared::SideKeys side_keys(const char* side, py::handle score_name) {
    return {py::str(side) + score_name + py::str(" All"), py::str(side) + score_name};
}

py::object names_read_by(py::handle self, const char* hook, std::initializer_list<const char*> classes,
                         py::handle fnames) {
    py::object used = own_attr(py::type::of(self), hook);
    for (const char* c : classes) {
        py::object cls = glue::attr_or_none(glue::this_module(), c);
        if (!cls.is_none() && !used.is_none() && used.is(own_attr(cls, hook)))
            return py::reinterpret_borrow<py::object>(fnames);
    }
    return py::none();
}

}  // namespace orvex::shared
