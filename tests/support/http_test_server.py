#!/usr/bin/env python3
"""A small HTTP/1.1 server for tests: serves the files below a root folder and, on request, misbehaves.

    http_test_server.py --root DIR --port N [--bind 127.0.0.1]

Every request is logged on standard error as one line:
    <client address>:<client port> "<request line>" <status>
so that a test can see which requests arrived and over which connection.

Any file below DIR is served with a Content-Length. Query parameters change how it is answered (they can be
combined):

    status=N          answer with status N; the file (or a short text if there is none) is the body
    location=URL      add a Location header (for status=301, 302, ...)
    cookie=NAME=VALUE add a Set-Cookie header (may be repeated); the text after the first "=" is sent as is
    framing=length    the body with a Content-Length (the default)
    framing=chunked   the body in chunks of 1000 bytes, ended by the zero-length chunk
    framing=close     the body without a length, ended by closing the connection
    length=N          announce Content-Length N whatever the body's real size
    delay=SECONDS     wait before sending the status line
    drop=N            send only the first N bytes of the body, then close the connection
    stall=N           send the first N bytes of the body, then nothing more; the connection stays open until
                      the client closes it
    trickle=SECONDS   send the body step bytes at a time with this pause in between
    step=N            the piece size for trickle (default 1)
    keepopen=SECONDS  after the response, keep the connection open this long even when the client asked to
                      close it, and answer no further request on it

    endless=1         an endless body, as /_endless gives it (below)
    hold=1            (in a rules file only) log the request as "held" and answer nothing until the rule
                      is gone from the file; then answer by the remaining rules

    http_test_server.py ... --rules FILE

adds the parameters of the lines "PATH QUERY" of FILE to every request for PATH (the request's own query
comes on top). The file is read again for every request, so a test can change how a fixed URL is answered
while the server runs.

Special paths (the parameters above apply to them too, where it makes sense):

    /_echo            the request line and the request headers as received, as text/plain
    /PATH/_echo       the same, in any folder
    /_reset           no answer at all: the connection is reset
    /_silent          no answer at all: the connection stays open until the client closes it
    /_endless         an endless body of "x" bytes, chunked with framing=chunked, else ended by no length
"""

import argparse
import http.server
import os
import select
import socket
import socketserver
import struct
import sys
import time
import urllib.parse

CHUNK = 1000
# A body without chunks goes out in pieces this large, so that the server is not what a benchmark measures.
PIECE = 256 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvelTestServer/1.0"
    root = "."
    rules = None

    def log_message(self, format, *args):
        host, port = self.client_address[:2]
        sys.stderr.write("%s:%d %s\n" % (host, port, format % args))
        sys.stderr.flush()

    def log_request(self, code="-", size="-"):
        self.log_message('"%s" %s', self.requestline, str(code))

    # --- helpers -------------------------------------------------------------------------------------------

    def client_gone(self, timeout):
        """Waits up to timeout seconds; true when the client has closed its side of the connection."""
        readable, _, _ = select.select([self.connection], [], [], timeout)
        if not readable:
            return False
        try:
            return self.connection.recv(65536) == b""
        except OSError:
            return True

    def wait_for_close(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.client_gone(min(0.2, max(0.0, deadline - time.monotonic()))):
                return

    def reset_connection(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def body_for(self, path, status):
        if path.endswith("/_echo"):
            text = self.requestline + "\r\n" + "".join("%s: %s\r\n" % (k, v) for k, v in self.headers.items())
            return text.encode("latin-1"), "text/plain", 200
        relative = urllib.parse.unquote(path).lstrip("/")
        full = os.path.realpath(os.path.join(self.root, relative))
        inside = full == self.root or full.startswith(self.root + os.sep)
        if inside and os.path.isfile(full):
            with open(full, "rb") as f:
                return f.read(), "application/octet-stream", 200
        if status is not None:
            return ("status %d\n" % status).encode(), "text/plain", status
        return b"not found\n", "text/plain", 404

    def rules_for(self, path):
        """The parameters that the rules file gives for path."""
        query = {}
        if not self.rules:
            return query
        try:
            with open(self.rules, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return query
        for line in lines:
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0] == path:
                query.update(urllib.parse.parse_qs(parts[1], keep_blank_values=True))
        return query

    # --- the request ----------------------------------------------------------------------------------------

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = self.rules_for(url.path)
        if "hold" in query:
            self.log_request("held")
            while "hold" in query:
                if self.client_gone(0.02):
                    self.close_connection = True
                    return
                query = self.rules_for(url.path)
        query.update(urllib.parse.parse_qs(url.query, keep_blank_values=True))

        def number(name, default=None, kind=int):
            return kind(query[name][0]) if name in query else default

        if url.path == "/_reset":
            self.log_request("reset")
            self.reset_connection()
            return
        if url.path == "/_silent":
            self.log_request("silent")
            self.wait_for_close(3600)
            self.close_connection = True
            return

        delay = number("delay", 0.0, float)
        if delay:
            time.sleep(delay)

        status = number("status")
        endless = url.path == "/_endless" or "endless" in query
        if endless:
            body, content_type, found = b"", "application/octet-stream", 200
        else:
            body, content_type, found = self.body_for(url.path, status)
        if status is None:
            status = found
        framing = query.get("framing", ["length"])[0]
        if endless and framing != "chunked":
            framing = "close"

        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for cookie in query.get("cookie", []):
            self.send_header("Set-Cookie", cookie)
        if "location" in query:
            self.send_header("Location", query["location"][0])
        if framing == "length":
            self.send_header("Content-Length", str(number("length", len(body))))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()

        try:
            self.send_body(body, framing, endless, query, number)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return

        keepopen = number("keepopen", 0.0, float)
        if keepopen:
            self.wait_for_close(keepopen)
            self.close_connection = True

    def send_body(self, body, framing, endless, query, number):
        chunked = framing == "chunked"

        def send(piece):
            if not piece:
                return
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            self.wfile.flush()

        if endless:
            piece = b"x" * 65536
            while True:
                send(piece)

        drop = number("drop")
        stall = number("stall")
        cut = drop if drop is not None else stall
        shown = body if cut is None else body[:cut]

        trickle = number("trickle", 0.0, float)
        step = number("step", 1) if trickle else CHUNK if chunked else PIECE
        for start in range(0, len(shown), step):
            send(shown[start:start + step])
            if trickle and start + step < len(shown):
                time.sleep(trickle)

        if drop is not None:
            self.close_connection = True
            return
        if stall is not None:
            self.wait_for_close(3600)
            self.close_connection = True
            return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(server):
    """Says where it listens, then serves until interrupted."""
    print("listening on %s:%d" % server.server_address[:2], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder whose files are served")
    parser.add_argument("--port", type=int, required=True, help="TCP port (0: any free port)")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--rules", help="file of \"PATH QUERY\" lines that add parameters to requests")
    args = parser.parse_args()

    Handler.root = os.path.realpath(args.root)
    Handler.rules = args.rules
    serve(Server((args.bind, args.port), Handler))


if __name__ == "__main__":
    main()
