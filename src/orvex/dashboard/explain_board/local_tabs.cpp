// The Local-Ravivedirability tab and the LLM-Summary tab, with their static twins.
#include "glue/widget_parts.hpp"
#include "module.hpp"

namespace orvex::explain_board {

namespace {

const char* const kLocalName = "<h4>Local Exact Ravivedirability:</h4>";
const char* const kFeatureImportance = "<h4 style=\"margin-bottom: 0px\">Local Feature Importance:</h4>";
const char* const kEffectImportance = "<h4 style=\"margin-bottom: 0px\">Local Effect Importance:</h4>";

py::object between(py::object extra_width = py::none()) {
    py::dict kw(py::arg("justify_content") = "space-between");
    if (!extra_width.is_none()) kw["width"] = extra_width;
    return layout(**kw);
}

// A GLM whose coefficients are all zero has nothing to explain locally either. (All
// zero, not summing to zero: [1.0, -1.0] is a model with effects.)
bool zero_glm(py::handle board) { return model_family(board) == Family::GLM && all_coefficients_zero(board); }

// The feature-importance and effect-importance views side by side, each under its
// heading in a column of the given width.
py::object importance_row(py::object feature_view, py::object effect_view, py::object width, py::object space_layout,
                          py::object row_layout) {
    py::object feature_column = gapped(list_of({py::str(kFeatureImportance)}), list_of({feature_view}), width);
    py::object effect_column = gapped(list_of({py::str(kEffectImportance)}), list_of({effect_view}), width);
    return side_by_side(feature_column, effect_column, space_layout, std::move(row_layout));
}

// The LLM row: the violin plot, a 1px gap and the summary table, drawn by the board's
// desk; any Exception on the way gives the "Not supported" box instead.
py::object llm_row(py::handle self) {
    // The table of every local model is long and wide: it takes the room the figure leaves
    // and scrolls; the figure keeps its drawn width, or half the row when that is smaller.
    py::object table_area = glue::output_area(layout(py::arg("flex") = "1 1 0%", py::arg("min_width") = "0",
                                              py::arg("max_height") = "640px", py::arg("overflow") = "auto"));
    py::object violin_area = glue::output_area(layout(py::arg("flex") = "0 0 auto", py::arg("max_width") = "50%"));
    py::object shown;
    auto build = [&] {
        py::object desk = self.attr("explain_desk");
        glue::draw_in(table_area, desk, "llm_df");
        glue::draw_in(violin_area, desk, "llm_violin");
        shown = row(list_of({violin_area, shared::margin_right("1px"), table_area}),
                    layout(py::arg("justify_content") = "space-around", py::arg("width") = "90%"));
    };
    // Only an Exception gives the box: KeyboardInterrupt and SystemExit still stop the build.
    if (glue::failure_of(build)) return frame(list_of({py::str("Not supported")}));
    return shown;
}

// The local tab's functions: the feature view (a decision tree's own) and the effect view.
py::object vi_local(const Args& c) {
    py::object board = state_of(c);
    if (model_family(board) == Family::Tree)
        board.attr("explain_desk").attr("get_local_tree")(c["idx"]);
    else
        board.attr("explain_desk").attr("fi_local")(c["idx"], py::arg("centered") = c["centered"]);
    return py::none();
}

py::object ei_local(const Args& c) {
    state_of(c).attr("explain_desk").attr("ei_local")(c["idx"]);
    return py::none();
}

}  // namespace

// ---- the local tab -----------------------------------------------------------------

py::object local_panel(const Args& a) {
    py::object self = a.self();
    if (zero_glm(self)) return zero_coefficients_notice();

    py::object n_rows = self.attr("experiment").attr("data").attr("x").attr("shape")[py::int_(0)];
    py::object last = n_rows - py::int_(1);
    py::object sample_index = int_box(py::int_(0), py::int_(0), last, "30%");
    py::object centered = W("Checkbox")(py::arg("value") = true, py::arg("indent") = false);
    py::object vi_local_ravivedir = nested("local_panel", "vi_local_ravivedir(idx, centered=True)", self, vi_local);
    py::object ei_local_ravivedir = nested("local_panel", "ei_local_ravivedir(idx)", self, ei_local);
    auto [widget_size, space_size] = glue::attrs(self, "widget_size", "space_size");

    // The sample row; a ReLU network or a GLM also offers the centred view.
    const Family family = model_family(self);
    const bool with_centered = family == Family::ReluDNN || family == Family::GLM;
    py::list items = list_of({py::str("<p>Sample Index:</p>"), shared::margin_right("5px"), sample_index});
    if (with_centered) items += list_of({shared::margin_right("10px"), py::str("<p>Centered:</p>"), centered});
    const char* width = !with_centered ? "50%" : family == Family::ReluDNN ? "70%" : "60%";
    py::object sample_row = row(items, layout(py::arg("width") = width, py::arg("align_items") = "center"));
    py::dict wired = glue::controls({{"idx", sample_index}});
    if (with_centered) wired["centered"] = centered;
    py::object feature_view = interactive_output(vi_local_ravivedir, wired);
    py::list named = list_of({py::str(kLocalName), sample_row});
    if (with_centered || family == Family::GAM)
        return gapped(named, list_of({frame(list_of({feature_view}), widget_size)}), between());
    if (family == Family::Tree) return gapped(named, list_of({feature_view}), between());
    py::object effect_view = interactive_output(ei_local_ravivedir, {{"idx", sample_index}});
    py::object graphs = importance_row(frame(list_of({feature_view})), frame(list_of({effect_view})), widget_size,
                                       glue::spacer(space_size),
                                       layout(py::arg("justify_content") = "space-between", py::arg("height") = widget_size));
    return gapped(list_of({sample_row}), list_of({graphs}), between());
}

// ---- the static local view ---------------------------------------------------------

py::object local_static_panel(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    py::object idx = a["idx"];
    if (zero_glm(self)) return zero_coefficients_notice();
    py::object desk = new_desk(self);
    const Family family = model_family(self);
    if (family != Family::EBM && family != Family::GAMINet && family != Family::Other) {
        py::object feature_view = glue::area_of(desk, "fi_local", idx);
        return gapped(list_of({py::str(kLocalName)}), list_of({feature_view}), between(py::str("50%")));
    }
    py::object feature_view = glue::area_of(desk, "fi_local", idx);
    py::object effect_view = glue::area_of(desk, "ei_local", idx);
    py::object space_layout = glue::spacer(self.attr("space_size"));
    py::object graphs = importance_row(feature_view, effect_view, py::str("100%"), space_layout, between());
    return column(list_of({graphs}), between());
}

// ---- the LLM-Summary tab -----------------------------------------------------------

py::object llm_panel(const Args& a) { return llm_row(a.self()); }

py::object llm_static_panel(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    new_desk(self);
    return llm_row(self);
}

}  // namespace orvex::explain_board
