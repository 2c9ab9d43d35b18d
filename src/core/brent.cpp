/*
 * Finds a root of a scalar function inside a bracket by mixing bisection with secant and inverse
 * quadratic steps. Both public overloads end in one loop, which keeps the best point in xcur and
 * the opposite end of the bracket in xblk. Problems come back through the result's status, with
 * the offending abscissa in nan_at for a NaN.
 */
#include "orvex/core/brent.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::core {

namespace {

// Every step, comparison and tolerance below follows SciPy's brentq, so the
// sequence of points (and thus the root) is the same for the same function.
BrentResult run(const std::function<double(double)>& f, double xpre, double xcur, double fpre, double fcur,
                const BrentOptions& opt) {
    using Status = BrentResult::Status;
    BrentResult res;
    // The two end values count as calls even when the caller supplied them.
    res.function_calls = 2;
    if (std::isnan(fpre)) {
        res.status = Status::NaNValue;
        res.nan_at = xpre;
        return res;
    }
    if (std::isnan(fcur)) {
        res.status = Status::NaNValue;
        res.nan_at = xcur;
        return res;
    }
    if (fpre == 0) {
        res.root = xpre;
        return res;
    }
    if (fcur == 0) {
        res.root = xcur;
        return res;
    }
    if (std::signbit(fpre) == std::signbit(fcur)) {
        res.status = Status::SignError;
        return res;
    }
    double xblk = 0, fblk = 0, spre = 0, scur = 0;
    for (int i = 0; i < opt.maxiter; ++i) {
        ++res.iterations;
        // The last step crossed zero, so the point before it becomes the other end. This holds on
        // the first pass, which is what sets xblk and the step sizes.
        if (fpre != 0 && fcur != 0 && std::signbit(fpre) != std::signbit(fcur)) {
            xblk = xpre;
            fblk = fpre;
            spre = scur = xcur - xpre;
        }
        // Keep the smaller residual in xcur. Afterwards xpre equals xblk, which selects the secant
        // formula below.
        if (std::fabs(fblk) < std::fabs(fcur)) {
            xpre = xcur;
            xcur = xblk;
            xblk = xpre;
            fpre = fcur;
            fcur = fblk;
            fblk = fpre;
        }
        // With xtol 0.002 and rtol 0, delta is 0.001, so the loop stops once the bracket is
        // narrower than 0.002.
        const double delta = (opt.xtol + opt.rtol * std::fabs(xcur)) / 2;
        const double sbis = (xblk - xcur) / 2;
        if (fcur == 0 || std::fabs(sbis) < delta) {
            res.root = xcur;
            return res;
        }
        if (std::fabs(spre) > delta && std::fabs(fcur) < std::fabs(fpre)) {
            double stry;
            if (xpre == xblk) {
                stry = -fcur * (xcur - xpre) / (fcur - fpre);  // secant
            } else {
                const double dpre = (fpre - fcur) / (xpre - xcur);  // inverse quadratic
                const double dblk = (fblk - fcur) / (xblk - xcur);
                stry = -fcur * (fblk * dblk - fpre * dpre) / (dblk * dpre * (fblk - fpre));
            }
            // Accept only a step that is short enough, else bisect. With spre 4, sbis 1 and delta
            // 0.1 the limit is 2.9, so stry must stay below 1.45.
            if (2 * std::fabs(stry) < std::min(std::fabs(spre), 3 * std::fabs(sbis) - delta)) {
                spre = scur;
                scur = stry;
            } else {
                spre = sbis;
                scur = sbis;
            }
        } else {
            spre = sbis;
            scur = sbis;
        }
        xpre = xcur;
        fpre = fcur;
        if (std::fabs(scur) > delta) {
            xcur += scur;
        } else {
            // Move at least delta towards xblk, or tiny steps would stall.
            xcur += (sbis > 0 ? delta : -delta);
        }
        fcur = f(xcur);
        ++res.function_calls;
        if (std::isnan(fcur)) {
            res.status = Status::NaNValue;
            res.nan_at = xcur;
            res.root = xcur;
            return res;
        }
    }
    // The newest point has not been through the convergence test.
    res.status = Status::ConvergenceError;
    res.root = xcur;
    return res;
}

}  // namespace

BrentResult brentq(const std::function<double(double)>& f, double a, double b, const BrentOptions& opt) {
    // A NaN here returns before f(b) is evaluated, hence the count of 1.
    const double fa = f(a);
    if (std::isnan(fa)) {
        BrentResult res;
        res.function_calls = 1;
        res.status = BrentResult::Status::NaNValue;
        res.nan_at = a;
        return res;
    }
    return run(f, a, b, fa, f(b), opt);
}

BrentResult brentq(const std::function<double(double)>& f, double a, double b, double fa, double fb,
                   const BrentOptions& opt) {
    return run(f, a, b, fa, fb, opt);
}

}  // namespace orvex::core
