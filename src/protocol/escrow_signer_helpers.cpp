/*
 * Forwards to the shared hashing, hex and error code, keeping no state.
 */
#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_signer.h"

namespace qiv {

// Hashes once; hex text is not decoded first.
std::string sha(ByteView bytes) { return hexEncode(crypto::sha256(bytes)); }

std::string hex(ByteView bytes) { return hexEncode(bytes); }

void invalid(const std::string& message) { throw FormatError(message); }

}  // namespace qiv
