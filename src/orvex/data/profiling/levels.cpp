// The levels of the leaf plots' category columns, and their folding onto what a view draws.
#include "levels.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>

#include "glue/widget_areas.hpp"
#include "shared/unavailable.hpp"

namespace orvex::profiling {

namespace {

// Distinct numbers in ascending order as texts rounded to the fewest significant digits (at
// least 3) that keep them apart, as printf's "%g" writes them: a label
// "-2.5556650313141818" tells no more than "-2.56" where no other value is near. A whole
// number is written as one ("2", not "2.0"): a column of counts or codes holding a missing
// value is stored as floats, yet its levels are the integers the user wrote.
py::list apart_texts(py::object values) {
    // Keeps the converted array alive for as long as the span below reads from it.
    const glue::F64Array v = glue::as_f64(values);
    const std::span<const double> x = glue::span_of(v);
    std::vector<std::string> texts(x.size());
    // All texts share one digit count, raised until no two neighbours are equal: 0.1231 and 0.1232
    // both give "0.123" at 3 digits and part at 4. Seventeen significant digits tell any two
    // different doubles apart, so the last round needs no fallback.
    for (int digits = 3; digits <= 17; ++digits) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            char rounded[64];
            std::snprintf(rounded, sizeof rounded, "%.*g", digits, x[i]);
            texts[i] = rounded;
        }
        // Rounding keeps the order: equal texts would be neighbours.
        if (std::adjacent_find(texts.begin(), texts.end()) == texts.end()) break;
    }
    py::list out;
    for (const std::string& t : texts) out.append(t);
    return out;
}

}  // namespace

// Counts the present values alone, then appends the missing ones as one more level. Only the texts
// and counts get that extra entry; c.values keeps the present values, so with missing rows it is
// one shorter than the other two.
Levels levels_of(py::object x, bool with_codes) {
    py::object np = G("np");
    py::object absent = np.attr("asarray")(G("pd").attr("isna")(x), py::arg("dtype") = py::str("bool"));
    const int64_t m = py::int_(absent.attr("sum")()).cast<int64_t>();
    py::object present = absent.attr("__invert__")();
    Levels l{.c = count_values(m ? py::object(x[present]) : x, with_codes), .texts = py::list()};
    l.texts = kind_of(l.c.values) == 'f' ? apart_texts(l.c.values) : l.c.values.attr("astype")(py::str("str")).attr("tolist")();
    if (m == 0) return l;
    // Read before the append, so k is the index the missing level is about to take.
    const py::ssize_t k = py::len(l.texts);
    l.texts.append(shared::kMissing);
    l.c.counts = np.attr("append")(l.c.counts, m);
    if (with_codes) {
        // Every row starts at the missing level's code and the present rows are then overwritten.
        // With levels a, b and rows b, missing, a, the present codes 1, 0 become 1, 2, 0.
        py::object codes = np.attr("full")(py::len(x), k, py::arg("dtype") = py::str("int32"));
        codes[present] = l.c.codes;
        l.c.codes = codes;
    }
    l.missing = true;
    return l;
}

// Takes the levels in value order, then permutes values, counts, texts and codes together, so that
// one index still means the same level in each of them.
Levels category_levels(py::object self, py::object name, const char* what, py::object x, bool with_codes) {
    Levels l = levels_of(x, with_codes);
    if (!glue::has_attr(self, "_orders")) return l;
    py::dict orders = self.attr("_orders");
    py::object idx = column_of(self, name, what);
    if (!orders.contains(idx)) return l;
    const std::size_t present = py::len(l.texts) - (l.missing ? 1 : 0);
    std::vector<int64_t> perm;
    // Categories are matched to levels by text. A category without a level here adds nothing, and
    // a level already placed is not taken twice.
    std::vector<bool> placed(present, false);
    for (py::handle category : py::list(orders[idx]))
        for (std::size_t i = 0; i < present; ++i)
            if (!placed[i] && glue::eq(l.texts[i], py::str(category))) {
                perm.push_back(static_cast<int64_t>(i));
                placed[i] = true;
                break;
            }
    // Levels that no category matched follow in their former order, so perm holds each present
    // level exactly once.
    for (std::size_t i = 0; i < present; ++i)
        if (!placed[i]) perm.push_back(static_cast<int64_t>(i));
    py::object np = G("np");
    // Built before the missing level joins perm, because c.values has no entry for it to index.
    py::object kept = glue::index_array(perm);
    l.c.values = l.c.values[kept];
    if (l.missing) perm.push_back(static_cast<int64_t>(present));
    py::object all = glue::index_array(perm);
    l.c.counts = l.c.counts[all];
    py::list texts;
    for (int64_t i : perm) texts.append(l.texts[static_cast<std::size_t>(i)]);
    l.texts = texts;
    if (with_codes) {
        // Each row's old level to its new place.
        py::object place = np.attr("empty")(perm.size(), py::arg("dtype") = py::str("int32"));
        // Inverts perm: for perm 2, 0, 1 the old levels 0, 1, 2 get the places 1, 2, 0. The empty
        // array is filled completely, as perm holds each index once.
        place[all] = np.attr("arange")(perm.size(), py::arg("dtype") = py::str("int32"));
        l.c.codes = place[l.c.codes];
    }
    return l;
}

namespace {

// Both bounds are strict: 21 levels over 41 rows pass (42 > 41), over 42 rows they do not, and 20
// levels never do.
bool nearly_distinct(std::size_t levels, int64_t rows) {
    return levels > kMaxBars && static_cast<int64_t>(2 * levels) > rows;
}

// The missing values count here as one level, and their rows are part of the sum.
bool nearly_distinct(const Levels& l) {
    const I64Array counts(l.c.counts);
    const std::span<const int64_t> c = glue::span_of(counts);
    int64_t rows = 0;
    for (int64_t k : c) rows += k;
    return nearly_distinct(c.size(), rows);
}

}  // namespace

std::size_t legible_bound(const Levels& l, std::size_t most) { return nearly_distinct(l) ? kMaxBars : most; }

std::size_t legible_bound(std::size_t levels, int64_t rows, std::size_t most) {
    return nearly_distinct(levels, rows) ? kMaxBars : most;
}

std::string nearly_distinct_words(py::handle name, const Levels& l, std::size_t most) {
    if (!nearly_distinct(l)) return "";
    const std::size_t n = py::len(l.texts);
    // Folds as the figure would, so that the numbers in the sentence are those of the levels kept
    // and summed. Both count levels, not rows.
    const core::Folded f = folded(l.c, std::min(most, kMaxBars));
    auto counted = [](std::size_t k) { return std::string(py::str("{:,}").format(k)); };
    return "Feature " + glue::repr_text(name) + ": " + counted(n) +
           " distinct values, nearly every one on a row or two of its own, so the figure shows the " +
           counted(f.kept.size()) + " most frequent and sums the other " + counted(n - f.kept.size()) +
           " as one \"other\".";
}

core::Folded folded(const Counted& c, std::size_t bound) {
    const I64Array counts(c.counts);
    return core::fold_rare(glue::span_of(counts), bound);
}

std::vector<std::size_t> drawn_order(const Levels& l, const core::Folded& f) {
    std::vector<std::size_t> order(f.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The missing level has the highest index, so looking at the last kept index is enough to find
    // it.
    const bool missing_kept = l.missing && !f.kept.empty() && static_cast<std::size_t>(f.kept.back()) + 1 == py::len(l.texts);
    // Swaps the last two places: with three kept levels and "other" at folded index 3, the order
    // 0, 1, 2, 3 becomes 0, 1, 3, 2.
    if (missing_kept && f.other) std::rotate(order.begin() + static_cast<std::ptrdiff_t>(f.kept.size()) - 1,
                                             order.begin() + static_cast<std::ptrdiff_t>(f.kept.size()), order.end());
    return order;
}

py::list folded_texts(const Levels& l, const core::Folded& f, const std::vector<std::size_t>& order) {
    py::list kept;
    for (int64_t i : f.kept) kept.append(l.texts[static_cast<std::size_t>(i)]);
    if (f.other) {
        // A kept level may itself read "other"; the sum is then labelled "(other)", with more
        // brackets if that is taken too.
        std::string other = "other";
        while (kept.contains(other)) other = "(" + other + ")";
        // Appended after the kept texts, at the folded index that drawn_order gives "other".
        kept.append(other);
    }
    py::list texts;
    for (std::size_t i : order) texts.append(kept[i]);
    return texts;
}

std::vector<int64_t> folded_counts(const Levels& l, const core::Folded& f, const std::vector<std::size_t>& order) {
    const I64Array counts(l.c.counts);
    const std::span<const int64_t> c = glue::span_of(counts);
    if (c.size() != f.to.size()) throw std::logic_error("a fold needs one target per value");
    std::vector<int64_t> sums(f.size(), 0), out;
    // Sums by folded index first and puts them in drawn order afterwards: counts 5, 1, 4, 1 with
    // targets 0, 2, 1, 2 give 5, 4, 2.
    for (std::size_t i = 0; i < c.size(); ++i) sums.at(static_cast<std::size_t>(f.to[i])) += c[i];
    for (std::size_t i : order) out.push_back(sums.at(i));
    return out;
}

std::pair<std::vector<int64_t>, py::list> level_places(const Levels& l, std::size_t most) {
    const std::size_t n = py::len(l.texts);
    std::vector<int64_t> at(n);
    // Nothing needs folding, so each level keeps its own place and text.
    if (n <= most) {
        std::iota(at.begin(), at.end(), int64_t{0});
        return {at, l.texts};
    }
    const core::Folded f = folded(l.c, most);
    if (f.to.size() != n) throw std::logic_error("a fold needs one target per value");
    const std::vector<std::size_t> drawn = drawn_order(l, f);
    std::vector<int64_t> place(drawn.size());
    // Turns "which folded value is drawn at i" into "where is a folded value drawn": for the order
    // 0, 1, 3, 2, folded value 3 lands at place 2. The next loop sends each level through its fold
    // target to that place.
    for (std::size_t i = 0; i < drawn.size(); ++i) place.at(drawn[i]) = static_cast<int64_t>(i);
    for (std::size_t c = 0; c < n; ++c) at[c] = place.at(static_cast<std::size_t>(f.to[c]));
    return {at, folded_texts(l, f, drawn)};
}

}  // namespace orvex::profiling
