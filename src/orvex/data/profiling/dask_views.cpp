// The views of a Dask frame that read two columns together: the two-feature histogram that
// stands for a scatter, counted partition by partition over bins both sides agree on.
#include <cmath>
#include <string>
#include <utility>

#include "dask_views.hpp"
#include "glue/checks.hpp"
#include "glue/widget_areas.hpp"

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

// The rows, the rows kept and each side's lowest and highest value among them.
struct PairRangePass {
    using Orders = NoOrders;
    struct Partial {
        int64_t n = 0, kept = 0;
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    };
    static constexpr const char* name = "pair_range";
    static Partial step(const shared::Partition& p, const Orders&) {
        const PairRows r = pair_rows(p);
        Partial out;
        out.n = static_cast<int64_t>(py::len(r.x));
        py::object side[2] = {r.x[r.keep], r.y[r.keep]};
        out.kept = static_cast<int64_t>(py::len(side[0]));
        for (int s = 0; s < 2 && out.kept > 0; ++s) {
            out.lo[s] = side[s].attr("min")().cast<double>();
            out.hi[s] = side[s].attr("max")().cast<double>();
        }
        return out;
    }
    static void merge(Partial& into, const Partial& part) {
        into.n += part.n;
        into.kept += part.kept;
        for (int s = 0; s < 2; ++s) {
            into.lo[s] = std::min(into.lo[s], part.lo[s]);
            into.hi[s] = std::max(into.hi[s], part.hi[s]);
        }
    }
    static py::object encode(const Partial& v) {
        return py::make_tuple(v.n, v.kept, v.lo[0], v.hi[0], v.lo[1], v.hi[1]);
    }
    static Partial decode(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(h);
        return {t[0].cast<int64_t>(), t[1].cast<int64_t>(), {t[2].cast<double>(), t[4].cast<double>()},
                {t[3].cast<double>(), t[5].cast<double>()}};
    }
};

// The cells' edges of the two-feature histogram.
struct PairBinsOrders : shared::ModelOrders {
    std::vector<double> x_edges, y_edges;
    template <class F>
    void fields(F&& f) {
        f("x_edges", x_edges);
        f("y_edges", y_edges);
    }
};

// The kept rows' counts per cell of the orders' edges (int64, x by y).
struct PairBinsPass {
    using Orders = PairBinsOrders;
    struct Partial {
        py::object counts = py::none();
    };
    static constexpr const char* name = "pair_bins";
    static Partial step(const shared::Partition& p, const Orders& o) {
        const PairRows r = pair_rows(p);
        py::list edges = glue::list_of({glue::value_array(o.x_edges), glue::value_array(o.y_edges)});
        py::tuple h = G("np").attr("histogram2d")(r.x[r.keep], r.y[r.keep], py::arg("bins") = edges);
        return {h[0].attr("astype")(py::str("int64"))};
    }
    static void merge(Partial& into, const Partial& part) { into.counts = into.counts.attr("__add__")(part.counts); }
    static py::object encode(const Partial& v) { return v.counts; }
    static Partial decode(py::handle h) { return {py::reinterpret_borrow<py::object>(h)}; }
};

// Per pair of columns (i, j), over the rows that hold both finite: the count, the means of i and of j,
// the squared deviations of each and their co-deviations, and i's lowest and highest value (a
// column equal on those rows has no coefficient). k x k arrays, from one partition.
const char* const kMoments[] = {"n", "mean_x", "mean_y", "m2_x", "m2_y", "c_xy", "lo_x", "hi_x"};

py::dict pair_moments(const shared::Partition& p) {
    py::object np = G("np");
    py::object v = plain_frame(p.x).attr("to_numpy")(py::arg("dtype") = np.attr("float64"));
    const auto k = static_cast<py::ssize_t>(py::len(p.x.attr("columns")));
    py::dict out;
    for (const char* key : kMoments) out[key] = np.attr("full")(py::make_tuple(k, k), key[0] == 'n' ? 0.0 : NAN);
    py::object present = np.attr("isfinite")(v);  // pandas' corr passes over infinite values too
    py::object full = glue::full_slice();
    auto sum0 = [&](py::object a) { return a.attr("sum")(py::arg("axis") = 0); };
    for (py::ssize_t j = 0; j < k; ++j) {
        py::object rows = present[py::make_tuple(full, j)];
        py::object sub = v[rows], both = present[rows];
        py::object yj = sub[py::make_tuple(full, py::slice(j, j + 1, 1))];  // column j, one per row
        py::object n = sum0(both);
        glue::with_block(np.attr("errstate")(py::arg("divide") = "ignore", py::arg("invalid") = "ignore"), [&] {
            py::object mx = sum0(np.attr("where")(both, sub, 0.0)) / n;
            py::object my = sum0(np.attr("where")(both, yj, 0.0)) / n;
            py::object dx = np.attr("where")(both, sub - mx, 0.0), dy = np.attr("where")(both, yj - my, 0.0);
            py::object at = py::make_tuple(full, j);
            out["n"][at] = n;
            out["mean_x"][at] = mx;
            out["mean_y"][at] = my;
            out["m2_x"][at] = sum0(dx * dx);
            out["m2_y"][at] = sum0(dy * dy);
            out["c_xy"][at] = sum0(dx * dy);
            // A column without a value in this partition leaves no row: the reductions start from their bounds.
            out["lo_x"][at] = np.attr("fmin").attr("reduce")(np.attr("where")(both, sub, INFINITY), py::arg("axis") = 0,
                                                             py::arg("initial") = INFINITY);
            out["hi_x"][at] = np.attr("fmax").attr("reduce")(np.attr("where")(both, sub, -INFINITY), py::arg("axis") = 0,
                                                             py::arg("initial") = -INFINITY);
        });
    }
    return out;
}

// Two parts' pair moments as one (Chan's update: the deviations about each part's means moved to
// the merged means).
void merge_moments(py::dict into, py::dict part) {
    py::object np = G("np");
    auto [na, nb] = std::pair{py::object(into["n"]), py::object(part["n"])};
    glue::with_block(np.attr("errstate")(py::arg("divide") = "ignore", py::arg("invalid") = "ignore"), [&] {
        py::object n = na + nb;
        py::object a_only = nb.attr("__eq__")(0), b_only = na.attr("__eq__")(0);
        py::object share = nb / n, cross = na * nb / n;
        py::object dx = py::object(part["mean_x"]) - py::object(into["mean_x"]);
        py::object dy = py::object(part["mean_y"]) - py::object(into["mean_y"]);
        auto pick = [&](py::object merged, const char* key) {
            return np.attr("where")(a_only, into[key], np.attr("where")(b_only, part[key], merged));
        };
        py::dict m;
        m["n"] = n;
        m["mean_x"] = pick(py::object(into["mean_x"]) + dx * share, "mean_x");
        m["mean_y"] = pick(py::object(into["mean_y"]) + dy * share, "mean_y");
        m["m2_x"] = pick(py::object(into["m2_x"]) + py::object(part["m2_x"]) + dx * dx * cross, "m2_x");
        m["m2_y"] = pick(py::object(into["m2_y"]) + py::object(part["m2_y"]) + dy * dy * cross, "m2_y");
        m["c_xy"] = pick(py::object(into["c_xy"]) + py::object(part["c_xy"]) + dx * dy * cross, "c_xy");
        m["lo_x"] = np.attr("fmin")(into["lo_x"], part["lo_x"]);
        m["hi_x"] = np.attr("fmax")(into["hi_x"], part["hi_x"]);
        for (auto item : m) into[item.first] = item.second;
    });
}

// The pair moments of the numeric columns (k x k arrays, as kMoments names them).
struct PairMomentsPass {
    using Orders = NoOrders;
    struct Partial {
        py::dict moments;
    };
    static constexpr const char* name = "pair_moments";
    static Partial step(const shared::Partition& p, const Orders&) { return {pair_moments(p)}; }
    static void merge(Partial& into, const Partial& part) { merge_moments(into.moments, part.moments); }
    static py::object encode(const Partial& v) { return v.moments; }
    static Partial decode(py::handle h) { return {py::reinterpret_borrow<py::dict>(h)}; }
};

// `view`: what is drawn of the numbers on a Dask frame.
void refuse_not_numbers(py::object meta, py::object label, const char* what, const char* view) {
    py::object types = G("pd").attr("api").attr("types");
    py::object dtype = meta[label].attr("dtype");
    if (glue::truth(types.attr("is_numeric_dtype")(dtype)) || glue::truth(types.attr("is_bool_dtype")(dtype))) return;
    throw py::value_error(std::string(what) + ": column " + glue::repr_text(label) + " holds " +
                          glue::str_text(py::str(dtype)) +
                          " values, and " + view + " of a Dask frame read numbers only");
}

}  // namespace

PairHistogram dask_pair_histogram(py::object frame, py::object label0, py::object label1, int bins) {
    py::object np = G("np");
    py::list both;
    both.append(label0);
    if (!glue::eq(label0, label1)) both.append(label1);
    py::object meta = frame.attr("_meta");
    refuse_not_numbers(meta, label0, "feature_name0", "the two-feature histogram");
    refuse_not_numbers(meta, label1, "feature_name1", "the two-feature histogram");
    // The same column twice is read once, paired with itself (pair_rows).
    py::object pair = frame[both];
    shared::DaskSide side = shared::dask_side(pair, py::none(), "data", "");
    const PairRangePass::Partial range = shared::run_pass<PairRangePass>(side, {});
    PairHistogram out;
    out.n = range.n;
    out.rows = range.kept;
    if (out.rows == 0) return out;
    // numpy's edges over the range, a range of one value widened by a half each way.
    auto edges = [&](int s) {
        return np.attr("histogram_bin_edges")(glue::value_array(std::vector<double>{range.lo[s], range.hi[s]}),
                                              py::arg("bins") = bins);
    };
    out.x_edges = edges(0);
    out.y_edges = edges(1);
    PairBinsOrders o;
    o.x_edges = out.x_edges.cast<std::vector<double>>();
    o.y_edges = out.y_edges.cast<std::vector<double>>();
    out.counts = shared::run_pass<PairBinsPass>(side, o).counts;
    return out;
}

Correlation correlation_of(py::object frame, py::object (*in_memory)(py::object), bool flags) {
    if (!glue::is_dask(frame)) {
        Correlation out{in_memory(frame), {}};
        if (!flags) return out;
        py::object distinct = frame.attr("nunique")().attr("values");
        for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(distinct)); ++i)
            out.constant.push_back(py::cast<int64_t>(distinct[py::int_(i)]) <= 1);
        return out;
    }
    py::object np = G("np");
    py::object meta = frame.attr("_meta");
    for (py::handle label : py::list(meta.attr("columns"))) refuse_not_numbers(meta, py::reinterpret_borrow<py::object>(label), "data", "the correlations");
    shared::DaskSide side = shared::dask_side(frame, py::none(), "data", "");
    py::dict m = shared::run_pass<PairMomentsPass>(side, {}).moments;
    Correlation out;
    py::object columns = meta.attr("columns");
    py::object r;
    glue::with_block(np.attr("errstate")(py::arg("divide") = "ignore", py::arg("invalid") = "ignore"), [&] {
        py::object lo = m["lo_x"], hi = m["hi_x"];
        // Equal values on the pair's rows, on either side: no coefficient, as pandas gives none.
        py::object flat = lo.attr("__eq__")(hi) | lo.attr("T").attr("__eq__")(hi.attr("T"));
        r = py::object(m["c_xy"]) / np.attr("sqrt")(py::object(m["m2_x"]) * py::object(m["m2_y"]));
        r = np.attr("where")(flat | py::object(m["n"]).attr("__lt__")(2), NAN, np.attr("clip")(r, -1.0, 1.0));
        for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(columns)); ++i) {
            const double l = lo[py::make_tuple(i, i)].cast<double>(), h = hi[py::make_tuple(i, i)].cast<double>();
            out.constant.push_back(!(l < h));
        }
    });
    // The coefficients as one matrix: pandas' corr computes each pair once and mirrors it.
    r = (r + r.attr("T")) * py::float_(0.5);
    out.corr = G("pd").attr("DataFrame")(r, py::arg("index") = columns, py::arg("columns") = columns);
    return out;
}

shared::PassTable dask_view_passes() {
    return shared::PassTable::of<PairRangePass, PairBinsPass, PairMomentsPass>();
}

}  // namespace orvex::profiling
