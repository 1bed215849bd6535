#ifdef _WIN32

#include <aclapi.h>
#include <windows.h>

#include <vector>

#include "identity/process_hardening.h"

namespace qiv {
namespace {

// werapi.h values; MinGW's header lacks them.
constexpr DWORD kNoHeap = 0x00000001;  // WER_FAULT_REPORTING_FLAG_NOHEAP
constexpr DWORD kNoUi = 0x00000020;    // WER_FAULT_REPORTING_NO_UI

using SetFlags = HRESULT(WINAPI*)(DWORD flags);

// Process mitigation policies (Windows 8 and later), as documented for
// SetProcessMitigationPolicy; declared here because MinGW's headers lack
// some of them. Each policy structure is one DWORD of flag bits.
constexpr int kExtensionPointDisablePolicy = 6;  // ProcessExtensionPointDisablePolicy
constexpr int kImageLoadPolicy = 10;             // ProcessImageLoadPolicy
constexpr DWORD kDisableExtensionPoints = 0x1;   // ..._EXTENSION_POINT_DISABLE_POLICY.DisableExtensionPoints
constexpr DWORD kNoRemoteImages = 0x1;           // ..._IMAGE_LOAD_POLICY.NoRemoteImages
constexpr DWORD kNoLowLabelImages = 0x2;         // ..._IMAGE_LOAD_POLICY.NoLowMandatoryLabelImages

using SetMitigation = BOOL(WINAPI*)(int policy, void* buffer, SIZE_T length);
using GetMitigation = BOOL(WINAPI*)(HANDLE process, int policy, void* buffer, SIZE_T length);

// The rights any process of the user keeps on this one: wait for its end,
// read its name, exit code and times, and end it. Not: read or write its
// memory, create threads in it, duplicate its handles, read or change its
// access list.
constexpr DWORD kOthersMayDo = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;

// S-1-3-4, OWNER RIGHTS: an entry for it replaces the rights the owner of an
// object would otherwise hold implicitly (read and change its access list).
constexpr DWORD kOwnerRightsRid = 4;  // SECURITY_CREATOR_OWNER_RIGHTS_RID

template <class Function>
Function kernelFunction(const char* name) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

// The SID of the user this process runs as, copied out of its token.
std::vector<unsigned char> processUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::vector<unsigned char> sid;
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.resize(GetLengthSid(user));
        if (!CopySid(static_cast<DWORD>(sid.size()), sid.data(), user)) sid.clear();
    }
    CloseHandle(token);
    return sid;
}

std::vector<unsigned char> ownerRights() {
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    std::vector<unsigned char> sid(GetSidLengthRequired(1));
    if (!InitializeSid(sid.data(), &creator, 1)) return {};
    *GetSidSubAuthority(sid.data(), 0) = kOwnerRightsRid;
    return sid;
}

// Whether the process's access list now reads back as exactly: `user` and
// OWNER RIGHTS allowed kOthersMayDo, nothing else. (A process object has no
// parent to inherit from; whether the system keeps the protected bit on it
// varies, so it is not asked for.)
bool daclReadsBack(PSID user, PSID owner) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool exact = dacl != nullptr && dacl->AceCount == 2;
    const PSID expected[] = {user, owner};
    for (DWORD i = 0; exact && i < 2; ++i) {
        void* entry = nullptr;
        exact = GetAce(dacl, i, &entry) &&
                static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask == kOthersMayDo &&
                EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, expected[i]);
    }
    LocalFree(descriptor);
    return exact;
}

bool restrictAccess() {
    std::vector<unsigned char> user = processUser();
    std::vector<unsigned char> owner = ownerRights();
    if (user.empty() || owner.empty()) return false;
    const DWORD size = static_cast<DWORD>(sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                                          user.size() + owner.size());
    std::vector<unsigned char> buffer(size);
    auto* acl = reinterpret_cast<ACL*>(buffer.data());
    if (!InitializeAcl(acl, size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kOthersMayDo, user.data()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kOthersMayDo, owner.data())) {
        return false;
    }
    // Protected: no entry of a parent object is ever inherited into it.
    SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                    nullptr);
    return daclReadsBack(user.data(), owner.data());
}

// Sets one mitigation policy to `flags` and reads it back: true when every
// flag is in force.
bool mitigate(SetMitigation set, GetMitigation get, int policy, DWORD flags) {
    if (set == nullptr || get == nullptr) return false;
    DWORD wanted = flags;
    set(policy, &wanted, sizeof wanted);
    DWORD current = 0;
    return get(GetCurrentProcess(), policy, &current, sizeof current) && (current & flags) == flags;
}

}  // namespace

ProcessHardening hardenProcess() noexcept {
    ProcessHardening result;
    // Looked up at run time, like the other WER functions (secret_pages_win32.cpp).
    const auto setFlags = kernelFunction<SetFlags>("WerSetFlags");
    result.noHeapInReports = setFlags != nullptr && SUCCEEDED(setFlags(kNoHeap | kNoUi));
    result.othersCannotRead = restrictAccess();
    const auto set = kernelFunction<SetMitigation>("SetProcessMitigationPolicy");
    const auto get = kernelFunction<GetMitigation>("GetProcessMitigationPolicy");
    result.noRemoteOrLowLabelImages =
        mitigate(set, get, kImageLoadPolicy, kNoRemoteImages | kNoLowLabelImages);
    result.noExtensionPoints = mitigate(set, get, kExtensionPointDisablePolicy, kDisableExtensionPoints);
    return result;
}

}  // namespace qiv

#endif
