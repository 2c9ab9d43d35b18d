#include "shared/kept_state.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "glue/arrays.hpp"
#include "glue/py.hpp"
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

py::dict new_record(py::handle evidence, py::list calls) {
    py::dict record;
    record["evidence"] = evidence;
    record["calls"] = calls;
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

// The run's record (a dict with "evidence" and "calls"), or None.
py::object run_record(py::handle self, const char* name) {
    py::dict d = self.attr("__dict__");
    if (!d.contains(kRuns)) return py::none();
    py::dict runs = d[kRuns];
    return runs.contains(name) ? py::object(runs[name]) : py::object(py::none());
}

// A call is (method name, keywords), made on the object when replayed.
// Records a run: its evidence and the call that repeats it.
void keep_run(py::handle self, const char* name, py::handle evidence, py::object call) {
    put_run(self, name, new_record(evidence, glue::list_of({call})));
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
    put_run(self, name, new_record(record["evidence"], calls));
}

// Compares the run's evidence now (`now(record)`) with the kept one; when they differ,
// repeats the run's calls. True when it repeated. A run never recorded holds.
bool refresh_run(py::handle self, const char* name, const std::function<py::tuple(py::dict)>& now) {
    py::object record = run_record(self, name);
    if (record.is_none()) return false;
    py::dict rec = record;
    if (evidence_holds(rec["evidence"], now(rec))) return false;
    // Each call is (method name, keywords); the run's own call records the run afresh.
    py::list calls = glue::checked_call(PySequence_List(py::object(rec["calls"]).ptr()));
    for (py::handle call : calls)
        self.attr(py::str(call[py::int_(0)]))(**py::dict(call[py::int_(1)]));
    return true;
}

// Takes the model's digest again into the run's evidence (after a view called the model).
void note_run_model(py::handle self, const char* name, py::handle model) {
    py::object record = run_record(self, name);
    if (record.is_none()) return;
    put_run(self, name, new_record(evidence_after(record["evidence"], model), record["calls"]));
}

py::tuple call_of(const char* method, const glue::Args& a) { return py::make_tuple(py::str(method), a.named()); }

// A class's run: its model as self.<model_attr> is now, its tables the run's arguments.
RunSources class_sources(const char* model_attr) {
    return {.evidence =
                [model_attr](py::handle self, py::handle call) {
                    py::dict kw = call[py::int_(1)];
                    return evidence_of(self.attr(model_attr), tables_digest(kw.attr("values")()));
                },
            .model = [model_attr](py::handle self) { return self.attr(model_attr); }};
}

}  // namespace

glue::Impl kept_run(const char* run, const char* method, glue::Impl impl, RunSources sources) {
    return [run, method, impl = std::move(impl), sources = std::move(sources)](const glue::Args& a) {
        py::object out = impl(a);
        py::object self = a.self();
        py::tuple call = call_of(method, a);
        keep_run(self, run, sources.evidence(self, call), call);
        return out;
    };
}

glue::Impl kept_run_view(const char* run, glue::Impl view, RunSources sources) {
    return [run, view = std::move(view), sources = std::move(sources)](const glue::Args& a) {
        py::object self = a.self();
        refresh_run(self, run, [&](py::dict rec) { return sources.evidence(self, py::list(rec["calls"])[0]); });
        py::object out = view(a);
        note_run_model(self, run, sources.model(self));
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
                 py::make_tuple(py::str("ravivedir_single"), a.named()));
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

glue::Impl kept_view(glue::Impl view, const char* model_attr) {
    return kept_run_view("fit", std::move(view), class_sources(model_attr));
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

}  // namespace orvex::shared
