#include "shared/dask_values.hpp"

#include <string>

#include "glue/py.hpp"

namespace orvex::shared {

std::int64_t dask_count_setting(const char* name, std::int64_t fallback, std::int64_t least) {
    const std::string key = std::string("orvex.") + name;
    py::object v = py::module_::import("dask").attr("config").attr("get")(key, fallback);
    py::object integral = py::module_::import("numbers").attr("Integral");
    if (py::isinstance<py::bool_>(v) || !py::isinstance(v, integral) || v.cast<std::int64_t>() < least)
        throw py::value_error("the dask setting \"" + key + "\" must be a whole number of at least " +
                              std::to_string(least) + ", got " + py::repr(v).cast<std::string>());
    return v.cast<std::int64_t>();
}

std::size_t distinct_cap() {
    return static_cast<std::size_t>(dask_count_setting("distinct-cap", kDistinctCap, 1));
}

py::tuple distinct_partial(py::object col, std::size_t cap) {
    py::object counts = col.attr("value_counts")(py::arg("dropna") = true, py::arg("sort") = false);
    counts = counts[counts.attr("__gt__")(0)];  // a category no row holds
    py::int_ n(py::len(col)), missing(col.attr("isna")().attr("sum")());
    if (py::len(counts) > cap) return py::make_tuple(n, missing, py::none(), py::none());
    return py::make_tuple(n, missing, counts.attr("index").attr("to_numpy")(py::arg("dtype") = py::str("object")),
                          counts.attr("to_numpy")(py::arg("dtype") = py::str("int64")));
}

DistinctValues merge_distinct(const std::vector<py::tuple>& parts, std::size_t cap) {
    py::module_ pd = py::module_::import("pandas");
    DistinctValues out;
    py::list series;
    bool over = false;
    for (const py::tuple& p : parts) {
        out.n += p[0].cast<int64_t>();
        out.missing += p[1].cast<int64_t>();
        if (p[2].is_none()) {
            over = true;
            continue;
        }
        py::object index = pd.attr("Index")(p[2], py::arg("dtype") = py::str("object"), py::arg("tupleize_cols") = false);
        series.append(pd.attr("Series")(p[3], py::arg("index") = index));
    }
    if (over) return out;
    if (series.size() == 1) {
        out.values = parts.front()[2];
        out.counts = parts.front()[3];
    } else if (series.empty()) {
        out.values = py::module_::import("numpy").attr("empty")(0, py::arg("dtype") = py::str("object"));
        out.counts = py::module_::import("numpy").attr("empty")(0, py::arg("dtype") = py::str("int64"));
    } else {
        py::object merged =
            pd.attr("concat")(series).attr("groupby")(py::arg("level") = 0, py::arg("sort") = false).attr("sum")();
        out.values = merged.attr("index").attr("to_numpy")(py::arg("dtype") = py::str("object"));
        out.counts = merged.attr("to_numpy")(py::arg("dtype") = py::str("int64"));
    }
    if (py::len(out.values) > cap) out.values = out.counts = py::none();
    return out;
}

namespace {

py::tuple distinct_tuple(const DistinctValues& d) { return py::make_tuple(d.n, d.missing, d.values, d.counts); }

}  // namespace

DistinctColumns distinct_columns(py::object frame, const std::vector<std::int64_t>& at, std::size_t cap) {
    DistinctColumns out;
    out.cap = cap;
    py::object iloc = frame.attr("iloc");
    for (std::int64_t c : at) {
        py::tuple t = distinct_partial(glue::column_at(iloc, static_cast<py::ssize_t>(c)), cap);
        out.columns.push_back({t[0].cast<int64_t>(), t[1].cast<int64_t>(), t[2], t[3]});
    }
    return out;
}

void DistinctColumns::merge(const DistinctColumns& part) {
    for (std::size_t c = 0; c < columns.size() && c < part.columns.size(); ++c)
        columns[c] = merge_distinct({distinct_tuple(columns[c]), distinct_tuple(part.columns[c])}, cap);
}

py::tuple DistinctColumns::encode() const {
    py::list cols;
    for (const DistinctValues& d : columns) cols.append(distinct_tuple(d));
    return py::make_tuple(cap, cols);
}

DistinctColumns DistinctColumns::decode(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    DistinctColumns out;
    out.cap = t[0].cast<std::size_t>();
    for (py::handle c : t[1]) {
        py::tuple d = py::reinterpret_borrow<py::tuple>(c);
        out.columns.push_back({d[0].cast<int64_t>(), d[1].cast<int64_t>(), d[2], d[3]});
    }
    return out;
}

}  // namespace orvex::shared
