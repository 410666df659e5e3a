import time
import json
parts = []
for i in range(1, 60001):
    parts.append('{"prénom_name":"Zoë-%d","名前":"東京-%d","âge":%d,"ville_été":%r,"données":[%d,"é"],"clé":true}'
                 % (i, i, i, i + 0.5, i))
text = "[" + ",".join(parts) + "]"
t = time.perf_counter()
data = json.loads(text)
print("op-time:", time.perf_counter() - t)
print(len(text), len(data), data[-1]["prénom_name"], data[-1]["名前"])
