#!/usr/bin/env python3
"""Fail when an #include or a call crosses the source layers the wrong way.

Each folder may include its own headers and those of the folders listed for
it below; anything else is a back-edge. Programs (app/, tools/, tests/,
bench/) sit on top and may include everything. Each folder README's "May call"
line says the same.

An include that points down can still hide a call up: a header of a low
folder whose functions or tables a higher folder defines. Given build
directories (`check_layers.py build/debug`), the object files there are read
with `nm` too: an object of one folder that needs a symbol which only a
folder it may not call defines is a back-edge as well.
"""
import pathlib
import re
import subprocess
import sys

MAY_INCLUDE = {
    "platform": [],
    "runtime": ["platform"],
    "model": ["runtime"],
    "evaluator": ["runtime", "model"],
    "datatypes": ["runtime", "model", "evaluator"],
    "services": ["runtime", "model", "evaluator", "datatypes"],
    "natives": ["runtime", "model", "evaluator", "datatypes", "services"],
    "library": ["runtime", "model", "evaluator", "datatypes", "services", "natives"],
    "console": ["runtime", "model", "evaluator", "datatypes", "services", "platform"],
    "gui": ["runtime", "model", "evaluator", "datatypes", "services"],
}
TOP = {"app", "tools", "tests", "bench"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def folder_of_object(path):
    """The source folder an object file was built from (CMakeFiles/<target>.dir/<folder>/...)."""
    parts = path.parts
    for i, part in enumerate(parts):
        if part.endswith(".dir") and i + 1 < len(parts) - 1:
            return parts[i + 1]
    return None


def below(folder):
    """The folders a folder may call: those it may include, and theirs in turn."""
    seen, todo = set(), list(MAY_INCLUDE[folder])
    while todo:
        f = todo.pop()
        if f not in seen:
            seen.add(f)
            todo += MAY_INCLUDE.get(f, [])
    return seen


def link_edges(build):
    """Calls up the layers between the objects of a build directory."""
    objects = {}
    for path in sorted(pathlib.Path(build).rglob("*.o")):
        folder = folder_of_object(path)
        if folder in MAY_INCLUDE:
            objects[str(path)] = folder
    if not objects:
        return [f"{build}: no object files"]
    # One nm for every object: "file: symbol type ..." per line. Weak and
    # common definitions (inline functions, templates) live in every object
    # that uses them and say nothing about who owns a symbol.
    out = subprocess.run(["nm", "-A", "-P", *objects], capture_output=True, text=True, check=True).stdout
    owner, needs = {}, []
    for line in out.splitlines():
        name_part, _, rest = line.partition(": ")
        fields = rest.split()
        if len(fields) < 2 or name_part not in objects:
            continue
        folder = objects[name_part]
        if fields[1] == "U":
            needs.append((name_part, folder, fields[0]))
        elif fields[1] in "TDBRG":
            owner.setdefault(fields[0], set()).add(folder)
    bad = set()
    for path, folder, name in needs:
        owners = owner.get(name)
        if not owners or folder in owners or owners & below(folder):
            continue
        shown = subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip() or name
        bad.add(f"{pathlib.Path(path).name} ({folder}/) calls {shown}, defined in {'/, '.join(sorted(owners))}/ above it")
    return sorted(bad)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    bad = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc") or "build" in path.parts:
            continue
        rel = path.relative_to(root)
        folder = rel.parts[0]
        if folder in TOP or len(rel.parts) < 2:
            continue
        allowed = MAY_INCLUDE.get(folder)
        if allowed is None:
            bad.append(f"{rel}: folder {folder}/ has no place in the layers")
            continue
        for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and m.group(1) != folder and m.group(1) not in allowed:
                bad.append(f"{rel}:{n}: {folder}/ may not include {m.group(1)}/")
    for build in sys.argv[1:]:
        if not pathlib.Path(build).is_dir():
            bad.append(f"{build}: no such build directory")
            continue
        bad += link_edges(build)
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} includes or calls cross the layers the wrong way")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
