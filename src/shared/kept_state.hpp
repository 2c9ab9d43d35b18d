// Everything kept between calls (a facade's predictions and cut-off, a fitted object's
// predictions and scores, a desk's runs) is tied to exact evidence of what it was computed
// from, checked on every use, and computed again, as a fresh object would, when the
// evidence differs. One rule for every class that keeps.
//
// The evidence is a pair of digests:
// - the model: its pickled state (protocol 5; numpy buffers are handed out of band and
//   hashed in place through their memoryview, without a copy). A model that cannot be
//   pickled has no digest, and then nothing is kept for it: every use computes afresh.
//   The model's digest is taken again after our own calls of it, so a model whose predict
//   updates its own attributes (a call counter, a cache) does not look changed by them.
// - the tables: for each, its shape, dtype and a digest of its values (a frame's
//   column names too, and each column by its own kind); scalars by their repr; dicts item
//   by item (shared/table_digest.hpp).
// A class's run has one more piece: what the object holds of its inputs as attributes,
// marked after the run. The model and a table held as fit was given it are marked by
// identity (their content is in the digests above: a swapped model object is a change
// even when its state equals the first one's), every other setting or table by its digest.
// The one other content-keyed cache is OverFit's and UnderFit's neighbour search
// (gap_probe), keyed by core::digest_bytes of both tables and k like the evidence here; it is
// kept in a builder's store of answers too (below).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "glue/pyclass.hpp"

namespace orvex::shared {

namespace py = pybind11;

// ---- kept runs -----------------------------------------------------------------------
// A run is kept on the object in `_kept_runs[name]`: its evidence and the calls that
// repeat it (the run's own call first, then each step that kept more from it), replayed in
// order when the evidence differs.

// Called when a table held as the run's call gave it was replaced by an object of the same
// content (`now` in place of `old`), which the run then takes as its own: what a class keeps
// by the table's identity follows it.
using TableFollow = std::function<void(py::handle self, py::handle old, py::handle now)>;

// Where a run's evidence is read from, now: the evidence given the object and the run's
// first call, and the model alone (taken again after a view).
struct RunSources {
    std::function<py::tuple(py::handle self, py::handle call)> evidence;
    std::function<py::object(py::handle self)> model;
    // The marks of the run's inputs the object holds as attributes a user may set anew,
    // taken after the run (null where the inputs live elsewhere, as an experiment's do).
    std::function<py::dict(py::handle self, py::handle call)> held{};
    TableFollow follow{};
};
// A method that makes a run: runs, then records the run `run` (its evidence taken after
// the run's predictions) with the call (method, keywords) that repeats it.
glue::Impl kept_run(const char* run, const char* method, glue::Impl impl, RunSources sources);
// A method that reads what the run `run` kept: repeats the run first when its evidence
// changed, and takes the model's digest again after answering.
glue::Impl kept_run_view(const char* run, glue::Impl view, RunSources sources);

// Said by a view (within kept_run_view) that answered from what was kept without calling the
// model: the model's digest is then not taken again after it.
void view_called_no_model();

// The sources of a run of a desk or a comparison on an experiment: the model is
// self.experiment.registered_pipeline[name].estimator for self.model (a name, or a list of
// names: their estimators in order), the tables the experiment's data (x, y) and splits
// (the experiment's and each pipeline's). A name not registered gives no evidence.
RunSources experiment_sources();

// The interpretation an experiment keeps per model name (ravivedir_result_dict and the
// feature lists ravivedir_single fills): recorded after ravivedir_single(model) runs, and
// computed again before a reader uses it when the model or the data changed since.
glue::Impl kept_interpretation(glue::Impl ravivedir_single);
void refresh_interpretation(py::handle experiment, py::handle model);

// For a class whose fit keeps what its other methods read (the run "fit", whatever the
// fitting method's name): the model is
// self.<model_attr>, the tables are fit's arguments (held, so a repeat reads them as
// they are then). What the object holds of its inputs as attributes (the model, the
// constructor's settings, fit's tables) is an input too: another model object set as
// self.<model_attr>, a setting or a table assigned since, and the run is repeated, with
// the assigned tables in place of fit's, as an object built now with them would answer.
// fit: runs, then records the run (the model's digest taken after its predictions).
glue::Impl kept_fit(const char* method, glue::Impl fit, const char* model_attr = "estimator");
// A method that keeps more from the run (a score table): repeated after the run.
glue::Impl kept_step(const char* method, glue::Impl step, const char* model_attr = "estimator");
// A method that reads what the run kept: repeats the run first when the model or the
// tables changed.
// An equal copy of a table assigned in place of the one fit was given repeats nothing;
// `follow` moves what the class keeps by that table's identity to the copy.
glue::Impl kept_view(glue::Impl view, const char* model_attr = "estimator", TableFollow follow = {});

// ---- a value kept while its model holds ---------------------------------------------
// A value a class computes on one call and keeps for later ones (a slicer's first cut-off)
// holds while the model it came from holds: the same object, its fitted state of the same
// digest (a model of no digest: the same object). A model refitted in place or swapped, and
// the value is computed again.
// Marks self.<attr>, as it stands now, as computed with `model` in its present state.
void keep_by_model(py::handle self, const char* attr, py::handle model);
// Sets self.<attr> to None when it still holds the value keep_by_model marked and `model` is
// not the one it was computed with; a value assigned since (another object) is the user's.
void forget_if_model_moved(py::handle self, const char* attr, py::handle model);
// self.<attr> holds the value keep_by_model marked (not one assigned since).
bool holds_kept_by_model(py::handle self, const char* attr);

// ---- a facade's predictions --------------------------------------------------------

// What one side's rows were predicted as so far: `values` holds a row's prediction
// where `have` is set (no values until the side's first prediction).
struct KeptSide {
    py::object values;
    std::vector<std::uint8_t> have;
    bool whole = false;  // every row
};

// The predictions a facade's fit keeps for all its queries, so that a query on other
// features predicts only rows no earlier query needed: a dict on the diagnoser
// (`_predictions`, so that the diagnoser still copies), holding the estimator and the two
// tables the predictions were made of (compared by identity; other ones start afresh)
// and each side's KeptSide. The facade drops the whole diagnoser when the evidence differs.
py::dict new_prediction_store();

// ---- a model's answers kept by whoever builds the diagnosers ----------------------------
// An owner that builds a new diagnoser for every query (the experiment, each time a board's
// control changes) keeps what its models answered in a store it lends to each diagnoser it
// builds (`_kept_answers`, handed on to the diagnosers they build in turn), so that a new
// diagnoser of the same model on the same rows asks the model nothing again. An answer is
// filed under the model's digest (taken again after our own calls of it, as the runs' evidence
// is) and the asked table's digest; a result that depends on the tables alone (a neighbour
// search) under its own content key. A model or table without a digest keeps nothing. The
// store is bounded: the answers asked least recently go first.

// Gives `to` the store of `from` (the owner's, made on first use when `from` is the owner).
void lend_answers(py::handle from, py::handle to, bool owner = false);

// One model's answers during one run of a diagnoser that may hold a lent store.
class KeptAnswers {
  public:
    KeptAnswers(py::handle holder, py::handle estimator);
    // What `call()` answers for rows x, asked as `kind` ("predict", ...): from the store when
    // this model answered it for a table of x's content before.
    py::object ask(const char* kind, py::handle x, const std::function<py::object()>& call);
    // Files what was asked (under the model's digest taken now): call once the run's own
    // calls of the model are over.
    void keep();

  private:
    py::object store_, estimator_, digest_;
    std::vector<std::pair<py::object, py::object>> asked_;  // (key, answer)
};

// A result of the tables alone under its content `key`: the lent store's, else computed and kept.
py::object kept_table_result(py::handle holder, py::handle key, const std::function<py::object()>& compute);

// ---- a facade's last answer ---------------------------------------------------------
// A facade's query fits its diagnoser on the features asked for; the same query again,
// with the run's evidence holding (kept_view checked it), answers from the diagnoser as the
// last query left it. What the query leaves is marked after it runs: the query (`key`, a
// Python object pickled for its digest), the diagnoser's class and attributes (reassigned,
// added or removed ones are seen by identity; containers and tables the diagnoser made by
// their content; its own arrays are made read-only, so that no edit in place passes unseen;
// arrays over the given tables are in the run's evidence) and the answer `output`.
// True when the last query was this one and everything it left is as it left it.
bool repeats_last_query(py::handle diagnoser, py::handle key, py::handle output);
// Marks what the query left (after the diagnoser's fit answered `output`).
void keep_last_query(py::handle diagnoser, py::handle key, py::handle output, std::initializer_list<py::handle> tables);
// The store the facade left on the diagnoser, if any (None otherwise), emptied first
// when it was not kept for this estimator and these tables.
py::object prediction_store_of(py::handle diagnoser, py::handle estimator, py::handle train_x, py::handle test_x);
// The diagnoser's store, if any, takes `now` as the table it was kept for in place of `old`
// (an equal copy: the kept-state check compared their content).
void follow_prediction_store(py::handle diagnoser, py::handle old, py::handle now);
KeptSide kept_side(py::handle store, bool test);
void keep_side(py::handle store, bool test, const KeptSide& side);

}  // namespace orvex::shared
