/*
 * Turns box bounds into intervals, row positions and the dicts that describe a region or a rule,
 * and sets apart rows whose slicing columns hold NaN. slice_interval reads the bounds that
 * interval_rows applies, while missing_cells groups rows by a two-bit pattern that missing_region
 * turns back into bounds.
 */
#include "shared/slices.hpp"

#include <cmath>
#include <limits>

#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::shared {

using glue::Args;
using glue::F64Array;
using glue::maybe_nogil;
using glue::span_of;
using glue::truth;

SliceInterval slice_interval(py::handle self, const Args& a, BoundReader bound) {
    const bool one = py::len(self.attr("fidx")) == 1;
    const bool right = truth(a["right"]);
    if (one) return {true, bound(a["lb1"], "lb1"), bound(a["ub1"], "ub1"), right};
    // Only the second feature's interval is returned here; applying lb1 and ub1 is left to the
    // caller.
    return {false, bound(a["lb2"], "lb2"), bound(a["ub2"], "ub2"), right};
}

std::vector<int64_t> interval_rows(const F64Array& x, const SliceInterval& iv) {
    auto xs = span_of(x);
    return maybe_nogil(xs.size(), [&] { return core::interval_positions(xs, iv.lb, iv.ub, iv.right); });
}

py::dict bounds_dict(py::handle lb, py::handle ub) {
    py::dict d;
    d["lb"] = lb;
    d["ub"] = ub;
    return d;
}

py::dict region_dict(const Args& a, bool one) {
    py::dict r;
    r["lb1"] = a["lb1"];
    r["ub1"] = a["ub1"];
    if (!one) {
        r["lb2"] = a["lb2"];
        r["ub2"] = a["ub2"];
    }
    return r;
}

py::list one_rule(const Args& a, bool one, py::object value, std::size_t count) {
    py::dict splits;
    splits["f0"] = bounds_dict(a["lb1"], a["ub1"]);
    if (!one) splits["f1"] = bounds_dict(a["lb2"], a["ub2"]);
    py::dict rule;
    rule["splits"] = splits;
    rule["values"] = value;
    rule["counts"] = py::int_(count);
    py::list out;
    out.append(rule);
    return out;
}

MissingCells missing_cells(py::handle x, const std::vector<int64_t>& sliced) {
    MissingCells out;
    if (sliced.empty()) return out;
    glue::F64View c1 = glue::column_view(x, sliced[0], "x");
    // With one feature c2 merely repeats c1, so each later use of it must stay behind the size
    // test.
    glue::F64View c2 = sliced.size() == 2 ? glue::column_view(x, sliced[1], "x") : c1;
    auto holds_nan = [](const core::StridedSpan& v) {
        // A column the door found finite (its kept copy), or one pass that finds it so.
        if (glue::kept_finite(v) || (v.stride() == 1 && core::all_finite(v.data(), v.size()))) return false;
        // A column can fail the finite test through infinities alone, and those do not count as
        // missing.
        for (std::size_t i = 0; i < v.size(); ++i)
            if (std::isnan(v[i])) return true;
        return false;
    };
    if (!holds_nan(c1.values) && !(sliced.size() == 2 && holds_nan(c2.values))) return out;  // the usual case
    std::vector<int64_t> by_pattern[4];
    for (std::size_t i = 0; i < c1.size(); ++i) {
        // Bit 1 marks the first feature and bit 2 the second, so a row missing both gets 1 | 2 =
        // 3.
        const int pattern = (std::isnan(c1.values[i]) ? 1 : 0) | (sliced.size() == 2 && std::isnan(c2.values[i]) ? 2 : 0);
        by_pattern[pattern].push_back(static_cast<int64_t>(i));
    }
    // This list is also empty when every row misses something, so test cells, not present, to
    // learn whether a split took place.
    out.present = std::move(by_pattern[0]);
    for (int p = 1; p < 4; ++p)
        if (!by_pattern[p].empty()) out.cells.emplace_back(p, std::move(by_pattern[p]));
    return out;
}

py::dict missing_region(int pattern, bool two) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    py::dict r;
    // Pattern 2 with two features gives -inf to inf on the first and NaN bounds on the second.
    r["lb1"] = py::float_(pattern & 1 ? nan : -inf);
    r["ub1"] = py::float_(pattern & 1 ? nan : inf);
    if (two) {
        r["lb2"] = py::float_(pattern & 2 ? nan : -inf);
        r["ub2"] = py::float_(pattern & 2 ? nan : inf);
    }
    return r;
}

}  // namespace orvex::shared
