#include "shared/facade.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "glue/checks.hpp"
#include "glue/door_rules.hpp"
#include "glue/figure.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/signals.hpp"
#include "glue/arrays.hpp"
#include "glue/py.hpp"
#include "shared/dask_door.hpp"
#include "shared/kept_state.hpp"
#include "shared/levels.hpp"

namespace orvex::shared {

using glue::Args;
using glue::G;

namespace {

using Desc = std::shared_ptr<const FacadeDesc>;

constexpr const char* kQueryParams = "feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None";

std::string accepted_keys(const FacadeDesc& desc) {
    std::string s;
    for (const FacadeMethod& m : desc.methods) {
        if (!s.empty()) s += ", ";
        s += "\"" + std::string(m.key) + "\"";
    }
    return s;
}

const FacadeMethod& chosen_method(const FacadeDesc& desc, py::handle method) {
    for (const FacadeMethod& m : desc.methods) {
        const bool same = desc.key_by_equality
                              ? glue::truth(glue::rich_compare(method, py::str(m.key), Py_EQ))
                              : py::isinstance<py::str>(method) && method.cast<std::string>() == m.key;
        if (same) return m;
    }
    throw py::value_error("Unknown method " + glue::repr_text(method) + "; the accepted keys are " +
                          accepted_keys(desc) + ".");
}

py::object init(const FacadeDesc& desc, const Args& a) {
    for (const char* k : desc.kept) a.self().attr(k) = a[k];
    return py::none();
}

// A new diagnoser of the chosen method, built from the facade's settings as they are now,
// with nothing kept from before (no predictions, no cut-off).
py::object fresh_diagnoser(const FacadeDesc& desc, py::object self, const FacadeMethod& chosen) {
    py::dict kw;
    for (const char* k : chosen.kwargs)
        kw[k] = std::string(k) == "mode" ? py::object(py::str(desc.mode)) : self.attr(k);
    py::object diag = G(chosen.cls)(**kw);
    if (desc.keeps_predictions) diag.attr("_predictions") = new_prediction_store();
    lend_answers(self, diag);  // what the facade's builder keeps of its models' answers
    // The diagnoser replaced (and a booster it fitted) is freed with the signals held: an
    // interrupt landing in a finalizer there would be lost.
    py::object old = glue::attr_or_none(self, "diag");
    self.attr("diag") = diag;
    glue::release_held(old);
    return diag;
}

py::object fit(const FacadeDesc& desc, const Args& a) {
    py::object self = a.self();
    glue::check_kept_rules(self);  // a setting may have been assigned since construction
    const bool on_dask = any_dask({a["train_x"], a["train_y"], a["test_x"], a["test_y"]});
    if (on_dask) {
        // Only some methods read a Dask table where it lies; their diagnosers check the partitions.
        const FacadeMethod& wanted = chosen_method(desc, self.attr("method"));
        if (std::none_of(desc.dask_methods.begin(), desc.dask_methods.end(),
                         [&](const char* k) { return std::strcmp(k, wanted.key) == 0; }))
            for (const char* k : {"train_x", "train_y", "test_x", "test_y"}) glue::refuse_dask(a[k], k);
        if (desc.numbers) refuse_dates_at_the_door(a);  // at fit, as in memory; the rows are read at the query
    } else {
        for (const char* k : {"train_x", "test_x"}) glue::refuse_mixed_names(a[k], k);
        glue::check_train_test(a, {.names = self.attr("feature_names"),
                                   .numbers = desc.numbers,
                                   .finite_why = desc.finite_why,
                                   .finite_missing_ok = desc.finite_missing_ok});
    }
    // An unknown key must not leave an earlier diagnoser in use on new data: refuse first.
    const FacadeMethod& chosen = chosen_method(desc, self.attr("method"));

    for (const char* k : {"train_x", "train_y", "test_x", "test_y"}) self.attr(k) = a[k];
    if (desc.use_test) self.attr("use_test") = a["use_test"];
    self.attr("feature_names") = glue::feature_names_or_default(
        self.attr("feature_names"), glue::is_dask(a["train_x"]) ? dask_meta(a["train_x"]) : a["train_x"]);

    fresh_diagnoser(desc, self, chosen);
    return py::none();
}

py::object diagnoser_of(const FacadeDesc& desc, py::object self) {
    if (desc.unfitted) glue::check_fitted(self, "diag", {.text = desc.unfitted, .type = PyExc_AttributeError});
    return self.attr("diag");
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

// The steps every query shares: resolve the features, fit the diagnoser on them and
// keep its result in output.
py::object run_query(const FacadeDesc& desc, const Args& a, bool* repeated = nullptr) {
    py::object self = a.self();
    // A missing first feature is reported before anything else; a query before fit says
    // so rather than failing on the names that fit has not resolved yet.
    if (desc.unfitted && (!a["feature_name0"].is_none() || !a["feature_id0"].is_none())) diagnoser_of(desc, self);
    py::object fnames =
        self.attr("parse_params")(a["feature_name0"], a["feature_name1"], a["feature_id0"], a["feature_id1"]);
    py::object diag = diagnoser_of(desc, self);
    // The levels of coded features, where the facade was given them, name what its regions hold.
    auto [train_x, train_y, test_x, test_y] = glue::attrs(self, "train_x", "train_y", "test_x", "test_y");
    if (py::object levels = glue::attr_or_none(self, "feature_levels"); !levels.is_none()) {
        if (!glue::is_dask(train_x))
            check_level_codes(levels, fnames, self.attr("feature_names"),
                              {{train_x, "train_x"}, {glue::columns_by_name(test_x, "test_x", train_x, "train_x"), "test_x"}});
        diag.attr("feature_levels") = levels;
    }
    py::dict kw;
    kw["fnames"] = fnames;
    if (desc.use_test) kw["use_test"] = self.attr("use_test");
    // The same query again, nothing moved since (the run's evidence was checked): the
    // diagnoser answers as the last query left it.
    py::tuple key = py::make_tuple(kw, glue::attr_or_none(diag, "feature_levels"));
    if (repeats_last_query(diag, key, glue::attr_or_none(self, "output"))) {
        if (repeated) *repeated = true;
        return diag;
    }
    // On Dask tables, what the fit's earlier queries merged (and the scores they kept) serves this one.
    std::optional<KeptPasses> kept;
    if (any_dask({train_x, train_y, test_x, test_y})) {
        py::object store = glue::attr_or_none(diag, "_kept_passes");
        if (store.is_none()) diag.attr("_kept_passes") = store = py::dict();
        kept.emplace(store);
    }
    self.attr("output") = diag.attr("fit")(train_x, train_y, test_x, test_y, **kw);
    if (kept) kept->done();
    keep_last_query(diag, key, self.attr("output"), {train_x, train_y, test_x, test_y});
    return diag;
}

py::object show(const FacadeDesc& desc, const Args& a) {
    py::object diag = run_query(desc, a);
    diag.attr("global_visualize")(py::arg("figsize") = a["figsize"], py::arg("plot_response") = a["plot_response"]);
    py::object output = a.self().attr("output");
    if (py::isinstance<py::str>(output))
        G("display")(notification_html(glue::str_text(output)));
    return py::none();
}

py::object diagnose_result(const FacadeDesc& desc, const Args& a) {
    py::object diag = run_query(desc, a);
    py::dict params;
    params["feature0"] = a["feature_name0"];
    params["feature1"] = a["feature_name1"];
    py::dict res;
    res["params"] = params;
    if (!desc.mode.empty()) res["type"] = py::str(desc.mode);
    res["score_name"] = diag.attr("score_name");
    res["threshold"] = diag.attr("threshold");
    res["data"] = a.self().attr("output");
    return res;
}

}  // namespace

namespace {

constexpr const char* kInfoOpen = "<p class='notification info'>";
constexpr const char* kInfoClose = "</p>";

// A notice's text form is its sentence alone: print, and IPython's display outside a notebook
// front end, show it once as text, where a widget's form would show its markup.
py::object notice_text(const Args& a) {
    std::string value = py::str(a.self().attr("value"));
    const std::string open = kInfoOpen, close = kInfoClose;
    if (value.size() >= open.size() + close.size() && value.starts_with(open) && value.ends_with(close))
        value = value.substr(open.size(), value.size() - open.size() - close.size());
    return py::str(value);
}

// The module's widgets.HTML with that text form, made once per HTML class met (held for the
// interpreter's life); anything else that stands in for the class is used as it is.
py::object notice_class(py::handle html) {
    static py::object* base = nullptr;
    static py::object* notice = nullptr;
    if (!PyType_Check(html.ptr())) return py::reinterpret_borrow<py::object>(html);
    if (!base || !base->is(html)) {
        py::dict ns;
        ns["__module__"] = glue::this_module().attr("__name__");
        ns["__doc__"] = py::str("An information notice: an HTML widget whose text form is its sentence.");
        ns["__repr__"] = glue::make_function("__repr__(self)", notice_text);
        py::object made = py::type::of(html)("Notice", py::make_tuple(html), ns);
        delete base;
        delete notice;
        base = new py::object(py::reinterpret_borrow<py::object>(html));
        notice = new py::object(made);
    }
    return *notice;
}

// The docstrings of the facades' methods, one text for the three facades: {var} (the example's
// facade), {what}, {regions}, {none}, {cls}, {graph}, {type}, {use_test} and {use_test_arg}
// are filled in from FacadeDocs.
constexpr const char* kFitDoc = R"doc(Keep the data and build the {what} chosen by `method`; each query then runs it.

Parameters
----------
train_x, test_x : Table
    The training and test features, columns in the order of `feature_names`.
train_y, test_y : Column
    The responses, one per row (no missing value).
{use_test}
Returns
-------
None

Raises
------
ValueError
    `method` is not one of the known keys (the message lists them), or the tables are
    malformed (not two-dimensional, text where numbers are needed, lengths that differ).

Examples
--------
>>> {var}.fit(x[:200], y[:200], x[200:], y[200:]{use_test_arg})
)doc";
constexpr const char* kParseDoc = R"doc(The one or two feature names a query names, a name winning over a position.

Parameters
----------
feature_name0 : str or None
    The first feature, by name.
feature_name1 : str or None
    The second feature, by name, or None.
feature_id0 : Int or None
    The first feature by position, used where `feature_name0` is None.
feature_id1 : Int or None
    The second feature by position, used where `feature_name1` is None.

Returns
-------
names : list of str
    One or two feature names.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given.

Examples
--------
>>> {var}.parse_params(None, "b", 0, None)
['a', 'b']
)doc";
constexpr const char* kDiagnoseDoc = R"doc(Run the {what} on one or two features and return it, fitted.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.

Returns
-------
{what} : object
    The facade's {what} (attribute `diag`), fitted on the features: its `rule_list`,
    {regions} and `threshold` describe this query.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> type({var}.diagnose("b")).__name__
'{cls}'
)doc";
constexpr const char* kShowDoc = R"doc(Draw the {regions} figure of one or two features.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.
figsize : Size, default (6, 5)
    The figure's size in inches.
plot_response : bool, default False
    Draw the response in place of the scores.

Returns
-------
None
    The figure is drawn; when no region is found, an info notice ("{none}") is
    displayed in its place.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> {var}.show("b", figsize=(5, 4))
)doc";
constexpr const char* kDiagnosePlotDoc = R"doc(The record of one query that `{graph}` draws.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.

Returns
-------
record : dict
    The {what}'s record of this query: the regions measured, the searched feature positions,
    the rules, the data, the cut-off, the score's name and the feature names.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> record = {var}.diagnose_plot("b")
>>> record["score_name"]
'MSE'
)doc";
constexpr const char* kDiagnoseResultDoc = R"doc(The {regions} of one or two features as a dict: the query, the score, the cut-off, the table.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.

Returns
-------
result : dict
    "params": {"feature0": feature_name0, "feature1": feature_name1} as passed (None for a
    feature given by position); {type}"score_name": "MSE" for a regressor, "ACC" for a classifier;
    "threshold": the cut-off the regions were judged against (a float); "data": the
    region table (a `RegionTable` DataFrame, one row per region, largest "Gap" first), or the
    text "{none}" when no region is found.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> result = {var}.diagnose_result("b")
>>> result["params"], result["score_name"]
({'feature0': 'b', 'feature1': None}, 'MSE')
)doc";

std::string filled(std::string text, const FacadeDocs& d, bool use_test) {
    const std::pair<const char*, std::string> fields[] = {
        {"{var}", d.var}, {"{what}", d.what}, {"{regions}", d.regions}, {"{none}", d.none}, {"{cls}", d.cls},
        {"{graph}", d.graph}, {"{type}", d.type},
        {"{use_test}", use_test ? "use_test : bool, default False\n    Search the test rows (True) or the training rows "
                                  "(False, the default here; a slicer's\n    own `fit` defaults to True).\n"
                                : ""},
        {"{use_test_arg}", use_test ? ", use_test=True" : ""}};
    for (const auto& [key, value] : fields)
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, std::strlen(key), value);
    return text;
}

}  // namespace

py::object notification_html(const std::string& text) {
    return notice_class(G("widgets").attr("HTML"))(py::arg("value") = kInfoOpen + text + kInfoClose);
}

py::object register_facade(py::module_& m, const FacadeDesc& facade) {
    Desc desc = std::make_shared<const FacadeDesc>(facade);
    py::object cls = glue::new_class(m, desc->name, py::tuple(), desc->doc);
    // A facade is its module's door: named first among the module's classes that take Dask.
    if (!desc->dask_methods.empty()) {
        std::string said = desc->name;
        if (desc->dask_methods.size() < desc->methods.size())
            for (std::size_t i = 0; i < desc->dask_methods.size(); ++i)
                said += std::string(i == 0 ? " with method=\"" : "\" or \"") + desc->dask_methods[i] +
                        (i + 1 == desc->dask_methods.size() ? "\"" : "");
        glue::takes_dask(cls, 0, said);
    }
    const std::string q = kQueryParams;
    auto doc = [&](const char* text) { return filled(text, desc->docs, desc->use_test); };
    glue::def_method(cls, desc->init_signature, [desc](const Args& a) { return init(*desc, a); });
    glue::def_method(cls,
                     std::string("fit(self, train_x, train_y, test_x, test_y") +
                         (desc->use_test ? ", use_test {}=False)" : ")"),
                     kept_fit("fit", [desc](const Args& a) { return fit(*desc, a); }), doc(kFitDoc).c_str());
    glue::def_method(cls,
                     "parse_params(self, feature_name0: str | None, feature_name1: str | None, "
                     "feature_id0: Int | None, feature_id1: Int | None)",
                     parse_params, doc(kParseDoc).c_str());
    // What the diagnoser keeps between queries (predictions, the cut-off, the search) holds
    // for the model and the tables as the fit and the last query left them: a query after
    // a change fits again first, as a facade fitted now.
    // An equal copy of a table assigned back keeps the diagnoser and its predictions.
    const TableFollow follow = [](py::handle self, py::handle old, py::handle now) {
        follow_prediction_store(glue::attr_or_none(self, "diag"), old, now);
    };
    glue::def_method(cls, "diagnose(self, " + q + ")",
                     kept_view(
                         [desc](const Args& a) {
                             bool repeated = false;
                             py::object diag = run_query(*desc, a, &repeated);
                             if (repeated) view_called_no_model();  // the diagnoser answered as it was
                             return diag;
                         },
                         "estimator", follow),
                     doc(kDiagnoseDoc).c_str());
    glue::def_view(cls, "show(self, " + q + ", figsize=(6, 5), plot_response=False)",
                   kept_view([desc](const Args& a) { return show(*desc, a); }, "estimator", follow),
                   doc(kShowDoc).c_str());
    glue::def_method(cls, "diagnose_plot(self, " + q + ")",
                     kept_view([desc](const Args& a) { return run_query(*desc, a).attr(desc->plot_method)(); },
                               "estimator", follow),
                     doc(kDiagnosePlotDoc).c_str());
    glue::def_method(cls, "diagnose_result(self, " + q + ")",
                     kept_view([desc](const Args& a) { return diagnose_result(*desc, a); }, "estimator", follow),
                     doc(kDiagnoseResultDoc).c_str());
    return cls;
}

}  // namespace orvex::shared
