// Funding consent: the separate consent of one party to the exact escrow
// deposit of an order whose contract all three parties approved.
//
// A funding request is {"schema", "bundle", "terms", "challenge"}. The bundle
// carries the contract, the three contract approvals, the times at which they
// were accepted and the review receipt that records them. The reader re-reads
// every approval with contract review at its acceptance time and verifies its
// signature strictly, rebuilds the receipt and the funding terms from the
// contract, compares them with the request and with the funding terms hash the
// user copied independently, and checks the funding challenge and its window.
// The consent it signs authorizes the deposit only, no spending.
//
// Failures (all FormatError):
//   - kMismatch for the value tests of parse, every failure of verify and of sign;
//   - ProductionContractReview::kMismatch for the key-set tests (the request,
//     the bundle, "proofs", "acceptedAt", each approval, the challenge) and for
//     every failure of contract review while the approvals are re-read;
//   - the per-order key messages of contract review unchanged;
//   - the JSON reader's error for a text that is not JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/bytes.h"
#include "protocol/json.h"
#include "protocol/production_contract.h"

namespace qiv {

class ProductionFundingReview {
public:
    inline static constexpr const char* kMismatch = "Production funding consent mismatch.";
    inline static constexpr std::size_t kMaxRequestUnits = 50000;
    inline static constexpr std::size_t kMaxSignatureUnits = 100;
    inline static constexpr std::int64_t kMinimumConfirmations = 3;

    inline static constexpr const char* kRequestSchema = "qiv-production-funding-request-v1";
    inline static constexpr const char* kReceiptSchema = "qiv-production-contract-review-receipt-v1";
    inline static constexpr const char* kTermsSchema = "qiv-production-funding-terms-v1";
    inline static constexpr const char* kDepositPolicy = "one-exact-output-other-outputs-require-review";
    inline static constexpr const char* kLateDepositPolicy = "permanent-monitoring-no-automatic-unlock";
    inline static constexpr const char* kReplacementPolicy = "not-authorized";
    inline static constexpr const char* kChallengeSchema = "qiv-production-funding-challenge-v1";
    inline static constexpr const char* kChallengePurpose = "authorize-exact-escrow-deposit";
    inline static constexpr const char* kProofSchema = "qiv-production-funding-proof-v1";
    inline static constexpr const char* kMessagePrefix =
        "QIV Market: authorize this exact production escrow deposit; no spending permission. v1\n";

    // Reads and checks a funding request.
    //   request: the request text exactly as given (UTF-8; nothing is trimmed)
    //   contractHash, termsHash: the hashes the user copied independently
    //   marketKey: the market's identity key (66 lowercase hex digits)
    //   now: the current time
    //   reviewerPublicKey, role: the identity key and role the review is built for
    //   marketOrigin: the build's market origin
    static ProductionFundingReview parse(std::string_view request, std::string_view contractHash,
                                         std::string_view termsHash, std::string_view marketKey,
                                         std::int64_t now, std::string_view reviewerPublicKey,
                                         std::string_view role, std::string_view marketOrigin);

    // The review of the same bundle and terms for another funding challenge:
    // what parse gives for the request {"schema", "bundle", "terms",
    // "challenge"} with this review's bundle and terms texts, whose text is
    // `requestUnits` UTF-16 code units long, with the same contract hash,
    // funding terms hash, market key and origin. Runs only the checks that
    // depend on the challenge, the size, the reviewer, the role and `now`;
    // the bundle and the terms passed the others when this review was read.
    // Payout review uses it for the second and third party's consent.
    ProductionFundingReview forChallenge(std::size_t requestUnits, json::Value challenge, std::int64_t now,
                                         std::string_view reviewerPublicKey, std::string_view role,
                                         std::string_view marketOrigin) const;

    // The 64-digit funding message hash of a challenge: SHA-256 of
    // kMessagePrefix followed by the challenge's canonical text.
    static std::string messageHash(const json::Value& challenge);

    // Strict verification of a signature found in a proof: a canonical
    // padded Base64 text of at most 100 characters holding a strict DER
    // signature (8..72 bytes, minimal positive INTEGERs of 1..33 bytes, no
    // trailing bytes) with 0 < r < n and 0 < s <= n/2 that verifies over the
    // 64-digit `messageHash` against the compressed `publicKey` (66 lowercase
    // hex digits). FormatError(kMismatch) otherwise.
    static void verify(std::string_view publicKey, std::string_view messageHash,
                       const json::Value& signature);

    // What the review shows the user: the request's terms, members in
    // received order.
    const json::Value& view() const;

    // The consent {"schema", "challenge", "signature"}: the funding challenge
    // exactly as received and the Base64 DER signature of its message hash.
    // Requires the confirmation, the reviewer's own key and `now` inside the
    // window; the signature is verified strictly before it is returned.
    json::Value sign(const SecretBytes& identityKey, bool confirmed, std::int64_t now) const;

    const json::Value& terms() const { return approved_->terms; }
    const json::Value& challenge() const { return challenge_; }
    const std::string& publicKey() const { return publicKey_; }
    const ChallengeWindow& window() const { return window_; }

private:
    // What parse established once for a bundle and its terms; shared by the
    // reviews that forChallenge makes and never changed.
    struct Approved {
        json::Value bundle;  // as read from the request text
        json::Value terms;   // the request's terms, as read
        std::string contractHash;
        std::string termsHash;
    };

    ProductionFundingReview(std::shared_ptr<const Approved> approved, json::Value challenge,
                            std::string publicKey, ChallengeWindow window, std::string messageHash);

    // The challenge's checks against a bundle and terms that passed every
    // other check, and its window at `now`.
    static ChallengeWindow readChallenge(const Approved& approved, const json::Value& challenge,
                                         std::int64_t now, std::string_view reviewerPublicKey,
                                         std::string_view role, std::string_view marketOrigin);

    std::shared_ptr<const Approved> approved_;
    json::Value challenge_;
    std::string publicKey_;
    ChallengeWindow window_;
    std::string messageHash_;
};

}  // namespace qiv
