#include "orvex/core/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include "orvex/core/parallel.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::core {

namespace {

// Counting into four interleaved tables keeps runs of equal ids from waiting on
// each other's stores.
class Counter {
public:
    explicit Counter(std::size_t k) : k_(k), t_(4 * k, 0) {}
    void add(std::size_t i, std::size_t id) { ++t_[(i & 3) * k_ + id]; }
    std::vector<std::int64_t> totals() const {
        std::vector<std::int64_t> out(k_, 0);
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t j = 0; j < k_; ++j) out[j] += t_[r * k_ + j];
        return out;
    }

private:
    std::size_t k_;
    std::vector<std::int64_t> t_;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::optional<MinMax> min_max(StridedSpan xs) {
    if (xs.empty()) return std::nullopt;
    return with_layout(xs, [](const auto& x) {
        double lo = x[0], hi = x[0];
        for (std::size_t i = 0; i < x.size(); ++i) {
            prefetch_row(x, i + kPrefetchRows);
            const double v = x[i];
            if (std::isnan(v)) return MinMax{v, v};
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        return MinMax{lo, hi};
    });
}

namespace {

template <class X>
std::size_t count_distinct_in(const X& x, std::size_t cap) {
    bool nan_seen = false;
    auto reached = [&](std::size_t n) { return cap != 0 && n + (nan_seen ? 1 : 0) >= cap; };
    if (cap != 0 && cap <= 64) {
        // A short list beats hashing while the cap is small.
        std::vector<double> seen;
        seen.reserve(cap);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            if (std::isnan(v)) {
                nan_seen = true;
            } else if (std::find(seen.begin(), seen.end(), v) == seen.end()) {
                seen.push_back(v);
            }
            if (reached(seen.size())) break;
        }
        return std::min(seen.size() + (nan_seen ? 1 : 0), cap);
    }
    std::unordered_set<double> seen;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        if (std::isnan(v)) {
            nan_seen = true;
        } else {
            seen.insert(v == 0 ? 0.0 : v);  // -0.0 and 0.0 are one value
        }
        if (reached(seen.size())) break;
    }
    std::size_t n = seen.size() + (nan_seen ? 1 : 0);
    return cap == 0 ? n : std::min(n, cap);
}

}  // namespace

std::size_t count_distinct(StridedSpan x, std::size_t cap) {
    return with_layout(x, [cap](const auto& v) { return count_distinct_in(v, cap); });
}

EdgeLocator::EdgeLocator(std::span<const double> edges)
    : e_(edges.data()), m_(static_cast<std::int64_t>(edges.size())) {
    if (m_ >= 2) {
        double span = edges.back() - edges.front();
        if (std::isfinite(span) && span > 0) {
            lo_ = edges.front();
            scale_ = static_cast<double>(m_ - 1) / span;
        }
        top_ = static_cast<double>(m_ - 1);
    }
}

std::int64_t EdgeLocator::search(double v) const { return std::upper_bound(e_, e_ + m_, v) - e_; }

std::vector<std::int64_t> edges_at_or_below(std::span<const double> x, std::span<const double> edges) {
    EdgeLocator loc(edges);
    std::vector<std::int64_t> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = loc.count_le(x[i]);
    return out;
}

namespace {

template <class Id>
Groups group_ids(const Id* ids, std::size_t n, std::size_t groups) {
    Groups g;
    g.offsets.assign(groups + 1, 0);
    const auto ng = static_cast<std::int64_t>(groups);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t id = ids[i];
        if (id >= 0 && id < ng) ++g.offsets[static_cast<std::size_t>(id) + 1];
    }
    for (std::size_t i = 0; i < groups; ++i) g.offsets[i + 1] += g.offsets[i];
    g.order.resize(static_cast<std::size_t>(g.offsets[groups]));
    std::vector<std::int64_t> next(g.offsets.begin(), g.offsets.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t id = ids[i];
        if (id >= 0 && id < ng)
            g.order[static_cast<std::size_t>(next[static_cast<std::size_t>(id)]++)] = static_cast<std::int64_t>(i);
    }
    return g;
}

}  // namespace

Groups group_positions(std::span<const std::int64_t> ids, std::size_t groups) {
    return group_ids(ids.data(), ids.size(), groups);
}

Groups group_by_edges(StridedSpan xs, std::span<const double> edges) {
    const EdgeLocator loc(edges);
    BigVector<std::int32_t> ids(xs.size());
    with_layout(xs, [&](const auto& x) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            prefetch_row(x, i + kPrefetchRows);
            ids[i] = static_cast<std::int32_t>(loc.count_le(x[i]));
        }
    });
    return group_ids(ids.data(), ids.size(), edges.size() + 1);
}

std::vector<std::int64_t> regroup_by_edges(StridedSpan key, std::span<const double> edges,
                                           std::span<const StridedSpan> columns, std::span<double* const> outputs,
                                           std::int64_t* positions) {
    const std::size_t groups = edges.size() + 1;
    const std::size_t n = key.size();
    if (outputs.size() != columns.size()) throw std::invalid_argument("regroup_by_edges: one output per column");
    for (const StridedSpan& c : columns)
        if (c.size() != n) throw std::invalid_argument("regroup_by_edges: every column must be as long as key");
    const EdgeLocator loc(edges);
    BigVector<std::int32_t> ids(n);
    // Strided columns are read in the key's pass, while their rows are in cache (the
    // columns of one matrix share its rows' cache lines), and staged in order for
    // the scatter below; contiguous ones are read where they lie.
    const std::size_t nc = columns.size();
    std::vector<BigVector<double>> staged(nc);
    std::vector<const double*> from(nc);
    std::vector<std::size_t> strided;
    for (std::size_t c = 0; c < nc; ++c) {
        if (columns[c].contiguous()) {
            from[c] = columns[c].data();
        } else {
            staged[c].resize(n);
            from[c] = staged[c].data();
            strided.push_back(c);
        }
    }
    // Chunks of rows over the usable cores, each counting its own groups; each chunk
    // then writes its rows from its own offsets, so the order is the stable one.
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    const std::size_t chunks = std::max<std::size_t>(1, (n + kChunk - 1) / kChunk);
    const unsigned threads = n >= 4 * kChunk ? 0 : 1;
    std::vector<std::int64_t> starts(chunks * groups, 0);
    for_chunks(
        n, kChunk,
        [&](std::size_t b, std::size_t e) {
            Counter counter(groups);
            with_layout(key, [&](const auto& k) {
                for (std::size_t i = b; i < e; ++i) {
                    prefetch_row(k, i + kPrefetchRows);
                    for (std::size_t c : strided) {
                        prefetch_row(columns[c], i + kPrefetchRows);
                        staged[c][i] = columns[c][i];
                    }
                    const auto id = static_cast<std::int32_t>(loc.count_le(k[i]));
                    ids[i] = id;
                    counter.add(i, static_cast<std::size_t>(id));
                }
            });
            const std::vector<std::int64_t> counts = counter.totals();
            std::copy(counts.begin(), counts.end(), starts.begin() + static_cast<std::ptrdiff_t>((b / kChunk) * groups));
        },
        threads);
    std::vector<std::int64_t> offsets(groups + 1, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        std::int64_t at = offsets[g];
        for (std::size_t ch = 0; ch < chunks; ++ch) {
            const std::int64_t count = starts[ch * groups + g];
            starts[ch * groups + g] = at;
            at += count;
        }
        offsets[g + 1] = at;
    }
    for_chunks(
        n, kChunk,
        [&](std::size_t b, std::size_t e) {
            const auto first = starts.begin() + static_cast<std::ptrdiff_t>((b / kChunk) * groups);
            for (std::size_t c = 0; c < nc; ++c) {
                std::vector<std::int64_t> next(first, first + static_cast<std::ptrdiff_t>(groups));
                const double* src = from[c];
                double* to = outputs[c];
                for (std::size_t i = b; i < e; ++i) to[next[static_cast<std::size_t>(ids[i])]++] = src[i];
            }
            if (positions) {
                std::vector<std::int64_t> next(first, first + static_cast<std::ptrdiff_t>(groups));
                for (std::size_t i = b; i < e; ++i)
                    positions[next[static_cast<std::size_t>(ids[i])]++] = static_cast<std::int64_t>(i);
            }
        },
        threads);
    return offsets;
}

std::vector<Box> bin_boxes(std::span<const double> edges, double closing_max) {
    std::vector<Box> boxes;
    if (edges.size() < 2) return boxes;
    boxes.reserve(edges.size() - 1);
    for (std::size_t i = 0; i + 1 < edges.size(); ++i)
        boxes.push_back({edges[i], edges[i + 1], edges[i + 1] == closing_max});
    return boxes;
}

namespace {

inline bool inside(const Box& b, double v) { return v >= b.lb && (v < b.ub || (b.closed && v == b.ub)); }

// Below this many value-box tests a call stays on the calling thread.
constexpr std::size_t kParallelWork = std::size_t{1} << 20;
constexpr std::size_t kBufferBudget = std::size_t{256} << 20;  // bytes

bool small_enough(std::span<const Box> boxes) {
    return boxes.size() < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

std::vector<double> lower_bounds(std::span<const Box> boxes) {
    std::vector<double> lbs(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) lbs[i] = boxes[i].lb;
    return lbs;
}

}  // namespace

bool boxes_disjoint_sorted(std::span<const Box> boxes) {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (std::isnan(boxes[i].lb) || std::isnan(boxes[i].ub)) return false;
        if (i + 1 == boxes.size()) break;
        const Box& a = boxes[i];
        const Box& b = boxes[i + 1];
        if (b.lb < a.lb) return false;
        if (a.closed ? !(a.ub < b.lb) : !(a.ub <= b.lb)) return false;
    }
    return true;
}

namespace {

// The box of every value (-1 for none) and the number of values per box.
struct Assignment {
    BigVector<std::int32_t> ids;
    std::vector<std::int64_t> counts;
};

// Each value can lie only in the last box whose lower bound is at or below it.
Assignment assign_boxes(StridedSpan x, std::span<const Box> boxes) {
    Assignment out;
    const std::size_t n = x.size();
    out.ids.resize(n);
    const std::vector<double> lbs = lower_bounds(boxes);
    const EdgeLocator loc(lbs);  // a local copy keeps its fields in registers
    const Box* b = boxes.data();
    std::int32_t* ids = out.ids.data();
    with_layout(x, [&](const auto& xs) {
        for (std::size_t i = 0; i < n; ++i) {
            prefetch_row(xs, i + kPrefetchRows);
            const double v = xs[i];
            const std::int64_t j = loc.count_le(v) - 1;
            ids[i] = (j >= 0 && inside(b[j], v)) ? static_cast<std::int32_t>(j) : -1;
        }
    });
    Counter counter(boxes.size() + 1);  // slot 0: no box
    for (std::size_t i = 0; i < n; ++i) counter.add(i, static_cast<std::size_t>(ids[i] + 1));
    std::vector<std::int64_t> all = counter.totals();
    out.counts.assign(all.begin() + 1, all.end());
    return out;
}

BoxSummary grouped_stats(const Assignment& a, std::span<const double> scores,
                         std::span<const std::int32_t> group_of, std::size_t groups) {
    BoxSummary out;
    out.means.assign(groups, kNaN);
    out.counts.assign(groups, 0);
    const std::size_t nbox = a.counts.size();
    // Slot of every id shifted by one; slot 0 collects values in no group, at the
    // end of the buffer, so the regrouping below needs no branch.
    std::vector<std::int64_t> slot(nbox + 1, 0);
    for (std::size_t b = 0; b < nbox; ++b) {
        const std::int32_t g = b < group_of.size() ? group_of[b] : -1;
        slot[b + 1] = g + 1;
        if (g >= 0) out.counts[static_cast<std::size_t>(g)] += a.counts[b];
    }
    // Scores regrouped, position order kept inside each group, so every mean is
    // the pairwise sum numpy takes over the same selection.
    std::vector<std::int64_t> start(groups + 1, 0);
    for (std::size_t g = 0; g < groups; ++g) start[g + 1] = start[g] + out.counts[g];
    std::vector<std::int64_t> next(groups + 1);
    next[0] = start[groups];
    for (std::size_t g = 0; g < groups; ++g) next[g + 1] = start[g];
    BigVector<double> buf(a.ids.size());  // every slot is written below
    const std::int32_t* ids = a.ids.data();
    const std::int64_t* sl = slot.data() + 1;
    std::int64_t* nx = next.data();
    double* bp = buf.data();
    for (std::size_t i = 0; i < a.ids.size(); ++i) bp[nx[sl[ids[i]]]++] = scores[i];
    for (std::size_t g = 0; g < groups; ++g) {
        if (out.counts[g] == 0) continue;
        out.means[g] = pairwise_sum(bp + start[g], static_cast<std::size_t>(out.counts[g])) /
                       static_cast<double>(out.counts[g]);
    }
    return out;
}

}  // namespace

BoxSummary box_stats(StridedSpan x, std::span<const double> scores, std::span<const Box> boxes) {
    if (scores.size() != x.size()) throw std::invalid_argument("box_stats: one score per value is needed");
    const std::size_t k = boxes.size();
    if (k == 0) return {};
    if (boxes_disjoint_sorted(boxes) && small_enough(boxes)) {
        Assignment a = assign_boxes(x, boxes);
        std::vector<std::int32_t> identity(k);
        for (std::size_t b = 0; b < k; ++b) identity[b] = static_cast<std::int32_t>(b);
        return grouped_stats(a, scores, identity, k);
    }
    BoxSummary out;
    out.means.assign(k, kNaN);
    out.counts.assign(k, 0);
    // Overlapping boxes: a pass per box, its scores summed in row order as numpy's mean of
    // the selection. The boxes are independent, so large ones share the cores.
    // Each thread holds a buffer of all the scores: their sum stays within kBufferBudget.
    const std::size_t affordable = std::max<std::size_t>(1, kBufferBudget / (x.size() * sizeof(double) + 1));
    const unsigned threads =
        x.size() * k < kParallelWork ? 1 : static_cast<unsigned>(std::min<std::size_t>(usable_threads(), affordable));
    for_chunks(
        k, (k + threads - 1) / threads,
        [&](std::size_t first, std::size_t last) {
            // Every score is written and the slot kept only when inside: no branch to mispredict.
            std::vector<double> buf(x.size());
            for (std::size_t b = first; b < last; ++b) {
                std::size_t m = 0;
                for (std::size_t i = 0; i < x.size(); ++i) {
                    buf[m] = scores[i];
                    m += inside(boxes[b], x[i]);
                }
                out.counts[b] = static_cast<std::int64_t>(m);
                if (m) out.means[b] = pairwise_sum(buf.data(), m) / static_cast<double>(m);
            }
        },
        threads);
    return out;
}

std::vector<std::int64_t> box_counts(StridedSpan x, std::span<const Box> boxes) {
    std::vector<std::int64_t> counts(boxes.size(), 0);
    if (boxes.empty()) return counts;
    if (boxes_disjoint_sorted(boxes) && small_enough(boxes)) {
        const std::vector<double> lbs = lower_bounds(boxes);
        EdgeLocator loc(lbs);
        Counter counter(boxes.size() + 1);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            const std::int64_t j = loc.count_le(v) - 1;
            const bool in = j >= 0 && inside(boxes[static_cast<std::size_t>(j)], v);
            counter.add(i, in ? static_cast<std::size_t>(j + 1) : 0);
        }
        std::vector<std::int64_t> all = counter.totals();
        std::copy(all.begin() + 1, all.end(), counts.begin());
        return counts;
    }
    for (std::size_t b = 0; b < boxes.size(); ++b)
        for (std::size_t i = 0; i < x.size(); ++i) counts[b] += inside(boxes[b], x[i]) ? 1 : 0;
    return counts;
}

namespace {

// hi + lo += v, keeping the rounding error of every addition (Knuth's TwoSum;
// needs strict IEEE arithmetic: never build this file with -ffast-math).
inline void two_sum_add(double& hi, double& lo, double v) {
    const double t = hi + v;
    const double bv = t - hi;
    lo += (hi - (t - bv)) + (v - bv);
    hi = t;
}

double finish_sum(double hi, double lo) {
    // Infinite or NaN partial sums carry a NaN error term: the plain sum is the answer.
    return std::isfinite(hi) ? hi + lo : hi;
}

}  // namespace

std::int64_t BoxTotals::run_count(std::size_t first, std::size_t last) const {
    if (last >= counts.size() || hi.size() != counts.size() || lo.size() != counts.size())
        throw std::out_of_range("BoxTotals: the run passes the last box");
    std::int64_t c = 0;
    for (std::size_t b = first; b <= last; ++b) c += counts[b];
    return c;
}

double BoxTotals::run_mean(std::size_t first, std::size_t last) const {
    const std::int64_t c = run_count(first, last);
    if (c == 0) return kNaN;
    double h = 0, l = 0;
    for (std::size_t b = first; b <= last; ++b) {
        two_sum_add(h, l, hi[b]);
        l += lo[b];
    }
    return finish_sum(h, l) / static_cast<double>(c);
}

void merge_totals(BoxTotals& into, const BoxTotals& part) {
    if (into.counts.empty()) {
        into = part;
        return;
    }
    const std::size_t k = into.counts.size();
    if (part.counts.size() != k || part.hi.size() != k || part.lo.size() != k || into.hi.size() != k ||
        into.lo.size() != k)
        throw std::invalid_argument("merge_totals: the totals are of other boxes");
    for (std::size_t b = 0; b < k; ++b) {
        into.counts[b] += part.counts[b];
        two_sum_add(into.hi[b], into.lo[b], part.hi[b]);
        into.lo[b] += part.lo[b];
    }
}

void ExactSum::add(double v) { two_sum_add(hi, lo, v); }

void ExactSum::merge(const ExactSum& part) {
    two_sum_add(hi, lo, part.hi);
    lo += part.lo;
}

double ExactSum::value() const { return finish_sum(hi, lo); }

namespace {

// The first `cap` of the ascending distinct values of `v` (cap 0: all); `v` is sorted.
void keep_distinct(std::vector<double>& v, std::size_t cap) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    if (cap > 0 && v.size() > cap) v.resize(cap);
}

}  // namespace

ValueSummary value_summary(StridedSpan x, std::size_t cap) {
    ValueSummary out;
    std::vector<double> seen;
    // Once cap distinct values are kept, one at or above the largest of them is none of the
    // smallest cap: skipped, it costs one comparison.
    bool full = false;
    double above = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        if (std::isnan(v)) continue;
        if (out.count == 0 || v < out.lo) out.lo = v;
        if (out.count == 0 || v > out.hi) out.hi = v;
        ++out.count;
        if (full && v >= above) continue;
        seen.push_back(v);
        // Thin the list now and then to its smallest cap values: those of the whole column are
        // among them and the values still to come.
        if (cap > 0 && seen.size() >= 4 * cap + 1024) {
            keep_distinct(seen, cap);
            full = seen.size() == cap;
            if (full) above = seen.back();
        }
    }
    keep_distinct(seen, 0);
    // Only the count up to cap matters: any cap values show that there are that many.
    if (cap > 0 && seen.size() > cap) seen.resize(cap);
    out.distinct = std::move(seen);
    return out;
}

void merge_summary(ValueSummary& into, const ValueSummary& part, std::size_t cap) {
    if (part.count == 0) return;
    if (into.count == 0) {
        into = part;
        return;
    }
    into.count += part.count;
    into.lo = std::min(into.lo, part.lo);
    into.hi = std::max(into.hi, part.hi);
    into.distinct.insert(into.distinct.end(), part.distinct.begin(), part.distinct.end());
    keep_distinct(into.distinct, cap);
}

BoxTotals box_totals(StridedSpan x, std::span<const double> scores, std::span<const Box> boxes, std::int32_t* ids) {
    if (scores.size() != x.size()) throw std::invalid_argument("box_totals: one score per value is needed");
    const std::size_t k = boxes.size();
    BoxTotals out;
    out.counts.assign(k, 0);
    out.hi.assign(k, 0);
    out.lo.assign(k, 0);
    if (k == 0) return out;
    if (!boxes_disjoint_sorted(boxes)) {
        for (std::size_t b = 0; b < k; ++b)
            for (std::size_t i = 0; i < x.size(); ++i)
                if (inside(boxes[b], x[i])) {
                    ++out.counts[b];
                    two_sum_add(out.hi[b], out.lo[b], scores[i]);
                }
        return out;
    }
    // Four lanes (by position) of per-box accumulators, slot 0 of each for values
    // in no box: neighbouring values in one box do not wait on each other. Long
    // columns are cut in chunks spread over the usable cores, each with its own lanes,
    // joined in chunk order.
    const std::size_t w = k + 1;
    const std::vector<double> lbs = lower_bounds(boxes);
    const EdgeLocator loc(lbs);
    const Box* bx = boxes.data();
    const double* ss = scores.data();
    struct Lanes {
        std::vector<std::int64_t> cnt;
        std::vector<double> hi, lo;
    };
    auto pass = [&](const auto& xs, auto with_ids, std::size_t b, std::size_t e, Lanes& l) {
        l.cnt.assign(4 * w, 0);
        l.hi.assign(4 * w, 0);
        l.lo.assign(4 * w, 0);
        for (std::size_t i = b; i < e; ++i) {
            prefetch_row(xs, i + kPrefetchRows);
            const double v = xs[i];
            const std::int64_t j = loc.count_le(v) - 1;
            const bool in = j >= 0 && inside(bx[j], v);
            if constexpr (decltype(with_ids)::value) ids[i] = in ? static_cast<std::int32_t>(j) : -1;
            const std::size_t slot = (i & 3) * w + (in ? static_cast<std::size_t>(j) + 1 : 0);
            ++l.cnt[slot];
            two_sum_add(l.hi[slot], l.lo[slot], ss[i]);
        }
    };
    const bool want_ids = ids != nullptr && small_enough(boxes);
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    const std::size_t n = x.size();
    std::vector<Lanes> parts(std::max<std::size_t>(1, (n + kChunk - 1) / kChunk));
    with_layout(x, [&](const auto& xs) {
        for_chunks(
            n, kChunk,
            [&](std::size_t b, std::size_t e) {
                if (want_ids) {
                    pass(xs, std::true_type{}, b, e, parts[b / kChunk]);
                } else {
                    pass(xs, std::false_type{}, b, e, parts[b / kChunk]);
                }
            },
            n >= 4 * kChunk ? 0 : 1);
    });
    for (const Lanes& l : parts) {
        if (l.cnt.empty()) continue;
        for (std::size_t b = 0; b < k; ++b) {
            for (std::size_t lane = 0; lane < 4; ++lane) {
                const std::size_t slot = lane * w + b + 1;
                out.counts[b] += l.cnt[slot];
                two_sum_add(out.hi[b], out.lo[b], l.hi[slot]);
                out.lo[b] += l.lo[slot];
            }
        }
    }
    return out;
}

double percentile_of_score(std::span<const double> a, double score, bool weak) {
    if (a.empty() || std::isnan(score)) return kNaN;
    std::int64_t c = 0;
    for (double v : a) {
        if (std::isnan(v)) return kNaN;
        c += weak ? (v <= score) : (v < score);
    }
    return percentile_rank(c, static_cast<std::int64_t>(a.size()));
}

double percentile_rank(std::int64_t count, std::int64_t n) {
    if (n <= 0) return kNaN;
    return static_cast<double>(count) * (100.0 / static_cast<double>(n));
}

}  // namespace orvex::core
