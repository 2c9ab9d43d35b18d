// orvex.data.split_maker: the abstract splitter and the one train/test splitter.
#include <pybind11/pybind11.h>

#include <initializer_list>

#include "glue/module.hpp"
#include "glue/py.hpp"
#include "glue/pyclass.hpp"

namespace {

namespace py = pybind11;
namespace glue = orvex::glue;
using glue::Args;
using glue::G;

// Our method objects carry a __dict__, so abc.abstractmethod marks them in place; the
// class's abstract set is then computed anew, as for methods added after its creation.
void mark_abstract(py::object cls, std::initializer_list<const char*> names) {
    auto [abstractmethod, update] = glue::attrs(py::module_::import("abc"), "abstractmethod", "update_abstractmethods");
    py::dict methods = cls.attr("__dict__");
    for (const char* name : names) abstractmethod(methods[name]);
    update(cls);
}

py::object nothing(const Args&) { return py::none(); }

py::object spliter_init(const Args& a) {
    glue::keep_args(a, {"test_size", "random_state", "shuffle", "stratify"});
    return py::none();
}

// Rows a split takes at most: a longer sequence is no data set but a broken length.
constexpr Py_ssize_t kMostRows = 2147483647;

py::object spliter_split(const Args& a) {
    for (const char* arg : {"X", "y", "idx"})
        if (!a[arg].is_none()) glue::bounded_len(a[arg], arg, kMostRows);
    auto [test_size, shuffle, stratify, random_state] =
        glue::attrs(a.self(), "test_size", "shuffle", "stratify", "random_state");
    py::list arrays;
    arrays.append(a["X"]);
    if (!a["y"].is_none()) arrays.append(a["y"]);
    if (!a["idx"].is_none()) arrays.append(a["idx"]);
    return G("train_test_split")(*py::tuple(arrays), py::arg("test_size") = test_size, py::arg("shuffle") = shuffle,
                                 py::arg("stratify") = stratify, py::arg("random_state") = random_state);
}

}  // namespace

PYBIND11_MODULE(split_maker, m) {
    glue::set_this_module(m);
    glue::bind_from(m, "abc", {"ABCMeta", "abstractmethod"});
    glue::bind_from(m, "sklearn.model_selection", {"train_test_split"});

    py::object meta = m.attr("ABCMeta");
    py::object base = glue::new_class_of(meta, m, "BaseSplitMaker", py::tuple(), nullptr);
    glue::def_method(base, "__init__(self)", nothing);
    glue::def_method(base, "split(self, X, y=None, groups=None)", nothing);
    mark_abstract(base, {"__init__", "split"});

    py::object tts = glue::new_class_of(meta, m, "TrainTestSpliter", py::make_tuple(base), nullptr);
    glue::def_method(tts, "__init__(self, test_size=0.2, shuffle=True, stratify=None, random_state=None)",
                     spliter_init);
    glue::def_method(tts, "split(self, X, y=None, idx=None, groups=None)", spliter_split);
    mark_abstract(tts, {});
}
