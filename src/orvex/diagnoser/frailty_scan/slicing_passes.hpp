// The passes of the histogram and manual slicers over a side's rows, each written once: the
// partial result of one part of the rows, the core's merge, and its codec (shared::Pass). The
// pass runner runs them on a table in memory (one part) or on a Dask table's partitions.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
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
py::tuple box_tuple(const CountedBox& b);
py::list boxes_list(const std::vector<core::Box>& boxes);
py::list to_list(const std::vector<double>& v);
std::vector<double> doubles(py::handle values);

// The score function as the workers get it: the defaults by name (they live in the module),
// a user's score_func as it is.
py::object task_scoring(py::object self);

// Pass one of a search: the scores' sum, the rows of each cell of missing values, the first
// feature's values on the rows holding every sliced feature (the searched ones) and its
// largest value on all rows (which closes a region's first bound); each part's rows.
struct ScanPass {
    struct Partial {
        std::vector<std::int64_t> lengths;
        core::ExactSum all;
        std::array<core::ExactSum, 4> missing;
        std::array<std::int64_t, 4> n_missing{};
        core::ValueSummary values, first;
        std::size_t cap = 0;
    };
    static constexpr const char* name = "scan";
    static Partial step(const shared::Partition& p);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// One feature, pass two: the totals of the bins `task["boxes"]` (rows missing the feature lie in none).
struct BinsPass {
    using Partial = core::BoxTotals;
    static constexpr const char* name = "bins";
    static Partial step(const shared::Partition& p);
    static void merge(Partial& into, const Partial& part) { core::merge_totals(into, part); }
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// Two features, pass two (no model): feature 2's values in each feature-1 bin (of `task["edges1"]`).
struct FirstBinsPass {
    struct Partial {
        std::vector<core::ValueSummary> bins;
        std::size_t cap = 0;
    };
    static constexpr const char* name = "first_bins";
    static Partial step(const shared::Partition& p);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// Two features, pass three: in each feature-1 bin, the totals of its feature-2 bins
// (`task["grids"]`, none for a bin without rows).
struct GridPass {
    using Partial = std::vector<core::BoxTotals>;
    static constexpr const char* name = "grid";
    static Partial step(const shared::Partition& p);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// Pass four: per region of `task["regions"]`, each part's count (those at a closing ub2
// apart), the score sums, and the largest feature-2 value inside its first interval.
struct RegionCount {
    std::vector<std::int64_t> n, n_top;  // per part
    core::ExactSum sum, at_top;
    double max2 = std::numeric_limits<double>::quiet_NaN();
};
struct RegionsPass {
    using Partial = std::vector<RegionCount>;
    static constexpr const char* name = "regions";
    static Partial step(const shared::Partition& p);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// ManualSlicing's pass: each part's rows, and the count and score sum of those in the slice
// (`task["names"]`, `task["slice_config"]`).
struct ManualPass {
    struct Partial {
        std::vector<std::int64_t> lengths;
        std::int64_t support = 0;
        core::ExactSum sum;
    };
    static constexpr const char* name = "manual";
    static Partial step(const shared::Partition& p);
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
    static Partial step(const shared::Partition& p);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// A figure's second pass: each drawn column's present values counted into its histogram's
// bins (`task["edges"]`), the weak ones apart (the counts per drawn column, in order); with a
// `task["curve"]` (lo, hi, points, rules as (lb, ub, value)) the first drawn column's rows in
// each stretch of the curve no rule covers.
struct WeakSharePass {
    using Counts = std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>;
    struct Partial : std::vector<Counts> {
        core::Stretches stretches;
    };
    static constexpr const char* name = "weak_share";
    static Partial step(const shared::Partition& p);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

// The scores of the rows of one region (task["region"]), or of every row: a per-row pass.
py::object region_scores_step(const shared::Partition& p);

}  // namespace orvex::frailty_scan
