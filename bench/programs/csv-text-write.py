import time
import csv
import hashlib
import io
rows = [["id", "name", "price", "said", "lines", "word"]]
for i in range(1, 100001):
    rows.append([i, "item-%d" % i, i + 0.25, 'say,"hi"-%d' % i, "line-%d\nnext-line" % i, "naïve-café"])
t = time.perf_counter()
out = io.StringIO()
csv.writer(out, lineterminator="\n").writerows(rows)
text = out.getvalue()
print("op-time:", time.perf_counter() - t)
print(len(text), "#{" + hashlib.md5(text.encode()).hexdigest().upper() + "}")
