// The leaf plots of one or two features: histogram with density curve, bars of value
// counts, stacked bars, box plots and scatter.
//
// Their labels are fitted to the figure in label_fitting.cpp; a category column's levels, folded
// onto what a view draws, come from levels.cpp; a column read as numbers and the sentences under
// a figure from leaf_numbers.cpp; the views of a Dask frame from leaf_dask.cpp.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "glue/widget_areas.hpp"
#include "glue/checks.hpp"
#include "glue/html.hpp"
#include "dask_views.hpp"
#include "describer.hpp"
#include "label_fitting.hpp"
#include "leaf_parts.hpp"
#include "levels.hpp"
#include "module.hpp"
#include "plot_docs.hpp"
#include "shared/unavailable.hpp"
#include "orvex/core/profile.hpp"

namespace orvex::profiling {

namespace {

py::object column(py::object self, py::object idx) {
    py::object data = self.attr("data");
    return glue::column_at(data, idx);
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

// The named column's levels, in their order.
Levels column_levels(py::object self, py::object name, const char* what, bool with_codes) {
    return category_levels(self, name, what, present_column(self, name, what), with_codes);
}

// The named column's levels, their counts in rows: of the rows at hand in memory (fc.wc the
// column, unweighted); of a Dask frame's distinct values weighted by their rows (dask_levels).
Levels levels_of_rows(py::object self, py::object name, const char* what, FrequentColumn& fc, std::size_t most) {
    if (!dask_frame(self).is_none()) return dask_levels(self, name, what, fc, most);
    py::object x = present_column(self, name, what);
    fc.wc = {.col = x, .w = py::none(), .n = static_cast<int64_t>(py::len(x))};
    return category_levels(self, name, what, x, false);
}

// Values on an axis of numbers that are texts (no number to read among them) stand as
// categories there, as matplotlib would set them, but bounded as the bars are: each value at
// its level's place, beyond `most` places the rarest levels one, "other". The values hold no
// missing one.
struct Placed {
    py::object at;  // each value's place
    py::list texts;
};

std::optional<Placed> as_categories(py::object self, py::object name, const char* what, py::object values,
                                    std::size_t most) {
    const char k = kind_of(values);
    if ((k != 'O' && k != 'U' && k != 'S') || !glue::failure_of([&] { values.attr("astype")(glue::builtin("float")); }))
        return std::nullopt;
    const Levels l = category_levels(self, name, what, values, true);
    auto [at, texts] = level_places(l, most);
    return Placed{.at = glue::index_array(at)[G("np").attr("asarray")(l.c.codes)], .texts = texts};
}

py::object leaf_init(const Args& a) {
    keep_values_and_columns(a.self(), a["data"]);
    // A Dask frame is read where it lies, one pass per view: its column names are kept.
    if (glue::is_dask(a["data"])) a.self().attr("_dask") = a["data"];
    return py::none();
}

// A leaf that reads rows one by one refuses a Dask frame in one sentence.
void refuse_dask_leaf(py::object self, const char* view) {
    if (dask_frame(self).is_none()) return;
    throw py::value_error(std::string(view) +
                          " does not read a Dask frame; on Dask frames the histogram, the bars, the box plots (of a "
                          "bounded sample), the two-feature histogram of two numeric features and the correlations are "
                          "drawn");
}

// Why no density can be fitted to the present values x (`rows` rows, each value standing for its
// weight's rows where weights are given), told after the sentence so that the user knows what
// to mend: no values, text, infinite values, a single value. Found before any fit, so that no
// library warns of a computation on such values. `values` names them; `floats` gets x as floats.
// The same from counts: `rows` numbers, `infinite` of them infinite, `equal` whether all are.
std::optional<std::string> unfit_counts(std::size_t rows, std::size_t infinite, bool equal, const char* values) {
    if (rows == 0) return "the feature has no values";
    if (infinite == rows) return "all " + counted(rows) + " " + values + " are infinite";
    if (infinite) return counted(infinite) + " of " + counted(rows) + " " + values + (infinite == 1 ? " is " : " are ") + "infinite";
    if (equal) return rows == 1 ? "it has a single value" : "all " + counted(rows) + " " + values + " are equal";
    return std::nullopt;
}

std::optional<std::string> unfit_reason(py::object x, py::handle w, std::size_t rows, const char* values, py::object& floats) {
    if (rows == 0) return unfit_counts(rows, 0, false, values);
    if (glue::failure_of([&] { floats = x.attr("astype")(glue::builtin("float")); }))
        return std::string("its values are not numbers");
    const std::size_t infinite = rows_where(G("np").attr("isinf")(floats), w);
    return unfit_counts(rows, infinite, !infinite && glue::eq(G("np").attr("min")(floats), G("np").attr("max")(floats)), values);
}

// The points the density curve is drawn at, over the values' range.
constexpr std::size_t kDensityPoints = 100;

// The density of the present values at `grid`: scipy's kernel density of the rows at hand,
// or the core's of distinct values weighted by their rows, with the same bandwidth rule.
py::object density_at(py::object floats, py::handle w, py::object grid) {
    if (w.is_none()) return G("gaussian_kde")(floats)(grid);
    const glue::F64Array xs = glue::as_f64(floats), g = glue::as_f64(grid);
    const I64Array ws(py::reinterpret_borrow<py::object>(w));
    const double h = core::weighted_scott_bandwidth(glue::span_of(xs), glue::span_of(ws));
    return glue::value_array(core::weighted_density(glue::span_of(xs), glue::span_of(ws), h, glue::span_of(g)));
}

// A Dask frame's numbers past the distinct cap: the histogram drawn from their merged bins, the
// density from its merged sums, the missing values told as for the rows at hand.
py::object merged_histogram(const Args& a, py::object name, const describing::MergedBins& b) {
    const auto n = static_cast<std::size_t>(b.n), missing = static_cast<std::size_t>(b.missing);
    const Numbers num{.values = py::none(), .label = name, .examples = py::list()};
    std::optional<std::string> reason;
    if (n > 0 && missing == n)
        reason = "all " + counted(n) + " values are missing";
    else if ((reason = unfit_counts(n - missing, static_cast<std::size_t>(b.infinite), !(b.lo < b.hi),
                                    missing ? "present values" : "values")) && missing)
        *reason += "; " + missing_words(missing, n, num);
    if (reason) return say(shared::unavailable_text("this feature", *reason));
    py::object edges = glue::value_array(b.edges);
    py::object lefts = edges[py::slice(0, static_cast<py::ssize_t>(b.edges.size()) - 1, 1)];
    py::object fig = leaf_figure(a, name, py::object(), [&](py::object plt) {
        plt.attr("hist")(lefts, py::arg("bins") = edges, py::arg("density") = true, py::arg("weights") = glue::index_array(b.counts));
        plt.attr("plot")(glue::value_array(b.points), glue::value_array(b.density), py::arg("color") = "red",
                         py::arg("linestyle") = "dashed");
    });
    if (missing) say(missing_words(missing, n, num) + "; the figure shows the other " + counted(n - missing) + ".");
    return fig;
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
    WeightedColumn wc;
    if (py::object frame = dask_frame(self); !frame.is_none()) {
        refuse_weighted_bins(bins);
        HistogramColumn hc = dask_histogram_column(frame, self.attr("columns")[column_of(self, name, "feature_name")], bins,
                                                   kDensityPoints);
        if (hc.merged) return merged_histogram(a, name, *hc.merged);
        wc = hc.wc;
    } else {
        wc = column_rows(self, name, "feature_name");
    }
    const Numbers num = numbers_of(wc.col, name, wc.w);
    py::object x = num.values, w = wc.w;
    const auto n = static_cast<std::size_t>(wc.n);
    py::object absent = G("np").attr("asarray")(G("pd").attr("isna")(x), py::arg("dtype") = py::str("bool"));
    const std::size_t missing = rows_where(absent, w);
    if (missing) {
        py::object present = absent.attr("__invert__")();
        x = x[present];
        if (!w.is_none()) w = w[present];
    }
    std::optional<std::string> reason;
    py::object floats;
    if (n > 0 && missing == n)
        reason = "all " + counted(n) + " values are missing";
    else if ((reason = unfit_reason(x, w, n - missing, missing ? "present values" : "values", floats)) && missing)
        *reason += "; " + missing_words(missing, n, num);
    py::object grid, density;
    if (!reason) {
        grid = G("np").attr("linspace")(floats.attr("min")(), floats.attr("max")(), kDensityPoints);
        if (auto fit_error = glue::failure_of([&] { density = density_at(floats, w, grid); })) reason = *fit_error;
    }
    if (reason) return say(shared::unavailable_text("this feature", *reason));
    py::object fig = leaf_figure(a, num.label, py::object(), [&](py::object plt, py::object drawn) {
        plt.attr("hist")(floats, py::arg("bins") = bins, py::arg("density") = true, py::arg("weights") = w);
        plt.attr("plot")(grid, density, py::arg("color") = "red", py::arg("linestyle") = "dashed");
        if (num.dates) date_axis(drawn, true);
    });
    if (missing) say(missing_words(missing, n, num) + "; the figure shows the other " + counted(n - missing) + ".");
    return fig;
}

// One bar per count at the places 0, 1, ..., pyplot's width apart; labelled after, as texts
// matplotlib would try each as a date. pyplot fits the axes' limits to each bar in turn, a
// third of the time of a thousand bars: they are made empty, which that fit passes over, then
// sized, and the limits fit once.
void draw_bars(py::object plt, py::object counts) {
    constexpr double kWidth = 0.8;
    const I64Array heights(counts);
    const std::size_t n = static_cast<std::size_t>(heights.size());
    py::object bars = plt.attr("bar")(G("np").attr("arange")(n), 0, py::arg("width") = 0);
    int64_t top = 0;
    std::size_t i = 0;
    for (py::handle bar : bars) {
        if (i == n) throw std::logic_error("pyplot made one bar per count");
        const int64_t h = heights.at(static_cast<py::ssize_t>(i));
        bar.attr("set_bounds")(static_cast<double>(i) - kWidth / 2, 0, kWidth, h);
        // The bars lie inside the axes: the layout need not measure each of a thousand.
        bar.attr("set_in_layout")(false);
        top = std::max(top, h);
        ++i;
    }
    if (n == 0) return;
    py::object ax = plt.attr("gca")();
    ax.attr("update_datalim")(py::make_tuple(py::make_tuple(-kWidth / 2, 0),
                                             py::make_tuple(static_cast<double>(n - 1) + kWidth / 2, top)));
    ax.attr("autoscale_view")();
}


// Said under a Dask frame's bars of a column past the distinct cap, where values are folded.
static std::string past_cap_words(py::handle name, std::size_t levels, const core::Folded& f) {
    if (!f.other) return "";
    auto counted = [](std::size_t k) { return std::string(py::str("{:,}").format(k)); };
    return "Feature " + glue::repr_text(name) + ": " + counted(levels) + " distinct values, more than the figure sets " +
           "apart, so it shows the " + counted(f.kept.size()) + " most frequent and sums the other " +
           counted(levels - f.kept.size()) + " as one \"other\".";
}

py::object bar_plot(const Args& a) {
    py::object self = a.self();
    py::object name = a["feature_name"];
    FrequentColumn fc;
    // Past a Dask frame's distinct cap, one value more than the widest figure sets apart is
    // counted of the most frequent: enough to fold them as all of them fold.
    Levels l = levels_of_rows(self, name, "feature_name", fc, kMostBars + 1);
    const std::size_t levels = fc.past ? static_cast<std::size_t>(fc.unique) + (l.missing ? 1 : 0) : py::len(l.texts);
    // More values than the widest figure shows apart: the rarest are summed into "other".
    const core::Folded f = folded(l.c, fc.past ? legible_bound(levels, fc.wc.n, kMostBars) : legible_bound(l, kMostBars));
    const std::vector<std::size_t> order = drawn_order(l, f);
    py::list texts = f.other ? folded_texts(l, f, order) : l.texts;
    std::vector<int64_t> folded_rows = folded_counts(l, f, order);
    int64_t shown = 0;
    if (fc.past && f.other) {  // the values not counted are rows of "other" too
        for (int64_t c : folded_rows) shown += c;
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == f.kept.size()) folded_rows[i] += fc.wc.n - shown;
    }
    py::object counts = f.other ? py::object(glue::index_array(folded_rows)) : l.c.counts;
    py::object fig = leaf_figure(a, name, py::object(), [&](py::object plt, py::object fig) {
        draw_bars(plt, counts);
        category_axis(fig, plt.attr("gca")(), true, texts);
    });
    if (!fc.past) say_categories(name, fc.wc.col, fc.wc.w);
    const std::string folding = fc.past ? past_cap_words(name, levels, f) : nearly_distinct_words(name, l, kMostBars);
    if (!folding.empty()) say(folding);
    return fig;
}

py::object stackbar_plot(const Args& a) {
    py::object self = a.self();
    refuse_dask_leaf(self, "StackbarPlot");
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    Levels positions = column_levels(self, name0, "feature_name0", true);
    Levels levels = column_levels(self, name1, "feature_name1", true);
    const core::Folded fl = folded(levels.c, kMaxLevels), fp = folded(positions.c, kMaxBars);
    // All pairs counted in one pass over the rows: row l holds level l's count at each position.
    const std::size_t np_ = fp.size(), nl = fl.size();
    const I32Array level_codes(levels.c.codes), position_codes(positions.c.codes);
    std::vector<int64_t> counts = core::pair_counts(glue::span_of(position_codes), fp, glue::span_of(level_codes), fl);
    if (counts.size() != nl * np_) throw std::logic_error("the pair counts need one count per level and position");
    const std::vector<std::size_t> lo = drawn_order(levels, fl), po = drawn_order(positions, fp);
    const py::list level_texts = folded_texts(levels, fl, lo);
    py::object x = G("np").attr("array")(folded_texts(positions, fp, po), py::arg("dtype") = py::str("str"));
    return leaf_figure(a, name0, py::str("count"), [&](py::object plt, py::object fig) {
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
        const double width = side_of(fig, true);
        fit_labels(fig, ax, true);
        level_legend(fig, ax, bars, level_texts, name1, width);
    });
}

// Said where no row holds a value of both features.
std::string no_row_of_both(py::object name0, py::object name1) {
    return shared::unavailable_text("features " + glue::repr_text(name0) + " and " + glue::repr_text(name1),
                                    "no row holds a value of both");
}


// The boxes of the rows `self` reads.
py::object boxes(const Args& a, py::object self, bool horizontal) {
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    py::object x = present_column(self, name0, "feature_name0");
    py::object y = present_column(self, name1, "feature_name1");
    // The numbers' side read as numbers (dates as day numbers with date labels); the
    // categories (x of the vertical boxes, y of the horizontal ones) as the bars label them,
    // in their order, the missing values one "(missing)" box after the others.
    py::object number_name = horizontal ? name0 : name1;
    const Numbers num = numbers_of(horizontal ? x : y, number_name);
    const Levels levels = horizontal ? category_levels(self, name1, "feature_name1", y, true)
                                     : category_levels(self, name0, "feature_name0", x, true);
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
    const std::optional<Placed> value_levels =
        as_categories(self, number_name, horizontal ? "feature_name0" : "feature_name1", numbers,
                      horizontal ? kMostBars : kMostRows);
    if (value_levels) numbers = value_levels->at;
    auto [at, shown] = level_places(levels, legible_bound(levels, kMostBoxes));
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
        if (value_levels) category_axis(drawn, drawn.attr("gca")(), horizontal, value_levels->texts);
    }, !horizontal, horizontal);
    say_texts(number_name, num, n);
    const std::string folding = nearly_distinct_words(horizontal ? name1 : name0, levels, kMostBoxes);
    if (!folding.empty()) say(folding);
    return fig;
}

// Box plots draw each row: of a Dask frame, a bounded sample's.
py::object box_plot(const Args& a, bool horizontal) {
    const DrawnRows rows = drawn_rows(a, horizontal ? "BoxHorizontalPlot" : "BoxVerticalPlot");
    py::object drawn = boxes(a, rows.leaf, horizontal);
    rows.say_sample();
    return drawn;
}

// The rows of x that hold a value matplotlib can place: present, and finite where x holds
// numbers (also as general objects; texts stand as categories).
py::object placeable_rows(py::object x) {
    py::object rows = present_rows(x);
    py::object numbers;
    if (!glue::failure_of([&] { numbers = x.attr("astype")(glue::builtin("float")); }))
        rows = rows & G("np").attr("isfinite")(numbers).attr("__or__")(G("np").attr("isnan")(numbers));
    return rows;
}

// "feature 'a': 30 of 400 values are missing, 5 of 400 values are infinite", or "" when every
// value of x can be placed.
std::string left_out_of(py::object name, py::object x, const Numbers& num) {
    const std::size_t n = py::len(x);
    const std::size_t missing = n - count_true(present_rows(x));
    const std::size_t infinite = count_true(present_rows(x)) - count_true(placeable_rows(x));
    std::string words;
    if (missing) words = missing_words(missing, n, num);
    if (infinite)
        words += (words.empty() ? "" : ", ") + counted(infinite) + " of " + counted(n) +
                 (infinite == 1 ? " values is" : " values are") + " infinite";
    return words.empty() ? words : "feature " + glue::repr_text(name) + ": " + words;
}

// Cells of the two-feature histogram that stands for a scatter of a Dask frame, per side.
constexpr int kPairBins = 40;

// Two numeric features of a Dask frame: every row counted into a two-feature histogram, where
// a scatter would draw each one.
py::object dask_pair_view(const Args& a) {
    py::object self = a.self();
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    py::object columns = self.attr("columns");
    const PairHistogram h =
        dask_pair_histogram(dask_frame(self), columns[column_of(self, name0, "feature_name0")],
                            columns[column_of(self, name1, "feature_name1")], kPairBins);
    if (h.rows == 0) return say(no_row_of_both(name0, name1));
    py::object np = G("np");
    py::object counts = np.attr("ma").attr("masked_equal")(h.counts.attr("T"), 0);  // an empty cell stays blank
    py::object fig = leaf_figure(a, name0, name1, [&](py::object plt, py::object drawn) {
        py::object mesh = plt.attr("pcolormesh")(h.x_edges, h.y_edges, counts, py::arg("cmap") = "Blues");
        drawn.attr("colorbar")(mesh, py::arg("label") = "rows");
    });
    const std::string size = std::to_string(kPairBins) + " x " + std::to_string(kPairBins);
    std::string words = "A two-feature histogram (" + size + " cells) of the " + counted(static_cast<std::size_t>(h.rows)) +
                        " rows of the Dask frame that hold both values";
    if (h.rows < h.n) words += " (" + counted(static_cast<std::size_t>(h.n - h.rows)) + " of " +
                               counted(static_cast<std::size_t>(h.n)) + " rows miss one or hold an infinite one)";
    say(words + ": every row counted, where a scatter would draw each.");
    return fig;
}

py::object scatter_plot(const Args& a) {
    if (!dask_frame(a.self()).is_none()) return dask_pair_view(a);
    py::object self = a.self();
    py::object name0 = a["feature_name0"], name1 = a["feature_name1"];
    const Numbers nx = numbers_of(present_column(self, name0, "feature_name0"), name0);
    const Numbers ny = numbers_of(present_column(self, name1, "feature_name1"), name1);
    py::object x = nx.values, y = ny.values;
    // A point needs both values, finite: matplotlib skips missing and infinite numbers without a
    // word and cannot place a missing text. The rows left out are told under the figure, as the
    // histogram tells its missing values.
    std::string left_out = left_out_of(name0, x, nx);
    if (!glue::eq(name0, name1)) {
        const std::string other = left_out_of(name1, y, ny);
        left_out += (left_out.empty() || other.empty() ? "" : "; ") + other;
    }
    py::object both = placeable_rows(x) & placeable_rows(y);
    if (!glue::truth(both.attr("all")())) {
        x = x[both];
        y = y[both];
    }
    if (py::len(x) == 0) return say(no_row_of_both(name0, name1));
    // Texts stand as categories, as many as the largest figure sets apart along their axis.
    const std::optional<Placed> cx = as_categories(self, name0, "feature_name0", x, kMostBars);
    const std::optional<Placed> cy = as_categories(self, name1, "feature_name1", y, kMostRows);
    py::object fig = leaf_figure(a, nx.label, ny.label, [&](py::object plt, py::object drawn) {
        plt.attr("scatter")(cx ? cx->at : x, cy ? cy->at : y);
        if (nx.dates) date_axis(drawn, true);
        if (ny.dates) date_axis(drawn, false);
        if (cx) category_axis(drawn, drawn.attr("gca")(), true, cx->texts);
        if (cy) category_axis(drawn, drawn.attr("gca")(), false, cy->texts);
    });
    if (!left_out.empty()) {
        left_out.front() = 'F';  // "feature" opens the sentence
        say(left_out + "; the figure shows the other " + counted(py::len(x)) + (py::len(x) == 1 ? " row." : " rows."));
    }
    return fig;
}

// A leaf plot class with its constructor and its plot method.
void leaf_class(py::module_& m, const char* name, const char* doc, const char* plot, glue::Impl impl,
                const char* plot_doc) {
    py::object cls = glue::new_class(m, name, py::tuple(), doc);
    glue::def_method(cls, "__init__(self, data=None)", leaf_init);
    glue::def_view(cls, plot, std::move(impl), plot_doc);
}

}  // namespace

void register_leaf_plots(py::module_& m) {
    const char* one = "plot(self, bins=10, feature_name=None, figsize=(8, 6))";
    const char* pair = "plot(self, feature_name0=None, feature_name1=None, figsize=(8, 6))";
    leaf_class(m, "_HisDensityPlot", nullptr, one, hist_density_plot, nullptr);
    leaf_class(m, "BarPlot", kBarDoc, one, bar_plot, kBarPlotDoc);
    leaf_class(m, "StackbarPlot", kStackbarDoc, pair, stackbar_plot, kStackbarPlotDoc);
    leaf_class(m, "BoxVerticalPlot", kBoxVerticalDoc, pair, [](const Args& a) { return box_plot(a, false); },
               kBoxVerticalPlotDoc);
    leaf_class(m, "BoxHorizontalPlot", kBoxHorizontalDoc, pair, [](const Args& a) { return box_plot(a, true); },
               kBoxHorizontalPlotDoc);
    leaf_class(m, "ScatterPlot", kScatterDoc, pair, scatter_plot, kScatterPlotDoc);
}

}  // namespace orvex::profiling
