// A fit on frames reads them in the model's own column order, by name.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "glue/checks.hpp"
#include "glue/pyclass.hpp"

namespace orvex::shared {

namespace py = pybind11;

// fit(self, train_x, train_y, test_x, test_y, <rest>) whose training frame holds the model's
// columns in another order is made again with it lined up, so that every prediction, search
// and count reads the columns as the model does (the door reads test_x in its columns by
// name). The answer of that fit, or nothing when train_x is already lined up.
inline py::object fit_in_model_order(const glue::Args& a, std::initializer_list<const char*> rest) {
    py::object self = a.self(), given = a["train_x"];
    py::object lined = glue::in_model_order(self.attr("estimator"), given);
    if (lined.is(given)) return py::object();
    py::dict kw;
    for (const char* k : rest) kw[k] = a[k];
    return self.attr("fit")(lined, a["train_y"], a["test_x"], a["test_y"], **kw);
}

}  // namespace orvex::shared
