// orvex.dashboard.explain_board: the interpretation board.
#include "glue/imports.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"

PYBIND11_MODULE(explain_board, m) {
    using namespace orvex::glue;
    set_this_module(m);
    new_class(m, "ExplainBoard", pybind11::tuple(), nullptr);
}
