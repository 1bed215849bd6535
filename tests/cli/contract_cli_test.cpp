// End-to-end tests of `vellum-cli contract` and `vellum-cli funding` on the
// real store (a fresh data folder per test, the Secret Service of the test
// session), with simulator documents valid at the time of the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "identity/production_identity.h"
#include "protocol/json.h"
#include "protocol/production_funding.h"
#include "review/review_figures.h"
#include "support/cli_fixture.h"
#include "support/order_simulator.h"
#include "support/review_json_checks.h"

namespace qiv {
namespace {

using sim::at;
using test::expectRefused;

const std::string kPassphrase = "a passphrase of the contract test";

// These sentences are compared with the program's error output, so a change of wording there has
// to be made here too. With --verbose the same sentence is followed by the reason in parentheses,
// before the line break.
constexpr const char* kReviewFailed =
    "Request could not be reviewed. Check the independently copied hash, role, origin, keys and expiry.\n";
constexpr const char* kApprovalFailed = "Approval stopped. Review the current request again.\n";
constexpr const char* kFundingReviewFailed =
    "Funding request could not be reviewed. Check the independent hashes, keys, origin and expiry.\n";
constexpr const char* kFundingApprovalFailed =
    "Funding approval stopped. Review the current request again.\n";

// Keeps one request of each kind with its hashes as fields. The contract() and funding() helpers
// read those fields at each call, so a test changes a field to send a wrong hash or another file.
class ContractCli : public test::CliTest {
protected:
    ContractCli() : CliTest("contract-cli") {}

    // Creates the seller's identity in this test's store and makes the
    // simulator's seller that identity; `verify` also verifies its recovery.
    void createSeller(bool verify) {
        std::string backup;
        // The backup text is the link between the program's store and this process: restoring it
        // below yields the same identity, and so the private key that the simulator needs.
        ASSERT_NO_FATAL_FAILURE(createIdentity(kPassphrase, verify, backup));
        // takeString gets a copy of its own, since kPassphrase is const and is needed again for
        // each later command.
        std::string passphrase = kPassphrase;
        const ProductionIdentity identity = ProductionIdentity::restore(
            backup, SecretBytes::takeString(passphrase), sim::testSettings("seller"));
        // This must come before documents() is read. The hashes, challenges and request files
        // taken afterwards then all belong to the stored identity; taken earlier, they would
        // describe the simulator's previous seller.
        simulator_.setParty("seller", identity.privateKey());
        documents_ = simulator_.documents();
        contractHash_ = at(documents_.contract, "contractHash").asString();
        termsHash_ = at(documents_.terms, "fundingTermsHash").asString();
        contractFile_ = file("contract.json", sim::text(simulator_.contractRequest("seller")));
        fundingFile_ =
            file("funding.json", sim::text(sim::OrderSimulator::fundingRequest(documents_, "seller")));
    }

    // Runs one step with the current request file and hash, adding the extra options at the end.
    // The passphrase line is handed over on each call, even for steps that don't ask for it, so a
    // refusal can't be put down to missing input.
    test::ProcessResult contract(const std::string& step, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"contract",        step,         "--request", contractFile_,
                                         "--contract-hash", contractHash_};
        args.insert(args.end(), more.begin(), more.end());
        return cli(args, kPassphrase + "\n");
    }
    // The funding counterpart of contract(). It passes the contract hash as well as the terms
    // hash, so changing contractHash_ affects both commands.
    test::ProcessResult funding(const std::string& step, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"funding",         step,          "--request",    fundingFile_,
                                         "--contract-hash", contractHash_, "--terms-hash", termsHash_};
        args.insert(args.end(), more.begin(), more.end());
        return cli(args, kPassphrase + "\n");
    }

    // Started from the current time, so that the documents are still within their validity when
    // the program checks them against the real clock.
    sim::OrderSimulator simulator_{test::nowMs()};
    sim::OrderDocuments documents_;
    std::string contractHash_;
    std::string termsHash_;
    std::string contractFile_;
    std::string fundingFile_;
};

TEST_F(ContractCli, ReviewJsonIsOneDocumentOfTheReviewAndItsFigures) {
    createSeller(true);
    const auto reviewJson = [&](const std::string& kind, const test::ProcessResult& reviewed,
                                const json::Value& request, const json::Value& view, std::int64_t before) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(reviewed.exitCode, 0) << reviewed.err;
        const json::Value shown = json::parse(reviewed.out);  // the whole output, one document
        EXPECT_EQ(at(shown, "kind").asString(), kind);
        EXPECT_EQ(at(shown, "review"), view);
        test::expectFigures(kind == "contract" ? review::figures::RequestKind::contract
                                               : review::figures::RequestKind::funding,
                            request, at(shown, "figures"));
        test::expectTimeLeft(at(shown, "timeLeftMs"), at(request, "challenge.expiresAt").asInteger(), before,
                             test::nowMs());
    };
    std::int64_t before = test::nowMs();
    reviewJson("contract", contract("review", {"--json"}), simulator_.contractRequest("seller"),
               documents_.contract, before);
    before = test::nowMs();
    reviewJson("funding", funding("review", {"--json"}),
               sim::OrderSimulator::fundingRequest(documents_, "seller"), documents_.terms, before);
}

TEST_F(ContractCli, ReviewsAndApprovesTheContractThenConsentsToFunding) {
    createSeller(true);
    const sim::Party& seller = simulator_.party("seller");

    const test::ProcessResult reviewed = contract("review");
    ASSERT_EQ(reviewed.exitCode, 0) << reviewed.err;
    // The review, its figures, and the time left, which follows the clock.
    const auto expectReview = [](const std::string& out, const std::string& review,
                                 const json::Value& contract) {
        const std::string fixed =
            review + "\n\n" + review::figures::linesText(review::figures::contractLines(contract));
        EXPECT_EQ(out.substr(0, fixed.size()), fixed);
        EXPECT_EQ(out.substr(fixed.size(), 24), "This request expires in ") << out.substr(fixed.size());
        EXPECT_EQ(out.back(), '\n');
    };
    expectReview(reviewed.out, json::indented(documents_.contract), documents_.contract);

    const test::ProcessResult approved = contract("approve", {"--confirm", "--passphrase-fd", "3"});
    ASSERT_EQ(approved.exitCode, 0) << approved.err;
    ASSERT_EQ(approved.out.back(), '\n');
    const json::Value approval = json::parse(approved.out);
    EXPECT_EQ(json::compact(approval) + "\n", approved.out);
    EXPECT_EQ(at(approval, "challenge"), at(documents_.contractChallenges, "seller"));
    EXPECT_NO_THROW(ProductionFundingReview::verify(
        seller.publicKey, sim::contractMessageHash(at(approval, "challenge")), at(approval, "signature")));

    const test::ProcessResult terms = funding("review");
    ASSERT_EQ(terms.exitCode, 0) << terms.err;
    expectReview(terms.out, json::indented(documents_.terms), documents_.contract);

    const test::ProcessResult consented = funding("approve", {"--confirm", "--passphrase-fd", "3"});
    ASSERT_EQ(consented.exitCode, 0) << consented.err;
    const json::Value consent = json::parse(consented.out);
    EXPECT_EQ(json::compact(consent) + "\n", consented.out);
    EXPECT_EQ(at(consent, "challenge"), at(documents_.fundingChallenges, "seller"));
    EXPECT_NO_THROW(ProductionFundingReview::verify(
        seller.publicKey, sim::fundingMessageHash(at(consent, "challenge")), at(consent, "signature")));
}

TEST_F(ContractCli, RefusalsPrintTheStepsSentence) {
    // The identity is stored but its recovery isn't verified. That blocks approval only: the
    // contract review further down succeeds in this same state.
    createSeller(false);
    // Recovery not verified on this device: the session refuses to sign.
    expectRefused(contract("approve", {"--confirm", "--passphrase-fd", "3"}), kApprovalFailed);
    expectRefused(funding("approve", {"--confirm", "--passphrase-fd", "3"}), kFundingApprovalFailed);
    const test::ProcessResult detailed =
        contract("approve", {"--confirm", "--passphrase-fd", "3", "--verbose"});
    EXPECT_EQ(
        detailed.err,
        "Approval stopped. Review the current request again. (Verify production recovery before signing.)\n");

    // Without confirmation nothing is unlocked or signed.
    expectRefused(contract("approve"), kApprovalFailed);
    expectRefused(funding("approve"), kFundingApprovalFailed);

    // The hashes are taken exactly as given.
    const std::string hash = contractHash_;
    // One trailing space is enough for a refusal, as the hash isn't trimmed. Both commands take
    // this field, so both must refuse.
    contractHash_ = hash + " ";
    expectRefused(contract("review"), kReviewFailed);
    expectRefused(funding("review"), kFundingReviewFailed);
    contractHash_ = hash;
    // With the hash restored the same request passes, which shows that the space alone caused the
    // two refusals above.
    const test::ProcessResult verbose = contract("review", {"--verbose"});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    // The contract hash is right again, so only the terms hash is wrong here, and the detail in
    // parentheses names the funding consent.
    termsHash_ = std::string(64, 'a');
    const test::ProcessResult wrongTerms = funding("review", {"--verbose"});
    EXPECT_EQ(wrongTerms.err,
              "Funding request could not be reviewed. Check the independent hashes, keys, origin and expiry. "
              "(Production funding consent mismatch.)\n");

    // A request of another seller.
    const sim::OrderSimulator stranger(simulator_.now());
    contractFile_ = file("other.json", sim::text(stranger.contractRequest("seller")));
    contractHash_ = at(stranger.contract(), "contractHash").asString();
    expectRefused(contract("review"), kReviewFailed);
}

TEST_F(ContractCli, ReviewNeedsAStoredIdentityAndUsageErrorsExitWithTwo) {
    // createSeller isn't called, so the store has no identity, and the fields are filled in
    // directly. The request matches its hash; it is refused with the review sentence rather than
    // as a usage error.
    contractFile_ = file("contract.json", sim::text(simulator_.contractRequest("seller")));
    contractHash_ = at(simulator_.contract(), "contractHash").asString();
    expectRefused(contract("review"), kReviewFailed);

    // In order: no step, an unknown step, no request, no contract hash, a request file that
    // doesn't exist, and funding without its terms hash. The missing file thus counts as wrong
    // usage, not as a failed review.
    const std::vector<std::vector<std::string>> usage = {
        {"contract"},
        {"contract", "sign", "--request", contractFile_, "--contract-hash", contractHash_},
        {"contract", "review", "--contract-hash", contractHash_},
        {"contract", "review", "--request", contractFile_},
        {"contract", "review", "--request", (dir_ / "missing.json").string(), "--contract-hash",
         contractHash_},
        {"funding", "review", "--request", contractFile_, "--contract-hash", contractHash_},
    };
    for (const auto& args : usage) {
        const test::ProcessResult r = cli(args);
        EXPECT_EQ(r.exitCode, 2) << args.size() << " words: " << r.err;
        // Standard output stays empty on wrong usage, so a caller reading it never takes an error
        // text for a result.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace qiv
