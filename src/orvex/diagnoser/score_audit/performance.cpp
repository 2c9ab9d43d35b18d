// Performance: one fitted model's predictions, metric names, score table and curves.
#include <string>

#include "module.hpp"

namespace orvex::score_audit {

namespace {

// The probability of the last class: column -1 of predict_proba's output.
py::object last_column(py::object proba) {
    py::object arr = G("np").attr("asarray")(proba);
    long ndim = arr.attr("ndim").cast<long>();
    if (ndim != 2)
        throw py::value_error("predict_proba must return one column per class, got an array with " +
                              std::to_string(ndim) + " dimension" + (ndim == 1 ? "" : "s"));
    return glue::column_at(arr, -1);
}

// The model's outputs pair one to one with the rows they are scored on.
void require_one_per_row(py::handle out, py::handle x, const char* what, const char* x_name) {
    const long got = size_of(out);
    const auto rows = static_cast<long>(py::len(x));
    if (got != rows)
        throw py::value_error("the model gave " + std::to_string(got) + " " + what + " for the " +
                              std::to_string(rows) + " rows of " + x_name);
}

void drop_attr(py::handle self, const char* name) {
    py::dict d = self.attr("__dict__");
    if (d.contains(name)) py::delattr(self, name);
}

// ROC AUC with the model's last class as positive. scikit-learn takes the larger of
// two labels as positive; that is the last class unless the classes are unordered.
py::object score_auc(py::handle positive, py::object y, py::object prob) {
    py::object np = G("np");
    py::object fn = G("roc_auc_score");
    if (positive.is_none()) return fn(y, prob);
    py::object flat = np.attr("ravel")(y);
    py::object uniq = np.attr("unique")(flat);
    if (py::len(uniq) == 2) {
        if (!glue::eq(uniq[py::int_(-1)], positive)) {
            if (!py::bool_(uniq.attr("__contains__")(positive)))
                throw py::value_error("the positive class " + glue::repr_text(positive) +
                                      " is not among the labels");
            return fn(np.attr("equal")(flat, positive), prob);
        }
    }
    return fn(y, prob);
}

// One row of the score table; a metric the library refuses raises its own error.
py::list score_row(const char* label, Task task, py::handle est, py::object y, py::object pred, py::object prob) {
    py::list row;
    row.append(py::str(label));
    if (task == Task::Regressor) {
        for (const char* fn : {"mean_squared_error", "mean_absolute_error", "r2_score"}) row.append(G(fn)(y, pred));
        return row;
    }
    py::object positive = positive_class(est);
    row.append(G("accuracy_score")(y, pred));
    row.append(score_auc(positive, y, prob));
    py::dict kw = pos_kw(positive);
    for (const char* fn : {"recall_score", "precision_score", "f1_score"}) row.append(G(fn)(y, pred, **kw));
    return row;
}

py::object init(const Args& a) {
    a.self().attr("estimator") = a["estimator"];
    return py::none();
}

py::object fit(const Args& a) {
    glue::check_train_test(a, {.any_x = true});
    py::object self = a.self();
    py::object est = self.attr("estimator");
    Task task = require_task(est, "Performance");
    py::object train_x = a["train_x"], train_y = a["train_y"], test_x = a["test_x"], test_y = a["test_y"];

    // Everything is computed before anything is stored, so a failing call keeps the last fit whole.
    if (task == Task::Regressor) {
        py::object pred = est.attr("predict")(test_x);
        py::object pred_train = est.attr("predict")(train_x);
        require_one_per_row(pred, test_x, "predictions", "test_x");
        require_one_per_row(pred_train, train_x, "predictions", "train_x");
        self.attr("pred") = pred;
        self.attr("pred_train") = pred_train;
        drop_attr(self, "pred_prob");
        drop_attr(self, "pred_prob_train");
    } else {
        py::object pred_prob = last_column(est.attr("predict_proba")(test_x));
        py::object pred = est.attr("predict")(test_x);
        py::object pred_prob_train = last_column(est.attr("predict_proba")(train_x));
        py::object pred_train = est.attr("predict")(train_x);
        require_one_per_row(pred_prob, test_x, "probabilities", "test_x");
        require_one_per_row(pred, test_x, "predictions", "test_x");
        require_one_per_row(pred_prob_train, train_x, "probabilities", "train_x");
        require_one_per_row(pred_train, train_x, "predictions", "train_x");
        self.attr("pred_prob") = pred_prob;
        self.attr("pred") = pred;
        self.attr("pred_prob_train") = pred_prob_train;
        self.attr("pred_train") = pred_train;
    }
    self.attr("test_x") = test_x;
    self.attr("test_y") = test_y;
    self.attr("train_x") = train_x;
    self.attr("train_y") = train_y;
    return py::none();
}

py::object get_metric(const Args& a) {
    py::object self = a.self();
    Task task = require_task(self.attr("estimator"), "Performance");
    py::list names;
    if (task == Task::Regressor) {
        for (const char* n : {"MSE", "MAE", "R2"}) names.append(n);
    } else {
        for (const char* n : {"ACC", "AUC", "Recall", "Precision", "F1"}) names.append(n);
    }
    self.attr("metrics_list") = names;
    return self.attr("metrics_list");
}

py::object get_scoring(const Args& a) {
    py::object self = a.self();
    py::object est = self.attr("estimator");
    Task task = require_task(est, "Performance");
    py::object train_y = self.attr("train_y");
    py::object pred_train = self.attr("pred_train");
    py::object test_y = self.attr("test_y");
    py::object pred = self.attr("pred");
    py::object prob_train = py::none(), prob = py::none();
    if (task == Task::Classifier) {
        prob_train = self.attr("pred_prob_train");
        prob = self.attr("pred_prob");
    }
    py::list train = score_row("Train", task, est, train_y, pred_train, prob_train);
    py::list test = score_row("Test", task, est, test_y, pred, prob);
    py::list gap;
    gap.append(py::str("Gap"));
    for (size_t i = 1; i < train.size(); ++i) gap.append(test[i] - train[i]);
    py::list table;
    table.append(train);
    table.append(test);
    table.append(gap);
    self.attr("scoring") = table;
    return self.attr("scoring");
}

py::object get_squared_error(const Args& a) {
    py::object self = a.self();
    py::object np = G("np");
    bool classifier = task_of(self.attr("estimator")) == Task::Classifier;
    auto squared = [&](py::object pred, py::object y, const char* y_name) -> py::object {
        py::object p = np.attr("ravel")(pred);
        py::object t = np.attr("ravel")(y);
        long np_ = size_of(p), ny = size_of(t);
        if (np_ != ny)
            throw py::value_error(std::string(y_name) + " holds " + std::to_string(ny) + " values but there are " +
                                  std::to_string(np_) + " predictions");
        std::string kp = py::str(p.attr("dtype").attr("kind")), kt = py::str(t.attr("dtype").attr("kind"));
        auto numeric = [](const std::string& k) { return k == "i" || k == "u" || k == "f"; };
        if (classifier && !(numeric(kp) && numeric(kt))) {
            // Labels that are not numbers: 1 where the class is wrong, as 0/1 labels give.
            return np.attr("not_equal")(p, t).attr("astype")(np.attr("float64"));
        }
        // Unsigned labels would wrap around on subtraction.
        if (kp == "u") p = p.attr("astype")(np.attr("float64"));
        if (kt == "u") t = t.attr("astype")(np.attr("float64"));
        return np.attr("square")(p - t);
    };
    py::object pred_train = self.attr("pred_train");
    py::object train_y = self.attr("train_y");
    py::object first = squared(pred_train, train_y, "train_y");
    py::object pred = self.attr("pred");
    py::object test_y = self.attr("test_y");
    py::object second = squared(pred, test_y, "test_y");
    py::list out;
    out.append(first);
    out.append(second);
    return out;
}

py::object show_scoring(const Args& a) {
    py::object self = a.self();
    py::object scoring = self.attr("scoring");
    py::list columns;
    columns.append(py::str(""));
    for (py::handle n : self.attr("metrics_list")) columns.append(n);
    py::object df = G("pd").attr("DataFrame")(scoring, py::arg("columns") = columns);
    G("display")(df);
    return py::none();
}

py::object show(const Args& a) {
    py::object self = a.self();
    self.attr("get_scoring")();
    if (task_of(self.attr("estimator")) == Task::Classifier) self.attr("plot_all")();
    return py::none();
}

}  // namespace

py::object positive_class(py::handle estimator) {
    if (!py::hasattr(estimator, "classes_")) return py::none();
    py::list classes = G("np").attr("ravel")(estimator.attr("classes_")).attr("tolist")();
    if (classes.empty()) return py::none();
    return classes[classes.size() - 1];
}

long n_classes(py::handle estimator) {
    if (!py::hasattr(estimator, "classes_")) return -1;
    return size_of(estimator.attr("classes_"));
}

std::string two_class_problem(py::handle estimator, py::handle y) {
    long k = n_classes(estimator);
    if (k > 2) return "a two-class model is needed; this model has " + std::to_string(k) + " classes";
    py::object np = G("np");
    long labels = py::len(np.attr("unique")(np.attr("ravel")(y)));
    if (labels > 2) return "two classes are needed; the labels hold " + std::to_string(labels);
    return "";
}

long size_of(py::handle obj) { return G("np").attr("size")(obj).cast<long>(); }

py::dict pos_kw(py::handle positive) {
    py::dict kw;
    if (!positive.is_none()) kw["pos_label"] = positive;
    return kw;
}

py::object performance_plot_all(const Args& a);
py::object performance_diagnose_plot(const Args& a);
py::object performance_confusion_matrix(const Args& a);
py::object performance_rpc_plot(const Args& a);
py::object performance_roc_plot(const Args& a);

void register_performance(py::module_& m) {
    py::object cls = glue::new_class(m, "Performance", py::tuple(), nullptr);
    glue::def_method(cls, "__init__(self, estimator)", init);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y)", fit);
    glue::def_method(cls, "show(self)", show);
    glue::def_method(cls, "get_metric(self)", get_metric);
    glue::def_method(cls, "get_scoring(self)", get_scoring);
    glue::def_method(cls, "get_squared_error(self)", get_squared_error);
    glue::def_method(cls, "show_scoring(self)", show_scoring);
    glue::def_method(cls, "plot_all(self, figsize=(18, 6))", performance_plot_all);
    glue::def_method(cls, "diagnose_plot(self)", performance_diagnose_plot);
    glue::def_method(cls, "confusion_matrix(self, figsize=(6, 6))", performance_confusion_matrix);
    glue::def_method(cls, "rpc_plot(self, figsize=(8, 6))", performance_rpc_plot);
    glue::def_method(cls, "roc_plot(self, figsize=(8, 6))", performance_roc_plot);
}

}  // namespace orvex::score_audit
