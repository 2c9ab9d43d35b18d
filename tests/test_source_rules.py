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
                 "dashboard", "experiment"]


@pytest.mark.parametrize("word", FOREIGN_WORDS)
def test_glue_headers_name_no_module_above_them(word):
    pattern = re.compile(re.escape(word), re.IGNORECASE)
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
