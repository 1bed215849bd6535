#ifdef _WIN32

#include <windows.h>

#include "identity/process_hardening.h"

namespace qiv {
namespace {

// werapi.h values; MinGW's header lacks them.
constexpr DWORD kNoHeap = 0x00000001;  // WER_FAULT_REPORTING_FLAG_NOHEAP
constexpr DWORD kNoUi = 0x00000020;    // WER_FAULT_REPORTING_NO_UI

using SetFlags = HRESULT(WINAPI*)(DWORD flags);

}  // namespace

ProcessHardening hardenProcess() noexcept {
    ProcessHardening result;
    // Looked up at run time, like the other WER functions (secret_pages_win32.cpp).
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto setFlags =
        kernel == nullptr
            ? nullptr
            : reinterpret_cast<SetFlags>(reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags")));
    result.noHeapInReports = setFlags != nullptr && SUCCEEDED(setFlags(kNoHeap | kNoUi));
    return result;
}

}  // namespace qiv

#endif
