import time
import csv
import io
parts = []
for i in range(1, 200001):
    parts.append(' item-%d ; %r ;  naïve café ;"q;%d"\n' % (i, i + 0.25, i))
text = "".join(parts)
t = time.perf_counter()
data = [[field.strip() for field in row] for row in csv.reader(io.StringIO(text), delimiter=";")]
print("op-time:", time.perf_counter() - t)
print(len(text), len(data), "[" + " ".join('"%s"' % f for f in data[-1]) + "]")
