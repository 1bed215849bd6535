"""A program run on a pseudo-terminal of its own, for the console checks.

run(program, react) starts PROGRAM on a new pseudo-terminal and reads what it
shows until it ends, calling react(shown, terminal) after each read so that a
check can type at a prompt. Returns (shown, exit code), or (shown, None) when
the program did not end within TIMEOUT_S and was killed. strip() leaves out
the cursor and erase sequences a terminal draws with.
"""
import os
import pty
import re
import select
import time

TIMEOUT_S = 60


def strip(shown):
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown)


def run(program, react=None):
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(program[0], program)
    shown = b""
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        ready, _, _ = select.select([terminal], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(terminal, 4096)
            except OSError:  # the program ended and closed the terminal
                break
            if not chunk:
                break
            shown += chunk
        if react is not None:
            react(shown, terminal)
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        return shown, None
    _, status = os.waitpid(pid, 0)
    return shown, os.waitstatus_to_exitcode(status)
