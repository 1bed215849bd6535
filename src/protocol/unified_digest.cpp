/*
 * Builds the message that a signature for one input covers and hashes it with SHA-256. Outpoints,
 * amounts, spent scripts, sequences and outputs each go in as one hash over all their entries, so
 * changing any of them changes the digest. Amounts and scripts are hashed in the order given, so
 * the caller must line them up with tx.inputs.
 */
#include "protocol/unified_digest.h"

#include <string_view>

namespace qiv {

namespace {

// Least significant byte first: 2 is written as 02 00 00 00.
void putU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putU64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length prefix keeps neighbouring scripts apart; without it, moving a byte from one to the
// next would leave the hash unchanged.
void putScript(Bytes& out, ByteView script) {
    btc::writeCompactSize(out, script.size());
    append(out, script);
}

// Computed on the first call and kept; initialisation of the local static is thread-safe.
crypto::Hash32 tagHash() {
    static const crypto::Hash32 tag = [] {
        constexpr std::string_view kTag = "UnifiedSighash";
        return crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(kTag.data()), kTag.size()));
    }();
    return tag;
}

}  // namespace

Bytes escrowDigestMessage(const btc::Transaction& tx, std::uint32_t inputIndex, ByteView scriptCode,
                          const std::vector<std::uint64_t>& amounts,
                          const std::vector<Bytes>& prevoutScripts) {
    Bytes prevouts;
    Bytes sequences;
    for (const btc::TxIn& in : tx.inputs) {
        append(prevouts, in.prevTxid);
        putU32(prevouts, in.prevIndex);
        putU32(sequences, in.sequence);
    }
    Bytes amountBytes;
    for (const std::uint64_t amount : amounts) putU64(amountBytes, amount);
    Bytes scripts;
    for (const Bytes& script : prevoutScripts) putScript(scripts, script);
    Bytes outputs;
    for (const btc::TxOut& out : tx.outputs) {
        putU64(outputs, out.amount);
        putScript(outputs, out.script);
    }

    Bytes message;
    // The fixed fields take 240 bytes: 64 for the tags, 160 for five hashes and 16 for the rest. A
    // compact size adds at most 9.
    message.reserve(240 + 9 + scriptCode.size());
    const crypto::Hash32 tag = tagHash();
    // Two copies of the 32-byte tag fill one SHA-256 block and separate this digest from hashes
    // made for other purposes.
    append(message, tag);
    append(message, tag);
    message.push_back(0x00);  // epoch
    message.push_back(kSighashAllUnified);
    putU32(message, tx.version);
    putU32(message, tx.lockTime);
    message.push_back(0x00);  // separator
    append(message, crypto::sha256(prevouts));
    append(message, crypto::sha256(amountBytes));
    append(message, crypto::sha256(scripts));
    append(message, crypto::sha256(sequences));
    append(message, crypto::sha256(outputs));
    message.push_back(0x01);  // spend type
    // Inputs that share a script code still get different digests through their index.
    putU32(message, inputIndex);
    putScript(message, scriptCode);
    return message;
}

crypto::Hash32 escrowDigest(const btc::Transaction& tx, std::uint32_t inputIndex, ByteView scriptCode,
                            const std::vector<std::uint64_t>& amounts,
                            const std::vector<Bytes>& prevoutScripts) {
    return crypto::sha256(escrowDigestMessage(tx, inputIndex, scriptCode, amounts, prevoutScripts));
}

}  // namespace qiv
