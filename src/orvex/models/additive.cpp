// The additive families: ExplainableBoosting, GAMINet and GAM regressors and classifiers,
// all on the core's cyclic boosting of per-feature shape functions (and pair terms).
#include <cmath>

#include "method_docs.hpp"
#include "module.hpp"
#include "orvex/core/additive.hpp"

namespace orvex::models {

namespace {

namespace core = orvex::core;

// The family decides which settings options_of reads, what fit stores and which texts document the
// class. Whether a model is a classifier is a separate flag, so each family serves both kinds.
enum class Family { Ebm, Gaminet, Gam };

// The i-th entry of a list setting, or its last one when shorter.
py::object entry(py::handle list, size_t i, const char* what) {
    // A bare number stands for every index, so max_epochs=100 gives 100 rounds to the main effects
    // and 100 to the pairs.
    if (glue::is_number(list)) return py::reinterpret_borrow<py::object>(list);
    py::list items = list_setting(list, what);
    if (py::len(items) == 0) throw py::value_error(std::string(what) + " must not be empty");
    // With (300,) and i = 1 this picks items[0]. The length is unsigned, so without the refusal of
    // an empty list above, len - 1 would wrap to a huge index.
    return items[std::min(i, py::len(items) - 1)];
}

// The sum of a list of layer sizes, capped at 65535 (no term has more bins than that).
// Each size is capped before it is added, so sizes near 2**63 cannot overflow the sum.
int size_sum(py::handle sizes, const char* what) {
    // The cap also keeps the total within int, so the narrowing on return loses nothing.
    constexpr long long cap = 65535;
    if (!shared::is_size_list(sizes))
        throw py::value_error(std::string(what) + " must be a non-empty list of positive integers, got " +
                              glue::repr_text(sizes));
    long long sum = 0;
    // For [20, 20] the sum is 40. For [70000, 5] the first size counts as 65535, and the total of
    // 65540 is cut back to 65535.
    for (auto v : sizes) sum = std::min(sum + std::min<long long>(glue::integer_of(v, what), cap), cap);
    return static_cast<int>(sum);
}

// Positions of the monotone features: names among the feature names, or integer positions.
void monotone(py::handle self, const py::list& names, std::vector<int>& out) {
    // Index 0 is the increasing list and index 1 the decreasing one; the sign written to out
    // further down depends on this order.
    const char* keys[] = {"mono_increasing_list", "mono_decreasing_list"};
    for (int s = 0; s < 2; ++s) {
        py::object given = self.attr(keys[s]);
        if (given.is_none()) continue;
        for (auto item : list_setting(given, keys[s])) {
            // -1 means not found, and both ways of naming a feature leave it so on failure, which
            // gives them one shared error below.
            long j = -1;
            if (py::isinstance<py::int_>(item)) {
                int overflow = 0;
                // An integer beyond long long sets overflow instead of raising, so it ends in the
                // same feature error as any other position out of range.
                const long long k = glue::checked_call(PyLong_AsLongLongAndOverflow(item.ptr(), &overflow));
                // With three features the positions 0 to 2 pass, while 3 and -1 are refused:
                // negative positions do not count from the end as they do in Python.
                j = overflow || k < 0 || k >= static_cast<long long>(names.size()) ? -1 : static_cast<long>(k);
            } else {
                // Names are compared with Python equality and the loop runs to the end, so among
                // equal names the last position is the one taken.
                for (size_t k = 0; k < names.size(); ++k)
                    if (py::object(names[k]).equal(item)) j = static_cast<long>(k);
            }
            if (j < 0)
                glue::raise_feature_error(std::string(keys[s]) + ": " + glue::repr_text(item) +
                                          " is not a feature; the features are " + glue::repr_text(names));
            const int want = s == 0 ? 1 : -1;
            // out starts at all zeros and the increasing list is handled first, so this can only
            // trigger while the decreasing list is read. A feature repeated within one list just
            // gets the same sign again.
            if (out[j] == -want)
                throw py::value_error(glue::repr_text(names[j]) + " is in both monotonicity lists");
            out[j] = want;
        }
    }
}

// The seed of the held-out draws: an integer random_state as it is; None or a
// RandomState gives a draw of its own, as in scikit-learn.
uint64_t seed_of(py::handle rs) {
    seed_setting(rs);
    // bool is a subclass of int in Python, so it is excluded by name here and left to
    // check_random_state.
    if (py::isinstance<py::int_>(rs) && !py::isinstance<py::bool_>(rs))
        return static_cast<uint64_t>(glue::integer_of(rs, "random_state"));
    // None draws from numpy's global state, and a RandomState is advanced by the draw, so a second
    // fit with the same object gets another seed. The upper bound of randint is exclusive.
    py::object state = py::module_::import("sklearn.utils").attr("check_random_state")(rs);
    return py::cast<uint64_t>(state.attr("randint")(0, 2147483647));
}

// From this many rows on, an EBM's main effects get twice max_bins: their shapes are then
// resolved finely enough to follow the response, where at fewer rows finer bins fit noise.
constexpr long kFineBinRows = 50000;

// The step size of an EBM classifier's random pair steps against its learning rate.
constexpr double kRandomPairStep = 4.0;

// Settings are read and checked here, at fit time, because the constructor stores them unchecked.
// Options that a family does not set keep the defaults of AdditiveOptions. n is the row count and
// matters only to the EBM's bin count.
core::AdditiveOptions options_of(py::handle self, Family family, bool classifier, const py::list& names, long n) {
    core::AdditiveOptions o;
    o.loss = classifier ? core::AdditiveLoss::Logistic : core::AdditiveLoss::Squared;
    o.max_bins = whole_setting(self.attr("max_bins"), "max_bins", 2, 65535);
    switch (family) {
        case Family::Ebm: {
            // Zero is allowed and leaves a model of main effects only.
            o.n_pairs = whole_setting(self.attr("interactions"), "interactions", 0, 100000);
            o.max_pair_bins = whole_setting(self.attr("max_interaction_bins"), "max_interaction_bins", 2, 65535);
            o.learning_rate = positive_setting(self.attr("learning_rate"), "learning_rate");
            // One setting bounds both phases: max_rounds applies to the main effects and again to
            // the pairs, not to their total.
            o.rounds = o.pair_rounds = whole_setting(self.attr("max_rounds"), "max_rounds", 0, 1000000);
            // Every main-effect step cuts at random: the shapes come out smoother and closer
            // to smooth truths than best cuts, which follow each round's noise; the held-out
            // loss ends the fit. A classifier's pair steps cut at random too (a cut on one
            // feature, then one on the other in each half), for the same reason, at a larger
            // step size: a random cut moves a surface less than the best one. A regressor's
            // stay best-cut trees: random ones took eight times the CPU time on a strong pair.
            o.smoothing_rounds = o.rounds;
            if (classifier) {
                o.pair_smoothing_rounds = o.pair_rounds;
                // With the default learning rate of 0.04 a classifier's pair step is 4 * 0.04 =
                // 0.16.
                o.pair_learning_rate = kRandomPairStep * o.learning_rate;
            }
            // At 50,000 rows the default 256 becomes 512, and a setting of 40000 stops at 65535,
            // the same ceiling the setting itself has. Only the option changes; the estimator's
            // max_bins attribute keeps the user's value.
            if (n >= kFineBinRows) o.max_bins = std::min(2 * o.max_bins, 65535);
            break;
        }
        case Family::Gaminet: {
            auto [max_epochs, learning_rates] = glue::attrs(self, "max_epochs", "learning_rates");
            o.n_pairs = whole_setting(self.attr("interact_num"), "interact_num", 0, 100000);
            // The subnetwork sizes are the terms' capacity: their sum gives a main effect's
            // spline segments and a pair surface's bins per feature.
            o.spline_segments = size_sum(self.attr("subnet_size_main_effect"), "subnet_size_main_effect");
            const long pair_bins = whole_setting(self.attr("max_interaction_bins"), "max_interaction_bins", 2, 65535);
            // The default sizes (20, 20) sum to 40 and are cut to 32 by the default
            // max_interaction_bins. A sum of 1 is raised to 2, the least that max_interaction_bins
            // itself may be.
            o.max_pair_bins = std::max(2, std::min(size_sum(self.attr("subnet_size_interaction"), "subnet_size_interaction"),
                                                   static_cast<int>(pair_bins)));
            // Entry 0 is for the main effects and entry 1 for the pairs; a list of one entry
            // serves both.
            o.rounds = whole_setting(entry(max_epochs, 0, "max_epochs"), "max_epochs", 0, 1000000);
            o.pair_rounds = whole_setting(entry(max_epochs, 1, "max_epochs"), "max_epochs", 0, 1000000);
            o.learning_rate = positive_setting(entry(learning_rates, 0, "learning_rates"), "learning_rates");
            break;
        }
        case Family::Gam: {
            // This family has no setting for pairs, so the count is fixed here instead of being
            // left to the default of the options.
            o.n_pairs = 0;
            o.learning_rate = positive_setting(self.attr("learning_rate"), "learning_rate");
            o.rounds = whole_setting(self.attr("max_rounds"), "max_rounds", 0, 1000000);
            break;
        }
    }
    // The EBM keeps the default shape of AdditiveOptions; the two other families ask for smooth
    // main effects.
    if (family != Family::Ebm) o.shape = core::AdditiveShape::Smooth;
    // This can advance a RandomState that the caller shares, so it has to run once per fit.
    o.seed = seed_of(self.attr("random_state"));
    // One entry per feature: 0 for free, 1 for rising, -1 for falling. The vector needs its full
    // size before monotone runs, which writes by index and does not grow it.
    o.monotone.assign(names.size(), 0);
    monotone(self, names, o.monotone);
    return o;
}

// Takes the transposed array, where row j holds feature j. For 200 rows and 3 features it gives
// three spans of 200 values at offsets 0, 200 and 400. They own nothing, so xt must outlive them,
// and its rows must lie one after another in memory, as by_column makes them.
std::vector<std::span<const double>> columns_of(const py::array_t<double>& xt) {
    std::vector<std::span<const double>> cols;
    const size_t n = xt.shape(1);
    for (long j = 0; j < xt.shape(0); ++j) cols.emplace_back(xt.data() + j * n, n);
    return cols;
}

// x transposed to one contiguous row per feature.
py::array_t<double> by_column(const py::array_t<double>& x) {
    // The transpose alone is a view in which a feature's values still lie a whole row apart.
    // ascontiguousarray lays them out side by side, which the plain offsets in columns_of rely on.
    return py::array_t<double, py::array::c_style | py::array::forcecast>(
        G("np").attr("ascontiguousarray")(py::object(x).attr("T")));
}

py::array_t<double> array_of(const std::vector<double>& v) { return glue::value_array(v); }

// Per column, whether feature_types marks it categorical; ValueError unless it has one
// entry per column.
std::vector<bool> categorical_columns(py::handle self, long p) {
    // Without feature_types every column counts as numeric.
    std::vector<bool> cat(p, false);
    py::object types = self.attr("feature_types");
    if (types.is_none()) return cat;
    py::list t = list_setting(types, "feature_types");
    if (static_cast<long>(t.size()) != p)
        throw py::value_error("feature_types has " + std::to_string(t.size()) + " entries; x has " + std::to_string(p) +
                              " columns");
    // Each entry is turned into text first, so entries of other types do not fail here. Only the
    // exact word categorical sets the flag; any other entry leaves the column numeric.
    for (long j = 0; j < p; ++j) cat[j] = glue::eq(py::str(t[j]), "categorical");
    return cat;
}

// Per column, the code of each value (categorical columns, in sorted order) or None.
py::list category_codes(const py::array_t<double>& x, const std::vector<bool>& cat) {
    // The list keeps one entry per column, with None for numeric ones, so that it can be indexed
    // by column position.
    py::list mapping;
    for (size_t j = 0; j < cat.size(); ++j) {
        if (!cat[j]) {
            mapping.append(py::none());
            continue;
        }
        py::dict m;
        py::object values = G("np").attr("unique")(glue::column_at(x, static_cast<py::ssize_t>(j)));
        long code = 0;
        // unique returns sorted values, so a column of 3, 1, 3 gives {1.0: 0, 3.0: 1}. The keys
        // are Python floats, because x has already been converted to float64.
        for (auto v : values) m[py::float_(py::reinterpret_borrow<py::object>(v))] = code++;
        mapping.append(m);
    }
    return mapping;
}

// Inputs and settings are checked first, then the core fits, and only then are attributes written.
// A refused input therefore leaves the results of an earlier fit as they were.
py::object fit(const Args& a, Family family, bool classifier) {
    py::object self = a.self(), given_names = self.attr("feature_names");
    // -1 accepts any number of columns; at prediction the count is held to that of the fitted
    // shapes.
    auto x = checked_x(a["x"], -1, "x", given_names);
    const long n = x.shape(0), p = x.shape(1);
    Classes c;
    // Two classes are required. The codes are 0 and 1 in the sorted order of the classes, so a
    // positive raw prediction speaks for the second one.
    if (classifier) c = encode_classes(a["y"], n, true);
    py::array_t<double> y = classifier ? c.codes : checked_y(a["y"], n);
    py::list names = names_of(given_names, p);
    core::AdditiveOptions o = options_of(self, family, classifier, names, n);
    // Only the EBM's constructor has feature_types, so the attribute is not read for the others.
    // Reading it before the fit means that a list of the wrong length is refused before the long
    // work starts.
    const std::vector<bool> cat = family == Family::Ebm ? categorical_columns(self, p) : std::vector<bool>(p, false);
    auto xt = by_column(x);
    // cols views xt and ys views y, so both arrays have to stay in scope until the core has
    // returned.
    auto cols = columns_of(xt);
    std::span<const double> ys(y.data(), static_cast<size_t>(n));
    core::AdditiveModel model;
    // The GIL can be released because the lambda uses only spans and C++ options. Anything that
    // touches a Python object must stay outside it.
    model = glue::without_gil([&] { return core::fit_additive(cols, ys, o); });
    py::list cuts, shapes, counts, term_names;
    // The core's shapes come in column order, so j indexes the names too. These entries go into
    // term_names before the pairs, matching the column order of term_contributions.
    for (size_t j = 0; j < model.shapes.size(); ++j) {
        cuts.append(array_of(model.cuts[j]));
        shapes.append(array_of(model.shapes[j]));
        counts.append(array_of(model.bin_weights[j]));
        term_names.append(py::str(names[j]));
    }
    py::list pairs, pair_cuts, pair_shapes;
    for (const auto& t : model.pairs) {
        pairs.append(py::make_tuple(t.first, t.second));
        pair_cuts.append(py::make_tuple(array_of(t.cuts1), array_of(t.cuts2)));
        // k cuts separate k + 1 bins, so 3 and 4 cuts give a 4 x 5 table of 20 values, with the
        // first feature's bins as rows. model_of flattens it again in the same row order.
        pair_shapes.append(array_of(t.values).attr("reshape")(t.cuts1.size() + 1, t.cuts2.size() + 1));
        term_names.append(py::str(names[t.first]) + py::str(" x ") + py::str(names[t.second]));
    }
    // Regressors get no classes_; classes_at reads it to turn codes back into the user's labels.
    if (classifier) self.attr("classes_") = c.classes;
    glue::set_attrs(self, {{"intercept_", py::float_(model.intercept)},
                           {"cuts_", cuts},
                           {"shapes_", shapes},
                           {"bin_counts_", counts},
                           {"pairs_", pairs},
                           {"pair_cuts_", pair_cuts},
                           {"pair_shapes_", pair_shapes},
                           {"feature_names_", names},
                           {"term_names_", term_names},
                           {"n_features_in_", py::int_(p)}});
    if (family == Family::Ebm) {
        // A SimpleNamespace is enough here, as the object carries just the one attribute
        // col_mapping_.
        py::object namespace_type = py::module_::import("types").attr("SimpleNamespace");
        self.attr("preprocessor_") = namespace_type(py::arg("col_mapping_") = category_codes(x, cat));
    }
    // Returning the estimator allows the chained form Model(...).fit(x, y) that the docstring
    // examples use.
    return self;
}

// A fitted attribute's numbers, flattened; ValueError naming the attribute otherwise.
std::vector<double> doubles(py::handle arr, const std::string& what) {
    // ensure gives a null array on failure instead of raising, so the error can name the
    // attribute. The c_style flag makes the data contiguous in row order, so a 4 x 5 table comes
    // out as 20 values, row after row.
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(arr);
    if (!a) throw py::value_error(what + " must hold numbers, got " + glue::repr_text(arr));
    return std::vector<double>(a.data(), a.data() + a.size());
}

// An entry of a fitted list, as a tuple of exactly `size` items.
py::tuple tuple_of(py::handle item, size_t size, const std::string& what) {
    // The conversion accepts any iterable, so a pair that the user has rewritten as the list [0,
    // 2] works as well as a tuple.
    py::tuple t(py::reinterpret_borrow<py::object>(item));
    if (t.size() != size)
        throw py::value_error(what + " must hold " + std::to_string(size) + " items, got " + glue::repr_text(item));
    return t;
}

// The fitted model back from its attributes (read afresh: users may change them).
core::AdditiveModel model_of(py::handle self) {
    // An estimator that was never fitted is refused here, before the reads below would fail on a
    // missing attribute.
    glue::check_fitted(self, "shapes_");
    core::AdditiveModel m;
    m.intercept = glue::as_double(self.attr("intercept_"));
    py::list cuts(self.attr("cuts_")), shapes(self.attr("shapes_"));
    // The sizes are compared before the loop, because it indexes cuts with the positions of
    // shapes.
    if (cuts.size() != shapes.size())
        throw py::value_error("cuts_ has " + std::to_string(cuts.size()) + " entries but shapes_ has " +
                              std::to_string(shapes.size()));
    for (size_t j = 0; j < shapes.size(); ++j) {
        const std::string feature = " of feature " + std::to_string(j);
        m.cuts.push_back(doubles(cuts[j], "cuts_" + feature));
        m.shapes.push_back(doubles(shapes[j], "shapes_" + feature));
        // The bins between and outside k cuts number k + 1, and each needs its value. An edited
        // shapes_ of another length would otherwise leave a bin without one.
        if (m.shapes.back().size() != m.cuts.back().size() + 1)
            throw py::value_error("shapes_ and cuts_" + feature + " do not match");
    }
    py::list pairs(self.attr("pairs_")), pair_cuts(self.attr("pair_cuts_")), pair_shapes(self.attr("pair_shapes_"));
    if (pair_cuts.size() != pairs.size() || pair_shapes.size() != pairs.size())
        throw py::value_error("pairs_, pair_cuts_ and pair_shapes_ must have one entry per pair term");
    for (size_t k = 0; k < pairs.size(); ++k) {
        const std::string term = "pair term " + std::to_string(k);
        core::PairTerm t;
        py::tuple idx = tuple_of(pairs[k], 2, "pairs_ entry " + std::to_string(k));
        // The positions are held as 64-bit integers until the range check has passed; narrowing
        // them to int first could turn a huge value into a valid-looking one.
        const int64_t a = glue::integer_of(idx[0], "pairs_ entries"), b = glue::integer_of(idx[1], "pairs_ entries");
        const auto p = static_cast<int64_t>(m.shapes.size());
        // p is the number of main effects just read. With three features, 0 to 2 are valid, and
        // negative positions are refused rather than counted from the end.
        if (a < 0 || b < 0 || a >= p || b >= p)
            throw py::value_error("pairs_ entry " + std::to_string(k) + " names a feature outside the " + std::to_string(p));
        t.first = static_cast<int>(a);
        t.second = static_cast<int>(b);
        py::tuple c = tuple_of(pair_cuts[k], 2, "pair_cuts_ entry " + std::to_string(k));
        t.cuts1 = doubles(c[0], "pair_cuts_ of " + term);
        t.cuts2 = doubles(c[1], "pair_cuts_ of " + term);
        t.values = doubles(pair_shapes[k], "pair_shapes_ of " + term);
        // Only the number of values is compared, since doubles has flattened the table. A surface
        // with 3 and 4 cuts needs 4 * 5 = 20.
        if (t.values.size() != (t.cuts1.size() + 1) * (t.cuts2.size() + 1))
            throw py::value_error(term + " does not match its bins");
        m.pairs.push_back(std::move(t));
    }
    return m;
}

// Per row the raw prediction and, with `with_terms`, the n x terms contributions (main
// effects in feature order, then the pairs); each row is binned once per feature.
std::pair<py::array_t<double>, py::array_t<double>> predicted(py::object self, py::handle x_in, bool with_terms) {
    // The model is rebuilt on each call, so its cost comes with every prediction, and an edit to a
    // fitted attribute takes effect at the next one.
    core::AdditiveModel m = model_of(self);
    auto x = checked_x(x_in, static_cast<long>(m.shapes.size()), "x", self.attr("feature_names"));
    const size_t n = x.shape(0), p = x.shape(1), t = m.shapes.size() + m.pairs.size();
    // Without terms the second array gets zero rows and its span is empty, which spares the memory
    // of n x t numbers when only the raw prediction is wanted.
    py::array_t<double> raw(n), terms(with_terms ? std::vector<size_t>{n, t} : std::vector<size_t>{0, t});
    std::span<const double> xs(x.data(), n * p);
    std::span<double> rs(raw.mutable_data(), n), ts(terms.mutable_data(), with_terms ? n * t : 0);
    // The spans point into x, raw and terms, which this scope keeps alive while the GIL is
    // released.
    glue::without_gil([&] { core::additive_predict(m, xs, n, rs, ts); });
    return {raw, terms};
}

py::object terms(py::object self, py::handle x) { return predicted(self, x, true).second; }

py::object raw(py::object self, py::handle x) { return predicted(self, x, false).first; }

// The raw prediction is the log-odds of the second class, so 0 gives the row 0.5, 0.5.
py::object probability(py::object self, py::handle x) {
    return logistic_columns(raw(self, x));
}

void define(py::module_& m, const char* name, Family family, bool classifier, const std::string& sig, const std::string& doc) {
    py::object cls = new_estimator(m, name, classifier, sig, doc.c_str());
    // family and classifier are captured by value, because the method is called long after define
    // has returned.
    glue::def_method(cls, "fit(self, x, y)", [family, classifier](const Args& a) { return fit(a, family, classifier); },
                     kFitDoc);
    glue::def_method(cls, "term_contributions(self, x)", [](const Args& a) -> py::object { return terms(a.self(), a["x"]); },
                     kTermsDoc.c_str());
    glue::def_method(cls, "decision_function(self, x)", [](const Args& a) { return raw(a.self(), a["x"]); }, kDecisionDoc.c_str());
    if (classifier) {
        glue::def_method(cls, "predict_proba(self, x)", [](const Args& a) { return probability(a.self(), a["x"]); },
                         kProbaDoc.c_str());
        // The class comes from the sign of the raw prediction, which is the same as a probability
        // above one half but needs no exponential.
        glue::def_method(cls, "predict(self, x)", [](const Args& a) { return classes_from_raw(a.self(), raw(a.self(), a["x"])); },
                         kPredictDoc.c_str());
    } else {
        // A regressor has no link function to undo, so predict and decision_function return the
        // same numbers.
        glue::def_method(cls, "predict(self, x)", [](const Args& a) { return raw(a.self(), a["x"]); }, kPredictDoc.c_str());
    }
}

}  // namespace

// How every family fits, after its own description.
constexpr const char* kFitting = R"doc(

Shape functions per feature on quantile bins (at most max_bins), fitted by cyclic
boosting: each round takes one step per term (for classes, all from the derivatives
at the round's start). Four fits, each holding out its own 15% of the rows (drawn
from random_state), keep the round of least held-out loss (stopping 50 rounds after
the last gain); the model is their mean. After fit, intercept_ plus the row sums of
term_contributions(x) give decision_function(x) (log-odds for classes).
Monotonicity lists name features (or give positions) whose shape functions are made
monotone; names are those of feature_names, else X0, X1, ...

Parameters
----------
)doc";

// The settings every family shares, and what a fit keeps.
constexpr const char* kMonotone = R"doc(mono_increasing_list : Names or list of Int, default ()
    Features whose shape function rises (or stays) as the value grows.
mono_decreasing_list : Names or list of Int, default ()
    Features whose shape function falls (or stays) as the value grows.
feature_names : Names or None, default None
    The names of the columns of x; None gives "X0", "X1", ...
)doc";
constexpr const char* kFittedTerms = R"doc(random_state : Seed, default 0
    The seed of the held-out draws (and of the EBM's random cuts).

Attributes
----------
intercept_ : float
term_names_ : list of str
    The terms: the feature names, then the pairs as "a x b".
cuts_, shapes_ : list of numpy.ndarray
    Per feature, the bin edges and the shape function's value in each bin.
pairs_ : list of tuple
    The feature positions of each pair term.

Raises
------
FeatureError
    A monotonicity list names no feature.

Examples
--------
>>> import numpy as np
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(200, 3))
)doc";

// The order of the pieces matters: kFitting ends with the heading of the parameter section, so the
// family's settings must follow it, and kFittedTerms ends inside the examples with the making of
// x, which the class's own example continues.
std::string additive_doc(const char* description, const char* own_settings, const char* example) {
    return std::string(description) + kFitting + own_settings + kMonotone + kFittedTerms + example;
}

// Each family's description and own settings.
constexpr const char* kEbmDoc =
    "An explainable boosting machine: main effects, then at most `interactions` pairs.\n"
    "\n"
    "The pairs are the strongest ones (those whose gain stands well above noise's), on 2-D\n"
    "bins (at most max_interaction_bins per feature); each term is boosted for at most\n"
    "max_rounds. A main-effect step splits the feature's bins at a random cut (so the shapes\n"
    "are fine steps that average out the noise). A pair step is a small tree on the pair's bins;\n"
    "a classifier's cuts them at random on one feature, then each half on the other, at four\n"
    "times the learning rate.";
// The defaults quoted here are plain text and repeat those of ebm_sig in register_additive, so a
// changed default has to be edited in both places.
constexpr const char* kEbmSettings =
    "interactions : Int, default 10\n"
    "    The most pair terms (0: main effects only).\n"
    "max_bins : Int, default 256\n"
    "    The most bins of a feature's main effect; from 50,000 rows on, twice as many\n"
    "    (finer shapes pay off only with many rows).\n"
    "max_interaction_bins : Int, default 128\n"
    "    The most bins per feature of a pair surface.\n"
    "learning_rate : Number, default 0.04\n"
    "    The step size of each round, above zero (a classifier's pair's: four times as large,\n"
    "    at most 1.5 shared among the pairs).\n"
    "max_rounds : Int, default 5000\n"
    "    The most boosting rounds.\n"
    "feature_types : list of str or None, default None\n"
    "    One entry per column; \"categorical\" takes the column's values as categories.\n";
constexpr const char* kNetDoc =
    "A GAMINet-style model: smooth main effects, then at most interact_num pairs.\n"
    "\n"
    "The pairs are the strongest ones (those whose gain stands well above noise's).\n"
    "A main-effect step is a penalised cubic spline over the feature's bins; a pair step a\n"
    "small tree on the pair's 2-D bins. max_epochs gives the most boosting rounds of the\n"
    "main effects and of the pairs, learning_rates[0] the step size. The subnetwork sizes\n"
    "set the terms' capacity: the sum of subnet_size_main_effect is the number of spline\n"
    "segments of each main effect (at most its bins less 3), the sum of\n"
    "subnet_size_interaction the bins per feature of each pair surface (at most\n"
    "max_interaction_bins).";
// These defaults repeat those of net_sig. The two lists of sizes count only through their sums, so
// (20, 20) and (40,) describe the same model.
constexpr const char* kNetSettings =
    "interact_num : Int, default 10\n"
    "    The most pair terms (0: main effects only).\n"
    "subnet_size_main_effect : list of Int, default (20,)\n"
    "    Its sum: the spline segments of each main effect.\n"
    "subnet_size_interaction : list of Int, default (20, 20)\n"
    "    Its sum: the bins per feature of each pair surface.\n"
    "max_epochs : (Int, Int), default (300, 300)\n"
    "    The most rounds of the main effects and of the pairs.\n"
    "learning_rates : (Number, Number), default (0.02, 0.02)\n"
    "    The first is the step size of each round, above zero.\n"
    "max_bins : Int, default 256\n"
    "    The most bins of a feature's main effect.\n"
    "max_interaction_bins : Int, default 32\n"
    "    The most bins per feature of a pair surface.\n";
constexpr const char* kGamDoc =
    "A generalised additive model of main effects only.\n"
    "\n"
    "Each main effect is a penalised cubic spline over the feature's bins.";
// The settings of monotonicity, names and seed are absent because additive_doc appends them for
// all families.
constexpr const char* kGamSettings =
    "max_bins : Int, default 256\n"
    "    The most bins of a feature's main effect.\n"
    "learning_rate : Number, default 0.02\n"
    "    The step size of each round, above zero.\n"
    "max_rounds : Int, default 300\n"
    "    The most boosting rounds.\n";

// One class of a family: its docstring from the family's texts, its example fitting `model`
// (its name and settings) on a response `y` that has main effects and a pair.
void define_documented(py::module_& m, Family family, bool classifier, const char* sig, const char* doc,
                       const char* settings, const std::string& name, const std::string& fitted) {
    // x has three columns, so a GAM shows 3 terms. The other families are given a limit of one
    // pair, and the response is built to have one, hence 4.
    const std::string example = ">>> from orvex.models import " + name + "\n" +
                                (classifier ? ">>> y = (x[:, 0] + x[:, 2] > 1).astype(int)\n"
                                            : ">>> y = x[:, 0] * x[:, 1] + x[:, 2]\n") +
                                ">>> model = " + name + "(" + fitted + ").fit(x, y)\n" + ">>> len(model.term_names_)\n" +
                                (family == Family::Gam ? "3\n" : "4\n");
    define(m, name.c_str(), family, classifier, sig, additive_doc(doc, settings, example.c_str()));
}

// The parameter names in these signatures become the attributes that options_of and fit read, so
// renaming one here means renaming it there.
void register_additive(py::module_& m) {
    const char* ebm_sig =
        "__init__(self, interactions=10, max_bins=256, max_interaction_bins=128, learning_rate=0.04, max_rounds=5000, "
        "mono_increasing_list=(), mono_decreasing_list=(), feature_names=None, feature_types=None, random_state=0)";
    const char* net_sig =
        "__init__(self, interact_num=10, subnet_size_main_effect=(20,), subnet_size_interaction=(20, 20), "
        "max_epochs=(300, 300), learning_rates=(0.02, 0.02), mono_increasing_list=(), mono_decreasing_list=(), "
        "feature_names=None, max_bins=256, max_interaction_bins=32, random_state=0)";
    const char* gam_sig =
        "__init__(self, max_bins=256, learning_rate=0.02, max_rounds=300, mono_increasing_list=(), "
        "mono_decreasing_list=(), feature_names=None, random_state=0)";
    // The entries below are filled by position, and five of the members are plain strings, so a
    // swapped pair would compile without complaint.
    struct Texts {
        Family family;
        const char *sig, *doc, *settings, *name, *fitted;
    };
    const Texts families[] = {
        {Family::Ebm, ebm_sig, kEbmDoc, kEbmSettings, "ExplainableBoosting", "interactions=1, max_rounds=100"},
        {Family::Gaminet, net_sig, kNetDoc, kNetSettings, "GAMINet", "interact_num=1, max_epochs=(50, 50)"},
        {Family::Gam, gam_sig, kGamDoc, kGamSettings, "GAM", "max_rounds=50"}};
    // Three families times two kinds make six classes; the second entry, for instance, gives
    // GAMINetRegressor and then GAMINetClassifier.
    for (const Texts& t : families)
        for (bool classifier : {false, true})
            define_documented(m, t.family, classifier, t.sig, t.doc, t.settings,
                              std::string(t.name) + (classifier ? "Classifier" : "Regressor"), t.fitted);
}

}  // namespace orvex::models
