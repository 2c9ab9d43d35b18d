// OverFitComp: the gap curves of several models along one feature.
#include <string>
#include <vector>

#include "detectors.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/linspace.hpp"
#include "shared/kept_state.hpp"
#include "shared/levels.hpp"
#include "shared/settings.hpp"
#include <algorithm>
#include <cmath>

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
        // The levels of coded features, where the comparison was given them.
        if (py::object levels = glue::attr_or_none(self, "feature_levels"); !levels.is_none())
            facade.attr("feature_levels") = levels;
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

// The gap of the rows missing column `column` in the facade's last fit; NaN when no row misses it.
double missing_gap(py::object facade, int64_t column) {
    auto [train_x, train_y, test_x, test_y] = glue::attrs(facade, "train_x", "train_y", "test_x", "test_y");
    auto misses = [&](py::object x) {
        const glue::F64Array c = glue::column_f64(x, column, "x");
        return std::any_of(c.data(), c.data() + c.size(), [](double v) { return std::isnan(v); });
    };
    if (glue::is_dask(test_x) || !misses(test_x)) return std::nan("");
    return missing_cell_gap(facade.attr("diag"), train_x, train_y, test_x, test_y);
}

py::object diagnose(const Args& a) {
    py::object self = a.self();
    py::object np = G("np");
    py::object feature = a["feature_name0"];
    py::list blocks;
    py::object last;
    py::object levels = py::none();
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
        std::vector<double> ygrid = rule_curve(xgrid, rec["rule_list"], mm->hi, col, rec["score_diff"]);
        // The cell of rows missing the feature, detected or not: one row at x NaN.
        py::object facade = py::reinterpret_borrow<py::object>(item.second);
        const double cell_gap = missing_gap(facade, integer_of(fidx[py::int_(0)], "fidx"));
        if (!std::isnan(cell_gap)) {
            xgrid.push_back(std::nan(""));
            ygrid.push_back(cell_gap);
        }
        if (levels.is_none()) {
            py::list named = shared::levels_of(rec.attr("get")("feature_levels"), feature);
            if (!named.empty()) levels = named;
        }
        py::list names;
        for (std::size_t i = 0; i < xgrid.size(); ++i) names.append(name);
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
    // A coded feature's levels, which the figure writes at their codes.
    if (!levels.is_none()) out["levels"] = levels;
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
