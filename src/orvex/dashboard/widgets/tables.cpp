// OxWidget's three DataFrame tables: striped HTML, one row highlighted, rows greyed.
#include <string>

#include "glue/widget_areas.hpp"
#include "glue/html.hpp"
#include "glue/arrays.hpp"
#include "module.hpp"

namespace orvex::widgets {

namespace {

// WithIndex puts the row labels first and has no prefix. NoIndex leaves them out and can prefix
// the column headers. Direct also leaves them out, has no header cells, and displays the table
// instead of returning it.
enum class Kind { WithIndex, NoIndex, Direct };

// A value's text as format(value, "") writes it, floats first rounded to 6 places
// by float's own rounding.
std::string value_text(py::handle v, bool round_floats) {
    py::object x = py::reinterpret_borrow<py::object>(v);
    // PyFloat_Check also accepts subclasses of float, such as numpy.float64, and calling float's
    // own method keeps the rounding the same for them. 0.12345678 becomes "0.123457", while an int
    // is left as it is.
    if (round_floats && PyFloat_Check(v.ptr())) {
        static PyObject* float_type = reinterpret_cast<PyObject*>(&PyFloat_Type);
        x = py::reinterpret_borrow<py::object>(float_type).attr("__round__")(x, 6);
    }
    return glue::utf8_text(glue::checked_call(PyObject_Format(x.ptr(), nullptr)));
}

std::string header_cells(py::handle df, Kind kind, py::handle prefix) {
    std::string out;
    if (kind == Kind::Direct) return out;
    // The empty cell stands over the column of row labels. Without it every header would sit one
    // column too far to the left.
    if (kind == Kind::WithIndex) out += "<th class='oth'></th>";
    const std::string pre = prefix.is_none() ? "" : glue::utf8_text(prefix);
    for (py::handle label : df.attr("columns")) {
        // Labels are never rounded, so a column named 0.12345678 keeps all its digits. The prefix
        // is joined before the escaping below, so it is shown as text and not read as markup.
        std::string text = kind == Kind::NoIndex ? pre + value_text(label, false) : value_text(label, false);
        out += "<th class='oth'>" + glue::html_escape(text) + "</th>";
    }
    return out;
}

std::string row_cells(py::handle df, Kind kind, py::handle highlight, py::handle exclude) {
    py::object records = py::reinterpret_borrow<py::object>(df);
    // Records need unique field names: repeated column labels are numbered by position.
    if (kind == Kind::WithIndex && !glue::truth(records.attr("columns").attr("is_unique")))
        records = records.attr("set_axis")(glue::G("pd").attr("RangeIndex")(py::len(records.attr("columns"))),
                                           py::arg("axis") = 1);
    // `to_records` puts the index first in each row and keeps every column's own type. `values`
    // gives one array of a common type, so an int column beside a float column becomes float: its
    // 1 is written "1" by WithIndex but "1.0" by the other two kinds.
    py::object rows = kind == Kind::WithIndex ? records.attr("to_records")().attr("tolist")()
                                              : df.attr("values").attr("tolist")();
    const bool flags = PyList_CheckExact(exclude.ptr()) && PyList_GET_SIZE(exclude.ptr()) > 0;
    std::string out;
    long i = 0;
    for (py::handle row : rows) {
        std::string cells;
        for (py::handle v : row) cells += "<td class='otd'>" + glue::html_escape(value_text(v, true)) + "</td>";
        std::string classes = "otr";
        // The highlighted row counts from 1 and `i` from 0, so 1 marks the first row. None equals
        // no number and marks nothing. The class name is spelled "hightlight" in the documented
        // interface too, so a style rule has to use that spelling.
        if (glue::truth(glue::rich_compare(py::int_(i + 1), highlight, Py_EQ))) classes += " hightlight";
        // The length is tested before the element is read, so a list shorter than the table leaves
        // the remaining rows as they are, and extra entries are ignored. A row can be both
        // highlighted and grey.
        if (flags && i < PyList_GET_SIZE(exclude.ptr()) &&
            glue::truth(py::reinterpret_borrow<py::list>(exclude)[static_cast<size_t>(i)]))
            classes += " grey";
        out += "<tr class='" + classes + "'>" + cells + "</tr>";
        ++i;
    }
    return out;
}

std::string markup(const std::string& head, const std::string& rows, bool head_row) {
    std::string s = "\n";
    s += std::string(8, ' ') + "<table class='otable striped'>\n";
    s += std::string(12, ' ') + "<thead class='othead'>\n";
    // Without a header row the thead element is still written, only empty, so the table keeps the
    // same structure for all kinds.
    if (head_row) {
        s += std::string(16, ' ') + "<tr class='otr'>\n";
        s += std::string(20, ' ') + head + "\n";
        s += std::string(16, ' ') + "</tr>\n";
    }
    s += std::string(12, ' ') + "</thead>\n";
    s += "\n";
    s += std::string(12, ' ') + "<tbody class='otbody'>\n";
    s += std::string(16, ' ') + rows + "\n";
    s += std::string(12, ' ') + "</tbody>\n";
    s += std::string(8, ' ') + "</table>\n";
    s += std::string(8, ' ');
    return s;
}

py::object table(Kind kind, const Args& a) {
    py::object df = a["df"];
    // The signature of `table` has no `prefix`, so it is not looked up for WithIndex, and None
    // stands in for it.
    py::object prefix = kind == Kind::WithIndex ? py::object(py::none()) : a["prefix"];
    py::object exclude = a["exclude_list"];
    if (kind != Kind::WithIndex) require_exact(prefix, &PyUnicode_Type, "prefix", "str");
    require_exact(exclude, &PyList_Type, "exclude_list", "list");
    if (!py::isinstance(df, glue::G("pd").attr("DataFrame")))
        throw py::type_error("df must be a pandas DataFrame, got " + std::string(Py_TYPE(df.ptr())->tp_name));
    // pandas calls a frame empty when either axis has length 0, so a frame with columns but no
    // rows also gives this paragraph and no header. The argument checks come earlier and apply to
    // empty frames too.
    if (glue::truth(df.attr("empty"))) return glue::html("<p>None</p>");
    std::string head = header_cells(df, kind, prefix);
    std::string rows = row_cells(df, kind, a["hightlight_row"], exclude);
    py::object element = glue::html(markup(head, rows, kind != Kind::Direct));
    if (kind != Kind::Direct) return element;
    glue::display(element);
    return py::none();
}

}  // namespace

constexpr const char* kTableNoIndexDoc = R"doc(A DataFrame as an HTML table of the boards' style, without its row labels.

Parameters
----------
df : DataFrame
    The table (an empty one gives "<p>None</p>").
prefix : str or None, default None
    A text put before every column header.
hightlight_row : Int or None, default None
    The row (counted from 1) given the "hightlight" class.
exclude_list : list of bool or None, default None
    Per row, True greys it out (the "grey" class).

Returns
-------
widget : ipywidgets.HTML

Raises
------
TypeError
    `df` is not a DataFrame, `prefix` not a str, `exclude_list` not a list.

Examples
--------
>>> df = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})
>>> "<th class='oth'>a</th>" in OxWidget.table_without_row_number(df).value
True
)doc";
constexpr const char* kTableDirectDoc = R"doc(Display a DataFrame's rows as an HTML table of the boards' style, without a header.

Parameters
----------
df : DataFrame
    The table (an empty one gives "<p>None</p>").
prefix : str or None, default None
    A text put before every column header.
hightlight_row : Int or None, default None
    The row (counted from 1) given the "hightlight" class.
exclude_list : list of bool or None, default None
    Per row, True greys it out (the "grey" class).

Returns
-------
None
    The table is displayed.

Raises
------
TypeError
    `df` is not a DataFrame, `prefix` not a str, `exclude_list` not a list.
)doc";
constexpr const char* kTableDoc = R"doc(A DataFrame as an HTML table of the boards' style, its row labels first.

Parameters
----------
df : DataFrame
    The table (an empty one gives "<p>None</p>").
hightlight_row : Int or None, default None
    The row (counted from 1) given the "hightlight" class.
exclude_list : list of bool or None, default None
    Per row, True greys it out (the "grey" class).

Returns
-------
widget : ipywidgets.HTML

Raises
------
TypeError
    `df` is not a DataFrame, `prefix` not a str, `exclude_list` not a list.

Examples
--------
>>> df = pd.DataFrame({"a": [1, 2]}, index=["r1", "r2"])
>>> "<td class='otd'>r1</td>" in OxWidget.table(df).value
True
)doc";

void def_tables(py::object cls) {
    // The names in these signatures are the keys `table` reads from its Args, and the lambdas
    // differ only in the kind they pass. A parameter added for one kind must be read in `table`
    // only for that kind, as `prefix` is.
    glue::def_static(cls, "table_without_row_number(df, prefix=None, hightlight_row=None, exclude_list=None)",
                     [](const Args& a) { return table(Kind::NoIndex, a); }, kTableNoIndexDoc);
    glue::def_static(cls, "table_without_row_number_direct(df, prefix=None, hightlight_row=None, exclude_list=None)",
                     [](const Args& a) { return table(Kind::Direct, a); }, kTableDirectDoc);
    glue::def_static(cls, "table(df, hightlight_row=None, exclude_list=None)",
                     [](const Args& a) { return table(Kind::WithIndex, a); }, kTableDoc);
}

}  // namespace orvex::widgets
