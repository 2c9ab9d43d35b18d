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
#include <vector>

#include "glue/door_rules.hpp"
#include "glue/signals.hpp"
#include "glue/figure.hpp"
#include "module.hpp"
#include "orvex/core/brent.hpp"
#include "orvex/core/cell_grid.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/kde.hpp"
#include "orvex/core/merge.hpp"
#include "shared/bin_figure.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kDoc =
    "High Density Regions based slicing for analyzing 1D or 2D numerical features.\n"
    "Example\n"
    "----------\n"
    "clf = HDRSlicing(estimator=estimator, threshold_ratio=1.3)\n"
    "clf.fit(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])"
    "\n\n" R"doc(Regions: the densest share of the weak samples' feature values (a kernel density estimate),
widened while the region stays weak.

Parameters
----------
estimator : Estimator
    The fitted model whose weak regions are sought.
feature_names : Names or None, default None
    The names of the columns of x, in order; None gives "X0", "X1", ... at the first fit.
threshold_ratio : Number, default 1.3
    The cut-off is `threshold_ratio` times the mean score of the searched rows for a score
    where lower is better (MSE), and that mean divided by `threshold_ratio` where higher is
    better (ACC). The slicers' default is 1.3; `WeakSpot` passes its own, 1.2.
threshold : Number or None, default None
    A fixed cut-off in place of the ratio's. None: set at the first fit and kept for later
    fits of the same slicer.
min_support : Int, default 30
    The fewest searched rows a weak region may hold (`WeakSpot` passes its own, 20).
kde_subsample_size : Int, default 500
    The most samples the density estimate is fitted on (a random subsample beyond).
n_bins : Int, default 10
    Bins per feature of the search and of the figures.
score_config : dict or None, default None
    A custom per-sample score: {"score_name": str, "greater_is_better": bool,
    "score_func": callable(label, pred) returning one score per sample}. None: squared error
    ("MSE") for a regressor, correctness ("ACC") for a classifier.
random_state : Int or None, default 0
    The seed of the method's random steps (numpy's global seed; None: fresh entropy).

Notes
-----
`fit` searches the test rows by default (``use_test=True``); `WeakSpot.fit` searches the
training rows unless told otherwise (``use_test=False``).

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.frailty_scan import HDRSlicing
>>> slicer = HDRSlicing(model, min_support=10)
>>> table = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> list(table.columns)
['[X1', 'X1)', '#Test', '#Train', 'test_MSE', 'train_MSE', 'Gap']
)doc";

constexpr const char* kDeprecatedDoc = R"doc(The older one-feature figure of the last fit: scores by bin, the weak bins marked.

`global_visualize` draws the current figure; this one is kept for notebooks that call it.

Parameters
----------
figsize : Size, default (6, 5)
    The figure's size in inches.
grid : Int, default 1000
    Points of the drawn curve.
plot_response : bool, default False
    Draw the response in place of the scores.

Returns
-------
str or None
    None when drawn; "No weak regions detected." when the last fit found none.

Examples
--------
>>> _ = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> slicer.global_visualize_deprecated()
)doc";

using glue::as_double;
constexpr const char* kHdrDoc = R"doc(The highest-density regions of one feature's values, at the given shares of the mass.

A Gaussian kernel density of `x` is evaluated at `kde_subsample_size` values drawn from `x`
(numpy's generator reseeded with `random_state` on every call); for each percentage p the
level is the density's (100 - p)th percentile at those values, and the region's bounds are
where the density crosses that level. Sets the slicer's `kde`.

Parameters
----------
x : ArrayData
    The values (1-D).
prob : list of Number
    Percentages of the mass, e.g. [50, 90]; 0 is skipped, as is a p whose level (to five
    decimals) an earlier p already gave.
bandwidth : Number, default 0.1
    The kernel's bandwidth, in the units of `x`.

Returns
-------
results : {p: ndarray}
    Per percentage p, the crossing points, ascending: pairs of lower and upper bounds, one
    pair per stretch where the density is above the level.

Examples
--------
>>> regions = slicer.hdr(np.linspace(0.0, 1.0, 101), [50, 90])
>>> regions[50]
array([0.25, 0.75])
)doc";

using glue::as_ndarray;
using glue::attr_or_none;
using glue::value_array;

// ------------------------------------------------------------------ construction

py::object init_hdr(const Args& a) {
    init_base("HDRSlicing", a);
    glue::keep_args(a, {"random_state", "kde_subsample_size"});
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

// One call's density: the values the estimator was fitted on, their range, the drawn
// sample and grid, the density at the sample and, once a level needs it, on the grid.
struct DensityPass {
    std::unique_ptr<core::GaussianKde> density;
    glue::F64Array data;
    core::MinMax mm{};
    Sample smp;
    std::vector<double> fx, fgrid;
    bool grid_done = false;
};

// Whether the estimator's fit may run alongside the density: large data of a numeric
// kind, a plain subsample size and a bandwidth it is sure to accept (set in bw).
bool can_overlap(py::object self, py::handle flat, py::handle bandwidth, double& bw) {
    const std::string kind = py::str(flat.attr("dtype").attr("kind"));
    py::object size = self.attr("kde_subsample_size");
    const bool plain_size = !PyBool_Check(size.ptr()) && PyIndex_Check(size.ptr()) &&
                            truth(rich_compare(size, py::int_(0), Py_GE));
    return static_cast<std::size_t>(py::len(flat)) >= kOverlapRows && kind.size() == 1 &&
           std::string("biuf").find(kind) != std::string::npos && plain_size && plain_bandwidth(bandwidth, bw);
}

// On large data the estimator's tree is built while the density runs: with finite
// numbers and a positive bandwidth the fit cannot fail, and it draws nothing from the
// generator, so the order is not seen. False (nothing fitted) when a value is not finite.
bool density_alongside_fit(DensityPass& d, py::object self, py::object kde, py::object flat, py::object column,
                           double bw) {
    d.data = glue::as_f64(flat);
    d.mm = *core::min_max(glue::span_of(d.data));
    if (!(std::isfinite(d.mm.lo) && std::isfinite(d.mm.hi))) return false;
    d.smp = draw_and_grid(self, flat, d.mm, bw);
    auto xs = glue::span_of(d.data);
    glue::alongside(
        [&] {
            d.density = std::make_unique<core::GaussianKde>(xs, bw);
            d.fx = d.density->evaluate(d.smp.sub);
            d.fgrid = d.density->evaluate(d.smp.grid);
        },
        [&] { kde.attr("fit")(column); });
    d.grid_done = true;
    return true;
}

// The estimator's fit first, then the density with the bandwidth it settled on.
void density_after_fit(DensityPass& d, py::object self, py::object kde, py::object flat, py::object column,
                       py::handle bandwidth) {
    kde.attr("fit")(column);
    // The values the estimator was fitted on (it takes them as float64).
    d.data = glue::as_f64(flat);
    const auto mm_opt = core::min_max(glue::span_of(d.data));
    if (!mm_opt) throw py::value_error("x holds no values");
    d.mm = *mm_opt;
    d.smp = draw_and_grid(self, flat, d.mm, as_double(bandwidth));
    const double kde_bw = as_double(kde.attr("bandwidth_"));
    auto xs = glue::span_of(d.data);
    d.density = maybe_nogil(xs.size() * (d.smp.sub.size() + 1), [&] {
        auto k = std::make_unique<core::GaussianKde>(xs, kde_bw);
        d.fx = k->evaluate(d.smp.sub);
        return k;
    });
}

// The ends of the region where the density reaches `level`, clipped to the data's
// range: the level's crossings, or a small interval around the peak when the level
// lies above the whole curve (its width p / falpha / 200).
std::vector<double> level_ends(DensityPass& d, double level, py::handle p, py::handle falpha) {
    const std::vector<double>& grid = d.smp.grid;
    const std::size_t nx = static_cast<std::size_t>(d.data.size());
    if (!d.grid_done) {
        d.fgrid = maybe_nogil(nx * grid.size(), [&] { return d.density->evaluate(grid); });
        d.grid_done = true;
    }
    std::vector<double> fxx(grid.size());
    bool all_below = true;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        fxx[i] = d.fgrid[i] - level;
        all_below = all_below && fxx[i] < 0;
    }
    std::vector<double> roots;
    if (all_below) {
        if (grid.empty()) throw py::value_error("attempt to get argmax of an empty sequence");
        const std::size_t top = static_cast<std::size_t>(std::max_element(fxx.begin(), fxx.end()) - fxx.begin());
        py::object w = py::reinterpret_borrow<py::object>(p) / falpha / py::int_(200);
        const double wd = as_double(w);
        roots = {grid[top] - wd, grid[top] + wd};
    } else {
        roots = maybe_nogil(nx * 16, [&] { return level_crossings(*d.density, grid, fxx, level); });
    }
    for (double& r : roots) r = std::min(std::max(r, d.mm.lo), d.mm.hi);
    return roots;
}

py::object hdr(const Args& a) {
    glue::check_values(a, "x", {}, false);
    py::object self = a.self();
    py::object np = G("np");
    py::object bandwidth = a["bandwidth"];

    glue::check_kept_rules(self);  // the seed may have been assigned since construction
    np.attr("random").attr("seed")(self.attr("random_state"));
    py::object kde = G("KernelDensity")(py::arg("kernel") = "gaussian", py::arg("bandwidth") = bandwidth);
    self.attr("kde") = kde;
    py::object flat = np.attr("ravel")(as_ndarray(a["x"]));
    py::object column = flat.attr("reshape")(-1, 1);

    DensityPass d;
    double bw = 0;
    if (!(can_overlap(self, flat, bandwidth, bw) && density_alongside_fit(d, self, kde, flat, column, bw)))
        density_after_fit(d, self, kde, flat, column, bandwidth);
    py::object fx_obj = value_array(d.fx);

    // One region per distinct level (rounded to 5 places), p = 0 left out.
    py::dict results;
    py::list falpha_list;
    py::object round = glue::builtin("round");
    for (py::handle p : py::iter(a["prob"])) {
        if (truth(rich_compare(p, py::int_(0), Py_EQ))) continue;
        py::object alpha = py::int_(1) - py::reinterpret_borrow<py::object>(p) / py::int_(100);
        py::object falpha = np.attr("quantile")(fx_obj, alpha);
        py::object rounded = round(falpha, 5);
        if (falpha_list.contains(rounded)) continue;
        falpha_list.append(rounded);
        results[p] = value_array(level_ends(d, as_double(falpha), p, falpha));
    }
    return results;
}

// ------------------------------------------------------------------ searches

// One-feature search on the density path: rules between all interval ends,
// candidates from every level whose region is one interval, then the merge.
py::object density_search(py::object self, const Args& a, bool one, std::span<const double> x,
                          std::span<const double> scores, core::MinMax mm) {
    py::object np = G("np");
    const std::size_t n = x.size();
    py::object prob = glue::reversed_view(np.attr("linspace")(5, 100, 10));
    py::object hdr_dict = self.attr("hdr")(a["x"], py::arg("prob") = prob,
                                           py::arg("bandwidth") = py::float_(0.1 * (mm.hi - mm.lo)));

    std::vector<std::vector<double>> levels;
    std::vector<double> cuts{mm.lo, mm.hi};
    for (py::handle ends : py::iter(hdr_dict.attr("values")())) {
        glue::F64Array e = glue::as_f64(ends);
        levels.emplace_back(e.data(), e.data() + e.size());
        cuts.insert(cuts.end(), levels.back().begin(), levels.back().end());
    }
    cuts = core::sorted_unique(std::move(cuts));

    // Rules between neighbouring cut points, closed at the data maximum.
    std::vector<core::Box> rule_boxes = core::bin_boxes(cuts, mm.hi);
    core::BoxSummary rs = maybe_nogil(n, [&] { return core::box_stats(x, scores, rule_boxes); });
    py::list rule_list;
    std::vector<core::Interval> rule_ivs;
    for (std::size_t i = 0; i < rule_boxes.size(); ++i) {
        rule_list.append(slice_rule(one, a["lb1"], a["ub1"], rule_boxes[i].lb, rule_boxes[i].ub, rs.counts[i], rs.means[i]));
        rule_ivs.push_back({rule_boxes[i].lb, rule_boxes[i].ub});
    }

    // Candidates: core, left ring and right ring of each single-interval level,
    // measured against the interval of the previous such level.
    std::vector<core::Box> cand;
    double prev_lo = mm.lo, prev_hi = mm.hi;
    for (const std::vector<double>& e : levels) {
        if (e.size() != 2) continue;
        const double lo = e[0], hi = e[1];
        cand.push_back({lo, hi, prev_hi == hi});
        cand.push_back({prev_lo, lo, prev_hi == lo});
        cand.push_back({hi, prev_hi, true});
        prev_lo = lo;
        prev_hi = hi;
    }
    core::BoxSummary cs = maybe_nogil(n, [&] { return core::box_stats(x, scores, cand); });
    std::vector<core::Interval> weak;
    for (std::size_t i = 0; i < cand.size(); ++i)
        if (cs.counts[i] > 0 && is_weak(self, cs.means[i])) weak.push_back({cand[i].lb, cand[i].ub});
    if (weak.empty()) return py::make_tuple(py::list(), rule_list);

    const double min_support = as_double(self.attr("min_support"));
    core::WeakMerge merged = maybe_nogil(
        n, [&] { return core::merge_weak_intervals(x, scores, weak, rule_ivs, min_support, mm.lo, mm.hi); });
    return merged_search_result(a["lb1"], a["ub1"], one, merged, rule_list);
}

py::object fit1d(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    py::object self = a.self();
    const bool one = py::len(self.attr("fidx")) == 1;
    auto [xa, sa] = search_values(a);
    auto x = glue::span_of(xa);

    if (truth(rich_compare(distinct_up_to(x, self.attr("n_bins")), self.attr("n_bins"), Py_LE))) {
        // Few distinct values: the histogram slicer's search, one bin per value (looked up
        // when it runs, so a patched HistogramSlicing is the one searched).
        std::vector<py::object> res = glue::unpack(
            G("HistogramSlicing").attr("_fit1d")(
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
    glue::check_values(a, "x", {"scores"}, false);
    py::tuple res = two_feature_search(a.self(), a["x"], a["scores"], 2, "bins");
    return py::make_tuple(res[0], res[1]);
}

py::object fit_hook_hdr(const Args& a) {
    search_hook(a, 2);
    return py::none();
}

// ------------------------------------------------------------------ older figure

// The density that the curve shows: the stored estimator when it was fitted on
// exactly this column, otherwise a Gaussian density of the column with the
// bandwidth the search uses (a tenth of the range). Densities, not their logarithms.
// Made once for the curve and all the regions.
class ColumnDensity {
public:
    ColumnDensity(py::object self, std::span<const double> col, core::MinMax mm) {
        py::object kde = attr_or_none(self, "kde");
        if (!kde.is_none()) {
            py::object tree = attr_or_none(kde, "tree_");
            bool same = false;
            if (!tree.is_none()) {
                glue::F64Array fitted =
                    glue::as_f64(G("np").attr("ravel")(G("np").attr("asarray")(tree.attr("data"))));
                same = static_cast<std::size_t>(fitted.size()) == col.size() &&
                       std::equal(col.begin(), col.end(), fitted.data());
            }
            if (same) {
                const bool plain = py::str(attr_or_none(kde, "kernel")).cast<std::string>() == "gaussian" &&
                                   py::str(attr_or_none(kde, "metric")).cast<std::string>() == "euclidean";
                if (!plain) {
                    estimator_ = kde;
                    return;
                }
                build(col, as_double(kde.attr("bandwidth_")));
                return;
            }
        }
        const double range = mm.hi - mm.lo;
        build(col, range > 0 ? 0.1 * range : 0.1);
    }

    std::vector<double> operator()(const std::vector<double>& points) const {
        if (estimator_) {
            py::object pts = value_array(points).attr("reshape")(-1, 1);
            glue::F64Array d = glue::as_f64(G("np").attr("exp")(estimator_.attr("score_samples")(pts)));
            return std::vector<double>(d.data(), d.data() + d.size());
        }
        return maybe_nogil(kde_->size() * points.size(), [&] { return kde_->evaluate(points); });
    }

private:
    void build(std::span<const double> col, double bw) {
        kde_ = maybe_nogil(col.size(), [&] { return std::make_unique<core::GaussianKde>(col, bw); });
    }

    py::object estimator_;  // set: its own score_samples
    std::unique_ptr<core::GaussianKde> kde_;
};

std::vector<double> linspace(py::object start, py::object stop, py::object num) {
    glue::F64Array g = glue::as_f64(G("np").attr("linspace")(start, stop, num));
    return std::vector<double>(g.data(), g.data() + g.size());
}

py::object global_visualize_deprecated(const Args& a) {
    py::object self = a.self();
    py::object stats = self.attr("weak_region_stats");
    if (py::len(stats) == 0) return py::str("No weak regions detected.");
    py::object plt = G("plt");
    py::list fidx(self.attr("fidx"));
    glue::F64Array c0a = glue::column_f64(as_ndarray(self.attr("x")), fidx[0].cast<int64_t>(), "x");
    std::string fname = py::str(py::list(self.attr("feature_names"))[fidx[0]]);

    if (py::len(fidx) != 1) {
        py::object bins = attr_or_none(self, "bins");
        py::object bin_stats = attr_or_none(self, "bin_stats");
        if (bins.is_none() || bin_stats.is_none())
            throw py::value_error("the feature-1 bins are missing: fit the slicer on two features first");
        shared::draw_bin_figure(plt, a["figsize"],
                                {.regions = stats,
                                 .column = c0a,
                                 .edges = bins,
                                 .edges_name = "bins",
                                 .bin_stats = bin_stats,
                                 .feature = fname,
                                 .two = true},
                                {.title = "Weak Regions", .region_word = "weak", .band = shared::Band::Twice});
        return py::none();
    }

    auto c0 = glue::span_of(c0a);
    auto mm_opt = core::min_max(c0);
    if (!mm_opt) throw py::value_error("x has no rows");
    const core::MinMax mm = *mm_opt;
    // Checked before the figure opens.
    py::object grid = a["grid"];
    glue::checked_grid(grid, false);
    glue::figure(plt, a["figsize"], [&] {
        std::vector<double> global_grid = linspace(py::float_(mm.lo), py::float_(mm.hi), grid);
        const ColumnDensity density(self, c0, mm);
        std::vector<double> curve = density(global_grid);
        const double min_density = *std::min_element(curve.begin(), curve.end());
        const py::array_t<double> floor = value_array(std::vector<double>(50, min_density));
        for (py::handle row : stats) {
            std::vector<double> local = linspace(row["lb1"], row["ub1"], py::int_(50));
            plt.attr("fill_between")(value_array(local), floor, value_array(density(local)),
                                     py::arg("color") = "red");
        }
        plt.attr("plot")(value_array(global_grid), value_array(curve));
        plt.attr("ylabel")("Density");
        plt.attr("xlabel")(fname);
        plt.attr("title")("Weak Regions", py::arg("fontsize") = 15);
    });
    return py::none();
}

}  // namespace

void register_hdr_slicing(py::module_& m) {
    py::tuple bases = py::make_tuple(m.attr("BaseSlicing"));
    py::object cls = glue::new_class(m, "HDRSlicing", bases, kDoc);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio {>= 0}=1.3, threshold=None, "
                     "min_support {>= 0}=30, kde_subsample_size=500, n_bins {>= 1}=10, score_config=None, "
                     "random_state: Int | None {>= 0, <= 4294967295}=0)",
                     init_hdr);
    glue::def_method(cls, "hdr(self, x: Table | Column, prob: Column, bandwidth=0.1)", hdr, kHdrDoc);
    glue::def_method(cls, "_fit1d(self, x: Table | Column, scores, lb1=None, ub1=None, lb2=None, ub2=None)", fit1d);
    glue::def_method(cls, "_fit2d(self, x: Table | Column, scores)", fit2d);
    glue::def_method(cls, "_fit(self, x, y, scores, fnames)", fit_hook_hdr);
    glue::def_view(cls, "global_visualize_deprecated(self, figsize=(6, 5), grid=1000, plot_response=False)",
                     global_visualize_deprecated, kDeprecatedDoc);
}

}  // namespace orvex::frailty_scan
