# Inputs that once ended the process (a crash, a sanitizer report, an error
# escaping the console's guard), each run by a zem of its own so that one
# crash cannot hide the others. A script case must exit with the status
# given and print the lines given; a console case pipes its lines to the
# prompt and must read every line after it.
import os
import subprocess
import sys
import tempfile

ZEM = sys.argv[1]
failures = []

TRACE = "func [e c o v r f] "

# (code, expected exit status, expected output lines)
SCRIPTS = [
    # apply type-checks what it passes: no-arg where none is refused
    ("print select try [apply :exists? []] 'id", 0, ["no-arg"]),
    ("print select try [apply :create-dir []] 'id", 0, ["no-arg"]),
    ("print select try [apply :set-current-dir []] 'id", 0, ["no-arg"]),
    ("print select try [apply :count-chars []] 'id", 0, ["no-arg"]),
    ("print select try [apply :collect-calls []] 'id", 0, ["no-arg"]),
    ("print select try [apply func [x [integer!]] [type? :x] []] 'id", 0, ["no-arg"]),
    ("print select try [apply/safer func [x [integer!]] [x] [\"a\"]] 'id", 0, ["expect-arg"]),
    ("print apply func [x [integer! none!]] [type? :x] []", 0, ["none"]),
    # do/trace: the end event's own exit after an error is dropped, the
    # first exit reaches its catcher
    ("loop 3 [print select try [do/trace [1 / 0] " + TRACE + "[[end] nosuchword]] 'id]", 0, ["zero-divide"] * 3),
    ("loop 3 [print select try [do/trace [1 / 0] " + TRACE + "[[end] throw 1]] 'id]", 0, ["zero-divide"] * 3),
    ("loop 3 [print select try [do/trace [1 / 0] " + TRACE + "[[end] break]] 'id]", 0, ["zero-divide"] * 3),
    ("loop 3 [print catch [do/trace [throw 5] " + TRACE + "[[end] nosuchword]]]", 0, ["5"] * 3),
    ("loop 3 [print catch [do/trace [throw 5] " + TRACE + "[[end] throw 1]]]", 0, ["5"] * 3),
    ("loop 3 [print loop 1 [do/trace [break/return 6] " + TRACE + "[[end] nosuchword]]]", 0, ["6"] * 3),
    ("loop 3 [print try [loop 1 [do/trace [break] " + TRACE + "[[end] break]] 7]]", 0, ["7"] * 3),
    ("print select try [do/trace [1] " + TRACE + "[[fetch end] 1 / 0]] 'id", 0, ["zero-divide"]),
    ("f: does [do/trace [return 8] " + TRACE + "[[end] 1 / 0] 9] print f", 0, ["8"]),
    # the console's routine checks its arguments
    ("print select try [_fit-columns \"abc\" -2147483648 \"abc\"] 'id", 0, ["out-of-range"]),
    # an error report that cannot show its arguments still shows the error
    ("d: copy [] e: d loop 2000 [append/only e e: copy []] to integer! d", 254, None),
]

# (lines piped to the console, a text its output must hold)
CONSOLE = [
    ("do/trace [1] " + TRACE + "[[fetch end] 1 / 0]", "attempt to divide by zero"),
    ("d: copy [] e: d loop 2000 [append/only e e: copy []] to integer! d", "cannot MAKE/TO integer! from: [[[["),
    ("system/locale/months/2: 'feb\nfoo 1-Feb-2000", "foo has no value"),
    ("d: copy [] e: d loop 2000 [append/only e e: copy []] print d", "too deep to display"),
]


def run_script(code):
    with tempfile.NamedTemporaryFile("w", suffix=".zem", delete=False) as f:
        f.write("Zem []\n" + code + "\n")
    try:
        return subprocess.run([ZEM, f.name], capture_output=True, text=True, timeout=120)
    finally:
        os.unlink(f.name)


for code, status, lines in SCRIPTS:
    p = run_script(code)
    out = p.stdout.splitlines()
    if p.returncode != status or (lines is not None and out != lines) or "runtime error" in p.stderr:
        failures.append(f"{code}\n  status {p.returncode} (want {status})\n  out {out}\n  err {p.stderr[-2000:]}")
    elif status == 254 and "*** " not in p.stdout:
        failures.append(f"{code}\n  the real error is not shown: {p.stdout!r}")

for code, want in CONSOLE:
    p = subprocess.run([ZEM], input=code + "\nprint \"still here\"\n", capture_output=True, text=True, timeout=120)
    if want not in p.stdout or "still here" not in p.stdout or p.returncode != 0 or "runtime error" in p.stderr:
        failures.append(f"console: {code}\n  status {p.returncode}\n  out {p.stdout[-2000:]}\n  err {p.stderr[-2000:]}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
