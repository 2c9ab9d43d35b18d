// Interpretation results of a registered model: per family the objects and dicts the
// interpretation views read, computed from the model on the experiment's split.
#include <cmath>
#include <string>
#include <vector>

#include "module.hpp"

namespace orvex::experiment {

namespace {

using glue::truth;

constexpr int kGrid = 100;        // grid points of an effect curve and of each pair axis
constexpr int kRepeats = 5;       // permutations per feature
constexpr int kDensityBins = 20;  // histogram bins of a feature's density

py::object np() { return G("np"); }
py::object namespace_object() { return py::module_::import("types").attr("SimpleNamespace")(); }

std::string family(py::handle self, py::handle pipeline) {
    return py::str(self.attr("_get_model_name")(pipeline));
}

// The views walk the feature names and index columns of data.x by their positions: both
// can be changed by hand, so they must still agree.
void require_columns(py::handle self) {
    py::object data = self.attr("data");
    py::tuple shape = np().attr("shape")(data.attr("x"));
    const size_t names = py::len(data.attr("feature_names"));
    if (shape.size() != 2 || shape[1].cast<size_t>() != names)
        throw py::value_error("data.x has shape " + glue::repr_text(shape) + " but data.feature_names holds " +
                              std::to_string(names) + " names");
}

py::object train_x(py::handle self) {
    require_columns(self);
    return np().attr("take")(self.attr("data").attr("x"), self.attr("tr_idx"), py::arg("axis") = 0);
}

bool categorical(py::handle self, long j) {
    return py::list(self.attr("data").attr("cfeature_index_list")).contains(py::int_(j));
}

// The term's values on rows that are 0 but for column j (or columns j, k).
py::object term_on(py::handle est, long p, long term, py::object values_j, long j,
                   py::object values_k = py::object(), long k = -1) {
    const long n = py::len(values_j);
    py::object x = np().attr("zeros")(py::make_tuple(n, p));
    x[py::make_tuple(glue::full_slice(), j)] = values_j;
    if (k >= 0) x[py::make_tuple(glue::full_slice(), k)] = values_k;
    return glue::column_at(est.attr("term_contributions")(x), term);
}

py::object linspace(py::object lo, py::object hi) { return np().attr("linspace")(lo, hi, kGrid); }

// {"names": bin edges (or the categories), "scores": shares of the training rows}.
py::dict density(py::object col, bool cat) {
    py::dict d;
    if (cat) {
        py::tuple u = np().attr("unique")(col, py::arg("return_counts") = true);
        d["names"] = u[0];
        d["scores"] = py::object(u[1]) / py::float_(static_cast<double>(py::len(col)));
    } else {
        const long distinct = py::len(np().attr("unique")(col));
        py::tuple h = np().attr("histogram")(col, py::arg("bins") = std::max<long>(1, std::min<long>(kDensityBins, distinct)));
        d["names"] = h[1];
        d["scores"] = py::object(h[0]) / py::float_(static_cast<double>(py::len(col)));
    }
    return d;
}

// Mean absolute contribution of each term on the training rows.
py::object term_importance(py::handle est, py::object xtr) {
    return np().attr("abs")(est.attr("term_contributions")(xtr)).attr("mean")(py::arg("axis") = 0);
}

py::object predict_func(py::handle est, long term) {
    return glue::make_closure("predict_func(x)", py::make_tuple(est, term), [](const Args& a) -> py::object {
        py::tuple st = py::reinterpret_borrow<py::tuple>(a.state());
        return glue::column_at(st[0].attr("term_contributions")(a["x"]), st[1].cast<long>());
    });
}

std::string pair_key(py::handle names, py::handle pair) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(pair);
    py::list n = py::reinterpret_borrow<py::list>(names);
    return py::str(n[t[0].cast<long>()]).cast<std::string>() + " x " + py::str(n[t[1].cast<long>()]).cast<std::string>();
}

struct Interpreted {
    py::object result;
    py::list features, pairs;
};

// Each column's kind as the views read it: the model's own feature_types when it has one
// per feature, else the data set's kinds (as training through the experiment sets them).
std::vector<bool> ebm_kinds(py::handle self, py::handle est, long p) {
    std::vector<bool> cat;
    py::object given = glue::attr_or_none(est, "feature_types");
    if (py::isinstance<py::list>(given) || py::isinstance<py::tuple>(given)) {
        py::list kinds = new_list(given);
        if (static_cast<long>(kinds.size()) == p)
            for (py::handle k : kinds) cat.push_back(glue::eq(py::str(k), "categorical"));
    }
    if (static_cast<long>(cat.size()) != p) {
        cat.clear();
        for (long j = 0; j < p; ++j) cat.push_back(categorical(self, j));
    }
    return cat;
}

// The estimator the views read: it must tell each column's kind (feature_types) and the
// categories of each categorical column (preprocessor_.col_mapping_, from the training
// rows the effect values are computed on). A model fitted by hand may lack them: its
// copy then gets them, and the model itself stays as the user left it.
py::object ebm_view(py::object est, py::object xtr, const std::vector<bool>& cat) {
    py::list types, mapping;
    for (size_t j = 0; j < cat.size(); ++j) {
        types.append(cat[j] ? "categorical" : "continuous");
        if (!cat[j]) {
            mapping.append(py::none());
            continue;
        }
        py::dict m;
        long code = 0;
        for (py::handle v : np().attr("unique")(glue::column_at(xtr, static_cast<long>(j))))
            m[py::float_(py::reinterpret_borrow<py::object>(v))] = code++;
        mapping.append(m);
    }
    auto same = [](py::handle have, py::handle want) { return py::isinstance<py::list>(have) && glue::eq(have, want); };
    py::object pre = glue::attr_or_none(est, "preprocessor_");
    py::object have_mapping = pre.is_none() ? py::none() : glue::attr_or_none(pre, "col_mapping_");
    if (same(glue::attr_or_none(est, "feature_types"), types) && same(have_mapping, mapping)) return est;
    py::object view = py::module_::import("copy").attr("copy")(est);
    py::object own_pre = namespace_object();
    own_pre.attr("col_mapping_") = mapping;
    view.attr("feature_types") = types;
    view.attr("preprocessor_") = own_pre;
    return view;
}

Interpreted explain_ebm(py::handle self, py::object est) {
    py::list names = self.attr("data").attr("feature_names");
    py::object xtr = train_x(self);
    const long p = py::len(names);
    const std::vector<bool> cat = ebm_kinds(self, est, p);
    py::object imp = term_importance(est, xtr);
    py::object lo = xtr.attr("min")(py::arg("axis") = 0), hi = xtr.attr("max")(py::arg("axis") = 0);
    py::dict main, inter;
    Interpreted out;
    for (long j = 0; j < p; ++j) {
        py::dict item;
        item["fidx"] = glue::list_of({py::int_(j)});
        item["predict_func"] = predict_func(est, j);
        item["importance"] = py::float_(imp[py::int_(j)]);
        if (cat[j]) {
            py::object cats = np().attr("unique")(glue::column_at(xtr, j));
            item["values"] = term_on(est, p, j, cats, j);
        }
        item["density"] = density(glue::column_at(xtr, j), cat[j]);
        main[names[j]] = item;
        if (py::float_(imp[py::int_(j)]).cast<double>() > 0) out.features.append(names[j]);
    }
    py::list pairs = est.attr("pairs_");
    for (size_t k = 0; k < pairs.size(); ++k) {
        py::tuple t = pairs[k];
        py::dict item;
        item["fidx"] = glue::list_of({t[0], t[1]});
        item["predict_func"] = predict_func(est, p + k);
        item["importance"] = py::float_(imp[py::int_(p + k)]);
        py::str key(pair_key(names, t));
        inter[key] = item;
        out.pairs.append(key);
    }
    py::object obj = namespace_object();
    obj.attr("feature_names_") = new_list(names);
    obj.attr("main_effect_") = main;
    obj.attr("interaction_") = inter;
    obj.attr("estimator") = ebm_view(est, xtr, cat);
    obj.attr("n_features_in_") = p;
    obj.attr("min_value_") = lo;
    obj.attr("max_value_") = hi;
    out.result = obj;
    return out;
}

// GAMINet items (gaminet) or the GAM "effect" items (gam) of each feature.
py::dict main_items(py::handle self, py::object est, bool gaminet, py::list& active) {
    py::list names = self.attr("data").attr("feature_names");
    py::object xtr = train_x(self);
    const long p = py::len(names);
    py::object imp = term_importance(est, xtr);
    py::dict items;
    for (long j = 0; j < p; ++j) {
        py::object col = glue::column_at(xtr, j);
        const bool cat = categorical(self, j);
        py::object inputs = cat ? np().attr("unique")(col) : linspace(col.attr("min")(), col.attr("max")());
        py::dict item;
        if (gaminet) {
            item["type"] = cat ? "categorical" : "continuous";
            item["importance"] = py::float_(imp[py::int_(j)]);
        } else {
            item["feature_type"] = cat ? "categorical" : "numerical";
            item["feature_importance"] = py::float_(imp[py::int_(j)]);
        }
        item["inputs"] = inputs;
        item["outputs"] = term_on(est, p, j, inputs, j);
        item["density"] = density(col, cat);
        if (gaminet && cat) {
            item["input_ticks"] = inputs;
            py::list labels;
            for (auto v : inputs) labels.append(py::str(py::int_(py::reinterpret_borrow<py::object>(v))));
            item["input_labels"] = labels;
        }
        items[names[j]] = item;
        if (py::float_(imp[py::int_(j)]).cast<double>() > 0) active.append(names[j]);
    }
    return items;
}

Interpreted explain_gaminet(py::handle self, py::object est) {
    Interpreted out;
    py::dict items = main_items(self, est, true, out.features);
    py::list names = self.attr("data").attr("feature_names");
    py::object xtr = train_x(self);
    const long p = py::len(names);
    py::object imp = term_importance(est, xtr);
    py::list pairs = est.attr("pairs_");
    for (size_t k = 0; k < pairs.size(); ++k) {
        py::tuple t = pairs[k];
        const long a = t[0].cast<long>(), b = t[1].cast<long>();
        py::object ca = glue::column_at(xtr, a), cb = glue::column_at(xtr, b);
        py::object ga = linspace(ca.attr("min")(), ca.attr("max")());
        py::object gb = glue::reversed_view(linspace(cb.attr("min")(), cb.attr("max")()));
        py::tuple mesh = np().attr("meshgrid")(ga, gb);
        py::object values = term_on(est, p, p + k, mesh[0].attr("ravel")(), a, mesh[1].attr("ravel")(), b);
        py::dict item;
        item["type"] = "pairwise";
        item["feature_name1"] = names[a];
        item["feature_name2"] = names[b];
        item["importance"] = py::float_(imp[py::int_(p + k)]);
        item["input1"] = ga;
        item["input2"] = gb;
        item["outputs"] = values.attr("reshape")(kGrid, kGrid);
        item["axis_extent"] = glue::list_of({ca.attr("min")(), ca.attr("max")(), cb.attr("min")(), cb.attr("max")()});
        py::str key(pair_key(names, t));
        items[key] = item;
        out.pairs.append(key);
    }
    out.result = items;
    return out;
}

Interpreted explain_gam(py::handle self, py::object est) {
    Interpreted out;
    py::dict result;
    result["effect"] = main_items(self, est, false, out.features);
    out.result = result;
    return out;
}

py::list names_10(py::handle self) {
    py::object data = self.attr("data");
    py::dict trunc = data.attr("truncated_columns_dict_10");
    py::list out;
    for (auto n : py::list(data.attr("feature_names"))) out.append(trunc[n]);
    return out;
}

py::object llm_of(py::handle self, py::object est) {
    return est.attr("local_linear_models")(self.attr("data").attr("x"), names_10(self));
}

py::dict tree_record(py::handle self, py::object est) {
    py::object inner = est.attr("estimator_"), tree = est.attr("tree_");
    py::dict r;
    r["tree"] = inner;
    r["feature_names"] = new_list(self.attr("data").attr("feature_names"));
    r["max_depth"] = tree.attr("max_depth");
    r["children_left"] = tree.attr("children_left");
    r["children_right"] = tree.attr("children_right");
    r["criterion"] = inner.attr("criterion");
    return r;
}

py::object ravivedir_single(const Args& a) {
    py::object self = a.self(), model = a["model"];
    py::object pipeline = pipeline_of(self, model);
    py::object est = pipeline.attr("estimator");
    const std::string fam = family(self, pipeline);
    Interpreted it;
    if (fam == "ebm") it = explain_ebm(self, est);
    else if (fam == "gaminet") it = explain_gaminet(self, est);
    else if (fam == "gam") it = explain_gam(self, est);
    else if (fam == "reludnn") {
        it.result = llm_of(self, est);
        it.features = new_list(self.attr("data").attr("feature_names"));
    } else if (fam == "tree") {
        it.result = tree_record(self, est);
        py::list used;
        py::object feature = est.attr("tree_").attr("feature");
        py::list names = self.attr("data").attr("feature_names");
        for (size_t j = 0; j < names.size(); ++j)
            if (truth(np().attr("any")(glue::rich_compare(feature, py::int_(j), Py_EQ)))) used.append(names[j]);
        it.features = used;
    } else if (fam == "glm") {
        it.result = self.attr("ravivedir_ei")(model);
        it.features = new_list(self.attr("data").attr("feature_names"));
    } else {
        it.result = py::none();
    }
    py::dict trunc;
    for (auto k : it.pairs) trunc[k] = k;
    py::dict(self.attr("ravivedir_result_dict"))[model] = it.result;
    py::dict(self.attr("act_fea_lis"))[model] = it.features;
    py::dict(self.attr("act_inter_lis"))[model] = it.pairs;
    py::dict(self.attr("inter_effect_trunc_dict"))[model] = trunc;
    return py::none();
}

py::object get_ravivedir(const Args& a) {
    py::object self = a.self(), model = a["model"];
    const std::string fam = family(self, pipeline_of(self, model));
    if (fam != "ebm" && fam != "gaminet" && fam != "gam" && fam != "reludnn") return py::none();
    py::dict stored = self.attr("ravivedir_result_dict");
    if (!stored.contains(model)) self.attr("ravivedir_single")(model);
    return py::dict(self.attr("ravivedir_result_dict"))[model];
}

// The labels as a one-dimensional array of their texts: a name that is a tuple (a
// flattened MultiIndex) would otherwise become a row of its own.
py::object label_array(py::handle labels) {
    py::list texts;
    for (py::handle l : labels) texts.append(py::str(l));
    py::object out = np().attr("empty")(texts.size(), py::arg("dtype") = "object");
    out[glue::full_slice()] = texts;
    return out;
}

// Labels and values sorted ascending by value (stable).
std::pair<py::object, py::object> ascending(py::object labels, py::object values, bool by_abs = false) {
    py::object v = np().attr("asarray")(values, py::arg("dtype") = "float64");
    py::object key = by_abs ? np().attr("abs")(v) : v;
    py::object order = np().attr("argsort")(key, py::arg("kind") = "stable");
    return {label_array(labels)[order], v[order]};
}

py::object ravivedir_fi(const Args& a) {
    py::object self = a.self(), model = a["model"];
    py::object est = pipeline_of(self, model).attr("estimator");
    require_columns(self);
    Split s = split_of(self);
    py::object data = self.attr("data");
    py::dict scoring = data.attr("scoring");
    py::object metric = py::list(scoring.attr("keys")())[0];
    const bool greater = truth(scoring[metric]["greater_is_better"]);
    const double base = score_with(self, metric, est, s.test_x, s.test_y);
    py::object rng = np().attr("random").attr("default_rng")(0);
    py::list names = data.attr("feature_names");
    py::list imp;
    for (size_t j = 0; j < names.size(); ++j) {
        double drop = 0;
        for (int r = 0; r < kRepeats; ++r) {
            py::object x = s.test_x.attr("copy")();
            x[py::make_tuple(glue::full_slice(), j)] = rng.attr("permutation")(glue::column_at(x, j));
            const double score = score_with(self, metric, est, x, s.test_y);
            drop += greater ? base - score : score - base;
        }
        imp.append(drop / kRepeats);
    }
    auto [labels, values] = ascending(names, imp);
    py::dict out;
    out["feature_names"] = labels.attr("tolist")();
    out["importance"] = values;
    out["title"] = "Permutation Importance";
    return out;
}

py::object ravivedir_ei(const Args& a) {
    py::object self = a.self(), model = a["model"];
    py::object pipeline = pipeline_of(self, model);
    py::object est = pipeline.attr("estimator");
    const std::string fam = family(self, pipeline);
    py::list names = self.attr("data").attr("feature_names");
    if (fam == "ebm" || fam == "gaminet" || fam == "gam") {
        py::object imp = term_importance(est, train_x(self));
        auto [labels, values] = ascending(est.attr("term_names_"), imp);
        py::dict out;
        out["type"] = "effect";
        out["value"] = glue::list_of({labels.attr("tolist")(), values});
        return out;
    }
    if (fam == "glm") {
        py::list hier = est.attr("feature_hier_"), hier_names, coef_names;
        py::dict cats = est.attr("categories_");
        py::dict counter;
        for (auto h : hier) {
            const long j = h.cast<long>();
            if (cats.contains(py::int_(j))) {
                const long seen = counter.contains(py::int_(j)) ? counter[py::int_(j)].cast<long>() : 0;
                counter[py::int_(j)] = seen + 1;
                hier_names.append(py::str(names[j]));
                py::object value = cats[py::int_(j)][py::int_(seen)];
                coef_names.append(py::str(names[j]) + py::str("_") + py::str(py::int_(value)));
            } else {
                hier_names.append("Numeric");
                coef_names.append(py::str(names[j]));
            }
        }
        py::dict out;
        out["type"] = "coefficient";
        out["feature_hier"] = np().attr("array")(hier_names);
        out["feature_names"] = coef_names;
        out["importance"] = np().attr("array")(est.attr("coef_"), py::arg("dtype") = "float64");
        return out;
    }
    if (fam == "reludnn") {
        py::object llm = self.attr("get_ravivedir")(model);
        py::dict out;
        out["type"] = "llm";
        out["ystd_llms"] = llm.attr("ystd_llms");
        out["all_bias_weight"] = llm.attr("all_bias_weight");
        out["n_features"] = llm.attr("n_features");
        out["feature_names"] = new_list(llm.attr("feature_names"));
        return out;
    }
    return py::none();
}

long sample_of(py::handle self, py::handle index) {
    const long n = glue::n_rows(self.attr("data").attr("x"));
    if (!py::isinstance<py::int_>(index) && !py::isinstance(index, np().attr("integer")))
        throw py::type_error("sample_index must be an integer, not '" + std::string(glue::qualified_type_name(index)) + "'");
    const long i = py::int_(py::reinterpret_borrow<py::object>(index)).cast<long>();
    if (i < 0 || i >= n)
        throw py::value_error("sample_index " + std::to_string(i) + " is outside the rows 0 to " + std::to_string(n - 1));
    return i;
}

py::object row(py::handle self, long i) {
    return np().attr("take")(self.attr("data").attr("x"), glue::list_of({py::int_(i)}), py::arg("axis") = 0);
}

py::dict local_result(py::object labels, py::object y, py::object value, const std::string& title) {
    py::object order = np().attr("argsort")(np().attr("abs")(y), py::arg("kind") = "stable");
    py::dict out;
    out["x"] = label_array(labels)[order].attr("tolist")();
    out["y"] = y[order];
    out["value"] = value[order];
    out["title"] = py::str(title);
    return out;
}

// Each term's contribution to the sample's raw output, with the sample's feature values.
py::object additive_local(py::handle self, py::object est, long i, const std::string& title) {
    py::object x = row(self, i);
    py::object contrib = est.attr("term_contributions")(x)[py::int_(0)];
    py::object values = np().attr("full")(py::len(contrib), np().attr("nan"));
    const long p = py::len(x[py::int_(0)]);
    values[py::slice(0, p, 1)] = x[py::int_(0)];
    return local_result(est.attr("term_names_"), contrib, values,
                        title + " of sample " + std::to_string(i));
}

py::object ravivedir_local_effect(const Args& a) {
    py::object self = a.self();
    py::object pipeline = pipeline_of(self, a["model"]);
    const long i = sample_of(self, a["sample_index"]);
    const std::string fam = family(self, pipeline);
    if (fam != "ebm" && fam != "gaminet" && fam != "gam") return py::none();
    return additive_local(self, pipeline.attr("estimator"), i, "Local Effect Importance");
}

py::object ravivedir_local_fi(const Args& a) {
    py::object self = a.self();
    py::object pipeline = pipeline_of(self, a["model"]);
    py::object est = pipeline.attr("estimator");
    const long i = sample_of(self, a["sample_index"]);
    const bool centered = truth(a["centered"]);
    const std::string fam = family(self, pipeline);
    const std::string title = "Local Feature Importance of sample " + std::to_string(i);
    py::object data = self.attr("data");
    if (fam == "ebm" || fam == "gaminet" || fam == "gam") return additive_local(self, est, i, "Local Feature Importance");
    if (fam == "glm" || fam == "reludnn") {
        py::object weights, values, mean, labels;
        if (fam == "glm") {
            py::object ei = self.attr("ravivedir_ei")(a["model"]);
            labels = ei["feature_names"];
            weights = ei["importance"];
            py::object design = est.attr("_design")(row(self, i));
            values = design[py::int_(0)];
            mean = est.attr("_design")(train_x(self)).attr("mean")(py::arg("axis") = 0);
        } else {
            py::object llm = est.attr("local_linear_models")(row(self, i));
            weights = llm.attr("all_weights")[py::int_(0)];
            values = row(self, i)[py::int_(0)];
            mean = train_x(self).attr("mean")(py::arg("axis") = 0);
            labels = new_list(data.attr("feature_names"));
        }
        py::object y = centered ? py::object(weights * (values - mean)) : py::object(weights * values);
        return local_result(labels, y, values, title);
    }
    if (fam == "tree") {
        py::object tree = est.attr("tree_");
        py::object value = tree.attr("value");
        py::object node_value = value.attr("reshape")(py::len(value), -1);
        // The change of the node value along the path, per split feature (last column:
        // the positive class share or the mean response).
        py::object path = est.attr("decision_path")(row(self, i)).attr("indices");
        py::list names = data.attr("feature_names");
        py::object x = row(self, i)[py::int_(0)];
        py::dict change;
        py::object feature = tree.attr("feature");
        for (size_t k = 0; k + 1 < py::len(path); ++k) {
            const long node = py::int_(path[py::int_(k)]).cast<long>(), next = py::int_(path[py::int_(k + 1)]).cast<long>();
            const long f = py::int_(feature[py::int_(node)]).cast<long>();
            const double d = py::float_(node_value[py::make_tuple(next, -1)]).cast<double>() -
                             py::float_(node_value[py::make_tuple(node, -1)]).cast<double>();
            change[py::int_(f)] = (change.contains(py::int_(f)) ? change[py::int_(f)].cast<double>() : 0.0) + d;
        }
        py::list labels, ys, values;
        for (auto item : change) {
            labels.append(names[item.first.cast<long>()]);
            ys.append(item.second);
            values.append(x[item.first]);
        }
        return local_result(labels, np().attr("array")(ys, py::arg("dtype") = "float64"),
                            np().attr("array")(values, py::arg("dtype") = "float64"), title);
    }
    return py::none();
}

py::object ravivedir_local_tree(const Args& a) {
    py::object self = a.self();
    py::object pipeline = pipeline_of(self, a["model"]);
    const long i = sample_of(self, a["sample_index"]);
    if (family(self, pipeline) != "tree") return py::none();
    py::object est = pipeline.attr("estimator");
    py::dict record = tree_record(self, est);
    py::list left(record["children_left"].attr("tolist")()), right(record["children_right"].attr("tolist")());
    py::list path(est.attr("decision_path")(row(self, i)).attr("indices").attr("tolist")());
    py::list related, other;
    related.append(path[0]);
    for (size_t k = 1; k < path.size(); ++k) {
        const long parent = path[k - 1].cast<long>(), node = path[k].cast<long>();
        const long l = left[parent].cast<long>(), r = right[parent].cast<long>();
        const long sibling = node == l ? r : l;
        related.append(l);
        related.append(r);
        if (left[sibling].cast<long>() != -1) other.append(sibling);
    }
    py::dict out;
    out["tree"] = record["tree"];
    out["feature_names"] = record["feature_names"];
    out["node_related"] = related;
    out["node_other"] = other;
    out["node_index"] = path;
    out["children_left"] = record["children_left"];
    out["children_right"] = record["children_right"];
    out["criterion"] = record["criterion"];
    return out;
}

}  // namespace

void def_interpretation(py::object cls) {
    glue::def_method(cls, "ravivedir_single(self, model)", ravivedir_single);
    glue::def_method(cls, "ravivedir_fi(self, model)", ravivedir_fi);
    glue::def_method(cls, "ravivedir_ei(self, model)", ravivedir_ei);
    glue::def_method(cls, "get_ravivedir(self, model)", get_ravivedir);
    glue::def_method(cls, "ravivedir_local_effect(self, model, sample_index)", ravivedir_local_effect);
    glue::def_method(cls, "ravivedir_local_fi(self, model, sample_index, centered=True)", ravivedir_local_fi);
    glue::def_method(cls, "ravivedir_local_tree(self, model, sample_index)", ravivedir_local_tree);
}

}  // namespace orvex::experiment
