// Payout review and signature: the user's partial signature on the escrow
// payout of an order (a release, a refund or a split refund, with or without
// a dispute).
//
// A payout request is {"schema", "authorization", "deposit", "decision",
// "transaction", "requestHash"}. The reader trusts nothing in it by itself:
// it replays the three parties' funding consents at their acceptance times
// (each of which re-checks the three contract approvals), re-derives from the
// contract and the decision exactly which outputs the payout must have and
// what it may cost, checks which roles may sign the decision, and checks the
// PSBT against all of it byte for byte. Signing adds the partial signature of
// the signer's per-order key over the unified escrow digest.
//
// Failures (all FormatError): kMismatch for every check of parse and sign;
// ProductionContractReview::kMismatch for the key sets and amount texts;
// the messages of the funding review, of the PSBT reader and of the order
// keys unchanged; the JSON reader's error for a text that is not JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/bytes.h"
#include "protocol/json.h"
#include "protocol/shared_order.h"

namespace qiv {

class ProductionSpendReview {
public:
    inline static constexpr const char* kMismatch = "Production payout mismatch.";
    inline static constexpr std::size_t kMaxRequestUnits = 80000;
    inline static constexpr const char* kRequestSchema = "qiv-production-spend-request-v1";
    inline static constexpr const char* kAuthorizationSchema = "qiv-production-funding-authorization-v1";
    inline static constexpr const char* kSignedSchema = "qiv-production-spend-signed-v2";

    inline static constexpr Amount kMinNetworkFeeSats = 1000;
    inline static constexpr Amount kMinOutputSats = 546;
    inline static constexpr std::size_t kMinReasonUnits = 10;
    inline static constexpr std::size_t kMaxReasonUnits = 1000;
    inline static constexpr std::uint32_t kVersion = 2;
    inline static constexpr std::uint32_t kLockTime = 0;
    inline static constexpr std::uint32_t kSequence = 0xfffffffe;

    // Reads and checks a payout request.
    //   request: the request text exactly as given (at most 80000 UTF-16 units)
    //   contractHash, termsHash: the contract and funding terms hashes the
    //     user copied independently
    //   marketKey: the market's identity key (66 lowercase hex digits)
    //   requestHash: the payout request hash the user copied independently
    //   signerPublicKey, signerRole: the signer's identity key and role
    //     ("buyer", "seller" or "market"); the role must be allowed to sign
    //     the decision
    //   marketOrigin: the build's market origin
    static ProductionSpendReview parse(std::string_view request, std::string_view contractHash,
                                       std::string_view termsHash, std::string_view marketKey,
                                       std::string_view requestHash, std::string_view signerPublicKey,
                                       std::string_view signerRole, std::string_view marketOrigin);

    // {"schema", "orderId", "contractHash", "fundingTermsHash", "requestHash",
    //  "transactionHash", "signerRole", "signerPublicKey", "orderPublicKey",
    //  "psbt"}: the request's PSBT with the partial signature of the signer's
    // per-order key. Requires the confirmation, the verified recovery and the
    // signer's identity private key; the PSBT is reviewed again before signing.
    json::Value sign(const SecretBytes& identityKey, bool confirmed, bool recoveryVerified) const;

    // What the review shows the user: {"order", "decision", "deposit",
    // "outputs", "transactionHash", "replacementAuthorized": false}.
    json::Value view() const;

    const json::Value& request() const { return request_; }
    const std::string& signerRole() const { return signerRole_; }
    const std::string& signerPublicKey() const { return signerPublicKey_; }

private:
    ProductionSpendReview(json::Value request, std::string signerRole, std::string signerPublicKey);

    json::Value request_;
    std::string signerRole_;
    std::string signerPublicKey_;
};

}  // namespace qiv
