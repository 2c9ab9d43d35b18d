// Training the model families on the experiment's split and ranking them.
#include <iterator>
#include <optional>
#include <string>

#include "glue/checks.hpp"
#include "glue/task.hpp"
#include "shared/family.hpp"
#include "shared/settings.hpp"
#include "module.hpp"

namespace orvex::experiment {

namespace {

using shared::FamilyClasses;
using shared::kFamilies;

// The keys in the order of the kFamilies table, as a Python list ready to be printed in an error
// message.
py::list family_keys() {
    py::list keys;
    for (const FamilyClasses& f : kFamilies) keys.append(f.key);
    return keys;
}

// `what` names the argument at fault and opens the message, as in "config: unknown model key 'x'".
// The test reads `model_classes` while the listed keys come from kFamilies, so the two tables must
// hold the same keys.
void require_family(py::handle key, const char* what) {
    py::dict classes = G("model_classes");
    if (!classes.contains(key))
        throw py::value_error(std::string(what) + ": unknown model key " + glue::repr_text(key) +
                              "; the model keys are " + glue::repr_text(family_keys()) + ".");
}

// Two lookups, first by family and then by the experiment's task type. The result is the class
// itself, which callers still have to instantiate.
py::object model_class(py::handle self, py::handle key) {
    require_family(key, "model");
    return G("model_classes")[key][self.attr("task_type")];
}

// The settings a family starts from on this data set: the class defaults, plus what the
// data set tells (categorical columns, feature names and kinds).
py::dict defaults(py::handle self, py::handle key) {
    // An instance is made without arguments just to read its settings. With deep=False the result
    // holds the constructor's own parameters, without those of nested estimators.
    py::dict settings = model_class(self, key)().attr("get_params")(py::arg("deep") = false);
    auto [cfeature_index_list, feature_names] = data_attrs(self, "cfeature_index_list", "feature_names");
    const std::string k = py::str(key);
    if (k == "glm") settings["categorical_features"] = new_list(cfeature_index_list);
    if (k == "ebm" || k == "gam" || k == "gaminet") settings["feature_names"] = new_list(feature_names);
    if (k == "ebm") {
        py::list kinds;
        py::list cats = cfeature_index_list;
        // One kind per feature, matched by position: with three features and categorical index
        // [1], the list is continuous, categorical, continuous.
        for (size_t j = 0; j < py::len(feature_names); ++j)
            kinds.append(cats.contains(py::int_(j)) ? "categorical" : "continuous");
        settings["feature_types"] = kinds;
    }
    return settings;
}

// The settings become keyword arguments, so each key must be a string the family's constructor
// accepts. Nothing is fitted here.
py::object untrained(py::handle self, py::handle key, py::dict settings) {
    return new_pipeline(self, model_class(self, key)(**settings));
}

// Works in two passes: the first checks the shape of `config`, the second builds the settings of
// every family, including those `config` leaves out. An empty dict therefore gives plain defaults
// for all of them.
py::object model_config_setting(const Args& a) {
    py::object self = a.self();
    py::object config = a["config"];
    if (!py::isinstance<py::dict>(config))
        throw py::type_error(std::string("config must be a dict of model key to settings, not '") +
                             glue::qualified_type_name(config) + "'");
    // Family keys, entry types and size lists are checked for the whole of `config` before any
    // defaults are built. Unknown setting names only show up in the second pass, which has the
    // defaults to compare with.
    for (auto item : py::reinterpret_borrow<py::dict>(config)) {
        require_family(item.first, "config");
        if (!py::isinstance<py::dict>(item.second))
            throw py::type_error("config[" + glue::repr_text(item.first) + "] must be a dict of settings");
        require_size_settings(item.second, "config[" + glue::repr_text(item.first) + "]: ");
    }
    // `out` starts empty, while `given` refers to the caller's own dict and is only read.
    py::dict out, given = config;
    for (const FamilyClasses& f : kFamilies) {
        py::str key(f.key);
        py::dict settings = defaults(self, key);
        if (given.contains(key))
            for (auto s : py::reinterpret_borrow<py::dict>(given[key])) {
                // A setting is known if it is among the family's defaults, including those taken
                // from the data set. Since only known names are overwritten, the names listed in
                // the message are still exactly the defaults' names.
                if (!settings.contains(s.first))
                    throw py::value_error("config[" + glue::repr_text(key) + "]: unknown setting " +
                                          glue::repr_text(s.first) + "; the settings are " +
                                          glue::repr_text(py::list(settings)) + ".");
                settings[s.first] = s.second;
            }
        out[key] = settings;
    }
    return out;
}

// The families' classifiers score one class against the other: a classification data set
// of any other number of classes is refused before any model is made, saying what to do.
void require_two_classes(py::handle self) {
    py::object data = self.attr("data");
    py::object classes = glue::attr_or_none(data, "classes");
    // The None test has to come before py::len, which raises on None. Data sets of another task,
    // without a class list or with exactly two classes pass.
    if (!glue::eq(py::str(data.attr("task_type")), "Classification") || classes.is_none() || py::len(classes) == 2) return;
    const size_t k = py::len(classes);
    const std::string target = glue::repr_text(data.attr("target_feature"));
    std::string text = "target " + target + " has " + std::to_string(k) + (k == 1 ? " class " : " classes ") +
                       glue::classes_text(classes) + "; model training needs two";
    // The hint is added only from three classes up, since with one or none there is no rest to set
    // a class against. It uses the last class: for classes a, b and c of target y it suggests
    // df['y'] == 'c'.
    if (k > 2)
        text += ": choose one class as positive and make the target that class against the rest, e.g. df[" + target +
                "] == " + glue::repr_text(py::list(classes)[k - 1]);
    throw py::value_error(text);
}

// Layers the settings in two steps: the family's defaults, then the values of `model_config` over
// them. Unlike model_config_setting, it does not compare names with the defaults, so an unknown
// one goes on to the constructor.
py::object model_prepare(const Args& a) {
    py::object self = a.self();
    require_two_classes(self);
    auto [model_config, model_list] = glue::attrs(self, "model_config", "model_list");
    py::dict config = model_config;
    py::dict out;
    // Only families in `model_list` are built, and entries of `model_config` for other families
    // are not even looked at. A key listed twice is built twice, and the later entry replaces the
    // earlier.
    for (auto key : py::list(model_list)) {
        require_family(key, "model_list");
        py::dict settings = defaults(self, key);
        if (config.contains(key)) {
            // model_config may have been set by hand: a dict is read as one only when it is one.
            if (!py::isinstance<py::dict>(config[key]))
                throw py::type_error("model_config[" + glue::repr_text(key) + "] must be a dict of settings");
            require_size_settings(config[key], "model_config[" + glue::repr_text(key) + "]: ");
            for (auto s : py::reinterpret_borrow<py::dict>(config[key])) settings[s.first] = s.second;
        }
        py::dict entry;
        // This one-key dict is the shape that entry_of, singlerun and get_leaderboard rely on;
        // singlerun may later put another pipeline under the same key.
        entry["pipeline"] = untrained(self, key, settings);
        out[key] = entry;
    }
    return out;
}

// Returns the stored entry and not a copy, which is what lets singlerun replace the pipeline
// inside `custom_model_dict`.
py::object entry_of(py::handle self, py::handle name) {
    py::dict models = self.attr("custom_model_dict");
    if (!models.contains(name))
        throw py::value_error("No trained model named " + glue::repr_text(name) + "; the trained models are " +
                              glue::repr_text(py::list(models)) + ".");
    return models[name];
}

// The family title of an estimator of model_classes; empty for any other estimator.
std::string title_of(py::handle estimator) {
    // Compares the estimator with the classes of every task type, and isinstance also accepts
    // subclasses. A scikit-learn Pipeline around a family's model does not match, so callers pass
    // the model inside it.
    py::dict classes = G("model_classes");
    for (const FamilyClasses& f : kFamilies)
        for (auto kind : py::dict(classes[py::str(f.key)]))
            if (py::isinstance(estimator, kind.second)) return f.title;
    return "";
}

// The step that fills missing values from the rows it is fitted on: the median of a number
// column, the most frequent level of a coded one. Columns keep their places (one imputer per
// run of columns of one kind), and a column missing on every training row is kept, filled
// with 0, so the model sees the data set's columns.
py::object missing_filler(py::handle self) {
    auto [feature_names, cfeature_index_list] = data_attrs(self, "feature_names", "cfeature_index_list");
    py::object imputer = py::module_::import("sklearn.impute").attr("SimpleImputer");
    py::list coded = cfeature_index_list;
    // Makes a new imputer on each call, because each run of columns needs one fitted to its own
    // columns.
    auto filler = [&](bool is_coded) {
        return imputer(py::arg("strategy") = is_coded ? "most_frequent" : "median",
                       py::arg("keep_empty_features") = true);
    };
    py::list runs;  // (name, imputer, columns), in column order
    const size_t p = py::len(feature_names);
    // Splits the columns into runs of one kind. The inner loop moves j on by at least one, as
    // column j matches its own kind, so the outer loop needs no step of its own. With five columns
    // and coded positions 2 and 3, the runs are numeric_0 for [0, 1], coded_2 for [2, 3] and
    // numeric_4 for [4].
    for (size_t j = 0; j < p;) {
        const bool is_coded = coded.contains(py::int_(j));
        py::list columns;
        const size_t first = j;
        for (; j < p && coded.contains(py::int_(j)) == is_coded; ++j) columns.append(py::int_(j));
        // The first column's position keeps the names apart when a kind has several runs;
        // ColumnTransformer refuses duplicate names.
        const std::string name = (is_coded ? "coded_" : "numeric_") + std::to_string(first);
        runs.append(py::make_tuple(name, filler(is_coded), columns));
    }
    // When all columns are of one kind, the bare imputer is enough. Index 1 picks it out of the
    // (name, imputer, columns) tuple.
    if (runs.size() == 1) return runs[0][py::int_(1)];
    // ColumnTransformer joins its outputs in the order of its transformers, so the runs must stay
    // in column order. Putting all number columns first would shift the positions that settings
    // such as `categorical_features` refer to.
    return py::module_::import("sklearn.compose").attr("ColumnTransformer")(runs);
}

// The name a pipeline gives the step that fills missing values.
constexpr const char* kFillStep = "fill_missing";

// The estimator with the missing-value step before it, in a scikit-learn Pipeline; an
// estimator that has the step already is taken out of its pipeline first.
py::object with_filled_missing(py::handle self, py::object estimator) {
    py::object pipeline_cls = py::module_::import("sklearn.pipeline").attr("Pipeline");
    // Taking the model out of its earlier pipeline keeps a repeated run from nesting one filling
    // step inside another. A Pipeline without this step is left whole and wrapped as the model.
    if (py::isinstance(estimator, pipeline_cls) && glue::contains(estimator.attr("named_steps"), py::str(kFillStep)))
        estimator = estimator.attr("steps")[py::int_(-1)][py::int_(1)];
    // The model must stay the last step, because the code above and singlerun both find it at
    // steps[-1][1].
    py::list steps = glue::list_of({py::make_tuple(kFillStep, missing_filler(self)), py::make_tuple("model", estimator)});
    return pipeline_cls(steps);
}

// Trains in place and returns None: the result is found through the entry's pipeline in
// `custom_model_dict`.
py::object singlerun(const Args& a) {
    py::object self = a.self();
    py::object entry = entry_of(self, a["name"]);
    const bool impute = glue::truth(a["impute_missing"]);
    py::object pipeline = entry["pipeline"];
    if (impute) {
        // A new pipeline on the experiment's split, in the entry in place of the untrained one.
        pipeline = new_pipeline(self, with_filled_missing(self, pipeline.attr("estimator")));
        // Stored before the fit, so if training fails the entry keeps the new, unfitted pipeline.
        // get_leaderboard then leaves it out, and another run with filling unwraps it first.
        entry["pipeline"] = pipeline;
    }
    in_data_words(
        self,
        [&] {
            // Called only if the fit is refused. After filling, the estimator is a Pipeline that
            // title_of would not recognise, so its last step is handed over and the message can
            // name the family.
            py::object estimator = pipeline.attr("estimator");
            // The explicit py::object gives both branches of the conditional the same type;
            // indexing alone yields a pybind11 accessor.
            return impute ? py::object(estimator.attr("steps")[py::int_(-1)][py::int_(1)]) : estimator;
        },
        impute, false, "", [&] { pipeline.attr("fit")(); });
    return py::none();
}

// Collects names and estimators as parallel lists, appending to both or to neither, so that
// position i means the same model in each. The metric is not examined here but passed to
// rank_models.
py::object get_leaderboard(const Args& a) {
    py::object self = a.self();
    py::list names, estimators;
    for (auto item : py::dict(self.attr("custom_model_dict"))) {
        py::object est = item.second["pipeline"].attr("estimator");
        if (!is_fitted(est)) continue;  // named but not trained (yet, or its training failed)
        names.append(item.first);
        estimators.append(est);
    }
    return rank_models(self, a["metric"], names, estimators);
}

}  // namespace

// Looks for the first value in the chosen rows that could explain a failed fit or prediction. An
// empty result means that the data holds none, so the caller should let the first error stand.
std::optional<std::string> non_finite_refusal(py::handle self, py::handle estimator, bool filled, bool test_rows) {
    py::object data = self.attr("data");
    // Despite its name, this holds the test indices when `test_rows` is set. They are read from
    // the experiment, not from a pipeline.
    py::object tr_idx = self.attr(test_rows ? "te_idx" : "tr_idx");
    py::object np = G("np");
    // The conversion to float64 raises if a column holds text that is not a number; in_data_words
    // catches that and falls back to the first error.
    py::object x = np.attr("take")(np.attr("asarray")(data.attr("x"), py::arg("dtype") = "float64"), tr_idx,
                                   py::arg("axis") = 0);
    // With filling in place missing values are no obstacle, so only infinities count. Without it,
    // NaN counts as well.
    py::object non_finite = filled ? np.attr("isinf")(x) : np.attr("logical_not")(np.attr("isfinite")(x));
    // Each row of the result is a (row, column) pair, sorted by row and then column. An infinity
    // at row 2, column 3 comes before a NaN at row 4, column 0, so column 3 is the one reported.
    py::object bad = np.attr("argwhere")(non_finite);
    if (py::len(bad) == 0) return std::nullopt;
    // The first in row order, as the estimators report it.
    const auto column = bad[py::int_(0)][py::int_(1)].cast<int64_t>();
    // Reads the offending cell again to tell a missing value from an infinite one, as the two get
    // different messages.
    const bool missing = py::bool_(np.attr("isnan")(x[py::make_tuple(bad[py::int_(0)][py::int_(0)], column)]));
    std::string title = title_of(estimator);
    const std::string column_name = glue::str_text(py::list(data.attr("feature_names"))[column]) +
                                    (test_rows ? " (on the test rows)" : "");
    if (missing) return shared::missing_refusal(column_name, title.empty() ? "this model" : title);
    return column_name + " holds infinite values, which " + (title.empty() ? "this model" : title) + " does not take";
}

// Runs `call` and, if it ends in a ValueError that the data explains, raises one that names the
// column in its place. The estimator is passed as a function so that it is looked up only after a
// failure.
void in_data_words(py::handle experiment, const std::function<py::object()>& estimator, bool filled, bool test_rows,
                   const std::string& prefix, const std::function<void()>& call) {
    try {
        call();
    } catch (py::error_already_set& e) {
        // Other kinds of exception say nothing about the values in the data, so they go on
        // unchanged.
        if (!e.matches(PyExc_ValueError)) throw;
        std::optional<std::string> refusal;
        try {
            // The call to estimator() sits inside this try as well, so a failure in finding the
            // model does not hide the first error either.
            refusal = non_finite_refusal(experiment, estimator(), filled, test_rows);
        } catch (py::error_already_set& failed) {  // rows that do not read as numbers
            // This rethrows the new exception, not the estimator's. An ordinary failure is
            // dropped, which leaves `refusal` empty.
            if (!glue::is_ordinary(failed)) throw;  // Ctrl-C stops here too
        }
        // The inner handler has ended by now, so a bare throw sends on the estimator's first
        // error, unchanged.
        if (!refusal) throw;
        py::handle value_error = PyExc_ValueError;
        py::object error = value_error(prefix + *refusal);
        // Python prints the cause ahead of the new error in a traceback, so the estimator's
        // wording is not lost.
        error.attr("__cause__") = e.value();  // the estimator's own refusal
        glue::raise_as(value_error, error);
    }
}

// A key that is in no family comes back unchanged, so this never fails and the result can be shown
// as it is.
std::string family_title(const std::string& key) {
    for (const FamilyClasses& f : kFamilies)
        if (key == f.key) return f.title;
    return key;
}

// The settings that hold layer sizes. A new setting of this kind has to be added here, or
// require_size_settings will pass over it.
bool is_size_setting(py::handle key) {
    for (const char* k : {"hidden_layer_sizes", "subnet_size_main_effect", "subnet_size_interaction"})
        if (glue::eq(py::str(k), key)) return true;
    return false;
}

// `what` is the full label that opens the message. Together with the caller's `where`, a refused
// empty list reads "config['reludnn']: hidden_layer_sizes must be a non-empty list of positive
// integers, got []".
void require_sizes(py::handle value, const std::string& what) {
    if (!shared::is_size_list(value))
        throw py::value_error(what + " must be a non-empty list of positive integers, got " + glue::repr_text(value));
}

void require_size_settings(py::handle settings, const std::string& where) {
    // Anything but a dict is passed over without a word. Both callers in this file raise their own
    // TypeError for that case first.
    if (!py::isinstance<py::dict>(settings)) return;
    for (auto s : py::reinterpret_borrow<py::dict>(settings))
        if (is_size_setting(s.first)) require_sizes(s.second, where + glue::str_text(s.first));
}

// Builds an untrained pipeline with default settings for every family, without the two-class check
// that model_prepare makes.
void fill_model_dict(py::handle self) {
    py::dict models;
    for (const FamilyClasses& f : kFamilies) {
        py::str key(f.key);
        py::dict entry;
        entry["pipeline"] = untrained(self, key, defaults(self, key));
        models[key] = entry;
    }
    // Assigned only once all the families are built, so an exception on the way leaves the
    // previous `model_dict` in place.
    self.attr("model_dict") = models;
}

// After a run with filling, the result is the whole scikit-learn Pipeline, so rows given to it
// have their missing values filled before they reach the model.
py::object trained_estimator(py::handle self, py::handle name) {
    glue::check_model_name(name, "model_name");
    py::object pipeline = entry_of(self, name)["pipeline"];
    return pipeline.attr("estimator");
}

constexpr const char* kDoc_model_config_setting = R"doc(The settings of every model family on this data set, with the given ones in place.

Parameters
----------
config : dict
    {family key: {setting: value}}; the keys are those of `model_dict` ("glm", "gam",
    "tree", ...), the settings those of the family's class in `orvex.models`.

Returns
-------
settings : dict
    {family key: {setting: value}} for all six families: each class's defaults, what the
    data set tells (categorical columns, feature names and kinds), then `config`'s values.

Raises
------
TypeError
    `config` or an entry is not a dict.
ValueError
    An unknown family key or setting.
Examples
--------
>>> exp.model_config_setting({"tree": {"max_depth": 2}})["tree"]["max_depth"]
2
)doc";
constexpr const char* kDoc_model_prepare = R"doc(Build an untrained pipeline per family listed in `model_list`, with `model_config`'s settings.

Returns
-------
pipelines : dict
    {family key: {"pipeline": ModelPipeline}}.

Raises
------
ValueError
    A classification task without exactly two classes, or an unknown family.
Examples
--------
>>> exp.model_list, exp.model_config = ["glm"], {"glm": {"fit_intercept": True}}
>>> list(exp.model_prepare())
['glm']
)doc";
constexpr const char* kDoc_singlerun = R"doc(Train one prepared model, by its name in `custom_model_dict`.

Parameters
----------
name : str
    The name of the prepared model.
impute_missing : bool, default False
    Fill the missing values first: the model becomes a scikit-learn Pipeline whose first
    step takes the median of each number column and the most frequent level of each coded
    column from the training rows, and fills the missing values of any rows it is given
    (the test rows too) with them.

Returns
-------
None

Raises
------
ValueError
    No prepared model of that name, or training rows the family cannot fit (the
    column named).

Examples
--------
>>> exp.model_list, exp.model_config = ["glm"], exp.model_config_setting({})
>>> exp.custom_model_dict["GLM (imputed)"] = exp.model_prepare()["glm"]
>>> exp.singlerun("GLM (imputed)", impute_missing=True)
)doc";
constexpr const char* kDoc_get_leaderboard = R"doc(The trained models of `custom_model_dict` ranked by one metric, best first.

Parameters
----------
metric : str
    One of the task's metrics.

Returns
-------
table : DataFrame
    One row per trained model, as `get_Regboard`.

Raises
------
ValueError
    `metric` is not one of the task's metrics.
)doc";

void def_training(py::object cls) {
    glue::def_method(cls, "model_config_setting(self, config)", model_config_setting, kDoc_model_config_setting);
    glue::def_method(cls, "model_prepare(self)", model_prepare, kDoc_model_prepare);
    // singlerun reads these parameters by name, as a["name"] and a["impute_missing"], so the
    // signature and the function have to change together.
    glue::def_method(cls, "singlerun(self, name, impute_missing=False)", singlerun, kDoc_singlerun);
    glue::def_method(cls, "get_leaderboard(self, metric)", get_leaderboard, kDoc_get_leaderboard);
}

}  // namespace orvex::experiment
