// RegionTable: the DataFrame a slicer's or a detector's fit returns, one row per region. Its
// bounds stay numbers; attrs["closed_tops"] ({"f)": [row labels]}) names the rows whose upper
// bound is closed. The marks belong to rows, not to labels: they follow a row through the
// frame's own operations (pandas' _constructor protocol keeps the class, __finalize__ the
// marks) and move with it when its label changes (a new index, reset_index, a renumbering
// sort, a concat), and the shown forms write them.
#include <algorithm>
#include <cmath>
#include <string>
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
    "sort_values, reset_index, concat, ...) and show in repr, to_string and to_html.";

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

py::object closed_tops(py::handle frame) { return marks_of(frame, kTops); }

py::list labels_of(py::handle frame) { return frame.attr("index").attr("tolist")(); }

// Which rows (by position; `index` their labels) the labels in `named` mark.
std::vector<bool> marked(const py::list& index, py::handle named) {
    std::vector<bool> out(index.size(), false);
    if (!py::isinstance<py::list>(named) && !py::isinstance<py::tuple>(named)) return out;
    py::set labels(py::reinterpret_borrow<py::object>(named));
    for (std::size_t i = 0; i < index.size(); ++i) out[i] = labels.contains(index[i]);
    return out;
}

// The labels of the marked rows, in row order.
py::list labels_at(const py::list& index, const std::vector<bool>& rows) {
    py::list out;
    for (std::size_t i = 0; i < rows.size() && i < index.size(); ++i)
        if (rows[i]) out.append(index[i]);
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

// The marks of `tops`, read on the rows labelled `before` and written for the same rows
// labelled `after`.
py::dict moved(py::handle tops, const py::list& before, const py::list& after) {
    py::dict out;
    for (auto [top, named] : py::reinterpret_borrow<py::dict>(tops)) out[top] = labels_at(after, marked(before, named));
    return out;
}

// After a concat: frames stacked one over another keep their marks by position; frames set
// side by side (rows matched by label) keep them by label.
void concat_marks(py::handle self, py::handle objs, const char* kind) {
    py::list frames(py::reinterpret_borrow<py::object>(objs));
    py::object frame = frame_class();
    std::size_t rows = 0, columns = 0;
    bool all_frames = true;
    py::dict tops;  // every input's upper-bound columns, in order
    for (py::handle f : frames) {
        if (!py::isinstance(f, frame)) {
            all_frames = false;
            continue;
        }
        rows += py::len(f);
        columns += py::len(f.attr("columns"));
        py::object t = marks_of(f, kind);
        if (!t.is_none())
            for (auto [top, _] : py::reinterpret_borrow<py::dict>(t)) tops[top] = py::list();
    }
    if (tops.empty()) return;
    py::list index = labels_of(self);
    const bool stacked = all_frames && frames.size() >= 2 && rows == index.size() &&
                         py::len(self.attr("columns")) < columns;
    for (auto [top, out] : tops) {
        std::vector<bool> flags;
        py::list named = py::reinterpret_borrow<py::list>(out);
        for (py::handle f : frames) {
            if (!py::isinstance(f, frame)) continue;
            py::object t = marks_of(f, kind);
            py::object theirs = t.is_none() ? py::object(py::list()) : t.attr("get")(top, py::list());
            if (stacked) {
                std::vector<bool> own = marked(labels_of(f), theirs);
                flags.insert(flags.end(), own.begin(), own.end());
            } else if (py::isinstance<py::list>(theirs)) {
                for (py::handle label : theirs) named.append(label);
            }
        }
        if (stacked) tops[top] = labels_at(index, flags);
    }
    write_marks(self, kind, tops);
}

// Only the labels of rows the frame holds, once each.
void keep_present(py::handle self, const char* kind) {
    py::object tops = marks_of(self, kind);
    if (tops.is_none()) return;
    py::list index = labels_of(self);
    write_marks(self, kind, moved(tops, index, index));
}

py::object finalize(const Args& a) {
    py::object self = a.self(), other = a["other"], method = a["method"];
    // Marks the result already holds were moved with its rows (a copy relabelled, as rename
    // does before finalizing): they stand; a new result takes its source's by label.
    std::vector<py::object> own;
    for (const char* kind : kMarks) own.push_back(marks_of(self, kind));
    frame_class().attr("__finalize__")(self, other, method, **py::reinterpret_borrow<py::dict>(a["kwargs"]));
    for (std::size_t k = 0; k < own.size(); ++k)
        if (!own[k].is_none()) write_marks(self, kMarks[k], own[k]);
    py::object inputs = glue::attr_or_none(other, "input_objs");
    for (const char* kind : kMarks) {
        if (!inputs.is_none()) {
            // Rows made of several frames: a concat keeps each row's mark; a merge's rows are new ones.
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
    std::vector<py::object> marks;
    for (const char* kind : kMarks) marks.push_back(rows ? marks_of(self, kind) : py::object(py::none()));
    py::list before = rows ? labels_of(self) : py::list();
    frame_class().attr("_set_axis")(self, axis, a["labels"]);
    for (std::size_t k = 0; k < marks.size(); ++k)
        if (!marks[k].is_none()) write_marks(self, kMarks[k], moved(marks[k], before, labels_of(self)));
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

// The levels each region holds of a coded feature (attrs["levels"]: {"f": levels}): its two
// bound columns shown as one, "f", of texts "f in {a, b}" ("(missing)" for the cell of the
// rows missing f), where the bound columns hold numbers.
void name_levels(py::handle self, py::object plain, py::handle tops, py::handle levels) {
    py::list index = labels_of(self);
    py::object held_marks = marks_of(self, kHeldLevels);
    for (auto [feature, held] : py::reinterpret_borrow<py::dict>(levels)) {
        const std::string name = glue::str_text(feature);
        const py::str lb_key("[" + name), ub_key(name + ")");
        py::list names = plain.attr("columns").attr("tolist")();
        auto numbers = [&](const py::str& key) {
            return py::int_(names.attr("count")(key)).cast<int>() == 1 &&
                   glue::plain_number_kind(py::reinterpret_borrow<py::dtype>(plain[key].attr("dtype")).kind());
        };
        if (!numbers(lb_key) || !numbers(ub_key) || !py::isinstance<py::list>(held)) continue;
        const glue::F64Array lb = glue::as_f64(plain[lb_key]), ub = glue::as_f64(plain[ub_key]);
        const std::vector<bool> closed = marked(index, tops.is_none() ? py::none() : tops.attr("get")(ub_key));
        const py::list coded = py::reinterpret_borrow<py::list>(held);
        // Each level's rows, where the table marked them when it was made.
        std::vector<std::vector<bool>> rows_of_level;
        if (!held_marks.is_none())
            for (std::size_t c = 0; c < coded.size(); ++c) {
                py::tuple key = py::make_tuple(feature, py::int_(c));
                if (!held_marks.contains(key)) {
                    rows_of_level.clear();
                    break;
                }
                rows_of_level.push_back(marked(index, held_marks[key]));
            }
        py::list shown;
        for (py::ssize_t i = 0; i < lb.size() && i < ub.size(); ++i) {
            const double lo = lb.data()[i], hi = ub.data()[i];
            const auto row = static_cast<std::size_t>(i);
            const bool shut = row < closed.size() && closed[row];
            std::string text;
            if (std::isnan(lo) && std::isnan(hi)) {
                text = shared::kMissing;
            } else if (!rows_of_level.empty()) {
                std::vector<bool> in(coded.size());
                for (std::size_t c = 0; c < coded.size(); ++c) in[c] = row < rows_of_level[c].size() && rows_of_level[c][row];
                text = shared::levels_text(name, coded, in);
            } else {
                text = shared::levels_in(name, coded, lo, hi, shut);
            }
            shown.append(py::str(text));
        }
        py::object at = names.attr("index")(lb_key);
        plain.attr("pop")(lb_key);
        plain.attr("pop")(ub_key);
        plain.attr("insert")(at, py::str(name), shown, py::arg("allow_duplicates") = true);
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

// The table as shown: a plain copy whose bound columns are written as text where a top is
// closed ("4.0]") or a cell holds the missing values ("(missing)"), those of a coded feature as
// the levels its regions hold, and whose measure and gap say "no test rows" ("no training rows")
// for a region without one; the numbers as pandas writes the column (with the caller's float_format, if any).
py::object shown_frame(py::handle self, py::handle float_format) {
    py::object plain = frame_class()(self, py::arg("copy") = true);
    say_zero_errors(plain, float_format);
    say_no_rows(plain, float_format);
    py::object tops = closed_tops(self);
    py::object attrs = glue::attr_or_none(self, "attrs");
    py::object levels = py::isinstance<py::dict>(attrs) ? attrs.attr("get")(kLevels) : py::none();
    if (py::isinstance<py::dict>(levels)) name_levels(self, plain, tops, levels);
    if (tops.is_none()) return plain;
    py::list index = labels_of(self);
    py::list names = plain.attr("columns").attr("tolist")();
    for (auto [top, named] : py::reinterpret_borrow<py::dict>(tops)) {
        const std::string ub = glue::str_text(top);
        if (ub.empty() || ub.back() != ')') continue;
        const std::vector<bool> closed = marked(index, named);
        for (const std::string& name : {"[" + ub.substr(0, ub.size() - 1), ub}) {
            py::str key(name);
            if (py::int_(names.attr("count")(key)).cast<int>() != 1) continue;
            py::object col = plain[key];
            if (!glue::plain_number_kind(py::reinterpret_borrow<py::dtype>(col.attr("dtype")).kind())) continue;
            glue::F64Array values = glue::as_f64(col);
            const double* v = values.data();
            const std::size_t n = static_cast<std::size_t>(values.size());
            const bool top_column = name == ub;
            bool any = false;
            for (std::size_t i = 0; i < n; ++i) any = any || std::isnan(v[i]) || (top_column && i < closed.size() && closed[i]);
            if (!any) continue;
            py::list lines = written(col, float_format);
            if (py::len(lines) != n) continue;
            py::list shown;
            for (std::size_t i = 0; i < n; ++i) {
                const std::string t = glue::str_text(lines[i].attr("strip")());
                const bool shut = top_column && i < closed.size() && closed[i];
                shown.append(py::str(std::isnan(v[i]) ? std::string(shared::kMissing) : shut ? t + "]" : t));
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

}  // namespace

void register_region_table(py::module_& m) {
    py::object cls = glue::new_class(m, "RegionTable", py::make_tuple(m.attr("pd").attr("DataFrame")), kDoc);
    // The class of a result made from the table: its own (pandas' _constructor protocol).
    glue::def_method(cls, "_constructor(self)", [](const Args& a) -> py::object { return py::type::of(a.self()); });
    cls.attr("_constructor") = glue::builtin("property")(cls.attr("__dict__")["_constructor"]);
    glue::def_method(cls, "__finalize__(self, other, method=None, **kwargs)", finalize);
    glue::def_method(cls, "_set_axis(self, axis, labels)", set_axis);
    glue::def_method(cls, "sort_values(self, *args, **kwargs)",
                     [](const Args& a) { return sort_keeping_marks(a, "sort_values"); });
    glue::def_method(cls, "sort_index(self, *args, **kwargs)",
                     [](const Args& a) { return sort_keeping_marks(a, "sort_index"); });
    // The shown form itself, for a view that writes the table its own way (shortened headers).
    glue::def_method(cls, "_shown_frame(self)", [](const Args& a) { return shown_frame(a.self(), py::none()); });
    glue::def_method(cls, "__repr__(self)",
                     [](const Args& a) { return py::object(py::repr(shown_frame(a.self(), py::none()))); });
    glue::def_method(cls, "_repr_html_(self)",
                     [](const Args& a) { return shown_frame(a.self(), py::none()).attr("_repr_html_")(); });
    glue::def_method(cls, "to_string(self, *args, **kwargs)", [](const Args& a) { return shown_text(a, "to_string"); });
    glue::def_method(cls, "to_html(self, *args, **kwargs)", [](const Args& a) { return shown_text(a, "to_html"); });
}

}  // namespace orvex::tables
