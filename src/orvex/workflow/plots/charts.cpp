// The three chart classes: horizontal bars (plain, centred, with stems), a main effect
// above its density strip, and a pair effect as a heat map. Each call draws one figure
// and shows it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "charts.hpp"
#include "glue/figure.hpp"
#include "glue/label_fit.hpp"
#include "glue/arrays.hpp"
#include "glue/py.hpp"
#include "shared/levels.hpp"

namespace orvex::plots {

namespace {

using glue::Args;
using glue::G;

// Draws bar, effect and heat-map figures through matplotlib and exposes them as three Python
// classes. A plot call first turns its arguments into plain Python lists and compares their
// lengths; a lambda handed to glue::figure then fills the axes. PlotHBar keeps nothing between
// calls, while PlotEffect and PlotHeatmap store constructor arguments on the Python object and
// read them back when drawing. plt, np and gridspec are looked up by name through G, so the module
// has to bind them before a chart is drawn.
py::object plt() { return G("plt"); }
py::object np() { return G("np"); }

// A Python list of the items of a sequence (None stays None); ValueError naming `what`
// when it is not one.
py::list items_of(py::handle seq, const char* what) {
    // None reads as an empty list, so an omitted argument and an empty one look the same
    // afterwards. A caller that must tell them apart tests is_none first, as bars_of does for
    // value.
    if (seq.is_none()) return py::list();
    // A str passes PySequence_Check, so it needs its own test; without it "abc" would go through
    // as the one-item list ["abc"].
    if (py::isinstance<py::str>(seq) || (!PySequence_Check(seq.ptr()) && !glue::has_attr(seq, "__iter__")))
        throw py::value_error(std::string(what) + " must be a sequence, not '" + glue::qualified_type_name(seq) + "'");
    // dtype object keeps numbers as numbers when texts stand beside them, where numpy would
    // otherwise turn them all into text. ravel flattens nested input: [[1, 2], [3, 4]] gives [1,
    // 2, 3, 4].
    return py::list(np().attr("asarray")(seq, py::arg("dtype") = "object").attr("ravel")().attr("tolist")());
}

// The labels of a sequence as str(label), one per item: a list or tuple is read item by
// item (a name may itself be a tuple), an array flattened as items_of does.
py::list labels_of(py::handle seq, const char* what) {
    // None and arrays share the path of items_of, so None gives no labels and a two-dimensional
    // array gives one label per cell.
    if (seq.is_none() || py::isinstance(seq, np().attr("ndarray"))) {
        py::list out;
        for (auto v : items_of(seq, what)) out.append(py::str(v));
        return out;
    }
    // A bare string is iterable too: "age" would otherwise become the three labels a, g and e.
    if (py::isinstance<py::str>(seq) || !glue::has_attr(seq, "__iter__"))
        throw py::value_error(std::string(what) + " must be a sequence, not '" + glue::qualified_type_name(seq) + "'");
    py::list out;
    // Plain iteration keeps a tuple name whole: [("a", "b"), "c"] gives two labels, where the
    // flattening in items_of could split the tuple up.
    for (auto v : seq) out.append(py::str(v));
    return out;
}

// Guards lists that are later read by a common index or handed to matplotlib as pairs. The message
// carries both names and sizes, such as "X and height must have the same length, got 3 and 2".
void same_length(const py::list& a, const char* what_a, const py::list& b, const char* what_b) {
    if (a.size() != b.size())
        throw py::value_error(std::string(what_a) + " and " + what_b + " must have the same length, got " +
                              std::to_string(a.size()) + " and " + std::to_string(b.size()));
}

// Python's "{:.4g}" of a float: C's %.4g gives the same digits, "inf" and "-0" alike.
std::string text_of(py::handle v) {
    if (glue::is_number(v)) {
        const double d = glue::as_double(v);
        // NaN becomes an empty text, which draw_bars takes as a sign to leave out the brackets
        // after the label.
        if (std::isnan(d)) return "";
        // The longest results, such as "-1.235e-308", have 11 characters, so 32 bytes leave ample
        // room for the terminator.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.4g", d);
        return buf;
    }
    // Anything that is not a number keeps its own str, so category names pass through unshortened.
    return py::str(v);
}

// np.arange(n): the bar positions 0 .. n-1.
py::array_t<int64_t> positions(size_t n) {
    std::vector<int64_t> pos(n);
    std::iota(pos.begin(), pos.end(), int64_t{0});
    return glue::index_array(pos);
}

// "<feature> (importance 0.123)" when the importance is a number, else the feature; a long
// name shortened in the middle, so the title fits the figure.
py::str chart_title(py::handle feature, py::handle importance, bool pair = false) {
    std::string t = feature.is_none() ? "" : std::string(glue::name_label(feature));
    // Reads items 0 and 1, so pair may be set only for a feature that holds two names;
    // heatmap_plot passes the result of is_name_pair.
    if (pair) t = glue::pair_label(feature[py::int_(0)], feature[py::int_(1)]);
    // An importance that is not a number is left out without an error. The space is added only
    // after a name: "age" with 0.4 gives "age (importance 0.4)", and no feature gives "(importance
    // 0.4)".
    if (!importance.is_none() && glue::is_number(importance))
        t += (t.empty() ? "" : " ") + std::string("(importance ") + text_of(importance) + ")";
    return py::str(t);
}

// ---- PlotHBar ------------------------------------------------------------------------

struct Bars {
    // Index i means the same bar in each filled list. values stays empty unless has_value is set,
    // and the two stem lists stay empty unless has_stems is set, so test the flag before indexing.
    py::list labels, heights, values, stem0, stem1;
    bool has_value = false, has_stems = false;
};

// Collects and checks the series of one chart before a figure exists. stems is true only for
// plot_stem, whose signature alone has stem_value0 and stem_value1.
Bars bars_of(const Args& a, bool stems) {
    Bars b;
    b.labels = labels_of(a["X"], "X");
    b.heights = items_of(a["height"], "height");
    same_length(b.labels, "X", b.heights, "height");
    // Heights are converted with as_double while drawing, so a non-number is refused here with its
    // repr. The values beside the labels have no such check, because text_of can also write texts.
    for (auto h : b.heights)
        if (!glue::is_number(h)) throw py::value_error("height must hold numbers, got " + glue::repr_text(h));
    // The flag is taken from the argument and not from the list: value=[] with three labels is a
    // length error, while value=None means no suffixes.
    b.has_value = !a["value"].is_none();
    if (b.has_value) {
        b.values = items_of(a["value"], "value");
        same_length(b.labels, "X", b.values, "value");
    }
    // Both stems are required in this form. A stem left at None reads as an empty list and fails
    // the length check, unless X is empty as well.
    if (stems) {
        b.has_stems = true;
        b.stem0 = items_of(a["stem_value0"], "stem_value0");
        b.stem1 = items_of(a["stem_value1"], "stem_value1");
        same_length(b.labels, "X", b.stem0, "stem_value0");
        same_length(b.labels, "X", b.stem1, "stem_value1");
    }
    return b;
}

// Bars from bottom to top in the given order; centred on zero in two colours when asked.
void draw_bars(const Args& a, const Bars& b) {
    const bool centred = glue::truth(a["mid_center"]);
    glue::figure(plt(), a["figsize"], [&](py::object fig) {
        py::object ax = fig.attr("add_subplot")(1, 1, 1);
        const size_t n = b.labels.size();
        py::list ticks, colors;
        // Largest finite absolute value among bars and stems; it sets the symmetric x limits of
        // the centred form.
        double reach = 0.0;
        // Long names shortened in the middle, measured in the tick labels' font, to at most
        // two fifths of the figure's width with their values: the bars keep the rest.
        const double font_pt = glue::as_double(
            py::module_::import("matplotlib.font_manager")
                .attr("FontProperties")(py::arg("size") = plt().attr("rcParams")["ytick.labelsize"])
                .attr("get_size_in_points")());
        // 72 points make an inch, so the default width of 8 inches gives 0.38 * 8 * 72 = 218.88
        // points for a label together with its value.
        const double room_pt = 0.38 * glue::as_double(fig.attr("get_size_inches")()[py::int_(0)]) * 72.0;
        std::vector<std::string> suffixes(n);
        double widest_suffix = 0.0;
        // has_value sits in the loop condition because values is empty without it; the suffixes
        // then stay empty strings and the width reserved for them stays 0.
        for (size_t i = 0; i < n && b.has_value; ++i) {
            const std::string v = text_of(b.values[i]);
            if (v.empty()) continue;
            suffixes[i] = " (" + v + ")";
            widest_suffix = std::max(widest_suffix, glue::figure_text_px(py::str(suffixes[i]), font_pt));
        }
        // The widest suffix is set aside for all names, so every label gets the same limit. The
        // floor of four font sizes keeps some of the name readable: with a 10-point font, 218.88
        // less a suffix of 200 would leave 18.88, and 40 is used instead.
        const py::list names = glue::fitted_labels(b.labels, std::max(room_pt - widest_suffix, 4 * font_pt), font_pt);
        for (size_t i = 0; i < n; ++i) {
            const double h = glue::as_double(b.heights[i]);
            // An infinite height must not enter reach, since matplotlib refuses infinite axis
            // limits.
            if (std::isfinite(h)) reach = std::max(reach, std::abs(h));
            ticks.append(std::string(py::str(names[i])) + suffixes[i]);
            // Zero counts as positive. A NaN height fails the comparison and takes neg_color.
            // Without mid_center one fixed colour serves all the bars.
            colors.append(centred ? (h >= 0 ? a["pos_color"] : a["neg_color"]) : py::object(py::str("#3498db")));
        }
        // Bars, stems and ticks all use these positions, which keeps each label level with its
        // bar.
        py::object pos = positions(n);
        ax.attr("barh")(pos, b.heights, py::arg("color") = colors, py::arg("height") = 0.6);
        // Each stem series just below or above its bar, as lines from zero ending in dots.
        struct Stem {
            // A reference into b, which outlives the loop; do not keep a Stem beyond it.
            const py::list& values;
            // Offset along the y axis. A bar of height 0.6 reaches 0.3 to either side of its
            // position, so 0.15 puts the stem halfway between the bar's middle and its edge.
            double shift;
            const char* color;
        };
        if (b.has_stems) {
            for (const Stem& s : {Stem{b.stem0, -0.15, "#34495e"}, Stem{b.stem1, 0.15, "#95a5a6"}}) {
                // numpy adds the shift to each position: 0, 1, 2 with -0.15 become -0.15, 0.85,
                // 1.85.
                py::object at = pos + py::float_(s.shift);
                ax.attr("hlines")(at, 0, s.values, py::arg("color") = s.color);
                ax.attr("plot")(s.values, at, "o", py::arg("color") = s.color);
                // Stems can be longer than the bars, so they widen reach too; otherwise the
                // centred limits could cut off their dots. Items that are not finite numbers are
                // passed over.
                for (auto v : s.values)
                    if (glue::is_number(v) && std::isfinite(glue::as_double(v)))
                        reach = std::max(reach, std::abs(glue::as_double(v)));
            }
        }
        // Three bars give limits of -0.5 to 2.5, half a step beyond the outer positions. With no
        // bars the formula gives -0.5, equal to the lower limit, so 0.5 is the least allowed.
        const double top = std::max<double>(static_cast<double>(n) - 0.5, 0.5);
        // yticks comes before yticklabels because the labels are matched one to one with ticks
        // that are already fixed.
        ax.attr("set")(py::arg("yticks") = pos, py::arg("yticklabels") = ticks,
                       py::arg("ylim") = py::make_tuple(-0.5, top));
        if (centred) {
            ax.attr("axvline")(0, py::arg("color") = "black", py::arg("linewidth") = 0.8);
            // A tenth of space is left on both sides: a reach of 0.5 gives -0.55 to 0.55, with
            // zero in the middle. When reach is 0 both limits would coincide, so matplotlib's own
            // limits are left in place.
            if (reach > 0) ax.attr("set_xlim")(-1.1 * reach, 1.1 * reach);
        }
        if (!a["title"].is_none()) glue::label_axes(ax, {.title = a["title"], .title_size = 0});
    });
}

// Nothing is stored: each plot call brings all of its data, so one object can draw any number of
// unrelated charts.
py::object hbar_init(const Args&) { return py::none(); }

// bars_of runs while the argument is evaluated, so its errors are raised before draw_bars opens a
// figure.
py::object hbar_plot(const Args& a) {
    draw_bars(a, bars_of(a, false));
    return py::none();
}

// Takes the same path as hbar_plot, with the stem series read and checked as well.
py::object hbar_plot_stem(const Args& a) {
    draw_bars(a, bars_of(a, true));
    return py::none();
}

// ---- PlotEffect ----------------------------------------------------------------------

py::object effect_init(const Args& a) {
    // The name is kept on the Python object; effect_plot reads it back from there for the title at
    // each call.
    glue::keep_args(a, {"feature"});
    return py::none();
}

// The density strip: bars over bin edges (one more name than scores) or one bar per
// category position.
void draw_density(py::object ax, const py::list& names, const py::list& scores, bool by_position) {
    // Without scores the strip stays empty, and the names are not looked at, whatever their
    // number.
    if (scores.empty()) return;
    py::object x = names;
    py::dict style;
    // The names are not used in this form: the bars go to 0 .. n-1, the same positions as the
    // effect bars above them.
    if (by_position) {
        x = positions(scores.size());
    } else if (names.size() == scores.size() + 1) {
        // Each bar from its left edge to the next.
        glue::F64Array edges = glue::as_f64(names);
        // n + 1 edges make n bars, each as wide as its bin. Edges 0, 1, 3 with two scores give
        // left sides 0, 1 and widths 1, 2.
        const size_t n = scores.size();
        std::vector<double> left(edges.data(), edges.data() + n), widths(n);
        for (size_t i = 0; i < n; ++i) widths[i] = edges.data()[i + 1] - edges.data()[i];
        x = glue::value_array(left);
        style["width"] = glue::value_array(widths);
        // matplotlib centres bars on x by default, which would move each one half a bin to the
        // left of its edges.
        style["align"] = "edge";
    } else {
        // One name per score: the names themselves serve as x. Any other count raises ValueError
        // here, while the figure is being drawn.
        same_length(names, "density_names", scores, "scores");
    }
    style["color"] = "#95a5a6";
    // Bars over bin edges touch each other, so a white outline separates them; the other forms
    // keep the gaps of matplotlib's default width.
    if (style.contains("width")) style["edgecolor"] = "white";
    ax.attr("bar")(x, scores, **style);
}

// Draws the effect on the upper axes and the density below it, on a common x axis. The form
// follows from which arguments are given; feature_type is not read.
py::object effect_plot(const Args& a) {
    py::object self = a.self();
    // Either argument alone selects the bar form, and the other then reads as empty: two
    // categories without height raise a length error of 2 and 0.
    const bool bars = !a["categories"].is_none() || !a["height"].is_none();
    py::list categories, heights, xgrid, ygrid;
    if (bars) {
        categories = items_of(a["categories"], "categories");
        heights = items_of(a["height"], "height");
        same_length(categories, "categories", heights, "height");
    } else {
        // The curve form is also the fallback when nothing is given; two empty lists pass the
        // check and draw an empty curve.
        xgrid = items_of(a["xgrid"], "xgrid");
        ygrid = items_of(a["ygrid"], "ygrid");
        same_length(xgrid, "xgrid", ygrid, "ygrid");
    }
    py::list names = items_of(a["density_names"], "density_names");
    py::list scores = items_of(a["scores"], "scores");
    py::object title = chart_title(self.attr("feature"), a["importance"]);

    glue::figure(plt(), a["figsize"], [&](py::object fig) {
        // The effect gets four times the height of the density strip.
        py::object grid = G("gridspec").attr("GridSpec")(2, 1, py::arg("height_ratios") = glue::list_of({py::int_(4), py::int_(1)}),
                                                         py::arg("figure") = fig);
        std::vector<py::object> axes;
        for (int k : {0, 1}) axes.push_back(fig.attr("add_subplot")(grid[py::int_(k)]));
        // Bound only after both axes are in the vector: a push_back after this could move its
        // items and leave these references dangling.
        const py::object &top = axes[0], &strip = axes[1];
        if (bars) {
            // Shared by the effect bars, the ticks of both axes and, through equal numbering, the
            // strip, so category i stands in one column throughout.
            py::object pos = positions(categories.size());
            top.attr("bar")(pos, heights, py::arg("color") = "#3498db");
            top.attr("axhline")(0, py::arg("color") = "black", py::arg("linewidth") = 0.8);
            // One bar per category, labelled on the strip by the given tick labels or the categories.
            py::list labels;
            // Tick labels given by the caller replace the categories and must match them in
            // number; this is checked only in the bar form, since the curve form does not read
            // them.
            if (!a["xticks_label"].is_none()) {
                labels = labels_of(a["xticks_label"], "xticks_label");
                same_length(categories, "categories", labels, "xticks_label");
            } else {
                // Numeric categories are shortened to four significant digits, so 0.333333 is
                // labelled "0.3333".
                for (auto c : categories) labels.append(text_of(c));
            }
            // Both axes get the same ticks, but only the strip gets texts. matplotlib accepts an
            // empty label list for any number of ticks and shows none.
            for (const auto& [ax, text] : {std::pair{strip, labels}, std::pair{top, py::list()}})
                ax.attr("set_xticks")(pos, py::arg("labels") = text);
            draw_density(strip, names, scores, true);
        } else {
            top.attr("plot")(xgrid, ygrid, py::arg("color") = "#3498db");
            // The x scale is written once, under the strip, and not between the two plots.
            top.attr("set_xticklabels")(py::list());
            draw_density(strip, names, scores, false);
        }
        // Runs after both axes have been drawn, so the effect and the density both count towards
        // the common x range.
        glue::join_axis_limits(top, strip, "x");
        glue::label_axes(top, {.title = title, .ylabel = py::str("Effect"), .title_size = 0, .label_size = 0});
        glue::label_axes(strip, {.ylabel = py::str("Density"), .label_size = 0});
    }, {.tight_layout = false});
    return py::none();
}

// ---- PlotHeatmap ---------------------------------------------------------------------

py::object heatmap_init(const Args& a) {
    // heatmap_plot reads feature back for the title and the axis labels; mesh_grid plays no part
    // in the drawing.
    glue::keep_args(a, {"mesh_grid", "feature"});
    return py::none();
}

// Validates the matrix and the extent first, then works out the axis labels, and only then opens
// the figure.
py::object heatmap_plot(const Args& a) {
    py::object self = a.self();
    glue::F64Array mat = glue::as_f64(a["mat_value"]);
    // imshow would take a three-dimensional array of suitable shape as an image of colours, not as
    // effects, so the dimension is checked here.
    if (mat.ndim() != 2)
        throw py::value_error("mat_value must be a two-dimensional matrix, got " + std::to_string(mat.ndim()) +
                              " dimensions");
    // The order matters below: items 0 and 1 are the x limits, items 2 and 3 the y limits.
    py::list extent = items_of(a["extent"], "extent");
    if (extent.size() != 4)
        throw py::value_error("extent must hold four numbers (x low, x high, y low, y high), got " +
                              std::to_string(extent.size()));
    py::list limits;
    for (auto e : extent) limits.append(glue::number(e, "each extent value"));
    // The axes' labels: the pair's two names, or the two sides of a pair text "first x second".
    py::object feature = self.attr("feature");
    py::object xlabel, ylabel;  // null: no label
    // A pair is tested before a text, because only the pair form gives the two names without any
    // splitting.
    if (glue::is_name_pair(feature)) {
        xlabel = glue::name_label(feature[py::int_(0)]);
        ylabel = glue::name_label(feature[py::int_(1)]);
    } else if (py::isinstance<py::str>(feature)) {
        py::list parts = feature.attr("split")(" x ");
        // Exactly two parts are needed: "a x b" labels the axes a and b, while "a" or "a x b x c"
        // leaves both without a label, as the split would be missing or ambiguous.
        if (parts.size() == 2) {
            xlabel = glue::name_label(parts[0]);
            ylabel = glue::name_label(parts[1]);
        }
    }
    glue::figure(plt(), a["figsize"], [&](py::object fig) {
        py::object ax = fig.attr("add_subplot")(1, 1, 1);
        // The colours span the matrix's own minimum and maximum, so the middle colour is not
        // always zero: values from -0.2 to 0.3 put it at 0.05. With matplotlib's default origin,
        // row 0 is drawn at the top, next to the high y limit. aspect "auto" lets the map fill the
        // axes when the two features have very different ranges.
        py::object image = ax.attr("imshow")(mat, py::arg("extent") = limits, py::arg("aspect") = "auto",
                                             py::arg("cmap") = "RdBu_r", py::arg("interpolation") = "nearest");
        fig.attr("colorbar")(image, py::arg("ax") = ax);
        // axis_levels, where set: the levels of a coded feature on either axis, each code's
        // level at its tick (the centre of the code's band).
        py::object levels = glue::attr_or_none(self, "axis_levels");
        // The constructor does not set axis_levels, so whoever wants level names sets it on the
        // object before plotting. It must hold two entries, x first; another length is ignored.
        if (!levels.is_none() && py::len(levels) == 2) {
            // Regroups the extent by axis, so that index k picks x or y: 0, 1, 10, 20 gives lo 0,
            // 10 and hi 1, 20.
            const double lo[] = {glue::as_double(limits[0]), glue::as_double(limits[2])};
            const double hi[] = {glue::as_double(limits[1]), glue::as_double(limits[3])};
            for (int k : {0, 1})
                shared::label_codes(ax.attr(k == 0 ? "xaxis" : "yaxis"), py::list(levels[py::int_(k)]), lo[k], hi[k],
                                    k == 0);
        }
        glue::label_axes(ax, {.title = chart_title(feature, a["importance"], glue::is_name_pair(feature)), .xlabel = xlabel, .ylabel = ylabel,
                              .title_size = 0, .label_size = 0});
    }, {.tight_layout = false});
    return py::none();
}

}  // namespace

constexpr const char* kHBarDoc = R"doc(Horizontal bars, one per label, from bottom to top in the given order.

plot draws them (centred on zero in two colours with mid_center); plot_stem
adds two stem series. Each call draws and shows one figure.

Examples
--------
>>> from orvex.workflow.plots import PlotHBar
>>> bars = PlotHBar()
)doc";

// The arguments plot and plot_stem share, after each one's own.
constexpr const char* kBarArguments = R"doc(title : str or None, default None
    The figure's title.
mid_center : bool, default False
    Centre the axis on zero and colour each bar by its sign.
pos_color, neg_color : str, default '#e74c3c', '#27ae60'
    The colours of bars at or above zero and below it, with `mid_center`.
figsize : (Number, Number), default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn and shown.

Raises
------
ValueError
    The sequences differ in length, or a height is not a number.
)doc";

// register_charts joins this text with kBarArguments and the example. It has to end inside the
// Parameters section, because the shared arguments continue that list.
constexpr const char* kHBarPlot = R"doc(Draws one bar per label; a long label is shortened in the middle so the bars keep room.

Parameters
----------
X : Names
    The labels, bottom to top.
height : list of Number
    The bar lengths, one per label.
value : list of Number or None, default None
    A number shown beside each label, as "label (value)".
)doc";

// Opens with an empty line, which parts the Examples heading from the Raises section that ends
// kBarArguments.
constexpr const char* kHBarPlotExample = R"doc(
Examples
--------
>>> bars.plot(X=["a", "b", "c"], height=[0.5, -0.2, 0.3], title="Effects", mid_center=True)
)doc";

// Also continued by kBarArguments, so it too stops after its last own parameter.
constexpr const char* kHBarStem = R"doc(Draws the bars with two stem series, just below and just above each bar.

Parameters
----------
X : Names
    The labels, bottom to top.
height : list of Number
    The bar lengths, one per label.
value : list of Number or None, default None
    A number shown beside each label, as "label (value)".
stem_value0, stem_value1 : list of Number
    The two stem series, one value per label, each drawn as a line from zero ending in a dot.
)doc";

constexpr const char* kHBarStemExample = R"doc(
Examples
--------
>>> bars.plot_stem(X=["a", "b"], height=[0.5, -0.2], stem_value0=[0.4, -0.1], stem_value1=[0.6, -0.3])
)doc";

constexpr const char* kEffectDoc = R"doc(The main effect of one feature above the density of its values.

plot draws bars (categories and height) or a curve (xgrid and ygrid).

Parameters
----------
feature : str or None, default None
    The feature's name, the figure's title.

Examples
--------
>>> from orvex.workflow.plots import PlotEffect
>>> effect = PlotEffect(feature="age")
)doc";

// feature_type and xticks are described as accepted only: effect_plot reads neither.
constexpr const char* kEffectPlotDoc = R"doc(Draws the effect (bars or a curve) above a strip of the feature's density.

The bar form is taken when `categories` or `height` is given, the curve form otherwise.

Parameters
----------
feature_type : str
    The feature's kind as the caller names it ("numerical", "categorical"); the form drawn
    follows the arguments given.
importance : Number or None, default None
    Shown in the title as "(importance 0.123)".
categories, height : list or None, default None
    The bar form: one bar per category, its effect as height.
density_names, scores : list or None, default None
    The strip: bin edges (one more than scores) or one name per score, and the scores.
xgrid, ygrid : list of Number or None, default None
    The curve form: the effect ygrid at the points xgrid.
xticks : list or None, default None
    Accepted as the callers pass it; the ticks follow the categories.
xticks_label : Names or None, default None
    The bar form's tick labels, one per category (default: the categories).
figsize : (Number, Number), default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn and shown.

Raises
------
ValueError
    Sequences that belong together differ in length.

Examples
--------
>>> effect.plot("numerical", importance=0.4, xgrid=[0, 1, 2], ygrid=[-1, 0, 1],
...             density_names=[0, 1, 2], scores=[0.5, 0.5])
>>> effect.plot("categorical", categories=["a", "b"], height=[0.3, -0.3],
...             density_names=["a", "b"], scores=[0.6, 0.4])
)doc";

constexpr const char* kHeatmapDoc = R"doc(The effect of a pair of features as a heat map over their plane.

Parameters
----------
mesh_grid : Int, default 100
    The grid the caller evaluated the effect on (kept; the map draws the matrix given).
feature : (str, str), str or None, default None
    The pair: its two names, or a text "first x second"; the axes are labelled by them.

Examples
--------
>>> from orvex.workflow.plots import PlotHeatmap
>>> heatmap = PlotHeatmap(feature=("a", "b"))
)doc";

constexpr const char* kHeatmapPlotDoc = R"doc(Draws the matrix of effects over the pair's plane, with a colour bar.

Parameters
----------
extent : list of Number
    The plane's limits: x low, x high, y low, y high.
mat_value : array of shape (rows, columns)
    The effects, as `imshow` takes them.
importance : Number or None, default None
    Shown in the title as "(importance 0.123)".
figsize : (Number, Number), default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn and shown.

Raises
------
ValueError
    `mat_value` is not two-dimensional, or `extent` does not hold four numbers.

Examples
--------
>>> heatmap.plot_ravivedir([0, 1, 0, 1], [[0.1, -0.2], [0.3, 0.0]], importance=0.2)
)doc";

// Each signature text sets the names and defaults that the functions above look up as a["name"],
// so an argument must be renamed in both places.
void register_charts(py::module_& m) {
    py::object hbar = glue::new_class(m, "PlotHBar", py::tuple(), kHBarDoc);
    glue::def_method(hbar, "__init__(self)", hbar_init);
    glue::def_method(hbar,
                     "plot(self, X: Column, height, value: Any=None, title=None, mid_center=False, "
                     "pos_color='#e74c3c', "
                     "neg_color='#27ae60', figsize=(8, 6))",
                     hbar_plot, (std::string(kHBarPlot) + kBarArguments + kHBarPlotExample).c_str());
    // The stems default to None in the signature so that value can stay optional before them, but
    // bars_of still requires them for a non-empty X.
    glue::def_method(hbar,
                     "plot_stem(self, X: Column, height, value: Any=None, stem_value0: Any=None, "
                     "stem_value1: Any=None, title=None, "
                     "mid_center=False, pos_color='#e74c3c', neg_color='#27ae60', figsize=(8, 6))",
                     hbar_plot_stem, (std::string(kHBarStem) + kBarArguments + kHBarStemExample).c_str());

    py::object effect = glue::new_class(m, "PlotEffect", py::tuple(), kEffectDoc);
    glue::def_method(effect, "__init__(self, feature: Any=None)", effect_init);
    glue::def_method(effect,
                     "plot(self, feature_type: Any, importance: Any=None, categories: Any=None, height=None, "
                     "density_names: Any=None, "
                     "scores: Any=None, xgrid: Any=None, ygrid: Any=None, xticks: Any=None, xticks_label: Any=None, "
                     "figsize=(8, 6))",
                     effect_plot, kEffectPlotDoc);

    py::object heatmap = glue::new_class(m, "PlotHeatmap", py::tuple(), kHeatmapDoc);
    glue::def_method(heatmap, "__init__(self, mesh_grid=100, feature: Any=None)", heatmap_init);
    glue::def_view(heatmap, "plot_ravivedir(self, extent: Any, mat_value: Any, importance: Any=None, figsize=(8, 6))",
                     heatmap_plot, kHeatmapPlotDoc);
}

}  // namespace orvex::plots
