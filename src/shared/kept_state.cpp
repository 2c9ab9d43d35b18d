#include "shared/kept_state.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/py.hpp"
#include "glue/signals.hpp"
#include "orvex/core/digest.hpp"
#include "shared/table_digest.hpp"

namespace orvex::shared {

namespace {

constexpr const char* kRuns = "_kept_runs";

// Stores the run's record (a new dict) in a new dict of the object's runs: a shallow copy of
// the object shares the runs it was copied with, never a record written since. The dict
// is made on first use as the first entry of the object's __dict__, so that the
// attributes its methods write keep their order after it.
void put_run(py::handle self, const char* name, py::dict record) {
    py::dict d = self.attr("__dict__");
    if (!d.contains(kRuns)) {
        py::dict rest = glue::checked_call(PyDict_Copy(d.ptr()));
        d.clear();
        d[kRuns] = py::dict();
        for (auto item : rest) d[item.first] = item.second;
    }
    py::dict runs = glue::checked_call(PyDict_Copy(py::object(d[kRuns]).ptr()));
    runs[name] = record;
    d[kRuns] = runs;
}

// A run's record: its evidence, the calls that repeat it and the marks of the inputs the
// object holds (None for a run whose inputs live elsewhere).
py::dict new_record(py::handle evidence, py::list calls, py::handle held) {
    py::dict record;
    record["evidence"] = evidence;
    record["calls"] = calls;
    record["held"] = held;
    return record;
}

// The digest of the tables' content (a Python int).
py::object tables_digest(py::handle tables) {
    uint64_t h = digest_text("tables");
    for (py::handle t : tables) {
        py::object d = table_digest(t);
        if (d.is_none()) return py::none();
        h = core::digest_join(h, d.cast<uint64_t>());
    }
    return py::int_(h);
}

py::object tables_digest(std::initializer_list<py::handle> tables) {
    py::list l;
    for (py::handle t : tables) l.append(t);
    return tables_digest(l);
}

// (model digest, tables digest).
py::tuple evidence_of(py::handle model, py::handle tables) { return py::make_tuple(state_digest(model), tables); }

// The kept evidence with the model's digest taken again (after our own calls of the model).
py::tuple evidence_after(py::handle kept, py::handle model) {
    return py::make_tuple(state_digest(model), py::tuple(py::reinterpret_borrow<py::object>(kept))[1]);
}

// Whether two evidences are the same and both complete (an unreadable model never holds).
bool evidence_holds(py::handle kept, py::handle now) {
    if (!py::isinstance<py::tuple>(kept) || !py::isinstance<py::tuple>(now)) return false;
    py::tuple k = py::reinterpret_borrow<py::tuple>(kept), n = py::reinterpret_borrow<py::tuple>(now);
    if (k.size() != 2 || n.size() != 2) return false;
    for (std::size_t i = 0; i < 2; ++i)
        if (k[i].is_none() || n[i].is_none() || !glue::eq(k[i], n[i])) return false;
    return true;
}

// ---- what a class holds of its inputs -------------------------------------------------
// A mark is (true, identity_of(the object)) for an attribute compared by identity,
// (false, its digest) for one compared by content.

// The names of the inputs the object may hold as attributes: the run's keywords, then
// its class's constructor parameters.
std::vector<py::object> input_names(py::handle self, py::handle call) {
    std::vector<py::object> names;
    for (auto item : py::dict(call[py::int_(1)])) names.push_back(py::reinterpret_borrow<py::object>(item.first));
    py::object signature = glue::attr_or_none(py::type::of(self), "__signature__");
    if (!signature.is_none())
        for (py::handle name : signature.attr("parameters")) names.push_back(py::reinterpret_borrow<py::object>(name));
    return names;
}

// The object, then for a dict (models by name) each key and the object under it.
py::list identity_of(py::handle value) {
    py::list out;
    out.append(value);
    if (py::isinstance<py::dict>(value)) {
        for (auto item : py::reinterpret_borrow<py::dict>(value)) {
            out.append(item.first);
            out.append(item.second);
        }
    }
    return out;
}

// Objects the same ones, keys equal.
bool same_identity(const py::list& a, const py::list& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 2 == 1 ? !glue::eq(a[i], b[i]) : !a[i].is(b[i])) return false;
    return true;
}

// The marks of the inputs the object holds now: the model (the object itself, not only its
// state) and a table held as the run's call gave it (its content is in the evidence) by
// identity, anything else by its digest.
py::dict held_marks(py::handle self, py::handle call, const char* model_attr) {
    py::dict d = self.attr("__dict__"), given = call[py::int_(1)], marks;
    for (const py::object& name : input_names(self, call)) {
        if (marks.contains(name) || !d.contains(name)) continue;
        py::object value = d[name];
        const bool as_given = given.contains(name) && py::object(given[name]).is(value);
        const bool by_identity = as_given || glue::eq(name, py::str(model_attr));
        py::object mark = by_identity ? py::object(identity_of(value)) : table_digest(value);
        marks[name] = py::make_tuple(by_identity, mark);
    }
    return marks;
}

// The names of the marked attributes the object no longer holds as marked (a digest that
// cannot be taken never holds, as for a model).
std::vector<py::object> moved_inputs(py::handle self, py::handle held) {
    std::vector<py::object> moved;
    if (!py::isinstance<py::dict>(held)) return moved;
    py::dict d = self.attr("__dict__");
    for (auto item : py::reinterpret_borrow<py::dict>(held)) {
        py::tuple mark = py::reinterpret_borrow<py::tuple>(item.second);
        bool holds = d.contains(item.first);
        if (holds && glue::truth(mark[0])) {
            holds = same_identity(identity_of(d[item.first]), py::list(mark[1]));
        } else if (holds) {
            py::object now = table_digest(d[item.first]);
            holds = !now.is_none() && !mark[1].is_none() && glue::eq(now, mark[1]);
        }
        if (!holds) moved.push_back(py::reinterpret_borrow<py::object>(item.first));
    }
    return moved;
}

// The run's first call with each moved input the object holds and the call takes set to
// the object's value: an input assigned since answers as an object built now with it.
py::tuple call_with(py::handle self, py::handle call, const std::vector<py::object>& moved) {
    py::dict kw = glue::checked_call(PyDict_Copy(py::object(call[py::int_(1)]).ptr()));
    py::dict d = self.attr("__dict__");
    for (const py::object& name : moved)
        if (kw.contains(name) && d.contains(name)) kw[name] = d[name];
    return py::make_tuple(call[py::int_(0)], kw);
}

// Why a repeated run failed where its method was not called: the inputs assigned since.
std::string moved_note(py::handle call, const std::vector<py::object>& moved) {
    std::string names;
    for (const py::object& name : moved) names += (names.empty() ? "" : ", ") + glue::str_text(name);
    const std::string method = glue::str_text(call[py::int_(0)]);
    return "(" + method + " was repeated with " + names + " as assigned to the object since it ran; call " +
           method + " again with inputs that go together)";
}

// The run's record (a dict with "evidence", "calls" and "held"), or None.
py::object run_record(py::handle self, const char* name) {
    py::dict d = self.attr("__dict__");
    if (!d.contains(kRuns)) return py::none();
    py::dict runs = d[kRuns];
    return runs.contains(name) ? py::object(runs[name]) : py::object(py::none());
}

// A call is (method name, keywords), made on the object when replayed.
// Records a run: its evidence and the call that repeats it.
void keep_run(py::handle self, const char* name, py::handle evidence, py::object call, py::handle held) {
    put_run(self, name, new_record(evidence, glue::list_of({call}), held));
}

// Adds a step to the run's calls (a step of that method replaces the earlier one).
void keep_step(py::handle self, const char* name, py::object call) {
    py::object record = run_record(self, name);
    if (record.is_none()) return;
    py::list calls;
    py::object step_name = call[py::int_(0)];
    bool replaced = false;
    for (py::handle c : py::list(record["calls"])) {
        const bool same = calls.size() > 0 && glue::eq(c[py::int_(0)], step_name);
        calls.append(same ? call : py::reinterpret_borrow<py::object>(c));
        replaced = replaced || same;
    }
    if (!replaced) calls.append(call);
    put_run(self, name, new_record(record["evidence"], calls, record.attr("get")("held")));
}

// Whether the object's attribute now holds a table of the content of `given` (both digests taken).
bool same_content(py::handle now, py::handle given) {
    py::object a = table_digest(now), b = table_digest(given);
    return !a.is_none() && !b.is_none() && glue::eq(a, b);
}

// A table the run's call was given, held as given, that the object now holds another
// object in place of: the run's call takes the object held now and its mark follows it,
// so that the evidence (read from the call's tables) says whether its content moved. An
// equal copy assigned back then repeats nothing. The same holds where the run held what it
// made of the table (marked by content) and the object now holds a table of the given one's
// content: the call takes it, and the mark is taken again after `follow` (in `by_content`).
// The rest stay moved. The record is
// returned with the call and marks so changed (the same record when nothing was taken).
py::dict take_assigned_tables(py::handle self, py::dict rec, std::vector<py::object>& moved,
                              std::vector<std::pair<py::object, py::object>>& taken,
                              std::vector<py::object>& by_content) {
    py::object held = rec.attr("get")("held");
    py::list calls = glue::checked_call(PySequence_List(py::object(rec["calls"]).ptr()));
    if (moved.empty() || !py::isinstance<py::dict>(held) || calls.empty()) return rec;
    py::dict kw = glue::checked_call(PyDict_Copy(py::object(calls[0][py::int_(1)]).ptr()));
    py::dict marks = glue::checked_call(PyDict_Copy(held.ptr()));
    py::dict d = self.attr("__dict__");
    std::vector<py::object> rest;
    for (const py::object& name : moved) {
        const bool as_given = kw.contains(name) && d.contains(name) && marks.contains(name) &&
                              glue::truth(py::tuple(marks[name])[0]) && py::object(kw[name]).is(
                                  py::list(py::tuple(marks[name])[1])[0]);
        const bool copy_of_given = !as_given && kw.contains(name) && d.contains(name) && marks.contains(name) &&
                                   !glue::truth(py::tuple(marks[name])[0]) && same_content(d[name], kw[name]);
        if (!as_given && !copy_of_given) {
            rest.push_back(name);
            continue;
        }
        py::object now = d[name];
        taken.emplace_back(py::object(kw[name]), now);
        kw[name] = now;
        if (as_given)
            marks[name] = py::make_tuple(true, identity_of(now));
        else
            by_content.push_back(name);
    }
    if (taken.empty()) return rec;
    moved = std::move(rest);
    calls[0] = py::make_tuple(calls[0][py::int_(0)], kw);
    return new_record(rec["evidence"], calls, marks);
}

// The keyword under which the call holds the table `t`.
py::object taken_name(py::handle call, py::handle t) {
    for (auto item : py::dict(call[py::int_(1)]))
        if (item.second.is(t)) return py::reinterpret_borrow<py::object>(item.first);
    return py::str("a table");
}

// Compares the run's evidence now (`now(record)`) and the inputs the object holds with the
// kept ones; when they differ, repeats the run's calls, the first with the inputs assigned
// since. True when it repeated. A run never recorded holds.
bool refresh_run(py::handle self, const char* name, const std::function<py::tuple(py::dict)>& now,
                 const TableFollow& follow = {}) {
    py::object record = run_record(self, name);
    if (record.is_none()) return false;
    py::dict rec = record;
    std::vector<py::object> moved = moved_inputs(self, rec.attr("get")("held"));
    std::vector<std::pair<py::object, py::object>> taken;
    std::vector<py::object> by_content;
    rec = take_assigned_tables(self, rec, moved, taken, by_content);
    if (moved.empty() && evidence_holds(rec["evidence"], now(rec))) {
        if (!taken.empty()) {
            put_run(self, name, rec);
            if (follow)
                for (const auto& [old, table] : taken) follow(self, old, table);
            if (!by_content.empty()) {
                // What the object holds after the follow, marked by content as the run marked it.
                py::dict marks = rec["held"], d = self.attr("__dict__");
                for (const py::object& n : by_content)
                    if (d.contains(n)) marks[n] = py::make_tuple(false, table_digest(d[n]));
            }
        }
        return false;
    }
    // Each call is (method name, keywords); the run's own call records the run afresh.
    py::list calls = glue::checked_call(PySequence_List(py::object(rec["calls"]).ptr()));
    if (!calls.empty()) calls[0] = call_with(self, calls[0], moved);
    try {
        for (py::handle call : calls)
            self.attr(py::str(call[py::int_(0)]))(**py::dict(call[py::int_(1)]));
    } catch (py::error_already_set& e) {
        // The error stands as it is; a note says why a method that was not called ran.
        // The tables taken as assigned were moved inputs too.
        std::vector<py::object> assigned;
        for (const auto& t : taken) assigned.push_back(taken_name(calls[0], t.second));
        assigned.insert(assigned.end(), moved.begin(), moved.end());
        if (!assigned.empty() && e.matches(PyExc_Exception))
            glue::add_note(e.value(), moved_note(calls[0], assigned));
        throw;
    }
    return true;
}

// Takes the model's digest again into the run's evidence (after a view called the model).
void note_run_model(py::handle self, const char* name, py::handle model) {
    py::object record = run_record(self, name);
    if (record.is_none()) return;
    put_run(self, name,
            new_record(evidence_after(record["evidence"], model), record["calls"], record.attr("get")("held")));
}

py::tuple call_of(const char* method, const glue::Args& a) { return py::make_tuple(py::str(method), a.named()); }

// A class's run: its model as self.<model_attr> is now, its tables the run's arguments.
RunSources class_sources(const char* model_attr, TableFollow follow = {}) {
    return {.evidence =
                [model_attr](py::handle self, py::handle call) {
                    py::dict kw = call[py::int_(1)];
                    return evidence_of(self.attr(model_attr), tables_digest(kw.attr("values")()));
                },
            .model = [model_attr](py::handle self) { return self.attr(model_attr); },
            .held = [model_attr](py::handle self, py::handle call) { return held_marks(self, call, model_attr); },
            .follow = std::move(follow)};
}

}  // namespace

glue::Impl kept_run(const char* run, const char* method, glue::Impl impl, RunSources sources) {
    return [run, method, impl = std::move(impl), sources = std::move(sources)](const glue::Args& a) {
        py::object out = impl(a);
        py::object self = a.self();
        py::tuple call = call_of(method, a);
        py::object held = sources.held ? py::object(sources.held(self, call)) : py::object(py::none());
        keep_run(self, run, sources.evidence(self, call), call, held);
        return out;
    };
}

namespace {

// Set by a view that answered from what was kept, without calling the model (per thread; each
// view keeps the flag of the view around it).
thread_local bool view_left_model = false;

}  // namespace

void view_called_no_model() { view_left_model = true; }

glue::Impl kept_run_view(const char* run, glue::Impl view, RunSources sources) {
    return [run, view = std::move(view), sources = std::move(sources)](const glue::Args& a) {
        py::object self = a.self();
        refresh_run(
            self, run, [&](py::dict rec) { return sources.evidence(self, py::list(rec["calls"])[0]); },
            sources.follow);
        const bool outer = std::exchange(view_left_model, false);
        py::object out;
        try {
            out = view(a);
        } catch (...) {
            view_left_model = outer;
            throw;
        }
        // A view that did not call the model leaves its digest as the check just took it.
        const bool untouched = std::exchange(view_left_model, outer);
        if (!untouched) note_run_model(self, run, sources.model(self));
        return out;
    };
}

namespace {

// The pipelines of self.model as the experiment holds them now (None for a name it does not hold).
std::vector<py::object> pipelines_of(py::handle self) {
    py::object registered = self.attr("experiment").attr("registered_pipeline");
    py::object model = self.attr("model");
    std::vector<py::object> out;
    if (py::isinstance<py::list>(model) || py::isinstance<py::tuple>(model)) {
        for (py::handle name : model) out.push_back(registered.attr("get")(name));
    } else {
        out.push_back(registered.attr("get")(model));
    }
    return out;
}

// The estimators of the pipelines, a list; None when a name is not registered.
py::object experiment_model(py::handle self) {
    py::list models;
    for (const py::object& pipe : pipelines_of(self)) {
        if (pipe.is_none()) return py::none();
        models.append(pipe.attr("estimator"));
    }
    return models;
}

}  // namespace

RunSources experiment_sources() {
    return {.evidence =
                [](py::handle self, py::handle) {
                    py::object experiment = self.attr("experiment");
                    py::object data = experiment.attr("data");
                    py::list tables = glue::list_of({glue::attr_or_none(data, "x"), glue::attr_or_none(data, "y"),
                                                     glue::attr_or_none(experiment, "tr_idx"),
                                                     glue::attr_or_none(experiment, "te_idx")});
                    for (const py::object& pipe : pipelines_of(self)) {
                        tables.append(glue::attr_or_none(pipe, "tr_idx"));
                        tables.append(glue::attr_or_none(pipe, "te_idx"));
                    }
                    py::object model = experiment_model(self);
                    py::object digest = model.is_none() ? py::object(py::none()) : state_digest(model);
                    return py::make_tuple(digest, tables_digest(tables));
                },
            .model = experiment_model};
}

namespace {

std::string interpretation_run(py::handle model) { return "ravivedir_single:" + glue::repr_text(model); }

// The evidence of the experiment's interpretation of `model`: its estimator as registered
// now (none when the name is not registered) and the experiment's data and split.
py::tuple interpretation_evidence(py::handle experiment, py::handle model) {
    py::object pipe = experiment.attr("registered_pipeline").attr("get")(model);
    py::object data = experiment.attr("data");
    py::object tables = tables_digest({glue::attr_or_none(data, "x"), glue::attr_or_none(data, "y"),
                                       glue::attr_or_none(experiment, "tr_idx"),
                                       glue::attr_or_none(experiment, "te_idx"), glue::attr_or_none(pipe, "tr_idx"),
                                       glue::attr_or_none(pipe, "te_idx")});
    return py::make_tuple(pipe.is_none() ? py::object(py::none()) : state_digest(pipe.attr("estimator")), tables);
}

}  // namespace

glue::Impl kept_interpretation(glue::Impl ravivedir_single) {
    return [impl = std::move(ravivedir_single)](const glue::Args& a) {
        py::object out = impl(a);
        py::object self = a.self(), model = a["model"];
        keep_run(self, interpretation_run(model).c_str(), interpretation_evidence(self, model),
                 py::make_tuple(py::str("ravivedir_single"), a.named()), py::none());
        return out;
    };
}

void refresh_interpretation(py::handle experiment, py::handle model) {
    refresh_run(experiment, interpretation_run(model).c_str(),
                [&](py::dict) { return interpretation_evidence(experiment, model); });
}

glue::Impl kept_fit(const char* method, glue::Impl fit, const char* model_attr) {
    return kept_run("fit", method, std::move(fit), class_sources(model_attr));
}

glue::Impl kept_view(glue::Impl view, const char* model_attr, TableFollow follow) {
    return kept_run_view("fit", std::move(view), class_sources(model_attr, std::move(follow)));
}

glue::Impl kept_step(const char* method, glue::Impl step, const char* model_attr) {
    return [method, step = kept_view(std::move(step), model_attr)](const glue::Args& a) {
        py::object out = step(a);
        keep_step(a.self(), "fit", call_of(method, a));
        return out;
    };
}

// ---- a facade's predictions --------------------------------------------------------

namespace {

const char* side_key(bool test) { return test ? "test" : "train"; }

}  // namespace

py::dict new_prediction_store() { return py::dict(); }

py::object prediction_store_of(py::handle diagnoser, py::handle estimator, py::handle train_x, py::handle test_x) {
    if (!glue::has_attr(diagnoser, "_predictions")) return py::none();
    py::object store = diagnoser.attr("_predictions");
    if (!py::isinstance<py::dict>(store)) return py::none();
    py::dict d = py::reinterpret_borrow<py::dict>(store);
    auto holds = [&](const char* key, py::handle obj) {
        return d.contains(key) && py::object(d[key]).ptr() == obj.ptr();
    };
    if (!(holds("estimator", estimator) && holds("train_x", train_x) && holds("test_x", test_x))) {
        d.clear();
        d["estimator"] = estimator;
        d["train_x"] = train_x;
        d["test_x"] = test_x;
    }
    return store;
}

void follow_prediction_store(py::handle diagnoser, py::handle old, py::handle now) {
    if (!glue::has_attr(diagnoser, "_predictions")) return;
    py::object store = diagnoser.attr("_predictions");
    if (!py::isinstance<py::dict>(store)) return;
    py::dict d = py::reinterpret_borrow<py::dict>(store);
    for (const char* key : {"train_x", "test_x"})
        if (d.contains(key) && py::object(d[key]).is(old)) d[key] = now;
}

// A side is kept as {"values": its predictions, "have": the marks of the rows they
// hold, None when they hold every row}.
KeptSide kept_side(py::handle store, bool test) {
    KeptSide side;
    if (store.is_none() || !store.contains(side_key(test))) return side;
    py::object kept = store[side_key(test)];
    side.values = kept["values"];
    py::object have = kept["have"];
    side.whole = have.is_none();
    if (!side.whole) {
        py::array_t<std::uint8_t> marks = have;
        side.have.assign(marks.data(), marks.data() + marks.size());
    }
    return side;
}

void keep_side(py::handle store, bool test, const KeptSide& side) {
    if (store.is_none() || !side.values) return;
    py::dict kept;
    kept["values"] = side.values;
    kept["have"] = py::none();
    if (!side.whole) {
        py::array_t<std::uint8_t> marks(static_cast<py::ssize_t>(side.have.size()));
        std::copy(side.have.begin(), side.have.end(), marks.mutable_data());
        kept["have"] = marks;
    }
    store[side_key(test)] = kept;
}

// ---- a model's answers kept by whoever builds the diagnosers ----------------------------

namespace {

constexpr const char* kAnswers = "_kept_answers";
// The store's bounds: answers (of all models) and their bytes; results of the tables alone.
constexpr std::size_t kMaxAnswers = 64;
constexpr int64_t kMaxAnswerBytes = int64_t{256} << 20;
constexpr std::size_t kMaxTableResults = 4;

// The store lent to `holder` ({"models": {model digest: {key: answer}}, "tables": {key:
// result}}), or None.
py::object store_of(py::handle holder) {
    py::object store = glue::attr_or_none(holder, kAnswers);
    if (!py::isinstance<py::dict>(store) || !store.contains("models") || !store.contains("tables")) return py::none();
    return store;
}

// Moves d[key] to the end of d (the last asked), returning it.
py::object touched(py::dict d, py::handle key) {
    py::object value = d[key];
    PyDict_DelItem(d.ptr(), key.ptr());
    d[key] = value;
    return value;
}

int64_t bytes_of(py::handle answer) {
    py::object n = glue::attr_or_none(answer, "nbytes");
    return py::isinstance<py::int_>(n) ? n.cast<int64_t>() : 0;
}

// Drops the answers asked least recently until the store is within its bounds.
void bound_answers(py::dict models) {
    std::size_t count = 0;
    int64_t bytes = 0;
    for (auto m : models)
        for (auto a : py::reinterpret_borrow<py::dict>(m.second)) {
            ++count;
            bytes += bytes_of(a.second);
        }
    while ((count > kMaxAnswers || bytes > kMaxAnswerBytes) && !models.empty()) {
        py::object first_model = py::list(models)[0];
        py::dict answers = models[first_model];
        if (!answers.empty()) {
            py::object first = py::list(answers)[0];
            bytes -= bytes_of(answers[first]);
            PyDict_DelItem(answers.ptr(), first.ptr());
            --count;
        }
        if (answers.empty()) PyDict_DelItem(models.ptr(), first_model.ptr());
    }
}

}  // namespace

void lend_answers(py::handle from, py::handle to, bool owner) {
    py::object store = store_of(from);
    if (store.is_none() && owner) {
        py::dict made;
        made["models"] = py::dict();
        made["tables"] = py::dict();
        from.attr(kAnswers) = made;
        store = made;
    }
    if (!store.is_none()) to.attr(kAnswers) = store;
}

KeptAnswers::KeptAnswers(py::handle holder, py::handle estimator)
    : store_(store_of(holder)), estimator_(py::reinterpret_borrow<py::object>(estimator)) {
    if (!store_.is_none()) digest_ = state_digest(estimator);
}

py::object KeptAnswers::ask(const char* kind, py::handle x, const std::function<py::object()>& call) {
    if (store_.is_none() || digest_.is_none()) return call();
    py::object table = table_digest(x);
    if (table.is_none()) return call();
    py::tuple key = py::make_tuple(py::str(kind), table);
    py::dict models = store_["models"];
    // A copy: the kept answer stays as the model gave it whatever its reader does.
    if (models.contains(digest_)) {
        py::dict answers = models[digest_];
        if (answers.contains(key)) return touched(answers, key).attr("copy")();
    }
    for (const auto& [k, answer] : asked_)
        if (glue::eq(k, key)) return answer.attr("copy")();
    py::object answer = call();
    if (py::isinstance<py::array>(answer)) asked_.emplace_back(key, answer.attr("copy")());
    return answer;
}

void KeptAnswers::keep() {
    if (store_.is_none() || digest_.is_none() || asked_.empty()) return;
    // Our own calls may have changed the model's state (a call counter): what it answered
    // before and now is filed under its state now.
    py::object now = state_digest(estimator_);
    if (now.is_none()) return;
    py::dict models = store_["models"];
    py::dict answers;
    for (py::handle digest : {digest_, now}) {
        if (!models.contains(digest)) continue;
        for (auto a : py::dict(models[digest])) answers[a.first] = a.second;
        PyDict_DelItem(models.ptr(), digest.ptr());
    }
    for (const auto& [key, answer] : asked_) answers[key] = answer;
    models[now] = answers;
    bound_answers(models);
    digest_ = now;
    asked_.clear();
}

py::object kept_table_result(py::handle holder, py::handle key, const std::function<py::object()>& compute) {
    py::object store = store_of(holder);
    if (store.is_none()) return compute();
    py::dict results = store["tables"];
    if (results.contains(key)) return touched(results, key);
    py::object result = compute();
    results[key] = result;
    while (results.size() > kMaxTableResults) PyDict_DelItem(results.ptr(), py::list(results)[0].ptr());
    return result;
}

// ---- a facade's last answer ----------------------------------------------------------

namespace {

constexpr const char* kLastQuery = "_kept_query";

bool is_container(py::handle v) {
    if (py::isinstance<py::list>(v) || py::isinstance<py::dict>(v) || py::isinstance<py::tuple>(v) ||
        py::isinstance<py::set>(v))
        return true;
    py::object pd = py::module_::import("pandas");
    return py::isinstance(v, py::make_tuple(pd.attr("DataFrame"), pd.attr("Series"), pd.attr("Index")));
}

// Whether the value is one of the given tables (of any kind), or an array whose memory lies
// in one of them (numpy arrays, or a numpy column): their content is in the run's evidence.
bool over_tables(py::handle np, py::handle a, std::initializer_list<py::handle> tables) {
    for (py::handle t : tables)
        if (a.is(t)) return true;
    if (!py::isinstance<py::array>(a)) return false;
    for (py::handle t : tables) {
        py::object values = py::reinterpret_borrow<py::object>(t);
        if (glue::is_dask(t)) continue;  // never gathered here
        if (!py::isinstance<py::array>(t)) {
            if (!glue::has_attr(t, "to_numpy") || !glue::has_attr(t, "dtype") ||
                !py::isinstance(t.attr("dtype"), np.attr("dtype")) || glue::has_attr(t, "columns"))
                continue;
            values = t.attr("to_numpy")();
        }
        if (a.is(t) || glue::truth(np.attr("may_share_memory")(a, values))) return true;
    }
    return false;
}

// A digest of what the answer is (its pickled state, so a table's marks count), or None.
py::object answer_digest(py::handle output) { return state_digest(output); }

}  // namespace

void keep_last_query(py::handle diagnoser, py::handle key, py::handle output, std::initializer_list<py::handle> tables) {
    py::dict d = diagnoser.attr("__dict__");
    if (d.contains(kLastQuery)) PyDict_DelItemString(d.ptr(), kLastQuery);
    py::object key_digest = state_digest(key), out_digest = answer_digest(output);
    if (key_digest.is_none() || out_digest.is_none()) return;
    py::object np = py::module_::import("numpy");
    // name -> (value, its digest or None, read-only by us)
    py::dict marks;
    for (auto item : d) {
        py::handle v = item.second;
        py::object digest = py::none();
        bool frozen = false, by_content = false;
        const bool own = !glue::str_text(item.first).starts_with("_");  // the diagnoser's caches check themselves
        if (!own || over_tables(np, v, tables)) {
            // marked by identity alone
        } else if (py::isinstance<py::array>(v)) {
            frozen = glue::call_or([&] { v.attr("setflags")(py::arg("write") = false); return true; },
                                   [] { return false; });
            by_content = !frozen;
            if (by_content) digest = table_digest(v);
        } else if (is_container(v)) {
            by_content = true;
            digest = state_digest(v);
        }
        if (by_content && digest.is_none()) return;  // a value of no digest: nothing is kept
        marks[item.first] = py::make_tuple(v, digest, frozen);
    }
    d[kLastQuery] = py::make_tuple(key_digest, py::type::of(diagnoser), marks, output, out_digest);
}

namespace {

bool last_query_holds(py::handle diagnoser, py::handle key, py::handle output) {
    py::dict d = diagnoser.attr("__dict__");
    if (!d.contains(kLastQuery)) return false;
    py::object kept = d[kLastQuery];
    if (!py::isinstance<py::tuple>(kept) || py::len(kept) != 5) return false;
    py::tuple k = kept;
    if (!py::type::of(diagnoser).is(k[1]) || !py::object(k[3]).is(output)) return false;
    py::object key_digest = state_digest(key);
    if (key_digest.is_none() || !glue::eq(key_digest, k[0])) return false;
    py::dict marks = k[2];
    if (py::len(marks) + 1 != py::len(d)) return false;
    for (auto item : marks) {
        if (!d.contains(item.first)) return false;
        py::tuple mark = py::reinterpret_borrow<py::tuple>(item.second);
        py::object now = d[item.first];
        if (!now.is(mark[0])) return false;
        if (glue::truth(mark[2]) && glue::truth(now.attr("flags").attr("writeable"))) return false;
        if (!mark[1].is_none()) {
            py::object digest = py::isinstance<py::array>(now) ? table_digest(now) : state_digest(now);
            if (digest.is_none() || !glue::eq(digest, mark[1])) return false;
        }
    }
    py::object out_digest = answer_digest(output);
    return !out_digest.is_none() && glue::eq(out_digest, k[4]);
}

}  // namespace

bool repeats_last_query(py::handle diagnoser, py::handle key, py::handle output) {
    // Its pickles under one hold of the signals rather than one each.
    return glue::with_signals_held([&] { return py::bool_(last_query_holds(diagnoser, key, output)); }).cast<bool>();
}

// ---- a value kept while its model holds ---------------------------------------------

namespace {
constexpr const char* kByModel = "_kept_by_model";
}  // namespace

void keep_by_model(py::handle self, const char* attr, py::handle model) {
    py::dict d = self.attr("__dict__");
    py::dict marks = d.contains(kByModel) && py::isinstance<py::dict>(d[kByModel])
                         ? py::dict(glue::checked_call(PyDict_Copy(py::object(d[kByModel]).ptr())))
                         : py::dict();
    if (d.contains(attr) && !py::object(d[attr]).is_none())
        marks[attr] = py::make_tuple(d[attr], model, state_digest(model));
    else if (marks.contains(attr))
        PyDict_DelItemString(marks.ptr(), attr);
    d[kByModel] = marks;  // a new dict: a copy of the object keeps its own marks
}

void forget_if_model_moved(py::handle self, const char* attr, py::handle model) {
    py::dict d = self.attr("__dict__");
    if (!d.contains(kByModel) || !py::isinstance<py::dict>(d[kByModel])) return;
    py::dict marks = d[kByModel];
    if (!marks.contains(attr) || !d.contains(attr)) return;
    py::tuple mark = marks[attr];
    if (!py::object(d[attr]).is(mark[0])) return;  // assigned since: the user's value
    if (model.is(mark[1])) {
        // A model of no digest is known by its identity alone: kept while it is the same object.
        py::object now = state_digest(model);
        if (now.is_none() ? mark[2].is_none() : !mark[2].is_none() && glue::eq(now, mark[2])) return;
    }
    d[attr] = py::none();
}

bool holds_kept_by_model(py::handle self, const char* attr) {
    py::dict d = self.attr("__dict__");
    if (!d.contains(kByModel) || !py::isinstance<py::dict>(d[kByModel]) || !d.contains(attr)) return false;
    py::dict marks = d[kByModel];
    return marks.contains(attr) && py::object(d[attr]).is(py::tuple(marks[attr])[0]);
}

}  // namespace orvex::shared
