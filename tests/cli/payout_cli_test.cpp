// End-to-end tests of `vellum-cli payout`, `vellum-cli withdrawal` and
// `vellum-cli address-script` on the real store (a fresh data folder per
// test, the Secret Service of the test session), with simulator documents:
// a release of an order whose seller is the identity of the test, and the
// withdrawal of the seller's output of that payout.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "identity/production_identity.h"
#include "protocol/json.h"
#include "protocol/production_spend.h"
#include "protocol/production_withdrawal.h"
#include "review/display_json.h"
#include "review/review_figures.h"
#include "support/cli_fixture.h"
#include "support/hostile_texts.h"
#include "support/payout_simulator.h"
#include "support/review_json_checks.h"

namespace qiv {
namespace {

using sim::at;
using test::expectRefused;

// Runs the payout, withdrawal and address-script commands and compares what they print with what
// the protocol classes compute in this process from the same documents. A test that uses payout()
// or withdrawal() calls createSeller first, because it fills the request files and hashes those
// helpers put on the command line. The helpers read the fixture's fields at each call, so a test
// can alter one field, call again and see the effect of that one change. The last test has no
// seller and covers address conversion, a store without an identity and usage errors.
const std::string kPassphrase = "a passphrase of the payout test";

// The newline is part of the constant. With --verbose a reason in parentheses comes before that
// newline, so those expectations are spelled out in full instead of being built from the constant.
constexpr const char* kPayoutReviewFailed =
    "Payout request could not be reviewed. Check all independent hashes, keys, origin and outputs.\n";
constexpr const char* kPayoutSigningFailed = "Payout signing stopped. Review the current request again.\n";
// The same sentence answers a wrong address and a fee limit that is too low or too high, so it
// does not tell a test which input was refused.
constexpr const char* kWithdrawalReviewFailed =
    "Withdrawal could not be reviewed. Check your wallet address, request hash, fee limit and recovery "
    "verification.\n";
constexpr const char* kWithdrawalSigningFailed = "Withdrawal stopped. Review the current request again.\n";

// CliTest supplies cli(), file(), createIdentity() and dir_; this class adds one seller with a
// payout and a withdrawal. googletest builds a new fixture object for each test, so a field
// altered in one test has its initial value again in the next.
class PayoutCli : public test::CliTest {
protected:
    PayoutCli() : CliTest("payout-cli") {}

    // Creates the seller's identity in this test's store (verifying its
    // recovery when asked) and the documents of an order of that seller.
    void createSeller(bool verify) {
        std::string backup;
        // A fatal failure inside createIdentity returns only from that function. The macro stops
        // here as well; otherwise restore would go on with a backup that may be empty.
        ASSERT_NO_FATAL_FAILURE(createIdentity(kPassphrase, verify, backup));
        // kPassphrase is const and later commands still need it, so takeString gets a copy.
        std::string passphrase = kPassphrase;
        // Restoring the backup here gives the test the same key pair that the program keeps in its
        // store. The order can then name that key as seller, and the test can sign for itself what
        // the program is expected to sign.
        const ProductionIdentity identity = ProductionIdentity::restore(
            backup, SecretBytes::takeString(passphrase), sim::testSettings("seller"));
        // The release is made for the P2WSH address that address_ holds by default, which is why
        // withdrawal("review") is accepted until a test changes address_.
        sim::SellerRelease release = sim::sellerRelease(identity.privateKey(), identity.publicKey(),
                                                        sim::kP2wshAddress, sim::kP2wshAddressScript);
        // The simulator moves into the fixture because tests ask it for the contract and the
        // seller's private key after this function has returned.
        payouts_ = std::move(release.payouts);
        payout_ = release.payout;
        payoutFile_ = file("payout.json", sim::text(payout_));
        payoutHash_ = release.payoutHash;
        contractHash_ = release.contractHash;
        termsHash_ = release.termsHash;
        withdrawal_ = release.withdrawal;
        withdrawalFile_ = file("withdrawal.json", sim::text(withdrawal_));
        withdrawalHash_ = release.withdrawalHash;
    }

    // Extra words go after the fixed options, so a test can add --confirm or --verbose without
    // repeating the hashes. The passphrase line is handed over on each call, but only calls with
    // "--passphrase-fd 3" name a descriptor for it.
    test::ProcessResult payout(const std::string& step, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"payout",          step,          "--request",    payoutFile_,
                                         "--contract-hash", contractHash_, "--terms-hash", termsHash_,
                                         "--payout-hash",   payoutHash_};
        args.insert(args.end(), more.begin(), more.end());
        return cli(args, kPassphrase + "\n");
    }
    // Works as payout() does, but what the user vouches for here is the address, the fee limit and
    // the request hash, not the contract and its terms.
    test::ProcessResult withdrawal(const std::string& step, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"withdrawal",     step,           "--request",   withdrawalFile_,
                                         "--address",      address_,       "--fee-limit", feeLimit_,
                                         "--request-hash", withdrawalHash_};
        args.insert(args.end(), more.begin(), more.end());
        return cli(args, kPassphrase + "\n");
    }

    // Null until createSeller has run, so a test without a seller must not dereference it.
    std::unique_ptr<sim::PayoutSimulator> payouts_;
    json::Value payout_;
    std::string payoutFile_, payoutHash_, contractHash_, termsHash_;
    json::Value withdrawal_;
    std::string withdrawalFile_, withdrawalHash_;
    std::string address_ = sim::kP2wshAddress;
    // Kept as text because both the command line and ProductionWithdrawalReview::parse take it
    // that way. The tests below show 1000 accepted, 999 refused and 10001 refused.
    std::string feeLimit_ = "1000";
};

TEST_F(PayoutCli, ReviewJsonIsOneDocumentOfTheReviewAndItsFigures) {
    createSeller(true);
    const std::string sellerKey = at(payouts_->contract(), "keys.seller").asString();
    const test::ProcessResult reviewed = payout("review", {"--json"});
    ASSERT_EQ(reviewed.exitCode, 0) << reviewed.err;
    const json::Value shown = json::parse(reviewed.out);  // the whole output, one document
    EXPECT_EQ(at(shown, "kind").asString(), "payout");
    EXPECT_EQ(at(shown, "review"),
              ProductionSpendReview::parse(sim::text(payout_), contractHash_, termsHash_, sim::kMarketKey,
                                           payoutHash_, sellerKey, "seller", sim::kOrigin)
                  .view());
    test::expectFigures(review::figures::RequestKind::payout, payout_, at(shown, "figures"));
    EXPECT_TRUE(at(shown, "timeLeftMs").isNull());

    const test::ProcessResult inspected = withdrawal("review", {"--json"});
    ASSERT_EQ(inspected.exitCode, 0) << inspected.err;
    const json::Value withdrawal = json::parse(inspected.out);
    EXPECT_EQ(at(withdrawal, "kind").asString(), "withdrawal");
    EXPECT_EQ(at(withdrawal, "review"),
              ProductionWithdrawalReview::parse(sim::text(withdrawal_), address_, withdrawalHash_, feeLimit_,
                                                sellerKey, "seller", sim::kOrigin)
                  .view());
    test::expectFigures(review::figures::RequestKind::withdrawal, withdrawal_, at(withdrawal, "figures"));
    EXPECT_TRUE(at(withdrawal, "timeLeftMs").isNull());

    // --json belongs to the review.
    const test::ProcessResult approved = payout("approve", {"--confirm", "--json", "--passphrase-fd", "3"});
    EXPECT_EQ(approved.exitCode, 2) << approved.err;
    EXPECT_TRUE(approved.out.empty());
}

TEST_F(PayoutCli, ReviewsAndSignsThePayoutThenTheWithdrawal) {
    createSeller(true);
    const std::string sellerKey = at(payouts_->contract(), "keys.seller").asString();

    const test::ProcessResult reviewed = payout("review");
    ASSERT_EQ(reviewed.exitCode, 0) << reviewed.err;
    const ProductionSpendReview review =
        ProductionSpendReview::parse(sim::text(payout_), contractHash_, termsHash_, sim::kMarketKey,
                                     payoutHash_, sellerKey, "seller", sim::kOrigin);
    EXPECT_EQ(reviewed.out, review::indentedForDisplay(review.view()) + "\n\n" +
                                review::figures::linesText(review::figures::payoutLines(payout_)));

    const test::ProcessResult approved = payout("approve", {"--confirm", "--passphrase-fd", "3"});
    ASSERT_EQ(approved.exitCode, 0) << approved.err;
    const json::Value signed_ = json::parse(approved.out);
    EXPECT_EQ(approved.out,
              json::compact(review.sign(payouts_->order().party("seller").privateKey, true, true)) + "\n");
    EXPECT_EQ(at(signed_, "signerPublicKey").asString(), sellerKey);
    // Deterministic: a second signature is the same text.
    EXPECT_EQ(payout("approve", {"--confirm", "--passphrase-fd", "3"}).out, approved.out);

    const test::ProcessResult inspected = withdrawal("review");
    ASSERT_EQ(inspected.exitCode, 0) << inspected.err;
    const ProductionWithdrawalReview withdrawalReview = ProductionWithdrawalReview::parse(
        sim::text(withdrawal_), address_, withdrawalHash_, feeLimit_, sellerKey, "seller", sim::kOrigin);
    EXPECT_EQ(inspected.out, review::indentedForDisplay(withdrawalReview.view()) + "\n\n" +
                                 review::figures::linesText(review::figures::withdrawalLines(withdrawal_)));

    const test::ProcessResult withdrawn = withdrawal("approve", {"--confirm", "--passphrase-fd", "3"});
    ASSERT_EQ(withdrawn.exitCode, 0) << withdrawn.err;
    EXPECT_EQ(withdrawn.out,
              json::compact(withdrawalReview.sign(payouts_->order().party("seller").privateKey, true, true)) +
                  "\n");
}

// `payout review` prints a request's texts as JSON values under their keys,
// its own figures after them: for each hostile text, no printed line starts
// like its fake line and no invisible character is printed raw.
TEST_F(PayoutCli, RequestTextsCannotDrawTheSignersLines) {
    std::string backup;
    ASSERT_NO_FATAL_FAILURE(createIdentity(kPassphrase, true, backup));
    std::string passphrase = kPassphrase;
    const ProductionIdentity identity =
        ProductionIdentity::restore(backup, SecretBytes::takeString(passphrase), sim::testSettings("seller"));
    for (const test::HostileText& c : test::hostileTexts()) {
        SCOPED_TRACE(c.name);
        const sim::TransferSimulator hostile =
            test::hostileOrder(c, test::nowMs(), "seller", identity.privateKey());
        const json::Value request = hostile.spendRequest(c.decision());
        const test::ProcessResult reviewed = cli(
            {"payout", "review", "--request", file("hostile.json", sim::text(request)), "--contract-hash",
             at(hostile.contract(), "contractHash").asString(), "--terms-hash",
             at(request, "authorization.terms.fundingTermsHash").asString(), "--payout-hash",
             at(request, "requestHash").asString()},
            kPassphrase + "\n");
        ASSERT_EQ(reviewed.exitCode, 0) << reviewed.err;
        test::expectSetApartInOutput(reviewed.out, c);
    }
}

TEST_F(PayoutCli, RefusalsPrintTheStepsSentence) {
    createSeller(false);
    // Recovery not verified on this device: the session refuses to sign.
    expectRefused(payout("approve", {"--confirm", "--passphrase-fd", "3"}), kPayoutSigningFailed);
    expectRefused(withdrawal("approve", {"--confirm", "--passphrase-fd", "3"}), kWithdrawalSigningFailed);
    // The plain sentence hides the cause; --verbose shows that it is the unverified recovery and
    // not a wrong hash.
    EXPECT_EQ(payout("approve", {"--confirm", "--passphrase-fd", "3", "--verbose"}).err,
              "Payout signing stopped. Review the current request again. "
              "(Verify production recovery before payout signing.)\n");

    // Without confirmation nothing is unlocked or signed.
    expectRefused(payout("approve"), kPayoutSigningFailed);
    expectRefused(withdrawal("approve"), kWithdrawalSigningFailed);

    // Inputs are taken exactly as given.
    payoutHash_ += " ";
    // The space stays in payoutHash_ until the test ends. The calls after the next one are
    // withdrawals, which do not use it.
    expectRefused(payout("review"), kPayoutReviewFailed);
    EXPECT_EQ(payout("review", {"--verbose"}).err,
              "Payout request could not be reviewed. Check all independent hashes, keys, origin and outputs. "
              "(Production payout mismatch.)\n");
    // A well-formed address, but not the one the withdrawal was made for.
    address_ = sim::kP2wpkhAddress;
    expectRefused(withdrawal("review"), kWithdrawalReviewFailed);
    // The right address is put back first, so the two refusals that follow can come only from the
    // fee limit.
    address_ = sim::kP2wshAddress;
    feeLimit_ = "999";
    expectRefused(withdrawal("review"), kWithdrawalReviewFailed);
    // Far above the accepted 1000 and still refused: the limit has an upper bound of its own, so a
    // larger number is not simply more permissive.
    feeLimit_ = "10001";
    expectRefused(withdrawal("review"), kWithdrawalReviewFailed);
}

TEST_F(PayoutCli, AddressScriptAndUsage) {
    // createSeller has not been called, so this also shows that address-script needs no identity.
    const test::ProcessResult script = cli({"address-script", sim::kP2wpkhAddress});
    EXPECT_EQ(script.exitCode, 0) << script.err;
    EXPECT_EQ(script.out, std::string(sim::kP2wpkhAddressScript) + "\n");
    EXPECT_EQ(cli({"address-script", sim::kP2wshAddress}).out, std::string(sim::kP2wshAddressScript) + "\n");
    // Bech32 itself allows an address written wholly in upper case; this command accepts lower
    // case only.
    expectRefused(cli({"address-script", "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4"}),
                  "Not a lowercase bech32 mainnet segwit version 0 address.\n");

    // No identity in the store: a review cannot name the signer.
    const std::string request = file("payout.json", "{}");
    expectRefused(cli({"payout", "review", "--request", request, "--contract-hash", std::string(64, 'a'),
                       "--terms-hash", std::string(64, 'a'), "--payout-hash", std::string(64, 'a')}),
                  kPayoutReviewFailed);

    // The rows are, in order: no address, two addresses, no payout hash, an unknown step, no
    // request hash, and a request file that does not exist. The last shows that an unreadable file
    // counts as a usage error too.
    const std::vector<std::vector<std::string>> usage = {
        {"address-script"},
        {"address-script", sim::kP2wpkhAddress, sim::kP2wshAddress},
        {"payout", "review", "--request", request, "--contract-hash", "x", "--terms-hash", "x"},
        {"payout", "sign", "--request", request, "--contract-hash", "x", "--terms-hash", "x", "--payout-hash",
         "x"},
        {"withdrawal", "review", "--request", request, "--address", "x", "--fee-limit", "1"},
        {"withdrawal", "review", "--request", (dir_ / "missing.json").string(), "--address", "x",
         "--fee-limit", "1", "--request-hash", "x"},
    };
    for (const auto& args : usage) {
        const test::ProcessResult r = cli(args);
        // The word count tells apart rows that begin with the same command: the two payout rows
        // have 8 and 10 words, the two address-script rows 1 and 3.
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args.size() << " words: " << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace qiv
