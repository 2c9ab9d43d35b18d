// Interpretation results of a registered model: per family the objects and dicts the
// interpretation views read, computed from the model on the experiment's split.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "glue/ui.hpp"
#include "module.hpp"
#include "shared/family.hpp"
#include "shared/kept_state.hpp"
#include "shared/levels.hpp"

namespace orvex::experiment {

namespace {

using glue::truth;

// The cost of a pair grows with the square of this: two number columns give a mesh of 100 x 100 =
// 10,000 rows for the model to evaluate.
constexpr int kGrid = 100;        // grid points of an effect curve and of each pair axis
// Every permutation costs one scoring of the model, so 10 features take 10 x 5 + 1 = 51 scorings,
// the extra one being the unshuffled base.
constexpr int kRepeats = 5;       // permutations per feature
constexpr int kDensityBins = 20;  // histogram bins of a feature's density

py::object np() { return G("np"); }

using shared::Family;

// The model family, as the class's _get_model_name names it.
Family family_of(py::handle self, py::handle pipeline) {
    // The method is called through Python and not as the C++ function, so a subclass that replaces
    // _get_model_name decides which branch is taken here.
    return shared::family_of_key(py::str(self.attr("_get_model_name")(pipeline)).cast<std::string>());
}

// The families whose model is a sum of per-term shapes.
bool additive(Family f) { return f == Family::EBM || f == Family::GAMINet || f == Family::GAM; }

// The views walk the feature names and index columns of data.x by their positions: both
// can be changed by hand, so they must still agree.
void require_columns(py::handle self) {
    auto [x, feature_names] = data_attrs(self, "x", "feature_names");
    py::tuple shape = np().attr("shape")(x);
    const size_t names = py::len(feature_names);
    // The size test comes first and guards shape[1], so a one-dimensional x is refused with the
    // same message. A shape of (300, 3) with two names is refused too.
    if (shape.size() != 2 || shape[1].cast<size_t>() != names)
        throw py::value_error("data.x has shape " + glue::repr_text(shape) + " but data.feature_names holds " +
                              std::to_string(names) + " names");
}

py::object train_x(py::handle self) {
    // The check comes before the rows are cut, so callers may match columns to names by position
    // without testing again.
    require_columns(self);
    return np().attr("take")(self.attr("data").attr("x"), self.attr("tr_idx"), py::arg("axis") = 0);
}

// Whether each of the p columns is categorical, as the data set tells.
std::vector<bool> categorical_columns(py::handle self, long p) {
    // The data set lists its categorical columns by index. With p = 3 and the list [1] the result
    // is false, true, false.
    py::list cats(self.attr("data").attr("cfeature_index_list"));
    std::vector<bool> cat;
    for (long j = 0; j < p; ++j) cat.push_back(cats.contains(py::int_(j)));
    return cat;
}

std::vector<double> doubles(py::handle values) {
    // The values are copied into a vector while the array is still held, so the result outlives
    // it. An array with more dimensions comes out flat, which tree_local counts on.
    glue::F64Array a = glue::as_f64(values);
    return {a.data(), a.data() + a.size()};
}

// The term's values on rows that are 0 but for the given columns (column, its values;
// all as long as the first).
py::object term_on(py::handle est, long p, long term, const std::vector<std::pair<long, std::vector<double>>>& cols) {
    const size_t n = cols.empty() ? 0 : cols[0].second.size();
    // numpy hands this memory out unfilled, so the zeros have to be written before the given
    // columns are laid over them.
    py::array_t<double> x({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(p)});
    double* d = x.mutable_data();
    std::fill(d, d + n * p, 0.0);
    for (const auto& [c, values] : cols) {
        // The write below goes straight into the buffer without a bounds test of its own, so a
        // column number from the model must be refused here if it lies outside the row.
        if (c < 0 || c >= p)
            throw py::index_error("index " + std::to_string(c) + " is out of bounds for axis 1 with size " +
                                  std::to_string(p));
        // Cell (i, c) sits at i * p + c, as the rows lie one after another. The double bound
        // leaves zeros where a later column is shorter than the first and drops what is longer.
        for (size_t i = 0; i < n && i < values.size(); ++i) d[i * p + c] = values[i];
    }
    return glue::column_at(est.attr("term_contributions")(x), term);
}

// A column's range and the grid of kGrid points over it.
struct Axis {
    // lo and hi are the ends to be drawn and need not be the ends of the grid: pair_axis sets them
    // half a code outside for coded columns.
    py::object lo, hi, grid;
};
Axis axis_of(py::handle col) {
    py::object lo = col.attr("min")(), hi = col.attr("max")();
    // linspace includes both ends, so the first and last grid points are the column's minimum and
    // maximum. A constant column gives kGrid equal points.
    return {lo, hi, np().attr("linspace")(lo, hi, kGrid)};
}

// The number of distinct values, as numpy's unique counts them (every NaN one value).
long distinct_count(py::handle col) {
    std::vector<double> v = doubles(col);
    // NaN compares false with everything, which breaks the ordering std::sort relies on, so the
    // NaN values are moved behind the numbers and cut off before sorting.
    const auto numbers = std::partition(v.begin(), v.end(), [](double x) { return !std::isnan(x); });
    const bool any_nan = numbers != v.end();
    v.erase(numbers, v.end());
    std::sort(v.begin(), v.end());
    // For 2, NaN, 1, 2, NaN the sorted numbers 1, 2, 2 hold two distinct values, and the NaN
    // values together add one, giving 3.
    return static_cast<long>(std::unique(v.begin(), v.end()) - v.begin()) + (any_nan ? 1 : 0);
}

// {"names": bin edges (or the categories), "scores": shares of the training rows}.
py::dict density(py::object col, bool cat) {
    py::dict d;
    if (cat) {
        py::tuple u = np().attr("unique")(col, py::arg("return_counts") = true);
        d["names"] = u[0];
        // Dividing the counts by the column's length makes them shares: 60 rows of a category
        // among 240 give 0.25.
        d["scores"] = py::object(u[1]) / py::float_(static_cast<double>(py::len(col)));
    } else {
        // A column with 3 distinct values gets 3 bins and one with 500 gets 20. The lower bound
        // keeps an empty column at one bin, because numpy refuses to make zero bins.
        const long bins = std::max<long>(1, std::min<long>(kDensityBins, distinct_count(col)));
        py::tuple h = np().attr("histogram")(col, py::arg("bins") = bins);
        // h[1] holds the bin edges, one more than there are bins, so here "names" is one longer
        // than "scores"; with categories the two have equal length.
        d["names"] = h[1];
        d["scores"] = py::object(h[0]) / py::float_(static_cast<double>(py::len(col)));
    }
    return d;
}

// Mean absolute contribution of each term on the training rows.
py::object term_importance(py::handle est, py::object xtr) {
    // The absolute value is taken before the mean, so contributions of 2 and -2 give an importance
    // of 2 instead of cancelling to 0. The result has one number per term: the features first,
    // then the pairs.
    return np().attr("abs")(est.attr("term_contributions")(xtr)).attr("mean")(py::arg("axis") = 0);
}

py::object predict_func(py::handle est, long term) {
    // The estimator and the term number travel in the closure's state, which keeps the estimator
    // alive as long as the function is held. The term is computed when the function is called, on
    // whole rows with all the feature columns.
    return glue::make_closure("predict_func(x)", py::make_tuple(est, term), [](const Args& a) -> py::object {
        py::tuple st = py::reinterpret_borrow<py::tuple>(a.state());
        return glue::column_at(st[0].attr("term_contributions")(a["x"]), st[1].cast<long>());
    });
}

// A pair of features as the result keeps it: the two names, never one joined text (a name
// may itself hold " x "); and as it is listed, "a x b".
struct PairNames {
    py::tuple key;
    py::str listed;
};
PairNames pair_names(py::handle names, py::handle pair) {
    // Both casts borrow without a type check, so the caller must pass a real list of names and a
    // real tuple of two positions.
    py::tuple t = py::reinterpret_borrow<py::tuple>(pair);
    py::list n = py::reinterpret_borrow<py::list>(names);
    py::object a = n[t[0].cast<long>()], b = n[t[1].cast<long>()];
    // With the names a, b, c and the pair (0, 2), key is the tuple ("a", "c") and listed is "a x
    // c".
    return {py::make_tuple(a, b), py::str(glue::str_text(a) + " x " + glue::str_text(b))};
}

struct Interpreted {
    py::object result;
    // pairs and keys must grow together: ravivedir_single joins them by position.
    py::list features, pairs, keys;  // pairs listed as texts, keys the pairs as stored
};

// What the additive families read of the training rows.
struct Train {
    py::list names;
    py::object x, importance;
    // p is the number of features and also the number of the first pair term: importance[p + k]
    // belongs to the k-th pair.
    long p = 0;
};
Train train_of(py::handle self, py::handle est) {
    Train t;
    t.names = feature_list(self);
    // train_x throws when the columns and names disagree, so from here on p is both the number of
    // names and the number of columns.
    t.x = train_x(self);
    t.p = static_cast<long>(py::len(t.names));
    t.importance = term_importance(est, t.x);
    return t;
}

// Each column's kind as the views read it: the model's own feature_types (`given`) when
// it has one per feature, else the data set's kinds (as training through the experiment
// sets them).
std::vector<bool> ebm_kinds(py::handle self, py::handle given, long p) {
    std::vector<bool> cat;
    if (py::isinstance<py::list>(given) || py::isinstance<py::tuple>(given)) {
        // A list of another length is ignored as a whole, not padded: cat stays empty and the data
        // set's kinds fill it below. Within a list that fits, everything other than "categorical"
        // counts as continuous.
        py::list kinds = new_list(given);
        if (static_cast<long>(kinds.size()) == p)
            for (py::handle k : kinds) cat.push_back(glue::eq(py::str(k), "categorical"));
    }
    if (static_cast<long>(cat.size()) != p) cat = categorical_columns(self, p);
    return cat;
}

// The estimator the views read: it must tell each column's kind (feature_types) and the
// categories of each categorical column (preprocessor_.col_mapping_, from the training
// rows the effect values are computed on). A model fitted by hand may lack them: its
// copy then gets them, and the model itself stays as the user left it. `categories`
// holds each categorical column's sorted values (None for the others).
py::object ebm_view(py::object est, py::handle given_types, const std::vector<bool>& cat,
                    const std::vector<py::object>& categories) {
    py::list types, mapping;
    for (size_t j = 0; j < cat.size(); ++j) {
        // One entry per feature goes into both lists, None being the mapping of a continuous
        // column, so position j means the same feature in each.
        types.append(cat[j] ? "categorical" : "continuous");
        if (!cat[j]) {
            mapping.append(py::none());
            continue;
        }
        py::dict m;
        long code = 0;
        // Codes are given in sorted order starting at 0: the categories 1, 3, 7 become {1.0: 0,
        // 3.0: 1, 7.0: 2}. The keys are made floats to match the values of the numeric training
        // rows.
        for (py::handle v : categories.at(j)) m[py::float_(py::reinterpret_borrow<py::object>(v))] = code++;
        mapping.append(m);
    }
    // The type is tested before the values, so equal entries held in another container do not
    // count as the same and lead to a copy.
    auto same = [](py::handle have, py::handle want) { return py::isinstance<py::list>(have) && glue::eq(have, want); };
    py::object pre = glue::attr_or_none(est, "preprocessor_");
    py::object have_mapping = pre.is_none() ? py::none() : glue::attr_or_none(pre, "col_mapping_");
    // A model that already carries both in the expected form is returned itself; the copy is made
    // only when something differs.
    if (same(given_types, types) && same(have_mapping, mapping)) return est;
    // The copy is shallow, so the view shares its fitted parts with the model. Setting an
    // attribute on the view is fine, but changing a shared object in place would reach the user's
    // model.
    py::object view = py::module_::import("copy").attr("copy")(est);
    // A new object holds the mapping for that reason: writing col_mapping_ into the existing
    // preprocessor would alter the one the model uses.
    py::object own_pre = glue::ui::empty_namespace();
    glue::set_attrs(own_pre, {{"col_mapping_", mapping}});
    glue::set_attrs(view, {{"feature_types", types}, {"preprocessor_", own_pre}});
    return view;
}

Interpreted explain_ebm(py::handle self, py::object est) {
    const Train t = train_of(self, est);
    // The raw attribute is kept beside the kinds derived from it, because ebm_view has to compare
    // the model's own value with the list it wants.
    py::object given_types = glue::attr_or_none(est, "feature_types");
    const std::vector<bool> cat = ebm_kinds(self, given_types, t.p);
    py::object lo = t.x.attr("min")(py::arg("axis") = 0), hi = t.x.attr("max")(py::arg("axis") = 0);
    py::dict main, inter;
    // Filled by the loop below for the categorical columns. ebm_view reads it, so it must run
    // after that loop.
    std::vector<py::object> categories(t.p, py::none());
    Interpreted out;
    for (long j = 0; j < t.p; ++j) {
        py::dict item;
        item["fidx"] = glue::list_of({py::int_(j)});
        // The closure gets the model itself and not the view made later, so the effects come from
        // the estimator the user registered.
        item["predict_func"] = predict_func(est, j);
        item["importance"] = py::float_(t.importance[py::int_(j)]);
        py::object col = glue::column_at(t.x, j);
        if (cat[j]) {
            categories[j] = np().attr("unique")(col);
            // The term is evaluated once per category, so values[i] is the effect of the i-th
            // category in sorted order.
            item["values"] = term_on(est, t.p, j, {{j, doubles(categories[j])}});
        }
        item["density"] = density(col, cat[j]);
        main[t.names[j]] = item;
        // A feature whose contribution is 0 on all training rows keeps its entry in main but is
        // left out of the list of active features.
        if (py::float_(t.importance[py::int_(j)]).cast<double>() > 0) out.features.append(t.names[j]);
    }
    py::list pairs = est.attr("pairs_");
    for (size_t k = 0; k < pairs.size(); ++k) {
        py::tuple pair = pairs[k];
        py::dict item;
        item["fidx"] = glue::list_of({pair[0], pair[1]});
        // The columns of the contributions hold the p features and then the pairs, so with p = 3
        // the second pair (k = 1) is column 4.
        item["predict_func"] = predict_func(est, t.p + k);
        item["importance"] = py::float_(t.importance[py::int_(t.p + k)]);
        const PairNames named = pair_names(t.names, pair);
        inter[named.key] = item;
        out.pairs.append(named.listed);
        out.keys.append(named.key);
    }
    out.result = glue::ui::empty_namespace();
    // The result is an object with attributes, where the GAMINet and GAM branches return dicts;
    // code that reads it has to know the family.
    glue::set_attrs(out.result, {{"feature_names_", new_list(t.names)},
                                 {"main_effect_", main},
                                 {"interaction_", inter},
                                 {"estimator", ebm_view(est, given_types, cat, categories)},
                                 {"n_features_in_", py::int_(t.p)},
                                 {"min_value_", lo},
                                 {"max_value_", hi}});
    return out;
}

// GAMINet items (gaminet) or the GAM "effect" items (gam) of each feature.
py::dict main_items(py::handle self, py::object est, const Train& t, bool gaminet, py::list& active) {
    // Serves two families whose readers expect different keys: type and importance for GAMINet,
    // feature_type and feature_importance for GAM. The computation is the same, so a change to the
    // values affects both.
    const std::vector<bool> cats = categorical_columns(self, t.p);
    py::dict items;
    for (long j = 0; j < t.p; ++j) {
        py::object col = glue::column_at(t.x, j);
        const bool cat = cats[j];
        // A categorical column is evaluated at the codes that occur in training, a number column
        // at the kGrid points of its range.
        py::object inputs = cat ? np().attr("unique")(col) : axis_of(col).grid;
        py::dict item;
        if (gaminet) {
            item["type"] = cat ? "categorical" : "continuous";
            item["importance"] = py::float_(t.importance[py::int_(j)]);
        } else {
            item["feature_type"] = cat ? "categorical" : "numerical";
            item["feature_importance"] = py::float_(t.importance[py::int_(j)]);
        }
        item["inputs"] = inputs;
        // Evaluated at exactly these inputs, so outputs[i] belongs to inputs[i].
        item["outputs"] = term_on(est, t.p, j, {{j, doubles(inputs)}});
        item["density"] = density(col, cat);
        if (gaminet && cat) {
            item["input_ticks"] = inputs;
            py::list labels;
            // The codes are held as floats; going through an integer makes the label of 2.0 read
            // "2".
            for (auto v : inputs) labels.append(py::str(py::int_(py::reinterpret_borrow<py::object>(v))));
            item["input_labels"] = labels;
        }
        items[t.names[j]] = item;
        // Features with no effect on the training rows stay in items but are not listed as active.
        if (py::float_(t.importance[py::int_(j)]).cast<double>() > 0) active.append(t.names[j]);
    }
    return items;
}

// A pair's axis: a number column's kGrid points from its minimum to its maximum; a coded
// column's codes, each the centre of its own band (the extent half a code beyond the ends).
Axis pair_axis(py::handle col, bool coded) {
    if (coded) {
        // Non-finite entries are dropped first, since a NaN code would become the last one and
        // turn the upper end into NaN.
        py::object codes = np().attr("unique")(col[np().attr("isfinite")(col)]);
        if (py::len(codes) > 0) {
            py::object half = py::float_(0.5);
            // The codes 0, 1, 2 give the extent -0.5 to 2.5: three bands of width 1 with a code at
            // the centre of each.
            return {py::object(codes[py::int_(0)]) - half, py::object(codes[py::int_(-1)]) + half, codes};
        }
    }
    return axis_of(col);
}

// The pair's term on the mesh of its two axes (the second from high to low).
py::dict pair_item(py::handle est, const Train& t, const std::vector<bool>& cats, long term, long a, long b) {
    // The column numbers come from the model's pairs, so they are tested against the list before
    // it is indexed.
    auto coded = [&](long j) { return j >= 0 && static_cast<size_t>(j) < cats.size() && cats[j]; };
    const Axis first = pair_axis(glue::column_at(t.x, a), coded(a)),
               second = pair_axis(glue::column_at(t.x, b), coded(b));
    // Row 0 of the outputs thus belongs to the highest value of the second feature, and input2 is
    // stored in the same descending order.
    py::object high_to_low = glue::reversed_view(second.grid);
    const std::vector<double> ga = doubles(first.grid), gb = doubles(high_to_low);
    std::vector<double> va, vb;  // the mesh's rows one after another, as numpy's meshgrid lays them
    // The second feature is the outer loop. With ga = 0, 1 and gb = 5, 4 this gives va = 0, 1, 0,
    // 1 and vb = 5, 5, 4, 4.
    for (double y : gb)
        for (double x : ga) {
            va.push_back(x);
            vb.push_back(y);
        }
    py::object values = term_on(est, t.p, term, {{a, va}, {b, vb}});
    py::dict item;
    item["type"] = "pairwise";
    item["feature_name1"] = t.names[a];
    item["feature_name2"] = t.names[b];
    item["importance"] = py::float_(t.importance[py::int_(term)]);
    item["input1"] = first.grid;
    item["input2"] = high_to_low;
    // The shape must follow the loops above: a row per value of the second feature and a column
    // per value of the first, so outputs[i][j] belongs to gb[i] and ga[j].
    item["outputs"] = values.attr("reshape")(gb.size(), ga.size());
    // The extent runs from low to high on both axes, although input2 runs downwards.
    item["axis_extent"] = glue::list_of({first.lo, first.hi, second.lo, second.hi});
    return item;
}

Interpreted explain_gaminet(py::handle self, py::object est) {
    Interpreted out;
    const Train t = train_of(self, est);
    py::dict items = main_items(self, est, t, true, out.features);
    const std::vector<bool> cats = categorical_columns(self, t.p);
    py::list pairs = est.attr("pairs_");
    for (size_t k = 0; k < pairs.size(); ++k) {
        py::tuple pair = pairs[k];
        // Pair terms follow the p feature terms, hence p + k; the two positions say which columns
        // of the training rows span the mesh.
        py::dict item = pair_item(est, t, cats, t.p + static_cast<long>(k), pair[0].cast<long>(), pair[1].cast<long>());
        const PairNames named = pair_names(t.names, pair);
        // Pairs go into the same dict as the features, told apart by their key: a feature's name
        // or a tuple of two names.
        items[named.key] = item;
        out.pairs.append(named.listed);
        out.keys.append(named.key);
    }
    out.result = items;
    return out;
}

Interpreted explain_gam(py::handle self, py::object est) {
    Interpreted out;
    py::dict result;
    // A GAM is read through its feature terms alone, so pairs and keys stay empty and the items
    // sit under the single key "effect".
    result["effect"] = main_items(self, est, train_of(self, est), false, out.features);
    out.result = result;
    return out;
}

// The model's local linear models on data.x, with the names cut to 10 characters.
py::object llm_of(py::handle self, py::object est) {
    auto [x, truncated_columns_dict_10, feature_names] =
        data_attrs(self, "x", "truncated_columns_dict_10", "feature_names");
    // The dict maps a full feature name to its short form, so every name in feature_names needs an
    // entry; a missing one raises a KeyError.
    py::dict trunc = truncated_columns_dict_10;
    py::list names_10;
    for (auto n : py::list(feature_names)) names_10.append(trunc[n]);
    // The local models are taken over all rows of data.x, training and test, unlike the additive
    // families, which read the training rows.
    return est.attr("local_linear_models")(x, names_10);
}

py::dict tree_record(py::handle self, py::object est) {
    // Two objects are read: the fitted tree estimator, which holds the criterion, and its tree_
    // with the node arrays. ravivedir_local_tree builds its result from this same record.
    py::object inner = est.attr("estimator_"), tree = est.attr("tree_");
    py::dict r;
    r["tree"] = inner;
    r["feature_names"] = feature_list(self);
    r["max_depth"] = tree.attr("max_depth");
    r["children_left"] = tree.attr("children_left");
    r["children_right"] = tree.attr("children_right");
    r["criterion"] = inner.attr("criterion");
    return r;
}

// The features some split of the tree uses, in the data set's order.
py::list tree_features(py::handle self, py::handle est) {
    // scikit-learn marks a leaf with a negative feature number, so leaves match no column. The
    // array 1, -2, 0, -2, -2 means that features 0 and 1 are used.
    const std::vector<int64_t> split_on = glue::integers_of(est.attr("tree_").attr("feature"), "tree_.feature");
    py::list names = feature_list(self), used;
    for (size_t j = 0; j < names.size(); ++j)
        if (std::find(split_on.begin(), split_on.end(), static_cast<int64_t>(j)) != split_on.end())
            used.append(names[j]);
    return used;
}

py::object ravivedir_single(const Args& a) {
    py::object self = a.self(), model = a["model"];
    const Model m = registered_model(self, model);
    const Family fam = family_of(self, m.pipeline);
    // A family without a branch below keeps empty lists and gets None as its result, which is
    // stored like any other.
    Interpreted it;
    if (fam == Family::EBM) it = explain_ebm(self, m.estimator);
    else if (fam == Family::GAMINet) it = explain_gaminet(self, m.estimator);
    else if (fam == Family::GAM) it = explain_gam(self, m.estimator);
    else if (fam == Family::ReluDNN) {
        // The network's local models use all the features, so the whole list counts as active.
        it.result = llm_of(self, m.estimator);
        it.features = feature_list(self);
    } else if (fam == Family::Tree) {
        it.result = tree_record(self, m.estimator);
        it.features = tree_features(self, m.estimator);
    } else if (fam == Family::GLM) {
        // Asked through the Python method, so an override is respected. For a GLM ravivedir_ei
        // computes the coefficients directly and does not come back here, so the two do not call
        // each other in a circle.
        it.result = self.attr("ravivedir_ei")(model);
        it.features = feature_list(self);
    } else {
        it.result = py::none();
    }
    py::dict trunc;
    // Each stored pair key to its listed text.
    for (size_t k = 0; k < it.pairs.size(); ++k) trunc[it.keys[k]] = it.pairs[k];
    // The four values are finished before the first is stored, so an error while computing leaves
    // the results kept earlier untouched.
    const std::pair<const char*, py::object> kept[] = {{"ravivedir_result_dict", it.result},
                                                        {"act_fea_lis", it.features},
                                                        {"act_inter_lis", it.pairs},
                                                        {"inter_effect_trunc_dict", trunc}};
    // Each value goes into the experiment's dict under the model's name; running this again for
    // the same model replaces the four entries.
    for (const auto& [by_model, value] : kept) self.attr(by_model)[model] = value;
    return py::none();
}

py::object get_ravivedir(const Args& a) {
    py::object self = a.self(), model = a["model"];
    const Family fam = family_of(self, pipeline_of(self, model));
    // Returns None for a tree, a GLM or an unknown family without computing anything, even if
    // ravivedir_single has stored a result for that model.
    if (!additive(fam) && fam != Family::ReluDNN) return py::none();
    // The key's presence decides, not its value. The computation is started through the Python
    // method, so it passes through the wrapper that def_interpretation puts around
    // ravivedir_single.
    if (!py::dict(self.attr("ravivedir_result_dict")).contains(model))
        self.attr("ravivedir_single")(model);
    else
        shared::refresh_interpretation(self, model);
    // The dict is read again from self, because either call above may have changed what it holds.
    return py::dict(self.attr("ravivedir_result_dict"))[model];
}

// Positions in ascending order of the values (of their magnitudes with by_abs), ties kept
// in place and NaN last, as numpy's stable argsort orders them.
std::vector<int64_t> stable_order(const std::vector<double>& values, bool by_abs) {
    std::vector<int64_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    // For -5, NaN, 2 the plain order is 0, 2, 1; by magnitude it is 2, 0, 1.
    auto key = [&](int64_t i) { return by_abs ? std::fabs(values[i]) : values[i]; };
    std::stable_sort(order.begin(), order.end(), [&](int64_t i, int64_t j) {
        const double x = key(i), y = key(j);
        // A NaN is never less than another value and two NaN values count as equal. That keeps the
        // comparison a consistent ordering, which std::stable_sort requires.
        return !std::isnan(x) && (std::isnan(y) || x < y);
    });
    return order;
}

// The labels' texts in the given order: a name that is a tuple (a flattened MultiIndex)
// stays one text.
py::list texts_in(py::handle labels, const std::vector<int64_t>& order) {
    // The texts are made one label at a time, because handing the labels to numpy would spread a
    // tuple over several entries.
    std::vector<py::object> texts;
    for (py::handle l : labels) texts.push_back(py::str(l));
    py::list out;
    for (int64_t i : order) {
        // Fewer labels than values raise an error here; surplus labels are left out, as no
        // position refers to them.
        if (i >= static_cast<int64_t>(texts.size()))
            throw py::index_error("index " + std::to_string(i) + " is out of bounds for axis 0 with size " +
                                  std::to_string(texts.size()));
        out.append(texts[i]);
    }
    return out;
}

// The labels' texts and the values (as float64), sorted ascending by value (stable).
std::pair<py::list, py::object> ascending(py::handle labels, py::handle values) {
    const std::vector<double> v = doubles(values);
    // The same order is applied to the labels and to the values, which keeps them paired; the
    // largest value comes last.
    const std::vector<int64_t> order = stable_order(v, false);
    std::vector<double> sorted;
    for (int64_t i : order) sorted.push_back(v[i]);
    return {texts_in(labels, order), glue::value_array(sorted)};
}

py::object ravivedir_fi(const Args& a) {
    py::object self = a.self(), model = a["model"];
    py::object est = registered_model(self, model).estimator;
    // Needed because the loop shuffles column j and reports the result under names[j].
    require_columns(self);
    Split s = split_of(self);
    auto [scoring, feature_names] = data_attrs(self, "scoring", "feature_names");
    // The first metric in the data set's scoring dict is used, so the order of that dict decides
    // what the importance is measured in.
    py::object metric = py::list(scoring)[0];
    const bool greater = truth(scoring[metric]["greater_is_better"]);
    const double base = score_with(self, metric, est, s.test_x, s.test_y);
    // The fixed seed makes repeated calls agree. One generator serves the whole loop, so changing
    // the order of the features or kRepeats changes the shuffles that follow.
    py::object rng = np().attr("random").attr("default_rng")(0);
    py::list names = feature_names;
    py::list imp;
    for (size_t j = 0; j < names.size(); ++j) {
        double drop = 0;
        for (int r = 0; r < kRepeats; ++r) {
            // A fresh copy for each repeat, so that column j alone is out of order. Shuffling the
            // shared test rows would leave earlier columns scrambled and add their effect to this
            // one.
            py::object x = s.test_x.attr("copy")();
            x[py::make_tuple(glue::full_slice(), j)] = rng.attr("permutation")(glue::column_at(x, j));
            const double score = score_with(self, metric, est, x, s.test_y);
            // The sign is chosen so that a positive drop means the score got worse: R2 falling
            // from 0.9 to 0.7 gives 0.2, and an MSE rising from 1.0 to 1.5 gives 0.5. Chance can
            // make it negative for a feature the model ignores.
            drop += greater ? base - score : score - base;
        }
        imp.append(drop / kRepeats);
    }
    auto [labels, values] = ascending(names, imp);
    py::dict out;
    out["feature_names"] = labels;
    out["importance"] = values;
    out["title"] = "Permutation Importance";
    return out;
}

// The levels of the data set's coded features, {name: levels}; None when it keeps none.
py::object data_levels(py::handle self) { return glue::attr_or_none(self.attr("data"), "cfeature_levels"); }

// The GLM's coefficients, each named by its feature (a categorical feature's by its level).
py::dict glm_coefficients(py::handle self, py::handle est) {
    py::list names = feature_list(self), hier_names, coef_names;
    py::dict cats = est.attr("categories_");
    // Counts how many coefficients of each categorical feature have been met so far.
    py::dict counter;
    for (auto h : py::list(est.attr("feature_hier_"))) {
        const long j = h.cast<long>();
        if (cats.contains(py::int_(j))) {
            // The n-th coefficient of a feature belongs to the n-th entry of its categories, so
            // the coefficients of one feature must come in that order. With feature_hier_ 0, 1, 1
            // and categories 2, 5 for feature 1, the last two are named after 2 and 5.
            const long seen = counter.contains(py::int_(j)) ? counter[py::int_(j)].cast<long>() : 0;
            counter[py::int_(j)] = seen + 1;
            hier_names.append(py::str(names[j]));
            py::object value = cats[py::int_(j)][py::int_(seen)];
            py::list levels = shared::levels_of(data_levels(self), names[j]);
            // Without stored levels the code itself goes into the name, such as "b_2"; with them
            // the name reads like "b = red".
            if (levels.empty())
                coef_names.append(py::str(names[j]) + py::str("_") + py::str(py::int_(value)));
            else  // the level the user knows, not its code
                coef_names.append(py::str(names[j]) + py::str(" = ") +
                                  py::str(shared::code_labels(levels, glue::list_of({value}))[0]));
        } else {
            // Number features share the word "Numeric", while a categorical feature groups its
            // coefficients under its own name.
            hier_names.append("Numeric");
            coef_names.append(py::str(names[j]));
        }
    }
    py::dict out;
    out["type"] = "coefficient";
    out["feature_hier"] = np().attr("array")(hier_names);
    out["feature_names"] = coef_names;
    // The coefficients keep the model's order and are not sorted, unlike the effects in
    // ravivedir_ei; they have to line up with feature_hier and feature_names.
    out["importance"] = np().attr("array")(est.attr("coef_"), py::arg("dtype") = "float64");
    return out;
}

py::object ravivedir_ei(const Args& a) {
    py::object self = a.self(), model = a["model"];
    const Model m = registered_model(self, model);
    const Family fam = family_of(self, m.pipeline);
    if (additive(fam)) {
        // The importance is worked out on the training rows at each call and does not use the kept
        // interpretation. The names come from the model's own terms, so pairs are included.
        py::object imp = term_importance(m.estimator, train_x(self));
        auto [labels, values] = ascending(m.estimator.attr("term_names_"), imp);
        py::dict out;
        out["type"] = "effect";
        out["value"] = glue::list_of({labels, values});
        return out;
    }
    if (fam == Family::GLM) return glm_coefficients(self, m.estimator);
    if (fam == Family::ReluDNN) {
        // Goes through the kept interpretation, so the local models are computed on the first
        // request and taken from the store later. ravivedir_single builds them with llm_of and
        // does not call back here.
        py::object llm = self.attr("get_ravivedir")(model);
        auto [ystd_llms, all_bias_weight, n_features, feature_names] =
            glue::attrs(llm, "ystd_llms", "all_bias_weight", "n_features", "feature_names");
        py::dict out;
        out["type"] = "llm";
        out["ystd_llms"] = ystd_llms;
        out["all_bias_weight"] = all_bias_weight;
        out["n_features"] = n_features;
        out["feature_names"] = new_list(feature_names);
        return out;
    }
    // A tree or an unknown family has no effect importance, and the caller has to expect None.
    return py::none();
}

// The sample sample_index names: its position and its row of data.x (a one-row table).
struct Sample {
    long i;
    py::object row;
};
Sample sample_of(py::handle self, py::handle index) {
    // The position counts the rows of the whole data.x, not those of the test split.
    py::object x = self.attr("data").attr("x");
    const long n = glue::n_rows(x);
    // numpy's integer scalars are not Python ints, hence the second test. A float is refused even
    // when it is whole, such as 3.0.
    if (!py::isinstance<py::int_>(index) && !py::isinstance(index, np().attr("integer")))
        throw py::type_error("sample_index must be an integer, not '" + glue::qualified_type_name(index) + "'");
    // Compared as Python integers, so one beyond 64 bits is refused like any other.
    py::int_ given(py::reinterpret_borrow<py::object>(index));
    // A negative position is refused instead of counting from the end as Python indexing would.
    if (glue::truth(glue::rich_compare(given, py::int_(0), Py_LT)) ||
        glue::truth(glue::rich_compare(given, py::int_(n), Py_GE)))
        throw py::value_error("sample_index " + std::string(py::str(given)) + " is outside the rows 0 to " +
                              std::to_string(n - 1));
    // The cast comes after the range test, so the number is known to fit.
    const long i = given.cast<long>();
    // Taking a list of one position keeps two dimensions, shape (1, p), the table form in which
    // the models are handed the row.
    return {i, np().attr("take")(x, glue::list_of({py::int_(i)}), py::arg("axis") = 0)};
}

// The sample's values as the user knows them: the entry of a coded feature (features[i] its
// name, None for a pair term) shows its level, "(missing)" for NaN; other values stay numbers.
py::object shown_values(py::handle self, const py::list& features, py::handle values) {
    py::object levels = data_levels(self);
    py::list out;
    size_t i = 0;
    for (py::handle v : values) {
        // features may be shorter than values: an entry beyond its end, such as a pair term, has
        // no name to look up and passes through unchanged.
        py::list named = i < features.size() ? shared::levels_of(levels, features[i]) : py::list();
        out.append(named.empty() ? py::reinterpret_borrow<py::object>(v)
                                 : py::object(shared::code_labels(named, glue::list_of({py::reinterpret_borrow<py::object>(v)}))[0]));
        ++i;
    }
    // The object type lets level texts and numbers stand side by side; left to choose, numpy would
    // turn the numbers into texts as well.
    return np().attr("array")(out, py::arg("dtype") = "object");
}

py::dict local_result(py::handle labels, py::object y, py::object value, const std::string& title) {
    // Sorted by size regardless of sign, so the strongest contribution comes last: 0.5, -2, 1
    // gives the order 0, 2, 1. labels, y and value must come in matching order, since all three
    // are rearranged by it.
    const std::vector<int64_t> order = stable_order(doubles(y), true);
    py::array_t<int64_t> rows = glue::index_array(order);
    py::dict out;
    out["x"] = texts_in(labels, order);
    out["y"] = y[rows];
    out["value"] = value[rows];
    out["title"] = py::str(title);
    return out;
}

// Each term's contribution to the sample's raw output, with the sample's feature values.
py::object additive_local(py::handle self, py::handle est, const Sample& s, const std::string& title) {
    py::object contrib = est.attr("term_contributions")(s.row)[py::int_(0)];
    const std::vector<double> x = doubles(s.row[py::int_(0)]);
    std::vector<double> values(py::len(contrib), NAN);  // the pair terms have no value of their own
    // std::copy does not look at the size of its target, so a sample with more values than the
    // model has terms must be stopped here.
    if (x.size() > values.size())
        throw py::value_error("could not broadcast input array from shape (" + std::to_string(x.size()) +
                              ",) into shape (" + std::to_string(values.size()) + ",)");
    // The features are the first terms, so their values fill the front: with two features and one
    // pair the result is x0, x1, NaN.
    std::copy(x.begin(), x.end(), values.begin());
    return local_result(est.attr("term_names_"), contrib, shown_values(self, feature_list(self), glue::value_array(values)),
                        title + " of sample " + std::to_string(s.i));
}

py::object ravivedir_local_effect(const Args& a) {
    py::object self = a.self();
    const Model m = registered_model(self, a["model"]);
    const Sample s = sample_of(self, a["sample_index"]);
    // The family is tested after the name and the sample, so a wrong position is reported even for
    // a family that has nothing to return.
    if (!additive(family_of(self, m.pipeline))) return py::none();
    return additive_local(self, m.estimator, s, "Local Effect Importance");
}

// Each split feature's change of the node value along the sample's path (last column of
// the node values: the positive class share or the mean response), in path order.
py::dict tree_local(py::handle self, py::handle est, const Sample& s, const std::string& title) {
    py::object tree = est.attr("tree_");
    auto [value, feature] = glue::attrs(tree, "value", "feature");
    const std::vector<double> node_values = doubles(value);
    const size_t n_nodes = py::len(value);
    // The node values are read flat, width numbers per node. A two-class tree of 5 nodes has 10
    // numbers, so width is 2 and the last value of node 2 is at 2 * 2 + 2 - 1 = 5. An empty tree
    // gives width 0 instead of dividing by zero.
    const size_t width = n_nodes ? node_values.size() / n_nodes : 0;
    const std::vector<int64_t> split_on = glue::integers_of(feature, "tree_.feature");
    // The nodes must be listed from the root down, since neighbours in this list are treated as
    // parent and child.
    const std::vector<int64_t> path =
        glue::integers_of(est.attr("decision_path")(s.row).attr("indices"), "decision_path indices");
    // Checks the node against the values and against split_on alike, so a node that has passed
    // through here can index both.
    auto last = [&](int64_t node) {
        if (node < 0 || static_cast<size_t>(node) >= n_nodes || width == 0 ||
            static_cast<size_t>(node) >= split_on.size())
            throw py::index_error("node " + std::to_string(node) + " is not a node of the tree");
        return node_values[node * width + width - 1];
    };
    // A vector searched by feature instead of a map: it keeps the features in the order the path
    // meets them, and a path is short enough to search.
    std::vector<std::pair<int64_t, double>> change;
    // Written as k + 1 < size because size - 1 would wrap around to a huge number for an empty
    // path.
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        // The change is credited to the feature the parent splits on. Node values 0.5, 0.8, 0.6
        // give the first split 0.3 and the second -0.2; if both use one feature, its entry is 0.1.
        // The entries add up to the last node's value minus the root's.
        const double d = last(path[k + 1]) - last(path[k]);
        const int64_t f = split_on[path[k]];
        auto seen = std::find_if(change.begin(), change.end(), [&](const auto& c) { return c.first == f; });
        // Adding to 0.0 turns a negative zero into a plain 0.0, the same result as a sum begun at
        // zero.
        if (seen == change.end()) change.emplace_back(f, 0.0 + d);
        else seen->second += d;
    }
    const std::vector<double> x = doubles(s.row[py::int_(0)]);
    py::list names = feature_list(self), labels, split_features;
    std::vector<double> ys, values;
    for (const auto& [f, d] : change) {
        // A feature number from the tree is checked against the sample before it indexes both the
        // names and the values.
        if (f < 0 || static_cast<size_t>(f) >= x.size())
            throw py::index_error("index " + std::to_string(f) + " is out of bounds for the sample's " +
                                  std::to_string(x.size()) + " values");
        labels.append(names[f]);
        // Kept apart from labels by purpose: shown_values needs the names in step with values, to
        // find the levels of the right feature.
        split_features.append(names[f]);
        ys.push_back(d);
        values.push_back(x[f]);
    }
    // The rows are sorted by magnitude there, so the path order decides only between equal
    // changes.
    return local_result(labels, glue::value_array(ys), shown_values(self, split_features, glue::value_array(values)),
                        title);
}

py::object ravivedir_local_fi(const Args& a) {
    py::object self = a.self();
    const Model m = registered_model(self, a["model"]);
    const Sample s = sample_of(self, a["sample_index"]);
    const bool centered = truth(a["centered"]);
    const Family fam = family_of(self, m.pipeline);
    const std::string title = "Local Feature Importance of sample " + std::to_string(s.i);
    // The additive families and the tree below do not use centered; it affects the GLM and the
    // ReLU network alone.
    if (additive(fam)) return additive_local(self, m.estimator, s, "Local Feature Importance");
    if (fam == Family::GLM || fam == Family::ReluDNN) {
        py::object weights, values, mean, labels;
        if (fam == Family::GLM) {
            py::object ei = self.attr("ravivedir_ei")(a["model"]);
            // Labels and weights come from the same result, so they are aligned; both have an
            // entry per coefficient, not per feature.
            labels = ei["feature_names"];
            weights = ei["importance"];
            py::object design = m.estimator.attr("_design");
            // The sample is turned into the model's design columns, one per coefficient. The raw
            // row would not line up with the weights once a categorical feature spreads over
            // several columns.
            values = design(s.row)[py::int_(0)];
            // The mean is taken after the training rows have been turned into design columns, so
            // it has the same length as values.
            mean = design(train_x(self)).attr("mean")(py::arg("axis") = 0);
        } else {
            // The local model is asked for this one row, so entry 0 of its weights is the linear
            // model that holds at the sample.
            py::object llm = m.estimator.attr("local_linear_models")(s.row);
            weights = llm.attr("all_weights")[py::int_(0)];
            values = s.row[py::int_(0)];
            mean = train_x(self).attr("mean")(py::arg("axis") = 0);
            labels = feature_list(self);
        }
        // With weight 2, value 5 and training mean 3 the centred contribution is 2 * (5 - 3) = 4,
        // the plain one 10. The intercept is not part of either.
        py::object y = centered ? py::object(weights * (values - mean)) : py::object(weights * values);
        // A ReLU network's entries are the features; a GLM's are its design columns, named by level.
        py::object shown = fam == Family::ReluDNN ? shown_values(self, feature_list(self), values) : values;
        return local_result(labels, y, shown, title);
    }
    if (fam == Family::Tree) return tree_local(self, m.estimator, s, title);
    return py::none();
}

py::object ravivedir_local_tree(const Args& a) {
    py::object self = a.self();
    const Model m = registered_model(self, a["model"]);
    const Sample s = sample_of(self, a["sample_index"]);
    if (family_of(self, m.pipeline) != Family::Tree) return py::none();
    // Built anew from the estimator rather than taken from ravivedir_result_dict, so
    // ravivedir_single need not have run.
    py::dict record = tree_record(self, m.estimator);
    const std::vector<int64_t> left = glue::integers_of(record["children_left"], "children_left");
    const std::vector<int64_t> right = glue::integers_of(record["children_right"], "children_right");
    const std::vector<int64_t> path =
        glue::integers_of(m.estimator.attr("decision_path")(s.row).attr("indices"), "decision_path indices");
    // Guards the child arrays against a node number outside them, for the path's nodes and also
    // for the sibling looked up below.
    auto child = [](const std::vector<int64_t>& side, int64_t node) {
        if (node < 0 || static_cast<size_t>(node) >= side.size())
            throw py::index_error("node " + std::to_string(node) + " is not a node of the tree");
        return side[node];
    };
    py::list node_index, related, other;
    for (int64_t node : path) node_index.append(node);
    // The root is added here because the loop adds children, and the root is nobody's child. A
    // path with the root alone gives just that node.
    if (!path.empty()) related.append(path[0]);
    // Starts at 1, as each step needs the node before it as the parent. If 0 has the children 1, 2
    // and 2 has the children 3, 4, the path 0, 2, 3 gives the related nodes 0, 1, 2, 3, 4.
    for (size_t k = 1; k < path.size(); ++k) {
        const int64_t parent = path[k - 1], node = path[k];
        const int64_t l = child(left, parent), r = child(right, parent);
        // The child the sample did not enter: in the example, 1 at the first step and 4 at the
        // second.
        const int64_t sibling = node == l ? r : l;
        related.append(l);
        related.append(r);
        // scikit-learn stores -1 as the left child of a leaf, so only siblings that split further
        // are listed as other; a leaf beside the path appears in related alone.
        if (child(left, sibling) != -1) other.append(sibling);
    }
    py::dict out;
    out["tree"] = record["tree"];
    out["feature_names"] = record["feature_names"];
    out["node_related"] = related;
    out["node_other"] = other;
    out["node_index"] = node_index;
    out["children_left"] = record["children_left"];
    out["children_right"] = record["children_right"];
    out["criterion"] = record["criterion"];
    return out;
}

}  // namespace

constexpr const char* kDoc_ravivedir_single = R"doc(Compute and keep the model's interpretation (what the `ExplainDesk` views read).

Parameters
----------
model : str
    The name the model was registered under.

Returns
-------
None
    Stores it in `ravivedir_result_dict[model]`.

Raises
------
ValueError
    `model` is not a registered name (the message lists them).

Examples
--------
>>> exp.ravivedir_single("gam")
>>> "gam" in exp.ravivedir_result_dict
True
)doc";
constexpr const char* kDoc_ravivedir_fi = R"doc(The model's global feature importance.

Parameters
----------
model : str
    The name the model was registered under.

Returns
-------
result : dict
    "feature_names", "importance" (ascending) and "title".

Raises
------
ValueError
    `model` is not a registered name (the message lists them).

Examples
--------
>>> sorted(exp.ravivedir_fi("gam"))
['feature_names', 'importance', 'title']
)doc";
constexpr const char* kDoc_ravivedir_ei = R"doc(The model's global effect importance (or a GLM's coefficients).

Parameters
----------
model : str
    The name the model was registered under.

Returns
-------
result : dict
    "type" and "value" (the names and the importances).

Raises
------
ValueError
    `model` is not a registered name (the message lists them).

Examples
--------
>>> sorted(exp.ravivedir_ei("gam"))
['type', 'value']
)doc";
constexpr const char* kDoc_get_ravivedir = R"doc(The model's kept interpretation, computed first if needed.

Parameters
----------
model : str
    The name the model was registered under.

Returns
-------
result : dict
    The family's interpretation (e.g. "effect" for an additive model).

Raises
------
ValueError
    `model` is not a registered name (the message lists them).

Examples
--------
>>> list(exp.get_ravivedir("gam"))
['effect']
)doc";
constexpr const char* kDoc_ravivedir_local_effect = R"doc(One test sample's effect importance: each term's contribution.

Parameters
----------
model : str
    The name the model was registered under.
sample_index : Int
    The test sample, by position.

Returns
-------
result : dict
    "x" (the terms), "y" (contributions), "value" (the sample's values) and "title".

Raises
------
ValueError
    `model` is not a registered name (the message lists them).
    Also a sample position out of range.
Examples
--------
>>> exp.ravivedir_local_effect("gam", 0)["title"]
'Local Effect Importance of sample 0'
)doc";
constexpr const char* kDoc_ravivedir_local_fi = R"doc(One test sample's feature importance.

Parameters
----------
model : str
    The name the model was registered under.
sample_index : Int
    The test sample, by position.
centered : bool, default True
    Contributions centred on the feature means.

Returns
-------
result : dict
    "x" (the features), "y" (contributions), "value" (the sample's values) and "title".

Raises
------
ValueError
    `model` is not a registered name (the message lists them).
    Also a sample position out of range.
Examples
--------
>>> exp.ravivedir_local_fi("gam", 0)["title"]
'Local Feature Importance of sample 0'
)doc";
constexpr const char* kDoc_ravivedir_local_tree = R"doc(One test sample's path through a decision tree model.

Parameters
----------
model : str
    The name the model was registered under.
sample_index : Int
    The test sample, by position.

Returns
-------
result : dict
    The tree and the nodes on the sample's path, for `RavivedirGraph.plot_local_tree`.

Raises
------
ValueError
    `model` is not a registered name (the message lists them).
    Also a model that is no decision tree.
)doc";

// Adds the methods to a class created elsewhere. ravivedir_single alone is wrapped in
// kept_interpretation, so C++ code that wants its effect should call the method through self, as
// get_ravivedir does, and not the bare function.
void def_interpretation(py::object cls) {
    glue::def_method(cls, "ravivedir_single(self, model)", shared::kept_interpretation(ravivedir_single), kDoc_ravivedir_single);
    glue::def_method(cls, "ravivedir_fi(self, model)", ravivedir_fi, kDoc_ravivedir_fi);
    glue::def_method(cls, "ravivedir_ei(self, model)", ravivedir_ei, kDoc_ravivedir_ei);
    glue::def_method(cls, "get_ravivedir(self, model)", get_ravivedir, kDoc_get_ravivedir);
    glue::def_method(cls, "ravivedir_local_effect(self, model, sample_index)", ravivedir_local_effect, kDoc_ravivedir_local_effect);
    // The default of centered stands in this text, and the function reads the argument by that
    // name.
    glue::def_method(cls, "ravivedir_local_fi(self, model, sample_index, centered=True)", ravivedir_local_fi, kDoc_ravivedir_local_fi);
    glue::def_method(cls, "ravivedir_local_tree(self, model, sample_index)", ravivedir_local_tree, kDoc_ravivedir_local_tree);
}

}  // namespace orvex::experiment
