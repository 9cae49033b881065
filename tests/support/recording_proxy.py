#!/usr/bin/env python3
"""A forwarding HTTP proxy for tests that keeps the raw bytes of every request head it receives.

    recording_proxy.py --bind ADDRESS --record FILE --ready FILE [--upstream HOST:PORT] [--port N]

It listens on ADDRESS (127.0.0.1 or ::1) on port N (by default a free one), writes that port number into the
ready file once it accepts connections, and for each connection reads one request head ("GET
http://host:port/path HTTP/1.1" and the header lines up to the empty line). It appends the head, exactly as received, to the record file,
followed by a line "----", then connects to the host and port of the URL, sends the same head with the
request line in origin form ("GET /path HTTP/1.1"), and relays bytes both ways until either side closes.
A CONNECT request ("CONNECT host:port HTTP/1.1") is recorded the same way, answered with status 200 once the
connection to that host and port stands, and then relayed both ways. With --upstream, every request goes to
that server whatever host its URL names, so that a test can use host names that resolve nowhere.
"""

import argparse
import os
import select
import socket
import sys
import threading
import urllib.parse

record_lock = threading.Lock()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None, b""
        data += piece
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def relay(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 600)
        if not readable:
            return
        for s in readable:
            piece = s.recv(65536)
            if not piece:
                return
            (b if s is a else a).sendall(piece)


def handle(conn, record, upstream_address):
    upstream = None
    try:
        head, rest = read_head(conn)
        if head is None:
            return
        with record_lock, open(record, "ab") as f:
            f.write(head + b"----\n")
        line, _, headers = head.partition(b"\r\n")
        method, target, version = line.split(b" ", 2)
        if method == b"CONNECT":
            host, _, port = target.decode("latin-1").rpartition(":")
            upstream = socket.create_connection(upstream_address or (host.strip("[]"), int(port)), timeout=10)
            upstream.settimeout(None)
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            upstream.sendall(rest)
            relay(conn, upstream)
            return
        url = urllib.parse.urlsplit(target.decode("latin-1"))
        path = url.path or "/"
        if url.query:
            path += "?" + url.query
        address = upstream_address or (url.hostname, url.port or 80)
        upstream = socket.create_connection(address, timeout=10)
        upstream.settimeout(None)
        upstream.sendall(b" ".join([method, path.encode("latin-1"), version]) + b"\r\n" + headers + rest)
        relay(conn, upstream)
    except (OSError, ValueError) as e:
        sys.stderr.write("proxy: %s\n" % e)
    finally:
        if upstream is not None:
            upstream.close()
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--record", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--upstream", help="HOST:PORT that receives every request")
    parser.add_argument("--port", type=int, default=0, help="TCP port (default: any free port)")
    args = parser.parse_args()
    upstream_address = None
    if args.upstream:
        host, _, port = args.upstream.rpartition(":")
        upstream_address = (host, int(port))

    family = socket.AF_INET6 if ":" in args.bind else socket.AF_INET
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((args.bind, args.port))
    server.listen(20)
    temporary = args.ready + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.getsockname()[1]))
    os.replace(temporary, args.ready)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn, args.record, upstream_address), daemon=True).start()


if __name__ == "__main__":
    main()
