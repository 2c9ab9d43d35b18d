// The leaf plots of one or two features: histogram with density curve, bars of value
// counts, stacked bars, box plots and scatter.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "glue/widget_areas.hpp"
#include "glue/checks.hpp"
#include "glue/html.hpp"
#include "module.hpp"
#include "orvex/core/profile.hpp"
#include "shared/unavailable.hpp"

namespace orvex::profiling {

namespace {

py::object column(py::object self, py::object idx) {
    py::object data = self.attr("data");
    return glue::column_at(data, idx);
}

// Dates as matplotlib's day numbers (NaT as NaN); None where the values are no dates.
py::object day_numbers(py::object x) {
    py::object pd = G("pd");
    const std::string kind = py::str(pd.attr("api").attr("types").attr("infer_dtype")(x, py::arg("skipna") = true));
    if (kind != "datetime64" && kind != "datetime" && kind != "date") return py::none();
    py::object days = pd.attr("to_datetime")(pd.attr("Series")(x), py::arg("utc") = true);
    days = days.attr("dt").attr("tz_localize")(py::none()).attr("to_numpy")();
    return py::module_::import("matplotlib.dates").attr("date2num")(days);
}

// An axis of the figure's current axes, of day numbers, labelled as dates, few enough that
// they keep apart (about three in two inches), each written as briefly as its neighbours allow.
void date_axis(py::object fig, bool along_x) {
    py::object mdates = py::module_::import("matplotlib.dates");
    py::object ax = fig.attr("gca")();
    py::tuple inches = fig.attr("get_size_inches")();
    const auto ticks = std::max(2, static_cast<int>(py::cast<double>(inches[along_x ? 0 : 1]) * 1.5));
    py::object locator = mdates.attr("AutoDateLocator")(py::arg("minticks") = 2, py::arg("maxticks") = ticks);
    py::object axis = ax.attr(along_x ? "xaxis" : "yaxis");
    axis.attr("set_major_locator")(locator);
    axis.attr("set_major_formatter")(mdates.attr("ConciseDateFormatter")(locator));
}

// "5,000"
std::string counted(size_t n) { return py::str("{:,}").format(n); }

// The named column's values; one without a present value is refused naming the argument
// `what`: it has nothing to draw.
py::object present_column(py::object self, py::object name, const char* what) {
    py::object x = column(self, column_of(self, name, what));
    const size_t n = py::len(x);
    if (n > 0 && glue::truth(G("pd").attr("isna")(x).attr("all")()))
        throw py::value_error(std::string(what) + ": column " + glue::repr_text(name) +
                              " has no value to plot: all " + counted(n) + " values are missing");
    return x;
}

py::object leaf_init(const Args& a) {
    keep_values_and_columns(a.self(), a["data"]);
    return py::none();
}

// Category labels along an axis of the figure's current axes that would overlap at the
// figure's size: only every k-th is shown, k the fewest that sets each shown label apart from the next.
void thin_labels(py::object fig, bool along_x) {
    py::object ax = fig.attr("gca")();
    // From the locator and formatter: asking the axis for its labels would make one tick
    // object per category, seconds for a thousand.
    py::object axis = ax.attr(along_x ? "xaxis" : "yaxis");
    const glue::F64Array ticks = glue::as_f64(axis.attr("get_majorticklocs")());
    const std::span<const double> locs = glue::span_of(ticks);
    const std::size_t n = locs.size();
    if (n < 2) return;
    py::list texts = axis.attr("get_major_formatter")().attr("format_ticks")(ticks);
    py::object size = G("plt").attr("rcParams")[along_x ? "xtick.labelsize" : "ytick.labelsize"];
    py::object font = py::module_::import("matplotlib.font_manager").attr("FontProperties")(py::arg("size") = size);
    // Each label's extent along the axis, in points.
    std::vector<double> extent(n);
    py::object measure =
        py::module_::import("matplotlib.textpath").attr("TextToPath")().attr("get_text_width_height_descent");
    for (std::size_t i = 0; i < n; ++i) {
        const py::tuple whd = measure(texts[i], font, py::arg("ismath") = false);
        extent[i] = along_x ? py::cast<double>(whd[0]) : py::cast<double>(whd[1]) + py::cast<double>(whd[2]);
    }
    // The axes' length once the tight layout has left room for the other axis' labels and
    // for the outer labels' halves past the axes' ends.
    constexpr double kOtherAxisPt = 50;
    py::tuple inches = fig.attr("get_size_inches")();
    py::tuple lim = ax.attr(along_x ? "get_xlim" : "get_ylim")();
    const double span = std::fabs(py::cast<double>(lim[1]) - py::cast<double>(lim[0]));
    const double ends = *std::max_element(extent.begin(), extent.end());
    const double length = std::max(py::cast<double>(inches[along_x ? 0 : 1]) * 72 - kOtherAxisPt - ends, 7.0);
    const double per_unit = length / std::max(span, 1e-300);
    constexpr double kGapPt = 1;
    std::size_t k = 1;
    const auto apart = [&](std::size_t step) {
        for (std::size_t i = 0; i + step < n; i += step)
            if ((extent[i] + extent[i + step]) / 2 + kGapPt > per_unit * std::fabs(locs[i + step] - locs[i]))
                return false;
        return true;
    };
    while (k < n && !apart(k)) ++k;
    if (k == 1) return;
    py::slice every(0, static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(k));
    ax.attr(along_x ? "set_xticks" : "set_yticks")(ticks[every], py::arg("labels") = texts[every]);
}

// A leaf's figure through pyplot: body(plt) (or body(plt, fig)) draws, then the axis labels
// given are set (matplotlib's own font size); categories along x (or y) keep apart.
template <class Body>
py::object leaf_figure(const Args& a, py::object xlabel, py::object ylabel, Body&& body, bool categories_x = false,
                       bool categories_y = false) {
    py::object plt = G("plt");
    return glue::figure(plt, a["figsize"], [&](py::object fig) {
        if constexpr (std::is_invocable_v<Body, py::object, py::object>)
            body(plt, fig);
        else
            body(plt);
        if (xlabel) plt.attr("xlabel")(xlabel);
        if (ylabel) plt.attr("ylabel")(ylabel);
        if (categories_x) thin_labels(fig, true);
        if (categories_y) thin_labels(fig, false);
    });
}

// Why no density can be fitted to the column, told after the sentence so that the user knows
// what to mend: missing values, text, infinite values, a single value. Found before any fit,
// so that no library warns of a computation on such values.
std::optional<std::string> unfit_reason(py::handle x) {
    const size_t n = py::len(x);
    if (n == 0) return "the feature has no values";
    const auto of_n = [&](size_t k, const char* what) {
        if (k == n) return "all " + counted(n) + " values are " + what;
        return counted(k) + " of " + counted(n) + (k == 1 ? " values is " : " values are ") + what;
    };
    const auto count = [](py::object flags) { return py::int_(flags.attr("sum")()).cast<size_t>(); };
    if (size_t missing = count(G("pd").attr("isna")(x))) return of_n(missing, "missing");
    py::object floats;
    if (glue::failure_of([&] { floats = x.attr("astype")(glue::builtin("float")); }))
        return std::string("its values are not numbers");
    if (size_t infinite = count(G("np").attr("isinf")(floats))) return of_n(infinite, "infinite");
    if (glue::eq(G("np").attr("min")(floats), G("np").attr("max")(floats)))
        return n == 1 ? "it has a single value" : "all " + counted(n) + " values are equal";
    return std::nullopt;
}

py::object hist_density_plot(const Args& a) {
    py::object self = a.self();
    py::object name = a["feature_name"];
    py::object bins = a["bins"];
    // A count of bins is bounded as a figure's grid is; numpy's rules and edges pass as given.
    if (!PyBool_Check(bins.ptr()) && PyIndex_Check(bins.ptr()))
        glue::positive_int(bins, 10000000, "bins must be a positive integer of at most 10000000");
    py::object x = column(self, column_of(self, name, "feature_name"));
    py::object days = day_numbers(x);
    if (!days.is_none()) x = days;
    py::object kde;
    std::optional<std::string> reason = unfit_reason(x);
    if (!reason)
        if (auto fit_error = glue::failure_of([&] { kde = G("gaussian_kde")(x.attr("astype")(glue::builtin("float"))); }))
            reason = glue::html_escape(*fit_error);
    if (reason) return G("display")(G("widgets").attr("HTML")(shared::unavailable_text("this feature", *reason)));
    return leaf_figure(a, name, py::object(), [&](py::object plt, py::object fig) {
        plt.attr("hist")(x, py::arg("bins") = bins, py::arg("density") = true);
        py::object grid = G("np").attr("linspace")(x.attr("min")(), x.attr("max")(), 100);
        plt.attr("plot")(grid, kde(grid), py::arg("color") = "red", py::arg("linestyle") = "dashed");
        if (!days.is_none()) date_axis(fig, true);
    });
}

// The label of the missing values (NaN, None, pd.NA, NaT), one level after the values.
constexpr const char* kMissing = "(missing)";

// A column's distinct present values in their order, then its missing values as one last
// value, with their counts, texts and (when asked) each row's position.
struct Levels {
    Counted c;
    py::list texts;
    bool missing = false;  // the last value stands for the missing ones
};

Levels levels_of(py::object x, bool with_codes) {
    py::object np = G("np");
    py::object absent = np.attr("asarray")(G("pd").attr("isna")(x), py::arg("dtype") = py::str("bool"));
    const int64_t m = py::int_(absent.attr("sum")()).cast<int64_t>();
    py::object present = absent.attr("__invert__")();
    Levels l{.c = count_values(m ? py::object(x[present]) : x, with_codes), .texts = py::list()};
    l.texts = l.c.values.attr("astype")(py::str("str")).attr("tolist")();
    if (m == 0) return l;
    const py::ssize_t k = py::len(l.texts);
    l.texts.append(kMissing);
    l.c.counts = np.attr("append")(l.c.counts, m);
    if (with_codes) {
        py::object codes = np.attr("full")(py::len(x), k, py::arg("dtype") = py::str("int32"));
        codes[present] = l.c.codes;
        l.c.codes = codes;
    }
    l.missing = true;
    return l;
}

py::object bar_plot(const Args& a) {
    py::object self = a.self();
    py::object name = a["feature_name"];
    Levels l = levels_of(present_column(self, name, "feature_name"), false);
    return leaf_figure(a, name, py::object(), [&](py::object plt) {
        py::object bars = plt.attr("bar")(l.texts, l.c.counts);
        // The bars lie inside the axes: the layout need not measure each of a thousand.
        for (py::handle bar : bars) bar.attr("set_in_layout")(false);
    }, true);
}

// A legible stacked bar: at most this many bars and stacked levels (ten: the colours of the
// default cycle); a column with more values keeps its most frequent ones and sums the rest
// into one "other" bar or level.
constexpr std::size_t kMaxBars = 20;
constexpr std::size_t kMaxLevels = 10;

core::Folded folded(const Counted& c, std::size_t bound) {
    const I64Array counts(c.counts);
    return core::fold_rare(glue::span_of(counts), bound);
}

// The folded values in the order drawn, each by its folded index: the kept ones, "other",
// and the missing values last when they are kept.
std::vector<std::size_t> drawn_order(const Levels& l, const core::Folded& f) {
    std::vector<std::size_t> order(f.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const bool missing_kept = l.missing && !f.kept.empty() && static_cast<std::size_t>(f.kept.back()) + 1 == py::len(l.texts);
    if (missing_kept && f.other) std::rotate(order.begin() + static_cast<std::ptrdiff_t>(f.kept.size()) - 1,
                                             order.begin() + static_cast<std::ptrdiff_t>(f.kept.size()), order.end());
    return order;
}

// The texts in the order drawn; "other" never equals a kept text.
py::list folded_texts(const Levels& l, const core::Folded& f, const std::vector<std::size_t>& order) {
    py::list kept;
    for (int64_t i : f.kept) kept.append(l.texts[static_cast<std::size_t>(i)]);
    if (f.other) {
        std::string other = "other";
        while (kept.contains(other)) other = "(" + other + ")";
        kept.append(other);
    }
    py::list texts;
    for (std::size_t i : order) texts.append(kept[i]);
    return texts;
}

py::object stackbar_plot(const Args& a) {
    py::object self = a.self();
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    py::object x0 = present_column(self, name0, "feature_name0");
    Levels levels = levels_of(present_column(self, name1, "feature_name1"), true);
    Levels positions = levels_of(x0, true);
    const core::Folded fl = folded(levels.c, kMaxLevels), fp = folded(positions.c, kMaxBars);
    // All pairs counted in one pass over the rows: row l holds level l's count at each position.
    const std::size_t np_ = fp.size(), nl = fl.size();
    const I32Array level_codes(levels.c.codes), position_codes(positions.c.codes);
    std::vector<int64_t> counts = core::pair_counts(glue::span_of(position_codes), fp, glue::span_of(level_codes), fl);
    if (counts.size() != nl * np_) throw std::logic_error("the pair counts need one count per level and position");
    const std::vector<std::size_t> lo = drawn_order(levels, fl), po = drawn_order(positions, fp);
    const py::list level_texts = folded_texts(levels, fl, lo);
    py::object x = G("np").attr("array")(folded_texts(positions, fp, po), py::arg("dtype") = py::str("str"));
    return leaf_figure(a, name0, py::str("count"), [&](py::object plt) {
        std::vector<int64_t> bottom(np_, 0), row(np_);
        py::list bars;
        for (std::size_t i = 0; i < nl; ++i) {
            for (std::size_t j = 0; j < np_; ++j) row[j] = counts[lo[i] * np_ + po[j]];
            py::dict kw;
            kw["label"] = level_texts[i];
            if (i > 0) kw["bottom"] = glue::index_array(bottom);
            bars.append(plt.attr("bar")(x, glue::index_array(row), **kw));
            for (std::size_t j = 0; j < np_; ++j) bottom[j] += row[j];
        }
        // Handles and texts given: matplotlib would leave out a level whose text begins with "_".
        // Beside the axes, not over a bar: the tallest bars reach the top corners.
        plt.attr("legend")(bars, level_texts, py::arg("title") = name1, py::arg("loc") = "upper left",
                           py::arg("bbox_to_anchor") = py::make_tuple(1, 1));
    }, true);
}

py::object box_plot(const Args& a, bool horizontal) {
    py::object self = a.self();
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    // The categories (x of the vertical boxes, y of the horizontal ones) as texts where
    // they are counted as texts: dates, pd.NA and mixed kinds do not order for seaborn.
    py::object x = present_column(self, name0, "feature_name0");
    py::object y = present_column(self, name1, "feature_name1");
    // The numbers' side may hold dates: drawn as day numbers with date labels.
    py::object& numbers = horizontal ? x : y;
    py::object days = day_numbers(numbers);
    if (!days.is_none()) numbers = days;
    if (horizontal)
        y = plain_or_texts(y);
    else
        x = plain_or_texts(x);
    py::dict columns;
    columns[py::int_(0)] = x;
    columns[py::int_(1)] = y;
    // Named after it is made: the two names may be one.
    py::object frame = G("pd").attr("DataFrame")(columns);
    frame.attr("columns") = glue::list_of({name0, name1});
    return leaf_figure(a, name0, name1, [&](py::object, py::object fig) {
        py::dict kw;
        kw["x"] = name0;
        kw["y"] = name1;
        kw["data"] = frame;
        if (horizontal) kw["orient"] = "h";
        // seaborn still hands matplotlib its deprecated `vert`: that one warning is seaborn's
        // concern, not the user's.
        glue::ignoring_warning("vert: bool", [&] { G("sns").attr("boxplot")(**kw); });
        if (!days.is_none()) date_axis(fig, horizontal);
    }, !horizontal, horizontal);
}

py::object scatter_plot(const Args& a) {
    py::object self = a.self();
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    py::object x = present_column(self, name0, "feature_name0");
    py::object y = present_column(self, name1, "feature_name1");
    // A point needs both values: matplotlib skips missing numbers but cannot place a missing text.
    py::object isna = G("pd").attr("isna");
    py::object both = (isna(x) | isna(y)).attr("__invert__")();
    if (!glue::truth(both.attr("all")())) {
        x = x[both];
        y = y[both];
    }
    py::object xdays = day_numbers(x), ydays = day_numbers(y);
    if (!xdays.is_none()) x = xdays;
    if (!ydays.is_none()) y = ydays;
    return leaf_figure(a, name0, name1, [&](py::object plt, py::object fig) {
        plt.attr("scatter")(x, y);
        if (!xdays.is_none()) date_axis(fig, true);
        if (!ydays.is_none()) date_axis(fig, false);
    });
}

py::object leaf_class(py::module_& m, const char* name) {
    py::object cls = glue::new_class(m, name, py::tuple(), nullptr);
    glue::def_method(cls, "__init__(self, data=None)", leaf_init);
    return cls;
}

}  // namespace

void keep_values_and_columns(py::object self, py::object data) {
    data = plain_frame(data);
    py::object values = data.attr("values");
    py::object array = G("np").attr("array");
    py::list labels(data.attr("columns"));
    py::object columns = array(labels);
    // numpy turns numbers among text labels into texts, and 0 would no longer find "0".
    if (kind_of(columns) == 'U')
        for (py::handle label : labels)
            if (!py::isinstance<py::str>(label)) {
                columns = array(labels, py::arg("dtype") = py::str("object"));
                break;
            }
    glue::set_attrs(self, {{"data", values}, {"columns", columns}});
}

py::object column_of(py::object self, py::object name, const char* what) {
    py::object columns = self.attr("columns");
    const py::array_t<bool, py::array::forcecast> hits(glue::rich_compare(columns, name, Py_EQ));
    for (py::ssize_t i = 0; i < hits.size(); ++i)
        if (hits.data()[i]) return py::int_(i);
    // No label equals it: the error names the argument and the labels.
    return py::int_(glue::feature_position(columns.attr("tolist")(), name, what));
}

void register_leaf_plots(py::module_& m) {
    glue::def_view(leaf_class(m, "_HisDensityPlot"), "plot(self, bins=10, feature_name=None, figsize=(8, 6))",
                     hist_density_plot);
    glue::def_view(leaf_class(m, "BarPlot"), "plot(self, bins=10, feature_name=None, figsize=(8, 6))", bar_plot);
    glue::def_view(leaf_class(m, "StackbarPlot"),
                     "plot(self, feature_name0=None, feature_name1=None, figsize=(8, 6))", stackbar_plot);
    glue::def_view(leaf_class(m, "BoxVerticalPlot"),
                     "plot(self, feature_name0=None, feature_name1=None, figsize=(8, 6))",
                     [](const Args& a) { return box_plot(a, false); });
    glue::def_view(leaf_class(m, "BoxHorizontalPlot"),
                     "plot(self, feature_name0=None, feature_name1=None, figsize=(8, 6))",
                     [](const Args& a) { return box_plot(a, true); });
    glue::def_view(leaf_class(m, "ScatterPlot"),
                     "plot(self, feature_name0=None, feature_name1=None, figsize=(8, 6))", scatter_plot);
}

}  // namespace orvex::profiling
