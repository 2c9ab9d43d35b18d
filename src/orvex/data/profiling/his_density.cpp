// HisDensityPlot: histogram heights, midpoints and Gaussian densities of one column.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/kde.hpp"
#include "orvex/core/profile.hpp"
#include "orvex/core/linspace.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::profiling {

namespace {

constexpr const char* kClassDoc = "Draw the histogram plot with density for each variable";
constexpr const char* kPlotDoc =
    "Returning the data for histogram plot with density\n"
    "\n"
    "        Parameters\n"
    "        ----------\n"
    "        x : numpy.array\n"
    "            The numpy array of all data\n"
    "\n"
    "        Returns\n"
    "        -------\n"
    "        msg : dict\n"
    "            The dictionary for data of histogram plot with density of three different bins\n"
    "        \n"
    "        Other Parameters\n"
    "        ----------------\n"
    "        jupyter : bool\n"
    "            False: the keys \"10\", \"15\" and \"20\" (10, 15 and 20 bins; unique_num bins each\n"
    "            when it is below 30), each holding \"height\" (the density-scaled bin heights),\n"
    "            \"mid\" (the midpoints) and \"density\" (the Gaussian kernel density there).\n"
    "            True: the single key \"10\", the density at 100 points from the minimum to the\n"
    "            maximum (\"density_x\", \"density_y\") in place of \"density\".\n"
    "        unique_num : Int\n"
    "            The number of distinct values of the column.\n"
    "\n"
    "        Raises\n"
    "        ------\n"
    "        ValueError\n"
    "            Fewer than two distinct values, or an infinite value (numpy's or SciPy's error).\n"
    "\n"
    "        Examples\n"
    "        --------\n"
    "        >>> import numpy as np\n"
    "        >>> from orvex.data.profiling import HisDensityPlot\n"
    "        >>> x = np.random.default_rng(0).normal(size=100)\n"
    "        >>> data = HisDensityPlot().plot(x, jupyter=False, unique_num=100)\n"
    "        >>> list(data), len(data[\"10\"][\"height\"])\n"
    "        (['10', '15', '20'], 10)\n"
    "        ";

// A few extreme values must not make the notebook histogram exhaust memory.
constexpr int64_t kMaxNotebookBins = 100000;
// Density terms (sample size times points) worth spreading over threads.
constexpr std::size_t kThreadedTerms = std::size_t{1} << 22;

py::list float_list(const std::vector<double>& v) {
    py::list out;
    for (double d : v) out.append(py::float_(d));
    return out;
}

// Per bin of a histogram: its count, the count per unit of width, the count times the
// width and the midpoint, all read over the counts (bin i spans edges i and i + 1).
struct Bins {
    std::vector<double> count, per_width, area, mid;
};
Bins bins_of(const core::Histogram& h) {
    if (h.edges.size() != h.counts.size() + 1) throw std::logic_error("a histogram needs one edge more than bins");
    Bins b;
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
        const double c = static_cast<double>(h.counts[i]), w = h.edges[i + 1] - h.edges[i];
        b.count.push_back(c);
        b.per_width.push_back(c / w);
        b.area.push_back(c * w);
        b.mid.push_back((h.edges[i] + h.edges[i + 1]) / 2);
    }
    return b;
}

// Midpoints as numpy float scalars, as numpy's own arithmetic leaves them.
py::list midpoints(const Bins& b) { return py::list(glue::value_array(b.mid)); }

// The rows: values one per row, distinct values with the rows each stands for (`counts` not
// empty: the merged parts of a Dask table), or a summary of rows read where they lie.
struct Sample {
    std::span<const double> x;
    std::span<const int64_t> counts;
    const RowSummary* summary = nullptr;
    bool weighted() const { return !counts.empty(); }
    double rows() const {
        if (summary) return static_cast<double>(summary->rows);
        if (!weighted()) return static_cast<double>(x.size());
        int64_t n = 0;
        for (int64_t c : counts) n += c;
        return static_cast<double>(n);
    }
    std::optional<core::MinMax> min_max() const {
        if (summary) return summary->rows ? std::optional<core::MinMax>(core::MinMax{summary->lo, summary->hi}) : std::nullopt;
        return core::min_max(x);
    }
    core::Histogram histogram(int64_t bins) const {
        if (summary) return summary->histogram(bins);
        return weighted() ? core::weighted_histogram(x, counts, bins) : core::numpy_histogram(x, bins);
    }
    double quantile(double q) const {
        if (summary) return summary->quantile(q);
        return weighted() ? core::weighted_quantile_of_sorted(x, counts, q) : core::quantile_unsorted(x, q);
    }
};

// The Gaussian density of the sample at the points. The sample is summed grouped by
// value, so whole blocks of it lie beyond the kernel's reach of a point.
std::vector<double> densities(const Sample& s, const std::vector<double>& points) {
    if (s.summary) return s.summary->densities(points);
    if (s.weighted()) return core::weighted_density(s.x, s.counts, core::weighted_scott_bandwidth(s.x, s.counts), points);
    std::span<const double> x = s.x;
    std::vector<double> d = glue::maybe_nogil(x.size(), [&] {
        const std::vector<double> grouped = core::clustered_copy(x);
        core::GaussianKde kde(grouped, core::scott_bandwidth(grouped));
        // A few milliseconds of work: threads would cost more to start and join than they save.
        if (grouped.size() * points.size() < kThreadedTerms) kde.set_threads(1);
        return kde.evaluate(points);
    });
    if (d.size() != points.size()) throw std::logic_error("the density needs one value per point");
    return d;
}

// Below 30 distinct values, their count is the number of bins: a whole number of at least 1.
int64_t bin_count(py::handle unique_num) {
    if (!PyIndex_Check(unique_num.ptr()))
        throw py::value_error("unique_num must be a whole number (the count of distinct values of x), not " +
                              glue::repr_text(unique_num));
    const int64_t b = glue::integer_of(unique_num, "unique_num");
    if (b < 1) throw py::value_error("unique_num must be at least 1, got " + std::to_string(b));
    return b;
}

// Freedman-Diaconis bins with the exponent as a float64 literal; zero-width quartiles
// fall back to Sturges' rule, as numpy's "auto" does.
int64_t notebook_bins(const Sample& s) {
    const auto mm = s.min_max();
    if (!mm || !std::isfinite(mm->lo) || !std::isfinite(mm->hi)) return 1;  // the histogram refuses these
    const double n = s.rows();
    const double iqr = s.quantile(0.75) - s.quantile(0.25);
    const double w = (2 * iqr) / std::pow(n, 0.3333333333333333);
    if (w == 0) return static_cast<int64_t>(std::ceil(std::log2(n) + 1));
    const double b = std::ceil((mm->hi - mm->lo) / w);
    return b < static_cast<double>(kMaxNotebookBins) ? static_cast<int64_t>(b) : kMaxNotebookBins;
}

// The web form: three resolutions of 10, 15 and 20 bins (the column's own count when it has
// few distinct values), each with its densities at the bins' midpoints.
py::dict web_resolutions(const Sample& x, py::handle unique_num, bool few) {
    struct Resolution {
        const char* key;
        int64_t bins;
        Bins made{};
    };
    std::vector<Resolution> res = {{"10", 10}, {"15", 15}, {"20", 20}};
    if (few) {
        const int64_t b = bin_count(unique_num);
        for (Resolution& r : res) r.bins = b;
    }
    std::vector<double> points;
    for (Resolution& r : res) {
        r.made = bins_of(x.histogram(r.bins));
        points.insert(points.end(), r.made.mid.begin(), r.made.mid.end());
    }
    const std::vector<double> dens = densities(x, points);
    py::dict out;
    auto at = dens.begin();
    for (const Resolution& r : res) {
        const Bins& b = r.made;
        const double total = core::pairwise_sum(b.count);
        std::vector<double> height;
        for (double d : b.per_width) height.push_back(d / total);
        py::dict entry;
        entry["height"] = float_list(height);
        entry["mid"] = midpoints(b);
        // One density per midpoint, in the order the midpoints were laid out.
        const auto next = at + static_cast<std::ptrdiff_t>(b.mid.size());
        entry["density"] = float_list(std::vector<double>(at, next));
        at = next;
        out[r.key] = entry;
    }
    return out;
}

py::dict histogram_data(const Sample& x, py::handle unique_num, bool jupyter) {
    bin_count(unique_num);  // a whole number of at least 1, whichever branch reads it
    const bool few = glue::truth(glue::rich_compare(unique_num, py::int_(30), Py_LT));
    if (!jupyter) return web_resolutions(x, unique_num, few);

    const int64_t nb = few ? bin_count(unique_num) : notebook_bins(x);
    const Bins b = bins_of(x.histogram(nb));
    const auto mm = x.min_max();
    if (!mm) throw py::value_error("x holds no values");
    const double total = core::pairwise_sum(b.area);
    std::vector<double> height;
    for (double c : b.count) height.push_back(c / total);
    std::vector<double> grid = core::numpy_linspace(mm->lo, mm->hi, 100);
    py::dict entry;
    entry["height"] = float_list(height);
    entry["mid"] = midpoints(b);
    entry["density_x"] = float_list(grid);
    entry["density_y"] = float_list(densities(x, grid));
    py::dict out;
    out["10"] = entry;
    return out;
}

py::object plot(const Args& a) {
    refuse_text(a["x"], "x");
    glue::F64Array xa = glue::as_f64_1d(a["x"], "x");
    const bool web = glue::truth(glue::rich_compare(a["jupyter"], py::bool_(false), Py_EQ));
    return histogram_data(Sample{glue::span_of(xa), {}}, a["unique_num"], !web);
}

py::object init(const Args&) { return py::none(); }

}  // namespace

py::dict weighted_histogram_data(std::span<const double> values, std::span<const int64_t> counts,
                                 py::handle unique_num, bool jupyter) {
    try {
        return histogram_data(Sample{values, counts}, unique_num, jupyter);
    } catch (std::invalid_argument& e) {
        throw py::value_error(e.what());  // as numpy words it for the rows themselves
    }
}

py::dict summarised_histogram_data(const RowSummary& rows, py::handle unique_num, bool jupyter) {
    try {
        return histogram_data(Sample{{}, {}, &rows}, unique_num, jupyter);
    } catch (std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

void register_his_density_plot(py::module_& m) {
    py::object cls = glue::new_class(m, "HisDensityPlot", py::tuple(), kClassDoc);
    glue::def_method(cls, "__init__(self)", init);
    glue::def_method(cls, "plot(self, x: Column, jupyter: bool, unique_num: Int)", plot, kPlotDoc);
}

}  // namespace orvex::profiling
