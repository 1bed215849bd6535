#include "practice/practice_order.h"

#include <gtest/gtest.h>

#include <string>

#include "identity/production_identity.h"
#include "support/fake_key_store.h"
#include "support/practice_documents.h"
#include "support/transfer_simulator.h"

namespace qiv::practice {
namespace {

const char* const kRoles[] = {"buyer", "seller"};

TEST(PracticeOrder, CompiledDocumentsAreWhatTheSimulatorMakes) {
    EXPECT_EQ(sim::makeParty("market", sim::practiceMarketPrivateKey()).publicKey, kPracticeMarketKey);
    EXPECT_NE(std::string(kPracticeMarketKey), sim::kMarketKey);
    for (const char* role : kRoles) {
        for (const std::string& kind : practiceKinds()) {
            EXPECT_EQ(json::parse(practiceEnvelope(role, kind)), sim::practiceEnvelope(role, kind))
                << role << " " << kind << ": run tests/practice_writer src/practice/data";
        }
        const BuildSettings settings = practiceSettings(sim::testSettings(role));
        std::string passphrase = kPracticePassphrase;
        const ProductionIdentity restored =
            ProductionIdentity::restore(practiceBackup(role), SecretBytes::takeString(passphrase), settings);
        EXPECT_EQ(restored.publicKey(), sim::makeParty(role, sim::practiceIdentityKey(role)).publicKey)
            << role;
    }
    EXPECT_THROW(practiceEnvelope("market", "contract"), std::invalid_argument);
    EXPECT_THROW(practiceEnvelope("seller", "resolution"), std::invalid_argument);
}

TEST(PracticeOrder, EveryKindIsReviewedAndApprovedWithThePracticeIdentity) {
    for (const char* role : kRoles) {
        const PracticeSigner signer(sim::testSettings(role));
        EXPECT_EQ(signer.settings().origin, kPracticeOrigin);
        EXPECT_EQ(signer.settings().marketKey, kPracticeMarketKey);
        for (const std::string& kind : practiceKinds()) {
            SCOPED_TRACE(std::string(role) + " " + kind);
            const ProductionTransfer transfer = signer.review(kind);
            EXPECT_EQ(transferKindName(transfer.kind()), kind);
            const json::Value approval = signer.approve(transfer);
            EXPECT_TRUE(approval.isObject());
            EXPECT_FALSE(approval.asObject().empty());
        }
    }
}

// A production session holding the practice identity's own key: the only
// difference from the practice signer is the build's origin and market key.
class ProductionHoldingPracticeKey {
public:
    explicit ProductionHoldingPracticeKey(const std::string& role)
        : session_(store_, sim::testSettings(role)) {
        const ProductionIdentity identity =
            ProductionIdentity::fromPrivateKey(sim::practiceIdentityKey(role), sim::testSettings(role));
        std::string passphrase = sim::kTestPassphrase;
        std::string again = passphrase;
        session_.open().get();
        session_
            .restoreEmpty(identity.backup(SecretBytes::takeString(passphrase)),
                          SecretBytes::takeString(again))
            .get();
    }
    const ProductionIdentitySession& session() const { return session_; }

private:
    test::FakeKeyStore store_;
    ProductionIdentitySession session_;
};

TEST(PracticeOrder, NoProductionReviewAcceptsAPracticeRequest) {
    for (const char* role : kRoles) {
        const ProductionHoldingPracticeKey production(role);
        ASSERT_TRUE(production.session().verified());
        // The same identity's real order, from the build's market: accepted.
        const sim::TransferSimulator real(role, sim::practiceIdentityKey(role), kPracticeTime);
        for (const std::string& kind : practiceKinds()) {
            SCOPED_TRACE(std::string(role) + " " + kind);
            EXPECT_NO_THROW(ProductionTransfer::parse(json::compact(real.envelope(real.request(kind))),
                                                      production.session(), kPracticeTime));
            EXPECT_ANY_THROW(
                ProductionTransfer::parse(practiceEnvelope(role, kind), production.session(), kPracticeTime));
            // Nor with the envelope claiming the build's origin: the request
            // inside still names the practice market and its key.
            json::Value relabelled = json::parse(practiceEnvelope(role, kind));
            sim::put(relabelled, "origin", json::Value(sim::kOrigin));
            EXPECT_ANY_THROW(
                ProductionTransfer::parse(json::compact(relabelled), production.session(), kPracticeTime));
        }
    }
}

}  // namespace
}  // namespace qiv::practice
