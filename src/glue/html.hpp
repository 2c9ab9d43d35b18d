// Text from user data placed into the system's own HTML.
#pragma once

#include <string>
#include <string_view>

namespace orvex::glue {

// As Python's html.escape(text, quote=True): & < > " ' become entities. Apply once, to
// user data only, where it is joined into markup; the system's own markup stays as is.
std::string html_escape(std::string_view text);

}  // namespace orvex::glue

#include <pybind11/pybind11.h>

namespace orvex::glue {

// A DataFrame as a notebook shows it, with its column names of more than 14 characters
// shortened to 10 in the headers (box_label, the end of each name kept) and each whole in its
// header's tooltip: a table of long names opens with its bounds in sight. The frame itself
// when every name shows whole (or when shortened names would no longer be told apart). A
// table with a `_shown_frame()` (a region table) is shortened as that shows it, a coded
// feature's column under a whole name writing its levels without it ("{a, b}" under "f").
pybind11::object table_with_short_headers(pybind11::handle table);

}  // namespace orvex::glue
