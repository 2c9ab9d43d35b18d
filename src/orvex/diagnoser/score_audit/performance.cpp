// Performance: one fitted model's predictions, metric names, score table and curves.
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "glue/widget_areas.hpp"
#include "module.hpp"
#include "shared/class_probability.hpp"
#include "shared/dask_door.hpp"
#include "shared/kept_state.hpp"
#include "shared/scoring.hpp"

namespace orvex::score_audit {

namespace {

// The probability of the last class: column -1 of predict_proba's output.
py::object last_column(py::object proba) {
    py::array arr(proba);
    const long ndim = static_cast<long>(arr.ndim());
    if (ndim != 2)
        throw py::value_error("predict_proba must return one column per class, got an array with " +
                              std::to_string(ndim) + " dimension" + (ndim == 1 ? "" : "s"));
    return glue::column_at(arr, -1);
}

// Every probability column of a k-class model, one per class in classes_ order, a row per row of x.
py::object all_columns(py::object proba, size_t k, py::handle x, const char* x_name) {
    py::array arr = glue::class_columns(proba, k);
    glue::check_prediction_rows(glue::column_at(arr, py::ssize_t{0}), static_cast<int64_t>(py::len(x)), "the model",
                                std::string("rows of ") + x_name, "probabilities");
    return arr;
}

// The model's outputs pair one to one with the rows they are scored on.
void require_one_per_row(py::handle out, py::handle x, const char* what, const char* x_name) {
    glue::check_prediction_rows(out, static_cast<int64_t>(py::len(x)), "the model", std::string("rows of ") + x_name,
                                what);
}

}  // namespace

void check_predictions(py::handle perf, const std::string& who) {
    // A regressor's predictions and any probabilities are measured as numbers; a
    // classifier's labels are only compared.
    const bool regressor = glue::task_of(perf.attr("estimator")) == Task::Regressor;
    for (const auto& [kept, rows, numbers] :
         {std::tuple{"pred", "test rows", regressor}, std::tuple{"pred_prob", "test rows", true},
          std::tuple{"pred_train", "training rows", regressor}, std::tuple{"pred_prob_train", "training rows", true}})
        // A Dask table's were checked partition by partition where they were made.
        if (glue::has_attr(perf, kept) && !glue::is_dask(perf.attr(kept)))
            glue::check_predictions(perf.attr(kept), who, rows, numbers);
}

namespace {

// del self.<name> for each name the instance holds.
void drop_attrs(py::handle self, std::initializer_list<const char*> names) {
    py::dict d = self.attr("__dict__");
    for (const char* name : names)
        if (d.contains(name)) py::delattr(self, name);
}

// Labels as np.ravel gives them, and the distinct ones, sorted (np.unique).
struct Labels {
    py::array values;
    py::object distinct;
};

Labels labels_of(py::handle y) {
    py::array values = flat(y);
    return {values, G("np").attr("unique")(values)};
}

// ROC AUC with the model's last class as positive. scikit-learn takes the larger of
// two labels as positive; that is the last class unless the classes are unordered.
py::object score_auc(py::handle positive, const Scored& side) {
    py::object fn = G("roc_auc_score");
    py::object y = side.score_y, prob = side.score;
    py::dict kw = weight_kw(side.score_weight);
    if (positive.is_none()) return fn(y, prob, **kw);
    Labels labels = labels_of(y);
    py::object uniq = labels.distinct;
    if (py::len(uniq) == 2 && !glue::eq(uniq[py::int_(-1)], positive)) {
        if (!glue::contains(uniq, positive))
            throw py::value_error("the positive class " + glue::repr_text(positive) + " is not among the labels");
        return fn(glue::rich_compare(labels.values, positive, Py_EQ), prob, **kw);
    }
    return fn(y, prob, **kw);
}

// A column of the score table: its name and the scikit-learn metric behind it. A
// Labelled metric is told the positive class; Auc scores the probabilities.
enum class Scoring { Plain, Labelled, Auc };
struct Metric {
    const char* name;
    const char* fn;
    Scoring scored;
    int power = 0;  // an error in the response's units to this power: rounding noise of it is 0
};
constexpr Metric kRegression[] = {{"MSE", "mean_squared_error", Scoring::Plain, 2},
                                  {"MAE", "mean_absolute_error", Scoring::Plain, 1},
                                  {"R2", "r2_score", Scoring::Plain}};
constexpr Metric kClassification[] = {{"ACC", "accuracy_score", Scoring::Plain},
                                      {"AUC", "roc_auc_score", Scoring::Auc},
                                      {"Recall", "recall_score", Scoring::Labelled},
                                      {"Precision", "precision_score", Scoring::Labelled},
                                      {"F1", "f1_score", Scoring::Labelled}};

std::span<const Metric> metrics_of(Task task) {
    if (task == Task::Regressor) return kRegression;
    return kClassification;
}

// One row of the score table; a metric the library refuses raises its own error.
py::list score_row(const char* label, Task task, py::handle est, const Scored& side) {
    py::list row;
    row.append(py::str(label));
    if (!side.metrics.is_none()) {  // a regressor's metrics merged from a Dask table's partitions
        for (py::handle v : side.metrics) row.append(v);
        return row;
    }
    // Only a classifier's metrics are told its positive class.
    py::object positive = task == Task::Regressor ? py::none() : positive_class(est);
    py::dict kw = pos_kw(positive);
    for (const Metric& m : metrics_of(task)) {
        if (m.scored == Scoring::Auc) {
            row.append(score_auc(positive, side));
            continue;
        }
        py::dict mkw = weight_kw(side.weight);
        // A score with nothing to divide (recall without a positive row, precision without a
        // positive prediction) is NaN, as the table says an undefined AUC.
        if (m.scored == Scoring::Labelled) {
            mkw.attr("update")(kw);
            mkw["zero_division"] = G("np").attr("nan");
        }
        py::object value = G(m.fn)(side.y, side.pred, **mkw);
        if (m.power > 0 && shared::zero_up_to_rounding(value.cast<double>(), shared::response_scale(side.y), m.power) == 0.0)
            value = py::float_(0.0);
        row.append(value);
    }
    return row;
}

// The score table of a k-class model: ACC, macro F1 and log-loss, and AUC one class against
// the rest averaged over the classes (NaN where a class has no row: its curve is undefined).
constexpr const char* kManyClassMetrics[] = {"ACC", "AUC", "F1", "LogLoss"};

// On a Dask table the one-vs-rest macro AUC is the mean of each class's against the rest, as
// scikit-learn averages them, from the merged counts; its refusal of scores that are no
// probabilities in its words.
py::object merged_class_auc(const Scored& side) {
    if (!glue::truth(side.probabilities))
        throw py::value_error("Target scores need to be probabilities for multiclass roc_auc, i.e. they should sum "
                              "up to 1.0 over classes");
    py::list each;
    for (py::handle c : side.class_rows)
        each.append(G("roc_auc_score")(c[py::int_(0)], c[py::int_(1)], py::arg("sample_weight") = c[py::int_(2)]));
    return py::float_(G("np").attr("average")(each).cast<double>());
}

py::list many_class_row(const char* label, py::handle classes, const Scored& side) {
    py::list row;
    row.append(py::str(label));
    const bool on_dask = side.on_dask();
    row.append(G("accuracy_score")(side.y, side.pred, **weight_kw(side.weight)));
    py::object absent = G("np").attr("setdiff1d")(classes, side.y);
    if (py::len(absent) != 0)
        row.append(py::float_(std::nan("")));
    else if (on_dask)
        row.append(merged_class_auc(side));
    else
        row.append(G("roc_auc_score")(side.y, side.score, py::arg("multi_class") = "ovr",
                                      py::arg("average") = "macro", py::arg("labels") = classes));
    // A class neither predicted nor present scores 0, as scikit-learn's zero_division=0 gives, without its warning.
    row.append(G("f1_score")(side.y, side.pred, py::arg("average") = "macro", py::arg("zero_division") = 0.0,
                             **weight_kw(side.weight)));
    row.append(on_dask ? side.log_loss : G("log_loss")(side.y, side.score, py::arg("labels") = classes));
    return row;
}

py::object init(const Args& a) {
    glue::keep_args(a, {"estimator"});
    return py::none();
}

// The tables as the model reads them: frames name each column once, test_x is read in
// train_x's columns by name, and both come in the model's own column order, as it was fitted.
std::pair<py::object, py::object> model_tables(py::handle model, py::handle train_x, py::handle test_x) {
    for (auto [x, name] : {std::pair{train_x, "train_x"}, std::pair{test_x, "test_x"}})
        if (glue::is_frame(x)) glue::check_table(x, name);
    return {glue::as_fitted(model, glue::in_model_order(model, train_x)),
            glue::as_fitted(model, glue::in_model_order(model, glue::columns_by_name(test_x, "test_x", train_x, "train_x")))};
}

// A k-class model scores each row by its probability of the row's own class: a model without
// probabilities, or a label that is none of its classes, is refused in the user's words.
// A model of two classes (`classes` None) would score a label it does not know as its
// negative class: that label is refused too.
void require_known_labels(py::handle self, py::handle est, py::handle classes, py::handle train_y, py::handle test_y) {
    py::object target = glue::attr_or_none(self, "target_name");
    if (classes.is_none()) {
        shared::require_known_classes(est, train_y, "train_y", shared::target_text(train_y, target));
        shared::require_known_classes(est, test_y, "test_y", shared::target_text(test_y, target));
        return;
    }
    require_class_probabilities(self, est, classes, train_y);
    for (auto [y, name] : {std::pair{train_y, "train_y"}, std::pair{test_y, "test_y"}}) {
        std::string named = shared::target_text(y, target);
        shared::class_positions(est, y, named.empty() ? name : named + " (" + name + ")", shown_classes(self, classes));
    }
}

}  // namespace

// A k-class model is scored by its probability of each class: one without predict_proba is
// refused in the user's labels and target (a Dask Series named by its meta), as a board shows it.
// A model of two classes (`classes` None) scores its AUC by them: refused as a missing method is.
void require_class_probabilities(py::handle self, py::handle est, py::handle classes, py::handle y) {
    py::object target = glue::attr_or_none(self, "target_name");
    py::object named = glue::is_dask(y) ? shared::dask_meta(y) : py::reinterpret_borrow<py::object>(y);
    if (classes.is_none())
        return shared::require_predict_proba(est, "Performance scores AUC by", shared::target_text(named, target),
                                             shown_classes(self, shared::classes_of(est)));
    std::string refusal = shared::without_probabilities(est, "AUC and LogLoss need", shared::target_text(named, target),
                                                        shown_classes(self, classes));
    if (!refusal.empty()) throw py::type_error(refusal);
}

namespace {

py::object fit(const Args& a) {
    if (shared::any_dask({a["train_x"], a["train_y"], a["test_x"], a["test_y"]})) return performance_dask_fit(a);
    glue::check_train_test(a, {.any_x = true});
    py::object self = a.self();
    py::object est = self.attr("estimator");
    Task task = require_task(est, "Performance");
    py::object train_y = a["train_y"], test_y = a["test_y"];
    auto [train_x, test_x] = model_tables(est, a["train_x"], a["test_x"]);
    py::object predict = est.attr("predict");

    // Everything is computed before anything is stored, so a failing call keeps the last fit whole.
    if (task == Task::Regressor) {
        py::object pred = predict(test_x);
        py::object pred_train = predict(train_x);
        require_one_per_row(pred, test_x, "predictions", "test_x");
        require_one_per_row(pred_train, train_x, "predictions", "train_x");
        // Refused where they enter, in get_scoring's words: not numbers, NaN, infinite, or too
        // far from the responses to square.
        glue::check_predictions(pred, "the model", "test rows", true);
        glue::check_predictions(pred_train, "the model", "training rows", true);
        glue::check_square_overflow(test_y, pred, "the model", "test rows");
        glue::check_square_overflow(train_y, pred_train, "the model", "training rows");
        glue::set_attrs(self, {{"pred", pred}, {"pred_train", pred_train}});
        drop_attrs(self, {"pred_prob", "pred_prob_train"});
    } else {
        // A k-class model keeps all its columns: its scores and curves take one per class.
        py::object classes = many_classes(est);
        if (classes.is_none()) require_class_probabilities(self, est, classes, train_y);
        require_known_labels(self, est, classes, train_y, test_y);
        py::object predict_proba = est.attr("predict_proba");
        auto kept = [&](py::object x, const char* x_name) {
            py::object proba = predict_proba(x);
            if (!classes.is_none()) {
                py::object columns = all_columns(proba, py::len(classes), x, x_name);
                shared::require_rows_sum_to_one(columns, est);
                return columns;
            }
            py::object last = last_column(proba);
            require_one_per_row(last, x, "probabilities", x_name);
            return last;
        };
        py::object pred_prob = kept(test_x, "test_x");
        py::object pred = predict(test_x);
        py::object pred_prob_train = kept(train_x, "train_x");
        py::object pred_train = predict(train_x);
        require_one_per_row(pred, test_x, "predictions", "test_x");
        require_one_per_row(pred_train, train_x, "predictions", "train_x");
        // The curves (roc_plot, rpc_plot) read the probabilities: refused here, not there.
        glue::check_predictions(pred_prob, "the model", "test rows", true);
        glue::check_predictions(pred_prob_train, "the model", "training rows", true);
        glue::set_attrs(self, {{"pred_prob", pred_prob},
                               {"pred", pred},
                               {"pred_prob_train", pred_prob_train},
                               {"pred_train", pred_train}});
    }
    glue::set_attrs(self, {{"test_x", a["test_x"]}, {"test_y", test_y}, {"train_x", a["train_x"]}, {"train_y", train_y}});
    drop_attrs(self, {"_dask_scores"});
    return py::none();
}

// The metric names of the model's task, in the score table's order.
py::list metric_names(py::handle self) {
    Task task = require_task(self.attr("estimator"), "Performance");
    py::list names;
    if (!many_classes(self.attr("estimator")).is_none())
        for (const char* m : kManyClassMetrics) names.append(m);
    else
        for (const Metric& m : metrics_of(task)) names.append(m.name);
    return names;
}

py::object get_metric(const Args& a) {
    py::object self = a.self();
    self.attr("metrics_list") = metric_names(self);
    return self.attr("metrics_list");
}

constexpr const char* kUndefinedScore =
    "(R\\^2 score is not well-defined with less than two samples|Only one class is present in y_true)";

py::object get_scoring(const Args& a) {
    py::object self = a.self();
    py::object est = self.attr("estimator");
    Task task = require_task(est, "Performance");
    const bool classifier = task == Task::Classifier;
    Scored train_side = scored_side(self, false, classifier), test_side = scored_side(self, true, classifier);
    check_predictions(self, "the model");
    py::object classes = classifier ? many_classes(est) : py::none();
    auto row = [&](const char* label, const Scored& side) {
        return classes.is_none() ? score_row(label, task, est, side) : many_class_row(label, classes, side);
    };
    py::list train, test;
    // A side of one row (R2) or of one class (AUC) has no such score: NaN in the table says
    // it, scikit-learn's warning would only repeat it.
    glue::ignoring_warning(kUndefinedScore, [&] {
        train = row("Train", train_side);
        test = row("Test", test_side);
    });
    py::list gap;
    gap.append(py::str("Gap"));
    for (size_t i = 1; i < train.size(); ++i) gap.append(test[i] - train[i]);
    py::list table = glue::list_of({train, test, gap});
    self.attr("scoring") = table;
    return table;
}

}  // namespace

namespace {

// The predictions and responses, flat, of one length.
std::pair<py::array, py::array> paired(py::handle pred, py::handle y, const char* y_name) {
    py::array p = flat(pred), t = flat(y);
    if (p.size() != t.size())
        throw py::value_error(std::string(y_name) + " holds " + std::to_string(t.size()) + " values but there are " +
                              std::to_string(p.size()) + " predictions");
    return {p, t};
}

}  // namespace

py::object wrong_class(py::handle pred, py::handle y, const char* y_name) {
    auto [p, t] = paired(pred, y, y_name);
    return py::array_t<double>(G("np").attr("not_equal")(p, t));
}

py::object squared_error(py::handle pred, py::handle y, const char* y_name, bool classifier) {
    auto [p, t] = paired(pred, y, y_name);
    auto numeric = [](char k) { return k == 'i' || k == 'u' || k == 'f'; };
    const char kp = p.dtype().kind(), kt = t.dtype().kind();
    if (classifier && !(numeric(kp) && numeric(kt))) return wrong_class(p, t, y_name);
    // Unsigned labels would wrap around on subtraction.
    if (kp == 'u') p = py::array_t<double>(p);
    if (kt == 'u') t = py::array_t<double>(t);
    py::object d = p - t;
    return d * d;
}

namespace {

py::object get_squared_error(const Args& a) {
    py::object self = a.self();
    // On a Dask table: Dask arrays, computed when asked.
    if (glue::has_attr(self, "_dask_scores")) return py::list(self.attr("_dask_scores")["squared_error"]);
    bool classifier = task_of(self.attr("estimator")) == Task::Classifier;
    // A k-class model's labels are classes, not quantities: its error is 1 where the class is wrong.
    if (classifier && !many_classes(self.attr("estimator")).is_none()) {
        auto [pred_train, train_y, pred, test_y] = glue::attrs(self, "pred_train", "train_y", "pred", "test_y");
        return glue::list_of({wrong_class(pred_train, train_y, "train_y"), wrong_class(pred, test_y, "test_y")});
    }
    auto [pred_train, train_y] = glue::attrs(self, "pred_train", "train_y");
    py::object first = squared_error(pred_train, train_y, "train_y", classifier);
    auto [pred, test_y] = glue::attrs(self, "pred", "test_y");
    return glue::list_of({first, squared_error(pred, test_y, "test_y", classifier)});
}

// Under the table, once per side: which of its scores are not defined (NaN) and why, where
// a class has no row there.
void say_undefined_scores(py::handle self, py::handle metrics_list) {
    py::object est = self.attr("estimator");
    const bool labelled = task_of(est) == Task::Classifier && glue::has_attr(est, "classes_");
    py::object classes = labelled ? py::object(flat(est.attr("classes_")).attr("tolist")()) : py::none();
    const bool many = !many_classes(est).is_none();
    py::object scoring = self.attr("scoring");
    const std::pair<const char*, const char*> sides[] = {{"train_y", "training"}, {"test_y", "test"}};
    for (size_t s = 0; s < 2; ++s) {
        py::list row = scoring[py::int_(s)];
        std::string names;
        size_t count = 0;
        for (size_t i = 1; i < row.size() && i <= py::len(metrics_list); ++i) {
            if (!std::isnan(glue::as_double(row[i]))) continue;
            std::string name = glue::str_text(metrics_list[py::int_(i - 1)]);
            if (many && name == "AUC") name += " (one class against the rest)";
            names += (count++ ? ", " : "") + name;
        }
        if (count == 0) continue;
        auto [y, rows] = sides[s];
        std::string why = classes.is_none() ? "" : absent_classes_text(self, self.attr(y), classes, rows);
        py::print(names + (count == 1 ? " is" : " are") + " not defined on the " + rows + " rows" +
                  (why.empty() ? "" : ": " + why));
    }
}

// The table get_scoring kept, headed by the names get_metric kept, else by the names it
// would keep (the table's own).
py::object show_scoring(const Args& a) {
    py::object self = a.self();
    glue::check_fitted(self, "test_x");
    glue::check_fitted(self, "scoring", {.text = "show_scoring shows the score table that get_scoring makes: call "
                                                 "get_scoring() first"});
    py::object metrics_list = glue::attr_or_none(self, "metrics_list");
    if (metrics_list.is_none()) metrics_list = metric_names(self);
    py::list columns = glue::list_of({py::str("")});
    for (py::handle n : metrics_list) columns.append(n);
    glue::display(G("pd").attr("DataFrame")(self.attr("scoring"), py::arg("columns") = columns));
    say_undefined_scores(self, metrics_list);
    return py::none();
}

py::object show(const Args& a) {
    py::object self = a.self();
    self.attr("get_scoring")();
    if (task_of(self.attr("estimator")) == Task::Classifier) self.attr("plot_all")();
    return py::none();
}

// The model's classes, flat, as a list; nothing when it keeps no classes_.
std::optional<py::list> classes_of(py::handle estimator) {
    if (!glue::has_attr(estimator, "classes_")) return std::nullopt;
    return py::list(flat(estimator.attr("classes_")).attr("tolist")());
}

}  // namespace

py::object positive_class(py::handle estimator) {
    std::optional<py::list> classes = classes_of(estimator);
    if (!classes || classes->empty()) return py::none();
    return (*classes)[classes->size() - 1];
}

py::object many_classes(py::handle estimator) {
    std::optional<py::list> classes = classes_of(estimator);
    if (!classes || classes->size() <= 2) return py::none();
    return *classes;
}

py::list shown_classes(py::handle perf, py::handle classes) {
    py::object given = glue::attr_or_none(perf, "class_labels");
    if (!given.is_none() && static_cast<size_t>(py::len(given)) == static_cast<size_t>(py::len(classes)))
        return py::list(given);
    return py::list(py::reinterpret_borrow<py::object>(classes));
}

std::vector<std::string> undefined_auc_lines(py::handle perf) {
    std::vector<std::string> lines;
    py::object classes = many_classes(perf.attr("estimator"));
    if (classes.is_none()) return lines;
    for (auto [y, rows] : {std::pair{"train_y", "training"}, std::pair{"test_y", "test"}}) {
        std::string absent = absent_classes_text(perf, perf.attr(y), classes, rows);
        if (!absent.empty())
            lines.push_back("AUC (one class against the rest) is not defined on the " + std::string(rows) + " rows: " +
                            absent);
    }
    return lines;
}

std::string absent_classes_text(py::handle perf, py::handle y, py::handle classes, const char* rows) {
    py::list shown = shown_classes(perf, classes), all(py::reinterpret_borrow<py::object>(classes));
    // A Dask table's labels as its pass merged them, its name read off its meta (an Array's graph name is none).
    const bool on_dask = glue::is_dask(y);
    const char* side = std::string(rows) == "test" ? "test" : "train";
    py::object present = on_dask ? py::object(perf.attr("_dask_scores")[side]["y"])
                                 : py::object(G("np").attr("unique")(flat(y)));
    std::string names;
    size_t absent = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (glue::contains(present, all[i])) continue;
        names += (absent++ ? ", " : "") + glue::repr_text(shown[i]);
    }
    if (absent == 0) return "";
    py::object target = glue::attr_or_none(perf, "target_name");
    if (target.is_none())
        target = glue::attr_or_none(on_dask ? shared::dask_meta(y) : py::reinterpret_borrow<py::object>(y), "name");
    std::string what = std::string(rows) + " row of " + (absent == 1 ? "class " : "classes ") + names;
    return target.is_none() ? "there is no " + what : std::string(py::str(target)) + " has no " + what;
}

std::string two_class_problem(py::handle estimator, py::handle y) {
    std::optional<py::list> classes = classes_of(estimator);
    if (classes && classes->size() > 2)
        return "a two-class model is needed; this model has " + std::to_string(classes->size()) + " classes";
    long labels = static_cast<long>(py::len(labels_of(y).distinct));
    if (labels > 2) return "two classes are needed; the labels hold " + std::to_string(labels);
    return "";
}

Scored scored_side(py::handle perf, bool test, bool probabilities) {
    py::dict d = perf.attr("__dict__");
    if (d.contains("_dask_scores")) {
        py::dict kept = d["_dask_scores"][test ? "test" : "train"];
        if (kept.contains("metrics")) {
            if (probabilities) perf.attr("pred_prob");  // a regressor keeps none: the AttributeError a fit in memory gives
            return {.metrics = kept["metrics"]};
        }
        if (kept.contains("class_rows"))
            return {.y = kept["y"], .pred = kept["pred"], .weight = kept["weight"], .score_y = kept["score_y"],
                    .class_rows = kept["class_rows"], .log_loss = kept["log_loss"],
                    .probabilities = kept["probabilities"]};
        return {kept["y"], kept["pred"], kept["weight"], kept["score_y"], kept["score"], kept["score_weight"]};
    }
    auto [y, pred] = test ? glue::attrs(perf, "test_y", "pred") : glue::attrs(perf, "train_y", "pred_train");
    Scored s{.y = y, .pred = pred, .score_y = y};
    if (probabilities) s.score = perf.attr(test ? "pred_prob" : "pred_prob_train");
    return s;
}

py::dict weight_kw(py::handle weight) {
    py::dict kw;
    if (!weight.is_none()) kw["sample_weight"] = weight;
    return kw;
}

py::array flat(py::handle v) { return py::array(py::reinterpret_borrow<py::object>(v)).reshape({-1}); }

long size_of(py::handle obj) { return static_cast<long>(py::array(py::reinterpret_borrow<py::object>(obj)).size()); }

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

constexpr const char* kPerfDoc = R"doc(The scores of one fitted model on its training and test data, and its accuracy figures.

`fit` runs the model once on each side and keeps the predictions (and, for a classifier, the
probability of the last class); every other method scores or draws from what `fit` kept.
The metrics: "MSE", "MAE", "R2" for a regressor; "ACC", "AUC", "Recall", "Precision", "F1"
for a classifier.

Parameters
----------
estimator : Estimator
    The fitted model: a regressor, or a classifier with `predict_proba`.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LogisticRegression
>>> rng = np.random.default_rng(0)
>>> x = rng.normal(size=(300, 2))
>>> y = (x[:, 0] + 0.5 * rng.normal(size=300) > 0).astype(int)
>>> model = LogisticRegression().fit(x[:200], y[:200])
>>> from orvex.diagnoser.score_audit import Performance
>>> perf = Performance(model)
>>> perf.fit(x[:200], y[:200], x[200:], y[200:])
>>> perf.get_metric()
['ACC', 'AUC', 'Recall', 'Precision', 'F1']
)doc";
constexpr const char* kFitDoc = R"doc(Predict the training and test rows once and keep the data and the predictions.

Parameters
----------
train_x, test_x : Table
    The training and test features.
train_y, test_y : Column
    The responses, one per row (no missing value).

Returns
-------
None
    Sets `pred`, `pred_train` (and `pred_prob`, `pred_prob_train` for a classifier) and
    keeps the four tables.

Raises
------
ValueError
    Malformed tables: not two-dimensional, lengths that differ, a missing response.
TypeError
    The model is neither a regressor nor a classifier.

Examples
--------
>>> perf.fit(x[:200], y[:200], x[200:], y[200:])
)doc";
constexpr const char* kShowDoc = R"doc(Show the score table, then the classifier's three figures (or nothing more for a regressor).

Returns
-------
None
    Computes `scoring` (as `get_scoring`); for a classifier draws `plot_all`.

Examples
--------
>>> perf.show()
)doc";
constexpr const char* kMetricDoc = R"doc(The metric names of the model's task, kept in `metrics_list`.

Returns
-------
metrics : list of str
    ["MSE", "MAE", "R2"] for a regressor; ["ACC", "AUC", "Recall", "Precision", "F1"] for a
    classifier.

Examples
--------
>>> perf.get_metric()
['ACC', 'AUC', 'Recall', 'Precision', 'F1']
)doc";
constexpr const char* kScoringDoc = R"doc(The score table: the metrics on the training rows, the test rows and their gap.

Returns
-------
scoring : list
    A list of three lists, kept in `scoring`: ``["Train", m1, m2, ...]``,
    ``["Test", m1, m2, ...]`` and ``["Gap", test - train, ...]``, the values in the order of
    `get_metric` (3 metrics for a regressor, 5 for a classifier).

Examples
--------
>>> table = perf.get_scoring()
>>> [row[0] for row in table], len(table[0])
(['Train', 'Test', 'Gap'], 6)
)doc";
constexpr const char* kSquaredErrorDoc = R"doc(The squared error of every training and test row.

Returns
-------
errors : list
    Two 1-D arrays, ``[train, test]``: (prediction - response) squared per row (for a
    classifier, of the predicted label: 1 for a wrong label, 0 for a right one).

Examples
--------
>>> train_se, test_se = perf.get_squared_error()
>>> train_se.shape, test_se.shape
((200,), (100,))
)doc";
constexpr const char* kShowScoringDoc = R"doc(Display the score table as a DataFrame headed by the metric names.

Needs `get_scoring` (or `show`) and `get_metric` to have run.

Returns
-------
None

Examples
--------
>>> _ = perf.get_scoring(), perf.get_metric()
>>> perf.show_scoring()
            ACC       AUC    Recall  Precision        F1
0  Train  0.855  0.936672  0.840426   0.849462  0.844920
1   Test  0.870  0.963542  0.854167   0.872340  0.863158
2    Gap  0.015  0.026870  0.013741   0.022878  0.018238
)doc";
constexpr const char* kPlotAllDoc = R"doc(Draw a classifier's three figures side by side: precision-recall, ROC and the confusion matrix.

Parameters
----------
figsize : Size, default (18, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> perf.plot_all(figsize=(12, 4))
)doc";
constexpr const char* kDiagnosePlotDoc = R"doc(A classifier's curves and confusion matrix on the test rows, for `AccuracyGraph.plot_accuracy`.

Returns
-------
record : dict
    "precision", "recall" (the precision-recall curve), "fpr", "tpr" (the ROC curve), each
    a 1-D array, and "confusion_matrix" (an array, classes by classes). A model of more
    than two classes: the curves are dicts by class, "class_labels" names the classes, and
    where a class has no test row its matrix row is empty, its curves are undefined (NaN)
    and "undefined_curves" says why (`AccuracyGraph.plot_accuracy` refuses to draw it).

Examples
--------
>>> list(perf.diagnose_plot())
['precision', 'recall', 'fpr', 'tpr', 'confusion_matrix']
)doc";
constexpr const char* kConfusionDoc = R"doc(Draw the confusion matrix of the predicted labels on the test rows.

Parameters
----------
figsize : Size, default (6, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> perf.confusion_matrix(figsize=(5, 4))
)doc";
constexpr const char* kRpcDoc = R"doc(Draw the precision-recall curve of a classifier on the test rows.

Parameters
----------
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> perf.rpc_plot(figsize=(5, 4))
)doc";
constexpr const char* kRocDoc = R"doc(Draw the ROC curve of a classifier on the test rows.

Parameters
----------
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> perf.roc_plot(figsize=(5, 4))
)doc";

void register_performance(py::module_& m) {
    py::object cls = glue::new_class(m, "Performance", py::tuple(), kPerfDoc);
    glue::takes_dask(cls, 0);
    glue::def_method(cls, "__init__(self, estimator)", init);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y)", shared::kept_fit("fit", fit), kFitDoc);
    glue::def_method(cls, "show(self)", shared::kept_view(show), kShowDoc);
    glue::def_method(cls, "get_metric(self)", get_metric, kMetricDoc);
    glue::def_method(cls, "get_scoring(self)", shared::kept_step("get_scoring", get_scoring), kScoringDoc);
    glue::def_method(cls, "get_squared_error(self)", shared::kept_view(get_squared_error), kSquaredErrorDoc);
    glue::def_method(cls, "show_scoring(self)", shared::kept_view(show_scoring), kShowScoringDoc);
    glue::def_view(cls, "plot_all(self, figsize=(18, 6))", shared::kept_view(performance_plot_all), kPlotAllDoc);
    glue::def_method(cls, "diagnose_plot(self)", shared::kept_view(performance_diagnose_plot), kDiagnosePlotDoc);
    glue::def_view(cls, "confusion_matrix(self, figsize=(6, 6))", shared::kept_view(performance_confusion_matrix),
                   kConfusionDoc);
    glue::def_view(cls, "rpc_plot(self, figsize=(8, 6))", shared::kept_view(performance_rpc_plot), kRpcDoc);
    glue::def_view(cls, "roc_plot(self, figsize=(8, 6))", shared::kept_view(performance_roc_plot), kRocDoc);
}

}  // namespace orvex::score_audit
