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
#include "shared/pass_runner.hpp"

namespace orvex::score_audit {

namespace {

using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

std::string partition_rows(const shared::Partition& p) { return "rows of partition " + std::to_string(p.number); }

py::array_t<std::int64_t> int64_array(const std::vector<std::int64_t>& v) {
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(v.size()), v.data());
}

std::vector<std::int64_t> int64_vector(py::handle a) {
    I64Array v(py::reinterpret_borrow<py::object>(a));
    return {v.data(), v.data() + v.size()};
}

// The model's outputs on a part of one side's rows: its rows, the predictions' dtype (as the
// first part with rows gives it), and a regressor's error sums or a classifier's distinct
// responses and predictions (np.unique), the count of each (response, prediction) pair,
// row-major, and per distinct response its rows' scores as (distinct scores, counts).
// What a partition of Performance's passes is told.
struct ScoreOrders : shared::ModelOrders {
    bool regressor = false;
    template <class F>
    void fields(F&& f) {
        f("regressor", regressor);
    }
};

struct ScoresPass {
    using Orders = ScoreOrders;
    struct Partial {
        std::vector<std::int64_t> lengths;
        std::int64_t n = 0;
        std::string dtype;
        core::ErrorTotals errors;
        py::object ys = py::none(), ps = py::none();
        std::vector<std::int64_t> pairs;
        std::vector<core::ScoreCounts> by_class;
    };
    static constexpr const char* name = "scores";
    static Partial step(const shared::Partition& p, const Orders& o);
    static void merge(Partial& into, const Partial& part);
    static py::object encode(const Partial& v);
    static Partial decode(py::handle h);
};

void regressor_partial(const shared::Partition& p, ScoresPass::Partial& out) {
    const std::string rows = partition_rows(p);
    glue::check_predictions(p.pred, "the model", rows.c_str(), true);
    glue::check_square_overflow(p.y, p.pred, "the model", rows.c_str());
    glue::F64Array y = glue::as_f64_1d(p.y, "the responses"), pred = glue::as_f64_1d(flat(p.pred), "predictions");
    out.errors = core::error_totals(glue::span_of(y), glue::span_of(pred));
}

void classifier_partial(const shared::Partition& p, ScoresPass::Partial& out) {
    const std::string rows = partition_rows(p);
    glue::check_predictions(p.proba, "the model", rows.c_str(), true);
    glue::check_predictions(p.pred, "the model", rows.c_str());
    py::object np = G("np");
    py::tuple ys = np.attr("unique")(flat(p.y), py::arg("return_inverse") = true);
    py::tuple ps = np.attr("unique")(flat(p.pred), py::arg("return_inverse") = true);
    I64Array yi(ys[1]), pi(ps[1]);
    const auto ny = static_cast<std::size_t>(py::len(ys[0])), npred = static_cast<std::size_t>(py::len(ps[0]));
    out.ys = ys[0];
    out.ps = ps[0];
    out.pairs.assign(ny * npred, 0);
    auto yv = yi.unchecked<1>(), pv = pi.unchecked<1>();
    for (py::ssize_t i = 0; i < yv.shape(0); ++i)
        ++out.pairs[static_cast<std::size_t>(yv(i)) * npred + static_cast<std::size_t>(pv(i))];
    glue::F64Array prob = glue::as_f64_1d(p.proba, "probabilities");
    out.by_class = core::score_counts_by_group(glue::span_of(prob), glue::span_of(yi), ny);
}

ScoresPass::Partial ScoresPass::step(const shared::Partition& p, const Orders& o) {
    Partial out;
    out.lengths.push_back(static_cast<std::int64_t>(py::len(p.x)));
    if (p.pred.is_none()) {  // no rows
        out.lengths.back() = 0;
        return out;
    }
    out.n = out.lengths.back();
    glue::check_response(p.y, shared::partition_response(p));
    // The dtype as pandas reads it back: numpy writes objects (labels of mixed kinds) "|O".
    py::object dt = G("np").attr("asarray")(p.pred).attr("dtype");
    out.dtype = glue::str_text(dt.attr("kind")) == "O" ? "object" : glue::str_text(dt.attr("str"));
    if (o.regressor) {
        regressor_partial(p, out);
    } else {
        shared::require_known_partition_classes(p);
        classifier_partial(p, out);
    }
    return out;
}

// The distinct labels of two parts (np.unique of both) and where each part's labels lie among them.
struct LabelUnion {
    py::object labels;
    I64Array at_a, at_b;
};
LabelUnion label_union(const py::object& a, const py::object& b) {
    py::object np = G("np");
    py::tuple u = np.attr("unique")(np.attr("concatenate")(glue::list_of({a, b})), py::arg("return_inverse") = true);
    const auto k = static_cast<py::ssize_t>(py::len(a));
    return {u[0], I64Array(u[1][py::slice(0, k, 1)]), I64Array(u[1][py::slice(k, py::len(u[1]), 1)])};
}

void ScoresPass::merge(Partial& into, const Partial& part) {
    std::vector<std::int64_t> lengths = into.lengths;
    lengths.insert(lengths.end(), part.lengths.begin(), part.lengths.end());
    if (part.n == 0) {
        into.lengths = lengths;
        return;
    }
    if (into.n == 0) {
        into = part;
        into.lengths = lengths;
        return;
    }
    into.lengths = lengths;
    into.n += part.n;
    if (into.ys.is_none()) {  // a regressor's
        core::merge_error_totals(into.errors, part.errors);
        return;
    }
    LabelUnion ys = label_union(into.ys, part.ys), ps = label_union(into.ps, part.ps);
    const auto ny = static_cast<std::size_t>(py::len(ys.labels)), npred = static_cast<std::size_t>(py::len(ps.labels));
    std::vector<std::int64_t> pairs(ny * npred, 0);
    std::vector<std::vector<core::ScoreCounts>> by_class(ny);
    auto add = [&](const Partial& p, const I64Array& y_at, const I64Array& p_at) {
        auto yk = y_at.unchecked<1>(), pk = p_at.unchecked<1>();
        const py::ssize_t width = pk.shape(0);
        for (py::ssize_t i = 0; i < yk.shape(0); ++i) {
            for (py::ssize_t j = 0; j < width; ++j)
                pairs[static_cast<std::size_t>(yk(i)) * npred + static_cast<std::size_t>(pk(j))] +=
                    p.pairs[static_cast<std::size_t>(i * width + j)];
            by_class[static_cast<std::size_t>(yk(i))].push_back(p.by_class[static_cast<std::size_t>(i)]);
        }
    };
    add(into, ys.at_a, ps.at_a);
    add(part, ys.at_b, ps.at_b);
    into.ys = ys.labels;
    into.ps = ps.labels;
    into.pairs = std::move(pairs);
    into.by_class.clear();
    for (const std::vector<core::ScoreCounts>& c : by_class) into.by_class.push_back(core::merge_score_counts(c));
}

py::object ScoresPass::encode(const Partial& v) {
    const core::ErrorTotals& e = v.errors;
    py::list classes;
    for (const core::ScoreCounts& c : v.by_class)
        classes.append(py::make_tuple(glue::value_array(c.scores), int64_array(c.counts)));
    return py::make_tuple(int64_array(v.lengths), v.n, v.dtype,
                          py::make_tuple(e.n, e.squared.hi, e.squared.lo, e.absolute.hi, e.absolute.lo, e.y.hi,
                                         e.y.lo, e.deviations),
                          v.ys, v.ps, int64_array(v.pairs), classes);
}

ScoresPass::Partial ScoresPass::decode(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    Partial v;
    v.lengths = int64_vector(t[0]);
    v.n = t[1].cast<std::int64_t>();
    v.dtype = glue::str_text(t[2]);
    py::tuple e = t[3];
    v.errors.n = e[0].cast<std::int64_t>();
    v.errors.squared = {e[1].cast<double>(), e[2].cast<double>()};
    v.errors.absolute = {e[3].cast<double>(), e[4].cast<double>()};
    v.errors.y = {e[5].cast<double>(), e[6].cast<double>()};
    v.errors.deviations = e[7].cast<double>();
    v.ys = t[4];
    v.ps = t[5];
    v.pairs = int64_vector(t[6]);
    for (py::handle c : t[7]) {
        py::tuple sc = py::reinterpret_borrow<py::tuple>(c);
        glue::F64Array s(sc[0]);
        v.by_class.push_back({{s.data(), s.data() + s.size()}, int64_vector(sc[1])});
    }
    return v;
}

py::object empty_values(const shared::Partition& p) {
    return G("np").attr("empty")(0, py::arg("dtype") = p.per_row);
}

py::object predictions_step(const shared::Partition& p, const ScoreOrders&) {
    return p.pred.is_none() ? empty_values(p) : flat(p.pred);
}
py::object probabilities_step(const shared::Partition& p, const ScoreOrders&) {
    return p.proba.is_none() ? empty_values(p) : p.proba;
}
py::object squared_error_step(const shared::Partition& p, const ScoreOrders& o) {
    if (p.pred.is_none()) return empty_values(p);
    return squared_error(p.pred, p.y, p.y_name.c_str(), !o.regressor);
}

// One side's partials merged.
struct SideTotals {
    std::vector<std::int64_t> lengths;
    std::int64_t n = 0;
    std::string dtype = "float64";  // of the predictions, as the first partition with rows gave them
    py::dict kept;                  // what get_scoring and the curves read (scored_side)
};

void regressor_kept(SideTotals& s, const ScoresPass::Partial& m) {
    const core::ErrorMetrics e = core::error_metrics(m.errors);
    s.kept["metrics"] = glue::list_of({py::float_(e.mse), py::float_(e.mae), py::float_(e.r2)});
}

void classifier_kept(SideTotals& s, const ScoresPass::Partial& m) {
    const auto ny = static_cast<std::size_t>(py::len(m.ys)), npred = static_cast<std::size_t>(py::len(m.ps));
    // The pairs and the scores as rows of their own, each weighted by how many rows it stands for.
    std::vector<std::int64_t> pair_y, pair_p, pair_w, score_y, score_w;
    for (std::size_t i = 0; i < ny; ++i)
        for (std::size_t j = 0; j < npred; ++j)
            if (m.pairs[i * npred + j] > 0) {
                pair_y.push_back(static_cast<std::int64_t>(i));
                pair_p.push_back(static_cast<std::int64_t>(j));
                pair_w.push_back(m.pairs[i * npred + j]);
            }
    std::vector<double> scores;
    for (std::size_t i = 0; i < ny; ++i) {
        const core::ScoreCounts& c = m.by_class[i];
        scores.insert(scores.end(), c.scores.begin(), c.scores.end());
        score_w.insert(score_w.end(), c.counts.begin(), c.counts.end());
        score_y.insert(score_y.end(), c.scores.size(), static_cast<std::int64_t>(i));
    }
    s.kept["y"] = m.ys.attr("take")(int64_array(pair_y));
    s.kept["pred"] = m.ps.attr("take")(int64_array(pair_p));
    s.kept["weight"] = int64_array(pair_w);
    s.kept["score_y"] = m.ys.attr("take")(int64_array(score_y));
    s.kept["score"] = glue::value_array(scores);
    s.kept["score_weight"] = int64_array(score_w);
}

SideTotals merged_side(const ScoresPass::Partial& m, bool regressor, const char* x_name) {
    SideTotals s;
    s.lengths = m.lengths;
    s.n = m.n;
    if (!m.dtype.empty()) s.dtype = m.dtype;
    if (s.n == 0) throw py::value_error(std::string(x_name) + " has no rows");
    if (regressor)
        regressor_kept(s, m);
    else
        classifier_kept(s, m);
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
    auto orders = [&](shared::Outputs outputs) {
        ScoreOrders o;
        o.model = est;
        o.outputs = outputs;
        o.regressor = regressor;
        return o;
    };
    const ScoreOrders scores = orders(regressor ? shared::Outputs::predict : shared::Outputs::both);
    const ScoreOrders predicted = orders(shared::Outputs::predict), proba = orders(shared::Outputs::proba);
    std::vector<ScoresPass::Partial> parts = shared::run_passes<ScoresPass>({{test, scores}, {train, scores}});
    SideTotals te = merged_side(parts[0], regressor, "test_x"), tr = merged_side(parts[1], regressor, "train_x");
    // The per-row outputs, as Dask arrays made when the user asks.
    py::object pred = shared::per_row_values(test, "predictions", predicted, te.lengths, te.dtype);
    py::object pred_train = shared::per_row_values(train, "predictions", predicted, tr.lengths, tr.dtype);
    if (regressor) {
        glue::set_attrs(self, {{"pred", pred}, {"pred_train", pred_train}});
        for (const char* k : {"pred_prob", "pred_prob_train"})
            if (py::dict(self.attr("__dict__")).contains(k)) py::delattr(self, k);
    } else {
        glue::set_attrs(self,
                        {{"pred_prob", shared::per_row_values(test, "probabilities", proba, te.lengths)},
                         {"pred", pred},
                         {"pred_prob_train", shared::per_row_values(train, "probabilities", proba, tr.lengths)},
                         {"pred_train", pred_train}});
    }
    py::dict kept;
    kept["test"] = te.kept;
    kept["train"] = tr.kept;
    kept["squared_error"] = py::make_tuple(
        shared::per_row_values(train, "squared_error", predicted, tr.lengths),
        shared::per_row_values(test, "squared_error", predicted, te.lengths));
    glue::set_attrs(self, {{"_dask_scores", kept},
                           {"test_x", a["test_x"]},
                           {"test_y", a["test_y"]},
                           {"train_x", a["train_x"]},
                           {"train_y", a["train_y"]}});
    return py::none();
}

void register_dask_steps(py::module_& m) {
    shared::register_dask_partition(m,
                                    {shared::pass_step<ScoresPass>(),
                                     shared::per_row_step<ScoreOrders>("predictions", predictions_step),
                                     shared::per_row_step<ScoreOrders>("probabilities", probabilities_step),
                                     shared::per_row_step<ScoreOrders>("squared_error", squared_error_step)},
                                    {shared::pass_merge<ScoresPass>()});
}

}  // namespace orvex::score_audit
