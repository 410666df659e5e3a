import time
import hashlib
import json
data = []
for i in range(1, 24001):
    data.append({"id": i, "name": "Zoë Ångström-%d" % i, "price": i + 0.25, "ok": i % 2 == 1, "none": None,
                 "tags": ["naïve", "café", "tag%d" % i],
                 "text": 'He said "héllo" \\ wörld\n\ttab\tand \r cr %d — 東京 \x01\x1f end "quoted" \\\\path\\to' % i})
t = time.perf_counter()
text = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
print("op-time:", time.perf_counter() - t)
text = text.replace("\\u001f", "\\u001F")  # the digits Zem writes in upper case
print(len(text), "#{" + hashlib.md5(text.encode()).hexdigest().upper() + "}")
