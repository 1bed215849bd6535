// The review and approval of one manual form of vellum-cli (contract,
// funding, payout, withdrawal): `review` shows what would be signed, using
// only the stored identity's public key; `approve` needs --confirm, unlocks
// the identity and lets the session sign, which reads the request again.
// Every failure of either step ends in the form's own fixed sentence.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "identity/production_session.h"
#include "protocol/json.h"
#include "review/review_figures.h"
#include "transfer/production_transfer.h"

namespace qiv::cli {

// The public key of the stored identity, read from its record without the
// passphrase: a review needs only the key, not the identity's secret.
// StateError when no identity is stored.
std::string storedPublicKey(const BuildSettings& settings);

// One form: its options, its two sentences, how it is reviewed and signed.
struct ReviewForm {
    // Valued options besides --request and --passphrase-fd; all required,
    // checked in this order after the request file was read.
    std::vector<std::string> options;
    const char* reviewFailed = nullptr;
    const char* approvalFailed = nullptr;
    // The kind of request, whose figures are printed below the review.
    review::figures::RequestKind kind = review::figures::RequestKind::contract;
    // The review's view (what the screens show) of a review at `nowMs`.
    std::function<json::Value(const std::string& request, const Arguments& args, const std::string& publicKey,
                              const BuildSettings& settings, std::int64_t nowMs)>
        review;
    // The approval, signed by the unlocked session.
    std::function<json::Value(const ProductionIdentitySession& session, const std::string& request,
                              const Arguments& args)>
        approve;
    // The longest request file read, in bytes (utf8BytesOf the review's
    // request limit).
    std::size_t requestLimit = 0;
};

// What `vellum-cli review` prints of a guided transfer reviewed at `nowMs`:
// {"kind","code","action","title","orderId","role","origin","terms","lines","figures"}.
json::Value transferReview(const ProductionTransfer& transfer, const std::string& role,
                           const std::string& origin, std::int64_t nowMs);

// Runs `vellum-cli NAME review|approve --request FILE ...` for the form.
int runReviewForm(Context& context, const ReviewForm& form);

}  // namespace qiv::cli
