// The session's contract and funding entry points: each refuses unless the
// identity is unlocked and its recovery verified, then reads the request
// again from the texts given, at the caller's time, and lets the review sign
// with the identity key. Review failures pass unchanged.
#include "identity/production_session.h"
#include "protocol/production_contract.h"
#include "protocol/production_funding.h"

namespace qiv {

namespace {
constexpr const char* kVerifyBeforeSigning = "Verify production recovery before signing.";
constexpr const char* kVerifyBeforeFunding = "Verify production recovery before funding consent.";
}  // namespace

json::Value ProductionIdentitySession::signReview(const std::string& request, bool confirmed,
                                                  const std::string& contractHash, std::int64_t nowMs) const {
    return withReadyIdentity(
        kVerifyBeforeSigning,
        [&](const SecretBytes& privateKey, const std::string& publicKey, const BuildSettings& settings) {
            const ProductionContractReview review = ProductionContractReview::parse(
                request, contractHash, settings.marketKey, nowMs, publicKey, settings.role, settings.origin);
            return review.sign(privateKey, confirmed, nowMs);
        });
}

json::Value ProductionIdentitySession::signFunding(const std::string& request, bool confirmed,
                                                   const std::string& contractHash,
                                                   const std::string& termsHash, std::int64_t nowMs) const {
    return withReadyIdentity(
        kVerifyBeforeFunding,
        [&](const SecretBytes& privateKey, const std::string& publicKey, const BuildSettings& settings) {
            const ProductionFundingReview review =
                ProductionFundingReview::parse(request, contractHash, termsHash, settings.marketKey, nowMs,
                                               publicKey, settings.role, settings.origin);
            return review.sign(privateKey, confirmed, nowMs);
        });
}

}  // namespace qiv
