// The one door of a Dask table: the classes that take one read it partition by partition
// where it lies. A pass runs the model on each partition (map_partitions, on the workers) and
// hands the partition to a step of the calling module, which returns the core's partial
// result; only those partials reach this machine, where the core merges them. Dask is
// imported here, when a Dask table is met, never by `import orvex`.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/pyclass.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::shared {

namespace py = pybind11;

// True when any of them is a Dask collection (DataFrame, Series, Array).
bool any_dask(std::initializer_list<py::handle> tables);

// One side's rows on Dask: x a Dask DataFrame (an Array made one, its columns named by
// position), y a Dask Series. Partitions pair up by position.
struct DaskSide {
    py::object x, y;
    std::string x_name, y_name;
    bool as_array = false;  // the model reads numpy rows, as it would read the array
    py::list columns;
    py::list numeric;  // per column: the table holds numbers there
    std::int64_t npartitions = 0;
    // The rows of each partition where the door counted them already (else empty).
    std::vector<std::int64_t> lengths;
    // The rows' scores where a pass made them already and the engine keeps them (persisted,
    // partition by partition): the steps read those instead of running the model again.
    py::object scores = py::none();
    // What the kept scores were made from (a token of the side and their step), the same at
    // every call that keeps them: a pass over them is known by it (their engine's name is new
    // at every persist).
    std::string scores_key;
    // A table in memory read as one partition (x a DataFrame, y the responses as given).
    bool in_memory = false;
    // The passes read the kept scores alone, not x and y again (a step then has no rows: its
    // partition's x, frame and y are None).
    bool kept_only = false;
};

// x and y as a DaskSide, under keys of the side's own and pinned to the partitions the engine
// runs, y's rows cut to x's partitions by position where the two are cut apart; a ValueError
// naming the argument when x is not two-dimensional, y holds more than one column, or y holds
// another number of rows.
DaskSide dask_side(py::handle x, py::handle y, const std::string& x_name, const std::string& y_name);

// A table in memory as a side of one partition: x a DataFrame (an array made one, its columns
// named by position), y as given.
DaskSide memory_side(py::handle x, py::handle y, const std::string& x_name, const std::string& y_name);

// A ValueError where the training and the test side hand one Dask collection as x (or y) while
// their other tables differ: Dask gave two tables one name, and one of them is lost.
void refuse_one_table_for_two_sides(const glue::Args& a);
// A ValueError where one side's x and y, Dask tables whose divisions are known, cover other
// ranges of the index: Dask gave y (or x) another table's name, as it does for two slices of one
// Arrow-backed text Series, and its rows are that table's. Nothing where either is no such table.
void refuse_index_disagreement(py::handle x, py::handle y, const std::string& x_name, const std::string& y_name);
// A date column of train_x or test_x (Dask tables, or one in memory beside them) refused in
// memory's words before any pass: it shows in the tables' dtypes.
void refuse_dates_at_the_door(const glue::Args& a);
// A column of the Dask table x whose dtype says it holds text (categories of text, strings)
// refused in memory's words before any pass: its first value that is no number is found by
// reading that column's partitions in order, one at a time, until one holds it.
void refuse_text_at_the_door(py::handle x, const std::string& name);

// What a Dask table's names are read from: its meta (no rows), as numpy rows for an Array.
py::object dask_meta(py::handle t);

// The evidence a kept result holds of a Dask table: its graph's name and its partitions.
std::string dask_evidence(py::handle t);

// The collections' values (a list), computed as a pass named `step`: its progress shows once it
// outlasts the config "orvex.progress-after", and Ctrl-C or a failure lets the rest of its work go.
py::list compute(py::list collections, const std::string& step);

// body() run with Dask's array fusion off: a graph computed outside compute() keeps the keys its
// tables gave their tasks, which the scheduler may still hold from an earlier graph.
py::object run_unfused(const std::function<py::object()>& body);

// One pass: the calling module's partition step `task["step"]` on every partition of
// `side`, the model's outputs made first as `task["predict"]` says ("predict"; "proba": the
// last column of predict_proba; "both"; "every": predict and the whole
// of predict_proba's output, which the step checks; absent: none); the partials in partition order.
py::list partition_results(const DaskSide& side, py::dict task);
// Several passes computed together (the engine runs their partitions side by side); the
// partials of each, in the order given.
struct DaskPass {
    const DaskSide& side;
    py::dict task;
};
std::vector<py::list> partition_results(const std::vector<DaskPass>& passes);
// Each pass's partials merged on the workers (map_partitions, then a tree of merges of
// neighbouring partitions, the merge registered under task["step"]): one encoded partial per
// pass, in the order given. The sides run apart where their graphs share a name.
std::vector<py::object> merged_results(const std::vector<DaskPass>& passes);

// A pass over pairs of partitions: every partition of `side` once beside each of `besides`
// (Delayed values, one partition of another side each, handed to the step as
// Partition::beside), side.npartitions x besides.size() tasks in one computation; the
// partials beside by beside, each in partition order.
std::vector<py::list> partition_results_beside(const DaskSide& side, py::dict task,
                                               const std::vector<py::object>& besides);
// The partitions of a side's x as Delayed values, in order.
std::vector<py::object> partitions_of(const DaskSide& side);

// A pass whose step gives one value per row, as a Dask array of `dtype` (a numpy dtype's
// text; computed when the user asks); `lengths` holds the number of values of each partition.
py::object per_row_array(const DaskSide& side, py::dict task, const std::vector<std::int64_t>& lengths,
                         const std::string& dtype = "float64");
// The same for a step giving `width` float64 values per row, row after row: an n x width Dask
// array (`lengths`: the rows of each partition).
py::object per_row_matrix(const DaskSide& side, py::dict task, const std::vector<std::int64_t>& lengths,
                          std::int64_t width);

// The side with its rows' scores made once and kept by the engine (persisted: on the workers,
// with a client) for the passes after, which read them instead of running the model: the
// step `task["step"]` giving one float64 value per row. The scores are known by `known_by` where
// given: the task without what does not change their values (the columns a call checks on the
// way), so every call whose scores are the same shares one set.
DaskSide with_kept_scores(const DaskSide& side, py::dict task, py::object known_by = py::none());
// A side with kept scores whose passes read those scores alone, for steps that need nothing
// else of the rows: the tables are not read again (a Parquet file not opened once more). A
// table in memory stays as it is.
DaskSide kept_only(const DaskSide& side);
// The kept scores' tasks stopped on the cluster (a run stopped by an error or Ctrl-C): released,
// so a later call that keeps the same scores computes them afresh.
void cancel_kept(const DaskSide& side);

// What a fitted object's passes merged, kept for its next calls: while a KeptPasses lives (a
// facade's query on Dask tables), a pass whose side, step and task (the model by its pickled
// state) equal an earlier one's answers from `store`, a dict the fitted object holds, and runs
// nothing on the cluster; scores kept for the passes stay on the workers for the next call (the
// latest), persisted only when a pass has to run. Any change of the tables (their graph
// names), the model or a setting gives other keys, and the passes run as on a fresh object.
// A call that fails leaves nothing it kept on the workers.
class KeptPasses {
public:
    explicit KeptPasses(py::dict store);
    ~KeptPasses();
    KeptPasses(const KeptPasses&) = delete;
    KeptPasses& operator=(const KeptPasses&) = delete;
    // The call answered: what it kept stays.
    void done() { answered_ = true; }

private:
    KeptPasses* outer_;
    py::dict store_;
    py::list added_;   // the keys of the scores this call kept
    py::dict pending_; // scores this call keeps, persisted when a pass has to run: key -> collection
    bool answered_ = false;
    friend struct KeptAccess;
};

// A pass's merged partial read off another pass that ran (the same rows, counted otherwise), kept
// under the key that pass has on the side with these orders (`task`): while the fitted object's
// KeptPasses holds, a later call asking for it runs nothing. Nothing is kept outside one, nor for
// a side in memory.
void keep_merged(const DaskSide& side, py::dict task, py::object merged);

// A figure's bounded sample of rows: at most `k` positions drawn at random without replacement
// (the same for each of `arrays`, of one length: Dask arrays, or Series or columns on Dask), in
// their order, or every row when there are at most k; the values drawn, as numpy arrays, and
// the rows there were. A fixed seed draws the same sample each time. Rows in memory are at hand
// already: all drawn, as they are.
struct DaskSample {
    py::list values;
    std::int64_t drawn = 0, rows = 0;
    bool sampled() const { return drawn < rows; }
    // "a random sample of 10,000 of 1,234,567 <what>", or empty when every row is drawn.
    std::string note(const std::string& what) const;
};
DaskSample bounded_sample(py::list arrays, std::int64_t k);
// The same for a table's rows: `columns` of a DataFrame on Dask, at most k rows of them drawn
// as one pandas DataFrame (texts as objects); a DataFrame in memory is taken as it is.
struct SampledFrame {
    py::object frame;
    DaskSample sample;
};
SampledFrame bounded_frame(py::object frame, py::list columns, std::int64_t k);
// `columns` of a DataFrame on Dask, cut into partitions once: a Parquet read merges its files
// into partitions otherwise for each choice of columns, so lengths counted on the frame would
// not fit a column read alone.
py::object pinned_columns(py::object frame, py::list columns);
// The rows of each partition of a Dask DataFrame or Series (one pass).
std::vector<std::int64_t> partition_lengths(py::handle frame);
// The rows of each partition of the side's x: as the door counted them, or in one pass.
std::vector<std::int64_t> side_lengths(const DaskSide& side);

// What a step is handed on a worker.
struct Partition {
    py::object x;            // the partition's rows: a DataFrame, or numpy rows for an array
    py::object frame;        // the partition's rows as a DataFrame
    py::object y;            // the responses as numpy values (None without y)
    py::object pred, proba;  // the model's outputs (None where not made)
    py::object scores;       // the kept scores of these rows, as float64 values (None without)
    py::object beside;       // the other side's partition of a pass over pairs (None without)
    py::dict task;
    // The side as told: its columns (the partition's, in order), whether the model reads numpy
    // rows, and the table's argument name.
    py::list columns;
    bool as_array = false;
    std::string x_name, y_name;
    // A per-row pass's dtype of the values (empty for a pass of partials).
    std::string per_row;
    std::int64_t number = 0;
};
using PartitionStep = std::function<py::object(const Partition&)>;
// The partition's responses as a refusal names them: "partition 1 of test_y".
std::string partition_response(const Partition& p);
// A classifier's labels in the partition refused where one is none of the task's model's
// classes (a label it does not know would count as its negative class), the row counted
// within the partition, the classes named by `labels` where given (as require_known_classes).
// Run after the missing-value check of the partition's responses.
void require_known_partition_classes(const Partition& p, py::handle labels = py::handle());
// f(), a refusal it raises (a ValueError or TypeError in the words of a table in memory) noted
// "in partition 2 of train_x", as Python shows a note under the words.
[[noreturn]] void raise_noted_in_partition(const Partition& p);
template <class F>
auto in_partition(const Partition& p, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        raise_noted_in_partition(p);
    }
}
// The model's predict on the partition's rows (task["model"]), for a step that checks the
// rows before the model reads them (no "predict" in its task); None on zero rows.
py::object partition_predictions(const Partition& p);

// Defines `_dask_partition(x, y, task, scores=None, beside=None, model=None, partition_info=None)`
// on module m, the function the workers run (pickled by name): the partition's columns checked
// against the table's (a ValueError naming the partition, counted from 0, and the column), the
// model (handed apart from the task, one value of the pass) run, and the step of that name called.
// A group of encoded partials of neighbouring partitions (the earlier rows first) merged into
// one encoded partial, on a worker.
using PartialMerge = std::function<py::object(const std::vector<py::object>&)>;
// With `merges`, also `_dask_merge(parts, pass_name)` and `_dask_merged(parts, pass_name)`:
// a pass's tree reduction on the workers, the merge of that name merging its partials.
void register_dask_partition(py::module_& m, std::map<std::string, PartitionStep> steps,
                             std::map<std::string, PartialMerge> merges = {});

// The keys the door itself writes into a task (and reads back on the workers): a pass's orders
// may name none of them, or the door would overwrite the field or read it as its own.
inline constexpr std::string_view kDoorKeys[] = {"step",   "model",    "predict", "columns", "numeric",
                                                 "x_name", "y_name",   "as_array", "per_row", "label", "kept_only",
                                                 "kept"};

// The task told the side's columns and names, as every partition of it is read.
void told_side(py::dict task, const DaskSide& side);
// A partition read as the workers read one (its columns checked, the model's outputs made as
// task["predict"] says); a table in memory is read so as partition 0.
Partition read_partition(py::handle x, py::handle y, py::dict task, py::handle scores = py::none(),
                         py::handle beside = py::none(), std::int64_t number = 0);

}  // namespace orvex::shared
