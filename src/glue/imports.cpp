/*
 * Resolves a relative import at run time, against the package of the module that asks, and copies
 * names across.
 */
#include "glue/imports.hpp"

#include <string>

namespace orvex::glue {

py::module_ import_relative(py::module_& m, const char* name) {
    std::string full = py::str(m.attr("__name__"));
    // "a.b.c" gives "a.b"; a name without a dot gives an empty package.
    std::string package = full.substr(0, full.rfind('.') == std::string::npos ? 0 : full.rfind('.'));
    py::object importlib = py::module_::import("importlib");
    return importlib.attr("import_module")(name, package).cast<py::module_>();
}

void bind_from_relative(py::module_& m, const char* name, std::initializer_list<const char*> names) {
    py::module_ source = import_relative(m, name);
    for (const char* n : names) m.attr(n) = source.attr(n);
}

}  // namespace orvex::glue
