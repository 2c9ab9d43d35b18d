#include "glue/html.hpp"
#include <string>
#include <utility>
#include <vector>

namespace orvex::glue {

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace orvex::glue

#include "glue/py.hpp"

namespace orvex::glue {

namespace py = pybind11;

namespace {

// The header text as pandas writes it into its HTML (only & < > escaped).
std::string pandas_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// A header name of up to 14 characters shows whole (a metric's "train_Accuracy" among them); a
// longer one shows 10: four region bounds of such names stand side by side in sight in the
// column beside a two-feature region figure (about 500 px).
constexpr std::size_t kWholeHeader = 14;
constexpr std::size_t kHeaderLabel = 10;

}  // namespace

py::object table_with_short_headers(py::handle table) {
    py::object given = py::reinterpret_borrow<py::object>(table);
    // A table that writes its data its own way when shown (a region table its bounds) is
    // shortened as it shows.
    py::object frame = has_attr(given, "_shown_frame") ? given.attr("_shown_frame")() : given;
    py::list names(frame.attr("columns"));
    py::list shown;
    std::vector<std::pair<std::string, std::string>> tips;  // (label, whole name)
    for (py::handle name : names) {
        if (!py::isinstance<py::str>(name) || py::len(name) <= kWholeHeader) {
            shown.append(name);
            continue;
        }
        py::str label = box_label(name, kHeaderLabel);
        shown.append(label);
        tips.emplace_back(str_text(label), str_text(name));
    }
    if (tips.empty() || py::len(py::set(shown)) != py::len(names)) return given;
    py::object html = frame.attr("set_axis")(shown, py::arg("axis") = 1).attr("_repr_html_")();
    if (html.is_none()) return given;
    std::string text = str_text(html);
    for (const auto& [label, whole] : tips) {
        const std::string cell = "<th>" + pandas_escaped(label) + "</th>";
        const std::string titled = "<th title=\"" + html_escape(whole) + "\">" + pandas_escaped(label) + "</th>";
        for (std::size_t at = text.find(cell); at != std::string::npos; at = text.find(cell, at + titled.size()))
            text.replace(at, cell.size(), titled);
    }
    return py::module_::import("IPython.display").attr("HTML")(text);
}

}  // namespace orvex::glue
