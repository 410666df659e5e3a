"""The tracing tools as a user meets them at the piped console: parse-trace,
trace (its columns at the width of 80), a nested trace, the debugger driven
by commands typed at its prompt, and the profiler's report."""
import re
import sys

from piped import check, failures, run


def line(expr, value, left=36):
    """A trace line: the expression at column 0, " => " at column `left`."""
    return expr.ljust(left) + " => " + value


# parse-trace: each nested rule indents its lines by two more spaces.
check("parse-trace", run('parse-trace "ab" ["a" "b"]\n'), "\n".join([
    " -->",
    '   input: "ab" ',
    '   match: ["a" "b"]   ',
    "   ==> matched",
    '   input: "b" ',
    '   match: ["b"]   ',
    "   ==> matched",
    " <--",
    "return: true",
    "== true",
    ""]))
check("parse-trace fails", run('parse-trace "ac" ["a" "b"]\n').split("\n")[-5:-1], [
    "   ==> not matched", " <--", "return: false", "== false"])

# trace: one line per expression; the console's width of 80 puts " => " at
# column 36; a trace inside a trace runs nothing and traces nothing.
check("trace", run("trace [1 + 2]\n"), "\n".join([line("1 + 2", "3"), "== 3", ""]))
check("nested trace", run("trace [a: 1 trace [b: 2] c: 3]\nvalue? 'b\n"), "\n".join([
    line("a: 1", "1"), line("trace [b: 2]", "unset"), line("c: 3", "3"), "== 3", "== false", ""]))
check("trace deep", run("f: func [x][x * 2]\ntrace/deep [y: f 5]\n").split("\n")[1:4], [
    "  [F] y: f 5".ljust(79, "`"), "  " + line("x * 2", "10", 34), line("y: f 5", "10")])
check("trace all", run("f: func [x][x * 2]\ntrace/all [z: f 1 + 2]\n").split("\n")[1:3], [
    line("1 + 2", "3"), line("f 3", "6")])
long = run('trace [append copy "' + "x" * 60 + '" "y"]\n').split("\n")[0]
check("trace cuts long expressions", (long[:36], long.index(" => "), long[40:]),
      ("append copy {" + "x" * 20 + "...", 36, "{" + "x" * 32 + "...}"))
check("trace off and on", run("trace [trace false 5 + 5 trace true 6 + 6]\n"),
      "\n".join([line("6 + 6", "12"), "== 12", ""]))
raw = run("trace/raw [1 + 2]\n").split("\n")
check("trace raw", [l.split(" ")[0] for l in raw[:13]],
      ["INIT", "ENTER", "FETCH", "PUSH", "FETCH", "OPEN", "FETCH", "PUSH", "CALL", "RETURN", "EXPR", "EXIT", "END"])

# debug/later runs silently up to @stop, then shows the event and reads
# commands: c runs to the end, q halts back to the console. The options
# come back after the run.
STOP = ["-----> EVAL @stop", "Input: @stop b: 2", "", "-empty stack-", ""]
check("debug continue", run("debug/later [a: 1 @stop b: 2]\nc\nprint [a b]\n"),
      "\n".join(STOP + ["1 2", ""]))
check("debug quit", run("debug/later [a: 1 @stop b: 2]\nq\nprint a\nvalue? 'b\n"),
      "\n".join(STOP + ["(halted)", "1", "== false", ""]))
check("debug next and commands", run(
    "debug [x: 1 + 2]\n\n:x\nw x\nfoo\nc\nsystem/tools/options/debug/active?\nlength? system/tools/watching\n"),
    "\n".join(["-----> EVAL x:", "Input: x: 1 + 2", "", "-empty stack-", "",
               "-----> PUSH x:", "Input: x: 1 + 2", "", "Stack: x:", "",
               "== unset", "Unknown command!", "== false", "== 1", ""]))
steps = run("f: func [a][a * 2]\ndebug [f 3]\n" + "\n" * 8 + "c\n").split("\n")
check("debug shows calls", [l for l in steps if l.startswith("----->")][:7], [
    "-----> EVAL f", "-----> OPEN f", "-----> EVAL 3", "-----> PUSH 3", "-----> CALL f (function!)",
    "-----> EVAL a", "-----> PUSH 3"])

# The expression stack drops the levels that a jump left: after a throw, a
# caught error, a return from inside a block or a sort comparator's calls,
# the next top-level expression starts on an empty stack.
def stack_at_stop(code):
    out = run("h: func [][return 5 6]\ndebug/later [%s @stop y: 2]\n" % code + "\n" * 4 + "c\n").split("\n")
    at = out.index("-----> EVAL @stop")
    return out[at + 1:at + 5]


for code in ["x: catch [throw 1]", "x: try [1 / 0]", "x: h", "x: 1 + length? reduce [h 2]",
             "x: sort/compare [3 1 2] func [a b][a < b]", "x: catch [loop 2 [if true [throw 1]]]"]:
    check("debugger stack after " + code, stack_at_stop(code), ["Input: @stop y: 2", "", "-empty stack-", ""])

# Trace lines stay inside the console's 80 columns, however deep the calls;
# a long caller's name shows once; a call the runtime makes (on-change*)
# prints no line of its own.
deep = run("fact: func [n][either n < 2 [1][n * fact n - 1]]\ntrace/deep [fact 14]\n").split("\n")
check("trace lines fit", [l for l in deep if len(l) > 79], [])
named = run("a-very-long-function-name-for-tracing: func [n][n + 1]\n"
            "trace/deep [a-very-long-function-name-for-tracing 14]\n").split("\n")
check("long caller name once", named[1].lower().count("a-very-long"), 1)
change = run("o: make object! [x: 1 on-change*: func [w o n][]]\ntrace/all [o/x: 1 + 4]\n").split("\n")
check("on-change* call", change[-3:], [line("1 + 4", "5"), "== 5", ""])

# The user's code that a library function runs is traced, debugged and
# profiled as the user's own; the library function's own steps are not.
check("trace into a library's block", run("trace/deep [o: context [a: 1 + 2]]\n").split("\n")[:3], [
    "  [CONTEXT] o: context [a: 1 + 2]".ljust(79, "`"), "  " + line("a: 1 + 2", "3", 34),
    line("o: context [a: 1 + 2]", "make object! [a: 3]")])
check("trace an unset result", run('trace [print "x"]\n'), "\n".join(["x", line('print "x"', "unset"), ""]))
check("debug stops inside attempt", run("debug/later [attempt [@stop x: 1]]\nc\nx\n"), "\n".join([
    "-----> EVAL @stop", "Input: @stop x: 1", "", "Stack: attempt", "Stack: [@stop x: 1]", "", "== 1", ""]))

# A reaction that fails or throws is reported by the reactions' own guard;
# the trace goes on with the user's lines, at the top level.
FAIL = "e: reactor [q: 1] s: reactor [c: 0] react [s/c: 1 / e/q]\n"
failed = run(FAIL + "trace [e/q: 0 x: 2 y: x + 1]\n").split("\n")
check("trace after an error in a reaction", failed[-6:-1], [
    "*** Near: [s/c: 1 / e/q]", line("e/q: 0", "0"), line("x: 2", "2"), line("y: x + 1", "3"), "== 3"])
thrown = run("q: reactor [a: 0] react [if q/a > 1 [throw 5]]\ntrace [q/a: 2 x: 2]\n").split("\n")
check("trace after a throw in a reaction", thrown[-5:-2], [
    "*** Near: [if q/a > 1 [throw 5]]", line("q/a: 2", "2"), line("x: 2", "2")])
# The debugger's parents in a reaction: the reaction and the user's calls,
# none of the library's own.
parents = run("f: func [x][@stop x * 2]\nr: reactor [a: 1] s: reactor [c: 0] react [s/c: f r/a]\n"
              "debug/later [r/a: 5]\np\nc\n").split("\n")
check("debugger parents in a reaction", [l for l in parents if l.startswith("Call:")],
      ["Call: reaction [s/c: f r/a]", "Call: f"])
# trace/debug's columns stay apart, however wide what they show.
cols = run("trace/debug [x: 1]\n").split("\n")
check("trace debug columns", [re.sub(r"\d+x\d+", "F", " ".join(l.split()[:5])) for l in cols[:3]],
      ["INIT none! none F none", "ENTER block! none F none", "FETCH block! none F x:"])

# profile: one line per function, most called first (or by name); the
# duration is a time.
PROFILE = "f: func [][1]\ng: func [][2]\n"


def report(text):
    return [re.sub(r"0:00:00(\.\d+)?", "T", l) for l in text.split("\n")]


check("profile", report(run(PROFILE + "profile [f f g]\n"))[2:], [
    "== 2", "", "#1   f                | 2          | T", "#2   g                | 1          | T", ""])
check("profile by name", report(run(PROFILE + "profile/by [g f g f g] 'name\n"))[2:], [
    "== 2", "", "#1   f                | 2          | T", "#2   g                | 3          | T", ""])
check("profile inside attempt", report(run("f: func [][1]\nprofile [attempt [f f] ()]\napply :f []\nprofile [apply :f []]\n"))[1:], [
    "#1   f                | 2          | T", "#2   attempt          | 1          | T", "== 1",
    "== 1", "", "#1   apply            | 1          | T", "#2   <anon1>          | 1          | T", ""])
# Traces do not nest: a profile inside another tracer runs and reports
# nothing, and no run reports what an earlier one counted.
check("profile inside a tracer", report(run(
    "profile [1 + 1 ()]\ntrace [profile [2 * 2 ()]]\ndebug/later [profile [3 - 3 ()]]\n")), [
    "#1   +                | 1          | T", line("profile [2 * 2 ()]", "unset"), ""])
rec = report(run("r: func [n][if n > 0 [r n - 1]]\nt: func [][throw 1]\nprofile [r 3 catch [t]]\n"))
check("profile recursion and a jump", [l for l in rec if l[5:7] in ("r ", "t ")], [
    "#1   r                | 4          | T", "#6   t                | 1          | T   "])

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("trace_piped: all cases passed")
