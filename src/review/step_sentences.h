// The fixed sentences in which the signer's manual steps end when they fail.
// The screens and vellum-cli both show them from here, so a step fails with
// the same words wherever it is taken; the internal messages of the reviews
// are never shown.
#pragma once

namespace qiv::review::step_text {

// Any identity step whose failure is not an IdentityFailure.
inline constexpr const char* kIdentityStepFailed =
    "Could not complete this step. Keep your backup and reopen the app before retrying. No payment was sent.";

// The manual contract review, and the guided transfer's approval.
inline constexpr const char* kContractReviewFailed =
    "Request could not be reviewed. Check the independently copied hash, role, origin, keys and expiry.";
inline constexpr const char* kApprovalStopped = "Approval stopped. Review the current request again.";

inline constexpr const char* kFundingReviewFailed =
    "Funding request could not be reviewed. Check the independent hashes, keys, origin and expiry.";
inline constexpr const char* kFundingApprovalStopped =
    "Funding approval stopped. Review the current request again.";

inline constexpr const char* kPayoutReviewFailed =
    "Payout request could not be reviewed. Check all independent hashes, keys, origin and outputs.";
inline constexpr const char* kPayoutSigningStopped =
    "Payout signing stopped. Review the current request again.";

inline constexpr const char* kWithdrawalReviewFailed =
    "Withdrawal could not be reviewed. Check your wallet address, request hash, fee limit and recovery "
    "verification.";
inline constexpr const char* kWithdrawalStopped = "Withdrawal stopped. Review the current request again.";

}  // namespace qiv::review::step_text
