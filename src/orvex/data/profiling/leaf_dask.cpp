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
#include "shared/numbers_among_texts.hpp"
#include "shared/unavailable.hpp"
#include "orvex/core/profile.hpp"

namespace orvex::profiling {

namespace {

// Why no density can be fitted to the distinct present values x, each standing for w rows (n
// rows, `missing` of them missing), as unfit_reason says it of the rows; `floats` gets x as floats.
std::optional<std::string> weighted_unfit_reason(py::object x, py::object w, std::size_t n, std::size_t missing,
                                                 py::object& floats) {
    const std::size_t rows = n - missing;
    const char* of = missing ? "present values" : "values";
    auto of_n = [&](std::size_t k, const char* what) {
        if (k == rows) return "all " + counted(rows) + " " + of + " are " + what;
        return counted(k) + " of " + counted(rows) + " " + of + (k == 1 ? " is " : " are ") + what;
    };
    if (n > 0 && missing == n) return "all " + counted(n) + " values are missing";
    if (rows == 0) return std::string("the feature has no values");
    if (glue::failure_of([&] { floats = x.attr("astype")(glue::builtin("float")); }))
        return std::string("its values are not numbers");
    if (std::size_t infinite = py::int_(w[G("np").attr("isinf")(floats)].attr("sum")()).cast<std::size_t>())
        return of_n(infinite, "infinite");
    if (py::len(x) == 1) return rows == 1 ? std::string("it has a single value") : "all " + counted(rows) + " " + of + " are equal";
    return std::nullopt;
}

// The most rows a view of a Dask frame that draws rows one by one (a box plot's points) draws.
constexpr int64_t kSampleRows = 10000;

}  // namespace

// The Dask frame a leaf reads (None for one in memory).
py::object dask_frame(py::object self) { return glue::attr_or_none(self, "_dask"); }

// The histogram with density of a Dask frame's column: its distinct values weighted by their
// rows, which give the bins and the density of all rows.
py::object dask_hist_density(const Args& a, py::object bins) {
    py::object self = a.self(), name = a["feature_name"];
    if (!PyIndex_Check(bins.ptr()) && !glue::has_attr(bins, "__len__"))
        throw py::value_error("bins must be a count or the bin edges on a Dask frame, got " + glue::repr_text(bins));
    if (py::isinstance<py::str>(bins))
        throw py::value_error("bins must be a count or the bin edges on a Dask frame: numpy's rule " +
                              glue::repr_text(bins) + " reads every row");
    py::object label = self.attr("columns")[column_of(self, name, "feature_name")];
    const WeightedColumn wc = dask_column(dask_frame(self), label);
    py::object np = G("np");
    Numbers num{.values = wc.col, .label = name, .examples = py::list()};
    if (time_days(wc.col).kind != TimeKind::none) {
        num = numbers_of(wc.col, name);  // dates as day numbers, durations in their unit
    } else if (auto mostly = shared::numbers_among_texts(wc.col, wc.w)) {
        num.values = mostly->numbers;
        num.texts = mostly->texts;
        num.examples = mostly->examples;
        num.more = mostly->more;
    }
    py::object values = num.values;
    py::object absent = np.attr("asarray")(G("pd").attr("isna")(values), py::arg("dtype") = py::str("bool"));
    py::object present = absent.attr("__invert__")();
    const auto n = static_cast<std::size_t>(wc.n);
    const auto missing = py::int_(wc.w[absent].attr("sum")()).cast<std::size_t>();
    py::object x = values[present], w = wc.w[present];
    const std::size_t rows = n - missing;
    py::object floats;
    std::optional<std::string> reason = weighted_unfit_reason(x, w, n, missing, floats);
    if (reason && missing && !(n > 0 && missing == n)) *reason += "; " + missing_words(missing, n, num);
    if (reason) return say(shared::unavailable_text("this feature", *reason));
    const glue::F64Array xs = glue::as_f64(floats);
    const I64Array ws(w);
    const double h = core::weighted_scott_bandwidth(glue::span_of(xs), glue::span_of(ws));
    py::object fig = leaf_figure(a, num.label, py::object(), [&](py::object plt, py::object drawn) {
        plt.attr("hist")(floats, py::arg("bins") = bins, py::arg("density") = true, py::arg("weights") = w);
        py::object grid = np.attr("linspace")(floats.attr("min")(), floats.attr("max")(), 100);
        const glue::F64Array g = glue::as_f64(grid);
        plt.attr("plot")(grid, glue::value_array(core::weighted_density(glue::span_of(xs), glue::span_of(ws), h,
                                                                        glue::span_of(g))),
                         py::arg("color") = "red", py::arg("linestyle") = "dashed");
        if (num.dates) date_axis(drawn, true);
    });
    if (missing) say(missing_words(missing, n, num) + "; the figure shows the other " + counted(rows) + ".");
    return fig;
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
    py::list lengths;
    for (int64_t n : shared::partition_lengths(frame)) lengths.append(py::int_(n));
    glue::ignoring_warning("Dask currently has limited support for converting pandas extension dtypes", [&] {
        for (py::handle label : labels)
            arrays.append(frame[label].attr("to_dask_array")(py::arg("lengths") = lengths));
    });
    out.sample = shared::bounded_sample(arrays, kSampleRows);
    py::dict values;
    py::object meta = frame.attr("_meta");
    for (std::size_t i = 0; i < labels.size(); ++i)
        values[labels[i]] = G("pd").attr("Series")(out.sample.values[i]).attr("astype")(meta[labels[i]].attr("dtype"));
    out.leaf = G(leaf)(G("pd").attr("DataFrame")(values));
    return out;
}

void DrawnRows::say_sample() const {
    if (sample.sampled()) say("Drawn from " + sample.note("rows of the Dask frame") + ".");
}

}  // namespace orvex::profiling
