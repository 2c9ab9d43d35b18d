// RavivedirGraph: the drawing functions, one per envelope kind. The bar, effect and
// heat-map charts go through the plots module; the local-linear-model figures and the
// tree diagrams are drawn here (graph_llm.cpp, graph_tree.cpp).
#include <algorithm>
#include <string>
#include <utility>

#include "graph.hpp"

namespace orvex::explain_desk {

// Lets None through for any expected type and otherwise compares the type pointer itself, so an
// instance of a subclass is refused: a bool does not pass where int is expected. A mismatch raises
// TypeError naming the argument, the expected type and the type received.
void require_exact(py::handle value, PyTypeObject* type, const char* name, const char* type_name) {
    if (value.is_none() || Py_TYPE(value.ptr()) == type) return;
    throw py::type_error("Argument '" + std::string(name) + "' has incorrect type (expected " + type_name +
                         ", got " + glue::qualified_type_name(value) + ")");
}

// The last m items, taken as the Python slice seq[-m:], so lists and NumPy arrays both work and
// keep their order. With 25 items and m = 10 the slice starts at -10 and yields positions 15 to
// 24. An empty sequence has its m capped to 0 by the callers and yields an empty slice.
py::object tail(py::handle seq, py::handle m) {
    py::object start = glue::checked_call(PyNumber_Negative(m.ptr()));
    return seq[py::slice(start, py::none(), py::none())];
}

// The smaller of the two by Python's own comparison, handed back as the object that was passed in.
// A max_show of 10 against 4 names gives 4, against 25 names it gives 10; on a tie n is returned.
py::object capped(py::handle m, py::handle n) {
    return glue::truth(glue::rich_compare(m, n, Py_LT)) ? py::reinterpret_borrow<py::object>(m)
                                                         : py::reinterpret_borrow<py::object>(n);
}

// Prints instead of raising, so a chart the model cannot have ends quietly; each caller returns
// None straight after it.
void not_supported() { py::print("Not supported"); }

// Keeps length and order, so a position found in the texts is also the position in names.
// position_of and data_feature in desk_effects.cpp rely on that when they turn a matched text back
// into an index or a feature.
py::list name_texts(py::handle names) {
    py::list out;
    for (auto n : names) out.append(py::str(n));
    return out;
}

// Collects the pairs into a dict and unpacks it as keyword arguments. If a key occurs twice, the
// later pair wins.
py::object call_kw(py::handle f, const Keywords& kw) {
    py::dict d;
    for (const auto& [k, v] : kw) d[k] = v;
    return f(**d);
}

// The same with one positional argument in front; plot_main_effect passes the feature type this
// way.
py::object call_kw(py::handle f, py::handle positional, const Keywords& kw) {
    py::dict d;
    for (const auto& [k, v] : kw) d[k] = v;
    return f(positional, **d);
}

namespace {

using glue::eq;

// Returning py::object makes the lookup happen here, so callers hold the value itself and not a
// lazy accessor that would look it up again on each use.
py::object value_of(py::handle r) { return r[py::str("value")]; }

// Bars drawn by the plots module: PlotHBar() made first (the class looked up when called),
// then chart.<method>(**keywords()), the keywords read after the chart is made.
template <class Read>
void bars(const char* method, Read&& keywords) {
    py::object chart = G("PlotHBar")();
    call_kw(chart.attr(method), keywords());
}

// A dict result that names no "type" (local-linear-model results need none).
bool untyped_dict(py::handle v) { return PyDict_Check(v.ptr()) && !py::reinterpret_borrow<py::dict>(v).contains("type"); }

// Has no "Not supported" branch, so the envelope must carry a real value. The bars kept are the
// last ones of the stored lists, which means the order of those lists decides which features are
// dropped when there are more than max_show.
py::object plot_fi(const Args& a) {
    py::handle r = a["ravivedir_result"];
    bars("plot", [&] {
        // One cap serves both names and heights, so each bar keeps its own label.
        py::object max_show = capped(a["max_show"], py::int_(py::len(value_of(r)["feature_names"])));
        return Keywords{{"X", tail(value_of(r)["feature_names"], max_show)},
                        {"height", tail(value_of(r)["importance"], max_show)},
                        {"title", value_of(r)["title"]},
                        {"figsize", a["figsize"]}};
    });
    return py::none();
}

// Narrows the coefficients to those whose feature_hier entry equals show_feature, and only then
// applies max_show.
py::object plot_coef(const Args& a) {
    // The test below depends on its order: None and dicts without "type" are ruled out first,
    // because reading v["type"] from either would raise.
    py::object v = value_of(a["ravivedir_result"]);
    // None or a dict without "type": the model has no coefficients to show.
    if (v.is_none() || untyped_dict(v) || !eq(v["type"], "coefficient")) {
        not_supported();
        return py::none();
    }
    bars("plot", [&] {
        py::object np = G("np");
        // feature_hier must compare element by element, as a NumPy array does; a plain list would
        // give one bool. For ["Numeric", "Numeric", "city"] and "city" the mask is true only at
        // the end and ind is [2]. A name that matches nothing gives an empty ind, and the chart is
        // then asked for zero bars.
        py::object ind = np.attr("where")(glue::rich_compare(v["feature_hier"], a["show_feature"], Py_EQ))[py::int_(0)];
        // As text: names that are tuples would make a two-dimensional array.
        py::object names = np.attr("array")(name_texts(v["feature_names"]))[ind];
        // The cap counts the names left after the filter, so three matching coefficients give 3
        // even when max_show is 10.
        py::object max_show = capped(a["max_show"], py::int_(py::len(names)));
        return Keywords{{"X", tail(names, max_show)},
                        {"height", tail(np.attr("array")(v["importance"])[ind], max_show)},
                        {"title", py::str("Model Coefficients")},
                        {"figsize", a["figsize"]}};
    });
    return py::none();
}

// Sorts results into three outcomes: None and plain coefficients are not supported, "effect"
// results become bars, and everything else, including a dict without "type", goes to pc_plot.
py::object plot_ei(const Args& a) {
    py::object v = value_of(a["ravivedir_result"]);
    if (v.is_none()) {
        not_supported();
        return py::none();
    }
    // A local-linear-model result may come without "type": it is drawn as one.
    const bool llm = untyped_dict(v);
    // llm is tested first because an untyped dict has no "type" key to read.
    if (!llm && eq(v["type"], "coefficient")) {
        not_supported();
        return py::none();
    }
    if (!llm && eq(v["type"], "effect")) {
        bars("plot", [&] {
            // An "effect" value is a pair of parallel sequences: item 0 holds the labels and item
            // 1 the heights. The length of the labels caps both.
            py::object m = capped(a["max_show"], py::int_(py::len(v["value"][py::int_(0)])));
            return Keywords{{"X", tail(v["value"][py::int_(0)], m)},
                            {"height", tail(v["value"][py::int_(1)], m)},
                            {"title", py::str("Effect Importance")},
                            {"figsize", a["figsize"]}};
        });
        return py::none();
    }
    // The braces fill PcPlotArgs by position, so this order has to follow the struct's own; the
    // remaining settings are assigned by name.
    PcPlotArgs p{v["ystd_llms"], v["all_bias_weight"], v["n_features"], v["feature_names"]};
    p.xlabel_rotation = py::int_(90);
    p.figsize = a["figsize"];
    pc_plot(p);
    return py::none();
}

// The effect chart with each family's keywords; a ReLU network gets the profile plot.
py::object plot_main_effect(const Args& a) {
    // The desk's main_effect leaves the value as None for the "others" family, and such an
    // envelope ends at the "Not supported" branch below.
    py::handle r = a["ravivedir_result"];
    py::object v = value_of(r);
    if (v.is_none()) {
        not_supported();
        return py::none();
    }
    // Built before the model type is looked at, so the value of every family must carry "feature".
    py::object effect = call_kw(G("PlotEffect"), {{"feature", v["feature"]}});
    py::object mt = r[py::str("model_type")];
    py::object figsize = a["figsize"];
    // Read on demand, because the value main_effect builds for a "dnn" has no "output"; fetching
    // it up front would raise KeyError for that family.
    auto out = [&] { return py::object(v["output"]); };
    auto density = [&](const char* k) { return py::object(out()["density"][k]); };
    // A coded feature's bars named by its levels, where the desk gave them.
    py::object levels = py::isinstance<py::dict>(v) ? v.attr("get")("category_labels") : py::none();
    // Goes to the chart as its positional argument, so each branch that fills kw must set it
    // first.
    py::object ft;
    Keywords kw;  // none: nothing drawn by the effect chart
    if (eq(mt, "ebm")) {
        // For an EBM every type other than "categorical" is drawn as a curve. The other additive
        // families name both types explicitly, and an unexpected one leaves kw empty.
        ft = v["feature_type"];
        if (eq(ft, "categorical")) {
            // The categories come from the desk's value, where ebm_main stored the mapping's keys
            // as floats, while heights and densities come from the model's own output.
            kw = {{"importance", out()["importance"]}, {"categories", v["categories"]}, {"height", out()["values"]},
                  {"density_names", density("names")}, {"scores", density("scores")}, {"figsize", figsize}};
            // The keyword is left out altogether when there are no levels. The "gami" branch
            // differs: it always passes xticks_label and falls back to the result's input_labels.
            if (!levels.is_none()) kw.push_back({"xticks_label", levels});
        } else
            kw = {{"importance", out()["importance"]}, {"density_names", density("names")},
                  {"scores", density("scores")}, {"xgrid", v["xgrid"]}, {"ygrid", v["ygrid"]}, {"figsize", figsize}};
    } else if (eq(mt, "gami")) {
        ft = v["feature_type"];
        if (eq(ft, "categorical"))
            kw = {{"importance", out()["importance"]}, {"categories", out()["inputs"]}, {"height", out()["outputs"]},
                  {"density_names", density("names")}, {"scores", density("scores")},
                  {"xticks", out()["input_ticks"]},
                  {"xticks_label", levels.is_none() ? py::object(out()["input_labels"]) : levels},
                  {"figsize", figsize}};
        else if (eq(ft, "continuous"))
            kw = {{"importance", out()["importance"]}, {"density_names", density("names")},
                  {"scores", density("scores")}, {"xgrid", out()["inputs"]}, {"ygrid", out()["outputs"]},
                  {"figsize", figsize}};
    } else if (eq(mt, "dnn")) {
        // feature_id counts from 1, since position_of adds one to the index: the third stored name
        // arrives as 3. The fields are filled by position, so their order matters.
        ProfilePlotArgs p{v["feature_id"], v["n_features"], v["nllms_top"], v["sample_idx_by_llms"],
                          v["x"],          v["all_weights"], v["feature_names"], v["feature_importance"]};
        p.figsize = figsize;
        profile_plot(p);
    } else if (eq(mt, "gam")) {
        // This family's result uses its own keys: the importance sits under "feature_importance",
        // a numeric feature is typed "numerical" where "gami" says "continuous", and the bars'
        // density names are the inputs themselves.
        ft = v["feature_type"];
        if (eq(ft, "categorical")) {
            kw = {{"importance", out()["feature_importance"]}, {"categories", out()["inputs"]},
                  {"height", out()["outputs"]}, {"density_names", out()["inputs"]}, {"scores", density("scores")},
                  {"figsize", figsize}};
            if (!levels.is_none()) kw.push_back({"xticks_label", levels});
        } else if (eq(ft, "numerical"))
            kw = {{"importance", out()["feature_importance"]}, {"density_names", density("names")},
                  {"scores", density("scores")}, {"xgrid", out()["inputs"]}, {"ygrid", out()["outputs"]},
                  {"figsize", figsize}};
    }
    // An empty kw means the effect chart has nothing to draw: the network was already drawn by
    // profile_plot, or the model type or feature type matched no branch.
    if (!kw.empty()) call_kw(effect.attr("plot"), ft, kw);
    return py::none();
}

// Checks for a missing value before looking at the pair, so an envelope with neither prints "Not
// supported". Additive families then share one heat-map path, while a network goes to pair_plot.
py::object plot_interaction_effect(const Args& a) {
    py::handle r = a["ravivedir_result"];
    py::object v = value_of(r);
    if (v.is_none()) {
        not_supported();
        return py::none();
    }
    // An unreadable pair is no placeholder.
    const bool placeholder =
        glue::call_or([&] { return eq(r[py::str("input")][py::str("feature0")], "None"); }, [] { return false; });
    // The desk's interaction_effect prints the same words and returns before it builds an
    // envelope, so this branch serves envelopes that arrive with the text "None" as feature0.
    if (placeholder) {
        py::print("No interaction effect");
        return py::none();
    }
    py::object figsize = a["figsize"];
    // For "ebm" and "gami" the desk has replaced feature0 with the key of the whole pair, so the
    // heat map receives the pair and not one feature. 100 equals kMeshGrid in desk_effects.cpp,
    // the points of a numeric axis; a coded EBM axis has one point per code, so the matrix need
    // not be 100 wide.
    auto heatmap = [&] {
        return call_kw(G("PlotHeatmap"), {{"mesh_grid", py::int_(100)}, {"feature", r[py::str("input")][py::str("feature0")]}});
    };
    // Starts as a null object and stays null for a network or an unknown model type, which is what
    // the test before the drawing call relies on.
    py::object hm;  // the heat map, made before its keywords are read
    Keywords kw;
    if (eq(r[py::str("model_type")], "ebm")) {
        hm = heatmap();
        // ebm_pair lays ygrid out with row 0 at the second feature's highest value and gives
        // extent as x low, x high, y low, y high. An axis with codes 0, 1 and 2 spans -0.5 to 2.5,
        // so each code is the centre of a band one unit wide.
        kw = {{"extent", v["extent"]}, {"mat_value", v["ygrid"]}, {"importance", v["importance"]},
              {"figsize", figsize}};
    } else if (eq(r[py::str("model_type")], "gami")) {
        hm = heatmap();
        // Here the value is the model's own result, or the desk's copy of it with axis_levels
        // added, hence the different key names for the same keywords.
        kw = {{"mat_value", v["outputs"]}, {"extent", v["axis_extent"]}, {"importance", v["importance"]},
              {"figsize", figsize}};
    } else if (eq(r[py::str("model_type")], "dnn")) {
        // feature_idx holds two positions that count from 1, in the order the user named the
        // features.
        PairPlotArgs p{v["feature_idx"], v["nllms_top"], v["count_llms"], v["all_bias_weight"],
                       v["all_weights"], v["center_llms"], v["all_biases"],  v["feature_names"]};
        p.figsize = figsize;
        pair_plot(p);
    }
    if (hm) {
        // A coded feature's axis named by its levels, where the desk gave them.
        py::object levels = py::isinstance<py::dict>(v) ? v.attr("get")("axis_levels") : py::none();
        // Handed over as an attribute, not a keyword, so it must be set before plot_ravivedir
        // runs. It is a list of two lists, one per axis, and one of them may be empty when only
        // the other feature has levels.
        if (!levels.is_none()) hm.attr("axis_levels") = levels;
        call_kw(hm.attr("plot_ravivedir"), kw);
    }
    return py::none();
}

// Shared by both single-sample charts; stems_allowed tells whether the value may carry the two
// extra stem series.
py::object local_chart(const Args& a, bool stems_allowed) {
    py::object v = value_of(a["ravivedir_result"]);
    if (v.is_none()) {
        not_supported();
        return py::none();
    }
    // The number of entries is what tells the layouts apart. A plain chart reads exactly four keys
    // (x, y, value, title), and stem0 and stem1 come on top of these. Adding a fifth key to a
    // plain result would therefore switch it to plot_stem and make it look for stem series.
    const bool stem = stems_allowed && py::len(v) != 4;
    bars(stem ? "plot_stem" : "plot", [&] {
        // One cap, taken from "value", cuts every series, so the entries of one bar stay together.
        py::object m = capped(a["max_show"], py::int_(py::len(v["value"])));
        Keywords kw = {{"X", tail(v["x"], m)}, {"height", tail(v["y"], m)}, {"value", tail(v["value"], m)}};
        // The two stem series follow the values.
        if (stem) kw.insert(kw.end(), {{"stem_value0", tail(v["stem0"], m)}, {"stem_value1", tail(v["stem1"], m)}});
        kw.insert(kw.end(), {{"title", v["title"]}, {"mid_center", py::bool_(true)}, {"pos_color", py::str("#e74c3c")},
                             {"neg_color", py::str("#27ae60")}, {"figsize", a["figsize"]}});
        return kw;
    });
    return py::none();
}

// Never draws stems, whatever the number of entries in the value.
py::object plot_ei_local(const Args& a) { return local_chart(a, false); }
py::object plot_fi_local(const Args& a) { return local_chart(a, true); }

py::object plot_llm_violin(const Args& a) {
    py::object v = value_of(a["ravivedir_result"]);
    const double n = static_cast<double>(py::len(v["feature_names"]));
    ViolinArgs p{v["feature_names"], v["all_bias_weight"], v["count_llms"], v["feature_importance"]};
    // The height grows by half an inch per feature and stops at 8: 4 features give 3.5, 13 give
    // exactly 8, and 14 would give 8.5 but are held at 8. The width is fixed at 6.
    p.figsize = py::make_tuple(6, std::min(0.5 * n + 1.5, 8.0));
    pc_violin_plot(p);
    return py::none();
}

}  // namespace

// The examples of plot_fi and plot_fi_local use the exp, desk and RavivedirGraph names set up
// here, so renaming one means changing those texts too.
constexpr const char* kGraphDoc = R"doc(Static drawers of interpretation results handed over in an envelope (as `ExplainDesk` passes them).

Each takes `ravivedir_result`, an envelope {"key", "model", "input", "value"}, reads its
"value" (and for some charts "model_type" or "input"), draws and returns None.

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
>>> from orvex.workflow.explain_desk import ExplainDesk, RavivedirGraph
>>> desk = ExplainDesk(exp, "gam")
)doc";
constexpr const char* kGraph_plot_fi = R"doc(Draw feature importance as horizontal bars.

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
max_show : Int, default 10
    The most bars drawn.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> RavivedirGraph.plot_fi({"value": exp.ravivedir_fi("gam")})
)doc";
constexpr const char* kGraph_plot_coef = R"doc(Draw a linear model's coefficients as bars.

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
show_feature : str or None, default None
    'Numeric' or a categorical feature's name.
max_show : Int, default 10
    The most bars drawn.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
)doc";
constexpr const char* kGraph_plot_ei = R"doc(Draw effect importance as horizontal bars.

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
max_show : Int, default 10
    The most bars drawn.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
)doc";
constexpr const char* kGraph_plot_tree_diag = R"doc(Draw a decision tree's top levels (the envelope's "input" gives root and depth).

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
figsize : Size, default (20, 10)
    The figure's size in inches.

Returns
-------
None
)doc";
constexpr const char* kGraph_plot_local_tree = R"doc(Draw one sample's path through a decision tree.

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
figsize : Size, default (20, 10)
    The figure's size in inches.

Returns
-------
None
)doc";
constexpr const char* kGraph_plot_main_effect = R"doc(Draw one feature's main effect (the envelope's "model_type" chooses the chart).

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
)doc";
constexpr const char* kGraph_plot_interaction_effect = R"doc(Draw a pair's interaction as a heat map (categorical pairs as a table of cells).

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
)doc";
constexpr const char* kGraph_plot_ei_local = R"doc(Draw one sample's effect importance as bars.

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
max_show : Int, default 10
    The most bars drawn.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
)doc";
constexpr const char* kGraph_plot_fi_local = R"doc(Draw one sample's feature importance as bars.

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
max_show : Int, default 10
    The most bars drawn.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> RavivedirGraph.plot_fi_local(desk.fi_local(0, return_data=True))
)doc";
constexpr const char* kGraph_plot_llm_violin = R"doc(Draw the coefficients of a ReLU network's local linear models as violins.

Parameters
----------
ravivedir_result : dict
    The envelope of the view.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
)doc";

// Each signature text names the parameters that the drawer reads through a["..."], so the two must
// be changed together. The method names matter as well: desk_effects.cpp asks for
// "plot_main_effect" and "plot_interaction_effect" by text, and a renamed method would only fail
// when a view is drawn.
void register_ravivedir_graph(py::module_& m) {
    py::object cls = glue::new_class(m, "RavivedirGraph", py::tuple(), kGraphDoc);
    glue::def_static(cls, "plot_fi(ravivedir_result, max_show=10, figsize=(8, 6))", plot_fi, kGraph_plot_fi);
    glue::def_static(cls, "plot_coef(ravivedir_result, show_feature=None, max_show=10, figsize=(8, 6))", plot_coef, kGraph_plot_coef);
    glue::def_static(cls, "plot_ei(ravivedir_result, max_show=10, figsize=(8, 6))", plot_ei, kGraph_plot_ei);
    glue::def_static(cls, "plot_tree_diag(ravivedir_result, figsize=(20, 10))", plot_tree_diag, kGraph_plot_tree_diag);
    glue::def_static(cls, "plot_local_tree(ravivedir_result, figsize=(20, 10))", plot_local_tree, kGraph_plot_local_tree);
    glue::def_static(cls, "plot_main_effect(ravivedir_result, figsize=(8, 6))", plot_main_effect, kGraph_plot_main_effect);
    glue::def_static(cls, "plot_interaction_effect(ravivedir_result, figsize=(8, 6))", plot_interaction_effect, kGraph_plot_interaction_effect);
    glue::def_static(cls, "plot_ei_local(ravivedir_result, max_show=10, figsize=(8, 6))", plot_ei_local, kGraph_plot_ei_local);
    glue::def_static(cls, "plot_fi_local(ravivedir_result, max_show=10, figsize=(8, 6))", plot_fi_local, kGraph_plot_fi_local);
    glue::def_static(cls, "plot_llm_violin(ravivedir_result, figsize=(8, 6))", plot_llm_violin, kGraph_plot_llm_violin);
}

}  // namespace orvex::explain_desk
