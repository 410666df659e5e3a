import time
import csv
import hashlib
import io
rows = []
for i in range(1, 100001):
    rows.append({"id": i, "name": "item-%d" % i, "price": i + 0.25, "said": 'say,"hi"-%d' % i,
                 "lines": "line-%d\nnext-line" % i, "word": "naïve-café"})
t = time.perf_counter()
out = io.StringIO()
writer = csv.DictWriter(out, fieldnames=list(rows[0]), lineterminator="\n")
writer.writeheader()
writer.writerows(rows)
text = out.getvalue()
print("op-time:", time.perf_counter() - t)
print(len(text), "#{" + hashlib.md5(text.encode()).hexdigest().upper() + "}")
