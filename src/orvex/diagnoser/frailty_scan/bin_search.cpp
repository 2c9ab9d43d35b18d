// The bin search the histogram and density (HDR) slicers share: feature-1 bins with a
// one-feature search of feature 2 inside each, the search hook, and the rules and
// regions a one-feature search hands back.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/merge.hpp"
#include "search_record.hpp"

namespace orvex::frailty_scan {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

using glue::as_double;
using glue::as_ndarray;

py::object bin_count(core::StridedSpan x, py::object n_bins, bool tie_takes_count) {
    return bin_count_of(distinct_up_to(x, n_bins), n_bins, tie_takes_count);
}

py::object bin_count_of(py::int_ uo, py::object n_bins, bool tie_takes_count) {
    if (tie_takes_count) return rich_compare(n_bins, uo, Py_LT).cast<bool>() ? n_bins : py::object(uo);
    return rich_compare(uo, n_bins, Py_LT).cast<bool>() ? py::object(uo) : n_bins;
}

py::object histogram_edges(py::handle values, std::size_t n, double lo, double hi, py::object k) {
    py::object np = G("np");
    py::object arr = as_ndarray(values);
    if (n == 0) return np.attr("histogram")(arr, py::arg("bins") = k, py::arg("density") = false)[py::int_(1)];
    py::object dtype = arr.attr("dtype");
    if (std::string(py::str(dtype.attr("kind"))) != "f") dtype = np.attr("float64");
    py::list ends;
    ends.append(py::float_(lo));
    ends.append(py::float_(hi));
    py::object two = np.attr("array")(ends, py::arg("dtype") = dtype);
    return np.attr("histogram")(two, py::arg("bins") = k, py::arg("density") = false)[py::int_(1)];
}


std::size_t distinct_cap(py::handle n_bins) {
    if (!PyNumber_Check(n_bins.ptr()) || PyUnicode_Check(n_bins.ptr())) return 0;
    const std::optional<double> nb = glue::checked_call_or_nullopt(PyFloat_AsDouble(n_bins.ptr()), PyExc_Exception);
    if (!nb || std::isnan(*nb)) return 0;
    // Any count above n_bins decides the comparison with it.
    const double c = *nb < 1 ? 1.0 : std::floor(*nb) + 1.0;
    return c >= 9.0e18 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(c);
}

py::int_ distinct_up_to(core::StridedSpan x, py::handle n_bins) {
    std::size_t cap = distinct_cap(n_bins);  // 0: no cap, count all
    if (cap > x.size()) cap = x.size() + 1;  // more than n rows cannot occur
    return py::int_(maybe_nogil(x.size(), [&] { return core::count_distinct(x, cap); }));
}

std::pair<glue::F64Array, glue::F64Array> search_values(const Args& a) {
    glue::F64Array xa = glue::as_f64_1d(a["x"], "x");
    glue::F64Array sa = glue::as_f64_1d(a["scores"], "scores");
    if (xa.size() == 0) throw py::value_error("zero-size array to reduction operation minimum which has no identity");
    return {std::move(xa), std::move(sa)};
}

py::dict slice_rule(bool one, py::handle lb1, py::handle ub1, double lb, double ub, std::int64_t count, double mean) {
    py::dict splits;
    if (one) {
        splits["f0"] = bounds_dict(py::float_(lb), py::float_(ub));
    } else {
        splits["f0"] = bounds_dict(lb1, ub1);
        splits["f1"] = bounds_dict(py::float_(lb), py::float_(ub));
    }
    py::dict rule;
    rule["splits"] = splits;
    rule["values"] = count > 0 ? py::object(py::float_(mean)) : py::object(py::int_(0));
    rule["counts"] = py::int_(count);
    return rule;
}

py::tuple merged_search_result(py::handle lb1, py::handle ub1, bool one, const core::WeakMerge& merged, py::list rule_list) {
    py::list regions;
    for (const core::Interval& r : merged.regions) {
        py::dict d;
        if (one) {
            d["lb1"] = py::float_(r.lb);
            d["ub1"] = py::float_(r.ub);
        } else {
            d["lb1"] = lb1;
            d["ub1"] = ub1;
            d["lb2"] = py::float_(r.lb);
            d["ub2"] = py::float_(r.ub);
        }
        regions.append(d);
    }
    py::list final_rules;
    for (const core::MergedRule& m : merged.merged_rules)
        final_rules.append(slice_rule(one, lb1, ub1, m.lb, m.ub, m.count, m.mean));
    for (std::size_t p = 0; p < merged.absorbed.size(); ++p)
        if (!merged.absorbed[p]) final_rules.append(rule_list[p]);
    return py::make_tuple(regions, final_rules);
}

namespace {

// The feature-1 bins' rows: with float64 data regrouped bin by bin into v_all (feature 2)
// and s_all (scores), handed on as slices; otherwise the positions of each bin's rows,
// so other types keep their type through numpy's indexing. Rows of bin i are
// offsets[i] .. offsets[i + 1].
struct BinRows {
    bool regroup = false;
    py::array_t<double> v_all, s_all;
    std::vector<std::int64_t> offsets;
    core::Groups groups;
    // The rows of each feature-1 bin, kept for the recount of fit (finite data only:
    // the bins then describe where every value lies).
    std::unique_ptr<SearchRecord> rec;
};

// The bin of each row: numpy.digitize against the inner edges.
BinRows bin_rows(bool regroup, const glue::F64View& c0v, const glue::F64View& c1v, const glue::F64Array& sa,
                 core::MinMax mm, const std::vector<double>& edges) {
    const core::StridedSpan c0 = c0v.values, c1 = c1v.values;
    const std::size_t n = c0.size();
    const std::size_t nb = edges.size() - 1;
    std::span<const double> inner(edges.data() + 1, nb > 0 ? nb - 1 : 0);
    BinRows b;
    b.regroup = regroup;
    if (!regroup) {
        b.groups = maybe_nogil(n, [&] { return core::group_by_edges(c0, inner); });
        b.offsets = b.groups.offsets;
        return b;
    }
    b.v_all = glue::reusable_f64(static_cast<py::ssize_t>(n));
    b.s_all = glue::reusable_f64(static_cast<py::ssize_t>(n));
    const bool keep = n > 0 && !std::isnan(mm.lo) && !std::isnan(mm.hi);
    if (keep) {
        b.rec = std::make_unique<SearchRecord>();
        b.rec->order.resize(n);
    }
    std::vector<core::StridedSpan> cols{c1, glue::span_of(sa)};
    std::vector<double*> outs{b.v_all.mutable_data(), b.s_all.mutable_data()};
    b.offsets = maybe_nogil(n, [&] {
        return core::regroup_by_edges(c0, inner, cols, outs, keep ? b.rec->order.data() : nullptr);
    });
    if (keep) {
        SearchRecord& rec = *b.rec;
        rec.first = c0;
        rec.second = c1;
        rec.two = true;
        rec.keep = py::make_tuple(c0v.owner, c1v.owner);
        rec.offsets = b.offsets;
        rec.second_values = b.v_all;
        core::SearchIndex& ix = rec.index;
        // numpy.digitize's groups: the first takes everything below edges[1], the last
        // everything from edges[nb - 1] up; all values lie in [min, max].
        for (std::size_t g = 0; g < nb; ++g)
            ix.groups.push_back({g == 0 ? mm.lo : edges[g], g + 1 == nb ? mm.hi : edges[g + 1], g + 1 == nb});
        ix.offsets = rec.offsets;
        ix.order = std::span<const std::int64_t>(rec.order.data(), n);
        ix.second = std::span<const double>(b.v_all.data(), n);
        ix.max1 = mm.hi;
    }
    // The hooks get slices of the regrouped values, which the percentile ranks and the
    // recount of fit read afterwards: read-only, so no hook can change them.
    b.v_all.attr("flags").attr("writeable") = false;
    b.s_all.attr("flags").attr("writeable") = false;
    return b;
}

// Feature-1 bin i: its bin_stats entry and, when it holds rows, self._fit1d on its
// feature-2 values, each weak region given lb2q and ub2q (their percentile in the bin).
void search_bin(py::object self, std::size_t i, const BinRows& b, py::handle col1, py::handle scores_np,
                core::StridedSpan c1, std::size_t fit1d_results, const AddFirstBin& add) {
    const std::int64_t off = b.offsets[i];
    const std::size_t m = static_cast<std::size_t>(b.offsets[i + 1] - off);
    if (m == 0) return add(i, FirstBin{});
    py::object vals, sc;
    std::span<const double> v;
    std::vector<double> gathered;
    if (b.regroup) {
        py::slice part(off, off + static_cast<py::ssize_t>(m), 1);
        vals = b.v_all[part];
        sc = b.s_all[part];
        v = std::span<const double>(b.v_all.data() + off, m);
    } else {
        const std::int64_t* pos = b.groups.order.data() + off;
        py::object loc = glue::index_array(std::span<const std::int64_t>(pos, m));
        vals = py::reinterpret_borrow<py::object>(col1)[loc];
        sc = py::reinterpret_borrow<py::object>(scores_np)[loc];
        gathered.resize(m);
        for (std::size_t j = 0; j < m; ++j) gathered[j] = c1[static_cast<std::size_t>(pos[j])];
        v = gathered;
    }
    FirstBin bin{.second = *core::min_max(v),
                 .support = static_cast<std::int64_t>(m),
                 .search =
                     [&](double lb1, double ub1) {
                         return glue::unpack(self.attr("_fit1d")(vals, sc, py::arg("lb1") = py::float_(lb1),
                                                                 py::arg("ub1") = py::float_(ub1)),
                                             fit1d_results);
                     },
                 .percentile = [&](double bound, bool top) { return core::percentile_of_score(v, bound, top); }};
    add(i, bin);
}

}  // namespace

void add_first_bin(std::size_t i, const std::vector<double>& edges, core::MinMax mm, const FirstBin& bin,
                   TwoFeatureResult& out) {
    // Python's max(edge, min) / min(edge, max): the edge wins ties.
    const double lb1 = mm.lo > edges[i] ? mm.lo : edges[i];
    const double ub1 = mm.hi < edges[i + 1] ? mm.hi : edges[i + 1];
    py::dict st;
    st["lb1"] = py::float_(lb1);
    st["ub1"] = py::float_(ub1);
    st["lb2"] = py::float_(bin.support > 0 ? bin.second.lo : kNaN);
    st["ub2"] = py::float_(bin.support > 0 ? bin.second.hi : kNaN);
    st["support"] = py::int_(bin.support);
    out.bin_stats.append(st);
    if (bin.support == 0) return;
    std::vector<py::object> res = bin.search(lb1, ub1);
    for (py::handle r : py::iter(res[1])) out.rule_list.append(r);
    for (py::handle item : py::iter(res[0])) {
        const double lb2 = as_double(item["lb2"]), ub2 = as_double(item["ub2"]);
        item["lb2q"] = py::float_(bin.percentile(lb2, false));
        item["ub2q"] = py::float_(bin.percentile(ub2, ub2 == bin.second.hi));
        out.weak_region.append(item);
    }
}

py::tuple two_feature_search(py::object self, const SearchedValues& v, const EachFirstBin& each_bin,
                             const char* edges_attr, TwoFeatureResult& out) {
    py::object k = bin_count_of(v.distinct, self.attr("n_bins"), false);
    py::object edges_obj = histogram_edges(v.typed, v.n, v.mm.lo, v.mm.hi, k);
    if (edges_attr) self.attr(edges_attr) = edges_obj;
    glue::F64Array ea = glue::as_f64(edges_obj);
    std::vector<double> edges(ea.data(), ea.data() + ea.size());
    if (edges.size() < 2) throw py::value_error("the histogram of feature 1 gave fewer than two bin edges");
    each_bin(edges, [&](std::size_t i, const FirstBin& bin) { add_first_bin(i, edges, v.mm, bin, out); });
    return py::make_tuple(out.weak_region, out.rule_list, edges_obj);
}

py::tuple two_feature_search(py::object self, py::handle x, py::handle scores, std::size_t fit1d_results,
                             const char* edges_attr) {
    py::object np = G("np");
    py::array xa = as_ndarray(x);
    const auto ndim = static_cast<int>(xa.ndim());
    if (ndim != 2) throw py::value_error(glue::not_two_dimensional("x", ndim));
    if (xa.shape(1) < 2)
        throw py::value_error("x must have two columns (feature 1, feature 2)");
    TwoFeatureResult out;
    self.attr("bin_stats") = out.bin_stats;

    // Both columns are read where they lie (a view of the caller's matrix).
    glue::F64View c0v = glue::column_view(xa, 0, "x");
    glue::F64View c1v = glue::column_view(xa, 1, "x");
    py::object scores_np = np.attr("asarray")(scores);
    glue::F64Array sa = glue::as_f64_1d(scores_np, "scores");
    const core::StridedSpan c0 = c0v.values;
    const std::size_t n = c0.size();
    if (static_cast<std::size_t>(sa.size()) != n)
        throw py::value_error("x and scores must have the same number of rows (" + std::to_string(n) + " and " +
                              std::to_string(sa.size()) + ")");

    py::object col1 = glue::column_at(xa, 1);
    core::MinMax mm{kNaN, kNaN};
    if (n > 0) mm = *glue::min_max_of(c0);  // the door's scan may have found it
    const SearchedValues v{mm, distinct_up_to(c0, self.attr("n_bins")), n, glue::column_at(xa, 0)};
    auto is_f64 = [&](py::handle arr) { return rich_compare(arr.attr("dtype"), np.attr("float64"), Py_EQ).cast<bool>(); };
    const bool regroup = is_f64(xa) && is_f64(scores_np) && scores_np.attr("ndim").cast<int>() == 1;
    std::unique_ptr<SearchRecord> rec;
    py::tuple res = two_feature_search(self, v, [&](const std::vector<double>& edges, const AddFirstBin& add) {
        BinRows b = bin_rows(regroup, c0v, c1v, sa, mm, edges);
        for (std::size_t i = 0; i + 1 < edges.size(); ++i)
            search_bin(self, i, b, col1, scores_np, c1v.values, fit1d_results, add);
        rec = std::move(b.rec);
    }, edges_attr, out);
    if (rec) keep_search_record(self, std::move(rec));
    return res;
}

std::vector<py::object> search_hook(const Args& a, std::size_t n_results) {
    glue::check_search(a);
    py::object self = a.self();
    py::object x = a["x"], scores = a["scores"];
    py::list fidx = setup_search(self, x, a["y"], scores, a["fnames"], true);
    py::array xa = as_ndarray(x);
    const auto ndim = static_cast<int>(xa.ndim());
    if (ndim != 2) throw py::value_error(glue::not_two_dimensional("x", ndim));
    py::object all = glue::full_slice();
    py::object res;
    if (py::len(fidx) == 1) {
        res = self.attr("_fit1d")(xa[py::make_tuple(all, fidx[0])], scores);
    } else {
        if (py::len(fidx) == 0) throw py::index_error("list index out of range");
        // x[:, [f0, f1]] as a view, not a copy: columns f0, f0 + d, ... with d = f1 - f0
        // (the positions are distinct), the first two of them.
        py::object f0 = fidx[0], f1 = fidx[1];
        py::object step = f1 - f0;
        py::object pair = xa[py::make_tuple(all, py::slice(f0, py::none(), step))];
        res = self.attr("_fit2d")(pair[py::make_tuple(all, py::slice(py::none(), py::int_(2), py::none()))], scores);
    }
    std::vector<py::object> parts = glue::unpack(res, n_results);
    glue::set_attrs(self, {{"weak_region", parts[0]}, {"rule_list", parts[1]}});
    return parts;
}

}  // namespace orvex::frailty_scan
