// HDRSlicing: weak regions among the highest-density intervals of a Gaussian
// kernel density estimate of one feature, or of the second feature inside each
// histogram bin of the first.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "module.hpp"
#include "orvex/core/brent.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/kde.hpp"
#include "orvex/core/merge.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kDoc =
    "High Density Regions based slicing for analyzing 1D or 2D numerical features.\n"
    "Example\n"
    "----------\n"
    "clf = HDRSlicing(estimator=estimator, threshold_ratio=1.3)\n"
    "clf.fit(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])";

// Above this many rows the kernels run without the GIL.
constexpr std::size_t kReleaseGilRows = 20000;

// The largest density curve the one-feature figure draws.
constexpr long long kMaxCurveGrid = 10'000'000;

// The histogram slicer's one-feature search, taken when the class is made: a
// feature with few distinct values is searched on exactly that path.
PyObject* g_histogram_fit1d = nullptr;

template <class F>
auto maybe_nogil(std::size_t n, F&& f) {
    if (n >= kReleaseGilRows) {
        py::gil_scoped_release nogil;
        return f();
    }
    return f();
}

py::object rich_compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

bool truthy(py::handle v) {
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

double as_double(py::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

// The numpy array behind x (pandas by position).
py::object as_array(py::handle x) {
    if (glue::is_pandas(x)) return x.attr("to_numpy")();
    return G("np").attr("asarray")(x);
}

py::array_t<double> to_array(const std::vector<double>& v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// ------------------------------------------------------------------ construction

py::object init(const Args& a) {
    py::object self = a.self();
    // The class is looked up by name, so a subclass's MRO is followed.
    py::module_::import("builtins")
        .attr("super")(G("HDRSlicing"), self)
        .attr("__init__")(py::arg("estimator") = a["estimator"], py::arg("feature_names") = a["feature_names"],
                          py::arg("threshold_ratio") = a["threshold_ratio"], py::arg("threshold") = a["threshold"],
                          py::arg("min_support") = a["min_support"], py::arg("n_bins") = a["n_bins"],
                          py::arg("score_config") = a["score_config"]);
    self.attr("random_state") = a["random_state"];
    self.attr("kde_subsample_size") = a["kde_subsample_size"];
    return py::none();
}

// ------------------------------------------------------------------ hdr

// The crossings of density(t) = level on the grid, ascending: grid points where the
// density equals the level exactly, and Brent's root inside every grid step where
// it changes sign.
std::vector<double> level_crossings(const core::GaussianKde& kde, const std::vector<double>& grid,
                                    const std::vector<double>& fxx, double level) {
    std::vector<double> roots;
    const std::size_t m = grid.size();
    for (std::size_t i = 0; i < m; ++i)
        if (fxx[i] == 0) roots.push_back(grid[i]);
    auto f = [&kde, level](double t) { return kde(t) - level; };
    for (std::size_t i = 0; i + 1 < m; ++i) {
        if (!(fxx[i] * fxx[i + 1] < 0)) continue;
        // The ends' values are the grid's: the same computation gives the same bits.
        core::BrentResult r = core::brentq(f, grid[i], grid[i + 1], fxx[i], fxx[i + 1]);
        if (r.status == core::BrentResult::Status::ConvergenceError)
            throw std::runtime_error("Failed to converge after " + std::to_string(r.iterations) + " iterations.");
        if (r.status != core::BrentResult::Status::Converged)
            throw std::runtime_error("the density's root finder stopped without a root");
        roots.push_back(r.root);
    }
    // Exact grid crossings and bracketed roots interleave by position.
    std::sort(roots.begin(), roots.end());
    return roots;
}

// Below this many values the estimator's fit is cheap enough to run first.
constexpr std::size_t kOverlapRows = 10000;

// A bandwidth the estimator is sure to accept: a real, finite, positive number.
bool plain_bandwidth(py::handle bw, double& out) {
    if (PyBool_Check(bw.ptr())) return false;
    py::object np = G("np");
    bool real = PyFloat_Check(bw.ptr()) || PyLong_Check(bw.ptr()) ||
                py::isinstance(bw, np.attr("floating")) || py::isinstance(bw, np.attr("integer"));
    if (!real) return false;
    out = as_double(bw);
    return std::isfinite(out) && out > 0;
}

struct Sample {
    std::vector<double> sub, grid;
};

// The drawn values (numpy's global generator) and the evaluation grid.
Sample draw_and_grid(py::object self, py::object flat, core::MinMax mm, double bw) {
    py::object np = G("np");
    py::object size = self.attr("kde_subsample_size");
    glue::F64Array subx = glue::as_f64(np.attr("random").attr("choice")(flat, size));
    glue::F64Array grid =
        glue::as_f64(np.attr("linspace")(py::float_(mm.lo - bw * 5), py::float_(mm.hi + bw * 5), size));
    return {std::vector<double>(subx.data(), subx.data() + subx.size()),
            std::vector<double>(grid.data(), grid.data() + grid.size())};
}

py::object hdr(const Args& a) {
    py::object self = a.self();
    py::object np = G("np");
    py::object bandwidth = a["bandwidth"];

    np.attr("random").attr("seed")(self.attr("random_state"));
    py::object kde = G("KernelDensity")(py::arg("kernel") = "gaussian", py::arg("bandwidth") = bandwidth);
    self.attr("kde") = kde;
    py::object flat = np.attr("ravel")(as_array(a["x"]));
    py::object column = flat.attr("reshape")(-1, 1);

    std::unique_ptr<core::GaussianKde> density;
    std::vector<double> fx, fgrid;
    bool grid_done = false;
    glue::F64Array data;
    core::MinMax mm{};
    Sample smp;

    // On large data the estimator's tree is built while the density runs: with
    // finite numbers and a positive bandwidth the fit cannot fail, and it draws
    // nothing from the generator, so the order is not seen.
    double bw = 0;
    const std::string kind = py::str(flat.attr("dtype").attr("kind"));
    py::object size = self.attr("kde_subsample_size");
    const bool plain_size = !PyBool_Check(size.ptr()) && PyIndex_Check(size.ptr()) &&
                            truthy(rich_compare(size, py::int_(0), Py_GE));
    bool overlap = static_cast<std::size_t>(py::len(flat)) >= kOverlapRows && kind.size() == 1 &&
                   std::string("biuf").find(kind) != std::string::npos && plain_size &&
                   plain_bandwidth(bandwidth, bw);
    if (overlap) {
        data = glue::as_f64(flat);
        mm = *core::min_max(glue::span_of(data));
        overlap = std::isfinite(mm.lo) && std::isfinite(mm.hi);
    }
    if (overlap) {
        smp = draw_and_grid(self, flat, mm, bw);
        std::exception_ptr err;
        auto xs = glue::span_of(data);
        std::thread worker([&] {
            try {
                density = std::make_unique<core::GaussianKde>(xs, bw);
                fx = density->evaluate(smp.sub);
                fgrid = density->evaluate(smp.grid);
            } catch (...) {
                err = std::current_exception();
            }
        });
        try {
            kde.attr("fit")(column);
        } catch (...) {
            py::gil_scoped_release nogil;
            worker.join();
            throw;
        }
        {
            py::gil_scoped_release nogil;
            worker.join();
        }
        if (err) std::rethrow_exception(err);
        grid_done = true;
    } else {
        kde.attr("fit")(column);
        // The values the estimator was fitted on (it takes them as float64).
        data = glue::as_f64(flat);
        const auto mm_opt = core::min_max(glue::span_of(data));
        if (!mm_opt) throw py::value_error("x holds no values");
        mm = *mm_opt;
        smp = draw_and_grid(self, flat, mm, as_double(bandwidth));
        const double kde_bw = as_double(kde.attr("bandwidth_"));
        auto xs = glue::span_of(data);
        density = maybe_nogil(xs.size() * (smp.sub.size() + 1), [&] {
            auto d = std::make_unique<core::GaussianKde>(xs, kde_bw);
            fx = d->evaluate(smp.sub);
            return d;
        });
    }
    const std::vector<double>& grid = smp.grid;
    const std::size_t nx = static_cast<std::size_t>(data.size());
    py::object fx_obj = to_array(fx);

    py::dict results;
    py::list falpha_list;
    py::object round = py::module_::import("builtins").attr("round");
    for (py::handle p : py::iter(a["prob"])) {
        if (truthy(rich_compare(p, py::int_(0), Py_EQ))) continue;
        py::object alpha = py::int_(1) - py::reinterpret_borrow<py::object>(p) / py::int_(100);
        py::object falpha = np.attr("quantile")(fx_obj, alpha);
        py::object rounded = round(falpha, 5);
        if (falpha_list.contains(rounded)) continue;
        falpha_list.append(rounded);
        const double level = as_double(falpha);

        if (!grid_done) {
            fgrid = maybe_nogil(nx * grid.size(), [&] { return density->evaluate(grid); });
            grid_done = true;
        }
        std::vector<double> fxx(grid.size());
        bool all_below = true;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            fxx[i] = fgrid[i] - level;
            all_below = all_below && fxx[i] < 0;
        }
        std::vector<double> roots;
        if (all_below) {
            if (grid.empty()) throw py::value_error("attempt to get argmax of an empty sequence");
            // The level lies above the whole curve: a small interval around its peak.
            const std::size_t top = static_cast<std::size_t>(std::max_element(fxx.begin(), fxx.end()) - fxx.begin());
            py::object w = py::reinterpret_borrow<py::object>(p) / falpha / py::int_(200);
            const double wd = as_double(w);
            roots = {grid[top] - wd, grid[top] + wd};
        } else {
            roots = maybe_nogil(nx * 16, [&] { return level_crossings(*density, grid, fxx, level); });
        }
        for (double& r : roots) r = std::min(std::max(r, mm.lo), mm.hi);
        results[p] = to_array(roots);
    }
    return results;
}

// ------------------------------------------------------------------ searches

// The number of distinct values of x, counted only as far as a comparison with
// n_bins needs: exact below floor(n_bins) + 1, that bound otherwise.
py::int_ distinct_up_to(std::span<const double> x, py::handle n_bins) {
    std::size_t cap = 0;  // no cap: count all
    if (PyNumber_Check(n_bins.ptr()) && !PyUnicode_Check(n_bins.ptr())) {
        double nb = PyFloat_AsDouble(n_bins.ptr());
        if (nb == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
        } else if (!std::isnan(nb)) {
            double c = nb < 0 ? 1.0 : std::floor(nb) + 1.0;
            cap = c > static_cast<double>(x.size()) ? x.size() + 1 : static_cast<std::size_t>(c);
        }
    }
    return py::int_(maybe_nogil(x.size(), [&] { return core::count_distinct(x, cap); }));
}

// numpy.unique of doubles: ascending, NaN last and once.
std::vector<double> unique_sorted(std::vector<double> v) {
    auto nan_last = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    std::sort(v.begin(), v.end(), nan_last);
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    v.erase(std::unique(v.begin(), v.end(), same), v.end());
    return v;
}

// One-feature search on the density path: rules between all interval ends,
// candidates from every level whose region is one interval, then the merge.
py::object density_search(py::object self, const Args& a, bool one, std::span<const double> x,
                          std::span<const double> scores, core::MinMax mm) {
    py::object np = G("np");
    const std::size_t n = x.size();
    py::object prob = np.attr("linspace")(5, 100, 10)[py::slice(py::none(), py::none(), py::int_(-1))];
    py::object hdr_dict = self.attr("hdr")(a["x"], py::arg("prob") = prob,
                                           py::arg("bandwidth") = py::float_(0.1 * (mm.hi - mm.lo)));

    std::vector<std::vector<double>> levels;
    std::vector<double> cuts{mm.lo, mm.hi};
    for (py::handle ends : py::iter(hdr_dict.attr("values")())) {
        glue::F64Array e = glue::as_f64(ends);
        levels.emplace_back(e.data(), e.data() + e.size());
        cuts.insert(cuts.end(), levels.back().begin(), levels.back().end());
    }
    cuts = unique_sorted(std::move(cuts));

    // Rules between neighbouring cut points, closed at the data maximum.
    std::vector<core::Box> rule_boxes = core::bin_boxes(cuts, mm.hi);
    core::BoxSummary rs = maybe_nogil(n, [&] { return core::box_stats(x, scores, rule_boxes); });
    py::list rule_list;
    std::vector<core::Interval> rule_ivs;
    for (std::size_t i = 0; i < rule_boxes.size(); ++i) {
        rule_list.append(slice_rule(one, a, rule_boxes[i].lb, rule_boxes[i].ub, rs.counts[i], rs.means[i]));
        rule_ivs.push_back({rule_boxes[i].lb, rule_boxes[i].ub});
    }

    // Candidates: core, left ring and right ring of each single-interval level,
    // measured against the interval of the previous such level.
    std::vector<core::Box> cand;
    double lbold = mm.lo, uboldtemp = mm.hi;
    for (const std::vector<double>& e : levels) {
        if (e.size() != 2) continue;
        const double lo = e[0], hi = e[1];
        cand.push_back({lo, hi, uboldtemp == hi});
        cand.push_back({lbold, lo, uboldtemp == lo});
        cand.push_back({hi, uboldtemp, true});
        lbold = lo;
        uboldtemp = hi;
    }
    core::BoxSummary cs = maybe_nogil(n, [&] { return core::box_stats(x, scores, cand); });
    std::vector<core::Interval> weak;
    for (std::size_t i = 0; i < cand.size(); ++i)
        if (cs.counts[i] > 0 && is_weak(self, cs.means[i])) weak.push_back({cand[i].lb, cand[i].ub});
    if (weak.empty()) return py::make_tuple(py::list(), rule_list);

    const double min_support = as_double(self.attr("min_support"));
    core::WeakMerge merged = maybe_nogil(
        n, [&] { return core::merge_weak_intervals(x, scores, weak, rule_ivs, min_support, mm.lo, mm.hi); });
    return merged_search_result(a, one, merged, rule_list);
}

py::object fit1d(const Args& a) {
    py::object self = a.self();
    const bool one = py::len(self.attr("fidx")) == 1;
    auto [xa, sa] = search_values(a);
    auto x = glue::span_of(xa);

    if (truthy(rich_compare(distinct_up_to(x, self.attr("n_bins")), self.attr("n_bins"), Py_LE))) {
        // Few distinct values: the histogram slicer's search, one bin per value.
        std::vector<py::object> res = unpack_exactly(
            py::reinterpret_borrow<py::object>(g_histogram_fit1d)(
                self, a["x"], a["scores"], py::arg("lb1") = a["lb1"], py::arg("ub1") = a["ub1"],
                py::arg("lb2") = a["lb2"], py::arg("ub2") = a["ub2"]),
            3);
        return py::make_tuple(res[0], res[1]);
    }
    const core::MinMax mm = maybe_nogil(x.size(), [&] { return *core::min_max(x); });
    return density_search(self, a, one, x, glue::span_of(sa), mm);
}

// The feature-1 edges are kept as `bins`, which the older figure draws.
py::object fit2d(const Args& a) {
    py::tuple res = two_feature_search(a.self(), a["x"], a["scores"], 2, "bins");
    return py::make_tuple(res[0], res[1]);
}

py::object fit_hook(const Args& a) {
    search_hook(a, 2);
    return py::none();
}

// ------------------------------------------------------------------ older figure

py::list pair(double a, double b) {
    py::list l;
    l.append(py::float_(a));
    l.append(py::float_(b));
    return l;
}

py::object attr_or_none(py::handle obj, const char* name) {
    PyObject* r = PyObject_GetAttrString(obj.ptr(), name);
    if (!r) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(r);
}

// The density that the curve shows: the stored estimator when it was fitted on
// exactly this column, otherwise a Gaussian density of the column with the
// bandwidth the search uses (a tenth of the range). Densities, not their logarithms.
std::vector<double> column_density(py::object self, std::span<const double> col, core::MinMax mm,
                                   const std::vector<double>& points) {
    py::object kde = attr_or_none(self, "kde");
    if (!kde.is_none()) {
        py::object tree = attr_or_none(kde, "tree_");
        bool same = false;
        if (!tree.is_none()) {
            glue::F64Array fitted = glue::as_f64(G("np").attr("ravel")(G("np").attr("asarray")(tree.attr("data"))));
            same = static_cast<std::size_t>(fitted.size()) == col.size() &&
                   std::equal(col.begin(), col.end(), fitted.data());
        }
        if (same) {
            const bool plain = py::str(attr_or_none(kde, "kernel")).cast<std::string>() == "gaussian" &&
                               py::str(attr_or_none(kde, "metric")).cast<std::string>() == "euclidean";
            if (!plain) {
                py::object pts = to_array(points).attr("reshape")(-1, 1);
                glue::F64Array d = glue::as_f64(G("np").attr("exp")(kde.attr("score_samples")(pts)));
                return std::vector<double>(d.data(), d.data() + d.size());
            }
            const double bw = as_double(kde.attr("bandwidth_"));
            return maybe_nogil(col.size() * points.size(),
                               [&] { return core::GaussianKde(col, bw).evaluate(points); });
        }
    }
    const double range = mm.hi - mm.lo;
    const double bw = range > 0 ? 0.1 * range : 0.1;
    return maybe_nogil(col.size() * points.size(), [&] { return core::GaussianKde(col, bw).evaluate(points); });
}

std::vector<double> linspace(py::object start, py::object stop, py::object num) {
    glue::F64Array g = glue::as_f64(G("np").attr("linspace")(start, stop, num));
    return std::vector<double>(g.data(), g.data() + g.size());
}

py::object global_visualize_deprecated(const Args& a) {
    py::object self = a.self();
    py::object stats = self.attr("weak_region_stats");
    if (py::len(stats) == 0) return py::str("No weak regions detected.");
    py::object plt = G("plt");
    py::list fidx = py::list(self.attr("fidx"));
    py::object xa = as_array(self.attr("x"));
    glue::F64Array c0a = glue::column_f64(xa, fidx[0].cast<int64_t>(), "x");
    auto c0 = glue::span_of(c0a);
    auto mm_opt = core::min_max(c0);
    if (!mm_opt) throw py::value_error("x has no rows");
    const core::MinMax mm = *mm_opt;
    std::string fname = py::str(py::list(self.attr("feature_names"))[fidx[0]]);
    const bool one = py::len(fidx) == 1;

    if (one) {
        py::object grid = a["grid"];
        bool valid = !PyBool_Check(grid.ptr()) && PyIndex_Check(grid.ptr());
        if (valid) {
            const Py_ssize_t g = PyNumber_AsSsize_t(grid.ptr(), nullptr);
            if (g == -1 && PyErr_Occurred()) throw py::error_already_set();
            valid = g >= 1 && g <= kMaxCurveGrid;
        }
        if (!valid)
            throw py::value_error("grid must be a positive integer of at most 10000000, got " +
                                  std::string(py::repr(grid)));
        plt.attr("figure")(py::arg("figsize") = a["figsize"]);
        std::vector<double> global_grid = linspace(py::float_(mm.lo), py::float_(mm.hi), grid);
        std::vector<double> curve = column_density(self, c0, mm, global_grid);
        const double min_density = *std::min_element(curve.begin(), curve.end());
        for (py::handle row : stats) {
            std::vector<double> local = linspace(row["lb1"], row["ub1"], py::int_(50));
            std::vector<double> val = column_density(self, c0, mm, local);
            py::list floor;
            for (int i = 0; i < 50; ++i) floor.append(py::float_(min_density));
            plt.attr("fill_between")(to_array(local), floor, to_array(val), py::arg("color") = "red");
        }
        plt.attr("plot")(to_array(global_grid), to_array(curve));
        plt.attr("ylabel")("Density");
        plt.attr("xlabel")(fname);
    } else {
        py::object bins = attr_or_none(self, "bins");
        py::object bs_obj = attr_or_none(self, "bin_stats");
        if (bins.is_none() || bs_obj.is_none())
            throw py::value_error("the feature-1 bins are missing: fit the slicer on two features first");
        glue::F64Array ea = glue::as_f64(bins);
        std::vector<double> e(ea.data(), ea.data() + ea.size());
        py::list bs = py::list(bs_obj);
        if (e.size() < 2 || bs.size() != e.size() - 1)
            throw py::value_error("bin_stats has " + std::to_string(bs.size()) + " entries for " +
                                  std::to_string(e.size() < 1 ? 0 : e.size() - 1) +
                                  " bins; the last fit was not a two-feature fit");
        plt.attr("figure")(py::arg("figsize") = a["figsize"]);
        const std::size_t k = e.size() - 1;
        std::vector<double> support(k);
        for (std::size_t i = 0; i < k; ++i) {
            support[i] = as_double(bs[i]["support"]);
            plt.attr("fill_between")(pair(e[i], e[i + 1]), pair(0, 0), pair(support[i], support[i]),
                                     py::arg("color") = "blue", py::arg("edgecolor") = "black");
        }
        std::span<const double> inner(e.data() + 1, k - 1);
        core::EdgeLocator loc(inner);
        for (py::handle row : stats) {
            const double lb1 = as_double(row["lb1"]);
            const double ub1 = as_double(row["ub1"]);
            std::int64_t b = loc.count_le((lb1 + ub1) / 2);
            if (b >= static_cast<std::int64_t>(k)) b = static_cast<std::int64_t>(k) - 1;  // NaN midpoint
            const double s = support[static_cast<std::size_t>(b)];
            const double low = as_double(row["lb2q"]) * s / 100;
            const double up = as_double(row["ub2q"]) * s / 100;
            const double lb = lb1 == mm.lo ? e.front() : lb1;
            const double ub = ub1 == mm.hi ? e.back() : ub1;
            plt.attr("fill_between")(pair(lb, ub), pair(low, low), pair(up, up), py::arg("color") = "red");
            plt.attr("fill_between")(pair(lb1, ub1), pair(low, low), pair(up, up), py::arg("color") = "red");
        }
        plt.attr("xlabel")(fname);
    }
    plt.attr("title")("Weak Regions", py::arg("fontsize") = 15);
    plt.attr("tight_layout")();
    plt.attr("show")();
    return py::none();
}

}  // namespace

void register_hdr_slicing(py::module_& m) {
    g_histogram_fit1d = py::object(m.attr("HistogramSlicing").attr("_fit1d")).release().ptr();  // lives with the module
    py::tuple bases = py::make_tuple(m.attr("BaseSlicing"));
    py::object cls = glue::new_class(m, "HDRSlicing", bases, kDoc);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, "
                     "min_support=30, kde_subsample_size=500, n_bins=10, score_config=None, random_state=0)",
                     init);
    glue::def_method(cls, "hdr(self, x, prob, bandwidth=0.1)", hdr);
    glue::def_method(cls, "_fit1d(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None)", fit1d);
    glue::def_method(cls, "_fit2d(self, x, scores)", fit2d);
    glue::def_method(cls, "_fit(self, x, y, scores, fnames)", fit_hook);
    glue::def_method(cls, "global_visualize_deprecated(self, figsize=(6, 5), grid=1000, plot_response=False)",
                     global_visualize_deprecated);
}

}  // namespace orvex::frailty_scan
