// LOWESS (Cleveland's robust locally weighted linear regression) on data whose points
// carry repetition counts: the fit equals that of statsmodels' lowess (delta 0, no
// xvals) on the data with point i repeated counts[i] times, at the cost of the
// distinct points only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// Fitted value of every point, in input order, as lowess(np.repeat(y, counts),
// np.repeat(x, counts), frac, it, return_sorted=False) gives each copy of it. Points
// with a non-finite x or y (dropped, as statsmodels drops them) or a count of 0 get
// NaN. Points tied in x keep their input order among the copies (a stable sort).
// Requires 0 <= frac <= 1, it >= 0 and counts >= 0 (checked by the caller); lengths
// that differ throw std::invalid_argument. The sums run over distinct points (count x term), so the fits agree with
// the repeated data's to rounding, except where a point's copies nearly fill a
// neighbourhood: its fit is then its own value up to rounding, the median residual
// can fall to rounding level, and the robust passes of either computation amplify
// that rounding.
std::vector<double> lowess_counted(std::span<const double> x, std::span<const double> y,
                                   std::span<const int64_t> counts, double frac, int it = 3);

}  // namespace orvex::core
