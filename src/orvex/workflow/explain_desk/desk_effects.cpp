// ExplainDesk's main-effect and interaction-effect views: what each model family's
// chart needs, read from the model's interpretation result.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "desk_views.hpp"
#include "glue/checks.hpp"
#include "shared/levels.hpp"

namespace orvex::explain_desk::desk {

namespace {

constexpr int kMeshGrid = 100;  // grid points of an effect curve, and per axis of a pair map

py::object np() { return G("np"); }

// 1 + the position of the first name equal to `name`, both compared as str(name) (names
// that are tuples or numbers too); an absent name is refused naming `what` and the
// known features.
py::object position_of(py::handle names, py::handle name, const char* what) {
    return py::int_(glue::feature_position(name_texts(names), py::str(name), what) + 1);
}

// The inverse of a mapping: value -> key, a later key winning.
py::dict inverse_of(py::handle mapping) {
    py::dict inverse;
    for (auto [key, value] : py::dict(py::reinterpret_borrow<py::object>(mapping))) inverse[value] = key;
    return inverse;
}

// The key of `trunc` that is the pair (a, b) or (b, a) as a tuple of the two names; null
// when the pairs are kept under texts or the pair is not among them.
py::object stored_pair(py::handle trunc, py::handle a, py::handle b) {
    const py::tuple orders[] = {py::make_tuple(a, b), py::make_tuple(b, a)};
    for (const py::tuple& order : orders)
        for (py::handle key : trunc)
            if (py::isinstance<py::tuple>(key) && glue::truth(glue::rich_compare(key, order, Py_EQ)))
                return py::reinterpret_borrow<py::object>(key);
    return py::object();
}

// The key the model's result keeps the pair of features under, null when the model lists no
// such pair: the listed pair (each feature as str(name), either order) and its key through the
// inverse of inter_effect_trunc_dict.
py::object additive_pair_key(py::handle experiment, py::handle model, py::handle feature0, py::handle feature1) {
    py::object pairs = experiment.attr("act_inter_lis")[model];
    py::object trunc = experiment.attr("inter_effect_trunc_dict")[model];
    // A pair stored under its two names is found by them, in either order: its listed text
    // may be another pair's too when a name holds " x ".
    py::object key = stored_pair(trunc, feature0, feature1);
    if (key && contains(pairs, trunc[key])) return key;
    for (py::object listed : {py::str(feature0) + py::str(" x ") + py::str(feature1),
                              py::str(feature1) + py::str(" x ") + py::str(feature0)})
        if (contains(pairs, listed)) return inverse_of(trunc)[listed];
    return py::object();
}

py::object linspace(py::handle lo, py::handle hi) { return np().attr("linspace")(lo, hi, kMeshGrid); }

// The data's feature a view is given, by its full name or by the board's 15-character
// form, a full name first; compared as str(name). Anything else, the target included, is
// refused with FeatureError naming `what` and the features.
py::object data_feature(py::handle data, py::handle given, const char* what) {
    auto [feature_names, truncated_columns_dict_15] = glue::attrs(data, "feature_names", "truncated_columns_dict_15");
    py::list features(feature_names), shown;
    for (py::handle f : features) shown.append(truncated_columns_dict_15.attr("get")(f, f));
    const py::str text(given);
    for (const py::list& forms : {features, shown}) {
        const py::list texts = name_texts(forms);
        for (size_t i = 0; i < texts.size(); ++i)
            if (eq(texts[i], text)) return features[i];
    }
    glue::feature_position(features, text, what);  // raises, listing the features
    return py::none();
}

// ---- main effect ---------------------------------------------------------------------

py::dict ebm_main(py::handle exp, py::handle feature) {
    py::object item = exp.attr("main_effect_")[feature];
    auto col = [&] { return item["fidx"][py::int_(0)]; };
    py::object feature_type = exp.attr("estimator").attr("feature_types")[col()];
    py::dict value;
    value["feature"] = feature;
    value["feature_type"] = feature_type;
    if (eq(feature_type, "categorical")) {
        py::object mapping = exp.attr("estimator").attr("preprocessor_").attr("col_mapping_")[col()];
        // The categories as float(key), in the mapping's order.
        std::vector<double> keys;
        for (py::handle key : mapping)
            keys.push_back(py::float_(py::reinterpret_borrow<py::object>(key)).cast<double>());
        value["categories"] = glue::value_array(keys);
    } else {
        py::object grid_input = np().attr("zeros")(py::make_tuple(kMeshGrid, exp.attr("n_features_in_")));
        py::object xgrid = linspace(exp.attr("min_value_")[col()], exp.attr("max_value_")[col()]);
        grid_input[py::make_tuple(glue::full_slice(), col())] = xgrid;
        value["xgrid"] = xgrid;
        value["ygrid"] = item["predict_func"](grid_input);
    }
    value["output"] = item;
    return value;
}

py::dict typed_main(py::object item, py::handle feature, const char* type_key) {
    py::dict value;
    value["feature"] = feature;
    value["feature_type"] = item[type_key];
    value["output"] = item;
    return value;
}

// The bars of a text or category feature labelled by its levels (the data set's
// cfeature_levels), not by the codes the model was given: value["category_labels"].
void label_categories(py::dict value, py::handle data, py::handle feature, py::handle categories) {
    py::list levels = shared::levels_of(glue::attr_or_none(data, "cfeature_levels"), feature);
    if (!levels.empty()) value["category_labels"] = shared::code_labels(levels, categories);
}

}  // namespace

py::object main_effect(const Args& a) {
    py::object self = a.self();
    auto [experiment, model] = glue::attrs(self, "experiment", "model");
    const std::string fam = model_family(self, true);
    // A feature is one of the data's; the families that draw no effect take None as well, so
    // a typo is refused there too rather than answered with "Not supported".
    py::object data = experiment.attr("data");
    const bool none_taken = fam == "others" && a["feature"].is_none();
    py::object feature = none_taken ? a["feature"] : data_feature(data, a["feature"], "feature");
    py::object exp = experiment.attr("get_ravivedir")(model);
    py::object value = py::none();
    if (fam == "ebm") {
        py::dict v = ebm_main(exp, feature);
        if (eq(v["feature_type"], "categorical")) label_categories(v, data, feature, v["categories"]);
        value = v;
    } else if (fam == "gami" || fam == "gam") {
        py::dict v = fam == "gami" ? typed_main(exp[feature], feature, "type")
                                   : typed_main(exp["effect"][feature], feature, "feature_type");
        if (eq(v["feature_type"], "categorical")) label_categories(v, data, feature, v["output"]["inputs"]);
        value = v;
    } else if (fam == "dnn") {
        feature = data.attr("truncated_columns_dict_10")[feature];
        py::object stored_names = experiment.attr("ravivedir_result_dict")[model].attr("feature_names");
        py::dict v;
        v["feature"] = feature;
        v["feature_id"] = position_of(stored_names, feature, "feature");
        value = members(exp, {"n_features", "nllms_top", "sample_idx_by_llms", "x", "all_weights", "feature_names",
                              "feature_importance"}, v);
    }
    py::dict input;
    input["feature"] = feature;
    draw("plot_main_effect", {"main_effect", model, input, value, fam.c_str()}, a["figsize"]);
    return py::none();
}

// ---- interaction effect --------------------------------------------------------------

namespace {

// A pair's axis: a number column's 100 points from its minimum to its maximum; a categorical
// column's codes, each the centre of its own band (the extent half a code beyond the ends), so
// no band falls between two levels.
struct PairAxis {
    std::vector<double> points;
    double lo = 0, hi = 0;
};
PairAxis pair_axis(py::handle exp, py::handle col) {
    PairAxis axis;
    py::object estimator = exp.attr("estimator");
    if (eq(estimator.attr("feature_types")[col], "categorical")) {
        for (py::handle key : estimator.attr("preprocessor_").attr("col_mapping_")[col]) {
            const double code = glue::as_double(key);
            if (std::isfinite(code)) axis.points.push_back(code);
        }
        std::sort(axis.points.begin(), axis.points.end());
        if (!axis.points.empty()) {
            axis.lo = axis.points.front() - 0.5;
            axis.hi = axis.points.back() + 0.5;
            return axis;
        }
    }
    auto [min_value_, max_value_] = glue::attrs(exp, "min_value_", "max_value_");
    const glue::F64Array xs = glue::as_f64(linspace(min_value_[col], max_value_[col]));
    if (xs.size() != kMeshGrid) throw py::value_error("min_value_ and max_value_ must hold one number per feature");
    axis.points.assign(xs.data(), xs.data() + xs.size());
    axis.lo = glue::as_double(min_value_[col]);
    axis.hi = glue::as_double(max_value_[col]);
    return axis;
}

// The pair's values on the grid of its two axes: columns follow the first feature upwards,
// rows the second downwards (row 0 at its highest value), so the image reads as a plot.
py::dict ebm_pair(py::handle exp, py::handle pair_key) {
    py::object item = exp.attr("interaction_")[pair_key];
    py::object c0 = item["fidx"][py::int_(0)], c1 = item["fidx"][py::int_(1)];
    const PairAxis x = pair_axis(exp, c0), y = pair_axis(exp, c1);
    const auto nx = static_cast<py::ssize_t>(x.points.size()), ny = static_cast<py::ssize_t>(y.points.size());
    // The grid's points row by row, as the flattened mesh of xs and the reversed ys.
    py::array_t<double> columns({nx * ny, py::ssize_t{2}});
    auto cell = columns.mutable_unchecked<2>();
    for (py::ssize_t r = 0; r < ny; ++r)
        for (py::ssize_t c = 0; c < nx; ++c) {
            cell(r * nx + c, 0) = x.points[c];
            cell(r * nx + c, 1) = y.points[ny - 1 - r];
        }
    py::object grid_input = np().attr("zeros")(py::make_tuple(nx * ny, exp.attr("n_features_in_")));
    grid_input[py::make_tuple(glue::full_slice(), glue::list_of({c0, c1}))] = columns;
    py::object ygrid = item["predict_func"](grid_input).attr("reshape")(ny, nx);
    py::dict value;
    value["extent"] = glue::list_of({py::float_(x.lo), py::float_(x.hi), py::float_(y.lo), py::float_(y.hi)});
    value["ygrid"] = ygrid;
    value["importance"] = item["importance"];
    return value;
}

// The levels of the pair's two axes ([levels of the first, of the second], empty for a
// feature without levels), or None when neither has any or the result does not name the
// pair's features (an EBM's through fidx and feature_names_, a GAMI-Net's in its item).
py::object pair_levels(py::handle data, py::handle exp, bool ebm, py::handle key) {
    py::object levels = glue::attr_or_none(data, "cfeature_levels");
    if (levels.is_none()) return py::none();
    py::object first, second;
    if (ebm) {
        py::object names = glue::attr_or_none(exp, "feature_names_");
        if (names.is_none()) return py::none();
        py::object fidx = exp.attr("interaction_")[key]["fidx"];
        first = names[fidx[py::int_(0)]];
        second = names[fidx[py::int_(1)]];
    } else {
        py::object item = exp[key];
        if (!py::isinstance<py::dict>(item)) return py::none();
        first = item.attr("get")("feature_name1");
        second = item.attr("get")("feature_name2");
    }
    py::list x = shared::levels_of(levels, first), y = shared::levels_of(levels, second);
    if (x.empty() && y.empty()) return py::none();
    return glue::list_of({x, y});
}

}  // namespace

py::object interaction_effect(const Args& a) {
    py::object self = a.self();
    py::object feature0 = a["feature0"], feature1 = a["feature1"];
    if (feature0.is_none() || eq(feature0, "None")) {
        py::print("No interaction effect");
        return py::none();
    }
    if (feature1.is_none())
        throw py::value_error("feature1 must name the second feature of the pair, got None (feature0 is " +
                              glue::repr_text(feature0) + ")");
    auto [experiment, model] = glue::attrs(self, "experiment", "model");
    const std::string fam = model_family(self, false);
    // A name that is no feature of the data is a typo, not a pair the model lacks.
    py::object data;
    if (fam != "others") {
        data = experiment.attr("data");
        feature0 = data_feature(data, feature0, "feature0");
        feature1 = data_feature(data, feature1, "feature1");
    }
    py::object exp = experiment.attr("get_ravivedir")(model);
    py::object value = py::none();
    if (fam == "ebm" || fam == "gami") {
        py::object key = additive_pair_key(experiment, model, feature0, feature1);
        if (!key) {
            py::print("No this interaction effect");
            return py::none();
        }
        feature0 = key;
        value = fam == "ebm" ? py::object(ebm_pair(exp, feature0)) : py::object(exp[feature0]);
        // A coded feature's axis is labelled by its levels, each at its band's centre.
        py::object levels = pair_levels(data, exp, fam == "ebm", feature0);
        if (!levels.is_none()) {
            py::dict v(value);  // a copy: the model's own result stays as it was
            v["axis_levels"] = levels;
            value = v;
        }
    } else if (fam == "dnn") {
        // The network knows its features by their 10-character names; the user may give the full
        // name or the board's 15-character one.
        py::object truncated_columns_dict_10 = data.attr("truncated_columns_dict_10");
        feature0 = truncated_columns_dict_10[feature0];
        feature1 = truncated_columns_dict_10[feature1];
        py::object names = exp.attr("feature_names");
        if (!contains(name_texts(names), py::str(feature0)) || !contains(name_texts(names), py::str(feature1))) {
            py::print("No this interaction effect");
            return py::none();
        }
        py::dict v;
        v["feature_idx"] = glue::list_of({position_of(names, feature0, "feature0"), position_of(names, feature1, "feature1")});
        value = members(exp, {"nllms_top", "all_bias_weight", "all_weights", "center_llms", "count_llms", "all_biases",
                              "feature_names"}, v);
    }
    py::dict input;
    input["feature0"] = feature0;
    input["feature1"] = feature1;
    draw("plot_interaction_effect", {"interaction_effect", model, input, value, fam.c_str()}, a["figsize"]);
    return py::none();
}

}  // namespace orvex::explain_desk::desk
