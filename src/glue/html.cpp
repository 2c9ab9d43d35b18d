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
    const bool region_table = has_attr(given, "_shown_frame");
    py::object frame = region_table ? given.attr("_shown_frame")() : given;
    py::list names(frame.attr("columns"));
    // A coded feature's column, headed by its name, holds its levels as "f in {a, b}": shown as
    // "{a, b}" under a name shown whole, so that the second feature's levels stand in sight beside
    // the first's (under a shortened name, the cells keep the name whole).
    bool levels_cut = false;
    for (py::handle name : region_table ? names : py::list()) {
        if (!py::isinstance<py::str>(name) || py::len(name) > kWholeHeader) continue;
        const std::string lead = str_text(name) + " in {";
        py::list cells = frame[name].attr("tolist")();
        bool all = py::len(cells) > 0;
        for (py::handle c : cells)
            all = all && py::isinstance<py::str>(c) && (py::len(c) == 0 || str_text(c).starts_with(lead) ||
                                                         str_text(c).find(" in {") == std::string::npos);
        if (!all) continue;
        py::list cut;
        bool any = false;
        for (py::handle c : cells) {
            const std::string text = str_text(c);
            const bool led = text.starts_with(lead);
            any = any || led;
            cut.append(led ? py::str(text.substr(lead.size() - 1)) : py::reinterpret_borrow<py::str>(c));
        }
        if (!any) continue;
        frame[name] = cut;
        levels_cut = true;
    }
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
    if (py::len(py::set(shown)) != py::len(names)) return given;
    if (tips.empty() && !levels_cut) return given;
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
