"""Rules on the C++ sources themselves: glue is plumbing that any module could use, so its
headers name no diagnoser, board or search; what those share lives in src/shared."""
import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"
GLUE_HEADERS = sorted((SRC / "glue").glob("*.hpp"))

pytestmark = pytest.mark.skipif(not GLUE_HEADERS, reason="the C++ source tree is not here")

# Words of the modules above glue: the widget library of the boards, the diagnosers and
# their searches, the packages that hold them, the experiment the workflow runs.
FOREIGN_WORDS = ["OxWidget", "weak", "slicer", "slicing", "detector", "diagnoser", "frailty", "gap_probe",
                 "dashboard", "experiment", "board"]


@pytest.mark.parametrize("word", FOREIGN_WORDS)
def test_glue_headers_name_no_module_above_them(word):
    # From a word's start, so that "board" does not find "KeyboardInterrupt".
    pattern = re.compile(r"\b" + re.escape(word), re.IGNORECASE)
    found = [f"{h.name}:{n}: {line.strip()}"
             for h in GLUE_HEADERS
             for n, line in enumerate(h.read_text().splitlines(), 1)
             if pattern.search(line)]
    assert not found, f"glue's headers name {word!r}:\n" + "\n".join(found)


def test_glue_includes_nothing_above_it():
    # glue builds before shared and the modules: it may include the core, never them.
    found = [f"{p.name}: {line.strip()}"
             for p in sorted((SRC / "glue").glob("*.[ch]pp"))
             for line in p.read_text().splitlines()
             if re.match(r'\s*#include\s+"(shared|orvex/(?!core/))', line)]
    assert not found, "\n".join(found)


def test_glue_has_one_box_vocabulary():
    # Boxes are built by glue::ui's row, column and frame alone.
    found = [f"{h.name}: {line.strip()}"
             for h in GLUE_HEADERS
             for line in h.read_text().splitlines()
             if re.search(r"\bpy::object\s+(container|vbox|hbox|box)\s*\(", line)]
    assert not found, "\n".join(found)


# `auto [a, b] = glue::attrs(obj, "a", "b")` (or `attrs(...)` after a using-declaration): each variable
# named as the attribute it holds, so a swap of two strings cannot compile into a wrong read.
BINDING = re.compile(r"auto\s*&{0,2}\s*\[([^\]]*)\]\s*=\s*(?:glue::attrs|(?<![\w:])attrs|data_attrs)\(\s*([^;]*?)\)\s*;",
                     re.S)


def test_attribute_bindings_keep_the_attribute_names():
    renamed = []
    for path in sorted(p for p in SRC.rglob("*") if p.suffix in (".cpp", ".hpp")):
        text = path.read_text()
        for m in BINDING.finditer(text):
            names = [n.strip() for n in m.group(1).split(",")]
            # The attribute names are the call's last arguments; the object before them may be a chain.
            attrs = re.findall(r'"([^"]*)"', m.group(2))[-len(names):]
            if len(attrs) == len(names) and names != attrs:
                line = text.count("\n", 0, m.start()) + 1
                renamed.append(f"{path.relative_to(SRC)}:{line}: [{', '.join(names)}] <- {attrs}")
    assert not renamed, "bindings that rename an attribute:\n" + "\n".join(renamed)


MODULE_SOURCES = sorted(p for p in (SRC / "orvex").rglob("*") if p.suffix in (".cpp", ".hpp"))
INCLUDE = re.compile(r'\s*#include\s+"([^"]+)"')


def test_no_module_includes_another_modules_header():
    # Modules reach each other through Python import only; what two of them share lives in
    # src/shared. A bare name is a header of the module's own folder.
    found = []
    for path in MODULE_SOURCES + sorted((SRC / "shared").glob("*.[ch]pp")):
        for n, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            own = "/" not in target and (path.parent / target).exists()
            if not (own or target.startswith(("glue/", "shared/", "orvex/core/"))):
                found.append(f"{path.relative_to(SRC)}:{n}: {line.strip()}")
    assert not found, "includes across modules:\n" + "\n".join(found)


def function_lengths(text):
    """(first line, lines) of each function defined at namespace level, lambdas in it counted
    with it: a brace block at namespace level whose head closes a parameter list."""
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r'R"(\w*)\((.*?)\)\1"', lambda m: '""' + "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(\\.|[^'\\\n])'", "''", text)
    found, stack, line, head = [], [], 1, 0
    for i, c in enumerate(text):
        if c == "\n":
            line += 1
        elif c == "{":
            h = text[head:i].split(";")[-1].strip()
            if all(kind in ("namespace", "type") for kind, _ in stack):
                if "(" not in h and re.search(r"\bnamespace\b", h):
                    kind = "namespace"
                elif "(" not in h and re.search(r"\b(struct|class|enum|union)\b", h):
                    kind = "type"
                else:
                    kind = "function" if ")" in h and not h.endswith("=") else "other"
            else:
                kind = "inner"
            stack.append((kind, line))
            head = i + 1
        elif c == "}":
            if stack:
                kind, start = stack.pop()
                if kind == "function":
                    found.append((start, line - start + 1))
            head = i + 1
        elif c == ";" and (not stack or stack[-1][0] in ("namespace", "type")):
            head = i + 1
    return found


def test_no_function_of_sixty_lines_or_more():
    # A long method is split into named steps, so a reader sees what it does before how.
    long = [f"{path.relative_to(SRC)}:{start} ({n} lines)"
            for path in MODULE_SOURCES + sorted((SRC / "shared").glob("*.[ch]pp"))
            for start, n in function_lengths(path.read_text()) if n >= 60]
    assert not long, "functions of 60 lines or more:\n" + "\n".join(long)


# The core's kernels of 60 lines or more as they stand, by file (a search loop, a fit, a
# solver); none is added: a new kernel is split into named steps too.
CORE_LONG_FUNCTIONS = {"additive.cpp": 2, "brent.cpp": 1, "histogram.cpp": 2, "kd_tree.cpp": 2, "lowess.cpp": 1,
                       "merge.cpp": 1, "parallel.cpp": 1, "relu_patterns.cpp": 1, "slicing.cpp": 1}


def test_no_new_function_of_sixty_lines_or_more_in_the_core():
    long = {}
    for path in sorted((SRC / "core").rglob("*.[ch]pp")):
        starts = [start for start, n in function_lengths(path.read_text()) if n >= 60]
        if len(starts) > CORE_LONG_FUNCTIONS.get(path.name, 0):
            long[str(path.relative_to(SRC))] = starts
    assert not long, f"new functions of 60 lines or more in the core (at these lines): {long}"


MODULE_AND_SHARED = MODULE_SOURCES + sorted((SRC / "shared").glob("*.[ch]pp"))
# The error state of the interpreter is glue's business: a module passes a raw C-API result
# through glue::checked_call (or checked_call_or_nullopt), and raises a type of its choosing with glue::raise_as.
RAW_ERROR_STATE = re.compile(r"throw\s+py::error_already_set\s*\(\s*\)|\bPyErr_(?!WarnEx\b)\w+")


# Glue too, but for the gate itself and the slots of the function type CPython calls.
GATE_AND_SLOTS = {"glue/py.hpp", "glue/py.cpp", "glue/function.cpp"}
GLUE_OUTSIDE_THE_GATE = [p for p in sorted((SRC / "glue").glob("*.[ch]pp"))
                         if str(p.relative_to(SRC)) not in GATE_AND_SLOTS]


def test_modules_reach_the_error_state_through_the_one_gate():
    found = [f"{path.relative_to(SRC)}:{n}: {line.strip()}"
             for path in MODULE_AND_SHARED + GLUE_OUTSIDE_THE_GATE
             for n, line in enumerate(path.read_text().splitlines(), 1) if RAW_ERROR_STATE.search(line)]
    assert not found, "raw error-state calls outside the gate (glue::checked_call in glue/py.hpp):\n" + "\n".join(found)


def test_ui_examples_compile_as_callers_write_them():
    # The examples in glue/ui.hpp are what a module copies: each compiles as written there.
    import shutil
    import subprocess
    import sysconfig
    compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    pybind11 = pytest.importorskip("pybind11")
    if not compiler:
        pytest.skip("no C++ compiler")
    examples = [line[4:].strip() for line in (SRC / "glue" / "ui.hpp").read_text().splitlines()
                if line.startswith("//   glue::")]
    assert len(examples) >= 4
    body = "\n".join(f"    (void)({e});" for e in examples)
    code = ('#include "glue/ui.hpp"\n#include "glue/arrays.hpp"\nnamespace py = pybind11;\nusing namespace orvex;\n'
            f"void examples(py::list items, py::object feature_box) {{\n{body}\n}}\n")
    done = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-x", "c++", "-", f"-I{SRC}", f"-I{SRC / 'core' / 'include'}",
                           f"-I{pybind11.get_include()}", f"-I{sysconfig.get_paths()['include']}"],
                          input=code, capture_output=True, text=True)
    assert done.returncode == 0, code + done.stderr


ALL_SOURCES = sorted(p for p in SRC.rglob("*") if p.suffix in (".cpp", ".hpp"))
# A figure reached by name, whatever the spelling: an attribute "figure", "get_figure" or "gcf"
# read through .attr (a text or a py::str), getattr, hasattr or glue::attrs.
FIGURE_LOOKUP = (r'(\.attr|\bgetattr|\bhasattr)\(\s*(\w+\s*,\s*)?(py::str\(\s*)?"(figure|get_figure|gcf)"'
                 r'|\battrs\([^;]*"(figure|get_figure|gcf)"')
# Each idiom has one home: (what, the pattern that spells it, the files where it may stand,
# what to call instead).
ONE_HOME = [
    ("the nullable column reader", r'"na_value"\)\s*=', {"glue/arrays.cpp"}, "glue::nullable_values (glue/arrays.hpp)"),
    ("the 'unavailable' sentence", r"is unavailable", {"shared/unavailable.hpp"}, "shared::unavailable_text"),
    ("the plain number kinds", r"kind\s*==\s*'[biuf]'(\s*\|\|\s*kind\s*==\s*'[biuf]'){2}", {"glue/arrays.hpp"},
     "glue::plain_number_kind"),
    ("model_options", r"\bmodel_options\s*\(\s*py::handle", {"shared/experiment_reads.hpp"},
     "shared::model_options"),
    ("checked_bins", r"\bchecked_bins\s*\(\s*py::handle", {"glue/value_checks.hpp", "glue/value_checks.cpp"},
     "glue::checked_bins"),
    ("numpy_linspace", r"\bnumpy_linspace\s*\(\s*double", {"core/linspace.cpp", "core/include/orvex/core/linspace.hpp"},
     "core::numpy_linspace"),
    ("the figure of an axes", FIGURE_LOOKUP, {"glue/figure.hpp"},
     "the figure glue::figure made (glue/figure.hpp), handed on as a variable"),
    ("the boards' model choice", r'"Select Model"\)\)\s*\{', {"shared/board_widgets.cpp"}, "shared::choose_model"),
    ("the x and y of a one-model fit", r'checked_y\(a\["y"\], x\.shape\(0\)\)', set(),
     "fit_input (models/module.hpp)"),
    # The door counts what numpy reads (glue::num_samples) and refuses in one wording; no method
    # counts again after it.
    ("the refusal of unequal lengths", r"must have the same length(?!: |, got)", {"glue/checks.hpp"},
     "glue::check_values or the door's checks (glue/checks.hpp)"),
    ("a count of samples by len() alone", r"PyObject_Length", {"glue/py.cpp", "glue/checks.cpp"}, "glue::num_samples"),
    # Any literal that is the label (or ends a text with it), outside comments and the
    # docstrings' quoted examples.
    ("the label of missing values", r'(?m)^(?!\s*//)[^\n]*?(?<!\\)"[^"\n]*\(missing\)"', {"shared/unavailable.hpp"},
     "shared::kMissing (shared/unavailable.hpp)"),
    ("the region table's class", r'new_class(?:_of)?\([^;]*"_?RegionTable"', {"orvex/tables/region_table.cpp"},
     "orvex.tables.RegionTable, bound in the module as RegionTable (bind_from)"),
    ("the label of missing values", r'=\s*"\(missing\)"', {"shared/unavailable.hpp"}, "shared::kMissing"),
    # pybind11's hasattr and getattr-with-a-default (and the C API's hasattr) clear every error
    # the lookup raises, Ctrl-C included; the gate's helpers raise all but AttributeError.
    ("an attribute test that clears every error",
     r"\bpy::hasattr\s*\(|PyObject_HasAttr|py::getattr\s*\([^;]*,\s*py::none\(\)\s*\)", set(),
     "glue::has_attr or glue::attr_or_none (glue/py.hpp)"),
    ("a content hash of its own", r"\bfingerprint\s*\(|h \^= v \+ kMul", {"core/digest.cpp"},
     "core::digest_bytes (orvex/core/digest.hpp)"),
]


@pytest.mark.parametrize("what, pattern, homes, helper", ONE_HOME, ids=[row[0] for row in ONE_HOME])
def test_each_idiom_has_one_home(what, pattern, homes, helper):
    found = sorted(str(p.relative_to(SRC)) for p in ALL_SOURCES if re.search(pattern, p.read_text()))
    assert set(found) <= homes, f"{what} spelled outside {sorted(homes)}: {found}; use {helper}"


@pytest.mark.parametrize("line", [
    'py::object fig = ax.attr("figure");', 'side_of(ax.attr("figure"), true)', 'ax.attr("figure").attr("dpi")',
    'ax.attr(py::str("figure"))', 'ax.attr("get_figure")()', 'py::getattr(ax, "figure")', 'plt.attr("gcf")()',
    'auto [fig, dpi] = glue::attrs(ax, "figure", "dpi");', 'py::hasattr(ax, "figure")',
])
def test_the_figure_rule_catches_every_spelling(line):
    assert re.search(FIGURE_LOOKUP, line)
    assert not re.search(FIGURE_LOOKUP, 'G("plt").attr("scatter")(x, y, py::arg("figure") = fig);')


def test_stand_in_header_gives_no_name_a_second_home():
    # Modules name glue's types and functions as glue's; the header re-exports none of them.
    text = (SRC / "shared" / "stand_in.hpp").read_text()
    assert not re.findall(r"^\s*using\s+glue::|return\s+glue::(span_of|value_array|index_array|require_task)\(",
                          text, flags=re.M)
