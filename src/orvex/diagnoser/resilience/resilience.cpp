// Resilience: the sweep of one estimator over ten worst-sample ratios.
#include <cmath>
#include <string>
#include <vector>

#include "module.hpp"
#include "shared/kept_state.hpp"

namespace orvex::resilience {

namespace {

// Why the sweep's AUC is missing where it is: a class with no row at all, or the ratios
// whose worst rows lack a class; None when every AUC is there.
py::object sweep_auc_note(py::handle last, const std::vector<std::string>& lacking) {
    py::object all_note = glue::attr_or_none(last, "p_auc");
    if (glue::is_number(all_note) && std::isnan(glue::to_double_or_nan(all_note)))
        return glue::attr_or_none(last, "auc_note");
    if (lacking.empty()) return py::none();
    std::string at;
    for (std::size_t i = 0; i < lacking.size(); ++i) at += (i ? ", " : "") + lacking[i];
    return py::str("The AUC (one-vs-rest macro) is left out at " + at +
                   ": the worst rows there hold no row of some class");
}

py::object fit(const Args& a) {
    glue::check_xy(a, {.fnames = glue::one_name(a["feature_name"]), .fnames_arg = "feature_name",
                       .use = glue::Door::Named, .default_prefix = "x"});
    py::object self = a.self();
    py::object x = a["x"], y = a["y"], feature_name = a["feature_name"], feature_id = a["feature_id"];
    auto [estimator, alpha_step, bins, feature_names, truncated_columns_dict] =
        glue::attrs(self, "estimator", "alpha_step", "bins", "feature_names", "truncated_columns_dict");
    glue::require_task(estimator, "Resilience.fit");
    std::vector<double> ratios = sweep_ratios(alpha_step);

    py::object name = sweep_feature(feature_names, x, feature_name, feature_id);

    // Every ratio shares one prediction and one worst-first ordering, unless
    // ResilienceSingle.fit was replaced, which then runs per ratio.
    std::shared_ptr<Prepared> shared;
    py::object all_score;
    py::list scores, index, aucs;
    std::vector<std::string> lacking;  // the ratios whose worst rows have no AUC
    py::dict by_ratio;
    py::object last;
    for (double r : ratios) {
        py::object alpha = py::float_(r);
        py::object single = G("ResilienceSingle")(py::arg("estimator") = estimator, py::arg("alpha") = alpha,
                                                  py::arg("bins") = bins, py::arg("feature_names") = feature_names,
                                                  py::arg("truncated_columns_dict") = truncated_columns_dict);
        pass_class_labels(self, single);
        py::object fit_fn = glue::attr_or_none(py::type::of(single), "fit");
        if (fit_fn.is(single_fit_function())) {
            if (!shared) {
                shared = prepare_fit(estimator, bins, feature_names, x, y, feature_name, feature_id,
                                     "Resilience.fit", single);
                all_score = score_all(*shared);
            }
            apply_fit(single, *shared, checked_alpha(single.attr("alpha")), all_score);
        } else {
            single.attr("fit")(x, y, feature_name, feature_id);
        }
        scores.append(single.attr("wsp"));
        aucs.append(glue::attr_or_none(single, "wsp_auc"));
        if (glue::is_number(aucs[aucs.size() - 1]) && std::isnan(glue::to_double_or_nan(aucs[aucs.size() - 1])))
            lacking.push_back(glue::str_text(single.attr("title_percent")) + "%");
        index.append(alpha);
        by_ratio[alpha] = single;
        last = single;
    }
    glue::set_attrs(self, {{"res_list", scores},
                           {"res_index", index},
                           {"resilience_dict", by_ratio},
                           {"feature_name", name},
                           {"none_performance", last.attr("p")}});
    forget_class_scores(self);
    if (shared::many_classes(estimator))
        glue::set_attrs(self, {{"auc_list", aucs},
                               {"none_auc", glue::attr_or_none(last, "p_auc")},
                               {"auc_note", sweep_auc_note(last, lacking)}});
    return py::none();
}

py::object diagnose_single_separated(const Args& a) {
    py::object self = a.self();
    py::object alpha = a["alpha"], plot_type = a["plot_type"];
    py::object estimator = self.attr("estimator");
    bool psi = eq(plot_type, py::str("psi"));
    if (py::type::of(estimator).is(py::type::of(py::dict())) && !psi) {
        py::print("Single plot does not support for multi model.");
        return py::none();
    }
    auto [res_index, resilience_dict] = glue::attrs(self, "res_index", "resilience_dict");
    if (!contains(res_index, alpha)) {
        py::print("Alpha is not in alpha_step range.");
        return py::none();
    }
    py::object single = resilience_dict[alpha];
    if (psi) return single.attr("diagnose_psi")();
    for (auto [kind, view] : {std::pair{"density_shift", "diagnose_shift_density"},
                              std::pair{"histogram_shift", "diagnose_shift_histogram"}})
        if (eq(plot_type, kind)) return single.attr(view)(a["x_feature_name"], a["x_feature_id"]);
    return py::none();
}

py::object diagnose_perf(const Args& a) {
    auto [feature_name, estimator, res_index, res_list, none_performance] =
        glue::attrs(a.self(), "feature_name", "estimator", "res_index", "res_list", "none_performance");
    py::object title = resilience_title(feature_name);
    py::dict out;
    out["purpose"] = "diagnose";
    out["title"] = title;
    out["y_label"] = metric_label(estimator, "Resilience.diagnose_perf");
    out["alpha"] = res_index;
    out["performance"] = res_list;
    out["none_performance"] = none_performance;
    if (shared::many_classes(estimator)) {
        // The second measure of more than two classes, NaN where a class has no worst row.
        auto [auc_list, none_auc, auc_note] = glue::attrs(a.self(), "auc_list", "none_auc", "auc_note");
        out["auc"] = auc_list;
        out["none_auc"] = none_auc;
        out["auc_note"] = auc_note;
    }
    return out;
}

}  // namespace

py::object resilience_title(py::object feature_name) {
    if (eq(feature_name, py::str("All Features"))) return py::str("Resilience Test");
    return py::str("Resilience Test s.t. Immutable \"{}\"").format(feature_name);
}

py::object init_sweep(const Args& a) {
    glue::set_attrs(a.self(), {{"alpha_step", a["alpha_step"]},
                               {"estimator", a["estimator"]},
                               {"bins", a["bins"]},
                               {"feature_names", names_as_stored(a["feature_names"])},
                               {"truncated_columns_dict", a["truncated_columns_dict"]}});
    return py::none();
}

py::object sweep_feature(py::object names, py::handle x, py::object feature_name, py::object feature_id) {
    if (!feature_name.is_none()) return feature_name;
    if (feature_id.is_none()) return py::str("All Features");
    // Without names, the default name of the column.
    py::object in_use = names.is_none() ? default_names(shape_2d(x, "x").second) : names;
    return resolve_feature(in_use, py::none(), feature_id, nullptr);
}

void register_resilience(py::module_& m) {
    py::object cls = glue::new_class(m, "Resilience", py::tuple(), nullptr);
    glue::def_method(cls,
                     "__init__(self, estimator=None, alpha_step=0.1, bins=10, feature_names=None, "
                     "truncated_columns_dict=None)",
                     init_sweep);
    glue::def_method(cls, "fit(self, x, y, feature_name=None, feature_id=None)", shared::kept_fit("fit", fit));
    glue::def_method(cls,
                     "diagnose_single_separated(self, alpha, x_feature_name=None, x_feature_id=None, "
                     "plot_type='test')",
                     shared::kept_view(diagnose_single_separated));
    glue::def_method(cls, "diagnose_perf(self)", shared::kept_view(diagnose_perf));
}

}  // namespace orvex::resilience
