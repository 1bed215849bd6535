// The memory behind SecretBytes: pages that are left out of crash dumps and,
// where the system allows, locked in RAM so they are never written to swap.
//
// Linux: anonymous mappings with MADV_DONTDUMP (absent from core dumps and
// from dumps made through the kernel's core-dump path) and mlock (skipped
// when RLIMIT_MEMLOCK does not allow it). Windows: VirtualAlloc pages,
// VirtualLock (skipped when the working-set quota does not allow it) and
// WerRegisterExcludedMemoryBlock, which leaves them out of the dumps Windows
// Error Reporting takes (where the system provides it). Other systems: plain
// pages with mlock where allowed.
//
// Small blocks share 64 KiB regions (power-of-two slots of 32 bytes to
// 16 KiB, reused once released; regions stay mapped for the life of the
// process); larger blocks get pages of their own, unmapped on release. Under
// AddressSanitizer every byte outside a live block is poisoned, so overruns
// of a secret are reported as for heap memory. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qiv::secret_pages {

// `size` bytes (not initialised) on secret pages; nullptr for 0. Throws
// std::bad_alloc when the system has no memory for them.
std::uint8_t* allocate(std::size_t size);
// Gives back a block of allocate(size), with the same size. The caller has
// wiped it already.
void release(std::uint8_t* data, std::size_t size) noexcept;

// What the system applied to the pages that hold `data` (a live block).
struct PageState {
    bool excludedFromDumps = false;
    bool locked = false;
};
PageState stateOf(const std::uint8_t* data) noexcept;

// Empty while every secret page could be locked in RAM. From the first page
// that could not be (RLIMIT_MEMLOCK, or on Windows the working-set quota,
// too small), the sentence that says so, for the program to show; it is
// written to standard error then, once per process.
std::string lockNotice();

namespace platform {
// The page source of this platform (secret_pages_posix.cpp,
// secret_pages_win32.cpp): `size` is a multiple of pageSize(); map returns
// nullptr when the system has no memory.
std::size_t pageSize() noexcept;
void* map(std::size_t size, PageState& applied) noexcept;
void unmap(void* pages, std::size_t size) noexcept;
// The sentence of lockNotice(): pages map() gave could not be locked.
std::string lockRefusal();
}  // namespace platform

}  // namespace qiv::secret_pages
