// The page source of secret_pages on Windows: VirtualAlloc pages, locked in
// the working set where the quota allows, and registered with Windows Error
// Reporting as excluded from its dumps. The WER functions are looked up in
// kernel32 at run time: they exist from Windows 8 on and are missing from
// some MinGW import libraries.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "protocol/secret_pages.h"

namespace qiv::secret_pages::platform {
namespace {

using RegisterExcluded = HRESULT(WINAPI*)(PVOID address, DWORD size);
using UnregisterExcluded = HRESULT(WINAPI*)(PVOID address);

template <class Function>
Function kernelFunction(const char* name) noexcept {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

}  // namespace

std::size_t pageSize() noexcept {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void* map(std::size_t size, PageState& applied) noexcept {
    void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) return nullptr;
    applied.locked = VirtualLock(pages, size) != 0;
    static const auto registerExcluded = kernelFunction<RegisterExcluded>("WerRegisterExcludedMemoryBlock");
    applied.excludedFromDumps =
        registerExcluded != nullptr && SUCCEEDED(registerExcluded(pages, static_cast<DWORD>(size)));
    return pages;
}

std::string lockRefusal() {
    return "Secret pages could not be locked in memory (the working-set quota of the process is too small): "
           "keys may be written to the page file.";
}

void unmap(void* pages, std::size_t size) noexcept {
    static const auto unregisterExcluded =
        kernelFunction<UnregisterExcluded>("WerUnregisterExcludedMemoryBlock");
    if (unregisterExcluded != nullptr) unregisterExcluded(pages);
    VirtualUnlock(pages, size);
    VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace qiv::secret_pages::platform

#endif
