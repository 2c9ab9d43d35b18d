// WeakSpot: pick a slicer by method key and run it; WeakspotGraph: draw handed-over results.
#include <string>

#include "glue/settings.hpp"
#include "module.hpp"

namespace orvex::frailty_scan {

namespace {

struct MethodKey {
    const char* key;
    const char* cls;
    std::vector<const char*> kwargs;
};

const std::vector<MethodKey>& method_keys() {
    static const std::vector<MethodKey> keys = {
        {"tree", "TreeSlicing",
         {"estimator", "threshold_ratio", "feature_names", "max_depth", "min_support", "n_bins"}},
        {"hdr", "HDRSlicing", {"estimator", "threshold_ratio", "feature_names", "min_support", "n_bins"}},
        {"xgb", "EnsembleTreeSlicing",
         {"estimator", "threshold_ratio", "feature_names", "n_estimators", "min_support", "n_bins"}},
        {"histogram", "HistogramSlicing",
         {"estimator", "threshold_ratio", "feature_names", "min_support", "n_bins"}},
    };
    return keys;
}

std::string accepted_keys() {
    std::string s;
    for (const auto& k : method_keys()) {
        if (!s.empty()) s += ", ";
        s += "\"" + std::string(k.key) + "\"";
    }
    return s;
}

py::object notification_html(const std::string& text) {
    return G("widgets").attr("HTML")(py::arg("value") = "<p class='notification info'>" + text + "</p>");
}

constexpr auto kSettings = {"threshold_ratio", "min_support", "n_bins", "max_depth"};

py::object ws_init(const Args& a) {
    glue::check_settings(a, kSettings);
    shared::keep_args(a, {"estimator", "feature_names", "threshold_ratio", "method", "n_bins", "max_depth",
                        "n_estimators", "min_support"});
    return py::none();
}

py::object ws_fit(const Args& a) {
    py::object self = a.self();
    glue::check_setting_attrs(self, kSettings);  // they may have been set since construction
    glue::check_train_test(a);
    // An unknown key must not leave an earlier slicer silently in use: refuse before storing.
    py::object method = self.attr("method");
    const MethodKey* chosen = nullptr;
    for (const auto& k : method_keys()) {
        if (py::isinstance<py::str>(method) && method.cast<std::string>() == k.key) {
            chosen = &k;
            break;
        }
    }
    if (!chosen)
        throw py::value_error("Unknown method " + std::string(py::repr(method)) + "; the accepted keys are " +
                              accepted_keys() + ".");

    self.attr("train_x") = a["train_x"];
    self.attr("train_y") = a["train_y"];
    self.attr("test_x") = a["test_x"];
    self.attr("test_y") = a["test_y"];
    self.attr("use_test") = a["use_test"];

    self.attr("feature_names") = glue::feature_names_or_default(self.attr("feature_names"), a["train_x"]);

    py::dict kwargs;
    for (const char* k : chosen->kwargs) kwargs[k] = self.attr(k);
    self.attr("diag") = G(chosen->cls)(**kwargs);
    return py::none();
}

py::object slicer_of(py::object self) {
    if (!py::hasattr(self, "diag"))
        throw py::attribute_error("'WeakSpot' object has no slicer yet: call fit() first");
    return self.attr("diag");
}

py::object ws_parse_params(const Args& a) {
    py::object self = a.self();
    py::list out;
    if (!a["feature_name0"].is_none()) {
        out.append(a["feature_name0"]);
    } else if (!a["feature_id0"].is_none()) {
        out.append(self.attr("feature_names")[a["feature_id0"]]);
    } else {
        throw py::value_error("Please specify feature_name0 or feature_id0.");
    }
    if (!a["feature_name1"].is_none()) {
        out.append(a["feature_name1"]);
    } else if (!a["feature_id1"].is_none()) {
        out.append(self.attr("feature_names")[a["feature_id1"]]);
    }
    return out;
}

// The first two steps every view shares: resolve the names, fit the slicer.
py::object run_view(const Args& a) {
    py::object self = a.self();
    // A missing first feature is reported before anything else; a view before fit says so
    // rather than failing on the names that fit has not resolved yet.
    if (!a["feature_name0"].is_none() || !a["feature_id0"].is_none()) slicer_of(self);
    py::object fnames = self.attr("parse_params")(a["feature_name0"], a["feature_name1"], a["feature_id0"],
                                                  a["feature_id1"]);
    py::object diag = slicer_of(self);
    py::object out = diag.attr("fit")(self.attr("train_x"), self.attr("train_y"), self.attr("test_x"),
                                      self.attr("test_y"), py::arg("fnames") = fnames,
                                      py::arg("use_test") = self.attr("use_test"));
    self.attr("output") = out;
    return diag;
}

py::object ws_diagnose(const Args& a) { return run_view(a); }

py::object ws_show(const Args& a) {
    py::object self = a.self();
    py::object diag = run_view(a);
    diag.attr("global_visualize")(py::arg("figsize") = a["figsize"], py::arg("plot_response") = a["plot_response"]);
    py::object out = self.attr("output");
    if (py::isinstance<py::str>(out)) G("display")(notification_html(out.cast<std::string>()));
    return py::none();
}

py::object ws_diagnose_plot(const Args& a) { return run_view(a).attr("diagnose_weakspot")(); }

py::object ws_diagnose_result(const Args& a) {
    py::object self = a.self();
    py::object diag = run_view(a);
    py::dict params;
    params["feature0"] = a["feature_name0"];
    params["feature1"] = a["feature_name1"];
    py::dict res;
    res["params"] = params;
    res["score_name"] = diag.attr("score_name");
    res["threshold"] = diag.attr("threshold");
    res["data"] = self.attr("output");
    return res;
}

py::object graph_plot_weakspot(const Args& a) {
    return draw_weakspot_record(a["diagnose_result"]["value"], a["figsize"], a["grid"], a["plot_response"]);
}

py::object graph_plot_result(const Args& a) {
    py::object result = a["diagnose_result"]["value"];
    py::object builtins = py::module_::import("builtins");
    py::str score_name = py::str(result["score_name"]);
    py::str thr = builtins.attr("format")(result["threshold"], "0.5f");
    py::print(std::string("Weak Regions cut-off at test ") + std::string(score_name) + ": " + std::string(thr));
    py::object data = result["data"];
    if (!py::isinstance<py::str>(data)) {
        G("display")(data);
    } else {
        // Show the message itself, as the facade's show does.
        G("display")(notification_html(data.cast<std::string>()));
    }
    return py::none();
}

}  // namespace

void register_weakspot(py::module_& m) {
    py::object ws = glue::new_class(m, "WeakSpot", py::tuple(), nullptr);
    glue::def_method(ws,
                     "__init__(self, estimator, feature_names=None, threshold_ratio=1.2, method='tree', n_bins=10, "
                     "max_depth=3, n_estimators=30, min_support=20)",
                     ws_init);
    glue::def_method(ws, "fit(self, train_x, train_y, test_x, test_y, use_test=False)", ws_fit);
    glue::def_method(ws, "parse_params(self, feature_name0, feature_name1, feature_id0, feature_id1)",
                     ws_parse_params);
    glue::def_method(ws, "diagnose(self, feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None)",
                     ws_diagnose);
    glue::def_method(ws,
                     "show(self, feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None, "
                     "figsize=(6, 5), plot_response=False)",
                     ws_show);
    glue::def_method(ws,
                     "diagnose_plot(self, feature_name0=None, feature_name1=None, feature_id0=None, "
                     "feature_id1=None)",
                     ws_diagnose_plot);
    glue::def_method(ws,
                     "diagnose_result(self, feature_name0=None, feature_name1=None, feature_id0=None, "
                     "feature_id1=None)",
                     ws_diagnose_result);

    py::object graph = glue::new_class(m, "WeakspotGraph", py::tuple(), nullptr);
    glue::def_static(graph, "plot_weakspot(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False)",
                     graph_plot_weakspot);
    glue::def_static(graph, "plot_result(diagnose_result)", graph_plot_result);
}

}  // namespace orvex::frailty_scan
