#!/usr/bin/python3
"""The release's exploit mitigations, checked on the built files.

  check-hardening.py --pe FILE...    Windows PE files (programs, DLLs, setup)
  check-hardening.py --elf FILE...   Linux programs
  check-hardening.py --installer FILE...  the setup made with Debian's NSIS

The NSIS stubs of Debian 12 are linked without a relocation table
(IMAGE_FILE_RELOCS_STRIPPED), so Windows cannot move them and ASLR flags
would be false; for them only NX_COMPAT and the sections are checked, and
the missing ASLR is printed as such. Every other PE file must have it all.

A PE file passes with ASLR (DYNAMIC_BASE, and HIGH_ENTROPY_VA for 64-bit
files, the only ones the flag applies to), DEP (NX_COMPAT) and no section
both writable and executable. A Linux program passes as a PIE with full
RELRO (BIND_NOW), a stack protector and a non-executable stack, as
checksec and the dynamic section report them. Prints one line per file and
exits 1 when any file fails.
"""
import json
import subprocess
import sys

import pefile

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000


RELOCS_STRIPPED = 0x0001


def pe_problems(path, installer=False):
    pe = pefile.PE(path, fast_load=True)
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    wanted = {"NX_COMPAT": NX_COMPAT}
    if installer and pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED:
        print("hardening: %s: no relocation table (NSIS stub): no ASLR" % path)
    else:
        wanted["DYNAMIC_BASE"] = DYNAMIC_BASE
        if pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
            wanted["HIGH_ENTROPY_VA"] = HIGH_ENTROPY_VA
    problems = ["no " + name for name, bit in wanted.items() if not flags & bit]
    for section in pe.sections:
        both = SCN_MEM_EXECUTE | SCN_MEM_WRITE
        if section.Characteristics & both == both:
            name = section.Name.rstrip(b"\0").decode(errors="replace")
            problems.append("writable and executable section " + name)
    return problems


def elf_problems(path):
    report = subprocess.run(["checksec", "--output=json", "--file=" + path],
                            capture_output=True, text=True, check=True).stdout
    found = json.loads(report)[path]
    problems = []
    if found.get("relro") != "full":
        problems.append("RELRO is " + found.get("relro", "?"))
    if found.get("canary") != "yes":
        problems.append("no stack protector")
    if found.get("nx") != "yes":
        problems.append("executable stack")
    if found.get("pie") != "yes":
        problems.append("not PIE")
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", path],
                             capture_output=True, text=True, check=True).stdout
    if not any(("BIND_NOW" in line or ("FLAGS_1" in line and " NOW" in line))
               for line in dynamic.splitlines()):
        problems.append("no BIND_NOW")
    return problems


def main(argv):
    checks = {"--pe": pe_problems, "--elf": elf_problems,
              "--installer": lambda path: pe_problems(path, installer=True)}
    if len(argv) < 3 or argv[1] not in checks:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    check = checks[argv[1]]
    failed = False
    for path in argv[2:]:
        problems = check(path)
        failed |= bool(problems)
        print("hardening: %s: %s" % (path, "; ".join(problems) if problems else "ok"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
