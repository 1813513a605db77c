# The documentation site of TolvekPhysics (scripts/docs.sh builds it): the Markdown notes of
# this folder, the Python API from the package's docstrings (the package must be importable:
# docs.sh puts the built one on PYTHONPATH), a page per public C++ header from its comments
# (_ext/cppheaders.py) and a gallery of the examples whose pictures docs.sh makes.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "_ext"))

project = "TolvekPhysics"
author = "the TolvekPhysics developers"
extensions = ["myst_parser", "sphinx.ext.autodoc", "cppheaders"]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "_ext"]
html_theme = "sphinx_rtd_theme"
html_title = "TolvekPhysics"
myst_heading_anchors = 3
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
# The gallery's pictures and pages, made by docs.sh, copied into the site as they are.
if os.environ.get("TVK_DOCS_EXTRA"):
    html_extra_path = [os.environ["TVK_DOCS_EXTRA"]]


def docstring_as_written(app, what, name, obj, options, lines):
    """The package's docstrings are written for help(): plain text laid out in columns, shown
    here as they are written (a literal block), not read as reStructuredText."""
    if lines:
        lines[:] = ["::", ""] + ["    " + line for line in lines] + [""]


def source_file_link(app, domain, node):
    """Links of the notes and the README to files of the repository (a scene file, say) are
    not pages of the site: shown as text without a warning, while a link to nothing still
    warns."""
    here = os.path.dirname(__file__)
    target = node.get("reftarget", "")
    if node.get("reftype") == "myst" and any(os.path.exists(os.path.join(base, target))
                                             for base in (here, os.path.dirname(here))):
        return True
    return None


def setup(app):
    app.connect("autodoc-process-docstring", docstring_as_written)
    app.connect("warn-missing-reference", source_file_link)
