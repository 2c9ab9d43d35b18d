// The train/test gap measure that both gap detectors start their _fit with: each test
// row's score against those of its nearest training rows.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "detectors.hpp"
#include "shared/scoring.hpp"
#include "glue/task.hpp"
#include "orvex/core/digest.hpp"
#include "orvex/core/gap_measure.hpp"
#include "orvex/core/kd_tree.hpp"

namespace orvex::gap_probe {

namespace {

using Rows = py::array_t<double, py::array::c_style | py::array::forcecast>;

// x as a C-ordered float64 table (no copy when it is one already).
Rows float_table(py::handle x, const char* what) {
    Rows out = glue::as_f64(x);
    if (out.ndim() != 2) throw py::value_error(glue::not_two_dimensional(what, out.ndim()));
    return out;
}

// The positions of each test row's n_neighbors nearest training rows (n_test x k), found
// by our own exact search over every core without the GIL, and kept on the detector
// with a digest of both tables and k: a later fit on the same data and k (the
// facades' next query) takes them from there, any other recomputes them. `neigh` is the
// library's fitted search of the same training rows, kept with them.
py::array_t<int64_t> nearest_positions(py::object self, py::object train_x, py::object test_x, py::object& neigh) {
    Rows train = float_table(train_x, "train_x");
    Rows test = float_table(test_x, "test_x");
    if (train.shape(1) != test.shape(1))
        throw py::value_error("test_x has " + std::to_string(test.shape(1)) + " columns but train_x has " +
                              std::to_string(train.shape(1)));
    py::object k_obj = self.attr("n_neighbors");
    const auto [fp_train, fp_test] = glue::maybe_nogil(static_cast<std::size_t>(train.size() + test.size()), [&] {
        return std::pair{core::digest_bytes(std::as_bytes(glue::span_of(train))),
                         core::digest_bytes(std::as_bytes(glue::span_of(test)))};
    });
    py::tuple key = py::make_tuple(fp_train, fp_test, train.shape(0), test.shape(0), train.shape(1), k_obj);
    if (glue::has_attr(self, "_neighbour_cache")) {
        py::tuple kept = self.attr("_neighbour_cache");
        if (py::len(kept) == 3 && glue::eq(kept[0], key)) {
            neigh = kept[1];
            return kept[2].cast<py::array_t<int64_t>>();
        }
    }
    neigh = G("NearestNeighbors")(py::arg("n_neighbors") = k_obj);
    neigh.attr("fit")(train_x);  // the library checks n_neighbors and the training data
    const std::size_t d = static_cast<std::size_t>(test.shape(1));
    std::span<const double> tv = glue::span_of(test);
    for (std::size_t i = 0; i < tv.size(); ++i)
        if (!std::isfinite(tv[i]))
            throw py::value_error("test_x holds " + std::string(std::isnan(tv[i]) ? "NaN" : "an infinity") +
                                  " at row " + std::to_string(i / d) + ", column " + std::to_string(i % d) +
                                  ": the neighbour search needs finite numbers");
    const int64_t k = integer_of(k_obj, "n_neighbors");
    if (k > train.shape(0))
        throw py::value_error("n_neighbors must be at most the " + std::to_string(train.shape(0)) +
                              " training rows, got " + std::to_string(k));
    std::vector<int64_t> found;
    {
        py::gil_scoped_release nogil;
        core::KdTree tree(glue::span_of(train), static_cast<std::size_t>(train.shape(1)));
        found = tree.query(glue::span_of(test), static_cast<std::size_t>(k));
    }
    py::array_t<int64_t> positions({static_cast<py::ssize_t>(test.shape(0)), static_cast<py::ssize_t>(k)});
    std::copy(found.begin(), found.end(), positions.mutable_data());
    self.attr("_neighbour_cache") = py::make_tuple(key, neigh, positions);
    return positions;
}

}  // namespace

SamplePair measure_gaps(py::object self, py::object train_x, py::object train_y, py::object test_x,
                        py::object test_y, py::object fnames) {
    py::object np = G("np");
    glue::set_attrs(self, {{"x", test_x}, {"y", test_y}});
    auto [estimator, scoring] = glue::attrs(self, "estimator", "scoring");
    SamplePair s;
    // A regressor's predictions are subtracted; a classifier's labels are only compared.
    const bool numbers = glue::task_of(estimator) == glue::Task::Regressor;
    py::object test_pred = estimator.attr("predict")(test_x);
    glue::check_predictions(test_pred, "the model", "test rows", numbers, glue::n_rows(test_x));
    shared::check_score_overflow(self, test_y, test_pred, "test rows");
    s.test_score = scoring(np.attr("ravel")(test_y), np.attr("ravel")(test_pred));
    py::object train_pred = estimator.attr("predict")(train_x);
    glue::check_predictions(train_pred, "the model", "training rows", numbers, glue::n_rows(train_x));
    shared::check_score_overflow(self, train_y, train_pred, "training rows");
    s.train_score = scoring(np.attr("ravel")(train_y), np.attr("ravel")(train_pred));
    // Kept for the region statistics of the same fit, which read their rows from them.
    self.attr("_fit_predictions") = py::make_tuple(estimator, train_x, test_x, train_pred, test_pred);

    if (self.attr("threshold").is_none()) {
        py::object ratio = self.attr("threshold_ratio");
        self.attr("threshold") = (ratio - py::int_(1)) * np.attr("mean")(s.train_score);
    }

    py::object neigh;
    py::array_t<int64_t> table = nearest_positions(self, train_x, test_x, neigh);
    self.attr("neigh") = neigh;

    glue::F64Array te = glue::as_f64_1d(s.test_score, "the test scores");
    glue::F64Array tr = glue::as_f64_1d(s.train_score, "the train scores");
    const auto k = static_cast<std::size_t>(table.shape(1));
    std::span<const int64_t> nb(table.data(), static_cast<std::size_t>(table.size()));
    std::vector<double> gap = glue::maybe_nogil(te.size(), [&] {
        return core::neighbour_gap(glue::span_of(te), glue::span_of(tr), nb, k);
    });
    py::array_t<double> score_diff = glue::value_array(gap);
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), test_x);
    glue::set_attrs(self, {{"score_diff", score_diff}, {"feature_names", names}});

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
