#!/usr/bin/env python3
"""Types a passphrase at vellum-cli's hidden prompt on a terminal of its own.

    hidden_prompt_check.py PASSPHRASE EXPECTED -- PROGRAM ARGS...

Starts PROGRAM on a new pseudo-terminal, waits for "Recovery passphrase:",
types PASSPHRASE and Enter, and reads everything until the program ends.
Passes (exit 0) when the program exits with 0, EXPECTED appears in what the
terminal showed, and the passphrase does not: it was read without echo.
"""
import os
import sys
import time

import terminal_session

PROMPT = b"Recovery passphrase:"  # a terminal may draw the space as a cursor move
# Typed a moment after the prompt, as a person would: Wine's console takes the
# terminal over only at its first read, and keys that arrive before that are
# echoed by the pseudo-terminal itself, outside the program's control.
TYPING_DELAY_S = 0.5


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    secret = sys.argv[1].encode()
    expected = sys.argv[2].encode()
    typed = []

    def react(shown, terminal):
        if not typed and PROMPT in terminal_session.strip(shown):
            time.sleep(TYPING_DELAY_S)
            os.write(terminal, secret + b"\r")
            typed.append(True)

    shown, code = terminal_session.run(sys.argv[4:], react)
    if code is None:
        print("FAILED: no end within %d s; the terminal showed %r" % (terminal_session.TIMEOUT_S, shown))
        return 1
    text = terminal_session.strip(shown)
    problems = []
    if not typed:
        problems.append("no prompt")
    if code != 0:
        problems.append("exit code %d" % code)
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
