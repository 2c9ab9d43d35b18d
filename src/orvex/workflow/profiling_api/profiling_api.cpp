// ProfilingAPI: one data set object, drawn by the data profiling module.
#include "module.hpp"

namespace orvex::profiling_api {

// Defines the Python class ProfilingAPI, which holds one data set for its drawing methods. The
// constructor stores the DataSet object, and def_plot_methods then adds the plots to the same
// class.
constexpr const char* kApiDoc = R"doc(The data views of the data-exploration board: one, two and many features of a data set.

Each view draws with `orvex.data.profiling` and returns the figure, sized to show every
label (a column that holds no value gives a sentence instead).

Parameters
----------
DataSet : DataSet or None, default None
    The data set whose frame (`DataSet.df`) is drawn.

Examples
--------
>>> import numpy as np, pandas as pd
>>> from orvex.workflow.experiment import DataSet
>>> from orvex.workflow.profiling_api import ProfilingAPI
>>> rng = np.random.default_rng(0)
>>> frame = pd.DataFrame(rng.uniform(size=(100, 3)), columns=["a", "b", "target"])
>>> api = ProfilingAPI(DataSet(frame, "target"))
)doc";

void register_profiling_api(py::module_& m) {
    py::object cls = glue::new_class(m, "ProfilingAPI", py::tuple(), kApiDoc);
    // DataSet defaults to None, so an object can be created before there is any data to draw.
    glue::def_method(cls, "__init__(self, DataSet: orvex.workflow.experiment.DataSet=None)", [](const Args& a) {
        // Keeps the argument on the Python object under its own name.
        glue::keep_args(a, {"DataSet"});
        return py::object(py::none());
    });
    // Comes after new_class, since it extends the class object created there.
    def_plot_methods(cls);
}

}  // namespace orvex::profiling_api
