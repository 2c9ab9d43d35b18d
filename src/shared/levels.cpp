/*
 * Turns a coded column's level list into what a reader sees: the text of a region's range and the
 * tick labels of a figure. A feature without levels yields an empty list, on which label_codes
 * leaves the axis untouched. Bounds become one flag per code in codes_in, and levels_text writes
 * the flagged levels. Both label functions share tick_label, so a code reads the same in either.
 * check_level_codes raises on a column whose values the levels cannot name; the text and label
 * functions do not repeat that check.
 */
#include "shared/levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/py.hpp"
#include "shared/unavailable.hpp"

namespace orvex::shared {

namespace {

constexpr std::size_t kShownLevels = 6;   // a longer set shows its first and last ones
constexpr std::size_t kMostTicks = 20;    // ticks side by side on one axis
constexpr std::size_t kTickChars = 12;    // characters a level's tick label shows
constexpr std::size_t kUpright = 4;       // labels an x axis keeps upright, when short

// A level as a level set writes it: quoted as Python writes a text ('', 'a, b', '(missing)')
// where it would read otherwise, as no level, as two, as the missing cell or as the fold.
std::string level_text(py::handle level) {
    const std::string text = glue::str_text(level);
    // The empty test comes first because front() and back() need at least one character. The casts
    // are needed since isspace is undefined for negative char values, which bytes of non-ASCII
    // text can be.
    const bool plain = !text.empty() && text != kMissing && text != "…" && text.find_first_of(",{}'\"") ==
                       std::string::npos && !std::isspace(static_cast<unsigned char>(text.front())) &&
                       !std::isspace(static_cast<unsigned char>(text.back()));
    return plain ? text : glue::repr_text(py::str(text));
}

}  // namespace

py::list levels_of(py::handle levels, py::handle name) {
    if (!py::isinstance<py::dict>(levels)) return py::list();
    py::dict by_name = py::reinterpret_borrow<py::dict>(levels);
    if (!by_name.contains(name)) return py::list();
    return py::list(by_name[name]);
}

void check_level_codes(py::handle levels, py::handle fnames, py::handle names,
                       std::initializer_list<std::pair<py::handle, const char*>> sides) {
    if (!py::isinstance<py::dict>(levels)) return;
    py::dict by_name = py::reinterpret_borrow<py::dict>(levels);
    for (py::handle name : fnames) {
        // A feature without an entry is skipped, while one with an empty list is checked and
        // accepts missing values only.
        if (!by_name.contains(name)) continue;
        const std::size_t n = levels_of(levels, name).size();
        const int64_t c = glue::feature_position(names, name, "feature_levels");
        const std::string given = "feature_levels[" + glue::repr_text(name) + "] holds " + std::to_string(n) +
                                  (n == 1 ? " level" : " levels");
        for (const auto& [table, what] : sides) {
            glue::F64Array col = glue::column_f64(table, c, what);
            const std::string column = std::string(what) + " column " + std::to_string(c) + " (" +
                                       glue::name_text(name) + ")";
            for (double v : glue::span_of(col)) {
                if (std::isnan(v)) continue;
                // Infinity equals its own floor, so it needs its own test.
                if (v != std::floor(v) || std::isinf(v))
                    throw py::value_error(given + ", but " + column + " holds " + glue::repr_text(py::float_(v)) +
                                          ", not a code: levels name the codes 0, 1, ... of a coded column only");
                // With no levels every code lands here, and the message leaves out the range
                // because n - 1 would wrap round.
                if (v < 0 || v >= static_cast<double>(n))
                    throw py::value_error(given + (n == 0 ? "" : ", for the codes 0 to " + std::to_string(n - 1)) +
                                          ", but " + column +
                                          " holds the code " + glue::repr_text(py::int_(static_cast<int64_t>(v))) +
                                          ": give one level per code");
            }
        }
    }
}

std::vector<bool> codes_in(std::size_t n, double lb, double ub, bool closed) {
    std::vector<bool> in(n);
    for (std::size_t c = 0; c < n; ++c) {
        const double code = static_cast<double>(c);
        // For four codes with lb 1 and ub 3, codes 1 and 2 are in; a closed top adds code 3.
        in[c] = code >= lb && (closed ? code <= ub : code < ub);
    }
    return in;
}

std::string levels_in(const std::string& name, const py::list& levels, double lb, double ub, bool closed) {
    return levels_text(name, levels, codes_in(levels.size(), lb, ub, closed));
}

std::string levels_text(const std::string& name, const py::list& levels, const std::vector<bool>& in) {
    std::vector<std::string> held;
    for (std::size_t c = 0; c < levels.size() && c < in.size(); ++c)
        if (in[c]) held.push_back(level_text(levels[c]));
    std::string text;
    // An empty text marks the first level; this holds because level_text never returns an empty
    // string.
    auto add = [&](const std::string& level) { text += (text.empty() ? "" : ", ") + level; };
    if (held.size() <= kShownLevels) {
        for (const std::string& level : held) add(level);
        return name + " in {" + text + "}";
    }
    // Seven levels a to g give "{a, b, c, …, g} (7 levels)"; with at least seven held, the last is
    // never among the first three.
    for (std::size_t i = 0; i < 3; ++i) add(held[i]);
    add("…");
    add(held.back());
    return name + " in {" + text + "} (" + std::to_string(held.size()) + " levels)";
}

namespace {

py::str tick_label(const py::list& levels, double code) {
    if (std::isnan(code)) return py::str(kMissing);
    // With three levels, code 2 gives the third level, while 3 and 1.5 are written as numbers.
    if (code >= 0 && code < static_cast<double>(levels.size()) && code == std::floor(code))
        return glue::box_label(levels[static_cast<std::size_t>(code)], kTickChars);
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", code);
    return py::str(text);
}

}  // namespace

py::list code_labels(const py::list& levels, py::handle codes) {
    py::list out;
    for (py::handle code : codes) out.append(tick_label(levels, glue::as_double(code)));
    return out;
}

namespace {

// The index of the bin of `edges` holding v (the last bin closed), or none.
std::optional<std::size_t> bin_of(const std::vector<double>& edges, double v) {
    // The negated form also turns away NaN, which fails both comparisons.
    if (edges.size() < 2 || !(v >= edges.front() && v <= edges.back())) return std::nullopt;
    const auto above = std::upper_bound(edges.begin(), edges.end(), v);
    // For edges 0, 1, 2 the value 1 falls in bin 1, and the top edge 2, which would give bin 2, is
    // brought back to bin 1.
    return std::min(static_cast<std::size_t>(above - edges.begin()) - 1, edges.size() - 2);
}

}  // namespace

void label_codes(py::handle axis, const py::list& levels, double lo, double hi, bool rotate,
                 const std::vector<double>& edges) {
    // Without levels, size() - 1 below would wrap round; infinite limits could not be cast to a
    // code.
    if (levels.empty() || !std::isfinite(lo) || !std::isfinite(hi)) return;
    // Limits of 0.4 and 5.7 with four levels leave codes 1 to 3.
    const double first = std::max(0.0, std::ceil(lo));
    const double last = std::min(static_cast<double>(levels.size() - 1), std::floor(hi));
    if (first > last) return;
    const auto count = static_cast<std::size_t>(last - first) + 1;
    // Rounded up, so the ticks never exceed kMostTicks: 45 codes give step 3 and 15 ticks.
    const std::size_t step = (count + kMostTicks - 1) / kMostTicks;
    std::vector<double> places;
    std::vector<std::size_t> bins;
    for (auto c = static_cast<std::size_t>(first); c <= static_cast<std::size_t>(last); c += step) {
        const std::optional<std::size_t> bin = bin_of(edges, static_cast<double>(c));
        // Codes ascend, so comparing with the last bin is enough to find a shared one. Without
        // edges the loop stops at its first code.
        if (!bin || (!bins.empty() && bins.back() == *bin)) break;  // no bin of its own
        bins.push_back(*bin);
        places.push_back((edges[*bin] + edges[*bin + 1]) / 2);
    }
    // True only if the loop above reached its end, so ticks stand either all at bin centres or all
    // at their codes, never a mix.
    const bool centred = !places.empty() && places.size() == (count + step - 1) / step;
    py::list ticks, labels;
    bool long_label = false;
    std::size_t i = 0;
    // Must step through the same codes as the loop above, since i indexes places.
    for (auto c = static_cast<std::size_t>(first); c <= static_cast<std::size_t>(last); c += step, ++i) {
        ticks.append(centred ? py::object(py::float_(places[i])) : py::object(py::int_(c)));
        py::str label = tick_label(levels, static_cast<double>(c));
        long_label = long_label || py::len(label) > kUpright + 2;
        labels.append(label);
    }
    axis.attr("set_ticks")(ticks, py::arg("labels") = labels);
    // Up to four labels of at most six characters each stay upright; one longer label is enough to
    // turn them all.
    if (!rotate || (ticks.size() <= kUpright && !long_label)) return;
    // Read after set_ticks, so that the labels turned are the ones just set.
    for (py::handle label : axis.attr("get_ticklabels")()) {
        label.attr("set_rotation")(30);
        label.attr("set_horizontalalignment")("right");
    }
}

}  // namespace orvex::shared
