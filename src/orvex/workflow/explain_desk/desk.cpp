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

// Looks up the estimator on each call rather than keeping the family, so a name registered again
// with another kind of model is seen at once.
shared::Family estimator_family(py::handle self) {
    auto [model, experiment] = glue::attrs(self, "model", "experiment");
    return shared::family_of(experiment.attr("registered_pipeline")[model].attr("estimator"));
}

// Gives the family as a short tag. with_gam decides whether a GAM gets a tag of its own or is
// grouped under "others"; the tags for EBM, GAMI-Net and ReLU networks do not depend on it.
std::string model_family(py::handle self, bool with_gam) {
    switch (estimator_family(self)) {
    case shared::Family::EBM: return "ebm";
    case shared::Family::GAMINet: return "gami";
    case shared::Family::ReluDNN: return "dnn";
    case shared::Family::GAM: return with_gam ? "gam" : "others";
    default: return "others";
    }
}

// Builds the envelope as a Python dict, calls the named RavivedirGraph drawer with it and returns
// that same dict, so a view can give back exactly what was drawn.
py::dict draw(const char* drawer, const Envelope& e, py::handle figsize, py::handle extra) {
    py::dict env;
    env["key"] = e.key;
    env["model"] = e.model;
    // A null model_type leaves the key out altogether instead of storing None.
    if (e.model_type) env["model_type"] = e.model_type;
    env["input"] = e.input;
    env["value"] = e.value;
    // The test on extra below is for a null handle, not for Python's None: a None given as extra
    // is still passed on, as the drawer's second positional argument.
    py::object f = G("RavivedirGraph").attr(drawer);
    if (extra)
        f(env, extra, py::arg("figsize") = figsize);
    else
        f(env, py::arg("figsize") = figsize);
    return env;
}

// Reads the named attributes of obj into the dict. A missing attribute raises, which llm_violin
// relies on to refuse a result of another kind. A py::dict is a reference, so a dict passed as
// into is filled in place.
py::dict members(py::handle obj, std::initializer_list<const char*> names, py::dict into) {
    for (const char* name : names) into[name] = obj.attr(name);
    return into;
}

}  // namespace desk

namespace {

using desk::draw;
using desk::eq;

// Builds the input part of an envelope for the views of a single sample, for example {"idx": 3}.
py::dict one_entry(const char* key, py::handle value) {
    py::dict d;
    d[key] = value;
    return d;
}

// The name is checked before anything is stored, and the arguments are stored before they are read
// back from the instance. The interpretation is computed here when the experiment has no entry for
// the model; an entry that has gone stale is left to the refresh that runs before each view.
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
    // The copy above is made by calling Python's dict type, because py::dict applied to an
    // existing dict would just be another reference to it. The copy is shallow: removing the title
    // touches the new dict alone, but the values are shared with the original. The None default
    // keeps a missing title from raising.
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
    // The coefficients are drawn from the same result that ei uses. The envelope key and the
    // drawer make the difference, and show_feature goes along as the drawer's extra argument.
    py::object res = experiment.attr("ravivedir_ei")(model);
    draw("plot_coef", {"glm_coef", model, py::none(), res}, a["figsize"], a["show_feature"]);
    return py::none();
}

// ---- local views -------------------------------------------------------------------

py::object ei_local(const Args& a) {
    py::object idx = a["idx"];
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    // The index is used twice: the experiment gets it to pick the sample, and the envelope carries
    // it as input for the chart.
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
    // Gives back the whole envelope, title included, whereas fi returns a trimmed copy of the
    // value part.
    return glue::truth(a["return_data"]) ? py::object(env) : py::object(py::none());
}

// ---- trees -------------------------------------------------------------------------

py::object get_tree(const Args& a) {
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    // Takes the model's stored result as a whole. The starting node and the number of levels
    // travel in the envelope's input, so the experiment is not asked for anything that depends on
    // them.
    py::object res = experiment.attr("ravivedir_result_dict")[model];
    py::dict input;
    input["depth"] = a["depth"];
    input["root"] = a["root"];
    draw("plot_tree_diag", {"global_tree", model, input, res}, a["figsize"]);
    return py::none();
}

// A local tree record: a mapping that lists the path's nodes under "node_related".
bool has_node_list(py::handle res) {
    // The type is tested first because "in" means something else on other types: on a string it
    // would search the text, and on a number it would raise.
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
    // Seven listed nodes give a figure 20 by 7 inches; without a node list the 20 by 10 size
    // stays.
    if (has_node_list(res)) size = py::make_tuple(20, py::len(res["node_related"]));
    draw("plot_local_tree", {"global_tree", model, one_entry("idx", idx), res}, size);
    return py::none();
}

// ---- local-linear-model summaries --------------------------------------------------

// Runs body(); an ordinary exception (not Ctrl-C or exit) becomes the line "Not
// supported", after `cleanup`.
template <class Body, class Cleanup>
void not_supported_on_error(Body&& body, Cleanup&& cleanup) {
    // The handlers just note the failure, and it is dealt with after them. The cleanup's Python
    // calls therefore run once the caught exception is gone, and an error raised by the cleanup
    // itself reaches the caller.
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
    // A failed lookup raises here. llm_df and llm_violin call this inside their guarded body, so
    // that case also ends as the printed refusal.
    auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
    return experiment.attr("ravivedir_result_dict")[model];
}

py::object llm_df(const Args& a) {
    // The lookup, the summary call and the display all run inside the guarded body, so a result
    // without a summary method prints the refusal. There is nothing to undo, hence the empty
    // cleanup.
    not_supported_on_error([&] { glue::display(stored_result(a).attr("summary")()); }, [] {});
    return py::none();
}

// The numbers of the figures pyplot has open at this moment. llm_violin compares two such sets to
// find what its own failed drawing left behind.
std::set<long> figure_numbers() {
    std::set<long> nums;
    for (py::handle n : G("plt").attr("get_fignums")()) nums.insert(n.cast<long>());
    return nums;
}

py::object llm_violin(const Args& a) {
    // Must be taken before any drawing. With figures 1 and 2 open and 3 created by the failed
    // attempt, 3 is closed and the caller's own two stay.
    const std::set<long> before = figure_numbers();
    not_supported_on_error(
        [&] {
            py::object model = a.self().attr("model");
            // The four attributes are read before the drawer is called, so a result that lacks one
            // of them fails before the violin chart is started.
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
    // main_effect calls its argument "feature", but the caller of model_ravivedir typed
    // uni_feature. A message such as "feature: not found" is raised again as "uni_feature: not
    // found".
    try {
        f();
    } catch (py::error_already_set& e) {
        const std::string prefix = std::string(inner) + ": ";
        const std::string text = glue::str_text(e.value());
        // Both tests are needed: an exception of another type, or a FeatureError about some other
        // argument, goes on unchanged.
        if (!e.matches(glue::feature_error_type()) || !text.starts_with(prefix)) throw;
        // The prefix includes the colon and the space, so for "feature" nine characters are
        // dropped and the separator is put back once after the outer name.
        glue::raise_feature_error(outer + (": " + text.substr(prefix.size())));
    }
}

// Checks the show name first, then runs the one branch that belongs to it and forwards the
// arguments that view takes. Only the two feature importance views can give something back; the
// other branches end in None.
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
    // Views are fetched from the Python object instead of being called as C++ functions. Each call
    // therefore passes through the refresh added at registration, and a subclass that overrides a
    // view is honoured. Calling fi or ei directly would skip both.
    auto view = [&](const char* name) { return self.attr(name); };
    // The flag is read by Python's truth rules, so 1 counts as well as True.
    auto given_back = [&](py::object result) {
        return glue::truth(return_data) ? result : py::object(py::none());
    };

    if (is("global_fi")) return given_back(view("fi")(py::arg("return_data") = return_data, py::arg("figsize") = figsize));
    // The family is tested before the view is called, so a ReLU network gets the refusal without
    // its effect importance being fetched.
    if (is("global_ei")) {
        if (relu_network(self))
            py::print("Not supported");
        else
            view("ei")(py::arg("figsize") = figsize);
    } else if (is("global_effect_plot")) {
        // uni_feature alone leads to the main effect and bi_features alone to the interaction.
        // With both given, neither is drawn and a message is printed. With neither given, the main
        // effect view is called with None.
        if (bi.is_none())
            as_argument("uni_feature", "feature", [&] { view("main_effect")(uni, py::arg("figsize") = figsize); });
        else if (uni.is_none()) {
            // The pair is unpacked under the name the caller used, so this step needs no renaming
            // through as_argument.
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
        // The positional order follows the signature of get_tree, root before depth. Both are
        // integers by default, so swapping them could draw another part of the tree without any
        // error.
        view("get_tree")(a["root"], a["depth"]);
    } else if (is("tree_local")) {
        view("get_local_tree")(sample_id);
    } else if (is("glm_coef")) {
        view("coef")(uni);
    }
    // Branches that draw or print end here. A name added to the accepted list without a branch of
    // its own would also arrive here and silently draw nothing.
    return py::none();
}

}  // namespace

// The examples here create exp and desk, and the examples in the view docstrings below use those
// names without defining them. The model is a GAM, which is why several of them show "Not
// supported".
constexpr const char* kDeskDoc = R"doc(One registered model's interpretations, fetched from the experiment and drawn by name.

The views by model family: feature importance (`fi`, `fi_local`) for every family; effect
importance and effects (`ei`, `ei_local`, `main_effect`, `interaction_effect`) for the
additive families (GAM, EBM, GAMI-Net) and `ei`, `main_effect`, `interaction_effect` for a
ReLU network; its local linear models (`llm_df`, `llm_violin`) for a ReLU network; the tree
(`get_tree`, `get_local_tree`) for a decision tree; `coef` for a GLM. A view the model's family does not have prints "Not supported". A view
recomputes the interpretation first when the model or the data changed.

Parameters
----------
experiment : Experiment or None, default None
    The experiment holding the data and the model.
model : str, default ''
    The name the model was registered under; its interpretation is computed now if the
    experiment has none yet.

Examples
--------
>>> import numpy as np, pandas as pd
>>> from orvex.models import GAMRegressor
>>> from orvex.workflow.experiment import DataSet, Experiment
>>> rng = np.random.default_rng(0)
>>> frame = pd.DataFrame(rng.uniform(size=(300, 2)), columns=["a", "b"])
>>> frame["target"] = 2 * frame["a"] - frame["b"] + 0.1 * rng.normal(size=300)
>>> exp = Experiment(DataSet(frame, "target"))
>>> train = exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]
>>> exp.register_model(GAMRegressor().fit(*train), "gam")
>>> from orvex.workflow.explain_desk import ExplainDesk
>>> desk = ExplainDesk(exp, "gam")
)doc";
// The 11 names repeat the list that model_ravivedir accepts, so a view added or renamed there has
// to change here as well.
constexpr const char* kRavivedirDoc = R"doc(Draw one interpretation view of the model, named by `show`.

Parameters
----------
show : str or None, default None
    The view, one of these 11 names:

    - 'global_fi': feature importance (`fi`); with `return_data`, returns it
    - 'global_ei': effect importance (`ei`); not for a ReLU network
    - 'global_effect_plot': `uni_feature`'s main effect, or the interaction of the two `bi_features`
    - 'local_fi': sample `sample_id`'s feature importance (`fi_local`)
    - 'local_ei': sample `sample_id`'s effect importance (`ei_local`)
    - 'llm_summary': a ReLU network's local linear models, as a table (`llm_df`)
    - 'llm_violin': their coefficients as violins (`llm_violin`)
    - 'llm_pc': a ReLU network's effect importance
    - 'tree_global': a decision tree from `root`, `depth` levels (`get_tree`)
    - 'tree_local': sample `sample_id`'s path in the tree (`get_local_tree`)
    - 'glm_coef': a linear model's coefficients (`coef`, `uni_feature` as its `show_feature`)
uni_feature : str or None, default None
    The feature of "global_effect_plot" (or the `show_feature` of "glm_coef").
bi_features : list of str or None, default None
    Two features, for an interaction in "global_effect_plot" (not with `uni_feature`).
sample_id : Int, default 0
    The test sample of the local views.
return_data : bool, default False
    For "global_fi" and "local_fi": also return what is drawn.
root : Int, default 0
    The node "tree_global" starts at.
depth : Int, default 3
    The levels "tree_global" draws.
centered : bool, default True
    "local_fi": importance centred on the feature means.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
result : None or dict
    With `return_data`: "global_fi" gives {"feature_names", "importance"}, "local_fi" the
    view's envelope; otherwise None.

Raises
------
ValueError
    `show` is not one of the names (the message lists them), or a feature is unknown.

Examples
--------
>>> fi = desk.model_ravivedir("global_fi", return_data=True)
>>> sorted(fi["feature_names"])
['a', 'b']
>>> desk.model_ravivedir("global_effect_plot", uni_feature="a")
)doc";
// The two keys described here are what callers are promised once fi has removed the title from its
// copy.
constexpr const char* kView_fi = R"doc(Draw the global feature importance, largest first.

Parameters
----------
return_data : bool, default False
    Also return it.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
result : None or dict
    With `return_data`: "feature_names" and "importance" (an array).

Examples
--------
>>> sorted(desk.fi(return_data=True)["feature_names"])
['a', 'b']
)doc";
constexpr const char* kView_ei = R"doc(Draw the global effect importance, largest first.

Parameters
----------
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The chart is drawn.

Examples
--------
>>> desk.ei()
)doc";
constexpr const char* kView_coef = R"doc(Draw a linear model's coefficients.

Parameters
----------
show_feature : str, default 'Numeric'
    Which coefficients: 'Numeric', or a categorical feature's levels by its name.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The chart is drawn.

Examples
--------
>>> ExplainDesk(exp, "gam").coef()                  # a GAM has no coefficients
Not supported
)doc";
// The parameter name matters beyond this text: model_ravivedir looks for "feature: " at the start
// of the error message in order to put uni_feature in its place.
constexpr const char* kView_main_effect = R"doc(Draw one feature's main effect: its shape function against its values.

Parameters
----------
feature : str
    The feature.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The chart is drawn.

Examples
--------
>>> desk.main_effect("a")
)doc";
constexpr const char* kView_interaction_effect = R"doc(Draw the interaction of two features, or the first pair with `feature0`.

Parameters
----------
feature0 : str
    The first feature.
feature1 : str or None, default None
    The second feature.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The chart is drawn.

Examples
--------
>>> desk.interaction_effect("a", "b")               # this GAM fitted no pairs
Not supported
)doc";
constexpr const char* kView_ei_local = R"doc(Draw one test sample's effect importance.

Parameters
----------
idx : Int
    The test sample, by position.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The chart is drawn.

Examples
--------
>>> desk.ei_local(0)
)doc";
// This view returns its envelope without removing anything, which is why the example can read the
// title from it.
constexpr const char* kView_fi_local = R"doc(Draw one test sample's feature importance.

Parameters
----------
idx : Int
    The test sample, by position.
centered : bool, default True
    Centre each feature's contribution on its mean.
return_data : bool, default False
    Also return the envelope drawn.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
result : None or dict
    With `return_data`: the envelope {"key": "local_fi", "model", "input": {"idx"},
    "value": {"x", "y", "value", "title"}}.

Examples
--------
>>> desk.fi_local(0, return_data=True)["value"]["title"]
'Local Feature Importance of sample 0'
)doc";
// The defaults 0 and 3 also stand in the registered signatures of get_tree and model_ravivedir, so
// a change has to be made in all of these places.
constexpr const char* kView_get_tree = R"doc(Draw a decision tree model from one node, a few levels deep.

Parameters
----------
root : Int, default 0
    The node to start at.
depth : Int, default 3
    The levels drawn.
figsize : Size, default (20, 10)
    The figure's size in inches.

Returns
-------
None
    The chart is drawn.

Examples
--------
>>> desk.get_tree()                                  # a GAM is no tree
Not supported
)doc";
constexpr const char* kView_get_local_tree = R"doc(Draw one test sample's path through a decision tree model.

Parameters
----------
idx : Int
    The test sample, by position.
figsize : Size, default (20, 10)
    The figure's size in inches.

Returns
-------
None
    The chart is drawn.

Examples
--------
>>> desk.get_local_tree(0)
Not supported
)doc";
constexpr const char* kView_llm_df = R"doc(Display a ReLU network's local linear models: count, response and coefficients each.

Returns
-------
None
    Displays the table.

Examples
--------
>>> desk.llm_df()
Not supported
)doc";
constexpr const char* kView_llm_violin = R"doc(Draw the coefficients of a ReLU network's local linear models as violins.

Parameters
----------
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The chart is drawn.

Examples
--------
>>> desk.llm_violin()
Not supported
)doc";

// Creates the Python class and attaches its methods. Each view is wrapped by fresh before it is
// attached, while the constructor and model_ravivedir are attached as they are.
void register_explain_desk(py::module_& m) {
    py::object cls = glue::new_class(m, "ExplainDesk", py::tuple(), kDeskDoc);
    // A view reads the interpretation the experiment keeps for the desk's model: computed
    // again first when the model or the data changed since it was made.
    auto fresh = [](glue::Impl view) -> glue::Impl {
        // The refresh runs ahead of the view and outside its error handling, so a failed
        // recomputation reaches the caller as an exception even from llm_df and llm_violin. The
        // view is moved into the closure, which then owns it.
        return [view = std::move(view)](const Args& a) {
            auto [experiment, model] = glue::attrs(a.self(), "experiment", "model");
            shared::refresh_interpretation(experiment, model);
            return view(a);
        };
    };
    // Attached without the refresh, because the instance has no experiment or model to read until
    // init has stored them.
    glue::def_method(cls, "__init__(self, experiment: orvex.workflow.experiment.Experiment=None, model='')", init);
    // Needs no refresh of its own: the views it calls through self bring theirs, and wrapping it
    // as well would run the refresh twice per call.
    glue::def_method(cls,
                     "model_ravivedir(self, show=None, uni_feature=None, bi_features=None, sample_id=0, "
                     "return_data=False, root=0, depth=3, centered=True, figsize=(8, 6))",
                     model_ravivedir, kRavivedirDoc);
    // The argument names in these strings are the keys the implementations read through a[...], so
    // renaming one side alone breaks the lookup. The defaults that Python callers get are also set
    // here.
    glue::def_view(cls, "fi(self, return_data=False, figsize=(8, 6))", fresh(fi), kView_fi);
    glue::def_view(cls, "ei(self, figsize=(8, 6))", fresh(ei), kView_ei);
    glue::def_view(cls, "coef(self, show_feature='Numeric', figsize=(8, 6))", fresh(coef), kView_coef);
    // This view and interaction_effect come from the desk namespace instead of the unnamed one
    // above, but they get the same refresh.
    glue::def_view(cls, "main_effect(self, feature, figsize=(8, 6))", fresh(desk::main_effect), kView_main_effect);
    glue::def_view(cls, "interaction_effect(self, feature0, feature1=None, figsize=(8, 6))",
                     fresh(desk::interaction_effect), kView_interaction_effect);
    glue::def_view(cls, "ei_local(self, idx, figsize=(8, 6))", fresh(ei_local), kView_ei_local);
    glue::def_view(cls, "fi_local(self, idx, centered=True, return_data=False, figsize=(8, 6))", fresh(fi_local), kView_fi_local);
    glue::def_view(cls, "get_tree(self, root=0, depth=3, figsize=(20, 10))", fresh(get_tree), kView_get_tree);
    glue::def_view(cls, "get_local_tree(self, idx, figsize=(20, 10))", fresh(get_local_tree), kView_get_local_tree);
    // The one view here without a figsize argument, as it displays a table instead of drawing a
    // figure.
    glue::def_method(cls, "llm_df(self)", fresh(llm_df), kView_llm_df);
    glue::def_view(cls, "llm_violin(self, figsize=(8, 6))", fresh(llm_violin), kView_llm_violin);
}

}  // namespace orvex::explain_desk
