/*
 * Checks that the session's contract review and funding signatures are given out just when the
 * identity is unlocked and its recovery verified. The fixture makes the stored identity the seller
 * of a simulated order and derives the request texts and hashes from that order. The tests then
 * sign through the session and compare the results with what the review classes produce or accept.
 * Time is passed in as an argument, so expiry is tested without waiting.
 */
#include <gtest/gtest.h>

#include <string>

#include "identity/production_identity.h"
#include "identity/production_session.h"
#include "protocol/errors.h"
#include "protocol/production_contract.h"
#include "protocol/production_funding.h"
#include "support/order_simulator.h"
#include "support/stored_identity.h"

namespace qiv {
namespace {

using sim::at;

constexpr const char* kSigningRefusal = "Verify production recovery before signing.";
constexpr const char* kFundingRefusal = "Verify production recovery before funding consent.";

SecretBytes passphrase() { return test::sessionPassphrase(); }
using test::outcome;

// A session with a stored identity, and an order whose seller is that identity.
class SessionSigningTest : public test::StoredIdentityTest {
protected:
    // The order matters: the seller has to be set before the documents are made, and the requests
    // and hashes are taken from those same documents.
    void SetUp() override {
        StoredIdentityTest::SetUp();
        simulator_.setParty("seller", identity().privateKey());
        documents_ = simulator_.documents();
        contractRequest_ = sim::text(simulator_.contractRequest("seller"));
        contractHash_ = at(documents_.contract, "contractHash").asString();
        fundingRequest_ = sim::text(sim::OrderSimulator::fundingRequest(documents_, "seller"));
        termsHash_ = at(documents_.terms, "fundingTermsHash").asString();
    }

    // Drops the signature and returns "ok" or the failure text, for tests that care just about
    // whether signing was allowed.
    std::string review(bool confirmed, std::int64_t now) {
        return outcome([&] { session_.signReview(contractRequest_, confirmed, contractHash_, now); });
    }
    std::string funding(bool confirmed, std::int64_t now) {
        return outcome(
            [&] { session_.signFunding(fundingRequest_, confirmed, contractHash_, termsHash_, now); });
    }

    sim::OrderSimulator simulator_;
    sim::OrderDocuments documents_;
    std::string contractRequest_;
    std::string contractHash_;
    std::string fundingRequest_;
    std::string termsHash_;
};

TEST_F(SessionSigningTest, RefusesWhileLockedAndWhileRecoveryIsUnverified) {
    const std::int64_t now = simulator_.now();
    EXPECT_EQ(review(true, now), kSigningRefusal);
    EXPECT_EQ(funding(true, now), kFundingRefusal);

    session_.unlock(passphrase()).get();
    ASSERT_TRUE(session_.unlocked());
    ASSERT_FALSE(session_.verified());
    // An unlocked identity gets the same refusal as a locked one, so both conditions count.
    EXPECT_EQ(review(true, now), kSigningRefusal);
    EXPECT_EQ(funding(true, now), kFundingRefusal);

    session_.verifyRecovery(backup_, passphrase()).get();
    ASSERT_TRUE(session_.verified());
    EXPECT_EQ(review(true, now), "ok");
    // The lock takes effect for the next signature although the recovery check has already been
    // made.
    session_.lock();
    EXPECT_EQ(review(true, now), kSigningRefusal);
    EXPECT_EQ(funding(true, now), kFundingRefusal);
}

TEST_F(SessionSigningTest, SignsWithTheIdentityFromTheTextsAtTheGivenTime) {
    session_.unlock(passphrase()).get();
    session_.verifyRecovery(backup_, passphrase()).get();
    const std::int64_t now = simulator_.now();
    const sim::Party& seller = simulator_.party("seller");
    // The comparison below signs with the simulator's seller key, so it means something just when
    // that is the session's own identity.
    ASSERT_EQ(session_.publicKey(), seller.publicKey);

    const json::Value approval = session_.signReview(contractRequest_, true, contractHash_, now);
    // Builds the same approval directly from the review. Equality shows that the session adds
    // nothing, and it relies on the signature being the same for the same input.
    const json::Value expectedApproval =
        ProductionContractReview::parse(contractRequest_, contractHash_, sim::kMarketKey, now,
                                        seller.publicKey, "seller", sim::kOrigin)
            .sign(seller.privateKey, true, now);
    EXPECT_EQ(approval, expectedApproval);

    const json::Value consent = session_.signFunding(fundingRequest_, true, contractHash_, termsHash_, now);
    EXPECT_EQ(at(consent, "challenge"), at(documents_.fundingChallenges, "seller"));
    // The consent is checked by verifying its signature over the challenge instead of comparing it
    // with a second signing.
    EXPECT_NO_THROW(ProductionFundingReview::verify(
        seller.publicKey, sim::fundingMessageHash(at(consent, "challenge")), at(consent, "signature")));

    // The reviews' own failures pass unchanged, and the session stays ready.
    const std::string contractMismatch = std::string("format: ") + ProductionContractReview::kMismatch;
    const std::string fundingMismatch = std::string("format: ") + ProductionFundingReview::kMismatch;
    const std::int64_t contractExpiry = at(documents_.contractChallenges, "seller.expiresAt").asInteger();
    const std::int64_t fundingExpiry = at(documents_.fundingChallenges, "seller.expiresAt").asInteger();
    EXPECT_EQ(review(false, now), contractMismatch);
    // The time equals expiresAt exactly, so a challenge is already expired at that moment and not
    // just after it.
    EXPECT_EQ(review(true, contractExpiry), contractMismatch);
    EXPECT_EQ(funding(false, now), fundingMismatch);
    EXPECT_EQ(funding(true, fundingExpiry), fundingMismatch);
    // A refused review is an error of the request and must not cost the user the verified state.
    EXPECT_TRUE(session_.verified());
}

}  // namespace
}  // namespace qiv
