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

py::list family_keys() {
    py::list keys;
    for (const FamilyClasses& f : kFamilies) keys.append(f.key);
    return keys;
}

void require_family(py::handle key, const char* what) {
    py::dict classes = G("model_classes");
    if (!classes.contains(key))
        throw py::value_error(std::string(what) + ": unknown model key " + glue::repr_text(key) +
                              "; the model keys are " + glue::repr_text(family_keys()) + ".");
}

py::object model_class(py::handle self, py::handle key) {
    require_family(key, "model");
    return G("model_classes")[key][self.attr("task_type")];
}

// The settings a family starts from on this data set: the class defaults, plus what the
// data set tells (categorical columns, feature names and kinds).
py::dict defaults(py::handle self, py::handle key) {
    py::dict settings = model_class(self, key)().attr("get_params")(py::arg("deep") = false);
    auto [cfeature_index_list, feature_names] = data_attrs(self, "cfeature_index_list", "feature_names");
    const std::string k = py::str(key);
    if (k == "glm") settings["categorical_features"] = new_list(cfeature_index_list);
    if (k == "ebm" || k == "gam" || k == "gaminet") settings["feature_names"] = new_list(feature_names);
    if (k == "ebm") {
        py::list kinds;
        py::list cats = cfeature_index_list;
        for (size_t j = 0; j < py::len(feature_names); ++j)
            kinds.append(cats.contains(py::int_(j)) ? "categorical" : "continuous");
        settings["feature_types"] = kinds;
    }
    return settings;
}

py::object untrained(py::handle self, py::handle key, py::dict settings) {
    return new_pipeline(self, model_class(self, key)(**settings));
}

py::object model_config_setting(const Args& a) {
    py::object self = a.self();
    py::object config = a["config"];
    if (!py::isinstance<py::dict>(config))
        throw py::type_error(std::string("config must be a dict of model key to settings, not '") +
                             glue::qualified_type_name(config) + "'");
    for (auto item : py::reinterpret_borrow<py::dict>(config)) {
        require_family(item.first, "config");
        if (!py::isinstance<py::dict>(item.second))
            throw py::type_error("config[" + glue::repr_text(item.first) + "] must be a dict of settings");
        require_size_settings(item.second, "config[" + glue::repr_text(item.first) + "]: ");
    }
    py::dict out, given = config;
    for (const FamilyClasses& f : kFamilies) {
        py::str key(f.key);
        py::dict settings = defaults(self, key);
        if (given.contains(key))
            for (auto s : py::reinterpret_borrow<py::dict>(given[key])) {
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
    if (!glue::eq(py::str(data.attr("task_type")), "Classification") || classes.is_none() || py::len(classes) == 2) return;
    const size_t k = py::len(classes);
    const std::string target = glue::repr_text(data.attr("target_feature"));
    std::string text = "target " + target + " has " + std::to_string(k) + (k == 1 ? " class " : " classes ") +
                       glue::classes_text(classes) + "; model training needs two";
    if (k > 2)
        text += ": choose one class as positive and make the target that class against the rest, e.g. df[" + target +
                "] == " + glue::repr_text(py::list(classes)[k - 1]);
    throw py::value_error(text);
}

py::object model_prepare(const Args& a) {
    py::object self = a.self();
    require_two_classes(self);
    auto [model_config, model_list] = glue::attrs(self, "model_config", "model_list");
    py::dict config = model_config;
    py::dict out;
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
        entry["pipeline"] = untrained(self, key, settings);
        out[key] = entry;
    }
    return out;
}

py::object entry_of(py::handle self, py::handle name) {
    py::dict models = self.attr("custom_model_dict");
    if (!models.contains(name))
        throw py::value_error("No trained model named " + glue::repr_text(name) + "; the trained models are " +
                              glue::repr_text(py::list(models)) + ".");
    return models[name];
}

// The family title of an estimator of model_classes; empty for any other estimator.
std::string title_of(py::handle estimator) {
    py::dict classes = G("model_classes");
    for (const FamilyClasses& f : kFamilies)
        for (auto kind : py::dict(classes[py::str(f.key)]))
            if (py::isinstance(estimator, kind.second)) return f.title;
    return "";
}

// The families code the frame as numbers and refuse a NaN or inf by its coded position
// (X1): a failed fit on training rows that hold one names the data set's column instead.
// Nothing when the training rows are finite (the fit failed for another reason).
std::optional<std::string> non_finite_refusal(py::handle self, py::handle estimator) {
    auto [data, tr_idx] = glue::attrs(self, "data", "tr_idx");
    py::object np = G("np");
    py::object x = np.attr("take")(np.attr("asarray")(data.attr("x"), py::arg("dtype") = "float64"), tr_idx,
                                   py::arg("axis") = 0);
    py::object bad = np.attr("argwhere")(np.attr("logical_not")(np.attr("isfinite")(x)));
    if (py::len(bad) == 0) return std::nullopt;
    // The first in row order, as the estimators report it.
    const auto column = bad[py::int_(0)][py::int_(1)].cast<int64_t>();
    const bool missing = py::bool_(np.attr("isnan")(x[py::make_tuple(bad[py::int_(0)][py::int_(0)], column)]));
    std::string title = title_of(estimator);
    const std::string column_name = glue::str_text(py::list(data.attr("feature_names"))[column]);
    return column_name + (missing ? shared::kMissingRefusal : " holds infinite values, which ") +
           (title.empty() ? "this model" : title) + " does not take";
}

py::object singlerun(const Args& a) {
    py::object self = a.self();
    py::object pipeline = entry_of(self, a["name"])["pipeline"];
    try {
        pipeline.attr("fit")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        std::optional<std::string> refusal;
        try {
            refusal = non_finite_refusal(self, pipeline.attr("estimator"));
        } catch (py::error_already_set&) {  // rows that do not read as numbers: the fit's own refusal stands
        }
        if (!refusal) throw;
        py::handle value_error = PyExc_ValueError;
        py::object error = value_error(*refusal);
        error.attr("__cause__") = e.value();  // the estimator's own refusal
        glue::raise_as(value_error, error);
    }
    return py::none();
}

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

std::string family_title(const std::string& key) {
    for (const FamilyClasses& f : kFamilies)
        if (key == f.key) return f.title;
    return key;
}

bool is_size_setting(py::handle key) {
    for (const char* k : {"hidden_layer_sizes", "subnet_size_main_effect", "subnet_size_interaction"})
        if (glue::eq(py::str(k), key)) return true;
    return false;
}

void require_sizes(py::handle value, const std::string& what) {
    if (!shared::is_size_list(value))
        throw py::value_error(what + " must be a non-empty list of positive integers, got " + glue::repr_text(value));
}

void require_size_settings(py::handle settings, const std::string& where) {
    if (!py::isinstance<py::dict>(settings)) return;
    for (auto s : py::reinterpret_borrow<py::dict>(settings))
        if (is_size_setting(s.first)) require_sizes(s.second, where + glue::str_text(s.first));
}

void fill_model_dict(py::handle self) {
    py::dict models;
    for (const FamilyClasses& f : kFamilies) {
        py::str key(f.key);
        py::dict entry;
        entry["pipeline"] = untrained(self, key, defaults(self, key));
        models[key] = entry;
    }
    self.attr("model_dict") = models;
}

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

Returns
-------
None

Raises
------
ValueError
    No prepared model of that name, or training rows the family cannot fit (the
    column named).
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
    glue::def_method(cls, "singlerun(self, name)", singlerun, kDoc_singlerun);
    glue::def_method(cls, "get_leaderboard(self, metric)", get_leaderboard, kDoc_get_leaderboard);
}

}  // namespace orvex::experiment
