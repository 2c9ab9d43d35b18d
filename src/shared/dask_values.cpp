#include "shared/dask_values.hpp"

#include <string>

namespace orvex::shared {

std::size_t distinct_cap() {
    py::object cap = py::module_::import("dask").attr("config").attr("get")("orvex.distinct-cap", kDistinctCap);
    return cap.cast<std::size_t>();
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

}  // namespace orvex::shared
