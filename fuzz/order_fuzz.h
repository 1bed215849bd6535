// Shared pieces of the fuzz targets: reporting a violated property, the
// build settings of the targets, parsing that may throw only format errors,
// reading the arguments a request names for itself, the test identities, and
// the property that an accepted review signs verifiably.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/build_settings.h"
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

// The seller build of the development market.
inline const BuildSettings kSettings{"seller", kOrigin, kMarketKey, "1.0.0+1"};

// A violated property. Under libFuzzer it ends the process, which is the
// crash the fuzzer records; in the replay of the saved inputs by the ordinary
// test run (built with QIV_FUZZ_REPLAY) it is thrown as PropertyViolated,
// which no target catches, so the test names the input and the property.
struct PropertyViolated {
    const char* property;
};

[[noreturn]] inline void violated(const char* property) {
#ifdef QIV_FUZZ_REPLAY
    throw PropertyViolated{property};
#else
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
#endif
}

// The result of `f`, or nullopt when it throws a FormatError; any other
// exception violates the property that only format errors are thrown.
template <class F>
auto formatOnly(F&& f) -> std::optional<decltype(f())> {
    try {
        return f();
    } catch (const FormatError&) {
        return std::nullopt;
    } catch (const PropertyViolated&) {
        throw;
    } catch (...) {
        violated("only format errors");
    }
}

// An input text read as a request, and the arguments it names for itself:
// no request and default arguments when the text is not JSON or the
// arguments cannot be read from it.
template <class Arguments>
struct NamedRequest {
    std::optional<json::Value> request;
    Arguments arguments;
};

template <class Arguments>
NamedRequest<Arguments> namedRequest(std::string_view text, Arguments (*argumentsOf)(const json::Value&)) {
    NamedRequest<Arguments> named;
    try {
        named.request = json::parse(text);
        named.arguments = argumentsOf(*named.request);
    } catch (const FormatError&) {
    }
    return named;
}

// `sign(confirmed)` refuses with a FormatError unless confirmed and is
// deterministic; the confirmed signature.
template <class Sign>
json::Value signsOnlyWhenConfirmed(Sign&& sign) {
    try {
        sign(false);
        violated("unconfirmed signing refused");
    } catch (const FormatError&) {
    }
    json::Value signed_ = sign(true);
    if (!(signed_ == sign(true))) violated("signing is deterministic");
    return signed_;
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
    const json::Value proof =
        signsOnlyWhenConfirmed([&](bool confirmed) { return review.sign(key, confirmed, now); });
    const json::Value* challenge = proof.find("challenge");
    if (challenge == nullptr || !(*challenge == review.challenge())) violated("proof carries the challenge");
    try {
        ProductionFundingReview::verify(review.publicKey(), messageHash, *proof.find("signature"));
    } catch (const FormatError&) {
        violated("own signature verifies strictly");
    }
}

}  // namespace qiv::fuzz
