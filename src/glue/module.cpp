#include "glue/module.hpp"

namespace orvex::glue {

namespace {
// Borrowed: extension modules live as long as the interpreter.
PyObject* g_module = nullptr;
}  // namespace

void set_this_module(py::handle m) { g_module = m.ptr(); }
py::handle this_module() { return g_module; }

void bind_module(py::module_& m, const char* name, const char* module) {
    m.attr(name) = py::module_::import(module);
}

void bind_from(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ source = py::module_::import(module);
    for (const char* n : names) m.attr(n) = source.attr(n);
}

}  // namespace orvex::glue
