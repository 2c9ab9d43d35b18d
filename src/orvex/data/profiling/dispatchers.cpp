// UnivariatePlot, BivariatePlot and MultivariatePlot: the figure for one feature, a
// pair or all of them, handed to the leaf plots.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "glue/checks.hpp"
#include "glue/widget_areas.hpp"
#include "module.hpp"
#include "plot_docs.hpp"
#include "shared/numbers_among_texts.hpp"

namespace orvex::profiling {

namespace {

// The type meta_info gives the feature; a name that is no column of the data is refused
// naming selected_feature and the columns (a column meta_info lacks is its KeyError).
py::object type_of(py::object self, py::object name) {
    py::object meta = self.attr("meta_info");
    if (!glue::contains(meta, name))
        glue::feature_position(self.attr("data").attr("columns").attr("tolist")(), name, "selected_feature");
    return meta[name][py::str("type")];
}

// The first `count` names of selected_feature: a list (or tuple) of feature names.
std::vector<py::object> selected(const Args& a, std::size_t count) {
    py::object names = a["selected_feature"];
    if (PyUnicode_Check(names.ptr()) || !PySequence_Check(names.ptr()))
        throw py::type_error("selected_feature must be a list of feature names, got " + glue::repr_text(names));
    if (static_cast<std::size_t>(py::len(names)) < count) {
        // Still the IndexError a failed element lookup would be, and a ValueError.
        const std::string held = count == 1 ? "a feature name" : "two feature names";
        glue::raise_as(glue::feature_error_type(), "selected_feature must hold " + held + ", got " + glue::repr_text(names));
    }
    std::vector<py::object> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(names[py::int_(i)]);
    return out;
}

bool is(py::handle type, const char* word) { return glue::eq(type, word); }

// One feature: the histogram with density curve or the bars of its values.
py::object draw_one(py::object self, py::object name, py::object figsize) {
    py::object type = type_of(self, name);
    const char* leaf = nullptr;
    py::dict kw;
    kw["feature_name"] = name;
    if (is(type, "numerical")) {
        leaf = "hisden";
        kw["bins"] = 20;
    } else if (is(type, "categorical")) {
        leaf = "bar";
    }
    if (!leaf) return py::none();
    kw["figsize"] = figsize;
    return self.attr(leaf).attr("plot")(**kw);
}

py::object univariate_init(const Args& a) {
    py::object data = plain_frame(bytes_as_texts(a["data"]));
    glue::set_attrs(a.self(), {{"data", data}, {"meta_info", a["meta_info"]}});
    glue::set_attrs(a.self(), {{"hisden", G("_HisDensityPlot")(data)}, {"bar", G("BarPlot")(data)}});
    return py::none();
}

py::object univariate_plot(const Args& a) {
    return draw_one(a.self(), selected(a, 1)[0], a["figsize"]);
}

py::object bivariate_init(const Args& a) {
    univariate_init(a);
    py::object data = a.self().attr("data");
    glue::set_attrs(a.self(), {{"stack", G("StackbarPlot")(data)},
                               {"bvp", G("BoxVerticalPlot")(data)},
                               {"bhp", G("BoxHorizontalPlot")(data)},
                               {"sca", G("ScatterPlot")(data)}});
    return py::none();
}

// A pair's leaves fail deep inside seaborn or draw nothing on a column without a present
// value: such a column is named here. A name that is no column is left to the leaf.
void refuse_no_values(py::object df, py::object name) {
    auto [columns, iloc] = glue::attrs(df, "columns", "iloc");
    py::list labels(columns);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!glue::truth(glue::rich_compare(labels[i], name, Py_EQ))) continue;
        py::object col = glue::column_at(iloc, py::int_(i));
        const py::ssize_t n = py::len(col);
        if (n == 0) throw py::value_error("selected_feature: column " + glue::repr_text(name) + " is empty");
        if (glue::truth(col.attr("isna")().attr("all")()))
            throw py::value_error("selected_feature: column " + glue::repr_text(name) + " has no value to plot: all " +
                                  std::to_string(n) + " are missing");
        return;
    }
}

py::object bivariate_plot(const Args& a) {
    py::object self = a.self();
    const std::vector<py::object> pair = selected(a, 2);
    py::object first = pair[0], second = pair[1];
    py::object figsize = a["figsize"];
    if (glue::eq(first, second)) {
        draw_one(self, first, figsize);
        return py::none();
    }
    py::object type0 = type_of(self, first);
    py::object type1 = type_of(self, second);
    const char* leaf = nullptr;
    if (is(type0, "categorical") && is(type1, "categorical"))
        leaf = "stack";
    else if (is(type0, "categorical") && is(type1, "numerical"))
        leaf = "bvp";
    else if (is(type0, "numerical") && is(type1, "categorical"))
        leaf = "bhp";
    else if (is(type0, "numerical") && is(type1, "numerical"))
        leaf = "sca";
    if (!leaf) return py::none();
    py::object data = self.attr("data");
    if (!glue::is_dask(data)) {  // the leaves read a Dask frame's columns and say so themselves
        refuse_no_values(data, first);
        refuse_no_values(data, second);
    }
    return self.attr(leaf).attr("plot")(py::arg("feature_name0") = first, py::arg("feature_name1") = second,
                                        py::arg("figsize") = figsize);
}

// Codes of a column's values in their sorted order, missing values NaN, as DataSet codes
// its text columns: values that do not order together (dates with NaT, texts with
// numbers) are coded by their texts.
py::object sorted_codes(py::object col) {
    auto [pd, np] = glue::attrs(glue::mod(), "pd", "np");
    py::object factorize = pd.attr("factorize");
    py::object codes;
    try {
        codes = py::tuple(factorize(col, py::arg("sort") = true))[0];
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        py::object text = col.attr("astype")("str").attr("where")(col.attr("notna")(), np.attr("nan"));
        codes = py::tuple(factorize(text, py::arg("sort") = true))[0];
    }
    const I64Array c(codes);
    std::vector<double> out(static_cast<std::size_t>(c.size()));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int64_t code = c.data()[i];
        out[i] = code < 0 ? std::nan("") : static_cast<double>(code);
    }
    return glue::value_array(out);
}

// A partition's columns named in `codes` ({label: (sorted values, read as texts)}) as the codes
// of their values among those, missing values NaN: sorted_codes of the whole column.
py::object dask_coded(const Args& a) {
    // Only the coded columns change: the others reach the correlations as a frame without codes does
    // (a nullable column made plain would hold objects where its partition holds a missing value).
    py::object frame = a["frame"].attr("copy")(), np = G("np"), pd = G("pd");
    for (auto item : py::reinterpret_borrow<py::dict>(a["codes"])) {
        py::tuple how = py::reinterpret_borrow<py::tuple>(item.second);
        py::object col = frame[item.first];
        if (glue::truth(how[1])) col = col.attr("astype")("str").attr("where")(col.attr("notna")(), np.attr("nan"));
        py::object at = pd.attr("Index")(how[0], py::arg("dtype") = "object").attr("get_indexer")(col.attr("astype")("object"));
        py::object codes = at.attr("astype")("float64");
        codes[at.attr("__lt__")(0)] = np.attr("nan");
        frame[item.first] = codes;
    }
    return frame;
}

// A Dask frame's columns that are not numbers, coded as in memory: their distinct values
// counted in one pass, sorted (as texts where they do not order together), each row's code
// made where it lies. The labels coded are added to `coded`.
py::object dask_numbers(py::object data, py::list& coded) {
    py::object meta = data.attr("_meta"), types = G("pd").attr("api").attr("types");
    py::dict codes;
    for (py::handle label : py::list(meta.attr("columns"))) {
        py::object dtype = meta[label].attr("dtype");
        if (glue::truth(types.attr("is_numeric_dtype")(dtype)) || glue::truth(types.attr("is_bool_dtype")(dtype))) continue;
        py::object col = dask_column(data, py::reinterpret_borrow<py::object>(label)).col;
        bool as_text = false;
        py::object uniques;
        try {
            uniques = py::tuple(G("pd").attr("factorize")(col, py::arg("sort") = true))[1];
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;
            as_text = true;
            py::object text = col.attr("astype")("str").attr("where")(col.attr("notna")(), G("np").attr("nan"));
            uniques = py::tuple(G("pd").attr("factorize")(text, py::arg("sort") = true))[1];
        }
        codes[label] = py::make_tuple(py::list(uniques.attr("tolist")()), py::bool_(as_text));
        coded.append(label);
    }
    if (codes.empty()) return data;
    py::object fn = glue::this_module().attr("_dask_coded");
    return data.attr("map_partitions")(fn, codes, py::arg("meta") = fn(meta, codes));
}

py::object multivariate_init(const Args& a) {
    if (glue::is_dask(a["data"])) {  // numbers read where they lie, when a view is drawn
        py::list coded;
        py::object data = dask_numbers(a["data"], coded);
        py::object heatmap = G("HeatmapPlot")(data);
        if (!coded.empty()) heatmap.attr("_coded") = coded;
        glue::set_attrs(a.self(), {{"data", data}, {"heatmap", heatmap}, {"graph", G("CorrelationGraphPlot")(data)}});
        return py::none();
    }
    py::object copy = G("copy").attr("deepcopy")(plain_frame(a["data"]));
    auto [shape, iloc, isetitem] = glue::attrs(copy, "shape", "iloc", "isetitem");
    py::object float64 = G("np").attr("float64");
    const py::ssize_t m = py::tuple(shape)[1].cast<py::ssize_t>();
    // A frame of numbers converts at once: column by column a wide frame takes seconds.
    py::object numbers;
    py::list coded;  // the labels of the columns correlated by codes
    if (glue::failure_of([&] { numbers = copy.attr("astype")(float64); })) {
        py::list labels(copy.attr("columns"));
        for (py::ssize_t i = 0; i < m; ++i) {
            py::object col = glue::column_at(iloc, i);
            // Numbers among a few texts ("n/a") are numbers, the texts missing, as the other views read them.
            auto mostly = shared::numbers_among_texts(col);
            py::object converted = mostly ? mostly->numbers
                                          : glue::call_or([&] { return py::object(col.attr("astype")(float64)); },
                                                          [&] {
                                                              coded.append(labels[static_cast<std::size_t>(i)]);
                                                              return sorted_codes(col);
                                                          });
            isetitem(i, converted);
        }
        numbers = copy;
    }
    py::object heatmap = G("HeatmapPlot")(numbers);
    // The heat map says which columns it correlates by codes.
    if (!coded.empty()) heatmap.attr("_coded") = coded;
    glue::set_attrs(a.self(), {{"data", numbers}, {"heatmap", heatmap}, {"graph", G("CorrelationGraphPlot")(numbers)}});
    return py::none();
}

py::object multivariate_plot(const Args& a) {
    py::object type = a["plot_type"];
    const char* view = is(type, "Correlation Heatmap") ? "heatmap" : is(type, "Correlation Graph") ? "graph" : nullptr;
    if (!view) return py::none();
    return a.self().attr(view).attr("plot")(py::arg("figsize") = a["figsize"]);
}

}  // namespace

void register_dispatchers(py::module_& m) {
    glue::def_function(m, "_dask_coded(frame: Any, codes: Any)", dask_coded);
    py::object uni = glue::new_class(m, "UnivariatePlot", py::tuple(), kUnivariateDoc);
    glue::takes_dask(uni, 1);
    glue::def_method(uni, "__init__(self, data=None, meta_info=None)", univariate_init);
    glue::def_view(uni, "plot(self, selected_feature: Sequence[str], figsize=(6, 6))", univariate_plot, kUnivariatePlotDoc);
    py::object bi = glue::new_class(m, "BivariatePlot", py::tuple(), kBivariateDoc);
    glue::takes_dask(bi, 2);
    glue::def_method(bi, "__init__(self, data=None, meta_info=None)", bivariate_init);
    glue::def_view(bi, "plot(self, selected_feature: Sequence[str], figsize=(6, 6))", bivariate_plot, kBivariatePlotDoc);
    py::object multi = glue::new_class(m, "MultivariatePlot", py::tuple(), kMultivariateDoc);
    glue::takes_dask(multi, 3);
    glue::def_method(multi, "__init__(self, data=None)", multivariate_init);
    glue::def_view(multi, "plot(self, plot_type, figsize=(6, 6))", multivariate_plot, kMultivariatePlotDoc);
}

}  // namespace orvex::profiling
