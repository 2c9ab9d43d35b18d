// What the RavivedirGraph files share: the inner drawing functions and small steps.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "module.hpp"

namespace orvex::explain_desk {

// TypeError "Argument 'name' has incorrect type (expected tuple, got list)" unless
// `value` is None or exactly of `type` (a subclass is refused too).
void require_exact(py::handle value, PyTypeObject* type, const char* name, const char* type_name);
// seq[-m:], with Python's slicing (m 0 keeps everything).
py::object tail(py::handle seq, py::handle m);
// m if m < n else n, compared as Python compares them.
py::object capped(py::handle m, py::handle n);
// The one line a drawing function prints when it cannot draw the result.
void not_supported();
// Keywords of a call, in the order given.
using Keywords = std::vector<std::pair<const char*, py::object>>;
// f(**kwargs) with the keywords in the order given.
py::object call_kw(py::handle f, const Keywords& kw);
py::object call_kw(py::handle f, py::handle positional, const Keywords& kw);

// The inner drawing functions, one call each; arguments as their Python forms take them.
struct PcPlotArgs {
    py::object ystd_llms, all_bias_weight, n_features, feature_names;
    py::object figsize = py::make_tuple(10, 6);
    py::object xlabel_rotation = py::int_(0);
};
void pc_plot(const PcPlotArgs& a);

struct ProfilePlotArgs {
    py::object feature_id, n_features, nllms_top, sample_idx_by_llms, x, all_weights, feature_names,
        feature_importance;
    py::object nllms = py::int_(30);
    py::object figsize = py::make_tuple(10, 8);
    py::object custom_title = py::none();
};
void profile_plot(const ProfilePlotArgs& a);

struct ViolinArgs {
    py::object feature_names, all_bias_weight, count_llms, feature_importance;
    py::object figsize = py::make_tuple(6, 8);
};
py::object pc_violin_plot(const ViolinArgs& a);

struct PairPlotArgs {
    py::object feature_idx, nllms_top, count_llms, all_bias_weight, all_weights, center_llms, all_biases,
        feature_names;
    py::object nllms = py::int_(100);
    py::object frac = py::float_(2.0 / 3.0);
    py::object figsize = py::make_tuple(12, 12);
    py::object offdiagsmooth = py::bool_(false);
};
py::object pair_plot(const PairPlotArgs& a);

// The tree diagrams (graph_tree.cpp).
py::object plot_tree_diag(const Args& a);
py::object plot_local_tree(const Args& a);

}  // namespace orvex::explain_desk
