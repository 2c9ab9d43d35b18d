// The gap detectors on Dask tables. Two passes: each partition of a side gives its sliced
// columns, responses and predictions (and what the door must refuse), merged in row order
// through the pass runner, each side apart; then each test partition meets each run of
// neighbouring training partitions, whose one search tree gives its k nearest rows of every
// test row, and the core merges them by distance, the earlier training row first, as one
// search of the whole training side answers. The training side is never gathered:
// only its sliced columns, responses and predictions reach this machine, and the fit goes
// on as on tables in memory holding those columns (the others left missing, never read).
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detectors.hpp"
#include "glue/door_rules.hpp"
#include "glue/response_checks.hpp"
#include "orvex/core/kd_tree.hpp"
#include "orvex/core/nan_neighbours.hpp"
#include "shared/dask_door.hpp"
#include "shared/dask_values.hpp"
#include "shared/pass_runner.hpp"
#include "shared/stand_in.hpp"

namespace orvex::gap_probe {

namespace {

// The most searched training rows one tree holds (the dask setting "orvex.neighbour-rows"):
// a tree of 2^20 rows of ten columns takes some 250 MB while it is built.
constexpr int64_t kNeighbourRows = int64_t{1} << 20;

using I64Array = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// A partition's rows as the neighbour search reads them (as memory reads a whole table).
glue::F64Array rows_of(py::handle x, std::int64_t number, const std::string& name) {
    return glue::call_or([&] { return glue::as_f64(glue::frame_missing_as_nan(x)); },
                         [&](py::error_already_set& e) -> glue::F64Array {
                             if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
                             throw py::value_error("partition " + std::to_string(number) + " of " + name +
                                                   " holds values that are not numbers; " + kNeighbourSearchNeeds);
                         });
}
// The same on the first pass, where a column that is not numbers is refused in memory's
// words, the partition noted.
glue::F64Array rows_of(const shared::Partition& p) {
    try {
        return rows_of(p.x, p.number, p.x_name);
    } catch (py::value_error&) {
        shared::in_partition(p, [&] { return shared::matrix_2d(p.x, p.x_name.c_str()); });
        throw;
    }
}

// What a partition of the detectors' passes is told: the sliced columns' positions, and for
// the neighbour search k and whether it measures nan-Euclidean distances.
struct GapOrders : shared::ModelOrders {
    std::vector<int64_t> sliced;
    int64_t k = 0;
    bool nan = false;
    template <class F>
    void fields(F&& f) {
        f("sliced", sliced);
        f("k", k);
        f("nan", nan);
    }
};

// Whether row r holds every sliced column.
bool holds(const double* row, const std::vector<int64_t>& sliced) {
    return std::none_of(sliced.begin(), sliced.end(), [&](int64_t c) { return std::isnan(row[c]); });
}

// The rows holding every sliced column, contiguous.
std::vector<double> present(const glue::F64Array& t, const std::vector<int64_t>& sliced) {
    const auto d = static_cast<std::size_t>(t.shape(1));
    std::vector<double> out;
    const double* v = t.data();
    for (py::ssize_t r = 0; r < t.shape(0); ++r)
        if (holds(v + r * d, sliced)) out.insert(out.end(), v + r * d, v + (r + 1) * d);
    return out;
}

// A value that is not finite: its row (within the rows merged), column and text.
struct Infinite {
    int64_t row = 0, column = 0;
    std::string text;
    template <class F>
    void fields(F&& f) {
        f("row", row);
        f("column", column);
        f("text", text);
    }
};

// One side's rows as the fit reads them: per partition its rows and those holding the sliced
// columns; the sliced columns (rows x sliced), responses and predictions of every row; and what
// the door refuses: missing values among the rows holding the sliced columns, rows missing
// every value (and the first of them), the first infinity.
struct GapRows {
    std::vector<int64_t> lengths, present;
    py::object cols = py::none(), y = py::none(), pred = py::none();
    bool missing = false;
    int64_t empty = 0, first_empty = -1;
    std::optional<Infinite> inf;
    template <class F>
    void fields(F&& f) {
        f("lengths", lengths);
        f("present", present);
        f("cols", cols);
        f("y", y);
        f("pred", pred);
        f("missing", missing);
        f("empty", empty);
        f("first_empty", first_empty);
        f("inf", inf);
    }
};

int64_t rows_in(const GapRows& g) {
    int64_t n = 0;
    for (int64_t l : g.lengths) n += l;
    return n;
}

// The first pass: each partition's GapRows, the model run only on rows the door accepts; the
// partials merged in row order.
struct RowsPass : shared::OrderCodec<GapRows> {
    using Orders = GapOrders;
    static constexpr const char* name = "gap_rows";
    static Partial step(const shared::Partition& p, const Orders& o) {
        glue::F64Array t = rows_of(p);
        const std::vector<int64_t>& sliced = o.sliced;
        const auto n = static_cast<std::size_t>(t.shape(0)), d = static_cast<std::size_t>(t.shape(1));
        const double* v = t.data();
        py::array_t<double> cols({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(sliced.size())});
        double* c = cols.mutable_data();
        Partial out;
        int64_t held = 0;
        for (std::size_t r = 0; r < n; ++r) {
            const double* row = v + r * d;
            for (std::size_t j = 0; j < sliced.size(); ++j) c[r * sliced.size() + j] = row[sliced[j]];
            bool all_missing = true;
            for (std::size_t j = 0; j < d; ++j) {
                all_missing = all_missing && std::isnan(row[j]);
                if (std::isinf(row[j]) && !out.inf)
                    out.inf = Infinite{static_cast<int64_t>(r), static_cast<int64_t>(j), row[j] > 0 ? "inf" : "-inf"};
            }
            if (all_missing && out.empty++ == 0) out.first_empty = static_cast<int64_t>(r);
            if (!holds(row, sliced)) continue;
            ++held;
            out.missing = out.missing || std::any_of(row, row + d, [](double x) { return std::isnan(x); });
        }
        out.lengths = {static_cast<int64_t>(n)};
        out.present = {held};
        out.cols = cols;
        if (n > 0) {
            out.y = p.y;
            // The model reads rows the door accepts: a refused table is said in its own words first.
            if (out.empty == 0 && !out.inf) out.pred = shared::partition_predictions(p);
        }
        return out;
    }
    static void merge(Partial& into, const Partial& part) {
        const int64_t before = rows_in(into);
        if (!into.inf && part.inf) {
            into.inf = part.inf;
            into.inf->row += before;
        }
        if (into.empty == 0 && part.empty > 0) into.first_empty = before + part.first_empty;
        into.empty += part.empty;
        into.missing = into.missing || part.missing;
        py::object np = G("np");
        into.cols = np.attr("concatenate")(glue::list_of({into.cols, part.cols}));
        for (auto [a, b] : {std::pair{&into.y, &part.y}, std::pair{&into.pred, &part.pred}})
            if (a->is_none() || b->is_none())
                *a = a->is_none() && before == 0 ? *b : *a;
            else
                *a = np.attr("concatenate")(glue::list_of({*a, *b}));
        into.lengths.insert(into.lengths.end(), part.lengths.begin(), part.lengths.end());
        into.present.insert(into.present.end(), part.present.begin(), part.present.end());
    }
};

// Second pass, a test partition beside a run of training partitions: the k nearest of the
// run's training rows (those holding the sliced columns, the run's partitions in order) to
// each of its test rows (likewise), as (squared or nan-Euclidean distances, positions in the
// run), rows of k with -1 (and infinity) where the run holds fewer; None without such
// training rows.
py::object nearest_step(const shared::Partition& p, const GapOrders& o) {
    // The run's partitions, or they and each test partition's bounds (a distance no nearer
    // neighbour passes, from another run's search).
    const bool bounded = py::isinstance<py::tuple>(p.beside);
    const py::list run(bounded ? py::object(p.beside[py::int_(0)]) : p.beside);
    std::vector<double> train;
    for (py::handle part : run) {
        const std::vector<double> rows =
            present(rows_of(py::reinterpret_borrow<py::object>(part)[p.columns], p.number, "train_x"), o.sliced);
        train.insert(train.end(), rows.begin(), rows.end());
    }
    const std::vector<double> test = present(rows_of(p.x, p.number, "test_x"), o.sliced);
    const auto d = static_cast<std::size_t>(p.columns.size());
    const auto k = static_cast<std::size_t>(o.k);
    const std::size_t n = train.size() / d, m = test.size() / d;
    if (n == 0) return py::none();
    const std::size_t kp = std::min(k, n);
    glue::F64Array bounds;
    std::span<const double> bound;
    if (py::object b = bounded && !o.nan ? py::object(py::list(p.beside[py::int_(1)])[static_cast<std::size_t>(p.number)])
                                         : py::object(py::none());
        !b.is_none()) {
        bounds = glue::as_f64(b);
        bound = glue::span_of(bounds);
    }
    std::vector<double> dist;
    std::vector<int64_t> found;
    {
        py::gil_scoped_release nogil;
        if (o.nan)
            found = core::nan_nearest(train, test, d, kp, 0, &dist);
        else if (m > 0)
            found = core::KdTree(train, d).query(test, kp, 0, &dist, bound);
    }
    py::array_t<double> out_dist({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(k)});
    py::array_t<int64_t> out_pos({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(k)});
    std::fill_n(out_dist.mutable_data(), m * k, std::numeric_limits<double>::infinity());
    std::fill_n(out_pos.mutable_data(), m * k, int64_t{-1});
    for (std::size_t q = 0; q < m; ++q)
        for (std::size_t j = 0; j < kp && q * kp + j < found.size(); ++j) {
            out_dist.mutable_data()[q * k + j] = dist[q * kp + j];
            out_pos.mutable_data()[q * k + j] = found[q * kp + j];
        }
    return py::make_tuple(out_dist, out_pos);
}

// A side's merged rows refused as its door refuses them; an infinity first, named by its
// column and row.
void refuse_rows(const GapRows& g, const char* name, const py::list& names) {
    if (g.inf)
        throw py::value_error(std::string(name) + " column " + std::to_string(g.inf->column) + " (" +
                              glue::repr_text(names[py::int_(g.inf->column)]) + ") is not finite: " + g.inf->text +
                              " at row " + std::to_string(g.inf->row) + "; " + kNeighbourSearchNeeds);
    if (g.empty > 0) refuse_empty(name, g.empty, g.first_empty);
}

// A column of n missing values that takes no memory (sparse, nothing stored).
py::object none_held(int64_t n) {
    py::object pd = G("pd"), np = G("np");
    py::object sparse = pd.attr("arrays").attr("SparseArray");
    py::object no_values = np.attr("empty")(0), no_rows = np.attr("empty")(0, py::arg("dtype") = np.attr("int32"));
    if (glue::has_attr(sparse, "from_indices"))  // pandas 3
        return sparse.attr("from_indices")(no_values, no_rows, py::arg("length") = n, py::arg("fill_value") = np.attr("nan"));
    py::object index = py::module_::import("pandas._libs.sparse").attr("IntIndex")(n, no_rows);
    return sparse(no_values, py::arg("sparse_index") = index,
                  py::arg("dtype") = pd.attr("SparseDtype")(np.attr("float64"), np.attr("nan")));
}

// A frame of the side's columns holding the gathered sliced columns; every other column
// missing and never read.
py::object slim_frame(const GapRows& g, py::object columns, const std::vector<int64_t>& sliced) {
    const int64_t n = g.cols.attr("shape")[py::int_(0)].cast<int64_t>();
    py::dict data;
    py::list names(columns);
    for (std::size_t c = 0; c < names.size(); ++c) {
        auto at = std::find(sliced.begin(), sliced.end(), static_cast<int64_t>(c));
        data[names[c]] = at == sliced.end() ? none_held(n)
                                            : py::object(g.cols[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                                               py::int_(at - sliced.begin()))]);
    }
    return G("pd").attr("DataFrame")(data, py::arg("columns") = names);
}

// The training partitions in runs of neighbours holding at most the dask setting
// "orvex.neighbour-rows" searched rows together (a larger partition alone): one tree per
// run and test partition, so a test row is searched in a few large trees, not in one small
// tree per partition. (first partition, end) of each run.
std::vector<std::pair<std::size_t, std::size_t>> training_runs(const std::vector<int64_t>& present) {
    const int64_t most = shared::dask_count_setting("neighbour-rows", kNeighbourRows, 1);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    int64_t held = 0;
    for (std::size_t j = 0; j < present.size(); ++j) {
        if (runs.empty() || held + present[j] > most) {
            runs.push_back({j, j});
            held = 0;
        }
        runs.back().second = j + 1;
        held += present[j];
    }
    return runs;
}

// The pairs' partials (one list per run of training partitions, each in test partition
// order). A search of the first run bounds each test row by its k-th distance found there,
// and the others search within that bound: a nearer row, or one as near, is found as an
// unbounded search finds it, and most of each tree is passed over unread.
std::vector<py::list> nearest_pairs(const shared::DaskSide& test, const GapOrders& o,
                                    const std::vector<py::object>& runs) {
    py::dict task = shared::encode_orders(o, "gap_nearest");
    if (o.nan || runs.size() < 2) return shared::partition_results_beside(test, task, runs);
    std::vector<py::list> out = shared::partition_results_beside(test, task, {runs.front()});
    py::list bounds;
    const auto uk = static_cast<py::ssize_t>(o.k);
    for (py::handle part : out.front()) {
        if (part.is_none()) {  // no training row there: no bound
            bounds.append(py::none());
            continue;
        }
        glue::F64Array dd = glue::as_f64(part[py::int_(0)]);
        std::vector<double> b;
        for (py::ssize_t q = 0; q < dd.size() / uk; ++q) b.push_back(dd.data()[q * uk + uk - 1]);
        bounds.append(glue::value_array(b));
    }
    py::object delayed = py::module_::import("dask").attr("delayed");
    py::object shared_bounds = delayed(bounds);  // one key, read by every pair
    std::vector<py::object> bounded;
    for (std::size_t j = 1; j < runs.size(); ++j) bounded.push_back(delayed(py::make_tuple(runs[j], shared_bounds)));
    for (py::list& l : shared::partition_results_beside(test, task, bounded)) out.push_back(l);
    return out;
}

// Each test row's k nearest training rows (holding the sliced columns), as positions among
// those rows, one test partition beside each training partition.
py::array_t<int64_t> nearest_across(const shared::DaskSide& train, const shared::DaskSide& test,
                                    const GapRows& tr, const GapRows& te, const std::vector<int64_t>& sliced,
                                    int64_t k, py::handle k_obj) {
    GapOrders o;
    o.sliced = sliced;
    o.k = k;
    o.nan = tr.missing || te.missing;
    // Each run's partitions as one Delayed list, and the position of its first searched row.
    const std::vector<py::object> parts = shared::partitions_of(train);
    if (parts.size() != tr.present.size())
        throw std::runtime_error("train_x has " + std::to_string(parts.size()) + " partitions but its rows were counted in " +
                                 std::to_string(tr.present.size()));
    py::object delayed = py::module_::import("dask").attr("delayed");
    std::vector<py::object> runs;
    std::vector<int64_t> offsets;
    int64_t at = 0;
    for (auto [first, end] : training_runs(tr.present)) {
        py::list run;
        offsets.push_back(at);
        for (std::size_t j = first; j < end; ++j) {
            run.append(parts[j]);
            at += tr.present[j];
        }
        runs.push_back(delayed(run));
    }
    std::vector<py::list> by_train = nearest_pairs(test, o, runs);
    std::vector<int64_t> all;
    const auto uk = static_cast<std::size_t>(k);
    for (std::size_t i = 0; i < te.present.size(); ++i) {
        const auto m = static_cast<std::size_t>(te.present[i]);
        std::vector<double> dist;
        std::vector<int64_t> pos;
        for (std::size_t j = 0; j < by_train.size() && j < offsets.size(); ++j) {
            py::object part = by_train[j][i];
            if (part.is_none() || m == 0) continue;
            glue::F64Array dd = glue::as_f64(part[py::int_(0)]);
            I64Array pp(part[py::int_(1)]);
            if (static_cast<std::size_t>(dd.size()) != m * uk || static_cast<std::size_t>(pp.size()) != m * uk)
                throw std::runtime_error("partition " + std::to_string(i) + " of test_x gave " +
                                         std::to_string(pp.size()) + " neighbour slots for " + std::to_string(m) +
                                         " rows of " + std::to_string(uk));
            dist.insert(dist.end(), dd.data(), dd.data() + m * uk);
            for (std::size_t e = 0; e < m * uk; ++e) pos.push_back(pp.data()[e] < 0 ? -1 : pp.data()[e] + offsets[j]);
        }
        std::vector<int64_t> merged = core::merge_nearest(dist, pos, m, uk);
        all.insert(all.end(), merged.begin(), merged.end());
    }
    refuse_unmeasured(all, uk, k_obj);
    py::array_t<int64_t> out({static_cast<py::ssize_t>(all.size() / uk), static_cast<py::ssize_t>(uk)});
    std::copy(all.begin(), all.end(), out.mutable_data());
    return out;
}

}  // namespace

namespace {

// What is refused before any pass: a subclass's own search, one table given for two sides, a date column.
void refuse_at_the_door(py::object self, const Args& a) {
    // A subclass's own search reads the rows of whole tables, which a Dask table does not hand over.
    if (shared::names_read_by(self, "_fit", {"HistogramDetector", "TreeDetector"}, a["fnames"]).is_none())
        throw py::value_error(glue::type_name(self) +
                              " overrides _fit, which reads whole tables in memory; compute the Dask tables "
                              "first (.compute()) for it");
    shared::refuse_one_table_for_two_sides(a);
    // Not as values some partition found not to be numbers.
    shared::refuse_dates_at_the_door(a);
    for (const char* name : {"train_x", "test_x"}) shared::refuse_text_at_the_door(a[name], name);
}

}  // namespace

DaskTables dask_tables(py::object self, const Args& a) {
    refuse_at_the_door(self, a);
    shared::DaskSide train = shared::dask_side(a["train_x"], a["train_y"], "train_x", "train_y");
    shared::DaskSide test = shared::dask_side(glue::columns_by_name(a["test_x"], "test_x", a["train_x"], "train_x"),
                                              a["test_y"], "test_x", "test_y");
    py::object columns = shared::dask_meta(a["train_x"]);
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), columns);
    std::vector<int64_t> sliced;
    for (py::handle f : a["fnames"]) {
        if (!glue::contains(names, f))
            throw py::value_error("fnames holds " + glue::repr_text(f) + ", which is not among the feature names " +
                                  glue::repr_text(names));
        const auto p = names.attr("index")(f).cast<int64_t>();
        if (std::find(sliced.begin(), sliced.end(), p) == sliced.end()) sliced.push_back(p);
    }
    if (sliced.empty() || sliced.size() > 2) throw py::value_error("Only Support at most two slicing features.");
    py::object k_obj = self.attr("n_neighbors");
    glue::check_kept_rules(self);
    const int64_t k = integer_of(k_obj, "n_neighbors");

    GapOrders o;
    o.model = self.attr("estimator");
    o.sliced = sliced;
    std::vector<GapRows> parts = shared::run_passes<RowsPass>({{train, o}, {test, o}});
    // Every response of a side checked before any value of x, as memory checks them, and at its
    // row among all (the fit after reads only the rows holding the sliced columns).
    for (auto [side, name] : {std::pair{&parts[0], "train_y"}, std::pair{&parts[1], "test_y"}})
        if (!side->y.is_none()) glue::check_response(side->y, name);
    for (auto [side, name] : {std::pair{&parts[0], "train_x"}, std::pair{&parts[1], "test_x"}}) {
        refuse_rows(*side, name, names);
        for (py::object* v : {&side->y, &side->pred})
            if (v->is_none()) *v = G("np").attr("empty")(0);
    }
    const GapRows &tr = parts[0], &te = parts[1];

    DaskTables out;
    py::object frame_columns = glue::is_frame(columns) ? py::object(columns.attr("columns"))
                                                       : py::object(G("pd").attr("RangeIndex")(py::len(names)));
    out.train_x = slim_frame(tr, frame_columns, sliced);
    out.test_x = slim_frame(te, frame_columns, sliced);
    out.train_y = tr.y;
    out.test_y = te.y;
    out.train_pred = tr.pred;
    out.test_pred = te.pred;
    out.sliced = sliced;
    for (const auto& [side, name] : {std::pair{&tr, "train_x"}, std::pair{&te, "test_x"}})
        if (std::all_of(side->lengths.begin(), side->lengths.end(), [](int64_t n) { return n == 0; }))
            throw py::value_error(std::string(name) + " has no rows");
    int64_t n_train = 0;
    for (int64_t n : tr.present) n_train += n;
    // With no training row holding the sliced columns, the fit says so in its own words.
    if (n_train == 0) return out;
    if (k > n_train)
        throw py::value_error("n_neighbors must be at most the " + std::to_string(n_train) + " training rows, got " +
                              std::to_string(k));
    out.neighbours = nearest_across(train, test, tr, te, sliced, k, k_obj);
    return out;
}

void register_dask_steps(py::module_& m) {
    shared::register_dask_partition(m, {shared::pass_step<RowsPass>(), shared::partials_step<GapOrders>("gap_nearest", nearest_step)},
                                    {shared::pass_merge<RowsPass>()});
}

}  // namespace orvex::gap_probe
