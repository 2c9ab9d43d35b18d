// HistogramSlicing: weak regions from equal-width histogram bins of one feature,
// or of the second feature inside each bin of the first.
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "module.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/merge.hpp"
#include "search_record.hpp"
#include "shared/bin_figure.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kDoc =
    "Histogram based slicing for analyzing 1D or 2D numerical features.\n"
    "\n"
    "Example\n"
    "----------\n"
    "clf = HistogramSlicing(estimator=estimator, threshold_ratio=1.3, n_bins=20)\n"
    "clf.fit(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])"
    "\n\n" R"doc(Cells: `n_bins` equal-width bins per feature; runs of weak bins are merged into regions.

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
n_bins : Int, default 10
    Bins per feature of the search and of the figures.
score_config : dict or None, default None
    A custom per-sample score: {"score_name": str, "greater_is_better": bool,
    "score_func": callable(label, pred) returning one score per sample}. None: squared error
    ("MSE") for a regressor, correctness ("ACC") for a classifier.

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
>>> from orvex.diagnoser.frailty_scan import HistogramSlicing
>>> slicer = HistogramSlicing(model, min_support=10)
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

py::object init(const Args& a) {
    init_base("HistogramSlicing", a);
    return py::none();
}

// The totals of every bin. The bin of every row is kept for the recount of fit (a
// one-feature search only: inside a two-feature search the rows are the bin's, not the data's).
core::BoxTotals bin_totals(py::object self, bool one, const glue::F64View& xv, std::span<const double> scores,
                           const std::vector<core::Box>& boxes, double max1) {
    const core::StridedSpan x = xv.values;
    const std::size_t n = x.size();
    std::unique_ptr<SearchRecord> rec;
    if (one && core::boxes_disjoint_sorted(boxes)) {
        rec = std::make_unique<SearchRecord>();
        rec->ids = py::reinterpret_steal<py::array_t<std::int32_t>>(
            glue::reusable_array(py::dtype::of<std::int32_t>(), {static_cast<py::ssize_t>(n)}).release());
    }
    std::int32_t* ids = rec ? rec->ids.mutable_data() : nullptr;
    core::BoxTotals bins = maybe_nogil(n, [&] { return core::box_totals(x, scores, boxes, ids); });
    if (rec) {
        rec->first = x;
        rec->keep = xv.owner;
        core::SearchIndex& ix = rec->index;
        ix.groups = boxes;
        ix.ids = std::span<const std::int32_t>(ids, n);
        std::int64_t placed = 0;
        for (std::int64_t c : bins.counts) placed += c;
        ix.all_placed = placed == static_cast<std::int64_t>(n);
        ix.max1 = max1;
        keep_search_record(self, std::move(rec));
    }
    return bins;
}

// One-feature search: bins, weak bins, merged regions and rules.
py::object fit1d(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    py::object self = a.self();
    const bool one = py::len(self.attr("fidx")) == 1;
    // The values are read where they lie (a column of the caller's matrix).
    glue::F64View xv = glue::vector_view(a["x"], "x");
    glue::F64Array sa = glue::as_f64_1d(a["scores"], "scores");
    if (xv.size() == 0) throw py::value_error("zero-size array to reduction operation minimum which has no identity");
    const core::StridedSpan x = xv.values;
    auto scores = glue::span_of(sa);
    const std::size_t n = x.size();

    core::MinMax mm = *glue::min_max_of(x);  // the door's scan may have found it
    py::object k = bin_count(x, self.attr("n_bins"), true);
    py::object edges_obj = histogram_edges(a["x"], n, mm.lo, mm.hi, k);
    glue::F64Array ea = glue::as_f64(edges_obj);
    std::vector<double> edges(ea.data(), ea.data() + ea.size());

    // One pass puts every value in its bin and adds up the bins; the merge reads
    // those totals.
    std::vector<core::Box> boxes = core::bin_boxes(edges, mm.hi);
    core::BoxTotals bins = bin_totals(self, one, xv, scores, boxes, mm.hi);
    py::tuple res = histogram_search(self, one, a["lb1"], a["ub1"], boxes, bins, mm);
    return py::make_tuple(res[0], res[1], edges_obj);
}

// The two-feature search: the feature-1 bins and their bin_stats, a one-feature
// search of feature 2 inside each bin that holds rows.
py::object fit2d(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    return two_feature_search(a.self(), a["x"], a["scores"], 3, nullptr);
}

py::object fit_hook(const Args& a) {
    std::vector<py::object> parts = search_hook(a, 3);
    a.self().attr("bins1d") = parts[2];
    return py::none();
}

py::object global_visualize_deprecated(const Args& a) {
    py::object self = a.self();
    py::object stats = self.attr("weak_region_stats");
    if (py::len(stats) == 0) return py::str("No weak regions detected.");
    py::list fidx(self.attr("fidx"));
    shared::draw_fitted_bin_figure(G("plt"), a["figsize"], self, stats, fidx[0].cast<int64_t>(), py::len(fidx) != 1,
                                   {.title = "Weak Regions", .region_word = "weak", .band = shared::Band::Edged});
    return py::none();
}

}  // namespace

py::tuple histogram_search(py::object self, bool one, py::handle lb1, py::handle ub1,
                           const std::vector<core::Box>& boxes, const core::BoxTotals& bins, core::MinMax mm) {
    py::list rule_list;
    std::vector<core::Interval> weak;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const double mean = bins.mean(i);
        rule_list.append(slice_rule(one, lb1, ub1, boxes[i].lb, boxes[i].ub, bins.counts[i], mean));
        if (bins.counts[i] > 0 && is_weak(self, mean)) weak.push_back({boxes[i].lb, boxes[i].ub});
    }
    if (weak.empty()) return py::make_tuple(py::list(), rule_list);
    const double min_support = as_double(self.attr("min_support"));
    core::WeakMerge merged = core::merge_weak_bins(weak, boxes, bins, min_support, mm.lo, mm.hi);
    return merged_search_result(lb1, ub1, one, merged, rule_list);
}

namespace {
// The hooks that read the rows, as bound here (module lifetime, like the class).
std::vector<std::pair<const char*, py::object>>* own_row_hooks = nullptr;
}  // namespace

void refuse_dask_past_own_hooks(py::handle self) {
    std::string found;
    for (const auto& [name, own] : *own_row_hooks) {
        py::object hook = py::getattr(self, name);
        const bool is_own = glue::has_attr(hook, "__func__") && own.is(hook.attr("__func__")) &&
                            glue::has_attr(hook, "__self__") && self.is(hook.attr("__self__"));
        if (!is_own) found += (found.empty() ? "" : " and ") + std::string(name);
    }
    if (found.empty()) return;
    throw py::value_error(glue::str_text(py::type::of(self).attr("__name__")) + " overrides " + found +
                          ", which the search of a Dask table does not call (it reads the rows in memory); "
                          "compute the tables (or a sample of them) into memory for this class");
}

void register_histogram_slicing(py::module_& m) {
    py::tuple bases = py::make_tuple(m.attr("BaseSlicing"));
    py::object cls = glue::new_class(m, "HistogramSlicing", bases, kDoc);
    glue::takes_dask(cls, 1);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio {>= 0}=1.3, threshold=None, "
                     "min_support {>= 0}=30, n_bins {>= 1}=10, score_config=None)",
                     init);
    glue::def_method(cls, "_fit1d(self, x: Table | Column, scores, lb1=None, ub1=None, lb2=None, ub2=None)", fit1d);
    glue::def_method(cls, "_fit2d(self, x: Table | Column, scores)", fit2d);
    glue::def_method(cls, "_fit(self, x, y, scores, fnames)", fit_hook);
    glue::def_view(cls, "global_visualize_deprecated(self, figsize=(6, 5), grid=1000, plot_response=False)",
                     global_visualize_deprecated, kDeprecatedDoc);
    own_row_hooks = new std::vector<std::pair<const char*, py::object>>();
    for (const char* name : {"_fit", "_fit1d", "_fit2d"}) own_row_hooks->emplace_back(name, cls.attr(name));
}

}  // namespace orvex::frailty_scan
