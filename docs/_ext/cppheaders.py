"""A page per public C++ header, from the header's own comments: its leading comment, then
every declaration that has a /// comment (or a trailing ///< one) with that comment, then the
whole header. Generated into api/cpp/ when a build starts (the folder is not kept in git)."""
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# The public headers, folder by folder (the libraries' include folders).
INCLUDE_FOLDERS = ["include", "ensemble/include", "mixture/include", "estimate/include", "tolvek/include"]
SKIPPED = {"Export.h"}


def escape(text):
    """Text as reStructuredText shows it literally (no markup in the comments)."""
    return re.sub(r"([\\`*_|<>\[\]])", r"\\\1", text)


def headers():
    for folder in INCLUDE_FOLDERS:
        for path in sorted((ROOT / folder).rglob("*.h")):
            if path.name not in SKIPPED and "vectormath" not in path.parts:
                yield path, path.relative_to(ROOT / folder).as_posix()


def parse(text):
    """(leading comment, [(declaration, comment)]) of a header."""
    lines = text.splitlines()
    intro, index = [], 0
    while index < len(lines) and (lines[index].startswith("#pragma") or not lines[index].strip()):
        index += 1
    while index < len(lines) and lines[index].startswith("//") and not lines[index].startswith("///"):
        intro.append(lines[index][2:].strip())
        index += 1
    entries, comment = [], []
    while index < len(lines):
        stripped = lines[index].strip()
        if stripped.startswith("///"):
            comment.append(stripped[3:].lstrip("<").strip())
            index += 1
            continue
        if "///<" in stripped:
            code, note = stripped.split("///<", 1)
            entries.append((code.strip(), " ".join(comment + [note.strip()])))
            comment = []
        elif comment and stripped and not stripped.startswith("//"):
            declaration = []
            while index < len(lines):
                part = lines[index].rstrip()
                declaration.append(part)
                if re.search(r"[;{}]\s*(//.*)?$", part.strip()):
                    break
                index += 1
            code = "\n".join(declaration)
            code = re.sub(r"\s*\{[^{}]*\}?\s*$", "", code) if re.search(r"\)\s*(const)?\s*\{", code) else code
            entries.append((code.rstrip(" {"), " ".join(comment)))
            comment = []
        elif not stripped.startswith("//"):
            comment = []
        index += 1
    return intro, entries


def page(path, name):
    intro, entries = parse(path.read_text(encoding="utf-8"))
    title = f"<tvk/{name}>" if not name.startswith("tvk/") else f"<{name}>"
    out = [title, "=" * len(title), ""]
    if intro:
        out += [escape(" ".join(intro)), ""]
    for code, comment in entries:
        out += [".. code-block:: cpp", ""]
        out += ["   " + line for line in code.splitlines() if line.strip()]
        out += ["", escape(comment) if comment else "", ""]
    source = path.relative_to(ROOT).as_posix()
    out += ["The header", "----------", "", f".. literalinclude:: /{'../' * 1}{source}", "   :language: cpp", ""]
    return "\n".join(out)


def generate(app):
    folder = Path(app.srcdir) / "api" / "cpp"
    folder.mkdir(parents=True, exist_ok=True)
    names = []
    for path, name in headers():
        stem = name.replace("/", "_").removesuffix(".h")
        text = page(path, name)
        target = folder / f"{stem}.rst"
        if not target.exists() or target.read_text(encoding="utf-8") != text:
            target.write_text(text, encoding="utf-8")
        names.append(stem)
    index = ["C++ API", "=======", "",
             "One page per public header, from the header's own comments.", "",
             ".. toctree::", "   :maxdepth: 1", ""] + [f"   {stem}" for stem in names]
    (folder / "index.rst").write_text("\n".join(index) + "\n", encoding="utf-8")


def setup(app):
    app.connect("builder-inited", generate)
    return {"parallel_read_safe": True}
