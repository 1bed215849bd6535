#!/usr/bin/env python3
"""Types a passphrase at vellum-cli's hidden prompt on a terminal of its own.

    hidden_prompt_check.py PASSPHRASE EXPECTED -- PROGRAM ARGS...

Starts PROGRAM on a new pseudo-terminal, waits for "Recovery passphrase:",
types PASSPHRASE and Enter, and reads everything until the program ends.
Passes (exit 0) when the program exits with 0, EXPECTED appears in what the
terminal showed, and the passphrase does not: it was read without echo.
"""
import os
import pty
import re
import select
import sys
import time

PROMPT = b"Recovery passphrase:"  # a terminal may draw the space as a cursor move
TIMEOUT_S = 60
# Typed a moment after the prompt, as a person would: Wine's console takes the
# terminal over only at its first read, and keys that arrive before that are
# echoed by the pseudo-terminal itself, outside the program's control.
TYPING_DELAY_S = 0.5


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    secret = sys.argv[1].encode()
    expected = sys.argv[2].encode()
    program = sys.argv[4:]
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(program[0], program)
    shown = b""
    typed = False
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
        if not typed and PROMPT in re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown):
            time.sleep(TYPING_DELAY_S)
            os.write(terminal, secret + b"\r")
            typed = True
    else:
        os.kill(pid, 9)
        print("FAILED: no end within %d s; the terminal showed %r" % (TIMEOUT_S, shown))
        return 1
    _, status = os.waitpid(pid, 0)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown)
    problems = []
    if not typed:
        problems.append("no prompt")
    if os.waitstatus_to_exitcode(status) != 0:
        problems.append("exit code %d" % os.waitstatus_to_exitcode(status))
    if secret in text:
        problems.append("the passphrase was echoed")
    if expected not in text:
        problems.append("%r not shown" % expected)
    if problems:
        print("FAILED: %s; the terminal showed %r" % (", ".join(problems), text))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
