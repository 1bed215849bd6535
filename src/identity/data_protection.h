// Per-user data protection for the key store: seals short records so that only
// the current user account can open them again.
//
// Both operations are blocking, thread-safe and keep no state between calls
// that a caller could observe. Every failure of the protection itself (the
// platform service is missing or refuses, the sealed bytes are damaged or were
// sealed for another user or key, an output would exceed kProtectedDataLimit)
// throws StateError with kProtectionUnavailable; nothing is ever written in
// the clear instead. When unprotect reached the protection and the protection
// refused the bytes themselves (damaged, cut short, sealed for another user
// or key), the failure is the subclass ProtectedDataDamaged, with the same
// message: only then are the bytes known to be beyond use. Every other
// failure (the service is missing, locked or holds no key) says nothing about
// the bytes, which may open once the protection is back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "protocol/bytes.h"
#include "protocol/errors.h"

namespace qiv {

// Largest output of protect or unprotect, in bytes.
inline constexpr std::size_t kProtectedDataLimit = 16384;
inline constexpr const char* kProtectionUnavailable =
    "Protected storage unavailable; existing file preserved";

// unprotect's failure for bytes the reachable protection refused.
class ProtectedDataDamaged : public StateError {
public:
    ProtectedDataDamaged() : StateError(kProtectionUnavailable) {}
};

class DataProtection {
public:
    virtual ~DataProtection() = default;

    // Returns the sealed form of `plaintext` (at most kProtectedDataLimit bytes).
    virtual Bytes protect(const SecretBytes& plaintext) = 0;
    // Returns the plaintext of bytes made by protect (at most
    // kProtectedDataLimit bytes). Damaged or foreign bytes fail.
    virtual SecretBytes unprotect(ByteView sealed) = 0;
};

#ifdef _WIN32
// CryptProtectData / CryptUnprotectData bound to the Windows user account:
// CRYPTPROTECT_UI_FORBIDDEN, no entropy, no description.
class WindowsDataProtection final : public DataProtection {
public:
    Bytes protect(const SecretBytes& plaintext) override;
    SecretBytes unprotect(ByteView sealed) override;
};
#else
// A 256-bit per-user key kept in the desktop's Secret Service (libsecret),
// created by the first protect. A sealed record is a random 12-byte nonce
// followed by the AES-256-GCM ciphertext and its 16-byte tag. The key is
// looked up again on every call, so a locked or missing keyring fails at
// once. unprotect never creates a key.
//
// The libsecret shared library is loaded by the first protect or unprotect
// of the process, not at start-up; when it cannot be loaded both operations
// fail as with an unreachable service, and standard error says why once.
class SecretServiceProtection final : public DataProtection {
public:
    // `schemaName` names the libsecret schema (and so the keyring item) that
    // holds the key; `label` is the item's label shown in keyring managers;
    // `library` is the shared library that provides libsecret. Tests pass
    // their own names to work with a key of their own, or with a library
    // that is missing.
    explicit SecretServiceProtection(std::string schemaName = kDefaultSchemaName,
                                     std::string label = kDefaultLabel,
                                     std::string library = kDefaultLibrary);

    Bytes protect(const SecretBytes& plaintext) override;
    SecretBytes unprotect(ByteView sealed) override;

    static constexpr const char* kDefaultSchemaName = "org.qivmarket.Signer.StoreKey";
    static constexpr const char* kDefaultLabel = "QIV Signer key store key";
    // The run-time name of libsecret 0.x, the library the Linux package
    // depends on.
    static constexpr const char* kDefaultLibrary = "libsecret-1.so.0";

private:
    std::string schemaName_;
    std::string label_;
    std::string library_;
};
#endif

// The protection of this platform: WindowsDataProtection on Windows,
// SecretServiceProtection with the default names elsewhere. Creating it
// touches neither the disk nor the platform service.
std::shared_ptr<DataProtection> platformDataProtection();

}  // namespace qiv
