// ResilienceSingle: one estimator at one worst-sample ratio.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "module.hpp"

namespace orvex::resilience {

namespace {

PyObject* g_single_fit = nullptr;  // the registered fit (owned, never released)

py::object init(const Args& a) {
    py::object self = a.self();
    self.attr("estimator") = a["estimator"];
    self.attr("alpha") = a["alpha"];
    self.attr("bins") = a["bins"];
    self.attr("feature_names") = names_as_stored(a["feature_names"]);
    self.attr("truncated_columns_dict") = a["truncated_columns_dict"];
    self.attr("title_percent") = percent_text(a["alpha"]);
    return py::none();
}

py::object fit(const Args& a) {
    glue::check_xy(a, {.fnames = glue::one_name(a["feature_name"]), .fnames_arg = "feature_name",
                       .use = glue::Door::Named, .default_prefix = "x"});
    py::object self = a.self();
    double alpha = checked_alpha(self.attr("alpha"));
    auto p = prepare_fit(self.attr("estimator"), self.attr("bins"), self.attr("feature_names"), a["x"], a["y"],
                         a["feature_name"], a["feature_id"], "ResilienceSingle.fit");
    py::object all = score_all(*p);
    apply_fit(self, *p, alpha, all);
    return py::none();
}

py::object fit_for_robust(const Args& a) {
    glue::check_xy(a);
    py::object self = a.self();
    auto p = prepare_fit(self.attr("estimator"), py::none(), py::none(), a["x"], a["y"], py::none(), py::none(),
                         "ResilienceSingle.fit_for_robust");
    py::list scores;
    for (int i = 1; i <= 10; ++i) {
        int64_t k = std::min(core::worst_count(p->n * i, 0.1), p->n);
        std::string what = "The score of the worst " + std::to_string(i * 10) + "% of the samples";
        std::string why = "int(" + std::to_string(p->n) + " * " + std::to_string(i) + " * 0.1) is 0";
        scores.append(score_rows(*p, p->order[py::slice(0, k, 1)], static_cast<std::size_t>(k), what, why));
    }
    py::object all = p->score(p->y_flat, p->pred);
    self.attr("x") = p->x;
    self.attr("score") = p->score;
    self.attr("p") = all;
    return scores;
}

// The shift frame and its labels; diagnose_shift_density and _histogram alike.
py::object diagnose_shift(const Args& a) {
    py::object self = a.self();
    py::object feature = a["x_feature_name"];
    if (feature.is_none()) {
        py::object id = a["x_feature_id"];
        if (id.is_none()) {
            feature = self.attr("feature_name");
        } else {
            py::object names = self.attr("feature_names");
            const int64_t j = as_index(id, "x_feature_id");
            const auto count = static_cast<int64_t>(py::len(names));
            if (j < -count || j >= count)
                throw py::index_error("x_feature_id " + std::to_string(j) + " is out of range for " +
                                      std::to_string(count) + " feature names");
            feature = names[py::int_(j)];
        }
    }
    Kind kind = glue::require_task(self.attr("estimator"), "The distribution-shift data");
    py::object np = G("np"), pd = G("pd");
    std::string label = metric_label(kind);
    std::string r_title = "100% Testing Data: " + label + "=" +
                          std::string(py::str(np.attr("round")(self.attr("p"), 6)));
    std::string ws_title = std::string(py::str(self.attr("title_percent"))) + "%-WorstSample: " + label + "=" +
                           std::string(py::str(np.attr("round")(self.attr("wsp"), 6)));

    py::object names = self.attr("feature_names");
    py::object x = self.attr("x");
    py::object rows = np.attr("asarray")(self.attr("worst_sample_ind"), py::arg("dtype") = np.attr("intp"));
    py::object full, worst;
    if (glue::is_pandas(x)) {
        // Columns by position, whatever the frame's own labels.
        full = x.attr("set_axis")(py::list(names), py::arg("axis") = 1);
        worst = x.attr("iloc")[rows].attr("set_axis")(py::list(names), py::arg("axis") = 1);
    } else {
        py::object xa = np.attr("asarray")(x);
        full = pd.attr("DataFrame")(xa, py::arg("columns") = names);
        worst = pd.attr("DataFrame")(xa[rows], py::arg("columns") = names);
    }
    full["resi_type_"] = py::str(r_title);
    worst["resi_type_"] = py::str(ws_title);
    py::list parts;
    parts.append(full);
    parts.append(worst);
    py::object data = pd.attr("concat")(parts, py::arg("axis") = 0).attr("reset_index")(py::arg("drop") = true);

    py::dict out;
    out["x_feature_name"] = feature;
    out["title"] = py::str("Distribution Shift: {}% Worst vs Full").format(self.attr("title_percent"));
    out["data"] = data;
    return out;
}

py::object diagnose_psi(const Args& a) {
    py::object self = a.self();
    py::object np = G("np");
    py::object names = self.attr("feature_names");
    py::object x = self.attr("x");
    py::object rows = np.attr("asarray")(self.attr("worst_sample_ind"), py::arg("dtype") = np.attr("intp"));
    py::object arr = glue::is_pandas(x) ? x.attr("to_numpy")() : np.attr("asarray")(x);
    const int64_t n = static_cast<int64_t>(py::len(names));

    py::object calc = G("calculate_psi");
    py::list psi;
    for (int64_t i = 0; i < n; ++i) {
        py::object all = glue::column_at(arr, i);
        py::object worst = arr[py::make_tuple(rows, i)];
        psi.append(calc(all, worst));
    }
    glue::F64Array vals = glue::as_f64(np.attr("asarray")(psi, py::arg("dtype") = np.attr("float64")));

    // Highest first: numpy's ascending argsort reversed, with NaN (which numpy
    // sorts last) moved behind every number, in column order.
    std::vector<int64_t> order(static_cast<size_t>(n));
    if (n > 0) {
        py::array_t<int64_t, py::array::c_style | py::array::forcecast> asc = np.attr("argsort")(vals);
        if (asc.size() != n || !core::is_permutation_of_range({asc.data(), static_cast<size_t>(n)}))
            throw py::value_error("argsort did not return an ordering of the features");
        for (int64_t j = 0; j < n; ++j) order[static_cast<size_t>(j)] = asc.data()[n - 1 - j];
    }
    const double* v = vals.data();
    auto nan_begin = std::stable_partition(order.begin(), order.end(),
                                           [&](int64_t j) { return !std::isnan(v[j]); });
    std::sort(nan_begin, order.end());
    order.resize(std::min<size_t>(order.size(), 10));

    py::object dict = self.attr("truncated_columns_dict");
    py::list shown;
    for (int64_t j : order) {
        py::object name = names[py::int_(j)];
        if (!dict.is_none() && contains(dict, name))
            shown.append(dict[name]);
        else
            shown.append(plain_str(name));
    }
    py::object kept = np.attr("take")(vals, glue::index_array(order));

    py::dict out;
    out["purpose"] = "diagnose";
    out["title"] = py::str("Distribution Shift: {}% Worst vs Full").format(self.attr("title_percent"));
    out["x"] = shown;
    out["y"] = np.attr("round")(kept, 4);
    return out;
}

}  // namespace

py::handle single_fit_function() { return g_single_fit; }

void register_resilience_single(py::module_& m) {
    py::object cls = glue::new_class(m, "ResilienceSingle", py::tuple(), nullptr);
    glue::def_method(cls,
                     "__init__(self, estimator, alpha=0.1, bins=10, feature_names=None, "
                     "truncated_columns_dict=None)",
                     init);
    glue::def_method(cls, "fit_for_robust(self, x, y)", fit_for_robust);
    glue::def_method(cls, "fit(self, x, y, feature_name=None, feature_id=None)", fit);
    glue::def_method(cls, "diagnose_shift_density(self, x_feature_name=None, x_feature_id=None)", diagnose_shift);
    glue::def_method(cls, "diagnose_shift_histogram(self, x_feature_name=None, x_feature_id=None)", diagnose_shift);
    glue::def_method(cls, "diagnose_psi(self)", diagnose_psi);
    g_single_fit = py::object(cls.attr("fit")).release().ptr();
}

}  // namespace orvex::resilience
