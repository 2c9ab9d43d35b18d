// The function objects behind every C++ method and function the modules give Python.
//
// One small callable type that behaves as a Python function does: __name__,
// __qualname__ ("Cls.fit"), __module__, __doc__ (None unless given), __text_signature__
// and __signature__ (exact bound and unbound), a __dict__ (so abc.abstractmethod can
// mark it), a __get__ that binds like a function (types.MethodType on an instance, the
// function itself from the class), <function Cls.fit at 0x...> as repr, and pickling by
// qualified name, as functions are pickled.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <string>

#include "glue/pyclass.hpp"

namespace orvex::glue {

namespace py = pybind11;

struct FunctionFields {
    std::shared_ptr<const Signature> sig;
    Impl impl;
    std::string name;
    std::string qualname;
    py::object module;  // the __module__ value (None when unknown)
    const char* doc = nullptr;
    // Python state the function carries (a closure's captures), seen by the garbage
    // collector and handed to the body as Args::state().
    py::object state;
};

py::object new_function(FunctionFields fields);

// True for objects of that type (of this extension's copy of it).
bool is_function(py::handle obj);
// The signature such a function was declared with; null for any other object.
std::shared_ptr<const Signature> signature_of(py::handle obj);

// The package function called outermost on this thread (the user's call), one record for
// every module: a long run reads where it is from it, and its clock starts with the call.
struct OuterCall {
    int depth = 0;              // package functions running, nested
    std::chrono::steady_clock::time_point started;
    std::string name;           // as the user called it, "Cls.fit"
    int passes = 0;             // passes over a Dask table it has run so far
};
// The running call's record; null when none runs (or the thread has no Python state).
OuterCall* outer_call();

}  // namespace orvex::glue
