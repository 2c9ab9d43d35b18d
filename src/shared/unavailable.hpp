// The one sentence a view gives in place of a figure when a feature's data cannot be drawn.
#pragma once

#include <string>

namespace orvex::shared {

// "The data of <who> is unavailable: <reason>", who "this feature" or "feature 'name'".
inline std::string unavailable_text(const std::string& who, const std::string& reason) {
    return "The data of " + who + " is unavailable: " + reason;
}

}  // namespace orvex::shared
