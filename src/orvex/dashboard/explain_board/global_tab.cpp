// The Global-Ravivedirability tab: the importance block, the decision-tree, main-effect
// and interaction-effect views, the tab's layout per family, and its static twin.
#include "glue/board_parts.hpp"
#include "module.hpp"

namespace orvex::explain_board {

namespace {

using glue::area_of;
using glue::attrs;

py::tuple effect_figsize(Family f) { return f == Family::ReluDNN ? figsize(8, 8) : figsize(8, 6); }

// Layout(justify_content=space_style, height=widget_size), read from the board: the row of
// a tab's views.
py::object spread_layout(py::handle board) {
    auto [style, size] = attrs(board, "space_style", "widget_size");
    return layout(py::arg("justify_content") = style, py::arg("height") = size);
}

// [left, 30px, right, spacer] (or [left] for a GAM), justified by space_style and as
// tall as widget_size.
py::object effect_row(py::handle board, Family f, py::object left, py::object right, py::object space_layout) {
    if (f == Family::GAM) return row(list_of({left}), spread_layout(board));
    return side_by_side(left, right, space_layout, spread_layout(board));
}

py::object model_name(py::handle board) {
    return board.attr("experiment").attr("_get_model_name")(pipeline(board));
}

// What both forms of the tab begin with: the model's short name, the board's widget_size,
// the spacer that ends the rows, a new desk when asked (null otherwise), and the
// importance block.
struct GlobalStart {
    py::object name, size, space_layout, desk, vi_out;
};

GlobalStart global_start(py::handle self, bool with_new_desk) {
    GlobalStart g;
    g.name = model_name(self);
    auto [space_size, size] = attrs(self, "space_size", "widget_size");
    g.size = size;
    g.space_layout = glue::spacer(space_size);
    if (with_new_desk) g.desk = new_desk(self);
    g.vi_out = self.attr("vi_panel")(g.space_layout);
    return g;
}

// The views of the global tab below its importance block: the effect heading over the
// effect row, apart from the block by a divider.
py::object effects_column(py::object vi_out, py::handle name, py::object out_01) {
    return gapped(py::list(), list_of({vi_out, dashboard::divider(), effect_label(name), out_01}));
}

py::object dropdown(py::object options, py::object value, const char* description) {
    return glue::dropdown(options, value, py::arg("description") = description, py::arg("style") = initial_style());
}

}  // namespace

// ---- importance block --------------------------------------------------------------

py::object vi_panel(const Args& a) {
    py::object self = a.self();
    py::object space_layout = a["space_layout"];
    auto [size, style] = attrs(self, "widget_size", "space_style");
    const Family f = model_family(self);
    py::object ei_output, widget_ui;
    py::list fea;
    if (f == Family::GLM) {
        py::object show_ei = nested("vi_panel", "show_ei(feature)", self, [](const Args& c) -> py::object {
            state_of(c).attr("explain_desk").attr("coef")(py::arg("show_feature") = c["feature"],
                                                          py::arg("figsize") = figsize(8, 6));
            return py::none();
        });
        py::object names = G("np").attr("array")(pipeline(self).attr("get_feature_names")());
        fea = py::list(names[self.attr("experiment").attr("data").attr("cfeature_index_list")].attr("tolist")());
        py::list options = list_of({py::str("Numeric")});
        for (py::handle name : fea) options.append(name);
        py::object feature_0 = dropdown(options, py::str("Numeric"), "Feature:");
        widget_ui = side_by_side(frame(py::list(), size), feature_0, space_layout,
                                 layout(py::arg("justify_content") = style));
        ei_output = interactive_output(show_ei, {{"feature", feature_0}});
    }
    py::object d = self.attr("explain_desk");
    if (f != Family::GLM) ei_output = f != Family::Tree && f != Family::GAM ? area_of(d, "ei") : glue::output_area();
    py::object vi_output = area_of(d, "fi");
    py::object vi_box = frame(list_of({vi_output}), size);
    py::object ei_box = frame(list_of({ei_output}), size);
    py::object vi_out = side_by_side(vi_box, ei_box, space_layout, spread_layout(self));
    if (f == Family::GLM && py::len(fea) > 0) return column(list_of({widget_ui, vi_out}));
    return column(list_of({vi_out}));
}

// ---- decision-tree view ------------------------------------------------------------

py::object tree_panel(const Args& a) {
    py::object self = a.self();
    py::object plot_tree_panel =
        nested("tree_panel", "plot_tree_panel(root, depth)", self, [](const Args& c) -> py::object {
            state_of(c).attr("explain_desk").attr("get_tree")(c["root"], c["depth"]);
            return py::none();
        });
    py::object node_count = pipeline(self).attr("estimator").attr("tree_").attr("node_count");
    py::object root = int_box(py::int_(0), py::int_(0), node_count - py::int_(1), "20%");
    py::object depth = int_box(py::int_(3), py::int_(1), py::int_(5), "20%");
    py::object tree_out = interactive_output(plot_tree_panel, {{"root", root}, {"depth", depth}});
    py::object ui = row(list_of({py::str("<p>Display Depth:</p>"), depth, dashboard::margin_top("10px"),
                                 py::str("<p>Display Node ID:</p>"), root}),
                        py::str("70%"));
    py::object vi_out = row(list_of({frame(list_of({tree_out}))}), spread_layout(self));
    return gapped(list_of({ui}), list_of({vi_out}));
}

// ---- main-effect view --------------------------------------------------------------

py::object main_effect_panel(const Args& a) {
    py::object self = a.self();
    py::object ravivedir = nested("main_effect_panel", "ravivedir(feature)", self, [](const Args& c) -> py::object {
        auto [d, main_figsize] = attrs(state_of(c), "explain_desk", "main_figsize");
        d.attr("main_effect")(c["feature"], py::arg("figsize") = main_figsize);
        return py::none();
    });
    auto [experiment, model, size] = attrs(self, "experiment", "model", "widget_size");
    py::object act_fea_lis = experiment.attr("act_fea_lis")[model];
    if (eq(act_fea_lis, py::list())) return frame(py::list());
    self.attr("main_figsize") = effect_figsize(model_family(self));
    py::object feature_0 = dropdown(act_fea_lis, act_fea_lis[py::int_(0)], "Feature:");
    return live_view(feature_0, ravivedir, glue::controls({{"feature", feature_0}}), size);
}

// ---- interaction-effect view -------------------------------------------------------

namespace {

// The run of the interaction callback: a pair name becomes its two feature names.
py::object ravivedir_inter(const Args& c) {
    py::object board = state_of(c);
    py::object feature0 = c["feature0"], feature1 = c["feature1"];
    const Family f = model_family(board);
    if (f == Family::EBM || f == Family::GAMINet) {
        if (eq(feature0, "None")) {
            py::print("No interaction effect");
            return py::none();
        }
        auto [experiment, model] = attrs(board, "experiment", "model");
        py::object stored = experiment.attr("ravivedir_result_dict")[model];
        if (f == Family::EBM) {
            py::object names = stored.attr("feature_names_");
            if (!glue::contains(names, feature0)) {
                py::object fidx = stored.attr("interaction_")[feature0][py::str("fidx")];
                feature1 = names[fidx[py::int_(1)]];
                feature0 = names[fidx[py::int_(0)]];
            }
        } else {
            py::object item = stored[feature0];
            if (eq(item[py::str("type")], "pairwise")) {
                feature1 = item[py::str("feature_name2")];
                feature0 = item[py::str("feature_name1")];
            }
        }
    }
    // A selection that names no pair leaves no second feature to join it with.
    if (feature1.is_none()) {
        py::print("No this interaction effect");
        return py::none();
    }
    auto [d, inter_figsize] = attrs(board, "explain_desk", "inter_figsize");
    d.attr("interaction_effect")(py::arg("feature0") = feature0, py::arg("feature1") = feature1,
                                 py::arg("figsize") = inter_figsize);
    return py::none();
}

// The ReLU network's two feature boxes over its active features, by their short names.
py::object relu_pairs(py::handle self, py::handle experiment, py::handle model, py::object width, py::object callback) {
    auto [data, act_fea_lis] = attrs(experiment, "data", "act_fea_lis");
    py::object display_names = data.attr("truncated_columns_dict_15");
    py::list act_show_lis;
    for (py::handle name : act_fea_lis[model]) act_show_lis.append(display_names[name]);
    // No active feature: no pair to offer, the place stays empty as for a GLM.
    if (act_show_lis.empty()) return frame(py::list(), width);
    self.attr("inter_figsize") = figsize(6, 6);
    // One active feature is preselected in both dropdowns.
    py::object second = act_show_lis[act_show_lis.size() > 1 ? 1 : 0];
    py::object bi_feature_0 = dropdown(act_show_lis, act_show_lis[size_t{0}], "Feature 1:");
    py::object bi_feature_1 = dropdown(act_show_lis, second, "Feature 2:");
    py::object bi_features = row(list_of({bi_feature_0, bi_feature_1}));
    return live_view(bi_features, callback, glue::controls({{"feature0", bi_feature_0}, {"feature1", bi_feature_1}}),
                     width);
}

}  // namespace

py::object interaction_effect_panel(const Args& a) {
    py::object self = a.self();
    py::object callback = nested("interaction_effect_panel", "ravivedir_inter(feature0, feature1=None)", self,
                                 ravivedir_inter);
    // The board's widget_size, a text, is the width of the view's column.
    auto [experiment, model, width] = attrs(self, "experiment", "model", "widget_size");
    const Family f = model_family(self);
    if (f == Family::ReluDNN) return relu_pairs(self, experiment, model, width, callback);
    if (f == Family::GLM || f == Family::Tree || f == Family::GAM) return frame(py::list(), width);
    py::object act_inter_lis = experiment.attr("act_inter_lis")[model];
    self.attr("inter_figsize") = figsize(8, 6);
    const bool none = py::len(act_inter_lis) == 0;
    py::object feature_1 = dropdown(none ? py::object(list_of({py::str("None")})) : act_inter_lis,
                                    none ? py::object(py::str("None")) : py::object(act_inter_lis[py::int_(0)]),
                                    "Interaction effect:");
    return live_view(feature_1, callback, glue::controls({{"feature0", feature_1}}), width);
}

// ---- the tab -----------------------------------------------------------------------

py::object global_panel(const Args& a) {
    py::object self = a.self();
    auto [name, size, space_layout, desk, vi_out] = global_start(self, false);
    py::object left = self.attr("main_effect_panel")();
    py::object right = self.attr("interaction_effect_panel")();
    const Family f = model_family(self);
    py::object out_01 = effect_row(self, f, left, right, space_layout);
    if (f == Family::GLM) {
        if (all_coefficients_zero(self)) return zero_coefficients_notice();
        return gapped(py::list(), list_of({vi_out}));
    }
    if (f == Family::Tree) return gapped(py::list(), list_of({self.attr("tree_panel")()}));
    return effects_column(vi_out, name, out_01);
}

// ---- the static twin ---------------------------------------------------------------

py::object global_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    py::object uni_feature = a["uni_feature"], bi_features = a["bi_features"];
    auto [name, size, space_layout, d, vi_out] = global_start(self, true);
    const Family f = model_family(self);
    py::tuple main_figsize = effect_figsize(f), inter_figsize = effect_figsize(f);
    self.attr("main_figsize") = main_figsize;
    py::object out0 = area_of(d, "main_effect", uni_feature, py::arg("figsize") = main_figsize);
    py::object left = column(list_of({out0}), size);
    self.attr("inter_figsize") = inter_figsize;
    py::object out1 =
        bi_features.is_none()
            ? area_of(d, "interaction_effect", "None", "None", py::arg("figsize") = inter_figsize)
            : area_of(d, "interaction_effect", bi_features[py::int_(0)], py::arg("feature1") = bi_features[py::int_(1)],
                      py::arg("figsize") = inter_figsize);
    py::object right = column(list_of({out1}), size);
    py::object out_01 = effect_row(self, f, left, right, space_layout);
    if (f == Family::GLM && all_coefficients_zero(self)) return zero_coefficients_notice();
    if (f == Family::GLM || f == Family::Tree) return gapped(py::list(), list_of({vi_out}));
    return effects_column(vi_out, name, out_01);
}

}  // namespace orvex::explain_board
