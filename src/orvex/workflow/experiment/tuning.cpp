// Tuning a trained model's family over a search space with Optuna's seeded samplers, and
// refitting a chosen parameter set.
#include <cmath>
#include <string>
#include <vector>

#include "module.hpp"

namespace orvex::experiment {

namespace {

using glue::truth;

constexpr double kValidationShare = 0.2;
// Seeds both the validation split and the sampler, so a repeated search starts from the same rows
// and the same random stream.
constexpr int kSeed = 0;
constexpr Py_ssize_t kMostCandidates = 10000000;  // of one parameter's "Mapping" or "Range"

// Separates the values handed to Optuna as they are from those suggested by position. A NumPy
// integer is not a Python int, so it falls in the second group.
bool primitive(py::handle v) {
    return v.is_none() || py::isinstance<py::bool_>(v) || py::isinstance<py::int_>(v) ||
           py::isinstance<py::float_>(v) || py::isinstance<py::str>(v);
}

// One entry of the search space after checking. The type decides which fields count: mapping and
// by_index for integer and categorical, low, high and wrapper for continuous. The others keep
// their defaults.
struct Dimension {
    py::object name;
    std::string type;
    py::list mapping;   // integer, categorical
    double low = 0, high = 0;
    py::object wrapper;  // continuous
    bool by_index = false;  // categorical values Optuna cannot hold (lists): suggested by position
};

// Turns the caller's config_space into dimensions and raises on the first bad entry, so nothing
// has been fitted when a mistake surfaces. The dict's order is kept, and it is also the order in
// which a trial asks for its values.
std::vector<Dimension> read_space(py::handle config_space, py::dict params) {
    if (!py::isinstance<py::dict>(config_space))
        throw py::type_error(std::string("config_space must be a dict of parameter name to entry, not '") +
                             glue::qualified_type_name(config_space) + "'");
    std::vector<Dimension> dims;
    for (auto item : py::reinterpret_borrow<py::dict>(config_space)) {
        Dimension d;
        d.name = py::reinterpret_borrow<py::object>(item.first);
        const std::string where = "config_space[" + glue::repr_text(item.first) + "]";
        // Without this test, a name the estimator lacks would surface as set_params failing in
        // every trial.
        if (!params.contains(item.first))
            throw py::value_error(where + ": the model has no parameter " + glue::repr_text(item.first) +
                                  "; its parameters are " + glue::repr_text(py::list(params)) + ".");
        if (!py::isinstance<py::dict>(item.second)) throw py::type_error(where + " must be a dict with a \"Type\"");
        py::dict e = py::reinterpret_borrow<py::dict>(item.second);
        if (!e.contains("Type")) throw py::value_error(where + " has no \"Type\"");
        d.type = py::str(e["Type"]);
        if (d.type == "integer" || d.type == "categorical") {
            if (!e.contains("Mapping")) throw py::value_error(where + " has no \"Mapping\"");
            d.mapping = glue::bounded_list(e["Mapping"], where + ": \"Mapping\"", kMostCandidates);
            if (d.mapping.empty()) throw py::value_error(where + ": \"Mapping\" holds no candidate value");
            // One non-primitive candidate switches the whole dimension to positions: for [5, [32,
            // 16]] both values are then suggested as index 0 or 1.
            for (auto v : d.mapping) d.by_index |= !primitive(v);
            if (is_size_setting(item.first))
                for (size_t i = 0; i < d.mapping.size(); ++i)
                    require_sizes(d.mapping[i], where + ": \"Mapping\" entry " + std::to_string(i));
        } else if (d.type == "continuous") {
            if (is_size_setting(item.first))
                throw py::value_error(where + ": layer sizes are lists of integers; give them as \"categorical\"");
            if (!e.contains("Range")) throw py::value_error(where + " has no \"Range\"");
            py::list range = glue::bounded_list(e["Range"], where + ": \"Range\"", kMostCandidates);
            if (range.size() != 2) throw py::value_error(where + ": \"Range\" must be [low, high]");
            d.low = glue::number(range[0], where + " low");
            d.high = glue::number(range[1], where + " high");
            // Written as a negated <= so that a NaN bound is refused too. Equal bounds pass and
            // pin the setting to one value.
            if (!(d.low <= d.high)) throw py::value_error(where + ": \"Range\" low exceeds high");
            // An explicit None means the same as leaving the key out: suggest then uses the number
            // as drawn.
            d.wrapper = e.contains("Wrapper") ? py::object(e["Wrapper"]) : py::object(py::none());
        } else {
            throw py::value_error(where + ": unknown \"Type\" " + glue::repr_text(e["Type"]) +
                                  "; the types are ['integer', 'categorical', 'continuous'].");
        }
        dims.push_back(d);
    }
    return dims;
}

// Draws one value per dimension from the trial and returns the settings in the form set_params
// takes. The study records the raw draw, while the returned dict holds the wrapped or looked-up
// value.
py::dict suggest(py::object trial, const std::vector<Dimension>& dims) {
    auto [suggest_float, suggest_categorical] = glue::attrs(trial, "suggest_float", "suggest_categorical");
    py::dict params;
    for (const auto& d : dims) {
        if (d.type == "continuous") {
            py::object v = suggest_float(d.name, d.low, d.high);
            // With int as the wrapper and a range of [1, 10], a draw of 7.6 reaches the model as
            // 7.
            params[d.name] = d.wrapper.is_none() ? v : d.wrapper(v);
        } else if (d.by_index) {
            py::list idx;
            for (size_t i = 0; i < d.mapping.size(); ++i) idx.append(i);
            // The drawn position is mapped back to the caller's own value: for [[32], [64, 32]],
            // index 1 gives [64, 32].
            params[d.name] = d.mapping[suggest_categorical(d.name, idx).cast<size_t>()];
        } else {
            params[d.name] = suggest_categorical(d.name, d.mapping);
        }
    }
    return params;
}

// The training rows split once more, seeded (stratified for classes): the trials fit on
// the first part and are scored on the second, so they never see the test rows.
struct Validation {
    Rows fit, val;
};
// Splits the row positions in tr_idx rather than the data, so both parts still index the full x
// and y. With 1000 training rows, 800 go to fit and 200 to val.
Validation validation_split(py::handle self) {
    auto [tr_idx, task_type] = glue::attrs(self, "tr_idx", "task_type");
    auto [x, y] = data_attrs(self, "x", "y");
    // The labels are taken at tr_idx because stratify must match the array being split, element by
    // element. For classes, scikit-learn refuses the split when a class has fewer than two
    // training rows.
    py::object y_tr = G("np").attr("take")(y, tr_idx, py::arg("axis") = 0);
    py::object stratify = glue::eq(py::str(task_type), "Classification") ? y_tr : py::object(py::none());
    py::list parts = G("train_test_split")(tr_idx, py::arg("test_size") = kValidationShare, py::arg("random_state") = kSeed,
                                           py::arg("stratify") = stratify);
    return {rows_of(x, y, parts[0]), rows_of(x, y, parts[1])};
}

// A seeded Optuna study towards the better scores: its ask and tell, and the state of a failed trial.
struct Study {
    py::object ask, tell, failed;
};
Study new_study(bool tpe, bool greater) {
    py::module_ optuna = py::module_::import("optuna");
    // This sets Optuna's logging level for the whole process, not just for this study.
    optuna.attr("logging").attr("set_verbosity")(optuna.attr("logging").attr("WARNING"));
    py::object sampler = optuna.attr("samplers").attr(tpe ? "TPESampler" : "RandomSampler")(py::arg("seed") = kSeed);
    py::object study = optuna.attr("create_study")(py::arg("direction") = greater ? "maximize" : "minimize",
                                                   py::arg("sampler") = sampler);
    // The bound methods hold a reference to the study, so it outlives this function although the
    // struct has no field for it.
    auto [ask, tell] = glue::attrs(study, "ask", "tell");
    return {ask, tell, optuna.attr("trial").attr("TrialState").attr("FAIL")};
}

// What the trials gave, in trial order, and why the first one failed if it did.
struct Trials {
    // Keyed by trial number and holding the real values, where shown holds the printable ones.
    py::dict param_sets;
    // Filled together, one element per trial, so position i is the same trial in all three.
    py::list labels, scores, shown;
    bool any_finite = false;
    std::string first_failure;
    // Stays null when the first trial raised nothing, for example when it merely scored NaN.
    py::object first_error;
};

// The validation score of a clone of base with the trial's settings; NaN when fitting or
// scoring raises an ordinary Exception (the first trial's failure is kept).
double trial_score(py::handle self, py::handle metric, py::handle base, py::dict params, const Validation& v,
                   long t, Trials& out) {
    try {
        // The clone is unfitted and carries base's settings, so whatever params does not name
        // keeps the trained model's value, and base itself is left alone.
        py::object est = py::module_::import("sklearn.base").attr("clone")(base);
        est.attr("set_params")(**params);
        est.attr("fit")(v.fit.x, v.fit.y);
        const double score = score_with(self, metric, est, v.val.x, v.val.y);
        // An estimator can fit without an error and still score NaN or infinity. This text is then
        // the reason tune_all reports if no trial gives a finite score.
        if (t == 0 && !std::isfinite(score)) out.first_failure = "a score of " + glue::repr_text(py::float_(score));
        return score;
    } catch (py::error_already_set& e) {
        if (!glue::is_ordinary(e)) throw;  // Ctrl-C stops the search
        if (t == 0) {
            out.first_error = e.value();
            out.first_failure = glue::type_name(out.first_error) + ": " + glue::str_text(out.first_error);
        }
    }
    return NAN;
}

// Asks, fits and tells one trial at a time, so the sampler has each result before the next
// suggestion is drawn.
Trials run_trials(py::handle self, py::handle metric, py::handle base, const std::vector<Dimension>& dims,
                  const Validation& v, const Study& study, long iterations) {
    Trials out;
    for (long t = 0; t < iterations; ++t) {
        py::object trial = study.ask();
        py::dict params = suggest(trial, dims);
        const double score = trial_score(self, metric, base, params, v, t, out);
        out.any_finite = out.any_finite || std::isfinite(score);
        // A non-finite score is told as a failed state instead of a value, since NaN cannot be
        // ranked against other scores. The table still records it.
        if (std::isfinite(score)) study.tell(trial, score);
        else study.tell(trial, py::arg("state") = study.failed);
        out.labels.append(t);
        out.scores.append(score);
        py::dict row;
        for (auto p : params) {
            // Lists and tuples show as their text, so the table holds one value per cell.
            const bool sequence = py::isinstance<py::list>(p.second) || py::isinstance<py::tuple>(p.second);
            // [64, 32] becomes the text "[64, 32]" in this row, while param_sets keeps the list
            // itself for refitting.
            row[p.first] = sequence ? py::object(py::str(p.second)) : py::reinterpret_borrow<py::object>(p.second);
        }
        out.shown.append(row);
        out.param_sets[py::int_(t)] = params;
    }
    return out;
}

// Checks the model, metric, algorithm, iteration count and space before the split and the first
// fit, then runs the trials and returns the ranked table with the settings by trial number.
py::object tune_all(const Args& a) {
    py::object self = a.self();
    py::object name = a["model_name"], algorithm = a["search_algorithm"], metric = a["scoring_metric"];
    py::object base = trained_estimator(self, name);
    // Sets both the study's direction and the table's sort order, so the two agree on which score
    // is best.
    const bool greater = truth(scorer_of(self, metric)["greater_is_better"]);
    const bool tpe = glue::eq(py::str(algorithm), "TPE") && py::isinstance<py::str>(algorithm);
    const bool random = py::isinstance<py::str>(algorithm) && glue::eq(py::str(algorithm), "Random_Search");
    if (!tpe && !random)
        throw py::value_error("Unknown search_algorithm " + glue::repr_text(algorithm) +
                              "; the search algorithms are ['TPE', 'Random_Search'].");
    const double iterations = glue::number(a["tune_iteration"], "tune_iteration");
    // The negated comparison also catches NaN. 10.0 is accepted as ten trials, while 0 and 2.5 are
    // refused.
    if (!(iterations >= 1) || iterations != std::floor(iterations))
        throw py::value_error("tune_iteration must be a positive integer, got " + glue::repr_text(a["tune_iteration"]));
    // Without deep, get_params leaves out the parameters of nested estimators, so a nested name
    // such as estimator__alpha is refused.
    std::vector<Dimension> dims = read_space(a["config_space"], base.attr("get_params")(py::arg("deep") = false));

    const Validation v = validation_split(self);
    const long n = static_cast<long>(iterations);
    const Trials trials = run_trials(self, metric, base, dims, v, new_study(tpe, greater), n);
    if (!trials.any_finite) {
        // A table of NaN scores would pass for a finished search: say why it failed.
        py::object error = py::handle(PyExc_ValueError)("No tuning trial gave a finite score; the first failed with: " +
                                                        trials.first_failure);
        // There is a cause to attach only if the first trial raised; a non-finite score is
        // described by the message alone.
        if (trials.first_error) error.attr("__cause__") = trials.first_error;
        glue::raise_as(PyExc_ValueError, error);
    }
    // Trial numbers form the index, so a row's label is still its key in param_sets once sorting
    // has moved it.
    py::object table = G("pd").attr("DataFrame")(trials.shown, py::arg("index") = trials.labels);
    table[metric] = trials.scores;
    // The stable sort leaves equal scores in trial order: 0.8, 0.9, 0.8 with greater being better
    // gives the labels 1, 0, 2.
    table = table.attr("sort_values")(metric, py::arg("ascending") = !greater, py::arg("kind") = "mergesort",
                                      py::arg("na_position") = "last");
    return py::make_tuple(table, trials.param_sets);
}

// Sets the given values on a clone, so the trained model stays as it was and settings not named in
// params carry over from it.
py::object refit_tuned(const Args& a) {
    py::object self = a.self();
    py::object base = trained_estimator(self, a["model_name"]);
    py::object params = a["params"];
    if (!py::isinstance<py::dict>(params))
        throw py::type_error(std::string("params must be a dict of parameter values, not '") +
                             glue::qualified_type_name(params) + "'");
    // These values come straight from the caller and not through read_space, so layer sizes are
    // checked here before set_params gets them.
    require_size_settings(params, "params: ");
    py::object est = py::module_::import("sklearn.base").attr("clone")(base);
    est.attr("set_params")(**py::reinterpret_borrow<py::dict>(params));
    return new_pipeline(self, est).attr("fit")();
}

}  // namespace

constexpr const char* kDoc_tune_all = R"doc(Search a trained model's settings: seeded trials scored on a split of the training rows.

Parameters
----------
model_name : str
    The trained model, by its name in `custom_model_dict`.
tune_iteration : Int
    The number of trials (at least 1).
search_algorithm : str
    "TPE" or "Random_Search" (Optuna's seeded samplers).
config_space : dict
    {setting: its range}: [low, high] for numbers, a list of choices otherwise.
scoring_metric : str
    One of the task's metrics.

Returns
-------
table, params : tuple
    A DataFrame of the trials' settings and scores (best first) and the list of their
    setting dicts.

Raises
------
ValueError
    An unknown algorithm, a bad iteration count or range, or no trial with a finite score.
)doc";
constexpr const char* kDoc_refit_tuned = R"doc(Refit a trained model with given settings on the training rows.

Parameters
----------
model_name : str
    The trained model, by its name in `custom_model_dict`.
params : dict
    {setting: value} to set on a copy of the model.

Returns
-------
pipeline : ModelPipeline
    The copy, fitted.

Raises
------
TypeError
    `params` is not a dict.
ValueError
    No trained model of that name, or a bad setting.
)doc";

// Adds both methods to an existing Python class. The implementations read their arguments by the
// names in these signature strings, so a renamed parameter has to change in both places.
void def_tuning(py::object cls) {
    glue::def_method(cls,
                     "tune_all(self, model_name, tune_iteration, search_algorithm, config_space: Mapping[str, Any], "
                     "scoring_metric)",
                     tune_all, kDoc_tune_all);
    glue::def_method(cls, "refit_tuned(self, model_name, params)", refit_tuned, kDoc_refit_tuned);
}

}  // namespace orvex::experiment
