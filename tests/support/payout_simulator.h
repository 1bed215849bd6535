// Payout and withdrawal documents for tests: escrow PSBTs written byte by
// byte (independently of the signer's own PSBT writer), and, on top of the
// order simulator, payout requests for every decision and withdrawal
// requests that spend a payout's output.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/bitcoin_tx.h"
#include "protocol/bytes.h"
#include "protocol/escrow_signer.h"

namespace qiv::test {

// ---- raw PSBTs ----

using RawEntry = std::pair<Bytes, Bytes>;  // key bytes, value bytes
using RawMap = std::vector<RawEntry>;

// A PSBT as written on the wire: the magic, then each map's entries in the
// order given, each map ended by 00.
struct RawPsbt {
    RawMap global;
    std::vector<RawMap> inputs;
    std::vector<RawMap> outputs;

    Bytes bytes() const;
    std::string base64() const;
};

// The bytes of a hex text; throws std::invalid_argument for bad hex.
Bytes unhex(const std::string& text);

// ---- an escrow spend ----

// Three escrow keys from fixed labels, sorted by public key as the witness
// script orders them, and the 2-of-3 witness script over them.
struct EscrowKeys {
    std::array<SecretBytes, 3> privateKeys;
    std::array<std::string, 3> publicKeys;  // ascending
    std::string witnessScript;              // 52 21.. 21.. 21.. 53 ae, hex
    std::string scriptPubKey;               // 0020 + sha(witnessScript)

    // Keys whose private keys are SHA-256 of "<label>-0", "<label>-1", "<label>-2".
    static EscrowKeys fromLabel(const std::string& label);
    // The witness script over the given 33-byte public keys (hex), in the order given.
    static std::string multisig(const std::array<std::string, 3>& publicKeys);
};

// A spend of one escrow output, as the market would prepare it.
struct EscrowSpend {
    struct Output {
        std::string script;  // hex
        std::uint64_t sats = 0;
    };

    std::string witnessScript;
    std::string fundingTxid = std::string(64, 'a');  // display hex
    std::uint32_t vout = 0;
    std::uint64_t fundingSats = 0;
    std::vector<Output> outputs;
    std::uint32_t version = 2;
    std::uint32_t lockTime = 0;
    std::uint32_t sequence = 0xfffffffe;

    btc::Transaction transaction() const;
    Bytes unsignedTx() const;
    // amount (8 bytes LE) || CS(script) || the P2WSH script of witnessScript.
    Bytes witnessUtxo() const;
    // Global {00: tx}; one input map {01: witness UTXO, 03: 21000000,
    // 05: witness script}; one empty map per output.
    RawPsbt psbt() const;
    // {"<fundingTxid>:<vout>": "<fundingSats>"}.
    FundingMap fundingMap() const;
};

// The standard escrow spend of the PSBT tests: 53000 sats funded, paying
// 2000 and 50000 to two P2WPKH scripts (fee 1000).
EscrowSpend standardSpend(const EscrowKeys& keys);

}  // namespace qiv::test
