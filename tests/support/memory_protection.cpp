#include "support/memory_protection.h"

#include <algorithm>
#include <array>

#include "protocol/errors.h"

namespace qiv::test {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'Q', 'M', 'P', '1'};
constexpr std::size_t kHeaderSize = kMagic.size() + 1;
constexpr std::size_t kChecksumSize = 4;

// Applying the same mask twice restores the byte. Only the low byte survives the cast: key 0x5a at
// index 1 gives 0x5a ^ 0xb4 = 0xee.
std::uint8_t mask(std::uint8_t key, std::size_t index) {
    return static_cast<std::uint8_t>(key ^ (index * 167u + 13u));
}

std::uint32_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// Consumes one pending failure, if any.
bool takeFailure(std::atomic<int>& counter) {
    int pending = counter.load();
    // A failed exchange reloads pending, so concurrent callers take one failure each and this loop
    // cannot push the counter below zero.
    while (pending > 0) {
        if (counter.compare_exchange_weak(pending, pending - 1)) return true;
    }
    return false;
}

}  // namespace

Bytes MemoryProtection::protect(const SecretBytes& plaintext) {
    ++protectCalls;
    if (takeFailure(failProtect)) throw StateError(kProtectionUnavailable);
    const std::size_t size = kHeaderSize + plaintext.size() + kChecksumSize;
    if (size > kProtectedDataLimit) throw StateError(kProtectionUnavailable);
    Bytes sealed(kMagic.begin(), kMagic.end());
    sealed.push_back(keyByte_);
    const ByteView text = plaintext.secretView();
    for (std::size_t i = 0; i < text.size(); ++i) sealed.push_back(text[i] ^ mask(keyByte_, i));
    const std::uint32_t checksum = fnv1a(sealed.data(), sealed.size());
    // High byte first, the order in which unprotect rebuilds the number.
    for (int shift = 24; shift >= 0; shift -= 8)
        sealed.push_back(static_cast<std::uint8_t>(checksum >> shift));
    return sealed;
}

SecretBytes MemoryProtection::unprotect(ByteView sealed) {
    ++unprotectCalls;
    if (takeFailure(failUnprotect)) throw StateError(kProtectionUnavailable);
    if (sealed.size() < kHeaderSize + kChecksumSize) throw ProtectedDataDamaged();
    const std::size_t body = sealed.size() - kChecksumSize;
    std::uint32_t stored = 0;
    for (std::size_t i = body; i < sealed.size(); ++i) stored = (stored << 8) | sealed[i];
    if (!std::equal(kMagic.begin(), kMagic.end(), sealed.begin()) || sealed[kMagic.size()] != keyByte_ ||
        fnv1a(sealed.data(), body) != stored) {
        throw ProtectedDataDamaged();
    }
    SecretBytes plaintext(body - kHeaderSize);
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
        plaintext.secretData()[i] = sealed[kHeaderSize + i] ^ mask(keyByte_, i);
    }
    if (alterUnprotected && !plaintext.empty()) plaintext.secretData()[plaintext.size() - 1] ^= 0x01;
    return plaintext;
}

}  // namespace qiv::test
