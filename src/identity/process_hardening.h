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
// registered as excluded from its dumps, see protocol/secret_pages.h.) A
// protected access list on the process: the user's other processes may only
// wait for it, read its name and exit code, and end it -- never read or
// write its memory, inject a thread or duplicate its handles -- and an OWNER
// RIGHTS entry takes from the owner the implicit right to change that list.
// Mitigation policies: no image loaded from a remote share or with a low
// integrity label, and no legacy extension points (AppInit DLLs, window
// hooks, shims) loading code into the process.
#pragma once

namespace qiv {

// What hardenProcess achieved, each measure as the system reports it back.
struct ProcessHardening {
    bool notDumpable = false;      // Linux: PR_GET_DUMPABLE is 0
    bool noCoreFiles = false;      // RLIMIT_CORE is 0 (soft and hard)
    bool noHeapInReports = false;  // Windows: WerSetFlags accepted the flags
    // Windows, each read back from the process after it was set:
    bool othersCannotRead = false;          // the access list above
    bool noRemoteOrLowLabelImages = false;  // the image load policy
    bool noExtensionPoints = false;         // the extension point policy
};

// Applies the measures above; never fails (a measure the system refuses is
// reported as not achieved).
ProcessHardening hardenProcess() noexcept;

}  // namespace qiv
