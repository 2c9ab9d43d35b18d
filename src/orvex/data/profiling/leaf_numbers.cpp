// The leaf plots' reading of a column as numbers (dates, durations, numbers among texts) and the
// sentences they say in place of a figure or under it.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "glue/checks.hpp"
#include "glue/html.hpp"
#include "leaf_parts.hpp"
#include "shared/numbers_among_texts.hpp"

namespace orvex::profiling {

namespace {

// The largest unit of which the durations span at least two.
std::pair<const char*, double> duration_unit(py::object days) {
    double most = 0;
    for (double d : glue::span_of(glue::as_f64(days)))
        if (std::isfinite(d)) most = std::max(most, std::fabs(d));
    if (most < 2.0 / 1440) return {"seconds", 86400};
    if (most < 2.0 / 24) return {"minutes", 1440};
    if (most < 2) return {"hours", 24};
    return {"days", 1};
}

// "'n/a', '-'": the texts read as missing.
std::string examples_of(const Numbers& num) {
    std::string examples;
    for (py::handle e : num.examples) {
        if (!examples.empty()) examples += ", ";
        examples += glue::repr_text(e);
    }
    return num.more ? examples + ", ..." : examples;
}

// The day numbers (from 1970) of the dates a figure's date axis can label: the years 1 to 9999.
constexpr double kFirstDrawnDay = -719162;     // 0001-01-01
constexpr double kAfterLastDrawnDay = 2932897;  // 10000-01-01

// Dates a date axis cannot label are refused in our words, naming the column and the first such
// row (`rows`: x holds rows, not distinct values).
void refuse_undrawable_dates(py::object x, py::object days, py::object name, bool rows) {
    const glue::F64Array d = glue::as_f64(days);
    for (py::ssize_t i = 0; i < d.size(); ++i) {
        const double v = d.data()[i];
        if (!std::isfinite(v) || (v >= kFirstDrawnDay && v < kAfterLastDrawnDay)) continue;
        py::object at = glue::has_attr(x, "iloc") ? py::object(x.attr("iloc")[py::int_(i)]) : py::object(x[py::int_(i)]);
        throw py::value_error("column " + glue::repr_text(name) +
                              " holds dates outside the years 1-9999, which a figure can draw: " +
                              (rows ? "row " + std::to_string(i) + " holds " : std::string("one is ")) + glue::str_text(py::str(at)));
    }
}

}  // namespace

Numbers numbers_of(py::object x, py::object name, py::handle weights) {
    Numbers n{.values = x, .label = name, .examples = py::list()};
    const TimeDays t = time_days(x);
    if (t.kind == TimeKind::dates) {
        refuse_undrawable_dates(x, t.days, name, weights.is_none());
        n.values = t.days;
        n.dates = true;
    } else if (t.kind == TimeKind::durations) {
        const auto [unit, per_day] = duration_unit(t.days);
        n.values = t.days * py::float_(per_day);
        n.label = py::str("{} ({})").format(name, unit);
    } else if (auto mostly = shared::numbers_among_texts(x, weights)) {
        n.values = mostly->numbers;
        n.texts = mostly->texts;
        n.examples = mostly->examples;
        n.more = mostly->more;
    }
    return n;
}

// An axis of the figure's current axes, of day numbers, labelled as dates, few enough that
// they keep apart (about three in two inches), each written as briefly as its neighbours allow.
void date_axis(py::object fig, bool along_x) {
    py::object mdates = py::module_::import("matplotlib.dates");
    py::object ax = fig.attr("gca")();
    py::tuple inches = fig.attr("get_size_inches")();
    const auto ticks = std::max(2, static_cast<int>(py::cast<double>(inches[along_x ? 0 : 1]) * 1.5));
    py::object locator = mdates.attr("AutoDateLocator")(py::arg("minticks") = 2, py::arg("maxticks") = ticks);
    py::object axis = ax.attr(along_x ? "xaxis" : "yaxis");
    axis.attr("set_major_locator")(locator);
    axis.attr("set_major_formatter")(mdates.attr("ConciseDateFormatter")(locator));
}

// "5,000"
std::string counted(size_t n) { return py::str("{:,}").format(n); }

std::size_t count_true(py::object flags) { return py::int_(flags.attr("sum")()).cast<std::size_t>(); }

std::size_t rows_where(py::object flags, py::handle w) {
    return w.is_none() ? count_true(flags) : py::int_(py::reinterpret_borrow<py::object>(w)[flags].attr("sum")()).cast<std::size_t>();
}

// "300 of 3,000 values are missing", and which texts were read as missing.
std::string missing_words(std::size_t missing, std::size_t n, const Numbers& num) {
    std::string words = counted(missing) + " of " + counted(n) + (missing == 1 ? " values is" : " values are") + " missing";
    if (num.texts == 0) return words;
    return words + " (" + counted(num.texts) + (num.texts == 1 ? " is a text" : " are texts") +
           " that read as no number: " + examples_of(num) + ")";
}

// A sentence shown in place of a figure, or under it.
py::object say(const std::string& text) { return G("display")(G("widgets").attr("HTML")(glue::html_escape(text))); }

// Under a figure of numbers that read some texts as missing: which.
void say_texts(py::object name, const Numbers& num, std::size_t n) {
    if (num.texts == 0) return;
    say("Feature " + glue::repr_text(name) + ": " + counted(num.texts) + " of " + counted(n) +
        (num.texts == 1 ? " values is a text" : " values are texts") + " that read as no number (" + examples_of(num) +
        "), left out as missing.");
}

// The rows that hold a value, as a bool array.
py::object present_rows(py::object x) {
    return G("np").attr("asarray")(G("pd").attr("notna")(x), py::arg("dtype") = py::str("bool"));
}

// Under the bars of numbers beside more texts than the numbers-among-texts rule leaves out as
// missing (one in ten): why its values are drawn as categories.
void say_categories(py::object name, py::object x, py::handle weights) {
    if (shared::numbers_among_texts(x, weights)) return;
    auto mixed = shared::numbers_beside_texts(x, weights);
    if (!mixed) return;
    const Numbers num{.values = x, .label = name, .texts = mixed->texts, .examples = mixed->examples,
                      .more = mixed->more};
    say("Feature " + glue::repr_text(name) + ": " + counted(num.texts) + " of " +
        counted(rows_where(present_rows(x), weights)) + " present values are texts that read as no number (" +
        examples_of(num) + "), more than one in ten, so its values are drawn as categories, the numbers in their order.");
}

}  // namespace orvex::profiling
