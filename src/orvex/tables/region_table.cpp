// RegionTable: the DataFrame a slicer's or a detector's fit returns, one row per region. Its
// bounds stay numbers; attrs["closed_tops"] ({"f)": [row labels]}) names the rows whose upper
// bound is closed. The marks belong to rows, not to labels: they follow a row through the
// frame's own operations (pandas' _constructor protocol keeps the class, __finalize__ the
// marks) and move with it when its label changes (a new index, reset_index, a renumbering
// sort, a concat, a merge, a groupby); every written form writes them into its cells, as no
// mark follows a text or a file.
#include <algorithm>
#include <cmath>
#include <cctype>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/module.hpp"
#include "glue/py.hpp"
#include "glue/pyclass.hpp"
#include "module.hpp"
#include "shared/levels.hpp"
#include "shared/unavailable.hpp"

namespace orvex::tables {

namespace {

using glue::Args;
using glue::G;

constexpr const char* kDoc =
    "A region table: a pandas DataFrame whose bound columns hold numbers.\n"
    "\n"
    "A region holds the rows with \"[f\" <= f < \"f)\", or f <= \"f)\" where the upper bound\n"
    "is closed: attrs[\"closed_tops\"] maps each upper-bound column to the labels of the rows\n"
    "closed there, and the table shows such a bound with \"]\". A region whose bounds on a\n"
    "feature are NaN holds the rows missing that feature; the table shows them as \"(missing)\".\n"
    "A region that holds no test row shows \"no test rows\" for its test measure and its gap,\n"
    "one without a training row \"no training rows\" for its training measure and its gap;\n"
    "they stay NaN in the data.\n"
    "The marks stay with their rows through the table's operations (head, round, filters,\n"
    "sort_values, reset_index, concat, merge, groupby, ...) and show in repr, to_string,\n"
    "to_html, style, to_latex and to_markdown; to_csv, to_json and to_excel write\n"
    "them into the cells (\"4.0]\", \"size in {medium}\"), each bound in full. Put the\n"
    "region table first in concat and merge: with a plain frame first, pandas gives a plain\n"
    "frame, without the marks." R"doc(

The slicers' and detectors' `fit` return one (and the facades' `diagnose_result` under
"data"); it is not built by hand.

Parameters
----------
data, index, columns, dtype, copy
    As pandas' DataFrame.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.frailty_scan import HistogramSlicing
>>> table = HistogramSlicing(model, min_support=10).fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> type(table).__name__, table.shape
('RegionTable', (1, 7))
>>> table["[X1"].dtype
dtype('float64')
)doc";

constexpr const char* kSortValuesDoc = R"doc(DataFrame.sort_values, the closed-bound marks kept with their rows.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.sort_values.

Returns
-------
table : RegionTable or None
    The sorted table (None with ``inplace=True``).

Examples
--------
>>> table.sort_values("Gap").shape
(1, 7)
)doc";
constexpr const char* kSortIndexDoc = R"doc(DataFrame.sort_index, the closed-bound marks kept with their rows.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.sort_index.

Returns
-------
table : RegionTable or None
    The sorted table (None with ``inplace=True``).

Examples
--------
>>> table.sort_index().shape
(1, 7)
)doc";
constexpr const char* kToStringDoc = R"doc(The table as text, closed bounds shown with "]" and missing cells as '(missing)'.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.to_string.

Returns
-------
text : str or None
    The text (None when written to a buffer).

Examples
--------
>>> print(table.to_string())
       [X1      X1)  #Test  #Train  test_MSE  train_MSE     Gap
0  0.69818  0.9953]     50      70  0.270802   0.130302  0.1405
)doc";
constexpr const char* kToHtmlDoc = R"doc(The table as HTML, its bounds shown as `to_string` shows them.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.to_html.

Returns
-------
html : str or None
    The HTML (None when written to a buffer).

Examples
--------
>>> "0.9953]" in table.to_html()
True
)doc";
// The other written forms carry no marks of their own: the marks go into the cells' text.
constexpr const char* kStyleDoc = R"doc(A pandas Styler of the table as shown: closed bounds with "]", level sets by name.

Returns
-------
styler : pandas.io.formats.style.Styler
    The Styler of the shown frame.

Examples
--------
>>> type(table.style).__name__
'Styler'
)doc";
constexpr const char* kToLatexDoc = R"doc(The table as LaTeX, its bounds written as `to_string` shows them.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.to_latex.

Returns
-------
text : str or None
    The text (None when written to a buffer).

Examples
--------
>>> "]" in table.to_latex()
True
)doc";
constexpr const char* kToMarkdownDoc = R"doc(The table as Markdown, its bounds written as `to_string` shows them.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.to_markdown (needs the tabulate package).

Returns
-------
text : str or None
    The text (None when written to a buffer).
)doc";
constexpr const char* kToCsvDoc = R"doc(The table as CSV, each bound written in full with its mark ("4.0]"), level sets by name.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.to_csv.

Returns
-------
text : str or None
    The text (None when written to a path or buffer).

Examples
--------
>>> "]" in table.to_csv()
True
)doc";
constexpr const char* kToJsonDoc = R"doc(The table as JSON, each bound written in full with its mark, level sets by name.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.to_json.

Returns
-------
text : str or None
    The text (None when written to a path or buffer).

Examples
--------
>>> "]" in table.to_json()
True
)doc";
constexpr const char* kToDictDoc = R"doc(The table as a dict, each bound in full with its mark ("4.0]"), level sets by name.

A bound column with a closed top holds texts; the others stay numbers.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.to_dict.

Returns
-------
data : object
    As pandas returns it (a dict; a list of dicts for orient="records").

Examples
--------
>>> "]" in str(table.to_dict())
True
)doc";
constexpr const char* kToExcelDoc = R"doc(The table written to an Excel file, each bound in full with its mark, level sets by name.

Parameters
----------
*args, **kwargs
    As pandas' DataFrame.to_excel (needs an Excel writer such as openpyxl).

Returns
-------
None
)doc";
// The docstring of a columnar file's writer (Parquet, Feather) and what pandas' writer returns.
std::string columnar_doc(const std::string& form, const std::string& returns) {
    return "The table written as " + form + ", each bound in full with its mark, level sets by name.\n\n"
           "A bound column with a closed top holds texts (\"4.0]\"); the others stay numbers.\n\n"
           "Parameters\n----------\n*args, **kwargs\n    As pandas' DataFrame.to_" + [&] {
               std::string lower = form;
               for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
               return lower;
           }() + " (needs pyarrow).\n\nReturns\n-------\n" + returns + "\n";
}


constexpr const char* kTops = "closed_tops";
constexpr const char* kLevels = "levels";
// The levels each region holds of a coded feature, marked on its rows as the table was made
// ({(feature, code): [row labels]}): the shown level set follows the rows, not the bounds a
// round or an edit may have moved.
constexpr const char* kHeldLevels = "held_levels";
// The marks that follow rows, each {key: [row labels]}.
constexpr const char* kMarks[] = {kTops, kHeldLevels};

py::object frame_class() { return G("pd").attr("DataFrame"); }

// attrs[kind] when it is a dict; None otherwise (a frame being built has no attrs yet).
py::object marks_of(py::handle frame, const char* kind) {
    py::object attrs = glue::attr_or_none(frame, "attrs");
    if (!py::isinstance<py::dict>(attrs)) return py::none();
    py::object tops = attrs.attr("get")(kind);
    return py::isinstance<py::dict>(tops) ? tops : py::none();
}

py::list labels_of(py::handle frame) { return frame.attr("index").attr("tolist")(); }

// Which rows (by position; `index` their labels) the labels in `named` mark.
std::vector<bool> marked(const py::list& index, py::handle named) {
    std::vector<bool> out(index.size(), false);
    if (!py::isinstance<py::list>(named) && !py::isinstance<py::tuple>(named)) return out;
    py::set labels(py::reinterpret_borrow<py::object>(named));
    for (std::size_t i = 0; i < index.size(); ++i) out[i] = labels.contains(index[i]);
    return out;
}

// Where labels repeat, a label names several rows that need not share a mark: the marks of
// such rows are kept by position (attrs["row_marks"]: {"rows": n, kind: {key: [positions]}}),
// valid while the frame holds the same n rows in the same order; a label in attrs[kind]
// marks every row it names.
constexpr const char* kRowMarks = "row_marks";

// The marks of one kind: for each key, which rows (by position) it marks.
using Flags = std::vector<std::pair<py::object, std::vector<bool>>>;

template <class F>
auto flags_of(F& flags, py::handle key) -> decltype(&flags.front().second) {
    for (auto& [k, f] : flags)
        if (glue::eq(k, key)) return &f;
    return nullptr;
}

// attrs["row_marks"] while it still describes the frame's rows; None otherwise.
py::object row_marks(py::handle frame, std::size_t rows) {
    py::object marks = marks_of(frame, kRowMarks);
    if (marks.is_none()) return marks;
    py::object n = marks.attr("get")("rows");
    if (!py::isinstance<py::int_>(n) || n.cast<long long>() != static_cast<long long>(rows)) return py::none();
    return marks;
}

// The marks of `kind` on the frame's rows (`index` their labels), by label and by position;
// nothing when the frame holds none of that kind.
std::optional<Flags> read_flags(py::handle frame, const char* kind, const py::list& index) {
    py::object named = marks_of(frame, kind), rows = row_marks(frame, index.size());
    py::object at = rows.is_none() ? py::object(py::none()) : rows.attr("get")(kind);
    if (named.is_none() && !py::isinstance<py::dict>(at)) return std::nullopt;
    Flags out;
    if (!named.is_none())
        for (auto [key, labels] : py::reinterpret_borrow<py::dict>(named))
            out.emplace_back(py::reinterpret_borrow<py::object>(key), marked(index, labels));
    if (py::isinstance<py::dict>(at))
        for (auto [key, positions] : py::reinterpret_borrow<py::dict>(at)) {
            if (flags_of(out, key) == nullptr)
                out.emplace_back(py::reinterpret_borrow<py::object>(key), std::vector<bool>(index.size(), false));
            std::vector<bool>& f = *flags_of(out, key);
            if (!py::isinstance<py::list>(positions)) continue;
            for (py::handle p : positions)
                if (py::isinstance<py::int_>(p)) {
                    const long long i = p.cast<long long>();
                    if (i >= 0 && i < static_cast<long long>(f.size())) f[static_cast<std::size_t>(i)] = true;
                }
        }
    return out;
}

// attrs with the marks of `kind` replaced (or dropped, for None), in a dict of the frame's own.
void write_marks(py::handle frame, const char* kind, py::object tops) {
    py::dict attrs = frame.attr("attrs").attr("copy")();
    if (tops.is_none())
        attrs.attr("pop")(kind, py::none());
    else
        attrs[kind] = tops;
    frame.attr("attrs") = attrs;
}

// Writes `flags` as marks of `kind` on the frame's rows (`index` their labels): by label where
// a label's rows all hold the mark (once each), by position for the rest.
void write_flags(py::handle frame, const char* kind, const Flags& flags, const py::list& index) {
    const std::size_t n = index.size();
    py::dict total;
    for (py::handle label : index) total[label] = py::int_(total.attr("get")(label, 0).cast<long long>() + 1);
    py::dict labelled, placed;
    for (const auto& [key, f] : flags) {
        py::dict hit;
        for (std::size_t i = 0; i < n && i < f.size(); ++i)
            if (f[i]) hit[index[i]] = py::int_(hit.attr("get")(index[i], 0).cast<long long>() + 1);
        py::list labels, positions;
        py::set seen;
        for (std::size_t i = 0; i < n && i < f.size(); ++i) {
            if (!f[i]) continue;
            py::object label = index[i];
            if (!glue::eq(hit[label], total[label])) {
                positions.append(py::int_(i));
            } else if (!seen.contains(label)) {
                seen.add(label);
                labels.append(label);
            }
        }
        labelled[key] = labels;
        if (!positions.empty()) placed[key] = positions;
    }
    write_marks(frame, kind, labelled);
    py::object rows = row_marks(frame, n);
    py::dict kept = rows.is_none() ? py::dict() : py::dict(rows.attr("copy")());
    if (placed.empty())
        kept.attr("pop")(kind, py::none());
    else
        kept[kind] = placed;
    kept["rows"] = py::int_(n);
    write_marks(frame, kRowMarks, py::len(kept) > 1 ? py::object(kept) : py::object(py::none()));
}

// After a concat: frames stacked one over another keep their marks by position; frames set
// side by side (rows matched by label) keep them by label.
void concat_marks(py::handle self, py::handle objs, const char* kind) {
    py::list frames(py::reinterpret_borrow<py::object>(objs));
    py::object frame = frame_class();
    std::size_t rows = 0, columns = 0;
    bool all_frames = true;
    std::vector<std::pair<std::size_t, std::optional<Flags>>> each;  // each input frame's rows and marks
    Flags keys;  // every input's keys, in order
    for (py::handle f : frames) {
        if (!py::isinstance(f, frame)) {
            all_frames = false;
            continue;
        }
        rows += py::len(f);
        columns += py::len(f.attr("columns"));
        each.emplace_back(py::len(f), read_flags(f, kind, labels_of(f)));
        if (each.back().second)
            for (const auto& [key, _] : *each.back().second)
                if (flags_of(keys, key) == nullptr) keys.emplace_back(key, std::vector<bool>());
    }
    if (keys.empty()) return;
    py::list index = labels_of(self);
    // Stacked: every input row once, in input order, under its own label or renumbered. Set
    // side by side, rows are matched by label (then frames of distinct columns and labels
    // stack alike, and marks by label hold either way).
    py::list stacked_labels;
    for (py::handle f : frames)
        if (py::isinstance(f, frame))
            for (py::handle label : labels_of(f)) stacked_labels.append(label);
    const bool renumbered = glue::truth(self.attr("index").attr("equals")(G("pd").attr("RangeIndex")(index.size())));
    const bool stacked = all_frames && frames.size() >= 2 && rows == index.size() &&
                         (py::len(self.attr("columns")) < columns || glue::eq(index, stacked_labels) || renumbered);
    if (stacked) {
        for (auto& [key, out] : keys)
            for (const auto& [n, theirs] : each) {
                const std::vector<bool>* f = theirs ? flags_of(*theirs, key) : nullptr;
                for (std::size_t i = 0; i < n; ++i) out.push_back(f != nullptr && i < f->size() && (*f)[i]);
            }
        write_flags(self, kind, keys, index);
        return;
    }
    py::dict tops;
    for (const auto& [key, _] : keys) {
        py::list named;
        for (py::handle f : frames) {
            if (!py::isinstance(f, frame)) continue;
            py::object t = marks_of(f, kind);
            py::object theirs = t.is_none() ? py::object(py::list()) : t.attr("get")(key, py::list());
            if (py::isinstance<py::list>(theirs))
                for (py::handle label : theirs) named.append(label);
        }
        tops[key] = named;
    }
    write_marks(self, kind, tops);
}

// Only the rows the frame holds, each label once.
void keep_present(py::handle self, const char* kind) {
    py::list index = labels_of(self);
    std::optional<Flags> flags = read_flags(self, kind, index);
    if (flags) write_flags(self, kind, *flags, index);
}

// The row of `source` (by position) that each row of `frame` is, known from the values of the
// number columns both hold once (bounds, counts, measures; a cell of another column may be
// unhashable): the one trace left where pandas makes rows anew (a merge, a groupby)
// or moves rows whose labels repeat. Equal rows pair off in order; a row equal to no source
// row is none of them.
std::vector<std::optional<std::size_t>> source_rows(py::handle frame, py::handle source) {
    py::object plain = frame_class();
    py::object mine = plain(frame, py::arg("copy") = false), theirs = plain(source, py::arg("copy") = false);
    py::list names = mine.attr("columns").attr("tolist")(), their_names = theirs.attr("columns").attr("tolist")();
    auto numbers = [](py::handle f, py::handle name) {
        const std::string kind = glue::str_text(f[name].attr("dtype").attr("kind"));
        return kind.size() == 1 && glue::plain_number_kind(kind[0]);
    };
    py::list shared;
    for (py::handle name : their_names)
        if (py::int_(their_names.attr("count")(name)).cast<int>() == 1 &&
            py::int_(names.attr("count")(name)).cast<int>() == 1 && numbers(mine, name) && numbers(theirs, name))
            shared.append(name);
    std::vector<std::optional<std::size_t>> out(static_cast<std::size_t>(py::len(mine)));
    if (shared.empty()) return out;
    // Each row as a tuple of its values, a missing value as None (NaN equals nothing).
    auto keys = [&](py::object f) {
        py::object cells = f[shared].attr("astype")(py::str("object"));
        return py::list(cells.attr("where")(cells.attr("notna")(), py::none())
                            .attr("itertuples")(py::arg("index") = false, py::arg("name") = py::none()));
    };
    py::dict at;  // a row's values: the source positions holding them
    py::list source_keys = keys(theirs);
    for (std::size_t i = 0; i < source_keys.size(); ++i) {
        py::object key = source_keys[i];
        if (!at.contains(key)) at[key] = py::list();
        at[key].cast<py::list>().append(py::int_(i));
    }
    py::dict met;  // how often a row's values came before
    py::list frame_keys = keys(mine);
    for (std::size_t i = 0; i < frame_keys.size() && i < out.size(); ++i) {
        py::object key = frame_keys[i];
        if (!at.contains(key)) continue;
        py::list rows = at[key];
        const long long seen = met.attr("get")(key, 0).cast<long long>();
        met[key] = py::int_(seen + 1);
        out[i] = rows[static_cast<std::size_t>(seen) % rows.size()].cast<std::size_t>();
    }
    return out;
}

// A frame a result's rows came from, and which of its rows each of them is.
struct Source {
    py::object frame;
    std::vector<std::optional<std::size_t>> rows;
};

// The marks of `kind` that the frame's rows hold as rows of their sources; nothing when no
// source holds marks of that kind.
std::optional<Flags> traced_flags(py::handle frame, const std::vector<Source>& sources, const char* kind) {
    const std::size_t n = static_cast<std::size_t>(py::len(frame));
    std::optional<Flags> out;
    for (const auto& [source, rows] : sources) {
        std::optional<Flags> theirs = read_flags(source, kind, labels_of(source));
        if (!theirs) continue;
        if (!out) out.emplace();
        for (const auto& [key, f] : *theirs) {
            if (flags_of(*out, key) == nullptr) out->emplace_back(key, std::vector<bool>(n, false));
            std::vector<bool>& mine = *flags_of(*out, key);
            for (std::size_t i = 0; i < n && i < rows.size(); ++i)
                if (rows[i] && *rows[i] < f.size() && f[*rows[i]]) mine[i] = true;
        }
    }
    return out;
}

// Whether `frame` holds the rows of `other` in their places: the same index data, not a
// reordered or shortened take of it.
bool same_rows(py::handle frame, py::handle other) {
    if (!py::isinstance(other, frame_class()) || py::len(frame) != py::len(other)) return false;
    py::object a = frame.attr("index"), b = other.attr("index");
    if (a.is(b)) return true;
    py::object np = py::module_::import("numpy");
    py::array x = np.attr("asarray")(a), y = np.attr("asarray")(b);
    return x.ndim() == 1 && y.ndim() == 1 && x.data() == y.data() && x.strides(0) == y.strides(0);
}

// The levels of the coded features of every input that names them (a merge or a concat with a
// frame of other attrs loses them in pandas' own finalize).
void carry_levels(py::handle self, py::handle inputs) {
    py::dict levels;
    for (py::handle f : inputs) {
        py::object theirs = marks_of(f, kLevels);
        if (theirs.is_none()) continue;
        for (auto [feature, held] : py::reinterpret_borrow<py::dict>(theirs))
            if (!levels.contains(feature)) levels[feature] = held;
    }
    if (!levels.empty() && marks_of(self, kLevels).is_none()) write_marks(self, kLevels, levels);
}

// A merge suffixes the columns both sides hold ("X0)_x" and "X0)_y", or "X0)" and "X0)_right"):
// each side's closed tops follow its own column, the left's first among the result's columns
// named from the bound's, the right's last (a key, or a column of one side, keeps its name).
// The result's column that holds a side's column `name` (empty when none does).
std::string merged_column(const py::list& names, const std::vector<py::object>& sides, std::size_t side,
                          py::handle name) {
    const std::string plain = glue::str_text(name);
    std::vector<std::string> named;  // the result's columns named from it, in order
    for (py::handle c : names)
        if (py::isinstance<py::str>(c) && glue::str_text(c).starts_with(plain)) named.push_back(glue::str_text(c));
    if (named.empty()) return {};
    auto holds = [&](py::handle f) {
        return py::isinstance(f, frame_class()) && glue::truth(f.attr("columns").attr("__contains__")(name));
    };
    const bool both = holds(sides[0]) && holds(sides[1]);
    if (!both || named.size() == 1) return named.front() == plain ? plain : std::string();
    return side == 0 ? named.front() : named.back();
}

std::optional<Flags> merged_tops(py::handle self, py::handle inputs) {
    if (inputs.is_none() || py::len(inputs) != 2) return std::nullopt;
    py::list names = self.attr("columns").attr("tolist")();
    const std::size_t n = static_cast<std::size_t>(py::len(self));
    std::vector<py::object> sides;
    for (py::handle f : inputs) sides.push_back(py::reinterpret_borrow<py::object>(f));
    std::optional<Flags> out;
    for (std::size_t side = 0; side < 2; ++side) {
        py::handle f = sides[side];
        if (!py::isinstance(f, frame_class())) continue;
        const std::optional<Flags> theirs = read_flags(f, kTops, labels_of(f));
        if (!theirs) continue;
        if (!out) out.emplace();
        // The side's rows among the result's, read through the result's columns under the side's names.
        py::list taken, as;
        for (py::handle c : f.attr("columns").attr("tolist")()) {
            if (!py::isinstance<py::str>(c)) continue;
            const std::string column = merged_column(names, sides, side, c);
            if (column.empty() || glue::truth(taken.attr("__contains__")(py::str(column)))) continue;
            taken.append(py::str(column));
            as.append(c);
        }
        py::object view = frame_class()(self, py::arg("copy") = false)[taken].attr("set_axis")(as, py::arg("axis") = 1);
        const std::vector<std::optional<std::size_t>> rows = source_rows(view, f);
        for (const auto& [key, closed] : *theirs) {
            const std::string column = merged_column(names, sides, side, key);
            if (column.empty()) continue;
            py::str target(column);
            if (flags_of(*out, target) == nullptr) out->emplace_back(target, std::vector<bool>(n, false));
            std::vector<bool>& mine = *flags_of(*out, target);
            for (std::size_t i = 0; i < n && i < rows.size(); ++i)
                if (rows[i] && *rows[i] < closed.size() && closed[*rows[i]]) mine[i] = true;
        }
    }
    return out;
}

// Rows made anew (a merge, a groupby) or moved where labels repeat (a sort, a take): neither
// labels nor positions say which row is which, their values do. Whether the result's rows
// were of that kind (then their marks are written, those it held already kept).
bool trace_marks(py::handle self, py::handle other, py::handle method, py::handle inputs,
                 const std::vector<py::object>& own) {
    const py::object frame = frame_class();
    std::vector<Source> sources;
    auto trace = [&](py::handle f) {
        if (!marks_of(f, kTops).is_none() || !marks_of(f, kHeldLevels).is_none())
            sources.push_back({py::reinterpret_borrow<py::object>(f), source_rows(self, f)});
    };
    const bool remade = glue::eq(method, "merge") || glue::eq(method, "groupby");
    if (remade && !inputs.is_none()) {
        for (py::handle f : inputs)
            if (py::isinstance(f, frame)) trace(f);
    } else if (py::isinstance(other, frame) &&
               (remade || (!row_marks(other, py::len(other)).is_none() && !same_rows(self, other)))) {
        trace(other);
    } else {
        return false;
    }
    write_marks(self, kRowMarks, py::none());
    for (std::size_t k = 0; k < own.size(); ++k) {
        const char* kind = kMarks[k];
        // a merge's tops follow each side's own columns, whatever its inner steps left
        if (kind == kTops && glue::eq(method, "merge")) {
            if (std::optional<Flags> merged = merged_tops(self, inputs)) {
                write_flags(self, kind, *merged, labels_of(self));
                continue;
            }
        }
        if (!own[k].is_none()) {
            keep_present(self, kind);
            continue;
        }
        const std::optional<Flags> flags = traced_flags(self, sources, kind);
        if (flags)
            write_flags(self, kind, *flags, labels_of(self));
        else
            write_marks(self, kind, py::none());
    }
    return true;
}

py::object finalize(const Args& a) {
    py::object self = a.self(), other = a["other"], method = a["method"];
    // Marks the result already holds were moved with its rows (a copy relabelled, as rename
    // does before finalizing): they stand; a new result takes its source's by label.
    std::vector<py::object> own;
    for (const char* kind : kMarks) own.push_back(marks_of(self, kind));
    py::object own_rows = marks_of(self, kRowMarks);
    frame_class().attr("__finalize__")(self, other, method, **py::reinterpret_borrow<py::dict>(a["kwargs"]));
    for (std::size_t k = 0; k < own.size(); ++k)
        if (!own[k].is_none()) write_marks(self, kMarks[k], own[k]);
    py::object inputs = glue::attr_or_none(other, "input_objs");
    if (!inputs.is_none()) carry_levels(self, inputs);
    if (own_rows.is_none() && trace_marks(self, other, method, inputs, own)) return self;
    // Marks by position hold only where the rows kept their places (a copy, round, astype).
    if (!own_rows.is_none())
        write_marks(self, kRowMarks, own_rows);
    else if (!marks_of(self, kRowMarks).is_none() && (!inputs.is_none() || !same_rows(self, other)))
        write_marks(self, kRowMarks, py::none());
    for (const char* kind : kMarks) {
        if (!inputs.is_none()) {
            if (glue::eq(method, "concat"))
                concat_marks(self, inputs, kind);
            else if (!marks_of(self, kind).is_none())
                write_marks(self, kind, py::none());
        }
        keep_present(self, kind);
    }
    return self;
}

// A new index relabels the same rows: each mark moves to its row's new label.
py::object set_axis(const Args& a) {
    py::object self = a.self(), axis = a["axis"];
    const bool rows = glue::eq(axis, py::int_(1));  // the block manager's row axis
    py::list before = rows ? labels_of(self) : py::list();
    std::vector<std::optional<Flags>> marks;
    for (const char* kind : kMarks) marks.push_back(rows ? read_flags(self, kind, before) : std::nullopt);
    frame_class().attr("_set_axis")(self, axis, a["labels"]);
    for (std::size_t k = 0; k < marks.size(); ++k)
        if (marks[k]) write_flags(self, kMarks[k], *marks[k], labels_of(self));
    return py::none();
}

// pandas renumbers the rows of a sort with ignore_index inside the block manager, past the
// index: sort keeping the labels, then renumber through the index.
py::object sort_keeping_marks(const Args& a, const char* name) {
    py::object self = a.self();
    py::dict kw = a["kwargs"];
    py::object given = kw.contains("ignore_index") ? py::object(kw["ignore_index"]) : py::object(py::bool_(false));
    const bool renumber = glue::truth(G("pd").attr("api").attr("types").attr("is_bool")(given)) && glue::truth(given);
    if (renumber) kw["ignore_index"] = false;
    py::object out = frame_class().attr(name)(self, *a["args"], **kw);
    if (renumber) {
        py::object sorted = out.is_none() ? self : out;
        sorted.attr("index") = G("pd").attr("RangeIndex")(py::len(sorted));
    }
    return out;
}

// The suffixes of a feature's bound columns: "" for "f)", and those a merge added ("f)_x" and
// "[f_x", shown as "f_x").
std::vector<std::string> bound_suffixes(py::handle plain, const std::string& base) {
    std::vector<std::string> suffixes{""};
    for (py::handle c : plain.attr("columns").attr("tolist")()) {
        if (!py::isinstance<py::str>(c)) continue;
        const std::string text = glue::str_text(c);
        if (text.size() > base.size() + 1 && text.starts_with(base + ")"))
            suffixes.push_back(text.substr(base.size() + 1));
    }
    return suffixes;
}

// The levels each region holds of a coded feature (attrs["levels"]: {"f": levels}): its two
// bound columns shown as one, "f", of texts "f in {a, b}" ("(missing)" for the cell of the
// rows missing f), where the bound columns hold numbers.
void name_levels(py::handle self, py::object plain, const std::optional<Flags>& tops, py::handle levels,
                 const std::vector<bool>& regions) {
    py::list index = labels_of(self);
    const std::optional<Flags> held_marks = read_flags(self, kHeldLevels, index);
    for (auto [feature, held] : py::reinterpret_borrow<py::dict>(levels)) {
        const std::string base = glue::str_text(feature);
        const std::vector<std::string> suffixes = bound_suffixes(plain, base);
        for (const std::string& suffix : suffixes) {
            const std::string name = base + suffix;
            const py::str lb_key("[" + name), ub_key(base + ")" + suffix);
            py::list names = plain.attr("columns").attr("tolist")();
            auto numbers = [&](const py::str& key) {
                return py::int_(names.attr("count")(key)).cast<int>() == 1 &&
                       glue::plain_number_kind(py::reinterpret_borrow<py::dtype>(plain[key].attr("dtype")).kind());
            };
            if (!numbers(lb_key) || !numbers(ub_key) || !py::isinstance<py::list>(held)) continue;
            const glue::F64Array lb = glue::as_f64(plain[lb_key]), ub = glue::as_f64(plain[ub_key]);
            const std::vector<bool>* top_flags = tops ? flags_of(*tops, ub_key) : nullptr;
            const std::vector<bool> closed = top_flags ? *top_flags : std::vector<bool>();
            const py::list coded = py::reinterpret_borrow<py::list>(held);
            // Each level's rows, where the table marked them when it was made (a merge's two
            // sides of one feature hold their own: their sets are read from their bounds).
            std::vector<std::vector<bool>> rows_of_level;
            if (held_marks && suffixes.size() == 1)
                for (std::size_t c = 0; c < coded.size(); ++c) {
                    const std::vector<bool>* rows = flags_of(*held_marks, py::make_tuple(feature, py::int_(c)));
                    if (rows == nullptr) {
                        rows_of_level.clear();
                        break;
                    }
                    rows_of_level.push_back(*rows);
                }
            py::list shown;
            for (py::ssize_t i = 0; i < lb.size() && i < ub.size(); ++i) {
                const double lo = lb.data()[i], hi = ub.data()[i];
                const auto row = static_cast<std::size_t>(i);
                const bool shut = row < closed.size() && closed[row];
                std::string text;
                if (std::isnan(lo) && std::isnan(hi)) {
                    // a row that is no region has no level set either
                    text = row < regions.size() && !regions[row] ? std::string() : std::string(shared::kMissing);
                } else if (!rows_of_level.empty()) {
                    std::vector<bool> in(coded.size());
                    for (std::size_t c = 0; c < coded.size(); ++c)
                        in[c] = row < rows_of_level[c].size() && rows_of_level[c][row];
                    text = shared::levels_text(base, coded, in);
                } else {
                    text = shared::levels_in(base, coded, lo, hi, shut);
                }
                shown.append(py::str(text));
            }
            py::object at = names.attr("index")(lb_key);
            plain.attr("pop")(lb_key);
            plain.attr("pop")(ub_key);
            plain.attr("insert")(at, py::str(name), shown, py::arg("allow_duplicates") = true);
        }
    }
}

// The numbers of a column as pandas writes them (with the caller's float_format, if any),
// one line per row.
py::list written(py::handle col, py::handle float_format) {
    return col.attr("to_string")(py::arg("index") = false, py::arg("header") = false,
                                 py::arg("float_format") = float_format)
        .attr("splitlines")();
}

// The counts of one side's column ("#Test", "#Train") when the table holds it once, as numbers.
std::vector<double> side_counts(py::handle plain, const py::list& names, const char* column) {
    const py::str key(column);
    if (py::int_(names.attr("count")(key)).cast<int>() != 1) return {};
    py::object counts = plain[key];
    if (!glue::plain_number_kind(py::reinterpret_borrow<py::dtype>(counts.attr("dtype")).kind())) return {};
    const glue::F64Array c = glue::as_f64(counts);
    return {c.data(), c.data() + c.size()};
}

// A region that holds no test (or no training) row has no measure on that side and no gap:
// their cells say so, where NaN would look like a failed computation.
void say_no_rows(py::handle plain, py::handle float_format) {
    py::list names = plain.attr("columns").attr("tolist")();
    const std::vector<double> test = side_counts(plain, names, "#Test"), train = side_counts(plain, names, "#Train");
    auto none_at = [](const std::vector<double>& c, std::size_t i) { return i < c.size() && c[i] == 0; };
    const std::size_t n = static_cast<std::size_t>(py::len(plain));
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) any = any || none_at(test, i) || none_at(train, i);
    if (!any) return;
    for (py::handle name : names) {
        const std::string text = glue::str_text(name);
        const bool on_test = text.starts_with("test_"), on_train = text.starts_with("train_"), gap = text == "Gap";
        if (!(on_test || on_train || gap) || py::int_(names.attr("count")(name)).cast<int>() != 1) continue;
        py::object col = plain[name];
        if (!glue::plain_number_kind(py::reinterpret_borrow<py::dtype>(col.attr("dtype")).kind())) continue;
        glue::F64Array values = glue::as_f64(col);
        const double* v = values.data();
        py::list lines = written(col, float_format);
        if (py::len(lines) != n || static_cast<std::size_t>(values.size()) != n) continue;
        py::list shown;
        for (std::size_t i = 0; i < n; ++i) {
            const bool no_test = (on_test || gap) && none_at(test, i), no_train = (on_train || gap) && none_at(train, i);
            if (std::isnan(v[i]) && no_test)
                shown.append(py::str("no test rows"));
            else if (std::isnan(v[i]) && no_train)
                shown.append(py::str("no training rows"));
            else
                shown.append(lines[i].attr("strip")());
        }
        plain[name] = shown;
    }
}

// Squared errors left by rounding alone (a model that fits its rows exactly leaves means of
// 1e-28): below this share of the column's largest value, or of 1, a mean is written 0.
constexpr double kRoundingShare = 1e-20;

// A mean of squared errors that is zero up to rounding is written 0, not 1.232595e-28.
void say_zero_errors(py::handle plain, py::handle float_format) {
    py::list names = plain.attr("columns").attr("tolist")();
    for (py::handle name : names) {
        const std::string text = glue::str_text(name);
        const bool measure = text.starts_with("test_") || text.starts_with("train_");
        if (!measure || !text.ends_with("MSE") || py::int_(names.attr("count")(name)).cast<int>() != 1) continue;
        py::object col = plain[name];
        if (!glue::plain_number_kind(py::reinterpret_borrow<py::dtype>(col.attr("dtype")).kind())) continue;
        const glue::F64Array values = glue::as_f64(col);
        const double* v = values.data();
        const std::size_t n = static_cast<std::size_t>(values.size());
        double largest = 1.0;
        for (std::size_t i = 0; i < n; ++i)
            if (std::isfinite(v[i])) largest = std::max(largest, std::abs(v[i]));
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) any = any || (v[i] != 0 && std::abs(v[i]) < kRoundingShare * largest);
        if (!any) continue;
        py::list lines = written(col, float_format);
        if (py::len(lines) != n) continue;
        py::list shown;
        for (std::size_t i = 0; i < n; ++i)
            shown.append(v[i] != 0 && std::abs(v[i]) < kRoundingShare * largest ? py::str("0")
                                                                              : py::str(lines[i].attr("strip")()));
        plain[name] = shown;
    }
}

// The numbers of a column as an export writes them: each in full (Python's shortest text that
// reads back as the same number), or by the caller's float_format ("%.3f" or a function).
py::list written_in_full(py::handle col, py::handle float_format) {
    py::list out;
    for (py::handle v : col.attr("tolist")()) {
        if (float_format.is_none())
            out.append(py::str(v));
        else if (py::isinstance<py::str>(float_format))
            out.append(float_format.attr("__mod__")(v));
        else
            out.append(py::str(float_format(v)));
    }
    return out;
}

// Which rows are regions (those counting test rows): a row a plain frame brought into a concat
// has NaN bounds that mark no cell of missing values.
std::vector<bool> region_rows(py::handle plain) {
    const std::size_t n = static_cast<std::size_t>(py::len(plain));
    py::list names = plain.attr("columns").attr("tolist")();
    const py::str key("#Test");
    if (py::int_(names.attr("count")(key)).cast<int>() != 1) return std::vector<bool>(n, true);
    py::object counts = plain[key];
    py::array missing = counts.attr("isna")().attr("to_numpy")();
    std::vector<bool> out(n, true);
    for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(missing.size()); ++i)
        out[i] = !glue::truth(missing[py::int_(i)]);
    return out;
}

constexpr const char* kEveryValue = "(any)";

// The table as shown: a plain copy whose bound columns are written as text where a top is
// closed ("4.0]"), a cell holds the missing values ("(missing)") or, beside them, every value of
// the other feature ("(any)" for its infinite bounds), those of a coded feature as
// the levels its regions hold, and whose measure and gap say "no test rows" ("no training rows")
// for a region without one; the numbers as pandas writes the column (with the caller's float_format, if any).
// Exported (to_csv, to_json, ...), the table keeps its measures as numbers and writes its
// bounds in full: the file or text stays true where no mark can follow it.
py::object shown_frame(py::handle self, py::handle float_format, bool exported = false) {
    py::object plain = frame_class()(self, py::arg("copy") = true);
    if (!exported) {
        say_zero_errors(plain, float_format);
        say_no_rows(plain, float_format);
    }
    const std::vector<bool> regions = region_rows(plain);
    py::list index = labels_of(self);
    const std::optional<Flags> tops = read_flags(self, kTops, index);
    py::object attrs = glue::attr_or_none(self, "attrs");
    py::object levels = py::isinstance<py::dict>(attrs) ? attrs.attr("get")(kLevels) : py::none();
    if (py::isinstance<py::dict>(levels)) name_levels(self, plain, tops, levels, regions);
    if (!tops) return plain;
    py::list names = plain.attr("columns").attr("tolist")();
    for (const auto& [top, closed] : *tops) {
        // "f)" and "[f", or as a merge suffixed them, "f)_x" and "[f_x"
        const std::string ub = glue::str_text(top);
        const std::size_t close = ub.rfind(')');
        if (close == std::string::npos) continue;
        for (const std::string& name : {"[" + ub.substr(0, close) + ub.substr(close + 1), ub}) {
            py::str key(name);
            if (py::int_(names.attr("count")(key)).cast<int>() != 1) continue;
            py::object col = plain[key];
            if (!glue::plain_number_kind(py::reinterpret_borrow<py::dtype>(col.attr("dtype")).kind())) continue;
            glue::F64Array values = glue::as_f64(col);
            const double* v = values.data();
            const std::size_t n = static_cast<std::size_t>(values.size());
            const bool top_column = name == ub;
            bool any = false;
            auto missing_cell = [&](std::size_t i) { return std::isnan(v[i]) && i < regions.size() && regions[i]; };
            // The other feature of a missing cell spans every value: said so, not as infinities.
            auto every_value = [&](std::size_t i) { return !exported && std::isinf(v[i]) && i < regions.size() && regions[i]; };
            for (std::size_t i = 0; i < n; ++i)
                any = any || missing_cell(i) || every_value(i) || (top_column && i < closed.size() && closed[i]);
            if (!any) continue;
            py::list lines = exported ? written_in_full(col, float_format) : written(col, float_format);
            if (py::len(lines) != n) continue;
            py::list shown;
            for (std::size_t i = 0; i < n; ++i) {
                const std::string t = glue::str_text(lines[i].attr("strip")());
                const bool shut = top_column && i < closed.size() && closed[i];
                shown.append(py::str(missing_cell(i)   ? std::string(shared::kMissing)
                                     : every_value(i) ? std::string(kEveryValue)
                                     : shut           ? t + "]"
                                                      : t));
            }
            plain[key] = shown;
        }
    }
    return plain;
}

// to_string / to_html of the shown table, with the caller's arguments.
py::object shown_text(const Args& a, const char* name) {
    py::dict kw = a["kwargs"];
    py::object float_format = kw.contains("float_format") ? py::object(kw["float_format"]) : py::object(py::none());
    return shown_frame(a.self(), float_format).attr(name)(*a["args"], **kw);
}

// An export (to_csv, to_json, to_excel) of the table with its bounds written in full.
py::object exported_text(const Args& a, const char* name) {
    py::dict kw = a["kwargs"];
    py::object float_format = kw.contains("float_format") ? py::object(kw["float_format"]) : py::object(py::none());
    return shown_frame(a.self(), float_format, true).attr(name)(*a["args"], **kw);
}

}  // namespace

void register_region_table(py::module_& m) {
    py::object cls = glue::new_class(m, "RegionTable", py::make_tuple(m.attr("pd").attr("DataFrame")), kDoc);
    // The class of a result made from the table: its own (pandas' _constructor protocol).
    glue::def_method(cls, "_constructor(self)", [](const Args& a) -> py::object { return py::type::of(a.self()); });
    cls.attr("_constructor") = glue::builtin("property")(cls.attr("__dict__")["_constructor"]);
    glue::def_method(cls, "__finalize__(self, other, method=None, **kwargs)", finalize);
    glue::def_method(cls, "_set_axis(self, axis: Any, labels: Any)", set_axis);
    glue::def_method(cls, "sort_values(self, *args, **kwargs)",
                     [](const Args& a) { return sort_keeping_marks(a, "sort_values"); }, kSortValuesDoc);
    glue::def_method(cls, "sort_index(self, *args, **kwargs)",
                     [](const Args& a) { return sort_keeping_marks(a, "sort_index"); }, kSortIndexDoc);
    // The shown form itself, for a view that writes the table its own way (shortened headers).
    glue::def_method(cls, "_shown_frame(self)", [](const Args& a) { return shown_frame(a.self(), py::none()); });
    glue::def_method(cls, "__repr__(self)",
                     [](const Args& a) { return py::object(py::repr(shown_frame(a.self(), py::none()))); });
    glue::def_method(cls, "_repr_html_(self)",
                     [](const Args& a) { return shown_frame(a.self(), py::none()).attr("_repr_html_")(); });
    glue::def_method(cls, "to_string(self, *args, **kwargs)", [](const Args& a) { return shown_text(a, "to_string"); },
                     kToStringDoc);
    glue::def_method(cls, "to_html(self, *args, **kwargs)", [](const Args& a) { return shown_text(a, "to_html"); },
                     kToHtmlDoc);
    // Every other written form carries no marks, so it writes them into the cells: the shown
    // forms (a styled table, LaTeX, Markdown) as the table shows, the exports in full.
    glue::def_method(cls, "style(self)", [](const Args& a) {
        return frame_class().attr("style").attr("fget")(shown_frame(a.self(), py::none()));
    }, kStyleDoc);
    cls.attr("style") = glue::builtin("property")(cls.attr("__dict__")["style"]);
    glue::def_method(cls, "to_latex(self, *args, **kwargs)", [](const Args& a) { return shown_text(a, "to_latex"); }, kToLatexDoc);
    glue::def_method(cls, "to_markdown(self, *args, **kwargs)",
                     [](const Args& a) { return shown_text(a, "to_markdown"); }, kToMarkdownDoc);
    glue::def_method(cls, "to_csv(self, *args, **kwargs)", [](const Args& a) { return exported_text(a, "to_csv"); }, kToCsvDoc);
    glue::def_method(cls, "to_json(self, *args, **kwargs)", [](const Args& a) { return exported_text(a, "to_json"); }, kToJsonDoc);
    glue::def_method(cls, "to_dict(self, *args, **kwargs)", [](const Args& a) { return exported_text(a, "to_dict"); },
                     kToDictDoc);
    glue::def_method(cls, "to_excel(self, *args, **kwargs)",
                     [](const Args& a) { return exported_text(a, "to_excel"); }, kToExcelDoc);
    glue::def_method(cls, "to_parquet(self, *args, **kwargs)",
                     [](const Args& a) { return exported_text(a, "to_parquet"); },
                     columnar_doc("Parquet", "bytes or None\n    As pandas returns them.").c_str());
    glue::def_method(cls, "to_feather(self, *args, **kwargs)",
                     [](const Args& a) { return exported_text(a, "to_feather"); },
                     columnar_doc("Feather", "None").c_str());
}

}  // namespace orvex::tables
