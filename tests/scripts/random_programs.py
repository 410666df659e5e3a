#!/usr/bin/env python3
"""Seeded random programs run in the three compile modes (the compiled form
of code off, made at the second evaluation, made at the first) and, for a
sample, under the collector's stress switch: every run of a program must
print the same and end with the same status.

The programs aim at what the modes compute each their own way: ops whose
left operand has a type they refuse while their right operand has side
effects; non-local exits (throw, break, continue, return, exit) and errors
inside operands and arguments; functions, ops and code blocks redefined or
changed in the middle of a loop (also by a straight loop's integer store, or
with tracing switched inside a loop); tracing switched on or off by a call
at every place a call takes, every event it reports recorded (its frame
too); maps with strided keys and blocks taken as records; PARSE rules with actions; series actions; errors caught and
molded whole. Each program is a few stanzas, each run a few passes (so that its
blocks are met again, and compiled), printing what it made as it goes.

    random_programs.py ZEM                      the check ./test runs
    random_programs.py ZEM --seed S --count N   N programs from seed S
    random_programs.py ZEM --show S             program S's text
    random_programs.py ZEM --reduce S           program S cut to what still differs
    random_programs.py ZEM --stanza loop_steps  programs of that stanza only (with the above)
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compile_modes import disagreements  # noqa: E402

MODES = ["off", "default", "always"]

PRELUDE = """log: copy [] x: 0 cnt: 0 k: 0 s: copy [] n: 1 bb: [x + 1]
plus-op: :+ minus-op: :- times-op: :* divide-op: :/ lesser-op: :<
pp: make op! :add
o: make object! [n: 1.5 s: "ab" b: [1 2 3] m: func [a][a + n]]
ft: func [a [integer!] b [string!]][append copy b a]
fr: func [a /r b [integer!] /q c][reduce [a r b q c]]
f1: func [a][a + 1] f2: func [a b][a * 10 + b]
note: func [v][append/only log :v if 40 < length? log [remove log] :v]
show: func [v][print mold/all/flat :v]"""

# Values of many types: an op or a function refuses most of them.
ODD = ['"s"', '"ab"', "[1 2]", "none", "true", "1x2", '#"a"', "10%", "1:30", "'w", "#{01}", "1.2.3",
       "%f.txt", "<t>", "2.5", "-1.5", "0.0", "1e308", "2147483647", "-2147483648", "o", "o/s", "o/n", "o/b"]
OPS = ["+", "-", "*", "/", "%", "**", "and", "or", "xor", "=", "<>", "<", ">", "<=", ">=", "==", "pp"]
SIDE = ["x: x + 1", "cnt: cnt + 1", "note 'e", "append s 1", "k: k + 2", "o/n: o/n + 1"]
EXITS = ["throw 3", "throw/name 4 'nm", "break", "break/return 5", "continue", "return 6", "exit", "1 / 0",
         "zz", "first []", 'x + "a"', "make error! \"own\"", "do make error! \"raised\"", "cause-error 'math 'overflow []"]


class Program:
    def __init__(self, seed, only=None):
        self.r = random.Random(seed)
        self.depth = 0
        self.only = only  # the names of the stanzas to draw from (all when None)

    def pick(self, *choices):
        return self.r.choice(choices)

    def chance(self, p):
        return self.r.random() < p

    # ---- values and expressions

    def number(self):
        return self.pick(str(self.r.randint(-3, 9)), str(self.r.randint(-3, 9)), "1.5", "2", "0", "-1")

    def value(self):
        x = self.r.random()
        if x < 0.45:
            return self.number()
        if x < 0.75:
            return self.r.choice(ODD)
        return self.pick("x", "cnt", "k", "n", "length? s", "o/n", "o/b/2", "bb/1", "f1 2", "f2 1 2")

    def side(self):
        return self.r.choice(SIDE)

    def exit(self):
        return self.r.choice(EXITS)

    def operand(self):
        """A right operand or an argument: a value, or a paren that does
        something first (a side effect, a non-local exit, an error)."""
        x = self.r.random()
        if x < 0.35 or self.depth > 2:
            return self.value()
        self.depth += 1
        try:
            if x < 0.65:
                return "(%s %s)" % (self.side(), self.value())
            if x < 0.8:
                return "(%s)" % self.exit()
            if x < 0.9:
                return "(%s %s)" % (self.side(), self.expr())
            return self.call()
        finally:
            self.depth -= 1

    def expr(self):
        e = self.value() if self.chance(0.6) else self.operand()
        for _ in range(self.pick(1, 1, 1, 2, 3)):
            e += " %s %s" % (self.r.choice(OPS), self.operand())
        return e

    def call(self):
        self.depth += 1
        try:
            return self.pick(
                "ft %s %s" % (self.operand(), self.operand()),
                "fr %s" % self.operand(),
                "fr/r %s %s" % (self.operand(), self.operand()),
                "fr/q/r %s %s %s" % (self.operand(), self.operand(), self.operand()),
                "f1 %s" % self.operand(),
                "f2 %s %s" % (self.operand(), self.operand()),
                "add %s %s" % (self.value(), self.operand()),
                "append/part copy [a b] %s %s" % (self.operand(), self.operand()),
                "copy/part %s %s" % (self.pick('"abc"', "[1 2 3]", "o/s", "1.5"), self.operand()),
                "o/m %s" % self.operand(),
                "either %s [%s] [%s]" % (self.expr(), self.operand(), self.operand()),
                "if %s [%s]" % (self.expr(), self.expr()),
                "max %s %s" % (self.operand(), self.operand()),
                "pick %s %s" % (self.pick("[1 2 3]", '"abc"', "o/b"), self.operand()),
                "reduce [%s %s]" % (self.expr(), self.operand()),
                "do [%s]" % self.expr(),
                "do bb",
            )
        finally:
            self.depth -= 1

    # ---- contexts that take a non-local exit (or not)

    def wrap(self, body):
        return self.pick(
            "loop %d [%s]" % (self.r.randint(1, 3), body),
            "repeat i %d [%s]" % (self.r.randint(1, 3), body),
            "foreach v [1 2] [%s]" % body,
            "catch [%s]" % body,
            "catch/name [%s] 'nm" % body,
            "do does [%s]" % body,
            "fw: func [a][%s] fw 1" % body,
            "w2: 0 forever [w2: w2 + 1 if w2 > %d [break] %s]" % (self.r.randint(1, 3), body),
            "w2: 0 while [w2 < %d] [w2: w2 + 1 %s]" % (self.r.randint(1, 3), body),
            "either true [%s] [0]" % body,
            "all [%s]" % body,
            "reduce [%s]" % body,
            "compose [(%s)]" % body,
            "parse [1 2] [some [integer! (%s)]]" % body,
            "try [%s]" % body,
            "try/all [%s]" % body,
            body,
        )

    # ---- stanzas: each a block of statements run a few passes

    def stanza(self):
        kind = self.r.choice([self.arithmetic, self.arithmetic, self.bodies, self.bodies, self.control, self.ops_refused, self.ops_refused, self.exits_in_operands, self.calls,
                              self.redefinitions, self.redefinitions, self.maps, self.records, self.parse_rules,
                              self.series, self.errors, self.straight_loops, self.plain_loops,
                              self.plain_loops, self.recursions, self.rare_writers, self.traced_calls,
                              self.traced_calls, self.paths, self.paths, self.loop_steps, self.loop_steps])
        if self.only:
            kind = getattr(self, self.r.choice(self.only))
        return kind()

    def paths(self):
        """Paths of a word and one selector read and set in loop bodies and
        function bodies (read in place by compiled code): indexes out of the
        block, zero, negative, from a word; elements and fields of odd types
        (a function, a lit-word, none); an object with a change handler or
        without the field; the block or object swapped for another value,
        shrunk, or the path itself changed between or inside runs; float and
        mixed arithmetic on what is read."""
        idx = lambda: self.pick("i", "j", "1", "2", "3", "0", "-1", "4", "k")
        blk = lambda: self.pick("pa", "pa", "pc")
        def read():
            return self.pick("%s/:%s" % (blk(), self.pick("i", "j", "k")), "%s/%s" % (blk(), self.pick("1", "2", "3", "0", "-1", "4")),
                             "po/%s" % self.pick("x", "y", "f", "z", "X"), "pq/%s" % self.pick("x", "y"))
        def value():
            e = self.pick(read(), read(), "1.5", "i", "2", "0.25")
            for _ in range(self.pick(0, 1, 1, 2)):
                e += " %s %s" % (self.pick("+", "-", "*", "/", "<", ">="), self.pick(read(), "1.5", "2", "i", "0.0"))
            return e
        def statement():
            x = self.r.random()
            if x < 0.3:
                return "%s: %s" % (self.pick("%s/:%s" % (blk(), self.pick("i", "j")), "%s/%s" % (blk(), self.pick("1", "3", "5")),
                                             "po/%s" % self.pick("x", "y", "z"), "pq/x"), value())
            if x < 0.45:
                return "if %s [%s]" % (value(), self.pick("note %s" % read(), "break", "k: k + 1"))
            if x < 0.55:
                return self.pick("pa: [1 2.5 3]", "pa: \"str\"", "remove pa", "po: pq", "pq: make object! [x: 7]",
                                 "poke body 1 to set-path! [pa 2]", "poke body 1 to set-path! [po x]", "pc: next pa",
                                 "append pa 4", "po/f: :f1")
            return "note %s" % value()
        body = [statement() for _ in range(self.r.randint(2, 5))]
        run = self.pick("repeat i %d body" % self.r.randint(1, 5), "loop %d [i: i + 1 do body]" % self.r.randint(1, 5),
                        "foreach j [1 2 3] body", "fpath")
        init = ("pa: copy [1 2.5 3] pc: next pa k: %s i: 0 j: 2 "
                "po: make object! [x: 1 y: 2.5 f: func [][9] z: 'w X2: none] "
                "pq: make object! [y: 0.5 x: 3 on-change*: func [w o n][note reduce [w n]]]" % self.pick("1", "2", "0", "5"))
        return [init + " body: copy/deep [%s] fpath: func [][repeat i 3 body]" % " ".join(body),
                "loop %d [note try [%s] note reduce [pa po/x po/y pq/x]]" % (self.r.randint(2, 4), run)]

    def loop_steps(self):
        """Loop bodies of several statements (all five loop kinds, nested
        too, a body literal or a word's block) run as steps on registers:
        integer and float arithmetic near 2^31, division giving floats or
        raising, words whose values change type between turns, block
        elements read and stored by integer, get-word and paren selectors out
        of range while the block shrinks, grows or is replaced, object fields
        read and stored while the object is swapped for one of its spec or
        another, conditionals with break and return in their branches; and a
        call among them (a statement, or inside an expression) that at some
        turn changes a word the rest of the body uses (a number, a function,
        an op), an op word, tracing, the body block itself, or raises. A
        body that calls nothing has the call made between its runs instead.
        Each turn, and each run's end, printed."""
        kind = self.pick("loop", "repeat", "foreach", "while", "forever")
        turns = self.r.randint(2, 5)
        pure = self.chance(0.2)
        at = self.r.randint(1, 2 if pure else turns)
        # the forever body's first statements bound it: nothing changes them (natives only)
        prefix = "w: add w 1 if greater? w %d [break]" % turns if kind == "forever" else ""
        pcells = 9 if prefix else self.r.randint(0, 4)
        change = self.pick(
            "a: 2.5", 'b: "s"', "c: none", "a: 2147483647", "b: 0", "b: -2147483648", "b: :f1", "a: :f2",
            "b: make op! :subtract", "c: make op! func [x y][x - y]", "pl: make op! :multiply",
            "pl: make op! func [x y][x / y]", "pl: :f1", "pl: 3", "+: :minus-op", "*: :plus-op", "-: make op! :add",
            "<: make op! :greater?", "/: :times-op", "trace true", "trace false",
            "poke skip lb %d 1 'b" % pcells, "poke skip lb %d 1 10" % pcells, "change skip lb %d [c:]" % pcells,
            "append lb [a: a + 1]", "append lb [break]", "append lb [return 'cut]",
            "insert skip lb %d [c: c * 2]" % pcells, "clear skip lb %d" % pcells, "remove skip lb %d" % pcells,
            "do make error! \"hook\"", "1 / 0", "cause-error 'math 'overflow []", "bk: copy [5]", "clear bk",
            "po: od", "po: ob", "unset 'c", "hk: func [n][n * 2]", "ix: 1.5", "ix: 7", "t: 100",
            "oa/x: 'w", "oa/y: none", "bk/1: \"s\"")
        words = ["a", "b", "c"]
        loopvar = {"repeat": ["i"], "foreach": ["v"]}.get(kind, [])

        def literal():
            return self.pick(str(self.r.randint(-3, 9)), "2147483647", "-2147483648", "2147483600", "1000",
                             "1.5", "0.5", "-2.25", "0.0", "1e10", "0", "2")

        def index():
            # mostly in the block as it starts (a shrunk block, a turn past its length: out of it)
            if self.chance(0.2):
                return self.pick("0", "-1", "5", "(t + 3)", *[] if pure else ["(length? bk)"])
            return self.pick(":ix", ":t", "2", "1", "(t + 1)", "(ix)", "3", *[":" + w for w in loopvar if w == "i"])

        def read():
            return self.pick("bk/%s" % index(), "bk/%s" % index(), "po/%s" % self.pick("x", "y", "x", "z"),
                             "po/bl/2", "po/bl/%s" % index())

        def operand(depth):
            x = self.r.random()
            if x < 0.4:
                return self.r.choice(words + ["t"] + loopvar * 2)
            if x < 0.6:
                return literal()
            if x < 0.8:
                return read()
            if (x < 0.9 or pure) and depth < 2:
                return "(%s)" % expr(depth + 1)
            if pure:
                return literal()
            return self.pick("(hk t)", "hk t", "f1 t", "(f1 %s)" % operand(depth + 1))

        def expr(depth=0):
            e = operand(depth)
            for _ in range(self.pick(0, 1, 1, 2)):
                e += " %s %s" % (self.pick("+", "-", "*", "/", "+", "*", "-", "pl", "%"), operand(depth))
            return e

        def target():
            return self.pick(*words, *words, "ix", "po/x", "po/y", "po/z", "bk/%s" % index(), "bk/%s" % index(),
                             "po/bl/%s" % index())

        def cond():
            return "%s %s %s" % (operand(1), self.pick("<", ">", "<=", ">=", "=", "<>"), operand(1))

        def branch(depth):
            x = self.r.random()
            if x < 0.15:
                return self.pick("break", "return a", "break/return b", "return bk", "return po/y")
            return " ".join(statement(depth) for _ in range(self.pick(1, 1, 2)))

        def nested(depth):
            inner = " ".join(statement(depth) for _ in range(self.r.randint(1, 3)))
            return self.pick("repeat j 2 [%s]" % inner, "loop 2 [%s]" % inner, "foreach u [1 2.5] [%s]" % inner,
                             "w2: 0 while [(w2: add w2 1) <= 2] [%s]" % inner,
                             "w3: 0 forever [w3: add w3 1 if greater? w3 2 [break] %s]" % inner)

        def statement(depth):
            x = self.r.random()
            if x < 0.3:
                return "%s: %s" % (target(), expr())
            if x < 0.45 and depth < 2:
                kind = self.pick("if", "unless", "either")
                if kind == "either":
                    return "either %s [%s] [%s]" % (cond(), branch(depth + 1), branch(depth + 1))
                return "%s %s [%s]" % (kind, cond(), branch(depth + 1))
            if x < 0.52:
                # a word of the body through integer, float, string and none
                w = self.r.choice(words)
                return ("either t = 1 [{0}: 2] [either t = 2 [{0}: 2.5] [either t = 3 [{0}: \"s\"] [{0}: none]]]"
                        .format(w))
            if pure:
                # (a call's place) a store of the turn's value, a swap of objects
                if x < 0.65:
                    return self.pick("hs/:t: a", "hs/(t + 1): b", "po: oa", "if t = 2 [po: ob]", "po: od")
                if x < 0.8 and depth < 1:
                    return nested(depth + 1)
                return "%s: %s" % (target(), expr())
            if x < 0.6:
                return self.pick("append bk %s" % operand(1), "remove bk", "clear bk", "bk: copy [9 8.5]",
                                 "take/last bk", "insert bk 0.5", "bk: next bk", "bk: head bk", "append bk [1 2]")
            if x < 0.67:
                return self.pick("po: either odd? t [oa] [od]", "if t = %d [po: ob]" % self.r.randint(1, 3),
                                 "po: get pick [oa ob od] 1 + (t % 3)", "po: oa", "po: make po [x: 0.25]")
            if x < 0.8:
                return self.pick("hk t", "hk t", "a: b + hk t", "c: (hk t) * 2", "if (hk t) > 2 [b: b + 1]",
                                 "bk/(hk t): a", "a: b pl hk t", "po/x: hk t", "hk t + 1", "hk hk t")
            if x < 0.88 and depth < 1:
                return nested(depth + 1)
            if x < 0.94:
                return "if error? try [c: %s / %s] [c: 0]" % (self.r.choice(words), self.pick("b", "0", "c", "0.0"))
            return self.pick("show reduce [t a b c]", "hs/:t: a", "hs/(t): reduce [a b]", "show bk")

        body = [statement(0) for _ in range(self.r.randint(2, 6))]
        if not pure and not any("hk" in st for st in body):
            body.insert(self.r.randint(0, len(body)), self.pick("hk t", "a: a + hk t"))
        if pure:
            body.append("hs/:t: %s" % self.pick("a", "b", "c", "po/x"))
        elif self.chance(0.6):
            body.append(self.pick("show reduce [t a b c]", "show reduce [t bk po/x]", "hs/:t: reduce [a b c]"))
        body.insert(0, "t: t + 1")
        if prefix:
            body.insert(0, prefix)
        text = " ".join(body)
        # a body the hook may change is a word's block; others are literal at times
        own = "lb" in change or self.chance(0.5)
        blk = "lb" if own else "[%s]" % text
        fv = "[%s]" % " ".join(self.pick("1", "2.5", "2147483647", "-1", "0", '"s"', "none", "3")
                               for _ in range(turns))
        run = {"loop": "loop %d %s" % (turns, blk), "repeat": "repeat i %d %s" % (turns, blk),
               "foreach": "foreach v %s %s" % (fv, blk),
               "while": "while [(w: add w 1) <= %d] %s" % (turns, blk), "forever": "forever %s" % blk}[kind]
        init = "a: %s b: %s c: %s" % tuple(self.pick("1", "2", "-1", "1.5", "1000", "0", "2147483640", "-3")
                                           for _ in range(3))
        stmts = ["oa: make object! [x: 1 y: 2.5 z: 0 bl: [1 2 3]] ob: make oa [x: 0.5 z: 'w] "
                 "od: make object! [y: 1 x: 2.5 bl: [4.5]] hs: copy [] insert/dup hs none 12 "
                 "pl: make op! :add lb: copy/deep [%s] hk: func [n][if all [n = %d not hd] [hd: true %s] n]" % (
                     text, at, change),
                 "fl: func [][%s t: 0 w: 0 hd: false ix: 1 bk: copy [1 2.5 3 4] po: oa %s reduce [a b c t ix]]"
                 % (init, run)]
        stmts.append("repeat cn %d [show try [fl] %sshow try [reduce [bk po/x po/y hs]] clear hs insert/dup hs none 12]"
                     % (self.r.randint(2, 3), "show try [hk cn] " if pure else ""))
        x = self.r.random()
        if x < 0.3:
            stmts.append("tev: copy [] show try [do/trace [trace false fl] func [event code offset value ref frame]["
                         "if 150 > length? tev [append/only tev reduce [event offset either any-function? :value "
                         "[type? :value] [mold/flat/part :value 16]]] true]] show tev")
        elif x < 0.4:
            stmts.append("show try [trace/all/deep [trace false fl]]")
        stmts.append("+: :plus-op -: :minus-op *: :times-op /: :divide-op <: :lesser-op")
        return stmts

    def traced_calls(self):
        """Tracing switched on (or off) by a call at any place a call can
        take (a paren, an op's operand, a native's or a path call's
        argument, a branch, a loop body, a function body's last statement, a
        set-word's or set-path's value), inside a function run a few times
        untraced first (so compiled), then under do/trace with a callback
        that records every event (its word, offset, value molded short, ref
        and frame, the frame counted from the trace's own) or under
        trace/all/deep, which prints them: every mode gives the walker's."""

        def call(d):
            c = "%s %s" % (self.pick("tn", "tn", "tn", "tm", "tg", "th"), self.pick("1", "2", "2", "3", "1 + 1",
                                                                                   "(cnt + 2)"))
            if d > 2 or self.chance(0.2):
                return c
            inner = lambda: call(d + 1)
            return self.r.choice([
                lambda: "(%s)" % inner(), lambda: "((%s))" % inner(), lambda: "(%s) + 1" % inner(),
                lambda: "1 + (%s)" % inner(), lambda: "1 + %s" % inner(), lambda: "(%s) + (%s)" % (inner(), inner()),
                lambda: "(%s) * %s" % (inner(), inner()), lambda: "add 1 %s" % inner(),
                lambda: "pick [1 2 3 4] %s" % inner(), lambda: "append/only tb %s" % inner(),
                lambda: "insert/dup tb (%s) 2" % inner(), lambda: "append/dup tb 0 %s" % inner(),
                lambda: "fr/r %s %s" % (inner(), inner()), lambda: "o/m %s" % inner(), lambda: "f1 %s" % inner(),
                lambda: "f2 %s %s" % (inner(), inner()), lambda: "if true [%s]" % inner(),
                lambda: "either cnt >= 0 [%s] [0]" % inner(), lambda: "either false [0] [%s]" % inner(),
                lambda: "unless false [%s]" % inner(), lambda: "loop 2 [%s]" % inner(),
                lambda: "repeat i 2 [%s]" % inner(), lambda: "foreach v [1 2] [%s]" % inner(),
                lambda: "do [%s]" % inner(), lambda: "z: %s" % inner(), lambda: "o/n: %s" % inner(),
                lambda: "reduce [%s]" % inner(), lambda: "tg %s" % inner(), lambda: "all [%s]" % inner(),
                lambda: "copy/part [1 2 3 4] %s" % inner(), lambda: "fr/q/r %s %s %s" % (inner(), inner(), inner()),
                lambda: "either (%s) = 2 [1] [2]" % inner(), lambda: "if %s [3]" % inner(),
                lambda: "1 + z: %s" % inner(), lambda: "(z: 1 %s)" % inner(), lambda: "(%s %s)" % (inner(), inner()),
                lambda: "z: 0 repeat i 3 [z: z + %s]" % inner(), lambda: "tl %s" % inner(),
                lambda: "tr %s" % inner(), lambda: "any [none %s]" % inner(), lambda: "compose [(%s)]" % inner(),
                lambda: "w{0}: 0 while [w{0} < 2] [w{0}: w{0} + 1 {1}]".format(d, inner()),
                lambda: "case [false [0] true [%s]]" % inner(),
                lambda: "(%s) + %s" % (inner(), self.pick("none", '"a"', "1")), lambda: "catch [throw %s]" % inner(),
                lambda: "1 pp %s" % inner(), lambda: "(%s) tq %s" % (inner(), self.pick("1", "2", "3")),
                lambda: "switch %s [2 [%s]]" % (inner(), inner()), lambda: "max 0 %s" % inner(),
                lambda: "until [%s true]" % inner(),
                lambda: "w{0}: 0 forever [w{0}: w{0} + 1 if w{0} > 1 [break] {1}]".format(d, inner()),
            ])()

        stmts = " ".join(self.pick("%s", "y: %s", "%s 5", "y: %s + 1") % call(0)
                         for _ in range(self.r.randint(1, 3)))
        if self.chance(0.3):
            run = "try [trace/all/deep [trace false tf]]"
        else:
            run = ("tev: copy [] t0: none try [do/trace [trace false tf] func [event code offset value ref frame][\n"
                   "  t0: any [t0 frame/1]\n"
                   "  append/only tev reduce [event offset either any-function? :value [type? :value]"
                   " [mold/flat/part :value 16] mold/flat/part :ref 12 frame/1 - t0 frame/2 - t0] true]]\n"
                   "show tev")
        return ["tn: func [n][if n = 2 [trace true] n] tm: func [n][if n = 3 [trace false] n]"
                " tg: func [a][z: a tn a] th: func [a][if a > 0 [tn a]] tl: function [a][b: a tn b]"
                " tr: func [a][return tn a] tq: make op! func [a b][tn b]",
                "tb: copy [] tf: func [][%s] loop 3 [try [trace false tf]]" % stmts,
                run, "o/n: 1.5"]

    def rare_writers(self):
        """A callee or an op that compiled code goes on calling, changed by a
        writer the other stanzas seldom reach: a straight loop of integer
        arithmetic over its word (the value stored in two halves); or
        tracing switched on or off by a call inside a compiled loop, under
        do/trace with a callback that counts the events."""
        if self.chance(0.5):
            word, use = self.pick(("fk", "fk 10"), ("pk", "1 pk 30"))
            setter = self.pick("loop %d [%s: 1 + 1]" % (self.r.randint(1, 3), word), "loop 2 sw",
                               "repeat j 2 [%s: j * 3]" % word, "%s: 1 + 1" % word)
            turns = self.r.randint(2, 4)
            return ["fk: :f1 pk: make op! :add sw: [%s: 2 - 1]" % word,
                    "repeat i %d [note try [%s] if i = %d [%s]]" % (turns, use, self.r.randint(1, turns - 1), setter),
                    "note reduce [%s]" % use]
        at = self.r.randint(1, 3)
        body = self.pick("tu loop 3 [ts: ts + tt]", "tu loop 3 [ts: ts + tt tu]",
                         "tu repeat i 4 [ts: ts + 1 if i = %d [trace true]]" % at,
                         "trace true repeat i 4 [ts: ts + 1 if i = %d [trace false]]" % at,
                         "tu repeat i 4 [ts: ts + i if i = %d [tt]]" % at)
        return ["tt: func [][trace true 1] tu: func [][trace false 1] tc: 0 ts: 0",
                "do/trace [%s trace false] func [e c o v r f][tc: tc + 1 true]" % body,
                "note reduce [ts tc]"]

    def arithmetic(self):
        """Loops of set-words of arithmetic on a few words whose types
        change from turn to turn (overflow to float, division, a word made
        a string or unset, an op redefined) and set-paths."""
        words = ["a", "b", "c"]
        ops = ["+", "-", "*", "/", "%", "and", "or", "xor", "<", "=", "**"]

        def operand():
            x = self.r.random()
            if x < 0.5:
                return self.r.choice(words)
            if x < 0.8:
                return self.pick(str(self.r.randint(-2, 9)), "1000", "2147483647", "1.5", "0.5")
            if x < 0.9:
                return "(%s %s %s)" % (self.r.choice(words), self.r.choice(ops), operand())
            return self.pick("o/n", "bl/2", "i")

        def statement():
            w = self.pick(*words, *words, "o/n", "bl/2")
            e = operand()
            for _ in range(self.pick(0, 1, 1, 2)):
                e += " %s %s" % (self.r.choice(ops), operand())
            return "%s: %s" % (w, e)

        init = "a: %s b: %s c: %s bl: copy [1 2 3]" % tuple(self.pick("1", "2", "-1", "1.5", "1000", "0")
                                                             for _ in range(3))
        body = [statement() for _ in range(self.r.randint(1, 4))]
        if self.chance(0.5):
            body.insert(self.r.randint(0, len(body)), "if i = %d [%s]" % (self.r.randint(1, 5), self.pick(
                'a: "s"', "b: 1.5", "unset 'c", "c: none", "+: :minus-op", "*: :plus-op", "a: 2147483647",
                "bl: [1.5 2.5]", "o/n: 'w", "break", "continue", "a: b: c: 0")))
        return [init, "repeat i %d [%s note reduce [a b c]]" % (self.r.randint(1, 6), " ".join(body)),
                "+: :plus-op *: make op! :multiply note reduce [a b c bl o/n]", "o/n: 1.5"]

    def straight_loops(self):
        """Loop bodies of set-words of arithmetic only (run as steps on
        integers), run again after their ops, words or block changed between
        runs or between the turns of a `while`: through a set-word, `set`,
        an object's field, a called function, a trace's callback, the body
        block itself; values that overflow, divide by zero or stop being
        integers; a body that sets its own op word."""
        words = ["a", "b", "c"]
        ops = ["+", "-", "*", "%", "/", "and", "or", "xor", "pl"]

        def operand():
            x = self.r.random()
            if x < 0.55:
                return self.r.choice(words)
            if x < 0.85:
                return self.pick(str(self.r.randint(-3, 9)), "1000", "2147483647", "0")
            return "(%s %s %s)" % (self.r.choice(words), self.r.choice(ops), self.pick(*words, "2", "7", "-1"))

        def statement():
            e = operand()
            for _ in range(self.pick(0, 1, 1, 2)):
                e += " %s %s" % (self.r.choice(ops), operand())
            return "%s: %s" % (self.r.choice(words), e)

        body = [statement() for _ in range(self.r.randint(1, 3))]
        if self.chance(0.15):
            body.append(self.pick("pl: 5", "pl: 7 - 2"))
        turns = self.r.randint(2, 5)
        change = self.pick(
            "+: :minus-op", "set '+ :minus-op", "set '* :plus-op", "pl: make op! :multiply", "pl: :minus-op",
            "o3/pl: make op! :subtract", "o3/redef", "redef", "a: 1.5", "b: 0", "a: 2147483647", "unset 'c",
            "c: none", "do/trace [a: a + 1] func [e c o v r f][+: :minus-op true]",
            "do/trace [a: a + 1] func [e c o v r f][true]", "append sb [a: a + 1]", "poke sb 2 'b",
            "clear sb", "insert sb [c: 2]")
        init = "a: %s b: %s c: %s" % tuple(self.pick("1", "2", "-1", "1000", "0", "3") for _ in range(3))
        run = self.pick("loop %d sb" % self.r.randint(1, 4), "o3/run %d" % self.r.randint(1, 4),
                        "repeat j %d sb" % self.r.randint(1, 4),
                        "kk: [1 2 3 4] while [if %d = length? kk [%s] not tail? kk: next kk] sb" % (
                            self.r.randint(2, 4), change))
        return [init + " pl: make op! :add sb: copy [%s]" % " ".join(body),
                "o3: make object! [pl: make op! :add redef: does [pl: make op! :multiply] "
                "run: func [n][loop n [a: a pl 1 b: b + (a pl 2)]]]",
                "redef: does [+: :minus-op]",
                "repeat i %d [note try [%s] note reduce [a b c] if i = %d [%s]]" % (
                    turns, run, self.r.randint(1, turns), change),
                "+: :plus-op *: make op! :multiply pl: make op! :add"]

    def plain_loops(self):
        """Loop bodies of set-words and conditionals on integer compares (run
        as steps on integers) in a function: branches that set, nest, return
        a word or literal, break or continue (also from inside a paren); values that overflow near the
        limits or stop being integers; `if`, `return`, an op or the last
        branch block changed from inside a branch or between runs."""
        words = ["a", "b", "c"]

        def operand():
            if self.chance(0.6):
                return self.r.choice(words)
            return self.pick(str(self.r.randint(-3, 9)), "2147483647", "-2147483648", "2147483646", "1000")

        def arith():
            e = operand()
            for _ in range(self.pick(0, 1, 1, 2)):
                e += " %s %s" % (self.pick("+", "-", "*", "%", "and", "xor"), operand())
            return "%s: %s" % (self.r.choice(words), e)

        def cond():
            return "%s %s %s" % (operand(), self.pick("<", ">", "=", "<>", "<=", ">=", "=="), operand())

        def statement(depth):
            if depth < 2 and self.chance(0.35):
                kind = self.pick("if", "unless", "either")
                if kind == "either":
                    return "either %s [%s] [%s]" % (cond(), branch(depth + 1), branch(depth + 1))
                return "%s %s [%s]" % (kind, cond(), branch(depth + 1))
            return arith()

        def branch(depth):
            x = self.r.random()
            if x < 0.12:
                return self.pick("return a", "return 7", "return 'w")
            if x < 0.2:
                return self.pick("break", "continue", "break/return b")
            if x < 0.28:
                # a jump out of a paren: the branch is no step of the plan, the runner takes it
                jump = self.pick("break", "continue", "return a", "break/return b", "exit", "return 7")
                return self.pick("(%s)" % jump, "%s (%s)" % (arith(), jump), "((%s))" % jump)
            if x < 0.34:
                return change
            return " ".join(statement(depth) for _ in range(self.pick(1, 1, 2)))

        change = self.pick(
            "set 'if make native! reduce [spec-of :if 1]", "set 'return make native! reduce [spec-of :return 80]",
            "set 'return func [v][throw v]", "set '< make op! :greater?", "set '* :plus-op", "a: 1.5", "c: none",
            "append last pb [a: a + 1]", "clear last pb", "b: 2147483647")
        turns = self.r.randint(2, 9)
        body = ["w2: w2 + 1", "if w2 > %d [break]" % turns] + [statement(0) for _ in range(self.r.randint(1, 3))]
        run = self.pick("forever pb", "loop %d pb" % turns, "while [w2 < %d] pb" % turns, "repeat j %d pb" % turns)
        init = "a: %s b: %s c: %s" % tuple(self.pick("1", "0", "-3", "5", "2147483640", "-2147483645")
                                           for _ in range(3))
        passes = self.r.randint(2, 4)
        return [init + " pb: copy/deep [%s] kl: :< ki: :if kr: :return" % " ".join(body),
                "fp: func [][w2: 0 %s]" % run,
                "repeat i %d [note try [catch [fp]] note reduce [a b c w2] if i = %d [try [%s]]]" % (
                    passes, self.r.randint(1, passes), change),
                "set '< :kl set 'if :ki set 'return :kr"]

    def bodies(self):
        """A function whose body jumps out of its operands, loops and
        branches, called turn after turn while it or what it calls changes."""
        def statement(depth):
            x = self.r.random()
            if x < 0.2 and depth < 2:
                return "if %s [%s]" % (self.expr(), statement(depth + 1))
            if x < 0.3 and depth < 2:
                return "either a > %d [%s] [%s]" % (self.r.randint(0, 4), statement(depth + 1), statement(depth + 1))
            if x < 0.4 and depth < 2:
                # (several statements: a body of set-words and conditionals runs apart from the statement loop)
                return "loop %d [%s]" % (self.r.randint(1, 3),
                                         " ".join(statement(depth + 1) for _ in range(self.r.randint(1, 3))))
            if x < 0.55:
                return "t: %s" % self.expr()
            if x < 0.65:
                return "note a %s (%s)" % (self.r.choice(OPS), self.pick("return a", "exit", "return t", "break",
                                                                       "throw a", "a"))
            if x < 0.75:
                return "note %s" % self.call()
            if x < 0.85:
                return "if a = %d [%s]" % (self.r.randint(1, 4), self.pick("return a * 2", "exit", "return none",
                                                                         "throw 'out", "1 / 0"))
            return "note %s" % self.expr()

        body = " ".join(statement(0) for _ in range(self.r.randint(1, 4)))
        turns = self.r.randint(2, 5)
        change = self.pick("fb: func [a][a]", "append body-of :fb [note 'more]", "f1: func [a][a * 2]",
                           "insert body-of :fb [return 0]", "remove body-of :fb", "fb: :f1",
                           "pp: make op! :multiply", "clear body-of :fb")
        return ["fb: func [a /local t][t: 0 %s t]" % body,
                "repeat i %d [note try [catch [fb i]] if i = %d [%s]]" % (turns, self.r.randint(1, turns), change),
                "f1: func [a][a + 1] pp: make op! :add"]

    def control(self):
        """The control natives, their blocks holding operands that jump."""
        stmts = []
        for _ in range(self.r.randint(1, 3)):
            a, b = self.operand(), self.operand()
            stmts.append("note try [%s]" % self.pick(
                "switch %s [1 [%s] 2 [%s] \"s\" [%s]]" % (self.operand(), a, b, self.expr()),
                "switch/default %s [1 [%s]] [%s]" % (self.operand(), a, b),
                "case [%s [%s] %s [%s] true [%s]]" % (self.expr(), a, self.expr(), b, self.operand()),
                "case/all [%s [note %s] true [note %s]]" % (self.expr(), a, b),
                "any [%s %s]" % (a, b), "all [%s %s]" % (a, b),
                "u2: 0 until [u2: u2 + 1 if u2 > 3 [break] note %s u2 > 2]" % a,
                "foreach [p q] [1 2 3 4 5] [note reduce [p q %s]]" % a,
                "remove-each v [1 2 3 4] [%s]" % self.pick("odd? v", a, "v > %s" % a),
                "collect [loop 3 [keep %s]]" % a,
                "reduce [%s %s]" % (a, b), "compose [(%s) (%s)]" % (a, b),
                "do/next [%s %s] 'rest" % (a, b),
                "s2: copy [1 2 3] forall s2 [note %s]" % a))
        stmts.append("note reduce [x cnt k length? s]")
        return stmts

    def ops_refused(self):
        """An op whose left operand it may refuse, its right operand first doing something."""
        left = self.pick(*ODD, "lv", "o/n", "o/s", "x")
        stmts = ["lv: %s" % self.r.choice(ODD)]
        for _ in range(self.r.randint(1, 4)):
            e = "%s %s %s" % (left, self.r.choice(OPS), self.operand())
            if self.chance(0.3):
                e += " %s %s" % (self.r.choice(OPS), self.operand())
            stmts.append(self.pick("note try [%s]" % e, "note %s" % self.wrap("try [%s]" % e),
                                   "y: try [%s] note :y" % e, "note try [y: %s]" % e))
        stmts.append("note reduce [x cnt k length? s o/n]")
        return stmts

    def exits_in_operands(self):
        stmts = []
        for _ in range(self.r.randint(1, 3)):
            e = self.pick("%s %s (%s)" % (self.value(), self.r.choice(OPS), self.exit()),
                          "f2 (%s) (%s)" % (self.side(), self.exit()),
                          "ft %s (%s)" % (self.value(), self.exit()),
                          "append s (%s)" % self.exit(),
                          "o/m (%s)" % self.exit(),
                          "%s + (%s %s)" % (self.number(), self.side(), self.exit()),
                          "y: (%s) + 1" % self.exit(),
                          "either (%s) [1] [2]" % self.exit())
            stmts.append("note try [%s]" % self.wrap(e))
        stmts.append("note reduce [x cnt k length? s]")
        return stmts

    def calls(self):
        stmts = []
        for _ in range(self.r.randint(1, 4)):
            stmts.append("note try [%s]" % self.pick(self.call(), self.expr(), self.wrap(self.call())))
        stmts.append("note reduce [x cnt k length? s]")
        return stmts

    def recursions(self):
        """A recursive function of integer arguments (`n - 1`, `n + k`,
        parens of calls joined by ops, a set-word of a call) called to a
        depth, while a call changes an op, the function's own word, the
        set-word's word or tracing, or raises at the bottom."""
        ops = ["+", "-", "*", "pp"]
        arg = lambda: self.pick("n - 1", "n - 1", "n - 2", "n + -1", "(n - 1)", "n - 1 + 0", "n - k1", "n - (1)")
        call = lambda: "rc %s %s" % (arg(), self.pick("m", "m + 1", "m - n", "2147483647", "m * 2"))
        base = self.pick("m", "n", "1", "m + 1", "m * 1000000", "zzz", "m / 0", "m + 2147483647")
        step = self.pick(
            "(%s) %s (%s)" % (call(), self.r.choice(ops), call()),
            "%s %s (%s)" % (self.pick("n", "m", "1"), self.r.choice(ops), call()),
            "t: %s t %s n" % (call(), self.r.choice(ops)),
            "%s" % call(), "1 + %s" % call())
        change = self.pick(
            "", "", "pp: make op! :multiply", "-: make op! :add", "rc: func [n m][m]", "t: 0",
            "trace true", "do/trace [1] func [e c o v r f][true]", "n: 1.5", "k1: 2", "unset 't", "n: none")
        at = self.r.randint(0, 5)
        body = "either n < %d [%s] [%s%s]" % (self.r.randint(1, 3), base,
                                             "if n = %d [%s] " % (at, change) if change else "", step)
        depth = self.pick("5", "8", "10", "1", "0", "-1", "2147483647 - 2147483640")
        return ["k1: 1 t: 0 rc: func [n m /local t] [%s]" % body,
                "loop %d [note try [rc %s %s] note try [reduce [t rc 3 1]]]" % (
                    self.r.randint(1, 3), depth, self.pick("1", "0", "2147483600", "-5")),
                "trace false pp: make op! :add -: :minus-op"]

    def redefinitions(self):
        """Functions, ops and code changed while a loop runs them."""
        turns = self.r.randint(2, 5)
        at = self.r.randint(1, turns)
        change = self.pick(
            "f1: func [a][a * 100]", "f1: :f2", "f1: :negate", "f1: 7", "f1: make op! :add",
            "pp: make op! :multiply", "pp: make op! :f2", "pp: make op! func [a b][a - b]", "pp: 5",
            "+: :minus-op", "+: make op! :multiply", "-: :plus-op",
            "append code [+ 1]", "append code [pp 2]", "poke code 1 'cnt", "poke code 3 10",
            "remove back tail code", "insert code [x:]", "clear code", "append body-of :f1 [+ 1000]",
            "poke body-of :f1 3 5", "o/m: func [a][a]", "o: make o [n: 10]", "bb/1: 'cnt",
            "append bb [* 3]")
        body = [self.pick("note f1 i", "note i pp 2", "note do code", "note o/m i", "note do bb",
                          "note try [f1 i]", "note try [i + (f1 i)]", "note try [do code]")
                for _ in range(self.r.randint(1, 3))]
        body.insert(self.r.randint(0, len(body)), "if i = %d [%s]" % (at, change))
        code = self.pick("[x + 1]", "[x pp 2]", "[f1 x]", "[cnt: cnt + 1 x * 2]", "[o/m 1]")
        return ["code: copy %s" % code,
                "repeat i %d [%s]" % (turns, " ".join(body)),
                "+: :plus-op -: :minus-op pp: make op! :add f1: func [a][a + 1] o: make o [n: 1.5 m: func [a][a + n]]",
                "bb: copy [x + 1]"]

    def maps(self):
        """A map whose keys are strided integers (or strings, words, chars
        made from them): filled, read, changed and walked."""
        stride = self.pick(1, 2, 7, 16, 256, 4096, 65536, 1048576, -3)
        base = self.r.randint(-5, 5)
        key = self.pick("{i} * %d + %d" % (stride, base), 'append copy "k" {i} * %d' % stride,
                        'to word! append copy "w" {i} * %d' % stride, "to char! 64 + ({i} * %d %% 60)" % stride,
                        "({i} * %d) + 0.5" % stride)
        some_key = key.format(i=self.r.randint(0, 12))
        key = key.format(i="i")
        fill = self.pick("put m %s i" % key, "m/(%s): i * 2" % key, "extend m reduce [%s i]" % key,
                         "append m reduce [%s i]" % key)
        stmts = ["m: make map! []", "repeat i %d [%s]" % (self.r.randint(0, 12), fill)]
        for _ in range(self.r.randint(2, 5)):
            stmts.append(self.pick(
                "note select m %s" % some_key, "note m/(%s)" % some_key, "remove/key m %s" % some_key,
                "put m %s none" % some_key, "note length? m", "note words-of m", "note values-of m",
                "note find m %s" % some_key, "foreach [key val] m [note key]", "note copy m",
                "m2: copy m put m2 %s 'new note m2 = m" % some_key, "note to-block m",
                "repeat i 3 [remove/key m %s]" % key, "note mold m", "clear m note m",
                "note try [m/(%s) + (k: k + 1 1)]" % some_key))
        stmts.append("note m")
        return stmts

    def records(self):
        """Blocks (and hashes) taken in records of 2 or 3: /skip search, select and sort."""
        width = self.pick(2, 3)
        n = self.r.randint(0, 6)
        rec = " ".join(" ".join(self.pick(str(self.r.randint(0, 5)), "'a", "'b", '"c"', "1.5") for _ in range(width))
                       for _ in range(n))
        stmts = ["rb: %s [%s]" % (self.pick("copy", "make hash!"), rec)]
        for _ in range(self.r.randint(1, 4)):
            stmts.append(self.pick(
                "note find/skip rb %s %d" % (self.pick("1", "'a", '"c"', "2"), width),
                "note select/skip rb %s %d" % (self.pick("1", "'a", '"c"', "2"), width),
                "note sort/skip copy rb %d" % width, "note sort/skip/reverse copy rb %d" % width,
                "note unique/skip rb %d" % width, "note try [sort/skip copy rb %d]" % (width + 1),
                "append rb [1 'z 2]", "remove/part rb %d" % width, "note copy/part skip rb %d %d" % (width, width),
                "foreach [%s] rb [note a]" % " ".join("abc"[:width]),
                "note rb/(%s)" % self.pick("1", "'a", "2")))
        stmts.append("note rb")
        return stmts

    def parse_rules(self):
        text = self.r.random() < 0.6
        if text:
            data = '"%s"' % "".join(self.pick("a", "b", "c") for _ in range(self.r.randint(0, 8)))
        else:
            data = "[%s]" % " ".join(self.pick("1", "2", "'w", '"s"', "x", "1.5", "[a]")
                                     for _ in range(self.r.randint(0, 6)))
        rule = self.rule(text, 0)
        stmts = ["pd: copy %s" % data]
        stmts.append(self.pick(
            "note try [parse pd [%s]]" % rule,
            "note try [parse pd [collect [%s]]]" % rule,
            "note try [%s]" % self.wrap("parse pd [%s]" % rule),
            "note try [parse/case pd [%s]]" % rule))
        stmts.append("note pd")
        stmts.append("note reduce [cnt x]")
        return stmts

    def rule(self, text, depth, looped=False):
        """A sequence of items, sometimes two alternatives; a looped rule
        (under some, any or a count) begins each alternative with an atom and
        inserts nothing, so that every turn takes input and none makes more."""
        def sequence():
            items = [self.item(text, depth, looped) for _ in range(self.r.randint(1, 3))]
            return " ".join(([self.atom(text)] if looped else []) + items)

        rule = sequence()
        if depth < 2 and self.chance(0.3):
            rule += " | " + sequence()
        return rule

    def atom(self, text):
        """A rule that matches input when it matches (so no loop over it stalls)."""
        if text:
            return self.pick('"a"', '"b"', '"c"', "skip", '"ab"', "charset \"ab\"")
        return self.pick("integer!", "word!", "string!", "skip", "number!", "block!", "'w", "quote 1")

    def item(self, text, depth, looped):
        a = self.atom(text)
        x = self.r.random()
        if x < 0.25:
            return a
        if x < 0.35:
            return self.pick("some", "any", "opt") + " " + a
        if x < 0.45 and depth < 2:
            return "%s [%s]" % (self.pick("some", "any", "opt", "2", "1 3"), self.rule(text, depth + 1, True)
                                if self.chance(0.3) else a)
        if x < 0.55:
            return "(%s)" % self.pick("cnt: cnt + 1", "note 'act", "x: x + 1", "throw 9", "break", "1 / 0",
                                      "cnt: cnt + 1 if cnt > 5 [throw 'many]")
        if x < 0.62:
            return "copy cp %s (note cp)" % a
        if x < 0.68:
            return "set st %s (note :st)" % a
        if x < 0.74:
            return "%s %s" % (self.pick("to", "thru"), self.pick('"b"', "end", "'w") if text or self.chance(0.5)
                              else "integer!")
        if x < 0.78:
            return "keep %s" % a
        if x < 0.82:
            return self.pick("not", "ahead") + " " + a
        if x < 0.86 and not looped:
            return self.pick("remove %s" % a, "insert %s" % self.pick('"z"', "7"),
                             "change %s %s" % (a, self.pick('"q"', "8")))
        if x < 0.9:
            return self.pick("end", "fail", "if (cnt > 1)", "break", "reject")
        return "[%s]" % (self.rule(text, depth + 1, looped) if depth < 2 else a)

    def series(self):
        start = self.pick('"abcde"', "[1 2 3 4 5]", "#{0102030405}", "[a b c]", '""', "[]", "make hash! [a 1 b 2]")
        stmts = ["sr: copy %s" % start]
        for _ in range(self.r.randint(2, 7)):
            v = self.pick("1", '"x"', "'q", "[7 8]", "#\"z\"", "2.5", "none", "(x: x + 1 3)", "(throw 1)")
            i = self.pick("0", "1", "2", "-1", "9", "(cnt: cnt + 1 2)")
            stmts.append(self.pick(
                "append sr %s" % v, "insert sr %s" % v, "insert at sr %s %s" % (i, v), "change sr %s" % v,
                "change/part sr %s %s" % (v, i), "remove sr", "remove/part sr %s" % i, "note take sr",
                "note take/last sr", "note take/part sr %s" % i, "clear at sr %s" % i, "poke sr %s %s" % (i, v),
                "note pick sr %s" % i, "note find sr %s" % v, "note select sr %s" % v, "reverse sr",
                "sort sr", "note copy/part sr %s" % i, "note skip sr %s" % i, "note index? at sr %s" % i,
                "replace sr %s %s" % (v, v), "note unique sr", "note union sr sr", "note difference sr [1 a]",
                "append/dup sr %s %s" % (v, i), "note length? sr", "note head tail sr",
                "foreach e sr [note e if 12 < length? sr [break] append sr 1]",
                "forall sr [if 1 = index? sr [insert sr 0]]", "remove-each e sr [%s]" % self.pick("1 = e", "true",
                                                                                                  "e = 'a"),
                "note first sr", "note last sr", "note sr/2", "sr/1: %s" % v, "note trim copy sr",
                "note uppercase copy sr", "sr: head sr", "sr: next sr"))
            if self.chance(0.5):
                stmts[-1] = "note try [%s]" % stmts[-1]
        stmts.append("note head sr")
        return stmts

    def errors(self):
        stmts = []
        for _ in range(self.r.randint(1, 4)):
            e = self.pick(*EXITS, "1 + %s" % self.r.choice(ODD), "ft %s %s" % (self.value(), self.value()),
                          "fr/r 1 %s" % self.value(), "o/zz", "bb/9/1", "to integer! %s" % self.r.choice(ODD),
                          "make object! [a: 1 / 0]", "load \"[\"", "parse 1 []", "f1", "fr/zz 1", "fr/r/r 1 2 3",
                          "1 +", "x:", "select", "'a/b", ":zz", "2147483647 + 1", "-2147483648 / -1", "1.5 and 1")
            stmts.append(self.pick("show try [%s]" % e, "e: try [%s] note if error? e [reduce [e/id e/where e/near]]" % e,
                                   "show try/all [%s]" % self.wrap(e), "show catch [try [%s]]" % self.wrap(e)))
        return stmts

    def text(self):
        lines = ["Zem []", PRELUDE]
        for _ in range(self.r.randint(2, 6)):
            stmts = self.stanza()
            passes = self.r.randint(1, 3)
            # the stanza's own blocks are met again at each pass (the default mode compiles at the second)
            # (the ops a stanza may have changed are the library's again: its loops count with them)
            lines.append("repeat pass %d [show try [%s] show log clear log]" % (passes, " ".join(stmts)))
            lines.append("+: :plus-op -: :minus-op *: make op! :multiply")
            lines.append("show reduce [x cnt k n s]")
        return "\n".join(lines) + "\n"


def run(zem, path, mode, stress=False):
    env = dict(os.environ, ZEM_COMPILE=mode)
    env.pop("ZEM_GC_STRESS", None)
    if stress:
        env["ZEM_GC_STRESS"] = "1"
    try:
        p = subprocess.run([zem, path], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=600 if stress else 60)
    except subprocess.TimeoutExpired:
        return ("timeout", b"", "")
    return (p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")[-500:])


def differences(zem, seed, folder, stress, text=None, only=None):
    """The ways program seed's runs disagree (empty when they all agree)."""
    path = os.path.join(folder, "p%d.zem" % seed)
    with open(path, "w") as f:
        f.write(text if text is not None else Program(seed, only).text())
    outs = {mode: run(zem, path, mode) for mode in MODES}
    if stress:
        outs["stress"] = run(zem, path, "always" if seed % 2 else "default", stress=True)
    overflowed = any(b"stack-overflow" in o[1] for o in outs.values())
    return disagreements(outs, "off", overflowed, lambda out: out[-400:])


def reduce(zem, seed, only=None):
    """Program seed's text cut, a line at a time, to what still makes its
    runs disagree."""
    lines = Program(seed, only).text().split("\n")
    with tempfile.TemporaryDirectory() as tmp:
        def differs(ls):
            return bool(differences(zem, seed, tmp, False, "\n".join(ls)))

        if not differs(lines):
            return None
        i = 2
        while i < len(lines):
            if differs(lines[:i] + lines[i + 1:]):
                lines = lines[:i] + lines[i + 1:]
            else:
                i += 1
        return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("zem")
    ap.add_argument("--seed", type=int, default=0, help="the first program's seed")
    ap.add_argument("--count", type=int, default=300, help="how many programs")
    ap.add_argument("--stress-every", type=int, default=75,
                    help="every Nth program runs once more under ZEM_GC_STRESS=1 (0: none)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--show", type=int, help="print this seed's program and stop")
    ap.add_argument("--reduce", type=int, help="print this seed's program cut to what still differs")
    ap.add_argument("--stanza", action="append", help="draw only this stanza (a method's name; may repeat)")
    a = ap.parse_args()
    zem = os.path.realpath(a.zem)
    for name in a.stanza or []:
        if not callable(getattr(Program, name, None)):
            ap.error("no stanza %r" % name)
    if a.show is not None:
        sys.stdout.write(Program(a.show, a.stanza).text())
        return 0
    if a.reduce is not None:
        text = reduce(zem, a.reduce, a.stanza)
        print(text if text is not None else "program %d: no difference" % a.reduce)
        return 0
    def stressed(seed):
        return a.stress_every > 0 and seed % a.stress_every == 0

    # the slow runs under the stress switch first, beside the others
    seeds = sorted(range(a.seed, a.seed + a.count), key=lambda seed: not stressed(seed))
    with tempfile.TemporaryDirectory() as tmp:
        def check(seed):
            return ["seed %d: %s" % (seed, p) for p in differences(zem, seed, tmp, stressed(seed), only=a.stanza)]

        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            failures = [f for fs in pool.map(check, seeds) for f in fs]
    for f in failures:
        print("FAIL", f)
    print("%d differences in %d programs (seeds %d-%d)" % (len(failures), a.count, a.seed, a.seed + a.count - 1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
