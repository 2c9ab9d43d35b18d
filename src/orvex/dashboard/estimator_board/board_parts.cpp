// What the training and tuning boards show alike.
#include "module.hpp"

namespace orvex::estimator_board {

void show_ranking(py::handle area, const char* heading, const std::function<py::object()>& make_table,
                  bool highlight) {
    glue::within(area, [&] {
        py::object df = make_table();
        glue::clear_output();
        py::object ox = G("OxWidget");
        glue::display(glue::vbox(glue::list_of({ox.attr("divider")(), glue::html(heading)})));
        glue::display(highlight ? ox.attr("table")(df, py::arg("hightlight_row") = 1) : ox.attr("table")(df));
    });
}

}  // namespace orvex::estimator_board
