"""The documentation site: a user guide by task, the API reference of every compiled module and a
gallery drawn by running examples/gallery/ while the site is built.

    sphinx-build -W --keep-going -b html docs/site build/docs

documents whichever orvex the interpreter imports (PYTHONPATH=python for a dev build)."""
import os
import pathlib
import sys

# The examples fit small models: one thread each, before any library starts its pools. OpenMP
# threads spin-waiting for cores that other work holds can stall a fit for minutes.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE / "_ext"))

project = "orvex"
author = "the orvex developers"
copyright = "the orvex developers"

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "sphinx_gallery.gen_gallery",
    "orvex_docs",
]

html_theme = "furo"
html_title = "orvex"
html_show_sourcelink = False

# Texts quote names and values ("(missing)", 'Select Model'): they stay straight quotes.
smartquotes = False
# `name` in a docstring or page is code, as in the README it came from.
default_role = "code"

# Every reference to orvex's own objects must resolve; other libraries' names (numpy, pandas,
# scikit-learn) have no pages here and are left as text.
nitpicky = True
nitpick_ignore_regex = [(r"py:.*", r"(?!orvex\b).*")]

sphinx_gallery_conf = {
    "examples_dirs": [str(ROOT / "examples" / "gallery")],
    "gallery_dirs": ["gallery"],
    "filename_pattern": r"/plot_",
    "within_subsection_order": "orvex_docs.GalleryOrder",
    "image_scrapers": ("matplotlib",),
    "capture_repr": ("_repr_html_", "__repr__"),
    # A figure a plot returns is shown as the figure, not also as its repr.
    "ignore_repr_types": r"matplotlib\.",
    "download_all_examples": False,
    "remove_config_comments": True,
    "show_memory": False,
    "write_computation_times": False,
    "show_signature": False,
}
