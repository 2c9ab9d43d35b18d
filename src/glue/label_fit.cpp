#include "glue/label_fit.hpp"

#include "glue/py.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvex::glue {

namespace {

// The fonts a widget's text is measured in, opened once at kWidgetTextPx (1 pt = 1 px at 72 dpi)
// and kept for the process's life (never released at exit, after the interpreter).
struct Fonts {
    std::vector<py::handle> faces;
    py::handle no_hinting;
    std::unordered_map<Py_UCS4, double> advance;  // px, the widest face's
};

py::handle opened(py::handle ft2font, py::handle path) {
    py::object face = ft2font.attr("FT2Font")(path);
    face.attr("set_size")(kWidgetTextPx, 72);
    return face.release();
}

Fonts& fonts() {
    static Fonts f = [] {
        Fonts made;
        py::module_ fm = py::module_::import("matplotlib.font_manager");
        py::module_ ft2font = py::module_::import("matplotlib.ft2font");
        made.no_hinting = has_attr(ft2font, "LoadFlags")
                              ? py::object(ft2font.attr("LoadFlags").attr("NO_HINTING")).release()
                              : py::object(ft2font.attr("LOAD_NO_HINTING")).release();
        // matplotlib ships DejaVu Sans, the widest of the common sans-serif faces.
        made.faces.push_back(opened(ft2font, fm.attr("findfont")(fm.attr("FontProperties")(
                                                 py::arg("family") = "DejaVu Sans"))));
        // The page asks for Arial; where a face of its metrics is installed the browser draws in it.
        for (py::handle entry : fm.attr("fontManager").attr("ttflist")) {
            const std::string name = py::str(entry.attr("name"));
            if (name != "Arial" && name != "Liberation Sans" && name != "Arimo") continue;
            if (!py::str(entry.attr("style")).equal(py::str("normal"))) continue;
            if (!py::str(entry.attr("weight")).equal(py::str("400"))) continue;
            made.faces.push_back(opened(ft2font, entry.attr("fname")));
            break;
        }
        return made;
    }();
    return f;
}

double advance_px(Py_UCS4 c) {
    Fonts& f = fonts();
    if (auto hit = f.advance.find(c); hit != f.advance.end()) return hit->second;
    double widest = 0.0;
    bool held = false;
    for (py::handle face : f.faces) {
        if (py::int_(face.attr("get_char_index")(c)).cast<long>() == 0) continue;
        held = true;
        py::object glyph = face.attr("load_char")(c, py::arg("flags") = f.no_hinting);
        widest = std::max(widest, py::float_(glyph.attr("linearHoriAdvance")).cast<double>() / 65536.0);
    }
    if (!held) widest = kWidgetTextPx;
    f.advance.emplace(c, widest);
    return widest;
}

// The advance of each character of `text`.
std::vector<double> advances(const py::str& text) {
    PyObject* s = text.ptr();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    const int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    std::vector<double> w;
    w.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) w.push_back(advance_px(PyUnicode_READ(kind, data, i)));
    return w;
}

double total(const std::vector<double>& w) {
    double sum = 0.0;
    for (double x : w) sum += x;
    return sum;
}

const char* const kEllipsis = "\u2026";

py::str shortened(const py::str& text, double room_px) {
    const std::vector<double> w = advances(text);
    if (w.empty() || total(w) <= room_px) return text;
    const std::size_t n = w.size();
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + w[i];
    const double mark = advance_px(0x2026);
    // k characters kept: a third from the head, the rest from the end.
    auto width_of = [&](std::size_t k) { return prefix[k / 3] + (prefix[n] - prefix[n - (k - k / 3)]) + mark; };
    std::size_t lo = 0, hi = n - 1;  // the widest k that fits lies in [lo, hi]; k = 0 always stands
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (width_of(mid) <= room_px) lo = mid;
        else hi = mid - 1;
    }
    const auto head = static_cast<py::ssize_t>(lo / 3), tail = static_cast<py::ssize_t>(lo - lo / 3);
    const auto len = static_cast<py::ssize_t>(n);
    return py::str(text[py::slice(0, head, 1)]) + py::str(kEllipsis) + py::str(text[py::slice(len - tail, len, 1)]);
}

}  // namespace

double text_px(py::handle text) { return total(advances(py::str(text))); }

double box_beside(double row_px, py::handle description) { return row_px - text_px(description) - kLabelGap; }

py::str fitted_label(py::handle name, double room_px, double font_px) {
    // Advances scale with the font's size: the room is taken to the widgets' size instead.
    if (font_px > 0 && font_px != kWidgetTextPx) room_px *= kWidgetTextPx / font_px;
    py::str text = py::str(name);
    if (total(advances(text)) <= room_px) return text;
    py::list sides = text.attr("split")(" x ");
    if (py::len(sides) != 2) return shortened(text, room_px);
    return fitted_pair_label(sides[0], sides[1], room_px);
}

py::str fitted_pair_label(py::handle first, py::handle second, double room_px) {
    py::str a = py::str(first), b = py::str(second);
    if (total(advances(py::str(a + py::str(" x ") + b))) <= room_px) return py::str(a + py::str(" x ") + b);
    const double room = room_px - text_px(py::str(" x ")), wa = text_px(a), wb = text_px(b);
    double room_a = room / 2, room_b = room / 2;
    if (wa <= room / 2) room_b = room - wa;
    else if (wb <= room / 2) room_a = room - wb;
    return py::str(shortened(a, room_a)) + py::str(" x ") + py::str(shortened(b, room_b));
}

}  // namespace orvex::glue
