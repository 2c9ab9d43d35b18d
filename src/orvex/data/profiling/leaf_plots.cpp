// The leaf plots of one or two features: histogram with density curve, bars of value
// counts, stacked bars, box plots and scatter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "glue/widget_areas.hpp"
#include "glue/checks.hpp"
#include "glue/html.hpp"
#include "module.hpp"
#include "orvex/core/profile.hpp"
#include "shared/figure_bounds.hpp"
#include "shared/numbers_among_texts.hpp"
#include "shared/unavailable.hpp"

namespace orvex::profiling {

namespace {


py::object column(py::object self, py::object idx) {
    py::object data = self.attr("data");
    return glue::column_at(data, idx);
}

// A column read as numbers for a numeric view: dates and periods as day numbers (on a date
// axis), durations in the unit that fits their span (named in the axis label), numbers among a
// few texts with those texts missing; any other values as they are.
struct Numbers {
    py::object values;
    py::object label;  // the axis label: the name, with the durations' unit
    bool dates = false;
    std::size_t texts = 0;  // texts read as missing
    py::list examples;      // a few of them
    bool more = false;      // and others
};

// The largest unit of which the durations span at least two.
std::pair<const char*, double> duration_unit(py::object days) {
    double most = 0;
    for (double d : glue::span_of(glue::as_f64(days)))
        if (std::isfinite(d)) most = std::max(most, std::fabs(d));
    if (most < 2.0 / 1440) return {"seconds", 86400};
    if (most < 2.0 / 24) return {"minutes", 1440};
    if (most < 2) return {"hours", 24};
    return {"days", 1};
}

Numbers numbers_of(py::object x, py::object name) {
    Numbers n{.values = x, .label = name, .examples = py::list()};
    const TimeDays t = time_days(x);
    if (t.kind == TimeKind::dates) {
        n.values = t.days;
        n.dates = true;
    } else if (t.kind == TimeKind::durations) {
        const auto [unit, per_day] = duration_unit(t.days);
        n.values = t.days * py::float_(per_day);
        n.label = py::str("{} ({})").format(name, unit);
    } else if (auto mostly = shared::numbers_among_texts(x)) {
        n.values = mostly->numbers;
        n.texts = mostly->texts;
        n.examples = mostly->examples;
        n.more = mostly->more;
    }
    return n;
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

std::size_t count_true(py::object flags) { return py::int_(flags.attr("sum")()).cast<std::size_t>(); }

// "'n/a', '-'": the texts read as missing.
std::string examples_of(const Numbers& num) {
    std::string examples;
    for (py::handle e : num.examples) examples += (examples.empty() ? "" : ", ") + glue::repr_text(e);
    return num.more ? examples + ", ..." : examples;
}

// "300 of 3,000 values are missing", and which texts were read as missing.
std::string missing_words(std::size_t missing, std::size_t n, const Numbers& num) {
    std::string words = counted(missing) + " of " + counted(n) + (missing == 1 ? " values is" : " values are") + " missing";
    if (num.texts == 0) return words;
    return words + " (" + counted(num.texts) + (num.texts == 1 ? " is a text" : " are texts") +
           " that read as no number: " + examples_of(num) + ")";
}

// A sentence shown in place of a figure, or under it.
py::object say(const std::string& text) { return G("display")(G("widgets").attr("HTML")(glue::html_escape(text))); }

// Under a figure of numbers that read some texts as missing: which.
void say_texts(py::object name, const Numbers& num, std::size_t n) {
    if (num.texts == 0) return;
    say("Feature " + glue::repr_text(name) + ": " + counted(num.texts) + " of " + counted(n) +
        (num.texts == 1 ? " values is a text" : " values are texts") + " that read as no number (" + examples_of(num) +
        "), left out as missing.");
}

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

// Tick labels are measured in points; the tight layout leaves this much of a figure's side
// to the other axis' labels and label.
constexpr double kPt = 72;
constexpr double kOtherAxisPt = 50;
// Between two shown labels: they never touch.
constexpr double kGapPt = 2;
// Upright labels leave the axes at least this height.
constexpr double kLeastAxesPt = 120;
// Beyond this many labels only the longest few are measured: no figure sets more side by side.
constexpr std::size_t kMeasuredLabels = 300, kLongestMeasured = 64;

// A label's extent along and across its line, in points, at the axis' tick font.
struct Extent {
    double along = 0, across = 0;
};

py::object tick_font(bool along_x) {
    py::object size = G("plt").attr("rcParams")[along_x ? "xtick.labelsize" : "ytick.labelsize"];
    return py::module_::import("matplotlib.font_manager").attr("FontProperties")(py::arg("size") = size);
}

std::vector<Extent> extents(py::list texts, py::object font) {
    // Through the text's glyph paths: asking the axis for its labels would make one tick
    // object per category, seconds for a thousand.
    py::object measure =
        py::module_::import("matplotlib.textpath").attr("TextToPath")().attr("get_text_width_height_descent");
    std::vector<Extent> out;
    for (py::handle t : texts) {
        const py::tuple whd = measure(t, font, py::arg("ismath") = false);
        out.push_back({py::cast<double>(whd[0]), py::cast<double>(whd[1]) + py::cast<double>(whd[2])});
    }
    return out;
}

// The figure's side along the axis, in inches, and its largest.
double side_of(py::handle fig, bool along_x) {
    py::tuple inches = fig.attr("get_size_inches")();
    return py::cast<double>(inches[along_x ? 0 : 1]);
}

double largest_side(py::handle fig, bool along_x) {
    const double dpi = py::cast<double>(fig.attr("dpi"));
    return (along_x ? shared::kMaxFigureWidthPx : shared::kMaxFigureHeightPx) / dpi;
}

void set_side(py::handle fig, bool along_x, double inches) {
    py::tuple size = fig.attr("get_size_inches")();
    fig.attr("set_size_inches")(along_x ? inches : py::cast<double>(size[0]),
                                along_x ? py::cast<double>(size[1]) : inches);
}

// Tick labels' extents, the widest and the tallest line. More labels than any figure sets side
// by side stand upright: only the longest are measured (for the room they take across the
// axis), which keeps the work bounded.
struct Measured {
    std::vector<Extent> extents;
    bool many = false;
    double widest = 0, line = 0;
};

Measured measured_labels(py::list texts, bool along_x) {
    const std::size_t n = py::len(texts);
    Measured m{.extents = std::vector<Extent>(n), .many = n > kMeasuredLabels};
    std::vector<std::size_t> which(n);
    std::iota(which.begin(), which.end(), std::size_t{0});
    if (m.many) {
        std::vector<std::size_t> chars(n);
        for (std::size_t i = 0; i < n; ++i) chars[i] = py::len(texts[i]);
        std::partial_sort(which.begin(), which.begin() + kLongestMeasured, which.end(),
                          [&](std::size_t i, std::size_t j) { return chars[i] > chars[j]; });
        which.resize(kLongestMeasured);
    }
    py::list chosen;
    for (std::size_t i : which) chosen.append(texts[i]);
    const std::vector<Extent> found = extents(chosen, tick_font(along_x));
    for (std::size_t k = 0; k < found.size(); ++k) {
        m.extents[which[k]] = found[k];
        m.widest = std::max(m.widest, found[k].along);
        m.line = std::max(m.line, found[k].across);
    }
    return m;
}

// Category labels along an axis keep apart: each shows while the figure, grown up to the
// largest figure drawn, holds them; along x they are turned upright before the figure grows.
// Beyond that only every k-th shows, k the fewest that sets each shown label apart.
void fit_labels(py::object ax, bool along_x) {
    py::object axis = ax.attr(along_x ? "xaxis" : "yaxis");
    const glue::F64Array ticks = glue::as_f64(axis.attr("get_majorticklocs")());
    const std::span<const double> locs = glue::span_of(ticks);
    const std::size_t n = locs.size();
    if (n == 0) return;
    py::list texts = axis.attr("get_major_formatter")().attr("format_ticks")(ticks);
    const Measured m = measured_labels(texts, along_x);
    const double widest = m.widest, line = m.line;
    py::object fig = ax.attr("figure");
    py::tuple lim = ax.attr(along_x ? "get_xlim" : "get_ylim")();
    const double span = std::max(std::fabs(py::cast<double>(lim[1]) - py::cast<double>(lim[0])), 1e-300);
    // Points per data unit that set each label `step` apart from the next, at the extents
    // along the axis.
    const auto needed = [&](const std::vector<double>& along, std::size_t step) {
        double most = 0;
        for (std::size_t i = 0; i + step < n; i += step)
            most = std::max(most, ((along[i] + along[i + step]) / 2 + kGapPt) /
                                      std::max(std::fabs(locs[i + step] - locs[i]), 1e-300));
        return most;
    };
    // The axes' length in a figure side of `inches`: the other axis and the outer labels'
    // halves past the axes' ends take their room.
    const auto length = [&](double inches, double ends) { return std::max(inches * kPt - kOtherAxisPt - ends, 7.0); };
    std::vector<double> along(n);
    for (std::size_t i = 0; i < n; ++i) along[i] = along_x ? m.extents[i].along : line;
    double side = side_of(fig, along_x);
    if (!(m.many && along_x) && needed(along, 1) * span <= length(side, along_x ? widest : line)) return;
    if (along_x) {
        // Upright, each label takes a line's height along the axis and its width across.
        ax.attr("tick_params")(py::arg("axis") = "x", py::arg("labelrotation") = 90);
        std::fill(along.begin(), along.end(), line);
        const double height = (widest + kOtherAxisPt + kLeastAxesPt) / kPt;
        if (side_of(fig, false) < height) set_side(fig, false, std::min(height, largest_side(fig, false)));
    }
    const double want = (needed(along, 1) * span + kOtherAxisPt + line) / kPt;
    if (want > side) {
        side = std::min(want, largest_side(fig, along_x));
        set_side(fig, along_x, side);
    }
    const double per_unit = length(side, line) / span;
    std::size_t k = 1;
    while (k < n && needed(along, k) > per_unit * (1 + 1e-9)) ++k;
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
        // A very long name shortened as the heat map shortens it: drawn whole it would fill the view.
        if (xlabel) plt.attr("xlabel")(glue::frame_name_label(xlabel));
        if (ylabel) plt.attr("ylabel")(glue::frame_name_label(ylabel));
        if (categories_x) fit_labels(fig.attr("gca")(), true);
        if (categories_y) fit_labels(fig.attr("gca")(), false);
    });
}

// Why no density can be fitted to the present values, told after the sentence so that the
// user knows what to mend: no values, text, infinite values, a single value. Found before any
// fit, so that no library warns of a computation on such values. `values` names them.
std::optional<std::string> unfit_reason(py::handle x, const char* values) {
    const size_t n = py::len(x);
    if (n == 0) return "the feature has no values";
    const auto of_n = [&](size_t k, const char* what) {
        if (k == n) return "all " + counted(n) + " " + values + " are " + what;
        return counted(k) + " of " + counted(n) + " " + values + (k == 1 ? " is " : " are ") + what;
    };
    py::object floats;
    if (glue::failure_of([&] { floats = x.attr("astype")(glue::builtin("float")); }))
        return std::string("its values are not numbers");
    if (size_t infinite = count_true(G("np").attr("isinf")(floats))) return of_n(infinite, "infinite");
    if (glue::eq(G("np").attr("min")(floats), G("np").attr("max")(floats)))
        return n == 1 ? "it has a single value" : "all " + counted(n) + " " + values + " are equal";
    return std::nullopt;
}

// The histogram of the present values; the missing ones (and texts read as missing) are told
// under the figure, or beside the reason when none can be drawn.
py::object hist_density_plot(const Args& a) {
    py::object self = a.self();
    py::object name = a["feature_name"];
    py::object bins = a["bins"];
    // A count of bins is bounded as a figure's grid is; numpy's rules and edges pass as given.
    if (!PyBool_Check(bins.ptr()) && PyIndex_Check(bins.ptr()))
        glue::positive_int(bins, 10000000, "bins must be a positive integer of at most 10000000");
    const Numbers num = numbers_of(column(self, column_of(self, name, "feature_name")), name);
    py::object x = num.values;
    const size_t n = py::len(x);
    py::object absent = G("np").attr("asarray")(G("pd").attr("isna")(x), py::arg("dtype") = py::str("bool"));
    const size_t missing = count_true(absent);
    if (missing) x = x[absent.attr("__invert__")()];
    std::optional<std::string> reason;
    if (n > 0 && missing == n)
        reason = "all " + counted(n) + " values are missing";
    else if ((reason = unfit_reason(x, missing ? "present values" : "values")) && missing)
        *reason += "; " + missing_words(missing, n, num);
    py::object kde;
    if (!reason)
        if (auto fit_error = glue::failure_of([&] { kde = G("gaussian_kde")(x.attr("astype")(glue::builtin("float"))); }))
            reason = *fit_error;
    if (reason) return say(shared::unavailable_text("this feature", *reason));
    py::object fig = leaf_figure(a, num.label, py::object(), [&](py::object plt, py::object drawn) {
        plt.attr("hist")(x, py::arg("bins") = bins, py::arg("density") = true);
        py::object grid = G("np").attr("linspace")(x.attr("min")(), x.attr("max")(), 100);
        plt.attr("plot")(grid, kde(grid), py::arg("color") = "red", py::arg("linestyle") = "dashed");
        if (num.dates) date_axis(drawn, true);
    });
    if (missing) say(missing_words(missing, n, num) + "; the figure shows the other " + counted(n - missing) + ".");
    return fig;
}

// A column's distinct present values in their order, then its missing values as one last
// value, with their counts, texts and (when asked) each row's position.
struct Levels {
    Counted c;
    py::list texts;
    bool missing = false;  // the last value stands for the missing ones
};

// Distinct numbers in ascending order as texts rounded to the fewest significant digits (at
// least 3) that keep them apart, as printf's "%g" writes them: a label
// "-2.5556650313141818" tells no more than "-2.56" where no other value is near.
py::list apart_texts(py::object values) {
    const glue::F64Array v = glue::as_f64(values);
    const std::span<const double> x = glue::span_of(v);
    std::vector<std::string> texts(x.size());
    for (int digits = 3; digits <= 17; ++digits) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            char rounded[64];
            std::snprintf(rounded, sizeof rounded, "%.*g", digits, x[i]);
            texts[i] = rounded;
            // A whole number keeps the ".0" that tells it is a float, as Python writes it.
            if (texts[i].find_first_of(".eni") == std::string::npos) texts[i] += ".0";
        }
        // Rounding keeps the order: equal texts would be neighbours.
        if (std::adjacent_find(texts.begin(), texts.end()) == texts.end()) break;
    }
    py::list out;
    for (const std::string& t : texts) out.append(t);
    return out;
}

Levels levels_of(py::object x, bool with_codes) {
    py::object np = G("np");
    py::object absent = np.attr("asarray")(G("pd").attr("isna")(x), py::arg("dtype") = py::str("bool"));
    const int64_t m = py::int_(absent.attr("sum")()).cast<int64_t>();
    py::object present = absent.attr("__invert__")();
    Levels l{.c = count_values(m ? py::object(x[present]) : x, with_codes), .texts = py::list()};
    l.texts = kind_of(l.c.values) == 'f' ? apart_texts(l.c.values) : l.c.values.attr("astype")(py::str("str")).attr("tolist")();
    if (m == 0) return l;
    const py::ssize_t k = py::len(l.texts);
    l.texts.append(shared::kMissing);
    l.c.counts = np.attr("append")(l.c.counts, m);
    if (with_codes) {
        py::object codes = np.attr("full")(py::len(x), k, py::arg("dtype") = py::str("int32"));
        codes[present] = l.c.codes;
        l.c.codes = codes;
    }
    l.missing = true;
    return l;
}

// The levels in the order of an ordered `category` column's dtype (kept by the constructor
// under the column's position), the missing values still last; its values' order otherwise.
Levels category_levels(py::object self, py::object name, const char* what, bool with_codes) {
    Levels l = levels_of(present_column(self, name, what), with_codes);
    if (!glue::has_attr(self, "_orders")) return l;
    py::dict orders = self.attr("_orders");
    py::object idx = column_of(self, name, what);
    if (!orders.contains(idx)) return l;
    const std::size_t present = py::len(l.texts) - (l.missing ? 1 : 0);
    std::vector<int64_t> perm;
    std::vector<bool> placed(present, false);
    for (py::handle category : py::list(orders[idx]))
        for (std::size_t i = 0; i < present; ++i)
            if (!placed[i] && glue::eq(l.texts[i], py::str(category))) {
                perm.push_back(static_cast<int64_t>(i));
                placed[i] = true;
                break;
            }
    for (std::size_t i = 0; i < present; ++i)
        if (!placed[i]) perm.push_back(static_cast<int64_t>(i));
    py::object np = G("np");
    py::object kept = glue::index_array(perm);
    l.c.values = l.c.values[kept];
    if (l.missing) perm.push_back(static_cast<int64_t>(present));
    py::object all = glue::index_array(perm);
    l.c.counts = l.c.counts[all];
    py::list texts;
    for (int64_t i : perm) texts.append(l.texts[static_cast<std::size_t>(i)]);
    l.texts = texts;
    if (with_codes) {
        // Each row's old level to its new place.
        py::object place = np.attr("empty")(perm.size(), py::arg("dtype") = py::str("int32"));
        place[all] = np.attr("arange")(perm.size(), py::arg("dtype") = py::str("int32"));
        l.c.codes = place[l.c.codes];
    }
    return l;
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

// The most bars drawn: the largest figure's width, less its margins, at 4 px a bar. The
// most boxes: seaborn takes some 5 ms to build and draw a box, so a view of more would not
// answer within two seconds.
constexpr std::size_t kMostBars =
    static_cast<std::size_t>((shared::kMaxFigureWidthPx - 100) / shared::kLeastCategoryPx);
constexpr std::size_t kMostBoxes = 100;

// Per folded value in the order drawn, the rows it holds.
std::vector<int64_t> folded_counts(const Levels& l, const core::Folded& f, const std::vector<std::size_t>& order) {
    const I64Array counts(l.c.counts);
    const std::span<const int64_t> c = glue::span_of(counts);
    if (c.size() != f.to.size()) throw std::logic_error("a fold needs one target per value");
    std::vector<int64_t> sums(f.size(), 0), out;
    for (std::size_t i = 0; i < c.size(); ++i) sums.at(static_cast<std::size_t>(f.to[i])) += c[i];
    for (std::size_t i : order) out.push_back(sums.at(i));
    return out;
}

py::object bar_plot(const Args& a) {
    py::object self = a.self();
    py::object name = a["feature_name"];
    Levels l = category_levels(self, name, "feature_name", false);
    // More values than the widest figure shows apart: the rarest are summed into "other".
    const core::Folded f = folded(l.c, kMostBars);
    const std::vector<std::size_t> order = drawn_order(l, f);
    py::list texts = f.other ? folded_texts(l, f, order) : l.texts;
    py::object counts = f.other ? py::object(glue::index_array(folded_counts(l, f, order))) : l.c.counts;
    return leaf_figure(a, name, py::object(), [&](py::object plt) {
        py::object bars = plt.attr("bar")(texts, counts);
        // The bars lie inside the axes: the layout need not measure each of a thousand.
        for (py::handle bar : bars) bar.attr("set_in_layout")(false);
    }, true);
}

// Each level's place among the boxes drawn, and the boxes' texts: beyond the boxes a view
// draws, the rarest levels are one box, "other".
std::pair<std::vector<int64_t>, py::list> box_places(const Levels& l) {
    const std::size_t n = py::len(l.texts);
    std::vector<int64_t> at(n);
    if (n <= kMostBoxes) {
        std::iota(at.begin(), at.end(), int64_t{0});
        return {at, l.texts};
    }
    const core::Folded f = folded(l.c, kMostBoxes);
    if (f.to.size() != n) throw std::logic_error("a fold needs one target per value");
    const std::vector<std::size_t> drawn = drawn_order(l, f);
    std::vector<int64_t> place(drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) place.at(drawn[i]) = static_cast<int64_t>(i);
    for (std::size_t c = 0; c < n; ++c) at[c] = place.at(static_cast<std::size_t>(f.to[c]));
    return {at, folded_texts(l, f, drawn)};
}

// The stacked bars' legend above the axes at their left, not over a bar (the tallest reach
// the top corners) and not beside them: a figure wider than its column would show bars whose
// colours have no key in sight. As many columns of entries as the figure's first `width`
// inches hold; the figure grows by the legend's height.
void level_legend(py::object ax, py::list bars, py::list texts, py::object title, double width) {
    py::object fig = ax.attr("figure");
    const double dpi = py::cast<double>(fig.attr("dpi"));
    py::object renderer = fig.attr("canvas").attr("get_renderer")();
    // The legend starts at the axes' left, past the other axis' labels.
    const double room = (width * kPt - kOtherAxisPt) / kPt * dpi;
    py::object legend;
    for (std::size_t columns = std::max<std::size_t>(py::len(texts), 1); columns >= 1; --columns) {
        if (legend) legend.attr("remove")();
        // Handles and texts given: matplotlib would leave out a level whose text begins with "_".
        legend = ax.attr("legend")(bars, texts, py::arg("title") = glue::frame_name_label(title),
                                   py::arg("loc") = "lower left", py::arg("ncols") = columns,
                                   py::arg("bbox_to_anchor") = py::make_tuple(0, 1.02));
        if (columns == 1 || py::cast<double>(legend.attr("get_window_extent")(renderer).attr("width")) <= room) break;
    }
    const double height = py::cast<double>(legend.attr("get_window_extent")(renderer).attr("height"));
    set_side(fig, false, std::min(side_of(fig, false) + height / dpi, largest_side(fig, false)));
}

py::object stackbar_plot(const Args& a) {
    py::object self = a.self();
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    Levels positions = category_levels(self, name0, "feature_name0", true);
    Levels levels = category_levels(self, name1, "feature_name1", true);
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
        py::object ax = plt.attr("gca")();
        const double width = side_of(ax.attr("figure"), true);
        fit_labels(ax, true);
        level_legend(ax, bars, level_texts, name1, width);
    });
}

// The rows that hold a value, as a bool array.
py::object present_rows(py::object x) {
    return G("np").attr("asarray")(G("pd").attr("notna")(x), py::arg("dtype") = py::str("bool"));
}

// Said where no row holds a value of both features.
std::string no_row_of_both(py::object name0, py::object name1) {
    return shared::unavailable_text("features " + glue::repr_text(name0) + " and " + glue::repr_text(name1),
                                    "no row holds a value of both");
}

py::object box_plot(const Args& a, bool horizontal) {
    py::object self = a.self();
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    py::object x = present_column(self, name0, "feature_name0");
    py::object y = present_column(self, name1, "feature_name1");
    // The numbers' side read as numbers (dates as day numbers with date labels); the
    // categories (x of the vertical boxes, y of the horizontal ones) as the bars label them,
    // in their order, the missing values one "(missing)" box after the others.
    py::object number_name = horizontal ? name0 : name1;
    const Numbers num = numbers_of(horizontal ? x : y, number_name);
    const Levels levels = horizontal ? category_levels(self, name1, "feature_name1", true)
                                     : category_levels(self, name0, "feature_name0", true);
    py::object np = G("np");
    py::object numbers = num.values, codes = np.attr("asarray")(levels.c.codes);
    const std::size_t n = py::len(numbers);
    // A box needs a number: seaborn fails where no row holds one.
    py::object present = present_rows(numbers);
    if (!glue::truth(present.attr("all")())) {
        numbers = numbers[present];
        codes = codes[present];
    }
    if (py::len(numbers) == 0) return say(no_row_of_both(name0, name1));
    auto [at, shown] = box_places(levels);
    py::object places = glue::index_array(at)[codes];
    py::object texts = np.attr("array")(shown, py::arg("dtype") = py::str("object"));
    py::object categories = texts[places];
    py::object order = texts[np.attr("unique")(places)].attr("tolist")();
    // Columns of our own names: the two features may be one.
    py::dict columns;
    columns["x"] = horizontal ? numbers : categories;
    columns["y"] = horizontal ? categories : numbers;
    py::object frame = G("pd").attr("DataFrame")(columns);
    py::object fig = leaf_figure(a, horizontal ? num.label : name0, horizontal ? name1 : num.label, [&](py::object, py::object drawn) {
        py::dict kw;
        kw["x"] = "x";
        kw["y"] = "y";
        kw["data"] = frame;
        kw["order"] = order;
        if (horizontal) kw["orient"] = "h";
        // seaborn still hands matplotlib its deprecated `vert`: that one warning is seaborn's
        // concern, not the user's.
        glue::ignoring_warning("vert: bool", [&] { G("sns").attr("boxplot")(**kw); });
        if (num.dates) date_axis(drawn, horizontal);
    }, !horizontal, horizontal);
    say_texts(number_name, num, n);
    return fig;
}

py::object scatter_plot(const Args& a) {
    py::object self = a.self();
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    const Numbers nx = numbers_of(present_column(self, name0, "feature_name0"), name0);
    const Numbers ny = numbers_of(present_column(self, name1, "feature_name1"), name1);
    py::object x = nx.values, y = ny.values;
    const std::size_t n = py::len(x);
    // A point needs both values: matplotlib skips missing numbers but cannot place a missing text.
    py::object both = present_rows(x) & present_rows(y);
    if (!glue::truth(both.attr("all")())) {
        x = x[both];
        y = y[both];
    }
    if (py::len(x) == 0) return say(no_row_of_both(name0, name1));
    py::object fig = leaf_figure(a, nx.label, ny.label, [&](py::object plt, py::object drawn) {
        plt.attr("scatter")(x, y);
        if (nx.dates) date_axis(drawn, true);
        if (ny.dates) date_axis(drawn, false);
    });
    say_texts(name0, nx, n);
    if (!glue::eq(name0, name1)) say_texts(name1, ny, n);
    return fig;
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
    // The values array forgets an ordered category's order: kept by the column's position.
    py::dict orders;
    py::object categorical = G("pd").attr("CategoricalDtype");
    py::list dtypes(data.attr("dtypes"));
    for (std::size_t i = 0; i < dtypes.size(); ++i)
        if (py::isinstance(dtypes[i], categorical) && glue::truth(dtypes[i].attr("ordered")))
            orders[py::int_(i)] = dtypes[i].attr("categories").attr("tolist")();
    if (!orders.empty()) self.attr("_orders") = orders;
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
