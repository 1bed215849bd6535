// Per-order keys. Each party's order key is its identity key plus t*G, where
// t is the SHA-256 of the canonical tweak input of the contract and the role.
// The escrow's 2-of-3 script is built from the three order public keys.
#pragma once

#include <string>

#include "protocol/bytes.h"
#include "protocol/crypto.h"
#include "protocol/json.h"

namespace qiv {

class ProductionOrderKeys {
public:
    // The secp256k1 group order.
    static const crypto::Hash32& n();

    // The tweak t of `role` for the contract, 32 bytes big-endian.
    // FormatError "Invalid order role." / "Invalid order tweak. New review required.".
    static crypto::Hash32 tweak(const json::Value& contract, const std::string& role);

    // {"buyer":…,"seller":…,"market":…}: the order public keys as 66 lowercase
    // hex digits. FormatError "Distinct order keys required." when two are equal;
    // a key that is not on the curve fails with the curve's error.
    static json::Value derive(const json::Value& contract);

    // The order private key of `role` from the identity private key.
    // FormatError "Wrong identity.", "Invalid order key.", "Order key mismatch.".
    static SecretBytes signingKey(const json::Value& contract, const std::string& role,
                                  const SecretBytes& identityKey);
};

}  // namespace qiv
