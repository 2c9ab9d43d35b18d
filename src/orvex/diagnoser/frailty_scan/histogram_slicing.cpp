// HistogramSlicing: weak regions from equal-width histogram bins of one feature,
// or of the second feature inside each bin of the first.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "module.hpp"
#include "shared/scoring.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/merge.hpp"
#include "search_record.hpp"
#include "shared/bin_figure.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"
#include "slicing_passes.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kHistogramDoc =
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

constexpr const char* kHistogramDeprecatedDoc = R"doc(The older one-feature figure of the last fit: scores by bin, the weak bins marked.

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

py::object init_histogram(const Args& a) {
    init_base("HistogramSlicing", a);
    return py::none();
}

// The totals of every bin: the bins pass on the rows in memory, one partition read where it
// lies. The bin of every row is kept for the recount of fit (a one-feature search only: inside
// a two-feature search the rows are the bin's, not the data's).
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
    SliceOrders o;
    o.boxes = boxes;
    core::BoxTotals bins = shared::run_on_rows<BinsPass>({x, scores, ids}, o);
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
py::object fit1d_histogram(const Args& a) {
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

    const core::MinMax mm = *glue::min_max_of(x);  // the door's scan may have found it
    // One pass puts every value in its bin and adds up the bins; the merge reads those totals.
    return one_feature_search(self, one, a["lb1"], a["ub1"], {mm, distinct_up_to(x, self.attr("n_bins")), n, a["x"]},
                              [&](const std::vector<core::Box>& boxes) {
                                  return bin_totals(self, one, xv, scores, boxes, mm.hi);
                              });
}

// The two-feature search: the feature-1 bins and their bin_stats, a one-feature
// search of feature 2 inside each bin that holds rows.
py::object fit2d_histogram(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    return two_feature_search(a.self(), a["x"], a["scores"], 3, nullptr);
}

py::object fit_hook_histogram(const Args& a) {
    std::vector<py::object> parts = search_hook(a, 3);
    a.self().attr("bins1d") = parts[2];
    return py::none();
}

py::object global_visualize_histogram(const Args& a) {
    py::object self = a.self();
    py::object stats = self.attr("weak_region_stats");
    if (py::len(stats) == 0) return py::str("No weak regions detected.");
    py::list fidx(self.attr("fidx"));
    shared::draw_fitted_bin_figure(G("plt"), a["figsize"], self, stats, fidx[0].cast<int64_t>(), py::len(fidx) != 1,
                                   {.title = "Weak Regions", .region_word = "weak", .band = shared::Band::Edged});
    return py::none();
}

}  // namespace

std::vector<core::Box> search_bins(py::object self, const SearchedValues& v, py::object* edges) {
    py::object k = bin_count_of(v.distinct, self.attr("n_bins"), true);
    py::object edges_obj = histogram_edges(v.typed, v.n, v.mm.lo, v.mm.hi, k);
    if (edges) *edges = edges_obj;
    glue::F64Array ea = glue::as_f64(edges_obj);
    return core::bin_boxes(std::vector<double>(ea.data(), ea.data() + ea.size()), v.mm.hi);
}

py::tuple one_feature_search(py::object self, bool one, py::handle lb1, py::handle ub1, const SearchedValues& v,
                             const BinTotalsOf& totals) {
    py::object edges_obj;
    const std::vector<core::Box> boxes = search_bins(self, v, &edges_obj);
    const core::BoxTotals bins = totals(boxes);
    py::list rule_list;
    std::vector<core::Interval> weak;
    for (std::size_t i = 0; i < boxes.size() && i < bins.counts.size(); ++i) {
        const double mean = bins.mean(i);
        rule_list.append(slice_rule(one, lb1, ub1, boxes[i].lb, boxes[i].ub, bins.counts[i], mean));
        if (bins.counts[i] > 0 && is_weak(self, mean)) weak.push_back({boxes[i].lb, boxes[i].ub});
    }
    if (weak.empty()) return py::make_tuple(py::list(), rule_list, edges_obj);
    const double min_support = as_double(self.attr("min_support"));
    core::WeakMerge merged = core::merge_weak_bins(weak, boxes, bins, min_support, v.mm.lo, v.mm.hi);
    py::tuple res = merged_search_result(lb1, ub1, one, merged, rule_list);
    return py::make_tuple(res[0], res[1], edges_obj);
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
    py::object cls = glue::new_class(m, "HistogramSlicing", bases, kHistogramDoc);
    glue::takes_dask(cls, 1);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio {>= 0}=1.3, threshold=None, "
                     "min_support {>= 0}=30, n_bins {>= 1}=10, score_config=None)",
                     init_histogram);
    glue::def_method(cls, "_fit1d(self, x: Table | Column, scores, lb1=None, ub1=None, lb2=None, ub2=None)", fit1d_histogram);
    glue::def_method(cls, "_fit2d(self, x: Table | Column, scores)", fit2d_histogram);
    glue::def_method(cls, "_fit(self, x, y, scores, fnames)", fit_hook_histogram);
    glue::def_view(cls, "global_visualize_deprecated(self, figsize=(6, 5), grid=1000, plot_response=False)",
                     global_visualize_histogram, kHistogramDeprecatedDoc);
    own_row_hooks = new std::vector<std::pair<const char*, py::object>>();
    for (const char* name : {"_fit", "_fit1d", "_fit2d"}) own_row_hooks->emplace_back(name, cls.attr(name));
}

// ---- The search over passes: a Dask table's partitions, searched on their merged totals by
// the same one- and two-feature searches as rows in memory.

namespace {

// A searched column's values as its pass summarised them, typed as the table's meta holds them.
SearchedValues summarised(const PassSide& side, std::int64_t column, const core::ValueSummary& v) {
    return {{v.lo, v.hi}, py::int_(v.distinct.size()), static_cast<std::size_t>(v.count), meta_column(side.side, column)};
}

// One feature: each side's rows in the bins counted in one pass (none where an earlier query
// counted them), the search on the searched side's totals; (regions, rules, edges), the
// counts kept in `counted` for the regions.
py::tuple one_feature_pass(py::object self, const PassSide& searched, const PassSide& other,
                           const core::ValueSummary& values, FirstFeatureBins& counted) {
    return one_feature_search(self, true, py::none(), py::none(), summarised(searched, searched.orders.column, values),
                              [&](const std::vector<core::Box>& boxes) {
                                  const SliceOrders o = bin_rows_orders(searched.orders, boxes);
                                  std::vector<BinRowsPass::Partial> sides =
                                      shared::run_passes<BinRowsPass>({{searched.side, o}, {other.side, o}});
                                  counted.boxes = boxes;
                                  counted.sides = {std::move(sides[0]), std::move(sides[1])};
                                  return counted.sides[0].totals;
                              });
}

// Feature 2 in one feature-1 bin: its values summarised, its bins and their merged totals.
struct SecondBins {
    core::ValueSummary values;
    std::vector<core::Box> boxes;
    core::BoxTotals totals;
    // The number of values below x, an edge of the bins (from their totals).
    std::int64_t below(double x) const {
        std::int64_t c = 0;
        for (std::size_t b = 0; b < boxes.size() && b < totals.counts.size(); ++b)
            if (boxes[b].ub <= x) c += totals.counts[b];
        return c;
    }
};

// Two features, passes two and three: in each feature-1 bin (of `edges`), feature 2's values
// summarised (no model), its bins as the search bins them, and the grid of their totals.
std::vector<SecondBins> second_bins(py::object self, const PassSide& searched, const std::vector<double>& edges) {
    SliceOrders o = searched.orders;
    o.outputs = shared::Outputs::none;
    o.edges1 = edges;
    o.cap = distinct_cap(self.attr("n_bins"));
    std::vector<SecondBins> bins(edges.size() - 1);
    FirstBinsPass::Partial first = shared::run_pass<FirstBinsPass>(searched.side, o);
    for (std::size_t g = 0; g < bins.size() && g < first.bins.size(); ++g) {
        SecondBins& b = bins[g];
        b.values = first.bins[g];
        if (b.values.count > 0) b.boxes = search_bins(self, summarised(searched, o.column2, b.values));
        o.grids.push_back(b.boxes);
    }
    o.outputs = searched.orders.outputs;
    GridPass::Partial grid = shared::run_pass<GridPass>(searched.side, o);
    for (std::size_t g = 0; g < bins.size() && g < grid.size(); ++g)
        if (!bins[g].boxes.empty()) bins[g].totals = grid[g];
    return bins;
}

// Two features: the two-feature search, each feature-1 bin searched on its grid's totals.
py::tuple two_feature_pass(py::object self, const PassSide& searched, const ScanPass::Partial& scan) {
    const core::ValueSummary& values = scan.values;
    TwoFeatureResult out;
    self.attr("bin_stats") = out.bin_stats;
    auto each_bin = [&](const std::vector<double>& edges, const AddFirstBin& add) {
        const std::vector<SecondBins> bins = second_bins(self, searched, edges);
        for (std::size_t i = 0; i < bins.size(); ++i) {
            const SecondBins& b = bins[i];
            const SearchedValues in_bin = summarised(searched, searched.orders.column2, b.values);
            add(i, FirstBin{.second = in_bin.mm,
                            .support = b.values.count,
                            .search =
                                [&](double lb1, double ub1) {
                                    py::tuple res = one_feature_search(self, false, py::float_(lb1), py::float_(ub1),
                                                                       in_bin, [&](const auto&) { return b.totals; });
                                    return std::vector<py::object>{res[0], res[1]};
                                },
                            .percentile =
                                [&](double bound, bool top) {
                                    return core::percentile_rank(top ? b.values.count : b.below(bound), b.values.count);
                                }});
        }
    };
    return two_feature_search(self, summarised(searched, searched.orders.column, values), each_bin, nullptr, out);
}

// The sliced features' positions, the first two of fnames (in order, each once).
py::list sliced_positions(py::handle fnames, py::handle names) {
    py::list fidx;
    for (py::handle name : glue::feature_names_arg(fnames, "fnames")) {
        py::object pos = py::int_(glue::feature_position(names, name, "fnames"));
        if (!fidx.contains(pos) && py::len(fidx) < 2) fidx.append(pos);
    }
    if (py::len(fidx) == 0) throw py::value_error("fnames names no feature");
    return fidx;
}

// The cells of missing values judged like any other cell: the weak ones added to `weak`.
void weak_missing_cells(py::object self, const ScanPass::Partial& sc, bool two, py::list weak) {
    for (std::size_t cell = 1; cell < 4; ++cell) {
        const std::int64_t n = sc.n_missing[cell];
        if (n > 0 && glue::truth(rich_compare(self.attr("min_support"), py::int_(n), Py_LE)) &&
            is_weak(self, sc.missing[cell].value() / static_cast<double>(n)))
            weak.append(shared::missing_region(static_cast<int>(cell), two));
    }
}

// Passes one to four of a fit, on the sides made ready (each side's scores kept).
py::object pass_search(py::object self, const PassSide& train, const PassSide& test, const PassSide& searched,
                       py::list names, py::list fidx, bool use_test) {
    const bool two = py::len(fidx) == 2;
    // Pass one: the cut-off's mean, the cells of missing values, the first feature's range.
    // The other side's rows are read with them, their columns and responses refused as memory's door does.
    SliceOrders o = searched.orders;
    o.cap = distinct_cap(self.attr("n_bins"));
    const PassSide& other = use_test ? train : test;
    const std::vector<ScanPass::Partial> scans = shared::run_passes<ScanPass>({{searched.side, o}, {other.side, o}});
    if (two) {  // the scan of feature 1 alone is read off this one: a later query of it runs no scan
        SliceOrders one = o;
        one.column2 = -1;
        shared::keep_merged<ScanPass>(searched.side, one, first_feature_scan(scans[0]));
        shared::keep_merged<ScanPass>(other.side, one, first_feature_scan(scans[1]));
    }
    const ScanPass::Partial& sc = scans[0];
    std::int64_t n = 0;
    for (std::int64_t part : sc.lengths) n += part;
    if (n == 0)
        throw py::value_error(std::string("the searched ") + (use_test ? "test" : "training") + " data have no rows");
    glue::set_attrs(self, {{"x", searched.side.x}, {"y", searched.side.y}, {"fidx", fidx}});
    self.attr("scores") = shared::per_row_values(searched.side, "region_scores", searched.orders, sc.lengths);
    if (self.attr("threshold").is_none()) {
        double mean = sc.all.value() / static_cast<double>(n);
        if (shared::default_squared_error(self, mod())) mean = shared::zero_up_to_rounding(mean, sc.y_scale, 2);
        self.attr("threshold") = py::object(self.attr("threshold_ratio")) * G("np").attr("float64")(mean);
    }
    // The search on the merged bins of the rows holding the sliced features.
    py::list weak, rule_list;
    FirstFeatureBins counted;
    if (sc.values.count > 0) {
        py::tuple res = two ? two_feature_pass(self, searched, sc) : one_feature_pass(self, searched, other, sc.values, counted);
        weak = res[0];
        rule_list = res[1];
        self.attr("bins1d") = res[2];
    }
    weak_missing_cells(self, sc, two, weak);
    glue::set_attrs(self, {{"weak_region", weak}, {"rule_list", rule_list}});
    if (weak.empty()) return py::str("No weak regions detected.");
    // A two-feature pass counts feature 1 into its own bins as well: a later query of it alone runs none.
    std::vector<core::Box> first_boxes;
    if (const ScanPass::Partial one = two ? first_feature_scan(sc) : ScanPass::Partial{}; one.values.count > 0)
        first_boxes = search_bins(self, summarised(searched, searched.orders.column, one.values));
    return measured_regions(self, weak, train, test, use_test, sc.first.hi, names, glue::integers_of(fidx, "fidx"),
                            counted.sides[0].parts.empty() ? nullptr : &counted, first_boxes);
}

// What every pass of the fit is told, on either side. The model runs in a step, after the
// searched columns and the responses are checked, as in memory.
SliceOrders fit_orders(py::object self, const py::list& fidx) {
    SliceOrders o;
    o.model = self.attr("estimator");
    o.outputs = shared::Outputs::none;
    o.scoring = task_scoring(self);
    o.column = fidx[0].cast<std::int64_t>();
    o.column2 = py::len(fidx) == 2 ? fidx[1].cast<std::int64_t>() : -1;
    return o;
}

}  // namespace

py::object dask_histogram_fit(const Args& a) {
    py::object self = a.self();
    const bool use_test = glue::truth(a["use_test"]);
    refuse_dask_past_own_hooks(self);
    shared::refuse_one_table_for_two_sides(a);
    PassSide train{shared::dask_side(a["train_x"], a["train_y"], "train_x", "train_y"), {}};
    // Names and positions from the training table's columns, as a fit in memory reads them.
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), pass_names(train.side));
    self.attr("feature_names") = names;
    py::list fidx = sliced_positions(a["fnames"], names);
    train.orders = fit_orders(self, fidx);
    PassSide test{shared::dask_side(glue::columns_by_name(a["test_x"], "test_x", a["train_x"], "train_x"),
                                    a["test_y"], "test_x", "test_y"),
                  fit_orders(self, fidx)};
    // Each side's scores are made once; every pass after reads them where they are kept.
    train = with_kept_scores(train);
    test = with_kept_scores(test);
    glue::set_attrs(self, {{"weak_region_stats", py::list()}, {"use_test", a["use_test"]}});
    try {
        return pass_search(self, train, test, use_test ? test : train, names, fidx, use_test);
    } catch (py::error_already_set&) {
        // Ctrl-C or a failed pass: no kept scores left on the workers
        shared::cancel_kept(train.side);
        shared::cancel_kept(test.side);
        throw;
    }
}

}  // namespace orvex::frailty_scan
