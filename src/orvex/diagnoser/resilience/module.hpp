// Shared declarations of the resilience module's files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/checks.hpp"
#include "glue/arrays.hpp"
#include "glue/task.hpp"
#include "orvex/core/worst_samples.hpp"
#include "shared/class_probability.hpp"

namespace orvex::resilience {

namespace py = pybind11;
using glue::Args;

using glue::G;
using glue::mod;

void register_resilience_single(py::module_& m);
void register_resilience(py::module_& m);
void register_resilience_comp(py::module_& m);
void register_resilience_graph(py::module_& m);

using Kind = glue::Task;
// The measure a model is scored by: MSE, AUC of two classes, ACC of more.
inline const char* metric_label(Kind k, bool many) {
    return k == Kind::Regressor ? "MSE" : many ? "ACC" : "AUC";
}
// The task of `estimator` (TypeError naming `who` for neither kind) and its measure.
inline const char* metric_label(py::handle estimator, const std::string& who) {
    return metric_label(glue::require_task(estimator, who), shared::many_classes(estimator));
}

// str(obj) as an exact str, also for str subclasses such as numpy.str_.
inline py::object plain_str(py::handle obj) {
    return glue::checked_call(PyObject_Str(obj.ptr()));
}
using glue::contains;
using glue::eq;

// An integer argument (Python int or numpy integer): TypeError naming `what` for
// another type, ValueError when it does not fit in 64 bits.
int64_t as_index(py::handle v, const char* what);
// A list (exactly the list type) becomes a numpy array; anything else stays.
py::object names_as_stored(py::object names);
// "x0", "x1", ... as a numpy array.
py::object default_names(int64_t ncol);
// alpha * 100 as text: whole numbers without a fraction, else the float's text.
py::object percent_text(py::object alpha);
// The worst-sample ratio as a number in (0, 1]; ValueError otherwise.
double checked_alpha(py::handle alpha);
// The ten ratios of a sweep, round(i * step, 2); ValueError unless they are
// ten distinct numbers in (0, 1].
std::vector<double> sweep_ratios(py::handle alpha_step);

// numpy's argsort of v (its own tie order) for n values, checked to be an ordering of
// them; ValueError "argsort did not return an ordering of the <what>" otherwise.
py::array_t<int64_t> numpy_argsort(py::handle v, int64_t n, const char* what = "rows");

// The keys the immutable column `col` is ordered and grouped by: its numbers, or for other
// values their positions among `sorted_values` (np.unique of the present values when None);
// a missing value is NaN.
glue::F64Array column_keys(const py::array& col, py::handle sorted_values = py::none());

// The immutable column `col` of rows x (a frame, else numpy rows) as numpy values: a numeric
// frame column's numbers (missing as NaN), else its values as they are.
py::object immutable_column(py::handle x, int64_t col, bool numeric);
// The keys that column is ordered and grouped by: a numeric frame column's numbers, else
// column_keys over `key_values`.
glue::F64Array immutable_keys(py::handle x, int64_t col, bool numeric, py::handle key_values = py::none());

// x with its columns in the order of feature_names where the model reads them by position (it
// keeps no feature_names_in_) and x, a frame (in memory or on Dask), holds those names in another
// order: the frame's names say which column is which. Anything else is x.
py::object in_names_order(py::handle estimator, py::handle x, py::handle feature_names);
// A classifier's last class, the one whose probability is read; none where it names no classes.
py::object last_class_of(py::handle estimator);
// What a fit keeps of a part of the rows, four blocks of its n rows: the absolute residual, the
// target, the prediction and the immutable feature's key (0 without `keys`). The target is `y`,
// or where `last_class` is given 1 where y is that class (the prediction then its probability).
// A Dask partition and a table in memory, its one part, keep theirs by this one rule.
py::array_t<double> kept_values(py::handle y, py::handle pred, py::handle last_class, const glue::F64Array* keys);
// Block b of those values, a read-only view.
py::object kept_block(const py::array_t<double>& kept, int b);

// Row and column counts of a two-dimensional x; ValueError otherwise.
std::pair<int64_t, int64_t> shape_2d(py::handle x, const char* what);

// NaN, after the warning "<what> could not be computed (<reason>); it is recorded as NaN".
py::object nan_with_warning(const std::string& what, const std::string& reason);
// Why the AUC of rows of the one class `label` is NaN.
std::string one_class_reason(const py::object& label);
// The metric called through Python; a failure, or an AUC of rows of one class, gives NaN and a
// warning naming `what`.
py::object guarded_score(py::handle score, py::handle y_true, py::handle y_pred, const std::string& what);

// What a fit reads at its door, for a table in memory and on Dask alike: the names of x's
// columns and the immutable feature.
struct FitDoor {
    py::object names;          // the names in use
    bool names_made = false;   // made here: feature_names was None, or x is a frame naming its columns
    py::object feature_name;   // the immutable feature, or None
    bool stratified = false;
};
// The names of x's `ncol` columns (x: the table, or a Dask table's meta): feature_names, else a
// frame's own, else "x0", "x1", ...; ValueError where given names do not count the columns.
void name_columns(FitDoor& d, py::object feature_names, py::handle x, int64_t ncol);
// The immutable feature (feature_name, else feature_id among the names) checked, and the bins of
// its strata: its column and bins, -1 and 0 without one.
std::pair<int64_t, int64_t> immutable_feature(FitDoor& d, py::object feature_name, py::object feature_id,
                                              py::object bins);
// What the score of a ratio's worst rows is named in a warning, and why no row is selected.
std::pair<std::string, std::string> worst_score_words(const FitDoor& d, double alpha, int64_t n);

// Everything a fit shares between worst-sample ratios: predictions, residuals,
// the metric, the immutable feature and the worst-first ordering.
struct Prepared : FitDoor {
    py::object x;
    py::object score;
    py::object y_flat;
    py::object pred;           // float64, one per row
    py::object residual;       // float64, read-only
    // A classifier of more than two classes: scored by ACC on the class positions (y_flat and
    // pred), and by AUC one-vs-rest macro where each class has a row.
    bool many = false;
    shared::ClassRows classes;
    std::string target;        // the target's name, "" without one
    py::object auc_all;        // the AUC of all rows, NaN when a class has no row
    py::object auc_all_note;   // why it is NaN, else None
    py::object order;          // without strata: rows worst first, read-only int64
    core::Strata ranked;       // with strata: each stratum's rows worst first
    int64_t n = 0;
};

// Scores the rows (prediction, metric, residuals) and orders them worst first.
// Validates everything before indexing; raises without side effects.
std::shared_ptr<Prepared> prepare_fit(py::object estimator, py::object bins, py::object feature_names,
                                      py::object x, py::object y, py::object feature_name,
                                      py::object feature_id, const std::string& who,
                                      py::handle owner = py::handle());
// The immutable feature's name: feature_name, else names[feature_id]; checked.
py::object resolve_feature(py::object names, py::object feature_name, py::object feature_id, int64_t* col);

// The metric on the rows `rows` (count of them: `count`); NaN with a warning when it
// fails, or when no row is selected (`why_none` says why).
py::object score_rows(const Prepared& p, py::handle rows, std::size_t count, const std::string& what,
                      const std::string& why_none);
// A classifier of more than two classes: the AUC one-vs-rest macro of `rows` (all rows when
// null; `percent` names the worst share), or NaN and the sentence saying which class has no
// row there.
std::pair<py::object, py::object> class_auc(const Prepared& p, const std::vector<int64_t>* rows,
                                            const std::string& percent);
// Why a classifier's AUC (one-vs-rest macro) is left out: the classes at `absent` have no row
// among all rows, or among the worst `percent`% where given.
py::str class_auc_note(const std::string& target, const py::list& labels, const std::vector<int64_t>& absent,
                       const std::string* percent);
// Removes the AUC attributes a fit of more than two classes left on obj.
void forget_class_scores(py::handle obj);
// Score of all rows (NaN with a warning when it fails).
py::object score_all(const Prepared& p);
// Sets the attributes of a fitted ResilienceSingle on obj for ratio alpha.
void apply_fit(py::object obj, const Prepared& p, double alpha, py::object all_score);

// "Resilience Test", or the form naming the immutable feature.
py::object resilience_title(py::object feature_name);

// The door of a sweep's fit: true when x or y (or, per model, one of their values) is a Dask
// table, which the workers read; otherwise the tables checked as in memory.
bool sweep_door(const Args& a, bool per_model);

// The constructor shared by Resilience and ResilienceComp.
py::object init_sweep(const Args& a);
// The immutable feature of a sweep: feature_name, else the name at feature_id among
// `names` (the default names of x's columns when None), else "All Features".
py::object sweep_feature(py::object names, py::handle x, py::object feature_name, py::object feature_id);

// Hands the caller's class_labels (the user's labels of a model fitted on codes) on to `made`.
inline void pass_class_labels(py::handle from, py::handle made) {
    py::object labels = glue::attr_or_none(from, "class_labels");
    if (!labels.is_none()) made.attr("class_labels") = labels;
}

// ---- Dask tables: the fit of every ratio of a sweep at once, on the workers.
struct DaskRatio {
    py::object worst;  // worst_sample_ind, a Dask array
    py::object wsp;
    py::object auc, auc_note;  // more than two classes: the worst rows' AUC and why it is NaN
};
struct DaskRows;
struct DaskFit : FitDoor {
    std::shared_ptr<DaskRows> rows;  // what the views read on the workers
    py::object x, score, residual, all_score;
    // A classifier of more than two classes: scored by ACC, with the AUC one-vs-rest macro beside.
    bool many = false;
    py::list labels;           // a classifier's labels of its classes
    std::string target;        // the target's name, "" without one
    py::object auc_all, auc_all_note;
    std::int64_t n = 0;
    std::vector<std::int64_t> lengths;  // rows per partition
    std::vector<DaskRatio> ratios;
};
// A bounded sample of the rows and of the worst rows of a ratio, as frames of x's columns,
// and the sentence saying what was drawn ("" when every row was).
struct DaskShift {
    py::object full, worst;
    std::string note;
};
DaskShift dask_shift_rows(const DaskFit& f, std::size_t ratio, std::int64_t k);
std::shared_ptr<DaskFit> dask_prepare(py::object estimator, py::object bins, py::object feature_names, py::object x,
                                      py::object y, py::object feature_name, py::object feature_id,
                                      const std::string& who, const std::vector<double>& ratios,
                                      py::handle owner = py::handle());
// Sets the attributes of a fitted ResilienceSingle on obj for the ratio at `ratio`.
void apply_dask_fit(py::object obj, const std::shared_ptr<DaskFit>& f, std::size_t ratio);
// The PSI of each column of obj's fit, all rows against its worst rows (read where they lie).
py::list worst_psi(py::handle obj);
// The Dask fit behind obj's worst rows (set by apply_dask_fit), or null.
std::pair<std::shared_ptr<DaskFit>, std::size_t> dask_fit_of(py::handle obj);
void register_dask_steps(py::module_& m);

// The fit of every ratio at once where the rows lie (the door of every fit): in memory, the
// rows scored and ordered once; on Dask, kept on the workers.
struct RatioFit {
    std::shared_ptr<Prepared> memory;
    py::object all_score;
    std::shared_ptr<DaskFit> workers;
};
RatioFit fit_ratios(py::object estimator, py::object bins, py::object feature_names, py::object x, py::object y,
                    py::object feature_name, py::object feature_id, const std::string& who,
                    const std::vector<double>& ratios, py::handle owner);
// Sets the attributes of a fitted ResilienceSingle on obj for ratios[i] (alpha).
void apply_ratio(py::object obj, const RatioFit& f, std::size_t i, double alpha);

// ResilienceSingle.fit as registered, to tell it from a patched one.
py::handle single_fit_function();

}  // namespace orvex::resilience
