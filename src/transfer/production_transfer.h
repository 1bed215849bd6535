// The transfer envelope: one piece of guided work handed from the market
// website to the signer.
//
// An envelope is {"schema": "qiv-signer-transfer-v1", "origin", "role",
// "request"} around one inner public request whose "schema" selects one of
// six kinds. The kind fixes where the order's contract and the funding terms
// hash lie inside the request:
//
//   kind        inner schema                            contract / funding terms hash
//   connect     qiv-signer-connect-request-v1           none (an empty object) / none
//   contract    qiv-production-contract-request-v1      contract / none
//   funding     qiv-production-funding-request-v1       bundle.contract / terms.fundingTermsHash
//   resolution  qiv-production-resolution-request-v1    payoutRequest.authorization.bundle.contract /
//                                                       payoutRequest.authorization.terms.fundingTermsHash
//   withdrawal  qiv-order-withdrawal-request-v1         as resolution
//   spend       qiv-production-spend-request-v1         authorization.bundle.contract /
//                                                       authorization.terms.fundingTermsHash
//
// A ProductionTransfer is immutable. parse checks the wrapper against the
// session's build settings (origin, role) and its unlocked identity, finds
// the contract and runs validate; validate runs the order-protocol review of
// the kind again, with the time given; approve validates once more and
// obtains the approval from the session's signing entry points. Nothing here
// signs by itself, and a dispute resolution request never passes validate.
//
// Failures: FormatError with the messages below, with
// ProductionContractReview::kMismatch for every key set that differs, and
// with kNotAnObject / kNotAString for a member of the wrong kind; the JSON
// reader's error for a text that is not JSON; the reviews' and the session's
// own failures unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/build_settings.h"
#include "protocol/json.h"

namespace qiv {

class ProductionIdentitySession;

enum class TransferKind { connect, contract, funding, resolution, withdrawal, spend };

// "connect", "contract", "funding", "resolution", "withdrawal", "spend".
const char* transferKindName(TransferKind kind);

class ProductionTransfer {
public:
    inline static constexpr std::size_t kMaxEnvelopeUnits = 100000;
    inline static constexpr const char* kEnvelopeSchema = "qiv-signer-transfer-v1";
    inline static constexpr const char* kConnectSchema = "qiv-signer-connect-request-v1";
    inline static constexpr const char* kContractSchema = "qiv-production-contract-request-v1";
    inline static constexpr const char* kFundingSchema = "qiv-production-funding-request-v1";
    inline static constexpr const char* kResolutionSchema = "qiv-production-resolution-request-v1";
    inline static constexpr const char* kWithdrawalSchema = "qiv-order-withdrawal-request-v1";
    inline static constexpr const char* kSpendSchema = "qiv-production-spend-request-v1";
    inline static constexpr const char* kSelectionSchema = "qiv-signer-selection-v1";
    inline static constexpr const char* kWithdrawalSignedSchema = "qiv-order-withdrawal-signed-v1";

    inline static constexpr const char* kTooLarge = "Request too large";
    inline static constexpr const char* kWrongOriginOrSigner = "Wrong origin or signer";
    inline static constexpr const char* kUnsupported = "Only public order requests are supported";
    inline static constexpr const char* kSignerChanged = "Signer changed";
    inline static constexpr const char* kInvalidConnection = "Invalid signer connection";
    inline static constexpr const char* kParticipantRequired = "Participant required";
    inline static constexpr const char* kParticipantKeyChanged = "Participant key changed";
    inline static constexpr const char* kPayoutChanged = "Withdrawal payout changed";
    inline static constexpr const char* kMediatorRequired = "Mediator required";
    inline static constexpr const char* kNotAnObject = "JSON object required";
    inline static constexpr const char* kNotAString = "JSON string required";

    inline static constexpr const char* kConnectTitle = "Connect my signer";
    inline static constexpr const char* kConnectTerms =
        "Select this public identity for this order. Ownership is verified later by your signed agreement.";

    // Reads an envelope text, in this order: at most 100000 UTF-16 code units
    // (kTooLarge, before any JSON is read); a JSON object; exactly the four
    // envelope keys; the envelope schema, the session's origin and role and
    // an unlocked identity (kWrongOriginOrSigner); an object as "request"
    // whose "schema" names a kind (kUnsupported); the contract and funding
    // terms hash of the kind; then validate at `nowMs`.
    static ProductionTransfer parse(std::string_view text, const ProductionIdentitySession& session,
                                    std::int64_t nowMs);

    // Re-checks the transfer against the session and the time: the
    // envelope's origin and role and an unlocked identity (kSignerChanged),
    // then the rules of the kind. Returns nothing or throws.
    void validate(const ProductionIdentitySession& session, std::int64_t nowMs) const;

    // Validates at `nowMs`, then returns the approval object of the kind:
    // connect {"schema": kSelectionSchema, "orderId", "expectedPreflightHash",
    // "enrollment"}; contract, funding and spend the session's signed result
    // unchanged; withdrawal {"schema": kWithdrawalSignedSchema, "orderId",
    // "requestHash", "result"}. The user's confirmation is passed as given:
    // call only after the user confirmed both the code and the terms.
    json::Value approve(const ProductionIdentitySession& session, std::int64_t nowMs) const;

    // The transfer code of an envelope object: the first 16 hex digits of its
    // digest in four groups of four joined by spaces ("1a2b 3c4d 5e6f 7a8b").
    static std::string codeOf(const json::Value& envelope);

    TransferKind kind() const { return kind_; }
    const json::Value& envelope() const { return envelope_; }
    const json::Value& request() const;
    // The contract found by the kind table; an empty object for connect.
    const json::Value& contract() const { return contract_; }
    const std::optional<std::string>& fundingTermsHash() const { return fundingTermsHash_; }

    const std::string& code() const { return code_; }
    // "Connect my signer" for connect, else the contract's snapshot title, as
    // received ("" when absent).
    std::string title() const;
    // kConnectTerms for connect, else the contract's snapshot terms.
    std::string terms() const;
    // The request's "orderId" for connect, else the contract's preflight orderId.
    std::string orderId() const;
    // The inner request as compact JSON, members in received order, every
    // number of the kind it was received with (json::compactKeepingKinds): the
    // text that validate hands to the reviews and approve to the session, so
    // that a whole-number real such as "issuedAt": 1767225660000.0 is judged
    // as the real it is on every path, as the manual review judges it. For
    // every request without such a real it is the plain compact text.
    const std::string& encoded() const { return encoded_; }
    // The label of the approval action of the kind.
    const char* action() const;
    // The identifier the market knows this party by, carried in the return
    // envelope: the connect request's "<role>Id", else the contract's
    // snapshot "<role>ProfileId"; null when absent.
    json::Value partyId() const;

private:
    ProductionTransfer(json::Value envelope, TransferKind kind, json::Value contract,
                       std::optional<std::string> fundingTermsHash, std::string role);

    void validateConnect(const BuildSettings& settings) const;
    void validateWithdrawal(const BuildSettings& settings, const std::string& publicKey) const;
    // The contract's "contractHash"; kNotAString unless it is a string.
    std::string contractHash() const;
    std::string termsHash() const { return fundingTermsHash_.value_or(std::string()); }

    json::Value envelope_;
    TransferKind kind_;
    json::Value contract_;
    std::optional<std::string> fundingTermsHash_;
    // The role of the session the envelope was read with (role-named keys).
    std::string role_;
    std::string code_;
    std::string encoded_;
};

}  // namespace qiv
