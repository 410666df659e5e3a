#!/usr/bin/env python3
# HTTP through url! values against a real server on 127.0.0.1 (http_peer):
# read and write with their refinements, the request the server saw (method,
# headers, body bytes), redirects (never to another scheme), a 404, a
# repeated header, headers too large, a body that is no UTF-8, the interrupt
# key in a transfer, a closed port, loading and running a script from a URL,
# and the cache of remote files, also when it cannot be used.
import hashlib
import json
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_peer  # noqa: E402

ZEM = os.path.abspath(sys.argv[1])
failures = []

HELLO = "héllo\r\nworld\n".encode()


def png_1x1():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\x10\x20\x30\xff")) + chunk(b"IEND", b""))

FILES = {
    "hello.txt": ("text/plain; charset=utf-8", HELLO),
    "a.zem": ("application/octet-stream", b"Zem [Title: \"remote\"]\n1 + 2\n"),
    # a 1x1 picture, made by python's zlib so that no codec of ours wrote it
    "dot.png": ("image/png", png_1x1()),
    "doc.json": ("application/json", b'{"a": [1, 2], "b": "x"}'),
    "data.txt": ("text/plain", '[1, "é"]'.encode()),
}


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}:\n    expected {expected!r}\n    got      {got!r}")


def run_zem(code, tmp):
    """Runs a script; answers its output lines as {label: text} for lines
    printed as `label: text`."""
    path = os.path.join(tmp, "t.zem")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Zem []\n" + code)
    env = dict(os.environ)
    env["XDG_CACHE_HOME"] = os.path.join(tmp, ".cache")
    env["HOME"] = tmp
    p = subprocess.run([ZEM, path], cwd=tmp, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=120)
    out = {}
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        label, sep, text = line.partition(": ")
        if sep:
            out[label] = text
    return p.returncode, out, p.stdout.decode("utf-8", "replace")


RESERVED = []


def closed_port():
    """A port nothing listens on: bound but not listening for the whole run,
    so that no server of another test takes it meanwhile (a connection to it
    is refused)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    RESERVED.append(s)
    return s.getsockname()[1]


def requests_and_answers(base, tmp):
    code = f"""
u: {base}
print ["text:" mold read u/files/hello.txt]
print ["binary:" mold read/binary u/files/hello.txt]
print ["lines:" mold read/lines u/files/hello.txt]
i: read/info u/nope
print ["404:" mold reduce [i/1 i/3 type? i/2]]
print ["404-type:" i/2/Content-Type]
d: read/info u/twice
print ["dup:" mold d/2/X-Dup]
print ["redirect:" mold read u/redirect]
print ["post:" write u/echo "né=1&b"]
print ["put:" write u/echo [put [X-A: "b" Y 5 'Z "a"] #{{0102FF}}]]
print ["get-data:" write u/echo [get [] "ignored"]]
print ["empty-block:" write u/echo []]
h: write/info u/echo [head]
print ["head:" mold reduce [h/1 h/3]]
print ["patch:" write u/echo [patch [] "x"]]
print ["info-post:" mold first write/info u/nope "a"]
print ["connect:" mold (get in try [read http://127.0.0.1:{closed_port()}/x] 'id)]
print ["bad-method:" mold (get in try [write u/echo [1]] 'id)]
print ["bad-headers:" mold (get in try [write u/echo [post "x"]] 'id)]
print ["bad-data:" mold (get in try [write u/echo 12] 'id)]
print ["part:" mold (get in try [read/part u/files/hello.txt 2] 'id)]
print ["load:" mold/flat load u/files/a.zem]
print ["do:" mold do u/files/a.zem]
print ["load-404:" mold load u/nope]
i: read/info u/latin
print ["latin:" mold/flat reduce [i/1 i/2/X-Latin i/2/X-Fold i/2/X-Utf8 select i/2 to word! "X-Né" i/3]]
print ["latin-mold:" not error? try [mold i/2]]
; failing requests leave no descriptor open
fds: does [length? read %/proc/self/fd/]
n: fds
print ["huge:" mold (get in try [read u/huge] 'id)]
loop 3 [try [read u/huge] try [read http://127.0.0.1:{closed_port()}/x]]
print ["fds:" n = fds]
; a line end in a header is refused before anything is sent
print ["inject-value:" mold (get in try [write u/echo-injected [post [X-A: {{1^/X-Injected: yes}}] ""]] 'id)]
print ["inject-name:" mold (get in try [write u/echo-injected [post [{{X-A^M^/X-B}} "1"] ""]] 'id)]
print ["inject-word:" mold (get in try [write u/echo-injected [post [X-A: 1 X-B: "a^Mb"] ""]] 'id)]
print ["write-binary:" mold write/binary u/files/hello.txt [get]]
print ["write-lines:" mold write/lines u/files/hello.txt [get]]
; escapes of reserved characters reach the server as they are
print ["escaped:" write {base}/echo/a%2Fb%3Fc?q=%26%3D%23&r=%25 []]
print ["escaped-to:" write to url! rejoin [u "/echo/a%2Fb?x=%3F%23"] []]
"""
    rc, out, raw = run_zem(code, tmp)
    check("exit status", rc, 0)
    check("read text", out.get("text"), '"héllo^/world^/"')
    check("read/binary", out.get("binary"), "#{" + HELLO.hex().upper() + "}")
    check("read/lines", out.get("lines"), '["héllo" "world"]')
    check("404 with info", out.get("404"), '[404 "not found: /nope" map!]')
    check("404 content type", out.get("404-type"), "text/plain; charset=utf-8")
    check("repeated header", out.get("dup"), '["one" "two"]')
    check("redirect followed", out.get("redirect"), '"héllo^/world^/"')

    def echo(label):
        try:
            return json.loads(out.get(label, ""))
        except ValueError:
            failures.append(f"{label}: no echo in output:\n{raw}")
            return {"method": None, "headers": [], "body-hex": None}

    post = echo("post")
    check("post method", post["method"], "POST")
    check("post body (UTF-8)", post["body-hex"], "né=1&b".encode().hex())
    heads = [[k, v] for k, v in post["headers"] if k not in ("Host", "Accept", "Content-Length")]
    check("post default headers", heads, [["Content-Type", "application/x-www-form-urlencoded"],
                                          ["Accept-Charset", "UTF-8"],
                                          ["User-Agent", "Mozilla/5.0 (Windows NT 6.1; Win64; x64)"]])
    put = echo("put")
    check("put method", put["method"], "PUT")
    check("put body", put["body-hex"], "0102ff")
    heads = [[k, v] for k, v in put["headers"] if k not in ("Host", "Accept", "Content-Length")]
    check("put headers replace the defaults", heads, [["X-A", "b"], ["Y", "5"], ["Z", "a"]])
    get = echo("get-data")
    check("get sends no body", (get["method"], get["body-hex"]), ("GET", ""))
    empty = echo("empty-block")
    check("empty block is a get", empty["method"], "GET")
    check("head", out.get("head"), '[200 ""]')
    patch = echo("patch")
    check("custom method upper case", (patch["method"], patch["body"]), ("PATCH", "x"))
    check("write/info status", out.get("info-post"), "404")
    check("closed port", out.get("connect"), "no-connect")
    check("bad method", out.get("bad-method"), "invalid-arg")
    check("bad headers", out.get("bad-headers"), "invalid-arg")
    check("bad data", out.get("bad-data"), "invalid-arg")
    check("read/part", out.get("part"), "not-done")
    check("load a script", out.get("load"), '[Zem [Title: "remote"] 1 + 2]')
    check("do a script", out.get("do"), "3")
    check("load of a 404", out.get("load-404"), "none")
    check("Latin-1 and folded headers", out.get("latin"),
          '[200 "café" "first second" "café" "v" "ok"]')
    check("header map molds", out.get("latin-mold"), "true")
    check("a body longer than a series", out.get("huge"), "cannot-open")
    check("no descriptor left open", out.get("fds"), "true")
    for label in ("inject-value", "inject-name", "inject-word"):
        check(label, out.get(label), "invalid-arg")
    check("write/binary", out.get("write-binary"), "#{" + HELLO.hex().upper() + "}")
    check("write/lines", out.get("write-lines"), '["héllo" "world"]')
    check("escaped path and query", echo("escaped")["path"], "/echo/a%2Fb%3Fc?q=%26%3D%23&r=%25")
    check("escaped to url!", echo("escaped-to")["path"], "/echo/a%2Fb?x=%3F%23")
    check("no injected request sent", http_peer.Handler.counts.get("/echo-injected"), None)


def redirects(base, tmp):
    # What a redirect keeps, as the server saw the request it led to: 301,
    # 302, 307 and 308 keep the method and the body (but a POST on 301 and
    # 302 goes on as a GET), 303 goes on as a GET without a body.
    # Credentials do not follow a redirect to another host. Failures say why.
    cases = [(method, code) for method in ("put", "delete", "post") for code in (301, 302, 303, 307, 308)]
    lines = "\n".join(
        f'print ["{m}-{c}:" write {base}/go/{c}/%2Fdoc [{m} [X-Auth: "t" Authorization: "Basic eA==" Cookie: "c=1"] "new content"]]'
        for m, c in cases)
    other = base.replace("127.0.0.1", "localhost")
    code = f"""
u: {base}
{lines}
print ["other-host:" write {base}/go/307/{urllib.parse.quote(other + '/doc', safe='')} [put [X-Auth: "t" Authorization: "Basic eA==" Cookie: "c=1"] "b"]]
print ["head-303:" mold first write/info {base}/go/303/%2Fdoc [head]]
err: func [code /local e][e: try code reduce [e/id e/arg1 e/arg2]]
print ["loop:" mold err [read u/loop]]
print ["refused:" mold err [read http://127.0.0.1:{closed_port()}/x]]
print ["tls:" mold/only next err [read {base.replace("http:", "https:")}/x]]
foreach n ["2147483647" "3000000000" "5000000000" "18446744073709551616"] [
    print [rejoin ["length-" n ":"] mold err [read to url! rejoin [u "/length/" n]]]
]
print ["unsized:" length? read {base}/unsized/5000000]
"""
    rc, out, raw = run_zem(code, tmp)
    check("redirects exit status", rc, 0)
    for m, c in cases:
        try:
            seen = json.loads(out.get(f"{m}-{c}", ""))
        except ValueError:
            failures.append(f"{m}-{c}: no echo in output:\n{raw}")
            continue
        to_get = c == 303 or (m == "post" and c in (301, 302))
        expected = ("GET", "") if to_get else (m.upper(), "new content")
        check(f"{m.upper()} redirected by {c}", (seen["method"], seen["path"], seen["body"]),
              (expected[0], "/doc", expected[1]))
        check(f"{m.upper()} redirected by {c}: headers kept",
              [k for k, v in seen["headers"] if k in ("X-Auth", "Authorization", "Cookie")],
              ["X-Auth", "Authorization", "Cookie"])
    try:
        seen = json.loads(out.get("other-host", ""))
        check("to another host: method and body", (seen["method"], seen["body"]), ("PUT", "b"))
        check("to another host: no credentials", [k for k, v in seen["headers"] if k in ("X-Auth", "Authorization", "Cookie")],
              ["X-Auth"])
    except ValueError:
        failures.append(f"other-host: no echo in output:\n{raw}")
    check("HEAD redirected by 303 stays HEAD", out.get("head-303"), "200")
    check("a redirect loop", out.get("loop"), f'[no-connect {base}/loop "redirect loop"]')
    check("a refused connection", (out.get("refused") or "").split(" ", 2)[::2], ["[no-connect", '"connection refused"]'])
    check("a TLS failure", "TLS: " in (out.get("tls") or ""), True)
    for n in ("2147483647", "3000000000", "5000000000", "18446744073709551616"):
        check(f"Content-Length {n}", out.get(f"length-{n}"), f'[cannot-open {base}/length/{n} "response too large"]')
    check("a body of no announced length", out.get("unsized"), "5000000")


def cache(base, tmp, server):
    http_peer.Handler.counts.clear()
    code = f"""
u: {base}
c: system/options/cache
print ["thru-root:" mold system/options/thru-cache]
p: path-thru u/files/hello.txt
print ["path:" mold p]
print ["same-path:" p = path-thru to url! form u/files/hello.txt]
print ["case-differs:" p <> path-thru u/files/HELLO.txt]
print ["exists-before:" exists-thru? u/files/hello.txt]
print ["first:" mold read-thru u/files/hello.txt]
print ["exists-after:" exists-thru? u/files/hello.txt]
print ["exists-file:" exists-thru? p]
print ["second:" mold read-thru u/files/hello.txt]
print ["binary:" mold read-thru/binary u/files/hello.txt]
print ["update:" mold read-thru/update u/files/hello.txt]
print ["missing:" mold (get in try [read-thru u/nope] 'id)]
print ["missing-cached:" exists-thru? u/nope]
l1: load-thru u/files/a.zem
l2: load-thru u/files/a.zem
print ["load-thru:" mold/flat l1]
print ["load-again:" l1 = l2]
print ["do-thru:" mold do-thru u/files/a.zem]
print ["load-missing:" mold (get in try [load-thru u/nope] 'id)]
print ["do-missing:" mold (get in try [do-thru u/nope] 'id)]
print ["server-error:" mold (get in try [read-thru/binary u/fail] 'id)]
; load-thru loads as load of the URL does: by the content type
foreach name [%dot.png %doc.json] [
	f: u/files/(name)
	v1: load f
	v2: load-thru f
	v3: load-thru f
	print [rejoin ["typed-" name ":"] mold reduce [type? v2 v1 = v2 v2 = v3]]
]
print ["as-json:" mold load-thru/as u/files/data.txt 'json]
print ["as-json-again:" mold load-thru/as u/files/data.txt 'json]
print ["root:" mold system/options/thru-cache]
"""
    rc, out, raw = run_zem(code, tmp)
    check("cache exit status", rc, 0)
    root = os.path.join(tmp, ".cache", "zem", "cache") + "/"
    check("cache root starts unset", out.get("thru-root"), "none")
    check("cache root", out.get("root"), "%" + root)
    url = base + "/files/hello.txt"
    digest = hashlib.md5(url.encode()).hexdigest().upper()
    check("cache path", out.get("path"), "%" + root + digest[:2] + "/" + digest)
    check("equal texts, one path", out.get("same-path"), "true")
    check("letter case, another path", out.get("case-differs"), "true")
    check("exists before", out.get("exists-before"), "false")
    check("exists after", out.get("exists-after"), "true")
    check("exists of the cache file", out.get("exists-file"), "true")
    for label in ("first", "second", "update"):
        check("read-thru " + label, out.get(label), '"héllo^/world^/"')
    check("read-thru/binary", out.get("binary"), "#{" + HELLO.hex().upper() + "}")
    with open(os.path.join(root, digest[:2], digest), "rb") as f:
        check("the cache keeps the bytes fetched", f.read(), HELLO)
    check("a 404 raises", out.get("missing"), "cannot-open")
    check("a 404 is not cached", out.get("missing-cached"), "false")
    check("load-thru", out.get("load-thru"), '[Zem [Title: "remote"] 1 + 2]')
    check("load-thru from the cache equals the first load", out.get("load-again"), "true")
    check("do-thru", out.get("do-thru"), "3")
    check("load-thru of a 404", out.get("load-missing"), "cannot-open")
    check("do-thru of a 404", out.get("do-missing"), "cannot-open")
    check("read-thru of a 500", out.get("server-error"), "cannot-open")
    check("load-thru of a PNG", out.get("typed-dot.png"), "[image! true true]")
    check("load-thru of a JSON document", out.get("typed-doc.json"), "[map! true true]")
    check("load-thru/as json", out.get("as-json"), '[1 "é"]')
    check("load-thru/as json from the cache", out.get("as-json-again"), '[1 "é"]')
    counts = http_peer.Handler.counts
    for name in ("dot.png", "doc.json", "data.txt"):
        # one load of the URL, one load-thru that fetches; the second comes from the cache
        check("requests for " + name, counts.get("/files/" + name), 2 if name != "data.txt" else 1)
    check("requests for the failing file", counts.get("/fail"), 1)
    # first read, /update: two requests; the other reads come from the cache
    check("requests for the cached file", counts.get("/files/hello.txt"), 2)
    check("requests for the cached script", counts.get("/files/a.zem"), 1)


def refusals(base, tmp, ftp):
    # Redirects stay on the web, header text has a limit, bytes that are no
    # UTF-8 raise naming the URL, header values are formed.
    code = f"""
u: {base}
err: func [code /local e][e: try code reduce [e/id e/arg1 e/arg2]]
print ["ftp:" mold err [read u/ftp-redirect]]
print ["big-header:" mold err [read u/big-header]]
print ["many-headers:" mold err [read/info u/many-headers]]
print ["bad-utf8:" mold err [read u/bad-utf8]]
print ["bad-utf8-lines:" mold err [read/lines u/bad-utf8]]
print ["bad-utf8-binary:" mold read/binary u/bad-utf8]
print ["forms:" write u/echo [post [X-B: #{{41}} X-T: <a> X-I: #x X-F: %f.txt X-U: http://h/a%20b] ""]]
print ["after:" mold read u/files/hello.txt]
"""
    rc, out, raw = run_zem(code, tmp)
    check("refusals exit status", rc, 0)
    check("a redirect to ftp is refused", out.get("ftp"),
          f'[cannot-open ftp://127.0.0.1:{ftp.port}/secret.txt "redirect to a scheme other than http or https"]')
    check("nothing reached the FTP server", ftp.connections, [])
    check("a header line over 100 KB", out.get("big-header"),
          f'[cannot-open {base}/big-header "response header too large"]')
    check("headers over 100 KB", out.get("many-headers"),
          f'[cannot-open {base}/many-headers "response header too large"]')
    check("a body that is no UTF-8", out.get("bad-utf8"), f"[invalid-utf8 {base}/bad-utf8 #{{E963}}]")
    check("lines of a body that is no UTF-8", out.get("bad-utf8-lines"), f"[invalid-utf8 {base}/bad-utf8 #{{E963}}]")
    check("its bytes", out.get("bad-utf8-binary"), "#{6162E963}")
    try:
        sent = dict((k, v) for k, v in json.loads(out.get("forms", ""))["headers"])
    except ValueError:
        sent = {}
        failures.append(f"forms: no echo in output:\n{raw}")
    check("header values formed", [sent.get(k) for k in ("X-B", "X-T", "X-I", "X-F", "X-U")],
          ["#{41}", "<a>", "x", "f.txt", "http://h/a b"])
    check("requests go on", out.get("after"), '"héllo^/world^/"')


def interrupt(base, tmp):
    # The interrupt key ends a transfer that trickles: the console halts what
    # it runs at once and takes the next line.
    env = dict(os.environ, HOME=tmp, XDG_CACHE_HOME=os.path.join(tmp, ".cache"))
    p = subprocess.Popen([ZEM], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    p.stdin.write(f"print {{go}}\nread {base}/trickle\n".encode())
    p.stdin.flush()
    while True:
        line = p.stdout.readline()
        if not line or line == b"go\n":
            break
    time.sleep(1)  # the transfer under way
    start = time.time()
    p.send_signal(signal.SIGINT)
    p.stdin.write(b"print 1 + 1\n")
    p.stdin.close()
    rest = p.stdout.read().decode()
    rc = p.wait(timeout=60)
    check("interrupted transfer", (rc, rest), (0, "(halted)\n2\n"))
    check("interrupted at once (in under 10 s)", time.time() - start < 10, True)


def cache_faults(base, tmp):
    # A cache that cannot be used gives what was fetched, decoded as read
    # decodes: a directory in the cache file's place, a cache file that
    # cannot be written (the file size limit) with an old copy in it, none.
    http_peer.Handler.counts.clear()
    code = f"""
u: {base}
make-dir dirize path-thru u/crlf
print ["dir:" mold read-thru u/crlf]
print ["dir-again:" mold read-thru u/crlf]
print ["dir-binary:" mold read-thru/binary u/crlf]
print ["dir-load:" mold load-thru u/files/a.zem]
print ["dir-bad-utf8:" mold (get in try [read-thru u/bad-utf8] 'arg1)]
"""
    rc, out, raw = run_zem(code, tmp)
    check("cache faults exit status", rc, 0)
    check("a directory in its place", out.get("dir"), '"a^/b^/"')
    check("a directory in its place, again", out.get("dir-again"), '"a^/b^/"')
    check("a directory in its place, binary", out.get("dir-binary"), "#{610D0A620D0A}")
    check("requests with a directory in its place", http_peer.Handler.counts.get("/crlf"), 3)
    check("bytes that are no UTF-8 name the URL", out.get("dir-bad-utf8"), base + "/bad-utf8")
    root = os.path.join(tmp, ".cache", "zem", "cache")
    url = base + "/files/hello.txt"
    digest = hashlib.md5(url.encode()).hexdigest().upper()
    os.makedirs(os.path.join(root, digest[:2]), exist_ok=True)
    cached = os.path.join(root, digest[:2], digest)
    with open(cached, "wb") as f:
        f.write(b"old")
    path = os.path.join(tmp, "t.zem")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"Zem []\nprint mold read-thru/update {url}\nprint mold read-thru {base}/crlf\n")

    def limits():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4, 4))
    env = dict(os.environ, HOME=tmp, XDG_CACHE_HOME=os.path.join(tmp, ".cache"))
    os.rmdir(os.path.join(root, hashlib.md5((base + "/crlf").encode()).hexdigest().upper()[:2],
                          hashlib.md5((base + "/crlf").encode()).hexdigest().upper()))
    p = subprocess.run([ZEM, path], cwd=tmp, env=env, capture_output=True, timeout=60, preexec_fn=limits)
    check("a cache that cannot be written", p.stdout.decode(), '"héllo^/world^/"\n"a^/b^/"\n')
    with open(cached, "rb") as f:
        check("the old copy left", f.read(), b"old")
    # No home folder: no cache folder. path-thru says so; the others fetch
    # and keep nothing.
    http_peer.Handler.counts.clear()
    rc, out, raw = run_zem(f"""
system/options/cache: none
print ["no-cache-path:" mold (get in try [path-thru {url}] 'id)]
print ["no-cache-read:" mold read-thru {url}]
print ["no-cache-again:" mold read-thru/binary {base}/crlf]
print ["no-cache-load:" mold/flat load-thru {base}/files/a.zem]
print ["no-cache-root:" mold system/options/thru-cache]
""", tmp)
    check("no cache folder: path-thru", out.get("no-cache-path"), "no-create")
    check("no cache folder: read-thru", out.get("no-cache-read"), '"héllo^/world^/"')
    check("no cache folder: read-thru/binary", out.get("no-cache-again"), "#{610D0A620D0A}")
    check("no cache folder: load-thru", out.get("no-cache-load"), '[Zem [Title: "remote"] 1 + 2]')
    check("no cache folder: nothing made", out.get("no-cache-root"), "none")


def out_of_memory(base, tmp):
    # A body that does not fit in the memory left: the transfer ends inside
    # libcurl's callback, the request raises no-memory, and nothing of it
    # stays open. The address-space limit needs a build without the
    # sanitizers, whose shadow memory alone is larger than any such limit.
    with open(ZEM, "rb") as f:
        if b"__asan_init" in f.read():
            return
    size = 300 * 1024 * 1024
    code = f"""
fds: does [length? read %/proc/self/fd/]
n: fds
loop 3 [e: try [read/binary {base}/big/{size}] print ["big:" either error? e [e/id][length? e]]]
print ["fds:" n = fds]
"""
    path = os.path.join(tmp, "t.zem")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Zem []\n" + code)
    limit = 600 * 1024 * 1024
    p = subprocess.run([ZEM, path], cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    lines = p.stdout.decode("utf-8", "replace").splitlines()
    check("no memory for a body", (p.returncode, lines), (0, ["big: no-memory"] * 3 + ["fds: true"]))


def main():
    server = http_peer.start(FILES)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    ftp = http_peer.start_ftp()
    http_peer.Handler.ftp_location = f"ftp://127.0.0.1:{ftp.port}/secret.txt"
    try:
        with tempfile.TemporaryDirectory() as tmp:
            refusals(base, tmp, ftp)
        with tempfile.TemporaryDirectory() as tmp:
            interrupt(base, tmp)
        with tempfile.TemporaryDirectory() as tmp:
            cache_faults(base, tmp)
        with tempfile.TemporaryDirectory() as tmp:
            requests_and_answers(base, tmp)
        with tempfile.TemporaryDirectory() as tmp:
            redirects(base, tmp)
        with tempfile.TemporaryDirectory() as tmp:
            cache(base, tmp, server)
        with tempfile.TemporaryDirectory() as tmp:
            out_of_memory(base, tmp)
    finally:
        server.shutdown()
        server.server_close()
        ftp.listener.close()
    for f in failures:
        print(f)
    print(f"url_http: {'FAILED' if failures else 'passed'} ({len(failures)} failures)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
