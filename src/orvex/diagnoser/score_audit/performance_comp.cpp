// PerformanceComp: headline train/test metrics and squared errors of several models.
#include <string>

#include "module.hpp"

namespace orvex::score_audit {

namespace {

const char* task_word(Task t) { return t == Task::Regressor ? "a regressor" : "a classifier"; }

py::object init(const Args& a) {
    a.self().attr("estimator") = a["estimator"];
    return py::none();
}

py::object fit(const Args& a) {
    glue::check_train_test(a, {.any_x = true, .per_model = PyDict_CheckExact(a["test_x"].ptr()) != 0});
    py::object self = a.self();
    py::object models = self.attr("estimator");
    if (!py::hasattr(models, "items"))
        throw py::type_error("PerformanceComp needs a dict of model name to fitted model; got " +
                             glue::type_name(models));
    py::list items = py::list(models.attr("items")());
    if (items.empty()) throw py::value_error("PerformanceComp needs at least one model to compare");

    // Task types are checked for every model before any model runs.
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
    py::str metric1(first == Task::Regressor ? "MSE" : "ACC");
    py::str metric2(first == Task::Regressor ? "R2" : "AUC");

    py::object np = G("np");
    py::object f64 = np.attr("float64");
    py::object train_x = a["train_x"], train_y = a["train_y"], test_x = a["test_x"], test_y = a["test_y"];
    bool per_model = PyDict_CheckExact(test_x.ptr());
    py::list names, splits, values1, values2;
    py::list se_names, se_types, se_values;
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
        perf.attr("fit")(trx, tr_y, tx, ty);
        py::object scoring = perf.attr("get_scoring")();
        py::list mlist = py::list(perf.attr("get_metric")());
        long p1 = mlist.attr("index")(metric1).cast<long>() + 1;
        long p2 = mlist.attr("index")(metric2).cast<long>() + 1;
        py::object train_row = scoring[py::int_(0)], test_row = scoring[py::int_(1)];
        for (auto [row, split] : {std::pair{train_row, "train"}, std::pair{test_row, "test"}}) {
            names.append(name);
            splits.append(split);
            values1.append(row[py::int_(p1)]);
            values2.append(row[py::int_(p2)]);
        }

        py::object se = perf.attr("get_squared_error")();
        py::object tr = np.attr("ravel")(se[py::int_(0)]).attr("astype")(f64);
        py::object te = np.attr("ravel")(se[py::int_(1)]).attr("astype")(f64);
        long ntr = size_of(tr), nte = size_of(te);
        se_names.append(np.attr("full")(ntr + nte, py::str(name)));
        py::list kinds;
        kinds.append("train");
        kinds.append("test");
        py::list counts;
        counts.append(ntr);
        counts.append(nte);
        se_types.append(np.attr("repeat")(kinds, counts));
        se_values.append(tr);
        se_values.append(te);
    }

    py::object res = glue::frame_of({{"Model Name", names},
                                     {" ", splits},
                                     {metric1, np.attr("asarray")(values1, py::arg("dtype") = f64)},
                                     {metric2, np.attr("asarray")(values2, py::arg("dtype") = f64)}});
    py::object squared_error = glue::frame_of({{"Model Name", np.attr("concatenate")(se_names)},
                                               {"type_", np.attr("concatenate")(se_types)},
                                               {"Squared Error", np.attr("concatenate")(se_values)}});

    // Stored only once every model has been scored: a failing fit keeps the last result whole.
    self.attr("metric1") = metric1;
    self.attr("metric2") = metric2;
    self.attr("res") = res;
    self.attr("squared_error") = squared_error;
    return py::none();
}

py::object diagnose_metric(const Args& a) {
    py::object self = a.self();
    py::dict rec;
    rec["metric"] = a["metric"];
    rec["data"] = self.attr("res");
    rec["se"] = self.attr("squared_error");
    return rec;
}

py::object get_squared_error(const Args& a) { return a.self().attr("squared_error"); }

py::object plot(const Args& a) {
    py::object self = a.self();
    // Read before the figure exists: an unfitted object leaves no empty figure.
    py::object res = self.attr("res");
    py::object metric1 = self.attr("metric1");
    py::object metric2 = self.attr("metric2");
    py::object plt = G("plt");
    py::tuple fig_axes = plt.attr("subplots")(1, 2, py::arg("figsize") = a["figsize"]);
    py::object fig = fig_axes[0], axes = fig_axes[1];
    glue::close_on_error(plt, fig, [&] {
        py::object sns = G("sns");
        py::object left = sns.attr("barplot")(py::arg("ax") = axes[py::int_(0)], py::arg("data") = res,
                                              py::arg("x") = "Model Name", py::arg("y") = metric1,
                                              py::arg("hue") = " ");
        left.attr("set_ylabel")(metric1, py::arg("fontsize") = 12);
        left.attr("set_xlabel")("Model Name", py::arg("fontsize") = 12);
        py::object right = sns.attr("barplot")(py::arg("ax") = axes[py::int_(1)], py::arg("data") = res,
                                               py::arg("x") = "Model Name", py::arg("y") = metric2,
                                               py::arg("hue") = " ");
        right.attr("set_ylabel")(metric2, py::arg("fontsize") = 12);
        right.attr("set_xlabel")("Model Name", py::arg("fontsize") = 12);
        if (py::isinstance<py::str>(metric2) && metric2.cast<std::string>() == "R2")
            set_r2_limits(right, res[metric2]);
        plt.attr("tight_layout")();
        plt.attr("show")();
    });
    return py::none();
}

py::object plot_metric(const Args& a) {
    py::object res = a.self().attr("res");
    draw_metric_bars(res, a["metric"], a["figsize"]);
    return py::none();
}

}  // namespace

void register_performance_comp(py::module_& m) {
    py::object cls = glue::new_class(m, "PerformanceComp", py::tuple(), nullptr);
    glue::def_method(cls, "__init__(self, estimator)", init);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y)", fit);
    glue::def_method(cls, "diagnose_metric(self, metric)", diagnose_metric);
    glue::def_method(cls, "get_squared_error(self)", get_squared_error);
    glue::def_method(cls, "plot(self, figsize=(16, 6))", plot);
    glue::def_method(cls, "plot_metric(self, metric, figsize=(8, 6))", plot_metric);
}

}  // namespace orvex::score_audit
