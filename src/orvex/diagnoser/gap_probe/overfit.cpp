// OverFit and UnderFit: build a gap detector by method key and answer queries on one
// or two features. The two classes share this code and differ in their mode word.
#include <string>

#include "detectors.hpp"
#include "glue/settings.hpp"
#include "shared/slices.hpp"

namespace orvex::gap_probe {

namespace {

constexpr const char* kOverFitDoc = R"(Detect overfit regions based on 1D or 2D features.

Example
----------
overfit = OverFit(clf, threshold_ratio=1.2, method="tree", n_neighbors=1, min_support=20)
overfit.fit(train_x, train_y, test_x, test_y)
overfit.show(feature_name0="X0", feature_id1=4)
)";

constexpr const char* kUnderFitDoc = R"(Detect underfit regions based on 1D or 2D features.

Example
----------
underfit = UnderFit(clf, threshold_ratio=1.2, method="tree", n_neighbors=1, min_support=20)
underfit.fit(train_x, train_y, test_x, test_y)
underfit.show(feature_name0="X0", feature_id1=4)
)";

constexpr const char* kQueryParams = "feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None";

constexpr auto kSettings = {"threshold_ratio", "min_support", "n_bins", "max_depth"};

py::object init(const Args& a) {
    glue::check_settings(a, kSettings);
    shared::keep_args(a, {"estimator", "feature_names", "threshold_ratio", "n_neighbors", "method", "n_bins",
                        "max_depth", "min_support"});
    return py::none();
}

py::object fit(const std::string& mode, const Args& a) {
    py::object self = a.self();
    glue::check_setting_attrs(self, kSettings);  // they may have been set since construction
    glue::check_train_test(a, {.numbers = true});
    // An unknown key must not leave an earlier detector in use on new data: refuse first.
    py::object method = self.attr("method");
    auto is = [&](const char* key) { return glue::truth(glue::rich_compare(method, py::str(key), Py_EQ)); };
    const bool tree = is("tree");
    if (!tree && !is("histogram"))
        throw py::value_error("Unknown method " + std::string(py::repr(method)) +
                              "; the accepted keys are \"tree\", \"histogram\".");

    for (const char* k : {"train_x", "train_y", "test_x", "test_y"}) self.attr(k) = a[k];
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), self.attr("train_x"));
    self.attr("feature_names") = names;

    py::dict kw;
    kw["estimator"] = self.attr("estimator");
    kw["feature_names"] = names;
    kw["mode"] = py::str(mode);
    kw["threshold_ratio"] = self.attr("threshold_ratio");
    kw["n_neighbors"] = self.attr("n_neighbors");
    kw["n_bins"] = self.attr("n_bins");
    if (tree) kw["max_depth"] = self.attr("max_depth");
    kw["min_support"] = self.attr("min_support");
    self.attr("diag") = G(tree ? "TreeDetector" : "HistogramDetector")(**kw);
    return py::none();
}

py::object parse_params(const Args& a) {
    py::object names = a.self().attr("feature_names");
    py::list out;
    if (!a["feature_name0"].is_none())
        out.append(a["feature_name0"]);
    else if (!a["feature_id0"].is_none())
        out.append(names[a["feature_id0"]]);
    else
        throw py::value_error("Please specify feature_name0 or feature_id0.");
    if (!a["feature_name1"].is_none())
        out.append(a["feature_name1"]);
    else if (!a["feature_id1"].is_none())
        out.append(names[a["feature_id1"]]);
    return out;
}

// Resolves the features, fits the detector on them and keeps the fit's result in output.
py::object run_detector(const Args& a) {
    py::object self = a.self();
    py::object fnames =
        self.attr("parse_params")(a["feature_name0"], a["feature_name1"], a["feature_id0"], a["feature_id1"]);
    py::object diag = self.attr("diag");
    self.attr("output") = diag.attr("fit")(self.attr("train_x"), self.attr("train_y"), self.attr("test_x"),
                                          self.attr("test_y"), py::arg("fnames") = fnames);
    return diag;
}

py::object diagnose(const Args& a) { return run_detector(a); }

py::object diagnose_plot(const Args& a) { return run_detector(a).attr("diagnose_overfit")(); }

py::object diagnose_result(const std::string& mode, const Args& a) {
    py::object diag = run_detector(a);
    py::dict params;
    params["feature0"] = a["feature_name0"];
    params["feature1"] = a["feature_name1"];
    py::dict res;
    res["params"] = params;
    res["type"] = py::str(mode);
    res["score_name"] = diag.attr("score_name");
    res["threshold"] = diag.attr("threshold");
    res["data"] = a.self().attr("output");
    return res;
}

py::object show(const Args& a) {
    py::object diag = run_detector(a);
    diag.attr("global_visualize")(py::arg("figsize") = a["figsize"], py::arg("plot_response") = a["plot_response"]);
    py::object output = a.self().attr("output");
    if (py::isinstance<py::str>(output))
        G("display")(G("widgets").attr("HTML")(
            py::arg("value") = "<p class='notification info'>" + output.cast<std::string>() + "</p>"));
    return py::none();
}

void make_facade(py::module_& m, const char* name, const char* doc, const std::string& mode) {
    py::object cls = glue::new_class(m, name, py::tuple(), doc);
    const std::string q = kQueryParams;
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio=1.2, n_neighbors=1, "
                     "method='tree', n_bins=10, max_depth=3, min_support=20)",
                     init);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y)",
                     [mode](const Args& a) { return fit(mode, a); });
    glue::def_method(cls, "parse_params(self, feature_name0, feature_name1, feature_id0, feature_id1)",
                     parse_params);
    glue::def_method(cls, "diagnose(self, " + q + ")", diagnose);
    glue::def_method(cls, "show(self, " + q + ", figsize=(6, 5), plot_response=False)", show);
    glue::def_method(cls, "diagnose_plot(self, " + q + ")", diagnose_plot);
    glue::def_method(cls, "diagnose_result(self, " + q + ")",
                     [mode](const Args& a) { return diagnose_result(mode, a); });
}

}  // namespace

void register_overfit_facades(py::module_& m) {
    make_facade(m, "OverFit", kOverFitDoc, "Overfit");
    make_facade(m, "UnderFit", kUnderFitDoc, "Underfit");
}

const char* overfit_doc() { return kOverFitDoc; }

}  // namespace orvex::gap_probe
