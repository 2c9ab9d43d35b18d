// The facades that pick a diagnoser by method key and answer queries on one or two
// features: WeakSpot (the slicers) and OverFit / UnderFit (the gap detectors). They
// are one class shape; a FacadeDesc says what differs.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace orvex::shared {

namespace py = pybind11;

// A method key and the diagnoser class it builds (looked up in the module when fit
// runs), with the keyword arguments it is given, in order: the facade's attribute of
// that name, or the facade's mode for "mode".
struct FacadeMethod {
    const char* key;
    const char* cls;
    std::vector<const char*> kwargs;
};

// What the docstrings of a facade's methods say of it (one text for every facade).
struct FacadeDocs {
    const char* var = "";      // the facade's name in the examples ("ws")
    const char* what = "";     // its diagnoser ("slicer")
    const char* regions = "";  // what it finds ("weak regions")
    const char* none = "";     // the text of no region found
    const char* cls = "";      // the diagnoser class the examples' method builds
    const char* graph = "";    // the drawer of diagnose_plot's record
    const char* type = "";     // diagnose_result's "type" entry, said before "score_name"
};

struct FacadeDesc {
    const char* name;
    const char* doc = nullptr;
    std::string init_signature;
    std::vector<const char*> kept;  // constructor arguments kept on self, in order
    std::vector<FacadeMethod> methods;
    // The key test: method == key (Python's equality), else only a str equal to the key.
    bool key_by_equality = false;
    bool numbers = false;   // the training and test x's must hold numbers
    bool use_test = false;  // fit takes use_test, and every query's fit gets it
    // The diagnoser keeps the model's predictions across the queries of one fit.
    bool keeps_predictions = false;
    // What a query before fit says (AttributeError); nullptr: the missing attribute's own message.
    const char* unfitted = nullptr;
    const char* plot_method = nullptr;  // the diagnoser's method that diagnose_plot calls
    std::string mode{};       // "Overfit", "Underfit"; empty: no mode (no "type" in diagnose_result)
    // Every column of the tables must hold finite numbers, for this reason (glue::Door::finite_why).
    const char* finite_why = nullptr;
    bool finite_missing_ok = false;
    // The method keys whose diagnosers read Dask tables where they lie (none: no key).
    std::vector<const char*> dask_methods{};
    FacadeDocs docs{};
};

// The notification a facade shows instead of a figure: the text as an info paragraph.
py::object notification_html(const std::string& text);

// Defines the class of `desc` on module m and returns it.
py::object register_facade(py::module_& m, const FacadeDesc& desc);

}  // namespace orvex::shared
