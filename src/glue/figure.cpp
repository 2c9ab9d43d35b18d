#include "glue/figure.hpp"

#include <cmath>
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
constexpr int64_t kMaxGrid1d = 10000000;
constexpr int64_t kMaxGrid2d = 4000;  // a 4000 x 4000 image
}  // namespace

void check_figsize(py::handle figsize) {
    if (figsize.is_none()) return;
    const std::string wanted = "figsize must be two positive finite numbers (width, height in inches), got ";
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
            if (e.matches(PyExc_OverflowError)) throw py::value_error(wanted + repr_text(figsize));
            throw py::type_error(wanted + repr_text(figsize));
        }
        if (!(std::isfinite(v) && v > 0.0)) throw py::value_error(wanted + repr_text(figsize));
    }
}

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

void figure_note(py::handle fig, const std::string& text) {
    fig.attr("text")(0.5, 0.005, text, py::arg("ha") = "center", py::arg("va") = "bottom", py::arg("fontsize") = 8,
                     py::arg("style") = "italic");
}

}  // namespace orvex::glue
