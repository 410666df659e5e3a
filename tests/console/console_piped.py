"""The console and script mode as a user meets them through pipes and the
command line: the real `zem` binary, its standard output and exit status."""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata

ZEM = os.path.abspath(sys.argv[1])
failures = []


def zem(args=(), stdin="", cwd=None, cache=None, env=None, timeout=30):
    """Runs zem on `stdin` (text, bytes, or None for /dev/null); gives its
    output and exit status, or "HANG" and None when it does not end."""
    environment = dict(os.environ)
    own = None if cache or env else tempfile.mkdtemp(prefix="zem-cache-")
    environment["XDG_CACHE_HOME"] = cache or own or ""
    environment.update(env or {})
    feed = {"stdin": subprocess.DEVNULL} if stdin is None else \
        {"input": stdin.encode() if isinstance(stdin, str) else stdin}
    try:
        p = subprocess.run([ZEM] + list(args), capture_output=True, cwd=cwd, env=environment, timeout=timeout,
                           **feed)
    except subprocess.TimeoutExpired:
        return "HANG", None
    finally:
        if own:
            shutil.rmtree(own, ignore_errors=True)
    return p.stdout.decode("utf-8"), p.returncode


def check(name, cond, detail=""):
    if not cond:
        failures.append("%s\n%s" % (name, detail))


def shown_width(text, tabbed=False):
    """The columns `text` takes on a terminal: tabs to the next stop of 8,
    East Asian wide characters two (unicodedata: an independent peer of the
    console's own width tables). A list of cells is joined by tabs; with
    `tabbed` the result is where the next cell starts."""
    if isinstance(text, list):
        text = "\t".join(text) + ("\t" if tabbed else "")
    col = 0
    for ch in text:
        if ch == "\t":
            col = (col // 8 + 1) * 8
        elif unicodedata.category(ch) in ("Mn", "Me", "Cf"):
            pass                                          # combining and format characters take none
        else:
            col += 2 if unicodedata.east_asian_width(ch) in "WF" else 1
    return col


def after_banner(out):
    lines = out.split("\n")
    return "\n".join(lines[3:])


def test_banner_and_result():
    out, rc = zem(stdin="1 + 2\n")
    lines = out.split("\n")
    check("banner first line", lines[0].startswith("--== Zem ") and lines[0].endswith("==-- "), out)
    check("banner second line", lines[1] == "Type HELP for starting information. ", out)
    check("banner empty line", lines[2] == "", out)
    check("1 + 2", lines[3:] == ["== 3", ""], out)
    check("status 0", rc == 0, rc)


def test_piped_lines():
    cases = [
        ('"abc"\n', '== "abc"\n'),
        ("1.5\n", "== 1.5\n"),
        ('print "hi"\n', "hi\n"),
        ("[1 2\n3]\n", "== [1 2\n3]\n"),
        ("{a\nb}\n", '== "a^/b"\n'),
        ("x: %{abc\ndef}%\n", '== "abc^/def"\n'),           # a raw string left open after other values
        ("y: %%{a}%\nb}%%\n", '== "a}%^/b"\n'),
        ("\n\n", ""),                                    # empty lines evaluate nothing
        ("halt\n", "(halted)\n"),
        ("loop 3 [print 1 halt]\n", "1\n(halted)\n"),
        ("x: 1\nx\n", "== 1\n== 1\n"),
        ('"\xff"\n'.encode("latin-1"), '== "\ufffd"\n'),  # invalid UTF-8 becomes U+FFFD
        (b"\xef\xbb\xbf1 + 1\n", "== 2\n"),                # a byte-order mark at the start is skipped
        (b'\xef\xbb\xbf1\nlength? "\xef\xbb\xbf"\n', "== 1\n== 1\n"),       # only there
        ("#[1 2\n3 4]\n", "== #[\n    1 2\n    3 4\n]\n"),
        ("[\n[1]\n2]\n", "== [\n    [1]\n    2\n]\n"),
        ('[\n{a\nb}\n%{c\nd}%\n"e"\n]\n', '== [\n    "a^/b"\n    "c^/d"\n    "e"\n]\n'),
        ("[(\n1\n)\n#[\n2 3\n]]\n", "== [(\n    1\n)\n#[\n    2 3\n]]\n"),
    ]
    for text, want in cases:
        out, rc = zem(stdin=text)
        check("piped %r" % (text,), after_banner(out) == want and rc == 0, repr(out))


def test_errors():
    # A lone closing bracket is reported at once; the next line still runs.
    out, _ = zem(stdin=")\n1\n")
    rest = after_banner(out)
    check(") alone", rest.startswith("*** Syntax Error: ") and rest.endswith("== 1\n"), rest)
    # An evaluation error is followed by an empty line.
    out, _ = zem(stdin='1 + "a"\n2\n')
    rest = after_banner(out)
    check("error then empty line", rest.startswith("*** Script Error: ") and "\n\n== 2\n" in rest, rest)
    # An error caught at the prompt saves and loads back: its stack words are
    # bound to the console's objects, which hold routines.
    out, _ = zem(stdin="e: try [1 / 0]\ne2: load/as save/as none e 'zembin 'zembin\n"
                       "print [e2/id e2/stack = e/stack 4 < length? e/stack]\n")
    rest = after_banner(out)
    check("caught error round trip", rest.endswith("zero-divide true true\n"), rest)
    # A throw that nothing catches is reported where it was thrown, not at
    # the console's own catch.
    out, _ = zem(stdin="throw 5\n")
    lines = after_banner(out).split("\n")
    check("uncaught throw", lines[:3] == ["*** Throw Error: no catch for throw: 5", "*** Where: throw",
                                           "*** Near : throw 5"], lines)
    # An escape that decodes to invalid UTF-8 is a syntax error like any
    # other: the console goes on.
    out, rc = zem(stdin="http://a/%d8%ea\n3\n")
    rest = after_banner(out)
    check("invalid url! at the prompt", rest.startswith("*** Syntax Error: (line 1) invalid url at http://a/%d8%ea")
          and rest.endswith("== 3\n") and rc == 0, "%r %d" % (rest, rc))
    # Exits taken in an on-change* handler reach the catch or loop they name.
    out, rc = zem(stdin="o: make object! [a: 1 on-change*: func [w o n] [throw 5]]\ncatch [o/a: 2]\n"
                        "p: make object! [a: 1 on-change*: func [w o n] [break]]\nloop 2 [p/a: 2]\n4\n")
    rest = after_banner(out)
    check("exits of on-change*", "]\n== 5\n" in rest and rest.endswith("]\n== 4\n") and "Error" not in rest
          and rc == 0,
          "%r %d" % (rest, rc))


def test_mismatched_close():
    # A closing bracket of another kind is reported at once at any depth,
    # and the lines after it run.
    for text in ["[(]", "((]", "b: [[1 2)", "#[(]", "[[[[(]", "a/(b]",
                 "#[#[)", "(#[)", "[(#[)", "#[1 #[)", "1 (#[)", "#[)", "[#[1]"]:
        out, rc = zem(stdin=text + "\n1 + 1\n")
        rest = after_banner(out)
        check("mismatch %s" % text, rest.startswith("*** Syntax Error: ") and rest.endswith("== 2\n")
              and rest.count("Syntax Error") == 1, "%r %s" % (rest, rc))
    # Deep nesting is checked in time linear in its depth (the test's own
    # timeout catches a quadratic check).
    for text in ["[" * 100000 + "]" * 100000, '"\u00e9" ' + "(" * 100000 + "]"]:
        out, rc = zem(stdin=text + "\n3\n")
        check("deep nesting %d" % len(text), out != "HANG" and out.endswith("== 3\n"), out[-200:])


def test_long_piped_entry():
    # Each line of a long entry is checked once: a block of 100,000 lines
    # loads about as fast as from a script (the test's own time-out catches a
    # check that scans the whole entry again for every line: over a minute;
    # the sanitizer build on a loaded machine takes a while even so).
    for text, want in [("length? [\n" + "1\n" * 100000 + "]\n", "== 100000\n"),
                       ("length? [(\n" + "[1]\n" * 10000 + ")\n#[\n" + "2 3\n" * 10000 + "]]\n", "== 2\n")]:
        out, rc = zem(stdin=text, timeout=200)
        check("long entry %r" % text[:12], out != "HANG" and after_banner(out) == want and rc == 0,
              out[-300:])


def test_console_fields_fall_back():
    # A field of system/console set to something the console cannot use
    # gives way to a default where it is read: the session goes on.
    # The fields it falls back on are refused what it could not use.
    # The words of the currency list are no global words: setting one of
    # them leaves `all` and `try`, which the console runs on, as they were.
    # (setting, refused)
    for setting, refused in [("system/console/history: none", False), ("system/console/cue: 5", False),
                             ("system/console/buffer: none", True), ("system/console/delimiters: 7", True),
                             ("system/console/mode: 3", False), ("set-quiet in system/console 'size none", False),
                             ("set-quiet in system/console 'size -10x0", False),
                             ("set-quiet in system/console 'buffer none", False),
                             ("set-quiet in system/console 'delimiters 7", False),
                             ("system/console/size: none", True), ("system/console/size: -10x0", True),
                             ("system/console/size: 0x5", True), ("system/console/size: 2147483647x1", True),
                             ("system/console/size: 80x65536", True), ("system/console/def-prompt: none", True),
                             ("system/console/def-result: 1", True),
                             ("system/console/check-delimiters: none", True),
                             ("system/console/eval-command: 1", True), ("system/console/delimiter-map: []", True),
                             ("l: system/locale/currencies/list set first find l 'ALL 1", False),
                             ("l: system/locale/currencies/list set first find l 'TRY 1", False),
                             ("append system/locale/currencies/list 'qqa set last system/locale/currencies/list 1 "
                              "qqa: 2 get last system/locale/currencies/list", False)]:
        out, rc = zem(stdin=setting + "\nsystem/console/prompt: does [1 / 0]\n1 + 1\n[1\n2]\nprint 3\n")
        rest = after_banner(out)
        refusal = rest.startswith("*** Script Error: ") and rest.count("Script Error") == 1
        check("fall back after %s" % setting, rest.endswith("== 2\n== [1\n2]\n3\n")
              and rest.count("Error") == refused + 1 and refused == refusal and rc == 0, "%r %s" % (rest, rc))


def test_output_failures():
    # Standard output that cannot be written ends the program: a reader that
    # went away quietly (status 141), a full device with a message (status 1).
    script = tempfile.mkdtemp(prefix="zem-out-")
    try:
        path = os.path.join(script, "y.zem")
        ws = os.path.join(script, "ws.zem")
        with open(ws, "w") as f:
            f.write('Zem []\nforever [write-stdout "y^/"]\n')
        with open(path, "w") as f:
            f.write('Zem []\nforever [print "y"]\n')
        for each in [path, ws]:
            p = subprocess.Popen([ZEM, each], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            first = p.stdout.readline()
            p.stdout.close()  # as `head -1` does
            try:
                rc = p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                rc = "HANG"
            err = p.stderr.read()
            p.stderr.close()
            check("closed pipe %s" % each, first == b"y\n" and rc == 141 and err == b"",
                  "%r %r %r" % (first, rc, err))
        for args, stdin in [([path], None), ([os.path.join(script, "one.zem")], None), ([], "print 1\n"),
                            ([ws], None), ([], 'write-stdout "abc"\n'), ([], "write-stdout #{41}\n")]:
            with open(os.path.join(script, "one.zem"), "w") as f:
                f.write('Zem []\nprint "x"\n')
            with open("/dev/full", "w") as full:
                p = subprocess.run([ZEM] + args, stdout=full, stderr=subprocess.PIPE, timeout=30,
                                   input=(stdin or "").encode())
            check("/dev/full %r" % args, p.returncode == 1 and b"No space left on device" in p.stderr,
                  "%r %r" % (p.returncode, p.stderr))
    finally:
        shutil.rmtree(script, ignore_errors=True)


def test_piped_shapes():
    # Entries of every shape, their lines piped one by one, load as the same
    # text does whole from a script (the script loads it at once: the peer of
    # the line-by-line check), also where a token cut by one line is taken up
    # by a later one.
    entries = [
        "x: {a {b\nc} d ^} e\n}",
        "x: {one\ntwo ^{\nthree}",
        "x: %%{ a }% b\n}% c }%%",
        "x: %{\n}\n}%",
        "x: #{00\n11\n}",
        "x: <a\nb=1\n>",
        "x: [1 {a\nb} [2\n3] <t\nq> (4\n) #{0A\n0B}]",
        "x: [{x} [\n{y\nz}] 5]",
        "x: [\n" + "[\n" * 300 + "{deep\n}" + "]\n" * 300 + "]",
    ]
    d = tempfile.mkdtemp(prefix="zem-shapes-")
    try:
        for entry in entries:
            path = os.path.join(d, "s.zem")
            with open(path, "w") as f:
                f.write("Zem []\n%s\nprint mold/flat/all x\n" % entry)
            want, _ = zem([path])
            out, rc = zem(stdin=entry + "\nprint mold/flat/all x\n")
            got = after_banner(out).split("\n")
            check("piped entry %r" % entry[:24], rc == 0 and want.endswith("\n") and want in "\n".join(got),
                  "%r\n%r" % (want, out[-300:]))
    finally:
        shutil.rmtree(d, ignore_errors=True)
    # One line of 10 MB, read in large chunks.
    out, rc = zem(stdin="x: {" + "a" * 10000000 + "} length? x\n", timeout=120)
    check("10 MB line", after_banner(out) == "== 10000000\n" and rc == 0, out[-200:])
    # check-delimiters on a buffer of the caller's own: checked whole, not
    # from where the console's own check of its pending input left off.
    for text, want in [('s: append/dup copy "" "[" 50 append/dup s "]" 50 system/console/check-delimiters s',
                        "== true"),
                       ('[1\n2]\ns: "[[" system/console/check-delimiters s', "== true"),
                       ('s: "[[" system/console/check-delimiters s length? system/console/delimiters', "== 2"),
                       ('s: "(]" system/console/check-delimiters s', "== false")]:
        out, rc = zem(stdin=text + "\n")
        check("check-delimiters %r" % text, after_banner(out).rstrip("\n").split("\n")[-1] == want and rc == 0,
              out)


def test_interrupted_blocked_output():
    # Piped from a FIFO, its output blocked (nobody reads the pipe): the
    # interrupt waits for the write, then halts the loop; the lines after it
    # still run and the console ends with status 0.
    d = tempfile.mkdtemp(prefix="zem-fifo-")
    try:
        fifo = os.path.join(d, "in")
        os.mkfifo(fifo)
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(d, "cache"))
        p = subprocess.Popen([ZEM], stdin=os.open(fifo, os.O_RDONLY | os.O_NONBLOCK), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=env)
        with open(fifo, "w") as w:
            w.write('forever [prin "x"]\n')
            w.flush()
            time.sleep(1.0)                               # the pipe fills, the write blocks
            p.send_signal(signal.SIGINT)
            time.sleep(0.3)
            w.write('print "after"\n')
        out = p.stdout.read().decode("utf-8", "replace")
        rc = p.wait(timeout=30)
        check("interrupt while output is blocked", out.endswith("x(halted)\nafter\n") and rc == 0,
              "%r %s" % (out[-200:], rc))
    finally:
        shutil.rmtree(d, ignore_errors=True)


def test_library_refusals_name_the_call():
    # An error the library raises (cause-error) names the user's call in
    # Where and Near, as a native's error does.
    for line, where, near in [
            ("append system/locale/currencies/list 'abcde", "append", "append system/locale/currencies/list"),
            ("react func [x][x]", "react", "react func [x] [x]"),
            ("system/console/size: 0x0", "set-path", "system/console/size: 0x0"),
            ("cause-error 'script 'invalid-arg [1]", "cause-error", "cause-error 'script 'invalid-arg [1]"),
            ("f: does [cause-error 'script 'invalid-arg [1]] f", "cause-error", "cause-error 'script"),
            ("append 1 2", "append", "append 1 2")]:
        out, _ = zem(stdin=line + "\n")
        rest = after_banner(out)
        check("where and near of %r" % line,
              "\n*** Where: %s\n" % where in rest and "\n*** Near : %s" % near in rest, rest)


def test_truncation():
    out, _ = zem(stdin='append/dup copy "" "a" 200\n')
    line = after_banner(out).split("\n")[0]
    check("long result ends in ...", line.startswith('== {aaa') and line.endswith("..."), line)
    check("long result fits 80 columns", len(line) <= 80, len(line))
    out, _ = zem(stdin='system/console/prompt: "a much longer prompt> "\nappend/dup copy "" "a" 200\n')
    line = after_banner(out).split("\n")[1]
    check("cut by the prompt shown", line.endswith("...") and len(line) <= 80, line)
    # Text of zero-width characters is cut by columns, never by characters:
    # what fits the window is shown whole, every cut ends in "...".
    # (text, cut?)
    thai = "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 " * 12
    for text, cut in [(thai, False), ("e\u0301" * 100, True), ("e\u0301" * 70, False),
                      ("\u200b" * 500 + "a", False), ("\u200b" * 500 + "a" * 100, True),
                      ("\u65e5" * 60, True), ("a\u0301\u0302\u0303" * 75, False), ("a\u0301\u0302\u0303" * 76, True)]:
        out, _ = zem(stdin='"%s"\n' % text)
        line = after_banner(out).split("\n")[0]
        check("result of %r cut by columns" % text[:8],
              shown_width(line) <= 80 and line.endswith("...") == cut
              and (cut or line == '== {%s}' % text or line == '== "%s"' % text), "%r %d" % (line, shown_width(line)))


def test_failing_prompt_and_result():
    out, _ = zem(stdin="system/console/prompt: does [1 / 0]\n1\n2\n")
    rest = after_banner(out)
    check("prompt error where", rest.count("*** Where: system/console/prompt") == 1, rest)
    check("prompt falls back", rest.endswith("== 1\n== 2\n"), rest)
    out, _ = zem(stdin="system/console/result: does [1 / 0]\n3\n")
    rest = after_banner(out)
    check("result error where", "*** Where: system/console/result" in rest, rest)
    check("result falls back", rest.endswith("== 3\n"), rest)


def test_quit():
    for text, status in [("quit/return 5\n", 5), ("q\nprint 1\n", 0), ("quit\n", 0), ("", 0)]:
        out, rc = zem(stdin=text)
        check("quit %r" % text, rc == status and after_banner(out) == "", "%r %s" % (out, rc))


def test_end_of_input():
    # The end of input ends the console with status 0, without going through
    # what `q` and `quit` are bound to; a last line without its line end is
    # read first; an entry left open is evaluated once (its syntax error
    # shown once), then the console ends.
    # (input, what is printed, whether a syntax error follows it)
    cases = [
        ("q: 5\n", "== 5\n", False),
        ("quit: 6\nq: 7\n", "== 6\n== 7\n", False),
        ("1 + 2", "== 3\n", False),
        ('x: ask "?"\nabc', '== "abc"\n', False),
        ('print mold ask "?"\n', "none\n", False),
        ('print mold input\n', "none\n", False),
        ("[1 2\n", "", True),
        ("[1 2", "", True),
        ("(1 +\n", "", True),
        ("{abc\n", "", True),
        ("q: 5\nprint [\n", "== 5\n", True),
    ]
    for text, want, error in cases:
        out, rc = zem(stdin=text)
        rest = after_banner(out)
        if error:
            ok = rest.startswith(want + "*** Syntax Error: ") and rest.count("*** Syntax Error: ") == 1 \
                and rest.count("*** Where: ") == 1 and rest.count("==") == want.count("==")
        else:
            ok = rest == want
        check("end of input %r" % text, ok and rc == 0, "%r %s" % (out, rc))
    # Standard input that is empty from the start: the banner, then status 0.
    out, rc = zem(stdin=None)
    check("/dev/null", out.startswith("--== Zem ") and after_banner(out) == "" and rc == 0, "%r %s" % (out, rc))
    # The settings are saved as quit saves them, whatever q has become.
    cache = tempfile.mkdtemp(prefix="zem-cache-")
    try:
        out, rc = zem(stdin="q: 5\nquit: 6\n", cache=cache)
        path = os.path.join(cache, "zem", "Zem-Console", "console-cfg.zem")
        check("settings saved at the end of input", os.path.exists(path) and rc == 0, "%r %s" % (out, rc))
    finally:
        shutil.rmtree(cache, ignore_errors=True)


def test_rebound_words():
    # A word the user sets is the user's, and only the user's: the console and
    # the library go on with their own values. Each word is set, then the
    # console still prints results and errors as usual, the word gives the
    # user's value, and the console ends at the end of input and by quit
    # (unless quit itself was set), saving its settings either way.
    words = ["append", "mold", "length?", "try", "print", "probe", "form", "do", "quit", "q", "if",
             "either", "foreach", "reduce", "set", "get", "make", "copy", "save", "system", "none", "true"]
    error, _ = zem(stdin="1 / 0\n")
    error = after_banner(error)
    check("the error report", error.startswith("*** Math Error: ") and error.endswith("\n\n"), error)
    for w in words:
        out, rc = zem(stdin="%s: 1\n1 + 1\n1 / 0\n:%s\n" % (w, w))
        check("%s: 1, then results and errors" % w,
              after_banner(out) == "== 1\n== 2\n" + error + "== 1\n" and rc == 0, "%r %s" % (out, rc))
        cache = tempfile.mkdtemp(prefix="zem-cache-")
        try:
            out, rc = zem(stdin="%s: 1\nquit\nprint 2\n" % w, cache=cache)
            saved = os.path.exists(os.path.join(cache, "zem", "Zem-Console", "console-cfg.zem"))
            want = "== 1\n== 1\n2\n" if w == "quit" else "== 1\n"
            check("%s: 1, then quit" % w, after_banner(out) == want and rc == 0 and saved,
                  "%r %s saved=%s" % (out, rc, saved))
        finally:
            shutil.rmtree(cache, ignore_errors=True)


def test_settings_file():
    cache = tempfile.mkdtemp(prefix="zem-cache-")
    try:
        zem(stdin="q\n", cache=cache)
        path = os.path.join(cache, "zem", "Zem-Console", "console-cfg.zem")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        check("settings header", 'Purpose: "Zem Console Configuration File"' in text, text)
        check("settings keys", "buffer-lines: 10000" in text and "history: []" in text, text)
        # A hand-edited file with values of the wrong kind falls back to the defaults.
        with open(path, "w", encoding="utf-8") as f:
            f.write('Zem []\nbuffer-lines: "many"\nhistory: [1 2]\nkeep: 7\n')
        out, rc = zem(stdin="length? system/console/history\n", cache=cache)
        check("bad history falls back", after_banner(out) == "== 0\n" and rc == 0, out)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        check("defaults written back", "buffer-lines: 10000" in text and "keep: 7" in text, text)
        # A history keeps its lines and drops whatever else it holds.
        with open(path, "w", encoding="utf-8") as f:
            f.write('Zem []\nhistory: ["x" 1 "y" [z]]\n')
        out, rc = zem(stdin="system/console/history\nappend system/console/history 5\n", cache=cache)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        check("history keeps its lines", after_banner(out).startswith('== ["x" "y"]\n') and rc == 0
              and 'history: ["x" "y"]' in text.replace("\n", " "), "%r %r" % (out, text))
        # A history of 150 lines is cut to the newest 100 when quitting.
        lines = " ".join('"%d"' % i for i in range(150))
        with open(path, "w", encoding="utf-8") as f:
            f.write("Zem []\nhistory: [%s]\n" % lines)
        out, _ = zem(stdin="q\n", cache=cache)
        out, _ = zem(stdin="length? system/console/history\nlast system/console/history\n", cache=cache)
        check("history cut to 100", after_banner(out) == '== 100\n== "99"\n', out)
        # An XDG_CACHE_HOME that is not an absolute path counts as unset (the
        # empty one too: unit-tested, as its fault would write to /zem/): the
        # settings go under $HOME/.cache, not under the working directory.
        home, work = os.path.join(cache, "home"), os.path.join(cache, "work")
        os.makedirs(home)
        os.makedirs(work)
        out, rc = zem(stdin="print system/options/cache\n", cwd=work,
                      env={"HOME": home, "XDG_CACHE_HOME": "relative"})
        saved = os.path.join(home, ".cache", "zem", "Zem-Console", "console-cfg.zem")
        check("relative XDG_CACHE_HOME", after_banner(out) == "%s/.cache/zem/\n" % home and rc == 0
              and os.path.exists(saved) and os.listdir(work) == [], "%r %s" % (out, rc))
        # No HOME: the password database's home folder; a user with none has no
        # cache folder, and the settings are not saved (said once), never at /.
        out, rc = zem(stdin="print system/options/cache\n", env={"XDG_CACHE_HOME": "", "HOME": ""})
        check("home from the password database",
              after_banner(out) == "%s/.cache/zem/\n" % pwd.getpwuid(os.getuid()).pw_dir.rstrip("/") and rc == 0,
              "%r %s" % (out, rc))
        if os.geteuid() == 0 and shutil.which("setpriv"):
            env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CACHE_HOME")}
            p = subprocess.run(["setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", ZEM],
                               input=b"print mold system/options/cache\nq\n", capture_output=True, env=env,
                               cwd="/", timeout=30)
            out = p.stdout.decode()
            check("no home at all", after_banner(out) == "none\n*** Note: no home folder: the console settings"
                  " are not saved\n" and p.returncode == 0 and not os.path.exists("/.cache/zem"),
                  "%r %s" % (out, p.returncode))
        # A cache folder that cannot be made leaves the defaults; nothing stops.
        out, rc = zem(stdin="1 + 1\nq\n", cache="/proc/no-such-cache")
        check("unwritable cache", after_banner(out) == "== 2\n" and rc == 0, "%r %d" % (out, rc))
    finally:
        shutil.rmtree(cache, ignore_errors=True)


def test_scripts():
    d = tempfile.mkdtemp(prefix="zem-scripts-")
    try:
        def script(name, text):
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return path

        s = script("s.zem", '; a comment line first\nZem [title: "s"]\n'
                   "print mold system/options/args\nprint mold system/script/args\n")
        out, rc = zem([s, "a", "b c"])
        check("script args", out == '["a" "b c"]\n{a "b c"}\n' and rc == 0, repr(out))
        # Each argument stays whole, quotes and all; so does a script's name.
        out, rc = zem([s, 'he said "hi there"', "z"])
        check("quoted script args", out == '[{he said "hi there"} "z"]\n{"he said "hi there"" z}\n' and rc == 0,
              repr(out))
        q = script('q"x y.zem', 'Zem []\nprint mold system/options/args\n')
        out, rc = zem([q, "1"])
        check("script name with a quote", out == '["1"]\n' and rc == 0, repr(out))

        out, rc = zem(["--catch", s], stdin="1 + 1\n")
        check("--catch enters the console without banner", out == '[]\n""\n== 2\n' and rc == 0, repr(out))

        # A script that cannot be loaded or run: its message, then status 254
        # as for an error that reaches the top, the console not started; with
        # --catch the console takes over.
        for path, message in [
                (script("nh.zem", "print 1\n"), "*** Error: Zem header not found!\n"),
                (script("sys.zem", "Zem/System []\nprint 1\n"),
                 "*** Error: contains Zem/System code which requires compilation!\n"),
                (script("syntax.zem", 'Zem []\nprint "never"\nprint (1 + \n'), "*** Syntax Error: ")]:
            out, rc = zem([path], stdin="4\n")
            check("%s fails" % os.path.basename(path),
                  out.startswith(message) and "never" not in out and "== 4" not in out and rc == 254,
                  "%r %s" % (out, rc))
            out, rc = zem(["--catch", path], stdin="4\n")
            check("%s with --catch" % os.path.basename(path),
                  out.startswith(message) and out.endswith("== 4\n") and rc == 0, "%r %s" % (out, rc))

        # A script that cannot be read: its error, then the console with its
        # banner, with or without --catch; the end of input then fails the
        # process (status 1), as the script never ran.
        for args in [["missing.zem"], ["--catch", "missing.zem"]]:
            out, rc = zem(args, stdin='print "console"\n', cwd=d)
            lines = out.split("\n")
            check("unreadable script %r" % args,
                  lines[0] == "*** Access Error: cannot open: %missing.zem" and "--== Zem " in out
                  and out.endswith("\nconsole\n") and rc == 1, "%r %s" % (out, rc))

        bad = script("bad.zem", 'Zem []\nprint "before"\n1 + "a"\nprint "after"\n')
        out, rc = zem([bad])
        check("script error exits 254", out.startswith("before\n*** Script Error: ") and rc == 254,
              "%r %d" % (out, rc))
        out, rc = zem(["--catch", bad], stdin="3\n")
        check("script error with --catch", "\nafter\n" not in out and out.endswith("== 3\n") and rc == 0,
              "%r %d" % (out, rc))

        out, rc = zem([script("sub/w.zem", "Zem []\nprint what-dir\n")], cwd="/")
        check("working directory is the script's", out == os.path.join(d, "sub") + "/\n", repr(out))

        dashed = script("--x.zem", "Zem []\nprint \"dashed\"\n")
        out, rc = zem(["--", "--x.zem"], cwd=d)
        check("-- ends the switches", out == "dashed\n" and rc == 0, repr(out))
        del dashed

        # halt in a script run by do at the prompt stops that script, reported once
        script("h.zem", 'Zem []\nprint "in"\nhalt\nprint "no"\n')
        out, rc = zem(stdin="do %h.zem\nprint 1\n", cwd=d)
        check("halt in do", after_banner(out) == "in\n(halted)\n1\n", repr(out))

        out, rc = zem([script("q.zem", "Zem []\nquit/return 3\n")])
        check("quit/return in a script", rc == 3, rc)

        # A script reads its input to the end: ask, input and input-stdin give
        # none there, every time; a last line without its line end comes first.
        reader = script("reader.zem", 'Zem []\nwhile [not empty? line: input] [print ["got" line]]\n'
                        'print mold reduce [input ask "?" input-stdin]\n')
        for stdin, want in [("a\nb\n", "got a\ngot b\n"), ("a\nb", "got a\ngot b\n"), ("", ""), (None, "")]:
            out, rc = zem([reader], stdin=stdin)
            check("script reads to the end %r" % stdin, out == want + "[none none none]\n" and rc == 0,
                  "%r %s" % (out, rc))
        out, rc = zem([script("stdin.zem", 'Zem []\nwhile [line: input-stdin] [print mold line]\n')],
                      stdin="x\n\ny")
        check("input-stdin to the end", out == '"x"\n""\n"y"\n' and rc == 0, "%r %s" % (out, rc))
    finally:
        shutil.rmtree(d, ignore_errors=True)


def test_shell_words():
    d = tempfile.mkdtemp(prefix="zem-shell-")
    try:
        os.makedirs(os.path.join(d, "sub"))
        for name in ["a.txt", "a-name-longer-than-any-column.txt"]:
            open(os.path.join(d, name), "w").close()
        out, _ = zem(stdin="ll\n", cwd=d)
        rows = sorted(after_banner(out).split("\n")[:-1])
        width = 67 - 1                                   # 80 - 13 over one column, less one
        want = sorted("\t%s " % n.ljust(width) for n in
                      ["a.txt", "a-name-longer-than-any-column.txt", "sub/"])
        check("ll: one name per row", rows == want, repr(rows))
        # ls: as many columns as the width holds, each as wide as its longest
        # name (by display width: the wide name takes two columns a character),
        # a name cut only when it is wider than the console.
        for name in ["b.txt", "alpha-beta-gamma-delta.txt", "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt"]:
            open(os.path.join(d, name), "w").close()
        names = sorted(os.listdir(d))
        for width, columns in [(80, 2), (600, 6), (40, 1), (20, 1)]:
            out, _ = zem(stdin="system/console/size: %dx50\nls\n" % width, cwd=d)
            rows = after_banner(out).split("\n")[1:-1]
            cells = [c.rstrip() for r in rows for c in r.split("\t")[1:]]
            starts = [[shown_width(r.split("\t")[0:k + 1], True) for k in range(len(r.split("\t")) - 1)]
                      for r in rows]
            whole = [c for c in cells if not c.endswith("...")]
            check("ls at %d columns" % width,
                  len(rows) == -(-6 // columns) and all(len(r.split("\t")) == columns + 1 for r in rows[:-1])
                  and all(shown_width(r) <= width for r in rows)
                  and all(s == starts[0][:len(s)] for s in starts)
                  and sorted(whole) == sorted(n + ("/" if n == "sub" else "") for n in names
                                              if shown_width(n) <= width - 9),
                  repr(rows))
        # More columns than the width holds: each column keeps 8 cells.
        out, _ = zem(stdin="list-dir/col %. 50\n", cwd=d)
        cells = sorted(after_banner(out).split("\n")[0].split("\t")[1:])
        check("list-dir/col 50", cells == ["a-na...  ", "a.txt    ", "alph...  ", "b.txt    ", "sub/     ",
                                           "\u65e5\u672c...  "], repr(cells))
        out, _ = zem(stdin="cd sub\npwd\ncd %..\nwhat-dir\n", cwd=d)
        rest = after_banner(out)
        check("cd and pwd", "\n%%%s/sub/\n" % d in rest and rest.endswith("== %%%s/\n" % d), rest)
        out, _ = zem(stdin="list-dir 1\n", cwd=d)
        check("list-dir refuses an integer", after_banner(out).startswith("*** Script Error: "), out)
        out, _ = zem(stdin='expand [#if true [a b]]\n')
        check("expand", after_banner(out) == "[a b]\n== [a b]\n", out)
        # Control characters of a name never reach the terminal: shown as
        # mold escapes them. (name on disk, as shown)
        names = [("a\x1b[2Jb", "a^[[2Jb"), ("t\tab", "t^-ab"), ("l\nf", "l^/f"), ("d\x7fel", "d^~el"),
                 ("c\u0085x", "c^(85)x"), ("x^y", "x^y")]
        e = os.path.join(d, "controls")
        os.makedirs(e)
        for name, _ in names:
            open(os.path.join(e, name), "w").close()
        for words in ("ls", "ll"):
            out, _ = zem(stdin=words + "\n", cwd=e)
            cells = sorted(c.strip() for row in after_banner(out).split("\n") for c in row.split("\t")[1:])
            check("%s shows control characters escaped" % words,
                  cells == sorted(shown for _, shown in names) and not any(ord(ch) < 32 and ch not in "\t\n"
                                                                           or 127 <= ord(ch) < 160 for ch in out),
                  repr(out))
    finally:
        shutil.rmtree(d, ignore_errors=True)


for test in [test_banner_and_result, test_piped_lines, test_errors, test_mismatched_close, test_long_piped_entry,
             test_piped_shapes, test_interrupted_blocked_output, test_library_refusals_name_the_call,
             test_console_fields_fall_back, test_output_failures, test_truncation,
             test_failing_prompt_and_result, test_quit, test_end_of_input, test_rebound_words, test_settings_file,
             test_scripts,
             test_shell_words]:
    test()

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
