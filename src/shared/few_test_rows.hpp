// The sentences the boards' views over the worst share of a model's test rows show in place of
// their figures when the test set is too small, alike on every board: one sentence, said once,
// instead of a run's refusal (which names its arguments) or its warnings.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvex::shared {

namespace py = pybind11;

// The sentence a view over the worst `share` of `rows` test rows shows when that share holds no
// row (int(rows * share) is 0, as the runs count it); none otherwise. `view` names what cannot
// draw, `remedy` ends the sentence.
std::optional<std::string> no_worst_rows(int64_t rows, double share, const char* view = "this view",
                                         const char* remedy = "choose a larger ratio or a larger test set");

// The sentence of the resilience test when its sweep (the worst 10% to 100%) starts on no row.
// A tab's run view says it; the tab's other views then draw nothing, so it shows once.
std::optional<std::string> no_resilience_sweep(int64_t rows);

// A resilience run, stratified by the immutable feature, and the sentence its view shows:
// the sweep's when the test set is too small for it (the run left undone), else the one that
// says the strata were too small for the smallest shares, in place of the warnings the run
// raised of each score it left out; none when every score was computed.
struct ResilienceRun {
    bool ran = false;
    std::optional<std::string> sentence;
};
ResilienceRun resilience_run(int64_t rows, py::handle sample_feature, const std::function<void()>& run);

// Shows the sentence as an info notification in the current area when there is one; whether it did.
bool says(const std::optional<std::string>& sentence);

}  // namespace orvex::shared
