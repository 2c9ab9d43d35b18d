/*
 * Turns a test set's row count into either nothing or one ready sentence, so a board view can test
 * the size first and draw only when no sentence comes back. The sweep check is the general share
 * check at 10%, and the resilience run makes that check before it calls the run.
 */
#include "shared/few_test_rows.hpp"

#include "glue/html.hpp"
#include "glue/module.hpp"
#include "glue/widget_areas.hpp"
#include "shared/board_widgets.hpp"

namespace orvex::shared {

namespace {

// The resilience sweep scores the worst 10% to 100% of the test rows.
constexpr double kSweepShare = 0.1;

// The share as a percentage text ("20", "12.5").
std::string percent(double share) {
    // Rounding clears floating-point noise: 0.07 * 100 is 7.000000000000001, which becomes "7.0"
    // and then "7".
    std::string text = py::str(glue::G("np").attr("round")(share * 100, 2));
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

}  // namespace

std::optional<std::string> no_worst_rows(int64_t rows, double share, const char* view, const char* remedy) {
    // The cast truncates: at share 0.1, 9 rows give 0.9 and so no row, while 10 rows give one.
    if (static_cast<int64_t>(static_cast<double>(rows) * share) > 0) return std::nullopt;
    return std::string("Too few test rows for ") + view + ": the worst " + percent(share) + "% of the " +
           std::to_string(rows) + " test rows is no row; " + remedy + ".";
}

std::optional<std::string> no_resilience_sweep(int64_t rows) {
    return no_worst_rows(rows, kSweepShare, "the resilience test, which scores the worst 10% to 100%",
                         "a larger test set is needed");
}

ResilienceRun resilience_run(int64_t rows, py::handle sample_feature, const std::function<void()>& run) {
    if (auto sweep = no_resilience_sweep(rows)) return {.ran = false, .sentence = sweep};
    // The callback runs here, inside the warning capture; any warning at all selects the strata
    // sentence below.
    if (glue::warnings_of(run).empty()) return {.ran = true, .sentence = std::nullopt};
    return {.ran = true,
            .sentence = "Too few test rows in the strata of " + glue::str_text(sample_feature) +
                        " for the smallest worst-sample shares: their scores are left out of the curve."};
}

bool says(const std::optional<std::string>& sentence) {
    // Escaped because the sentence can hold a feature's name.
    if (sentence) glue::display(notification(glue::html_escape(*sentence), "info"));
    return sentence.has_value();
}

}  // namespace orvex::shared
