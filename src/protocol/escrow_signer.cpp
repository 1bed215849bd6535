/*
 * Reads, reviews and signs a PSBT that spends one 2-of-3 P2WSH escrow output. parse turns the
 * Base64 text into a transaction and ordered key-value maps, and refuses other shapes. review
 * checks these against the caller's witness script, funding amounts and fee limit, verifies
 * signatures already present, and changes nothing. sign runs the same review again, compares the
 * transaction hash with the one the caller expects, and only then adds a signature to the input
 * map and writes the PSBT out.
 */
#include "protocol/escrow_signer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <set>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_scripts.h"
#include "protocol/unified_digest.h"

namespace qiv {

namespace {

constexpr std::array<std::uint8_t, 5> kPsbtMagic = {0x70, 0x73, 0x62, 0x74, 0xff};  // "psbt" 0xFF
// 21 00 00 00: the sighash type ALL|UNIFIED as a 32-bit little-endian value.
const Bytes kSighashTypeValue = {kSighashAllUnified, 0x00, 0x00, 0x00};

// The exact 2-of-3 witness script: OP_2 <33> <33> <33> OP_3 OP_CHECKMULTISIG.
constexpr std::uint8_t kOp2 = 0x52;
constexpr std::uint8_t kOp3 = 0x53;
constexpr std::uint8_t kOpCheckMultisig = 0xae;
constexpr std::uint8_t kPush33 = 0x21;
constexpr std::size_t kCompressedKeySize = 33;
constexpr std::size_t kEscrowKeyCount = 3;
constexpr std::size_t kWitnessScriptSize = 1 + kEscrowKeyCount * (1 + kCompressedKeySize) + 2;  // 105
// A partial signature's key is one type byte followed by the signer's public key, 34 bytes in all.
constexpr std::size_t kPartialSigKeySize = 1 + kCompressedKeySize;

constexpr std::size_t kMaxPayoutOutputs = 2;
constexpr std::size_t kWitnessUtxoAmountSize = 8;

// Messages, in the order in which they can arise.
constexpr const char* kSizeLimit = "PSBT exceeds pilot size limit";
constexpr const char* kNotPsbt = "Not a PSBT";
constexpr const char* kTruncated = "Truncated PSBT";
constexpr const char* kOversizedLength = "Oversized PSBT length";
constexpr const char* kNoncanonicalLength = "Noncanonical PSBT length";
constexpr const char* kOversizedMap = "Oversized PSBT map";
constexpr const char* kDuplicateKey = "Duplicate PSBT key";
constexpr const char* kOversizedValue = "Oversized PSBT value";
constexpr const char* kOnlyV0 = "Only PSBT v0 with an unsigned transaction is supported";
constexpr const char* kShape = "Pilot supports one escrow input and up to two payout outputs";
constexpr const char* kMustBeUnsigned = "Transaction must be unsigned";
constexpr const char* kTrailing = "Trailing PSBT data";
constexpr const char* kOnly2of3 = "Only exact 2-of-3 native P2WSH is supported";
constexpr const char* kCompressedRequired = "Compressed public keys required";
constexpr const char* kSortedKeys = "Three distinct sorted keys required";
constexpr const char* kUnsupportedInput = "Unsupported or finalized input";
constexpr const char* kMalformedInputKey = "Malformed PSBT input key";
constexpr const char* kUnknownSigner = "Unknown partial signer";
constexpr const char* kWitnessScriptDiffers = "Witness script differs from saved escrow";
constexpr const char* kOnlyUnified = "Only ALL|UNIFIED signing is allowed";
constexpr const char* kNotThisEscrow = "Witness UTXO is not this escrow";
constexpr const char* kFundingUnverified = "Funding amount/outpoint not independently verified";
constexpr const char* kFundingSet = "Funding set differs from the transaction";
constexpr const char* kExcessiveFee = "Invalid outputs or excessive network fee";
constexpr const char* kBadExistingSignature = "Invalid or unprotected existing signature";
constexpr const char* kTransactionChanged = "The transaction changed after review";
constexpr const char* kNotParticipant = "This key is not an escrow participant";
constexpr const char* kSelfCheck = "Signature self-check failed";

// Errors of the platform routines, outside the PSBT reader's own checks.
constexpr const char* kInvalidBase64 = "Invalid Base64.";
constexpr const char* kInvalidPublicKey = "Invalid public key.";
constexpr const char* kInvalidDer = "Invalid DER signature.";

// A cursor over PSBT bytes; every read goes through take().
class Reader {
public:
    // Holds a view, not a copy: the bytes must outlive the reader and the views that take returns.
    explicit Reader(ByteView data) : data_(data) {}

    ByteView take(std::uint64_t n) {
        // Compares with the bytes left instead of adding n to pos_, which could wrap for a huge
        // length. pos_ never passes the end, so the subtraction cannot underflow.
        if (n > data_.size() - pos_) invalid(kTruncated);
        const ByteView out = data_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return out;
    }

    // CompactSize in its shortest form; the eight-byte form is never accepted.
    std::uint64_t compact() {
        const std::uint8_t first = take(1)[0];
        if (first < 0xfd) return first;
        if (first == 0xff) invalid(kOversizedLength);
        const ByteView rest = take(first == 0xfd ? 2 : 4);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < rest.size(); ++i) value |= static_cast<std::uint64_t>(rest[i]) << (8 * i);
        // FD FC 00 reads as 252, which fits in one byte, and FE FF FF 00 00 reads as 65535, which
        // fits the two-byte form. Both are refused, so that each length has one encoding.
        if (value < 0xfd || (first == 0xfe && value <= 0xffff)) invalid(kNoncanonicalLength);
        return value;
    }

    PsbtMap map() {
        PsbtMap out;
        for (;;) {
            const std::uint64_t keyLength = compact();
            // A zero key length ends the map. Stored keys therefore have at least the type byte,
            // on which keyType relies.
            if (keyLength == 0) return out;
            // The limits are tested before the key is read, so an oversized entry is refused
            // without copying it.
            if (keyLength > kPsbtMaxKeyLength || out.size() >= kPsbtMaxMapEntries) invalid(kOversizedMap);
            std::string key = hex(take(keyLength));
            // set would silently replace the earlier value, so a repeated key has to be caught
            // here.
            if (out.contains(key)) invalid(kDuplicateKey);
            const std::uint64_t valueLength = compact();
            if (valueLength > kPsbtMaxValueLength) invalid(kOversizedValue);
            const ByteView value = take(valueLength);
            out.set(key, Bytes(value.begin(), value.end()));
        }
    }

    bool atEnd() const { return pos_ == data_.size(); }

private:
    ByteView data_;
    std::size_t pos_ = 0;
};

// A CompactSize in any of its forms: the unsigned transaction is decoded
// leniently and then compared with its own canonical re-encoding, so that a
// non-minimal size inside it is refused as a changed transaction.
std::uint64_t lenientCompactSize(btc::Reader& reader) {
    const std::uint8_t first = reader.u8();
    if (first < 0xfd) return first;
    if (first == 0xfd) {
        const ByteView two = reader.take(2);
        return two[0] | (static_cast<std::uint64_t>(two[1]) << 8);
    }
    if (first == 0xfe) return reader.u32le();
    return reader.u64le();
}

Bytes lenientVarBytes(btc::Reader& reader) {
    const std::uint64_t size = lenientCompactSize(reader);
    const ByteView bytes = reader.take(static_cast<std::size_t>(size));
    return Bytes(bytes.begin(), bytes.end());
}

// The legacy layout without witness data: version, inputs, outputs, lock
// time. Bytes after the lock time are left unread. Truncation before the lock
// time fails with the transaction reader's error.
btc::Transaction decodeLegacyTransaction(ByteView bytes) {
    btc::Reader reader(bytes);
    btc::Transaction tx;
    tx.version = reader.u32le();
    // A transaction in the witness layout has a zero marker byte here. It reads as no inputs,
    // which parse then refuses.
    const std::uint64_t inputCount = lenientCompactSize(reader);
    // Nothing is reserved from the count. Each input takes at least 41 bytes, so a false, huge
    // count soon runs out of data and fails.
    for (std::uint64_t i = 0; i < inputCount; ++i) {
        btc::TxIn in;
        const ByteView id = reader.take(32);
        std::copy(id.begin(), id.end(), in.prevTxid.begin());
        in.prevIndex = reader.u32le();
        in.scriptSig = lenientVarBytes(reader);
        in.sequence = reader.u32le();
        tx.inputs.push_back(std::move(in));
    }
    const std::uint64_t outputCount = lenientCompactSize(reader);
    for (std::uint64_t i = 0; i < outputCount; ++i) {
        btc::TxOut out;
        out.amount = reader.u64le();
        out.script = lenientVarBytes(reader);
        tx.outputs.push_back(std::move(out));
    }
    // A missing or cut lock time is left at 0: the re-encoding then differs
    // from the given bytes and the transaction is refused as changed.
    if (reader.remaining() >= 4) tx.lockTime = reader.u32le();
    return tx;
}

void writeMap(Bytes& out, const PsbtMap& map) {
    // Entries come out in the order they were first set, so a map that was parsed and not changed
    // is written back byte for byte.
    for (const auto& [key, value] : map.entries()) {
        // The dereference needs keys to be valid hex, which holds for those made by Reader::map
        // and psbtKey.
        const Bytes keyBytes = *hexDecode(key);
        btc::writeCompactSize(out, keyBytes.size());
        append(out, keyBytes);
        btc::writeCompactSize(out, value.size());
        append(out, value);
    }
    // The zero key length that Reader::map takes as the end of the map.
    out.push_back(0x00);
}

// The key type: the first key byte (keys are never empty).
std::uint8_t keyType(const std::string& key) { return (*hexDecode(std::string_view(key).substr(0, 2)))[0]; }

// An output amount is eight bytes read as a signed number.
Amount signedAmount(std::uint64_t amount) { return static_cast<std::int64_t>(amount); }

// ---- DER helpers for existing partial signatures ----

using Scalar = std::array<std::uint8_t, 32>;

// The big-endian INTEGER bytes as a 32-byte scalar; nullopt above 2^256 - 1.
std::optional<Scalar> toScalar(ByteView integer) {
    // DER puts a 00 before a number whose top bit is set, so a 33-byte INTEGER can still be a
    // 32-byte scalar.
    std::size_t start = 0;
    while (start < integer.size() && integer[start] == 0) ++start;
    const std::size_t length = integer.size() - start;
    if (length > 32) return std::nullopt;
    Scalar out{};
    // Aligned to the right: the INTEGER 05 becomes 31 zero bytes and 05.
    std::copy(integer.begin() + static_cast<std::ptrdiff_t>(start), integer.end(),
              out.begin() + static_cast<std::ptrdiff_t>(32 - length));
    return out;
}

bool inRange(const Scalar& value) {
    const Scalar zero{};
    // Both bounds are excluded, which leaves 1 to n - 1.
    return value != zero && crypto::compare256(value, crypto::kCurveOrder) < 0;
}

Scalar orderMinus(const Scalar& value) {
    Scalar out{};
    int borrow = 0;
    // Subtracts byte by byte from the least significant end. A digit of -1 is stored as 255 with a
    // borrow of 1. The value must already be in range, or the last borrow would be lost.
    for (int i = 31; i >= 0; --i) {
        int digit =
            crypto::kCurveOrder[static_cast<std::size_t>(i)] - value[static_cast<std::size_t>(i)] - borrow;
        borrow = digit < 0 ? 1 : 0;
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(digit + 256 * borrow);
    }
    return out;
}

void writeDerInteger(Bytes& out, const Scalar& value) {
    std::size_t start = 0;
    while (start < 31 && value[start] == 0) ++start;
    // A first byte of 80 or more would make the INTEGER negative, so a 00 goes before it: the
    // scalar 0x80 is written as 02 02 00 80.
    const bool pad = value[start] >= 0x80;
    out.push_back(0x02);
    out.push_back(static_cast<std::uint8_t>(32 - start + (pad ? 1 : 0)));
    if (pad) out.push_back(0x00);
    out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(start), value.end());
}

// A strict DER signature (BIP 66) with 0 < r, s < n, rewritten with s in the
// lower half of the group order (an equivalent ECDSA signature), so the
// strict verifier can check signatures that other signers left high-S.
Bytes lowSDer(ByteView der) {
    // The fixed offsets below are valid only for a well-formed signature, so this check must stay
    // first.
    if (!crypto::isStrictDer(der)) throw FormatError(kInvalidDer);
    const std::size_t rLength = der[3];
    const auto r = toScalar(der.subspan(4, rLength));
    // Skips r and the two header bytes of s. With a 32-byte r, s starts at offset 38 and its
    // length is at 37.
    const std::size_t sOffset = 4 + rLength + 2;
    const auto s = toScalar(der.subspan(sOffset, der[sOffset - 1]));
    if (!r || !s || !inRange(*r) || !inRange(*s)) throw FormatError(kInvalidDer);
    const Scalar negated = orderMinus(*s);
    // s and n - s verify equally for the same r, so the smaller one is taken.
    const Scalar& low = crypto::compare256(*s, negated) > 0 ? negated : *s;
    Bytes body;
    writeDerInteger(body, *r);
    writeDerInteger(body, low);
    // Each INTEGER takes at most 2 + 33 bytes, so the body has at most 70 and its length fits in
    // one byte.
    Bytes out = {0x30, static_cast<std::uint8_t>(body.size())};
    append(out, body);
    return out;
}

std::uint64_t parseDecimal(const std::string& text) {
    // Stays 0 when the text has no leading digits or the number overflows. sign passes only texts
    // that review has matched to an amount.
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

// ---- PsbtMap ----

std::string psbtKey(std::uint8_t type, ByteView keyData) {
    // The result has the same form as the keys stored by Reader::map, so it can be used for find
    // and set.
    Bytes key{type};
    append(key, keyData);
    return hex(key);
}

const Bytes* PsbtMap::find(std::string_view key) const {
    // The result points into entries_, so do not keep it across a set, which may replace the value
    // or add an entry.
    const auto found = index_.find(std::string(key));
    return found == index_.end() ? nullptr : &entries_[found->second].second;
}

void PsbtMap::set(const std::string& key, Bytes value) {
    const auto found = index_.find(key);
    if (found != index_.end()) {
        // A replaced value keeps its place in the order, so writing the map does not move it.
        entries_[found->second].second = std::move(value);
        return;
    }
    // The size before the append is the new entry's position, so the index has to be updated
    // first.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
}

// ---- review record ----

std::string outpointText(const btc::TxIn& input) {
    // Funding maps are looked up by this text, the displayed transaction id, a colon and the
    // decimal output index.
    return btc::txidToDisplayHex(input.prevTxid) + ":" + std::to_string(input.prevIndex);
}

json::Value PsbtReview::toJson() const {
    json::Array keyList;
    for (const auto& key : keys) keyList.emplace_back(key);
    json::Array outputList;
    for (const auto& output : outputs) {
        outputList.emplace_back(json::Object{{"script", output.script}, {"sats", amountText(output.sats)}});
    }
    return json::Object{{"transactionHash", transactionHash}, {"witnessScript", witnessScript},
                        {"keys", std::move(keyList)},         {"inputSats", amountText(inputSats)},
                        {"feeSats", amountText(feeSats)},     {"outputs", std::move(outputList)}};
}

// ---- EscrowPsbt ----

EscrowPsbt EscrowPsbt::parse(std::string_view text) {
    // Tested on the text itself, so that oversized input is never decoded.
    if (text.size() > kPsbtMaxBase64Length) invalid(kSizeLimit);
    const auto bytes = base64Decode(text);
    if (!bytes) throw FormatError(kInvalidBase64);
    Reader reader(*bytes);

    const ByteView magic = reader.take(kPsbtMagic.size());
    if (!std::equal(magic.begin(), magic.end(), kPsbtMagic.begin())) invalid(kNotPsbt);

    EscrowPsbt psbt;
    psbt.globalMap_ = reader.map();
    const Bytes* unsignedTx = psbt.globalMap_.find(psbtKey(kPsbtGlobalUnsignedTx));
    // The unsigned transaction must be the sole global entry. A version field or any other
    // addition is refused.
    if (psbt.globalMap_.size() != 1 || unsignedTx == nullptr) invalid(kOnlyV0);
    // The bytes are kept as given, because review hashes them for the transaction hash.
    psbt.unsignedTx_ = *unsignedTx;

    psbt.transaction_ = decodeLegacyTransaction(psbt.unsignedTx_);
    const btc::Transaction& tx = psbt.transaction_;
    if (tx.inputs.size() != 1 || tx.outputs.empty() || tx.outputs.size() > kMaxPayoutOutputs) invalid(kShape);

    const bool scriptsEmpty = std::all_of(tx.inputs.begin(), tx.inputs.end(),
                                          [](const btc::TxIn& in) { return in.scriptSig.empty(); });
    // The comparison catches what the lenient decoder lets through: an input count written FD 01
    // 00 decodes as 1 but is encoded again as 01. Trailing bytes and a cut lock time differ in the
    // same way.
    if (btc::encodeTransaction(tx, false) != psbt.unsignedTx_ || !scriptsEmpty) invalid(kMustBeUnsigned);

    // The maps carry no count of their own. The transaction tells how many follow, input maps
    // before output maps, so it has to be decoded first.
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) psbt.inputMaps_.push_back(reader.map());
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) psbt.outputMaps_.push_back(reader.map());
    if (!reader.atEnd()) invalid(kTrailing);
    return psbt;
}

PsbtReview EscrowPsbt::review(const FundingMap& fundingMap, Amount maxFee,
                              std::string_view witnessScript) const {
    const auto script = hexDecode(witnessScript);
    // The size is tested before the script is indexed, so the fixed positions here and in the key
    // loop are in range.
    if (!script || script->size() != kWitnessScriptSize || script->front() != kOp2 ||
        (*script)[kWitnessScriptSize - 2] != kOp3 || script->back() != kOpCheckMultisig) {
        invalid(kOnly2of3);
    }

    PsbtReview record;
    record.transactionHash = sha(unsignedTx_);
    record.witnessScript = std::string(witnessScript);
    for (std::size_t i = 0; i < kEscrowKeyCount; ++i) {
        // The key pushes are at offsets 1, 35 and 69, each followed by its 33 key bytes.
        const std::size_t offset = 1 + (1 + kCompressedKeySize) * i;
        if ((*script)[offset] != kPush33) invalid(kCompressedRequired);
        const ByteView key = ByteView(*script).subspan(offset + 1, kCompressedKeySize);
        if (!crypto::isCompressedPublicKey(key)) throw FormatError(kInvalidPublicKey);
        record.keys.push_back(hex(key));
    }
    // Strictly ascending order also rules out equal keys. Hex texts of equal length and case sort
    // like their bytes.
    if (!(record.keys[0] < record.keys[1] && record.keys[1] < record.keys[2])) invalid(kSortedKeys);

    // Derived from the caller's script, so the output script claimed in the PSBT has something
    // independent to match.
    const std::string escrowScript = p2wshScriptHex(record.witnessScript);
    std::vector<std::uint64_t> amounts;
    std::vector<Bytes> prevoutScripts;
    std::set<std::string> seenOutpoints;
    for (std::size_t i = 0; i < inputMaps_.size(); ++i) {
        const PsbtMap& map = inputMaps_[i];
        for (const auto& [key, value] : map.entries()) {
            // Keys are hex text, so two characters count as one byte.
            const std::size_t keySize = key.size() / 2;
            switch (keyType(key)) {
                case kPsbtInWitnessUtxo:
                case kPsbtInSighashType:
                case kPsbtInWitnessScript:
                    if (keySize != 1) invalid(kMalformedInputKey);
                    break;
                case kPsbtInPartialSig:
                    // substr(2) drops the two digits of the type byte and leaves the signer's key,
                    // which must be one of the script's three.
                    if (keySize != kPartialSigKeySize || std::find(record.keys.begin(), record.keys.end(),
                                                                   key.substr(2)) == record.keys.end()) {
                        invalid(kUnknownSigner);
                    }
                    break;
                // Derivation entries are not examined further, and serialize writes them back as
                // they were.
                case kPsbtInBip32Derivation:
                    break;
                default:
                    invalid(kUnsupportedInput);
            }
        }

        const Bytes* savedScript = map.find(psbtKey(kPsbtInWitnessScript));
        // A missing script compares as empty text and fails, since witnessScript is known to hold
        // 105 bytes here.
        if ((savedScript ? hex(*savedScript) : std::string()) != witnessScript)
            invalid(kWitnessScriptDiffers);

        const Bytes* sighashType = map.find(psbtKey(kPsbtInSighashType));
        // The entry may be absent, as sign writes it. If present, it must match all four bytes.
        if (sighashType && *sighashType != kSighashTypeValue) invalid(kOnlyUnified);

        const Bytes* utxoValue = map.find(psbtKey(kPsbtInWitnessUtxo));
        // A missing entry becomes an empty value and ends in the truncation error below.
        const Bytes utxo = utxoValue ? *utxoValue : Bytes{};
        if (utxo.size() < kWitnessUtxoAmountSize) invalid(kTruncated);
        Reader utxoReader(utxo);
        const ByteView amountBytes = utxoReader.take(kWitnessUtxoAmountSize);
        std::uint64_t amount = 0;
        for (std::size_t b = 0; b < kWitnessUtxoAmountSize; ++b) {
            // The amount is little-endian: E8 03 followed by six zero bytes is 232 + 3 * 256 =
            // 1000.
            amount |= static_cast<std::uint64_t>(amountBytes[b]) << (8 * b);
        }
        const ByteView utxoScript = utxoReader.take(utxoReader.compact());
        // Bytes after the script are refused too, so the entry holds exactly one amount and one
        // script.
        if (!utxoReader.atEnd() || hex(utxoScript) != escrowScript) invalid(kNotThisEscrow);

        const std::string outpoint = outpointText(transaction_.inputs[i]);
        const auto funded = fundingMap.find(outpoint);
        // The amount in the PSBT is only a claim, so it must equal the caller's amount for this
        // outpoint. The texts are compared exactly: "01000" does not match 1000. A repeated
        // outpoint or a zero amount also fails.
        if (!seenOutpoints.insert(outpoint).second || funded == fundingMap.end() ||
            funded->second != std::to_string(amount) || amount == 0) {
            invalid(kFundingUnverified);
        }
        amounts.push_back(amount);
        prevoutScripts.emplace_back(utxoScript.begin(), utxoScript.end());
    }
    // The inputs are distinct and all found in the funding map, so equal sizes mean it has no
    // outpoint that the transaction leaves unspent.
    if (fundingMap.size() != inputMaps_.size()) invalid(kFundingSet);

    for (const std::uint64_t amount : amounts) record.inputSats += amount;
    Amount outputSats = 0;
    bool outputsPositive = true;
    for (const btc::TxOut& out : transaction_.outputs) {
        // An amount of 2^63 or more turns negative here and fails the test for positive outputs.
        const Amount sats = signedAmount(out.amount);
        outputsPositive = outputsPositive && sats > 0;
        outputSats += sats;
        record.outputs.push_back({hex(out.script), sats});
    }
    record.feeSats = record.inputSats - outputSats;
    // Inputs of 100000 and outputs of 60000 and 39000 leave a fee of 1000. That passes with maxFee
    // 1000 and fails with 999.
    if (record.feeSats < 0 || record.feeSats > maxFee || maxFee < 0 || !outputsPositive)
        invalid(kExcessiveFee);

    // A second pass, because the digest takes the amounts and scripts of all inputs, which the
    // first loop has to collect and check.
    for (std::size_t i = 0; i < inputMaps_.size(); ++i) {
        const crypto::Hash32 digest =
            escrowDigest(transaction_, static_cast<std::uint32_t>(i), *script, amounts, prevoutScripts);
        for (const auto& [key, value] : inputMaps_[i].entries()) {
            if (keyType(key) != kPsbtInPartialSig) continue;
            // The last byte of a partial signature is its sighash type, and the bytes before it
            // are the DER signature.
            if (value.empty() || value.back() != kSighashAllUnified) invalid(kBadExistingSignature);
            // The low-S form serves this check only; the map keeps the signature as it was
            // received.
            const Bytes der = lowSDer(ByteView(value).first(value.size() - 1));
            if (!crypto::verifyEcdsaStrict(*hexDecode(key.substr(2)), digest, der))
                invalid(kBadExistingSignature);
        }
    }
    return record;
}

std::string EscrowPsbt::sign(std::string_view expectedTransactionHash, const FundingMap& fundingMap,
                             Amount maxFee, const SecretBytes& privateKey, std::string_view witnessScript) {
    // Repeated at signing time, so the checks hold for the maps and limits used now and do not
    // depend on an earlier call.
    const PsbtReview record = review(fundingMap, maxFee, witnessScript);
    // Ties the signature to the transaction the caller expects: a PSBT with other outputs has
    // another hash and is refused.
    if (record.transactionHash != expectedTransactionHash) invalid(kTransactionChanged);

    const Bytes publicKey = crypto::publicKeyOf(privateKey);
    const std::string publicKeyHex = hex(publicKey);
    // Tested before any signature is made, so a foreign key leaves the maps unchanged.
    if (std::find(record.keys.begin(), record.keys.end(), publicKeyHex) == record.keys.end()) {
        invalid(kNotParticipant);
    }

    std::vector<std::uint64_t> amounts;
    for (const btc::TxIn& in : transaction_.inputs)
        amounts.push_back(parseDecimal(fundingMap.at(outpointText(in))));
    const Bytes script = *hexDecode(witnessScript);
    // review has found each input's output script equal to this one, so it can be derived once and
    // repeated.
    const std::vector<Bytes> prevoutScripts(inputMaps_.size(),
                                            *hexDecode(p2wshScriptHex(std::string(witnessScript))));

    for (std::size_t j = 0; j < inputMaps_.size(); ++j) {
        const crypto::Hash32 digest =
            escrowDigest(transaction_, static_cast<std::uint32_t>(j), script, amounts, prevoutScripts);
        Bytes signature = crypto::signEcdsa(privateKey, digest);
        // The signature is verified before it is stored, so one that fails the check never reaches
        // the returned PSBT.
        if (!crypto::verifyEcdsaStrict(publicKey, digest, signature)) invalid(kSelfCheck);
        signature.push_back(kSighashAllUnified);
        inputMaps_[j].set(psbtKey(kPsbtInSighashType), kSighashTypeValue);
        // set replaces an entry with the same key, so signing again with one key does not add a
        // duplicate.
        inputMaps_[j].set(psbtKey(kPsbtInPartialSig, publicKey), std::move(signature));
    }
    return serialize();
}

std::string EscrowPsbt::serialize() const {
    // Writes the parts in the order parse reads them. Lengths and Base64 are canonical on both
    // sides, so an unsigned, unchanged object gives back the text it was parsed from.
    Bytes out(kPsbtMagic.begin(), kPsbtMagic.end());
    writeMap(out, globalMap_);
    for (const PsbtMap& map : inputMaps_) writeMap(out, map);
    for (const PsbtMap& map : outputMaps_) writeMap(out, map);
    return base64Encode(out);
}

}  // namespace qiv
