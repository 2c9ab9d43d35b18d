// OverFitComp: the gap curves of several models along one feature.
#include <string>
#include <vector>

#include "detectors.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/linspace.hpp"
#include "shared/kept_state.hpp"
#include "shared/settings.hpp"

namespace orvex::gap_probe {

namespace {

constexpr std::size_t kCurvePoints = 1000;

py::object init(const Args& a) {
    shared::check_settings(a, {"threshold_ratio", "n_bins", "max_depth", "n_neighbors"});
    glue::keep_args(a,
                    {"estimator", "feature_names", "threshold_ratio", "n_neighbors", "method", "n_bins", "max_depth"});
    return py::none();
}

py::object fit(const Args& a) {
    py::object self = a.self();
    // The refusals name the columns by the names given, as the board shows them.
    glue::check_train_test(a, {.per_model = true,
                               .names = self.attr("feature_names"),
                               .numbers = true,
                               .finite_why = kNeighbourSearchNeeds,
                               .finite_missing_ok = true});
    py::dict facades;
    self.attr("overfit_dict") = facades;
    py::object train_x = a["train_x"], train_y = a["train_y"], test_x = a["test_x"], test_y = a["test_y"];
    const bool per_model = py::isinstance<py::dict>(train_x);
    auto [estimator, feature_names, n_bins, threshold_ratio, method, max_depth, n_neighbors] = glue::attrs(
        self, "estimator", "feature_names", "n_bins", "threshold_ratio", "method", "max_depth", "n_neighbors");
    for (py::handle pair : estimator.attr("items")()) {
        py::object name = pair[py::int_(0)], est = pair[py::int_(1)];
        py::object facade = G("OverFit")(est, py::arg("feature_names") = feature_names, py::arg("n_bins") = n_bins,
                                         py::arg("threshold_ratio") = threshold_ratio, py::arg("method") = method,
                                         py::arg("max_depth") = max_depth, py::arg("n_neighbors") = n_neighbors);
        glue::naming_model(name, [&] {
            if (per_model)
                facade.attr("fit")(train_x[name], train_y[name], test_x[name], test_y[name]);
            else
                facade.attr("fit")(train_x, train_y, test_x, test_y);
        });
        facades[name] = facade;
    }
    return py::none();
}

py::object diagnose(const Args& a) {
    py::object self = a.self();
    py::object np = G("np");
    py::object feature = a["feature_name0"];
    py::list blocks;
    py::object last;
    py::dict facades = self.attr("overfit_dict");
    for (auto item : facades) {
        py::object name = py::reinterpret_borrow<py::object>(item.first);
        py::object rec;
        glue::naming_model(name, [&] {
            rec = py::reinterpret_borrow<py::object>(item.second).attr("diagnose_plot")(feature, py::none());
        });
        py::object fidx = rec["fidx"];
        glue::F64Array col = glue::column_f64(rec["x"], integer_of(fidx[py::int_(0)], "fidx"), "x");
        auto mm = core::min_max(glue::span_of(col));
        if (!mm) throw py::value_error("the test data of model " + glue::repr_text(name) + " has no rows");
        std::vector<double> xgrid = core::numpy_linspace(mm->lo, mm->hi, kCurvePoints);
        std::vector<double> ygrid = rule_curve(xgrid, rec["rule_list"], mm->hi);
        py::list names;
        for (std::size_t i = 0; i < kCurvePoints; ++i) names.append(name);
        auto column = [&](py::object v) { return np.attr("asarray")(v).attr("reshape")(-1, 1); };
        blocks.append(np.attr("hstack")(py::make_tuple(column(names), column(glue::value_array(xgrid)), column(glue::value_array(ygrid)))));
        last = rec;
    }
    py::object data = np.attr("concatenate")(blocks, py::arg("axis") = 0);
    py::dict out;
    out["xlabel"] = feature;
    out["ylabel"] = py::str(std::string(py::str(last["score_name"])) + " Gap");
    out["title"] = py::str(std::string(py::str(last["mode"])) + " Comparison");
    out["data"] = data;
    return out;
}

}  // namespace

void register_overfit_comp(py::module_& m) {
    py::object cls = glue::new_class(m, "OverFitComp", py::tuple(), overfit_doc());
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio=1.2, n_neighbors=1, "
                     "method='tree', n_bins=10, max_depth=3)",
                     init);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y)", shared::kept_fit("fit", fit));
    glue::def_method(cls, "diagnose(self, feature_name0=None)", shared::kept_view(diagnose));
}

}  // namespace orvex::gap_probe
