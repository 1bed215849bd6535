// Bitcoin transactions: CompactSize, decoding and encoding in the legacy
// layout (no witness) and the witness layout (BIP 144), transaction ids.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.h"

namespace qiv::btc {

struct TxIn {
    std::array<std::uint8_t, 32> prevTxid{};  // wire order (reverse of display hex)
    std::uint32_t prevIndex = 0;
    Bytes scriptSig;
    std::uint32_t sequence = 0;
    std::vector<Bytes> witness;  // empty when the input has no witness
};

struct TxOut {
    std::uint64_t amount = 0;  // satoshis, as the 8 little-endian bytes say
    Bytes script;
};

struct Transaction {
    std::uint32_t version = 0;  // the 4 version bytes, little-endian
    std::vector<TxIn> inputs;
    std::vector<TxOut> outputs;
    std::uint32_t lockTime = 0;
    bool hasWitness() const;
};

// CompactSize. writeCompactSize always writes the shortest form.
void writeCompactSize(Bytes& out, std::uint64_t n);

// A bounds-checked little-endian reader over a byte string. Every read throws
// FormatError("Truncated data.") past the end.
class Reader {
public:
    explicit Reader(ByteView data) : data_(data) {}
    std::uint8_t u8();
    std::uint32_t u32le();
    std::uint64_t u64le();
    // Canonical CompactSize only (shortest form); a longer form than needed
    // throws FormatError("Non-canonical CompactSize.").
    std::uint64_t compactSize();
    ByteView take(std::size_t n);
    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    bool atEnd() const { return pos_ == data_.size(); }

private:
    ByteView data_;
    std::size_t pos_ = 0;
};

// Decodes a whole serialised transaction. The witness layout is recognised by
// the marker 00 and flag 01 after the version. Throws FormatError
// ("Invalid transaction.") on truncation, trailing bytes, a witness flag other
// than 01, a witness layout whose witnesses are all empty, or a non-canonical
// CompactSize; a successful decode re-encodes to exactly the same bytes.
Transaction decodeTransaction(ByteView bytes);

// Encodes in the witness layout when any input has witness data and
// `withWitness` is true; otherwise in the legacy layout.
Bytes encodeTransaction(const Transaction& tx, bool withWitness = true);

// The transaction id: double SHA-256 of the legacy serialisation, in wire
// order; txidHex gives it in display order (reversed), as block explorers do.
std::array<std::uint8_t, 32> txid(const Transaction& tx);
std::string txidHex(const Transaction& tx);

// Double SHA-256.
std::array<std::uint8_t, 32> hash256(ByteView data);

// Display hex (reversed) <-> wire-order id. nullopt for anything but 64
// lowercase hex digits.
std::optional<std::array<std::uint8_t, 32>> txidFromDisplayHex(std::string_view hex);
std::string txidToDisplayHex(const std::array<std::uint8_t, 32>& wire);

}  // namespace qiv::btc
