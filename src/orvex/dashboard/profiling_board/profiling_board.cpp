// ProfilingBoard: univariate, bivariate and multivariate views of a data set, side by
// side, interactive (profiling_board) or drawn once (profiling_static_panel).
#include "glue/board.hpp"
#include "glue/pyutil.hpp"
#include "module.hpp"

namespace orvex::profiling_board {

namespace {

using glue::hbox;
using glue::html;
using glue::list_of;
using glue::vbox;

py::object column_layout() {
    return glue::widgets().attr("Layout")(py::arg("width") = "30%", py::arg("display") = "flex",
                                          py::arg("flex_flow") = "column", py::arg("align_items") = "center");
}

py::object centred_row_layout() {
    return glue::widgets().attr("Layout")(py::arg("width") = "100%", py::arg("display") = "flex",
                                          py::arg("flex_flow") = "column", py::arg("align_items") = "center");
}

py::object outer_row(py::object uni, py::object bi, py::object mul) {
    py::object row = hbox(list_of({uni, bi, mul}), glue::widgets().attr("Layout")(
                                                        py::arg("width") = "100%",
                                                        py::arg("justify_content") = "space-around"));
    return glue::with_class(row, "fix-img");
}

py::object dropdown(py::object options, py::object value, const char* description, const char* width) {
    return glue::widgets().attr("Dropdown")(
        py::arg("options") = options, py::arg("value") = value, py::arg("description") = description,
        py::arg("disabled") = false, py::arg("layout") = glue::widgets().attr("Layout")(py::arg("width") = width));
}

py::object spacer(py::object self) { return G("OxWidget").attr("margin_top")(self.attr("profiling_name_space")); }

py::object new_profiling_api(py::object self) {
    self.attr("profiling_api") = G("ProfilingAPI")(py::arg("DataSet") = self.attr("DataSet"));
    return self.attr("profiling_api");
}

// The callbacks hold the board, not its profiling object: the newest one draws.
template <class Draw>
py::object plot_callback(py::object board, const char* signature, Draw draw) {
    return glue::callback(signature, [board, draw](const Args& a) -> py::object {
        draw(board.attr("profiling_api"), a);
        return py::none();
    });
}

py::object interactive_output(py::object f, py::dict controls) {
    return glue::widgets().attr("interactive_output")(f, controls);
}

py::object init(const Args& a) {
    py::object self = a.self();
    py::object platform = a["platform"];
    self.attr("DataSet") = a["DataSet"];
    self.attr("profiling_name_space") = glue::truth(glue::rich_compare(platform, py::str("colab"), Py_EQ)) ? "30px" : "5px";
    G("expand_colab_cell_height")(platform);
    return py::none();
}

py::object profiling_board(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_profiling_api(self);
    py::object show_uni = plot_callback(self, "show_uni(feature)", [](py::object api, const Args& c) {
        api.attr("univariate_plot")(c["feature"]);
    });
    py::object show = plot_callback(self, "show(feature_1, feature_2)", [](py::object api, const Args& c) {
        api.attr("bivariate_plot")(c["feature_1"], c["feature_2"]);
    });
    py::object show_mul = plot_callback(self, "show_mul(plot_type)", [](py::object api, const Args& c) {
        api.attr("multivariate_plot")(c["plot_type"]);
    });

    py::object data = self.attr("DataSet");
    py::object fea_lis = py::object(data.attr("feature_names")) + list_of({data.attr("target_feature")});

    // Univariate column.
    py::object uni_dropdown = dropdown(fea_lis, fea_lis[py::int_(0)], "", "70%");
    self.attr("ini_uni_feature") = fea_lis[py::int_(0)];
    py::object uni_row = hbox(list_of({uni_dropdown}), centred_row_layout());
    py::object uni_head = html("<h4>Univariate:</h4>");
    py::dict uni_controls;
    uni_controls["feature"] = uni_dropdown;
    py::object uni_out = interactive_output(show_uni, uni_controls);
    py::object uni_col = vbox(list_of({uni_head, uni_row, spacer(self), uni_out}), column_layout());

    // Bivariate column.
    py::object bi_dropdown0 = dropdown(fea_lis, fea_lis[py::int_(0)], "", "80%");
    py::object bi_dropdown1 = dropdown(fea_lis, fea_lis[py::int_(1)], "", "80%");
    py::object bi_head = html("<h4>Bivariate:</h4>");
    self.attr("ini_bi_feature0") = fea_lis[py::int_(0)];
    self.attr("ini_bi_feature1") = fea_lis[py::int_(1)];
    py::object bi_row = hbox(list_of({bi_dropdown0, bi_dropdown1}), glue::widgets().attr("Layout")(py::arg("width") = "100%"));
    py::dict bi_controls;
    bi_controls["feature_1"] = bi_dropdown0;
    bi_controls["feature_2"] = bi_dropdown1;
    py::object bi_out = interactive_output(show, bi_controls);
    py::object bi_col = vbox(list_of({bi_head, bi_row, spacer(self), bi_out}), column_layout());

    // Multivariate column: its output area is made before its control row.
    py::object mul_dropdown = dropdown(list_of({py::str("Correlation Heatmap"), py::str("Correlation Graph")}),
                                       py::str("Correlation Heatmap"), "Plot Type:", "80%");
    py::dict mul_controls;
    mul_controls["plot_type"] = mul_dropdown;
    py::object mul_out = interactive_output(show_mul, mul_controls);
    py::object mul_row = hbox(list_of({mul_dropdown}), centred_row_layout());
    py::object mul_head = html("<h4>Multivariate:</h4>");
    py::object mul_col = vbox(list_of({mul_head, mul_row, spacer(self), mul_out}), column_layout());

    return outer_row(uni_col, bi_col, mul_col);
}

py::object profiling_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_profiling_api(self);

    py::object uni_head = html("<h4>Univariate:</h4>");
    py::object uni_out = glue::output_area();
    glue::within(uni_out, [&] { self.attr("profiling_api").attr("univariate_plot")(a["uni_feature"]); });
    py::object uni_col = vbox(list_of({uni_head, uni_out}), column_layout());

    py::object bi_head = html("<h4>Bivariate:</h4>");
    py::object bi_out = glue::output_area();
    glue::within(bi_out, [&] {
        self.attr("profiling_api").attr("bivariate_plot")(a["bi_feature_0"], a["bi_feature_1"]);
    });
    py::object bi_col = vbox(list_of({bi_head, bi_out}), column_layout());

    py::object mul_out = glue::output_area();
    glue::within(mul_out, [&] { self.attr("profiling_api").attr("multivariate_plot")(a["mul_type"]); });
    py::object mul_head = html("<h4>Multivariate:</h4>");
    py::object mul_col = vbox(list_of({mul_head, mul_out}), column_layout());

    return outer_row(uni_col, bi_col, mul_col);
}

}  // namespace

void register_profiling_board(py::module_& m) {
    py::object cls = glue::new_class(m, "ProfilingBoard", py::tuple(), nullptr);
    glue::def_method(cls, "__init__(self, DataSet=None, platform='jupyter')", init);
    glue::def_method(cls, "profiling_board(self)", profiling_board);
    glue::def_method(cls, "profiling_static_panel(self, uni_feature, bi_feature_0, bi_feature_1, mul_type)",
                     profiling_static_panel);
}

}  // namespace orvex::profiling_board
