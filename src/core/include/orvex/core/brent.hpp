// Brent's root finder, step for step the algorithm of scipy.optimize.brentq, so
// that a root found here is the root SciPy finds on the same function.
#pragma once

#include <cfloat>
#include <functional>

namespace orvex::core {

struct BrentOptions {
    double xtol = 2e-12;           // scipy's default xtol
    double rtol = 4 * DBL_EPSILON;  // scipy's default (and smallest) rtol
    int maxiter = 100;
};

struct BrentResult {
    enum class Status { Converged, SignError, ConvergenceError, NaNValue };
    double root = 0;
    int iterations = 0;
    int function_calls = 0;
    Status status = Status::Converged;
    double nan_at = 0;  // the point whose value was NaN (status NaNValue)
};

// Root of f in [a, b]. fa and fb, when given, are f(a) and f(b) already known
// (they are counted as calls, as if f had been called). f(a) and f(b) of the same
// sign give SignError; a NaN value stops at once with NaNValue.
BrentResult brentq(const std::function<double(double)>& f, double a, double b, const BrentOptions& opt = {});
BrentResult brentq(const std::function<double(double)>& f, double a, double b, double fa, double fb,
                   const BrentOptions& opt = {});

}  // namespace orvex::core
