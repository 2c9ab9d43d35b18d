// The older two-feature figure of the histogram and density slicers: each feature-1
// bin's support, with the weak regions as bands inside it.
#include <span>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/histogram.hpp"

namespace orvex::frailty_scan {

namespace {

using glue::as_double;

py::list pair(double a, double b) { return glue::list_of({py::float_(a), py::float_(b)}); }

}  // namespace

// Returns the entries as a list only if there is exactly one per bin, so 5 edges need 4 entries.
// Fewer than two edges are refused as well, which lets draw_bin_supports subtract 1 from the edge
// count and index the list by bin.
py::list checked_bin_stats(const std::vector<double>& e, py::handle bin_stats) {
    py::list bs = py::list(py::reinterpret_borrow<py::object>(bin_stats));
    if (e.size() < 2 || bs.size() != e.size() - 1)
        throw py::value_error("bin_stats has " + std::to_string(bs.size()) + " entries for " +
                              std::to_string(e.size() < 1 ? 0 : e.size() - 1) +
                              " bins; the last fit was not a two-feature fit");
    return bs;
}

// Needs at least two edges and one bs entry per bin, as checked_bin_stats ensures. The blue bars
// go first so that the red bands are painted over them.
void draw_bin_supports(py::object plt, const std::vector<double>& e, py::list bs, py::handle stats,
                       const core::MinMax& mm, bool band_twice) {
    const std::size_t k = e.size() - 1;
    std::vector<double> support(k);
    for (std::size_t i = 0; i < k; ++i) {
        support[i] = as_double(bs[i]["support"]);
        plt.attr("fill_between")(pair(e[i], e[i + 1]), pair(0, 0), pair(support[i], support[i]),
                                 py::arg("color") = "blue", py::arg("edgecolor") = "black");
    }
    // Only the inner edges are searched, so the count of those at or below a midpoint is the bin's
    // index: with edges 0, 10, 20, 30, midpoint 15 passes only 10 and gives bin 1.
    std::span<const double> inner(e.data() + 1, k - 1);
    core::EdgeLocator loc(inner);
    for (py::handle row : stats) {
        const double lb1 = as_double(row["lb1"]);
        const double ub1 = as_double(row["ub1"]);
        std::int64_t b = loc.count_le((lb1 + ub1) / 2);
        if (b >= static_cast<std::int64_t>(k)) b = static_cast<std::int64_t>(k) - 1;  // NaN midpoint
        const double s = support[static_cast<std::size_t>(b)];
        // Percentages of the bin's support become heights: lb2q 25 in a bin of support 200 starts
        // the band at 50.
        const double low = as_double(row["lb2q"]) * s / 100;
        const double up = as_double(row["ub2q"]) * s / 100;
        // A bound equal to the data's minimum or maximum is moved to the outermost edge, so the
        // band reaches the end of the bars.
        const double lb = lb1 == mm.lo ? e.front() : lb1;
        const double ub = ub1 == mm.hi ? e.back() : ub1;
        if (band_twice) {
            plt.attr("fill_between")(pair(lb, ub), pair(low, low), pair(up, up), py::arg("color") = "red");
            plt.attr("fill_between")(pair(lb1, ub1), pair(low, low), pair(up, up), py::arg("color") = "red");
        } else {
            plt.attr("fill_between")(pair(lb, ub), pair(low, low), pair(up, up), py::arg("color") = "red",
                                     py::arg("edgecolor") = "black");
        }
    }
}

}  // namespace orvex::frailty_scan
