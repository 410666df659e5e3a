# Runs a script written line by line with the zem under test and answers its
# output lines; a run that fails ends the test with zem's error output.
import os
import subprocess
import sys
import tempfile


def run_lines(zem, script, timeout=120):
    with tempfile.NamedTemporaryFile("w", suffix=".zem", delete=False) as f:
        f.write("\n".join(script) + "\n")
    try:
        out = subprocess.run([zem, f.name], capture_output=True, text=True, timeout=timeout)
    finally:
        os.unlink(f.name)
    if out.returncode != 0:
        sys.exit(f"zem failed: {out.stderr}")
    return out.stdout.splitlines()
