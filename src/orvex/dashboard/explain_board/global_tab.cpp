// The Global-Ravivedirability tab: the importance block, the decision-tree, main-effect
// and interaction-effect views, the tab's layout per family, and its static twin.
#include <algorithm>
#include <cmath>
#include <string>

#include "glue/label_fit.hpp"
#include "glue/widget_parts.hpp"
#include "glue/checks.hpp"
#include "module.hpp"
#include "shared/kept_state.hpp"

namespace orvex::explain_board {

namespace {

using glue::area_of;
using glue::attrs;

py::tuple effect_figsize(Family family) { return family == Family::ReluDNN ? figsize(8, 8) : figsize(8, 6); }

// Layout(justify_content=space_style, height=widget_size), read from the board: the row of
// a tab's views.
py::object spread_layout(py::handle board) {
    auto [space_style, widget_size] = attrs(board, "space_style", "widget_size");
    return layout(py::arg("justify_content") = space_style, py::arg("height") = widget_size);
}

// [left, 30px, right, spacer] (or [left] for a GAM), justified by space_style and as
// tall as widget_size.
py::object effect_row(py::handle board, Family family, py::object left, py::object right, py::object space_layout) {
    if (family == Family::GAM) return row(list_of({left}), spread_layout(board));
    return side_by_side(left, right, space_layout, spread_layout(board));
}

py::object model_name(py::handle board) {
    return board.attr("experiment").attr("_get_model_name")(pipeline(board));
}

// What both forms of the tab begin with: the model's short name, the board's widget_size,
// the spacer that ends the rows, a new desk when asked (null otherwise), and the
// importance block.
struct GlobalStart {
    py::object name, widget_size, space_layout, desk, importance;
};

GlobalStart global_start(py::handle self, bool with_new_desk) {
    GlobalStart g;
    g.name = model_name(self);
    auto [space_size, widget_size] = attrs(self, "space_size", "widget_size");
    g.widget_size = widget_size;
    g.space_layout = glue::spacer(space_size);
    if (with_new_desk) g.desk = new_desk(self);
    g.importance = self.attr("vi_panel")(g.space_layout);
    return g;
}

// The views of the global tab below its importance block: the effect heading over the
// effect row, apart from the block by a divider.
py::object effects_column(py::object importance, py::handle name, py::object effects) {
    return gapped(py::list(), list_of({importance, shared::divider(), effect_label(name), effects}));
}

// A drop-down of names and its label beside it in a row. The label is a widget of its own: a
// drop-down with a description shows no tooltip, and the tooltip shows a long name whole.
struct Labelled {
    py::object row, drop;
};

// The board's width at the window it is laid out for (1400 px, side bar closed): a column of
// widget_size "45%" is 530 px wide there.
constexpr double kBoardPx = 1178;

// The width in pixels of a column `size` wide ("45%" or "530px"), at the board's own width;
// a size it cannot read as such is taken as the board's own 45%.
double column_px(py::handle size) {
    const std::string text = glue::str_text(size);
    double px = 0.45 * kBoardPx;
    try {
        const double value = std::stod(text);
        if (text.ends_with("%")) px = value * kBoardPx / 100;
        else if (text.ends_with("px")) px = value;
    } catch (const std::exception&) {
    }
    return std::isfinite(px) ? std::clamp(px, 0.0, 10 * kBoardPx) : 0.45 * kBoardPx;
}

// The drop-down's labels fit the room its row leaves beside its label in a column
// `column` pixels wide; in a narrower window the box still gives way.
// With `pairs`, the options are pairs of names (glue::pair_dropdown).
Labelled dropdown(py::object options, py::object value, const char* description, double column,
                  bool pairs = false) {
    const int box = static_cast<int>(glue::box_beside(column, py::str(description)));
    py::object style = initial_style(), box_layout = layout(py::arg("width") = "auto", py::arg("min_width") = "0");
    py::object drop =
        pairs ? glue::pair_dropdown(options, value, box, py::arg("style") = style, py::arg("layout") = box_layout)
              : glue::fitted_dropdown(options, value, box, py::arg("style") = style, py::arg("layout") = box_layout);
    py::object label = W("Label")(description, py::arg("layout") = layout(py::arg("flex") = "0 0 auto"));
    return {row(list_of({label, drop}), layout(py::arg("max_width") = "100%")), drop};
}

}  // namespace

// ---- importance block --------------------------------------------------------------

py::object vi_panel(const Args& a) {
    py::object self = a.self();
    py::object space_layout = a["space_layout"];
    auto [widget_size, space_style] = attrs(self, "widget_size", "space_style");
    const Family family = model_family(self);
    py::object effect_area, feature_row;
    py::list categorical;
    if (family == Family::GLM) {
        py::object show_ei = nested("vi_panel", "show_ei(feature)", self, [](const Args& c) -> py::object {
            state_of(c).attr("explain_desk").attr("coef")(py::arg("show_feature") = c["feature"],
                                                          py::arg("figsize") = figsize(8, 6));
            return py::none();
        });
        py::object names = G("np").attr("array")(pipeline(self).attr("get_feature_names")());
        categorical =
            py::list(names[self.attr("experiment").attr("data").attr("cfeature_index_list")].attr("tolist")());
        py::list options = list_of({py::str("Numeric")});
        for (py::handle name : categorical) options.append(name);
        Labelled feature = dropdown(options, py::str("Numeric"), "Feature:", column_px(widget_size));
        feature_row = side_by_side(frame(py::list(), widget_size), feature.row, space_layout,
                                   layout(py::arg("justify_content") = space_style));
        effect_area = interactive_output(show_ei, {{"feature", feature.drop}});
    }
    py::object desk = self.attr("explain_desk");
    if (family != Family::GLM)
        effect_area = family != Family::Tree && family != Family::GAM ? area_of(desk, "ei") : glue::output_area();
    py::object importance_area = area_of(desk, "fi");
    py::object importance_box = frame(list_of({importance_area}), widget_size);
    py::object effect_box = frame(list_of({effect_area}), widget_size);
    py::object importance_row = side_by_side(importance_box, effect_box, space_layout, spread_layout(self));
    if (family == Family::GLM && py::len(categorical) > 0) return column(list_of({feature_row, importance_row}));
    return column(list_of({importance_row}));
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
    // A wide tree keeps its drawn size, its node text legible, and scrolls inside its area.
    py::object tree_out = glue::with_class(
        interactive_output(plot_tree_panel, {{"root", root}, {"depth", depth}}), "scroll-fig");
    py::object controls_row = row(list_of({py::str("<p>Display Depth:</p>"), depth, shared::margin_top("10px"),
                                           py::str("<p>Display Node ID:</p>"), root}),
                                  py::str("70%"));
    py::object tree_row = row(list_of({frame(list_of({tree_out}))}), spread_layout(self));
    return gapped(list_of({controls_row}), list_of({tree_row}));
}

// ---- main-effect view --------------------------------------------------------------

py::object main_effect_panel(const Args& a) {
    py::object self = a.self();
    py::object ravivedir = nested("main_effect_panel", "ravivedir(feature)", self, [](const Args& c) -> py::object {
        auto [explain_desk, main_figsize] = attrs(state_of(c), "explain_desk", "main_figsize");
        explain_desk.attr("main_effect")(c["feature"], py::arg("figsize") = main_figsize);
        return py::none();
    });
    auto [experiment, model, widget_size] = attrs(self, "experiment", "model", "widget_size");
    py::object act_fea_lis = experiment.attr("act_fea_lis")[model];
    if (eq(act_fea_lis, py::list())) return frame(py::list());
    self.attr("main_figsize") = effect_figsize(model_family(self));
    Labelled feature = dropdown(act_fea_lis, act_fea_lis[py::int_(0)], "Feature:", column_px(widget_size));
    return live_view(feature.row, ravivedir, glue::controls({{"feature", feature.drop}}), widget_size);
}

// ---- interaction-effect view -------------------------------------------------------

namespace {

// The pair's two names as the model's stored result keeps them under `key`: by its positions
// (EBM) or by its names (GAMINet); None, or a failed lookup, when the key holds no pair.
py::object names_of_pair(py::handle stored, Family family, py::handle key) {
    if (family == Family::EBM) {
        py::object fidx = stored.attr("interaction_")[key][py::str("fidx")];
        py::object names = stored.attr("feature_names_");
        return py::make_tuple(names[fidx[py::int_(0)]], names[fidx[py::int_(1)]]);
    }
    py::object item = stored[key];
    if (!eq(item[py::str("type")], "pairwise")) return py::none();
    return py::make_tuple(item[py::str("feature_name1")], item[py::str("feature_name2")]);
}

// The model's listed pairs, each as its two names where the stored result tells them (a name
// may itself hold " x ", so a pair is never split from its text); an item that names no pair
// stays as it is listed.
py::list named_pairs(py::handle experiment, py::handle model, Family family, py::handle listed_pairs) {
    shared::refresh_interpretation(experiment, model);
    py::object stored = experiment.attr("ravivedir_result_dict")[model];
    py::dict key_of;  // the listed text -> the key the result keeps its pair under
    py::object trunc = glue::attr_or_none(experiment, "inter_effect_trunc_dict");
    if (py::isinstance<py::dict>(trunc) && py::dict(trunc).contains(model))
        for (auto [key, listed] : py::dict(trunc[model])) key_of[listed] = key;
    py::list out;
    for (py::handle listed : listed_pairs) {
        py::object key = key_of.contains(listed) ? py::object(key_of[listed]) : py::reinterpret_borrow<py::object>(listed);
        py::object names = glue::call_or([&] { return names_of_pair(stored, family, key); }, [] { return py::none(); });
        out.append(names.is_none() ? py::reinterpret_borrow<py::object>(listed) : names);
    }
    return out;
}

// The run of the interaction callback: a chosen pair is its two feature names.
py::object ravivedir_inter(const Args& c) {
    py::object board = state_of(c);
    py::object feature0 = c["feature0"], feature1 = c["feature1"];
    const Family family = model_family(board);
    if (glue::is_name_pair(feature0)) {
        feature1 = feature0[py::int_(1)];
        feature0 = feature0[py::int_(0)];
    } else if (family == Family::EBM || family == Family::GAMINet) {
        if (eq(feature0, "None")) {
            py::print("No interaction effect");
            return py::none();
        }
        auto [experiment, model] = attrs(board, "experiment", "model");
        shared::refresh_interpretation(experiment, model);  // the pair names of the model as it is now
        py::object stored = experiment.attr("ravivedir_result_dict")[model];
        if (family == Family::EBM) {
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
    auto [explain_desk, inter_figsize] = attrs(board, "explain_desk", "inter_figsize");
    explain_desk.attr("interaction_effect")(py::arg("feature0") = feature0, py::arg("feature1") = feature1,
                                            py::arg("figsize") = inter_figsize);
    return py::none();
}

// The ReLU network's two feature boxes over its active features, by their short names.
py::object relu_pairs(py::handle self, py::handle experiment, py::handle model, py::object width, py::object callback) {
    auto [data, act_fea_lis] = attrs(experiment, "data", "act_fea_lis");
    py::object display_names = data.attr("truncated_columns_dict_15");
    py::list shown_names;
    for (py::handle name : act_fea_lis[model]) shown_names.append(display_names[name]);
    // No active feature: no pair to offer, the place stays empty as for a GLM.
    if (shown_names.empty()) return frame(py::list(), width);
    self.attr("inter_figsize") = figsize(6, 6);
    // One active feature is preselected in both dropdowns.
    py::object second = shown_names[shown_names.size() > 1 ? 1 : 0];
    // Two boxes share the column.
    const double half = column_px(width) / 2;
    Labelled first_feature = dropdown(shown_names, shown_names[size_t{0}], "Feature 1:", half);
    Labelled second_feature = dropdown(shown_names, second, "Feature 2:", half);
    py::object pair_row = row(list_of({first_feature.row, second_feature.row}));
    return live_view(pair_row, callback,
                     glue::controls({{"feature0", first_feature.drop}, {"feature1", second_feature.drop}}), width);
}

}  // namespace

py::object interaction_effect_panel(const Args& a) {
    py::object self = a.self();
    py::object callback = nested("interaction_effect_panel", "ravivedir_inter(feature0, feature1=None)", self,
                                 ravivedir_inter);
    // The board's widget_size, a text, is the width of the view's column.
    auto [experiment, model, widget_size] = attrs(self, "experiment", "model", "widget_size");
    const Family family = model_family(self);
    if (family == Family::ReluDNN) return relu_pairs(self, experiment, model, widget_size, callback);
    if (family == Family::GLM || family == Family::Tree || family == Family::GAM) return frame(py::list(), widget_size);
    py::object act_inter_lis = experiment.attr("act_inter_lis")[model];
    self.attr("inter_figsize") = figsize(8, 6);
    const bool none = py::len(act_inter_lis) == 0;
    const char* description = "Interaction effect:";
    // Each pair chosen as its two names, shown as "a x b".
    py::list pairs = none ? list_of({py::str("None")}) : named_pairs(experiment, model, family, act_inter_lis);
    Labelled pair = dropdown(pairs, pairs[0], description, column_px(widget_size), true);
    return live_view(pair.row, callback, glue::controls({{"feature0", pair.drop}}), widget_size);
}

// ---- the tab -----------------------------------------------------------------------

py::object global_panel(const Args& a) {
    py::object self = a.self();
    const GlobalStart start = global_start(self, false);
    py::object left = self.attr("main_effect_panel")();
    py::object right = self.attr("interaction_effect_panel")();
    const Family family = model_family(self);
    py::object effects = effect_row(self, family, left, right, start.space_layout);
    if (family == Family::GLM) {
        if (all_coefficients_zero(self)) return zero_coefficients_notice();
        return gapped(py::list(), list_of({start.importance}));
    }
    if (family == Family::Tree) return gapped(py::list(), list_of({self.attr("tree_panel")()}));
    return effects_column(start.importance, start.name, effects);
}

// ---- the static twin ---------------------------------------------------------------

namespace {

// The static view's names, checked before any work: uni_feature a feature of the model (or
// None), bi_features None or a pair of features, each by its name or its 15-character
// display name.
void check_static_features(py::handle board, py::handle uni_feature, py::handle bi_features) {
    py::list names(pipeline(board).attr("get_feature_names")());
    py::object data = board.attr("experiment").attr("data");
    if (!uni_feature.is_none()) glue::feature_position(names, uni_feature, "uni_feature");
    if (bi_features.is_none()) return;
    auto [first, second] = glue::feature_pair(bi_features, "bi_features");
    py::object shown = glue::attr_or_none(data, "truncated_columns_dict_15");
    for (const py::object& name : {first, second}) {
        const bool short_form = !shown.is_none() && glue::contains(py::list(shown.attr("values")()), name);
        if (!short_form) glue::feature_position(names, name, "bi_features");
    }
}

}  // namespace

py::object global_static_panel(const Args& a) {
    py::object self = a.self();
    py::object uni_feature = a["uni_feature"], bi_features = a["bi_features"];
    check_static_features(self, uni_feature, bi_features);
    shared::show_style_sheet();
    const GlobalStart start = global_start(self, true);
    const Family family = model_family(self);
    py::tuple main_figsize = effect_figsize(family), inter_figsize = effect_figsize(family);
    self.attr("main_figsize") = main_figsize;
    py::object main_effect = area_of(start.desk, "main_effect", uni_feature, py::arg("figsize") = main_figsize);
    py::object left = column(list_of({main_effect}), start.widget_size);
    self.attr("inter_figsize") = inter_figsize;
    py::object interaction_effect =
        bi_features.is_none()
            ? area_of(start.desk, "interaction_effect", "None", "None", py::arg("figsize") = inter_figsize)
            : area_of(start.desk, "interaction_effect", bi_features[py::int_(0)],
                      py::arg("feature1") = bi_features[py::int_(1)], py::arg("figsize") = inter_figsize);
    py::object right = column(list_of({interaction_effect}), start.widget_size);
    py::object effects = effect_row(self, family, left, right, start.space_layout);
    if (family == Family::GLM && all_coefficients_zero(self)) return zero_coefficients_notice();
    if (family == Family::GLM || family == Family::Tree) return gapped(py::list(), list_of({start.importance}));
    return effects_column(start.importance, start.name, effects);
}

}  // namespace orvex::explain_board
