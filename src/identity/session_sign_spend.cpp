// The session's payout and withdrawal entry points: each refuses unless the
// identity is unlocked and its recovery verified, then reads the request
// again from the texts given and lets the review sign with the identity key,
// passing the verified flag on. Payout and withdrawal requests carry no time
// window, so no time is taken. Review failures pass unchanged.
#include "identity/production_session.h"
#include "protocol/production_spend.h"
#include "protocol/production_withdrawal.h"

namespace qiv {

namespace {
constexpr const char* kVerifyBeforePayout = "Verify production recovery before payout signing.";
constexpr const char* kVerifyBeforeWithdrawal = "Verify production recovery before withdrawal.";
// withReadyIdentity runs the signing only with recovery verified.
constexpr bool kRecoveryVerified = true;
}  // namespace

json::Value ProductionIdentitySession::signSpend(const std::string& request, bool confirmed,
                                                 const std::string& contractHash,
                                                 const std::string& termsHash,
                                                 const std::string& payoutHash) const {
    return withReadyIdentity(
        kVerifyBeforePayout,
        [&](const SecretBytes& privateKey, const std::string& publicKey, const BuildSettings& settings) {
            const ProductionSpendReview review =
                ProductionSpendReview::parse(request, contractHash, termsHash, settings.marketKey, payoutHash,
                                             publicKey, settings.role, settings.origin);
            return review.sign(privateKey, confirmed, kRecoveryVerified);
        });
}

json::Value ProductionIdentitySession::signWithdrawal(const std::string& request, bool confirmed,
                                                      const std::string& address,
                                                      const std::string& requestHash,
                                                      const std::string& feeLimitSats) const {
    return withReadyIdentity(
        kVerifyBeforeWithdrawal,
        [&](const SecretBytes& privateKey, const std::string& publicKey, const BuildSettings& settings) {
            const ProductionWithdrawalReview review = ProductionWithdrawalReview::parse(
                request, address, requestHash, feeLimitSats, publicKey, settings.role, settings.origin);
            return review.sign(privateKey, confirmed, kRecoveryVerified);
        });
}

}  // namespace qiv
