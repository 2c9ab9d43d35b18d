/*
 * Checks what callers pass for a figure, writes its texts and moves legends off the data. For the
 * legends, drawn_marks turns what the axes show into hit tests in display pixels, placed_clear
 * tries places against them, and keep_legends_off_data raises the y limits when no place is free.
 * Because the marks are pixels, that step belongs after the labels and the layout, which is where
 * figure() in the header calls it. unit_scale leaves an attribute on the axes that the legend step
 * reads later.
 */
#include "glue/figure.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/py.hpp"
#include "glue/widget_areas.hpp"

namespace orvex::glue {

namespace {
// Both bounds are also spelled out in the messages of checked_grid and have to change together
// with them.
constexpr int64_t kMaxGrid1d = 10000000;
constexpr int64_t kMaxGrid2d = 4000;  // a 4000 x 4000 image
}  // namespace

void check_figsize(py::handle figsize) {
    if (figsize.is_none()) return;
    const std::string wanted = "figsize must be two positive finite numbers (width, height in inches), got ";
    // A string is a sequence too: "12" has length 2 and would get as far as the entries, so text
    // is ruled out first.
    const bool text = PyUnicode_Check(figsize.ptr()) || PyBytes_Check(figsize.ptr());
    const std::optional<Py_ssize_t> n = text || !PySequence_Check(figsize.ptr())
                                            ? std::nullopt
                                            : checked_call_or_nullopt(PySequence_Size(figsize.ptr()), PyExc_Exception);
    if (!n) throw py::type_error(wanted + repr_text(figsize));
    if (*n != 2) throw py::value_error(wanted + repr_text(figsize));
    for (Py_ssize_t i = 0; i < 2; ++i) {
        py::object side = checked_call(PySequence_GetItem(figsize.ptr(), i));
        if (PyUnicode_Check(side.ptr()) || !PyNumber_Check(side.ptr())) throw py::type_error(wanted + repr_text(figsize));
        double v = 0.0;
        try {
            v = checked_call(PyFloat_AsDouble(side.ptr()));
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            // An integer such as 10**400 is a number but does not fit a double, so it is a bad
            // value and not a bad type.
            if (e.matches(PyExc_OverflowError)) throw py::value_error(wanted + repr_text(figsize));
            throw py::type_error(wanted + repr_text(figsize));
        }
        if (!(std::isfinite(v) && v > 0.0)) throw py::value_error(wanted + repr_text(figsize));
    }
}

// Wraps impl so that a bad size is refused before any of its work runs. The signature has to
// declare a parameter named figsize, since the wrapper looks it up by that name on each call.
void def_view(py::object cls, const std::string& signature, Impl impl, const char* doc) {
    def_method(
        cls, signature,
        [impl = std::move(impl)](const Args& a) {
            check_figsize(a["figsize"]);
            return impl(a);
        },
        doc);
}

int64_t checked_grid(py::handle grid, bool two_features) {
    if (two_features)
        return positive_int(grid, kMaxGrid2d,
                            "grid must be a positive integer, at most 4000 for a two-feature figure "
                            "(a 4000 x 4000 image)");
    return positive_int(grid, kMaxGrid1d,
                        "grid must be a positive integer, at most 10000000 for a one-feature figure");
}

void label_axes(py::handle ax, const AxesText& t) {
    auto put = [&](const char* setter, const py::object& text, int size) {
        // This tests for a null object, not for Python truth, so an empty string is still set as a
        // text.
        if (!text) return;
        if (size > 0)
            ax.attr(setter)(text, py::arg("fontsize") = size);
        else
            ax.attr(setter)(text);
    };
    put("set_title", t.title, t.title_size);
    put("set_xlabel", t.xlabel, t.label_size);
    put("set_ylabel", t.ylabel, t.label_size);
}

void tight_layout(py::handle plt) {
    ignoring_warning("Tight layout not applied", [&] { plt.attr("tight_layout")(); });
}

namespace {

// Whether a box (display pixels) meets a drawn mark.
using Mark = std::function<bool(py::handle bbox)>;

bool shown_mark(py::handle artist) {
    return truth(artist.attr("get_visible")()) && py::cast<double>(artist.attr("get_zorder")()) >= 1;
}

// Marks an axes drawn by unit_scale.
constexpr const char* kUnitScale = "_orvex_unit_scale";

// matplotlib has several spellings for no line or no marker. A style that is not a string, such as
// a marker given by number, counts as drawn.
bool no_style(py::handle style) {
    if (style.is_none()) return true;
    if (!py::isinstance<py::str>(style)) return false;
    const std::string s = py::str(style);
    return s.empty() || s == " " || s == "None" || s == "none";
}

// What a figure's axes draw, in display pixels as they stand now.
std::vector<Mark> drawn_marks(py::handle fig, py::handle renderer) {
    // Each mark holds geometry already transformed to pixels, so the list is out of date once the
    // limits change and has to be built again.
    std::vector<Mark> marks;
    py::module_ collections = py::module_::import("matplotlib.collections");
    py::object path_collection = collections.attr("PathCollection"), line_collection = collections.attr("LineCollection");
    // With filled false only the stroke is hit, so a legend may stand inside the loop of a curve;
    // with filled true the interior counts as well.
    auto path_mark = [&](py::object path, bool filled) {
        marks.push_back([path = path.attr("cleaned")(py::arg("remove_nans") = true), filled](py::handle bbox) {
            return truth(path.attr("intersects_bbox")(bbox, py::arg("filled") = filled));
        });
    };
    auto points_mark = [&](py::object points, double pad_px) {
        marks.push_back([points, pad_px](py::handle bbox) {
            return py::cast<long>(bbox.attr("padded")(pad_px).attr("count_contains")(points)) > 0;
        });
    };
    auto box_mark = [&](py::handle artist) {
        marks.push_back([box = artist.attr("get_window_extent")(renderer)](py::handle bbox) {
            return truth(bbox.attr("overlaps")(box));
        });
    };
    // Marker sizes are in points, 72 to the inch: at 100 dpi a marker of 6 pt is 8.33 px wide and
    // the box is padded by half of that, 4.17 px.
    const double px_per_pt = py::cast<double>(fig.attr("dpi")) / 72;
    for (py::handle ax : fig.attr("axes")) {
        for (py::handle line : ax.attr("lines")) {
            if (!shown_mark(line)) continue;
            py::object path = line.attr("get_transform")().attr("transform_path")(line.attr("get_path")());
            if (!no_style(line.attr("get_linestyle")())) path_mark(path, false);
            if (!no_style(line.attr("get_marker")()))
                points_mark(path.attr("vertices"), py::cast<double>(line.attr("get_markersize")()) * px_per_pt / 2);
        }
        for (py::handle patch : ax.attr("patches"))
            if (shown_mark(patch))
                path_mark(patch.attr("get_transform")().attr("transform_path")(patch.attr("get_path")()), true);
        for (py::handle c : ax.attr("collections")) {
            if (!shown_mark(c)) continue;
            if (py::isinstance(c, path_collection)) {
                py::object sizes = c.attr("get_sizes")();
                // Scatter sizes are areas in square points, so 36 means a diameter of 6 pt. The
                // largest one stands for all points, which errs towards keeping the legend farther
                // away.
                const double area = py::len(sizes) ? py::cast<double>(sizes.attr("max")()) : 36.0;
                points_mark(c.attr("get_offset_transform")().attr("transform")(c.attr("get_offsets")()),
                            std::sqrt(area) * px_per_pt / 2);
                continue;
            }
            py::list paths = c.attr("get_paths")();
            // Each path would be a mark of its own, tested at the places tried; the single box is
            // cheaper but also blocks the gaps between paths.
            if (py::len(paths) > 2000) {  // a mesh: its extent
                box_mark(c);
                continue;
            }
            const bool filled = !py::isinstance(c, line_collection);
            py::object transform = c.attr("get_transform")();
            for (py::handle p : paths) path_mark(transform.attr("transform_path")(p), filled);
        }
        for (const char* kind : {"texts", "images"})
            for (py::handle artist : ax.attr(kind))
                if (shown_mark(artist)) box_mark(artist);
    }
    return marks;
}

// A legend counts as covering what lies within 4 pt of its frame: one drawn flush on a bar's
// top reads as touching it.
bool covers_data(py::handle legend, py::handle renderer, const std::vector<Mark>& marks) {
    const double clearance = py::cast<double>(renderer.attr("points_to_pixels")(4.0));
    py::object box = legend.attr("get_window_extent")(renderer).attr("padded")(clearance);
    return std::any_of(marks.begin(), marks.end(), [&](const Mark& m) { return m(box); });
}

// The first of `places` where the legend covers nothing drawn, or none.
bool placed_clear(py::handle legend, py::handle renderer, const std::vector<Mark>& marks,
                  std::initializer_list<const char*> places) {
    // Places are tried in order of preference. On failure the legend stays at the last one tried,
    // so the caller has to set a place itself.
    for (const char* place : places) {
        legend.attr("set_loc")(place);
        if (!covers_data(legend, renderer, marks)) return true;
    }
    return false;
}

}  // namespace

void unit_scale(py::handle ax) {
    // set_ylim switches autoscaling off, which keep_legends_off_data takes as limits chosen by the
    // drawer; the attribute set next tells it that this top may still be raised.
    ax.attr("set_ylim")(0, 1.05);
    ax.attr(kUnitScale) = true;
}

void keep_legends_off_data(py::handle fig) {
    py::object renderer;
    if (failure_of([&] { renderer = fig.attr("canvas").attr("get_renderer")(); })) return;  // no raster canvas
    for (py::handle ax : fig.attr("axes")) {
        py::object legend = ax.attr("get_legend")();
        if (legend.is_none() || !truth(legend.attr("get_visible")())) continue;
        // "best" is worked out again at every draw (at the dpi a notebook saves with): a legend
        // is left where it stands only at a place of its own.
        py::object loc = attr_or_none(legend, "_loc");
        // 0 is matplotlib's code for "best"; a legend whose _loc is missing or None is treated the
        // same way.
        const bool fixed = !loc.is_none() && !eq(loc, py::int_(0));
        // The marks come from all axes of the figure, so a twin or neighbouring axes can block a
        // place too.
        if (fixed && !covers_data(legend, renderer, drawn_marks(fig, renderer))) continue;
        if (placed_clear(legend, renderer, drawn_marks(fig, renderer),
                         {"upper right", "upper left", "lower left", "lower right", "center right", "center left",
                          "upper center", "lower center", "center"}))
            continue;
        // Room over the data: the axes' top raised by the legend's height, while that leaves
        // the data most of the axes; the axes keep their size in the figure. Other limits the
        // drawer set stay; a unit scale keeps its ticks, so the room above reads as no value.
        const bool drawer_limits = !truth(ax.attr("get_autoscaley_on")());
        // The raise is computed on a linear scale, a fixed aspect could change the size of the
        // axes box, and an image would get an empty strip above it.
        const bool may_raise = py::len(ax.attr("images")) == 0 && eq(ax.attr("get_aspect")(), "auto") &&
                               eq(ax.attr("get_yscale")(), "linear") && (!drawer_limits || has_attr(ax, kUnitScale));
        py::tuple drawn_lim = ax.attr("get_ylim")();
        py::list ticks;
        // The locator may offer ticks outside the limits: for 0 to 1.05 a tick at 1.2 is dropped
        // here, so that setting the ticks again does not widen the axis.
        for (py::handle t : ax.attr("get_yticks")())
            if (as_double(t) >= as_double(drawn_lim[0]) && as_double(t) <= as_double(drawn_lim[1])) ticks.append(t);
        bool placed = false, raised = false;
        for (int i = 0; i < 3 && may_raise && !placed; ++i) {
            const double share = py::cast<double>(legend.attr("get_window_extent")(renderer).attr("height")) /
                                 py::cast<double>(ax.attr("get_window_extent")(renderer).attr("height"));
            // Below 0.45 the divisor 1 - share - 0.04 stays above 0.51, so one raise leaves the
            // old range more than half the height. The negated test also stops on a NaN.
            if (!(share < 0.45)) break;
            py::tuple lim = ax.attr("get_ylim")();
            const double bottom = py::cast<double>(lim[0]), top = py::cast<double>(lim[1]);
            // With limits 0 to 1 and a legend taking 0.2 of the height, the top becomes 1 / 0.76 =
            // 1.316: the old range keeps 76 percent, the legend needs 20 and 4 remain as a gap. A
            // further round starts from the raised top and gives 1.731.
            ax.attr("set_ylim")(bottom, bottom + (top - bottom) / (1 - share - 0.04));
            raised = true;
            if (drawer_limits) ax.attr("set_yticks")(ticks);
            // Only top places are tried, since the new room is above the data, and the marks are
            // rebuilt because the data moved.
            placed = placed_clear(legend, renderer, drawn_marks(fig, renderer), {"upper right", "upper left", "upper center"});
        }
        if (placed) continue;
        if (drawer_limits && raised) {  // no room made: the drawer's scale as it was
            ax.attr("set_ylim")(drawn_lim[0], drawn_lim[1]);
            ax.attr("set_yticks")(ticks);
        }
        // No free place: beside the axes the legend would widen the saved picture and a card
        // would show the whole figure smaller, so it stays at matplotlib's least-covering place.
        legend.attr("set_loc")("best");
    }
}

void label_plot(py::handle plt, py::handle title, py::handle xlabel, py::handle ylabel, int label_size) {
    if (title) plt.attr("title")(title, py::arg("fontsize") = 15);
    if (xlabel) plt.attr("xlabel")(xlabel, py::arg("fontsize") = label_size);
    if (ylabel) plt.attr("ylabel")(ylabel, py::arg("fontsize") = label_size);
}

void join_axis_limits(py::object a, py::object b, const char* axis) {
    const std::string name = axis;
    // get_shared_x_axes() lost its join in matplotlib 3.8; the grouper behind it
    // joins the limits alone.
    py::object view = a.attr(name == "x" ? "get_shared_x_axes" : "get_shared_y_axes")();
    // Without join on the view the private grouper is used, keyed by the same name, so axis has to
    // be exactly "x" or "y".
    if (has_attr(view, "join")) {
        view.attr("join")(a, b);
        return;
    }
    a.attr("_shared_axes")[py::str(name)].attr("join")(a, b);
}

bool is_envelope(py::handle diagnose_result) {
    return py::isinstance<py::dict>(diagnose_result) &&
           py::reinterpret_borrow<py::dict>(diagnose_result).contains("value");
}

py::object handed_record(py::handle diagnose_result) {
    if (is_envelope(diagnose_result)) return diagnose_result["value"];
    return py::reinterpret_borrow<py::object>(diagnose_result);
}

void say_missing(py::handle name, std::int64_t missing, std::int64_t rows, const std::string& what,
                 const std::string& among) {
    if (missing <= 0) return;
    auto counted = [](std::int64_t k) { return std::string(py::str("{:,}").format(k)); };
    // With 1200 missing of 5000 the line says "1,200 of 5,000" and "the other 3,800"; missing must
    // not exceed rows.
    py::print("Feature " + repr_text(name) + " is missing in " + counted(missing) + " of " + counted(rows) + " " +
              what + among + "; the figure shows the other " + counted(rows - missing) + ".");
}

void figure_note(py::handle fig, const std::string& text) {
    // Positions are fractions of the figure: centred, just above the bottom edge. The text belongs
    // to the figure and not to an axes, so drawn_marks does not see it.
    fig.attr("text")(0.5, 0.005, text, py::arg("ha") = "center", py::arg("va") = "bottom", py::arg("fontsize") = 8,
                     py::arg("style") = "italic");
}

}  // namespace orvex::glue
