/*
 * Turns a contract into one order key per role. The tweak method hashes fields of the contract
 * together with the role, derive adds that number to the public identity keys, and signingKey adds
 * it to a private one. Both sides go through the same tweak, so signingKey can compare its result
 * with what derive gives before it hands the key out. Nothing is stored between calls.
 */
#include "protocol/production_order_keys.h"

#include <array>

#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/shared_order.h"

namespace qiv {

namespace {

constexpr std::array<const char*, 3> kRoles = {"buyer", "seller", "market"};

const json::Value& member(const json::Value& object, std::string_view key) {
    const json::Value* found = object.find(key);
    if (found == nullptr) throw FormatError(order::kContractMismatch);
    return *found;
}

bool isRole(const std::string& role) {
    for (const char* r : kRoles) {
        if (role == r) return true;
    }
    return false;
}

Bytes keyBytes(const json::Value& keys, const char* role) {
    const json::Value& key = member(keys, role);
    // Covers only type and hex form; length and curve membership are left to the point addition in
    // derive.
    if (!key.isString()) throw FormatError("Invalid public key.");
    auto bytes = hexDecode(key.asString());
    if (!bytes) throw FormatError("Invalid public key.");
    return *bytes;
}

}  // namespace

const crypto::Hash32& ProductionOrderKeys::n() { return crypto::kCurveOrder; }

crypto::Hash32 ProductionOrderKeys::tweak(const json::Value& contract, const std::string& role) {
    if (!isRole(role)) throw FormatError("Invalid order role.");
    const json::Value& preflight = member(contract, "preflight");
    // The role is part of the hashed text, so one contract gives a different tweak per role.
    // Changing the domain string or a member here changes the resulting keys, and orders already
    // funded to the old ones could no longer be signed.
    const json::Value input(json::Object{
        {"domain", "qiv-production-order-key-v3"},
        {"chainProfile", member(contract, "chainProfile")},
        {"origin", member(contract, "origin")},
        {"orderId", member(preflight, "orderId")},
        {"revision", member(contract, "revision")},
        {"preflightHash", member(preflight, "preflightHash")},
        {"keys", member(contract, "keys")},
        {"role", role},
    });
    const std::string text = json::canonical(input);
    const crypto::Hash32 t = crypto::sha256(toBytes(text));
    const crypto::Hash32 zero{};
    // A usable scalar lies in 1 to n-1, so zero and values from n upwards are refused, not
    // reduced.
    if (t == zero || crypto::compare256(t, n()) >= 0) {
        throw FormatError("Invalid order tweak. New review required.");
    }
    return t;
}

json::Value ProductionOrderKeys::derive(const json::Value& contract) {
    const json::Value& keys = member(contract, "keys");
    json::Object result;
    for (const char* role : kRoles) {
        const Bytes identity = keyBytes(keys, role);
        const crypto::Hash32 t = tweak(contract, role);
        result.emplace_back(role, hexEncode(crypto::publicKeyTweakAdd(identity, t)));
    }
    // Compares the finished keys pairwise: 0 with 1, 0 with 2, 1 with 2.
    for (std::size_t i = 0; i < result.size(); ++i) {
        for (std::size_t j = i + 1; j < result.size(); ++j) {
            if (result[i].value == result[j].value) throw FormatError("Distinct order keys required.");
        }
    }
    return json::Value(std::move(result));
}

SecretBytes ProductionOrderKeys::signingKey(const json::Value& contract, const std::string& role,
                                            const SecretBytes& identityKey) {
    const std::string identityPublic = hexEncode(crypto::publicKeyOf(identityKey));
    const json::Value* keys = contract.find("keys");
    const json::Value* expected = keys == nullptr ? nullptr : keys->find(role);
    // A missing key list, an unlisted role and another party's key all end in the same error.
    if (expected == nullptr || !expected->isString(identityPublic)) throw FormatError("Wrong identity.");

    // The tweaked key lives only in SecretBytes, which wipes it on every
    // path, including the failures below.
    std::optional<SecretBytes> orderKey = crypto::privateKeyTweakAdd(identityKey, tweak(contract, role));
    if (!orderKey) throw FormatError("Invalid order key.");
    const json::Value derived = derive(contract);
    const json::Value* mine = derived.find(role);
    // Cross-check of two routes: (d + t)*G from the private side must equal d*G + t*G from derive.
    if (mine == nullptr || !mine->isString(hexEncode(crypto::publicKeyOf(*orderKey)))) {
        throw FormatError("Order key mismatch.");
    }
    return std::move(*orderKey);
}

}  // namespace qiv
