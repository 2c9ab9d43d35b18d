#include "glue/widget_areas.hpp"

#include <utility>

#include "glue/module.hpp"
#include "glue/py.hpp"

namespace orvex::glue {

namespace {

// The name from the module namespace, else from IPython.display.
py::object ipython_name(const char* name) {
    py::handle m = this_module();
    if (m && has_attr(m, name)) return m.attr(name);
    return py::module_::import("IPython.display").attr(name);
}

// Tick labels, legends and untitled text follow font.size; axis labels and titles follow
// it through "medium" and "large". At 15 pt the digits of a figure shown at 0.63 of its
// drawn width (a profiling column of a 1400 px window, the narrowest board area) are
// 10 px high, at 0.7 (a half-row area) 10.5 px.
constexpr double kAreaFontSize = 15;

// A fallback face without a bold weight (the last-resort font has only one) is still the
// right face for a bold title's missing glyphs: matplotlib's warning that it draws it at 400
// would show above the figure in every notebook. Only that warning, for our fallbacks, is
// dropped; installed once on matplotlib's font logger.
void quiet_fallback_weights() {
    static bool installed = false;
    if (installed) return;
    py::object logger = py::module_::import("logging").attr("getLogger")("matplotlib.font_manager");
    logger.attr("addFilter")(py::cpp_function([](py::handle record) {
        py::object msg = record.attr("msg"), args = record.attr("args");
        if (!PyUnicode_Check(msg.ptr()) || !msg.cast<std::string>().starts_with("findfont: Failed to find font weight"))
            return true;
        if (!PyTuple_Check(args.ptr()) || py::len(args) < 2) return true;
        for (const char* name : kFigureFallbackFonts)
            if (eq(py::reinterpret_borrow<py::tuple>(args)[1], py::str(name))) return false;
        return true;
    }));
    installed = true;
}

// Runs a callback's body with the areas' figure text.
Impl with_text(Impl impl) {
    return [impl = std::move(impl)](const Args& a) {
        py::object result;
        with_area_text([&] { result = impl(a); });
        return result;
    };
}

}  // namespace

py::list area_font_family() {
    quiet_fallback_weights();
    py::object manager = py::module_::import("matplotlib.font_manager").attr("fontManager");
    py::set installed;
    for (py::handle font : manager.attr("ttflist")) installed.add(font.attr("name"));
    py::list family;
    for (py::handle f : py::module_::import("matplotlib").attr("rcParams")["font.family"]) family.append(f);
    for (const char* name : kFigureFallbackFonts)
        if (installed.contains(py::str(name)) && !family.contains(py::str(name))) family.append(py::str(name));
    return family;
}

// with ctx: body(), as a with statement runs it.
void with_block(py::handle ctx, const std::function<void()>& body) {
    // A with statement takes both methods from the type before it enters.
    py::object type = py::type::of(ctx);
    py::object enter = type.attr("__enter__");
    py::object exit = type.attr("__exit__");
    enter(ctx);
    auto leave_with = [&](py::error_already_set& err) {
        // An error raised from C++ has no traceback yet: None, as Python passes then.
        py::object tb = err.trace() ? py::reinterpret_borrow<py::object>(err.trace()) : py::none();
        py::object swallowed = exit(ctx, err.type(), err.value(), tb);
        if (checked_call(PyObject_IsTrue(swallowed.ptr())) == 0) throw err;
    };
    try {
        body();
    } catch (py::error_already_set& err) {
        leave_with(err);
        return;
    } catch (std::exception&) {
        py::error_already_set err = handled_error();
        leave_with(err);
        return;
    }
    exit(ctx, py::none(), py::none(), py::none());
}

void ignoring_warning(const char* message, const std::function<void()>& body) {
    py::object warnings = py::module_::import("warnings");
    with_block(warnings.attr("catch_warnings")(), [&] {
        warnings.attr("filterwarnings")("ignore", py::arg("message") = message);
        body();
    });
}

std::vector<std::string> warnings_of(const std::function<void()>& body) {
    py::object warnings = py::module_::import("warnings");
    py::object recorder = warnings.attr("catch_warnings")(py::arg("record") = true);
    py::list caught = recorder.attr("__enter__")();
    std::vector<std::string> messages;
    try {
        warnings.attr("simplefilter")("always");
        body();
    } catch (...) {
        recorder.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    recorder.attr("__exit__")(py::none(), py::none(), py::none());
    for (py::handle w : caught) messages.push_back(str_text(w.attr("message")));
    return messages;
}

void with_area_text(const std::function<void()>& body) {
    py::dict rc;
    rc["font.size"] = kAreaFontSize;
    rc["font.family"] = area_font_family();
    with_block(py::module_::import("matplotlib").attr("rc_context")(rc), body);
}

void within(py::handle area, const std::function<void()>& body) {
    with_block(area, [&] { with_area_text(body); });
}

void display(py::handle obj) { ipython_name("display")(obj); }

void clear_output(bool wait) {
    py::object clear = ipython_name("clear_output");
    if (wait) clear(py::arg("wait") = true);
    else clear();
}

std::optional<std::string> failure_of(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return str_text(e.value());
    } catch (py::builtin_exception& e) {
        e.set_error();
        py::error_already_set err;
        return str_text(err.value());
    } catch (std::exception& e) {
        return std::string(e.what());
    }
}

py::object callback(const std::string& signature, Impl impl) {
    return make_function(signature, with_text(std::move(impl)));
}

py::object area_closure(const std::string& signature, py::object state, Impl impl) {
    return make_closure(signature, std::move(state), with_text(std::move(impl)));
}

py::object widgets() { return this_module().attr("widgets"); }

py::object html(const std::string& value) { return widgets().attr("HTML")(value); }

py::object output_area() { return widgets().attr("Output")(); }

py::object with_class(py::object w, const char* css) {
    w.attr("add_class")(css);
    return w;
}

py::dict initial_style() {
    py::dict s;
    s["description_width"] = "initial";
    return s;
}

py::dict controls(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict d;
    for (const auto& [key, control] : items) d[key] = control;
    return d;
}

py::object nested(const std::string& owner, const std::string& signature, py::object state, Impl impl) {
    return make_nested(owner, signature, std::move(state), with_text(std::move(impl)));
}

}  // namespace orvex::glue
