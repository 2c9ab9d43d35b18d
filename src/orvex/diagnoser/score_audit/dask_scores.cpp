// Performance on Dask tables: each partition gives the core's partial result of the model's
// outputs (a regressor's error sums; a classifier's counts per (response, prediction) pair
// and per (response, score)), the core merges them, and the metrics and curves are the
// library's own calls on the merged distinct values weighted by their counts: with whole
// counts as weights they give what they give on every row.
#include <algorithm>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/score_counts.hpp"
#include "shared/class_probability.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"
#include "shared/scoring.hpp"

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
// row-major, and per distinct response its rows' scores as (distinct scores, counts); for a
// model of more than two classes, per class its column's scores against the rest's instead,
// the rows' summed log-loss and whether each row's probabilities sum to 1.
// What a partition of Performance's passes is told.
struct ScoreOrders : shared::ModelOrders {
    bool regressor = false;
    std::int64_t classes = 0;        // a model of more than two classes: how many
    py::object labels = py::none();  // and its classes as the user reads them (class_labels)
    bool responses_only = false;     // the responses checked, nothing scored
    template <class F>
    void fields(F&& f) {
        f("regressor", regressor);
        f("classes", classes);
        f("labels", labels);
        f("responses_only", responses_only);
    }
};

struct ScoresPass {
    using Orders = ScoreOrders;
    struct Partial {
        std::vector<std::int64_t> lengths;
        std::int64_t n = 0;
        std::string dtype;
        core::ErrorTotals errors;
        double y_scale = 0;  // a regressor's largest |response|: what rounding noise is measured against
        py::object ys = py::none(), ps = py::none();
        std::vector<std::int64_t> pairs;
        std::vector<core::ScoreCounts> by_class;
        std::vector<core::ScoreCounts> against;  // per class c: the rest's at 2c, the class's at 2c + 1
        double log_loss = 0;
        bool probabilities = true;  // as np.allclose(1, row sums) tells the one-vs-rest AUC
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
    out.y_scale = shared::response_scale(y);
}

// The distinct responses and predictions and the count of each pair; the responses' positions.
I64Array count_pairs(const shared::Partition& p, ScoresPass::Partial& out) {
    py::object np = G("np");
    py::tuple ys = np.attr("unique")(flat(p.y), py::arg("return_inverse") = true);
    py::tuple ps = np.attr("unique")(flat(p.pred), py::arg("return_inverse") = true);
    I64Array yi(ys[1]), pi(ps[1]);
    const auto npred = static_cast<std::size_t>(py::len(ps[0]));
    out.ys = ys[0];
    out.ps = ps[0];
    out.pairs.assign(static_cast<std::size_t>(py::len(ys[0])) * npred, 0);
    auto yv = yi.unchecked<1>(), pv = pi.unchecked<1>();
    for (py::ssize_t i = 0; i < yv.shape(0); ++i)
        ++out.pairs[static_cast<std::size_t>(yv(i)) * npred + static_cast<std::size_t>(pv(i))];
    return yi;
}

void classifier_partial(const shared::Partition& p, ScoresPass::Partial& out) {
    const std::string rows = partition_rows(p);
    glue::check_predictions(p.proba, "the model", rows.c_str(), true);
    glue::check_predictions(p.pred, "the model", rows.c_str());
    I64Array yi = count_pairs(p, out);
    glue::F64Array prob = glue::as_f64_1d(p.proba, "probabilities");
    out.by_class = core::score_counts_by_group(glue::span_of(prob), glue::span_of(yi), py::len(out.ys));
}

// A model of k classes: every probability column, as memory checks them, scored one class against the rest.
void many_class_partial(const shared::Partition& p, std::size_t k, ScoresPass::Partial& out) {
    const std::string rows = partition_rows(p);
    py::array columns = glue::class_columns(p.proba, k);
    glue::check_prediction_rows(glue::column_at(columns, py::ssize_t{0}), out.n, "the model", rows, "probabilities");
    glue::check_predictions(columns, "the model", rows.c_str(), true);
    glue::check_predictions(p.pred, "the model", rows.c_str(), false, out.n);
    count_pairs(p, out);
    py::object model = p.task["model"], np = G("np");
    const std::vector<std::int64_t> at =
        shared::class_positions(model, p.y, shared::partition_response(p), shared::classes_of(model));
    glue::F64Array proba = glue::as_f64(columns);
    shared::require_rows_sum_to_one(proba, model);
    std::vector<std::int64_t> group(at.size());
    std::vector<double> column(at.size());
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t i = 0; i < at.size(); ++i) {
            group[i] = at[i] == static_cast<std::int64_t>(c) ? 1 : 0;
            column[i] = proba.data()[i * k + c];
        }
        for (core::ScoreCounts& sc : core::score_counts_by_group(column, group, 2))
            out.against.push_back(std::move(sc));
    }
    out.log_loss = G("log_loss")(flat(p.y), proba, py::arg("normalize") = false,
                                 py::arg("labels") = model.attr("classes_")).cast<double>();
    out.probabilities = glue::truth(np.attr("allclose")(1, proba.attr("sum")(py::arg("axis") = 1)));
}

ScoresPass::Partial ScoresPass::step(const shared::Partition& p, const Orders& o) {
    Partial out;
    out.lengths.push_back(static_cast<std::int64_t>(py::len(p.x)));
    if (o.responses_only) {
        glue::check_response(p.y, shared::partition_response(p));
        return out;
    }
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
        shared::require_known_partition_classes(p, o.labels);
        if (o.classes > 0)
            many_class_partial(p, static_cast<std::size_t>(o.classes), out);
        else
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
        into.y_scale = std::max(into.y_scale, part.y_scale);
        return;
    }
    for (std::size_t c = 0; c < into.against.size() && c < part.against.size(); ++c) {
        const core::ScoreCounts both[] = {into.against[c], part.against[c]};
        into.against[c] = core::merge_score_counts(both);
    }
    into.log_loss += part.log_loss;
    into.probabilities = into.probabilities && part.probabilities;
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
            if (!p.by_class.empty())  // a two-class model's
                by_class[static_cast<std::size_t>(yk(i))].push_back(p.by_class[static_cast<std::size_t>(i)]);
        }
    };
    add(into, ys.at_a, ps.at_a);
    add(part, ys.at_b, ps.at_b);
    into.ys = ys.labels;
    into.ps = ps.labels;
    into.pairs = std::move(pairs);
    if (into.by_class.empty()) return;
    into.by_class.clear();
    for (const std::vector<core::ScoreCounts>& c : by_class) into.by_class.push_back(core::merge_score_counts(c));
}

py::object ScoresPass::encode(const Partial& v) {
    const core::ErrorTotals& e = v.errors;
    auto counts = [](const std::vector<core::ScoreCounts>& of) {
        py::list out;
        for (const core::ScoreCounts& c : of)
            out.append(py::make_tuple(glue::value_array(c.scores), int64_array(c.counts)));
        return out;
    };
    return py::make_tuple(int64_array(v.lengths), v.n, v.dtype,
                          py::make_tuple(e.n, e.squared.hi, e.squared.lo, e.absolute.hi, e.absolute.lo, e.y.hi,
                                         e.y.lo, e.deviations),
                          v.ys, v.ps, int64_array(v.pairs), counts(v.by_class), counts(v.against), v.log_loss,
                          v.probabilities, v.y_scale);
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
    auto counts = [](py::handle of) {
        std::vector<core::ScoreCounts> out;
        for (py::handle c : of) {
            py::tuple sc = py::reinterpret_borrow<py::tuple>(c);
            glue::F64Array s(sc[0]);
            out.push_back({{s.data(), s.data() + s.size()}, int64_vector(sc[1])});
        }
        return out;
    };
    v.by_class = counts(t[7]);
    v.against = counts(t[8]);
    v.log_loss = t[9].cast<double>();
    v.probabilities = t[10].cast<bool>();
    v.y_scale = t[11].cast<double>();
    return v;
}

py::object empty_values(const shared::Partition& p) {
    return G("np").attr("empty")(0, py::arg("dtype") = p.per_row);
}

py::object predictions_step(const shared::Partition& p, const ScoreOrders&) {
    return p.pred.is_none() ? empty_values(p) : flat(p.pred);
}
// A k-class model's probabilities row after row, every column of a row together.
py::object probabilities_step(const shared::Partition& p, const ScoreOrders& o) {
    if (p.proba.is_none()) return empty_values(p);
    return o.classes > 0 ? py::object(flat(glue::as_f64(p.proba))) : p.proba;
}
py::object squared_error_step(const shared::Partition& p, const ScoreOrders& o) {
    if (p.pred.is_none()) return empty_values(p);
    if (o.classes > 0) return wrong_class(p.pred, p.y, p.y_name.c_str());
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
    s.kept["metrics"] = glue::list_of({py::float_(shared::zero_up_to_rounding(e.mse, m.y_scale, 2)),
                                       py::float_(shared::zero_up_to_rounding(e.mae, m.y_scale, 1)), py::float_(e.r2)});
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
    s.kept["y"] = m.ys.attr("take")(int64_array(pair_y));
    s.kept["pred"] = m.ps.attr("take")(int64_array(pair_p));
    s.kept["weight"] = int64_array(pair_w);
    if (!m.against.empty()) {  // more than two classes: each class against the rest, as weighted rows
        py::list per_class;
        for (std::size_t c = 0; c + 1 < m.against.size(); c += 2) {
            const shared::AgainstRest r = shared::against_rest(m.against[c], m.against[c + 1]);
            per_class.append(py::make_tuple(r.truth, r.scores, r.weights));
        }
        s.kept["class_rows"] = per_class;
        s.kept["log_loss"] = py::float_(m.log_loss / static_cast<double>(m.n));
        s.kept["probabilities"] = py::bool_(m.probabilities);
        s.kept["score_y"] = s.kept["y"];
        return;
    }
    std::vector<double> scores;
    for (std::size_t i = 0; i < ny; ++i) {
        const core::ScoreCounts& c = m.by_class[i];
        scores.insert(scores.end(), c.scores.begin(), c.scores.end());
        score_w.insert(score_w.end(), c.counts.begin(), c.counts.end());
        score_y.insert(score_y.end(), c.scores.size(), static_cast<std::int64_t>(i));
    }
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

namespace {

// The per-row outputs, as Dask arrays made when the user asks: a k-class model's probabilities
// n x k, a two-class model's of its last class, a regressor's none.
void keep_per_row(py::handle self, const shared::DaskSide& side, const SideTotals& t, const ScoreOrders& o,
                  const char* pred, const char* prob) {
    ScoreOrders predicted = o, proba = o;
    predicted.outputs = shared::Outputs::predict;
    proba.outputs = o.classes > 0 ? shared::Outputs::every : shared::Outputs::proba;
    if (o.regressor) {
        if (py::dict(self.attr("__dict__")).contains(prob)) py::delattr(self, prob);
    } else {
        self.attr(prob) =
            o.classes > 0
                ? shared::per_row_matrix(side, shared::encode_orders(proba, "probabilities"), t.lengths, o.classes)
                : shared::per_row_values(side, "probabilities", proba, t.lengths);
    }
    self.attr(pred) = shared::per_row_values(side, "predictions", predicted, t.lengths, t.dtype);
}

}  // namespace

py::object performance_dask_fit(const Args& a) {
    py::object self = a.self(), est = self.attr("estimator");
    const bool regressor = require_task(est, "Performance") == Task::Regressor;
    py::object classes = regressor ? py::object(py::none()) : many_classes(est);
    shared::refuse_one_table_for_two_sides(a);
    shared::DaskSide test = shared::dask_side(glue::columns_by_name(a["test_x"], "test_x", a["train_x"], "train_x"),
                                              a["test_y"], "test_x", "test_y");
    shared::DaskSide train = shared::dask_side(a["train_x"], a["train_y"], "train_x", "train_y");
    ScoreOrders scores;
    scores.model = est;
    // A classifier is scored on its probability columns: one without them is refused after a
    // missing response, as memory refuses them, and before any label.
    if (!regressor && !glue::has_attr(est, "predict_proba")) {
        scores.responses_only = true;
        shared::run_passes<ScoresPass>({{test, scores}, {train, scores}});
        require_class_probabilities(self, est, classes, a["train_y"]);
    }
    scores.regressor = regressor;
    scores.classes = classes.is_none() ? 0 : static_cast<std::int64_t>(py::len(classes));
    if (!classes.is_none()) scores.labels = shown_classes(self, classes);
    scores.outputs = regressor           ? shared::Outputs::predict
                     : scores.classes > 0 ? shared::Outputs::every
                                          : shared::Outputs::both;
    std::vector<ScoresPass::Partial> parts = shared::run_passes<ScoresPass>({{test, scores}, {train, scores}});
    SideTotals te = merged_side(parts[0], regressor, "test_x"), tr = merged_side(parts[1], regressor, "train_x");
    keep_per_row(self, test, te, scores, "pred", "pred_prob");
    keep_per_row(self, train, tr, scores, "pred_train", "pred_prob_train");
    ScoreOrders predicted = scores;
    predicted.outputs = shared::Outputs::predict;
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
