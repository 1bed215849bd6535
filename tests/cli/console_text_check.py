#!/usr/bin/env python3
"""Runs a program on a terminal of its own and looks for a text it shows.

    console_text_check.py EXPECTED -- PROGRAM ARGS...

Passes (exit 0) when EXPECTED, as UTF-8, appears in what the terminal showed,
whatever the program's exit code: a console program under Wine writes to
that terminal through its console, so this is what a console user reads.
"""
import sys

import terminal_session


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    expected = sys.argv[1].encode()
    shown, code = terminal_session.run(sys.argv[3:])
    if code is None:
        print("FAILED: no end within %d s; the terminal showed %r" % (terminal_session.TIMEOUT_S, shown))
        return 1
    text = terminal_session.strip(shown)
    if expected not in text:
        print("FAILED: %r not shown; the terminal showed %r" % (expected, text))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
