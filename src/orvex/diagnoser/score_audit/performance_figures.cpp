// Performance: curve record, three-panel figure and the single accuracy figures.
#include <functional>
#include <string>

#include "glue/widget_areas.hpp"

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

// The library's curve; on test rows of one class its undefined rates come back NaN (drawn as
// nothing) and its warnings are dropped: undefined_curves says it once where a curve is drawn.
py::tuple library_curve(const std::function<py::object()>& curve) {
    py::object out;
    glue::warnings_of([&] { out = curve(); });
    return out;
}

py::tuple pr_curve(py::handle estimator, const Scored& side) {
    require_two_classes(estimator, side.score_y, "The recall-precision curve");
    py::dict kw = pos_kw(positive_class(estimator));
    kw.attr("update")(weight_kw(side.score_weight));
    return bounded(library_curve([&] { return G("precision_recall_curve")(side.score_y, side.score, **kw); }), side);
}

py::tuple roc(py::handle estimator, const Scored& side) {
    require_two_classes(estimator, side.score_y, "The ROC curve");
    py::object positive = positive_class(estimator);
    if (positive.is_none()) positive = py::int_(1);
    return bounded(library_curve([&] {
                       return G("roc_curve")(side.score_y, side.score, py::arg("pos_label") = positive,
                                             **weight_kw(side.score_weight));
                   }),
                   side);
}

// A two-class model's matrix has a row and a column for both classes, present or not.
py::object matrix_of(py::handle estimator, const Scored& side) {
    py::dict kw = weight_kw(side.weight);
    py::object np = G("np");
    if (glue::has_attr(estimator, "classes_")) {
        py::object classes = flat(estimator.attr("classes_"));
        py::object seen = np.attr("union1d")(flat(side.y), flat(side.pred));
        if (py::len(classes) == 2 && glue::truth(np.attr("isin")(seen, classes).attr("all")())) kw["labels"] = classes;
    }
    return G("confusion_matrix")(side.y, side.pred, **kw);
}

// Where a two-class model's curves are drawn on test rows of one class: which are not
// defined, in one sentence (the ROC curve needs both classes, the recall-precision curve a
// positive row).
void say_undefined_curves(py::handle self, const Scored& side, bool roc_drawn, bool pr_drawn) {
    py::object est = self.attr("estimator");
    if (!many_classes(est).is_none() || !glue::has_attr(est, "classes_")) return;
    py::object classes = flat(est.attr("classes_")).attr("tolist")();
    std::string why = absent_classes_text(self, side.score_y, classes, "test");
    if (why.empty()) return;
    const bool no_positive = !glue::contains(G("np").attr("unique")(flat(side.score_y)), positive_class(est));
    std::string which = roc_drawn && pr_drawn && no_positive ? "The ROC and recall-precision curves are"
                        : roc_drawn                          ? "The ROC curve is"
                        : no_positive                        ? "The recall-precision curve is"
                                                             : "";
    if (!which.empty()) py::print(which + " not defined on the test rows: " + why);
}

// A k-class model's curves, one class against the rest on its own probability column,
// keyed by the classes as the user reads them: the library's first two arrays of each.
struct ClassCurves {
    py::dict first, second;
};

// A class without a test row refuses a drawn curve; the record (`every` false) holds its
// undefined curve as the library gives it (NaN rates, drawn as nothing), its warnings dropped.
ClassCurves class_curves(py::handle perf, py::handle classes, const Scored& side, const char* fn, const char* what,
                         bool every) {
    std::string absent = every ? absent_classes_text(perf, perf.attr("test_y"), classes, "test") : "";
    if (!absent.empty())
        throw py::value_error(std::string(what) + " (one per class) need a test row of every class: " + absent);
    py::list shown = shown_classes(perf, classes), all(py::reinterpret_borrow<py::object>(classes));
    ClassCurves out;
    for (size_t j = 0; j < all.size(); ++j) {
        py::tuple curve;
        if (side.on_dask()) {  // the class's merged counts against the rest's, at most kCurvePoints drawn
            py::object c = side.class_rows[py::int_(j)];
            curve = bounded(library_curve([&] {
                                return G(fn)(c[py::int_(0)], c[py::int_(1)], py::arg("sample_weight") = c[py::int_(2)]);
                            }),
                            side);
        } else {
            py::object column = glue::column_at(side.score, static_cast<py::ssize_t>(j));
            curve = library_curve([&] { return G(fn)(glue::rich_compare(flat(side.score_y), all[j], Py_EQ), column); });
        }
        out.first[shown[j]] = curve[0];
        out.second[shown[j]] = curve[1];
    }
    return out;
}

// The model's classes when it has more than two, read once a fit has kept its probabilities.
py::object fitted_classes(py::handle perf) { return many_classes(perf.attr("estimator")); }

py::object class_matrix(const Scored& side, py::handle classes) {
    return G("confusion_matrix")(side.y, side.pred, py::arg("labels") = classes, **weight_kw(side.weight));
}

// A curve's two drawn arrays, (precision, recall) or (fpr, tpr): of the model's last class,
// or dicts of them per class for a k-class model.
std::pair<py::object, py::object> curve_of(py::handle self, const Scored& side, bool is_roc, bool every = true) {
    if (py::object classes = fitted_classes(self); !classes.is_none()) {
        ClassCurves c = class_curves(self, classes, side, is_roc ? "roc_curve" : "precision_recall_curve",
                                     is_roc ? "The ROC curves" : "The recall-precision curves", every);
        return {c.first, c.second};
    }
    py::object estimator = self.attr("estimator");
    py::tuple t = is_roc ? roc(estimator, side) : pr_curve(estimator, side);
    return {t[0], t[1]};
}

// The record of the curves and the matrix; `every`: a class without a test row refuses the
// drawn curves (the record alone holds its undefined ones, the matrix its empty row).
py::dict curve_record(py::object self, bool every) {
    Scored side = scored_side(self, true, true);
    py::object classes = fitted_classes(self);
    auto [precision, recall] = curve_of(self, side, false, every);
    auto [fpr, tpr] = curve_of(self, side, true, every);
    py::dict rec;
    rec["precision"] = precision;
    rec["recall"] = recall;
    rec["fpr"] = fpr;
    rec["tpr"] = tpr;
    rec["confusion_matrix"] = classes.is_none() ? matrix_of(self.attr("estimator"), side) : class_matrix(side, classes);
    if (!classes.is_none()) {
        rec["class_labels"] = shown_classes(self, classes);
        // The drawn curves' refusal, said when the record is drawn (AccuracyGraph.plot_accuracy).
        std::string absent = absent_classes_text(self, self.attr("test_y"), classes, "test");
        if (!absent.empty())
            rec["undefined_curves"] = "The recall-precision curves (one per class) need a test row of every class: " + absent;
    }
    return rec;
}

}  // namespace

py::object performance_diagnose_plot(const Args& a) { return curve_record(a.self(), false); }

py::object performance_plot_all(const Args& a) {
    // The data come first, so a refused curve leaves no empty figure behind.
    py::dict rec = curve_record(a.self(), true);
    say_undefined_curves(a.self(), scored_side(a.self(), true, true), true, true);
    draw_three_panel(rec["precision"], rec["recall"], rec["fpr"], rec["tpr"], rec["confusion_matrix"],
                     a["figsize"], rec.attr("get")("class_labels"));
    return py::none();
}

py::object performance_confusion_matrix(const Args& a) {
    py::object self = a.self();
    py::object classes = fitted_classes(self);
    Scored side = scored_side(self, true, false);
    // A k-class model's matrix has a row and a column for every class, present or not.
    py::object mat = classes.is_none() ? matrix_of(self.attr("estimator"), side) : class_matrix(side, classes);
    py::object plt = G("plt");
    glue::figure(
        plt, a["figsize"],
        [&](py::object fig) {
            // Into the figure just made, whatever other figures are open; on a subplot, which
            // the layout can fit (pyplot's matshow adds a bare axes that it warns about).
            py::object ax = fig.attr("add_subplot")();
            ax.attr("matshow")(mat);
            label_cells(plt, mat);
            if (!classes.is_none()) label_classes(ax, shown_classes(self, classes));
        },
        {.xlabel = py::str("Predicted label"), .ylabel = py::str("True label")});
    return py::none();
}

namespace {

// One curve of the fitted classifier's test scores on a figure of its own.
void curve_figure(py::object figsize, py::handle x, py::handle y, const char* title, const char* xlabel,
                  const char* ylabel) {
    py::object plt = G("plt");
    glue::figure(plt, figsize, [&] { plot_lines(plt, x, y); },
                 {.title = py::str(title), .xlabel = py::str(xlabel), .ylabel = py::str(ylabel), .label_size = 10});
}

}  // namespace

py::object performance_rpc_plot(const Args& a) {
    py::object self = a.self();
    Scored side = scored_side(self, true, true);
    auto [precision, recall] = curve_of(self, side, false);
    say_undefined_curves(self, side, false, true);
    curve_figure(a["figsize"], recall, precision, "Recall-Precision Curve", "Recall", "Precision");
    return py::none();
}

py::object performance_roc_plot(const Args& a) {
    py::object self = a.self();
    Scored side = scored_side(self, true, true);
    auto [fpr, tpr] = curve_of(self, side, true);
    say_undefined_curves(self, side, true, false);
    curve_figure(a["figsize"], fpr, tpr, "ROC Curve", "FPR", "TPR");
    return py::none();
}

}  // namespace orvex::score_audit
