/*
 * Holds the module object that the glue looks names up in, and fills module namespaces.
 * set_this_module must run first, since the pointer starts null.
 */
#include "glue/module.hpp"

#include <string>

#include "glue/py.hpp"

namespace orvex::glue {

namespace {
// Borrowed: extension modules live as long as the interpreter.
PyObject* g_module = nullptr;
}  // namespace

void set_this_module(py::handle m) { g_module = m.ptr(); }
py::handle this_module() { return g_module; }

void bind_module(py::module_& m, const char* name, const char* module) {
    // A dotted name binds its last part: "a.b" gives b, not a.
    m.attr(name) = py::module_::import(module);
}

void bind_from(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ source = py::module_::import(module);
    for (const char* n : names) m.attr(n) = source.attr(n);
}

// Reads the namespace as it stands, so it must run after the classes and functions are bound.
void set_public_names(py::module_& m, std::initializer_list<const char*> data) {
    py::object own = m.attr("__name__");
    py::list names;
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        const std::string name = py::str(key);
        if (name.starts_with("_") || py::isinstance<py::module_>(value)) continue;
        if (PyCallable_Check(value.ptr()) && attr_or_none(value, "__module__").equal(own)) names.append(key);
    }
    for (const char* d : data) names.append(d);
    m.attr("__all__") = names;
}

}  // namespace orvex::glue
