import time
import csv
import io
parts = ["id,name,price,said,lines,word\n"]
for i in range(1, 100001):
    parts.append('%d,item-%d,%r,"say,""hi""-%d","line-%d\nnext-line",naïve-café\n' % (i, i, i + 0.25, i, i))
text = "".join(parts)
t = time.perf_counter()
rows = list(csv.DictReader(io.StringIO(text, newline="")))
print("op-time:", time.perf_counter() - t)
r = rows[-1]
print(len(text), len(rows), r["name"], r["said"], r["lines"])
