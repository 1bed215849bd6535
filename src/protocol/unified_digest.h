// The unified escrow digest: the 32-byte message every transaction signature
// of the signer signs (hash type 0x21, "ALL|UNIFIED").
//
// H = one SHA-256, T = H("UnifiedSighash"). The digest is H of:
//   T || T || 0x00 || 0x21 || version(4) || lockTime(4) || 0x00 ||
//   H(prevouts) || H(amounts) || H(prevout scripts) || H(sequences) ||
//   H(outputs) || 0x01 || inputIndex(4 LE) || CS(len) || scriptCode
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/bitcoin_tx.h"
#include "protocol/crypto.h"

namespace qiv {

inline constexpr std::uint8_t kSighashAllUnified = 0x21;

// Pure; the callers guarantee that `amounts` and `prevoutScripts` hold one
// entry per input, in input order.
crypto::Hash32 escrowDigest(const btc::Transaction& transaction, std::uint32_t inputIndex,
                            ByteView scriptCode, const std::vector<std::uint64_t>& amounts,
                            const std::vector<Bytes>& prevoutScripts);

// The message escrowDigest hashes, for tests and for integrators who must
// reproduce it byte for byte.
Bytes escrowDigestMessage(const btc::Transaction& transaction, std::uint32_t inputIndex,
                          ByteView scriptCode, const std::vector<std::uint64_t>& amounts,
                          const std::vector<Bytes>& prevoutScripts);

}  // namespace qiv
