// The region statistics that a slicer's and a detector's fit compute after their
// search hook: every region counted again on the training and the test data (one pass
// over each column), the model measured on its rows there, the gap between the sides.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "orvex/core/slicing.hpp"
#include "shared/kept_state.hpp"

namespace orvex::shared {

namespace py = pybind11;

// The keys a region's row gets for one side: its per-sample scores and their mean.
struct SideKeys {
    py::object all, mean;
};

// The slicing columns as the pass reads them (in place where it can); the second pair
// only with two slicing features.
struct SlicingColumns {
    core::StridedSpan train1, test1, train2, test2;
    bool two = false;
};

// A search's placement of the searched side's rows, for the recount; `hold` keeps
// `index` alive and is let go as soon as the regions are counted.
struct SearchIndexLease {
    py::object hold;
    const core::SearchIndex* index = nullptr;
};

// Predictions made earlier in the same fit on a whole side, with the estimator that
// made them (unset: none).
struct KnownPredictions {
    py::object estimator, train, test;
};

struct RegionStatsPass {
    SideKeys train, test;
    KnownPredictions known;
    // Where the sides' predictions are kept across fits (prediction_store_of); None:
    // only for this pass.
    py::object store = py::none();
    // The name of the searched regions' list, as a refusal of one of them names it.
    const char* regions_name = "weak_region";
    // Predictions made here must be numbers (else finite values of any dtype).
    bool numbers = false;
    // A side that is not known is predicted whole rather than on its regions' rows.
    bool predict_whole = false;
    core::RecountRules recount;
    bool test_first = false;       // measure (and predict on) the test rows first
    // Leave out a region with no row on the side that was searched (the side that
    // closes the bounds, recount.close_on_test) before measuring it.
    bool need_searched_rows = false;
    // Keeps a row by its gap; none: every row is kept.
    std::function<bool(py::handle gap)> keep;
    // The index of the search that read these very columns, if the caller has one;
    // none: every region is counted from the columns alone.
    std::function<SearchIndexLease(const SlicingColumns&)> search_index;
};

// A region handed in, checked before anything reads it: the region `where`
// ("weak_region_stats[3]") must be a dict holding the bounds lb1 and ub1 (and lb2, ub2 when
// `two`); otherwise a TypeError (another type), or a KeyError (a bound missing), naming it.
py::dict checked_region(py::handle region, const std::string& where, bool two);
// Every region of the list `regions` (read once), so checked, each named by its position
// in the list `what`.
std::vector<py::dict> checked_regions(py::handle regions, const std::string& what, bool two);

// The box of a checked region: its bounds "lb1", "ub1" (and "lb2", "ub2" when `two`; a
// TypeError, naming `where`, when one is not a number). NaN bounds on a feature make it the
// cell of the rows missing that feature. A search that cut the cell below a column's largest
// value says so with a true "ub1_open" / "ub2_open": that upper bound then stays open there.
core::RegionBox region_box(const py::dict& region, bool two, const std::string& where = "a region");

// Which upper bounds of a region the count took as closed (ub included).
struct ClosedTops {
    bool first = false, second = false;
};

// One row per kept region, in the order of `regions` (taken once, so a hook that
// changes the list meanwhile does not change the pass; each checked as checked_region
// does, named by pass.regions_name and its position): a copy of the region (the
// module's `copy`), then "#Train", "#Test", each side's scores and mean (an empty side:
// [] and NaN, and no prediction on zero rows) and "Gap" = test mean - train mean.
// `fidx` holds the one or two slicing columns of the x's; `self` gives the estimator
// (read once, when the first region needs it) and scoring. A side is predicted in at
// most one call, on the rows inside some region that are not predicted yet (in
// pass.store, or in pass.known when made by the same estimator), so predict must be
// row-wise; a side no region holds a row of is not predicted at all.
// `from`, when given, receives the position in `regions` of each row returned, and
// `closed` its closed upper bounds.
std::vector<py::dict> region_stats(py::handle module, py::object self, py::handle regions,
                                   const std::vector<int64_t>& fidx, py::object train_x, py::object train_y,
                                   py::object test_x, py::object test_y, const RegionStatsPass& pass,
                                   std::vector<std::size_t>* from = nullptr, std::vector<ClosedTops>* closed = nullptr);

// The rows with the largest gap first (stable; NaN gaps after all numbers).
py::list ordered_by_gap(const std::vector<py::dict>& rows);
// That order as positions in `rows`.
std::vector<std::size_t> gap_order(const std::vector<py::dict>& rows);
// The rows in that order, each region's closed tops (`closed`, one per row) alongside.
struct GapOrdered {
    py::list stats;
    std::vector<ClosedTops> tops;
};
GapOrdered gap_ordered(const std::vector<py::dict>& rows, const std::vector<ClosedTops>& closed);

// The region table: "[f" and "f)" columns of each slicing feature (its bounds), "#Test",
// "#Train", the test and train means and "Gap", one row per region in `stats`. The
// table (orvex.tables.RegionTable, bound in the module as `RegionTable`) keeps its bounds
// as numbers and names the closed upper bounds in attrs["closed_tops"] ({"f)": [row
// labels]}, from `closed`, one entry per row); its shown form writes such a bound with
// "]", and the bounds of a cell of missing values (NaN) as "(missing)". A slicing feature
// with levels in `levels` (the diagnoser's feature_levels) has them in attrs["levels"]
// ({"f": levels}): the shown form names the levels each region holds ("f in {a, b}").
py::object region_table(py::handle module, py::handle stats, py::handle names, const std::vector<int64_t>& fidx,
                        const RegionStatsPass& pass, const std::vector<ClosedTops>& closed = {},
                        py::handle levels = py::none());

// What the docstrings of the classes whose fit returns a region table say of its bounds.
inline constexpr const char* kRegionTableNote =
    "\n\n"
    "The region table that fit returns keeps its bounds as numbers: a region holds the rows\n"
    "with \"[f\" <= f < \"f)\", or f <= \"f)\" for the rows listed in\n"
    "table.attrs[\"closed_tops\"][\"f)\"] (shown as \"4.0]\"); NaN bounds mark the cell of the\n"
    "rows missing f (shown as \"(missing)\"). With an attribute feature_levels ({feature name:\n"
    "its levels in code order}, for a text or category column coded 0, 1, ..., as the experiment\n"
    "sets it), the table keeps a slicing feature's levels in table.attrs[\"levels\"] and shows\n"
    "the levels each region holds (\"size in {medium, large}\") in place of its bounds; the\n"
    "figures label the codes by them.";

}  // namespace orvex::shared
