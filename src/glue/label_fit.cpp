#include "glue/label_fit.hpp"

#include "glue/py.hpp"
#include "glue/widget_areas.hpp"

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
    std::vector<py::handle> fallbacks;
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
        // A character neither holds is drawn from the fallback fonts the figures name after
        // their own family (CJK, emoji): measured in the first of them that holds it.
        std::unordered_map<std::string, py::handle> by_name;
        for (py::handle entry : fm.attr("fontManager").attr("ttflist")) {
            const std::string name = py::str(entry.attr("name"));
            if (!by_name.contains(name)) by_name.emplace(name, entry);
        }
        for (const char* name : kFigureFallbackFonts)
            if (auto hit = by_name.find(name); hit != by_name.end())
                made.fallbacks.push_back(opened(ft2font, hit->second.attr("fname")));
        return made;
    }();
    return f;
}

double glyph_advance(const Fonts& f, py::handle face, Py_UCS4 c) {
    py::object glyph = face.attr("load_char")(c, py::arg("flags") = f.no_hinting);
    return py::float_(glyph.attr("linearHoriAdvance")).cast<double>() / 65536.0;
}

bool holds(py::handle face, Py_UCS4 c) { return py::int_(face.attr("get_char_index")(c)).cast<long>() != 0; }

double advance_px(Py_UCS4 c) {
    Fonts& f = fonts();
    if (auto hit = f.advance.find(c); hit != f.advance.end()) return hit->second;
    double widest = 0.0;
    bool held = false;
    for (py::handle face : f.faces) {
        if (!holds(face, c)) continue;
        held = true;
        widest = std::max(widest, glyph_advance(f, face, c));
    }
    for (auto face = f.fallbacks.begin(); !held && face != f.fallbacks.end(); ++face)
        if (holds(*face, c)) {
            held = true;
            widest = glyph_advance(f, *face, c);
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

// `head_third`: a third of what is kept from the head; else all of it from the end.
py::str shortened(const py::str& given, double room_px, bool head_third = true) {
    if (total(advances(given)) <= room_px) return given;
    // A label already shortened is cut again across its own mark, so that it keeps one.
    py::tuple parts = given.attr("partition")(py::str(kEllipsis));
    const bool marked = py::len(parts[1]) > 0;
    const py::str text = marked ? py::str(py::str(parts[0]) + py::str(parts[2])) : given;
    const std::size_t cut_at = marked ? py::len(parts[0]) : 0;
    const std::size_t after = marked ? py::len(parts[2]) : 0;
    const std::vector<double> w = advances(text);
    const std::size_t n = w.size();
    if (n == 0) return given;
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + w[i];
    const double mark = advance_px(0x2026);
    // k characters kept: a third from the head, the rest from the end (the head never past a
    // mark the text held, the end never before it).
    auto head_of = [&](std::size_t k) {
        std::size_t head = head_third ? k / 3 : 0;
        if (marked) head = std::min(std::max(head, k > after ? k - after : 0), cut_at);
        return head;
    };
    auto width_of = [&](std::size_t k) { return prefix[head_of(k)] + (prefix[n] - prefix[n - (k - head_of(k))]) + mark; };
    std::size_t lo = 0, hi = n - 1;  // the widest k that fits lies in [lo, hi]; k = 0 always stands
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (width_of(mid) <= room_px) lo = mid;
        else hi = mid - 1;
    }
    const auto head = static_cast<py::ssize_t>(head_of(lo)), tail = static_cast<py::ssize_t>(lo - head_of(lo));
    const auto len = static_cast<py::ssize_t>(n);
    return py::str(text[py::slice(0, head, 1)]) + py::str(kEllipsis) + py::str(text[py::slice(len - tail, len, 1)]);
}

}  // namespace

double text_px(py::handle text) { return total(advances(py::str(text))); }

double box_beside(double row_px, py::handle description) { return row_px - text_px(description) - kLabelGap; }

double figure_text_px(py::handle text, double font_px) {
    // matplotlib's own layout at 72 dpi (a point a pixel), in the figure's font family with its fallbacks.
    static py::handle renderer =
        py::module_::import("matplotlib.backends.backend_agg").attr("RendererAgg")(1, 1, 72).release();
    // The areas' family (the figures' own with the fallback faces): a glyph the first face lacks
    // is measured in the face that draws it, without a warning.
    py::object prop = py::module_::import("matplotlib.font_manager")
                          .attr("FontProperties")(py::arg("family") = area_font_family(), py::arg("size") = font_px);
    py::tuple whd = renderer.attr("get_text_width_height_descent")(py::str(text), prop, py::arg("ismath") = false);
    return py::float_(whd[0]).cast<double>();
}

namespace {

py::str widget_fitted(const py::str& text, double room_px) {
    if (total(advances(text)) <= room_px) return text;
    py::list sides = text.attr("split")(" x ");
    if (py::len(sides) != 2) return shortened(text, room_px);
    return fitted_pair_label(sides[0], sides[1], room_px);
}

// The widgets' measure of `text` against its drawn width at `font_px`.
double drawn_per_widget_px(const py::str& text, double font_px) {
    const double measured = text_px(text);
    return measured > 0 ? figure_text_px(text, font_px) / measured : font_px / kWidgetTextPx;
}

}  // namespace

py::str fitted_label(py::handle name, double room_px, double font_px) {
    py::str text = py::str(name);
    if (font_px <= 0 || font_px == kWidgetTextPx) return widget_fitted(text, room_px);
    // A figure's text: measured as matplotlib draws it, cut by the widgets' per-character
    // measure scaled to it, and narrowed until the cut fits as drawn.
    if (figure_text_px(text, font_px) <= room_px) return text;
    const double scale = drawn_per_widget_px(text, font_px);
    py::str shown = text;
    for (double tried = room_px; tried > 0.3 * room_px; tried *= 0.94) {
        shown = widget_fitted(text, tried / scale);
        if (figure_text_px(shown, font_px) <= room_px) break;
    }
    return shown;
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

py::list fitted_labels(py::handle names, double room_px, double font_px) {
    std::vector<py::str> whole, shown;
    for (py::handle name : names) {
        whole.emplace_back(py::str(name));
        shown.push_back(fitted_label(whole.back(), room_px, font_px));
    }
    // Two names shortened alike: those keep only their ends, where the names of a frame differ.
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = 0; j < shown.size(); ++j)
            if (i != j && shown[i].equal(shown[j]) && !whole[i].equal(whole[j]) && !whole[i].equal(shown[i]))
                shown[i] = shortened(whole[i], text_px(shown[i]), false);
    py::list out;
    for (const py::str& s : shown) out.append(s);
    return out;
}

void fit_x_tick_labels(py::handle fig, py::handle ax, double room_share) {
    py::object renderer = fig.attr("canvas").attr("get_renderer")();
    py::list ticks = ax.attr("get_xticklabels")();
    const auto n = static_cast<double>(py::len(ticks));
    if (n == 0) return;
    auto width_of = [&](py::handle t) { return py::float_(t.attr("get_window_extent")(renderer).attr("width")).cast<double>(); };
    py::list whole;
    for (py::handle t : ticks) {
        t.attr("set_rotation")(0);
        whole.append(t.attr("get_text")());
    }
    const double slot = py::float_(ax.attr("get_window_extent")(renderer).attr("width")).cast<double>() / n;
    bool side_by_side = true;
    for (py::handle t : ticks) side_by_side = side_by_side && width_of(t) <= 0.9 * slot;
    if (side_by_side) return;
    // Upright labels, each shortened to the room below the axes: measured as drawn, in the
    // figure's font and size, the room narrowed until every shortened label fits.
    const double room = room_share * py::float_(fig.attr("bbox").attr("height")).cast<double>();
    double widest = 0.0, widest_px = 0.0;
    for (py::handle t : ticks) {
        const double w = width_of(t);
        if (w > widest) {
            widest = w;
            widest_px = text_px(t.attr("get_text")());
        }
    }
    // The drawn size of a widget pixel: the figure's text against the widgets' measure.
    const double scale = widest_px > 0 ? widest / widest_px : 1.0;
    py::list shown = whole;
    for (double tried = room; tried > 0.2 * room; tried *= 0.92) {
        shown = fitted_labels(whole, tried / scale, kWidgetTextPx);
        bool fits = true;
        for (std::size_t i = 0; i < py::len(ticks); ++i) {
            py::handle t = ticks[i];
            t.attr("set_text")(shown[i]);
            t.attr("set_rotation")(90);
            fits = fits && py::float_(t.attr("get_window_extent")(renderer).attr("height")).cast<double>() <= room;
        }
        if (fits) break;
    }
    ax.attr("set_xticks")(ax.attr("get_xticks")(), shown, py::arg("rotation") = 90);
}

}  // namespace orvex::glue
