// The scripts of an order's escrow, built from its keys: the 2-of-3 witness
// script of the order keys, its P2WSH output script, and the P2WPKH payout
// scripts of the buyer's and the seller's identity keys. All in lowercase hex.
#pragma once

#include <string>

#include "protocol/json.h"

namespace qiv {

// True for a string matching "^0[23][a-f0-9]{64}$" that decodes as a point
// on secp256k1. Never throws.
bool isPublicKeyText(const json::Value& value);

// The identity keys of a contract: an object with exactly "buyer", "seller"
// and "market", each a public key text, pairwise different.
// FormatError("Production contract review mismatch.") otherwise.
void checkIdentityKeys(const json::Value& keys);

// "52" + ("21" + key) for the three order keys sorted ascending as hex text
// (BIP 67 order) + "53ae": OP_2 <k1> <k2> <k3> OP_3 OP_CHECKMULTISIG.
std::string witnessScriptHex(const json::Value& orderKeys);

// "0020" + SHA-256 of the witness script bytes: native P2WSH.
std::string p2wshScriptHex(const std::string& witnessScriptHex);

// "0014" + RIPEMD-160(SHA-256(key)) of a 33-byte compressed key: P2WPKH.
std::string p2wpkhScriptHex(const std::string& publicKeyHex);

// {"buyer": P2WPKH of keys.buyer, "seller": P2WPKH of keys.seller}.
json::Value payoutScripts(const json::Value& keys);

}  // namespace qiv
