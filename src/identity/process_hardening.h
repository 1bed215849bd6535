// Keeps the secrets of this process out of crash dumps. Called first thing in
// main() by vellum and vellum-cli, before any secret exists.
//
// Linux: prctl(PR_SET_DUMPABLE, 0), so the kernel writes no core dump (with
// the default fs.suid_dumpable = 0), other processes of the user cannot
// attach a debugger or read /proc/<pid>/mem, and /proc/<pid> files belong to
// root; and RLIMIT_CORE 0 (soft and hard), so no core file is written even
// where dumpable is turned on again and children inherit the limit. Other
// POSIX systems: RLIMIT_CORE 0.
// Windows: WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP |
// WER_FAULT_REPORTING_NO_UI): Windows Error Reporting collects no heap in its
// report of a crash or hang and shows no dialog. (SecretBytes pages are also
// registered as excluded from its dumps, see protocol/secret_pages.h.)
#pragma once

namespace qiv {

// What hardenProcess achieved, each measure as the system reports it back.
struct ProcessHardening {
    bool notDumpable = false;      // Linux: PR_GET_DUMPABLE is 0
    bool noCoreFiles = false;      // RLIMIT_CORE is 0 (soft and hard)
    bool noHeapInReports = false;  // Windows: WerSetFlags accepted the flags
};

// Applies the measures above; never fails (a measure the system refuses is
// reported as not achieved).
ProcessHardening hardenProcess() noexcept;

}  // namespace qiv
