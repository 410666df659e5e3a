#!/usr/bin/env python3
# Random programs, the same every run (fixed seeds), evaluated with the
# compiled form of code off, made at the first evaluation, and made at the
# second (the default): all three give the same output. The programs mix
# what the compiled form takes apart: ops and parens, calls with simple and
# framed arguments, conditionals, loops, set-words, path calls, returns and
# breaks, errors caught (by `try` and `try/keep`) with their id, `where`,
# `near` and `stack`, traced runs; and
# what it must notice: functions, ops and words redefined while code runs,
# function bodies and code blocks changed under it.
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

ZEM = os.path.realpath(sys.argv[1]) if len(sys.argv) > 1 else None
PROGRAMS = 200
MODES = ["off", "always", "default"]

FUNCS = {"f": 1, "g": 2, "h": 1, "k": 0}
OPS = ["+", "+", "-", "-", "*", "%", "/", "pp", "pp", "and"]
COMPARISONS = ["<", ">", "=", "<>"]
PRELUDE = """a: 1 b: 2 c: 3 r: copy [] pp: make op! :add bb: [a + 1]
o: make object! [v: 1 m: func [x][x + v]]
fr: func [x /twice][either twice [x * 2][x]]
loc: func [x /local t][t: x + 1 t * 2]
nev: 0 cb: func [event code offset value ref frame][nev: nev + 1 true]"""


class Program:
    # A caught error kept with its fields, by `try` or `try/keep`.
    CATCH = "e: %s [%s] if error? :e [append/only r reduce [e/id e/where e/near e/stack]]"

    def __init__(self, seed):
        self.r = random.Random(seed)
        self.depth = 0
        self.words = ["a", "b", "c"]

    def pick(self, *choices):
        return self.r.choice(choices)

    def literal(self):
        x = self.r.random()
        if x < 0.9:
            return str(self.r.randint(-3, 9))
        if x < 0.94:
            return self.pick("2147483647", "-2147483648", "1.5", "0.0", "1e308")
        if x < 0.97:
            return self.pick("true", "false", "none", '"s"', '#"x"', "[1 2]")
        return self.pick("'a", ":a", ":f", "1x2")

    def term(self):
        x = self.r.random()
        if self.depth > 3 or x < 0.35:
            return self.literal()
        if x < 0.6:
            return self.r.choice(self.words)
        self.depth += 1
        try:
            if x < 0.7:
                return "(" + self.expr() + ")"
            if x < 0.9:
                f = self.r.choice(list(FUNCS))
                return " ".join([f] + [self.expr() for _ in range(FUNCS[f])])
            if x < 0.93:
                return self.pick("do bb", "first bb", "bb/1", "r/1", "o/v", "o/m " + self.expr(), "fr " + self.expr(),
                                 "fr/twice " + self.expr(), "length? r", "pick bb " + self.expr(), ":a", "'a",
                                 "reduce [%s]" % self.expr(), "compose [(%s)]" % self.expr(),
                                 "catch [%s]" % self.block(1), "do/next bb 'xx", "loc " + self.expr())
            if x < 0.95:
                return self.pick("switch %s [1 [%s] 2 [%s]]", "case [%s > 1 [%s] true [%s]]") % (
                    self.expr(), self.expr(), self.expr())
            kind = self.pick("either", "if", "unless")
            if kind == "either":
                return "either %s [%s] [%s]" % (self.expr(), self.expr(), self.expr())
            return "%s %s [%s]" % (kind, self.expr(), self.expr())
        finally:
            self.depth -= 1

    def expr(self):
        e = self.term()
        for _ in range(self.pick(0, 0, 1, 1, 2, 3)):
            e += " %s %s" % (self.r.choice(OPS), self.term())
        if self.r.random() < 0.25:
            e += " %s %s" % (self.r.choice(COMPARISONS), self.term())
        return e

    def block(self, n):
        return " ".join(self.statement() for _ in range(n))

    def statement(self):
        x = self.r.random()
        self.depth += 1
        try:
            if x < 0.25:
                return "append r " + self.expr()
            if x < 0.45:
                return "%s: %s" % (self.r.choice(self.words), self.expr())
            if x < 0.55 and self.depth < 3:
                return "if %s [%s]" % (self.expr(), self.block(self.r.randint(1, 3)))
            if x < 0.62 and self.depth < 3:
                return "either %s [%s] [%s]" % (self.expr(), self.block(2), self.block(1))
            if x < 0.67 and self.depth < 3:
                return "loop %d [%s]" % (self.r.randint(0, 3), self.block(self.r.randint(1, 3)))
            if x < 0.68:
                return self.pick("break", "continue", "return 7", "return a") if self.depth > 1 else "k"
            if x < 0.77:
                return self.redefine()
            if x < 0.80 and self.depth < 3:
                return "nev: 0 do/trace [%s] :cb append r nev" % self.block(self.r.randint(1, 3))
            if x < 0.85:
                return self.change()
            if x < 0.90 and self.depth < 3:
                return self.pick("repeat i %d [%s]" % (self.r.randint(0, 3), self.block(self.r.randint(1, 2))),
                                 "foreach v [1 2 3] [%s]" % self.block(self.r.randint(1, 2)),
                                 "o/v: " + self.expr(), "set 'b " + self.expr(),
                                 "set [a b] reduce [%s %s]" % (self.expr(), self.expr()),
                                 "unset '" + self.pick("a", "b", "c"), "throw " + self.expr(),
                                 "o: make object! [v: %s m: func [x][%s]]" % (self.expr(), self.expr()),
                                 "append/only r copy/part bb 2", "insert/only r " + self.expr())
            if x < 0.93 and self.depth < 3:
                return self.CATCH % (self.pick("try", "try/keep"), self.block(self.r.randint(1, 2)))
            return self.expr()
        finally:
            self.depth -= 1

    def redefine(self):
        x = self.r.random()
        if x < 0.2:
            return "pp: " + self.pick("make op! :add", "make op! :multiply", "make op! :subtract", "func [x y][x]", "5",
                                      "make op! func [x y][x * 10 + y]")
        if x < 0.35:
            # `<` keeps its meaning: a loop's condition must still end it
            return "%s: %s" % (self.pick("+", "-"), self.pick(":+", ":-", ":*", "make op! :add", "make op! :subtract"))
        f = self.r.choice(list(FUNCS))
        if x < 0.55:
            return "%s: %s" % (f, self.pick(":f", ":g", ":h", ":k", "1", ":pp", ":append"))
        return "%s: %s" % (f, self.function(FUNCS[f]))

    def function(self, arity):
        saved_depth, saved_words = self.depth, self.words
        self.depth = 2
        self.words = self.words + ["x", "y"][:arity]
        try:
            spec = {0: "[]", 1: "[x]", 2: "[x y]"}[arity]
            return "func %s [%s]" % (spec, self.block(self.r.randint(1, 3)))
        finally:
            self.depth, self.words = saved_depth, saved_words

    def change(self):
        target = self.pick("body-of :f", "body-of :g", "body-of :h", "bb", "body-of :k")
        x = self.r.random()
        if x < 0.4:
            return "append %s [%s]" % (target, self.pick("+ 1", "* 2", "pp 3", "a", "x", "f", "(a)", "[+ 1]"))
        if x < 0.6:
            return "poke %s %d %s" % (target, self.r.randint(1, 4), self.pick("'pp", "'a", "2", "'+", "'f", "quote (1 + 1)"))
        if x < 0.8:
            return "remove back tail " + target
        return "insert %s [%s]" % (target, self.pick("1", "a:", "f", "return", "x"))

    def text(self):
        lines = ["Zem []", PRELUDE]
        lines += ["%s: %s" % (f, self.function(n)) for f, n in FUNCS.items()]
        body = " ".join(self.CATCH % (self.pick("try", "try/keep"), self.statement()) for _ in range(self.r.randint(2, 6)))
        lines.append("loop %d [%s if 60 < length? r [break]]" % (self.r.randint(1, 5), body))
        lines.append("print mold/all r")
        return "\n".join(lines) + "\n"


def run(path, mode):
    env = dict(os.environ, ZEM_COMPILE=mode)
    try:
        p = subprocess.run([ZEM, path], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return ("timeout", b"", "")
    return (p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")[-500:])


def disagreements(outs, ref, overflowed, tail):
    """The runs of one program that ended badly, then those whose status and
    output differ from mode ref's. outs maps a mode to (status, output,
    error text); tail shortens an output for the report. A recursion without
    end meets the stack's limit at a depth that depends on the frames each
    mode keeps: when a run overflowed, the runs must only end well."""
    problems = ["%s ended with %r: %s" % (m, o[0], o[2]) for m, o in outs.items() if o[0] not in (0, 254)]
    if not overflowed:
        problems += ["%s differs from %s:\n  %s: %s\n  %s: %s" % (m, ref, ref, tail(outs[ref][1]), m, tail(o[1]))
                     for m, o in outs.items() if o[:2] != outs[ref][:2]]
    return problems


def run_programs(check, programs):
    """check(seed, folder) for every seed, four at a time; prints the
    failures and answers the exit status."""
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            failures = [p for ps in pool.map(lambda s: check(s, tmp), range(programs)) for p in ps]
    for f in failures:
        print("FAIL", f)
    print(f"{len(failures)} failures in {programs} programs")
    return 1 if failures else 0


# Errors raised inside `either` branches (as a statement and as a value),
# an op's right operand and parens, from function bodies and loops, with
# their `where`, `near` and `stack` (the depth and the try/keep listing),
# and jumps that leave such places; printed as the random programs print.
FIXED = [
    "m: func [x][either x > 0 [%(e)s][0]] n: func [x][y: either x > 0 [%(e)s][0]]"
    " o: func [x][1 + (either x > 0 [%(e)s][0])] p: func [x][x + (%(e)s)] q: func [x][(a: x %(e)s)]"
    " s: func [x][either x > 0 [either x > 1 [%(e)s][0]][0]] t: func [x][loop 2 [either x > 0 [b: x %(e)s][0]]]"
    " u: func [x][if x > 0 [2 * (m x)]] v: func [x][either x > 0 [a: 1 + (1 + (%(e)s))][0]]"
    " %(catches)s" % {
        "e": e, "catches": " ".join(Program.CATCH % (k, w + " 2") for w in "mnopqstuv" for k in ["try", "try/keep"])}
    for e in ["zz", "1 / 0", 'a + "s"', "first []", "either () [1][2]", "f zz", "throw 3"]
] + [
    "j: func [x][either x > 0 [1 + (%s)][0]] loop 2 [append r j 1] append r catch [j 1]"
    " append r loop 3 [j 1 9] append r collect-calls copy []" % jump
    for jump in ["return 5", "break/return 6", "throw 7", "exit", "continue"]
]


def fixed_text(i):
    lines = ["Zem []", PRELUDE, "f: func [x][x + 1]", FIXED[i], "print mold/all r"]
    return "\n".join(lines) + "\n"


def check(seed, tmp):
    path = os.path.join(tmp, "p%d.zem" % seed)
    with open(path, "w") as f:
        f.write(Program(seed).text() if seed < PROGRAMS else fixed_text(seed - PROGRAMS))
    outs = {mode: run(path, mode) for mode in MODES}
    overflowed = any(b"stack-overflow" in o[1] for o in outs.values())
    return ["seed %d: %s" % (seed, p) for p in disagreements(outs, "off", overflowed, lambda out: out[-300:])]


def main():
    return run_programs(check, PROGRAMS + len(FIXED))


if __name__ == "__main__":
    sys.exit(main())
