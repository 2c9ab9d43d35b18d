// Shared declarations of the frailty_scan module's files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/checks.hpp"
#include "glue/arrays.hpp"
#include "shared/scoring.hpp"
#include "orvex/core/strided.hpp"
#include "shared/slices.hpp"
#include "glue/task.hpp"
#include "orvex/core/weak_histogram.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/slicing.hpp"
#include "shared/region_map.hpp"
#include "shared/region_stats.hpp"

namespace orvex::core {
struct WeakMerge;
struct MinMax;
}

namespace orvex::frailty_scan {

namespace py = pybind11;
using glue::Args;
using glue::rich_compare;
using glue::truth;

using glue::G;
using glue::mod;

using glue::maybe_nogil;

// super(<cls>, self).__init__ with BaseSlicing's parameters taken from `a`; the class
// is looked up by name when the call runs, so a subclass's MRO is followed.
void init_base(const char* cls, const Args& a);

void register_base_slicing(py::module_& m);
void register_histogram_slicing(py::module_& m);
void register_hdr_slicing(py::module_& m);
void register_tree_slicing(py::module_& m);
void register_ensemble_tree_slicing(py::module_& m);
void register_manual_slicing(py::module_& m);
void register_weakspot(py::module_& m);

// The weak-spot figure drawn from a WeakspotRecord (the record holds what the slicer's own
// global_visualize reads); returns the message when the record holds no region.
py::object draw_weakspot_record(py::object record, py::object figsize, py::object grid, py::object plot_response);

// Where the weak-region figure reads its inputs: a fitted slicer's attributes, or the
// keys of a WeakspotRecord that carries the same values under the same names.
using FigureSource = glue::FieldSource;

// The weak-region figure: the message when there is no region, else one figure drawn
// from `src`, shown, and None. `grid` is checked before any figure is made.
py::object draw_weak_region_figure(const FigureSource& src, py::object figsize, py::object grid,
                                   py::object plot_response);

// One feature's entry of a rule's splits: {"lb": lb, "ub": ub}.
using shared::bounds_dict;

// Search setup of every searching slicer: stores x, y and scores, makes feature_names a
// list (default names "X0", "X1", ...; x is checked first), sets the threshold while it
// is None (threshold_ratio * mean score) and resolves fnames to fidx (distinct, in order
// of first mention; set on self and returned). With reset_results, rule_list and
// weak_region start empty.
py::list setup_search(py::object self, py::object x, py::object y, py::object scores, py::object fnames,
                      bool reset_results);

// The rest of the histogram and density search hooks: setup_search, then self._fit1d
// on the one slicing column or self._fit2d on the first two; its result unpacked into
// exactly n_results values, of which the first two are stored as weak_region and rule_list.
std::vector<py::object> search_hook(const Args& a, std::size_t n_results);

// k = the smaller of n_bins and u, the number of distinct values (counted only as
// far as the comparison needs). On a tie the one-feature search takes u and the
// feature-1 binning takes n_bins: they differ only for an n_bins that is not an int.
py::object bin_count(core::StridedSpan x, py::object n_bins, bool tie_takes_count);
// The same for a known count of distinct values (up to floor(n_bins) + 1 of them).
py::object bin_count_of(py::int_ distinct, py::object n_bins, bool tie_takes_count);

// numpy.histogram's edges for k bins of values spanning [lo, hi]. They depend only
// on the range and the value type, so the histogram is taken of the two extremes.
py::object histogram_edges(py::handle values, std::size_t n, double lo, double hi, py::object k);

// The number of distinct values of x, counted only as far as a comparison with n_bins
// needs: exact below floor(n_bins) + 1, that bound otherwise (no cap for an n_bins that
// is not a number).
py::int_ distinct_up_to(core::StridedSpan x, py::handle n_bins);
// The cap of that count for an n_bins: floor(n_bins) + 1 (at least 1), or 0 (no cap) for an
// n_bins that is not a number.
std::size_t distinct_cap(py::handle n_bins);

// The values and scores of a one-feature search (arguments `a`: x, scores) as
// float64 arrays of one length; ValueError for other lengths or no values.
std::pair<glue::F64Array, glue::F64Array> search_values(const Args& a);

// A SliceRule of a box searched by a one-feature search (arguments `a`: lb1, ub1):
// "f0" is the box with one feature; with two, "f0" the caller's bin and "f1" the box.
// An empty box has the value 0.
py::dict slice_rule(bool one, py::handle lb1, py::handle ub1, double lb, double ub, std::int64_t count, double mean);

// What a one-feature search returns after merging its weak candidates: the
// WeakRegions of the kept merged pairs (with two features the caller's lb1, ub1
// first), and the rule list with the merged rules first, then the rules of
// `rule_list` that no region absorbed.
py::tuple merged_search_result(py::handle lb1, py::handle ub1, bool one, const core::WeakMerge& merged, py::list rule_list);

// A fit of HistogramSlicing on Dask tables: the same search, on the totals its passes merge.
py::object dask_histogram_fit(const Args& a);
// A Dask table is searched by HistogramSlicing's own hooks' work: an instance that reaches
// another one of the hooks reading the rows (a subclass's override, a patched method) is
// refused it in one sentence naming the hook, rather than silently bypassed.
void refuse_dask_past_own_hooks(py::handle self);
// What the workers run of the module's passes.
void register_slicing_passes(py::module_& m);
// ManualSlicing's rows of x inside the slice (a boolean array of n values).
py::object manual_slice_mask(py::handle x, py::list names, py::handle slice_config, int64_t n);

// What a two-feature search adds to, bin by feature-1 bin: bin_stats, every rule and the weak regions.
struct TwoFeatureResult {
    py::list bin_stats, rule_list, weak_region;
};
// One feature-1 bin as either kind of table gives it: feature 2's range and count in the bin,
// the one-feature search of its rows (regions, rules, ...) and a bound's percentile among
// their feature-2 values (`top`: the bound is their largest value, counted as below it).
struct FirstBin {
    core::MinMax second;
    std::int64_t support = 0;
    std::function<std::vector<py::object>(double lb1, double ub1)> search;
    std::function<double(double bound, bool top)> percentile;
};
// Feature-1 bin i of `edges` (the searched values spanning mm): its bin_stats entry and, when
// it holds rows, its search's rules and weak regions, each given lb2q and ub2q.
void add_first_bin(std::size_t i, const std::vector<double>& edges, core::MinMax mm, const FirstBin& bin,
                   TwoFeatureResult& out);

// A searched feature's values as the histogram search bins them, whether rows in memory or a
// pass's merged summary give them: their range, their distinct values counted up to
// floor(n_bins) + 1 (distinct_up_to), their number, and values of their type (numpy's edges take it).
struct SearchedValues {
    core::MinMax mm;
    py::int_ distinct;
    std::size_t n = 0;
    py::object typed;
};

// The one-feature histogram search, the same for rows in memory and merged passes: the
// values' bins, their totals (`totals` of the bins' boxes), each bin's rule and the weak bins
// merged into regions. lb1, ub1: the feature-1 bin of a two-feature search (not read with one
// feature). Returns (weak regions, rule list, bin edges).
// The bins of that search: numpy.histogram's edges of the values (kept in `edges` when given) as boxes.
std::vector<core::Box> search_bins(py::object self, const SearchedValues& v, py::object* edges = nullptr);
using BinTotalsOf = std::function<core::BoxTotals(const std::vector<core::Box>& boxes)>;
py::tuple one_feature_search(py::object self, bool one, py::handle lb1, py::handle ub1, const SearchedValues& v,
                             const BinTotalsOf& totals);

// The two-feature search, the same for rows in memory and merged passes: numpy.histogram bins
// of feature 1 (kept as the attribute `edges_attr` unless it is null), then `each_bin` hands
// every feature-1 bin of the edges, in order, to `add` (its bin_stats entry, and the
// one-feature search of feature 2 inside it when it holds rows, each region given lb2q and
// ub2q). `out.bin_stats` is the caller's, set on self before. Returns (weak_region, rule_list, edges).
using AddFirstBin = std::function<void(std::size_t i, const FirstBin& bin)>;
using EachFirstBin = std::function<void(const std::vector<double>& edges, const AddFirstBin& add)>;
py::tuple two_feature_search(py::object self, const SearchedValues& v, const EachFirstBin& each_bin,
                             const char* edges_attr, TwoFeatureResult& out);
// The two-feature search of rows in memory: column 0 of x is feature 1, and self._fit1d searches
// column 1 within each bin (its result unpacked into fit1d_results values).
py::tuple two_feature_search(py::object self, py::handle x, py::handle scores, std::size_t fit1d_results,
                             const char* edges_attr);

// score_name, _sign and scoring from a ScoreConfig or the estimator's kind.
inline void configure_score(py::object self, py::object estimator, py::object score_config) {
    shared::configure_score(std::move(self), std::move(estimator), std::move(score_config), mod());
}

// The measured regions kept as weak_region_stats, largest gap first (their closed tops alongside),
// and their region table; the message where none was measured.
py::object gap_ordered_table(py::object self, const std::vector<py::dict>& rows,
                             const std::vector<shared::ClosedTops>& closed, py::handle names,
                             const std::vector<int64_t>& fidx, const shared::RegionStatsPass& pass, py::handle levels);

// The weak test on a mean score: _sign * mean <= _sign * threshold (Python's arithmetic,
// so a value that is not a float keeps its own type).
bool is_weak(py::object self, py::handle value);
bool is_weak(py::object self, double mean);

}  // namespace orvex::frailty_scan
