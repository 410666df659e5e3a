#!/usr/bin/env python3
# Float vectors molded and loaded back, with python's own float texts as the
# peer: every element of a molded 64-bit vector is python's repr of the
# double (the shortest text that reads back), every element of a 32-bit one
# the shortest text that reads back as the same single-precision value, and
# loading the mold gives the same vector. Random doubles and singles,
# subnormals and the extremes of both widths.
import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

ZEM = os.path.abspath(sys.argv[1])
failures = []


def f32(x):
    """The double narrowed to single precision, as a vector element is (too
    large: an infinity)."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def shortest_f32(x):
    """The fewest significant digits whose double narrows to x."""
    for digits in range(1, 18):
        text = f"{x:.{digits}g}"
        if f32(float(text)) == x:
            return text
    return repr(x)


def digits_of(text):
    """The significant digits of a number text, for comparing texts written
    differently (1e-20, 1.0e-20)."""
    mantissa = re.split("[eE]", text.lstrip("-"))[0].replace(".", "").lstrip("0").rstrip("0")
    return mantissa or "0"


def main():
    rnd = random.Random(61)
    doubles = [rnd.uniform(-1, 1) * 10 ** rnd.randint(-300, 300) for _ in range(300)]
    doubles += [struct.unpack("<d", rnd.getrandbits(64).to_bytes(8, "little"))[0] for _ in range(300)]
    doubles += [0.30000000000000004, 1e-20, 5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
                1.7976931348623157e308, -0.0, 0.1, 123456789012345678.0]
    doubles = [d for d in doubles if math.isfinite(d)]
    singles = [f32(struct.unpack("<f", rnd.getrandbits(32).to_bytes(4, "little"))[0]) for _ in range(600)]
    singles += [f32(x) for x in [16777216.0, 16777217.0, 0.1, 1.4e-45, 1.17549435e-38, 1.1754942e-38,
                                 3.4028234663852886e38, -2.5, 1e-20, 3.14159274]]
    singles = [s for s in singles if math.isfinite(s)]

    with tempfile.TemporaryDirectory() as d:
        script = os.path.join(d, "v.zem")
        with open(script, "w") as f:
            f.write("Zem []\n")
            f.write("v64: make vector! [float! 64 [" + " ".join(repr(x) for x in doubles) + "]]\n")
            f.write("v32: make vector! [float! 32 [" + " ".join(repr(x) for x in singles) + "]]\n")
            f.write("print mold v64\nprint mold v32\n")
            f.write("print [(do mold v64) = v64 (do mold v32) = v32]\n")
            f.write("print [(mold do mold v64) = mold v64 (mold do mold v32) = mold v32]\n")
        r = subprocess.run([ZEM, script], capture_output=True, text=True, timeout=120)
        lines = r.stdout.splitlines()
        if r.returncode != 0 or len(lines) != 4:
            print(f"zem failed: {r.stdout}{r.stderr}")
            return 1
        m64 = re.fullmatch(r"make vector! \[(.*)\]", lines[0])
        m32 = re.fullmatch(r"make vector! \[float! 32 \[(.*)\]\]", lines[1])
        if not m64 or not m32:
            failures.append(f"unexpected molds: {lines[0][:80]} / {lines[1][:80]}")
        else:
            for x, text in zip(doubles, m64.group(1).split(), strict=True):
                back = float(text)
                if back != x or math.copysign(1, back) != math.copysign(1, x):
                    failures.append(f"64-bit {x!r} molds {text}, reads back {back!r}")
                elif digits_of(text) != digits_of(repr(x)):
                    failures.append(f"64-bit {x!r} molds {text}, not the shortest ({repr(x)})")
            for x, text in zip(singles, m32.group(1).split(), strict=True):
                back = f32(float(text))
                if back != x:
                    failures.append(f"32-bit {x!r} molds {text}, reads back {back!r}")
                elif len(digits_of(text)) > len(digits_of(shortest_f32(x))):
                    failures.append(f"32-bit {x!r} molds {text}, longer than {shortest_f32(x)}")
        if lines[2] != "true true" or lines[3] != "true true":
            failures.append(f"loaded back: {lines[2]} / {lines[3]}")

    for f in failures[:20]:
        print(f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
