#!/usr/bin/env python3
# map! against python's dict: a long random run of put, remove/key and
# select on integer keys (dense, and strided by powers of two and 65537) and
# string keys, through the table's growth from a small start, removed pairs
# put again and lookups of keys never stored; then the length and every pair.
import os
import random
import sys

from zem_script import run_lines

ZEM = os.path.abspath(sys.argv[1])
rng = random.Random(30)


def key():
    r = rng.random()
    if r < 0.4:
        return rng.randint(-3000, 3000)
    if r < 0.7:
        # strides that share low bits or fold onto each other in the hash
        return rng.randint(-1000, 1000) * rng.choice([256, 4096, 65536, 65537, 1048576])
    return "k" + str(rng.randint(0, 1500))


def zem_key(k):
    return str(k) if isinstance(k, int) else '"' + k + '"'


script = ["Zem []", "m: make map! 2", "out: copy []"]
model, selects = {}, []
for _ in range(30000):
    r, k = rng.random(), key()
    if r < 0.5:
        v = rng.randint(-10**6, 10**6)
        script.append(f"put m {zem_key(k)} {v}")
        model[k] = v
    elif r < 0.7:
        script.append(f"remove/key m {zem_key(k)}")
        model.pop(k, None)
    else:
        script.append(f"append out select m {zem_key(k)}")
        selects.append(model.get(k))
script.append("print length? m")
script.append("print mold/only out")
script.append("foreach [k v] m [print [mold k v]]")

lines = run_lines(ZEM, script)
failures = []
if int(lines[0]) != len(model):
    failures.append(f"length {lines[0]}, want {len(model)}")
want = ["none" if v is None else str(v) for v in selects]
if lines[1].split() != want:
    failures.append("selects")
got = {}
for line in lines[2:]:
    k, v = line.split()
    got[int(k) if not k.startswith('"') else k.strip('"')] = int(v)
if got != model:
    failures.append("pairs")

# Keys that come and go: a map and a hash! that never hold more than ten
# keys keep to a few MB (the heap's frames) however many keys passed through
# (a leak of the 1.2 million keys would be tens of MB). The stack scan may
# pin a dead buffer or two, by where the address space was laid out: up to
# about 5 MB was seen, whether the run is three times as long or not.
churn = run_lines(ZEM, [
    "Zem []",
    "recycle s0: stats",
    "m: make map! [] repeat i 1000000 [put m i i if i > 10 [remove/key m i - 10]]",
    "recycle print [length? m stats - s0] m: none",
    "recycle s0: stats",
    "h: make hash! [] repeat i 1200000 [append h i if i > 10 [remove h]]",
    "recycle print [length? h stats - s0]"])
for what, line in zip(["map!", "hash!"], churn):
    n, grown = map(int, line.split())
    if n != 10 or grown > 8_000_000:
        failures.append(f"{what} of ten keys at a time: {n} keys, {grown} bytes more")
if failures:
    sys.exit("failed: " + ", ".join(failures))
print("map! agrees with dict on", len(selects), "selects and", len(model), "pairs; keys that come and go keep to their room")
