// The gap detectors on Dask tables. Two passes: each partition of a side gives its sliced
// columns, responses and predictions (and what the door must refuse); then each test
// partition meets each training partition, whose own search gives its k nearest rows of
// every test row, and the core merges them by distance, the earlier training row first,
// as one search of the whole training side answers. The training side is never gathered:
// only its sliced columns, responses and predictions reach this machine, and the fit goes
// on as on tables in memory holding those columns (the others left missing, never read).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "detectors.hpp"
#include "glue/door_rules.hpp"
#include "orvex/core/kd_tree.hpp"
#include "orvex/core/nan_neighbours.hpp"
#include "shared/dask_door.hpp"

namespace orvex::gap_probe {

namespace {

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

// Whether row r holds every sliced column.
bool holds(const double* row, const std::vector<int64_t>& sliced) {
    return std::none_of(sliced.begin(), sliced.end(), [&](int64_t c) { return std::isnan(row[c]); });
}

std::vector<int64_t> sliced_of(const py::dict& task) { return glue::integers_of(task["sliced"], "a sliced column"); }

// The rows holding every sliced column, contiguous.
std::vector<double> present(const glue::F64Array& t, const std::vector<int64_t>& sliced) {
    const auto d = static_cast<std::size_t>(t.shape(1));
    std::vector<double> out;
    const double* v = t.data();
    for (py::ssize_t r = 0; r < t.shape(0); ++r)
        if (holds(v + r * d, sliced)) out.insert(out.end(), v + r * d, v + (r + 1) * d);
    return out;
}

// First pass: (rows, sliced columns n x s, responses, predictions, missing among the rows
// holding the sliced columns, rows missing every value and the first of them, the first
// infinity as (row, column, "inf" or "-inf") or None); the model run only on rows the door accepts.
py::object rows_step(const shared::Partition& p) {
    const std::string name = glue::str_text(p.task["x_name"]);
    glue::F64Array t = rows_of(p.x, p.number, name);
    const std::vector<int64_t> sliced = sliced_of(p.task);
    const auto n = static_cast<std::size_t>(t.shape(0)), d = static_cast<std::size_t>(t.shape(1));
    const double* v = t.data();
    py::array_t<double> cols({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(sliced.size())});
    double* c = cols.mutable_data();
    bool missing = false;
    int64_t empty = 0, first_empty = -1;
    py::object inf = py::none();
    for (std::size_t r = 0; r < n; ++r) {
        const double* row = v + r * d;
        for (std::size_t j = 0; j < sliced.size(); ++j) c[r * sliced.size() + j] = row[sliced[j]];
        bool all_missing = true;
        for (std::size_t j = 0; j < d; ++j) {
            all_missing = all_missing && std::isnan(row[j]);
            if (std::isinf(row[j]) && inf.is_none()) inf = py::make_tuple(r, j, row[j] > 0 ? "inf" : "-inf");
        }
        if (all_missing && empty++ == 0) first_empty = static_cast<int64_t>(r);
        if (!missing && holds(row, sliced))
            missing = std::any_of(row, row + d, [](double x) { return std::isnan(x); });
    }
    // The model reads rows the door accepts: a refused table is said in its own words first.
    py::object pred = empty == 0 && inf.is_none() ? shared::partition_predictions(p) : py::none();
    return py::make_tuple(n, cols, p.y, pred, missing, empty, first_empty, inf);
}

// Second pass, a test partition beside a training partition: the k nearest of the
// partition's training rows (those holding the sliced columns) to each of its test rows
// (likewise), as (squared or nan-Euclidean distances, positions in the partition), rows of
// k with -1 (and infinity) where the partition holds fewer; None without such training rows.
py::object nearest_step(const shared::Partition& p) {
    const std::vector<int64_t> sliced = sliced_of(p.task);
    // The training partition, or it and each test partition's bounds (a distance no nearer
    // neighbour passes, from another training partition's search).
    const bool bounded = py::isinstance<py::tuple>(p.beside);
    py::object beside = (bounded ? py::object(p.beside[py::int_(0)]) : p.beside)[py::list(p.task["columns"])];
    const std::vector<double> train = present(rows_of(beside, p.number, "train_x"), sliced);
    const std::vector<double> test = present(rows_of(p.x, p.number, "test_x"), sliced);
    const auto d = static_cast<std::size_t>(py::len(p.task["columns"]));
    const auto k = static_cast<std::size_t>(p.task["k"].cast<int64_t>());
    const std::size_t n = train.size() / d, m = test.size() / d;
    if (n == 0) return py::none();
    const std::size_t kp = std::min(k, n);
    // Read before the GIL goes: an item of the task is a Python object.
    const bool nan = p.task["nan"].cast<bool>();
    glue::F64Array bounds;
    std::span<const double> bound;
    if (py::object b = bounded && !nan ? py::object(py::list(p.beside[py::int_(1)])[static_cast<std::size_t>(p.number)])
                                       : py::object(py::none());
        !b.is_none()) {
        bounds = glue::as_f64(b);
        bound = glue::span_of(bounds);
    }
    std::vector<double> dist;
    std::vector<int64_t> found;
    {
        py::gil_scoped_release nogil;
        if (nan)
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

// One side gathered from the first pass: sliced columns, responses and predictions of
// every row, and what its door refuses.
struct GatheredSide {
    std::vector<int64_t> lengths, present;  // rows, and rows holding the sliced columns, per partition
    py::object cols, y, pred;
    bool missing = false;
};

GatheredSide gathered(const py::list& parts, const std::vector<int64_t>& sliced, const char* name,
                      const py::list& names) {
    py::object np = G("np");
    GatheredSide g;
    py::list cols, ys, preds;
    int64_t offset = 0, empty = 0, first_empty = -1;
    for (py::handle part : parts) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(part);
        const auto n = t[0].cast<int64_t>();
        if (!t[7].is_none()) {
            py::tuple at = t[7];
            const auto c = at[1].cast<int64_t>();
            throw py::value_error(std::string(name) + " column " + std::to_string(c) + " (" +
                                  glue::repr_text(names[py::int_(c)]) + ") is not finite: " + glue::str_text(at[2]) +
                                  " at row " + std::to_string(offset + at[0].cast<int64_t>()) + "; " +
                                  kNeighbourSearchNeeds);
        }
        if (t[5].cast<int64_t>() > 0 && empty == 0) first_empty = offset + t[6].cast<int64_t>();
        empty += t[5].cast<int64_t>();
        g.missing = g.missing || t[4].cast<bool>();
        g.lengths.push_back(n);
        glue::F64Array c = glue::as_f64(t[1]);
        int64_t held = 0;
        for (int64_t r = 0; r < n; ++r) {
            bool all = true;
            for (std::size_t j = 0; j < sliced.size(); ++j)
                all = all && !std::isnan(c.data()[static_cast<std::size_t>(r) * sliced.size() + j]);
            held += all;
        }
        g.present.push_back(held);
        cols.append(c);
        if (n > 0) {
            ys.append(t[2]);
            preds.append(t[3]);
        }
        offset += n;
    }
    if (empty > 0) refuse_empty(name, empty, first_empty);
    g.cols = np.attr("concatenate")(cols);
    g.y = ys.empty() ? np.attr("empty")(0) : np.attr("concatenate")(ys);
    g.pred = preds.empty() ? np.attr("empty")(0) : np.attr("concatenate")(preds);
    return g;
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
py::object slim_frame(const GatheredSide& g, py::object columns, const std::vector<int64_t>& sliced) {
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

// The pairs' partials (one list per training partition, each in test partition order). A
// search of the first training partition bounds each test row by its k-th distance found
// there, and the others search within that bound: a nearer row, or one as near, is found
// as an unbounded search finds it, and most of each tree is passed over unread.
std::vector<py::list> nearest_pairs(const shared::DaskSide& test, py::dict task, const std::vector<py::object>& parts,
                                    bool missing, int64_t k) {
    if (missing || parts.size() < 2) return shared::partition_results_beside(test, task, parts);
    std::vector<py::list> out = shared::partition_results_beside(test, task, {parts.front()});
    py::list bounds;
    const auto uk = static_cast<py::ssize_t>(k);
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
    for (std::size_t j = 1; j < parts.size(); ++j) bounded.push_back(delayed(py::make_tuple(parts[j], shared_bounds)));
    for (py::list& l : shared::partition_results_beside(test, task, bounded)) out.push_back(l);
    return out;
}

// Each test row's k nearest training rows (holding the sliced columns), as positions among
// those rows, one test partition beside each training partition.
py::array_t<int64_t> nearest_across(const shared::DaskSide& train, const shared::DaskSide& test,
                                    const GatheredSide& tr, const GatheredSide& te, const std::vector<int64_t>& sliced,
                                    int64_t k, py::handle k_obj) {
    py::dict task;
    task["step"] = "gap_nearest";
    task["sliced"] = glue::index_array(sliced);
    task["k"] = py::int_(k);
    task["nan"] = py::bool_(tr.missing || te.missing);
    std::vector<py::list> by_train = nearest_pairs(test, task, shared::partitions_of(train), te.missing || tr.missing, k);
    std::vector<int64_t> offsets;
    int64_t at = 0;
    for (int64_t n : tr.present) offsets.push_back(std::exchange(at, at + n));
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

DaskTables dask_tables(py::object self, const Args& a) {
    // A subclass's own search reads the rows of whole tables, which a Dask table does not hand over.
    if (shared::names_read_by(self, "_fit", {"HistogramDetector", "TreeDetector"}, a["fnames"]).is_none())
        throw py::value_error(glue::type_name(self) +
                              " overrides _fit, which reads whole tables in memory; compute the Dask tables "
                              "first (.compute()) for it");
    shared::refuse_one_table_for_two_sides(a);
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

    py::dict task;
    task["step"] = "gap_rows";
    task["model"] = self.attr("estimator");
    task["sliced"] = glue::index_array(sliced);
    std::vector<py::list> parts = shared::partition_results({{train, task}, {test, task}});
    const GatheredSide tr = gathered(parts[0], sliced, "train_x", names);
    const GatheredSide te = gathered(parts[1], sliced, "test_x", names);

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
    shared::register_dask_partition(m, {{"gap_rows", rows_step}, {"gap_nearest", nearest_step}});
}

}  // namespace orvex::gap_probe
