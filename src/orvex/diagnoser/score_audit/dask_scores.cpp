// Performance on Dask tables: each partition gives the core's partial result of the model's
// outputs (a regressor's error sums; a classifier's counts per (response, prediction) pair
// and per (response, score)), the core merges them, and the metrics and curves are the
// library's own calls on the merged distinct values weighted by their counts: with whole
// counts as weights they give what they give on every row.
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/score_counts.hpp"
#include "shared/dask_door.hpp"

namespace orvex::score_audit {

namespace {

using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

std::string partition_rows(const shared::Partition& p) { return "rows of partition " + std::to_string(p.number); }

// A regressor's partial: (rows, predictions' dtype, squared, absolute and response sums as
// (hi, lo) pairs, the responses' squared deviations).
py::object regressor_partial(const shared::Partition& p, py::str dtype) {
    const std::string rows = partition_rows(p);
    glue::check_predictions(p.pred, "the model", rows.c_str(), true);
    glue::check_square_overflow(p.y, p.pred, "the model", rows.c_str());
    glue::F64Array y = glue::as_f64_1d(p.y, "the responses"), pred = glue::as_f64_1d(flat(p.pred), "predictions");
    core::ErrorTotals t = core::error_totals(glue::span_of(y), glue::span_of(pred));
    return py::make_tuple(t.n, dtype, t.squared.hi, t.squared.lo, t.absolute.hi, t.absolute.lo, t.y.hi, t.y.lo,
                          t.deviations);
}

py::array_t<std::int64_t> int64_array(const std::vector<std::int64_t>& v) {
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(v.size()), v.data());
}

// A classifier's partial: (rows, predictions' dtype, the distinct responses and predictions
// (np.unique), the count of each (response, prediction) pair, row-major, and per distinct
// response its rows' scores as (distinct scores, counts)).
py::object classifier_partial(const shared::Partition& p, py::str dtype) {
    const std::string rows = partition_rows(p);
    glue::check_predictions(p.proba, "the model", rows.c_str(), true);
    glue::check_predictions(p.pred, "the model", rows.c_str());
    py::object np = G("np");
    py::tuple ys = np.attr("unique")(flat(p.y), py::arg("return_inverse") = true);
    py::tuple ps = np.attr("unique")(flat(p.pred), py::arg("return_inverse") = true);
    I64Array yi(ys[1]), pi(ps[1]);
    const auto ny = static_cast<std::size_t>(py::len(ys[0])), npred = static_cast<std::size_t>(py::len(ps[0]));
    std::vector<std::int64_t> pairs(ny * npred, 0);
    auto yv = yi.unchecked<1>(), pv = pi.unchecked<1>();
    for (py::ssize_t i = 0; i < yv.shape(0); ++i)
        ++pairs[static_cast<std::size_t>(yv(i)) * npred + static_cast<std::size_t>(pv(i))];
    glue::F64Array prob = glue::as_f64_1d(p.proba, "probabilities");
    py::list by_class;
    for (const core::ScoreCounts& c : core::score_counts_by_group(glue::span_of(prob), glue::span_of(yi), ny))
        by_class.append(py::make_tuple(glue::value_array(c.scores), int64_array(c.counts)));
    return py::make_tuple(py::int_(py::len(p.x)), dtype, ys[0], ps[0], int64_array(pairs), by_class);
}

py::object scores_step(const shared::Partition& p) {
    if (p.pred.is_none()) return py::none();  // no rows
    glue::check_response(p.y, "partition " + std::to_string(p.number) + " of " + glue::str_text(p.task["y_name"]));
    // The dtype as pandas reads it back: numpy writes objects (labels of mixed kinds) "|O".
    py::object dt = G("np").attr("asarray")(p.pred).attr("dtype");
    py::str dtype = glue::str_text(dt.attr("kind")) == "O" ? py::str("object") : py::str(dt.attr("str"));
    return p.task["regressor"].cast<bool>() ? regressor_partial(p, dtype) : classifier_partial(p, dtype);
}

py::object empty_values(const shared::Partition& p) {
    return G("np").attr("empty")(0, py::arg("dtype") = p.task["per_row"]);
}

py::object predictions_step(const shared::Partition& p) { return p.pred.is_none() ? empty_values(p) : flat(p.pred); }
py::object probabilities_step(const shared::Partition& p) { return p.proba.is_none() ? empty_values(p) : p.proba; }
py::object squared_error_step(const shared::Partition& p) {
    if (p.pred.is_none()) return empty_values(p);
    return squared_error(p.pred, p.y, glue::str_text(p.task["y_name"]).c_str(), !p.task["regressor"].cast<bool>());
}

// One side's partials merged.
struct SideTotals {
    std::vector<std::int64_t> lengths;
    std::int64_t n = 0;
    std::string dtype = "float64";  // of the predictions, as the first partition with rows gave them
    py::dict kept;                  // what get_scoring and the curves read (scored_side)
};

void merge_regressor(SideTotals& s, const std::vector<py::tuple>& parts) {
    core::ErrorTotals t;
    for (const py::tuple& p : parts) {
        core::ErrorTotals pt;
        pt.n = p[0].cast<std::int64_t>();
        pt.squared = {p[2].cast<double>(), p[3].cast<double>()};
        pt.absolute = {p[4].cast<double>(), p[5].cast<double>()};
        pt.y = {p[6].cast<double>(), p[7].cast<double>()};
        pt.deviations = p[8].cast<double>();
        core::merge_error_totals(t, pt);
    }
    const core::ErrorMetrics m = core::error_metrics(t);
    s.kept["metrics"] = glue::list_of({py::float_(m.mse), py::float_(m.mae), py::float_(m.r2)});
}

// The distinct values of the parts' label arrays (np.unique of them all) and, per part, the
// position of each of its labels among them.
std::pair<py::object, std::vector<I64Array>> merged_labels(const std::vector<py::tuple>& parts,
                                                                             int at) {
    py::object np = G("np");
    py::list arrays;
    for (const py::tuple& p : parts) arrays.append(p[at]);
    py::tuple u = np.attr("unique")(np.attr("concatenate")(arrays), py::arg("return_inverse") = true);
    std::vector<I64Array> where;
    py::ssize_t from = 0;
    for (const py::tuple& p : parts) {
        const auto k = static_cast<py::ssize_t>(py::len(p[at]));
        where.emplace_back(u[1][py::slice(from, from + k, 1)]);
        from += k;
    }
    return {u[0], where};
}

void merge_classifier(SideTotals& s, const std::vector<py::tuple>& parts) {
    auto [ys, y_at] = merged_labels(parts, 2);
    auto [ps, p_at] = merged_labels(parts, 3);
    const auto ny = static_cast<std::size_t>(py::len(ys)), npred = static_cast<std::size_t>(py::len(ps));
    std::vector<std::int64_t> pairs(ny * npred, 0);
    std::vector<std::vector<core::ScoreCounts>> by_class(ny);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        I64Array counts(parts[k][4]);
        auto yk = y_at[k].unchecked<1>(), pk = p_at[k].unchecked<1>();
        auto c = counts.unchecked<1>();
        const py::ssize_t width = pk.shape(0);
        for (py::ssize_t i = 0; i < yk.shape(0); ++i)
            for (py::ssize_t j = 0; j < width; ++j)
                pairs[static_cast<std::size_t>(yk(i)) * npred + static_cast<std::size_t>(pk(j))] += c(i * width + j);
        py::list classes = parts[k][5];
        for (py::ssize_t i = 0; i < yk.shape(0); ++i) {
            py::tuple sc = classes[static_cast<std::size_t>(i)];
            glue::F64Array v(sc[0]);
            I64Array w(sc[1]);
            by_class[static_cast<std::size_t>(yk(i))].push_back(
                {{v.data(), v.data() + v.size()}, {w.data(), w.data() + w.size()}});
        }
    }
    // The pairs and the scores as rows of their own, each weighted by how many rows it stands for.
    std::vector<std::int64_t> pair_y, pair_p, pair_w, score_y, score_w;
    for (std::size_t i = 0; i < ny; ++i)
        for (std::size_t j = 0; j < npred; ++j)
            if (pairs[i * npred + j] > 0) {
                pair_y.push_back(static_cast<std::int64_t>(i));
                pair_p.push_back(static_cast<std::int64_t>(j));
                pair_w.push_back(pairs[i * npred + j]);
            }
    std::vector<double> scores;
    for (std::size_t i = 0; i < ny; ++i) {
        core::ScoreCounts merged = core::merge_score_counts(by_class[i]);
        scores.insert(scores.end(), merged.scores.begin(), merged.scores.end());
        score_w.insert(score_w.end(), merged.counts.begin(), merged.counts.end());
        score_y.insert(score_y.end(), merged.scores.size(), static_cast<std::int64_t>(i));
    }
    s.kept["y"] = ys.attr("take")(int64_array(pair_y));
    s.kept["pred"] = ps.attr("take")(int64_array(pair_p));
    s.kept["weight"] = int64_array(pair_w);
    s.kept["score_y"] = ys.attr("take")(int64_array(score_y));
    s.kept["score"] = glue::value_array(scores);
    s.kept["score_weight"] = int64_array(score_w);
}

SideTotals merged_side(const py::list& parts, bool regressor, const char* x_name) {
    SideTotals s;
    std::vector<py::tuple> with_rows;
    for (py::handle part : parts) {
        if (part.is_none()) {
            s.lengths.push_back(0);
            continue;
        }
        py::tuple p = py::reinterpret_borrow<py::tuple>(part);
        if (with_rows.empty()) s.dtype = glue::str_text(p[1]);
        s.lengths.push_back(p[0].cast<std::int64_t>());
        s.n += s.lengths.back();
        with_rows.push_back(p);
    }
    if (s.n == 0) throw py::value_error(std::string(x_name) + " has no rows");
    if (regressor)
        merge_regressor(s, with_rows);
    else
        merge_classifier(s, with_rows);
    return s;
}

}  // namespace

py::object performance_dask_fit(const Args& a) {
    py::object self = a.self(), est = self.attr("estimator");
    const bool regressor = require_task(est, "Performance") == Task::Regressor;
    // Partitions merge one probability column; a k-class model's scores need them all.
    if (py::object classes = many_classes(est); !classes.is_none())
        throw py::value_error("Performance scores a model of " + std::to_string(py::len(classes)) +
                              " classes on tables in memory; compute the Dask tables first (.compute())");
    shared::refuse_one_table_for_two_sides(a);
    shared::DaskSide test = shared::dask_side(glue::columns_by_name(a["test_x"], "test_x", a["train_x"], "train_x"),
                                              a["test_y"], "test_x", "test_y");
    shared::DaskSide train = shared::dask_side(a["train_x"], a["train_y"], "train_x", "train_y");
    auto task = [&](const char* step, const char* predict) {
        py::dict t;
        t["model"] = est;
        t["predict"] = predict;
        t["regressor"] = py::bool_(regressor);
        t["step"] = step;
        return t;
    };
    const char* outputs = regressor ? "predict" : "both";
    std::vector<py::list> parts = shared::partition_results({{test, task("scores", outputs)},
                                                              {train, task("scores", outputs)}});
    SideTotals te = merged_side(parts[0], regressor, "test_x"), tr = merged_side(parts[1], regressor, "train_x");
    // The per-row outputs, as Dask arrays made when the user asks.
    py::object pred = shared::per_row_array(test, task("predictions", "predict"), te.lengths, te.dtype);
    py::object pred_train = shared::per_row_array(train, task("predictions", "predict"), tr.lengths, tr.dtype);
    if (regressor) {
        glue::set_attrs(self, {{"pred", pred}, {"pred_train", pred_train}});
        for (const char* k : {"pred_prob", "pred_prob_train"})
            if (py::dict(self.attr("__dict__")).contains(k)) py::delattr(self, k);
    } else {
        glue::set_attrs(self,
                        {{"pred_prob", shared::per_row_array(test, task("probabilities", "proba"), te.lengths)},
                         {"pred", pred},
                         {"pred_prob_train", shared::per_row_array(train, task("probabilities", "proba"), tr.lengths)},
                         {"pred_train", pred_train}});
    }
    py::dict kept;
    kept["test"] = te.kept;
    kept["train"] = tr.kept;
    kept["squared_error"] = py::make_tuple(
        shared::per_row_array(train, task("squared_error", "predict"), tr.lengths),
        shared::per_row_array(test, task("squared_error", "predict"), te.lengths));
    glue::set_attrs(self, {{"_dask_scores", kept},
                           {"test_x", a["test_x"]},
                           {"test_y", a["test_y"]},
                           {"train_x", a["train_x"]},
                           {"train_y", a["train_y"]}});
    return py::none();
}

void register_dask_steps(py::module_& m) {
    shared::register_dask_partition(m, {{"scores", scores_step},
                                        {"predictions", predictions_step},
                                        {"probabilities", probabilities_step},
                                        {"squared_error", squared_error_step}});
}

}  // namespace orvex::score_audit
