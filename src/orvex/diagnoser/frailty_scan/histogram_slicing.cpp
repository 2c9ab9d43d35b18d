// HistogramSlicing: weak regions from equal-width histogram bins of one feature,
// or of the second feature inside each bin of the first.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "glue/settings.hpp"
#include "module.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/merge.hpp"
#include "search_record.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kDoc =
    "Histogram based slicing for analyzing 1D or 2D numerical features.\n"
    "\n"
    "Example\n"
    "----------\n"
    "clf = HistogramSlicing(estimator=estimator, threshold_ratio=1.3, n_bins=20)\n"
    "clf.fit(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])";

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using glue::as_double;
using glue::as_ndarray;

// k = the smaller of n_bins and u, the number of distinct values (counted only as
// far as the comparison needs). On a tie the one-feature search takes u and the
// feature-1 binning takes n_bins: they differ only for an n_bins that is not an int.
py::object bin_count(core::StridedSpan x, py::object n_bins, bool tie_takes_count) {
    py::int_ uo = distinct_up_to(x, n_bins);
    if (tie_takes_count) return rich_compare(n_bins, uo, Py_LT).cast<bool>() ? n_bins : py::object(uo);
    return rich_compare(uo, n_bins, Py_LT).cast<bool>() ? py::object(uo) : n_bins;
}

// numpy.histogram's edges for k bins of values spanning [lo, hi]. They depend only
// on the range and the value type, so the histogram is taken of the two extremes.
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

py::list pair(double a, double b) { return glue::list_of({py::float_(a), py::float_(b)}); }

}  // namespace

py::int_ distinct_up_to(core::StridedSpan x, py::handle n_bins) {
    std::size_t cap = 0;  // no cap: count all
    if (PyNumber_Check(n_bins.ptr()) && !PyUnicode_Check(n_bins.ptr())) {
        double nb = PyFloat_AsDouble(n_bins.ptr());
        if (nb == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
        } else if (!std::isnan(nb)) {
            // Any count above n_bins decides the comparison; more than n rows cannot occur.
            double c = nb < 1 ? 1.0 : std::floor(nb) + 1.0;
            cap = c > static_cast<double>(x.size()) ? x.size() + 1 : static_cast<std::size_t>(c);
        }
    }
    return py::int_(maybe_nogil(x.size(), [&] { return core::count_distinct(x, cap); }));
}

std::pair<glue::F64Array, glue::F64Array> search_values(const Args& a) {
    glue::F64Array xa = glue::as_f64_1d(a["x"], "x");
    glue::F64Array sa = glue::as_f64_1d(a["scores"], "scores");
    if (sa.size() != xa.size())
        throw py::value_error("x and scores must have the same length (" + std::to_string(xa.size()) + " and " +
                              std::to_string(sa.size()) + ")");
    if (xa.size() == 0) throw py::value_error("zero-size array to reduction operation minimum which has no identity");
    return {std::move(xa), std::move(sa)};
}

py::dict slice_rule(bool one, const Args& a, double lb, double ub, std::int64_t count, double mean) {
    py::dict splits;
    if (one) {
        splits["f0"] = bounds_dict(py::float_(lb), py::float_(ub));
    } else {
        splits["f0"] = bounds_dict(a["lb1"], a["ub1"]);
        splits["f1"] = bounds_dict(py::float_(lb), py::float_(ub));
    }
    py::dict rule;
    rule["splits"] = splits;
    rule["values"] = count > 0 ? py::object(py::float_(mean)) : py::object(py::int_(0));
    rule["counts"] = py::int_(count);
    return rule;
}

py::tuple merged_search_result(const Args& a, bool one, const core::WeakMerge& merged, py::list rule_list) {
    py::list regions;
    for (const core::Interval& r : merged.regions) {
        py::dict d;
        if (one) {
            d["lb1"] = py::float_(r.lb);
            d["ub1"] = py::float_(r.ub);
        } else {
            d["lb1"] = a["lb1"];
            d["ub1"] = a["ub1"];
            d["lb2"] = py::float_(r.lb);
            d["ub2"] = py::float_(r.ub);
        }
        regions.append(d);
    }
    py::list final_rules;
    for (const core::MergedRule& m : merged.merged_rules)
        final_rules.append(slice_rule(one, a, m.lb, m.ub, m.count, m.mean));
    for (std::size_t p = 0; p < merged.absorbed.size(); ++p)
        if (!merged.absorbed[p]) final_rules.append(rule_list[p]);
    return py::make_tuple(regions, final_rules);
}

py::tuple two_feature_search(py::object self, py::handle x, py::handle scores, std::size_t fit1d_results,
                             const char* edges_attr) {
    py::object np = G("np");
    py::object xa = as_ndarray(x);
    const int ndim = xa.attr("ndim").cast<int>();
    if (ndim != 2) throw py::value_error(glue::not_two_dimensional("x", ndim));
    if (xa.attr("shape")[py::int_(1)].cast<py::ssize_t>() < 2)
        throw py::value_error("x must have two columns (feature 1, feature 2)");
    py::list weak_region, rule_list_all, bin_stats;
    self.attr("bin_stats") = bin_stats;

    // Both columns are read where they lie (a view of the caller's matrix).
    glue::F64View c0v = glue::column_view(xa, 0, "x");
    glue::F64View c1v = glue::column_view(xa, 1, "x");
    py::object scores_np = np.attr("asarray")(scores);
    glue::F64Array sa = glue::as_f64_1d(scores_np, "scores");
    const core::StridedSpan c0 = c0v.values;
    const core::StridedSpan c1 = c1v.values;
    const std::size_t n = c0.size();
    if (static_cast<std::size_t>(sa.size()) != n)
        throw py::value_error("x and scores must have the same number of rows (" + std::to_string(n) + " and " +
                              std::to_string(sa.size()) + ")");

    py::object col0 = glue::column_at(xa, 0);
    py::object col1 = glue::column_at(xa, 1);
    core::MinMax mm{kNaN, kNaN};
    if (n > 0) mm = *glue::min_max_of(c0);  // the door's scan may have found it
    py::object k = bin_count(c0, self.attr("n_bins"), false);
    py::object edges_obj = histogram_edges(col0, n, mm.lo, mm.hi, k);
    if (edges_attr) self.attr(edges_attr) = edges_obj;
    glue::F64Array ea = glue::as_f64(edges_obj);
    std::vector<double> edges(ea.data(), ea.data() + ea.size());
    if (edges.size() < 2) throw py::value_error("the histogram of feature 1 gave fewer than two bin edges");
    const std::size_t nb = edges.size() - 1;

    // Bin of each row: numpy.digitize against the inner edges. Float64 data are
    // regrouped bin by bin in one pass and handed on as slices; other types keep
    // their type through numpy's indexing.
    std::span<const double> inner(edges.data() + 1, nb > 0 ? nb - 1 : 0);
    auto is_f64 = [&](py::handle arr) { return rich_compare(arr.attr("dtype"), np.attr("float64"), Py_EQ).cast<bool>(); };
    const bool regroup = is_f64(xa) && is_f64(scores_np) && scores_np.attr("ndim").cast<int>() == 1;
    py::array_t<double> v_all, s_all;
    std::vector<std::int64_t> offsets;
    core::Groups groups;
    // The rows of each feature-1 bin, kept for the recount of fit (finite data only:
    // the bins then describe where every value lies).
    std::unique_ptr<SearchRecord> rec;
    if (regroup) {
        v_all = py::array_t<double>(static_cast<py::ssize_t>(n));
        s_all = py::array_t<double>(static_cast<py::ssize_t>(n));
        const bool keep = n > 0 && !std::isnan(mm.lo) && !std::isnan(mm.hi);
        if (keep) {
            rec = std::make_unique<SearchRecord>();
            rec->order.resize(n);
        }
        std::vector<core::StridedSpan> cols{c1, glue::span_of(sa)};
        std::vector<double*> outs{v_all.mutable_data(), s_all.mutable_data()};
        offsets = maybe_nogil(n, [&] {
            return core::regroup_by_edges(c0, inner, cols, outs, keep ? rec->order.data() : nullptr);
        });
        if (keep) {
            rec->first = c0;
            rec->second = c1;
            rec->two = true;
            rec->keep = py::make_tuple(c0v.owner, c1v.owner);
            rec->offsets = offsets;
            rec->second_values = v_all;
            core::SearchIndex& ix = rec->index;
            // numpy.digitize's groups: the first takes everything below edges[1], the last
            // everything from edges[nb - 1] up; all values lie in [min, max].
            for (std::size_t g = 0; g < nb; ++g)
                ix.groups.push_back({g == 0 ? mm.lo : edges[g], g + 1 == nb ? mm.hi : edges[g + 1], g + 1 == nb});
            ix.offsets = rec->offsets;
            ix.order = std::span<const std::int64_t>(rec->order.data(), n);
            ix.second = std::span<const double>(v_all.data(), n);
            ix.max1 = mm.hi;
        }
    } else {
        groups = maybe_nogil(n, [&] { return core::group_by_edges(c0, inner); });
        offsets = groups.offsets;
    }

    if (regroup) {
        // The hooks below get slices of the regrouped values, which the percentile ranks
        // and the recount of fit read afterwards: read-only, so no hook can change them.
        v_all.attr("flags").attr("writeable") = false;
        s_all.attr("flags").attr("writeable") = false;
    }
    std::vector<double> gathered;
    for (std::size_t i = 0; i < nb; ++i) {
        // Python's max(edge, min) / min(edge, max): the edge wins ties.
        double lb1 = mm.lo > edges[i] ? mm.lo : edges[i];
        double ub1 = mm.hi < edges[i + 1] ? mm.hi : edges[i + 1];
        const std::int64_t off = offsets[i];
        const std::size_t m = static_cast<std::size_t>(offsets[i + 1] - off);
        py::dict st;
        st["lb1"] = py::float_(lb1);
        st["ub1"] = py::float_(ub1);
        if (m == 0) {
            st["lb2"] = py::float_(kNaN);
            st["ub2"] = py::float_(kNaN);
            st["support"] = py::int_(0);
            bin_stats.append(st);
            continue;
        }
        py::object vals, sc;
        std::span<const double> v;
        if (regroup) {
            py::slice part(off, off + static_cast<py::ssize_t>(m), 1);
            vals = v_all[part];
            sc = s_all[part];
            v = std::span<const double>(v_all.data() + off, m);
        } else {
            const std::int64_t* pos = groups.order.data() + off;
            py::object loc = glue::index_array(std::span<const std::int64_t>(pos, m));
            vals = col1[loc];
            sc = scores_np[loc];
            gathered.resize(m);
            for (std::size_t j = 0; j < m; ++j) gathered[j] = c1[static_cast<std::size_t>(pos[j])];
            v = gathered;
        }
        core::MinMax vm = *core::min_max(v);
        st["lb2"] = py::float_(vm.lo);
        st["ub2"] = py::float_(vm.hi);
        st["support"] = py::int_(m);
        bin_stats.append(st);

        std::vector<py::object> res = glue::unpack(
            self.attr("_fit1d")(vals, sc, py::arg("lb1") = py::float_(lb1), py::arg("ub1") = py::float_(ub1)),
            fit1d_results);
        for (py::handle r : py::iter(res[1])) rule_list_all.append(r);
        for (py::handle item : py::iter(res[0])) {
            double lb2 = as_double(item["lb2"]);
            double ub2 = as_double(item["ub2"]);
            item["lb2q"] = py::float_(core::percentile_of_score(v, lb2, false));
            item["ub2q"] = py::float_(core::percentile_of_score(v, ub2, vm.hi == ub2));
            weak_region.append(item);
        }
    }
    if (rec) keep_search_record(self, std::move(rec));
    return py::make_tuple(weak_region, rule_list_all, edges_obj);
}

std::vector<py::object> search_hook(const Args& a, std::size_t n_results) {
    glue::check_search(a);
    py::object self = a.self();
    py::object x = a["x"], scores = a["scores"];
    py::list fidx = setup_search(self, x, a["y"], scores, a["fnames"], true);
    py::object xa = as_ndarray(x);
    const int ndim = xa.attr("ndim").cast<int>();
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
    self.attr("weak_region") = parts[0];
    self.attr("rule_list") = parts[1];
    return parts;
}

namespace {

py::object init(const Args& a) {
    glue::check_settings(a, {"threshold_ratio", "min_support", "n_bins"});
    init_base("HistogramSlicing", a);
    return py::none();
}

// One-feature search: bins, weak bins, merged regions and rules.
py::object fit1d(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    py::object self = a.self();
    const bool one = py::len(self.attr("fidx")) == 1;
    // The values are read where they lie (a column of the caller's matrix).
    glue::F64View xv = glue::vector_view(a["x"], "x");
    glue::F64Array sa = glue::as_f64_1d(a["scores"], "scores");
    if (static_cast<std::size_t>(sa.size()) != xv.size())
        throw py::value_error("x and scores must have the same length (" + std::to_string(xv.size()) + " and " +
                              std::to_string(sa.size()) + ")");
    if (xv.size() == 0) throw py::value_error("zero-size array to reduction operation minimum which has no identity");
    const core::StridedSpan x = xv.values;
    auto scores = glue::span_of(sa);
    const std::size_t n = x.size();

    core::MinMax mm = *glue::min_max_of(x);  // the door's scan may have found it
    py::object k = bin_count(x, self.attr("n_bins"), true);
    py::object edges_obj = histogram_edges(a["x"], n, mm.lo, mm.hi, k);
    glue::F64Array ea = glue::as_f64(edges_obj);
    std::vector<double> edges(ea.data(), ea.data() + ea.size());

    // One pass puts every value in its bin and adds up the bins; the merge reads
    // those totals.
    std::vector<core::Box> boxes = core::bin_boxes(edges, mm.hi);
    // The bin of every row is kept for the recount of fit (a one-feature search only:
    // inside a two-feature search the rows are the bin's, not the data's).
    std::unique_ptr<SearchRecord> rec;
    if (one && core::boxes_disjoint_sorted(boxes)) {
        rec = std::make_unique<SearchRecord>();
        rec->ids.resize(n);
    }
    core::BoxTotals bins =
        maybe_nogil(n, [&] { return core::box_totals(x, scores, boxes, rec ? rec->ids.data() : nullptr); });
    if (rec) {
        rec->first = x;
        rec->keep = xv.owner;
        core::SearchIndex& ix = rec->index;
        ix.groups = boxes;
        ix.ids = std::span<const std::int32_t>(rec->ids.data(), n);
        std::int64_t placed = 0;
        for (std::int64_t c : bins.counts) placed += c;
        ix.all_placed = placed == static_cast<std::int64_t>(n);
        ix.max1 = mm.hi;
        keep_search_record(self, std::move(rec));
    }
    py::list rule_list;
    std::vector<core::Interval> weak;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const double mean = bins.mean(i);
        rule_list.append(slice_rule(one, a, boxes[i].lb, boxes[i].ub, bins.counts[i], mean));
        if (bins.counts[i] > 0 && is_weak(self, mean)) weak.push_back({boxes[i].lb, boxes[i].ub});
    }
    if (weak.empty()) return py::make_tuple(py::list(), rule_list, edges_obj);

    double min_support = as_double(self.attr("min_support"));
    core::WeakMerge merged = maybe_nogil(n, [&] {
        return core::merge_weak_intervals(x, scores, weak, boxes, bins, min_support, mm.lo, mm.hi);
    });

    py::tuple res = merged_search_result(a, one, merged, rule_list);
    return py::make_tuple(res[0], res[1], edges_obj);
}

// The two-feature search: the feature-1 bins and their bin_stats, a one-feature
// search of feature 2 inside each bin that holds rows.
py::object fit2d(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    return two_feature_search(a.self(), a["x"], a["scores"], 3, nullptr);
}

py::object fit_hook(const Args& a) {
    std::vector<py::object> parts = search_hook(a, 3);
    a.self().attr("bins1d") = parts[2];
    return py::none();
}

py::object global_visualize_deprecated(const Args& a) {
    py::object self = a.self();
    py::object stats = self.attr("weak_region_stats");
    if (py::len(stats) == 0) return py::str("No weak regions detected.");
    py::object plt = G("plt");
    glue::figure(plt, a["figsize"], [&] {
        py::list fidx = py::list(self.attr("fidx"));
        py::object xa = as_ndarray(self.attr("x"));
        py::object all = glue::full_slice();
        py::object bins1d = self.attr("bins1d");
        glue::F64Array ea = glue::as_f64(bins1d);
        std::vector<double> e(ea.data(), ea.data() + ea.size());
        if (e.size() < 2) throw py::value_error("bins1d must hold at least two bin edges");
        std::string fname = py::str(py::list(self.attr("feature_names"))[fidx[0]]);
        glue::F64Array c0a = glue::column_f64(xa, fidx[0].cast<int64_t>(), "x");
        auto mm = core::min_max(glue::span_of(c0a));
        if (!mm) throw py::value_error("x has no rows");

        if (py::len(fidx) == 1) {
            py::list sel;
            sel.append(fidx[0]);
            py::object x1 = xa[py::make_tuple(all, sel)];
            py::tuple h = plt.attr("hist")(x1, py::arg("bins") = bins1d, py::arg("color") = "blue",
                                           py::arg("edgecolor") = "black");
            py::object patches = h[2];
            // Bin edges with the outer two replaced by the data's extremes: region
            // bounds are edges clamped to that range.
            std::vector<double> match(e);
            match.front() = mm->lo;
            match.back() = mm->hi;
            for (py::handle row : stats) {
                double lb = as_double(row["lb1"]);
                double ub = as_double(row["ub1"]);
                std::int64_t loc1 = -1, loc2 = -1;
                for (std::size_t i = 0; i < match.size(); ++i) {
                    if (loc1 < 0 && match[i] == lb) loc1 = static_cast<std::int64_t>(i);
                    // The last match: with one distinct value both outer entries are that value.
                    if (match[i] == ub) loc2 = static_cast<std::int64_t>(i);
                }
                if (loc1 < 0 || loc2 < 0)
                    throw py::value_error("the region [" + std::string(py::str(row["lb1"])) + ", " +
                                          std::string(py::str(row["ub1"])) +
                                          "] does not lie on the bin edges of the last fit");
                for (std::int64_t i = loc1; i < loc2; ++i) patches[py::int_(i)].attr("set_facecolor")("red");
            }
            plt.attr("ylabel")("Counts");
            plt.attr("xlabel")(fname);
        } else {
            draw_bin_supports(plt, e, checked_bin_stats(e, self.attr("bin_stats")), stats, *mm, false);
            plt.attr("xlabel")(fname);
        }
        plt.attr("title")("Weak Regions", py::arg("fontsize") = 15);
    });
    return py::none();
}

}  // namespace

py::list checked_bin_stats(const std::vector<double>& e, py::handle bin_stats) {
    py::list bs = py::list(py::reinterpret_borrow<py::object>(bin_stats));
    if (e.size() < 2 || bs.size() != e.size() - 1)
        throw py::value_error("bin_stats has " + std::to_string(bs.size()) + " entries for " +
                              std::to_string(e.size() < 1 ? 0 : e.size() - 1) +
                              " bins; the last fit was not a two-feature fit");
    return bs;
}

void draw_bin_supports(py::object plt, const std::vector<double>& e, py::list bs, py::handle stats,
                       const core::MinMax& mm, bool band_twice) {
    const std::size_t k = e.size() - 1;
    std::vector<double> support(k);
    for (std::size_t i = 0; i < k; ++i) {
        support[i] = as_double(bs[i]["support"]);
        plt.attr("fill_between")(pair(e[i], e[i + 1]), pair(0, 0), pair(support[i], support[i]),
                                 py::arg("color") = "blue", py::arg("edgecolor") = "black");
    }
    std::span<const double> inner(e.data() + 1, k - 1);
    core::EdgeLocator loc(inner);
    for (py::handle row : stats) {
        const double lb1 = as_double(row["lb1"]);
        const double ub1 = as_double(row["ub1"]);
        std::int64_t b = loc.count_le((lb1 + ub1) / 2);
        if (b >= static_cast<std::int64_t>(k)) b = static_cast<std::int64_t>(k) - 1;  // NaN midpoint
        const double s = support[static_cast<std::size_t>(b)];
        const double low = as_double(row["lb2q"]) * s / 100;
        const double up = as_double(row["ub2q"]) * s / 100;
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

void register_histogram_slicing(py::module_& m) {
    py::tuple bases = py::make_tuple(m.attr("BaseSlicing"));
    py::object cls = glue::new_class(m, "HistogramSlicing", bases, kDoc);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, "
                     "min_support=30, n_bins=10, score_config=None)",
                     init);
    glue::def_method(cls, "_fit1d(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None)", fit1d);
    glue::def_method(cls, "_fit2d(self, x, scores)", fit2d);
    glue::def_method(cls, "_fit(self, x, y, scores, fnames)", fit_hook);
    glue::def_method(cls, "global_visualize_deprecated(self, figsize=(6, 5), grid=1000, plot_response=False)",
                     global_visualize_deprecated);
}

}  // namespace orvex::frailty_scan
