/*
 * Measures slice regions on the train and test rows and reports how far the two mean scores lie
 * apart. region_stats leads the work: region dicts are copied and read into boxes, the boxes are
 * recounted into row lists per side, predictions are gathered for those rows, and the scores and
 * their gap are written into the copies. Region number k ties the copies, boxes and counts
 * together, so these lists must stay parallel. Predictions may be carried between calls through
 * the pass's store, with a mark for the rows already held. The remaining functions order the
 * finished rows by gap and lay them out as a table.
 */
#include "shared/region_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/py.hpp"
#include "shared/levels.hpp"
#include "shared/scoring.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::shared {

using glue::F64View;
using glue::column_view;
using glue::index_array;
using glue::number;
using glue::take_rows;
using glue::to_double_or_nan;

namespace {

// The bounds a region holds, in words: "lb1, ub1, lb2 and ub2".
const char* bound_names(bool two) { return two ? "lb1, ub1, lb2 and ub2" : "lb1 and ub1"; }

// A region bound by key (the region checked to hold it), a number.
double bound(const py::dict& region, const char* key, const std::string& where) {
    // Checked here as well as in checked_region, so that a dict read without that check still
    // gives a KeyError that names the region and the bound.
    if (!region.contains(key)) throw py::key_error(where + " has no bound '" + key + "'");
    return number(region[key], where + " bound " + key);
}

// The default regression score of the region's rows, squared in place rather than
// through copies of both sides' rows and a call of self.scoring; false where it does
// not apply (another score, other types, a value that is not finite).
bool squared_errors_here(py::handle module, py::object self, py::dict row, const SideKeys& keys, py::handle y,
                         const KeptSide& preds, const std::vector<int64_t>& idx) {
    // The shortcut stands in for self.scoring only when that is the very same function object as
    // the squared error; an equivalent function written elsewhere takes the general path.
    if (!preds.values || !py::object(self.attr("scoring")).is(squared_error_function(module))) return false;
    auto label = glue::f64_in_place(y), pred = glue::f64_in_place(preds.values);
    // idx holds row numbers of the whole side and indexes both arrays, so labels and predictions
    // must have equal length here, not just matching picked rows.
    if (!label || !pred || label->size() != pred->size()) return false;
    glue::F64Array out = glue::reusable_f64(static_cast<py::ssize_t>(idx.size()));
    double* o = out.mutable_data();
    double mean = 0;
    // No Python object is touched inside the lambda, since the GIL may be released for it; the
    // output pointer was taken beforehand.
    const bool finite = glue::maybe_nogil(idx.size(), [&] {
        if (!core::squared_errors_at(*label, *pred, idx, o)) return false;
        mean = core::pairwise_sum(o, idx.size()) / static_cast<double>(idx.size());
        return true;
    });
    // The row is written only after the errors proved finite, so a false return leaves it
    // untouched for the general path in measure_side.
    if (!finite) return false;
    row[keys.all] = out;
    row[keys.mean] = module.attr("np").attr("float64")(mean);
    return true;
}

// Writes one side's scores and their mean into the row under that side's keys. The dict is passed
// by value, but this copies just the reference, so the caller's row receives the entries.
void measure_side(py::handle module, py::object self, py::dict row, const SideKeys& keys, py::handle y,
                  const KeptSide& preds, const std::vector<int64_t>& idx) {
    // A region with no rows on this side gets an empty score list and a NaN mean without the
    // scoring being called. The NaN then carries into the gap, which is a subtraction of the two
    // means.
    if (idx.empty()) {
        row[keys.all] = py::list();
        row[keys.mean] = py::float_(std::numeric_limits<double>::quiet_NaN());
        return;
    }
    if (squared_errors_here(module, self, row, keys, y, preds, idx)) return;
    py::array_t<int64_t> pos = index_array(idx);
    py::object ys = take_rows(y, pos);
    py::object pred = take_rows(preds.values, pos);
    py::object s = self.attr("scoring")(ys, pred);
    row[keys.all] = s;
    row[keys.mean] = module.attr("np").attr("mean")(s);
}

// The regions' rows the side does not hold yet, marked as held, in row order: each
// region's list is sorted, so merging the lists orders them without a sort.
std::vector<int64_t> rows_missing(const std::vector<const std::vector<int64_t>*>& regions, KeptSide& side) {
    std::vector<int64_t> missing;
    // runs holds where each region's new rows start and end within missing. Regions with rows {2,
    // 5, 9} and {1, 5, 7} give missing 2, 5, 9, 1, 7 and runs 0, 3, 5; row 5 is taken once,
    // because the first region already marked it.
    std::vector<std::size_t> runs{0};
    for (const std::vector<int64_t>* rows : regions) {
        for (int64_t r : *rows)
            if (!side.have[static_cast<std::size_t>(r)]) {
                side.have[static_cast<std::size_t>(r)] = 1;
                missing.push_back(r);
            }
        runs.push_back(missing.size());
    }
    // Merges the next run into the sorted front part, so the front must be in order before each
    // step. In the example above, k = 1 merges the first three entries with the last two into 1,
    // 2, 5, 7, 9. With fewer than two regions there is nothing to merge.
    for (std::size_t k = 1; k + 1 < runs.size(); ++k)
        std::inplace_merge(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(runs[k]),
                           missing.begin() + static_cast<std::ptrdiff_t>(runs[k + 1]));
    return missing;
}

// side.values able to take `out`: one row per row of the side (n), each shaped as the
// model's own predictions, of a type that holds both.
void make_room(py::handle np, KeptSide& side, py::handle out, std::size_t n) {
    // Rows predicted earlier stay valid: the array is only widened when the new predictions need a
    // larger type. Held int64 values joined by float64 ones become float64, where writing into the
    // old array would cut off the fractions.
    if (side.values) {
        py::object dtype = np.attr("result_type")(side.values, out);
        if (!glue::eq(dtype, side.values.attr("dtype"))) side.values = side.values.attr("astype")(dtype);
        return;
    }
    py::tuple shape = out.attr("shape");
    // The shape past the first axis is kept: an output of shape (40, 3) on a side of 1000 rows
    // makes room for (1000, 3), and a flat output of 40 makes room for 1000.
    py::object rest = shape[py::slice(py::int_(1), py::none(), py::none())];
    auto dtype = py::reinterpret_borrow<py::dtype>(out.attr("dtype"));
    const char kind = dtype.kind();
    if (glue::plain_number_kind(kind)) {
        std::vector<py::ssize_t> dims{static_cast<py::ssize_t>(n)};
        for (py::handle d : rest) dims.push_back(d.cast<py::ssize_t>());
        side.values = glue::reusable_array(dtype, dims);
    } else {
        // np.empty sets no meaningful values, so a row of this array may be read only once
        // side.have marks it as held.
        side.values = np.attr("empty")(py::make_tuple(py::int_(n)) + rest, py::arg("dtype") = dtype);
    }
}

// Predicts, in one call, the rows of `regions` on this side that `side` does not hold
// yet, and keeps them there (n: the side's row count).
void predict_needed(py::handle module, py::handle estimator, py::handle x, std::size_t n,
                    const std::vector<const std::vector<int64_t>*>& regions, KeptSide& side, bool test,
                    bool numbers) {
    if (side.whole) return;
    // Marks for another row count belong to other data. Both the marks and the values are dropped
    // together, since one without the other would pass off unfilled rows as predicted.
    if (side.have.size() != n) {
        side.have.assign(n, 0);
        side.values = py::object();
    }
    // From here the rows are already marked as held although their values do not exist yet; the
    // catch block below depends on this list to take the marks back.
    std::vector<int64_t> missing = rows_missing(regions, side);
    if (missing.empty()) return;
    try {
        py::object np = module.attr("np");
        py::array_t<int64_t> pos = index_array(missing);
        py::object out = np.attr("asarray")(estimator.attr("predict")(take_rows(x, pos)));
        glue::check_predictions(out, "the model", side_rows(test), numbers, static_cast<int64_t>(missing.size()));
        py::tuple shape = out.attr("shape");
        // The assignment further down could stretch a single value over all the rows by numpy's
        // broadcasting, so the first dimension must equal the number of rows asked for.
        if (shape.empty() || shape[0].cast<std::size_t>() != missing.size())
            throw py::value_error("the estimator's predict gave an array of shape " + std::string(py::str(shape)) +
                                  " for " + std::to_string(missing.size()) + " rows");
        make_room(np, side, out, n);
        auto to = glue::f64_in_place(side.values), from = glue::f64_in_place(out);
        // The direct loop indexes a raw pointer by row number, which is right only for float64
        // values lying next to each other. Other types, strides and outputs of several columns go
        // through numpy's indexed assignment.
        if (to && from && to->stride() == 1) {
            auto* v = static_cast<double*>(py::reinterpret_borrow<py::array>(side.values).mutable_data());
            for (std::size_t j = 0; j < missing.size(); ++j) v[missing[j]] = (*from)[j];
        } else {
            side.values[pos] = out;
        }
    } catch (...) {
        // Undoes the marks of rows_missing when predicting, checking or storing fails, so that a
        // later call asks for these rows again instead of reading values that were never written.
        for (int64_t r : missing) side.have[static_cast<std::size_t>(r)] = 0;
        throw;
    }
}

}  // namespace

namespace {

// A step on each side, in the order the pass names: the side whose refusal should come first.
template <class Train, class Test>
void both_sides(const RegionStatsPass& pass, Train&& train, Test&& test) {
    if (pass.test_first) {
        test();
        train();
    } else {
        train();
        test();
    }
}

// The regions as the pass reads them: a copy of each dict and its box.
struct ReadRegions {
    // copies[k] and boxes[k] describe the same region; the copies are what later receives the
    // scores, which keeps the caller's dicts unchanged.
    std::vector<py::dict> copies;
    std::vector<core::RegionBox> boxes;
};

// Checks the whole list before copying the first region, so a malformed later region is refused
// early. Errors name the region by position, as in "regions[2]" for a name of "regions".
ReadRegions read_regions(py::handle module, py::handle regions, bool two, const char* name) {
    ReadRegions out;
    py::object copy = module.attr("copy");
    const std::vector<py::dict> checked = checked_regions(regions, name, two);
    for (std::size_t k = 0; k < checked.size(); ++k) {
        py::dict row = copy(checked[k]);
        out.boxes.push_back(region_box(row, two, std::string(name).append("[").append(std::to_string(k)).append("]")));
        out.copies.push_back(row);
    }
    return out;
}

// Every region counted on both sides in one pass over the slicing columns, read in
// place (a column of a matrix through its stride, not copied).
std::vector<core::RegionRows> count_regions(const std::vector<core::RegionBox>& boxes,
                                            const std::vector<int64_t>& fidx, py::handle train_x,
                                            py::handle test_x, const RegionStatsPass& pass) {
    const bool two = fidx.size() != 1;
    F64View tr1 = column_view(train_x, fidx[0], "train_x"), te1 = column_view(test_x, fidx[0], "test_x");
    // With one feature the second views simply repeat the first, so the recount receives valid
    // views in all four places; the boxes carry two = false.
    F64View tr2 = tr1, te2 = te1;
    if (two) {
        tr2 = column_view(train_x, fidx[1], "train_x");
        te2 = column_view(test_x, fidx[1], "test_x");
    }
    std::vector<core::RegionRows> counted;
    {
        // The lease has to outlive the recount, which reads lease.index, so it is declared outside
        // the lambda and in a block of its own.
        SearchIndexLease lease;
        if (pass.search_index) lease = pass.search_index({tr1.values, te1.values, tr2.values, te2.values, two});
        counted = glue::without_gil([&] {
            return core::recount_regions(boxes, tr1.values, te1.values, tr2.values, te2.values, pass.recount,
                                         lease.index);
        });
    }  // the lease ends here (with the GIL held again), before any model is asked
    // Later steps index counted by region number without a bounds check, so a different length
    // must stop here.
    if (counted.size() != boxes.size()) throw py::value_error("the recount lost regions");
    return counted;
}

// The regions reported: with need_searched_rows, only those holding a searched row.
std::vector<std::size_t> reported_regions(const std::vector<core::RegionRows>& counted,
                                          const RegionStatsPass& pass) {
    std::vector<std::size_t> reported;
    for (std::size_t k = 0; k < counted.size(); ++k) {
        const core::RegionRows& rr = counted[k];
        // The searched side is the test side when close_on_test is set, otherwise the train side.
        // With it set, a region of 12 train rows and no test rows is dropped under
        // need_searched_rows, although it has train rows.
        const std::vector<int64_t>& searched = pass.recount.close_on_test ? rr.test_idx : rr.train_idx;
        if (!(pass.need_searched_rows && searched.empty())) reported.push_back(k);
    }
    return reported;
}

// Each side's predictions: made whole earlier in the fit (pass.known), kept from an
// earlier fit (pass.store), or predicted now for the rows the regions need.
std::pair<KeptSide, KeptSide> side_predictions(py::handle module, py::object self,
                                               const std::vector<core::RegionRows>& counted,
                                               const std::vector<std::size_t>& reported, py::handle train_x,
                                               py::handle test_x, const RegionStatsPass& pass) {
    KeptSide train_side = kept_side(pass.store, false), test_side = kept_side(pass.store, true);
    std::vector<const std::vector<int64_t>*> train_rows, test_rows;
    for (std::size_t k : reported) {
        // Empty row lists are left out, so a side on which no reported region has rows ends up
        // with an empty list and its model call is skipped.
        if (!counted[k].train_idx.empty()) train_rows.push_back(&counted[k].train_idx);
        if (!counted[k].test_idx.empty()) test_rows.push_back(&counted[k].test_idx);
    }
    // Returns before the estimator is even looked up: with no rows to score, no predictions are
    // needed and the store is not written.
    if (train_rows.empty() && test_rows.empty()) return {train_side, test_side};
    py::object estimator = self.attr("estimator");
    // Predictions made earlier in the fit count only if they came from this same estimator object,
    // compared by identity.
    const bool same = estimator.is(pass.known.estimator);
    auto prepare = [&](KeptSide& side, py::handle known, py::handle x,
                       const std::vector<const std::vector<int64_t>*>& rows, bool test) {
        // The sources are tried from cheapest to dearest: a side kept whole, then the known
        // predictions, then a call of the model. A side kept in part still goes on, so that its
        // missing rows can be filled.
        if (rows.empty() || side.whole) return;
        if (same && known && !known.is_none()) {
            side = KeptSide{py::reinterpret_borrow<py::object>(known), {}, true};
            return;
        }
        // Here the model sees the full x in one call instead of a selection of rows, and the
        // result replaces whatever part of the side was held.
        if (pass.predict_whole) {
            side = KeptSide{estimator.attr("predict")(x), {}, true};
            glue::check_predictions(side.values, "the model", side_rows(test), pass.numbers, glue::n_rows(x));
        } else {
            predict_needed(module, estimator, x, static_cast<std::size_t>(glue::n_rows(x)), rows, side, test,
                           pass.numbers);
        }
    };
    both_sides(pass, [&] { prepare(train_side, pass.known.train, train_x, train_rows, false); },
               [&] { prepare(test_side, pass.known.test, test_x, test_rows, true); });
    // Reached only when both sides are ready; a refusal on either side throws past these calls.
    keep_side(pass.store, false, train_side);
    keep_side(pass.store, true, test_side);
    return {std::move(train_side), std::move(test_side)};
}

}  // namespace

// Returns the caller's own dict, not a copy, after checking that it holds two bounds, or four with
// two features. Another type gives a TypeError and an absent bound a KeyError; whether the bounds
// are numbers is left to region_box.
py::dict checked_region(py::handle region, const std::string& where, bool two) {
    const std::string needs = where + " must be a dict holding the bounds " + bound_names(two);
    if (!PyDict_Check(region.ptr())) throw py::type_error(needs + ", not " + glue::type_name(region));
    py::dict row = py::reinterpret_borrow<py::dict>(region);
    static const char* const kBounds[] = {"lb1", "ub1", "lb2", "ub2"};
    for (std::size_t k = 0; k < (two ? 4U : 2U); ++k)
        if (!row.contains(kBounds[k])) throw py::key_error(needs + "; it has no '" + kBounds[k] + "'");
    return row;
}

// Takes any iterable by turning it into a list first. out.size() is read before the push, so it is
// the position of the region being checked and names it in the error.
std::vector<py::dict> checked_regions(py::handle regions, const std::string& what, bool two) {
    std::vector<py::dict> out;
    for (py::handle region : py::list(py::reinterpret_borrow<py::object>(regions)))
        out.push_back(checked_region(region, what + "[" + std::to_string(out.size()) + "]", two));
    return out;
}

// Turns a region dict into the box that the recount works on. A feature counts as missing only
// when both its bounds are NaN; a single NaN does not make it so. The open flags are optional and
// false when absent, and with one feature the second feature's fields keep their defaults.
core::RegionBox region_box(const py::dict& row, bool two, const std::string& where) {
    core::RegionBox box;
    box.lb1 = bound(row, "lb1", where);
    box.ub1 = bound(row, "ub1", where);
    box.missing1 = std::isnan(box.lb1) && std::isnan(box.ub1);
    box.open1 = row.contains("ub1_open") && glue::truth(row["ub1_open"]);
    box.two = two;
    if (two) {
        box.lb2 = bound(row, "lb2", where);
        box.ub2 = bound(row, "ub2", where);
        box.missing2 = std::isnan(box.lb2) && std::isnan(box.ub2);
        box.open2 = row.contains("ub2_open") && glue::truth(row["ub2_open"]);
    }
    return box;
}

// Returns the rows in the order of the input regions, less those filtered out. `from` and
// `closed`, where given, grow in step with the result: entry i tells the input region and the
// closed tops of row i. The caller's dicts are not written to, since the scores go into the
// copies.
std::vector<py::dict> region_stats(py::handle module, py::object self, py::handle regions,
                                   const std::vector<int64_t>& fidx, py::object train_x, py::object train_y,
                                   py::object test_x, py::object test_y, const RegionStatsPass& pass,
                                   std::vector<std::size_t>* from, std::vector<ClosedTops>* closed) {
    if (fidx.empty()) throw py::value_error("fidx holds no slicing feature");
    ReadRegions read = read_regions(module, regions, fidx.size() != 1, pass.regions_name);
    // No regions means no work: the columns are not read and the model is not asked.
    if (read.copies.empty()) return {};
    std::vector<core::RegionRows> counted = count_regions(read.boxes, fidx, train_x, test_x, pass);
    std::vector<std::size_t> reported = reported_regions(counted, pass);
    auto [train_side, test_side] = side_predictions(module, self, counted, reported, train_x, test_x, pass);

    std::vector<py::dict> rows;
    for (std::size_t k : reported) {
        py::dict row = read.copies[k];
        const core::RegionRows& rr = counted[k];
        row["#Train"] = py::int_(rr.train_idx.size());
        row["#Test"] = py::int_(rr.test_idx.size());
        // Both means must be in the row before the gap is taken, so the two sides are measured
        // first, in the order that decides whose error surfaces.
        both_sides(pass, [&] { measure_side(module, self, row, pass.train, train_y, train_side, rr.train_idx); },
                   [&] { measure_side(module, self, row, pass.test, test_y, test_side, rr.test_idx); });
        // Test mean less train mean: 3.5 on test and 2.0 on train give 1.5. A side without rows
        // makes it NaN.
        py::object gap = row[pass.test.mean] - row[pass.train.mean];
        // Skips the row before anything is appended, which keeps rows, `from` and `closed`
        // aligned.
        if (pass.keep && !pass.keep(gap)) continue;
        row["Gap"] = gap;
        rows.push_back(row);
        if (from) from->push_back(k);
        if (closed) closed->push_back({rr.closed1, rr.closed2});
    }
    return rows;
}

// Gives positions into rows rather than moving them, so that lists parallel to rows can follow the
// same order. A gap that cannot be read as a number enters as NaN.
std::vector<std::size_t> gap_order(const std::vector<py::dict>& rows) {
    std::vector<double> gaps;
    for (const py::dict& r : rows) gaps.push_back(to_double_or_nan(r["Gap"]));
    return core::order_by_gap(gaps);
}

// Carries the closed tops along with their rows: entry i of tops belongs to entry i of stats after
// ordering. A row beyond the end of closed gets a default ClosedTops.
GapOrdered gap_ordered(const std::vector<py::dict>& rows, const std::vector<ClosedTops>& closed) {
    GapOrdered out;
    for (std::size_t i : gap_order(rows)) {
        out.stats.append(rows[i]);
        out.tops.push_back(i < closed.size() ? closed[i] : ClosedTops{});
    }
    return out;
}

py::list ordered_by_gap(const std::vector<py::dict>& rows) {
    py::list out;
    for (std::size_t i : gap_order(rows)) out.append(rows[i]);
    return out;
}

// Lays out rows already in their final order: closed[i] must belong to row i of stats, as
// gap_ordered returns them. Row positions serve as the labels in the attributes.
py::object region_table(py::handle module, py::handle stats, py::handle names, const std::vector<int64_t>& fidx,
                        const RegionStatsPass& pass, const std::vector<ClosedTops>& closed, py::handle levels) {
    std::vector<std::pair<py::object, py::object>> cols;  // (column, key)
    auto text = [](const std::string& t) { return py::object(py::str(t)); };
    const char* bounds[2][2] = {{"lb1", "ub1"}, {"lb2", "ub2"}};
    py::dict tops;  // each upper-bound column: the labels of its rows closed there
    py::dict coded;  // each slicing feature with levels: them
    py::dict held_levels;  // (feature, code): the labels of the rows whose region holds that level
    for (std::size_t f = 0; f < fidx.size() && f < 2; ++f) {
        py::object feature = py::reinterpret_borrow<py::object>(names)[py::int_(fidx[f])];
        std::string name = py::str(feature);
        if (py::list held = levels_of(levels, feature); !held.empty()) coded[text(name)] = held;
        // The two headings read as a half-open interval: a feature "age" gives the columns "[age"
        // and "age)", filled from lb1 and ub1 for the first feature and lb2 and ub2 for the
        // second.
        cols.push_back({text("[" + name), text(bounds[f][0])});
        cols.push_back({text(name + ")"), text(bounds[f][1])});
        py::list labels;
        // Closed tops of (true, false), (false, false) and (true, true) give the labels 0 and 2
        // for the first feature and 2 for the second.
        for (std::size_t i = 0; i < closed.size(); ++i)
            if (f == 0 ? closed[i].first : closed[i].second) labels.append(py::int_(i));
        tops[text(name + ")")] = labels;
        // The levels each region holds, marked on its row (they follow it as closed tops do).
        if (coded.contains(text(name))) {
            const std::size_t n_levels = py::len(coded[text(name)]);
            // Constructing by count makes a separate Python list per level; filling the vector
            // from one list would make all levels share it.
            std::vector<py::list> rows_of(n_levels);
            std::size_t i = 0;
            for (py::handle r : stats) {
                const bool shut = i < closed.size() && (f == 0 ? closed[i].first : closed[i].second);
                std::vector<bool> in = codes_in(n_levels, to_double_or_nan(r[text(bounds[f][0])]),
                                                to_double_or_nan(r[text(bounds[f][1])]), shut);
                for (std::size_t c = 0; c < n_levels; ++c)
                    if (in[c]) rows_of[c].append(py::int_(i));
                ++i;
            }
            // The key pairs the feature's name with the code, such as ("colour", 1), so equal
            // codes of two features stay apart. A level that no region holds still gets an entry,
            // with an empty list.
            for (std::size_t c = 0; c < n_levels; ++c) held_levels[py::make_tuple(text(name), py::int_(c))] = rows_of[c];
        }
    }
    cols.push_back({text("#Test"), text("#Test")});
    cols.push_back({text("#Train"), text("#Train")});
    // The mean's key in the row doubles as the column heading, so the table shows whatever name
    // the pass gives it.
    cols.push_back({pass.test.mean, pass.test.mean});
    cols.push_back({pass.train.mean, pass.train.mean});
    cols.push_back({text("Gap"), text("Gap")});
    // Row lists rather than a dict of columns, so that equal column names stay apart.
    py::list data, columns;
    for (auto& col : cols) columns.append(col.first);
    for (py::handle r : stats) {
        py::list values;
        for (auto& col : cols) values.append(r[col.second]);
        data.append(values);
    }
    py::object table = module.attr("RegionTable")(data, py::arg("columns") = columns);
    table.attr("attrs")["closed_tops"] = tops;
    // The level attributes are set only when a slicing feature has levels, so a reader of the
    // table has to allow for their absence; closed_tops is set in either case.
    if (!coded.empty()) {
        table.attr("attrs")["levels"] = coded;
        table.attr("attrs")["held_levels"] = held_levels;
    }
    return table;
}

}  // namespace orvex::shared
