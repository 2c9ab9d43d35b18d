#include "glue/column_scan.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "orvex/core/parallel.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::glue {

namespace {

// A strided float64 column read in place: aligned, whole-element strides; nullopt otherwise.
std::optional<core::StridedSpan> strided_f64(const py::array& a, py::ssize_t offset, py::ssize_t n,
                                             py::ssize_t stride) {
    const auto* p = static_cast<const char*>(a.data()) + offset;
    if (stride % static_cast<py::ssize_t>(sizeof(double)) != 0 ||
        reinterpret_cast<std::uintptr_t>(p) % alignof(double) != 0)
        return std::nullopt;
    return core::StridedSpan(reinterpret_cast<const double*>(p), static_cast<std::size_t>(n),
                             stride / static_cast<py::ssize_t>(sizeof(double)));
}

// One pass over the rows of up to K columns of one matrix (they share its rows' cache
// lines): each column copied, its first non-finite row found and its min_max taken.
struct ColumnPass {
    F64Array copy;
    int64_t bad = -1;
    core::MinMax mm{0, 0};
};

// Rows [begin, end) of K columns: copied, checked and their range taken. `bad` is the
// first row there that is not finite (-1: none).
template <std::size_t K>
struct ChunkScan {
    double lo[K], hi[K];
    int64_t bad[K];
};

template <std::size_t K>
ChunkScan<K> scan_rows(const core::StridedSpan* cols, ColumnPass* out, std::size_t begin, std::size_t end) {
    ChunkScan<K> r;
    double* to[K];
    double acc[K];
    for (std::size_t c = 0; c < K; ++c) {
        to[c] = out[c].copy.mutable_data();
        acc[c] = 0;  // NaN once a NaN or inf went by: one test per block
        r.lo[c] = r.hi[c] = begin < end ? cols[c][begin] : 0;
        r.bad[c] = -1;
    }
    constexpr std::size_t kBlock = 256;
    for (std::size_t i = begin; i < end; i += kBlock) {
        const std::size_t stop = std::min(end, i + kBlock);
        for (std::size_t j = i; j < stop; ++j) {
            for (std::size_t c = 0; c < K; ++c) {
                core::prefetch_row(cols[c], j + core::kPrefetchRows);
                const double v = cols[c][j];
                to[c][j] = v;
                acc[c] += v - v;
                r.lo[c] = v < r.lo[c] ? v : r.lo[c];  // as core::min_max: the first of equal values stays
                r.hi[c] = v > r.hi[c] ? v : r.hi[c];
            }
        }
        bool clean = true;
        for (std::size_t c = 0; c < K; ++c) {
            if (!std::isnan(acc[c])) continue;
            for (std::size_t j = i; j < stop && r.bad[c] < 0; ++j)
                if (!std::isfinite(to[c][j])) r.bad[c] = static_cast<int64_t>(j);
            clean = false;
        }
        if (!clean) break;  // the chunk's first failure is all that is reported
    }
    return r;
}

// The columns' rows in chunks, spread over the usable cores on long columns (the
// strided reads wait on memory, which more cores fetch faster); the chunks' results
// joined in row order.
template <std::size_t K>
void scan_columns(const core::StridedSpan* cols, ColumnPass* out) {
    const std::size_t n = cols[0].size();
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    const std::size_t chunks = std::max<std::size_t>(1, (n + kChunk - 1) / kChunk);
    std::vector<ChunkScan<K>> parts(chunks);
    core::for_chunks(
        n, kChunk, [&](std::size_t b, std::size_t e) { parts[b / kChunk] = scan_rows<K>(cols, out, b, e); },
        n >= 4 * kChunk ? 0 : 1);
    bool clean = true;
    for (std::size_t c = 0; c < K; ++c) {
        out[c].mm = {n ? parts[0].lo[c] : 0, n ? parts[0].hi[c] : 0};
        for (const ChunkScan<K>& p : parts) {
            if (p.bad[c] >= 0) {
                out[c].bad = p.bad[c];
                clean = false;
                break;
            }
            out[c].mm.lo = p.lo[c] < out[c].mm.lo ? p.lo[c] : out[c].mm.lo;
            out[c].mm.hi = p.hi[c] > out[c].mm.hi ? p.hi[c] : out[c].mm.hi;
        }
    }
    if (!clean)
        for (std::size_t c = 0; c < K; ++c)
            if (out[c].bad < 0) out[c].bad = -2;  // another column failed: not kept either
}

// Scans the columns (all of n rows) in pairs, then keeps each finite one with its source.
void scan_and_keep(const std::vector<core::StridedSpan>& cols, std::vector<ColumnPass>& passes,
                   const std::vector<py::object>& sources) {
    const std::size_t n = cols.empty() ? 0 : cols[0].size();
    passes.resize(cols.size());
    for (ColumnPass& p : passes) p.copy = reusable_f64(static_cast<py::ssize_t>(n));
    maybe_without_gil(n >= 20000, [&] {
        std::size_t c = 0;
        for (; c + 2 <= cols.size(); c += 2) scan_columns<2>(cols.data() + c, passes.data() + c);
        if (c < cols.size()) scan_columns<1>(cols.data() + c, passes.data() + c);
        return 0;
    });
    for (std::size_t c = 0; c < cols.size(); ++c) {
        if (passes[c].bad != -1) continue;
        if (n > 0)
            keep_column(cols[c], sources[c], std::move(passes[c].copy), passes[c].mm);
        else
            keep_column(cols[c], sources[c], std::move(passes[c].copy));
    }
}

}  // namespace

int64_t finite_or_kept(const py::array& a) {
    auto values = strided_f64(a, 0, a.shape(0), a.strides(0));
    if (!values) return first_non_finite<double>(a);
    if (kept_column(*values)) return -1;
    std::vector<ColumnPass> passes;
    scan_and_keep({*values}, passes, {py::reinterpret_borrow<py::object>(a)});
    return passes[0].bad;
}

void prescan_columns(const Table& t, const std::vector<int64_t>& cols) {
    if (!column_scope_open() || is_pandas(t.array) || !py::isinstance<py::array_t<double>>(t.array)) return;
    auto a = py::reinterpret_borrow<py::array>(t.array);
    if (a.ndim() != 2 || !py::dtype::of<double>().equal(a.dtype()) || a.strides(0) == static_cast<py::ssize_t>(sizeof(double)))
        return;
    std::vector<core::StridedSpan> spans;
    std::vector<py::object> sources;
    for (int64_t c : cols) {
        if (c < 0 || c >= t.cols) continue;
        auto v = strided_f64(a, static_cast<py::ssize_t>(c) * a.strides(1), a.shape(0), a.strides(0));
        if (!v || kept_column(*v)) continue;
        bool dup = false;
        for (const auto& s : spans) dup = dup || s.data() == v->data();
        if (dup) continue;
        spans.push_back(*v);
        sources.push_back(t.array);
    }
    if (spans.size() < 2) return;  // one column: its own check reads it just as fast
    std::vector<ColumnPass> passes;
    scan_and_keep(spans, passes, sources);
}

}  // namespace orvex::glue
