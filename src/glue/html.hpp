// Text from user data placed into the system's own HTML.
#pragma once

#include <string>
#include <string_view>

namespace orvex::glue {

// As Python's html.escape(text, quote=True): & < > " ' become entities. Apply once, to
// user data only, where it is joined into markup; the system's own markup stays as is.
std::string html_escape(std::string_view text);

}  // namespace orvex::glue
