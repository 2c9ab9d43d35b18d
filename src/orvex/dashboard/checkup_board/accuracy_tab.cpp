// The Accuracy tab: the score table (and, for classification, the accuracy figure) above
// the residual view; live (performance_panel, residual_panel) or drawn once (the static
// twins).
#include <optional>
#include <string>

#include "glue/html.hpp"
#include "glue/label_fit.hpp"
#include "glue/widget_parts.hpp"
#include "glue/ui.hpp"
#include "module.hpp"

namespace orvex::checkup_board {

namespace {

namespace ui = glue::ui;

// Table, then the figure for a classification task, on the desk given. A figure the scores
// cannot draw (a class without test rows has no curve) is the warning under the table; the
// other tabs still open.
void accuracy_views(py::handle board, py::handle desk) {
    desk.attr("accuracy_result")();
    if (!eq(board.attr("experiment").attr("task_type"), "Classification")) return;
    if (std::optional<std::string> refusal = glue::failure_of([&] { desk.attr("accuracy_plot")(); }))
        glue::display(shared::notification(glue::html_escape(*refusal), "warn"));
}

// The tab's tree around the accuracy area and a residual view.
py::object accuracy_tree(py::handle board, py::object accuracy_area, py::object residual) {
    const char* residual_width = model_is_regressor(board) ? "50%" : "66%";
    const char* plot_width = eq(board.attr("platform"), "colab") ? "70%" : "100%";
    return ui::column(list_of({ui::frame(list_of({accuracy_area}), py::str(plot_width)), shared::divider(),
                               ui::frame(list_of({residual}), py::str(residual_width))}),
                      {.layout = py::str("100%"), .css_class = "fix-img"});
}

// The caption over the residual view's controls (live) or its figure (static).
const char* const kResidualCaption = "<h4>Residual Plot:</h4>";

}  // namespace

py::object performance_panel(const Args& a) {
    py::object self = a.self();
    py::object desk = panel_desk(self);
    py::object accuracy_area = glue::output_area();
    // A model whose predictions are refused can be diagnosed on no tab: its refusal is the
    // card's one warning in place of the frame.
    glue::within(accuracy_area, [&] {
        desk.attr("accuracy")();
        accuracy_views(self, desk);
    });
    // The tab's residual view runs on the tab's desk.
    const PanelDesk tab_desk(desk);
    py::object residual = self.attr("residual_panel")();
    return accuracy_tree(self, accuracy_area, residual);
}

py::object accuracy_static_panel(const Args& a) {
    py::object self = a.self();
    py::object desk = static_desk(self, "accuracy");
    py::object accuracy_area = glue::output_area();
    glue::within(accuracy_area, [&] { accuracy_views(self, desk); });
    py::object residual = self.attr("residual_static_panel")(a["feature"]);
    return accuracy_tree(self, accuracy_area, residual);
}

namespace {

// The residual figure of the chosen data set and feature.
py::object residual(const Args& c) {
    py::object desk = panel_of(c).desk;
    // Only "Testing" selects the test data; anything else is the training data.
    bool use_test = eq(c["dataset"], "Testing");
    desk.attr("residual")(use_test);
    desk.attr("residual_plot")(c["feature"]);
    return py::none();
}

}  // namespace

py::object residual_panel(const Args& a) {
    py::object self = a.self();
    py::object dataset =
        glue::sized_dropdown(list_of({py::str("Training"), py::str("Testing")}), py::str("Training"), "30%");
    py::object all_features = self.attr("all_feature_lis");
    // 30% of the residual view's column, 176 px in a 1400 px window.
    py::object x_axis = glue::boxed_dropdown(all_features, all_features[py::int_(0)], 170,
                                             py::arg("layout") = glue::width_layout("30%"));
    // The predictions' option in words, "<target> (predicted)"; its value stays the key the view takes.
    if (py::len(all_features) > 1) {
        py::list options;
        py::list labels = x_axis.attr("_options_labels"), values = x_axis.attr("_options_values");
        for (size_t i = 0; i < values.size(); ++i)
            options.append(py::make_tuple(
                i == 0 ? glue::fitted_label(py::str(all_features[py::int_(1)]) + py::str(" (predicted)"),
                                            170 - glue::kDropdownChrome)
                       : py::str(labels[i]),
                values[i]));
        py::object chosen = x_axis.attr("value");
        x_axis.attr("options") = options;
        x_axis.attr("value") = chosen;
    }
    py::object row =
        ui::row(list_of({py::str("<p>Dataset:</p>"), dataset, margin_top("10px"), py::str("<p>X-Axis:</p>"), x_axis}),
                layout(py::arg("align_items") = "center"));
    py::object out = live_view("residual_panel", "residual(feature, dataset)", panel_state(self), residual,
                               controls({{"feature", x_axis}, {"dataset", dataset}}));
    return over_view(list_of({py::str(kResidualCaption), row}), "5px", ui::frame(list_of({out})));
}

py::object residual_static_panel(const Args& a) {
    py::object desk = static_desk(a.self(), "residual");
    py::object residual_area = glue::area_of(desk, "residual_plot", a["feature"]);
    return over_view(list_of({py::str(kResidualCaption)}), "5px", ui::frame(list_of({residual_area})));
}

}  // namespace orvex::checkup_board
