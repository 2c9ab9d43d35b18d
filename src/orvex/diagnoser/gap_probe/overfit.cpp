// OverFit and UnderFit: build a gap detector by method key and answer queries on one
// or two features. The two classes differ in their mode word.
#include <string_view>
#include <vector>

#include "detectors.hpp"
#include "shared/facade.hpp"

namespace orvex::gap_probe {

namespace {

constexpr const char* kOverFitDoc = R"(Detect overfit regions based on 1D or 2D features.

Example
----------
overfit = OverFit(clf, threshold_ratio=1.2, method="tree", n_neighbors=1, min_support=20)
overfit.fit(train_x, train_y, test_x, test_y)
overfit.show(feature_name0="X0", feature_id1=4)
)";

constexpr const char* kUnderFitDoc = R"(Detect underfit regions based on 1D or 2D features.

Example
----------
underfit = UnderFit(clf, threshold_ratio=1.2, method="tree", n_neighbors=1, min_support=20)
underfit.fit(train_x, train_y, test_x, test_y)
underfit.show(feature_name0="X0", feature_id1=4)
)";

// The facade of one mode: its detectors get the mode and report the facade's regions.
shared::FacadeDesc facade(const char* name, const char* doc, const char* mode) {
    const std::vector<const char*> kw = {"estimator", "feature_names", "mode", "threshold_ratio", "n_neighbors",
                                         "n_bins", "max_depth", "min_support"};
    std::vector<const char*> histogram_kw = kw;
    std::erase(histogram_kw, std::string_view("max_depth"));
    return {.name = name,
            .doc = doc,
            .init_signature = "__init__(self, estimator, feature_names=None, threshold_ratio=1.2, n_neighbors=1, "
                              "method='tree', n_bins=10, max_depth=3, min_support=20)",
            .kept = {"estimator", "feature_names", "threshold_ratio", "n_neighbors", "method", "n_bins", "max_depth",
                     "min_support"},
            .methods = {{"tree", "TreeDetector", kw}, {"histogram", "HistogramDetector", histogram_kw}},
            .key_by_equality = true,
            .numbers = true,
            .keeps_predictions = true,
            .plot_method = "diagnose_overfit",
            .mode = mode,
            .finite_why = kNeighbourSearchNeeds,
            .finite_missing_ok = true};
}

}  // namespace

void register_overfit_facades(py::module_& m) {
    shared::register_facade(m, facade("OverFit", kOverFitDoc, "Overfit"));
    shared::register_facade(m, facade("UnderFit", kUnderFitDoc, "Underfit"));
}

const char* overfit_doc() { return kOverFitDoc; }

}  // namespace orvex::gap_probe
