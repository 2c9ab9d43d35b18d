// orvex.data.split_maker: the abstract splitter and the one train/test splitter.
#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace {

namespace py = pybind11;
using orvex::glue::Args;

py::object G(const char* name) { return orvex::glue::this_module().attr(name); }

py::object abc_class(py::module_& m, const char* name, py::tuple bases) {
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    ns["__doc__"] = py::none();
    py::object cls = G("ABCMeta")(name, bases, ns);
    m.attr(name) = cls;
    return cls;
}

// Our method objects carry a __dict__, so abc.abstractmethod marks them in place.
void mark_abstract(py::object cls, const char* name) {
    G("abstractmethod")(cls.attr("__dict__")[name]);
}

py::object nothing(const Args&) { return py::none(); }

py::object spliter_init(const Args& a) {
    py::object self = a.self();
    self.attr("test_size") = a["test_size"];
    self.attr("random_state") = a["random_state"];
    self.attr("shuffle") = a["shuffle"];
    self.attr("stratify") = a["stratify"];
    return py::none();
}

py::object spliter_split(const Args& a) {
    py::object self = a.self();
    py::list arrays;
    arrays.append(a["X"]);
    if (!a["y"].is_none()) arrays.append(a["y"]);
    if (!a["idx"].is_none()) arrays.append(a["idx"]);
    py::dict kw;
    kw["test_size"] = self.attr("test_size");
    kw["shuffle"] = self.attr("shuffle");
    kw["stratify"] = self.attr("stratify");
    kw["random_state"] = self.attr("random_state");
    return G("train_test_split")(*py::tuple(arrays), **kw);
}

}  // namespace

PYBIND11_MODULE(split_maker, m) {
    orvex::glue::set_this_module(m);
    orvex::glue::bind_from(m, "abc", {"ABCMeta", "abstractmethod"});
    orvex::glue::bind_from(m, "sklearn.model_selection", {"train_test_split"});
    py::object update = py::module_::import("abc").attr("update_abstractmethods");

    py::object base = abc_class(m, "BaseSplitMaker", py::tuple());
    orvex::glue::def_method(base, "__init__(self)", nothing);
    orvex::glue::def_method(base, "split(self, X, y=None, groups=None)", nothing);
    mark_abstract(base, "__init__");
    mark_abstract(base, "split");
    update(base);

    py::object tts = abc_class(m, "TrainTestSpliter", py::make_tuple(base));
    orvex::glue::def_method(tts, "__init__(self, test_size=0.2, shuffle=True, stratify=None, random_state=None)",
                            spliter_init);
    orvex::glue::def_method(tts, "split(self, X, y=None, idx=None, groups=None)", spliter_split);
    update(tts);
}
