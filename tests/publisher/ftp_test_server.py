"""A real FTP server for the publisher's tests (pyftpdlib), one user with write access to one folder.

With --tls-cert and --tls-key it is an explicit FTPS server that requires TLS on the control connection
before the login and on every data connection.

With --fault-file it misbehaves as that JSON file says, read anew at every STOR, so that a test can switch the
fault on and off between runs without restarting the server:

    {"fault": "refuse", "match": "arbis.exe"}        the STOR of a name containing match is refused (550)
    {"fault": "cut", "match": "arbis.exe", "after": N}   that data connection is reset after N bytes (426)
    {"fault": "full", "after": N}                     the disk is full once N more bytes are written: every
                                                      write after that fails with ENOSPC (426), as on a
                                                      real full disk; renaming and deleting still work
    {"fault": "short", "match": "arbis.exe", "after": N} that file keeps only its first N bytes, and the
                                                      server says "226 Transfer complete." all the same
    {"fault": "drop", "match": "arbis.exe"}           the control connection is reset at that STOR
    {"fault": "drop-rename", "name": "arbis.exe.zlib", "renamed": true, "once": true}
                                                      the control connection is reset at the RNTO to that
                                                      exact name, after making the rename when "renamed"
                                                      (so that only its answer is lost); with "once" the
                                                      fault file is removed when it fires
"""

import argparse
import errno
import json
import logging
import os
import socket
import struct
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer


def reset(sock):
    """Makes the next close() send a reset instead of an orderly end."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass


class Faults:
    path = None
    written_since_full = 0  # bytes written since the "full" fault was read first
    full_file_seen = None

    @classmethod
    def current(cls):
        if not cls.path or not os.path.exists(cls.path):
            cls.full_file_seen = None
            return None
        with open(cls.path, encoding="utf-8") as f:
            fault = json.load(f)
        if fault.get("fault") == "full":
            stamp = os.stat(cls.path).st_mtime_ns
            if cls.full_file_seen != stamp:
                cls.full_file_seen = stamp
                cls.written_since_full = 0
        return fault

    @staticmethod
    def matches(fault, name):
        return fault is not None and fault.get("match", "") in os.path.basename(name)


class QuotaFile:
    """A file whose writes fail with ENOSPC once the "full" fault's allowance is used up."""

    def __init__(self, file, limit):
        self._file = file
        self._limit = limit

    def write(self, data):
        if self._limit is not None:
            room = self._limit - Faults.written_since_full
            if len(data) > room:
                if room > 0:
                    self._file.write(data[:room])
                    Faults.written_since_full += room
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            Faults.written_since_full += len(data)
        return self._file.write(data)

    def __getattr__(self, name):
        return getattr(self._file, name)


class ShortFile:
    """A file that keeps its first bytes and silently drops the rest."""

    def __init__(self, file, keep):
        self._file = file
        self._room = keep

    def write(self, data):
        kept = data[: max(self._room, 0)]
        self._room -= len(kept)
        self._file.write(kept)
        return len(data)

    def __getattr__(self, name):
        return getattr(self._file, name)


class FaultyFS(AbstractedFS):
    def open(self, filename, mode):
        file = super().open(filename, mode)
        if "w" in mode or "a" in mode or "+" in mode:
            fault = Faults.current()
            if fault is not None and fault.get("fault") == "full":
                return QuotaFile(file, int(fault.get("after", 0)))
            if fault is not None and fault.get("fault") == "short" and Faults.matches(fault, filename):
                return ShortFile(file, int(fault.get("after", 0)))
        return file


class FaultyDTP(DTPHandler):
    def handle_read(self):
        limit = getattr(self.cmd_channel, "cut_after", None)
        if limit is not None and self.tot_bytes_received >= limit:
            self.cmd_channel.cut_after = None
            self._resp = ("426 The test server cut the data connection.", logging.warning)
            self.transfer_finished = False
            reset(self.socket)
            self.close()
            return
        super().handle_read()

    handle_read_event = handle_read


def make_handler(base):
    class FaultyHandler(base):
        cut_after = None

        def ftp_STOR(self, file, mode="w"):
            fault = Faults.current()
            if Faults.matches(fault, file):
                kind = fault.get("fault")
                if kind == "refuse":
                    self.respond("550 Refused by the test server.")
                    return None
                if kind == "drop":
                    reset(self.socket)
                    self.close()
                    return None
                if kind == "cut":
                    self.cut_after = int(fault.get("after", 0))
            return super().ftp_STOR(file, mode)

        def ftp_RNTO(self, path):
            fault = Faults.current()
            if (
                fault is not None
                and fault.get("fault") == "drop-rename"
                and os.path.basename(path) == fault.get("name")
                and self._rnfr
            ):
                if fault.get("once"):
                    os.remove(Faults.path)
                if fault.get("renamed"):
                    self.run_as_current_user(self.fs.rename, self._rnfr, path)
                self._rnfr = None
                reset(self.socket)
                self.close()
                return None
            return super().ftp_RNTO(path)

    return FaultyHandler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--fault-file")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    options = parser.parse_args()

    config_logging(level=logging.DEBUG if os.environ.get("KORVEL_FTP_DEBUG") else logging.INFO)
    Faults.path = options.fault_file

    if options.tls_cert:
        from pyftpdlib.handlers import TLS_FTPHandler

        handler = make_handler(TLS_FTPHandler)
        handler.certfile = options.tls_cert
        handler.keyfile = options.tls_key
        handler.tls_control_required = True
        handler.tls_data_required = True
    else:
        handler = make_handler(FTPHandler)
        handler.dtp_handler = FaultyDTP
    authorizer = DummyAuthorizer()
    authorizer.add_user(options.user, options.password, options.root, perm="elradfmwMT")
    handler.authorizer = authorizer
    handler.abstracted_fs = FaultyFS

    server = FTPServer(("127.0.0.1", options.port), handler)
    try:
        server.serve_forever()
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
