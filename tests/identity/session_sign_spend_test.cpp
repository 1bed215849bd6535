/*
 * Checks payout and withdrawal signing through the session, with the stored identity as the
 * seller. Set-up builds one payout and a withdrawal of the seller's output from it, and keeps
 * their request texts and hashes. Both signing calls need an unlocked identity with verified
 * recovery. Once that is given, results must match the review classes and review failures must
 * come through unchanged.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "identity/production_identity.h"
#include "identity/production_session.h"
#include "protocol/errors.h"
#include "protocol/production_spend.h"
#include "protocol/production_withdrawal.h"
#include "support/payout_simulator.h"
#include "support/stored_identity.h"

namespace qiv {
namespace {

using sim::at;

constexpr const char* kPayoutRefusal = "Verify production recovery before payout signing.";
constexpr const char* kWithdrawalRefusal = "Verify production recovery before withdrawal.";

SecretBytes passphrase() { return test::sessionPassphrase(); }
using test::outcome;

// A session with a stored identity; a payout of an order whose seller is
// that identity, and a withdrawal of the seller's output of that payout.
class SessionSpendTest : public test::StoredIdentityTest {
protected:
    void SetUp() override {
        StoredIdentityTest::SetUp();
        // The explicit this-> is required because the local variable already hides the method of
        // the same name in its own initialiser.
        const ProductionIdentity identity = this->identity();
        sim::SellerRelease release = sim::sellerRelease(identity.privateKey(), identity.publicKey());
        // Ownership of the simulator moves to the fixture, since later tests read the contract and
        // the seller's key from it.
        payouts_ = std::move(release.payouts);
        payoutRequest_ = sim::text(release.payout);
        payoutHash_ = release.payoutHash;
        contractHash_ = release.contractHash;
        termsHash_ = release.termsHash;
        withdrawalRequest_ = sim::text(release.withdrawal);
        withdrawalHash_ = release.withdrawalHash;
    }

    std::string spend(bool confirmed) {
        return outcome(
            [&] { session_.signSpend(payoutRequest_, confirmed, contractHash_, termsHash_, payoutHash_); });
    }
    // The fee limit is a decimal string. The default of "1000" is accepted for this withdrawal and
    // "999" is refused, so lowering the default would break the tests that expect "ok".
    std::string withdraw(bool confirmed, const std::string& feeLimit = "1000") {
        return outcome([&] {
            session_.signWithdrawal(withdrawalRequest_, confirmed, sim::kP2wpkhAddress, withdrawalHash_,
                                    feeLimit);
        });
    }

    std::unique_ptr<sim::PayoutSimulator> payouts_;
    std::string payoutRequest_, payoutHash_, contractHash_, termsHash_;
    std::string withdrawalRequest_, withdrawalHash_;
};

TEST_F(SessionSpendTest, RefusesWhileLockedAndWhileRecoveryIsUnverified) {
    EXPECT_EQ(spend(true), kPayoutRefusal);
    // Each entry point has its own refusal text, which shows which guard has answered.
    EXPECT_EQ(withdraw(true), kWithdrawalRefusal);

    session_.unlock(passphrase()).get();
    ASSERT_TRUE(session_.unlocked());
    ASSERT_FALSE(session_.verified());
    EXPECT_EQ(spend(true), kPayoutRefusal);
    EXPECT_EQ(withdraw(true), kWithdrawalRefusal);

    // get rethrows a failure of the task, so a failed check ends the test here instead of showing
    // up as a refusal below.
    session_.verifyRecovery(backup_, passphrase()).get();
    EXPECT_EQ(spend(true), "ok");
    EXPECT_EQ(withdraw(true), "ok");
    session_.lock();
    EXPECT_EQ(spend(true), kPayoutRefusal);
    EXPECT_EQ(withdraw(true), kWithdrawalRefusal);
}

TEST_F(SessionSpendTest, SignsAsTheReviewsWouldWithTheIdentityKey) {
    makeReady();
    const std::string publicKey = *session_.publicKey();
    const json::Value first =
        session_.signSpend(payoutRequest_, true, contractHash_, termsHash_, payoutHash_);
    const json::Value second =
        session_.signSpend(payoutRequest_, true, contractHash_, termsHash_, payoutHash_);
    // Signing the same request twice gives equal results, so a repeated request does not yield a
    // second, different signature.
    EXPECT_EQ(first, second);
    EXPECT_EQ(at(first, "signerRole").asString(), "seller");
    EXPECT_EQ(at(first, "signerPublicKey").asString(), publicKey);
    // The result names two keys: the signer's identity key and the seller's order key taken from
    // the contract.
    EXPECT_EQ(at(first, "orderPublicKey"), at(payouts_->contract(), "orderKeys.seller"));

    const json::Value withdrawal =
        session_.signWithdrawal(withdrawalRequest_, true, sim::kP2wpkhAddress, withdrawalHash_, "1000");
    // Signs the same withdrawal directly through the review with the seller's key, to show that
    // the session passes its arguments on unaltered.
    const json::Value expected =
        ProductionWithdrawalReview::parse(withdrawalRequest_, sim::kP2wpkhAddress, withdrawalHash_, "1000",
                                          publicKey, "seller", sim::kOrigin)
            .sign(payouts_->order().party("seller").privateKey, true, true);
    EXPECT_EQ(withdrawal, expected);
}

TEST_F(SessionSpendTest, ReviewFailuresPassUnchanged) {
    makeReady();
    EXPECT_EQ(spend(false), std::string("format: ") + ProductionSpendReview::kMismatch);
    EXPECT_EQ(withdraw(false), std::string("format: ") + ProductionWithdrawalReview::kMismatch);
    // Confirmed this time, so what differs from the accepted call is the fee limit, one below the
    // value that passes.
    EXPECT_EQ(withdraw(true, "999"), std::string("format: ") + ProductionWithdrawalReview::kMismatch);
    // Three refused requests later the session is still ready to sign.
    EXPECT_TRUE(session_.verified());
}

}  // namespace
}  // namespace qiv
