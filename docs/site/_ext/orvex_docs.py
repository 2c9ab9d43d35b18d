"""The site's own Sphinx extension: one API page per compiled module, written at build time from
the module list of tools/make_stubs.py, and what autodoc needs to read those modules as a user
does (their run-time classes, docstrings and signatures, the stubs' parameter types beside them).
"""
import ast
import importlib
import inspect
import pathlib
import re
import runpy
import types

from sphinx.util import inspect as sphinx_inspect

ROOT = pathlib.Path(__file__).resolve().parents[3]
MODULES = runpy.run_path(str(ROOT / "tools" / "make_stubs.py"))["MODULES"]
GENERATED = "api/generated"

# The gallery in the order of the user guide's tasks.
GALLERY_ORDER = ["plot_weak_regions.py", "plot_overfit_regions.py", "plot_compare_models.py",
                 "plot_resilience_reliability.py", "plot_profile_data.py"]


class GalleryOrder:
    """sphinx-gallery's sort key for the examples of one folder (named in conf.py by its path)."""

    def __init__(self, src_dir):
        self.src_dir = src_dir

    def __call__(self, filename):
        return GALLERY_ORDER.index(filename) if filename in GALLERY_ORDER else len(GALLERY_ORDER)


# ---- the pages ------------------------------------------------------------------------

def public_members(name):
    """(kind, attribute) of the module's own public classes, functions and values, in the order
    the module made them. A value held by an earlier module of the list is that module's."""
    module = importlib.import_module(name)
    earlier = {id(v) for m in MODULES[:MODULES.index(name)] for v in vars(importlib.import_module(m)).values()}
    out = []
    for attr, value in vars(module).items():
        if attr.startswith("_") or isinstance(value, types.ModuleType):
            continue
        if isinstance(value, type) or callable(value):
            if getattr(value, "__module__", None) == name:
                out.append(("class" if isinstance(value, type) else "function", attr))
        elif id(value) not in earlier:
            out.append(("data", attr))
    return out


def module_page(name):
    lines = [name, "=" * len(name), "", f".. automodule:: {name}", ""]
    module = importlib.import_module(name)
    for kind, attr in public_members(name):
        lines.append(f".. auto{kind}:: {name}.{attr}")
        if kind == "class":
            lines += ["   :members:", "   :undoc-members:", "   :show-inheritance:"]
        elif kind == "data":
            # A style sheet or a table of classes: its repr says nothing a reader needs.
            lines += ["   :no-value:", f"   :annotation: : {type(getattr(module, attr)).__name__}"]
        lines.append("")
    return "\n".join(lines)


def write_pages(app):
    out = pathlib.Path(app.srcdir) / GENERATED
    out.mkdir(parents=True, exist_ok=True)
    wanted = {f"{name}.rst": module_page(name) for name in MODULES}
    for stale in set(p.name for p in out.glob("*.rst")) - set(wanted):
        (out / stale).unlink()
    for file, text in wanted.items():
        path = out / file
        # Rewritten only when changed, so an unchanged page is not read again.
        if not path.exists() or path.read_text() != text:
            path.write_text(text)


# ---- methods ---------------------------------------------------------------------------

_attribute_like = sphinx_inspect.isattributedescriptor


def _is_orvex_method(obj):
    t = type(obj)
    return t.__module__ == "orvex" and t.__name__ == "function"


def isattributedescriptor(obj):
    """Sphinx's test, except for orvex's methods: objects of one small callable type with a
    function's __get__, which Sphinx would list as attributes (it knows only its own kinds)."""
    return False if _is_orvex_method(obj) else _attribute_like(obj)


# ---- docstrings ------------------------------------------------------------------------

HEADING = re.compile(r"^(Example|Examples)\s*$")
UNDERLINE = re.compile(r"^-{3,}\s*$")
TRAILING_UNDERSCORE = re.compile(r"(?<=\w)_(?![\w`])")


def _prose(line):
    """A line of plain text with the marks reStructuredText would misread escaped: a name that
    ends in an underscore (`coef_`) would be a link."""
    parts = line.split("`")
    return "`".join(TRAILING_UNDERSCORE.sub(r"\\_", p) if i % 2 == 0 else p for i, p in enumerate(parts))


def _doctest_follows(lines, i):
    """Whether the section whose heading is at line i holds doctest examples (">>>")."""
    rest = [line for line in lines[i + 2:] if line.strip()]
    return bool(rest) and rest[0].lstrip().startswith(">>>")


PARAM_LINE = re.compile(r"^(\w+) : (.+)$")


def with_limits(obj, lines):
    """Each parameter's declared limits (the door checks them) after its type in the Parameters
    section: "alpha : Number, default 0.1, in (0, 1)"."""
    target = obj.__dict__.get("__init__") if isinstance(obj, type) else obj
    limits = getattr(target, "__limits__", None)
    if not isinstance(limits, dict) or not limits:
        return
    for i, line in enumerate(lines):
        m = PARAM_LINE.match(line)
        if m and m.group(1) in limits:
            lines[i] = f"{line}, {limits[m.group(1)]}"


def plain_docstring(app, what, name, obj, options, lines):
    """The docstrings are plain text: an "Example" section (a heading over dashes) holds code up to
    its first blank line and is shown as code; the rest is prose. An "Examples" section of doctest
    lines is napoleon's, as the other numpydoc sections are."""
    if what in ("data", "attribute") and getattr(obj, "__doc__", None) == type(obj).__doc__:
        lines[:] = []  # a value's type's docstring (a dict's, a str's) says nothing of the value
        return
    with_limits(obj, lines)
    out, i = [], 0
    while i < len(lines):
        if HEADING.match(lines[i]) and i + 1 < len(lines) and UNDERLINE.match(lines[i + 1]) \
                and _doctest_follows(lines, i):
            out += lines[i:]  # the numpydoc examples end the docstring
            break
        if HEADING.match(lines[i]) and i + 1 < len(lines) and UNDERLINE.match(lines[i + 1]):
            if out and out[-1].strip():
                out.append("")
            out += [f".. rubric:: {lines[i].strip()}", "", ".. code-block:: python", ""]
            i += 2
            while i < len(lines) and lines[i].strip():
                out.append("   " + lines[i])
                i += 1
            out.append("")
            continue
        out.append(_prose(lines[i]))
        i += 1
    lines[:] = out


# ---- parameter types from the stubs ----------------------------------------------------

class _Text:
    """An annotation shown as its text (inspect shows an object by its repr)."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


_stub_defs = {}


def stub_defs(module):
    """{qualified name: def} of the stub beside a compiled module, {} without one."""
    if module not in _stub_defs:
        defs = {}
        origin = pathlib.Path(importlib.import_module(module).__file__)
        stub = origin.parent / (origin.name.split(".")[0] + ".pyi")
        if stub.is_file():
            tree = ast.parse(stub.read_text())
            for node in tree.body:
                if isinstance(node, ast.FunctionDef):
                    defs[node.name] = node
                elif isinstance(node, ast.ClassDef):
                    defs.update({f"{node.name}.{f.name}": f for f in node.body if isinstance(f, ast.FunctionDef)})
        _stub_defs[module] = defs
    return _stub_defs[module]


def _typed(text):
    return None if text in (None, "Any") else text


def stub_signature(app, what, name, obj, options, signature, return_annotation):
    """The run-time signature (names, order, defaults) with the stub's parameter and result types,
    where the stub gives one other than Any."""
    if what not in ("class", "method", "function") or not signature:
        return None
    module = max((m for m in MODULES if name.startswith(m + ".")), key=len, default=None)
    if module is None:
        return None
    qualname = name[len(module) + 1:] + (".__init__" if what == "class" else "")
    node = stub_defs(module).get(qualname)
    if node is None:
        return None
    args = node.args.posonlyargs + node.args.args + node.args.kwonlyargs
    args += [a for a in (node.args.vararg, node.args.kwarg) if a is not None]
    types_ = {a.arg: _typed(ast.unparse(a.annotation)) if a.annotation else None for a in args}
    result = _typed(ast.unparse(node.returns)) if node.returns is not None and what != "class" else None
    if not any(types_.values()) and result is None:
        return None
    try:
        sig = inspect.signature(obj)
    except (TypeError, ValueError):
        return None
    params = list(sig.parameters.values())
    if what in ("method", "class") and params and params[0].name in ("self", "cls"):
        params = params[1:]
    params = [p.replace(annotation=_Text(types_[p.name])) if types_.get(p.name) else p for p in params]
    text = str(sig.replace(parameters=params, return_annotation=inspect.Signature.empty))
    return text, result or return_annotation


def other_library_member(app, what, name, obj, skip, options):
    """Members a library base puts in the class (scikit-learn's `set_fit_request`) are its own."""
    module = getattr(obj, "__module__", None)
    if isinstance(module, str) and module.split(".")[0] not in ("orvex", "builtins"):
        return True
    return None


def setup(app):
    # The run-time modules, imported before autodoc looks: autodoc would otherwise read a compiled
    # module's stub in its place, which holds each docstring's first line only.
    for name in MODULES:
        importlib.import_module(name)
    sphinx_inspect.isattributedescriptor = isattributedescriptor
    app.connect("builder-inited", write_pages)
    # Before napoleon (500), which reads the sections this leaves.
    app.connect("autodoc-process-docstring", plain_docstring, priority=400)
    app.connect("autodoc-process-signature", stub_signature)
    app.connect("autodoc-skip-member", other_library_member)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
