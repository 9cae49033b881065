"""Runs a command on a pseudo-terminal of its own, as a person at a terminal would: each time the command
waits at a prompt (its output ends in ": "), the next answer is typed, followed by Enter. Prints everything
the terminal showed and exits with the command's status (124 when it waited for longer than the time-out).

    terminal_session.py '["answer", "", ...]' command [argument...]
"""

import json
import os
import pty
import select
import signal
import sys
import time


def main():
    answers = json.loads(sys.argv[1])
    command = sys.argv[2:]
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    shown = b""
    since_answer = b""
    deadline = time.monotonic() + 30
    while True:
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.stdout.write(shown.decode("utf-8", "replace"))
            return 124
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(terminal, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            shown += chunk
            since_answer += chunk
        if since_answer.endswith(b": ") and answers:
            os.write(terminal, answers.pop(0).encode("utf-8") + b"\n")
            since_answer = b""
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode("utf-8", "replace"))
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
