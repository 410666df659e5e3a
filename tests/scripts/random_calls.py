# Random calls of every callable of the global context (tests/fuzz/random_calls.zem),
# each round by a zem of its own in a directory of its own, with stdin empty.
# A round passes when it ends with its last line printed and nothing on
# standard error (a sanitizer report, a runtime error).
#
#   random_calls.py ZEM                          the short round ./test runs
#   random_calls.py ZEM SEEDS CALLS [TIMEOUT]    a long one: seeds "1-200", calls per seed
import os
import shutil
import subprocess
import sys
import tempfile

ZEM = os.path.abspath(sys.argv[1])
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "random_calls.zem")
if len(sys.argv) > 2:
    first, _, last = sys.argv[2].partition("-")
    seeds = range(int(first), int(last or first) + 1)
    calls = int(sys.argv[3])
    timeout = int(sys.argv[4]) if len(sys.argv) > 4 else 1200
else:
    seeds, calls, timeout = range(1, 4), 5000, 240

failures = []
for seed in seeds:
    work = tempfile.mkdtemp(prefix="zem-random-calls-")
    try:
        shutil.copy(SCRIPT, work)
        try:
            p = subprocess.run([ZEM, os.path.join(work, "random_calls.zem"), str(seed), str(calls)], cwd=work,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
            out, err, status = p.stdout, p.stderr, p.returncode
        except subprocess.TimeoutExpired as e:
            out, err, status = e.stdout or b"", e.stderr or b"", "timed out"
        lines = out.decode("utf-8", "replace").splitlines()
        done = bool(lines) and lines[-1] == "random calls done: %d" % calls
        if status != 0 or not done or err:
            calls_seen = [l for l in lines if l.startswith("[")]
            failures.append("seed %d: status %s\n  last calls: %s\n  last output: %s\n  stderr: %s" % (
                seed, status, "\n    ".join(calls_seen[-3:]), "\n    ".join(lines[-5:]),
                err.decode("utf-8", "replace")[-3000:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("seed", seed, "ok" if not failures or not failures[-1].startswith("seed %d:" % seed) else "FAILED", flush=True)

if failures:
    print("\n".join(failures))
    sys.exit(1)
