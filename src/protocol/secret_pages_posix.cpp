// The page source of secret_pages on POSIX systems: anonymous private
// mappings, left out of core dumps (Linux: MADV_DONTDUMP) and locked in RAM
// where RLIMIT_MEMLOCK allows.
#ifndef _WIN32

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <string>

#include "protocol/secret_pages.h"

namespace qiv::secret_pages::platform {
namespace {

// The system calls themselves: AddressSanitizer replaces mlock and munlock
// with calls that do nothing (they exist to keep mlockall off its shadow
// memory), which would leave these pages unlocked in sanitizer builds.
bool lockPages(void* pages, std::size_t size) noexcept {
#ifdef __linux__
    return ::syscall(SYS_mlock, pages, size) == 0;
#else
    return ::mlock(pages, size) == 0;
#endif
}

void unlockPages(void* pages, std::size_t size) noexcept {
#ifdef __linux__
    ::syscall(SYS_munlock, pages, size);
#else
    ::munlock(pages, size);
#endif
}

}  // namespace

std::size_t pageSize() noexcept {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

void* map(std::size_t size, PageState& applied) noexcept {
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
#ifdef MADV_DONTDUMP
    applied.excludedFromDumps = ::madvise(pages, size, MADV_DONTDUMP) == 0;
#endif
    applied.locked = lockPages(pages, size);
    return pages;
}

std::string lockRefusal() {
    struct rlimit limit {};
    const std::string cause = ::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                  ? "RLIMIT_MEMLOCK allows " +
                                        std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
                                        " bytes"
                                  : "the system refused mlock";
    return "Secret pages could not be locked in memory (" + cause +
           "): keys may be written to swap. Raise the limit (ulimit -l) to keep them in memory.";
}

void unmap(void* pages, std::size_t size) noexcept {
    unlockPages(pages, size);
    ::munmap(pages, size);
}

}  // namespace qiv::secret_pages::platform

#endif
