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

// The library's points of a Dask table's curve (its first two arrays), at most kCurvePoints
// of them, evenly spread over the thresholds, the first and last kept: every point drawn is a
// point of the curve.
constexpr long kCurvePoints = 4001;

py::tuple bounded(py::tuple curve, const Scored& side) {
    const auto n = static_cast<long>(py::len(curve[0]));
    if (!side.on_dask() || n <= kCurvePoints) return curve;
    py::object np = G("np");
    py::object at = np.attr("unique")(
        np.attr("rint")(np.attr("linspace")(0, n - 1, kCurvePoints)).attr("astype")(np.attr("int64")));
    return py::make_tuple(curve[0].attr("take")(at), curve[1].attr("take")(at));  // the thresholds are not drawn
}

py::tuple pr_curve(py::handle estimator, const Scored& side) {
    require_two_classes(estimator, side.score_y, "The recall-precision curve");
    py::dict kw = pos_kw(positive_class(estimator));
    kw.attr("update")(weight_kw(side.score_weight));
    return bounded(G("precision_recall_curve")(side.score_y, side.score, **kw), side);
}

py::tuple roc(py::handle estimator, const Scored& side) {
    require_two_classes(estimator, side.score_y, "The ROC curve");
    py::object positive = positive_class(estimator);
    if (positive.is_none()) positive = py::int_(1);
    return bounded(G("roc_curve")(side.score_y, side.score, py::arg("pos_label") = positive,
                                  **weight_kw(side.score_weight)),
                   side);
}

py::object matrix_of(const Scored& side) { return G("confusion_matrix")(side.y, side.pred, **weight_kw(side.weight)); }

py::dict curve_record(py::object self) {
    Scored side = scored_side(self, true, true);
    py::object estimator = self.attr("estimator");
    py::tuple pr = pr_curve(estimator, side);
    py::tuple rc = roc(estimator, side);
    py::object mat = matrix_of(side);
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
    py::object mat = matrix_of(scored_side(a.self(), true, false));
    py::object plt = G("plt");
    glue::figure(
        plt, a["figsize"],
        [&](py::object fig) {
            // Into the figure just made, whatever other figures are open; on a subplot, which
            // the layout can fit (pyplot's matshow adds a bare axes that it warns about).
            fig.attr("add_subplot")().attr("matshow")(mat);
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
    py::object estimator = a.self().attr("estimator");
    py::tuple pr = pr_curve(estimator, scored_side(a.self(), true, true));
    curve_figure(a["figsize"], pr[1], pr[0], "Recall-Precision Curve", "Recall", "Precision");
    return py::none();
}

py::object performance_roc_plot(const Args& a) {
    py::object estimator = a.self().attr("estimator");
    py::tuple rc = roc(estimator, scored_side(a.self(), true, true));
    curve_figure(a["figsize"], rc[0], rc[1], "ROC Curve", "FPR", "TPR");
    return py::none();
}

}  // namespace orvex::score_audit
