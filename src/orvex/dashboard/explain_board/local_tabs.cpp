// The Local-Ravivedirability tab and the LLM-Summary tab, with their static twins.
#include "glue/board_parts.hpp"
#include "module.hpp"

namespace orvex::explain_board {

namespace {

const char* const kLocalName = "<h4>Local Exact Ravivedirability:</h4>";
const char* const kFeatureImportance = "<h4 style=\"margin-bottom: 0px\">Local Feature Importance:</h4>";
const char* const kEffectImportance = "<h4 style=\"margin-bottom: 0px\">Local Effect Importance:</h4>";

py::object between(py::object extra_width = py::none()) {
    if (extra_width.is_none()) return layout(py::arg("justify_content") = "space-between");
    return layout(py::arg("justify_content") = "space-between", py::arg("width") = extra_width);
}

// A GLM whose coefficients are all zero has nothing to explain locally either. (All
// zero, not summing to zero: [1.0, -1.0] is a model with effects.)
bool zero_glm(py::handle board) { return model_family(board) == Family::GLM && all_coefficients_zero(board); }

// The LLM row: the violin plot, a 1px gap and the summary table, drawn by the board's
// desk; any Exception on the way gives the "Not supported" box instead.
py::object llm_row(py::handle self) {
    // The table of every local model is long and wide: it takes the room the figure leaves
    // and scrolls; the figure keeps its drawn width, or half the row when that is smaller.
    py::object out = glue::output_area(layout(py::arg("flex") = "1 1 0%", py::arg("min_width") = "0",
                                              py::arg("max_height") = "640px", py::arg("overflow") = "auto"));
    py::object out2 = glue::output_area(layout(py::arg("flex") = "0 0 auto", py::arg("max_width") = "50%"));
    py::object row;
    auto build = [&] {
        py::object d = self.attr("explain_desk");
        glue::draw_in(out, d, "llm_df");
        glue::draw_in(out2, d, "llm_violin");
        row = glue::hbox(list_of({out2, margin_right("1px"), out}),
                         layout(py::arg("justify_content") = "space-around", py::arg("width") = "90%"));
    };
    // Only an Exception gives the box: KeyboardInterrupt and SystemExit still stop the build.
    if (glue::failure_of(build)) return box(list_of({glue::html("Not supported")}));
    return row;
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
    py::object ex_index = glue::bounded_box("BoundedIntText", 0, 0, last, py::arg("style") = initial_style(),
                                            py::arg("layout") = width_layout("30%"));
    py::object centered = W("Checkbox")(py::arg("value") = true, py::arg("indent") = false);
    py::object vi_local_ravivedir = nested("local_panel", "vi_local_ravivedir(idx, centered=True)", self, vi_local);
    py::object ei_local_ravivedir = nested("local_panel", "ei_local_ravivedir(idx)", self, ei_local);
    py::object local_name = glue::html(kLocalName);
    py::object index_label = glue::html("<p>Sample Index:</p>");
    py::object centered_label = glue::html("<p>Centered:</p>");
    auto row = [&](const char* width, bool with_centered) {
        py::list items = list_of({index_label, margin_right("5px"), ex_index});
        if (with_centered) {
            items.append(margin_right("10px"));
            items.append(centered_label);
            items.append(centered);
        }
        return glue::hbox(items, layout(py::arg("width") = width, py::arg("align_items") = "center"));
    };
    py::object local_ui0 = row("50%", false);
    auto single = [&](py::object ui, py::object view) {
        return glue::vbox(list_of({local_name, ui, margin_top("10px"), view}), between());
    };
    auto [size, space_size] = glue::attrs(self, "widget_size", "space_size");
    auto boxed = [&](py::object area) { return box(list_of({area}), width_layout(size)); };

    const Family f = model_family(self);
    const bool with_centered = f == Family::ReluDNN || f == Family::GLM;
    if (with_centered) local_ui0 = row(f == Family::ReluDNN ? "70%" : "60%", true);
    py::dict wired = glue::controls({{"idx", ex_index}});
    if (with_centered) wired["centered"] = centered;
    py::object local_out0 = interactive_output(vi_local_ravivedir, wired);
    if (with_centered || f == Family::GAM) return single(local_ui0, boxed(local_out0));
    if (f == Family::Tree) return single(local_ui0, local_out0);
    py::object out0_name = glue::html(kFeatureImportance);
    py::object out1_name = glue::html(kEffectImportance);
    py::object local_out1 = interactive_output(ei_local_ravivedir, {{"idx", ex_index}});
    py::object local_out0_box = box(list_of({local_out0}));
    py::object local_out1_box = box(list_of({local_out1}));
    py::object local_out0_all =
        glue::vbox(list_of({out0_name, margin_top("10px"), local_out0_box}), width_layout(size));
    py::object local_out1_all =
        glue::vbox(list_of({out1_name, margin_top("10px"), local_out1_box}), width_layout(size));
    py::object space_layout = glue::spacer(space_size);
    py::object graphs = glue::hbox(list_of({local_out0_all, margin_right("30px"), local_out1_all, space_layout}),
                                   layout(py::arg("justify_content") = "space-between", py::arg("height") = size));
    return glue::vbox(list_of({local_ui0, margin_top("10px"), graphs}), between());
}

// ---- the static local view ---------------------------------------------------------

py::object local_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    py::object idx = a["idx"];
    if (zero_glm(self)) return zero_coefficients_notice();
    py::object d = new_desk(self);
    py::object local_name = glue::html(kLocalName);
    const Family f = model_family(self);
    if (f != Family::EBM && f != Family::GAMINet && f != Family::Other) {
        py::object local_out1 = glue::area_of(d, "fi_local", idx);
        return glue::vbox(list_of({local_name, margin_top("10px"), local_out1}), between(py::str("50%")));
    }
    py::object out0_name = glue::html(kFeatureImportance);
    py::object out1_name = glue::html(kEffectImportance);
    py::object local_out0 = glue::area_of(d, "fi_local", idx);
    py::object local_out1 = glue::area_of(d, "ei_local", idx);
    py::object local_out0_all = glue::vbox(list_of({out0_name, margin_top("10px"), local_out0}), width_layout("100%"));
    py::object local_out1_all = glue::vbox(list_of({out1_name, margin_top("10px"), local_out1}), width_layout("100%"));
    py::object space_layout = glue::spacer(self.attr("space_size"));
    py::object graphs = glue::hbox(list_of({local_out0_all, margin_right("30px"), local_out1_all, space_layout}),
                                   between());
    return glue::vbox(list_of({graphs}), between());
}

// ---- the LLM-Summary tab -----------------------------------------------------------

py::object llm_panel(const Args& a) { return llm_row(a.self()); }

py::object llm_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_desk(self);
    return llm_row(self);
}

}  // namespace orvex::explain_board
