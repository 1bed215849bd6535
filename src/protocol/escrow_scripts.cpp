/*
 * Checks an order's public keys and builds the escrow and payout scripts from them as hex text.
 * The P2WSH output script commits to the witness script's text, so both must come from the same
 * keys. The builders do not test that a key is a curve point; callers need to have checked that
 * before.
 */
#include "protocol/escrow_scripts.h"

#include <algorithm>
#include <array>
#include <vector>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_signer.h"
#include "protocol/shared_order.h"

namespace qiv {

namespace {

bool isPublicKeyPattern(const std::string& text) {
    if (text.size() != 66 || text[0] != '0' || (text[1] != '2' && text[1] != '3')) return false;
    return std::all_of(text.begin() + 2, text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string keyText(const json::Value& keys, const char* role) {
    const json::Value* key = keys.find(role);
    if (key == nullptr || !key->isString()) throw FormatError(order::kContractMismatch);
    return key->asString();
}

}  // namespace

bool isPublicKeyText(const json::Value& value) {
    if (!value.isString()) return false;
    const std::string text = value.asString();
    // The pattern comes first, so the curve check sees exactly 33 bytes.
    if (!isPublicKeyPattern(text)) return false;
    const auto bytes = hexDecode(text);
    return bytes && crypto::isCompressedPublicKey(*bytes);
}

void checkIdentityKeys(const json::Value& keys) {
    // The dereference of find below relies on this call refusing an object that lacks a role.
    order::exact(keys, {"buyer", "seller", "market"});
    std::vector<std::string> seen;
    for (const char* role : {"buyer", "seller", "market"}) {
        const json::Value& key = *keys.find(role);
        if (!isPublicKeyText(key)) throw FormatError(order::kContractMismatch);
        // Comparing text finds equal keys, because the pattern allows one spelling per key.
        const std::string text = key.asString();
        if (std::find(seen.begin(), seen.end(), text) != seen.end())
            throw FormatError(order::kContractMismatch);
        seen.push_back(text);
    }
}

std::string witnessScriptHex(const json::Value& orderKeys) {
    std::array<std::string, 3> keys = {keyText(orderKeys, "buyer"), keyText(orderKeys, "seller"),
                                       keyText(orderKeys, "market")};
    // Sorting makes the script independent of which role holds which key.
    std::sort(keys.begin(), keys.end());
    std::string script = "52";
    // 21 pushes 33 bytes, so the script takes 1 + 3 * 34 + 2 = 105 bytes.
    for (const std::string& key : keys) script += "21" + key;
    return script + "53ae";
}

std::string p2wshScriptHex(const std::string& witnessScriptHex) {
    const auto bytes = hexDecode(witnessScriptHex);
    if (!bytes) throw FormatError(order::kContractMismatch);
    return "0020" + sha(*bytes);
}

std::string p2wpkhScriptHex(const std::string& publicKeyHex) {
    const auto bytes = hexDecode(publicKeyHex);
    if (!bytes) throw FormatError(order::kContractMismatch);
    return "0014" + hexEncode(crypto::hash160(*bytes));
}

json::Value payoutScripts(const json::Value& keys) {
    return json::Value(json::Object{{"buyer", p2wpkhScriptHex(keyText(keys, "buyer"))},
                                    {"seller", p2wpkhScriptHex(keyText(keys, "seller"))}});
}

}  // namespace qiv
