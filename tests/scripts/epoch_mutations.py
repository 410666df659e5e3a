#!/usr/bin/env python3
"""Shows that each writer's count in the epoch matters: for each mutation below
(one writer's count of the epoch dropped, or the code's guards no longer
checked again), a Release build of the checkout with that one change runs the
random programs (random_programs.py) in the three compile modes, which must
find a difference. Not part of ./test: a build per mutation.

    epoch_mutations.py [--count N] [--jobs J] [--only NAME] [--keep DIR]

The checkout is copied (its tracked files) to a folder of its own, built
once, then patched, rebuilt and restored for each mutation in turn. Exit
status 0 when the programs find every mutation."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# (name, file, text, the text in the mutant)
# ("new word's value" and "values copied" write only contexts made just then,
# whose words no code names yet: today no program can tell their counts
# missing, and the run reports them MISSED.)
MUTATIONS = [
    ("store", "model/context.h",
     "if (counted_types[old_value.type()] | counted_types[value.type()]) ++memory::epoch;",
     "(void)old_value; (void)value;"),
    ("store of halves", "model/context.h",
     "note_store(*p.at_, Cell{static_cast<uint32_t>(lo), 0, 0, 0});", ""),
    ("new word's value", "model/context.cpp",
     "note_store(Cell{TYPE_UNSET, 0, 0, 0}, v);", ""),
    ("values copied", "model/context.h",
     "inline void values_written(Node) { ++memory::epoch; }", "inline void values_written(Node) {}"),
    ("block written", "runtime/memory.h",
     "        s->flags &= ~SERIES_COMPILED;\n        ++epoch;", "        s->flags &= ~SERIES_COMPILED;"),
    ("tracing switched", "evaluator/interpreter.h",
     "    tracing = on;\n    ++memory::epoch;", "    tracing = on;"),
    ("guards checked again", "evaluator/compiled_cache.cpp",
     "if (g.no_op ? v && v->type() == TYPE_OP : !v || !same(*v, g.expected)) return false;", "(void)v;"),
]


def sh(cmd, cwd, quiet=True):
    out = subprocess.DEVNULL if quiet else None
    return subprocess.run(cmd, cwd=cwd, stdout=out, stderr=out).returncode


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", type=int, default=300, help="random programs per mutation")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", help="run this mutation alone")
    ap.add_argument("--keep", help="the folder to build in (kept; default: a temporary one)")
    a = ap.parse_args()
    work = a.keep or tempfile.mkdtemp(prefix="zem-epoch-mutations-")
    files = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True, check=True).stdout.split()
    for f in files:
        to = os.path.join(work, f)
        os.makedirs(os.path.dirname(to), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, f), to)
    build = os.path.join(work, "build")
    if sh(["cmake", "-S", work, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], work) != 0:
        sys.exit("cmake failed")
    zem = os.path.join(build, "zem")
    script = os.path.join(ROOT, "tests", "scripts", "random_programs.py")
    missed = []
    for name, path, text, mutant in MUTATIONS:
        if a.only and a.only != name:
            continue
        source = os.path.join(work, path)
        with open(source) as f:
            original = f.read()
        if original.count(text) != 1:
            sys.exit("%s: the text to change is not in %s once" % (name, path))
        with open(source, "w") as f:
            f.write(original.replace(text, mutant))
        try:
            if sh(["ninja", "-C", build, "-j", str(a.jobs), "zem"], work, quiet=False) != 0:
                sys.exit("%s: the mutant does not build" % name)
            found = sh([sys.executable, script, zem, "--count", str(a.count), "--jobs", str(a.jobs)], work) != 0
        finally:
            with open(source, "w") as f:
                f.write(original)
        print("%-22s %s" % (name, "found" if found else "MISSED"), flush=True)
        if not found:
            missed.append(name)
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
