import time
import json
parts = []
for i in range(1, 24001):
    parts.append('{"id":%d,"name":"Zoë Ångström-%d","price":%r,"ok":%s,"none":null,"tags":["naïve","café","tag%d"],'
                 '"text":"He said \\"héllo\\" \\\\ wörld\\n\\ttab\\tand \\r cr %d — 東京 \\u0001\\u001f end \\"quoted\\" '
                 '\\\\\\\\path\\\\to"}' % (i, i, i + 0.25, "true" if i % 2 else "false", i, i))
text = "[" + ",".join(parts) + "]"
t = time.perf_counter()
data = json.loads(text)
print("op-time:", time.perf_counter() - t)
print(len(text), len(data), data[-1]["name"], data[-1]["text"])
