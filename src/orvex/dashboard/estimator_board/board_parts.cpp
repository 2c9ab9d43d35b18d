// What the training and tuning boards show alike.
#include "module.hpp"

namespace orvex::estimator_board {

// Copies the keys into a real list, in the order `scoring` gives them.
py::list score_names(py::handle self) { return py::list(self.attr("DataSet").attr("scoring").attr("keys")()); }

py::object area_showing(py::handle widget) {
    py::object area = glue::output_area();
    glue::within(area, [&] { glue::display(widget); });
    return area;
}

void show_ranking(py::handle area, const char* heading, const std::function<py::object()>& make_table,
                  bool highlight, const char* empty) {
    glue::within(area, [&] {
        // The table is made before the area is cleared, so if `make_table` throws, the earlier
        // ranking stays in place.
        py::object df = make_table();
        glue::clear_output();
        glue::display(glue::ui::column(glue::list_of({shared::divider(), py::str(heading)})));
        // Without an `empty` sentence, a table of no rows is still shown as a table.
        if (empty && py::len(df) == 0) {
            glue::display(glue::widgets().attr("HTML")(py::str("<p>") + py::str(empty) + py::str("</p>")));
            return;
        }
        py::object table = G("OxWidget").attr("table");
        glue::display(highlight ? table(df, py::arg("hightlight_row") = 1) : table(df));
    });
}

}  // namespace orvex::estimator_board
