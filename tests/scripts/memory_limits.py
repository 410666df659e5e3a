#!/usr/bin/env python3
# Runs the real zem under limits on its address space (RLIMIT_AS):
# - start-up at every limit from 16 MB to 300 MB either runs the script or
#   ends with the no-memory message and status 254, never a C++ abort or a
#   signal (the dynamic loader's own refusal below the smallest limits and
#   the tracked heap's runtime error 94 are the other two clean ends); once
#   it runs at a limit it runs at every larger one;
# - the node range takes its share of the limit, not all of it: under 300 MB
#   a script holds more than half of that in binaries before no-memory;
# - once the heap has taken all memory, deep recursion is still the caught
#   stack-overflow, not a fault on the machine stack.
# Not for the sanitizer build, which cannot start under a small limit.
import os
import resource
import subprocess
import sys
import tempfile

ZEM = os.path.abspath(sys.argv[1])


def limited(kb):
    def set_limit():
        resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
    return set_limit


def run(tmp, kb, args, stdin=None):
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, ".cache"), HOME=tmp)
    p = subprocess.run([ZEM] + args, cwd=tmp, env=env, preexec_fn=limited(kb), input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def clean_end(status, out, expected):
    if status == 0:
        return expected in out
    if status == 254:
        return out.startswith("*** Internal Error: no-memory") or "not enough memory" in out
    if status == 94:
        return "Runtime Error 94: out of memory" in out
    # The dynamic loader refuses before any of zem's code runs.
    return status == 127 and "error while loading shared libraries" in out


def start_up(tmp):
    script = os.path.join(tmp, "any.zem")
    with open(script, "w") as f:
        f.write('Zem []\nprint ["ran" 1 + 1]\n')
    failures, ran, refused = [], 0, 0
    first_run = {}
    for kb in range(16_000, 300_001, 2_000):
        for mode, args, stdin in (("script", [script], None), ("piped", [], b'print ["ran" 2 + 1]\n')):
            if mode == "piped" and kb % 8_000:
                continue
            status, out = run(tmp, kb, args, stdin)
            expected = "ran 2" if mode == "script" else "ran 3"
            if not clean_end(status, out, expected):
                failures.append(f"{mode} at {kb} KB: status {status}: {out[:200]!r}")
            elif status == 0:
                ran += 1
                first_run.setdefault(mode, kb)
            else:
                refused += 1
                if mode in first_run:
                    failures.append(f"{mode} at {kb} KB refused after running at {first_run[mode]} KB")
    # The range covers both sides: limits too small to start and large enough.
    if not ran or not refused:
        failures.append(f"start-up: {ran} runs, {refused} refusals; expected both")
    return failures


RECURSION = """Zem []
keep: copy [] r: try [loop 100000 [append keep make binary! 1000000]]
print ["full" r/id]
f: func [n] [f n + 1] e: try [f 0] print ["function" e/id]
g: func [b] [g reduce [b]] e: try [g []] print ["nested" e/id]
h: does [do [h]] e: try [h] print ["do" e/id]
keep: none recycle
print ["after" length? append/dup copy [] 1 1000]
"""


def recursion(tmp):
    script = os.path.join(tmp, "recursion.zem")
    with open(script, "w") as f:
        f.write(RECURSION)
    status, out = run(tmp, 2_000_000, [script])
    expected = ["full no-memory", "function stack-overflow", "nested stack-overflow", "do stack-overflow",
                "after 1000"]
    if status != 0 or out.splitlines() != expected:
        return [f"recursion with the heap full: status {status}: {out[-300:]!r}"]
    return []


HEAP = """Zem []
keep: copy [] r: try [loop 1000 [append keep make binary! 1000000]]
print [r/id length? keep]
"""


def heap_share(tmp):
    script = os.path.join(tmp, "heap.zem")
    with open(script, "w") as f:
        f.write(HEAP)
    status, out = run(tmp, 300_000, [script])
    words = out.split()
    if status != 0 or len(words) != 2 or words[0] != "no-memory" or int(words[1]) < 150:
        return [f"binaries of 1 MB under a 300 MB limit: status {status}: {out[-300:]!r}"]
    return []


def main():
    with tempfile.TemporaryDirectory() as tmp:
        failures = start_up(tmp) + heap_share(tmp) + recursion(tmp)
    for f in failures:
        print(f)
    if failures:
        return 1
    print("memory limits: start-up and recursion passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
