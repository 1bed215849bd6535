// Hashing helpers of the escrow signer module, and EscrowPsbt: the reader,
// reviewer and signer of the one PSBT (BIP 174, version 0) the escrow uses, a
// spend of one 2-of-3 native P2WSH output to one or two payout outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/bitcoin_tx.h"
#include "protocol/bytes.h"
#include "protocol/json.h"
#include "protocol/shared_order.h"

namespace qiv {

// Lowercase hex SHA-256 of the bytes (64 digits).
std::string sha(ByteView bytes);
inline std::string sha(std::string_view text) {
    return sha(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Lowercase hex text of the bytes.
std::string hex(ByteView bytes);

// Never returns: throws FormatError carrying the message.
[[noreturn]] void invalid(const std::string& message);

// ---- EscrowPsbt ----

// PSBT key types (BIP 174) the escrow reads or writes.
inline constexpr std::uint8_t kPsbtGlobalUnsignedTx = 0x00;
inline constexpr std::uint8_t kPsbtInWitnessUtxo = 0x01;
inline constexpr std::uint8_t kPsbtInPartialSig = 0x02;
inline constexpr std::uint8_t kPsbtInSighashType = 0x03;
inline constexpr std::uint8_t kPsbtInWitnessScript = 0x05;
inline constexpr std::uint8_t kPsbtInBip32Derivation = 0x06;

// The map key of a key type with optional key data, as it stands in a
// PsbtMap: lowercase hex of the key bytes ("05", "02" + 66 hex digits).
std::string psbtKey(std::uint8_t type, ByteView keyData = {});

// Limits that bound the work on hostile input before any cryptography runs.
inline constexpr std::size_t kPsbtMaxBase64Length = 140000;
inline constexpr std::size_t kPsbtMaxMapEntries = 1000;
inline constexpr std::uint64_t kPsbtMaxKeyLength = 10000;
inline constexpr std::uint64_t kPsbtMaxValueLength = 100000;

// One key-value map of a PSBT. Keys are the key bytes as lowercase hex;
// values are raw bytes. Entries keep the order of their first insertion:
// replacing a value keeps the key's place, a new key goes after all others.
class PsbtMap {
public:
    using Entry = std::pair<std::string, Bytes>;

    // The value of `key`, or nullptr when absent.
    const Bytes* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value in place, or appends the entry.
    void set(const std::string& key, Bytes value);
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

// Outpoint text ("<txid in display hex>:<index in decimal>") to the amount
// that was verified independently, as decimal text.
using FundingMap = std::map<std::string, std::string>;

// "<txid in display hex>:<index in decimal>" of a transaction input.
std::string outpointText(const btc::TxIn& input);

// What EscrowPsbt::review found; toJson() gives it as the ordered object
// {"transactionHash", "witnessScript", "keys", "inputSats", "feeSats",
//  "outputs": [{"script", "sats"}, ...]} with amounts as decimal text.
struct PsbtReview {
    struct Output {
        std::string script;  // lowercase hex
        Amount sats = 0;
    };
    std::string transactionHash;  // sha of the unsigned transaction bytes (not the txid)
    std::string witnessScript;
    std::vector<std::string> keys;  // the three witness-script keys, in script order
    Amount inputSats = 0;
    Amount feeSats = 0;
    std::vector<Output> outputs;

    json::Value toJson() const;
};

// An escrow PSBT. Every rejection throws FormatError through `invalid` with
// the fixed message of the check; failures of the Base64, transaction, key
// and signature routines keep their own messages.
class EscrowPsbt {
public:
    // Reads the Base64 text (at most kPsbtMaxBase64Length characters): the
    // magic, a global map holding only the unsigned transaction, a legacy
    // transaction with one input, one or two outputs and empty input scripts
    // that re-encodes to exactly its bytes, one map per input and per output,
    // and nothing after them.
    static EscrowPsbt parse(std::string_view text);

    // Checks the PSBT against independently known facts: `witnessScript` (hex)
    // must be an exact 2-of-3 of distinct sorted compressed keys; every input
    // map holds only witness UTXO, partial signatures of those keys, the
    // ALL|UNIFIED sighash type, that witness script and BIP 32 derivations;
    // its witness UTXO pays the escrow's P2WSH script exactly the amount
    // `fundingMap` gives for its outpoint; `fundingMap` has no other entries;
    // every output is positive and the fee lies in 0..maxFee; every existing
    // partial signature ends in 0x21 and verifies over the unified digest.
    PsbtReview review(const FundingMap& fundingMap, Amount maxFee, std::string_view witnessScript) const;

    // Reviews again, requires that the review's transaction hash is
    // `expectedTransactionHash` and that `privateKey` holds one of the three
    // escrow keys, then adds to every input map the sighash type 21 00 00 00
    // and this key's partial signature (RFC 6979, low S, low R, DER + 0x21),
    // replacing existing entries in place. Returns serialize(). After a
    // failure the object may hold entries of earlier inputs: discard it.
    std::string sign(std::string_view expectedTransactionHash, const FundingMap& fundingMap, Amount maxFee,
                     const SecretBytes& privateKey, std::string_view witnessScript);

    // The Base64 text of the current maps, each written in its entry order.
    std::string serialize() const;

    const PsbtMap& globalMap() const { return globalMap_; }
    const std::vector<PsbtMap>& inputMaps() const { return inputMaps_; }
    const std::vector<PsbtMap>& outputMaps() const { return outputMaps_; }
    const btc::Transaction& transaction() const { return transaction_; }
    const Bytes& unsignedTx() const { return unsignedTx_; }

private:
    EscrowPsbt() = default;

    PsbtMap globalMap_;
    std::vector<PsbtMap> inputMaps_;
    std::vector<PsbtMap> outputMaps_;
    btc::Transaction transaction_;
    Bytes unsignedTx_;
};

}  // namespace qiv
