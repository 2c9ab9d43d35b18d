/*
 * Turns a declaration written as text into a Python callable with a C++ body. Signature parses the
 * text once into parameters, evaluated defaults and the text inspect reads; Args binds one call's
 * arguments against that shared Signature, and the body reads its values from there by name. build
 * joins signature, body and state into a function object, and the functions that define methods,
 * statics, closures and module functions differ in how they wrap, name or store it. A class has to
 * exist before its methods are attached, because their qualified names and module are read from
 * it.
 */
#include "glue/pyclass.hpp"

#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "glue/door_rules.hpp"
#include "glue/function.hpp"
#include "glue/module.hpp"
#include "glue/param_types.hpp"
#include "glue/py.hpp"

namespace orvex::glue {

namespace {

// Blanks are space, tab and newline; a text of nothing else gives an empty string.
std::string trim_blanks(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\n");
    return s.substr(b, e - b + 1);
}

// The position of the first `wanted` at or after `from` that is outside brackets and quotes
// (npos when none is): a default's text may hold a tuple, a dict or a string.
size_t find_top(const std::string& s, char wanted, size_t from = 0) {
    // In "a=(1, 2), b" the comma at index 4 is passed over at depth 1 and the one at index 8 is
    // found.
    int depth = 0;
    char quote = 0;
    for (size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        // Inside a quoted text only the same quote character counts, so brackets and commas there
        // change nothing.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == wanted && depth == 0) {
            // Tested last, so a bracket or a quote can never be the character sought.
            return i;
        }
    }
    return std::string::npos;
}

// Split on commas that are not inside brackets or quotes.
std::vector<std::string> split_top(const std::string& s) {
    std::vector<std::string> out;
    for (size_t from = 0;;) {
        const size_t comma = find_top(s, ',', from);
        if (comma == std::string::npos) {
            // A blank tail is dropped, so an empty parameter list gives no items and a trailing
            // comma adds none.
            if (!trim_blanks(s.substr(from)).empty()) out.push_back(trim_blanks(s.substr(from)));
            return out;
        }
        out.push_back(trim_blanks(s.substr(from, comma - from)));
        from = comma + 1;
    }
}

std::string plural(size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// "name: Type" split into the name and its type (empty when the text declares none).
std::pair<std::string, std::string> name_and_type(const std::string& text) {
    // The first colon ends the name. A plain parameter arrives here with its default already cut
    // off, so the colons of a dict default are not seen.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return {trim_blanks(text), ""};
    return {trim_blanks(text.substr(0, colon)), trim_blanks(text.substr(colon + 1))};
}

// "name: Type {>= 1}" split into "name: Type" and the rule's text (nullopt when it has none).
std::pair<std::string, std::optional<std::string>> without_rule(const std::string& text) {
    // Bare braces "{}" give an empty text, not nullopt, so they still count as a rule.
    const size_t open = text.find('{');
    if (open == std::string::npos) return {text, std::nullopt};
    const size_t close = text.find('}', open);
    // The default is cut off before this point, so only blanks may follow the closing brace.
    if (close == std::string::npos || !trim_blanks(text.substr(close + 1)).empty())
        throw std::invalid_argument("bad rule in " + text);
    return {text.substr(0, open), text.substr(open + 1, close - open - 1)};
}

}  // namespace

Signature::Signature(const std::string& text) {
    size_t open = text.find('(');
    // The last ")" closes the list, so a default such as (1, 2) may hold parentheses of its own.
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        throw std::invalid_argument("bad signature: " + text);
    name_ = trim_blanks(text.substr(0, open));
    bool kw_only = false;
    py::object literal_eval = py::module_::import("ast").attr("literal_eval");
    // The text inspect reads is the declaration without its types.
    std::string shown;
    // Braces count as brackets in the split, so the comma of a rule like "{> 0, < 1}" does not end
    // the parameter.
    for (const std::string& item : split_top(text.substr(open + 1, close - open - 1))) {
        Param p;
        std::string plain;
        // The bare marker makes the parameters after it keyword-only and appears in the shown
        // text, but it is no parameter itself and gets no entry in params_.
        if (item == "*") {
            kw_only = true;
            plain = item;
        } else if (item.rfind("**", 0) == 0) {
            // "**" is tested before "*", since "**kw" begins with a single star too.
            p.kind = Param::VarKw;
            std::tie(p.name, p.type) = name_and_type(item.substr(2));
            plain = "**" + p.name;
        } else if (item.rfind("*", 0) == 0) {
            p.kind = Param::VarArgs;
            std::tie(p.name, p.type) = name_and_type(item.substr(1));
            // Whatever is declared after *args can be given by keyword only, as in Python.
            kw_only = true;
            plain = "*" + p.name;
        } else {
            // The search skips braces, so in "n: Int {>= 1} = 1" it finds the "=" before the
            // default and not the one in ">=".
            size_t eq = find_top(item, '=');
            // Without a default eq is npos, and substr then takes the whole item.
            auto [declared, rule] = without_rule(item.substr(0, eq));
            std::tie(p.name, p.type) = name_and_type(declared);
            p.kw_only = kw_only;
            plain = p.name;
            if (eq != std::string::npos) {
                p.has_default = true;
                p.default_text = trim_blanks(item.substr(eq + 1));
                // The default must be a Python literal. It is evaluated once here and the same
                // object serves each call that omits the argument, so a body that changes a list
                // default changes it for later calls.
                p.default_value = literal_eval(p.default_text);
                plain += "=" + p.default_text;
            }
            if (p.type.empty()) p.type = std::string(param_type(p.name));
            // A default of None widens the declared type: "x: int = None" becomes "int | None".
            // "Any" and types that already mention None stay as they are.
            if (!p.type.empty() && p.default_text == "None" && p.type != "Any" &&
                p.type.find("None") == std::string::npos)
                p.type += " | None";
            if (rule) {
                // Parsed after the type is complete, because the rule is read against the type,
                // including one filled in by name or widened with None.
                p.rule = parse_door_rule(*rule, p.type, p.name);
                has_rules_ = true;
            }
        }
        shown += (shown.empty() ? "" : ", ") + plain;
        // The order in params_ fixes the slots: Args keeps the value of parameter i in values_[i].
        if (item != "*") params_.push_back(std::move(p));
    }
    params_text_ = shown;
}

// Binds as CPython binds a Python function's arguments, with its TypeError texts and in
// its order: positional arguments, then keywords (unknown or repeated names), then too many
// positional arguments, then missing positional and missing keyword-only ones.
Args::Args(std::shared_ptr<const Signature> sig, py::args args, py::kwargs kwargs, py::handle state)
    : sig_(std::move(sig)), varargs_(py::tuple(0)), varkw_(py::dict()),
      state_(py::reinterpret_borrow<py::object>(state)) {
    const auto& ps = sig_->params();
    const std::string& fname = sig_->qualname();
    // The slots start as null objects. Those of *args and **kw stay null, since their values are
    // kept in varargs_ and varkw_.
    values_.assign(ps.size(), py::object());
    std::vector<bool> set(ps.size(), false);

    // Positional parameters: the leading plain ones, up to *args or the keyword-only marker.
    size_t npos_params = 0;
    bool has_varargs = false;
    for (const auto& p : ps) {
        if (p.kind == Param::VarArgs) has_varargs = true;
    }
    // For "f(self, a, b=2, *, c)" this stops at c and gives 3.
    for (const auto& p : ps) {
        if (p.kind != Param::Normal || p.kw_only) break;
        ++npos_params;
    }
    const size_t nargs = args.size();
    for (size_t i = 0; i < nargs && i < npos_params; ++i) {
        values_[i] = py::reinterpret_borrow<py::object>(args[i]);
        set[i] = true;
    }
    if (has_varargs && nargs > npos_params) {
        // With 3 positional parameters and 5 arguments, arguments 3 and 4 become items 0 and 1 of
        // the *args tuple.
        py::tuple rest(nargs - npos_params);
        for (size_t i = npos_params; i < nargs; ++i) rest[i - npos_params] = args[i];
        varargs_ = rest;
    }

    // Keyword arguments.
    int varkw_index = -1;
    for (size_t i = 0; i < ps.size(); ++i)
        if (ps[i].kind == Param::VarKw) varkw_index = static_cast<int>(i);
    for (auto item : kwargs) {
        std::string key = py::str(item.first);
        bool found = false;
        for (size_t i = 0; i < ps.size(); ++i) {
            // *args and **kw are skipped here, so a keyword that happens to be spelled like one of
            // them is treated as unknown and may land in **kw.
            if (ps[i].kind != Param::Normal || ps[i].name != key) continue;
            // A slot already set was filled by position, so the keyword would be its second value.
            if (set[i])
                throw py::type_error(fname + "() got multiple values for argument '" + key + "'");
            values_[i] = py::reinterpret_borrow<py::object>(item.second);
            set[i] = true;
            found = true;
            break;
        }
        if (!found) {
            if (varkw_index < 0)
                throw py::type_error(fname + "() got an unexpected keyword argument '" + key + "'");
            varkw_[item.first] = item.second;
        }
    }

    // Too many positional arguments.
    if (nargs > npos_params && !has_varargs) {
        // This check follows the keyword loop because its message counts the keyword-only
        // arguments that were given.
        size_t defaults = 0, kwonly_given = 0;
        for (size_t i = 0; i < npos_params; ++i) defaults += ps[i].has_default ? 1 : 0;
        for (size_t i = npos_params; i < ps.size(); ++i)
            if (ps[i].kind == Param::Normal && ps[i].kw_only && set[i]) ++kwonly_given;
        std::string takes;
        bool many;
        // With three positional parameters, one of them with a default, five arguments give "takes
        // from 2 to 3 positional arguments but 5 were given".
        if (defaults > 0) {
            takes = "from " + std::to_string(npos_params - defaults) + " to " + std::to_string(npos_params);
            many = true;
        } else {
            takes = std::to_string(npos_params);
            many = npos_params != 1;
        }
        std::string given = std::to_string(nargs);
        // For "f(a, *, c)" called as f(1, 2, c=3) the text ends "but 2 positional arguments (and 1
        // keyword-only argument) were given".
        if (kwonly_given > 0)
            given += std::string(" positional argument") + (nargs != 1 ? "s" : "") + " (and " +
                     plural(kwonly_given, "keyword-only argument") + ")";
        throw py::type_error(fname + "() takes " + takes + " positional argument" + (many ? "s" : "") + " but " +
                             given + (nargs == 1 && kwonly_given == 0 ? " was" : " were") + " given");
    }

    // Defaults, then missing arguments: positional ones first, keyword-only ones after.
    auto report_missing = [&](const std::vector<std::string>& missing, const char* kind) {
        std::string names;
        for (size_t i = 0; i < missing.size(); ++i) {
            // Two names read "'a' and 'b'"; three read "'a', 'b', and 'c'", with a comma before
            // the last.
            if (i > 0) names += (i + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
            names += "'" + missing[i] + "'";
        }
        throw py::type_error(fname + "() missing " + std::to_string(missing.size()) + " required " + kind +
                             " argument" + (missing.size() == 1 ? "" : "s") + ": " + names);
    };
    // One pass for each kind: a missing positional argument raises at the end of the first, so
    // keyword-only ones are reported only when no positional one is missing.
    for (bool kw_only : {false, true}) {
        std::vector<std::string> missing;
        for (size_t i = 0; i < ps.size(); ++i) {
            if (ps[i].kind != Param::Normal || ps[i].kw_only != kw_only || set[i]) continue;
            if (ps[i].has_default)
                values_[i] = ps[i].default_value;
            else
                missing.push_back(ps[i].name);
        }
        if (!missing.empty()) report_missing(missing, kw_only ? "keyword-only" : "positional");
    }
}

// The lookup walks the declaration on each read. *args and **kw are found under their names
// without stars; a name that was not declared throws.
py::object Args::operator[](const char* name) const {
    const auto& ps = sig_->params();
    for (size_t i = 0; i < ps.size(); ++i) {
        if (ps[i].name == name) {
            if (ps[i].kind == Param::VarArgs) return varargs_;
            if (ps[i].kind == Param::VarKw) return varkw_;
            return values_[i];
        }
    }
    throw std::out_of_range(std::string("no parameter named ") + name);
}

py::dict Args::named() const {
    const auto& ps = sig_->params();
    py::dict out;
    // Starts at 1 to leave out self; the contents of *args and **kw are not included.
    for (size_t i = 1; i < ps.size(); ++i)
        if (ps[i].kind == Param::Normal) out[py::str(ps[i].name)] = values_[i];
    return out;
}

py::object new_class(py::module_& m, const char* name, py::tuple bases, const char* doc) {
    return new_class_of(reinterpret_cast<PyObject*>(&PyType_Type), m, name, std::move(bases), doc);
}

namespace {

// A finished function and the bare name it is to be stored under.
struct Built {
    py::object fn;
    std::string attr_name;
};

// `scope` is the class a method or static method belongs to (null for a free function).
Built build(py::handle scope, const std::string& signature, Impl impl, const char* doc,
            py::object state = py::object()) {
    auto sig = std::make_shared<Signature>(signature);
    const std::string name = sig->name();
    FunctionFields fields;
    fields.name = name;
    fields.qualname = scope ? py::str(scope.attr("__qualname__")).cast<std::string>() + "." + name : name;
    // Done before sig is moved into the fields: the binding errors show this name, and sig is
    // empty after the move.
    sig->set_qualname(fields.qualname);
    // A method takes its class's module and a free function the one this_module gives; when that
    // is null, the field is left unset.
    if (scope)
        fields.module = scope.attr("__module__");
    else if (this_module())
        fields.module = this_module().attr("__name__");
    fields.sig = std::move(sig);
    fields.impl = std::move(impl);
    fields.doc = doc;
    fields.state = std::move(state);
    return {new_function(std::move(fields)), name};
}

}  // namespace

namespace {

// cls.__signature__ for inspect.signature(cls): the parameters of cls.__init__ without
// self, computed for the class it is read from, so a Python subclass with its own
// __init__ shows that one. Read on an instance it is None (inspect goes its usual way).
py::object init_signature_descriptor() {
    // Held by a pointer that is never deleted, so no destructor releases a Python object after the
    // interpreter has shut down.
    static py::object* desc = nullptr;  // lives as long as the interpreter
    if (desc) return *desc;
    py::dict ns;
    ns["__module__"] = "orvex";
    ns["__qualname__"] = "_InitSignature";
    ns["__doc__"] = py::none();
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::object cls = type("_InitSignature", py::tuple(), ns);
    // def_method asks for this descriptor only when the name is "__init__", so defining "__get__"
    // through it does not recurse.
    def_method(cls, "__get__(self, obj, owner=None)", [](const Args& a) -> py::object {
        py::object owner = a["owner"];
        if (!a["obj"].is_none() || owner.is_none()) return py::none();
        try {
            py::object inspect = py::module_::import("inspect");
            py::object s = inspect.attr("signature")(owner.attr("__init__"));
            py::list params = py::list(s.attr("parameters").attr("values")());
            if (params.empty()) return py::none();
            // An __init__(*args, ...) keeps its *args, as inspect does for bound methods.
            if (eq(params[0].attr("kind"), inspect.attr("Parameter").attr("VAR_POSITIONAL"))) return s;
            // Drops the first parameter, self. The Signature object cannot be changed in place, so
            // replace makes a new one.
            py::list rest;
            for (size_t i = 1; i < params.size(); ++i) rest.append(params[i]);
            return s.attr("replace")(py::arg("parameters") = rest);
        } catch (py::error_already_set& e) {
            // An ordinary failure, such as an __init__ that inspect cannot read, gives None;
            // Ctrl-C passes through.
            if (!is_ordinary(e)) throw;
            return py::none();
        }
    });
    // An instance is stored, not the class, because Python looks up __get__ on the type of the
    // attribute's value.
    desc = new py::object(cls());
    return *desc;
}

}  // namespace

void def_method(py::object cls, const std::string& signature, Impl impl, const char* doc) {
    Built b = build(cls, signature, std::move(impl), doc);
    py::setattr(cls, b.attr_name.c_str(), b.fn);
    // Set on the class that defines __init__; Python subclasses inherit the descriptor, which
    // reads their own __init__.
    if (b.attr_name == "__init__") py::setattr(cls, "__signature__", init_signature_descriptor());
}

void def_static(py::object cls, const std::string& signature, Impl impl, const char* doc) {
    Built b = build(cls, signature, std::move(impl), doc);
    // Without the wrapper, a call through an instance would pass that instance as the first
    // argument.
    py::object sm = builtin("staticmethod")(b.fn);
    py::setattr(cls, b.attr_name.c_str(), sm);
}

py::object make_function(const std::string& signature, Impl impl, const char* doc) {
    return build(py::handle(), signature, std::move(impl), doc).fn;
}

py::object make_closure(const std::string& signature, py::object state, Impl impl, const char* doc) {
    return build(py::handle(), signature, std::move(impl), doc, std::move(state)).fn;
}

py::object make_nested(const std::string& owner, const std::string& signature, py::object state, Impl impl) {
    py::object f = make_closure(signature, std::move(state), std::move(impl));
    // Owner "Cls.run" and signature "score(x)" give "Cls.run.<locals>.score".
    f.attr("__qualname__") = owner + ".<locals>." + signature.substr(0, signature.find('('));
    return f;
}

void keep_args(const Args& a, std::initializer_list<const char*> names) {
    py::object self = a.self();
    // Each name must be a declared parameter, or the lookup throws with the earlier attributes
    // already stored.
    for (const char* name : names) self.attr(name) = a[name];
}

py::object def_function(py::module_& m, const std::string& signature, Impl impl, const char* doc) {
    Built b = build(py::handle(), signature, std::move(impl), doc);
    m.attr(b.attr_name.c_str()) = b.fn;
    return b.fn;
}

py::object new_class_of(py::handle metaclass, py::module_& m, const char* name, py::tuple bases, const char* doc) {
    py::dict ns;
    // Given explicitly, since type would otherwise take the module name from whichever Python
    // frame is running.
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    ns["__doc__"] = doc ? py::object(py::str(doc)) : py::object(py::none());
    py::object cls = metaclass(name, bases, ns);
    m.attr(name) = cls;
    return cls;
}

}  // namespace orvex::glue
