/*
 * Reads and writes Bitcoin transactions in their wire layout, with or without the BIP 144 witness,
 * and derives their ids. Reader moves one position through a borrowed byte view and throws
 * FormatError rather than read past its end. decodeTransaction takes the fields in wire order and
 * encodeTransaction writes them in that same order, so the two must change together. An id is the
 * double SHA-256 of the encoding without witness; it is held in wire order and reversed only for
 * its hex form.
 */
#include "protocol/bitcoin_tx.h"

#include <algorithm>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"

namespace qiv::btc {

namespace {

constexpr const char* kTruncated = "Truncated data.";
constexpr const char* kNonCanonical = "Non-canonical CompactSize.";
constexpr const char* kInvalidTransaction = "Invalid transaction.";

// Least significant byte first, whatever the machine's own byte order: 0x01020304 is written as 04
// 03 02 01.
void writeU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void writeU64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void writeBytes(Bytes& out, ByteView bytes) {
    writeCompactSize(out, bytes.size());
    append(out, bytes);
}

// A count read from the wire can never exceed what the remaining bytes could
// hold (each element takes at least `minBytes`); refusing earlier keeps a
// hostile count from reserving huge vectors.
std::size_t boundedCount(Reader& reader, std::size_t minBytes) {
    const std::uint64_t count = reader.compactSize();
    // Dividing avoids the overflow that count * minBytes could cause. With 100 bytes left and
    // minBytes 41, a count of 2 passes and 3 throws.
    if (count > reader.remaining() / minBytes) throw FormatError(kTruncated);
    return static_cast<std::size_t>(count);
}

Bytes readVarBytes(Reader& reader) {
    const std::uint64_t size = reader.compactSize();
    // Compared as 64 bits before the cast below, which could cut a huge size down to a small one
    // where size_t has 32 bits.
    if (size > reader.remaining()) throw FormatError(kTruncated);
    const ByteView data = reader.take(static_cast<std::size_t>(size));
    return Bytes(data.begin(), data.end());
}

}  // namespace

// One input with a witness is enough, and a witness counts as soon as it has an item, even an
// empty one.
bool Transaction::hasWitness() const {
    return std::any_of(inputs.begin(), inputs.end(), [](const TxIn& in) { return !in.witness.empty(); });
}

// Picks the shortest form that holds n, the only one Reader::compactSize accepts, so the limits in
// both must agree. 252 becomes the single byte fc, 253 becomes fd fd 00, and 515 becomes fd 03 02.
void writeCompactSize(Bytes& out, std::uint64_t n) {
    if (n < 0xfd) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
        out.push_back(0xfd);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
    } else if (n <= 0xffffffffULL) {
        out.push_back(0xfe);
        writeU32(out, static_cast<std::uint32_t>(n));
    } else {
        out.push_back(0xff);
        writeU64(out, n);
    }
}

std::uint8_t Reader::u8() {
    if (remaining() < 1) throw FormatError(kTruncated);
    return data_[pos_++];
}

std::uint32_t Reader::u32le() {
    if (remaining() < 4) throw FormatError(kTruncated);
    std::uint32_t v = 0;
    // The cast comes before the shift because a plain byte would be promoted to signed int, where
    // a shift by 24 can reach the sign bit.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return v;
}

std::uint64_t Reader::u64le() {
    if (remaining() < 8) throw FormatError(kTruncated);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return v;
}

// Refuses a number written in a longer form than it needs: fd fc 00 would mean 252, which fits in
// one byte, so it throws. If such forms passed, a decoded transaction could re-encode to other
// bytes and get another id.
std::uint64_t Reader::compactSize() {
    const std::uint8_t first = u8();
    if (first < 0xfd) return first;
    if (first == 0xfd) {
        if (remaining() < 2) throw FormatError(kTruncated);
        const std::uint64_t v = data_[pos_] | (static_cast<std::uint64_t>(data_[pos_ + 1]) << 8);
        pos_ += 2;
        if (v < 0xfd) throw FormatError(kNonCanonical);
        return v;
    }
    if (first == 0xfe) {
        const std::uint64_t v = u32le();
        if (v <= 0xffff) throw FormatError(kNonCanonical);
        return v;
    }
    const std::uint64_t v = u64le();
    if (v <= 0xffffffffULL) throw FormatError(kNonCanonical);
    return v;
}

// The result points into the reader's own data and is valid only as long as that data is;
// readVarBytes copies it for this reason.
ByteView Reader::take(std::size_t n) {
    if (remaining() < n) throw FormatError(kTruncated);
    ByteView out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

Transaction decodeTransaction(ByteView bytes) {
    try {
        Reader reader(bytes);
        Transaction tx;
        tx.version = reader.u32le();
        bool witnessLayout = false;
        // BIP 144: marker 0x00 (an input count of zero is impossible), flag 0x01.
        if (reader.remaining() >= 2 && bytes[reader.position()] == 0x00) {
            reader.u8();
            if (reader.u8() != 0x01) throw FormatError(kInvalidTransaction);
            witnessLayout = true;
        }
        // The smallest input takes 41 bytes: 32 for the previous id, 4 for the index, 1 for an
        // empty script's length and 4 for the sequence.
        const std::size_t inputCount = boundedCount(reader, 41);
        if (inputCount == 0) throw FormatError(kInvalidTransaction);
        tx.inputs.resize(inputCount);
        for (TxIn& in : tx.inputs) {
            const ByteView id = reader.take(32);
            std::copy(id.begin(), id.end(), in.prevTxid.begin());
            in.prevIndex = reader.u32le();
            in.scriptSig = readVarBytes(reader);
            in.sequence = reader.u32le();
        }
        // The smallest output takes 9 bytes: 8 for the amount and 1 for an empty script's length.
        // Unlike the inputs, a count of zero is accepted here.
        const std::size_t outputCount = boundedCount(reader, 9);
        tx.outputs.resize(outputCount);
        for (TxOut& out : tx.outputs) {
            out.amount = reader.u64le();
            out.script = readVarBytes(reader);
        }
        if (witnessLayout) {
            // The witnesses come after all outputs, one list per input in input order, with no
            // count of lists in front. Each item takes at least its length byte, hence the minimum
            // of 1.
            for (TxIn& in : tx.inputs) {
                const std::size_t items = boundedCount(reader, 1);
                in.witness.resize(items);
                for (Bytes& item : in.witness) item = readVarBytes(reader);
            }
            // A witness layout without any witness would not re-encode to
            // the same bytes, so it is refused as BIP 144 says.
            if (!tx.hasWitness()) throw FormatError(kInvalidTransaction);
        }
        tx.lockTime = reader.u32le();
        // Leftover bytes refuse the whole transaction, so a result accounts for every byte of the
        // input.
        if (!reader.atEnd()) throw FormatError(kInvalidTransaction);
        return tx;
    } catch (const FormatError&) {
        // Gives callers one message for each format error, whether the data was cut short,
        // non-canonical or inconsistent. Other exceptions pass through.
        throw FormatError(kInvalidTransaction);
    }
}

Bytes encodeTransaction(const Transaction& tx, bool withWitness) {
    // Asking for the witness of a transaction that has none gives the plain layout, since
    // decodeTransaction refuses a witness layout with only empty lists.
    const bool witness = withWitness && tx.hasWitness();
    Bytes out;
    writeU32(out, tx.version);
    if (witness) {
        out.push_back(0x00);
        out.push_back(0x01);
    }
    writeCompactSize(out, tx.inputs.size());
    for (const TxIn& in : tx.inputs) {
        append(out, in.prevTxid);
        writeU32(out, in.prevIndex);
        writeBytes(out, in.scriptSig);
        writeU32(out, in.sequence);
    }
    writeCompactSize(out, tx.outputs.size());
    for (const TxOut& o : tx.outputs) {
        writeU64(out, o.amount);
        writeBytes(out, o.script);
    }
    if (witness) {
        for (const TxIn& in : tx.inputs) {
            // An input without a witness still writes its count of 0; leaving it out would shift
            // the following lists onto the wrong inputs.
            writeCompactSize(out, in.witness.size());
            for (const Bytes& item : in.witness) writeBytes(out, item);
        }
    }
    writeU32(out, tx.lockTime);
    return out;
}

std::array<std::uint8_t, 32> hash256(ByteView data) {
    const crypto::Hash32 once = crypto::sha256(data);
    // The second round hashes the 32 raw bytes of the first digest, not its hex text.
    return crypto::sha256(once);
}

std::array<std::uint8_t, 32> txid(const Transaction& tx) { return hash256(encodeTransaction(tx, false)); }

std::string txidHex(const Transaction& tx) { return txidToDisplayHex(txid(tx)); }

std::optional<std::array<std::uint8_t, 32>> txidFromDisplayHex(std::string_view hex) {
    // 64 digits decode to exactly the 32 bytes that wire holds; longer text would make the copy
    // below run past the array.
    if (hex.size() != 64) return std::nullopt;
    const auto bytes = hexDecode(hex);
    if (!bytes) return std::nullopt;
    std::array<std::uint8_t, 32> wire{};
    std::reverse_copy(bytes->begin(), bytes->end(), wire.begin());
    return wire;
}

std::string txidToDisplayHex(const std::array<std::uint8_t, 32>& wire) {
    std::array<std::uint8_t, 32> display{};
    std::reverse_copy(wire.begin(), wire.end(), display.begin());
    return hexEncode(display);
}

}  // namespace qiv::btc
