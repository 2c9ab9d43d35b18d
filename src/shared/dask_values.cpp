/*
 * Counts a column's distinct values one partition at a time and adds the counts up across
 * partitions. Each partition becomes a tuple of rows, missing, values and counts; merging takes
 * such tuples and gives the same four fields back, so results can be merged again. None in place
 * of the values marks a column with more distinct values than the cap, and that mark survives
 * every later merge while rows and missing keep adding up. The last function stands apart: it
 * gives a Dask frame's category columns the categories found in their partitions.
 */
#include "shared/dask_values.hpp"

#include <pybind11/numpy.h>

#include <limits>
#include <string>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/py.hpp"
#include "orvex/core/profile.hpp"
#include "shared/dask_door.hpp"

namespace orvex::shared {

namespace {

using I64Array = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// 'f' for a numpy column of real numbers, 'i' for whole numbers int64 holds, 't' for dates or
// durations without a zone, else 0.
char number_kind(py::handle col) {
    py::object dtype = col.attr("dtype");
    // Only a numpy dtype goes further; a pandas extension dtype gives 0 and is counted through
    // value_counts.
    if (!py::isinstance<py::dtype>(dtype)) return 0;
    const py::dtype d = py::reinterpret_borrow<py::dtype>(dtype);
    if (d.kind() == 'f') return 'f';
    // Unsigned columns of 8 bytes are left out because values above 2^63 - 1 do not fit int64; a
    // uint32 column tops out at 4294967295 and fits.
    if (d.kind() == 'i' || (d.kind() == 'u' && d.itemsize() < 8)) return 'i';
    if (d.kind() == 'M' || d.kind() == 'm') return 't';
    return 0;
}

py::object array_of(const std::vector<double>& v) { return glue::value_array(v); }
py::object array_of(const std::vector<int64_t>& v) { return glue::index_array(v); }

template <class T>
py::tuple part_tuple(const core::DistinctPart<T>& p) {
    if (p.over) return py::make_tuple(p.rows, p.missing, py::none(), py::none());
    return py::make_tuple(p.rows, p.missing, array_of(p.d.values), glue::index_array(p.d.counts));
}

// The inverse of part_tuple. T has to suit the arrays in the tuple, which typed_kind settles
// before merge_typed is instantiated.
template <class T>
core::DistinctPart<T> part_of(const py::tuple& t) {
    core::DistinctPart<T> p;
    p.rows = t[0].cast<int64_t>();
    p.missing = t[1].cast<int64_t>();
    p.over = t[2].is_none();
    if (p.over) return p;
    const py::array_t<T, py::array::c_style | py::array::forcecast> values(t[2]);
    const I64Array counts(t[3]);
    // c_style makes the array contiguous, so the range from data() to data() + size() covers every
    // element; assign copies them out of the Python array.
    p.d.values.assign(values.data(), values.data() + values.size());
    p.d.counts.assign(counts.data(), counts.data() + counts.size());
    return p;
}

// The kind all parts were counted in by the core ('f' or 'i'), or 0 where any part was not.
char typed_kind(const std::vector<py::tuple>& parts) {
    char kind = 0;
    for (const py::tuple& p : parts) {
        // A part beyond the cap has no values to tell a kind by, so it does not decide. If every
        // part is beyond it, the result is 0 and the general path still adds up rows and missing.
        if (p[2].is_none()) continue;
        if (!py::isinstance<py::array>(p[2])) return 0;
        const char k = py::reinterpret_borrow<py::array>(p[2]).dtype().kind();
        // Object arrays have kind 'O' and end here, as does a mix: a float64 part followed by an
        // int64 part gives 0, and both are then merged as objects.
        if ((k != 'f' && k != 'i') || (kind != 0 && k != kind)) return 0;
        kind = k;
    }
    return kind;
}

template <class T>
DistinctValues merge_typed(const std::vector<py::tuple>& parts, std::size_t cap) {
    core::DistinctPart<T> merged;
    for (const py::tuple& p : parts) core::merge_distinct_parts(merged, part_of<T>(p), cap);
    // Going back through part_tuple turns a merged count beyond the cap into None for values and
    // counts, the same form a single partition has.
    const py::tuple t = part_tuple(merged);
    return {merged.rows, merged.missing, t[2], t[3]};
}

}  // namespace

std::int64_t dask_count_setting(const char* name, std::int64_t fallback, std::int64_t least) {
    const std::string key = std::string("orvex.") + name;
    py::object v = py::module_::import("dask").attr("config").attr("get")(key, fallback);
    py::object integral = py::module_::import("numbers").attr("Integral");
    // Python's bool is itself an Integral, so True would pass as 1 unless refused first. The cast
    // comes last, when the value is known to be a whole number.
    if (py::isinstance<py::bool_>(v) || !py::isinstance(v, integral) || v.cast<std::int64_t>() < least)
        throw py::value_error("the dask setting \"" + key + "\" must be a whole number of at least " +
                              std::to_string(least) + ", got " + py::repr(v).cast<std::string>());
    return v.cast<std::int64_t>();
}

std::size_t distinct_cap() {
    // The least of 1 keeps a negative setting from wrapping round to a huge unsigned cap.
    return static_cast<std::size_t>(dask_count_setting("distinct-cap", kDistinctCap, 1));
}

py::tuple distinct_partial(py::object col, std::size_t cap, bool typed) {
    if (const char kind = typed ? number_kind(col) : 0; kind == 'f') {
        const glue::F64Array x = glue::as_f64(col);
        return part_tuple(core::distinct_part(glue::span_of(x), cap));
    } else if (kind == 'i') {
        const I64Array x(glue::as_ndarray(col));
        return part_tuple(core::distinct_part(glue::span_of(x), cap));
    } else if (kind == 't') {
        // Dates and durations by their ticks in the column's unit; NaT (the least tick) is missing.
        const I64Array x(glue::as_ndarray(col).attr("view")(py::str("i8")));
        std::vector<int64_t> present;
        present.reserve(static_cast<std::size_t>(x.size()));
        for (int64_t v : glue::span_of(x))
            if (v != std::numeric_limits<int64_t>::min()) present.push_back(v);
        core::DistinctPart<int64_t> p = core::distinct_part(present, cap);
        // The core saw only the present ticks, so both totals are set again from the whole column:
        // 5 rows with 2 NaT leave 3 present, giving rows 5 and missing 2.
        p.rows = static_cast<int64_t>(x.size());
        p.missing = p.rows - static_cast<int64_t>(present.size());
        return part_tuple(p);
    }
    py::object counts = col.attr("value_counts")(py::arg("dropna") = true, py::arg("sort") = false);
    counts = counts[counts.attr("__gt__")(0)];  // a category no row holds
    py::int_ n(py::len(col)), missing(col.attr("isna")().attr("sum")());
    // Checked after the empty categories are dropped, so they do not use up the cap. Exactly cap
    // distinct values are still kept.
    if (py::len(counts) > cap) return py::make_tuple(n, missing, py::none(), py::none());
    return py::make_tuple(n, missing, counts.attr("index").attr("to_numpy")(py::arg("dtype") = py::str("object")),
                          counts.attr("to_numpy")(py::arg("dtype") = py::str("int64")));
}

DistinctValues merge_distinct(const std::vector<py::tuple>& parts, std::size_t cap) {
    if (const char kind = typed_kind(parts); kind == 'f') return merge_typed<double>(parts, cap);
    else if (kind == 'i') return merge_typed<int64_t>(parts, cap);
    py::module_ pd = py::module_::import("pandas");
    DistinctValues out;
    py::list series;
    bool over = false;
    for (const py::tuple& p : parts) {
        // Totals are added before the cap test, so they cover every part even when the values are
        // given up.
        out.n += p[0].cast<int64_t>();
        out.missing += p[1].cast<int64_t>();
        if (p[2].is_none()) {
            over = true;
            continue;
        }
        // Without tupleize_cols=False, pandas would turn values that are tuples into a MultiIndex,
        // and one value would no longer be one label.
        py::object index = pd.attr("Index")(p[2], py::arg("dtype") = py::str("object"), py::arg("tupleize_cols") = false);
        series.append(pd.attr("Series")(p[3], py::arg("index") = index));
    }
    if (over) return out;
    // No part was beyond the cap here, so each part appended one series and a single series means
    // a single part, whose arrays serve as they are.
    if (series.size() == 1) {
        out.values = parts.front()[2];
        out.counts = parts.front()[3];
    } else if (series.empty()) {
        out.values = py::module_::import("numpy").attr("empty")(0, py::arg("dtype") = py::str("object"));
        out.counts = py::module_::import("numpy").attr("empty")(0, py::arg("dtype") = py::str("int64"));
    } else {
        // Equal labels have their counts summed: a 2, b 1 merged with b 3 gives a 2, b 4. Leaving
        // out the sort avoids comparing values of mixed types.
        py::object merged =
            pd.attr("concat")(series).attr("groupby")(py::arg("level") = 0, py::arg("sort") = false).attr("sum")();
        out.values = merged.attr("index").attr("to_numpy")(py::arg("dtype") = py::str("object"));
        out.counts = merged.attr("to_numpy")(py::arg("dtype") = py::str("int64"));
    }
    // Parts within the cap can exceed it together: with a cap of 3, {a, b} and {c, d} make 4
    // values, so both fields become None.
    if (py::len(out.values) > cap) out.values = out.counts = py::none();
    return out;
}

namespace {

py::tuple distinct_tuple(const DistinctValues& d) { return py::make_tuple(d.n, d.missing, d.values, d.counts); }

}  // namespace

DistinctColumns distinct_columns(py::object frame, const std::vector<std::int64_t>& at, std::size_t cap, bool typed) {
    DistinctColumns out;
    out.cap = cap;
    py::object iloc = frame.attr("iloc");
    for (std::int64_t c : at) {
        py::tuple t = distinct_partial(glue::column_at(iloc, static_cast<py::ssize_t>(c)), cap, typed);
        out.columns.push_back({t[0].cast<int64_t>(), t[1].cast<int64_t>(), t[2], t[3]});
    }
    return out;
}

// Columns pair up by position, so both sides must come from the same list of positions. An object
// without columns stays empty, so a running merge has to start from a first part.
void DistinctColumns::merge(const DistinctColumns& part) {
    for (std::size_t c = 0; c < columns.size() && c < part.columns.size(); ++c)
        columns[c] = merge_distinct({distinct_tuple(columns[c]), distinct_tuple(part.columns[c])}, cap);
}

py::tuple DistinctColumns::encode() const {
    py::list cols;
    for (const DistinctValues& d : columns) cols.append(distinct_tuple(d));
    return py::make_tuple(cap, cols);
}

// Expects exactly what encode() gives: the cap, then one four-field tuple per column.
// reinterpret_borrow does not check the type.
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

py::object with_known_categories(py::object frame) {
    py::object meta = frame.attr("_meta");
    if (!py::bool_(meta.attr("columns").attr("is_unique"))) return frame;  // the door names repeated labels
    py::object category = py::module_::import("pandas").attr("CategoricalDtype");
    py::object known = py::module_::import("dask.dataframe.utils").attr("has_known_categories");
    py::list unknown;
    for (py::handle label : py::list(meta.attr("columns"))) {
        py::object col = meta[label];
        if (py::isinstance(col.attr("dtype"), category) && !py::bool_(known(col))) unknown.append(label);
    }
    // With nothing unknown the same frame is handed back and no partition is read.
    if (unknown.empty()) return frame;
    // Each partition's categories, read in one computation and joined in the partitions' order,
    // as pandas joins them (Dask's own categorize sorts them).
    py::module_ dask = py::module_::import("dask");
    py::object categories_of = dask.attr("delayed")(py::module_::import("operator").attr("attrgetter")("cat.categories"));
    py::list jobs;
    std::vector<std::size_t> parts;
    for (py::handle label : unknown) {
        py::list delayed(frame[label].attr("to_delayed")());
        // The jobs of all columns lie in one flat list; these partition counts are what later
        // splits the results by column.
        parts.push_back(delayed.size());
        for (py::handle d : delayed) jobs.append(categories_of(d));
    }
    py::list got = compute(glue::list_of({dask.attr("delayed")(jobs)}), "categories of each partition")[0];
    py::object out = frame.attr("copy")();
    // The offset must move on by parts[j] before j does. With partition counts 3 and 2, the first
    // column reads results 0 to 2 and the second 3 to 4.
    for (std::size_t j = 0, at = 0; j < parts.size(); at += parts[j], ++j) {
        // A column without partitions has no result of its own; got[at] would be the next column's
        // or past the end.
        if (parts[j] == 0) continue;
        py::list rest;
        for (std::size_t i = at + 1; i < at + parts[j]; ++i) rest.append(got[i]);
        // The first occurrence is kept, so [a, b] followed by [b, c] joins to [a, b, c].
        py::object joined = got[at].attr("append")(rest).attr("drop_duplicates")();
        // Assigned into the copy, so the caller's frame keeps its columns as they were.
        out[unknown[j]] = frame[unknown[j]].attr("cat").attr("set_categories")(joined);
    }
    return out;
}

}  // namespace orvex::shared
