// ReluDNNRegressor / ReluDNNClassifier: scikit-learn's MLP with ReLU units, trained one
// epoch at a time so that an L1 soft-threshold step can follow each epoch.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "method_docs.hpp"
#include "module.hpp"
#include "orvex/core/relu_patterns.hpp"

namespace orvex::models {

namespace {

namespace core = orvex::core;
using glue::truth;

py::object soft_threshold(py::object w, double t) {
    py::object np = G("np");
    return np.attr("sign")(w) * np.attr("maximum")(np.attr("abs")(w) - py::float_(t), 0.0);
}

// The standardisation the network trains under: x's column means and spreads (a constant
// column kept at 1), and the response's for a regressor.
struct Scaling {
    // One entry per column of x in each.
    py::object mean, scale;
    // These defaults change nothing; a classifier keeps them, since its target is not scaled.
    double ymean = 0.0, ystd = 1.0;
};

// The inner network's weights in the units of x (and of y for a regressor).
std::pair<py::list, py::list> unscaled_weights(py::handle inner, const Scaling& sc, bool classifier) {
    // Only the first layer sees x and only the last one gives y, so the layers between keep their
    // weights. With mean m and spread s, (x - m) / s · w + b equals x · (w / s) + (b - (m / s) ·
    // w), so the folded network gives the same output from raw x as the trained one from
    // standardised x.
    py::object np = G("np");
    py::list coefs, intercepts;
    py::list inner_w = inner.attr("coefs_"), inner_b = inner.attr("intercepts_");
    const size_t layers = std::min(py::len(inner_w), py::len(inner_b));
    for (size_t i = 0; i < layers; ++i) {
        py::object w = inner_w[i], b = inner_b[i];
        if (i == 0) {
            // The bias has to be changed first, because it needs w before the division. With m =
            // 2, s = 4, w = 8 and b = 1, b becomes -3 and w becomes 2; for x = 6 both forms give
            // 9.
            b = b - np.attr("dot")(sc.mean / sc.scale, w);
            // Rows of w are inputs and columns are units. The reshape to one column divides each
            // row by the spread of its own input.
            w = w / sc.scale.attr("reshape")(-1, 1);
        }
        // A regressor's last layer is linear, so the response's scaling can be folded into it:
        // with ystd = 3 and ymean = 10, w = 2 and b = 1 become 6 and 13. A classifier's output is
        // log-odds or scores and has no units to restore.
        if (i + 1 == layers && !classifier) {
            w = w * py::float_(sc.ystd);
            b = b * py::float_(sc.ystd) + py::float_(sc.ymean);
        }
        // np.array copies, so the stored lists share no memory with the inner network, not even
        // for a middle layer that was left unchanged.
        coefs.append(np.attr("array")(w, py::arg("dtype") = "float64"));
        intercepts.append(np.attr("array")(b, py::arg("dtype") = "float64"));
    }
    return {coefs, intercepts};
}

// Checks settings and data, standardises, then trains epoch by epoch and folds the scaling back
// into the weights. The results are stored on self only after the last epoch, so an error during
// training leaves the attributes of an earlier fit in place.
py::object fit_relu(const Args& a, bool classifier) {
    py::object self = a.self();
    py::object np = G("np");
    auto x = checked_x(a["x"], -1);
    const long n = x.shape(0), p = x.shape(1);
    auto [l1_reg, learning_rate, random_state] = glue::attrs(self, "l1_reg", "learning_rate", "random_state");
    const long epochs = whole_setting(self.attr("max_epochs"), "max_epochs", 1, 1000000);
    const long batch_size = whole_setting(self.attr("batch_size"), "batch_size", 1, 1000000000);
    const double lr = positive_setting(learning_rate, "learning_rate");
    // A bool is turned into -1 so that the range check below refuses it. That check is written as
    // a negation so that NaN fails it too.
    const double l1 = PyBool_Check(l1_reg.ptr()) ? -1.0 : glue::number(l1_reg, "l1_reg");
    if (!(std::isfinite(l1) && l1 >= 0))
        throw py::value_error("l1_reg must be a finite number, not negative, got " + glue::repr_text(l1_reg));
    py::list sizes;
    // Each size goes through whole_setting, so 40.0 is taken as 40 and the network is given plain
    // ints.
    for (auto s : list_setting(self.attr("hidden_layer_sizes"), "hidden_layer_sizes", "layer sizes"))
        sizes.append(py::int_(whole_setting(s, "hidden_layer_sizes", 1, 1000000)));
    // Called for its check alone; the setting itself is handed to the network below.
    seed_setting(random_state);
    if (py::len(sizes) == 0) throw py::value_error("hidden_layer_sizes needs at least one layer");
    py::object target;
    long k = 0;
    Classes c;
    if (classifier) {
        c = encode_classes(a["y"], n, false);
        // The codes run from 0 to k - 1 and so match the arange(k) given to partial_fit as its
        // classes.
        target = c.codes;
        k = static_cast<long>(py::len(c.classes));
    } else {
        target = checked_y(a["y"], n);
    }

    // This has to come before the means and spreads are taken, as an overflow there would turn the
    // standardised columns into NaN or inf.
    check_magnitude(x, "x", a["x"]);
    // Standardised inputs (and response) train far better; the weights are folded back below.
    Scaling sc{x.attr("mean")(0), x.attr("std")(0)};
    // A constant column has spread 0 and would give 0 / 0. With the spread set to 1, a column of
    // sevens becomes all zeros.
    sc.scale = np.attr("where")(glue::rich_compare(sc.scale, py::float_(0.0), Py_GT), sc.scale, 1.0);
    py::object xs = (py::object(x) - sc.mean) / sc.scale;
    if (!classifier) {
        sc.ymean = target.attr("mean")().cast<double>();
        sc.ystd = target.attr("std")().cast<double>();
        // A constant response is centred to zeros and keeps a spread of 1, so unscaled_weights
        // still adds its mean back.
        if (!(sc.ystd > 0)) sc.ystd = 1.0;
        target = (target - py::float_(sc.ymean)) / py::float_(sc.ystd);
    }
    // A batch cannot hold more rows than there are: with 100 rows the default of 200 becomes 100.
    const long batch = std::min<long>(batch_size, n);
    // alpha = 0 switches off scikit-learn's own L2 penalty, so the soft threshold below is the
    // only shrinkage.
    py::object inner = G(classifier ? "MLPClassifier" : "MLPRegressor")(
        py::arg("hidden_layer_sizes") = py::tuple(sizes), py::arg("activation") = "relu", py::arg("solver") = "adam",
        py::arg("alpha") = 0.0, py::arg("batch_size") = std::max<long>(batch, 1), py::arg("learning_rate_init") = lr,
        py::arg("random_state") = random_state);
    // MLPClassifier needs the full list of classes at the first partial_fit and accepts the same
    // list again later. MLPRegressor has no such argument, so it gets an empty dict.
    py::dict classes = classifier ? py::dict(py::arg("classes") = np.attr("arange")(k)) : py::dict();
    // Each partial_fit is one pass over the rows that goes on from the current weights, which
    // leaves room for the threshold between epochs.
    for (long e = 0; e < epochs; ++e) {
        inner.attr("partial_fit")(xs, target, **classes);
        if (l1 > 0) {
            // coefs is the inner network's own list, not a copy, so assigning an item changes the
            // weights the next epoch starts from. Intercepts are not shrunk. The step is lr * l1,
            // with the defaults 0.001 * 1e-05 = 1e-08 per epoch, and it acts on standardised
            // weights, so the units of a column do not change its penalty.
            py::list coefs = inner.attr("coefs_");
            for (size_t i = 0; i < py::len(coefs); ++i) coefs[i] = soft_threshold(coefs[i], lr * l1);
        }
    }
    // Done after the last threshold. A first-layer weight that was set to exactly zero stays zero,
    // because unscaling only divides it.
    auto [coefs, intercepts] = unscaled_weights(inner, sc, classifier);
    if (classifier) self.attr("classes_") = c.classes;
    // estimator_ keeps the weights for standardised inputs and, for a regressor, a standardised
    // response. Predictions on raw x must therefore go through coefs_ and intercepts_, as
    // raw_output does.
    glue::set_attrs(self, {{"estimator_", inner}, {"coefs_", coefs}, {"intercepts_", intercepts},
                           {"n_features_in_", py::int_(p)}});
    return self;
}

using F64 = py::array_t<double, py::array::c_style | py::array::forcecast>;

// coefs_ and intercepts_ of a fitted network, checked to chain from p inputs to at least
// one output: one matrix and one bias vector per layer.
std::vector<std::pair<F64, F64>> network_of(py::handle est, long p) {
    // The lists are read from Python attributes, which a caller can replace, so their shapes are
    // checked on each use. activation_groups depends on this, as it passes bare data pointers to
    // the core.
    glue::check_fitted(est, "coefs_");
    py::list coefs = est.attr("coefs_"), intercepts = est.attr("intercepts_");
    if (py::len(coefs) == 0) throw py::value_error("coefs_ is empty: the network has no layers");
    if (py::len(coefs) != py::len(intercepts))
        throw py::value_error("coefs_ has " + std::to_string(py::len(coefs)) + " layers but intercepts_ has " +
                              std::to_string(py::len(intercepts)));
    std::vector<std::pair<F64, F64>> layers;
    // The number of values the next layer must take. With p = 2 and weights of shape (2, 8) and
    // (8, 1), it goes 2, 8, 1.
    long width = p;
    for (size_t l = 0; l < py::len(coefs); ++l) {
        // F64 asks for row-major doubles and converts where the array is laid out otherwise, so
        // data() can be read row by row.
        F64 w(coefs[l]), b(intercepts[l]);
        // The dimensions are tested first, because shape(1) exists only on a matrix. A layer
        // without outputs is refused as well, so the last layer has at least one column.
        if (w.ndim() != 2 || b.ndim() != 1 || w.shape(0) != width || w.shape(1) < 1 || b.shape(0) != w.shape(1))
            throw py::value_error("layer " + std::to_string(l) + " of coefs_ and intercepts_ does not take the " +
                                  std::to_string(width) + " values of the layer before it");
        width = w.shape(1);
        layers.emplace_back(w, b);
    }
    return layers;
}

// The network's output before the final activation: the prediction of a regressor, the
// log-odds (or class scores) of a classifier.
py::array raw_output(py::object self, py::handle x_in) {
    // A forward pass over the folded weights, so x goes in as given, without standardising. The
    // width of x is checked against the fit and then against the first layer.
    py::object np = G("np");
    auto x = fitted_x(self, x_in, "coefs_");
    py::array h = x;
    const auto layers = network_of(self, x.shape(1));
    for (size_t i = 0; i < layers.size(); ++i) {
        h = np.attr("dot")(h, layers[i].first) + layers[i].second;
        // ReLU follows each layer but the last, whose values are returned as they are.
        if (i + 1 < layers.size()) h = np.attr("maximum")(h, 0.0);
    }
    // One output unit gives a vector and several give a matrix; proba tells two classes from more
    // by this number of dimensions.
    if (h.shape(1) == 1) h = np.attr("ravel")(h);
    return h;
}

py::object proba(py::object self, py::handle x) {
    py::object np = G("np");
    py::array raw = raw_output(self, x);
    // A two-class network has one output, the log-odds of the second class, from which both
    // probability columns follow.
    if (raw.ndim() == 1) return logistic_columns(raw);
    // Subtracting the row's maximum leaves the softmax unchanged and makes the largest exponent 0,
    // so exp cannot overflow. Scores 1000, 1001, 1001 become -1, 0, 0 and give about 0.155, 0.422
    // and 0.422.
    py::object z = raw - raw.attr("max")(py::arg("axis") = 1, py::arg("keepdims") = true);
    py::object e = np.attr("exp")(z);
    return e / e.attr("sum")(py::arg("axis") = 1, py::arg("keepdims") = true);
}

// The rows of x grouped by the network's activation pattern; the network must end in
// one output unit.
core::ActivationGroups activation_groups(py::handle est, const py::array_t<double>& x) {
    const size_t n = x.shape(0), p = x.shape(1);
    // net owns the arrays whose pointers go into layers, so it has to stay in scope until the
    // grouping has returned.
    const auto net = network_of(est, static_cast<long>(p));
    std::vector<core::DenseLayer> layers;
    for (const auto& [w, b] : net)
        layers.push_back({{w.data(), static_cast<size_t>(w.size())}, {b.data(), static_cast<size_t>(b.size())},
                          static_cast<size_t>(w.shape(0)), static_cast<size_t>(w.shape(1))});
    // With several outputs a group would have one linear map per output, while LocalFits holds one
    // weight row and one bias per group. network_of has refused an empty network, so back() is
    // valid.
    if (net.back().first.shape(1) != 1)
        throw py::value_error("local linear models need a network with one output unit (a regressor or two classes)");
    // The call works on plain pointers and C++ data only, which is what allows other Python
    // threads to run meanwhile. No Python object may be created or changed inside the lambda.
    return glue::without_gil([&] { return core::group_by_activation({x.data(), n * p}, n, p, layers); });
}

// Per group (in the order given), its local linear map, the mean of its rows, the spread
// of its raw output and its rows; and each feature's share of the importance in percent.
struct LocalFits {
    // Row k of each array belongs to the k-th largest group. weights and centers are g by p;
    // bias_weight is g by p + 1, with the bias in column 0.
    py::array_t<double> weights, bias_weight, centers, biases, ystd, ymean;
    py::array_t<int64_t> counts;
    py::list sample_idx;
    // One entry per feature; together they make 100, or are all 0 when no feature moves the
    // output.
    std::vector<double> importance;
};

// order[k] is the core's id of the k-th group, and its rows are members[start[k]] up to, but not
// including, members[start[k + 1]]. Each group must have at least one row, since the sums are
// divided by its size.
LocalFits local_fits(const core::ActivationGroups& r, const std::vector<size_t>& order,
                     const std::vector<size_t>& start, const std::vector<int64_t>& members,
                     const py::array_t<double>& x) {
    const size_t n = x.shape(0), p = x.shape(1), g = order.size();
    LocalFits f{py::array_t<double>({g, p}), py::array_t<double>({g, p + 1}), py::array_t<double>({g, p}),
                py::array_t<double>(g), py::array_t<double>(g), py::array_t<double>(g), py::array_t<int64_t>(g),
                py::list(), std::vector<double>(p, 0.0)};
    auto WT = f.weights.mutable_unchecked<2>();
    auto BW = f.bias_weight.mutable_unchecked<2>();
    auto C = f.centers.mutable_unchecked<2>();
    const double* xd = x.data();
    std::vector<double> mean(p, 0.0);
    // Each value is divided by n before it is added, so the running sum stays within the size of
    // the values themselves.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < p; ++j) mean[j] += xd[i * p + j] / static_cast<double>(n);
    for (size_t k = 0; k < g; ++k) {
        // q indexes the core's results in r and k indexes the output. Mixing them up would give a
        // group the weights of another.
        const size_t q = order[k];
        const std::span<const int64_t> rows(members.data() + start[k], start[k + 1] - start[k]);
        f.counts.mutable_at(k) = static_cast<int64_t>(rows.size());
        f.biases.mutable_at(k) = r.bias[q];
        BW(k, 0) = r.bias[q];
        double s = 0, ss = 0;
        for (int64_t i : rows) s += r.raw[i];
        const double m = s / rows.size();
        for (int64_t i : rows) ss += (r.raw[i] - m) * (r.raw[i] - m);
        f.ymean.mutable_at(k) = m;
        // Divided by the number of rows, not by one less, so a group of a single row gets 0
        // instead of 0 / 0.
        f.ystd.mutable_at(k) = std::sqrt(ss / rows.size());
        for (size_t j = 0; j < p; ++j) {
            // r.weights is one flat array with p values per group, addressed by the core's id.
            const double w = r.weights[q * p + j];
            WT(k, j) = w;
            BW(k, j + 1) = w;
            double c = 0;
            for (int64_t i : rows) {
                c += xd[i * p + j];
                // A feature's effect in a row is its local weight times its distance from the mean
                // of all rows, not of the group. With w = 2, x = 0.8 and a mean of 0.5 the row
                // adds 0.6. Absolute values keep effects of opposite sign from cancelling.
                f.importance[j] += std::abs(w * (xd[i * p + j] - mean[j]));
            }
            C(k, j) = c / rows.size();
        }
        f.sample_idx.append(glue::index_array(rows));
    }
    const double total = std::accumulate(f.importance.begin(), f.importance.end(), 0.0);
    // Sums of 3 and 1 become 75 and 25. A total of 0, as when all weights are 0, gives zeros
    // instead of 0 / 0.
    for (double& v : f.importance) v = total > 0 ? 100.0 * v / total : 0.0;
    return f;
}

// Samples grouped by activation pattern; per group the exact local weights and bias,
// largest group first.
py::object llm_init(const Args& a) {
    // Groups the rows by activation pattern, ranks the groups by size, lays their rows out one
    // group after another for local_fits, and stores the results as attributes.
    py::object self = a.self(), est = a["estimator"];
    auto x = fitted_x(est, a["x"], "coefs_");
    const size_t n = x.shape(0), p = x.shape(1);
    const core::ActivationGroups r = activation_groups(est, x);
    const size_t g = r.first_sample.size();
    std::vector<int64_t> count(g, 0);
    for (int64_t q : r.group) ++count[q];
    std::vector<size_t> order(g);
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so groups of equal size keep the core's order and their numbering is
    // settled. Counts [3, 2, 5] give the order [2, 0, 1].
    std::stable_sort(order.begin(), order.end(), [&](size_t u, size_t v) { return count[u] > count[v]; });
    std::vector<size_t> rank(g);
    // The inverse of order, from the core's id to the position by size. For the order [2, 0, 1] it
    // is [1, 2, 0].
    for (size_t k = 0; k < g; ++k) rank[order[k]] = k;
    // Each group's rows, in row order, one after another (the k-th group from start[k]).
    std::vector<size_t> start(g + 1, 0);
    // For counts [3, 2, 5] in the order [2, 0, 1], start is [0, 5, 8, 10]. The extra last entry is
    // n and closes the last group.
    for (size_t k = 0; k < g; ++k) start[k + 1] = start[k] + static_cast<size_t>(count[order[k]]);
    std::vector<int64_t> members(n);
    // The next free place of each group. It is a copy because the loop below advances it, while
    // local_fits still needs start unchanged.
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    // Rows are visited in ascending order, which is what keeps them in row order within each
    // group.
    for (size_t i = 0; i < n; ++i) members[fill[rank[r.group[i]]]++] = static_cast<int64_t>(i);
    LocalFits f = local_fits(r, order, start, members, x);

    py::list fnames = names_of(a["feature_names"], static_cast<long>(p));
    py::array_t<int64_t> groups(n);
    // Stores the position by size, not the core's id, so that llm_of_sample[i] is the row of
    // all_weights that applies to sample i.
    for (size_t i = 0; i < n; ++i) groups.mutable_at(i) = static_cast<int64_t>(rank[r.group[i]]);
    glue::set_attrs(self, {{"feature_names", fnames},
                           {"n_features", py::int_(p)},
                           {"nllms", py::int_(g)},
                           {"nllms_top", py::int_(g)},
                           {"sample_idx_by_llms", f.sample_idx},
                           {"x", x},
                           {"all_weights", f.weights},
                           {"all_biases", f.biases},
                           {"all_bias_weight", f.bias_weight},
                           {"center_llms", f.centers},
                           {"count_llms", f.counts},
                           {"ystd_llms", f.ystd},
                           {"ymean_llms", f.ymean},
                           {"feature_importance", glue::value_array(f.importance)},
                           {"llm_of_sample", groups}});
    // Python raises a TypeError when __init__ returns anything but None.
    return py::none();
}

// Builds the table from the stored attributes without computing anything again. The order in which
// cols is filled is the order of the columns.
py::object llm_summary(const Args& a) {
    py::object self = a.self();
    py::object count = self.attr("count_llms");
    py::dict cols;
    cols["Count"] = count;
    cols["Response Mean"] = self.attr("ymean_llms");
    cols["Response Std"] = self.attr("ystd_llms");
    cols["Intercept"] = self.attr("all_biases");
    F64 w(self.attr("all_weights"));
    py::list names(self.attr("feature_names"));
    // Both attributes can be replaced from Python after construction, so the match is checked here
    // before the names are used as column numbers.
    if (w.ndim() != 2 || w.shape(1) != static_cast<long>(names.size()))
        throw py::value_error("feature_names has " + std::to_string(names.size()) +
                              " names but all_weights does not have one column per name");
    for (size_t j = 0; j < names.size(); ++j)
        cols[names[j]] = glue::column_at(w, static_cast<py::ssize_t>(j));
    py::object pd = G("pd");
    py::object df = pd.attr("DataFrame")(cols);
    // The index runs from 0, largest group first, and so carries the same numbers as
    // llm_of_sample.
    df.attr("index") = pd.attr("RangeIndex")(py::len(count), py::arg("name") = "LLM");
    return df;
}

constexpr const char* kLocalModelsDoc = R"doc(The local linear models of the network on the rows of x.

Parameters
----------
x : Table
    Rows with the columns the model was fitted on.
feature_names : Names or None, default None
    The names of the columns; None gives "X0", "X1", ...

Returns
-------
models : LocalLinearModels

Raises
------
sklearn.exceptions.NotFittedError
    The model is not fitted yet.
ValueError
    x has another number of columns than at fit, or holds text, NaN or inf; the names are
    not one per column.

Examples
--------
>>> llm = model.local_linear_models(x)
>>> int(llm.count_llms.sum()) == len(x)
True
)doc";

// Both twins take the same settings and share fit_relu and raw_output. Unlike the GLM classes,
// they do not predict through estimator_, whose weights belong to standardised inputs.
void define(py::module_& m, const char* name, bool classifier, const char* doc) {
    py::object cls = new_estimator(m, name, classifier,
                                   "__init__(self, hidden_layer_sizes=(40, 40), max_epochs=100, learning_rate=0.001, "
                                   "batch_size=200, l1_reg=1e-05, random_state=0)",
                                   doc);
    glue::def_method(cls, "fit(self, x, y)", [classifier](const Args& a) { return fit_relu(a, classifier); }, kFitDoc);
    glue::def_method(cls, "decision_function(self, x)", [](const Args& a) { return raw_output(a.self(), a["x"]); },
                     kClassesDecisionDoc.c_str());
    glue::def_method(cls, "local_linear_models(self, x, feature_names=None)", [](const Args& a) -> py::object {
        // The class is looked up on the module at call time, and constructing it runs llm_init
        // with this model as the estimator.
        return G("LocalLinearModels")(a.self(), a["x"], a["feature_names"]);
    }, kLocalModelsDoc);
    if (classifier) {
        glue::def_method(cls, "predict_proba(self, x)", [](const Args& a) { return proba(a.self(), a["x"]); }, kProbaDoc.c_str());
        glue::def_method(cls, "predict(self, x)", [](const Args& a) -> py::object {
            py::object pr = proba(a.self(), a["x"]);
            // argmax gives a class position, which classes_at turns into a label. On a tie it
            // takes the first: a raw output of 0 means 0.5 for both classes and predicts
            // classes_[0].
            return classes_at(a.self(), pr.attr("argmax")(py::arg("axis") = 1));
        }, kPredictDoc.c_str());
    } else {
        // The response's scaling is already folded into the last layer, so the raw output is the
        // prediction in the units of y.
        glue::def_method(cls, "predict(self, x)", [](const Args& a) { return raw_output(a.self(), a["x"]); }, kPredictDoc.c_str());
    }
}

}  // namespace

constexpr const char* kLocalModelsClassDoc = R"doc(The local linear models of a fitted ReLU network on the rows of x.

On the samples sharing one activation pattern the network is exactly linear: per
group (largest first) all_weights and all_biases give that map (all_bias_weight:
bias, then weights), count_llms its samples, center_llms their mean, ystd_llms the
spread of the raw output; feature_importance is in percent. summary() gives a table.

Parameters
----------
estimator : ReluDNNRegressor or ReluDNNClassifier
    The fitted network.
x : Table
    Rows with the columns the network was fitted on.
feature_names : Names or None, default None
    The names of the columns; None gives "X0", "X1", ...

Attributes
----------
nllms : int
    The number of activation patterns (local models) among the rows.
llm_of_sample : numpy.ndarray of shape (n,)
    Each row's local model, 0 the largest.
all_weights : numpy.ndarray of shape (nllms, p)
all_biases : numpy.ndarray of shape (nllms,)

Raises
------
sklearn.exceptions.NotFittedError
    The network is not fitted yet.
ValueError
    x has another number of columns than at fit, or holds text, NaN or inf.

Examples
--------
>>> import numpy as np
>>> from orvex.models import LocalLinearModels, ReluDNNRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(100, 2))
>>> net = ReluDNNRegressor(hidden_layer_sizes=(4,), max_epochs=5).fit(x, x[:, 0] - x[:, 1])
>>> llm = LocalLinearModels(net, x, feature_names=["a", "b"])
>>> int(llm.count_llms.sum())
100
)doc";

// The example continues the one in kLocalModelsClassDoc, where llm is built with the names "a" and
// "b". Changing the names there changes the output expected here.
constexpr const char* kSummaryDoc = R"doc(A table of the local linear models, one row each, the largest first.

Returns
-------
table : pandas.DataFrame
    Indexed by "LLM"; the columns "Count", "Response Mean", "Response Std", "Intercept",
    then one column of weights per feature.

Raises
------
ValueError
    feature_names does not name each column of all_weights.

Examples
--------
>>> list(llm.summary().columns)
['Count', 'Response Mean', 'Response Std', 'Intercept', 'a', 'b']
)doc";

// What both networks take and keep, after their summary line.
constexpr const char* kNetworkReference = R"doc( with ReLU hidden units (scikit-learn's MLP, Adam).

Each of max_epochs epochs is followed by an L1 soft-threshold step of learning_rate *
l1_reg on the weights. coefs_ and intercepts_ hold the weights in the units of x.

Parameters
----------
hidden_layer_sizes : list of Int, default (40, 40)
    The units of each hidden layer.
max_epochs : Int, default 100
    The passes over the rows.
learning_rate : Number, default 0.001
    Adam's step size, above zero.
batch_size : Int, default 200
    The rows per step (at most all rows).
l1_reg : Number, default 1e-05
    The L1 penalty's strength, zero or above.
random_state : Seed, default 0
    The seed of the initial weights and of the batches.

Attributes
----------
coefs_, intercepts_ : list of numpy.ndarray
    Each layer's weights and biases, in the units of x.

Examples
--------
>>> import numpy as np
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(100, 2))
)doc";

// kNetworkReference opens in mid-sentence, after the summary words, and ends inside its example,
// so each twin adds its own last lines. The joined strings are temporaries whose c_str() is valid
// only until define returns, so the text must be copied, not kept by pointer.
void register_relu_dnn(py::module_& m) {
    // Made with an empty tuple of bases: it is a result object and not a scikit-learn estimator.
    py::object llm = glue::new_class(m, "LocalLinearModels", py::tuple(), kLocalModelsClassDoc);
    glue::def_method(llm, "__init__(self, estimator, x, feature_names=None)", llm_init);
    glue::def_method(llm, "summary(self)", llm_summary, kSummaryDoc);
    // The shapes in the example follow from two inputs, eight hidden units and one output.
    define(m, "ReluDNNRegressor", false,
           (std::string("A regression network") + kNetworkReference +
            ">>> from orvex.models import ReluDNNRegressor\n"
            ">>> y = x[:, 0] - x[:, 1]\n"
            ">>> model = ReluDNNRegressor(hidden_layer_sizes=(8,), max_epochs=20).fit(x, y)\n"
            ">>> [w.shape for w in model.coefs_]\n"
            "[(2, 8), (8, 1)]\n").c_str());
    define(m, "ReluDNNClassifier", true,
           (std::string("A classification network") + kNetworkReference +
            ">>> from orvex.models import ReluDNNClassifier\n"
            ">>> y = (x[:, 0] > x[:, 1]).astype(int)\n"
            ">>> model = ReluDNNClassifier(hidden_layer_sizes=(8,), max_epochs=20).fit(x, y)\n"
            ">>> model.classes_\n"
            "array([0, 1])\n").c_str());
}

}  // namespace orvex::models
