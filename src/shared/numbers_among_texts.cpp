#include "shared/numbers_among_texts.hpp"

#include <cmath>
#include <string>

#include "glue/arrays.hpp"
#include "glue/py.hpp"

namespace orvex::shared {

namespace {

// A tenth of the present values at most: a few placeholders, not a column of texts.
constexpr std::size_t kTextsPerTen = 1;
constexpr py::ssize_t kExamples = 3;

std::optional<NumbersAmongTexts> read_numbers(py::handle values, bool any_share, py::handle weights) {
    auto count = [&](py::object flags) {
        if (!weights.is_none()) flags = flags.attr("to_numpy")().attr("__mul__")(weights);
        return py::int_(flags.attr("sum")()).cast<std::size_t>();
    };
    py::module_ pd = py::module_::import("pandas");
    py::object s = py::isinstance(values, pd.attr("Series")) ? py::reinterpret_borrow<py::object>(values)
                                                             : pd.attr("Series")(values);
    if (std::string(py::str(s.attr("dtype").attr("kind"))) != "O") return std::nullopt;
    // Numbers beside texts; a column of texts only (numerals among them) stays texts.
    const std::string kind = py::str(pd.attr("api").attr("types").attr("infer_dtype")(s, py::arg("skipna") = true));
    if (kind != "mixed" && kind != "mixed-integer" && kind != "mixed-integer-float") return std::nullopt;
    NumbersAmongTexts out;
    py::object numbers = pd.attr("to_numeric")(s, py::arg("errors") = "coerce");
    py::object texts = s.attr("notna")() & numbers.attr("isna")();
    out.texts = count(texts);
    py::object read = numbers.attr("notna")();
    const std::size_t present = count(s.attr("notna")()), found = count(read);
    if (found == 0 || out.texts == 0 || (!any_share && out.texts * 10 > kTextsPerTen * present)) return std::nullopt;
    // What was read must be numbers already: flags (True is 1 to pandas) and numerals stay texts.
    const std::string numbers_kind = py::str(pd.attr("api").attr("types").attr("infer_dtype")(s[read]));
    if (numbers_kind != "integer" && numbers_kind != "floating" && numbers_kind != "mixed-integer-float" &&
        numbers_kind != "decimal")
        return std::nullopt;
    out.numbers = glue::nullable_values(numbers, py::str("float64"));
    py::object distinct = s[texts].attr("astype")(py::str("str")).attr("unique")();
    out.examples = py::list(distinct[py::slice(0, kExamples, 1)].attr("tolist")());
    out.more = py::len(distinct) > static_cast<std::size_t>(kExamples);
    return out;
}

}  // namespace

std::optional<NumbersAmongTexts> numbers_among_texts(py::handle values, py::handle weights) {
    // Values pandas cannot read (objects whose attributes raise) hold no numbers to read: the
    // caller's own reading says what they are.
    return glue::call_or([&] { return read_numbers(values, false, weights); }, [] { return std::optional<NumbersAmongTexts>(); });
}

std::optional<NumbersAmongTexts> numbers_beside_texts(py::handle values, py::handle weights) {
    return glue::call_or([&] { return read_numbers(values, true, weights); }, [] { return std::optional<NumbersAmongTexts>(); });
}

}  // namespace orvex::shared
