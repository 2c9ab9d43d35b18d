// orvex.data.split_maker: the abstract splitter and the one train/test splitter.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "glue/module.hpp"
#include "glue/py.hpp"
#include "glue/pyclass.hpp"
#include "glue/checks.hpp"
#include "shared/settings.hpp"

namespace {

namespace py = pybind11;
namespace glue = orvex::glue;
using glue::Args;
using glue::G;

// Our method objects carry a __dict__, so abc.abstractmethod marks them in place; the
// class's abstract set is then computed anew, as for methods added after its creation.
void mark_abstract(py::object cls, std::initializer_list<const char*> names) {
    // The methods must already be defined on cls when this runs, since both the marking and the
    // recount read what the class holds at that moment.
    py::module_ abc = py::module_::import("abc");
    // A class's `__dict__` is a read-only proxy, so this makes a dict copy of it. The copy holds
    // the same method objects, so marking one marks the class's own. An inherited name is not in
    // it.
    py::dict methods = cls.attr("__dict__");
    for (const char* name : names) abc.attr("abstractmethod")(methods[name]);
    // Python refuses to instantiate a class by its stored abstract set, not by the marks on its
    // methods, so the marks have no effect until the set is computed again.
    abc.attr("update_abstractmethods")(cls);
}

// Body of both abstract methods of the base class: a subclass that calls up to them with super()
// gets None.
py::object nothing(const Args&) { return py::none(); }

// Checks no setting itself: check_split judges them at each split, so an attribute changed after
// construction is checked too.
py::object spliter_init(const Args& a) {
    glue::keep_args(a, {"test_size", "random_state", "shuffle", "stratify"});
    return py::none();
}

[[noreturn]] void refuse(const std::string& text) { throw py::value_error(text); }

// The split's rows on each side as train_test_split counts them (a share rounds the test
// side up); ValueError in the splitter's words for a size it could not use.
std::pair<int64_t, int64_t> sides(py::handle test_size, int64_t n) {
    // Made up front because two branches below use it. For 10 rows the count range reads "from 1
    // to 9"; check_split has already refused fewer than 2 rows, so the range is not empty.
    const std::string take = "test_size must be a share of the rows in (0, 1) or a row count from 1 to " +
                             std::to_string(n - 1) + ", got " + glue::repr_text(test_size);
    int64_t test = 0;
    if (test_size.is_none()) {
        // None is a quarter, rounded up like a share: 10 rows give 2.5, so 3 test rows and 7
        // training rows.
        test = static_cast<int64_t>(std::ceil(0.25 * static_cast<double>(n)));
    } else if (PyBool_Check(test_size.ptr()) || !glue::is_number(test_size)) {
        // Python's bool is a kind of int, so without the test for it True would pass as a count of
        // one row.
        throw py::type_error(take);
    } else if (PyIndex_Check(test_size.ptr())) {
        int overflow = 0;
        // An integer too big for 64 bits sets the overflow flag instead of raising, so it gets the
        // same ValueError as a count out of range.
        test = PyLong_AsLongLongAndOverflow(py::int_(py::reinterpret_borrow<py::object>(test_size)).ptr(), &overflow);
        if (overflow || test < 1 || test >= n) refuse(take);
    } else {
        const double share = glue::as_double(test_size);
        // Written as a negated "inside" test so that NaN, which fails both comparisons, is refused
        // too. The type decides the meaning: 1 is one row, while 1.0 is a share and is refused.
        if (!(share > 0 && share < 1)) refuse(take);
        // Rounding up gives a positive share at least one test row: 0.2 of 7 rows is 1.4, so 2.
        test = static_cast<int64_t>(std::ceil(share * static_cast<double>(n)));
    }
    // A valid share can still round up to the whole table: 0.95 of 10 rows is 9.5, so 10 test rows
    // and none to train on.
    if (test >= n)
        refuse("test_size " + glue::repr_text(test_size) + " of the " + std::to_string(n) +
               " rows of X leaves no row to train on");
    return {n - test, test};
}

// A further array of the split (y, idx or stratify): one entry per row of X.
void same_rows(py::handle v, const char* what, const glue::Table& x) {
    const int64_t n = glue::check_rows(v, what).rows;
    if (n != x.rows)
        refuse(std::string(what) + " must hold one entry per row of X: " + what + " has " + std::to_string(n) +
               " values but X has " + std::to_string(x.rows) + " rows");
}

// Rows a split takes at most: a longer sequence is no data set but a broken length.
constexpr Py_ssize_t kMostRows = 2147483647;

// The settings and arrays of a split, refused before the library sees them.
void check_split(const Args& a, py::handle test_size, py::handle shuffle, py::handle stratify, py::handle random_state) {
    // Lengths are bounded before check_rows looks at the arrays. A None X is passed over here and
    // left to check_rows.
    for (const char* what : {"X", "y", "idx"})
        if (!a[what].is_none()) glue::bounded_len(a[what], what, kMostRows);
    const glue::Table x = glue::check_rows(a["X"], "X");
    for (const char* what : {"y", "idx"})
        if (!a[what].is_none()) same_rows(a[what], what, x);
    glue::flag(shuffle, "shuffle");
    orvex::shared::check_random_state(random_state);
    // Has to come before sides, which needs at least one row for each side.
    if (x.rows < 2) refuse("X must hold at least 2 rows to split, got " + std::to_string(x.rows));
    const auto [train, test] = sides(test_size, x.rows);
    // What follows concerns stratified splits only; test_size, shuffle and random_state have been
    // checked by now.
    if (stratify.is_none()) return;
    same_rows(stratify, "stratify", x);
    if (!glue::truth(shuffle)) refuse("stratify needs shuffle=True: rows taken in order cannot be stratified");
    py::object labels = py::module_::import("numpy").attr("asarray")(stratify);
    if (py::cast<int>(labels.attr("ndim")) != 1) return;  // rows of labels: the library joins them
    // unique returns the distinct labels and their counts in the same order, so one index k serves
    // both lists.
    const auto found = glue::unpack(py::module_::import("numpy").attr("unique")(labels, py::arg("return_counts") = true), 2);
    const py::list classes(found[0].attr("tolist")());
    const std::vector<int64_t> n = glue::integers_of(found[1], "counts");
    // unique reports only labels that occur, so a count below 2 is exactly 1, hence the singular
    // "row" in the message.
    for (size_t k = 0; k < n.size(); ++k)
        if (n[k] < 2)
            refuse("stratify: class " + glue::repr_text(classes[k]) + " has only " + std::to_string(n[k]) +
                   " row; each class needs at least 2 to reach both sides");
    // Each side needs room for one row of every class: 10 rows with test_size 0.2 give 2 test
    // rows, too few for 3 classes.
    const auto k = static_cast<int64_t>(n.size());
    if (test < k || train < k)
        refuse("stratify: the " + std::string(test < k ? "test" : "training") + " side of " +
               std::to_string(std::min(test, train)) + " rows cannot hold each of the " + std::to_string(k) +
               " classes; change test_size");
}

// A checked test_size as train_test_split takes it: numpy numbers as Python ones.
py::object plain_size(py::handle test_size) {
    if (test_size.is_none()) return py::none();
    // Whole numbers must stay int and shares float, because train_test_split also tells a row
    // count from a share by the type.
    if (PyIndex_Check(test_size.ptr())) return py::int_(py::reinterpret_borrow<py::object>(test_size));
    return py::float_(glue::as_double(test_size));
}

py::object spliter_split(const Args& a) {
    // The settings are read from the object at each call, not remembered from construction.
    auto [test_size, shuffle, stratify, random_state] =
        glue::attrs(a.self(), "test_size", "shuffle", "stratify", "random_state");
    check_split(a, test_size, shuffle, stratify, random_state);
    py::list arrays;
    // The order of appending fixes the order of the result: train_test_split returns a training
    // and a test part for each array in turn. An array left out adds no None pair, so the list has
    // 2, 4 or 6 parts.
    arrays.append(a["X"]);
    if (!a["y"].is_none()) arrays.append(a["y"]);
    if (!a["idx"].is_none()) arrays.append(a["idx"]);
    return G("train_test_split")(*py::tuple(arrays), py::arg("test_size") = plain_size(test_size), py::arg("shuffle") = shuffle,
                                 py::arg("stratify") = stratify, py::arg("random_state") = random_state);
}

// The docstrings.
constexpr const char* kBaseDoc = R"doc(The abstract train/test splitter: a subclass says how `split` divides the rows.

`__init__` and `split` are abstract methods: the class cannot be instantiated itself. A
subclass that defines both can be used wherever a splitter is taken.

Examples
--------
>>> from orvex.data.split_maker import BaseSplitMaker, TrainTestSpliter
>>> issubclass(TrainTestSpliter, BaseSplitMaker)
True
>>> sorted(BaseSplitMaker.__abstractmethods__)
['__init__', 'split']
)doc";

constexpr const char* kBaseSplitDoc = R"doc(Divide the rows of `X` (and of `y`) into a training and a test side.

Abstract: a subclass defines it.

Parameters
----------
X : Table
    The features, one row per sample.
y : Column, optional
    The response, one value per row of `X`.
groups : Column, optional
    A group label per row, for splitters that keep groups together.

Returns
-------
sides : list
    The training and test parts of each array given, as the subclass defines them.
)doc";

constexpr const char* kSpliterDoc = R"doc(A random (or ordered) train/test split of the rows, by scikit-learn's train_test_split.

The settings are kept as attributes of the same names and read when `split` runs, so they
may be changed between splits.

Parameters
----------
test_size : Number or Int or None, default 0.2
    The test side: a share of the rows in (0, 1), rounded up, or a row count from 1 to the
    number of rows minus 1. None takes a quarter of the rows.
shuffle : bool, default True
    Shuffle the rows before splitting; False takes the last rows as the test side.
stratify : Column or None, default None
    Class labels, one per row: each side keeps their shares. Needs `shuffle` True and at
    least two rows of each class.
random_state : Seed or None, default None
    The seed of the shuffle; a whole number gives the same split on every call.

Examples
--------
>>> import numpy as np
>>> from orvex.data.split_maker import TrainTestSpliter
>>> X = np.arange(20.0).reshape(10, 2)
>>> y = np.arange(10.0)
>>> spliter = TrainTestSpliter(test_size=0.3, random_state=0)
)doc";

// The examples use the `spliter`, `X` and `y` built in the class docstring, so the two texts must
// change together. Row i of that X starts with 2 * i, which the last example relies on, and 0.3 of
// its 10 rows gives the 3 test rows shown.
constexpr const char* kSplitDoc = R"doc(Split `X` (and `y`, `idx`) into training and test rows.

Parameters
----------
X : Table
    The features, one row per sample (at least 2 rows).
y : Column or None, default None
    The response, one value per row of `X`; split alongside it when given.
idx : Column or None, default None
    Row labels or positions, one per row of `X`; split alongside it when given, so the
    sides can be traced back to the rows.
groups : None, default None
    Taken for the base class's signature and not used.

Returns
-------
sides : list
    ``[X_train, X_test]``, then ``y_train, y_test`` when `y` is given, then ``idx_train,
    idx_test`` when `idx` is given: each part of the same kind as its input (a DataFrame
    stays a DataFrame), with ``len(test) == ceil(test_size * n)`` for a share.

Raises
------
ValueError
    `X` has fewer than 2 rows; `y`, `idx` or `stratify` does not hold one entry per row of
    `X`; `test_size` leaves no row on a side; `stratify` without shuffling, or with a class
    too small for both sides.
TypeError
    `test_size` is not a number.

Examples
--------
>>> X_train, X_test, y_train, y_test = spliter.split(X, y)
>>> X_train.shape, X_test.shape
((7, 2), (3, 2))
>>> X_train, X_test, y_train, y_test, i_train, i_test = spliter.split(X, y, idx=np.arange(10))
>>> bool((X_test[:, 0] == 2 * i_test).all())
True
)doc";

}  // namespace

PYBIND11_MODULE(split_maker, m) {
    glue::set_this_module(m);
    // Bound before the classes are made: ABCMeta is read back from the module just below.
    glue::bind_from(m, "abc", {"ABCMeta", "abstractmethod"});
    glue::bind_from(m, "sklearn.model_selection", {"train_test_split"});

    py::object meta = m.attr("ABCMeta");
    py::object base = glue::new_class_of(meta, m, "BaseSplitMaker", py::tuple(), kBaseDoc);
    glue::def_method(base, "__init__(self)", nothing);
    glue::def_method(base, "split(self, X, y=None, groups: Any=None)", nothing, kBaseSplitDoc);
    // Comes after both def_method calls, as the names are looked up among the class's own methods.
    mark_abstract(base, {"__init__", "split"});

    // Created without methods of its own, the class at first inherits both abstract names from the
    // base.
    py::object tts = glue::new_class_of(meta, m, "TrainTestSpliter", py::make_tuple(base), kSpliterDoc);
    glue::def_method(tts, "__init__(self, test_size=0.2, shuffle=True, stratify=None, random_state=None)",
                     spliter_init);
    // `idx` stands third, ahead of `groups`, unlike the base's signature, so a third positional
    // argument is taken as `idx`.
    glue::def_method(tts, "split(self, X, y=None, idx: Any=None, groups: Any=None)", spliter_split, kSplitDoc);
    // No name to mark, but the recount is needed: it finds both methods defined now and empties
    // the abstract set. Without it, creating a TrainTestSpliter would raise TypeError.
    mark_abstract(tts, {});
    orvex::glue::set_public_names(m);
}
