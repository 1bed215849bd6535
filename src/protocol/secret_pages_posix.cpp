// The page source of secret_pages on POSIX systems: anonymous private
// mappings, left out of core dumps (Linux: MADV_DONTDUMP) and locked in RAM
// where RLIMIT_MEMLOCK allows.
#ifndef _WIN32

#include <sys/mman.h>
#include <unistd.h>

#include "protocol/secret_pages.h"

namespace qiv::secret_pages::platform {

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
    applied.locked = ::mlock(pages, size) == 0;
    return pages;
}

void unmap(void* pages, std::size_t size) noexcept {
    ::munlock(pages, size);
    ::munmap(pages, size);
}

}  // namespace qiv::secret_pages::platform

#endif
