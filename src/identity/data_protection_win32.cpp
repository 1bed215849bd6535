// The Windows per-user protection: CryptProtectData / CryptUnprotectData,
// bound to the user account alone (no entropy, no description, no UI).
#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include "identity/data_protection.h"
#include "protocol/errors.h"

namespace qiv {
namespace {

enum class Direction { protect, unprotect };

// The output blob of a data protection call: wiped and released with
// LocalFree on every way out.
class OutputBlob {
public:
    OutputBlob() = default;
    OutputBlob(const OutputBlob&) = delete;
    OutputBlob& operator=(const OutputBlob&) = delete;
    ~OutputBlob() {
        if (blob.pbData != nullptr) {
            wipe(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
    DATA_BLOB blob{0, nullptr};
};

// One routine for both directions. The input is copied into a buffer of our
// own (the calls take a non-const pointer), wiped when it goes out of scope.
SecretBytes transform(ByteView input, Direction direction) {
    // Any input longer than the output limit cannot succeed either way.
    if (input.size() > kProtectedDataLimit) throw StateError(kProtectionUnavailable);
    SecretBytes copy(input);
    DATA_BLOB in{static_cast<DWORD>(copy.size()), copy.secretData()};
    OutputBlob out;
    const BOOL ok =
        direction == Direction::protect
            ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)
            : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                 &out.blob);
    if (!ok && direction == Direction::unprotect) {
        // The system opened the blob and found it damaged or not its own;
        // any other error (no profile, no master key) says nothing about it.
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_DATA || error == static_cast<DWORD>(NTE_BAD_DATA)) {
            throw ProtectedDataDamaged();
        }
    }
    if (!ok || out.blob.pbData == nullptr || out.blob.cbData > kProtectedDataLimit) {
        throw StateError(kProtectionUnavailable);
    }
    return SecretBytes(out.blob.pbData, out.blob.cbData);
}

}  // namespace

Bytes WindowsDataProtection::protect(const SecretBytes& plaintext) {
    const SecretBytes sealed = transform(plaintext.secretView(), Direction::protect);
    const ByteView view = sealed.secretView();
    return Bytes(view.begin(), view.end());
}

SecretBytes WindowsDataProtection::unprotect(ByteView sealed) {
    return transform(sealed, Direction::unprotect);
}

std::shared_ptr<DataProtection> platformDataProtection() { return std::make_shared<WindowsDataProtection>(); }

}  // namespace qiv

#endif
