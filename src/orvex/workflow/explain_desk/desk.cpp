// ExplainDesk: one desk per registered model. Each view asks the experiment for one
// interpretation result, packs it in an envelope and hands it to RavivedirGraph.
#include <exception>
#include <functional>
#include <set>
#include <string>

#include "desk_views.hpp"
#include "glue/widget_areas.hpp"
#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "shared/kept_state.hpp"

namespace orvex::explain_desk {

namespace desk {

shared::Family estimator_family(py::handle self) {
    auto [model, experiment] = glue::attrs(self, "model", "experiment");
    return shared::family_of(experiment.attr("registered_pipeline")[model].attr("estimator"));
}

std::string model_family(py::handle self, bool with_gam) {
    switch (estimator_family(self)) {
    case shared::Family::EBM: return "ebm";
    case shared::Family::GAMINet: return "gami";
    case shared::Family::ReluDNN: return "dnn";
    case shared::Family::GAM: return with_gam ? "gam" : "others";
    default: return "others";
    }
}

py::dict draw(const char* drawer, const Envelope& e, py::handle figsize, py::handle extra) {
    py::dict env;
    env["key"] = e.key;
    env["model"] = e.model;
    if (e.model_type) env["model_type"] = e.model_type;
    env["input"] = e.input;
    env["value"] = e.value;
    py::object f = G("RavivedirGraph").attr(drawer);
    if (extra)
        f(env, extra, py::arg("figsize") = figsize);
    else
        f(env, py::arg("figsize") = figsize);
    return env;
}

py::dict members(py::handle obj, std::initializer_list<const char*> names, py::dict into) {
    for (const char* name : names) into[name] = obj.attr(name);
    return into;
}

}  // namespace desk

namespace {

using desk::draw;
using desk::eq;

py::dict one_entry(const char* key, py::handle value) {
    py::dict d;
    d[key] = value;
    return d;
}

py::object init(const Args& a) {
    glue::check_model_name(a["model"], "model");
    glue::keep_args(a, {"experiment", "model"});
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    if (!desk::contains(experiment.attr("ravivedir_result_dict").attr("keys")(), model))
        experiment.attr("ravivedir_single")(model);
    return py::none();
}

// ---- importance ----------------------------------------------------------------------

py::object fi(const Args& a) {
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    py::object res = experiment.attr("ravivedir_fi")(model);
    py::dict env = draw("plot_fi", {"fi", model, py::none(), res}, a["figsize"]);
    if (!glue::truth(a["return_data"])) return py::none();
    // The experiment may keep the dict it handed out: a later fi still needs its title.
    py::object data = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(env["value"]);
    data.attr("pop")("title", py::none());
    return data;
}

py::object ei(const Args& a) {
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    draw("plot_ei", {"ei", model, py::none(), experiment.attr("ravivedir_ei")(model)}, a["figsize"]);
    return py::none();
}

py::object coef(const Args& a) {
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    py::object res = experiment.attr("ravivedir_ei")(model);
    draw("plot_coef", {"glm_coef", model, py::none(), res}, a["figsize"], a["show_feature"]);
    return py::none();
}

// ---- local views -------------------------------------------------------------------

py::object ei_local(const Args& a) {
    py::object idx = a["idx"];
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    py::object res = experiment.attr("ravivedir_local_effect")(py::arg("model") = model, py::arg("sample_index") = idx);
    draw("plot_ei_local", {"local_ei", model, one_entry("idx", idx), res}, a["figsize"]);
    return py::none();
}

py::object fi_local(const Args& a) {
    py::object idx = a["idx"];
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    py::object res = experiment.attr("ravivedir_local_fi")(py::arg("model") = model, py::arg("sample_index") = idx,
                                                           py::arg("centered") = a["centered"]);
    py::dict env = draw("plot_fi_local", {"local_fi", model, one_entry("idx", idx), res}, a["figsize"]);
    return glue::truth(a["return_data"]) ? py::object(env) : py::object(py::none());
}

// ---- trees -------------------------------------------------------------------------

py::object get_tree(const Args& a) {
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    py::object res = experiment.attr("ravivedir_result_dict")[model];
    py::dict input;
    input["depth"] = a["depth"];
    input["root"] = a["root"];
    draw("plot_tree_diag", {"global_tree", model, input, res}, a["figsize"]);
    return py::none();
}

// A local tree record: a mapping that lists the path's nodes under "node_related".
bool has_node_list(py::handle res) {
    if (!py::isinstance(res, py::module_::import("collections.abc").attr("Mapping"))) return false;
    return desk::contains(res, py::str("node_related"));
}

py::object get_local_tree(const Args& a) {
    py::object idx = a["idx"];
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    py::object res = experiment.attr("ravivedir_local_tree")(model, idx);
    // One inch per listed node; a model without a local tree still reaches the chart,
    // which says "Not supported".
    py::tuple size = py::make_tuple(20, 10);
    if (has_node_list(res)) size = py::make_tuple(20, py::len(res["node_related"]));
    draw("plot_local_tree", {"global_tree", model, one_entry("idx", idx), res}, size);
    return py::none();
}

// ---- local-linear-model summaries --------------------------------------------------

// Runs body(); an ordinary exception (not Ctrl-C or exit) becomes the line "Not
// supported", after `cleanup`.
template <class Body, class Cleanup>
void not_supported_on_error(Body&& body, Cleanup&& cleanup) {
    bool failed = false;
    try {
        body();
    } catch (py::error_already_set& e) {
        if (!glue::is_ordinary(e)) throw;
        failed = true;
    } catch (const std::exception&) {
        failed = true;  // pybind11's and C++'s own errors reach Python as Exception subclasses
    }
    if (!failed) return;
    cleanup();
    py::print("Not supported");
}

// The local-linear-model result the experiment keeps for the desk's model.
py::object stored_result(const Args& a) {
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    return experiment.attr("ravivedir_result_dict")[model];
}

py::object llm_df(const Args& a) {
    not_supported_on_error([&] { glue::display(stored_result(a).attr("summary")()); }, [] {});
    return py::none();
}

std::set<long> figure_numbers() {
    std::set<long> nums;
    for (py::handle n : G("plt").attr("get_fignums")()) nums.insert(n.cast<long>());
    return nums;
}

py::object llm_violin(const Args& a) {
    const std::set<long> before = figure_numbers();
    not_supported_on_error(
        [&] {
            py::object model = a.self().attr("model");
            py::dict value = desk::members(
                stored_result(a), {"feature_names", "all_bias_weight", "count_llms", "feature_importance"});
            draw("plot_llm_violin", {"llm_violin", model, py::none(), value}, a["figsize"]);
        },
        [&] {
            // The half-drawn violin figure goes before the refusal is printed.
            for (long n : figure_numbers())
                if (!before.count(n)) G("plt").attr("close")(n);
        });
    return py::none();
}

// ---- dispatch by show name -----------------------------------------------------------

bool relu_network(py::handle self) { return desk::estimator_family(self) == shared::Family::ReluDNN; }

// Runs f; the FeatureError of a view that names its own argument (`inner`) is raised again
// naming the argument the caller used (`outer`).
void as_argument(const char* outer, const char* inner, const std::function<void()>& f) {
    try {
        f();
    } catch (py::error_already_set& e) {
        const std::string prefix = std::string(inner) + ": ";
        const std::string text = glue::str_text(e.value());
        if (!e.matches(glue::feature_error_type()) || !text.starts_with(prefix)) throw;
        glue::raise_feature_error(outer + (": " + text.substr(prefix.size())));
    }
}

py::object model_ravivedir(const Args& a) {
    py::object self = a.self();
    py::object show = a["show"];
    py::object figsize = a["figsize"], return_data = a["return_data"], sample_id = a["sample_id"];
    py::object uni = a["uni_feature"], bi = a["bi_features"];
    // A misspelt view is refused by name: drawing nothing would look like a view with nothing in it.
    glue::require_one_of(show, "show", "views",
                         {"global_fi", "global_ei", "global_effect_plot", "local_fi", "local_ei", "llm_summary",
                          "llm_violin", "llm_pc", "tree_global", "tree_local", "glm_coef"});
    auto is = [&](const char* name) { return eq(show, name); };
    auto view = [&](const char* name) { return self.attr(name); };
    auto given_back = [&](py::object result) {
        return glue::truth(return_data) ? result : py::object(py::none());
    };

    if (is("global_fi")) return given_back(view("fi")(py::arg("return_data") = return_data, py::arg("figsize") = figsize));
    if (is("global_ei")) {
        if (relu_network(self))
            py::print("Not supported");
        else
            view("ei")(py::arg("figsize") = figsize);
    } else if (is("global_effect_plot")) {
        if (bi.is_none())
            as_argument("uni_feature", "feature", [&] { view("main_effect")(uni, py::arg("figsize") = figsize); });
        else if (uni.is_none()) {
            auto [f0, f1] = glue::feature_pair(bi, "bi_features");
            view("interaction_effect")(f0, f1, py::arg("figsize") = figsize);
        } else
            py::print("Cannot input both uni_feature and bi_features");
    } else if (is("local_fi")) {
        return given_back(view("fi_local")(sample_id, py::arg("centered") = a["centered"],
                                           py::arg("return_data") = return_data, py::arg("figsize") = figsize));
    } else if (is("local_ei")) {
        view("ei_local")(sample_id, py::arg("figsize") = figsize);
    } else if (is("llm_summary")) {
        view("llm_df")();
    } else if (is("llm_violin")) {
        view("llm_violin")();
    } else if (is("llm_pc")) {
        // The mirror of "global_ei": only a ReLU network's effect importance is drawn here.
        if (relu_network(self))
            view("ei")(py::arg("figsize") = figsize);
        else
            py::print("Not supported");
    } else if (is("tree_global")) {
        view("get_tree")(a["root"], a["depth"]);
    } else if (is("tree_local")) {
        view("get_local_tree")(sample_id);
    } else if (is("glm_coef")) {
        view("coef")(uni);
    }
    return py::none();
}

}  // namespace

void register_explain_desk(py::module_& m) {
    py::object cls = glue::new_class(m, "ExplainDesk", py::tuple(), nullptr);
    // A view reads the interpretation the experiment keeps for the desk's model: computed
    // again first when the model or the data changed since it was made.
    auto fresh = [](glue::Impl view) -> glue::Impl {
        return [view = std::move(view)](const Args& a) {
            auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
            shared::refresh_interpretation(experiment, model);
            return view(a);
        };
    };
    glue::def_method(cls, "__init__(self, experiment=None, model='')", init);
    glue::def_method(cls,
                     "model_ravivedir(self, show=None, uni_feature=None, bi_features=None, sample_id=0, "
                     "return_data=False, root=0, depth=3, centered=True, figsize=(8, 6))",
                     model_ravivedir);
    glue::def_view(cls, "fi(self, return_data=False, figsize=(8, 6))", fresh(fi));
    glue::def_view(cls, "ei(self, figsize=(8, 6))", fresh(ei));
    glue::def_view(cls, "coef(self, show_feature='Numeric', figsize=(8, 6))", fresh(coef));
    glue::def_view(cls, "main_effect(self, feature, figsize=(8, 6))", fresh(desk::main_effect));
    glue::def_view(cls, "interaction_effect(self, feature0, feature1=None, figsize=(8, 6))",
                     fresh(desk::interaction_effect));
    glue::def_view(cls, "ei_local(self, idx, figsize=(8, 6))", fresh(ei_local));
    glue::def_view(cls, "fi_local(self, idx, centered=True, return_data=False, figsize=(8, 6))", fresh(fi_local));
    glue::def_view(cls, "get_tree(self, root=0, depth=3, figsize=(20, 10))", fresh(get_tree));
    glue::def_view(cls, "get_local_tree(self, idx, figsize=(20, 10))", fresh(get_local_tree));
    glue::def_method(cls, "llm_df(self)", fresh(llm_df));
    glue::def_view(cls, "llm_violin(self, figsize=(8, 6))", fresh(llm_violin));
}

}  // namespace orvex::explain_desk
