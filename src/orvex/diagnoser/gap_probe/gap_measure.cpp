// The train/test gap measure that both gap detectors start their _fit with: each test
// row's score against those of its nearest training rows.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "detectors.hpp"
#include "shared/kept_state.hpp"
#include "shared/scoring.hpp"
#include "glue/door_rules.hpp"
#include "glue/task.hpp"
#include "orvex/core/digest.hpp"
#include "orvex/core/gap_measure.hpp"
#include "orvex/core/kd_tree.hpp"
#include "orvex/core/nan_neighbours.hpp"

namespace orvex::gap_probe {

namespace {

using Rows = py::array_t<double, py::array::c_style | py::array::forcecast>;

// x as a C-ordered float64 table (no copy when it is one already).
Rows float_table(py::handle x, const char* what) {
    Rows out = glue::as_f64(x);
    if (out.ndim() != 2) throw py::value_error(glue::not_two_dimensional(what, out.ndim()));
    return out;
}

bool has_missing(std::span<const double> v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

// Why a row missing every value has no nearest rows.
constexpr const char* kNothingToMeasure =
    ": the nearest-neighbour search measures distances over the columns two rows both hold, and such a row holds "
    "none; drop these rows or fill in their values";

}  // namespace

void refuse_empty(const char* what, int64_t count, int64_t first) {
    throw py::value_error(std::string(what) + " has " + std::to_string(count) + (count == 1 ? " row" : " rows") +
                          " missing every value, " + (count == 1 ? "" : "the first ") + "row " +
                          std::to_string(first) + kNothingToMeasure);
}

namespace {

// A row missing every value is refused, not given a guessed neighbour: "test_x has 2
// rows missing every value, the first row 5: ...".
void refuse_empty_rows_of(const Rows& t, const char* what) {
    const auto d = static_cast<std::size_t>(t.shape(1));
    std::span<const double> v = glue::span_of(t);
    int64_t count = 0, first = -1;
    for (std::size_t r = 0; r < v.size() / d; ++r)
        if (std::all_of(v.begin() + r * d, v.begin() + (r + 1) * d, [](double x) { return std::isnan(x); })) {
            if (count++ == 0) first = static_cast<int64_t>(r);
        }
    if (count > 0) refuse_empty(what, count, first);
}

// Test rows sharing a held column with fewer than k training rows (slots left at -1). The
// searched rows all hold the sliced columns (rows missing one are measured apart, as the
// "(missing)" cell), so only a hook that slices none meets it.
}  // namespace

void refuse_unmeasured(const std::vector<int64_t>& found, std::size_t k, py::handle k_obj) {
    int64_t count = 0, first = -1;
    for (std::size_t r = 0; r < found.size() / k; ++r)
        if (found[r * k + k - 1] < 0 && count++ == 0) first = static_cast<int64_t>(r);
    if (count == 0) return;
    int64_t shared = 0;
    while (shared < static_cast<int64_t>(k) && found[static_cast<std::size_t>(first) * k + shared] >= 0) ++shared;
    throw py::value_error("test_x row " + std::to_string(first) + " shares a held column with only " +
                          std::to_string(shared) + " training rows, fewer than n_neighbors (" +
                          std::string(py::str(k_obj)) + ")" +
                          (count == 1 ? std::string() : ", as do " + std::to_string(count - 1) + " other test rows") +
                          ": the nearest-neighbour search measures distances over "
                          "the columns two rows both hold; fill in values or lower n_neighbors");
}

namespace {

// The neighbours found across a Dask table's partitions for these very rows (taken once): no
// search of our own, and no library search fitted on a training side never gathered.
std::optional<py::array_t<int64_t>> found_on_dask(py::object self) {
    py::object found = glue::attr_or_none(self, "_dask_neighbours");
    if (found.is_none()) return std::nullopt;
    py::delattr(self, "_dask_neighbours");
    return found.cast<py::array_t<int64_t>>();
}

// The library's search fitted on the training rows and the positions of each test row's k
// nearest training rows, by our own exact search (over the columns both rows hold where
// values are missing).
py::tuple search_neighbours(py::object train_x, const Rows& train, const Rows& test, py::object k_obj) {
    const std::size_t d = static_cast<std::size_t>(test.shape(1));
    std::span<const double> tv = glue::span_of(test);
    for (std::size_t i = 0; i < tv.size(); ++i)
        if (std::isinf(tv[i]))
            throw py::value_error("test_x holds an infinity at row " + std::to_string(i / d) + ", column " +
                                  std::to_string(i % d) + ": the neighbour search needs finite or missing values");
    const bool missing = glue::maybe_nogil(static_cast<std::size_t>(train.size() + test.size()), [&] {
        return has_missing(glue::span_of(train)) || has_missing(tv);
    });
    // Over missing values the library measures as we do: over the columns both rows hold.
    py::object fitted = missing ? G("NearestNeighbors")(py::arg("n_neighbors") = k_obj,
                                                        py::arg("metric") = "nan_euclidean")
                                : G("NearestNeighbors")(py::arg("n_neighbors") = k_obj);
    fitted.attr("fit")(train_x);  // the library checks n_neighbors and the training data
    const int64_t k = integer_of(k_obj, "n_neighbors");
    if (k > train.shape(0))
        throw py::value_error("n_neighbors must be at most the " + std::to_string(train.shape(0)) +
                              " training rows, got " + std::to_string(k));
    std::vector<int64_t> found;
    if (missing) {
        found = glue::without_gil(
            [&] { return core::nan_nearest(glue::span_of(train), tv, d, static_cast<std::size_t>(k)); });
        refuse_unmeasured(found, static_cast<std::size_t>(k), k_obj);
    } else {
        found = glue::without_gil([&] {
            core::KdTree tree(glue::span_of(train), d);
            return tree.query(tv, static_cast<std::size_t>(k));
        });
    }
    py::array_t<int64_t> positions({static_cast<py::ssize_t>(test.shape(0)), static_cast<py::ssize_t>(k)});
    std::copy(found.begin(), found.end(), positions.mutable_data());
    return py::make_tuple(fitted, positions);
}

// The positions of each test row's n_neighbors nearest training rows (n_test x k), found
// by our own exact search over every core without the GIL, and kept on the detector
// with a digest of both tables and k: a later fit on the same data and k (the
// facades' next query, or a new detector of the same builder, which keeps them too) takes
// them from there, any other recomputes them. `neigh` is the
// library's fitted search of the same training rows, kept with them.
py::array_t<int64_t> nearest_positions(py::object self, py::object train_x, py::object test_x, py::object& neigh) {
    if (std::optional<py::array_t<int64_t>> found = found_on_dask(self)) {
        neigh = py::none();
        return *found;
    }
    Rows train = float_table(train_x, "train_x");
    Rows test = float_table(test_x, "test_x");
    if (train.shape(1) != test.shape(1))
        throw py::value_error("test_x has " + std::to_string(test.shape(1)) + " columns but train_x has " +
                              std::to_string(train.shape(1)));
    py::object k_obj = self.attr("n_neighbors");
    glue::check_kept_rules(self);  // a setting may have been assigned since construction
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
    // The same search of a diagnoser built before on these tables, as its builder kept it.
    py::tuple search = shared::kept_table_result(self, py::make_tuple("neighbours", key),
                                                 [&] { return search_neighbours(train_x, train, test, k_obj); });
    neigh = search[0];
    py::array_t<int64_t> positions = search[1].cast<py::array_t<int64_t>>();
    self.attr("_neighbour_cache") = py::make_tuple(key, neigh, positions);
    return positions;
}

}  // namespace

void refuse_empty_rows(py::handle train_x, py::handle test_x) {
    refuse_empty_rows_of(float_table(train_x, "train_x"), "train_x");
    refuse_empty_rows_of(float_table(test_x, "test_x"), "test_x");
}

SamplePair measure_gaps(py::object self, py::object train_x, py::object train_y, py::object test_x,
                        py::object test_y, py::object fnames) {
    py::object np = G("np");
    glue::set_attrs(self, {{"x", test_x}, {"y", test_y}});
    auto [estimator, scoring] = glue::attrs(self, "estimator", "scoring");
    SamplePair s;
    // A regressor's predictions are subtracted; a classifier's labels are only compared.
    const bool numbers = glue::task_of(estimator) == glue::Task::Regressor;
    // Predictions the fit was handed for these rows (a facade's kept ones), else made now.
    py::object given = glue::attr_or_none(self, "_given_predictions");
    if (!given.is_none()) py::delattr(self, "_given_predictions");
    const bool use_given = py::isinstance<py::tuple>(given) && py::len(given) == 3 && given[py::int_(0)].ptr() == estimator.ptr();
    py::object test_pred = use_given ? py::object(given[py::int_(2)]) : estimator.attr("predict")(test_x);
    glue::check_predictions(test_pred, "the model", "test rows", numbers, glue::n_rows(test_x));
    shared::check_score_overflow(self, test_y, test_pred, "test rows");
    s.test_score = scoring(np.attr("ravel")(test_y), np.attr("ravel")(test_pred));
    py::object train_pred = use_given ? py::object(given[py::int_(1)]) : estimator.attr("predict")(train_x);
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
