#!/usr/bin/env python3
# Random programs, the same every run (fixed seeds), run plainly and under
# the tools that wrap code: `trace`, `trace/all/deep` and `profile`. Each
# program runs its statements inside a function body, given to the tool, so
# that a break, return, exit or throw leaves the tool as it leaves `do`; the
# lines the program prints itself (marked "@@") and its final result are the
# same in every mode, whatever the tool prints besides.
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compile_modes import FUNCS, PRELUDE, Program, disagreements, run_programs  # noqa: E402

ZEM = os.path.realpath(sys.argv[1])
PROGRAMS = 60
MODES = ["do", "trace", "trace/all/deep", "profile"]


class Wrapped(Program):
    """The compile-mode programs without traced runs of their own (traces do
    not nest: inside a tool, do/trace would run its code untraced), with
    lines printed on the way. An error's stack is left out: a tool's own
    frames are on it by design."""

    CATCH = "e: %s [%s] if error? :e [append/only r reduce [e/id e/where e/near]]"

    def statement(self):
        if self.r.random() < 0.08:
            # a jump out of the code the tool runs, now and then
            self.depth += 1
            try:
                return "if (length? r) > %d [%s]" % (self.r.randint(0, 12), self.pick(
                    "return " + self.literal(), "return a", "exit", "break", "break/return b", "continue",
                    "throw " + self.literal(), "throw/name 1 'x", "1 / 0"))
            finally:
                self.depth -= 1
        while True:
            s = Program.statement(self)
            if "do/trace" not in s and "trace false" not in s:
                break
        if self.r.random() < 0.1:
            s += ' print ["@@" mold/all/flat r]'
        return s

    def text(self, mode):
        lines = ["Zem []", PRELUDE]
        lines += ["%s: %s" % (f, self.function(n)) for f, n in FUNCS.items()]
        body = " ".join("e: try [%s] if error? :e [append/only r e/id]" % self.statement()
                        for _ in range(self.r.randint(2, 6)))
        lines.append("main: func [] [%s [loop %d [%s if 60 < length? r [break]]] 'end]"
                     % (mode, self.r.randint(1, 5), body))
        lines.append("set/any 'res try [catch [main]]")
        lines.append('print ["@@" mold/all/flat r mold/all/flat either error? :res [res/id][:res]]')
        return "\n".join(lines) + "\n"


def run(path):
    try:
        p = subprocess.run([ZEM, path], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return ("timeout", [], "")
    marked = [l for l in p.stdout.decode("utf-8", "replace").split("\n") if l.startswith("@@ ")]
    return (p.returncode, marked, p.stderr.decode("utf-8", "replace")[-300:])


def check(seed, tmp):
    outs = {}
    for mode in MODES:
        path = os.path.join(tmp, "p%d-%s.zem" % (seed, mode.replace("/", "-")))
        with open(path, "w") as f:
            f.write(Wrapped(seed).text(mode))
        outs[mode] = run(path)
    overflowed = any("stack-overflow" in "".join(o[1]) for o in outs.values())
    return ["seed %d: %s" % (seed, p) for p in disagreements(outs, "do", overflowed, lambda out: out[-3:])]


def main():
    return run_programs(check, PROGRAMS)


if __name__ == "__main__":
    sys.exit(main())
