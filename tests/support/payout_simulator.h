// Payout and withdrawal documents for tests.
//
// - Raw PSBTs written byte by byte, independently of the signer's own PSBT
//   writer, and escrow spends (the market's unsigned payout transaction).
// - PayoutSimulator: on top of the order simulator, payout requests for every
//   decision (release, refund, split refund; disputed or not) with their
//   PSBTs. A PayoutPlan holds every input of a request; a test changes one
//   of them and builds the request, or edits the built JSON and reseals it.
// - Withdrawal requests that spend one output of a parent transaction
//   (normally a payout) to a bech32 address.
//
// What the simulator derives (amounts, scripts, hashes, transaction ids,
// transactions) it computes itself from the primitives, not through the
// readers under test.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/bitcoin_tx.h"
#include "protocol/bytes.h"
#include "protocol/escrow_signer.h"
#include "protocol/json.h"
#include "support/order_simulator.h"

namespace qiv::sim {

// The message of the FormatError that `f` throws, or kAccepted when it
// returns; any other exception passes through.
inline constexpr const char* kAccepted = "(accepted)";
std::string refusal(const std::function<void()>& f);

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

// Double SHA-256 of the bytes, reversed, in lowercase hex (a transaction id
// when the bytes are a transaction without witness data).
std::string displayHash256(ByteView bytes);

// ---- payouts ----

// The listing of the payout tests: price 50000, reserve 3000.
Listing payoutListing();

// The market's decision.
struct Decision {
    std::string scenario = "release";  // "release", "refund", "split-refund"
    bool disputed = false;
    std::string reason = "Buyer confirmed that the notebook arrived.";
    std::string networkFeeSats = "1000";
    json::Value sellerAwardSats;  // a text for "split-refund", else null

    // Undisputed release; disputed release, refund or split refund (with
    // the seller's award).
    static Decision release(std::string fee = "1000");
    static Decision disputedRelease(std::string fee = "1000");
    static Decision refund(std::string fee = "1000");
    static Decision splitRefund(std::string sellerAward, std::string fee = "1000");

    // {"scenario", "by", "disputed", "reason", "networkFeeSats", "sellerAwardSats"}.
    json::Value json() const;
};

// Everything one payout request is built from. plan() fills it consistently;
// tests change a part and build the request from it.
struct PayoutPlan {
    Decision decision;
    std::string depositTxid = "7c1f0e5d4b3a29180f6e5d4c3b2a19087f6e5d4c3b2a19087f6e5d4c3b2a1908";
    json::Value depositVout = 1;  // a JSON integer normally
    std::string fundingBlockHash = "00000000000000000002a7c4c1e48d76c5a37902165a270156b7a8d72728a054";
    // [{"role", "sats", "scriptPubKey"}]: buyer, then seller, amounts above zero.
    json::Value outputs;
    EscrowSpend spend;  // pays `outputs`
    RawPsbt psbt;       // spend.psbt()
};

class PayoutSimulator {
public:
    // The payout side of an order: its documents up to funding at order.now().
    explicit PayoutSimulator(const OrderSimulator& order);
    // The same for another contract of the order (a padded one, say).
    PayoutSimulator(const OrderSimulator& order, const json::Value& contract);

    const OrderSimulator& order() const { return order_; }
    const OrderDocuments& documents() const { return documents_; }
    const json::Value& contract() const { return documents_.contract; }

    // The funding authorization {"schema", "bundle", "terms", "proofs",
    // "acceptedAt", "spendingAuthorized", "authorizationHash"}.
    json::Value authorization() const;

    // The buyer's and the seller's amounts of a decision (seller: price for
    // a release, 0 for a refund, the award for a split refund; buyer: the
    // rest of the deposit less the fee), as unbounded integers.
    std::pair<Amount, Amount> amounts(const Decision& decision) const;
    // The expected payout list of a decision (no dust check: tests build
    // refused lists too).
    json::Value expectedOutputs(const Decision& decision) const;

    PayoutPlan plan(const Decision& decision) const;
    // {"schema", "authorization", "deposit", "decision", "transaction",
    //  "requestHash"}; unsignedHex, transactionHash and txid are computed from
    // the plan's PSBT's unsigned transaction.
    json::Value request(const PayoutPlan& plan) const;
    json::Value request(const Decision& decision) const { return request(plan(decision)); }

    // The P2WPKH payout script of "buyer" or "seller" from the contract.
    std::string payoutScript(const std::string& role) const;

private:
    OrderSimulator order_;
    OrderDocuments documents_;
};

// Recomputes "authorization.authorizationHash" and then "requestHash" of a
// payout request after an edit.
void sealPayoutRequest(json::Value& request);

// ---- withdrawals ----

// Two valid mainnet version 0 addresses (BIP 173 examples).
inline constexpr const char* kP2wpkhAddress = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
inline constexpr const char* kP2wpkhAddressScript = "0014751e76e8199196d454941c45d1b3a323f1433bd6";
inline constexpr const char* kP2wshAddress = "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3";
inline constexpr const char* kP2wshAddressScript =
    "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262";

// Everything one withdrawal request is built from.
struct WithdrawalPlan {
    std::string role = "seller";
    std::string publicKey;  // the identity key whose P2WPKH output is spent
    Bytes parent;           // the parent transaction, in either layout
    json::Value vout = 0;
    std::string destination = kP2wpkhAddress;
    std::string destinationScript = kP2wpkhAddressScript;  // must match `destination`
    std::string feeSats = "1000";
    std::string origin = kOrigin;
};

// The 82- or 94-byte unsigned withdrawal transaction, written field by field.
Bytes withdrawalTransaction(const std::string& parentTxid, std::uint32_t vout, std::uint64_t sats,
                            const std::string& destinationScript);

// {"schema", "chainProfile", "origin", "role", "publicKey", "parentHex",
//  "vout", "parent", "destination", "feeSats", "outputSats", "unsignedHex",
//  "requestHash"}. The parent id is that of the parent without witness data.
json::Value withdrawalRequest(const WithdrawalPlan& plan);

// Recomputes "requestHash" of a withdrawal request after an edit.
void sealWithdrawalRequest(json::Value& request);

// A parent that pays `sats` to P2WPKH(publicKey) at output `vout` (other
// outputs pay a stranger); with `witness`, in the witness layout.
Bytes parentPaying(const std::string& publicKey, std::uint64_t sats, std::uint32_t vout = 0,
                   bool witness = false);

// The seller's side of a released order, for tests of the seller's signing
// entry points: the release payout request of an order whose seller key is
// `sellerKey`, and the request withdrawing the seller's payout output (vout 1)
// to `destination`, with the hashes copied from each.
struct SellerRelease {
    std::unique_ptr<PayoutSimulator> payouts;
    json::Value payout;
    std::string payoutHash, contractHash, termsHash;
    json::Value withdrawal;
    std::string withdrawalHash;
};
SellerRelease sellerRelease(const SecretBytes& sellerKey, const std::string& sellerPublicKey,
                            const std::string& destination = kP2wpkhAddress,
                            const std::string& destinationScript = kP2wpkhAddressScript);

}  // namespace qiv::sim
