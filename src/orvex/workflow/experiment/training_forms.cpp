// training_forms(): the training board's caller data for the six model families: the
// model keys, their display names and each family's parameter form. Parameter names
// are orvex.models' keywords; the text inputs are those the board converts.
#include "module.hpp"

namespace orvex::experiment {

namespace {

// Fixes the shape of one form row: widget kind, argument list, label. For example, int_box(3, 1,
// 12, "Max depth") gives ["BoundedIntText", [3, 1, 12], "Max depth"].
py::list form_entry(const char* kind, py::list args, const char* entry) {
    return glue::list_of({py::str(kind), args, py::str(entry)});
}
// The arguments go in the order start value, lowest, highest; the start value should lie within
// the two bounds.
py::list int_box(long value, long lo, long hi, const char* entry) {
    return form_entry("BoundedIntText", glue::list_of({py::int_(value), py::int_(lo), py::int_(hi)}), entry);
}
// py::float_ keeps whole numbers such as 0.0 and 1.0 as Python floats in the form.
py::list float_box(double value, double lo, double hi, const char* entry) {
    return form_entry("BoundedFloatText", glue::list_of({py::float_(value), py::float_(lo), py::float_(hi)}), entry);
}
// The first argument is what the box starts with, the second the hint for an empty box. Both stay
// strings, even where they look like a list.
py::list text(const char* value, const char* placeholder, const char* entry) {
    return form_entry("Text", glue::list_of({py::str(value), py::str(placeholder)}), entry);
}

py::object training_forms(const Args&) {
    py::list keys;
    py::dict names, items;
    // Adds a family to all three collections at once, so they cannot drift apart. The order of the
    // calls below is the order of the keys.
    auto family = [&](const char* key, py::dict form) {
        keys.append(key);
        names[key] = family_title(key);
        items[key] = form;
    };
    py::dict glm;
    py::list choices = glue::list_of({py::bool_(true), py::bool_(false)});
    // The argument list of a dropdown is the selected value followed by the list of choices, so
    // the selected value must be one of them.
    glm["fit_intercept"] = form_entry("Dropdown", glue::list_of({py::bool_(true), choices}), "Intercept");
    family("glm", glm);

    py::dict gam;
    gam["max_bins"] = int_box(256, 2, 1024, "Max bins");
    gam["learning_rate"] = float_box(0.02, 0.0001, 1.0, "Learning rate");
    gam["max_rounds"] = int_box(300, 1, 10000, "Rounds");
    family("gam", gam);

    py::dict tree;
    tree["max_depth"] = int_box(3, 1, 12, "Max depth");
    tree["min_samples_leaf"] = int_box(1, 1, 10000, "Min samples leaf");
    family("tree", tree);

    py::dict relu;
    // The key must match the name in is_size_setting, which picks the settings whose value has to
    // be a list of positive integers.
    relu["hidden_layer_sizes"] = text("[40, 40]", "[40, 40]", "Hidden layer sizes");
    relu["max_epochs"] = int_box(100, 1, 10000, "Epochs");
    relu["learning_rate"] = float_box(0.001, 0.00001, 1.0, "Learning rate");
    relu["batch_size"] = int_box(200, 1, 100000, "Batch size");
    relu["l1_reg"] = float_box(0.00001, 0.0, 1.0, "L1 regularization");
    family("reludnn", relu);

    py::dict ebm;
    ebm["interactions"] = int_box(10, 0, 100, "Interactions");
    ebm["max_bins"] = int_box(256, 2, 1024, "Max bins");
    ebm["learning_rate"] = float_box(0.02, 0.0001, 1.0, "Learning rate");
    ebm["max_rounds"] = int_box(300, 1, 10000, "Rounds");
    family("ebm", ebm);

    py::dict net;
    net["interact_num"] = int_box(10, 0, 100, "Interactions");
    // The text is a Python list literal with one element; the trailing comma is allowed there.
    net["subnet_size_main_effect"] = text("[20,]", "[20,]", "Main-effect subnets");
    net["subnet_size_interaction"] = text("[20, 20]", "[20, 20]", "Interaction subnets");
    // Here the hint differs from the start value: it tells the user that the first number is for
    // the main rounds and the second for the pair rounds.
    net["max_epochs"] = text("300,300", "main rounds,pair rounds", "Epochs");
    net["learning_rates"] = text("0.02,0.02", "0.02,0.02", "Learning rates");
    // Starts empty, so no feature is constrained until the user enters positions. The hint's
    // example includes 0, as positions count from zero.
    net["mono_increasing_list"] = text("", "feature positions, e.g. 0,2", "Increasing features");
    net["mono_decreasing_list"] = text("", "feature positions, e.g. 1", "Decreasing features");
    family("gaminet", net);
    // Callers unpack this by position, so the order of keys, display names and forms must not
    // change.
    return py::make_tuple(keys, names, items);
}

constexpr const char* kTrainingFormsDoc =
    "The training board's forms: (model_lis, model_name_list, model_item).\n"
    "\n"
    "model_lis lists the six model keys; model_name_list maps each to its display name;\n"
    "model_item maps each to its parameter form, {parameter: [widget kind, args, entry\n"
    "name]}, whose parameters are the keywords of the family's classes in orvex.models.\n"
    "New objects on every call.";

}  // namespace

void register_training_forms(py::module_& m) {
    // Set as a plain module attribute and not as a method of the experiment class, so it can be
    // called without an experiment.
    m.attr("training_forms") = glue::make_function("training_forms()", training_forms, kTrainingFormsDoc);
}

}  // namespace orvex::experiment
