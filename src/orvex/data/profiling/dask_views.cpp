// The views of a Dask frame that read two columns together: the two-feature histogram that
// stands for a scatter, counted partition by partition over bins both sides agree on.
#include <cmath>
#include <string>

#include "dask_views.hpp"
#include "glue/checks.hpp"

namespace orvex::profiling {

namespace {

// The two columns of a partition as float64 numbers (pandas' nullable ones with NaN), and the
// rows that hold both, finite.
struct PairRows {
    py::object x, y, keep;
};
PairRows pair_rows(const shared::Partition& p) {
    py::object iloc = plain_frame(p.x).attr("iloc");
    py::object np = G("np");
    PairRows r;
    r.x = glue::as_f64(glue::column_at(iloc, 0));
    r.y = py::len(p.x.attr("columns")) > 1 ? glue::as_f64(glue::column_at(iloc, 1)) : r.x;
    r.keep = np.attr("isfinite")(r.x) & np.attr("isfinite")(r.y);
    return r;
}

// (rows, rows kept, x's lowest and highest, y's), None for the four without a row kept.
py::object pair_range_step(const shared::Partition& p) {
    const PairRows r = pair_rows(p);
    py::object x = r.x[r.keep], y = r.y[r.keep];
    const py::ssize_t kept = static_cast<py::ssize_t>(py::len(x));
    if (kept == 0) return py::make_tuple(py::len(r.x), 0, py::none(), py::none(), py::none(), py::none());
    return py::make_tuple(py::len(r.x), kept, x.attr("min")(), x.attr("max")(), y.attr("min")(), y.attr("max")());
}

// The kept rows' counts per cell of the task's edges.
py::object pair_bins_step(const shared::Partition& p) {
    const PairRows r = pair_rows(p);
    py::list edges;
    edges.append(p.task["x_edges"]);
    edges.append(p.task["y_edges"]);
    py::tuple h = G("np").attr("histogram2d")(r.x[r.keep], r.y[r.keep], py::arg("bins") = edges);
    return h[0].attr("astype")(py::str("int64"));
}

void refuse_not_numbers(py::object meta, py::object label, const char* what) {
    py::object types = G("pd").attr("api").attr("types");
    py::object dtype = meta[label].attr("dtype");
    if (glue::truth(types.attr("is_numeric_dtype")(dtype)) || glue::truth(types.attr("is_bool_dtype")(dtype))) return;
    throw py::value_error(std::string(what) + ": column " + glue::repr_text(label) + " holds " +
                          glue::str_text(py::str(dtype)) +
                          " values; on a Dask frame two numeric features are drawn as a two-feature histogram, "
                          "of numbers only");
}

}  // namespace

PairHistogram dask_pair_histogram(py::object frame, py::object label0, py::object label1, int bins) {
    py::object np = G("np");
    py::list both;
    both.append(label0);
    if (!glue::eq(label0, label1)) both.append(label1);
    py::object meta = frame.attr("_meta");
    refuse_not_numbers(meta, label0, "feature_name0");
    refuse_not_numbers(meta, label1, "feature_name1");
    // The same column twice is read once, paired with itself (pair_rows).
    py::object pair = frame[both];
    shared::DaskSide side = shared::dask_side(pair, py::none(), "data", "");
    py::dict task;
    task["step"] = "pair_range";
    PairHistogram out;
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (py::handle part : shared::partition_results(side, task)) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(part);
        out.n += t[0].cast<int64_t>();
        const auto kept = t[1].cast<int64_t>();
        out.rows += kept;
        if (kept == 0) continue;
        for (int s = 0; s < 2; ++s) {
            lo[s] = std::min(lo[s], t[2 + 2 * s].cast<double>());
            hi[s] = std::max(hi[s], t[3 + 2 * s].cast<double>());
        }
    }
    if (out.rows == 0) return out;
    // numpy's edges over the range, a range of one value widened by a half each way.
    auto edges = [&](int s) {
        return np.attr("histogram_bin_edges")(glue::value_array(std::vector<double>{lo[s], hi[s]}),
                                              py::arg("bins") = bins);
    };
    out.x_edges = edges(0);
    out.y_edges = edges(1);
    task = py::dict();
    task["step"] = "pair_bins";
    task["x_edges"] = out.x_edges;
    task["y_edges"] = out.y_edges;
    py::object counts = py::none();
    for (py::handle part : shared::partition_results(side, task))
        counts = counts.is_none() ? py::reinterpret_borrow<py::object>(part) : counts.attr("__add__")(part);
    out.counts = counts;
    return out;
}

std::map<std::string, shared::PartitionStep> dask_view_steps() {
    return {{"pair_range", pair_range_step}, {"pair_bins", pair_bins_step}};
}

}  // namespace orvex::profiling
