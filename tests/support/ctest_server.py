#!/usr/bin/env python3
"""Starts and stops the servers that test programs talk to when they cannot start them themselves: under Wine a
Windows program cannot start a Linux program, so CTest starts each server here, outside Wine, before the tests
that need it, and stops it after them.

    ctest_server.py start STATE_DIR NAME -- COMMAND...
        runs COMMAND in the background, with every "{port}" in it replaced by a free TCP port of 127.0.0.1,
        waits until that port takes connections, and writes the port to STATE_DIR/NAME.port (its output goes
        to STATE_DIR/NAME.log); fails when the server ends or does not listen within 20 seconds
    ctest_server.py stop STATE_DIR NAME
        ends that server and removes its files
"""
import os
import signal
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def stop(state, name):
    pid_file = os.path.join(state, name + ".pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        pid = None
    if pid is not None:
        try:
            os.killpg(pid, signal.SIGTERM)
            for _ in range(50):
                os.killpg(pid, 0)
                time.sleep(0.1)
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for suffix in (".pid", ".port"):
        try:
            os.remove(os.path.join(state, name + suffix))
        except FileNotFoundError:
            pass


def start(state, name, command):
    os.makedirs(state, exist_ok=True)
    stop(state, name)
    port = free_port()
    command = [part.replace("{port}", str(port)) for part in command]
    with open(os.path.join(state, name + ".log"), "wb") as log:
        server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                  start_new_session=True)
    with open(os.path.join(state, name + ".pid"), "w") as f:
        f.write(str(server.pid))
    deadline = time.monotonic() + 20
    while not listening(port):
        if server.poll() is not None or time.monotonic() > deadline:
            stop(state, name)
            sys.exit("%s did not start listening on port %d; see %s.log" % (name, port, name))
        time.sleep(0.05)
    # Written last: a test that finds the port finds a server behind it.
    with open(os.path.join(state, name + ".port"), "w") as f:
        f.write(str(port))


def main(argv):
    if len(argv) >= 5 and argv[1] == "start" and argv[4] == "--":
        start(argv[2], argv[3], argv[5:])
    elif len(argv) == 4 and argv[1] == "stop":
        stop(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
