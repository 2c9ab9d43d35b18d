// Reliability on Dask tables (a regressor's intervals, a two-class classifier's calibration):
// each pass runs where the rows are and returns a small partial; the rows that calibrate and
// that teach the residual tree are drawn by their position's key, and the conformal quantile and the PSI bins' deciles are found exactly from
// each partition's rank sample and one look at a narrow window, so every partitioning gives
// what memory gives.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/linspace.hpp"
#include "orvex/core/psi.hpp"
#include "orvex/core/row_draws.hpp"
#include "orvex/core/stats.hpp"
#include "glue/widget_areas.hpp"
#include "shared/class_probability.hpp"
#include "shared/dask_door.hpp"
#include "shared/rank_search.hpp"

namespace orvex::reliability {

namespace {

using glue::F64Array;
using glue::Task;
using shared::Partition;
using shared::sample_codec;
using shared::sample_of;

// A draw travels inside the task as a plain tuple. draw_of reads it back by position, so the order
// seed, cutoff, all, none must stay the same in both functions.
py::tuple draw_codec(const RowDraw& d) { return py::make_tuple(d.seed, d.cutoff, d.all, d.none); }
RowDraw draw_of(py::handle t) {
    py::tuple d = py::reinterpret_borrow<py::tuple>(t);
    return {d[0].cast<uint64_t>(), d[1].cast<uint64_t>(), d[2].cast<bool>(), d[3].cast<bool>()};
}

// The position in the whole table of the partition's first row. Draws are keyed by this position,
// so the task's "offsets" must belong to the side being walked: a pass over training rows needs
// the training offsets, a pass over test rows the test ones.
int64_t first_row(const Partition& p) { return py::list(p.task["offsets"])[static_cast<size_t>(p.number)].cast<int64_t>(); }
F64Array rows_of(const Partition& p) { return shared::matrix_2d(p.x, glue::str_text(p.task["x_name"]).c_str()); }
bool classifier(const Partition& p) { return p.task["classifier"].cast<bool>(); }
// The responses coded as memory codes them; a missing one named by its partition and its row there.
F64Array response_of(const Partition& p, py::ssize_t n) {
    F64Array coded = shared::coded_response(p.task["model"], classifier(p) ? Task::Classifier : Task::Regressor,
                                            p.y, n, shared::partition_response(p).c_str());
    if (classifier(p)) shared::require_known_partition_classes(p);
    return coded;
}
// A classifier's probability of the positive class per row.
F64Array prob_of(const Partition& p, py::handle x) {
    return shared::model_output(p.task["model"], Task::Classifier, x, "test rows");
}

// ---- prediction sets of a model of more than two classes ----------------------------

bool sets(const Partition& p) { return p.task["sets"].cast<bool>(); }
// Reads "owner" and "target" from the task, which fit_sets_dask puts there before its first pass.
shared::ClassRows class_rows_of(const Partition& p, const F64Array& x) {
    return shared::class_rows(p.task["model"], p.task["owner"], x, p.y, "Reliability", glue::str_text(p.task["target"]));
}

// Each row's set at the quantile: the classes it holds, row-major (k per row).
struct RowSets {
    // The flag of row i and class c is at in[i * k + c], and size[i] is the count of row i's flags
    // that are set. Sizes are doubles because they serve directly as the row's uncertainty.
    shared::ClassRows rows;
    std::vector<uint8_t> in;
    std::vector<double> size;
};
// Needs "quantile" in the task, so it can only run in passes that start after fit_sets_dask has
// stored it.
RowSets sets_of(const Partition& p, const F64Array& x) {
    RowSets r{class_rows_of(p, x), {}, {}};
    const double q = p.task["quantile"].cast<double>();
    const size_t n = r.rows.truth.size(), k = r.rows.k();
    const double* pr = r.rows.proba.data();
    r.in.resize(n * k);
    r.size.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < k; ++c) {
            // A class enters the set when its own residual 1 - p is at most the quantile. With q =
            // 0.7 and probabilities 0.6, 0.35, 0.05 the residuals are 0.4, 0.65, 0.95, so the set
            // holds the first two classes and its size is 2. An infinite quantile lets in every
            // class.
            r.in[i * k + c] = 1.0 - pr[i * k + c] <= q;
            r.size[i] += r.in[i * k + c] ? 1.0 : 0.0;
        }
    return r;
}

// The residual tree's widths of the partition's rows, floored as memory floors them.
std::vector<double> scales_of(const Partition& p, const F64Array& x) {
    std::vector<double> out;
    // An empty partition returns here, so the tree is not asked to predict on zero rows.
    if (x.shape(0) == 0) return out;
    F64Array raw = glue::as_f64(p.task["tree"].attr("predict")(x));
    const double floor = p.task["floor"].cast<double>();
    // group_values divides by these widths. The floor is at least 1e-12, so a leaf that predicts
    // zero or less still gives a positive divisor.
    for (py::ssize_t i = 0; i < raw.size(); ++i) out.push_back(std::max(raw.data()[i], floor));
    return out;
}

// ---- partition steps ----------------------------------------------------------------

// The partition's rows (of n) that the task's draw takes, by their place in the partition.
std::vector<int64_t> drawn_rows(const Partition& p, int64_t n) {
    // The draw is asked about positions in the whole table, while the list holds places within the
    // partition, in ascending order. Splitting the table differently therefore changes the places
    // but not the rows taken.
    RowDraw draw = draw_of(p.task["draw"]);
    std::vector<int64_t> keep;
    for (int64_t i = 0; i < n; ++i)
        if (draw.takes(first_row(p) + i)) keep.push_back(i);
    return keep;
}

// The residual tree's training rows of this partition, as float64 rows and responses.
py::object sample_step(const Partition& p) {
    // The responses are coded for the whole partition first. Rows and responses are then taken
    // with the same index, which keeps them paired.
    F64Array x = rows_of(p), y = response_of(p, x.shape(0));
    py::object at = glue::index_array(drawn_rows(p, x.shape(0)));
    return py::make_tuple(glue::take_rows(x, at), glue::take_rows(y, at));
}

// A row's absolute residual (kept by the engine for the passes after).
py::object residual_step(const Partition& p) {
    // The plain residual is kept, not the one divided by the width: group_values divides it for
    // the quantile, while coverage_step compares it with the half width itself.
    F64Array x = rows_of(p), y = response_of(p, x.shape(0));
    std::vector<double> out;
    if (x.shape(0) == 0) return glue::value_array(out);
    F64Array pred = shared::model_output(p.task["model"], Task::Regressor, x, "test rows");
    for (py::ssize_t i = 0; i < y.size(); ++i) {
        // window_step drops NaN values, so a NaN residual would leave fewer scores than the
        // calibration count from which the quantile's rank is worked out. The message gives the
        // row's position in the whole table.
        if (!std::isfinite(y.data()[i]))
            throw py::value_error("test_y must hold finite numbers; row " + std::to_string(first_row(p) + i) +
                                  " is not");
        out.push_back(std::fabs(y.data()[i] - pred.data()[i]));
    }
    return glue::value_array(out);
}

// The values of a selection group: 0 the calibration rows' scores, j + 1 the column j.
std::vector<double> group_values(const Partition& p, const F64Array& x, const std::vector<double>& scale,
                                 int64_t group) {
    std::vector<double> v;
    if (group == 0) {
        // Group 0 is left empty here but keeps its place, so column j stays at group j + 1 for
        // each kind of model.
        if (classifier(p) || p.task.contains("rest_only")) return v;  // no conformal scores
        RowDraw draw = draw_of(p.task["draw"]);
        F64Array res = glue::as_f64(p.scores);
        // For prediction sets the kept score is already 1 - p(true class) and is used as it is.
        // For a regressor it is divided by the row's width: a residual of 3 where the tree expects
        // 1.5 gives a score of 2.
        for (int64_t i = 0; i < x.shape(0); ++i)
            if (draw.takes(first_row(p) + i))
                v.push_back(sets(p) ? res.data()[i] : res.data()[i] / scale[static_cast<size_t>(i)]);
        return v;
    }
    const auto cols = x.shape(1), j = group - 1;
    // Prediction sets' shift view compares the rows of several classes with the rest: its bins
    // are the rest's deciles.
    std::vector<double> size = p.task.contains("rest_only") && x.shape(0) > 0 ? sets_of(p, x).size : std::vector<double>();
    // size is empty unless the task asks for "rest_only", and then no row is left out. With
    // "rest_only", rows whose set holds two or more classes are passed over. Missing values are
    // not filtered here.
    for (int64_t i = 0; i < x.shape(0); ++i)
        if (size.empty() || size[static_cast<size_t>(i)] <= 1.0) v.push_back(x.data()[i * cols + j]);
    return v;
}

// Gives one sample per group, the scores first and then each column, so the list has one entry
// more than there are columns. An empty partition still gives the full list, which rank_samples
// needs because it indexes by group number. For a regressor the task must already hold the tree,
// the floor and the draw.
py::object summary_step(const Partition& p) {
    F64Array x = rows_of(p);
    std::vector<double> scale = classifier(p) || sets(p) ? std::vector<double>() : scales_of(p, x);
    const int64_t most = p.task["most"].cast<int64_t>();
    py::list samples;
    for (int64_t g = 0; g <= x.shape(1); ++g) samples.append(sample_codec(core::rank_sample(group_values(p, x, scale, g), most)));
    return samples;
}

// Goes through group_values just as summary_step does. The bounds in the targets were worked out
// from those samples, so both passes must see the same values: same draw, offsets, tree and floor.
py::object window_step(const Partition& p) {
    F64Array x = rows_of(p);
    std::vector<double> scale = classifier(p) || sets(p) ? std::vector<double>() : scales_of(p, x);
    // A group's values read and sorted once, however many of its ranks are open (a column's
    // deciles open up to 18).
    std::map<int64_t, std::vector<double>> sorted;
    py::list out;
    for (py::handle t : py::list(p.task["targets"])) {
        py::tuple target = py::reinterpret_borrow<py::tuple>(t);
        // A target is a tuple of the group number and the two bounds of its window. The answers
        // are appended in the order of the targets.
        const auto g = target[0].cast<int64_t>();
        auto at = sorted.find(g);
        if (at == sorted.end()) {
            std::vector<double> v = group_values(p, x, scale, g);
            // NaN has no place in the order std::sort relies on, so missing values must go before
            // the sort.
            std::erase_if(v, [](double e) { return std::isnan(e); });
            std::sort(v.begin(), v.end());
            at = sorted.emplace(g, std::move(v)).first;
        }
        out.append(shared::window_codec(core::rank_window_of_sorted(at->second, target[1].cast<double>(),
                                                                    target[2].cast<double>())));
    }
    return out;
}

// Rows inside their interval and the sums of the widths, on the rows that did not calibrate
// and on all.
py::object coverage_step(const Partition& p) {
    // p.scores holds the residuals kept by the "residual" pass, so this step must run on the kept
    // side and not on the bare test side.
    F64Array x = rows_of(p), res = glue::as_f64(p.scores);
    std::vector<double> scale = scales_of(p, x);
    RowDraw draw = draw_of(p.task["draw"]);
    const double q = p.task["quantile"].cast<double>();
    int64_t held = 0, covered = 0;
    core::CompensatedSum held_width, all_width;
    for (int64_t i = 0; i < x.shape(0); ++i) {
        // Testing the residual against q times the width is the same rule as testing the scaled
        // score against q. With q = 2 and a width of 1.5 the half width is 3: a residual of 2.8 is
        // covered, one of 3.1 is not, and the interval is 6 wide.
        const double half = q * scale[static_cast<size_t>(i)];
        // Added before the calibration rows are skipped, because the views' cut is based on the
        // mean width of all test rows.
        all_width.add(2.0 * half);
        // The calibration rows chose the quantile, so counting them would make the coverage look
        // better than it is on new rows.
        if (draw.takes(first_row(p) + i)) continue;
        ++held;
        covered += res.data()[i] <= half;
        held_width.add(2.0 * half);
    }
    return py::make_tuple(held, covered, held_width.value(), all_width.value());
}

// Per row: "prediction", "lower", "upper", "width".
py::object interval_step(const Partition& p) {
    F64Array x = rows_of(p);
    std::vector<double> out;
    // Returns before the model is called, so an empty partition gives an empty block.
    if (x.shape(0) == 0) return glue::value_array(out);
    const std::string what = glue::str_text(p.task["what"]);
    F64Array pred = shared::model_output(p.task["model"], Task::Regressor, x, "test rows");
    std::vector<double> scale = scales_of(p, x);
    const double q = p.task["quantile"].cast<double>();
    for (size_t i = 0; i < scale.size(); ++i) {
        const double half = q * scale[i];
        // Any other value of "what" ends in the last branch, the full width; per_row_results asks
        // for it as "width".
        out.push_back(what == "prediction" ? pred.data()[i]
                      : what == "lower"    ? pred.data()[i] - half
                      : what == "upper"    ? pred.data()[i] + half
                                           : 2.0 * half);
    }
    return glue::value_array(out);
}

// The positions of the calibration rows (or, with "held", of the others).
py::object positions_step(const Partition& p) {
    // Uses only the partition's length, never its values. If the partition starts at position 3,
    // has 4 rows and the draw takes its rows 0 and 2, the result is 3 and 5, or 4 and 6 with
    // "held".
    RowDraw draw = draw_of(p.task["draw"]);
    const bool held = p.task["held"].cast<bool>();
    std::vector<int64_t> out;
    for (int64_t i = 0; i < static_cast<int64_t>(py::len(p.x)); ++i)
        if (draw.takes(first_row(p) + i) != held) out.push_back(first_row(p) + i);
    return glue::index_array(out);
}

// Each row's uncertainty: the interval's width, or 1 - max(p, 1 - p) of a classifier.
std::vector<double> uncertainty_of(const Partition& p, const F64Array& x) {
    std::vector<double> u;
    if (x.shape(0) == 0) return u;
    // For prediction sets the uncertainty is the number of classes in the set, which is why their
    // views use a cut of 1.0 instead of a multiple of a mean.
    if (sets(p)) return sets_of(p, x).size;
    if (classifier(p)) {
        F64Array prob = prob_of(p, x);
        // Ranges from 0 for a sure prediction to 0.5 for an even one: probabilities of 0.8 and 0.2
        // both give 0.2.
        for (py::ssize_t i = 0; i < prob.size(); ++i) u.push_back(1.0 - std::max(prob.data()[i], 1.0 - prob.data()[i]));
        return u;
    }
    const double q = p.task["quantile"].cast<double>();
    // The same width as coverage_step sums, so a row's value can be compared with a cut made from
    // the mean width.
    for (double s : scales_of(p, x)) u.push_back(2.0 * (q * s));
    return u;
}

// The rows whose uncertainty passes the cut.
std::vector<uint8_t> flags_of(const Partition& p, const std::vector<double>& u) {
    const double cut = p.task["cut"].cast<double>();
    std::vector<uint8_t> flag;
    // The comparison is strict, so a row exactly at the cut is not flagged. For prediction sets
    // with a cut of 1.0 this flags sets of two or more classes. When every width and the cut are
    // infinite, no row is flagged.
    for (double v : u) flag.push_back(v > cut ? 1 : 0);
    return flag;
}

// One feature's rows per bin: count, sum of widths, flagged.
py::object marginal_step(const Partition& p) {
    F64Array x = rows_of(p), edges = glue::as_f64(p.task["edges"]);
    std::vector<double> u = uncertainty_of(p, x);
    std::vector<uint8_t> flag = flags_of(p, u);
    const auto j = p.task["column"].cast<int64_t>(), cols = x.shape(1);
    // n edges bound n - 1 bins. dask_marginal sizes its own totals by the number of bins it asked
    // for, so the two must agree.
    const auto nb = static_cast<size_t>(edges.size() - 1);
    std::vector<int64_t> count(nb), flagged(nb);
    std::vector<double> sum(nb);
    for (int64_t i = 0; i < x.shape(0); ++i) {
        // A negative bin means that the value falls in none, and the row is then left out of the
        // counts, the sum and the flags.
        const int64_t b = core::histogram_bin(glue::span_of(edges), x.data()[i * cols + j]);
        if (b < 0) continue;
        ++count[static_cast<size_t>(b)];
        sum[static_cast<size_t>(b)] += u[static_cast<size_t>(i)];
        flagged[static_cast<size_t>(b)] += flag[static_cast<size_t>(i)];
    }
    // Filled only for prediction sets. Other models return them as zeros, so that the tuple has
    // five arrays in every case and the client can read it without asking which model it came
    // from.
    std::vector<int64_t> held(nb), covered(nb);
    if (sets(p) && x.shape(0) > 0) {
        RowSets r = sets_of(p, x);
        RowDraw draw = draw_of(p.task["draw"]);
        const size_t k = r.rows.k();
        for (int64_t i = 0; i < x.shape(0); ++i) {
            const int64_t b = core::histogram_bin(glue::span_of(edges), x.data()[i * cols + j]);
            // Rows that calibrated are left out, as in set_coverage_step, so the coverage per bin
            // is measured on rows the quantile has not seen.
            if (b < 0 || draw.takes(first_row(p) + i)) continue;
            ++held[static_cast<size_t>(b)];
            // Adds the flag of the row's true class, 1 when the set holds it and 0 when not.
            covered[static_cast<size_t>(b)] += r.in[static_cast<size_t>(i) * k + static_cast<size_t>(r.rows.truth[static_cast<size_t>(i)])];
        }
    }
    return py::make_tuple(glue::index_array(count), glue::value_array(sum), glue::index_array(flagged),
                          glue::index_array(held), glue::index_array(covered));
}

// Per column: the count of present values per PSI bin, of all rows and of the flagged.
py::object psi_step(const Partition& p) {
    F64Array x = rows_of(p);
    std::vector<uint8_t> flag = flags_of(p, uncertainty_of(p, x));
    py::list edges = p.task["psi_edges"], out;
    const auto cols = x.shape(1);
    int64_t flagged = 0;
    // Counts rows, whatever they lack in a column, so it can be larger than the sum of a column's
    // flagged counts.
    for (uint8_t f : flag) flagged += f;
    for (int64_t j = 0; j < cols; ++j) {
        F64Array e = glue::as_f64(edges[static_cast<size_t>(j)]);
        // A column without edges still gets one bin, which stays at zero, so that the entries line
        // up with the columns on the client.
        const size_t nb = e.size() > 1 ? static_cast<size_t>(e.size() - 1) : 1;
        std::vector<double> all(nb), worst(nb);
        for (int64_t i = 0; i < x.shape(0); ++i) {
            const double v = x.data()[i * cols + j];
            if (std::isnan(v) || e.size() == 0) continue;
            const size_t b = core::psi_bin(glue::span_of(e), v);
            // For a regressor or a two-class classifier the first count takes every row, flagged
            // ones too. For prediction sets it takes only the rest: of 10 rows with 3 flagged, the
            // first counts add up to 7 instead of 10, and the second to 3 in both cases, if no
            // value is missing.
            if (!flag[static_cast<size_t>(i)] || !sets(p)) all[b] += 1.0;
            if (flag[static_cast<size_t>(i)]) worst[b] += 1.0;
        }
        out.append(py::make_tuple(glue::value_array(all), glue::value_array(worst)));
    }
    return py::make_tuple(flagged, out);
}

// A classifier's calibration rows of this partition: their distinct probabilities, with the
// count and the sum of the responses of each (isotonic regression reads no more).
py::object calibration_rows_step(const Partition& p) {
    F64Array x = rows_of(p), y = response_of(p, x.shape(0));
    std::vector<int64_t> keep = drawn_rows(p, x.shape(0));
    py::object np = G("np"), at = glue::index_array(keep);
    // Three empty arrays keep the client's concatenation simple and spare the model a call with
    // zero rows.
    if (keep.empty()) return py::make_tuple(np.attr("empty")(0), np.attr("empty")(0), np.attr("empty")(0));
    py::object prob = prob_of(p, glue::take_rows(x, at));
    // The inverse index says which distinct probability each row has, and bincount then adds up
    // per probability. Probabilities 0.2, 0.7, 0.2 with responses 0, 1, 1 become the values 0.2
    // and 0.7, the counts 2 and 1 and the sums 1 and 1.
    py::tuple u = np.attr("unique")(prob, py::arg("return_inverse") = true);
    const auto k = py::len(u[0]);
    // The counts are made float64, the type of the empty arrays that other partitions may return.
    return py::make_tuple(u[0], np.attr("bincount")(u[1], py::arg("minlength") = k).attr("astype")("float64"),
                          np.attr("bincount")(u[1], py::arg("weights") = glue::take_rows(y, at), py::arg("minlength") = k));
}

// A classifier's test rows: their count, the Brier sums before and after calibration and the
// sum of the uncertainties.
py::object brier_step(const Partition& p) {
    F64Array x = rows_of(p), y = response_of(p, x.shape(0));
    // Sums leave the partition, not means. The client divides once by the total row count, so a
    // small partition does not weigh as much as a large one.
    core::CompensatedSum raw, cal, unc;
    if (x.shape(0) > 0) {
        // Needs "calibrator" in the task, so the pass can only start after the isotonic fit.
        F64Array prob = prob_of(p, x), pc = glue::as_f64(p.task["calibrator"].attr("predict")(prob));
        for (py::ssize_t i = 0; i < y.size(); ++i) {
            // A probability of 0.8 for a response of 1 adds 0.04 to the raw sum; if calibration
            // lifts it to 0.9, it adds 0.01 to the calibrated one.
            const double d = prob.data()[i] - y.data()[i], dc = pc.data()[i] - y.data()[i];
            raw.add(d * d);
            cal.add(dc * dc);
            unc.add(1.0 - std::max(prob.data()[i], 1.0 - prob.data()[i]));
        }
    }
    return py::make_tuple(x.shape(0), raw.value(), cal.value(), unc.value());
}

// Per row: "prob", "prob_calibrated" or "uncertainty" of a classifier.
py::object probability_step(const Partition& p) {
    F64Array x = rows_of(p);
    if (x.shape(0) == 0) return glue::value_array(std::vector<double>());
    const std::string what = glue::str_text(p.task["what"]);
    // Goes through uncertainty_of, so the column the user reads holds the same values that the
    // views compare with their cut.
    if (what == "uncertainty") return glue::value_array(uncertainty_of(p, x));
    F64Array prob = prob_of(p, x);
    return what == "prob" ? py::object(prob) : p.task["calibrator"].attr("predict")(prob);
}

// A model of several classes per bin of its top probability: count, sum of it, rows whose top
// class (the first of ties) is theirs.
py::tuple top_bins(const Partition& p, const F64Array& x, const F64Array& edges) {
    const auto nb = static_cast<size_t>(edges.size() - 1);
    // An empty partition skips the model and returns these zeros, which add nothing to the
    // client's totals.
    std::vector<int64_t> count(nb);
    std::vector<double> ksum(nb), vsum(nb);
    if (x.shape(0) > 0) {
        shared::ClassRows r = class_rows_of(p, x);
        const size_t k = r.k();
        for (size_t i = 0; i < r.truth.size(); ++i) {
            const double* row = r.proba.data() + i * k;
            // max_element returns the first of equal maxima. For a row 0.2, 0.5, 0.3 whose class
            // is 1, the bin holding 0.5 gains one row, 0.5 in its key sum and 1 in its value sum.
            const auto best = static_cast<size_t>(std::max_element(row, row + k) - row);
            const int64_t b = core::histogram_bin(glue::span_of(edges), row[best]);
            if (b < 0) continue;
            ++count[static_cast<size_t>(b)];
            ksum[static_cast<size_t>(b)] += row[best];
            vsum[static_cast<size_t>(b)] += static_cast<int64_t>(best) == r.truth[i] ? 1.0 : 0.0;
        }
    }
    return py::make_tuple(glue::index_array(count), glue::value_array(ksum), glue::value_array(vsum));
}

// Per bin of each key ("confidence", "prob", "prob_calibrated"): count, sum of the key and
// sum of the value (the response; for the confidence, whether the prediction is right).
py::object bins_step(const Partition& p) {
    F64Array x = rows_of(p), edges = glue::as_f64(p.task["edges"]);
    // A model of several classes gives a single entry, matching the one key that dask_perf asks
    // for. "keys" is not read on this path.
    if (sets(p)) return glue::list_of({top_bins(p, x, edges)});
    F64Array y = response_of(p, x.shape(0));
    const auto nb = static_cast<size_t>(edges.size() - 1);
    py::list out;
    // With no rows both arrays are empty, the loop below adds nothing, and each key still gets its
    // entry of zeros.
    F64Array prob = x.shape(0) > 0 ? prob_of(p, x) : F64Array(0);
    F64Array pc = x.shape(0) > 0 ? glue::as_f64(p.task["calibrator"].attr("predict")(prob)) : prob;
    for (py::handle k : py::list(p.task["keys"])) {
        const std::string key = glue::str_text(k);
        std::vector<int64_t> count(nb);
        std::vector<double> ksum(nb), vsum(nb);
        for (py::ssize_t i = 0; i < prob.size(); ++i) {
            const double pi = prob.data()[i];
            // The confidence is the probability of the class predicted, so it is never below 0.5:
            // a probability of 0.3 has confidence 0.7.
            const double kv = key == "confidence" ? std::max(pi, 1.0 - pi) : key == "prob" ? pi : pc.data()[i];
            // A probability of exactly 0.5 counts as predicting the positive class. With a
            // probability of 0.3 and a response of 0 the prediction is right and the value is 1;
            // with a response of 1 it is 0.
            const double value = key == "confidence" ? ((pi >= 0.5) == (y.data()[i] == 1.0) ? 1.0 : 0.0) : y.data()[i];
            const int64_t b = core::histogram_bin(glue::span_of(edges), kv);
            if (b < 0) continue;
            ++count[static_cast<size_t>(b)];
            ksum[static_cast<size_t>(b)] += kv;
            vsum[static_cast<size_t>(b)] += value;
        }
        out.append(py::make_tuple(glue::index_array(count), glue::value_array(ksum), glue::value_array(vsum)));
    }
    return out;
}

// A row's residual 1 - p(its class) (kept by the engine for the passes after).
py::object set_residual_step(const Partition& p) {
    F64Array x = rows_of(p);
    if (x.shape(0) == 0) return glue::value_array(std::vector<double>());
    // The kept values reach group_values as p.scores, where they are used without any scaling.
    return class_rows_of(p, x).residual;
}

// The rows that did not calibrate: how many, how many their set covers, the sum of their sizes.
py::object set_coverage_step(const Partition& p) {
    F64Array x = rows_of(p);
    int64_t held = 0, covered = 0;
    core::CompensatedSum sizes;
    if (x.shape(0) > 0) {
        RowSets r = sets_of(p, x);
        RowDraw draw = draw_of(p.task["draw"]);
        const size_t k = r.rows.k();
        for (size_t i = 0; i < r.size.size(); ++i) {
            // The place in the partition is turned into a position in the table before the draw is
            // asked, so the rows skipped here are the ones that group_values took as scores.
            if (draw.takes(first_row(p) + static_cast<int64_t>(i))) continue;
            ++held;
            covered += r.in[i * k + static_cast<size_t>(r.rows.truth[i])];
            sizes.add(r.size[i]);
        }
    }
    return py::make_tuple(held, covered, sizes.value());
}

// Per row: "size", "true_class", or whether the set holds class `class` ("in_set"), or its
// probability ("prob").
py::object set_row_step(const Partition& p) {
    F64Array x = rows_of(p);
    const std::string what = glue::str_text(p.task["what"]);
    std::vector<double> out;
    // An empty block takes its dtype from the task, since there are no values from which it could
    // follow.
    if (x.shape(0) == 0) return G("np").attr("empty")(0, py::arg("dtype") = p.task["per_row"]);
    RowSets r = sets_of(p, x);
    // A task without "class" reads class 0. Only "in_set" and "prob" use c.
    const size_t k = r.rows.k(), c = p.task.contains("class") ? p.task["class"].cast<size_t>() : 0;
    if (what == "size") return glue::value_array(r.size);
    if (what == "true_class") return glue::index_array(r.rows.truth);
    if (what == "mask") {  // the set as bits, class c at bit c
        std::vector<int64_t> bits(r.size.size());
        // With three classes and a set of classes 0 and 2 the bits are 1 + 4 = 5. The shift needs
        // k to stay within the word, which set_rows checks before it asks for "mask".
        for (size_t i = 0; i < bits.size(); ++i)
            for (size_t j = 0; j < k; ++j) bits[i] |= static_cast<int64_t>(r.in[i * k + j]) << j;
        return glue::index_array(bits);
    }
    const double* pr = r.rows.proba.data();
    // Membership comes out as 0.0 or 1.0 in the same float vector as the probabilities; set_rows
    // turns it into bool.
    for (size_t i = 0; i < r.size.size(); ++i) out.push_back(what == "prob" ? pr[i * k + c] : r.in[i * k + c]);
    return glue::value_array(out);
}

// ---- the client's side ------------------------------------------------------------

py::dict step_task(const char* step, py::dict base) {
    // Works on a copy, so keys set for one pass do not leak into the next. The copy is taken now:
    // a key added to the base later, such as "quantile", is not seen by tasks made before it.
    py::dict t = base.attr("copy")();
    t["step"] = step;
    return t;
}

// Lengths 3, 5, 2 give offsets 0, 3, 8. An empty partition shares its offset with the one after
// it.
std::vector<int64_t> offsets_of(const std::vector<int64_t>& lengths) {
    std::vector<int64_t> out;
    int64_t at = 0;
    for (int64_t n : lengths) {
        out.push_back(at);
        at += n;
    }
    return out;
}

py::list int_list(const std::vector<int64_t>& v) {
    py::list out;
    for (int64_t x : v) out.append(x);
    return out;
}

// The values of the given ranks of each group, exactly: bounds from the partitions' rank
// samples, then one pass over the windows the bounds leave open.
using Wanted = shared::RankWanted;
// Fills in the value of each entry of wanted in place. The task must be the one the samples were
// made with, since the window pass reads the same groups again.
void select_ranks(const shared::DaskSide& side, py::dict task, const std::vector<std::vector<core::RankSample>>& groups,
                  std::vector<Wanted>& wanted) {
    shared::select_ranks(groups, wanted, [&](py::list targets) {
        py::dict t = step_task("window", task);
        t["targets"] = targets;
        return shared::partition_results(side, t);
    });
}

// x in the model's column order, as memory reads it: a frame lined up by name.
py::object ordered_x(py::handle estimator, py::handle x) {
    // Data without columns, such as a Dask array, has no names to line up by and is returned
    // unchanged.
    if (!glue::has_attr(x, "columns")) return py::reinterpret_borrow<py::object>(x);
    py::object meta = glue::in_model_order(estimator, shared::dask_meta(x));
    // When the order already agrees the table itself is returned, without adding a column
    // selection to its graph.
    if (glue::truth(meta.attr("columns").attr("equals")(x.attr("columns")))) return py::reinterpret_borrow<py::object>(x);
    return x[meta.attr("columns").attr("tolist")()];
}


// What a fit on Dask tables works with: the two sides, their partitions' rows, the draws'
// seed and the task every pass starts from.
struct DaskFit {
    py::object self, estimator;
    double alpha = 0.1, share = 0.5;
    shared::DaskSide train, test;
    // train_len stays empty for a model of several classes, and n_train is then 0.
    std::vector<int64_t> train_len, test_len;
    int64_t n_train = 0, n_test = 0;
    // The quantile's rank is worked out from this count, so for the conformal paths the draw must
    // take exactly this many test rows.
    long n_cal = 0;
    uint64_t seed = 0;
    bool classifier = false, sets = false;
    py::list names;
    // The fit adds keys to this dict as it learns them: offsets, draw, tree, quantile, calibrator.
    // Copying a DaskFit shares the dict, so a copy that needs other keys must first be given its
    // own.
    py::dict base;
};

int64_t total(const std::vector<int64_t>& v) {
    int64_t n = 0;
    for (int64_t x : v) n += x;
    return n;
}

// The residual tree, fitted here on the drawn training rows in their order; the task gains
// the tree and the floor of the widths.
py::object fit_residual_tree(DaskFit& f) {
    // Must run before the summary pass over the test rows, because scales_of reads the tree and
    // the floor that are stored here.
    py::dict t = step_task("sample", f.base);
    t["draw"] = draw_codec(residual_sample(f.seed, f.n_train, f.n_cal));
    // The training offsets go on this pass's copy only. The base later receives the offsets of the
    // test rows, which the remaining regressor passes walk.
    t["offsets"] = int_list(offsets_of(f.train_len));
    py::list xs, ys;
    for (py::handle part : shared::partition_results(f.train, t)) {
        xs.append(part.cast<py::tuple>()[0]);
        ys.append(part.cast<py::tuple>()[1]);
    }
    // The drawn rows are joined partition by partition. As the draw goes by position, the tree is
    // fitted on the same rows in the same order however the table is split.
    F64Array fit_x = glue::as_f64(G("np").attr("concatenate")(xs)), fit_y = glue::as_f64(G("np").attr("concatenate")(ys));
    F64Array pred_train = shared::model_output(f.estimator, Task::Regressor, fit_x, "training rows");
    std::vector<double> abs_res(static_cast<size_t>(fit_x.shape(0)));
    for (size_t i = 0; i < abs_res.size(); ++i) abs_res[i] = std::fabs(fit_y.data()[i] - pred_train.data()[i]);
    py::object tree = residual_tree(f.self.attr("depth"), f.self.attr("random_state"), f.n_train, fit_x.shape(0));
    glue::with_block(G("threadpool_limits")(py::arg("limits") = 1, py::arg("user_api") = "openmp"),
                     [&] { tree.attr("fit")(fit_x, glue::value_array(abs_res)); });
    f.base["tree"] = tree;
    // One millionth of the mean absolute residual, but never below 1e-12. A mean of 2.5 gives a
    // floor of 2.5e-6; a model that fits its training rows exactly has mean 0 and gets 1e-12.
    f.base["floor"] = std::max(1e-12, 1e-6 * core::mean(abs_res));
    return tree;
}

// The partitions' rank samples: group 0 the calibration scores, j + 1 the column j.
std::vector<std::vector<core::RankSample>> rank_samples(const DaskFit& f, const shared::DaskSide& kept) {
    // groups[g] ends up with one sample per partition. Each partition must return one sample for
    // the scores and one for each name.
    const size_t groups_n = py::len(f.names) + 1;
    std::vector<std::vector<core::RankSample>> groups(groups_n);
    for (py::handle part : shared::partition_results(kept, step_task("summary", f.base))) {
        py::list samples = py::reinterpret_borrow<py::list>(part);
        for (size_t g = 0; g < groups_n; ++g) groups[g].push_back(sample_of(samples[g]));
    }
    return groups;
}

// The conformal quantile and, per column, what the views read: the PSI bins' edges (the
// deciles of its present values), its least and largest value and its present count.
double quantile_and_columns(const DaskFit& f, const shared::DaskSide& kept, py::dict merged) {
    std::vector<std::vector<core::RankSample>> groups = rank_samples(f, kept);
    std::vector<Wanted> wanted;
    // With 99 calibration rows and alpha 0.1 the rank is ceil(100 * 0.9) = 90, the 90th smallest
    // score. With 5 rows it is ceil(5.4) = 6, more than there are scores.
    const double rank = std::ceil((static_cast<double>(f.n_cal) + 1.0) * (1.0 - f.alpha));
    // When the rank is beyond the number of scores no finite quantile can promise the coverage,
    // and the function returns infinity. A two-class classifier has no scores and takes the same
    // way out.
    const bool bounded = !f.classifier && rank <= static_cast<double>(f.n_cal);
    // Ranks in wanted count from 0, hence the - 1. The raise to 1 keeps an alpha near 1 from
    // asking for rank -1. This entry must be pushed first, since the return reads wanted[0].
    if (bounded) wanted.push_back({0, static_cast<int64_t>(std::max(rank, 1.0)) - 1});
    const size_t cols = groups.size() - 1;
    std::vector<int64_t> present(cols);
    std::vector<std::vector<core::LinearPosition>> deciles(cols);
    for (size_t j = 0; j < cols; ++j) {
        for (const core::RankSample& s : groups[j + 1]) present[j] += s.n;
        // Columns without present values have no deciles. Those of prediction sets are skipped
        // here because rest_deciles finds them on fewer rows.
        if (present[j] > 0 && !f.sets) deciles[j] = core::linear_positions(present[j], core::decile_points());
        // Each decile lies between two neighbouring ranks, so both are asked for; gamma blends
        // their values further down.
        for (const core::LinearPosition& at : deciles[j])
            for (int64_t r : {at.prev, at.next}) wanted.push_back({static_cast<int64_t>(j) + 1, r});
    }
    select_ranks(kept, f.base, groups, wanted);
    // Must be called after select_ranks, which fills in the values. A rank wanted by two deciles
    // is listed twice, and the first match serves both.
    auto value_at = [&](int64_t g, int64_t r) {
        for (const Wanted& w : wanted)
            if (w.group == g && w.rank == r) return w.value;
        return std::numeric_limits<double>::quiet_NaN();
    };
    py::list psi_edges, low, high;
    for (size_t j = 0; j < cols; ++j) {
        const auto g = static_cast<int64_t>(j) + 1;
        std::vector<double> e;
        for (const core::LinearPosition& at : deciles[j])
            e.push_back(core::quantile_between(value_at(g, at.prev), value_at(g, at.next), at.gamma));
        psi_edges.append(glue::value_array(core::merged_edges(e)));
        // Starts at +infinity and -infinity, and a column with no present values keeps them.
        // Readers must therefore look at "present" before they trust the pair.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const core::RankSample& s : groups[j + 1])
            if (s.n > 0) {
                // Takes the first and last value of each sample as the partition's least and
                // largest. This relies on a rank sample being sorted and keeping both ends.
                lo = std::min(lo, s.values.front());
                hi = std::max(hi, s.values.back());
            }
        low.append(lo);
        high.append(hi);
    }
    merged["psi_edges"] = psi_edges;
    merged["low"] = low;
    merged["high"] = high;
    merged["present"] = int_list(present);
    // wanted[0] is the quantile's entry only when bounded is true; otherwise the first entry may
    // belong to a column's decile.
    return bounded ? wanted[0].value : std::numeric_limits<double>::infinity();
}

// Coverage and bandwidth on the rows that did not calibrate; the mean width of all rows.
void coverage_on_dask(const DaskFit& f, const shared::DaskSide& kept, double q, py::dict merged) {
    int64_t held = 0, covered = 0;
    core::CompensatedSum held_width, all_width;
    for (py::handle part : shared::partition_results(kept, step_task("coverage", f.base))) {
        py::tuple c = py::reinterpret_borrow<py::tuple>(part);
        // Counts and sums are added over the partitions and divided once at the end, so each row
        // weighs the same whatever partition it is in.
        held += c[0].cast<int64_t>();
        covered += c[1].cast<int64_t>();
        held_width.add(c[2].cast<double>());
        all_width.add(c[3].cast<double>());
    }
    // The views multiply this mean by the user's ratio to get the cut above which a row is
    // flagged.
    merged["mean_width"] = all_width.value() / static_cast<double>(f.n_test);
    merged["n_test"] = f.n_test;
    // held is not zero here, because dask_fit_of demands more test rows than calibration rows.
    // With an infinite quantile each interval is infinitely wide, and the bandwidth is set to the
    // quantile without going through the sum.
    glue::set_attrs(f.self, {{"quantile", py::float_(q)},
                             {"coverage", py::float_(static_cast<double>(covered) / static_cast<double>(held))},
                             {"bandwidth", py::float_(std::isinf(q) ? q : held_width.value() / static_cast<double>(held))}});
}

// The per-row results as Dask arrays, made when the user asks.
void per_row_results(const DaskFit& f) {
    // The task is copied from the base on each call, so the tree, the floor and the quantile must
    // already be stored there.
    auto interval = [&](const char* what) {
        py::dict r = step_task("interval", f.base);
        r["what"] = what;
        return shared::per_row_array(f.test, r, f.test_len);
    };
    // Built from the same seed, row count and share as the draw in the base, so the lengths
    // counted here match the positions that the partitions will return.
    RowDraw draw = calibration_draw(f.seed, f.n_test, f.share);
    std::vector<int64_t> offsets = offsets_of(f.test_len), cal_len, held_len;
    // Counts on the client how many rows of each partition calibrate, which gives the arrays'
    // block lengths without reading any data. A partition of 5 rows with 2 drawn has blocks of 2
    // and 3.
    for (size_t k = 0; k < f.test_len.size(); ++k) {
        int64_t c = 0;
        for (int64_t i = 0; i < f.test_len[k]; ++i) c += draw.takes(offsets[k] + i);
        cal_len.push_back(c);
        held_len.push_back(f.test_len[k] - c);
    }
    auto positions = [&](bool held, const std::vector<int64_t>& lengths) {
        py::dict r = step_task("positions", f.base);
        r["held"] = held;
        return shared::per_row_array(f.test, r, lengths, "int64");
    };
    glue::set_attrs(f.self, {{"calibration_index", positions(false, cal_len)},
                             {"holdout_index", positions(true, held_len)},
                             {"prediction", interval("prediction")},
                             {"lower", interval("lower")},
                             {"upper", interval("upper")},
                             {"uncertainty", interval("width")}});
}

// The tables as sides, their rows counted, the calibration side sized.
DaskFit dask_fit_of(const Args& a) {
    DaskFit f;
    f.self = a.self();
    auto [estimator, alpha, calibration_share, feature_names, random_state] =
        glue::attrs(f.self, "estimator", "alpha", "calibration_share", "feature_names", "random_state");
    f.estimator = estimator;
    f.sets = shared::many_classes(estimator);
    if (f.sets)
        glue::require_task(estimator, "Reliability");
    else
        f.classifier = glue::require_two_class_task(estimator, "Reliability") == Task::Classifier;
    f.alpha = glue::as_double(alpha);  // checked at the door of fit
    f.share = glue::as_double(calibration_share);
    shared::refuse_one_table_for_two_sides(a);
    // The training table is put in the model's order first, and the test table is then lined up
    // with it. In the other order the test columns would follow the table as the user gave it.
    py::object train_x = ordered_x(estimator, a["train_x"]);
    py::object test_x = glue::columns_by_name(a["test_x"], "test_x", train_x, "train_x");
    f.names = shared::named_matrix(estimator, shared::dask_meta(train_x), feature_names, "train_x").names;
    f.train = shared::dask_side(train_x, a["train_y"], "train_x", "train_y");
    f.test = shared::dask_side(test_x, a["test_y"], "test_x", "test_y");
    // Each later pass takes a column by its number, on the test side as on the training side, so
    // the widths must agree before any pass starts.
    if (py::len(f.train.columns) != py::len(f.test.columns))
        throw py::value_error("train_x has " + std::to_string(py::len(f.train.columns)) + " columns but test_x has " +
                              std::to_string(py::len(f.test.columns)));
    if (!f.sets) f.train_len = shared::side_lengths(f.train);  // sets calibrate on test rows alone
    f.test_len = shared::side_lengths(f.test);
    f.n_train = total(f.train_len);
    f.n_test = total(f.test_len);
    // Taken once for the whole fit. Each draw is rebuilt from this number, so separate passes
    // agree on which rows calibrate.
    f.seed = draw_seed(random_state);
    // A two-class classifier calibrates on training rows, the other models on test rows. The
    // fraction is cut off: 25 rows at a share of 0.5 give 12.
    f.n_cal = static_cast<long>(static_cast<double>(f.classifier ? f.n_train : f.n_test) * f.share);
    if (f.classifier && f.n_cal < 2)
        throw py::value_error("the calibration share of the training rows holds " + std::to_string(f.n_cal) +
                              " rows; at least 2 are needed");
    // At least one row must calibrate, and at least one must be left over, as the coverage is
    // divided by the number of rows left.
    if (!f.classifier && (f.n_cal < 1 || f.n_cal >= f.n_test))
        throw py::value_error("the conformal calibration needs at least one test row to calibrate on and one to "
                              "check; the test data holds " + std::to_string(f.n_test) + " rows");
    // The keys that every pass reads. The rest are added later by the path that fits the model.
    f.base["model"] = estimator;
    f.base["classifier"] = f.classifier;
    f.base["sets"] = f.sets;
    f.base["most"] = shared::rank_sample_size();
    return f;
}


// The isotonic calibrator, fitted here on the calibration rows' distinct probabilities, each
// weighted by its rows; then the test rows' Brier losses and the columns' summaries.
void fit_classifier_dask(DaskFit& f) {
    py::dict t = step_task("calibration_rows", f.base);
    t["draw"] = draw_codec(calibration_draw(f.seed, f.n_train, f.share));
    // Set on this pass's copy because the pass walks the training rows; the base receives the test
    // offsets after the isotonic fit.
    t["offsets"] = int_list(offsets_of(f.train_len));
    py::object np = G("np");
    py::list ps, counts, sums;
    for (py::handle part : shared::partition_results(f.train, t)) {
        py::tuple c = py::reinterpret_borrow<py::tuple>(part);
        ps.append(c[0]);
        counts.append(c[1]);
        sums.append(c[2]);
    }
    // The same probability can come from several partitions, so the partials are grouped once
    // more. A probability of 0.2 with count 2 and sum 1 in one partition and count 3 and sum 2 in
    // another becomes count 5 and sum 3: a target of 0.6 with weight 5.
    py::tuple u = np.attr("unique")(np.attr("concatenate")(ps), py::arg("return_inverse") = true);
    const auto k = py::len(u[0]);
    py::object count = np.attr("bincount")(u[1], py::arg("weights") = np.attr("concatenate")(counts), py::arg("minlength") = k);
    py::object sum = np.attr("bincount")(u[1], py::arg("weights") = np.attr("concatenate")(sums), py::arg("minlength") = k);
    // With "clip" a probability outside the range seen in calibration takes the value at the
    // nearest end, where NaN would otherwise spoil the Brier sum.
    py::object iso = G("IsotonicRegression")(py::arg("y_min") = 0.0, py::arg("y_max") = 1.0,
                                             py::arg("out_of_bounds") = "clip");
    // Fitting the mean response of each distinct probability, weighted by its rows, gives the same
    // curve as fitting the single rows.
    iso.attr("fit")(u[0], sum.attr("__truediv__")(count), py::arg("sample_weight") = count);
    f.base["calibrator"] = iso;
    // From here on the passes started from the base walk the test rows, so the offsets must be
    // theirs. The calibrator, too, must be stored before the "brier" task is copied.
    f.base["offsets"] = int_list(offsets_of(f.test_len));
    int64_t n = 0;
    core::CompensatedSum raw, cal, unc;
    for (py::handle part : shared::partition_results(f.test, step_task("brier", f.base))) {
        py::tuple c = py::reinterpret_borrow<py::tuple>(part);
        n += c[0].cast<int64_t>();
        raw.add(c[1].cast<double>());
        cal.add(c[2].cast<double>());
        unc.add(c[3].cast<double>());
    }
    py::dict merged;
    // Called only for what it writes to merged. The returned quantile is infinite for a classifier
    // and is not used, and the plain test side will do since there are no kept scores.
    quantile_and_columns(f, f.test, merged);
    // For a classifier "mean_width" holds the mean uncertainty, so the views can form their cut in
    // the same way as for a regressor.
    merged["mean_width"] = unc.value() / static_cast<double>(n);
    merged["n_test"] = n;
    auto probability = [&](const char* what) {
        py::dict r = step_task("probability", f.base);
        r["what"] = what;
        return shared::per_row_array(f.test, r, f.test_len);
    };
    // The same arguments as for the calibration pass above, so calibration_index names exactly the
    // rows the calibrator was fitted on.
    RowDraw draw = calibration_draw(f.seed, f.n_train, f.share);
    std::vector<int64_t> offsets = offsets_of(f.train_len), cal_len;
    for (size_t p = 0; p < f.train_len.size(); ++p) {
        int64_t c = 0;
        for (int64_t i = 0; i < f.train_len[p]; ++i) c += draw.takes(offsets[p] + i);
        cal_len.push_back(c);
    }
    // This pass walks the training table while the base describes the test rows, so both the draw
    // and the offsets are set on the copy.
    py::dict r = step_task("positions", f.base);
    r["held"] = false;
    r["draw"] = draw_codec(draw);
    r["offsets"] = int_list(offsets);
    glue::set_attrs(f.self, {{"calibrator", iso},
                             {"calibration_index", shared::per_row_array(f.train, r, cal_len, "int64")},
                             {"prob", probability("prob")},
                             {"prob_calibrated", probability("prob_calibrated")},
                             {"brier", py::float_(raw.value() / static_cast<double>(n))},
                             {"brier_calibrated", py::float_(cal.value() / static_cast<double>(n))},
                             {"uncertainty", probability("uncertainty")},
                             {"_dask_merged", merged}});
}

// The PSI bins of prediction sets: the deciles of each column among the rows whose set holds
// at most one class.
py::list rest_deciles(const DaskFit& f) {
    py::dict base = f.base.attr("copy")();
    // Makes group_values keep only the rows with at most one class in their set. That needs the
    // quantile, so this function must be called after it is stored in the base.
    base["rest_only"] = true;
    // The copy shares its dict with f until the next line replaces it, and f.base is left as it
    // was.
    DaskFit rest = f;
    rest.base = base;
    rest.sets = false;  // deciles wanted, no quantile
    // These two flags steer only quantile_and_columns on the client: it then finds the deciles and
    // asks for no quantile. The task still says "sets", so the partitions go on treating the model
    // as one of several classes.
    rest.classifier = true;
    py::dict merged;
    quantile_and_columns(rest, f.test, merged);
    return merged["psi_edges"];
}

// The per-row results of prediction sets of k classes as Dask arrays, made when the user asks.
void set_rows(const DaskFit& f, size_t k) {
    // The class is always written to the task, but only "in_set" and "prob" read it.
    auto row = [&](const char* what, const char* dtype, size_t c = 0) {
        py::dict r = step_task("set_row", f.base);
        r["what"] = what;
        r["class"] = c;
        return shared::per_row_array(f.test, r, f.test_len, dtype);
    };
    py::list in_set, prob;
    for (size_t c = 0; c < k; ++c) {
        in_set.append(row("in_set", "float64", c).attr("astype")("bool"));
        prob.append(row("prob", "float64", c));
    }
    py::object da = py::module_::import("dask.array"), stack = da.attr("stack");
    // The sets in one pass where their bits fit a word, else one pass per class.
    py::object prediction_set = stack(in_set, py::arg("axis") = 1);
    // One integer per row is widened to k columns: shape (n, 1) shifted by 0 to k - 1, keeping the
    // lowest bit. A mask of 5 with three classes gives 5, 2, 1 and so true, false, true. Below 63
    // classes the sign bit is never used.
    if (k < 63)
        prediction_set = row("mask", "int64")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::none())]
                             .attr("__rshift__")(da.attr("arange")(k))
                             .attr("__and__")(1)
                             .attr("astype")("bool");
    // Must come before the attributes below. It sets "uncertainty" to the interval width, which
    // the set's size then replaces, and it provides the calibration and holdout positions.
    per_row_results(f);
    glue::set_attrs(f.self, {{"prob", stack(prob, py::arg("axis") = 1)},
                             {"true_class", row("true_class", "int64")},
                             {"prediction_set", prediction_set},
                             {"uncertainty", row("size", "float64")}});
}

// Split-conformal prediction sets: the residuals 1 - p(true class) kept on the workers, the
// quantile of the calibration rows' by exact selection, the other rows' coverage and set size.
void fit_sets_dask(DaskFit& f, const Args& a) {
    py::object self = f.self;
    // The workers get a bare namespace with at most the class labels, so the task does not carry
    // the whole object with its tables.
    py::object owner = py::module_::import("types").attr("SimpleNamespace")();
    if (py::object given = glue::attr_or_none(self, "class_labels"); !given.is_none()) owner.attr("class_labels") = given;
    f.base["owner"] = owner;
    f.base["target"] = shared::target_text(a["test_y"], glue::attr_or_none(self, "target_name"));
    f.base["offsets"] = int_list(offsets_of(f.test_len));
    // The owner, target, offsets and draw must all be in the base before the next line copies it
    // into the residual pass.
    f.base["draw"] = draw_codec(calibration_draw(f.seed, f.n_test, f.share));
    shared::DaskSide kept = shared::with_kept_scores(f.test, step_task("set_residual", f.base));
    py::dict merged;
    double q = 0.0;
    // When a pass raises, the scores kept on the workers are released before the error goes on to
    // the caller.
    try {
        q = quantile_and_columns(f, kept, merged);
    } catch (py::error_already_set&) {
        shared::cancel_kept(kept);
        throw;
    }
    // Each step below builds sets from this value, so it has to be stored before the coverage
    // pass, rest_deciles and set_rows.
    f.base["quantile"] = q;
    int64_t held = 0, covered = 0;
    core::CompensatedSum sizes;
    for (py::handle part : shared::partition_results(f.test, step_task("set_coverage", f.base))) {
        py::tuple c = py::reinterpret_borrow<py::tuple>(part);
        held += c[0].cast<int64_t>();
        covered += c[1].cast<int64_t>();
        sizes.add(c[2].cast<double>());
    }
    // Replaces the edges written by quantile_and_columns, which finds no deciles for prediction
    // sets.
    merged["psi_edges"] = rest_deciles(f);
    merged["n_test"] = f.n_test;
    // Only fills the key: the views cut prediction sets at a size of 1.0 and do not read the mean
    // width for them.
    merged["mean_width"] = 0.0;
    py::list labels = shared::class_labels(owner, shared::classes_of(f.estimator));
    set_rows(f, labels.size());
    glue::set_attrs(self, {{"classes", labels},
                           {"quantile", py::float_(q)},
                           {"coverage", py::float_(static_cast<double>(covered) / static_cast<double>(held))},
                           {"set_size", py::float_(sizes.value() / static_cast<double>(held))},
                           {"calibration_rows_needed", py::int_(core::conformal_rows_needed(f.alpha))},
                           {"_dask_merged", merged}});
    // set_rows goes through per_row_results, which also sets the interval columns. They mean
    // nothing for a model of several classes and are taken off again.
    for (const char* k : {"prediction", "lower", "upper"})
        if (py::dict(self.attr("__dict__")).contains(k)) py::delattr(self, k);
}

}  // namespace

// The test rows a view reads, with their responses (a set's class is read from them).
static shared::DaskSide view_side(py::handle self) {
    return shared::dask_side(self.attr("_dask_test_x"), self.attr("_dask_test_y"), "test_x", "test_y");
}

bool fitted_on_dask(py::handle self) { return glue::is_dask(glue::attr_or_none(self, "test_x")); }

py::object fit_dask(const Args& a) {
    DaskFit f = dask_fit_of(a);
    // Only the path for several classes writes this attribute, so one left by an earlier fit would
    // outlive a refit with another kind of model.
    if (py::dict(f.self.attr("__dict__")).contains("prediction_set")) py::delattr(f.self, "prediction_set");
    // The views read the tables with the columns lined up, while test_x and test_y stay as the
    // user gave them. fitted_on_dask looks at test_x to tell which kind of fit this was.
    glue::set_attrs(f.self, {{"_dask_test_x", f.test.x},
                             {"_dask_test_y", f.test.y},
                             {"test_x", a["test_x"]},
                             {"test_y", a["test_y"]},
                             {"feature_names", f.names}});
    if (f.sets) {
        fit_sets_dask(f, a);
        glue::set_attrs(f.self, {{"_dask_task", f.base}, {"task", py::str("Classification")}});
        return py::none();
    }
    if (f.classifier) {
        fit_classifier_dask(f);
        glue::set_attrs(f.self, {{"_dask_task", f.base}, {"task", py::str("Classification")}});
        return py::none();
    }
    // The tree comes first: the passes over the test rows divide by its widths, and its own task
    // must be copied before the base receives the test draw and offsets.
    py::object tree = fit_residual_tree(f);
    // The test rows: their residuals kept on the workers for the passes that follow.
    f.base["offsets"] = int_list(offsets_of(f.test_len));
    f.base["draw"] = draw_codec(calibration_draw(f.seed, f.n_test, f.share));
    shared::DaskSide kept = shared::with_kept_scores(f.test, step_task("residual", f.base));
    py::dict merged;
    try {
        const double q = quantile_and_columns(f, kept, merged);
        // Stored before the coverage pass and the interval columns, which both multiply the widths
        // by it.
        f.base["quantile"] = q;
        coverage_on_dask(f, kept, q, merged);
    } catch (py::error_already_set&) {
        shared::cancel_kept(kept);
        throw;
    }
    per_row_results(f);
    glue::set_attrs(f.self, {{"scale_model", tree},
                             {"calibration_rows_needed", py::int_(core::conformal_rows_needed(f.alpha))},
                             {"_dask_merged", merged},
                             {"_dask_task", f.base},
                             {"task", py::str("Regression")}});
    return py::none();
}

py::object dask_marginal(py::handle self, py::handle name, py::handle bins_v, double ratio) {
    py::dict merged = self.attr("_dask_merged");
    const int64_t n = merged["n_test"].cast<int64_t>();
    const int64_t bins = glue::checked_bins(bins_v, n);
    py::list names = self.attr("feature_names");
    const int64_t j = glue::feature_position(names, name, "feature_name");
    const double lo = py::list(merged["low"])[static_cast<size_t>(j)].cast<double>();
    const double hi = py::list(merged["high"])[static_cast<size_t>(j)].cast<double>();
    const int64_t present = py::list(merged["present"])[static_cast<size_t>(j)].cast<int64_t>();
    // Asks for present values first, because a wholly missing column also has infinite ends and
    // should get the message about missing values instead.
    if (present > 0 && (std::isinf(lo) || std::isinf(hi)))
        throw py::value_error("feature " + glue::repr_text(name) + " holds infinite values");
    if (present == 0)
        throw py::value_error("feature " + glue::repr_text(name) + " is missing in every test row; there is nothing to bin");
    // numpy's edges over the present values read only their least and largest.
    py::object edges = G("np").attr("histogram_bin_edges")(glue::value_array(std::vector<double>{lo, hi}), bins);
    shared::DaskSide side = view_side(self);
    py::dict t = step_task("marginal", self.attr("_dask_task"));
    t["edges"] = edges;
    t["column"] = j;
    const bool sets = py::dict(self.attr("_dask_task"))["sets"].cast<bool>();
    // For prediction sets a row is flagged when its set holds two or more classes. Otherwise the
    // cut is relative: a mean width of 4 and a ratio of 1.5 flag widths above 6.
    t["cut"] = sets ? 1.0 : ratio * merged["mean_width"].cast<double>();
    core::BinStats s, held;
    held.count.assign(static_cast<size_t>(bins), 0);
    std::vector<int64_t> covered(static_cast<size_t>(bins));
    const auto nb = static_cast<size_t>(bins);
    s.count.assign(nb, 0);
    s.flagged.assign(nb, 0);
    std::vector<core::CompensatedSum> sums(nb);
    for (py::handle part : shared::partition_results(side, t)) {
        py::tuple c = py::reinterpret_borrow<py::tuple>(part);
        py::array_t<int64_t> count(c[0]), flagged(c[2]);
        F64Array sum = glue::as_f64(c[1]);
        py::array_t<int64_t> h(c[3]), cov(c[4]);
        for (size_t b = 0; b < nb; ++b) {
            // Each partition returns arrays over the same edges, so bin b means the same interval
            // everywhere and the partials can simply be added.
            s.count[b] += count.data()[b];
            s.flagged[b] += flagged.data()[b];
            sums[b].add(sum.data()[b]);
            held.count[b] += h.data()[b];
            covered[b] += cov.data()[b];
        }
    }
    // A bin without rows has no mean and gets NaN instead of a division by zero.
    for (size_t b = 0; b < nb; ++b)
        s.value_mean.push_back(s.count[b] ? sums[b].value() / static_cast<double>(s.count[b])
                                          : std::numeric_limits<double>::quiet_NaN());
    py::dict out = marginal_result(self, name, edges, s, ratio, n - present);
    // Only prediction sets fill the held and covered counts; for them each bin also reports the
    // share of held-out rows whose set contains the true class.
    if (sets) {
        for (size_t b = 0; b < nb; ++b)
            held.value_mean.push_back(held.count[b] ? static_cast<double>(covered[b]) / static_cast<double>(held.count[b])
                                                    : std::numeric_limits<double>::quiet_NaN());
        held_coverage_entries(out, held);
    }
    return out;
}

py::object dask_psi(py::handle self, double ratio) {
    py::dict merged = self.attr("_dask_merged");
    shared::DaskSide side = view_side(self);
    py::dict t = step_task("psi", self.attr("_dask_task"));
    py::list edges = merged["psi_edges"];
    t["psi_edges"] = edges;
    const bool sets = py::dict(self.attr("_dask_task"))["sets"].cast<bool>();
    t["cut"] = sets ? 1.0 : ratio * merged["mean_width"].cast<double>();
    const size_t cols = py::len(edges);
    int64_t flagged = 0;
    std::vector<std::vector<double>> all(cols), worst(cols);
    for (py::handle part : shared::partition_results(side, t)) {
        py::tuple c = py::reinterpret_borrow<py::tuple>(part);
        flagged += c[0].cast<int64_t>();
        py::list per = c[1];
        for (size_t j = 0; j < cols; ++j) {
            F64Array a = glue::as_f64(per[j].cast<py::tuple>()[0]), w = glue::as_f64(per[j].cast<py::tuple>()[1]);
            // Sized by the first partition and filled with zeros. The later calls change nothing,
            // since each partition counts over the same edges.
            all[j].resize(static_cast<size_t>(a.size()));
            worst[j].resize(static_cast<size_t>(w.size()));
            for (py::ssize_t b = 0; b < a.size(); ++b) {
                all[j][static_cast<size_t>(b)] += a.data()[b];
                worst[j][static_cast<size_t>(b)] += w.data()[b];
            }
        }
    }
    std::vector<double> psi;
    // Without flagged rows there is nothing to compare, and psi stays empty. For prediction sets
    // the flagged rows are compared with the rest, so it also stays empty when every row is
    // flagged.
    if (flagged > 0 && (!sets || flagged < merged["n_test"].cast<int64_t>()))
        for (size_t j = 0; j < cols; ++j) {
            F64Array e = glue::as_f64(edges[j]);
            // A column without edges or with a NaN edge has no usable bins; it gets NaN, which
            // keeps the list lined up with the feature names.
            bool nan_edge = e.size() == 0;
            for (py::ssize_t k = 0; k < e.size(); ++k) nan_edge = nan_edge || std::isnan(e.data()[k]);
            psi.push_back(nan_edge ? std::numeric_limits<double>::quiet_NaN()
                                   : core::psi_of_counts(all[j], worst[j], static_cast<size_t>(e.size())));
        }
    return psi_result(self, py::list(self.attr("feature_names")), psi, ratio, flagged,
                      merged["n_test"].cast<int64_t>());
}

namespace {

// Per bin of each key, the merged counts and means, read on the test rows with their responses.
std::vector<core::BinStats> merged_bins(py::handle self, const std::vector<double>& edges, py::list keys) {
    // Goes back to the test rows each time it is called, so the bins can change from one view to
    // the next without a new fit.
    shared::DaskSide side = view_side(self);
    py::dict t = step_task("bins", self.attr("_dask_task"));
    t["edges"] = glue::value_array(edges);
    t["keys"] = keys;
    const size_t nb = edges.size() - 1;
    std::vector<core::BinStats> out(py::len(keys));
    // One running sum per key and bin, for the keys and for the values; vs starts as a copy of the
    // zeros in ks.
    std::vector<std::vector<core::CompensatedSum>> ks(out.size(), std::vector<core::CompensatedSum>(nb)), vs = ks;
    for (core::BinStats& s : out) s.count.assign(nb, 0);
    for (py::handle part : shared::partition_results(side, t)) {
        py::list per = py::reinterpret_borrow<py::list>(part);
        for (size_t k = 0; k < out.size(); ++k) {
            py::tuple c = per[k].cast<py::tuple>();
            py::array_t<int64_t> count(c[0]);
            F64Array ksum = glue::as_f64(c[1]), vsum = glue::as_f64(c[2]);
            for (size_t b = 0; b < nb; ++b) {
                out[k].count[b] += count.data()[b];
                ks[k][b].add(ksum.data()[b]);
                vs[k][b].add(vsum.data()[b]);
            }
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t k = 0; k < out.size(); ++k)
        for (size_t b = 0; b < nb; ++b) {
            const auto c = static_cast<double>(out[k].count[b]);
            // Both means divide by the same count, and an empty bin gives NaN for both.
            out[k].key_mean.push_back(out[k].count[b] ? ks[k][b].value() / c : nan);
            out[k].value_mean.push_back(out[k].count[b] ? vs[k][b].value() / c : nan);
        }
    return out;
}

}  // namespace

py::object dask_perf(py::handle self, py::handle bins_v) {
    const int64_t n = py::dict(self.attr("_dask_merged"))["n_test"].cast<int64_t>();
    const int64_t bins = glue::checked_bins(bins_v, n);
    const bool sets = py::dict(self.attr("_dask_task"))["sets"].cast<bool>();
    // The largest of k probabilities that add up to 1 is at least 1 / k, so the bins start there.
    // Four classes and 3 bins give the edges 0.25, 0.5, 0.75, 1; a two-class model starts at 0.5.
    const double lowest = sets ? 1.0 / static_cast<double>(py::len(self.attr("classes"))) : 0.5;
    std::vector<double> edges = core::numpy_linspace(lowest, 1.0, static_cast<size_t>(bins) + 1);
    return perf_result(edges, merged_bins(self, edges, glue::list_of({py::str("confidence")}))[0]);
}

py::object dask_calibration(py::handle self) {
    // Both keys are binned over the same edges in a single pass, so the curves before and after
    // calibration can be compared bin by bin. The entries come back in the order of the keys.
    std::vector<double> edges = calibration_edges();
    std::vector<core::BinStats> s = merged_bins(self, edges, glue::list_of({py::str("prob"), py::str("prob_calibrated")}));
    return calibration_result(edges, s[0], s[1], self.attr("brier"), self.attr("brier_calibrated"));
}

// The names are the strings that step_task puts under "step", so renaming one here means renaming
// it where the client builds the task.
void register_dask_steps(py::module_& m) {
    shared::register_dask_partition(m, {{"sample", sample_step},
                                        {"residual", residual_step},
                                        {"summary", summary_step},
                                        {"window", window_step},
                                        {"coverage", coverage_step},
                                        {"interval", interval_step},
                                        {"positions", positions_step},
                                        {"marginal", marginal_step},
                                        {"psi", psi_step},
                                        {"calibration_rows", calibration_rows_step},
                                        {"brier", brier_step},
                                        {"probability", probability_step},
                                        {"bins", bins_step},
                                        {"set_residual", set_residual_step},
                                        {"set_coverage", set_coverage_step},
                                        {"set_row", set_row_step}});
}

}  // namespace orvex::reliability
