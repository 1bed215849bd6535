// Contract review and approval.
//
// A contract request is {"schema", "contract", "challenge"}. The reader
// recomputes everything in the contract that can be recomputed (preflight,
// snapshot and contract hashes, amounts, the per-order keys, the escrow's
// witness and output scripts, the payout scripts) and refuses the request
// unless every part matches, the contract hash equals the one the user copied
// independently, the challenge names this reviewer and role, and the
// challenge's 15-minute window contains the current time. The approval it
// signs is a public proof that this identity reviewed this exact contract;
// it authorizes no payment and no funding.
//
// Every failed check of parse and sign throws FormatError with kMismatch,
// whatever the check. The per-order key derivation keeps its own messages
// ("Invalid order tweak. New review required.", "Distinct order keys
// required."), and a text that is not JSON fails with the JSON reader's error.
//
// Times are milliseconds since 1970-01-01 UTC; a challenge is valid from
// "issuedAt" inclusive to "expiresAt" exclusive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/build_settings.h"
#include "protocol/bytes.h"
#include "protocol/json.h"
#include "protocol/shared_order.h"

namespace qiv {

// The validity window of a challenge.
struct ChallengeWindow {
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
    bool contains(std::int64_t now) const { return issuedAt <= now && now < expiresAt; }
};

class ProductionContractReview {
public:
    inline static constexpr const char* kMismatch = order::kContractMismatch;
    inline static constexpr std::size_t kMaxRequestUnits = 40000;
    inline static constexpr std::size_t kMaxSnapshotTextUnits = 10000;
    inline static constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1
    inline static constexpr std::int64_t kChallengeLifetimeMs = 900000;       // 15 minutes

    inline static constexpr const char* kRequestSchema = "qiv-production-contract-request-v1";
    inline static constexpr const char* kContractSchema = "qiv-production-contract-review-v3";
    inline static constexpr const char* kPreflightSchema = "qiv-escrow-order-preflight-v1";
    inline static constexpr const char* kChallengeSchema = "qiv-production-contract-challenge-v1";
    inline static constexpr const char* kChallengePurpose = "review-production-contract-not-payment";
    inline static constexpr const char* kProofSchema = "qiv-production-contract-proof-v1";
    inline static constexpr const char* kMessagePrefix =
        "QIV Market: production contract review only, NOT a payment or funding authorization. v1\n";

    inline static constexpr Amount kMinSellerPriceSats = 546;
    inline static constexpr Amount kMinFeeReserveSats = 1000;
    inline static constexpr Amount kMaxFeeReserveSats = 100000;

    // Reads and checks a contract request.
    //   request: the request text exactly as given (UTF-8; nothing is trimmed)
    //   contractHash: the contract hash the user copied independently
    //   marketKey: the market's identity key (66 lowercase hex digits)
    //   now: the current time
    //   reviewerPublicKey: the identity key the review is built for
    //   role: "buyer", "seller" or "market", the reviewer's role
    //   marketOrigin: the build's market origin
    static ProductionContractReview parse(std::string_view request, std::string_view contractHash,
                                          std::string_view marketKey, std::int64_t now,
                                          std::string_view reviewerPublicKey, std::string_view role,
                                          std::string_view marketOrigin);

    // The review of the same contract for another challenge: what parse gives
    // for the request {"schema", "contract": contract(), "challenge"} whose
    // text is `requestUnits` UTF-16 code units long, with the same contract
    // hash, market key and origin. Runs only the checks that depend on the
    // challenge, the size, the reviewer and the role; the others passed when
    // this review was read. Funding consent uses it for the second and third
    // party's approval of one contract.
    ProductionContractReview forChallenge(std::size_t requestUnits, json::Value challenge, std::int64_t now,
                                          std::string_view reviewerPublicKey, std::string_view role,
                                          std::string_view marketOrigin) const;

    // The 64-digit hash that is signed: SHA-256 of kMessagePrefix followed by
    // the canonical text of the challenge.
    const std::string& messageHash() const { return messageHash_; }
    // What the review shows the user: the contract, members in received order.
    const json::Value& view() const { return *contract_; }

    // The approval {"schema", "challenge", "signature"}: the challenge exactly
    // as received and the Base64 DER signature of messageHash(). Requires the
    // user's confirmation, the reviewer's own private key and `now` inside the
    // challenge's window; the signature is verified before it is returned.
    json::Value sign(const SecretBytes& identityKey, bool confirmed, std::int64_t now) const;

    const json::Value& contract() const { return *contract_; }
    const json::Value& challenge() const { return challenge_; }
    const std::string& publicKey() const { return publicKey_; }
    const ChallengeWindow& window() const { return window_; }

    // ---- validators shared by every reader ----

    // sha of the UTF-8 canonical text of the value.
    static std::string digest(const json::Value& value);
    // True exactly for a string of 64 lowercase hex digits; never throws.
    static bool hex(const json::Value& value);
    // The amount of a decimal text "^(0|[1-9][0-9]{0,15})$" of at most
    // 2100000000000000; FormatError(kMismatch) otherwise, numbers included.
    static Amount sats(const json::Value& value);
    // Nothing when the object's keys are exactly `keys`; FormatError(kMismatch) otherwise.
    static void exact(const json::Value& object, std::initializer_list<std::string_view> keys);
    // The market origin self-test: FormatError(kMismatch) unless the settings'
    // origin is a bare https origin.
    static void origin(const BuildSettings& settings);

    // The one accepted "chainProfile", the Bitcoin mainnet profile (members
    // in document order; compared by digest).
    static const json::Value& mainnetProfile();
    // The one accepted "feePolicy" (compared by digest).
    static const json::Value& feePolicy();

    // ---- helpers of the readers that sign a challenge ----

    // True for a text of 64 lowercase hex digits.
    static bool isHashText(std::string_view text);
    // The window of a challenge whose "nonce", "issuedAt" and "expiresAt"
    // members exist: a 64-digit nonce, integer times, issuedAt >= 0,
    // expiresAt <= 2^53 - 1 and exactly 15 minutes between them.
    // FormatError(failure) otherwise.
    static ChallengeWindow readWindow(const json::Value& challenge, const char* failure);
    // Checks the confirmation, that `identityKey` belongs to `publicKey` and
    // that `now` lies in the window, signs the 64-digit `messageHash` (RFC 6979,
    // low S, low R, DER), verifies the signature strictly and returns
    // {"schema": proofSchema, "challenge": challenge, "signature": Base64}.
    // FormatError(failure) for every failed step.
    static json::Value signChallenge(const SecretBytes& identityKey, bool confirmed, std::int64_t now,
                                     const std::string& publicKey, const ChallengeWindow& window,
                                     const std::string& messageHash, const char* proofSchema,
                                     const json::Value& challenge, const char* failure);

private:
    ProductionContractReview(std::shared_ptr<const json::Value> contract, json::Value challenge,
                             std::string publicKey, ChallengeWindow window, std::string messageHash);

    // The challenge's checks against a contract that passed every other
    // check, and its window at `now`.
    static ChallengeWindow readChallenge(const json::Value& contract, const json::Value& challenge,
                                         std::int64_t now, std::string_view reviewerPublicKey,
                                         std::string_view role, std::string_view marketOrigin);

    // Shared by the reviews that forChallenge makes; never changed.
    std::shared_ptr<const json::Value> contract_;
    json::Value challenge_;
    std::string publicKey_;
    ChallengeWindow window_;
    std::string messageHash_;
};

}  // namespace qiv
