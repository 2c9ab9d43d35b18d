#include "shared/slices.hpp"

#include "orvex/core/slicing.hpp"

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

}  // namespace orvex::shared
