// What the ExplainDesk files share: envelopes, the family switch, small Python idioms.
#pragma once

#include <string>

#include "module.hpp"

namespace orvex::explain_desk::desk {

using glue::contains;
using glue::eq;

// The estimator's class name of the desk's model, read anew on each call.
std::string estimator_class(py::handle self);
// "ebm", "gami", "dnn", "gam" (only when with_gam) or "others".
std::string family(py::handle self, bool with_gam);

// A new envelope: "key", "model", ["model_type",] "input", "value".
py::dict envelope(const char* key, py::handle model, py::handle input, py::handle value,
                  const char* model_type = nullptr);
// RavivedirGraph.<name>, looked up in the module when called.
py::object graph(const char* name);

// The effect views (desk_effects.cpp).
py::object main_effect(const Args& a);
py::object interaction_effect(const Args& a);

}  // namespace orvex::explain_desk::desk
