// Frames read by column name, and the one refusal of a Dask table where a method would have
// to gather it into memory.
#include "glue/frame_reads.hpp"

#include <pybind11/numpy.h>

#include <cstddef>
#include <string>

#include "glue/arrays.hpp"
#include "glue/py.hpp"
#include "glue/value_checks.hpp"

namespace orvex::glue {

namespace {

// "'a', 'b'" (at most 30 names, then how many in all)
std::string names_text(py::handle names) {
    constexpr std::size_t kShown = 30;
    py::list all(py::reinterpret_borrow<py::object>(names));
    std::string s;
    for (std::size_t i = 0; i < all.size() && i < kShown; ++i) s += (i ? ", " : "") + name_text(all[i]);
    if (all.size() > kShown) s += ", ... (" + std::to_string(all.size()) + " in all)";
    return s;
}

}  // namespace

void refuse_mixed_names(py::handle x, const std::string& name) {
    if (!is_frame(x)) return;
    py::list kinds;
    for (py::handle c : x.attr("columns")) {
        py::str kind = py::str(py::type::of(c).attr("__name__"));
        if (!glue::contains(kinds, kind)) kinds.append(kind);
    }
    if (py::len(kinds) < 2 || !glue::contains(kinds, py::str("str"))) return;
    std::string said;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        said += (i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + str_text(kinds[i]);
    throw py::value_error(name + " has column names of mixed kinds (" + said +
                "); the model reads a frame's names only when all are text: name every column with text, e.g. " +
                name + ".columns = " + name + ".columns.astype(str)");
}

// Every module keeps its own copy of glue, so the declarations live in Python, in the list
// orvex.errors holds for them: (module, place, said).
py::list dask_readers() { return py::module_::import("orvex.errors").attr("_dask_readers"); }

// The classes that read a Dask table where it lies, as the refusal names them: every module
// of the package loaded first (a class is declared where its module binds it), then by
// module and place, "A, B and C".
std::string dask_readers_text() {
    py::object importlib = py::module_::import("importlib");
    py::object package = py::module_::import("orvex");
    for (py::handle found : py::module_::import("pkgutil").attr("walk_packages")(package.attr("__path__"), "orvex.",
                                                                              py::cpp_function([](py::handle) {})))
        call_or([&] { return importlib.attr("import_module")(found.attr("name")); },
                [] { return py::none(); });  // a module that cannot load declares nothing
    py::list readers = py::module_::import("builtins").attr("sorted")(dask_readers());
    std::string out;
    for (std::size_t i = 0; i < readers.size(); ++i)
        out += (i == 0 ? "" : i + 1 == readers.size() ? " and " : ", ") +
               str_text(py::reinterpret_borrow<py::tuple>(readers[i])[2]);
    return out;
}

void takes_dask(py::handle cls, int place, const std::string& said) {
    py::tuple entry = py::make_tuple(cls.attr("__module__"), place, said.empty() ? cls.attr("__name__") : py::str(said));
    py::list readers = dask_readers();
    if (!contains(readers, entry)) readers.append(entry);
}

bool is_dask(py::handle v) {
    if (!v || v.is_none()) return false;
    py::object module = attr_or_none(py::type::of(v), "__module__");
    return py::isinstance<py::str>(module) && str_text(module).starts_with("dask.");
}

void refuse_dask(py::handle v, const std::string& name) {
    if (!is_dask(v)) return;
    throw py::value_error(name + " is a Dask table, which only " + dask_readers_text() +
                " read where it lies; compute it (or a sample of it) into memory for this one");
}

py::object columns_by_name(py::handle x, const std::string& x_name, py::handle reference, const std::string& ref_name) {
    py::object same = py::reinterpret_borrow<py::object>(x);
    // pandas and Dask frames alike: a Dask test table is read by name as one in memory.
    const auto named = [](py::handle t) { return is_frame(t) || (is_dask(t) && has_attr(t, "columns")); };
    if (!named(x) || !named(reference)) return same;
    py::object ours = x.attr("columns"), theirs = reference.attr("columns");
    if (truth(ours.attr("equals")(theirs))) return same;
    py::object missing = theirs.attr("difference")(ours, py::arg("sort") = false);
    py::object extra = ours.attr("difference")(theirs, py::arg("sort") = false);
    if (py::len(missing) > 0 || py::len(extra) > 0) {
        std::string why;
        if (py::len(missing) > 0) why += "missing " + names_text(missing);
        if (py::len(extra) > 0) why += (why.empty() ? "" : "; ") + std::string("not in ") + ref_name + ": " + names_text(extra);
        throw py::value_error(x_name + " must hold the columns of " + ref_name + ", as frames are read by column name: " + why);
    }
    // The same columns in the reference's order, as a list: Dask fails on an Index of a selection.
    return x[theirs.attr("tolist")()];
}

namespace {

// A pandas frame whose columns are names, not the default positions 0, 1, ...
bool names_its_columns(py::handle x) {
    if (!is_frame(x)) return false;
    py::object columns = x.attr("columns");
    py::object positions = py::module_::import("pandas").attr("RangeIndex")(py::len(columns));
    return !truth(columns.attr("equals")(positions));
}

}  // namespace

py::object frame_feature_names(py::handle names, py::handle x, const std::string& x_name) {
    py::object given = py::reinterpret_borrow<py::object>(names);
    if (!names_its_columns(x)) return given;
    py::object columns = x.attr("columns");
    if (given.is_none()) return py::list(columns);
    py::object pd = py::module_::import("pandas");
    py::object wanted = pd.attr("Index")(py::list(given), py::arg("dtype") = "object");
    py::object extra = wanted.attr("difference")(columns, py::arg("sort") = false);
    py::object unnamed = columns.attr("difference")(wanted, py::arg("sort") = false);
    py::object twice = wanted[wanted.attr("duplicated")()].attr("unique")();
    if (py::len(extra) == 0 && py::len(unnamed) == 0 && py::len(twice) == 0) return py::list(columns);
    std::string why;
    const auto add = [&](const std::string& what, py::handle which) {
        if (py::len(which) > 0) why += (why.empty() ? "" : "; ") + what + names_text(which);
    };
    add("not in " + x_name + ": ", extra);
    add("not named: ", unnamed);
    add("named twice: ", twice);
    throw py::value_error("feature_names must be the column names of " + x_name +
                ", as a frame's columns are read by name: " + why);
}

py::object in_model_order(py::handle model, py::handle x) {
    py::object same = py::reinterpret_borrow<py::object>(x);
    if (!is_frame(x)) return same;
    py::object fitted = attr_or_none(model, "feature_names_in_");
    if (fitted.is_none()) return same;
    py::object columns = x.attr("columns");
    py::object order = py::module_::import("pandas").attr("Index")(fitted);
    if (py::len(order) != py::len(columns) || truth(columns.attr("equals")(order))) return same;
    // Only the same columns in another order are lined up; other names are the model's to judge.
    if (py::len(order.attr("difference")(columns)) > 0 || !truth(columns.attr("is_unique"))) return same;
    return x[order];
}

py::object as_fitted(py::handle model, py::handle x) {
    py::object same = py::reinterpret_borrow<py::object>(x);
    const bool frame = is_frame(x);
    if (!frame && !(py::isinstance<py::array>(x) && py::reinterpret_borrow<py::array>(x).ndim() == 2)) return same;
    const py::ssize_t columns = frame ? py::len(x.attr("columns")) : py::reinterpret_borrow<py::array>(x).shape(1);
    py::object names = attr_or_none(model, "feature_names_in_");
    if (frame) {
        py::object count = attr_or_none(model, "n_features_in_");
        if (!names.is_none() || count.is_none() || !truth(count.attr("__eq__")(columns))) return same;
        // The matrix scikit-learn would make of the frame: pandas' nullable numbers with NaN for NA.
        py::object np = py::module_::import("numpy"), types = py::module_::import("pandas").attr("api").attr("types");
        bool nullable = false, numbers = true;
        for (py::handle dtype : x.attr("dtypes")) {
            nullable = nullable || !py::isinstance(dtype, np.attr("dtype"));
            numbers = numbers && (truth(types.attr("is_numeric_dtype")(dtype)) || truth(types.attr("is_bool_dtype")(dtype)));
        }
        if (nullable && numbers)
            return nullable_values(x, np.attr("float64"));
        return frame_missing_as_nan(x).attr("to_numpy")();
    }
    if (names.is_none() || static_cast<py::ssize_t>(py::len(names)) != columns) return same;
    return py::module_::import("pandas").attr("DataFrame")(x, py::arg("columns") = names, py::arg("copy") = false);
}

py::object read_train_x(const Args& a) { return frame_missing_as_nan(a["train_x"]); }

py::object read_test_x(const Args& a) {
    return frame_missing_as_nan(columns_by_name(a["test_x"], "test_x", a["train_x"], "train_x"));
}

}  // namespace orvex::glue
