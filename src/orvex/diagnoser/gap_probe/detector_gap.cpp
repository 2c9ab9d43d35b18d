// The train/test gap measure that both gap detectors start their _fit with, and small
// helpers they, the facades and the graph share.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "detectors.hpp"
#include "glue/region_map.hpp"
#include "orvex/core/gap_measure.hpp"
#include "orvex/core/region_grid.hpp"

namespace orvex::gap_probe {

void init_detector(py::object cls, const Args& a) {
    py::module_::import("builtins")
        .attr("super")(cls, a.self())
        .attr("__init__")(py::arg("estimator") = a["estimator"], py::arg("feature_names") = a["feature_names"],
                          py::arg("mode") = a["mode"], py::arg("n_neighbors") = a["n_neighbors"],
                          py::arg("threshold_ratio") = a["threshold_ratio"], py::arg("threshold") = a["threshold"],
                          py::arg("min_support") = a["min_support"], py::arg("n_bins") = a["n_bins"],
                          py::arg("score_config") = a["score_config"]);
}

int sign_of(py::object self) {
    return glue::number(self.attr("_sign"), "_sign") < 0 ? -1 : 1;
}

std::vector<int64_t> fidx_of_detector(py::object self) {
    return glue::integers_of(self.attr("fidx"), "a position of fidx");
}

py::array_t<double> gather(const glue::F64Array& a, const std::vector<int64_t>& idx) {
    py::array_t<double> out(static_cast<py::ssize_t>(idx.size()));
    double* o = out.mutable_data();
    const double* src = a.data();
    for (std::size_t i = 0; i < idx.size(); ++i) o[i] = src[idx[i]];
    return out;
}

std::string feature_label(py::handle names, py::handle position) {
    return py::str(py::reinterpret_borrow<py::object>(names)[position]);
}

std::vector<double> rule_curve(std::span<const double> grid, py::handle rule_list, double feature_max) {
    return core::score_curve(grid, glue::curve_rules(rule_list), feature_max);
}

namespace {

// `with joblib.parallel_config(n_jobs=-1):` for the scope of the object.
class AllCores {
public:
    AllCores()
        : config_(py::module_::import("joblib").attr("parallel_config")(py::arg("n_jobs") = -1)) {
        config_.attr("__enter__")();
    }
    ~AllCores() {
        // The configuration is restored whether the block ended normally or by an error
        // (its __exit__ never swallows one); an error pending here is kept for the caller.
        py::error_scope pending;
        try {
            config_.attr("__exit__")(py::none(), py::none(), py::none());
        } catch (...) {  // a destructor must not throw; restoring the defaults cannot fail in practice
        }
    }
    AllCores(const AllCores&) = delete;
    AllCores& operator=(const AllCores&) = delete;

private:
    py::object config_;
};

}  // namespace

SamplePair measure_gaps(py::object self, py::object train_x, py::object train_y, py::object test_x,
                        py::object test_y, py::object fnames) {
    py::object np = G("np");
    self.attr("x") = test_x;
    self.attr("y") = test_y;

    py::object estimator = self.attr("estimator");
    py::object scoring = self.attr("scoring");
    SamplePair s;
    s.test_score = scoring(np.attr("ravel")(test_y), np.attr("ravel")(estimator.attr("predict")(test_x)));
    s.train_score = scoring(np.attr("ravel")(train_y), np.attr("ravel")(estimator.attr("predict")(train_x)));

    if (self.attr("threshold").is_none()) {
        py::object ratio = self.attr("threshold_ratio");
        self.attr("threshold") = (ratio - py::int_(1)) * np.attr("mean")(s.train_score);
    }

    py::object neigh = G("NearestNeighbors")(py::arg("n_neighbors") = self.attr("n_neighbors"));
    self.attr("neigh") = neigh;
    py::object found;
    {
        // The neighbour search is the long step: its fit and query run over every core
        // (the default n_jobs follows joblib's configuration; the positions are the same).
        AllCores cores;
        neigh.attr("fit")(train_x);
        found = neigh.attr("kneighbors")(test_x);
    }
    py::object ind = np.attr("ascontiguousarray")(found[py::int_(1)], py::arg("dtype") = np.attr("int64"));
    auto table = ind.cast<py::array_t<int64_t, py::array::c_style>>();
    if (table.ndim() != 2) throw py::value_error("the neighbour search returned no table of positions");

    glue::F64Array te = glue::as_f64_1d(s.test_score, "the test scores");
    glue::F64Array tr = glue::as_f64_1d(s.train_score, "the train scores");
    const auto k = static_cast<std::size_t>(table.shape(1));
    std::span<const int64_t> nb(table.data(), static_cast<std::size_t>(table.size()));
    std::vector<double> gap = glue::maybe_nogil(te.size(), [&] {
        return core::neighbour_gap(glue::span_of(te), glue::span_of(tr), nb, k);
    });
    self.attr("score_diff") = glue::value_array(gap);

    py::list names = glue::feature_names_or_default(self.attr("feature_names"), self.attr("x"));
    self.attr("feature_names") = names;

    std::vector<int64_t> positions;
    for (py::handle name : fnames) {
        int64_t p = names.attr("index")(name).cast<int64_t>();
        if (std::find(positions.begin(), positions.end(), p) == positions.end()) positions.push_back(p);
    }
    py::list fidx;
    for (int64_t p : positions) fidx.append(py::int_(p));
    self.attr("fidx") = fidx;
    return s;
}

}  // namespace orvex::gap_probe
