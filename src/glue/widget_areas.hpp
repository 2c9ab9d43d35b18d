// Notebook widgets from C++: output areas, callbacks, display, small widget builders.
//
// Widget kinds, `display` and `clear_output` are looked up in the calling module's
// namespace when used (names `widgets`, `display`, `clear_output`), so a test that
// patches `module.display` sees every call; a module that binds no `display` or
// `clear_output` uses IPython's.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"

namespace orvex::glue {

namespace py = pybind11;

// with ctx: body()  -- __exit__(type, value, tb) is told of an error and swallows it
// only when it returns true, as a with statement does.
void with_block(py::handle ctx, const std::function<void()>& body);
// body() with one warning, the one whose message starts with `message`, ignored: a warning a
// library raises of its own doing, caught where it is raised (never process-wide).
void ignoring_warning(const char* message, const std::function<void()>& body);
// The messages of the warnings body() raised, in order, none of them shown: the caller turns them
// into its own sentence.
std::vector<std::string> warnings_of(const std::function<void()>& body);
// with area: body(), the body drawing with the areas' figure text (below).
void within(py::handle area, const std::function<void()>& body);

// The figure font, then the machine's fonts that hold what it lacks (CJK, emoji), then
// matplotlib's own last-resort font, which draws any other character as a visible
// placeholder: names in any script are drawn legibly where a font has them, and no glyph is
// ever missing (matplotlib warns of each one it cannot draw). Only installed families are
// listed, since an absent one is logged at every lookup.
inline constexpr const char* kFigureFallbackFonts[] = {
    "Noto Sans CJK JP", "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK KR", "Source Han Sans",
    "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Droid Sans Fallback", "Noto Sans Symbols2", "Noto Emoji",
    "Symbola", "Last Resort High-Efficiency"};

// The figure font family (rcParams' font.family) with the machine's fonts that hold what it
// lacks after it, then matplotlib's last-resort font, which draws any other character as a
// placeholder: text drawn in it never misses a glyph, so matplotlib never warns of one. The
// areas' figure text uses it; a drawer that names a family for its text (networkx's labels)
// is given it.
py::list area_font_family();

// body() under matplotlib.rc_context with the areas' figure text: figures in widget areas are
// shown scaled down (0.63 to 0.8 of their drawn width in a 1400 px window), so the text sizes
// a figure leaves to matplotlib's defaults are drawn larger to stay legible there; a size the
// drawer gives itself is kept. Widget callbacks and areas run in it.
void with_area_text(const std::function<void()>& body);

// display(obj), and clear_output() (clear_output(wait=True) with `wait`), through the module's
// names, else IPython's.
void display(py::handle obj);
void clear_output(bool wait = false);

// The message of the Exception that body raised (a C++ error counts as one); nothing when
// body ran through. Anything else (KeyboardInterrupt) passes on, so Ctrl-C still stops.
std::optional<std::string> failure_of(const std::function<void()>& body);

// A Python callable for a widget (a click handler, an interactive_output function):
// parameter names from the signature text, state captured by `impl` and held by the
// function object; it runs with the areas' figure text.
py::object callback(const std::string& signature, Impl impl);
// The same, carrying `state` (Args::state()), as make_closure does.
py::object area_closure(const std::string& signature, py::object state, Impl impl);

// The module's `widgets` (ipywidgets), at call time.
py::object widgets();
// widgets.HTML(value)
py::object html(const std::string& value);
// widgets.Output()
py::object output_area();
// w.add_class(css); returns w.
py::object with_class(py::object w, const char* css);

// widgets.<kind>, at call time.
inline py::object W(const char* kind) { return widgets().attr(kind); }
// widgets.Layout(**kw)
template <class... Kw>
py::object layout(Kw&&... kw) {
    return W("Layout")(std::forward<Kw>(kw)...);
}
inline py::object width_layout(py::handle w) { return layout(py::arg("width") = w); }
inline py::object width_layout(const char* w) { return width_layout(py::str(w)); }
// {"description_width": "initial"}
py::dict initial_style();
// {name: control, ...} in the given order.
py::dict controls(std::initializer_list<std::pair<const char*, py::object>> items);
// widgets.interactive_output(f, controls)
inline py::object interactive_output(py::handle f, py::dict controls) { return W("interactive_output")(f, controls); }
inline py::object interactive_output(py::handle f, std::initializer_list<std::pair<const char*, py::object>> items) {
    return interactive_output(f, controls(items));
}
// A function defined inside a method: an area closure whose __qualname__ is
// "<owner>.<locals>.<name>" (owner: "Cls.method").
py::object nested(const std::string& owner, const std::string& signature, py::object state, Impl impl);
// The state a closure was made with.
inline py::object state_of(const Args& a) { return py::reinterpret_borrow<py::object>(a.state()); }

}  // namespace orvex::glue
