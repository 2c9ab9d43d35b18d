// The type of a parameter declared without one, by its name: one vocabulary for the names
// every module uses alike (x, train_y, feature_names, figsize, ...), in the words of the
// package's stubs (Table, Column, Names, Int, Number, Size, Estimator: orvex/_typing.pyi).
// A signature that means something else by a name declares the type itself.
#pragma once

#include <string_view>

namespace orvex::glue {

// The type of a parameter named `name`; empty when the vocabulary has no entry for it.
std::string_view param_type(std::string_view name);

}  // namespace orvex::glue
