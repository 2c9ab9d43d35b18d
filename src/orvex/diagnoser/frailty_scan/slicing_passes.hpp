// The passes of the histogram and manual slicers over a side's rows, each written once: the
// partial result of one part of the rows, the core's merge, and its codec (shared::Pass). The
// pass runner runs them on a table in memory (one part) or on a Dask table's partitions.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvex/core/histogram.hpp"
#include "orvex/core/region_grid.hpp"
#include "shared/pass_runner.hpp"

namespace orvex::frailty_scan {

namespace py = pybind11;

// A region as a part counts it. On each feature [lb, ub), or [lb, ub] where the bound closes,
// or the rows missing the feature. The first bound's closing is known before the count (the
// searched rows' largest value); the second's depends on the largest feature-2 value inside
// the first interval, so a count gives the rows at ub2 apart until it is known.
struct CountedBox {
    double lb1, ub1;
    bool closed1, missing1, two;
    double lb2, ub2;
    bool missing2, closed2;
};

// The score function as the workers get it: the defaults by name (they live in the module),
// a user's score_func as it is.
py::object task_scoring(py::object self);

// What a partition of a search's pass is told (each pass reads its own few fields).
struct SliceOrders : shared::ModelOrders {
    py::object scoring = py::none();        // task_scoring's
    std::int64_t column = 0, column2 = -1;  // the sliced columns' positions (-1: one feature)
    std::size_t cap = 0;                    // distinct values kept of a summary
    std::vector<core::Box> boxes;           // one feature: the bins
    std::vector<double> edges1;             // two features: feature 1's bin edges
    std::vector<std::vector<core::Box>> grids;  // and feature 2's bins in each
    std::vector<CountedBox> regions;        // the regions counted
    std::optional<CountedBox> region;       // the region whose rows' scores are read (none: every row)
    py::list names = py::list();            // ManualSlicing's slice: the names of x's columns
    py::object slice_config = py::none();   // and the slice
    template <class F>
    void fields(F&& f) {
        f("scoring", scoring); f("column", column); f("column2", column2); f("cap", cap); f("boxes", boxes);
        f("edges1", edges1); f("grids", grids); f("regions", regions); f("region", region);
        f("names", names); f("slice_config", slice_config);
    }
};

// The score curve of a figure's one feature: `points` grid points from lo to hi, and the slice
// rules on it.
struct FigureCurve {
    double lo = 0, hi = 0;
    std::size_t points = 0;
    std::vector<core::CurveRule> rules;
};

// What a partition of a figure's pass over (x, scores) is told.
struct FigureOrders : shared::ModelOrders {
    std::size_t cap = 0;
    std::vector<std::int64_t> drawn;        // the drawn columns' positions
    std::vector<CountedBox> regions;
    std::vector<std::vector<double>> edges; // per drawn column, its histogram's edges
    double sign = 0, threshold = 0;         // the weak test: sign * score <= sign * threshold
    std::optional<FigureCurve> curve;       // the curve whose uncovered stretches are counted (none: no curve)
    template <class F>
    void fields(F&& f) {
        f("cap", cap); f("drawn", drawn); f("regions", regions); f("edges", edges); f("sign", sign);
        f("threshold", threshold); f("curve", curve);
    }
};

// Pass one of a search: the scores' sum, the rows of each cell of missing values, the first
// feature's values on the rows holding every sliced feature (the searched ones), on the rows
// missing only the second (`alone`), and its largest value on all rows (which closes a region's
// first bound); each part's rows.
struct ScanPass {
    struct Partial {
        std::vector<std::int64_t> lengths;
        core::ExactSum all;
        std::array<core::ExactSum, 4> missing;
        std::array<std::int64_t, 4> n_missing{};
        core::ValueSummary values, first, alone;
        std::size_t cap = 0;
        double y_scale = 0;  // the largest |response| (with the default squared error): rounding's scale
    };
    static constexpr const char* name = "scan";
    using Orders = SliceOrders;
    static Partial step(const shared::Partition& p, const Orders& o);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// The scan of the first feature alone read off a scan of two: a row missing only the second
// holds the first like any other row, one missing the first is in the first's cell.
ScanPass::Partial first_feature_scan(const ScanPass::Partial& two);

// One feature, pass two: the totals of the bins in the orders' `boxes` (rows missing the feature lie in none).
// Its rows are feature 1 and the scores; a table in memory hands them as the fit read them, and
// `ids`, where given (as long as x), takes each row's bin for the recount (shared::run_on_rows).
struct BinsPass {
    using Partial = core::BoxTotals;
    static constexpr const char* name = "bins";
    using Orders = SliceOrders;
    struct Rows {
        core::StridedSpan x;
        std::span<const double> scores;
        std::int32_t* ids = nullptr;
    };
    static Partial on_rows(const Rows& r, const Orders& o) { return totals(r, o.boxes); }
    static Partial step(const shared::Partition& p, const Orders& o);
    // The totals of rows r in `boxes`: every bin total of a search, whoever's rows (the grid's too).
    static Partial totals(const Rows& r, std::span<const core::Box> boxes);
    static void merge(Partial& into, const Partial& part) { core::merge_totals(into, part); }
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// One feature's bins on a side as its regions are measured off them: the bins' totals (of the
// orders' `boxes`), each part's rows in each bin (those missing the feature last) and the missing
// rows' score sum. A region that is a run of bins, or the cell of missing values, then needs no
// pass of its own.
struct BinRowsPass {
    struct Partial {
        core::BoxTotals totals;
        std::vector<std::vector<std::int64_t>> parts;
        core::ExactSum missing;
    };
    static constexpr const char* name = "bin_rows";
    using Orders = SliceOrders;
    static Partial step(const shared::Partition& p, const Orders& o);
    static Partial of(std::span<const double> x, std::span<const double> scores, std::span<const core::Box> boxes);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// What a side's bin rows pass of feature `o.column` alone is told: the same wherever it is
// asked, so one kept by an earlier query answers a later one.
SliceOrders bin_rows_orders(const SliceOrders& o, std::vector<core::Box> boxes);

// Two features, pass two (no model): feature 2's values in each feature-1 bin (of the orders' `edges1`).
struct FirstBinsPass {
    struct Partial {
        std::vector<core::ValueSummary> bins;
        std::size_t cap = 0;
    };
    static constexpr const char* name = "first_bins";
    using Orders = SliceOrders;
    static Partial step(const shared::Partition& p, const Orders& o);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// Two features, pass three: in each feature-1 bin, the totals of its feature-2 bins
// (the orders' `grids`, none for a bin without rows).
struct GridPass {
    using Partial = std::vector<core::BoxTotals>;
    static constexpr const char* name = "grid";
    using Orders = SliceOrders;
    static Partial step(const shared::Partition& p, const Orders& o);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// Pass four: per region of the orders' `regions`, each part's count (those at a closing ub2
// apart), the score sums, and the largest feature-2 value inside its first interval.
struct RegionCount {
    std::vector<std::int64_t> n, n_top;  // per part
    core::ExactSum sum, at_top;
    double max2 = std::numeric_limits<double>::quiet_NaN();
};
// With the orders' `boxes` (feature 1's bins as a search of it alone bins it), the same rows
// counted into them too, for a later query of feature 1 alone.
struct RegionsPass {
    struct Partial {
        std::vector<RegionCount> regions;
        BinRowsPass::Partial first;
    };
    static constexpr const char* name = "regions";
    using Orders = SliceOrders;
    static Partial step(const shared::Partition& p, const Orders& o);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// ManualSlicing's pass: each part's rows, and the count and score sum of those in the slice
// (the orders' `names` and `slice_config`).
struct ManualPass {
    struct Partial {
        std::vector<std::int64_t> lengths;
        std::int64_t support = 0;
        core::ExactSum sum;
    };
    static constexpr const char* name = "manual";
    using Orders = SliceOrders;
    static Partial step(const shared::Partition& p, const Orders& o);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// A figure's pass over (x, scores): the rows, each drawn column's values summarised and its
// rows missing a value with their scores' sum (pairwise, in row order), and per region (two
// features) the largest feature-2 value of the rows inside its first interval with that bound
// open, and of those at ub1.
struct FigureScanPass {
    struct Missing {
        std::int64_t n = 0;
        double sum = 0;
    };
    struct Partial {
        std::vector<core::ValueSummary> values;
        std::vector<std::pair<double, double>> tops;
        std::size_t cap = 0;
        std::int64_t rows = 0;
        std::vector<Missing> missing;
    };
    static constexpr const char* name = "figure_scan";
    using Orders = FigureOrders;
    static Partial step(const shared::Partition& p, const Orders& o);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// A figure's second pass: each drawn column's present values counted into its histogram's
// bins (the orders' `edges`), the weak ones apart (the counts per drawn column, in order); with
// the orders' `curve` the first drawn column's rows in each stretch of the curve no rule covers.
struct WeakSharePass {
    using Counts = std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>;
    struct Partial {
        std::vector<Counts> counts;
        core::Stretches stretches;
    };
    static constexpr const char* name = "weak_share";
    using Orders = FigureOrders;
    static Partial step(const shared::Partition& p, const Orders& o);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// The scores of the rows of one region (orders' region), or of every row: a per-row pass.
py::object region_scores_step(const shared::Partition& p, const SliceOrders& o);

// ---- A fit's sides and its regions measured over passes

// One side of a fit over passes: its tables, and what every pass over them is told.
struct PassSide {
    shared::DaskSide side;
    SliceOrders orders;
};

// The side with its rows' scores made once and kept by the engine for the passes after. They
// depend on the model, the score and the rows, not on the searched features: a query on other
// features of an unchanged fit reads the same ones.
PassSide with_kept_scores(const PassSide& side);

// What a side's names are read from: its meta (no rows), positions for an array.
py::object pass_names(const shared::DaskSide& side);
// Column c of the side's meta, typed as the search reads its values (no rows).
py::object meta_column(const shared::DaskSide& side, std::int64_t c);

// Feature 1's bins as a search of it alone bins them, and each side's rows in them (searched, other).
struct FirstFeatureBins {
    std::vector<core::Box> boxes;
    std::array<BinRowsPass::Partial, 2> sides;
};

// Pass four, on both sides together: the regions `weak` the search found on the searched side
// (whose largest feature-1 value max1 closes their first bound), counted on each side and
// measured; kept as weak_region_stats, largest gap first, and the region table (or the message).
// One feature's regions are measured off `counted` where each is a run of its bins or the missing
// cell (no pass); a two-feature pass also counts feature 1 into `first_boxes`, kept for a query of it alone.
py::object measured_regions(py::object self, py::list weak, const PassSide& train, const PassSide& test, bool use_test,
                            double max1, py::list names, const std::vector<int64_t>& fidx,
                            const FirstFeatureBins* counted, const std::vector<core::Box>& first_boxes);

}  // namespace orvex::frailty_scan

namespace orvex::shared {
template <>
struct OrderValue<core::Box> {
    static py::object to(const core::Box& b);
    static core::Box from(py::handle h);
};
template <>
struct OrderValue<frailty_scan::CountedBox> {
    static py::object to(const frailty_scan::CountedBox& b);
    static frailty_scan::CountedBox from(py::handle h);
};
template <>
struct OrderValue<frailty_scan::FigureCurve> {
    static py::object to(const frailty_scan::FigureCurve& c);
    static frailty_scan::FigureCurve from(py::handle h);
};
}  // namespace orvex::shared
