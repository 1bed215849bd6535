// A deterministic, reversible stand-in for the per-user data protection, for
// tests of the key-store logic (and anything above it) without a platform
// service. Not protection at all: the bytes are only masked.
//
// Sealed form: "QMP1", the key byte, the plaintext XOR a mask derived from
// the key byte, and a 4-byte FNV-1a checksum of everything before it. So the
// same plaintext and key always give the same bytes; a damaged blob, or one
// sealed under another key byte ("another user"), fails to unprotect with
// ProtectedDataDamaged.
//
// Fault hooks (atomics, so tests may flip them while other threads run):
//   failProtect / failUnprotect: number of upcoming calls that fail as an
//     unreachable protection (plain StateError, bytes not judged);
//   alterUnprotected: every unprotect returns the plaintext with its last byte
//     changed (a read-back that does not match what was written).
#pragma once

#include <atomic>
#include <cstdint>

#include "identity/data_protection.h"

namespace qiv::test {

class MemoryProtection final : public DataProtection {
public:
    explicit MemoryProtection(std::uint8_t keyByte = 0x5a) : keyByte_(keyByte) {}

    Bytes protect(const SecretBytes& plaintext) override;
    SecretBytes unprotect(ByteView sealed) override;

    std::atomic<int> failProtect{0};
    std::atomic<int> failUnprotect{0};
    std::atomic<bool> alterUnprotected{false};
    std::atomic<int> protectCalls{0};
    std::atomic<int> unprotectCalls{0};

private:
    const std::uint8_t keyByte_;
};

}  // namespace qiv::test
