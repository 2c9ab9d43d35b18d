// orvex.diagnoser.residual_analysis: a model's residuals against one variable.
#include <string>

#include "glue/module.hpp"
#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "glue/pyclass.hpp"
#include "shared/stand_in.hpp"
#include "shared/kept_state.hpp"
#include "shared/class_probability.hpp"

namespace {

namespace py = pybind11;
using orvex::glue::Args;
namespace glue = orvex::glue;
using namespace orvex::shared;
using glue::F64Array;
using glue::G;
using glue::Task;

// The three values are stored unchecked; fit reads them back from the object and refuses an
// unsuitable estimator there.
py::object init(const Args& a) {
    glue::keep_args(a, {"estimator", "feature_names", "target_name"});
    return py::none();
}

// A classifier of more than two classes: residual 1 - p(true class); the response and the
// prediction (the model's predict, which need not be its most probable class) are the user's labels, `classes` their order.
void fit_classes(py::object self, py::handle estimator, const F64Array& x, const py::list& names, py::handle y) {
    glue::check_response(y, "y");
    const std::string target = glue::str_text(self.attr("target_name"));
    // The values are counted after np.ravel, so a y of shape (n, 1) counts as n values.
    const auto given = static_cast<py::ssize_t>(py::len(G("np").attr("ravel")(glue::as_ndarray(y))));
    if (given != x.shape(0))
        throw py::value_error("y holds " + std::to_string(given) + " values but x has " + std::to_string(x.shape(0)) +
                              " rows");
    orvex::shared::ClassRows c = orvex::shared::class_rows(estimator, self, x, y, "ResidualAnalysis", target);
    // These attributes are written together after the length check and class_rows, so an exception
    // from either writes none of them. "classes" doubles as the mark of a fit with more than two
    // classes: diagnose_residual tests for its presence.
    glue::set_attrs(self, {{"x", x},
                           {"y", c.true_labels()},
                           {"prediction", c.predicted_labels()},
                           {"residual", c.residual},
                           {"feature_names", names},
                           {"classes", c.labels}});
}

// Residual = response minus prediction (minus the positive-class probability for a
// classifier of two classes), one per row of x.
py::object fit(const Args& a) {
    py::object self = a.self();
    auto [estimator, feature_names] = glue::attrs(self, "estimator", "feature_names");
    Task task = glue::require_task(estimator, "ResidualAnalysis");
    auto [x, names] = named_matrix(estimator, a["x"], feature_names, "x");
    // A classifier of more than two classes has no single probability to subtract, so it goes to
    // fit_classes, which stores its own attributes. Regressors and two-class classifiers share the
    // subtraction below.
    if (task == Task::Classifier && orvex::shared::many_classes(estimator)) {
        fit_classes(self, estimator, x, names, a["y"]);
        return py::none();
    }
    // diagnose_residual takes the mere presence of this attribute as the sign of a many-class fit;
    // left in place, it would give the new residuals the wrong axis label.
    if (glue::has_attr(self, "classes")) py::delattr(self, "classes");  // from a fit of more classes
    if (task == Task::Classifier)
        orvex::shared::require_probabilities(estimator, "ResidualAnalysis", glue::str_text(self.attr("target_name")),
                                      orvex::shared::classes_of(estimator));
    F64Array y = coded_response(estimator, task, a["y"], x.shape(0), "y");
    orvex::shared::require_known_classes(estimator, a["y"], "y");
    F64Array pred = model_output(estimator, task, x, "rows");
    // The loop below reads pred at each row index without a bounds check, so the count must match
    // the rows of x before it runs.
    if (pred.shape(0) != x.shape(0))
        throw py::value_error("the model gave " + std::to_string(pred.shape(0)) + " predictions for " +
                              std::to_string(x.shape(0)) + " rows");
    py::array_t<double> residual(y.shape(0));
    double* r = residual.mutable_data();
    // The sign is kept: a response of 1 with a probability of 0.8 gives 0.2, a response of 0 gives
    // -0.8. A positive residual means the model's output was too low.
    for (py::ssize_t i = 0; i < y.shape(0); ++i) r[i] = y.data()[i] - pred.data()[i];
    glue::set_attrs(self, {{"x", owned(x)},
                           {"y", owned(y)},
                           {"prediction", pred},
                           {"residual", residual},
                           {"feature_names", names}});
    return py::none();
}

// The X-axis column: a feature, the target's name, or the target's name + "_predict".
py::object diagnose_residual(const Args& a) {
    // Picks the values for the X axis by name and pairs them with the kept residuals in a plain
    // dict, the record plot_residual draws from. It reads the attributes that fit stored, so fit
    // must have run.
    py::object self = a.self();
    py::object name = a["feature_name"];
    auto [target_name, y, prediction, feature_names, x, residual] =
        glue::attrs(self, "target_name", "y", "prediction", "feature_names", "x", "residual");
    // With target_name "y" the prediction is chosen as "y_predict"; a target name of 5 gives
    // "5_predict".
    py::object predicted = py::str(target_name) + py::str("_predict");  // any label joins as text
    py::object values;
    const bool class_axis = glue::eq(name, target_name) || glue::eq(name, predicted);
    // The target's name is tested before the features, so a feature of the same name cannot be
    // chosen here: the response wins.
    if (glue::eq(name, target_name)) {
        values = y;
    } else if (glue::eq(name, predicted)) {
        values = prediction;
    } else {
        // The response and the prediction are choices too, so the refusal lists them.
        py::list known;  // a copy: the kept names stay as they are
        // The features come first in this list, so the position found for one of them is also its
        // column number in x. Names appended after them must stay at the end.
        for (py::handle f : feature_names) known.append(f);
        for (py::handle choice : {py::handle(target_name), py::handle(predicted)})
            if (!glue::contains(known, choice)) known.append(choice);
        // np.array copies, so changing the returned values leaves the kept x alone. The residuals
        // below are copied for the same reason.
        values = G("np").attr("array")(glue::column_at(x, glue::feature_position(known, name, "feature_name")));
    }
    py::dict out;
    out["feature_name"] = name;
    out["x"] = values;
    out["residual"] = G("np").attr("array")(residual);
    if (glue::has_attr(self, "classes")) {
        out["y_label"] = "1 - p(true class)";
        // Only the response and the prediction hold class labels. With a feature on the axis the
        // key is left out, and plot_residual then draws points instead of boxes.
        if (class_axis) out["classes"] = self.attr("classes");  // the axis's order
    }
    return out;
}

// One box of residuals per class, in the classes' order; a class without rows keeps its place.
void class_boxes(py::handle plt, py::handle xs, py::handle res, const py::list& classes) {
    py::object np = G("np");
    // get_indexer turns each label into its position in classes: with classes a, b, c the values
    // c, a, c become 2, 0, 2. A label not among the classes becomes -1, which equals no position
    // in the loop, so its row enters no box.
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> at =
        G("pd").attr("Index")(classes).attr("get_indexer")(np.attr("ravel")(xs));
    py::object values = np.attr("asarray")(res, py::arg("dtype") = np.attr("float64"));
    py::list groups, positions, ticks;
    for (std::size_t c = 0; c < classes.size(); ++c) {
        py::object group = values[np.attr("equal")(at, py::int_(c))];
        // Groups and positions grow together because boxplot needs one position per group. The
        // tick is added outside this test, which is how a class without rows keeps its label.
        if (py::len(group) > 0) {
            groups.append(group);
            positions.append(py::int_(c));
        }
        ticks.append(py::str(classes[c]));
    }
    if (!groups.empty()) plt.attr("boxplot")(groups, py::arg("positions") = positions, py::arg("widths") = 0.6);
    const bool crowded = classes.size() > 6;
    // Set after boxplot, which puts ticks of its own at the drawn positions; in the other order,
    // classes without rows would lose their ticks. Seven or more labels are slanted to keep them
    // apart.
    plt.attr("xticks")(np.attr("arange")(classes.size()), ticks, py::arg("rotation") = crowded ? 45 : 0,
                       py::arg("ha") = crowded ? "right" : "center");
}

py::object plot_residual(const Args& a) {
    py::object value = orvex::glue::handed_record(a["diagnose_result"]);
    py::object xs = value["x"], res = value["residual"], name = value["feature_name"];
    // Read with get because the record has these keys only after a many-class fit; otherwise
    // classes is None and the axis is labelled "Residual".
    py::object classes = value.attr("get")("classes"), ylabel = value.attr("get")("y_label", "Residual");
    py::object plt = G("plt");
    orvex::glue::figure(
        plt, a["figsize"],
        [&] {
            if (!classes.is_none()) {
                class_boxes(plt, xs, res, py::list(classes));
                return;
            }
            plt.attr("scatter")(xs, res, py::arg("s") = 8, py::arg("alpha") = 0.5);
            // The dashed line marks a residual of zero, where response and prediction agree.
            plt.attr("axhline")(0, py::arg("color") = "red", py::arg("linestyle") = "--");
        },
        {.title = py::str("Residual Plot"), .xlabel = py::str(name), .ylabel = py::str(ylabel)});
    // Rows missing the feature have no place on its axis: said, never left out unnoticed.
    if (classes.is_none()) {
        // The count is taken from the record's own values after drawing, and for point plots only:
        // the box plot has labels on its axis.
        py::object missing = py::module_::import("pandas").attr("isna")(xs);
        orvex::glue::say_missing(name, py::int_(missing.attr("sum")()).cast<int64_t>(), py::len(missing), "rows");
    }
    return py::none();
}

}  // namespace

namespace {

// The raw string is handed to new_class as the Python help text, so its line breaks and
// indentation are part of what users read.
constexpr const char* kResidualDoc = R"doc(Residuals of a fitted model on given rows, against one variable.

Parameters
----------
estimator : Estimator
    The fitted model.
feature_names : Names or None, default None
    The names of the columns of x; None gives "X0", "X1", ....
target_name : str, default 'y'
    The name by which `diagnose_residual` takes the response itself.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(300, 2))
>>> y = x[:, 0] + 0.1 * rng.normal(size=300)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x, y)
>>> from orvex.diagnoser.residual_analysis import ResidualAnalysis
>>> res = ResidualAnalysis(model, feature_names=["a", "b"])
>>> res.fit(x, y)
)doc";
constexpr const char* kFitDoc = R"doc(Predict the rows and keep their residuals (response minus prediction).

Parameters
----------
x : Table
    The rows' features.
y : Column
    Their responses (no missing value).

Returns
-------
None

Raises
------
ValueError
    Malformed data: not two-dimensional, lengths that differ, a missing response.

Examples
--------
>>> res.fit(x, y)
)doc";
constexpr const char* kDiagnoseDoc = R"doc(The residuals against one variable: a feature, the response or the prediction.

Parameters
----------
feature_name : str
    A feature's name, `target_name` for the response, or "Predicted" for the prediction.

Returns
-------
result : dict
    "feature_name", "x" (the variable's values) and "residual" (one per row), for
    `ResidualGraph.plot_residual`.

Raises
------
ValueError
    `feature_name` names none of them.

Examples
--------
>>> result = res.diagnose_residual("a")
>>> list(result), len(result["residual"])
(['feature_name', 'x', 'residual'], 300)
)doc";
constexpr const char* kGraphDoc = R"doc(Static drawer of residual results handed over in an envelope.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(300, 2))
>>> y = x[:, 0] + 0.1 * rng.normal(size=300)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x, y)
>>> from orvex.diagnoser.residual_analysis import ResidualAnalysis, ResidualGraph
>>> res = ResidualAnalysis(model, feature_names=["a", "b"])
>>> res.fit(x, y)
)doc";
constexpr const char* kPlotDoc = R"doc(Draw the residuals against the variable, with a smoothed trend.

Parameters
----------
diagnose_result : dict
    An envelope whose "value" is the dict of `ResidualAnalysis.diagnose_residual`.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> ResidualGraph.plot_residual({"value": res.diagnose_residual("a")})
)doc";

}  // namespace

PYBIND11_MODULE(residual_analysis, m) {
    orvex::glue::set_this_module(m);
    // The functions above ask G for "np", "plt" and "pd", so renaming a binding here means
    // renaming it in those calls too.
    orvex::glue::bind_module(m, "np", "numpy");
    orvex::glue::bind_module(m, "plt", "matplotlib.pyplot");
    orvex::glue::bind_module(m, "pd", "pandas");
    orvex::glue::bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});

    py::object cls = orvex::glue::new_class(m, "ResidualAnalysis", py::tuple(),
                                            kResidualDoc);
    orvex::glue::def_method(cls, "__init__(self, estimator, feature_names=None, target_name='y')", init);
    // The signature text names the arguments that the C++ function looks up, such as a["x"] and
    // a["y"]; the two must agree.
    orvex::glue::def_method(cls, "fit(self, x, y)", kept_fit("fit", fit), kFitDoc);
    orvex::glue::def_method(cls, "diagnose_residual(self, feature_name)", kept_view(diagnose_residual), kDiagnoseDoc);

    py::object graph = orvex::glue::new_class(m, "ResidualGraph", py::tuple(), kGraphDoc);
    // Bound as static because plot_residual works from the handed record alone and never reads
    // self.
    orvex::glue::def_static(graph, "plot_residual(diagnose_result, figsize=(8, 6))", plot_residual, kPlotDoc);
    orvex::glue::set_public_names(m);
}
