// Shared pieces of the contract and funding fuzz targets: reading the
// arguments a request names for itself, the test identities, and the
// property that an accepted review signs verifiably.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/bytes.h"
#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "protocol/production_funding.h"

namespace qiv::fuzz {

inline constexpr const char* kOrigin = "https://qiv.example";
inline constexpr const char* kMarketKey =
    "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6";

[[noreturn]] inline void violated(const char* property) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

// The text at a dotted path of object members, or "" when there is none.
inline std::string textAt(const json::Value& root, std::string_view path) {
    const json::Value* value = &root;
    while (value != nullptr && !path.empty()) {
        const std::size_t dot = path.find('.');
        value = value->find(path.substr(0, dot));
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return value != nullptr && value->isString() ? value->asString() : std::string();
}

// The integer at a member of an object, or 0.
inline std::int64_t integerAt(const json::Value& object, std::string_view key) {
    const json::Value* value = object.find(key);
    return value != nullptr && value->isInteger() ? value->asInteger() : 0;
}

// The private key of a test identity ("qiv-test-<role>-key-v1") whose
// public key is `publicKey`, or an empty buffer.
inline SecretBytes testKeyOf(const std::string& publicKey) {
    for (const char* role : {"buyer", "seller", "market"}) {
        const crypto::Hash32 seed = crypto::sha256(toBytes("qiv-test-" + std::string(role) + "-key-v1"));
        SecretBytes key(seed.data(), seed.size());
        if (hexEncode(crypto::publicKeyOf(key)) == publicKey) return key;
    }
    return {};
}

// An accepted review signs only when confirmed, deterministically, and
// its signature verifies strictly over `messageHash`.
template <class Review>
void checkSigning(const Review& review, const std::string& messageHash, std::int64_t now) {
    const SecretBytes key = testKeyOf(review.publicKey());
    if (key.empty()) return;
    try {
        review.sign(key, false, now);
        violated("unconfirmed signing refused");
    } catch (const FormatError&) {
    }
    const json::Value proof = review.sign(key, true, now);
    if (!(proof == review.sign(key, true, now))) violated("signing is deterministic");
    const json::Value* challenge = proof.find("challenge");
    if (challenge == nullptr || !(*challenge == review.challenge())) violated("proof carries the challenge");
    try {
        ProductionFundingReview::verify(review.publicKey(), messageHash, *proof.find("signature"));
    } catch (const FormatError&) {
        violated("own signature verifies strictly");
    }
}

}  // namespace qiv::fuzz
