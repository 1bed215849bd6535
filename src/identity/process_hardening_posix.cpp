/*
 * Applies the dump restrictions of POSIX systems, then asks the kernel for the values now in
 * force, so each flag reports the resulting state and not whether a call succeeded.
 */
#ifndef _WIN32

#include <sys/resource.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "identity/process_hardening.h"

namespace qiv {

ProcessHardening hardenProcess() noexcept {
    ProcessHardening result;
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    result.notDumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
#endif
    const struct rlimit none { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &none);
    struct rlimit core {};
    result.noCoreFiles = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    return result;
}

}  // namespace qiv

#endif
