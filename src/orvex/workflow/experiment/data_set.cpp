// DataSet: a DataFrame, its target and the numeric matrix the models are fitted on.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <limits>
#include <utility>
#include <vector>

#include "glue/checks.hpp"
#include "module.hpp"
#include "shared/dask_door.hpp"
#include "shared/dask_values.hpp"
#include "shared/pass_runner.hpp"

namespace orvex::experiment {

namespace {

using glue::truth;

constexpr int64_t kReleaseGil = 100000;  // rows worth copying without the GIL

// pandas.api.types.<test>(dtype), e.g. "is_numeric_dtype".
bool dtype_is(const char* test, py::handle dtype) {
    return truth(G("pd").attr("api").attr("types").attr(test)(dtype));
}

// Codes of a column's values in their sorted order (missing values -1) and the values.
std::pair<py::object, py::object> sorted_codes(py::object col) {
    py::object factorize = G("pd").attr("factorize");
    try {
        py::tuple r = factorize(col, py::arg("sort") = true);
        return {r[0], r[1]};
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
    }
    // Text and numbers mixed in one column do not sort together: sorted as text.
    py::object text = col.attr("astype")("str").attr("where")(col.attr("notna")(), py::float_(NAN));
    py::tuple r = factorize(text, py::arg("sort") = true);
    return {r[0], r[1]};
}

using Codes = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

int64_t count_missing(const Codes& codes) {
    int64_t missing = 0;
    for (int64_t i = 0; i < codes.size(); ++i) missing += codes.data()[i] < 0;
    return missing;
}

// Column j of the row-major n x p matrix, from numbers or from codes (-1: NaN).
void fill_column(double* x, int64_t n, int64_t p, int64_t j, const double* v) {
    for (int64_t i = 0; i < n; ++i) x[i * p + j] = v[i];
}
void fill_codes(double* x, int64_t n, int64_t p, int64_t j, const int64_t* c) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int64_t i = 0; i < n; ++i) x[i * p + j] = c[i] < 0 ? nan : static_cast<double>(c[i]);
}

// The matrix is filled for len(df) rows: a column's values must be that many.
void require_rows(int64_t got, int64_t n, py::handle name) {
    if (got != n)
        throw py::value_error("column " + glue::repr_text(name) + " gave " + std::to_string(got) + " values for the " +
                              std::to_string(n) + " rows of df");
}

glue::F64Array numbers_of(py::object col) {
    return glue::as_f64(glue::nullable_values(col, py::str("float64")));
}

// `text` cut in the middle to `width` characters: `head` of them from its start, "…", the
// rest from its end (where the names of one frame tend to differ).
py::object middle_cut(const py::object& text, long width, long head) {
    const long n = static_cast<long>(py::len(text)), tail = width - 1 - head;
    return py::str(text[py::slice(0, head, 1)]) + py::str("\u2026") + py::str(text[py::slice(n - tail, n, 1)]);
}

// Names cut to `width` characters, kept unique: a name that fits stays itself, a longer one
// keeps a third of its start and the rest of its end around "…"; where that is taken, only its
// end; where that is too, the cut ends in "~1", "~2", ...
py::dict truncated(const py::list& names, long width) {
    const size_t n = names.size();
    std::vector<py::object> texts(n), short_names(n);
    py::set used;
    for (size_t i = 0; i < n; ++i) {
        texts[i] = py::str(names[i]);
        if (static_cast<long>(py::len(texts[i])) <= width && !used.contains(texts[i])) {
            short_names[i] = texts[i];
            used.add(texts[i]);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (short_names[i]) continue;
        const bool longer = static_cast<long>(py::len(texts[i])) > width;
        py::object cut = longer ? middle_cut(texts[i], width, (width - 1) / 3) : texts[i];
        if (longer && used.contains(cut)) cut = middle_cut(texts[i], width, 0);
        for (long k = 1; used.contains(cut); ++k) {
            std::string suffix = "~" + std::to_string(k);
            cut = py::str(texts[i][py::slice(0, width - static_cast<long>(suffix.size()), 1)]) + py::str(suffix);
        }
        short_names[i] = cut;
        used.add(cut);
    }
    py::dict out;
    for (size_t i = 0; i < n; ++i) out[names[i]] = short_names[i];
    return out;
}

py::dict scorer(const char* fn, bool greater_is_better, bool needs_proba) {
    py::dict d;
    d["score_func"] = G(fn);
    d["greater_is_better"] = greater_is_better;
    d["needs_proba"] = needs_proba;
    return d;
}

py::dict scoring_of(const std::string& task) {
    py::dict s;
    if (task == "Regression") {
        s["MSE"] = scorer("mean_squared_error", false, false);
        s["MAE"] = scorer("mean_absolute_error", false, false);
        s["R2"] = scorer("r2_score", true, false);
    } else {
        s["ACC"] = scorer("accuracy_score", true, false);
        s["AUC"] = scorer("roc_auc_score", true, true);
        s["F1"] = scorer("f1_score", true, false);
    }
    return s;
}

py::list inactive_list(py::object given, const py::list& features) {
    py::list out;
    if (given.is_none()) return out;
    py::list names = glue::feature_names_arg(given, "inactive_feature");
    for (py::handle name : names) {
        if (!features.contains(name))
            glue::raise_feature_error("inactive_feature: " + glue::repr_text(name) +
                                      " is not a feature; the features are " + glue::repr_text(features));
        out.append(name);
    }
    return out;
}

std::string task_of(py::object target_col, py::handle dtype, py::object task_type) {
    if (!task_type.is_none()) {
        if (!py::isinstance<py::str>(task_type) ||
            (task_type.cast<std::string>() != "Regression" && task_type.cast<std::string>() != "Classification"))
            throw py::value_error("task_type must be 'Regression', 'Classification' or None, not " +
                                  glue::repr_text(task_type));
        return task_type.cast<std::string>();
    }
    if (!dtype_is("is_numeric_dtype", dtype) || dtype_is("is_bool_dtype", dtype)) return "Classification";
    if (dtype_is("is_integer_dtype", dtype) && target_col.attr("nunique")().cast<long>() <= 10)
        return "Classification";
    return "Regression";
}

// A target with missing values: what to do about it, too.
std::string missing_target(const std::string& target_text, int64_t missing) {
    return "target " + target_text + " has " + std::to_string(missing) + " missing value" + (missing == 1 ? "" : "s") +
           "; a response is needed for every row: drop those rows first, e.g. df.dropna(subset=[" + target_text + "])";
}

// The response: a regression's numbers, or the codes of a classification's classes in their
// sorted order (any number of them: a data set is profiled whatever its target; the doors that
// need two classes say so themselves). `classes` gets the class values.
py::object response_of(py::object target_col, py::handle dtype, const std::string& task,
                       const std::string& target_text, py::list& classes) {
    if (task == "Regression") {
        if (!dtype_is("is_numeric_dtype", dtype))
            throw py::value_error("target " + target_text + " holds text; a regression needs numbers");
        glue::F64Array y = numbers_of(target_col);
        int64_t missing = 0, infinite = 0;
        for (int64_t i = 0; i < y.size(); ++i) {
            missing += std::isnan(y.data()[i]);
            infinite += std::isinf(y.data()[i]);
        }
        if (missing > 0) throw py::value_error(missing_target(target_text, missing));
        // An infinite response makes every error score infinite or NaN.
        if (infinite > 0)
            throw py::value_error("target " + target_text + " has " + std::to_string(infinite) +
                                  " infinite values; a regression needs finite numbers");
        return y;
    }
    auto [codes_obj, uniques] = sorted_codes(target_col);
    Codes codes = codes_obj.cast<Codes>();
    int64_t missing = count_missing(codes);
    if (missing > 0) throw py::value_error(missing_target(target_text, missing));
    classes = py::list(uniques.attr("tolist")());
    return codes;
}

// df's column names, once df is a DataFrame with unique names and `target` one of them.
py::list checked_columns(py::handle df, py::handle target) {
    glue::refuse_dask(df, "df");
    if (!py::isinstance(df, G("pd").attr("DataFrame")))
        throw py::type_error(std::string("df must be a pandas DataFrame, not '") + glue::qualified_type_name(df) + "'");
    py::object labels = df.attr("columns");
    py::list columns(labels);
    if (!truth(labels.attr("is_unique"))) {
        py::object repeated = labels[labels.attr("duplicated")()].attr("unique")().attr("tolist")();
        throw py::value_error("the column names of df must be unique; repeated: " + glue::repr_text(repeated));
    }
    if (!columns.contains(target))
        throw py::value_error("target " + glue::repr_text(target) + " is not a column of df; the columns are " +
                              glue::repr_text(columns));
    return columns;
}

// x: numeric columns as they are, text columns coded by their sorted values, one pass each;
// the values of each coded column in code order, by its name.
struct Features {
    py::array_t<double> x;
    py::list nfeature_names, cfeature_index_list;
    py::dict cfeature_levels;
};
Features feature_matrix(py::handle iloc, const std::vector<int64_t>& positions, const py::list& names, int64_t n) {
    const int64_t p = static_cast<int64_t>(positions.size());
    Features f{py::array_t<double>({n, p}), py::list(), py::list(), py::dict()};
    double* xd = f.x.mutable_data();
    for (int64_t j = 0; j < p; ++j) {
        py::object col = glue::column_at(iloc, positions[j]);
        if (dtype_is("is_numeric_dtype", col.attr("dtype"))) {
            f.nfeature_names.append(names[j]);
            glue::F64Array v = numbers_of(col);
            require_rows(v.size(), n, names[j]);
            const double* vd = v.data();
            glue::maybe_without_gil(n >= kReleaseGil, [&] { fill_column(xd, n, p, j, vd); });
        } else {
            f.cfeature_index_list.append(py::int_(j));
            auto [codes_obj, levels] = sorted_codes(col);
            f.cfeature_levels[names[j]] = levels.attr("tolist")();
            Codes codes = codes_obj.cast<Codes>();
            require_rows(codes.size(), n, names[j]);
            const int64_t* cd = codes.data();
            glue::maybe_without_gil(n >= kReleaseGil, [&] { fill_codes(xd, n, p, j, cd); });
        }
    }
    return f;
}

// Where the features and the target lie among the columns.
struct Layout {
    py::list feature_names;
    std::vector<int64_t> feature_pos;
    int64_t target_pos = -1;
};
Layout layout_of(const py::list& columns, py::handle target) {
    Layout l;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (glue::eq(columns[i], target)) {
            l.target_pos = static_cast<int64_t>(i);
        } else {
            l.feature_names.append(columns[i]);
            l.feature_pos.push_back(static_cast<int64_t>(i));
        }
    }
    return l;
}

void keep_data_set(py::object self, py::object df, const py::list& feature_names, py::object target, py::object x,
                   py::object y, const Features& features, const py::list& inactive, const std::string& task,
                   const py::list& classes) {
    py::list all_names = new_list(feature_names);
    all_names.append(target);
    glue::set_attrs(self, {{"df", df},
                           {"feature_names", feature_names},
                           {"target_feature", target},
                           {"x", x},
                           {"y", y},
                           {"nfeature_names", features.nfeature_names},
                           {"cfeature_index_list", features.cfeature_index_list},
                           {"cfeature_levels", features.cfeature_levels},
                           {"inactive_feature", inactive},
                           {"truncated_columns_dict_10", truncated(all_names, 10)},
                           {"truncated_columns_dict_15", truncated(all_names, 15)},
                           {"task_type", py::str(task)},
                           {"classes", classes},
                           {"scoring", scoring_of(task)}});
}

// What a partition of the data set's pass is told: the columns it counts (the target first)
// and the cap of distinct values.
struct DistinctOrders : shared::ModelOrders {
    std::vector<std::int64_t> at;
    std::int64_t cap = 0;
    template <class F>
    void fields(F&& f) {
        f("at", at);
        f("cap", cap);
    }
};

// The columns' distinct values (None past the cap) and the target's infinite values, counted
// as its rows are read.
struct DistinctPass {
    using Orders = DistinctOrders;
    struct Partial {
        shared::DistinctColumns counted;
        int64_t target_infinite = 0;
    };
    static constexpr const char* name = "distinct";
    static Partial step(const shared::Partition& p, const Orders& o);
    static void merge(Partial& into, const Partial& part) {
        into.counted.merge(part.counted);
        into.target_infinite += part.target_infinite;
    }
    static py::object encode(const Partial& v) { return py::make_tuple(v.counted.encode(), v.target_infinite); }
    static Partial decode(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(h);
        return {shared::DistinctColumns::decode(t[0]), t[1].cast<int64_t>()};
    }
};

// A column's distinct values in its dtype (`col`: its meta); `what` says what needs each of them.
py::object distinct_series(const shared::DistinctValues& d, py::object col, std::size_t cap, const char* what) {
    if (d.over())
        throw py::value_error("column " + glue::repr_text(col.attr("name")) + " of df holds more than " +
                              std::to_string(cap) + " distinct values, more than a data set of a Dask frame counts " +
                              "(the dask setting \"orvex.distinct-cap\"); " + what);
    return G("pd").attr("Series")(d.values, py::arg("dtype") = col.attr("dtype"));
}

// The columns at `positions` coded on the workers (_dask_data_set_rows), as a Dask array cut at
// the partitions' lengths.
py::object coded_rows(const shared::DaskSide& side, const py::list& lengths, py::list positions, py::list levels,
                      const char* dtype) {
    py::list names;
    for (std::size_t i = 0; i < positions.size(); ++i) names.append(py::int_(i));
    py::object frame_meta = G("pd").attr("DataFrame")(py::arg("columns") = names, py::arg("dtype") = dtype);
    return side.x.attr("map_partitions")(glue::this_module().attr("_dask_data_set_rows"), positions, levels,
                                         py::str(dtype), py::arg("meta") = frame_meta)
        .attr("to_dask_array")(py::arg("lengths") = lengths);
}

// The classes of a classification's response (none for a regression), its values refused
// where response_of refuses them: a missing value, text or an infinite number for a regression.
py::list response_classes(py::object dtype, const shared::DistinctValues& d, int64_t infinite, const std::string& kind,
                          const std::string& target_text, const std::function<py::object()>& values) {
    const bool regression = kind == "Regression";
    if (regression && !dtype_is("is_numeric_dtype", dtype))
        throw py::value_error("target " + target_text + " holds text; a regression needs numbers");
    if (d.missing > 0) throw py::value_error(missing_target(target_text, d.missing));
    if (!regression) return py::list(sorted_codes(values()).second.attr("tolist")());
    if (infinite > 0)
        throw py::value_error("target " + target_text + " has " + std::to_string(infinite) +
                              " infinite values; a regression needs finite numbers");
    return py::list();
}

// The task of a target whose distinct values pass the cap, where that settles it: numbers
// that are not flags hold more distinct values than classes have (floats: any number; integers:
// more than ten). Empty where it needs every value.
std::string task_past_cap(py::handle dtype, py::object task_type, std::size_t cap) {
    if (!task_type.is_none()) return task_of(py::none(), dtype, task_type);
    if (!dtype_is("is_numeric_dtype", dtype) || dtype_is("is_bool_dtype", dtype)) return "";
    if (dtype_is("is_integer_dtype", dtype) && cap < 10) return "";
    return "Regression";
}

// The target's task and classes from its counted values (`col`: its meta). A target past the
// cap is numbers of a regression, or the classes cannot be listed.
std::pair<std::string, py::list> target_task(const DistinctPass::Partial& counts, py::object col, py::object task_type,
                                             std::size_t cap, const std::string& target_text) {
    py::object dtype = col.attr("dtype");
    std::string kind;
    if (counts.counted.columns.at(0).over()) {
        kind = task_past_cap(dtype, task_type, cap);
        if (kind.empty()) distinct_series(counts.counted.columns.at(0), col, cap, "its task needs every one");
    } else {
        kind = task_of(distinct_series(counts.counted.columns.at(0), col, cap, ""), dtype, task_type);
    }
    py::list classes = response_classes(dtype, counts.counted.columns.at(0), counts.target_infinite, kind, target_text, [&] {
        return distinct_series(counts.counted.columns.at(0), col, cap, "its classes need every one");
    });
    return {kind, classes};
}

// A Dask frame: the target's distinct values and those of each text feature counted over its
// partitions (the task, the classes and the features' levels as in memory); x and y made on
// the workers when the user computes them, coded by those levels.
py::object dask_init(const Args& a) {
    py::object self = a.self(), df = a["df"], target = a["target"];
    if (df.attr("ndim").cast<int64_t>() != 2)
        throw py::type_error(std::string("df must be a pandas DataFrame, not '") + glue::qualified_type_name(df) + "'");
    py::list columns = checked_columns(df.attr("_meta"), target);
    py::object known = shared::with_known_categories(df);
    py::object meta = known.attr("_meta");
    const std::string target_text = glue::repr_text(target);
    auto [feature_names, feature_pos, target_pos] = layout_of(columns, target);
    py::list inactive = inactive_list(a["inactive_feature"], feature_names);
    py::object meta_iloc = meta.attr("iloc");
    py::list counted;  // the target, then the text features
    counted.append(py::int_(target_pos));
    Features f{py::array_t<double>(), py::list(), py::list(), py::dict()};
    for (std::size_t j = 0; j < feature_pos.size(); ++j) {
        if (dtype_is("is_numeric_dtype", glue::column_at(meta_iloc, feature_pos[j]).attr("dtype"))) {
            f.nfeature_names.append(feature_names[j]);
        } else {
            f.cfeature_index_list.append(py::int_(j));
            counted.append(py::int_(feature_pos[j]));
        }
    }
    shared::DaskSide side = shared::dask_side(known, py::none(), "df", "");
    const std::size_t cap = shared::distinct_cap();
    DistinctOrders orders;
    orders.at = counted.cast<std::vector<std::int64_t>>();
    orders.cap = static_cast<std::int64_t>(cap);
    const DistinctPass::Partial counts = shared::run_pass<DistinctPass>(side, orders);
    auto distinct = [&](std::size_t c, const char* what) {
        return distinct_series(counts.counted.columns.at(c), glue::column_at(meta_iloc, counted[c].cast<int64_t>()), cap, what);
    };
    auto [kind, classes] = target_task(counts, glue::column_at(meta_iloc, target_pos), a["task_type"], cap, target_text);
    py::list levels;
    levels.append(kind == "Regression" ? py::object(py::none()) : py::object(classes));
    for (std::size_t c = 1; c < counted.size(); ++c) {
        py::object values = distinct(c, "a text feature is coded by every value it holds");
        py::list l(sorted_codes(values).second.attr("tolist")());
        f.cfeature_levels[feature_names[py::cast<std::size_t>(f.cfeature_index_list[c - 1])]] = l;
    }
    // Per column of x, None (numbers) or its levels, as the codes of the frame in memory.
    py::list x_levels;
    for (std::size_t j = 0, t = 1; j < feature_pos.size(); ++j) {
        const bool text = t < counted.size() && counted[t].cast<int64_t>() == feature_pos[j];
        x_levels.append(text ? py::object(f.cfeature_levels[feature_names[j]]) : py::object(py::none()));
        t += text ? 1 : 0;
    }
    py::list lengths;
    for (int64_t n : shared::partition_lengths(side.x)) lengths.append(py::int_(n));
    auto rows_of = [&](py::list positions, py::list lv, const char* out_dtype) {
        return coded_rows(side, lengths, positions, lv, out_dtype);
    };
    py::list x_pos, y_pos;
    for (int64_t p : feature_pos) x_pos.append(py::int_(p));
    y_pos.append(py::int_(target_pos));
    py::object x = rows_of(x_pos, x_levels, "float64");
    py::object y = rows_of(y_pos, levels, kind == "Regression" ? "float64" : "int64")[py::make_tuple(glue::full_slice(), 0)];
    keep_data_set(self, df, feature_names, target, x, y, f, inactive, kind, classes);
    return py::none();
}

// A partition's columns at `positions`: numbers as float64, a column with levels as the codes
// of its values among them (missing NaN), the frame in `dtype`.
py::object dask_data_set_rows(const Args& a) {
    py::object part = a["part"], iloc = part.attr("iloc");
    py::list positions = a["positions"], levels = a["levels"];
    py::dict out;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        py::object col = glue::column_at(iloc, positions[i].cast<int64_t>());
        if (levels[i].is_none()) {
            out[py::int_(i)] = numbers_of(col);
            continue;
        }
        py::object index = G("pd").attr("Index")(levels[i], py::arg("dtype") = py::str("object"));
        py::object codes = index.attr("get_indexer")(col.attr("astype")(py::str("object")));
        // Values that sort together only as texts were coded by their texts.
        if (glue::truth((codes.attr("__lt__")(0) & col.attr("notna")().attr("to_numpy")()).attr("any")()))
            codes = index.attr("get_indexer")(col.attr("astype")(py::str("str")));
        py::object f = codes.attr("astype")(py::str("float64"));
        f[codes.attr("__lt__")(0)] = py::float_(NAN);
        out[py::int_(i)] = f;
    }
    return G("pd").attr("DataFrame")(out, py::arg("index") = part.attr("index")).attr("astype")(a["dtype"]);
}

// The partition's distinct values of the columns at o.at (the target first), and the
// target's infinite values where it holds numbers.
DistinctPass::Partial DistinctPass::step(const shared::Partition& p, const Orders& o) {
    Partial out{shared::distinct_columns(p.x, o.at, static_cast<std::size_t>(o.cap)), 0};
    py::object target = glue::column_at(p.x.attr("iloc"), o.at.at(0));
    if (dtype_is("is_numeric_dtype", target.attr("dtype")) && !dtype_is("is_bool_dtype", target.attr("dtype"))) {
        const glue::F64Array y = numbers_of(target);
        for (py::ssize_t i = 0; i < y.size(); ++i) out.target_infinite += std::isinf(y.data()[i]);
    }
    return out;
}

py::object init(const Args& a) {
    if (glue::is_dask(a["df"])) return dask_init(a);
    py::object self = a.self();
    py::object df = a["df"], target = a["target"];
    py::list columns = checked_columns(df, target);
    const std::string target_text = glue::repr_text(target);

    auto [feature_names, feature_pos, target_pos] = layout_of(columns, target);
    py::object iloc = df.attr("iloc");
    py::list inactive = inactive_list(a["inactive_feature"], feature_names);
    py::object target_col = glue::column_at(iloc, target_pos);
    py::object dtype = target_col.attr("dtype");
    const std::string task = task_of(target_col, dtype, a["task_type"]);
    py::list classes;
    py::object y = response_of(target_col, dtype, task, target_text, classes);
    Features features = feature_matrix(iloc, feature_pos, feature_names, static_cast<int64_t>(py::len(df)));
    keep_data_set(self, df, feature_names, target, features.x, y, features, inactive, task, classes);
    return py::none();
}

constexpr const char* kDoc =
    "A DataFrame with its target column, ready for fitting and diagnosing models.\n"
    "\n"
    "x holds every column but the target as float64, text and category columns coded 0, 1, ...\n"
    "in their values' order (cfeature_index_list gives their positions, cfeature_levels maps\n"
    "each one's name to its values in code order; missing text is NaN). A target of\n"
    "text, booleans, or at most 10 distinct integers means classes unless task_type says\n"
    "otherwise; the classes (any number of them, listed in classes) are coded 0, 1, ... in y,\n"
    "in sorted order; model training and the diagnoses of a classifier need two of them.\n"
    "scoring maps each metric name of the task to {'score_func', 'greater_is_better',\n"
    "'needs_proba'}." R"doc(

Parameters
----------
df : DataFrame
    The data: feature columns and the target column.
target : str
    The name of the target column (no missing value).
task_type : str or None, default None
    "Regression" or "Classification"; None tells it from the target.
inactive_feature : list of str or None, default None
    Columns left out of the features.

Examples
--------
>>> import pandas as pd
>>> from orvex.workflow.experiment import DataSet
>>> data = DataSet(pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "size": ["s", "m", "s", "l"],
...                              "target": [0.5, 1.0, 1.5, 2.0]}), "target")
>>> data.task_type, data.feature_names, data.cfeature_levels
('Regression', ['a', 'size'], {'size': ['l', 'm', 's']})
)doc";

}  // namespace

py::list new_list(py::handle items) {
    return glue::checked_call(PySequence_List(items.ptr()));
}

void require_feature(py::handle experiment, py::handle name, const char* arg) {
    py::list features(experiment.attr("data").attr("feature_names"));
    if (!features.contains(name))
        glue::raise_feature_error(std::string(arg) + ": " + glue::repr_text(name) +
                                  " is not a feature; the features are " + glue::repr_text(features));
}

[[noreturn]] void not_built(const std::string& message) {
    glue::raise_as(PyExc_NotImplementedError, message);
}

void register_data_set(py::module_& m) {
    py::object cls = glue::new_class(m, "DataSet", py::tuple(), kDoc);
    glue::takes_dask(cls, 0);
    glue::def_method(cls, "__init__(self, df, target, task_type=None, inactive_feature=None)", init);
    shared::register_passes(m, shared::PassTable::of<DistinctPass>());
    glue::def_function(m, "_dask_data_set_rows(part, positions, levels: Any, dtype: Any)", dask_data_set_rows);
}

}  // namespace orvex::experiment
