#include "glue/figure.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/widget_areas.hpp"

namespace orvex::glue {

namespace {
constexpr int64_t kMaxGrid1d = 10000000;
constexpr int64_t kMaxGrid2d = 4000;  // a 4000 x 4000 image
}  // namespace

void check_figsize(py::handle figsize) {
    if (figsize.is_none()) return;
    const std::string wanted = "figsize must be two positive finite numbers (width, height in inches), got ";
    const bool text = PyUnicode_Check(figsize.ptr()) || PyBytes_Check(figsize.ptr());
    const Py_ssize_t n = text || !PySequence_Check(figsize.ptr()) ? -1 : PySequence_Size(figsize.ptr());
    if (n < 0) {
        if (PyErr_Occurred()) clear_ordinary_error();
        throw py::type_error(wanted + repr_text(figsize));
    }
    if (n != 2) throw py::value_error(wanted + repr_text(figsize));
    for (Py_ssize_t i = 0; i < 2; ++i) {
        py::object side = py::reinterpret_steal<py::object>(PySequence_GetItem(figsize.ptr(), i));
        if (!side) throw py::error_already_set();
        if (PyUnicode_Check(side.ptr()) || !PyNumber_Check(side.ptr())) throw py::type_error(wanted + repr_text(figsize));
        const double v = PyFloat_AsDouble(side.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            const bool too_large = PyErr_ExceptionMatches(PyExc_OverflowError);
            clear_ordinary_error();
            if (too_large) throw py::value_error(wanted + repr_text(figsize));
            throw py::type_error(wanted + repr_text(figsize));
        }
        if (!(std::isfinite(v) && v > 0.0)) throw py::value_error(wanted + repr_text(figsize));
    }
}

void def_view(py::object cls, const std::string& signature, Impl impl) {
    def_method(cls, signature, [impl = std::move(impl)](const Args& a) {
        check_figsize(a["figsize"]);
        return impl(a);
    });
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
    if (py::hasattr(view, "join")) {
        view.attr("join")(a, b);
        return;
    }
    a.attr("_shared_axes")[py::str(name)].attr("join")(a, b);
}

}  // namespace orvex::glue
