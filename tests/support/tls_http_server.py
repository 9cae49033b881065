#!/usr/bin/env python3
"""The test HTTP server of http_test_server.py over TLS: the same files, the same misbehaviour on request.

    tls_http_server.py --root DIR --port N --cert FILE --key FILE [--bind 127.0.0.1] [--rules FILE]

The certificate file may hold the chain after the server's certificate. Every connection shakes hands in its
own thread, so a client that never finishes its handshake holds up nobody else. Requests are logged as
http_test_server.py logs them, and a handshake that fails as one line
    <client address>:<client port> handshake failed: <reason>
A response ends with TLS's closing message before the connection closes, except where the request asks for a
cut (drop=N, stall=N): that ends the connection without it, as an attacker cutting the connection would.
"""

import argparse
import os
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_test_server as plain  # noqa: E402

HANDSHAKE_SECONDS = 10


class TlsHandler(plain.Handler):
    def setup(self):
        self.shaken = False
        self.cut = False
        self.request.settimeout(HANDSHAKE_SECONDS)
        try:
            self.request.do_handshake()
            self.shaken = True
        except (ssl.SSLError, OSError) as e:
            self.log_message("handshake failed: %s", e)
        self.request.settimeout(None)
        super().setup()

    def handle(self):
        if self.shaken:
            super().handle()

    def send_body(self, body, framing, endless, query, number):
        self.cut = "drop" in query or "stall" in query
        super().send_body(body, framing, endless, query, number)

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass
        if self.shaken and not self.cut:
            try:
                self.request.settimeout(HANDSHAKE_SECONDS)
                self.request.unwrap()
            except (ssl.SSLError, OSError, ValueError):
                pass


class TlsServer(plain.Server):
    def __init__(self, address, context):
        super().__init__(address, TlsHandler)
        self.context = context

    def get_request(self):
        connection, address = self.socket.accept()
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder whose files are served")
    parser.add_argument("--port", type=int, required=True, help="TCP port")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--rules", help="file of \"PATH QUERY\" lines that add parameters to requests")
    parser.add_argument("--cert", required=True, help="the server's certificate (PEM)")
    parser.add_argument("--key", required=True, help="its private key (PEM)")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    plain.Handler.root = os.path.realpath(args.root)
    plain.Handler.rules = args.rules
    plain.serve(TlsServer((args.bind, args.port), context))


if __name__ == "__main__":
    main()
