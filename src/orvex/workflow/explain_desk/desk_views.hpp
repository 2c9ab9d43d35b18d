// What the ExplainDesk files share: envelopes, the family switch, small Python idioms.
#pragma once

#include <initializer_list>
#include <string>

#include "module.hpp"
#include "shared/family.hpp"

namespace orvex::explain_desk::desk {

using glue::contains;
using glue::eq;

// The family of the desk's model's estimator, read anew on each call.
shared::Family estimator_family(py::handle self);
// "ebm", "gami", "dnn", "gam" (only when with_gam) or "others".
std::string model_family(py::handle self, bool with_gam);

// What a view hands to the graph: "key", "model", ["model_type",] "input", "value".
struct Envelope {
    const char* key;
    py::object model, input, value;
    const char* model_type = nullptr;
};
// The envelope as a new dict, packed and handed to RavivedirGraph.<drawer>(envelope, [extra,]
// figsize=figsize), the class looked up in the module when called; returns the dict.
py::dict draw(const char* drawer, const Envelope& e, py::handle figsize, py::handle extra = py::handle());
// into[name] = obj.<name> for each name, read in order; returns into.
py::dict members(py::handle obj, std::initializer_list<const char*> names, py::dict into = py::dict());

// The effect views (desk_effects.cpp).
py::object main_effect(const Args& a);
py::object interaction_effect(const Args& a);

}  // namespace orvex::explain_desk::desk
