#include "shared/dask_door.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/function.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/widget_areas.hpp"
#include "glue/py.hpp"
#include "glue/value_checks.hpp"
#include "shared/class_probability.hpp"
#include "shared/dask_values.hpp"
#include "shared/stand_in.hpp"

namespace orvex::shared {

using glue::Args;

void told_side(py::dict task, const DaskSide& side) {
    task["columns"] = side.columns;
    task["numeric"] = side.numeric;
    task["x_name"] = py::str(side.x_name);
    task["y_name"] = py::str(side.y_name);
    task["as_array"] = py::bool_(side.as_array);
    if (side.kept_only) task["kept_only"] = py::bool_(true);
}

namespace {

// Partials merged per task of the tree: a task per few partitions costs more than the merge.
// The dask setting "orvex.merge-every" sets another (2: a tree of many levels over few partitions).
constexpr int kMergeEvery = 32;

py::object imported(const char* name) { return py::module_::import(name); }

// A partition's refusal (a ValueError or TypeError of a check or of the model) travels as its
// partial, so the pass names the earliest refused partition whichever task failed first, as
// memory names the first row: (kRefused, rank, partition, the error). Rank 1 marks a refusal
// memory makes only once every row passed the others (a label the model does not know, after
// every missing one). Per-row values kept for the passes after carry it in their attrs.
constexpr const char* kRefused = "orvex-refused";
constexpr const char* kLate = "_orvex_refused_late";

// The error being handled as the Python error it becomes, where it is a refusal (a ValueError
// or TypeError, or a C++ error that becomes one); else None.
py::object refusal_error() {
    py::error_already_set e = glue::handled_error();
    const bool refusal = (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) && glue::is_ordinary(e);
    return refusal ? e.value() : py::object(py::none());
}

// The error's rank, its mark taken off: the user sees the error as it was raised.
int refusal_rank(py::handle error) {
    if (!glue::has_attr(error, kLate)) return 0;
    py::delattr(error, kLate);
    return 1;
}

// The error as it crosses to the client, pickled: one whose class would not come back (its
// __init__ takes other arguments than its words) goes as the built-in kind it is, its words
// and notes kept.
py::object travelling(py::object error) {
    py::object pickle = imported("pickle");
    try {
        pickle.attr("loads")(pickle.attr("dumps")(error));
        return error;
    } catch (py::error_already_set& e) {
        if (!glue::is_ordinary(e)) throw;
    }
    const bool value = glue::truth(glue::builtin("isinstance")(error, py::handle(PyExc_ValueError)));
    py::object out = py::reinterpret_borrow<py::object>(value ? PyExc_ValueError : PyExc_TypeError)(py::str(error));
    if (glue::has_attr(error, "__notes__")) out.attr("__notes__") = py::list(error.attr("__notes__"));
    return out;
}

bool is_refusal(py::handle v) {
    return py::isinstance<py::tuple>(v) && py::len(v) == 4 && py::isinstance<py::str>(v[py::int_(0)]) &&
           glue::str_text(v[py::int_(0)]) == kRefused;
}

// The refusal a partition's table carries in its attrs (a step before ours refused it), or None.
py::object refusal_carried(py::handle table) {
    if (table.is_none() || !glue::has_attr(table, "attrs")) return py::none();
    py::object attrs = table.attr("attrs");
    return glue::truth(attrs.attr("__contains__")(kRefused)) ? py::object(attrs[py::str(kRefused)]) : py::object(py::none());
}

// A table standing for a refused partition: `like` (its rows, so counting them still counts
// the table's), the refusal in its attrs. Never empty: the engine puts its meta, without the
// attrs, in place of an empty partition.
py::object carrying(py::handle like, py::handle refusal) {
    py::object out = like.attr("copy")(py::arg("deep") = false);
    out.attr("attrs")[py::str(kRefused)] = refusal;
    return out;
}

// Of the refusals among `values` (in order: a pass's partials, or passes' results), the one
// memory would raise: the lowest rank, then the earliest partition, then the earliest value.
py::object earliest_refusal(const std::vector<py::object>& values) {
    py::object best = py::none();
    std::tuple<int, std::int64_t> best_at{0, 0};
    for (const py::object& v : values) {
        if (!is_refusal(v)) continue;
        std::tuple<int, std::int64_t> at{v[py::int_(1)].cast<int>(), v[py::int_(2)].cast<std::int64_t>()};
        if (best.is_none() || at < best_at) best = v, best_at = at;
    }
    return best;
}

[[noreturn]] void raise_error(py::handle error) { glue::raise_as(py::type::handle_of(error), error); }
[[noreturn]] void raise_refusal(py::handle refusal) { raise_error(refusal[py::int_(3)]); }

// The first refusal in the passes' results, raised: each pass's in turn (its partials, one per
// partition, or its merged partial), those of a training side (named by `sides`, x's name)
// first, as memory checks the training tables before the test tables.
void raise_if_refused(py::list results, bool partials, const std::vector<std::string>& sides = {}) {
    std::vector<std::size_t> order(results.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto training = [&](std::size_t i) { return i < sides.size() && sides[i].starts_with("train"); };
    std::stable_partition(order.begin(), order.end(), training);
    for (std::size_t i : order) {
        py::handle r = results[i];
        std::vector<py::object> values;
        if (partials)
            for (py::handle v : r) values.push_back(py::reinterpret_borrow<py::object>(v));
        else
            values.push_back(py::reinterpret_borrow<py::object>(r));
        if (py::object first = earliest_refusal(values); !first.is_none()) raise_refusal(first);
    }
}

// Dask names a pandas table by its values, but reads an Arrow-backed text column's buffers
// whole, not the column's slice of them: two slices of one column of equal length (label[:n]
// and label[n:], the usual split) get one name, and a collection of that name still alive
// stands for both, with its own rows. Text columns made afresh hold buffers of their own.
py::object own_text_buffers(py::handle v) {
    py::object pd = imported("pandas"), string_dtype = pd.attr("StringDtype");
    auto shared_buffers = [&](py::handle col) {
        py::object dtype = col.attr("dtype");
        return py::isinstance(dtype, string_dtype) && glue::str_text(dtype.attr("storage")) == "pyarrow";
    };
    // Arrow's concatenation writes the slice into buffers of its own, text kept as Arrow text.
    auto fresh = [&](py::handle col) {
        py::object pa = imported("pyarrow"), arr = pa.attr("array")(col);
        py::object chunks = py::isinstance(arr, pa.attr("ChunkedArray")) ? arr.attr("chunks") : glue::list_of({arr});
        py::object values = col.attr("dtype").attr("__from_arrow__")(pa.attr("concat_arrays")(chunks));
        return pd.attr("Series")(values, py::arg("index") = col.attr("index"), py::arg("name") = col.attr("name"));
    };
    if (v.attr("ndim").cast<int64_t>() == 1) return shared_buffers(v) ? fresh(v) : py::reinterpret_borrow<py::object>(v);
    py::object out = py::reinterpret_borrow<py::object>(v);
    const auto width = py::len(v.attr("columns"));
    for (std::size_t i = 0; i < width; ++i) {
        py::object col = v.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
        if (!shared_buffers(col)) continue;
        if (out.is(v)) out = v.attr("copy")(py::arg("deep") = false);
        out.attr("isetitem")(i, fresh(col));
    }
    return out;
}

// A table in memory beside Dask ones becomes a table of one partition.
py::object on_dask(py::handle v) {
    if (glue::is_dask(v)) return py::reinterpret_borrow<py::object>(v);
    if (glue::is_pandas(v))
        return imported("dask.dataframe").attr("from_pandas")(own_text_buffers(v), py::arg("npartitions") = 1);
    py::object arr = imported("numpy").attr("asarray")(v);
    return imported("dask.array").attr("from_array")(arr, py::arg("chunks") = arr.attr("shape"));
}

// A Dask Array (it has npartitions too, as a DataFrame has): known by its type's module.
bool is_array(py::handle v) {
    return glue::str_text(py::type::of(v).attr("__module__")).starts_with("dask.array");
}

// The client of this process when distributed is in use (it is imported then), else None.
py::object current_client() {
    py::object modules = imported("sys").attr("modules");
    py::object distributed = modules.attr("get")("distributed");
    if (distributed.is_none()) return py::none();
    // A scheduler the user chose (dask.config.set(scheduler="threads"), say) runs the pass, client or not.
    py::object chosen = imported("dask").attr("config").attr("get")("scheduler", py::none());
    if (!chosen.is_none() && !(py::isinstance<py::str>(chosen) && (glue::str_text(chosen) == "dask.distributed" ||
                                                                    glue::str_text(chosen) == "distributed")))
        return py::none();
    return glue::call_or([&] { return distributed.attr("default_client")(); },
                         [](py::error_already_set& e) -> py::object {
                             if (!e.matches(PyExc_ValueError)) throw;
                             return py::none();
                         });
}

// The run's tasks stopped on the cluster, the error that stopped it kept as the one to see: its
// futures released (the scheduler drops every task no one else wants), never cancelled. A cancel
// reaches this client again as a late report on the keys, and cancels whatever futures of those
// keys exist by then: the next call's, which asks for the same graph (the training side, or the
// same tables again) and would end in FuturesCancelledError instead of its answer.
void release_on(py::handle futures) {
    try {
        for (py::handle f : imported("distributed").attr("futures_of")(futures)) f.attr("release")();
    } catch (py::error_already_set& e) {  // a lost client: nothing left to release
        if (!glue::is_ordinary(e)) throw;
    }
}

// Seconds a pass runs before its progress shows (dask's config "orvex.progress-after"): a
// quick pass prints nothing, a long one shows the engine's bar in a notebook and a line in a
// terminal.
double progress_after() {
    return py::float_(imported("dask").attr("config").attr("get")("orvex.progress-after", 2.0)).cast<double>();
}

// Dask's array optimizer fuses tasks under new keys joined from their names, and gives a table's
// own keys (a partition, a repartition's piece) other tasks than the table's graph does: the
// scheduler, still holding an earlier graph's, then meets one key for two tasks. Our graphs are
// built and run without that renaming.
template <class Body>
auto unfused(Body&& body) {
    py::dict off;
    off["optimization.fuse.active"] = false;
    decltype(body()) out;
    glue::with_block(imported("dask").attr("config").attr("set")(off), [&] { out = body(); });
    return out;
}

// The names of a collection's expressions (or of its graph's layers, for an array).
py::set graph_names(py::handle c) {
    py::set out;
    if (glue::has_attr(c, "expr")) {
        // A value every pass is handed (the model) is no table of a side.
        for (py::handle e : c.attr("expr").attr("walk")())
            if (glue::type_name(e) != "_DelayedExpr") out.add(e.attr("_name"));
        return out;
    }
    py::object graph = c.attr("__dask_graph__")();
    if (glue::has_attr(graph, "layers"))
        for (py::handle k : graph.attr("layers").attr("keys")()) out.add(k);
    return out;
}

// Whether two of the collections share a name. Dask names a table by its content and gives two
// slices of one Arrow-backed text Series one name (label[:n] and label[n:], the usual split):
// in one graph, one of the two would stand for both.
bool share_names(const py::list& collections) {
    py::set seen;
    for (py::handle c : collections) {
        py::set names = graph_names(c);
        if (!glue::truth(seen.attr("isdisjoint")(names))) return true;
        seen.attr("update")(names);
    }
    return false;
}

// Whether the scores `pending` and the passes `with` may run as one graph: no two share a name,
// but a pass and the scores it reads.
bool one_graph(const py::list& pending, const py::list& with) {
    if (share_names(pending) || share_names(with)) return false;
    for (py::handle w : with) {
        const py::set names = graph_names(w);
        for (py::handle p : pending)
            if (!glue::truth(graph_names(p).attr("isdisjoint")(names)) && !names.contains(p.attr("_name"))) return false;
    }
    return true;
}

// Where a pass stands in the user's call: the call's name, the pass's number in it and its
// step ("WeakSpot.fit, pass 3: bins"), and the call's clock, which runs on over its passes.
struct PassLabel {
    std::string text;
    std::chrono::steady_clock::time_point started;
    // When the line was last drawn, shared by the copies the engine's callbacks hold.
    std::shared_ptr<std::chrono::steady_clock::time_point> last_drawn = std::make_shared<std::chrono::steady_clock::time_point>();

    explicit PassLabel(const std::string& step) : started(std::chrono::steady_clock::now()) {
        glue::OuterCall* call = glue::outer_call();
        if (!call) {
            text = "pass: " + step;
            return;
        }
        started = call->started;
        text = call->name + ", pass " + std::to_string(++call->passes) + ": " + step;
    }
    // The line the bar shows, in the engine's form with the label first.
    std::string line(double done) const {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        constexpr int width = 40;
        const int filled = std::clamp(static_cast<int>(width * done), 0, width);
        return "\r" + text + " [" + std::string(filled, '#') + std::string(width - filled, ' ') + "] | " +
               std::to_string(static_cast<int>(100 * done)) + "% Completed | " +
               glue::str_text(imported("dask.utils").attr("format_time")(seconds));
    }
    // The engines report about ten times a second: the line is redrawn at most once a second,
    // and its final state always.
    void draw(double done) const {
        const auto now = std::chrono::steady_clock::now();
        if (done < 1 && *last_drawn != std::chrono::steady_clock::time_point{} && now - *last_drawn < std::chrono::seconds(1))
            return;
        *last_drawn = now;
        py::object out = imported("sys").attr("stdout");
        out.attr("write")(line(done));
        out.attr("flush")();
    }
};

py::list compute_together(py::list collections, const std::string& step);

}  // namespace

// Collections that share a name run one after the other, each as its own computation, its keys
// released before the next one's run: the training and the test sides never meet in one graph.
py::list compute(py::list collections, const std::string& step) {
    if (py::len(collections) < 2 || !share_names(collections)) return compute_together(collections, step);
    py::list out;
    for (py::handle c : collections)
        out.append(compute_together(glue::list_of({py::reinterpret_borrow<py::object>(c)}), step)[0]);
    return out;
}

py::object run_unfused(const std::function<py::object()>& body) { return unfused(body); }

namespace {

// The engine's text bar over the futures, drawn with the pass's label and the call's clock
// (its own bar restarts at 0 every pass and names no step). In a notebook the line updates in
// the cell's output.
void show_progress(py::handle futures, const PassLabel& label) {
    py::object bar = imported("distributed.diagnostics.progressbar")
                         .attr("TextProgressBar")(futures, py::arg("start") = false);
    if (!glue::has_attr(bar, "_loop_runner")) {  // an engine whose bar is built otherwise: its own
        imported("distributed").attr("progress")(futures, py::arg("notebook") = false);
        return;
    }
    bar.attr("_draw_bar") = glue::make_closure("_draw_bar(remaining, all, **kwargs)", py::none(),
                                               [label](const Args& a) -> py::object {
                                                   const double all = py::float_(a["all"]).cast<double>();
                                                   const double left = py::float_(a["remaining"]).cast<double>();
                                                   label.draw(all > 0 ? 1 - left / all : 1.0);
                                                   return py::none();
                                               });
    bar.attr("_loop_runner").attr("run_sync")(bar.attr("listen"));
}

// The collections' values (a list), with the progress of the pass `step` once it outlasts
// progress_after(): the client's bar, or the local scheduler's, as a text line.
py::list compute_together_fused(py::list collections, const std::string& step);

// The scheduler builds a graph's tasks once it has it, and the run waits for the answer: the
// whole run stays unfused.
py::list compute_together(py::list collections, const std::string& step) {
    return unfused([&] { return compute_together_fused(collections, step); });
}

py::list compute_together_fused(py::list collections, const std::string& step) {
    py::object client = current_client();
    const double after = progress_after();
    const PassLabel label(step);
    if (client.is_none()) {
        py::object bar = imported("dask.diagnostics").attr("ProgressBar")(py::arg("minimum") = after);
        bar.attr("_draw_bar") = glue::make_closure("_draw_bar(frac, elapsed)", py::none(), [label](const Args& a) {
            label.draw(py::float_(a["frac"]).cast<double>());
            return py::none();
        });
        py::object out;
        glue::with_block(bar, [&] { out = imported("dask").attr("compute")(*collections); });
        return py::list(out);
    }
    py::object futures = client.attr("compute")(collections);
    py::object distributed = imported("distributed");
    try {
        // Done within `after` seconds, or the bar shows: at once for 0 (a time-out of 0 waits without one),
        // never for an infinite delay (the engine reads no infinite time-out).
        const bool quick = !std::isfinite(after) || (after > 0 && glue::call_or(
                                            [&] {
                                                distributed.attr("wait")(futures, py::arg("timeout") = after);
                                                return true;
                                            },
                                            [&](py::error_already_set& e) {
                                                // Python 3.10's asyncio has its own TimeoutError.
                                                if (!e.matches(PyExc_TimeoutError) &&
                                                    !e.matches(imported("asyncio").attr("TimeoutError")))
                                                    throw;
                                                return false;
                                            }));
        if (!quick) show_progress(futures, label);
        return py::list(client.attr("gather")(futures));
    } catch (py::error_already_set&) {
        release_on(futures);  // Ctrl-C or a failed partition: the rest of the pass stops too
        throw;
    }
}

// A pass's step as its progress names it: the task's "label" where the module gives one, else
// its step's name in words ("region scores").
std::string step_words(const py::dict& task) {
    std::string words = glue::str_text(task.contains("label") ? task["label"] : task["step"]);
    std::replace(words.begin(), words.end(), '_', ' ');
    return words;
}

}  // namespace

// ---- what a fitted object's passes merged, kept for its next calls -------------------------

namespace {
thread_local KeptPasses* active_kept = nullptr;
// Scores kept on the workers between calls (each one float64 per row of a side): the latest two,
// a fit's two sides; a query whose passes were all merged needs none.
constexpr std::size_t kKeptScores = 2;
}  // namespace

struct KeptAccess {
    static KeptPasses* active() { return active_kept; }
    static py::dict part(const char* name) {
        py::dict store = active_kept->store_;
        if (!store.contains(name)) store[name] = py::dict();
        return store[name];
    }
    // What a pass reads, as the engine names it: its kind, the side's tables (their graph
    // names), the side's kept scores and the task (the model by its pickled state).
    static std::string key(const char* kind, const DaskSide& side, const py::dict& task) {
        return glue::str_text(imported("dask.base").attr("tokenize")(py::str(kind), side.x, side.y,
                                                                      py::str(side.scores_key), task));
    }
    // The kept scores of `key` as the workers hold them, or None.
    static py::object held(const std::string& key) {
        if (!active_kept) return py::none();
        py::dict scores = part("scores");
        return scores.contains(key) ? py::object(scores[py::str(key)]) : py::object(py::none());
    }
    // Scores a pass of this call reads: those kept before, the latest used kept longest; else
    // persisted when a pass has to run.
    static void keep_scores(const std::string& key, py::object scores) {
        py::dict held = part("scores");
        if (held.contains(key)) {
            held[py::str(key)] = held.attr("pop")(key);
            return;
        }
        active_kept->pending_[py::str(key)] = scores;
    }
    // The scores this call keeps, persisted now that a pass runs; the oldest beyond the bound let go.
    // The pass's collections `with`, built on those scores, are persisted with them in one graph
    // where no two share a name: each partition's rows are then read once, for the model and the
    // pass. The collections `with` to compute, persisted or as given.
    static py::list persist_pending(py::list with) {
        KeptPasses& k = *active_kept;
        py::dict scores = part("scores");
        py::list keys, all;
        for (auto [key, collection] : k.pending_) {
            keys.append(key);
            all.append(collection);
        }
        k.pending_.clear();
        const std::size_t n = keys.size();
        const bool together = n > 0 && one_graph(all, with);
        for (py::handle c : with) all.append(c);
        py::list persisted;
        if (together) {
            persisted = unfused([&] { return py::list(imported("dask").attr("persist")(*all)); });
        } else {
            for (std::size_t i = 0; i < n; ++i) persisted.append(unfused([&] { return all[i].attr("persist")(); }));
        }
        for (std::size_t i = 0; i < n; ++i) {
            scores[keys[i]] = persisted[i];
            k.added_.append(keys[i]);
        }
        while (py::len(scores) > kKeptScores) {
            py::object oldest = py::iter(scores).attr("__next__")();
            release_on(scores.attr("pop")(oldest));
        }
        if (!together) return with;
        py::list out;
        for (std::size_t i = n; i < persisted.size(); ++i) out.append(persisted[i]);
        return out;
    }
    static void end(KeptPasses& k) {
        k.pending_.clear();
        if (k.answered_) return;
        py::dict scores = k.store_.contains("scores") ? py::dict(k.store_["scores"]) : py::dict();
        for (py::handle key : k.added_)
            if (scores.contains(key)) release_on(scores.attr("pop")(key));
    }
};

KeptPasses::KeptPasses(py::dict store) : outer_(active_kept), store_(std::move(store)) { active_kept = this; }

KeptPasses::~KeptPasses() {
    active_kept = outer_;
    try {
        KeptAccess::end(*this);
    } catch (py::error_already_set&) {  // a lost client: nothing left to let go; the call's own error stands
    }
}

namespace {

// The kind of the kept results of passes whose partials come back one per partition.
constexpr const char* kPartials = "partials";

std::vector<std::string> sides_of(const std::vector<DaskPass>& passes) {
    std::vector<std::string> out;
    for (const DaskPass& p : passes) out.push_back(p.side.x_name);
    return out;
}

// The values of what the passes read, those an earlier call of the fitted object merged taken
// from its store; `build(i)` makes pass i's collection where it has to run.
py::list kept_or_computed(const char* kind, const std::vector<DaskPass>& passes,
                          const std::function<py::object(std::size_t)>& build, const std::string& step) {
    KeptPasses* kept = KeptAccess::active();
    const bool partials = std::string_view(kind) == kPartials;
    py::list out;
    if (!kept) {
        py::list collections;
        for (std::size_t i = 0; i < passes.size(); ++i) collections.append(build(i));
        py::list got = compute(collections, step);
        raise_if_refused(got, partials, sides_of(passes));
        return got;
    }
    py::dict done = KeptAccess::part("passes");
    std::vector<py::str> keys;
    std::vector<std::size_t> missing;
    for (const DaskPass& p : passes) {
        told_side(p.task, p.side);
        keys.emplace_back(KeptAccess::key(kind, p.side, p.task));
        if (!done.contains(keys.back())) missing.push_back(keys.size() - 1);
    }
    if (!missing.empty()) {
        py::list collections;
        for (std::size_t i : missing) collections.append(build(i));  // on the scores as this call made them
        py::list got = unfused([&] { return compute(KeptAccess::persist_pending(collections), step); });
        std::vector<std::string> sides;
        for (std::size_t i : missing) sides.push_back(passes[i].side.x_name);
        raise_if_refused(got, partials, sides);  // nothing refused is kept
        for (std::size_t j = 0; j < missing.size(); ++j) done[keys[missing[j]]] = got[j];
    }
    for (const py::str& k : keys) out.append(done[k]);
    return out;
}

// The kind of the kept results of merged passes.
constexpr const char* kMerged = "merged";

// What `count` gives of the tables x and y, kept like a pass's result.
py::list kept_value(const char* kind, py::handle x, py::handle y, const std::function<py::list()>& count) {
    if (!KeptAccess::active()) return count();
    py::dict done = KeptAccess::part("passes");
    py::str key(glue::str_text(imported("dask.base").attr("tokenize")(py::str(kind), x, y)));
    if (!done.contains(key)) done[key] = count();
    return done[key];
}

py::object mapped(const DaskSide& side, py::dict task, py::object meta, py::object beside = py::none()) {
    told_side(task, side);
    py::object fn = glue::this_module().attr("_dask_partition");
    py::object map = imported("dask.dataframe").attr("map_partitions");
    // Scores kept by an earlier call (or persisted for this one) are read where the workers hold them.
    py::object scores = side.scores;
    if (py::object held = KeptAccess::held(side.scores_key); !held.is_none()) scores = held;
    // The model goes to the tasks as one value of the pass, pickled once to name it: inside the
    // orders, every step of building the pass would pickle it again to name what it builds.
    py::object model = task.contains("model") ? py::object(task["model"]) : py::object(py::none());
    if (!model.is_none()) {
        task = task.attr("copy")();
        task["model"] = py::none();
        // A pass over kept scores alone runs no model: none is pickled for it, nor sent. A side of one
        // partition takes the model as it is: its one task reads it once, and a Dask array of one chunk
        // reading a delayed value fails to compute (the engine's fusion loses the value's key).
        if (side.kept_only)
            model = py::none();
        else if (side.npartitions != 1)
            model = imported("dask").attr("delayed")(model, py::arg("pure") = true);
    }
    // Kept scores alone: they stand in the place of x (the engine maps over its first table).
    if (side.kept_only)
        return map(fn, scores, py::none(), task, py::none(), beside, model, py::arg("align_dataframes") = false,
                   py::arg("meta") = meta);
    return map(fn, side.x, side.y, task, scores, beside, model, py::arg("align_dataframes") = false,
               py::arg("meta") = meta);
}

std::string quoted(py::handle v) { return glue::repr_text(v); }

// The partition's columns against the table's: every column there, numbers where it holds numbers.
void check_columns(py::handle x, const py::dict& task, std::int64_t number) {
    py::object types = imported("pandas").attr("api").attr("types");
    const std::string where = "partition " + std::to_string(number) + " of " + glue::str_text(task["x_name"]);
    py::list columns = task["columns"], numeric = task["numeric"];
    py::object have = x.attr("columns");
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!have.attr("__contains__")(columns[c]).cast<bool>())
            throw py::value_error(where + " has no column " + quoted(columns[c]) + ", which the first partition holds");
        py::object dtype = x[columns[c]].attr("dtype");
        const bool numbers = types.attr("is_numeric_dtype")(dtype).cast<bool>() ||
                             types.attr("is_bool_dtype")(dtype).cast<bool>();
        if (numeric[c].cast<bool>() && !numbers)
            throw py::value_error(where + " holds " + glue::str_text(py::str(dtype)) + " values in column " +
                                  quoted(columns[c]) + ", where the first partition holds numbers");
    }
}

// The model's call on a partition; an error it raises keeps its type and message and says
// where it arose (a note, as Python shows it under the message).
py::object model_call(py::handle model, const char* method, py::handle x, py::handle frame, const py::dict& task,
                      std::int64_t number) {
    try {
        // As it was fitted: its own column order by name, and no feature-name warning.
        return model.attr(method)(glue::as_fitted(model, glue::in_model_order(model, x)));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::object first = frame.attr("index")[py::int_(0)];
        glue::add_note(e.value(), "raised by the model's " + std::string(method) + " on partition " +
                                      std::to_string(number) + " of " + glue::str_text(task["x_name"]) +
                                      ", whose first row has the index label " + quoted(first));
        throw;
    }
}

}  // namespace

void raise_noted_in_partition(const Partition& p) {
    py::object error = refusal_error();
    if (error.is_none()) throw;
    glue::add_note(error, "in partition " + std::to_string(p.number) + " of " + p.x_name);
    raise_error(error);
}

py::object partition_predictions(const Partition& p) {
    const auto n = static_cast<std::int64_t>(py::len(p.x));
    if (n == 0) return py::none();
    py::object pred = model_call(p.task["model"], "predict", p.x, p.frame, p.task, p.number);
    glue::check_prediction_rows(pred, n, "the model", "rows of partition " + std::to_string(p.number));
    return pred;
}

std::string partition_response(const Partition& p) {
    return "partition " + std::to_string(p.number) + " of " + glue::str_text(p.task["y_name"]);
}

void require_known_partition_classes(const Partition& p, py::handle labels) {
    try {
        require_known_classes(p.task["model"], p.y, partition_response(p), "", labels);
    } catch (...) {
        py::object error = refusal_error();
        if (error.is_none()) throw;
        py::setattr(error, kLate, py::bool_(true));
        raise_error(error);
    }
}

Partition read_partition(py::handle x, py::handle y, py::dict task, py::handle scores, py::handle beside,
                         std::int64_t number) {
    Partition p;
    p.task = task;
    p.number = number;
    p.columns = task["columns"];
    p.as_array = task["as_array"].cast<bool>();
    p.x_name = glue::str_text(task["x_name"]);
    p.y_name = glue::str_text(task["y_name"]);
    p.per_row = task.contains("per_row") ? glue::str_text(task["per_row"]) : "";
    p.beside = py::reinterpret_borrow<py::object>(beside);
    if (task.contains("kept_only")) {  // x is the kept scores: no rows read, no model run
        p.x = p.frame = p.y = p.pred = p.proba = py::none();
        p.scores = glue::as_f64_1d(x, "scores");
        return p;
    }
    py::object frame = py::reinterpret_borrow<py::object>(x);
    check_columns(frame, task, p.number);
    // Read as it is where its columns are the told ones in order: a selection copies every row.
    py::list columns = task["columns"];
    if (!frame.attr("columns").attr("equals")(imported("pandas").attr("Index")(columns)).cast<bool>())
        frame = frame[columns];
    p.x = task["as_array"].cast<bool>() ? frame.attr("to_numpy")() : frame;
    p.frame = frame;
    const auto n = static_cast<std::int64_t>(py::len(frame));
    p.y = y.is_none() ? py::none() : py::object(glue::as_ndarray(y));
    if (!p.y.is_none() && static_cast<std::int64_t>(py::len(p.y)) != n)
        throw py::value_error(partition_response(p) + " holds " + std::to_string(py::len(p.y)) +
                              " values but partition " + std::to_string(p.number) + " of " +
                              glue::str_text(task["x_name"]) + " has " + std::to_string(n) + " rows");
    p.pred = p.proba = py::none();
    p.scores = scores.is_none() ? py::none() : py::object(glue::as_f64_1d(scores, "scores"));
    const std::string predict = task.contains("predict") ? glue::str_text(task["predict"]) : "";
    if (n > 0 && !predict.empty() && p.scores.is_none()) {  // no prediction on zero rows, nor where kept
        py::object model = task["model"];
        const std::string rows = "rows of partition " + std::to_string(p.number);
        if (predict == "every") {
            p.proba = model_call(model, "predict_proba", p.x, frame, task, p.number);
        } else if (predict != "predict") {
            p.proba = glue::column_at(model_call(model, "predict_proba", p.x, frame, task, p.number), -1);
            glue::check_prediction_rows(p.proba, n, "the model", rows, "probabilities");
        }
        if (predict != "proba") {
            p.pred = model_call(model, "predict", p.x, frame, task, p.number);
            glue::check_prediction_rows(p.pred, n, "the model", rows);
        }
    }
    return p;
}

namespace {

py::object partition_entry(const std::map<std::string, PartitionStep>& steps, const Args& a) {
    py::dict task = a["task"];
    if (!a["model"].is_none()) {  // handed apart from the orders: put back where the steps read it
        task = task.attr("copy")();
        task["model"] = a["model"];
    }
    py::object info = a["partition_info"];
    const std::int64_t number = py::isinstance<py::dict>(info) ? info["number"].cast<std::int64_t>() : 0;
    const std::string step = glue::str_text(task["step"]);
    auto it = steps.find(step);
    if (it == steps.end()) throw py::value_error("no partition step named " + quoted(py::str(step)));
    // Values one per row travel typed: only those the passes after read carry a refusal (in
    // attrs); a user's array raises it where it is computed.
    const bool per_row = task.contains("per_row"), carries = !per_row || task.contains("kept");
    py::object refused = py::none();
    for (const char* t : {"x", "y", "scores"})
        if (refused.is_none()) refused = refusal_carried(a[t]);
    py::object out;
    if (refused.is_none()) {
        try {
            out = it->second(read_partition(a["x"], a["y"], task, a["scores"], a["beside"], number));
        } catch (...) {
            py::object error = refusal_error();
            if (error.is_none()) throw;
            const int rank = refusal_rank(error);
            if (!carries) throw;
            refused = py::make_tuple(kRefused, rank, number, travelling(error));
        }
    }
    py::object pd = imported("pandas");
    if (!refused.is_none() && !carries) raise_refusal(refused);
    if (per_row)
        return refused.is_none() ? pd.attr("Series")(out, py::arg("dtype") = task["per_row"])
                                 : carrying(pd.attr("Series")(glue::list_of({py::float_(NAN)}), py::arg("dtype") = task["per_row"]), refused);
    return pd.attr("Series")(glue::list_of({refused.is_none() ? out : refused}), py::arg("dtype") = "object");
}

std::vector<std::int64_t> lengths_of(const py::object& lens) {
    std::vector<std::int64_t> out;
    for (py::handle n : py::list(lens.attr("tolist")())) out.push_back(n.cast<std::int64_t>());
    return out;
}

// One side fixed for every pass: its partitions as the engine runs them (a Parquet read merges
// its files into fewer partitions when only some columns are read, and differently for each
// choice of columns), y's rows cut to x's partitions by position where the two are cut apart.
// No row reaches this machine: the lengths of the partitions do, where the divisions do not
// show the two cut alike.
std::pair<py::object, py::object> pinned_pair(py::object x, py::object y, const std::string& x_name,
                                              const std::string& y_name, std::vector<std::int64_t>& lengths,
                                              bool cut_alike = false) {
    // Optimized under a parent, as in a pass: the reader merges its files then, and never again.
    auto pinned = [](const py::object& t) {
        py::object as_is = glue::this_module().attr("_dask_as_is");
        return t.attr("map_partitions")(as_is, py::arg("meta") = t.attr("_meta"), py::arg("enforce_metadata") = false)
            .attr("optimize")(py::arg("fuse") = false);
    };
    x = pinned(x);
    if (y.is_none()) return {x, y};
    y = pinned(y);
    const bool same_count = x.attr("npartitions").cast<std::int64_t>() == y.attr("npartitions").cast<std::int64_t>();
    if (same_count && (cut_alike || (glue::truth(x.attr("known_divisions")) && glue::truth(y.attr("known_divisions")) &&
                                     glue::eq(x.attr("divisions"), y.attr("divisions")))))
        return {x, y};
    py::object len = glue::builtin("len");
    py::list counted = kept_value("lengths", x, y, [&] {
        return compute(glue::list_of({x.attr("map_partitions")(len), y.attr("map_partitions")(len)}),
                       "rows per partition of " + x_name + " and " + y_name);
    });
    const std::vector<std::int64_t> lx = lengths_of(counted[0]), ly = lengths_of(counted[1]);
    lengths = lx;  // x's partitions stay as counted: the pass that needs them reads these
    std::int64_t nx = 0, ny = 0;
    for (std::int64_t n : lx) nx += n;
    for (std::int64_t n : ly) ny += n;
    if (nx != ny)
        throw py::value_error(y_name + " must hold one response per row of " + x_name + ": " + y_name + " has " +
                              std::to_string(ny) + " values but " + x_name + " has " + std::to_string(nx) + " rows");
    if (lx == ly) return {x, y};
    // y's rows regrouped on the workers into x's partitions, its dtype (categories, text) kept.
    py::list x_lengths, y_lengths;
    for (std::int64_t n : lx) x_lengths.append(py::int_(n));
    for (std::int64_t n : ly) y_lengths.append(py::int_(n));
    py::dict by_rows;
    by_rows[py::int_(0)] = py::tuple(x_lengths);
    // A Dask array holds no pandas extension type (text, category, nullable; the engine warns): those
    // travel as objects and take their type back below.
    py::object plain = py::isinstance(y.attr("dtype"), imported("numpy").attr("dtype")) ? y : y.attr("astype")("object");
    py::object rows = plain.attr("to_dask_array")(py::arg("lengths") = y_lengths).attr("rechunk")(by_rows);
    py::object aligned =
        unfused([&] { return imported("dask.dataframe").attr("from_dask_array")(rows, py::arg("columns") = y.attr("name")); });
    // Categories the reader leaves unknown (each Parquet file keeps its own) would make every value
    // missing: such values stay as they are.
    py::object dtype = y.attr("dtype");
    if (glue::str_text(dtype.attr("name")) == "category" && !glue::truth(y.attr("cat").attr("known"))) return {x, aligned};
    return {x, aligned.attr("astype")(dtype)};
}

// The frame a table's columns are selected from by name (table[names], table[label]), or None.
py::object selected_from(const py::object& t) {
    py::object expr = glue::attr_or_none(t, "expr");
    if (expr.is_none() || glue::type_name(expr) != "Projection") return py::none();
    py::object parent = imported("dask.dataframe.dask_expr").attr("new_collection")(expr.attr("frame"));
    return parent.attr("ndim").cast<int64_t>() == 2 ? parent : py::object(py::none());
}

// A frame of columns selected by name (table[names]) selects them on each partition as a
// step of ours, so a partition without one of them is refused naming the partition and the
// column, where pandas would only say the label is not in its index.
py::object columns_selected_here(py::object x, const std::string& x_name) {
    py::object parent = selected_from(x);
    if (parent.is_none() || x.attr("ndim").cast<int64_t>() != 2) return x;
    return parent.attr("map_partitions")(glue::this_module().attr("_dask_columns"), py::list(x.attr("columns")),
                                         py::str(x_name), py::arg("meta") = x.attr("_meta"),
                                         py::arg("enforce_metadata") = false);
}

// y selected by its label from the frame x's columns are selected from (table[names] and
// table[label], the usual split of one table) is read from that frame's partitions as x is:
// the two are cut alike, so no pass counts their rows and y is never regrouped (a reader cuts
// one column into fewer partitions than many). None where y is another table.
py::object response_beside(const py::object& x, const py::object& y, const std::string& y_name) {
    if (x.attr("ndim").cast<int64_t>() != 2 || y.attr("ndim").cast<int64_t>() != 1) return py::none();
    py::object px = selected_from(x), py_ = selected_from(y);
    if (px.is_none() || py_.is_none() || glue::str_text(px.attr("_name")) != glue::str_text(py_.attr("_name")))
        return py::none();
    py::object label = y.attr("name");
    return px.attr("map_partitions")(glue::this_module().attr("_dask_columns"), glue::list_of({label}),
                                     py::str(y_name), py::arg("meta") = y.attr("_meta").attr("to_frame")(),
                                     py::arg("enforce_metadata") = false)[label];
}

py::object select_columns(const Args& a) {
    py::object part = a["part"], have = part.attr("columns");
    py::object info = a["partition_info"];
    const std::int64_t number = py::isinstance<py::dict>(info) ? info["number"].cast<std::int64_t>() : 0;
    py::list columns = a["columns"];
    for (py::handle c : columns)
        if (!glue::truth(have.attr("__contains__")(c))) {
            // Told to the pass reading it, which names the earliest such partition.
            py::object refused = py::make_tuple(
                kRefused, 0, number,
                imported("builtins").attr("ValueError")("partition " + std::to_string(number) + " of " +
                                                        glue::str_text(a["x_name"]) + " has no column " + quoted(c) +
                                                        ", which its columns selected by name hold"));
            return carrying(part.attr("reindex")(py::arg("columns") = columns), refused);
        }
    return part[columns];
}

}  // namespace

bool any_dask(std::initializer_list<py::handle> tables) {
    for (py::handle t : tables)
        if (glue::is_dask(t)) return true;
    return false;
}

namespace {

// The side's columns and which hold numbers, read from a frame of its columns (rows or none).
void told_columns(DaskSide& s, py::handle frame) {
    py::object types = imported("pandas").attr("api").attr("types");
    s.columns = py::list(frame.attr("columns"));
    for (py::handle c : s.columns) {
        py::object dtype = frame[c].attr("dtype");
        s.numeric.append(py::bool_(types.attr("is_numeric_dtype")(dtype).cast<bool>() ||
                                   types.attr("is_bool_dtype")(dtype).cast<bool>()));
    }
}

}  // namespace

DaskSide dask_side(py::handle x_in, py::handle y_in, const std::string& x_name, const std::string& y_name) {
    DaskSide s;
    s.x_name = x_name;
    s.y_name = y_name;
    py::object dd = imported("dask.dataframe");
    py::object x = on_dask(x_in);
    // Arrays made with the engine's default chunks cut rows by bytes, so x and y differ there;
    // where both know their row chunks and lengths, y takes x's.
    py::object y_aligned = py::reinterpret_borrow<py::object>(y_in);
    if (is_array(x) && !y_in.is_none() && glue::is_dask(y_in) && is_array(y_in)) {
        py::object isnan = imported("numpy").attr("isnan"), n = x.attr("shape")[py::int_(0)];
        const bool known = !glue::truth(isnan(n)) && !glue::truth(isnan(y_in.attr("shape")[py::int_(0)]));
        if (known && glue::eq(n, y_in.attr("shape")[py::int_(0)])) {
            py::dict by_axis;
            by_axis[py::int_(0)] = x.attr("chunks")[py::int_(0)];
            y_aligned = y_in.attr("rechunk")(by_axis);
        }
    }
    if (is_array(x)) {
        const auto ndim = x.attr("ndim").cast<int64_t>();
        if (ndim != 2) throw py::value_error(glue::not_two_dimensional(x_name, ndim));
        x = unfused([&] { return dd.attr("from_dask_array")(x); });
        s.as_array = true;
    } else if (x.attr("ndim").cast<int64_t>() != 2) {
        throw py::value_error(glue::not_two_dimensional(x_name, 1));
    }
    py::object y = py::none();
    if (!y_in.is_none()) {
        y = on_dask(y_aligned);
        if (is_array(y)) y = unfused([&] { return dd.attr("from_dask_array")(y.attr("ravel")()); });
        if (y.attr("ndim").cast<int64_t>() == 2) {
            if (py::len(y.attr("columns")) != 1)
                throw py::value_error(y_name + " must hold one response per row, got " +
                                      std::to_string(py::len(y.attr("columns"))) + " columns");
            y = y[y.attr("columns")[py::int_(0)]];
        }
    }
    py::object beside = y.is_none() ? py::object(py::none()) : response_beside(x, y, y_name);
    if (!beside.is_none()) y = beside;
    x = columns_selected_here(x, x_name);
    std::tie(x, y) = pinned_pair(x, y, x_name, y_name, s.lengths, !beside.is_none());
    s.x = x;
    s.y = y;
    s.npartitions = x.attr("npartitions").cast<int64_t>();
    told_columns(s, x.attr("_meta"));
    return s;
}

DaskSide memory_side(py::handle x_in, py::handle y, const std::string& x_name, const std::string& y_name) {
    DaskSide s;
    s.x_name = x_name;
    s.y_name = y_name;
    s.in_memory = true;
    s.npartitions = 1;
    py::object x = py::reinterpret_borrow<py::object>(x_in);
    if (!glue::is_pandas(x)) {
        py::array arr = glue::as_ndarray(x);
        if (arr.ndim() != 2) throw py::value_error(glue::not_two_dimensional(x_name, arr.ndim()));
        x = imported("pandas").attr("DataFrame")(arr, py::arg("copy") = false);  // read only: no copy of the rows
        s.as_array = true;
    } else if (x.attr("ndim").cast<int64_t>() != 2) {
        throw py::value_error(glue::not_two_dimensional(x_name, 1));
    }
    s.x = x;
    s.y = py::reinterpret_borrow<py::object>(y);
    told_columns(s, x);
    return s;
}

void refuse_one_table_for_two_sides(const Args& a) {
    auto name = [&](const char* k) -> std::string {
        py::object t = a[k];
        return glue::is_dask(t) && glue::has_attr(t, "_name") ? glue::str_text(t.attr("_name")) : std::string();
    };
    for (auto [table, other] : {std::pair{"y", "x"}, std::pair{"x", "y"}}) {
        const std::string train = std::string("train_") + table, test = std::string("test_") + table;
        const std::string n = name(train.c_str());
        const std::string train_other = name((std::string("train_") + other).c_str());
        if (n.empty() || n != name(test.c_str()) || train_other == name((std::string("test_") + other).c_str()))
            continue;
        throw py::value_error(test + " is the Dask collection " + train + " is (" + n + ") while test_" + other +
                              " differs from train_" + other + ": Dask gave two tables one name (it does so for two "
                              "slices of one Arrow-backed text Series) and the test values are lost; make each "
                              "side's table from values of its own, e.g. dd.from_pandas(pd.Series(values.to_numpy(), "
                              "name=values.name))");
    }
}

void refuse_index_disagreement(py::handle x, py::handle y, const std::string& x_name, const std::string& y_name) {
    auto known = [](py::handle t) { return glue::is_dask(t) && glue::truth(glue::attr_or_none(t, "known_divisions")); };
    if (!known(x) || !known(y)) return;
    py::tuple dx = x.attr("divisions"), dy = y.attr("divisions");
    // Partitions may be cut apart (y's rows are cut to x's); the index's first and last labels may not.
    if (dx.size() == 0 || dy.size() == 0 || (glue::eq(dx[0], dy[0]) && glue::eq(dx[dx.size() - 1], dy[dy.size() - 1])))
        return;
    auto range = [](const py::tuple& d) { return glue::repr_text(d[0]) + " to " + glue::repr_text(d[d.size() - 1]); };
    throw py::value_error(x_name + " and " + y_name + " disagree on their index: " + x_name + "'s rows are labelled " +
                          range(dx) + ", " + y_name + "'s " + range(dy) + ". Dask gives two tables one name where it "
                          "reads them as one (two equal-length slices of one text Series, as label[:n] and "
                          "label[n:].reset_index(drop=True)), and " + y_name + " may then hold the other slice's rows; "
                          "make each table from values of its own, e.g. dd.from_pandas(pd.Series(values.to_numpy(), name=values.name, "
                          "index=values.index)), or give " + x_name + " and " + y_name + " one index");
}

void refuse_dates_at_the_door(const Args& a) {
    for (const char* name : {"train_x", "test_x"})
        if (py::object x = a[name]; glue::is_dask(x) || glue::is_frame(x))
            if (py::object head = dask_meta(x); glue::is_frame(head)) matrix_2d(head, name);
}

namespace {

// A dtype of text: strings, or categories that are not numbers.
bool text_dtype(py::handle dtype) {
    py::object pd = imported("pandas");
    if (py::isinstance(dtype, pd.attr("CategoricalDtype"))) {
        py::object kind = dtype.attr("categories").attr("dtype");
        return !glue::truth(pd.attr("api").attr("types").attr("is_numeric_dtype")(kind)) &&
               !glue::truth(pd.attr("api").attr("types").attr("is_bool_dtype")(kind));
    }
    return py::isinstance(dtype, pd.attr("StringDtype"));
}

}  // namespace

void refuse_text_at_the_door(py::handle x, const std::string& name) {
    if (!glue::is_dask(x) || is_array(x) || !glue::has_attr(x, "columns")) return;
    py::object table = py::reinterpret_borrow<py::object>(x), meta = table.attr("_meta");
    py::list columns(meta.attr("columns"));
    const auto parts = table.attr("npartitions").cast<std::int64_t>();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!text_dtype(meta[columns[c]].attr("dtype"))) continue;
        const std::string what = name + " column " + std::to_string(c) + " (" + glue::name_text(columns[c]) + ")";
        py::object column = table[columns[c]];
        std::int64_t before = 0;
        for (std::int64_t p = 0; p < parts; ++p) {
            py::object part = compute(glue::list_of({column.attr("partitions")[py::int_(p)]}), "the values of " + what)[0];
            if (const auto at = glue::first_non_number_at(part)) {
                // Memory's words: the row, or its position and label where the label is another number.
                const std::int64_t row = before + at->row;
                py::object label = part.attr("index")[py::int_(at->row)];
                const std::string where = glue::eq(label, py::int_(row))
                                              ? "row " + std::to_string(row)
                                              : "position " + std::to_string(row) + " (label " +
                                                    (PyUnicode_Check(label.ptr()) ? glue::name_text(label)
                                                                                  : glue::str_text(label)) + ")";
                throw py::value_error(what + " must hold numbers: " + where + " holds " + at->said);
            }
            before += static_cast<std::int64_t>(py::len(part));
        }
    }
}

py::object dask_meta(py::handle t) {
    // A table in memory beside Dask ones: its columns, no rows.
    if (!glue::is_dask(t))
        return (glue::is_pandas(t) ? py::object(t.attr("iloc")) : imported("numpy").attr("asarray")(t))[py::slice(0, 0, 1)];
    py::object meta = t.attr("_meta");
    if (!is_array(t)) return meta;
    // An array's meta is (0, 0): its width is read from its shape.
    py::tuple shape = t.attr("shape");
    if (shape.size() == 2) return imported("numpy").attr("empty")(py::make_tuple(0, shape[1]));
    return imported("numpy").attr("asarray")(meta);
}

std::string dask_evidence(py::handle t) {
    py::object token = glue::has_attr(t, "__dask_tokenize__") ? t.attr("__dask_tokenize__")() : t.attr("name");
    py::object parts = glue::has_attr(t, "npartitions") ? t.attr("npartitions") : py::object(t.attr("numblocks"));
    return "dask " + glue::str_text(py::str(token)) + " " + glue::str_text(py::str(parts));
}

namespace {

// Partials and per-row values travel as objects: Dask must not make them text, as it makes a
// column of objects by default.
struct NoText {
    py::object setting;
    NoText() {
        py::dict no_text;
        no_text["dataframe.convert-string"] = py::bool_(false);
        setting = imported("dask").attr("config").attr("set")(no_text);
        setting.attr("__enter__")();
    }
    ~NoText() {
        try {
            setting.attr("__exit__")(py::none(), py::none(), py::none());
        } catch (py::error_already_set&) {  // nothing to undo then; the pending error is the one to see
        }
    }
    NoText(const NoText&) = delete;
    NoText& operator=(const NoText&) = delete;
};

}  // namespace

// The passes' step named for the progress line: "regions of train_x and test_x",
// "scores of test_x, bins of train_x".
static std::string steps_text(const std::vector<DaskPass>& passes) {
    std::vector<std::pair<std::string, std::string>> named;  // a step's words, the sides it reads
    for (const DaskPass& p : passes) {
        const std::string words = step_words(p.task);
        auto same = std::find_if(named.begin(), named.end(), [&](const auto& n) { return n.first == words; });
        if (same == named.end())
            named.emplace_back(words, p.side.x_name);
        else if (same->second.find(p.side.x_name) == std::string::npos)
            same->second += " and " + p.side.x_name;
    }
    std::string steps;
    for (const auto& [words, sides] : named) steps += (steps.empty() ? "" : ", ") + words + " of " + sides;
    return steps;
}

std::vector<py::list> partition_results(const std::vector<DaskPass>& passes) {
    NoText no_text;
    py::object meta = imported("pandas").attr("Series")(py::list(), py::arg("dtype") = "object");
    auto build = [&](std::size_t i) { return mapped(passes[i].side, passes[i].task, meta); };
    std::vector<py::list> out;
    for (py::handle series : kept_or_computed(kPartials, passes, build, steps_text(passes)))
        out.emplace_back(series.attr("tolist")());
    return out;
}

py::list partition_results(const DaskSide& side, py::dict task) { return partition_results({{side, task}})[0]; }

void keep_merged(const DaskSide& side, py::dict task, py::object merged) {
    if (side.in_memory || !KeptAccess::active()) return;
    told_side(task, side);
    KeptAccess::part("passes")[py::str(KeptAccess::key(kMerged, side, task))] = std::move(merged);
}

std::vector<py::object> merged_results(const std::vector<DaskPass>& passes) {
    NoText no_text;
    py::object meta = imported("pandas").attr("Series")(py::list(), py::arg("dtype") = "object");
    py::object m = py::reinterpret_borrow<py::object>(glue::this_module());
    const std::int64_t merge_every = dask_count_setting("merge-every", kMergeEvery, 2);
    auto build = [&](std::size_t i) {
        const DaskPass& p = passes[i];
        py::dict named;
        named["pass_name"] = p.task["step"];
        // Neighbouring partitions merge first, so the merged partial keeps the rows' order.
        return mapped(p.side, p.task, meta)
            .attr("reduction")(m.attr("_dask_as_is"), py::arg("combine") = m.attr("_dask_merge"),
                               py::arg("aggregate") = m.attr("_dask_merged"), py::arg("combine_kwargs") = named,
                               py::arg("aggregate_kwargs") = named, py::arg("split_every") = merge_every,
                               py::arg("meta") = meta);
    };
    std::vector<py::object> out;
    for (py::handle v : kept_or_computed(kMerged, passes, build, steps_text(passes)))
        out.push_back(py::reinterpret_borrow<py::object>(v));
    return out;
}

std::vector<py::list> partition_results_beside(const DaskSide& side, py::dict task,
                                               const std::vector<py::object>& besides) {
    std::vector<py::list> out;
    if (besides.empty()) return out;
    NoText no_text;
    py::object meta = imported("pandas").attr("Series")(py::list(), py::arg("dtype") = "object");
    py::list each;
    for (const py::object& b : besides) each.append(mapped(side, task, meta, b));
    // One collection: the side's rows are one table in it, read by every pair.
    py::object all = imported("dask.dataframe").attr("concat")(each);
    py::list flat(compute_together(glue::list_of({all}), step_words(task) + " of " + side.x_name)[0].attr("tolist")());
    raise_if_refused(glue::list_of({flat}), true);
    const auto n = static_cast<std::size_t>(side.npartitions);
    if (flat.size() != n * besides.size())
        throw std::runtime_error("a pass over pairs of partitions gave " + std::to_string(flat.size()) +
                                 " partials for " + std::to_string(n * besides.size()) + " pairs");
    for (std::size_t b = 0; b < besides.size(); ++b) {
        py::list one;
        for (std::size_t i = 0; i < n; ++i) one.append(flat[b * n + i]);
        out.push_back(one);
    }
    return out;
}

std::vector<py::object> partitions_of(const DaskSide& side) {
    std::vector<py::object> out;
    for (py::handle d : side.x.attr("to_delayed")()) out.push_back(py::reinterpret_borrow<py::object>(d));
    return out;
}

py::object per_row_array(const DaskSide& side, py::dict task, const std::vector<std::int64_t>& lengths,
                         const std::string& dtype) {
    NoText no_text;
    task["per_row"] = py::str(dtype);
    py::object meta = imported("pandas").attr("Series")(py::list(), py::arg("dtype") = dtype);
    py::list ls;
    for (std::int64_t n : lengths) ls.append(py::int_(n));
    return mapped(side, task, meta).attr("to_dask_array")(py::arg("lengths") = ls);
}

py::object per_row_matrix(const DaskSide& side, py::dict task, const std::vector<std::int64_t>& lengths,
                          std::int64_t width) {
    std::vector<std::int64_t> values;
    py::list rows;
    for (std::int64_t n : lengths) {
        values.push_back(n * width);
        rows.append(py::int_(n));
    }
    // Each partition's values folded into its rows by a callable that travels by name.
    py::object fold = imported("operator").attr("methodcaller")("reshape", -1, width);
    return per_row_array(side, task, values)
        .attr("map_blocks")(fold, py::arg("chunks") = py::make_tuple(py::tuple(rows), py::make_tuple(width)),
                            py::arg("new_axis") = 1, py::arg("dtype") = "float64");
}

void cancel_kept(const DaskSide& side) {
    if (side.scores.is_none()) return;
    if (!current_client().is_none()) release_on(side.scores);
}

DaskSide kept_only(const DaskSide& side) {
    DaskSide out = side;
    out.kept_only = !side.in_memory && !side.scores.is_none();
    return out;
}

DaskSide with_kept_scores(const DaskSide& side, py::dict task, py::object known_by) {
    NoText no_text;
    task["per_row"] = py::str("float64");
    task["kept"] = py::bool_(true);  // read by passes: a refusal travels with the scores
    py::object meta = imported("pandas").attr("Series")(py::list(), py::arg("dtype") = "float64");
    DaskSide kept = side;
    py::object scores = mapped(side, task, meta);
    py::dict known = known_by.is_none() ? task : py::dict(known_by);
    told_side(known, side);
    known["per_row"] = task["per_row"];
    kept.scores_key = KeptAccess::key("scores", side, known);
    if (!KeptAccess::active()) {
        kept.scores = unfused([&] { return scores.attr("persist")(); });
        return kept;
    }
    // Kept by an earlier call, or persisted when this call's first pass has to run: a call whose
    // passes were all merged before runs nothing on the rows.
    kept.scores = scores;
    KeptAccess::keep_scores(kept.scores_key, scores);
    return kept;
}

std::string DaskSample::note(const std::string& what) const {
    if (!sampled()) return "";
    auto grouped = [](std::int64_t v) { return glue::str_text(glue::builtin("format")(py::int_(v), ",")); };
    return "a random sample of " + grouped(drawn) + " of " + grouped(rows) + " " + what;
}

DaskSample bounded_sample(py::list arrays, std::int64_t k) {
    DaskSample out;
    if (arrays.empty()) return out;
    py::object np = imported("numpy");
    if (!glue::is_dask(arrays[0])) {
        for (py::handle a : arrays) out.values.append(np.attr("asarray")(a));
        out.rows = out.drawn = static_cast<std::int64_t>(py::len(out.values[0]));
        return out;
    }
    for (std::size_t i = 0; i < arrays.size(); ++i)
        if (glue::has_attr(arrays[i], "to_dask_array"))  // a Series: each read with its own lengths
            arrays[i] = arrays[i].attr("to_dask_array")(py::arg("lengths") = true);
    py::object first = arrays[0];
    if (glue::truth(imported("numpy").attr("isnan")(first.attr("shape")[py::int_(0)])))
        first.attr("compute_chunk_sizes")();
    out.rows = first.attr("shape")[py::int_(0)].cast<std::int64_t>();
    py::list picked;
    if (out.rows <= k) {
        for (py::handle a : arrays) picked.append(a);
        out.drawn = out.rows;
    } else {
        py::object rng = imported("numpy").attr("random").attr("default_rng")(0);
        py::object at = imported("numpy").attr("sort")(rng.attr("choice")(out.rows, k, py::arg("replace") = false));
        for (py::handle a : arrays) picked.append(a[at]);
        out.drawn = k;
    }
    for (py::handle v : compute(picked, "a sample of rows")) out.values.append(imported("numpy").attr("asarray")(v));
    return out;
}

py::object pinned_columns(py::object frame, py::list columns) {
    py::object picked = frame[columns];
    py::object copy = imported("pandas").attr("DataFrame").attr("copy");
    return picked.attr("map_partitions")(copy, py::arg("deep") = false, py::arg("meta") = picked.attr("_meta"),
                                         py::arg("enforce_metadata") = false)
        .attr("optimize")(py::arg("fuse") = false);
}

SampledFrame bounded_frame(py::object frame, py::list columns, std::int64_t k) {
    if (!glue::is_dask(frame)) {
        const auto rows = static_cast<std::int64_t>(py::len(frame));
        return {frame, {py::list(), rows, rows}};
    }
    frame = pinned_columns(frame, columns);
    py::list lengths, arrays;
    for (std::int64_t n : partition_lengths(frame)) lengths.append(n);
    py::object numeric = imported("pandas").attr("api").attr("types").attr("is_numeric_dtype");
    for (py::handle c : columns) {
        py::object column = frame[c];
        // A Dask array holds no pandas text type (and warns when it is asked to): texts as objects.
        if (!glue::truth(numeric(column.attr("dtype")))) column = column.attr("astype")("object");
        arrays.append(column.attr("to_dask_array")(py::arg("lengths") = lengths));
    }
    SampledFrame out{py::none(), bounded_sample(arrays, k)};
    py::dict named;
    for (std::size_t i = 0; i < columns.size(); ++i) named[columns[i]] = out.sample.values[i];
    out.frame = imported("pandas").attr("DataFrame")(named);
    return out;
}

std::vector<std::int64_t> partition_lengths(py::handle frame) {
    std::vector<std::int64_t> out;
    py::list computed = compute(glue::list_of({frame.attr("map_partitions")(glue::builtin("len"))}), "rows per partition");
    for (py::handle n : py::list(computed[0].attr("tolist")())) out.push_back(n.cast<std::int64_t>());
    return out;
}

std::vector<std::int64_t> side_lengths(const DaskSide& side) {
    return side.lengths.empty() ? partition_lengths(side.x) : side.lengths;
}

void register_dask_partition(py::module_& m, std::map<std::string, PartitionStep> steps,
                             std::map<std::string, PartialMerge> merges) {
    auto held = std::make_shared<const std::map<std::string, PartitionStep>>(std::move(steps));
    glue::def_function(m, "_dask_partition(x, y, task, scores=None, beside=None, model: Any = None, partition_info=None)",
                       [held](const Args& a) { return partition_entry(*held, a); });
    glue::def_function(m, "_dask_as_is(part)", [](const Args& a) { return a["part"]; });
    glue::def_function(m, "_dask_columns(part, columns, x_name, partition_info=None)", select_columns);
    if (merges.empty()) return;
    auto merging = std::make_shared<const std::map<std::string, PartialMerge>>(std::move(merges));
    // A group of neighbouring partials (a frame of one column, earlier rows first) merged into one.
    auto merge = [merging](const Args& a) {
        const std::string name = glue::str_text(a["pass_name"]);
        auto it = merging->find(name);
        if (it == merging->end()) throw py::value_error("no merge of partials named " + quoted(py::str(name)));
        py::object column = a["parts"].attr("iloc")[py::make_tuple(glue::full_slice(), 0)];
        std::vector<py::object> parts;
        for (py::handle v : py::list(column.attr("tolist")())) parts.push_back(py::reinterpret_borrow<py::object>(v));
        if (py::object refused = earliest_refusal(parts); !refused.is_none()) return refused;
        return it->second(parts);
    };
    glue::def_function(m, "_dask_merge(parts: Any, pass_name: str)", [merge](const Args& a) {
        return imported("pandas").attr("Series")(glue::list_of({merge(a)}), py::arg("dtype") = "object");
    });
    glue::def_function(m, "_dask_merged(parts: Any, pass_name: str)", merge);
}

}  // namespace orvex::shared
