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
#include "glue/pyclass.hpp"
#include "shared/scoring.hpp"
#include "orvex/core/kd_tree.hpp"
#include "orvex/core/parallel.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::shared {

using glue::F64View;
using glue::column_view;
using glue::index_array;
using glue::number;
using glue::take_rows;
using glue::to_double_or_nan;

namespace {

// A region bound by key: KeyError when missing, TypeError when not a number.
double bound(py::dict region, const char* key) {
    if (!region.contains(key)) throw py::key_error(key);
    return number(region[key], std::string("bound ") + key);
}

// The default regression score of the region's rows, squared in place rather than
// through copies of both sides' rows and a call of self.scoring; false where it does
// not apply (another score, other types, a value that is not finite).
bool squared_errors_here(py::handle module, py::object self, py::dict row, const SideKeys& keys, py::handle y,
                         const KeptSide& preds, const std::vector<int64_t>& idx) {
    if (!preds.values || !py::object(self.attr("scoring")).is(squared_error_function(module))) return false;
    auto label = glue::f64_in_place(y), pred = glue::f64_in_place(preds.values);
    if (!label || !pred || label->size() != pred->size()) return false;
    glue::F64Array out = glue::reusable_f64(static_cast<py::ssize_t>(idx.size()));
    double* o = out.mutable_data();
    double mean = 0;
    const bool finite = glue::maybe_nogil(idx.size(), [&] {
        if (!core::squared_errors_at(*label, *pred, idx, o)) return false;
        mean = core::pairwise_sum(o, idx.size()) / static_cast<double>(idx.size());
        return true;
    });
    if (!finite) return false;
    row[keys.all] = out;
    row[keys.mean] = module.attr("np").attr("float64")(mean);
    return true;
}

void measure_side(py::handle module, py::object self, py::dict row, const SideKeys& keys, py::handle y,
                  const KeptSide& preds, const std::vector<int64_t>& idx) {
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
    std::vector<std::size_t> runs{0};
    for (const std::vector<int64_t>* rows : regions) {
        for (int64_t r : *rows)
            if (!side.have[static_cast<std::size_t>(r)]) {
                side.have[static_cast<std::size_t>(r)] = 1;
                missing.push_back(r);
            }
        runs.push_back(missing.size());
    }
    for (std::size_t k = 1; k + 1 < runs.size(); ++k)
        std::inplace_merge(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(runs[k]),
                           missing.begin() + static_cast<std::ptrdiff_t>(runs[k + 1]));
    return missing;
}

// side.values able to take `out`: one row per row of the side (n), each shaped as the
// model's own predictions, of a type that holds both.
void make_room(py::handle np, KeptSide& side, py::handle out, std::size_t n) {
    if (side.values) {
        py::object dtype = np.attr("result_type")(side.values, out);
        if (!glue::eq(dtype, side.values.attr("dtype"))) side.values = side.values.attr("astype")(dtype);
        return;
    }
    py::tuple shape = out.attr("shape");
    py::object rest = shape[py::slice(py::int_(1), py::none(), py::none())];
    auto dtype = py::reinterpret_borrow<py::dtype>(out.attr("dtype"));
    const char kind = dtype.kind();
    if (glue::plain_number_kind(kind)) {
        std::vector<py::ssize_t> dims{static_cast<py::ssize_t>(n)};
        for (py::handle d : rest) dims.push_back(d.cast<py::ssize_t>());
        side.values = glue::reusable_array(dtype, dims);
    } else {
        side.values = np.attr("empty")(py::make_tuple(py::int_(n)) + rest, py::arg("dtype") = dtype);
    }
}

// Predicts, in one call, the rows of `regions` on this side that `side` does not hold
// yet, and keeps them there (n: the side's row count).
void predict_needed(py::handle module, py::handle estimator, py::handle x, std::size_t n,
                    const std::vector<const std::vector<int64_t>*>& regions, KeptSide& side, bool test,
                    bool numbers) {
    if (side.whole) return;
    if (side.have.size() != n) {
        side.have.assign(n, 0);
        side.values = py::object();
    }
    std::vector<int64_t> missing = rows_missing(regions, side);
    if (missing.empty()) return;
    try {
        py::object np = module.attr("np");
        py::array_t<int64_t> pos = index_array(missing);
        py::object out = np.attr("asarray")(estimator.attr("predict")(take_rows(x, pos)));
        glue::check_predictions(out, "the model", side_rows(test), numbers, static_cast<int64_t>(missing.size()));
        py::tuple shape = out.attr("shape");
        if (shape.empty() || shape[0].cast<std::size_t>() != missing.size())
            throw py::value_error("the estimator's predict gave an array of shape " + std::string(py::str(shape)) +
                                  " for " + std::to_string(missing.size()) + " rows");
        make_room(np, side, out, n);
        auto to = glue::f64_in_place(side.values), from = glue::f64_in_place(out);
        if (to && from && to->stride() == 1) {
            auto* v = static_cast<double*>(py::reinterpret_borrow<py::array>(side.values).mutable_data());
            for (std::size_t j = 0; j < missing.size(); ++j) v[missing[j]] = (*from)[j];
        } else {
            side.values[pos] = out;
        }
    } catch (...) {
        for (int64_t r : missing) side.have[static_cast<std::size_t>(r)] = 0;
        throw;
    }
}

const char* side_key(bool test) { return test ? "test" : "train"; }

}  // namespace

py::dict new_prediction_store() { return py::dict(); }

py::object prediction_store_of(py::handle diagnoser, py::handle estimator, py::handle train_x, py::handle test_x) {
    if (!py::hasattr(diagnoser, "_predictions")) return py::none();
    py::object store = diagnoser.attr("_predictions");
    if (!py::isinstance<py::dict>(store)) return py::none();
    py::dict d = py::reinterpret_borrow<py::dict>(store);
    auto holds = [&](const char* key, py::handle obj) {
        return d.contains(key) && py::object(d[key]).ptr() == obj.ptr();
    };
    if (!(holds("estimator", estimator) && holds("train_x", train_x) && holds("test_x", test_x))) {
        // A fresh store keeps the content its facade's fit recorded.
        py::object content = d.contains("estimator") ? py::object() : d.attr("get")("content");
        d.clear();
        if (content && !content.is_none()) d["content"] = content;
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

constexpr std::size_t kProbeRows = 64;

// The fingerprint of the chunks' fingerprints, taken over the usable cores: a long
// table is read at the memory's pace rather than one core's.
std::uint64_t chunked_print(std::span<const double> v) {
    constexpr std::size_t kChunk = std::size_t{1} << 18;
    std::vector<double> prints((v.size() + kChunk - 1) / kChunk);
    core::for_chunks(v.size(), kChunk, [&](std::size_t b, std::size_t e) {
        const std::uint64_t p = core::fingerprint(v.subspan(b, e - b));
        std::memcpy(&prints[b / kChunk], &p, sizeof p);
    });
    return core::fingerprint(prints);
}

// One table's content: (shape, dtype, fingerprint). Numbers are fingerprinted as float64
// (without the GIL on long tables); other values through pandas' row hashes.
py::tuple content_of(py::handle np, py::handle table) {
    py::array values = np.attr("asarray")(table);
    const char kind = values.dtype().kind();
    std::uint64_t print = 0;
    if (glue::plain_number_kind(kind)) {
        glue::F64Array f = glue::as_f64(values);
        print = glue::maybe_nogil(static_cast<std::size_t>(f.size()), [&] { return chunked_print(glue::span_of(f)); });
    } else {
        py::object pd = py::module_::import("pandas");
        py::object hashes = pd.attr("util").attr("hash_pandas_object")(pd.attr("DataFrame")(values),
                                                                       py::arg("index") = false);
        glue::F64Array f = np.attr("asarray")(hashes.attr("to_numpy")()).attr("view")("float64");
        print = core::fingerprint(glue::span_of(f));
    }
    return py::make_tuple(py::tuple(values.attr("shape")), py::str(values.dtype()), py::int_(print));
}

// Up to `k` positions spread evenly over `rows`.
std::vector<int64_t> spread(const std::vector<int64_t>& rows, std::size_t k) {
    std::vector<int64_t> out;
    k = std::min(k, rows.size());
    for (std::size_t i = 0; i < k; ++i) out.push_back(rows[i * rows.size() / k]);
    return out;
}

std::vector<int64_t> kept_rows(const KeptSide& side) {
    std::vector<int64_t> rows;
    if (!side.values) return rows;
    const std::size_t n = side.whole ? static_cast<std::size_t>(py::len(side.values)) : side.have.size();
    for (std::size_t r = 0; r < n; ++r)
        if (side.whole || side.have[r]) rows.push_back(static_cast<int64_t>(r));
    return rows;
}

bool same_predictions(py::handle np, py::object now, py::object kept) {
    py::array a = np.attr("asarray")(now), b = np.attr("asarray")(kept);
    if (!glue::eq(a.attr("shape"), b.attr("shape"))) return false;
    // A subset may be summed in another order than the whole table was: allow rounding.
    if (glue::plain_number_kind(a.dtype().kind()) && glue::plain_number_kind(b.dtype().kind()))
        return glue::truth(np.attr("allclose")(a, b, py::arg("rtol") = 1e-9, py::arg("atol") = 1e-12,
                                               py::arg("equal_nan") = true));
    return glue::truth(np.attr("array_equal")(a, b));
}

}  // namespace

py::tuple tables_key(py::handle np, std::initializer_list<py::handle> tables) {
    py::list parts;
    for (py::handle t : tables) parts.append(content_of(np, t));
    return py::tuple(parts);
}

bool holds_predictions(py::handle store) {
    if (!py::isinstance<py::dict>(store)) return false;
    py::dict d = py::reinterpret_borrow<py::dict>(store);
    return d.contains("train") || d.contains("test");
}

void note_content(py::handle store, py::handle key) {
    if (py::isinstance<py::dict>(store)) py::reinterpret_borrow<py::dict>(store)["content"] = key;
}

bool kept_predictions_hold(py::handle np, py::handle store, py::handle estimator, py::handle train_x,
                           py::handle test_x, py::handle key) {
    if (!py::isinstance<py::dict>(store)) return true;
    py::dict d = py::reinterpret_borrow<py::dict>(store);
    if (d.contains("content") && !glue::eq(d["content"], key)) return false;
    if (!d.contains("probe")) return true;
    for (bool test : {false, true}) {
        py::array_t<int64_t> pos = py::object(d["probe"][py::int_(test ? 1 : 0)]).cast<py::array_t<int64_t>>();
        if (pos.size() == 0) continue;
        KeptSide side = kept_side(store, test);
        if (!side.values) return false;
        py::object now = estimator.attr("predict")(take_rows(test ? test_x : train_x, pos));
        if (!same_predictions(np, now, take_rows(side.values, pos))) return false;
    }
    return true;
}

void note_kept(py::handle store, py::handle key) {
    if (!py::isinstance<py::dict>(store)) return;
    py::dict d = py::reinterpret_borrow<py::dict>(store);
    if (key && !key.is_none()) d["content"] = key;
    std::vector<int64_t> train = kept_rows(kept_side(store, false)), test = kept_rows(kept_side(store, true));
    // Half from each side, the rest from the other where one side keeps fewer.
    const std::size_t half = kProbeRows / 2;
    std::size_t nt = std::min(train.size(), half), ns = std::min(test.size(), half);
    if (nt < half) ns = std::min(test.size(), kProbeRows - nt);
    if (ns < half) nt = std::min(train.size(), kProbeRows - ns);
    d["probe"] = py::make_tuple(index_array(spread(train, nt)), index_array(spread(test, ns)));
}

namespace {

// The regions as the pass reads them: a copy of each dict and its box.
struct ReadRegions {
    std::vector<py::dict> copies;
    std::vector<core::RegionBox> boxes;
};

ReadRegions read_regions(py::handle module, py::handle regions, bool two) {
    ReadRegions out;
    py::object copy = module.attr("copy");
    for (py::handle region : py::list(py::reinterpret_borrow<py::object>(regions))) {
        py::dict row = copy(region);
        out.boxes.push_back(region_box(row, two));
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
    F64View tr2 = tr1, te2 = te1;
    if (two) {
        tr2 = column_view(train_x, fidx[1], "train_x");
        te2 = column_view(test_x, fidx[1], "test_x");
    }
    std::vector<core::RegionRows> counted;
    {
        SearchIndexLease lease;
        if (pass.search_index) lease = pass.search_index({tr1.values, te1.values, tr2.values, te2.values, two});
        py::gil_scoped_release nogil;
        counted = core::recount_regions(boxes, tr1.values, te1.values, tr2.values, te2.values, pass.recount,
                                        lease.index);
    }  // the lease ends here (with the GIL held again), before any model is asked
    if (counted.size() != boxes.size()) throw py::value_error("the recount lost regions");
    return counted;
}

// The regions reported: with need_searched_rows, only those holding a searched row.
std::vector<std::size_t> reported_regions(const std::vector<core::RegionRows>& counted,
                                          const RegionStatsPass& pass) {
    std::vector<std::size_t> reported;
    for (std::size_t k = 0; k < counted.size(); ++k) {
        const core::RegionRows& rr = counted[k];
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
        if (!counted[k].train_idx.empty()) train_rows.push_back(&counted[k].train_idx);
        if (!counted[k].test_idx.empty()) test_rows.push_back(&counted[k].test_idx);
    }
    if (train_rows.empty() && test_rows.empty()) return {train_side, test_side};
    py::object estimator = self.attr("estimator");
    const bool same = estimator.is(pass.known.estimator);
    auto prepare = [&](KeptSide& side, py::handle known, py::handle x,
                       const std::vector<const std::vector<int64_t>*>& rows, bool test) {
        if (rows.empty() || side.whole) return;
        if (same && known && !known.is_none()) {
            side = KeptSide{py::reinterpret_borrow<py::object>(known), {}, true};
            return;
        }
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
    keep_side(pass.store, false, train_side);
    keep_side(pass.store, true, test_side);
    return {train_side, test_side};
}

}  // namespace

core::RegionBox region_box(py::handle region, bool two) {
    py::dict row = py::reinterpret_borrow<py::dict>(region);
    core::RegionBox box;
    box.lb1 = bound(row, "lb1");
    box.ub1 = bound(row, "ub1");
    box.missing1 = std::isnan(box.lb1) && std::isnan(box.ub1);
    box.open1 = row.contains("ub1_open") && glue::truth(row["ub1_open"]);
    box.two = two;
    if (two) {
        box.lb2 = bound(row, "lb2");
        box.ub2 = bound(row, "ub2");
        box.missing2 = std::isnan(box.lb2) && std::isnan(box.ub2);
        box.open2 = row.contains("ub2_open") && glue::truth(row["ub2_open"]);
    }
    return box;
}

std::vector<py::dict> region_stats(py::handle module, py::object self, py::handle regions,
                                   const std::vector<int64_t>& fidx, py::object train_x, py::object train_y,
                                   py::object test_x, py::object test_y, const RegionStatsPass& pass,
                                   std::vector<std::size_t>* from, std::vector<ClosedTops>* closed) {
    if (fidx.empty()) throw py::value_error("fidx holds no slicing feature");
    ReadRegions read = read_regions(module, regions, fidx.size() != 1);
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
        both_sides(pass, [&] { measure_side(module, self, row, pass.train, train_y, train_side, rr.train_idx); },
                   [&] { measure_side(module, self, row, pass.test, test_y, test_side, rr.test_idx); });
        py::object gap = row[pass.test.mean] - row[pass.train.mean];
        if (pass.keep && !pass.keep(gap)) continue;
        row["Gap"] = gap;
        rows.push_back(row);
        if (from) from->push_back(k);
        if (closed) closed->push_back({rr.closed1, rr.closed2});
    }
    return rows;
}

std::vector<std::size_t> gap_order(const std::vector<py::dict>& rows) {
    std::vector<double> gaps;
    for (const py::dict& r : rows) gaps.push_back(to_double_or_nan(r["Gap"]));
    return core::order_by_gap(gaps);
}

py::list ordered_by_gap(const std::vector<py::dict>& rows) {
    py::list out;
    for (std::size_t i : gap_order(rows)) out.append(rows[i]);
    return out;
}

py::object region_table(py::handle module, py::handle stats, py::handle names, const std::vector<int64_t>& fidx,
                        const RegionStatsPass& pass, const std::vector<ClosedTops>& closed) {
    std::vector<std::pair<py::object, py::object>> cols;  // (column, key)
    auto text = [](const std::string& t) { return py::object(py::str(t)); };
    const char* bounds[2][2] = {{"lb1", "ub1"}, {"lb2", "ub2"}};
    py::dict tops;  // each upper-bound column: the labels of its rows closed there
    for (std::size_t f = 0; f < fidx.size() && f < 2; ++f) {
        std::string name = py::str(py::reinterpret_borrow<py::object>(names)[py::int_(fidx[f])]);
        cols.push_back({text("[" + name), text(bounds[f][0])});
        cols.push_back({text(name + ")"), text(bounds[f][1])});
        py::list labels;
        for (std::size_t i = 0; i < closed.size(); ++i)
            if (f == 0 ? closed[i].first : closed[i].second) labels.append(py::int_(i));
        tops[text(name + ")")] = labels;
    }
    cols.push_back({text("#Test"), text("#Test")});
    cols.push_back({text("#Train"), text("#Train")});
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
    py::object cls = py::hasattr(module, "_RegionTable") ? module.attr("_RegionTable") : module.attr("pd").attr("DataFrame");
    py::object table = cls(data, py::arg("columns") = columns);
    table.attr("attrs")["closed_tops"] = tops;
    return table;
}

namespace {

constexpr const char* kRegionTableDoc =
    "A region table: a pandas DataFrame whose bound columns hold numbers.\n"
    "\n"
    "A region holds the rows with \"[f\" <= f < \"f)\", or f <= \"f)\" where the upper bound\n"
    "is closed: attrs[\"closed_tops\"] maps each upper-bound column to the labels of the rows\n"
    "closed there, and the table shows such a bound with \"]\". A region whose bounds on a\n"
    "feature are NaN holds the rows missing that feature; the table shows them as \"(missing)\".";

// The table as shown: a plain copy whose bound columns are written as text where a top
// is closed ("4.0]") or a cell holds the missing values ("(missing)").
py::object shown_frame(py::object self) {
    py::object pd = py::module_::import("pandas");
    py::object plain = pd.attr("DataFrame")(self, py::arg("copy") = true);
    py::object tops = py::dict(self.attr("attrs")).attr("get")("closed_tops");
    if (!py::isinstance<py::dict>(tops)) return plain;
    py::list index = py::list(self.attr("index"));
    py::list names = py::list(self.attr("columns"));
    for (auto [top, labels] : py::reinterpret_borrow<py::dict>(tops)) {
        const std::string ub = py::str(top);
        if (ub.empty() || ub.back() != ')') continue;
        const std::string lb = "[" + ub.substr(0, ub.size() - 1);
        py::list closed_labels = py::isinstance<py::list>(labels) ? py::reinterpret_borrow<py::list>(labels) : py::list();
        for (const std::string& name : {lb, ub}) {
            py::str key(name);
            if (py::int_(names.attr("count")(key)).cast<int>() != 1) continue;
            py::object col = plain[key];
            if (!glue::plain_number_kind(py::reinterpret_borrow<py::dtype>(col.attr("dtype")).kind())) continue;
            py::array values = col.attr("to_numpy")();
            const bool top_column = name == ub;
            std::vector<std::uint8_t> missing, shut;
            bool any = false;
            for (py::ssize_t i = 0; i < values.size(); ++i) {
                missing.push_back(std::isnan(glue::to_double_or_nan(values[py::int_(i)])));
                shut.push_back(top_column && closed_labels.contains(index[static_cast<std::size_t>(i)]));
                any = any || missing.back() || shut.back();
            }
            if (!any) continue;
            // The numbers as pandas writes this column, one line per row.
            py::list lines = col.attr("to_string")(py::arg("index") = false, py::arg("header") = false)
                                 .attr("splitlines")();
            if (py::len(lines) != static_cast<std::size_t>(values.size())) continue;
            py::list shown;
            for (std::size_t i = 0; i < missing.size(); ++i) {
                std::string t = py::str(lines[i].attr("strip")());
                shown.append(py::str(missing[i] ? std::string("(missing)") : shut[i] ? t + "]" : t));
            }
            plain[key] = shown;
        }
    }
    return plain;
}

}  // namespace

void register_region_table(py::module_& m) {
    py::object cls = glue::new_class(m, "_RegionTable", py::make_tuple(m.attr("pd").attr("DataFrame")), kRegionTableDoc);
    glue::def_method(cls, "__repr__(self)", [](const glue::Args& a) { return py::object(py::repr(shown_frame(a.self()))); });
    glue::def_method(cls, "_repr_html_(self)",
                     [](const glue::Args& a) { return shown_frame(a.self()).attr("_repr_html_")(); });
}

}  // namespace orvex::shared
