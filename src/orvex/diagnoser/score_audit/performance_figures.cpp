// Performance: curve record, three-panel figure and the single accuracy figures.
#include <string>

#include "module.hpp"

namespace orvex::score_audit {

namespace {

// Both curves take the probability column fit kept, so its class is the positive one.
void require_two_classes(py::handle estimator, py::handle y, const char* what) {
    std::string why = two_class_problem(estimator, y);
    if (!why.empty()) throw py::value_error(std::string(what) + ": " + why);
}

py::tuple pr_curve(py::handle estimator, py::object y, py::object prob) {
    require_two_classes(estimator, y, "The recall-precision curve");
    return G("precision_recall_curve")(y, prob, **pos_kw(positive_class(estimator)));
}

py::tuple roc(py::handle estimator, py::object y, py::object prob) {
    require_two_classes(estimator, y, "The ROC curve");
    py::object positive = positive_class(estimator);
    if (positive.is_none()) positive = py::int_(1);
    return G("roc_curve")(y, prob, py::arg("pos_label") = positive);
}

py::dict curve_record(py::object self) {
    auto [test_y, pred_prob, pred, estimator] = glue::attrs(self, "test_y", "pred_prob", "pred", "estimator");
    py::tuple pr = pr_curve(estimator, test_y, pred_prob);
    py::tuple rc = roc(estimator, test_y, pred_prob);
    py::object mat = G("confusion_matrix")(test_y, pred);
    py::dict rec;
    rec["precision"] = pr[0];
    rec["recall"] = pr[1];
    rec["fpr"] = rc[0];
    rec["tpr"] = rc[1];
    rec["confusion_matrix"] = mat;
    return rec;
}

}  // namespace

py::object performance_diagnose_plot(const Args& a) { return curve_record(a.self()); }

py::object performance_plot_all(const Args& a) {
    // The data come first, so a refused curve leaves no empty figure behind.
    py::dict rec = curve_record(a.self());
    draw_three_panel(rec["precision"], rec["recall"], rec["fpr"], rec["tpr"], rec["confusion_matrix"],
                     a["figsize"]);
    return py::none();
}

py::object performance_confusion_matrix(const Args& a) {
    auto [test_y, pred] = glue::attrs(a.self(), "test_y", "pred");
    py::object mat = G("confusion_matrix")(test_y, pred);
    py::object plt = G("plt");
    glue::figure(
        plt, a["figsize"],
        [&](py::object fig) {
            // Into the figure just made, whatever other figures are open.
            plt.attr("matshow")(mat, py::arg("fignum") = fig.attr("number"));
            label_cells(plt, mat);
        },
        {.xlabel = py::str("Predicted label"), .ylabel = py::str("True label")});
    return py::none();
}

namespace {

// One curve of the fitted classifier's test scores on a figure of its own.
void curve_figure(py::object figsize, py::handle x, py::handle y, const char* title, const char* xlabel,
                  const char* ylabel) {
    py::object plt = G("plt");
    glue::figure(plt, figsize, [&] { plt.attr("plot")(x, y); },
                 {.title = py::str(title), .xlabel = py::str(xlabel), .ylabel = py::str(ylabel), .label_size = 10});
}

}  // namespace

py::object performance_rpc_plot(const Args& a) {
    auto [estimator, test_y, pred_prob] = glue::attrs(a.self(), "estimator", "test_y", "pred_prob");
    py::tuple pr = pr_curve(estimator, test_y, pred_prob);
    curve_figure(a["figsize"], pr[1], pr[0], "Recall-Precision Curve", "Recall", "Precision");
    return py::none();
}

py::object performance_roc_plot(const Args& a) {
    auto [estimator, test_y, pred_prob] = glue::attrs(a.self(), "estimator", "test_y", "pred_prob");
    py::tuple rc = roc(estimator, test_y, pred_prob);
    curve_figure(a["figsize"], rc[0], rc[1], "ROC Curve", "FPR", "TPR");
    return py::none();
}

}  // namespace orvex::score_audit
