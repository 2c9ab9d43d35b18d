/*
 * Implements the callable Python type that wraps a C++ body together with its declared signature.
 * new_function fills an object of that type, and each Python call then enters through call, which
 * packs the arguments into an Args, runs the door rules, runs the body and turns C++ exceptions
 * into Python errors. Around that, CallScope counts nesting in a record kept per thread, which
 * outer_call reads while a call is running. The attribute getters draw on the same signature that
 * binds the arguments, so what Python is shown and what is accepted come from one declaration.
 */
#include "glue/function.hpp"

#include "glue/door_rules.hpp"
#include "glue/py.hpp"

#include <pybind11/detail/exception_translation.h>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace orvex::glue {

namespace {

// The C++ members of a function sit behind a pointer because FunctionObject is allocated by
// Python's C API, which runs no constructors or destructors for its fields.
struct Body {
    std::shared_ptr<const Signature> sig;
    Impl impl;
};

// PyObject_HEAD must stay first so that a PyObject pointer can be cast to this struct. The type
// object finds vectorcall, dict and weakrefs by their offsets here.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* weakrefs;
    PyObject* name;       // str
    PyObject* qualname;   // str
    PyObject* module;     // any object
    PyObject* doc;        // any object
    PyObject* state;      // a closure's captures, or null
    PyObject* signature;  // inspect.Signature, made when first read (or as set)
    Body* body;
};

FunctionObject* as_fn(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

// Gives the caller a reference of its own, as getters must, and reads an empty slot as None. A
// deleted __doc__ therefore reads as None.
PyObject* new_ref_or_none(PyObject* o) {
    if (!o) Py_RETURN_NONE;
    Py_INCREF(o);
    return o;
}

// The outermost call's record lives in the thread's state dict, so that every module (each
// with its own copy of the glue) counts the same call.
constexpr const char* kOuterCall = "orvex.outer_call";

OuterCall* thread_outer_call() {
    static PyObject* key = PyUnicode_InternFromString(kOuterCall);
    PyObject* state = PyThreadState_GetDict();  // borrowed
    if (!key || !state) return nullptr;
    // A null here means either no entry yet or a failed lookup, so PyErr_Occurred below tells the
    // two apart before a record is made.
    PyObject* held = PyDict_GetItemWithError(state, key);  // borrowed
    if (held) {
        auto* c = static_cast<OuterCall*>(PyCapsule_GetPointer(held, kOuterCall));
        if (!c) PyErr_Clear();
        return c;
    }
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return nullptr;
    }
    // The capsule owns the record: its destructor frees it when the thread's dict drops the entry.
    // The name kOuterCall serves both as dict key and as the check PyCapsule_GetPointer makes.
    auto* c = new OuterCall();
    PyObject* capsule = PyCapsule_New(c, kOuterCall, [](PyObject* o) {
        delete static_cast<OuterCall*>(PyCapsule_GetPointer(o, kOuterCall));
    });
    if (!capsule || PyDict_SetItem(state, key, capsule) < 0) {
        // Once the capsule exists, dropping it deletes the record, so the record is deleted by
        // hand only when making the capsule failed. Failures are cleared and give null, which
        // leaves the call uncounted but lets it run.
        if (!capsule) delete c;
        Py_XDECREF(capsule);
        PyErr_Clear();
        return nullptr;
    }
    Py_DECREF(capsule);
    return c;
}

// Gives an empty string for null or for text that cannot be encoded as UTF-8, and clears the error
// so that naming a call never makes it fail.
std::string text_of(PyObject* str) {
    Py_ssize_t n = 0;
    const char* text = str ? PyUnicode_AsUTF8AndSize(str, &n) : nullptr;
    if (!text) PyErr_Clear();
    return text ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// Counts the call in the thread's record; the outermost one starts its clock.
class CallScope {
public:
    CallScope(FunctionObject* f, PyObject* const* args, Py_ssize_t n) : c_(thread_outer_call()) {
        // The depth goes up on every call, but only the step from 0 to 1 resets the record. If fit
        // calls predict, depth goes 1, 2, 1, 0 and the name and clock stay those of fit.
        if (!c_ || c_->depth++ > 0) return;
        c_->started = std::chrono::steady_clock::now();
        c_->passes = 0;
        c_->name = text_of(f->qualname);
        // A method named by the object's class, as the user called it (a subclass's name, not
        // the base class that defines it).
        PyTypeObject* cls = n > 0 ? Py_TYPE(args[0]) : nullptr;
        // The lookup goes through the class and its bases without binding, so a match means the
        // first argument's class really resolves this name to this function; a plain function
        // given some object first keeps its qualname. With tp_name "pkg.Sub" and name "fit" the
        // result is "Sub.fit". Without a dot, rfind gives npos, npos + 1 wraps to 0 and the whole
        // name is kept.
        if (cls && f->name && _PyType_Lookup(cls, f->name) == reinterpret_cast<PyObject*>(f))
            c_->name = std::string(cls->tp_name).substr(std::string(cls->tp_name).rfind('.') + 1) + "." +
                       text_of(f->name);
    }
    ~CallScope() {
        if (c_) --c_->depth;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    OuterCall* c_;
};

PyObject* call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    FunctionObject* f = as_fn(self);
    // The count can carry a flag bit of the vectorcall protocol, which this macro masks off.
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    // Declared outside the try, so the depth goes back down on every way out, after a handler has
    // set the Python error.
    CallScope scope(f, args, n);
    try {
        py::tuple pos(n);
        for (Py_ssize_t i = 0; i < n; ++i) {
            // The arguments are borrowed from the caller while PyTuple_SET_ITEM takes over a
            // reference, so each needs one of its own first.
            Py_INCREF(args[i]);
            PyTuple_SET_ITEM(pos.ptr(), i, args[i]);
        }
        py::dict kw;
        if (kwnames) {
            const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
            // Keyword values follow the positional ones in args, in the order of kwnames. For f(1,
            // 2, k=3), n is 2 and args[2] holds the 3 that belongs to kwnames[0].
            for (Py_ssize_t j = 0; j < nkw; ++j)
                if (PyDict_SetItem(kw.ptr(), PyTuple_GET_ITEM(kwnames, j), args[n + j]) < 0)
                    throw py::error_already_set();
        }
        Args bound(f->body->sig, py::reinterpret_steal<py::args>(pos.release()),
                   py::reinterpret_steal<py::kwargs>(kw.release()), f->state);
        // Runs between binding and the body, so a rule that throws keeps the body from starting.
        check_door_rules(*f->body->sig, bound);
        py::object result = f->body->impl(bound);
        // A signal that arrived while C++ ran without calling Python ends the call as itself.
        check_signals();
        if (!result) Py_RETURN_NONE;
        return result.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {
        // glibc ends a cancelled or exiting thread by this unwinding and aborts the process if it
        // is swallowed, so it must be caught ahead of the catch-all and passed on.
        throw;
#endif
    } catch (...) {
        // Lets pybind11's registered translators set the matching Python error. No C++ exception
        // other than the forced unwind may cross into the interpreter.
        py::detail::try_translate_exceptions();
        return nullptr;
    }
}

// Binds as a Python function binds: a bound method on an instance, itself from the class.
PyObject* descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_fn(self)->qualname, self);
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_fn(self);
    Py_VISIT(f->dict);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->state);
    Py_VISIT(f->signature);
    return 0;
}

// Used by the collector to break cycles and by dealloc. It leaves name, qualname and body in
// place, so repr, __reduce__ and the signature getters still have what they read.
int clear(PyObject* self) {
    FunctionObject* f = as_fn(self);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->state);
    Py_CLEAR(f->signature);
    return 0;
}

void dealloc(PyObject* self) {
    FunctionObject* f = as_fn(self);
    // Untracking comes first so that a collection set off by the releases below cannot traverse a
    // half-emptied object. Weak references are cleared before the fields go.
    PyObject_GC_UnTrack(self);
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    delete f->body;  // drops what the C++ body captured
    f->body = nullptr;
    PyObject_GC_Del(self);
}

// Functions pickle (and copy) by qualified name.
PyObject* reduce(PyObject* self, PyObject*) { return new_ref_or_none(as_fn(self)->qualname); }

// A string returned from __reduce__ makes pickle look the object up as a global, so __module__ and
// __qualname__ must lead back to this same object.
PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A null value is a del in Python, refused here like any non-string, so the slot stays a string.
// The new reference is taken before the old is dropped, which keeps setting the same object sound.
int set_str(PyObject** slot, PyObject* value, const char* what) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_INCREF(value);
    Py_SETREF(*slot, value);
    return 0;
}

// Unlike set_str it accepts null, so a del empties the slot.
int set_any(PyObject** slot, PyObject* value) {
    Py_XINCREF(value);
    Py_XSETREF(*slot, value);
    return 0;
}

PyObject* get_name(PyObject* self, void*) { return new_ref_or_none(as_fn(self)->name); }
int set_name(PyObject* self, PyObject* v, void*) { return set_str(&as_fn(self)->name, v, "__name__"); }
PyObject* get_qualname(PyObject* self, void*) { return new_ref_or_none(as_fn(self)->qualname); }
int set_qualname(PyObject* self, PyObject* v, void*) { return set_str(&as_fn(self)->qualname, v, "__qualname__"); }
PyObject* get_module(PyObject* self, void*) { return new_ref_or_none(as_fn(self)->module); }
int set_module(PyObject* self, PyObject* v, void*) { return set_any(&as_fn(self)->module, v); }
PyObject* get_doc(PyObject* self, void*) { return new_ref_or_none(as_fn(self)->doc); }
int set_doc(PyObject* self, PyObject* v, void*) { return set_any(&as_fn(self)->doc, v); }

PyObject* get_text_signature(PyObject* self, void*) {
    const std::string text = "(" + as_fn(self)->body->sig->params_text() + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

py::object make_signature(const Signature& sig) {
    py::module_ inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::list params;
    for (const Param& p : sig.params()) {
        // The variadic kinds are tested before kw_only. inspect.Signature raises ValueError on
        // kinds out of order, so the declared parameters must already run positional, *args,
        // keyword-only, **kwargs.
        const char* kind = p.kind == Param::VarArgs  ? "VAR_POSITIONAL"
                           : p.kind == Param::VarKw  ? "VAR_KEYWORD"
                           : p.kw_only               ? "KEYWORD_ONLY"
                                                     : "POSITIONAL_OR_KEYWORD";
        // A parameter without a default is built without the argument, since passing even None
        // would show it as optional.
        if (p.has_default)
            params.append(parameter(p.name, parameter.attr(kind), py::arg("default") = p.default_value));
        else
            params.append(parameter(p.name, parameter.attr(kind)));
    }
    return inspect.attr("Signature")(params);
}

// The declared types, as text (as `from __future__ import annotations` leaves them): read by
// the stub writer; inspect's signature, which must stay as declared, shows none.
PyObject* get_annotations(PyObject* self, void*) {
    try {
        // Built anew at each read, so changing the returned dict does not change the function.
        py::dict out;
        for (const Param& p : as_fn(self)->body->sig->params())
            if (!p.type.empty()) out[py::str(p.name)] = py::str(p.type);
        return out.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    }
}

// The declared limits as the reference shows them ({"n_neighbors": "at least 1"}): read by the docs.
PyObject* get_limits(PyObject* self, void*) {
    try {
        py::dict out;
        for (const Param& p : as_fn(self)->body->sig->params())
            if (p.rule.on)
                if (std::string text = limit_text(p); !text.empty()) out[py::str(p.name)] = py::str(text);
        return out.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    }
}

PyObject* get_signature(PyObject* self, void*) {
    FunctionObject* f = as_fn(self);
    if (!f->signature) {
        try {
            // The slot keeps the reference released here and each reader gets another. After a del
            // of __signature__ the slot is null, and the next read builds the declared signature
            // again.
            f->signature = make_signature(*f->body->sig).release().ptr();
        } catch (py::error_already_set& e) {
            e.restore();
            return nullptr;
        }
    }
    Py_INCREF(f->signature);
    return f->signature;
}
int set_signature(PyObject* self, PyObject* v, void*) { return set_any(&as_fn(self)->signature, v); }

PyGetSetDef getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, set_signature, nullptr, nullptr},
    {"__annotations__", get_annotations, nullptr, nullptr, nullptr},
    {"__limits__", get_limits, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* function_type() {
    // One per extension (the glue is linked into each); lives as long as the interpreter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    static PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop
    static bool ready = false;
    // Set only once PyType_Ready has succeeded, so a failed setup throws and is tried again at the
    // next use.
    if (ready) return &type;
    type.tp_name = "orvex.function";
    type.tp_doc = "A function whose body is C++.";
    type.tp_basicsize = sizeof(FunctionObject);
    // The method descriptor flag lets the interpreter call obj.fit(x) without making a bound
    // method, passing obj as args[0]. CallScope sees the same first argument either way.
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    type.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    type.tp_call = PyVectorcall_Call;
    type.tp_descr_get = descr_get;
    type.tp_repr = repr;
    type.tp_traverse = traverse;
    type.tp_clear = clear;
    type.tp_dealloc = dealloc;
    type.tp_dictoffset = offsetof(FunctionObject, dict);
    type.tp_weaklistoffset = offsetof(FunctionObject, weakrefs);
    type.tp_methods = methods;
    type.tp_getset = getset;
    if (PyType_Ready(&type) < 0) throw py::error_already_set();
    ready = true;
    return &type;
}

}  // namespace

py::object new_function(FunctionFields fields) {
    PyTypeObject* type = function_type();
    py::str name(fields.name), qualname(fields.qualname);
    py::object doc = fields.doc ? py::object(py::str(fields.doc)) : py::object(py::none());
    py::object module = fields.module ? fields.module : py::object(py::none());
    // Whatever can throw is made before the object is allocated, while C++ owners still clean up.
    // After the allocation the steps only hand over pointers.
    auto body = std::make_unique<Body>(Body{std::move(fields.sig), std::move(fields.impl)});

    FunctionObject* f = PyObject_GC_New(FunctionObject, type);
    if (!f) throw py::error_already_set();
    f->vectorcall = call;
    // PyObject_GC_New leaves these fields uninitialised, so each must be set before tracking, when
    // the collector may start to traverse the object.
    f->dict = nullptr;
    f->weakrefs = nullptr;
    f->name = name.release().ptr();
    f->qualname = qualname.release().ptr();
    f->module = module.release().ptr();
    f->doc = doc.release().ptr();
    f->state = fields.state ? fields.state.release().ptr() : nullptr;
    f->signature = nullptr;
    f->body = body.release();
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

// The type is compared exactly and each extension has its own, so a function made by another
// module gives false here and a null signature below.
bool is_function(py::handle obj) { return obj && Py_TYPE(obj.ptr()) == function_type(); }

std::shared_ptr<const Signature> signature_of(py::handle obj) {
    return is_function(obj) ? as_fn(obj.ptr())->body->sig : nullptr;
}

OuterCall* outer_call() {
    OuterCall* c = thread_outer_call();
    // The record outlives the call it describes, so at depth 0 its name and clock are those of a
    // finished call and null is returned instead.
    return c && c->depth > 0 ? c : nullptr;
}

}  // namespace orvex::glue
