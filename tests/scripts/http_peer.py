#!/usr/bin/env python3
# A small HTTP server on 127.0.0.1 for the tests: files with their MIME
# types, a 404, a 500, a redirect, an echo of the request, a repeated header,
# Latin-1 and folded headers, a body too long to take, headers too large, a
# body that is no UTF-8, a body that trickles, a redirect to FTP, redirects
# of each status to a target given in the path and one to itself, bodies
# announced longer than they are or of no announced length, and a count of
# the requests per path; and a fake FTP server that counts who connects.
# Used by url_http.py.
import http.server
import json
import socket
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    files = {}    # path -> (content type, bytes)
    counts = {}   # path -> requests seen
    ftp_location = ""
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def count(self):
        with self.lock:
            self.counts[self.path] = self.counts.get(self.path, 0) + 1

    def send(self, status, body, ctype="text/plain; charset=utf-8", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def echo(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        answer = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body-hex": body.hex(),
        }
        self.send(200, json.dumps(answer).encode(), "application/json")

    def route(self):
        self.count()
        path = self.path.split("?")[0]
        if path.startswith("/echo") or path == "/doc":
            return self.echo()
        if path.startswith("/go/"):
            # /go/<status>/<escaped target>: that redirect, the body unread
            code, _, target = path[len("/go/"):].partition("/")
            self.close_connection = True
            return self.send(int(code), b"", extra=[("Location", urllib.parse.unquote(target))])
        if path == "/loop":
            return self.send(302, b"", extra=[("Location", "/loop")])
        if path.startswith("/length/"):
            # a body announced as long as asked, of which 1 KB comes
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: " + path[len("/length/"):].encode() +
                             b"\r\n\r\n" + b"x" * 1024)
            return
        if path.startswith("/unsized/"):
            # a body of no announced length: it ends when the connection does
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b"y" * int(path[len("/unsized/"):]))
            return
        if path == "/redirect":
            return self.send(302, b"", extra=[("Location", "/files/hello.txt")])
        if path == "/twice":
            return self.send(200, b"two", extra=[("X-Dup", "one"), ("X-Dup", "two")])
        if path == "/latin":
            # header bytes as HTTP allows them: Latin-1, and an obs-fold line
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Latin: caf\xe9\r\n"
                             b"X-Fold: first\r\n  second\r\nX-N\xe9: v\r\nX-Utf8: caf\xc3\xa9\r\n\r\nok")
            return
        if path == "/huge":
            # a body longer than any series, announced and then cut off
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\n" + b"x" * 65536)
            return
        if path.startswith("/big/"):
            # a body of the size asked for, sent as long as it is taken
            n = int(path[len("/big/"):])
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            chunk = b"x" * (1 << 20)
            try:
                for _ in range(n >> 20):
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        if path == "/ftp-redirect":
            return self.send(302, b"", extra=[("Location", self.ftp_location)])
        if path in ("/big-header", "/many-headers"):
            # one header line of 200 KB; 400 lines of 1 KB
            lines = [("X-Big", "a" * 200000)] if path == "/big-header" else [(f"X-H{i}", "b" * 1000) for i in range(400)]
            self.close_connection = True
            try:
                self.send(200, b"ok", extra=lines)
            except OSError:  # the client gave up on them
                pass
            return
        if path == "/bad-utf8":
            return self.send(200, b"ab\xe9c")
        if path == "/crlf":
            return self.send(200, b"a\r\nb\r\n")
        if path == "/trickle":
            # a byte every 0.2 s, for a minute, while it is taken
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Length", "300")
            self.end_headers()
            try:
                for _ in range(300):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            return
        if path == "/fail":
            return self.send(500, b"server error")
        if path == "/counts":
            return self.send(200, json.dumps(self.counts).encode(), "application/json")
        if path.startswith("/files/"):
            f = self.files.get(path[len("/files/"):])
            if f:
                return self.send(200, f[1], f[0])
        self.send(404, b"not found: " + path.encode())

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_PATCH = route


def start(files):
    Handler.files = files
    Handler.counts = {}
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def start_ftp():
    """A fake FTP server on 127.0.0.1: it greets, logs anyone in and lists
    who connected (FTP.connections); nothing should."""
    class FTP:
        connections = []
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)

    def serve():
        while True:
            try:
                conn, peer = listener.accept()
            except OSError:
                return
            FTP.connections.append(peer)
            try:
                conn.sendall(b"220 fake\r\n")
                while conn.recv(1024):
                    conn.sendall(b"230 ok\r\n")
            except OSError:
                pass
            conn.close()
    threading.Thread(target=serve, daemon=True).start()
    FTP.port = listener.getsockname()[1]
    FTP.listener = listener
    return FTP
