#!/usr/bin/env python3
# The CSV codec against python's csv module: files written by csv.writer
# (CR LF and LF line ends, minimal and full quoting, the delimiters "," ";"
# TAB and "|", the quote characters '"' and "'") read by load-csv give the
# rows csv.reader gives, from the bytes and from `read` (which folds CR LF
# pairs only); rows of strings and integers written by to-csv read back in
# csv.reader to the same texts; records and headers whose names differ only
# in case against csv.DictWriter and csv.DictReader.
import csv
import io
import json
import os
import random
import subprocess
import sys
import tempfile

ZEM = os.path.abspath(sys.argv[1])
ORACLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracles", "csv-grammar.zem")
failures = []

PIECES = ["a", "Zz", "1", "2.5", " ", ",", ";", "|", "\t", '"', '""', "'", "\n", "\r", "\r\n", "é", "😀", "x y", ""]
DIALECTS = [  # delimiter, quote character, line end, quoting
    (",", '"', "\r\n", csv.QUOTE_MINIMAL),
    (",", '"', "\n", csv.QUOTE_MINIMAL),
    (";", '"', "\r\n", csv.QUOTE_ALL),
    ("\t", '"', "\n", csv.QUOTE_MINIMAL),
    (",", "'", "\r\n", csv.QUOTE_MINIMAL),
    ("\t", "'", "\n", csv.QUOTE_ALL),
    ("|", '"', "\r\n", csv.QUOTE_MINIMAL),
    ("\t", '"', "\r\n", csv.QUOTE_MINIMAL),
    ("|", "'", "\n", csv.QUOTE_MINIMAL),
]


def random_rows(rng):
    width = rng.randrange(1, 6)
    rows = []
    for _ in range(rng.randrange(1, 12)):
        rows.append([rng.randrange(-10**6, 10**6) if rng.random() < 0.2 else
                     "".join(rng.choice(PIECES) for _ in range(rng.randrange(0, 4))) for _ in range(width)])
    return rows


def zem_char(c):
    return {"\t": '#"^-"', '"': '#"^""', "^": '#"^^"'}.get(c, '#"' + c + '"')


def dump_rows(rows):
    return "\n".join(" ".join("f" + "".join("%06X." % ord(c) for c in field) for field in row) for row in rows)


DUMP = r'''
dump: func [rows /local out][
	out: copy ""
	foreach row rows [
		foreach field row [
			append out " f"
			foreach c field [append out rejoin [to-hex/size to integer! c 6 "."]]
		]
		append out newline
	]
	out
]
'''


def run_zem(tmp, body):
    script = os.path.join(tmp, "run.zem")
    with open(script, "w", encoding="utf-8") as f:
        f.write("Zem []\n" + DUMP + body)
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, ".cache"))
    p = subprocess.run([ZEM, script], cwd=tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=240)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def main(tmp):
    rng = random.Random(20261210)
    cases = []
    for i in range(120):
        delimiter, quote, line_end, quoting = DIALECTS[i % len(DIALECTS)]
        rows = random_rows(rng)
        # python writes the file, python reads it: the rows load-csv must give
        text = io.StringIO(newline="")
        csv.writer(text, delimiter=delimiter, quotechar=quote, lineterminator=line_end,
                   quoting=quoting).writerows(rows)
        with open(os.path.join(tmp, f"py-{i}.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(text.getvalue())
        # A blank line is one empty field to load-csv (none to csv.reader),
        # and lines of unequal length are its "Data are not aligned" (python's
        # writer does not quote a lone CR under an LF line end, so its own
        # reader splits such a row).
        expected = [row or [""] for row in csv.reader(io.StringIO(text.getvalue(), newline=""),
                                                      delimiter=delimiter, quotechar=quote)]
        if len({len(row) for row in expected}) > 1:
            expected = "Data are not aligned"
        # the rows for to-csv, as JSON
        with open(os.path.join(tmp, f"rows-{i}.json"), "w", encoding="utf-8") as f:
            json.dump(rows, f)
        # read gives the text with each CR LF pair as LF, python's reader
        # the same text
        folded = [row or [""] for row in csv.reader(io.StringIO(text.getvalue().replace("\r\n", "\n"), newline=""),
                                                    delimiter=delimiter, quotechar=quote)]
        if len({len(row) for row in folded}) > 1:
            folded = "Data are not aligned"
        cases.append((delimiter, quote, rows, expected, folded))

    body = "cases: [\n" + "\n".join(f"{zem_char(d)} {zem_char(q)}" for d, q, _, _, _ in cases) + "\n]\n" + r'''
i: 0
foreach [delimiter quote-char] cases [
	rows: load-csv/with/quote to string! read/binary rejoin [%py- i %.csv] delimiter quote-char
	write rejoin [%loaded- i %.txt] either block? rows [dump rows][rows/arg1]
	rows: load-csv/with/quote read rejoin [%py- i %.csv] delimiter quote-char
	write rejoin [%read- i %.txt] either block? rows [dump rows][rows/arg1]
	rows: load-json read rejoin [%rows- i %.json]
	write rejoin [%zem- i %.csv] to-csv/with/quote rows delimiter quote-char
	i: i + 1
]
print "done"
'''
    rc, out = run_zem(tmp, body)
    if (rc, out.strip()) != (0, "done"):
        failures.append(f"status {rc}, output {out[:800]!r}")
        return
    for i, (delimiter, quote, rows, expected, folded) in enumerate(cases):
        for kind, want in (("loaded", expected), ("read", folded)):
            with open(os.path.join(tmp, f"{kind}-{i}.txt"), encoding="utf-8", newline="") as f:
                got = f.read().strip("\n")
            if got.replace("\n ", "\n").lstrip(" ") != (want if isinstance(want, str) else dump_rows(want)):
                failures.append(f"case {i} ({kind}): load-csv of python's "
                                f"{open(os.path.join(tmp, f'py-{i}.csv'), newline='').read()!r}"
                                f" gives {got[:300]!r}, csv.reader {want!r}")
        with open(os.path.join(tmp, f"zem-{i}.csv"), encoding="utf-8", newline="") as f:
            written = f.read()
        back = list(csv.reader(io.StringIO(written, newline=""), delimiter=delimiter, quotechar=quote))
        if back != [[str(field) for field in row] for row in rows]:
            failures.append(f"case {i}: csv.reader of to-csv's {written!r} gives {back!r}, not {rows!r}")


def records(tmp):
    # Names that differ only in case are separate columns: to-csv of maps
    # against the columns csv.DictWriter writes, load-csv/header/as-records
    # against csv.DictReader.
    rng = random.Random(20261213)
    names = ["a", "A", "b", "B", "é", "É", "x y"]
    docs = []
    for _ in range(30):
        docs.append([{k: "".join(rng.choice(PIECES) for _ in range(rng.randrange(0, 3)))
                      for k in rng.sample(names, rng.randrange(1, len(names)))} for _ in range(rng.randrange(1, 6))])
    for i, doc in enumerate(docs):
        with open(os.path.join(tmp, f"records-{i}.json"), "w", encoding="utf-8") as f:
            json.dump(doc, f)
        columns = list(dict.fromkeys(k for record in doc for k in record))
        with open(os.path.join(tmp, f"dict-{i}.csv"), "w", encoding="utf-8", newline="") as f:
            csv.DictWriter(f, columns, lineterminator="\r\n").writerows([dict(zip(columns, columns))] + doc)
    body = r'''
repeat i %d [
	write rejoin [%%records- i - 1 %%.csv] to-csv load-json read rejoin [%%records- i - 1 %%.json]
	rows: collect [
		foreach r load-csv/header/as-records to string! read/binary rejoin [%%dict- i - 1 %%.csv] [keep/only values-of r]
	]
	write rejoin [%%records- i - 1 %%.txt] dump rows
]
print "done"
''' % len(docs)
    rc, out = run_zem(tmp, body)
    if (rc, out.strip()) != (0, "done"):
        failures.append(f"records: status {rc}, output {out[:800]!r}")
        return
    for i, doc in enumerate(docs):
        columns = list(dict.fromkeys(k for record in doc for k in record))
        with open(os.path.join(tmp, f"records-{i}.csv"), encoding="utf-8", newline="") as f:
            back = list(csv.reader(f))
        want = [columns] + [[record.get(k, "") for k in columns] for record in doc]
        if back != want:
            failures.append(f"records {i}: csv.reader of to-csv gives {back!r}, not {want!r}")
        with open(os.path.join(tmp, f"dict-{i}.csv"), encoding="utf-8", newline="") as f:
            read = [list(r.values()) for r in csv.DictReader(f)]
        with open(os.path.join(tmp, f"records-{i}.txt"), encoding="utf-8", newline="") as f:
            got = f.read().strip("\n")
        if got.replace("\n ", "\n").lstrip(" ") != dump_rows(read):
            failures.append(f"records {i}: load-csv/header/as-records gives {got[:300]!r}, csv.DictReader {read!r}")


def grammar(tmp):
    """load-csv against its rules written as a PARSE grammar
    (oracles/csv-grammar.zem): the same records, or the same error, for
    random texts (quotes that close or not, text after them, blank lines,
    CR, LF and CR LF, spaces for /trim) under every shape, /header, /trim,
    and delimiters of one and of two characters."""
    rng = random.Random(20261214)
    pieces = ["a", "b c", ",", ";", ":", "::", '"', '""', "'", " ", "\t", "\n", "\r", "\r\n", "é", "\u00a0", ""]
    shapes = [[], ["flat"], ["as-records"], ["as-columns"], ["header"], ["header", "as-records"]]
    cases = []
    for i in range(900):
        text = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 14)))
        refs = list(rng.choice(shapes)) + (["trim"] if rng.random() < 0.3 else [])
        delimiter = rng.choice(['#","', '#";"', '"::"', '#":"'])
        quote = rng.choice(['#"^(22)"', "#\"'\""])
        cases.append((text, refs + ["with", "quote"], delimiter, quote))
    with open(os.path.join(tmp, "grammar.json"), "w") as f:
        json.dump([c[0] for c in cases], f)
    calls = "".join("t: pick texts %d r: reduce [try [load-csv/%s t %s %s] try [oracle-load-csv/%s t %s %s]]\n"
                    "check %d r\n" % (i + 1, "/".join(refs), d, q, "/".join(refs), d, q, i + 1)
                    for i, (_, refs, d, q) in enumerate(cases))
    body = "do to file! %s\n" % json.dumps(os.path.abspath(ORACLE)) + """
texts: load/as read %grammar.json 'json
result-of: func [r][either error? :r [rejoin [r/id ": " r/arg1]][mold/all :r]]
checked: 0
check: func [i r][checked: checked + 1 unless (result-of first r) == result-of second r [print ["differ" i mold pick texts i result-of first r "|" result-of second r]]]
""" + calls + 'print ["end" checked]\n'
    rc, out = run_zem(tmp, body)
    if rc != 0 or out.splitlines()[-1:] != [f"end {len(cases)}"] or "differ" in out:
        failures.append(f"grammar: status {rc}: {out[:1500]}")
    # Long runs of line ends before a line that is looked at again (the
    # grammar takes time quadratic in them, the reader reads them once).
    rc, out = run_zem(tmp, """e: load-csv append append/dup copy "" "^M" 200000 {"a"b,c} print e/arg1
e: load-csv append append/dup copy "" "^/" 80000 "a,b" print e/arg1
b: load-csv rejoin ["a^/" append/dup copy "" "^M^/" 50000 "b^/^/"] print [length? b mold last b mold second b]
""")
    if out.splitlines() != ["Invalid CSV data: text after a closing quote in record 200001", "Data are not aligned",
                            '50002 ["b"] [""]']:
        failures.append(f"runs of line ends: status {rc}: {out[:500]}")


with tempfile.TemporaryDirectory() as tmp:
    main(tmp)
    records(tmp)
    grammar(tmp)

if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("ok")
