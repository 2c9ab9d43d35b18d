// The texts a view gives for data it cannot draw: the sentence in place of a figure, and the
// one label of a cell, bar, level or box of missing values.
#pragma once

#include <string>

namespace orvex::shared {

// "The data of <who> is unavailable: <reason>", who "this feature" or "feature 'name'".
inline std::string unavailable_text(const std::string& who, const std::string& reason) {
    return "The data of " + who + " is unavailable: " + reason;
}

// The label of the rows missing a value (NaN, None, pd.NA, NaT), wherever they are shown or
// named: a region table's cell, a slice, a bar, a stacked level, a box.
inline constexpr const char* kMissing = "(missing)";

}  // namespace orvex::shared
