// PerformanceComp: headline train/test metrics and squared errors of several models.
#include <string>
#include <utility>
#include <vector>

#include "glue/figure.hpp"
#include "module.hpp"
#include "shared/kept_state.hpp"

namespace orvex::score_audit {

namespace {

const char* task_word(Task t) { return t == Task::Regressor ? "a regressor" : "a classifier"; }

py::object init_comp(const Args& a) {
    glue::keep_args(a, {"estimator"});
    return py::none();
}

// The position of `metric` in a score row: after the row's label, where get_metric names it.
long column_of(py::handle names, py::handle metric) {
    const Py_ssize_t i = glue::checked_call(PySequence_Index(names.ptr(), metric.ptr()));
    return static_cast<long>(i) + 1;
}

// The (name, model) items of the models to compare and their one task type. Every
// model's type is checked before any model runs.
std::pair<py::list, Task> compared_models(py::handle models) {
    if (!glue::has_attr(models, "items"))
        throw py::type_error("PerformanceComp needs a dict of model name to fitted model; got " +
                             glue::type_name(models));
    py::list items = py::list(models.attr("items")());
    if (items.empty()) throw py::value_error("PerformanceComp needs at least one model to compare");
    Task first = Task::Neither;
    for (size_t i = 0; i < items.size(); ++i) {
        py::object name = items[i][py::int_(0)];
        std::string who = "PerformanceComp model " + glue::repr_text(name);
        Task t = require_task(items[i][py::int_(1)], who.c_str());
        if (i == 0) {
            first = t;
        } else if (t != first) {
            throw py::value_error("All compared models must be of one task type: " + glue::repr_text(name) +
                                  " is " + task_word(t) + ", " + glue::repr_text(items[0][py::int_(0)]) +
                                  " " + task_word(first));
        }
    }
    return {items, first};
}

// The two tables of a comparison, filled model by model: two metrics per split, and
// each model's squared errors, its train samples then its test samples.
struct Comparison {
    explicit Comparison(Task task)
        : metric1(task == Task::Regressor ? "MSE" : "ACC"), metric2(task == Task::Regressor ? "R2" : "AUC") {}

    py::str metric1, metric2;
    py::list names, splits;
    std::vector<double> values1, values2;
    py::list se_names, se_types;
    std::vector<double> se_values;
    py::list dask_se;  // the Dask frames of models fitted on Dask tables
    std::vector<int64_t> dask_rows;  // and their rows

    // One model's squared errors on one split as a Dask frame of the table's three columns
    // (its rows numbered from 0: its chunks known).
    py::object dask_errors(py::str label, const char* split, py::object errors) {
        if (!glue::truth(G("np").attr("isfinite")(errors.attr("shape")[py::int_(0)])))
            errors = errors.attr("compute_chunk_sizes")();
        dask_rows.push_back(errors.attr("shape")[py::int_(0)].cast<int64_t>());
        py::object frame = py::module_::import("dask.dataframe")
                               .attr("from_dask_array")(errors, py::arg("columns") = "Squared Error")
                               .attr("to_frame")();
        py::dict add;
        add["Model Name"] = label;
        add["type_"] = split;
        return frame.attr("assign")(**add)[glue::list_of({py::str("Model Name"), py::str("type_"),
                                                          py::str("Squared Error")})];
    }

    // The squared errors' table: a DataFrame, or a Dask frame when any model read a Dask table.
    py::object squared_errors() const {
        py::object frame = glue::frame_of({{"Model Name", se_names},
                                           {"type_", se_types},
                                           {"Squared Error", glue::value_array(se_values)}});
        if (dask_se.empty()) return frame;
        py::object dd = py::module_::import("dask.dataframe");
        py::list parts;
        if (!se_values.empty()) parts.append(dd.attr("from_pandas")(frame, py::arg("npartitions") = 1));
        // Each frame's rows numbered on from the rows before it, as the frame in memory numbers them.
        auto before = static_cast<int64_t>(se_values.size());
        for (size_t i = 0; i < dask_rows.size(); ++i) {
            py::object part = dask_se[i].attr("copy")();
            part.attr("index") = py::object(part.attr("index")) + py::int_(before);
            parts.append(part);
            before += dask_rows[i];
        }
        return dd.attr("concat")(parts);
    }

    // One fitted Performance's scores and squared errors.
    void add(py::handle name, py::handle perf) {
        check_predictions(perf, "model " + glue::repr_text(name));
        py::object scoring = perf.attr("get_scoring")();
        py::list mlist = py::list(perf.attr("get_metric")());
        long p1 = column_of(mlist, metric1);
        long p2 = column_of(mlist, metric2);
        py::object train_row = scoring[py::int_(0)], test_row = scoring[py::int_(1)];
        for (auto [row, split] : {std::pair{train_row, "train"}, std::pair{test_row, "test"}}) {
            names.append(name);
            splits.append(split);
            values1.push_back(glue::as_double(row[py::int_(p1)]));
            values2.push_back(glue::as_double(row[py::int_(p2)]));
        }
        py::object se = perf.attr("get_squared_error")();
        py::str label(name);
        py::object train_se = se[py::int_(0)], test_se = se[py::int_(1)];
        for (auto [errors, split] : {std::pair{train_se, "train"}, std::pair{test_se, "test"}}) {
            if (glue::is_dask(errors)) {  // a Dask table's rows stay where they are, as a Dask frame
                dask_se.append(dask_errors(label, split, errors));
                continue;
            }
            glue::F64Array e = glue::as_f64(errors);
            for (double v : glue::span_of(e)) {
                se_names.append(label);
                se_types.append(split);
                se_values.push_back(v);
            }
        }
    }
};

// True when a table argument, or a model's table in a dict of them, is on Dask.
bool reads_dask(const Args& a) {
    for (const char* k : {"train_x", "train_y", "test_x", "test_y"}) {
        py::object v = a[k];
        if (glue::is_dask(v)) return true;
        if (PyDict_CheckExact(v.ptr()))
            for (auto item : py::reinterpret_borrow<py::dict>(v))
                if (glue::is_dask(item.second)) return true;
    }
    return false;
}

py::object fit_comp(const Args& a) {
    // Each model's Performance reads Dask tables partition by partition, and checks them there.
    if (!reads_dask(a))
        glue::check_train_test(a, {.any_x = true, .per_model = PyDict_CheckExact(a["test_x"].ptr()) != 0});
    py::object self = a.self();
    auto [items, task] = compared_models(self.attr("estimator"));
    Comparison c(task);
    py::object train_x = a["train_x"], train_y = a["train_y"], test_x = a["test_x"], test_y = a["test_y"];
    bool per_model = PyDict_CheckExact(test_x.ptr());
    py::list auc_notes;
    for (py::handle item : items) {
        py::object name = item[py::int_(0)], model = item[py::int_(1)];
        py::object tx = test_x, ty = test_y, trx = train_x, tr_y = train_y;
        if (per_model) {
            tx = test_x[name];
            ty = test_y[name];
            trx = train_x[name];
            tr_y = train_y[name];
        }
        py::object perf = G("Performance")(model);
        // Models fitted on the codes of a k-class target: each scorer names the classes as given.
        for (const char* naming : {"class_labels", "target_name"})
            if (py::object given = glue::attr_or_none(self, naming); !given.is_none()) perf.attr(naming) = given;
        glue::naming_model(name, [&] { perf.attr("fit")(trx, tr_y, tx, ty); });
        c.add(name, perf);
        // The models share their rows, or each has its own: each reason said once.
        for (const std::string& line : undefined_auc_lines(perf))
            if (!glue::contains(auc_notes, py::str(line))) auc_notes.append(py::str(line));
    }
    py::object res = glue::frame_of({{"Model Name", c.names},
                                     {" ", c.splits},
                                     {c.metric1, glue::value_array(c.values1)},
                                     {c.metric2, glue::value_array(c.values2)}});
    py::object squared_error = c.squared_errors();
    // Stored only once every model has been scored: a failing fit keeps the last result whole.
    glue::set_attrs(self, {{"metric1", c.metric1},
                           {"metric2", c.metric2},
                           {"res", res},
                           {"squared_error", squared_error},
                           {"auc_notes", auc_notes}});
    return py::none();
}

py::object diagnose_metric(const Args& a) {
    py::dict rec;
    rec["metric"] = a["metric"];
    auto [res, squared_error] = glue::attrs(a.self(), "res", "squared_error");
    rec["data"] = res;
    rec["se"] = squared_error;
    // Beside an AUC with a missing bar, the sentence saying why (k-class models only).
    py::object notes = glue::attr_or_none(a.self(), "auc_notes");
    if (glue::eq(a["metric"], "AUC") && !notes.is_none() && py::len(notes)) rec["notes"] = notes;
    return rec;
}

py::object get_squared_error_comp(const Args& a) { return a.self().attr("squared_error"); }

py::object plot(const Args& a) {
    // Read before the figure exists: an unfitted object leaves no empty figure.
    auto [res, metric1, metric2] = glue::attrs(a.self(), "res", "metric1", "metric2");
    py::object plt = G("plt");
    glue::figure(plt, a["figsize"], [&](py::object fig) {
        py::tuple axes = fig.attr("subplots")(1, 2);
        bar_panel(res, metric1, axes[0]);
        py::object right = bar_panel(res, metric2, axes[1]);
        if (py::isinstance<py::str>(metric2) && metric2.cast<std::string>() == "R2") set_r2_limits(right, res[metric2]);
    });
    return py::none();
}

py::object plot_metric_comp(const Args& a) {
    py::object res = a.self().attr("res");
    draw_metric_bars(res, a["metric"], a["figsize"]);
    return py::none();
}

}  // namespace

constexpr const char* kCompDoc = R"doc(The accuracy of several fitted models of one task, side by side.

Each model gets its own `Performance`; `fit` keeps two tables: `res`, the two headline
metrics per model and side, and `squared_error`, every row's squared error per model and side.
The headline metrics (`metric1`, `metric2`) are "MSE" and "R2" when the first model is a
regressor, "ACC" and "AUC" when it is a classifier.

Parameters
----------
estimator : dict
    {model name: fitted model}, all regressors or all classifiers.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LogisticRegression
>>> rng = np.random.default_rng(0)
>>> x = rng.normal(size=(300, 2))
>>> y = (x[:, 0] + 0.5 * rng.normal(size=300) > 0).astype(int)
>>> model = LogisticRegression().fit(x[:200], y[:200])
>>> from sklearn.tree import DecisionTreeClassifier
>>> from orvex.diagnoser.score_audit import PerformanceComp
>>> tree = DecisionTreeClassifier(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> comp = PerformanceComp({"logistic": model, "tree": tree})
>>> comp.fit(x[:200], y[:200], x[200:], y[200:])
>>> comp.metric1, comp.metric2
('ACC', 'AUC')
)doc";
constexpr const char* kCompFitDoc = R"doc(Score every model on its training and test rows.

Parameters
----------
train_x, test_x : Table or dict
    The features shared by every model, or {model name: table} for each model's own.
train_y, test_y : Column or dict
    The responses, or {model name: column}.

Returns
-------
None
    Sets `metric1`, `metric2`, `res` (DataFrame: "Model Name", " " (Train or Test),
    `metric1`, `metric2`; two rows per model) and `squared_error` (DataFrame: "Model Name",
    "type_" (Train or Test), "Squared Error"; one row per model and data row).

Raises
------
ValueError
    Malformed tables (the message names the model).

Examples
--------
>>> comp.fit(x[:200], y[:200], x[200:], y[200:])
>>> comp.res.shape, comp.squared_error.shape
((4, 4), (600, 3))
)doc";
constexpr const char* kDiagnoseMetricDoc = R"doc(The comparison of one metric, for `AccuracyGraph.plot_metric`.

Parameters
----------
metric : str
    `metric1` or `metric2` ("MSE" draws the squared errors' box plot).

Returns
-------
record : dict
    "metric" (the name passed), "data" (the `res` table) and "se" (the `squared_error`
    table).

Examples
--------
>>> list(comp.diagnose_metric("ACC"))
['metric', 'data', 'se']
)doc";
constexpr const char* kCompSquaredErrorDoc = R"doc(The squared errors of every model, side and row.

Returns
-------
table : DataFrame
    `squared_error`: "Model Name", "type_" ("Train" or "Test") and "Squared Error".

Examples
--------
>>> list(comp.get_squared_error().columns)
['Model Name', 'type_', 'Squared Error']
)doc";
constexpr const char* kCompPlotDoc = R"doc(Draw both headline metrics, train and test, one bar per model.

Parameters
----------
figsize : Size, default (16, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> comp.plot(figsize=(10, 4))
)doc";
constexpr const char* kCompPlotMetricDoc = R"doc(Draw one metric, train and test, one bar per model.

Parameters
----------
metric : str
    `metric1` or `metric2`.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> comp.plot_metric("AUC", figsize=(6, 4))
)doc";

void register_performance_comp(py::module_& m) {
    py::object cls = glue::new_class(m, "PerformanceComp", py::tuple(), kCompDoc);
    glue::takes_dask(cls, 1);
    glue::def_method(cls, "__init__(self, estimator: Mapping[str, Estimator])", init_comp);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y)", shared::kept_fit("fit", fit_comp), kCompFitDoc);
    glue::def_method(cls, "diagnose_metric(self, metric)", shared::kept_view(diagnose_metric), kDiagnoseMetricDoc);
    glue::def_method(cls, "get_squared_error(self)", shared::kept_view(get_squared_error_comp), kCompSquaredErrorDoc);
    glue::def_view(cls, "plot(self, figsize=(16, 6))", shared::kept_view(plot), kCompPlotDoc);
    glue::def_view(cls, "plot_metric(self, metric, figsize=(8, 6))", shared::kept_view(plot_metric_comp), kCompPlotMetricDoc);
}

}  // namespace orvex::score_audit
