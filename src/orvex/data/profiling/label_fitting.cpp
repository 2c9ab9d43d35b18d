// The leaf plots' labels fitted to their figure: tick labels measured in the axis' font, the
// figure grown to hold them, then thinned; the stacked bars' legend.
#include "label_fitting.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <vector>

#include "glue/label_fit.hpp"
#include "glue/widget_areas.hpp"
#include "shared/figure_bounds.hpp"

namespace orvex::profiling {

namespace {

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

// The figure's largest side along the axis, in inches.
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

}  // namespace

double side_of(py::handle fig, bool along_x) {
    py::tuple inches = fig.attr("get_size_inches")();
    return py::cast<double>(inches[along_x ? 0 : 1]);
}

void fit_labels(py::handle fig, py::handle ax, bool along_x) {
    py::object axis = ax.attr(along_x ? "xaxis" : "yaxis");
    const glue::F64Array ticks = glue::as_f64(axis.attr("get_majorticklocs")());
    const std::span<const double> locs = glue::span_of(ticks);
    const std::size_t n = locs.size();
    if (n == 0) return;
    py::list texts = axis.attr("get_major_formatter")().attr("format_ticks")(ticks);
    const Measured m = measured_labels(texts, along_x);
    const double widest = m.widest, line = m.line;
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

void axis_label(py::handle fig, py::handle ax, bool along_x, py::handle name) {
    const double dpi = py::cast<double>(fig.attr("dpi"));
    py::object label = ax.attr(along_x ? "xaxis" : "yaxis").attr("label");
    const double font_px = py::cast<double>(label.attr("get_size")()) * dpi / kPt;
    // The axes' share of the figure before the layout tightens it, less the few hundredths the
    // layout may take from it for the other axis' tick labels.
    const double room = 0.92 * side_of(fig, along_x) * dpi * (along_x ? shared::kSubplotWidth : shared::kSubplotHeight);
    ax.attr(along_x ? "set_xlabel" : "set_ylabel")(glue::fitted_label(name, room, font_px));
}

void category_axis(py::handle fig, py::handle ax, bool along_x, py::list texts) {
    py::module_ ticker = py::module_::import("matplotlib.ticker");
    py::object axis = ax.attr(along_x ? "xaxis" : "yaxis");
    // A locator and formatter, not set_xticks: that would make a tick object per category.
    axis.attr("set_major_locator")(ticker.attr("FixedLocator")(G("np").attr("arange")(py::len(texts))));
    axis.attr("set_major_formatter")(ticker.attr("FixedFormatter")(texts));
    fit_labels(fig, ax, along_x);
}

void level_legend(py::handle fig, py::handle ax, py::list bars, py::list texts, py::object title, double width) {
    const double dpi = py::cast<double>(fig.attr("dpi"));
    py::object renderer = fig.attr("canvas").attr("get_renderer")();
    // The legend starts at the axes' left, past the other axis' labels.
    const double room = (width * kPt - kOtherAxisPt) / kPt * dpi;
    // The key's title, a column's name, as much of it as that room holds.
    py::object rc = G("plt").attr("rcParams");
    py::object title_size = rc["legend.title_fontsize"];
    if (title_size.is_none()) title_size = rc["legend.fontsize"];
    const double title_pt = py::cast<double>(py::module_::import("matplotlib.font_manager")
                                                 .attr("FontProperties")(py::arg("size") = title_size)
                                                 .attr("get_size_in_points")());
    // Less an em on either side: the key's padding and frame.
    const double title_px = title_pt * dpi / kPt;
    py::str shown_title = glue::fitted_label(title, room - 2 * title_px, title_px);
    py::object legend;
    for (std::size_t columns = std::max<std::size_t>(py::len(texts), 1); columns >= 1; --columns) {
        if (legend) legend.attr("remove")();
        // Handles and texts given: matplotlib would leave out a level whose text begins with "_".
        legend = ax.attr("legend")(bars, texts, py::arg("title") = shown_title,
                                   py::arg("loc") = "lower left", py::arg("ncols") = columns,
                                   py::arg("bbox_to_anchor") = py::make_tuple(0, 1.02));
        if (columns == 1 || py::cast<double>(legend.attr("get_window_extent")(renderer).attr("width")) <= room) break;
    }
    const double height = py::cast<double>(legend.attr("get_window_extent")(renderer).attr("height"));
    set_side(fig, false, std::min(side_of(fig, false) + height / dpi, largest_side(fig, false)));
}

}  // namespace orvex::profiling
