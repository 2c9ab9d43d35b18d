// The leaf plots of a Dask frame: read where it lies, its distinct values weighted by their rows,
// or a bounded sample of its rows for a view that draws rows one by one.
#include <cstdint>
#include <optional>
#include <string>

#include "glue/widget_areas.hpp"
#include "glue/checks.hpp"
#include "glue/html.hpp"
#include "leaf_parts.hpp"
#include "shared/dask_door.hpp"
#include "shared/dask_values.hpp"
#include "shared/numbers_among_texts.hpp"
#include "shared/unavailable.hpp"
#include "orvex/core/profile.hpp"

namespace orvex::profiling {

namespace {

// The most rows a view of a Dask frame that draws rows one by one (a box plot's points) draws.
constexpr int64_t kSampleRows = 10000;

}  // namespace

// The Dask frame a leaf reads (None for one in memory).
py::object dask_frame(py::object self) { return glue::attr_or_none(self, "_dask"); }

WeightedColumn column_rows(py::object self, py::object name, const char* what) {
    py::object idx = column_of(self, name, what), frame = dask_frame(self);
    if (frame.is_none()) {
        py::object col = glue::column_at(self.attr("data"), idx);
        return {.col = col, .w = py::none(), .n = static_cast<int64_t>(py::len(col))};
    }
    return dask_column(frame, self.attr("columns")[idx]);
}

void refuse_weighted_bins(py::object bins) {
    if (!PyIndex_Check(bins.ptr()) && !glue::has_attr(bins, "__len__"))
        throw py::value_error("bins must be a count or the bin edges on a Dask frame, got " + glue::repr_text(bins));
    if (py::isinstance<py::str>(bins))
        throw py::value_error("bins must be a count or the bin edges on a Dask frame: numpy's rule " +
                              glue::repr_text(bins) + " reads every row");
}

// A Dask frame's column as levels: its distinct values', each weighted by its rows.
Levels dask_levels(py::object self, py::object name, const char* what, FrequentColumn& fc, std::size_t most) {
    py::object label = self.attr("columns")[column_of(self, name, what)];
    fc = dask_frequent_column(dask_frame(self), label, most);
    const WeightedColumn& wc = fc.wc;
    if (wc.n > 0 && glue::truth(G("pd").attr("isna")(wc.col).attr("all")()))
        throw py::value_error(std::string(what) + ": column " + glue::repr_text(name) + " has no value to plot: all " +
                              counted(static_cast<std::size_t>(wc.n)) + " values are missing");
    Levels l = category_levels(self, name, what, wc.col, true);
    py::object counts = G("np").attr("bincount")(l.c.codes, py::arg("weights") = wc.w,
                                                 py::arg("minlength") = py::len(l.texts));
    l.c.counts = counts.attr("astype")(py::str("int64"));
    l.c.codes = py::none();
    return l;
}

DrawnRows drawn_rows(const Args& a, const char* leaf) {
    py::object self = a.self(), frame = dask_frame(self);
    DrawnRows out;
    out.leaf = self;
    if (frame.is_none()) return out;  // a table in memory: every row at hand
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    py::object columns = self.attr("columns");
    py::list labels;
    labels.append(columns[column_of(self, name0, "feature_name0")]);
    if (!glue::eq(labels[0], columns[column_of(self, name1, "feature_name1")]))
        labels.append(columns[column_of(self, name1, "feature_name1")]);
    py::list arrays;
    // Categories and texts travel as objects, and come back to their dtype below.
    // Both columns cut at the partitions' known lengths, so the sample takes the same rows of each.
    frame = shared::pinned_columns(frame, labels);
    py::list lengths;
    for (int64_t n : shared::partition_lengths(frame)) lengths.append(py::int_(n));
    glue::ignoring_warning("Dask currently has limited support for converting pandas extension dtypes", [&] {
        for (py::handle label : labels) {
            py::object column = frame[label];
            // Zoned dates as their UTC times: pandas deprecates .values (which to_dask_array reads) on them.
            if (py::isinstance(column.attr("dtype"), G("pd").attr("DatetimeTZDtype")))
                column = column.attr("dt").attr("tz_convert")(py::none());
            arrays.append(column.attr("to_dask_array")(py::arg("lengths") = lengths));
        }
    });
    out.sample = shared::bounded_sample(arrays, kSampleRows);
    py::dict values;
    py::object meta = shared::with_known_categories(frame[labels]).attr("_meta");
    py::object pd = G("pd");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        py::object dtype = meta[labels[i]].attr("dtype"), drawn = pd.attr("Series")(out.sample.values[i]);
        // Zoned dates travel as their UTC times without the zone.
        if (py::isinstance(dtype, pd.attr("DatetimeTZDtype")))
            drawn = drawn.attr("dt").attr("tz_localize")("UTC").attr("dt").attr("tz_convert")(dtype.attr("tz"));
        values[labels[i]] = drawn.attr("astype")(dtype);
    }
    out.leaf = G(leaf)(G("pd").attr("DataFrame")(values));
    return out;
}

void DrawnRows::say_sample() const {
    if (sample.sampled()) say("Drawn from " + sample.note("rows of the Dask frame") + ".");
}

}  // namespace orvex::profiling
