// Real Python classes with C++ methods.
//
// Classes are made with type(name, bases, namespace) so that instances are
// ordinary Python objects (state in __dict__, subclassable from Python, a
// subclass __init__ may call the base __init__ freely). Methods are
// functions of glue's own function type (glue/function.hpp) whose Python signature is
// declared once as text, e.g.
//   "fit(self, train_x, train_y, test_x, test_y, fnames, use_test=True)"
// and that text yields both the argument binding and the signature inspect shows. A
// parameter may carry its type as a stub writes it, "fit(self, x: Table, y: Column)": the
// signature inspect shows leaves it out, __annotations__ holds it (glue/param_types.hpp gives
// the type of a parameter declared without one). A rule in braces after the name or the type
// makes the door check the value against that type and the limits written there before the
// body runs, "fit(self, n_neighbors: Int {>= 1} = 1, ratio {> 0, < 1} = 0.5, use_test {} = True)"
// (glue/door_rules.hpp: the types it checks and its sentences).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace orvex::glue {

namespace py = pybind11;

// Limits a parameter's value keeps, as declared in braces; `on` when any rule is declared.
struct DoorRule {
    bool on = false;
    bool has_lo = false, has_hi = false;
    bool lo_open = false, hi_open = false;  // > and < rather than >= and <=
    double lo = 0, hi = 0;
};

struct Param {
    enum Kind { Normal, VarArgs, VarKw, KwOnlyMarker };
    std::string name;
    Kind kind = Normal;
    bool kw_only = false;
    bool has_default = false;
    std::string default_text;
    py::object default_value;
    // The type as a stub writes it ("Table", "int | None"); empty where none is known.
    std::string type;
    DoorRule rule;
};

// A parsed signature: "name(p1, p2=default, *args, **kw)".
class Signature {
public:
    explicit Signature(const std::string& text);
    const std::string& name() const { return name_; }
    const std::string& params_text() const { return params_text_; }
    const std::vector<Param>& params() const { return params_; }
    // True when some parameter declares a rule the door checks.
    bool has_rules() const { return has_rules_; }
    // The name that argument errors show, "Class.method" for a method, as CPython does.
    const std::string& qualname() const { return qualname_.empty() ? name_ : qualname_; }
    void set_qualname(std::string q) { qualname_ = std::move(q); }

private:
    std::string name_;
    std::string qualname_;
    std::string params_text_;
    std::vector<Param> params_;
    bool has_rules_ = false;
};

// Arguments bound to a signature, by position in the declaration.
class Args {
public:
    Args(std::shared_ptr<const Signature> sig, py::args args, py::kwargs kwargs, py::handle state = py::handle());
    py::object operator[](const char* name) const;
    py::object at(size_t i) const { return values_.at(i); }
    py::object self() const { return values_.at(0); }
    // Every named parameter after the first (self) by name, as keywords that repeat the call.
    py::dict named() const;
    // The state a closure made by make_closure carries (null for other functions).
    py::handle state() const { return state_; }

private:
    std::shared_ptr<const Signature> sig_;
    std::vector<py::object> values_;
    py::tuple varargs_;
    py::dict varkw_;
    py::object state_;
};

using Impl = std::function<py::object(const Args&)>;

// type(name, bases, {"__module__", "__qualname__", "__doc__"}) bound in the module.
py::object new_class(py::module_& m, const char* name, py::tuple bases, const char* doc);

// Instance method; a signature named "__init__" becomes the constructor.
void def_method(py::object cls, const std::string& signature, Impl impl, const char* doc = nullptr);
// Static method, wrapped in staticmethod.
void def_static(py::object cls, const std::string& signature, Impl impl, const char* doc = nullptr);
// A free function object (not attached anywhere), e.g. a default score function. Its
// __module__ is the extension's. The impl may capture C++ values and objects that live
// as long as the module; Python state of a function made while a method runs goes in a
// closure (below), where the garbage collector sees it.
py::object make_function(const std::string& signature, Impl impl, const char* doc = nullptr);
// A closure: a function carrying `state` (named members: glue/state.hpp) in the function
// object; the impl, which captures no Python object itself, reads it as a.state().
py::object make_closure(const std::string& signature, py::object state, Impl impl, const char* doc = nullptr);
// A closure defined inside a method, named as Python names one: __qualname__
// "<owner>.<locals>.<name>" (owner: "Cls.method").
py::object make_nested(const std::string& owner, const std::string& signature, py::object state, Impl impl);

// self.<name> = <name> for each named argument of the call, in order: an __init__ that keeps
// its parameters as attributes.
void keep_args(const Args& a, std::initializer_list<const char*> names);

// A module-level function: make_function's, bound in m under its name. Returns it.
py::object def_function(py::module_& m, const std::string& signature, Impl impl, const char* doc = nullptr);

// As new_class, the class made by `metaclass` (abc.ABCMeta, ...) instead of type.
py::object new_class_of(py::handle metaclass, py::module_& m, const char* name, py::tuple bases, const char* doc);

}  // namespace orvex::glue
