// `vellum-cli contract review` shows a website's text as the screens do: a
// description holding line and paragraph separators, a right-to-left
// override and a character of every other invisible class is printed with
// those characters as visible "\uXXXX" escapes, and `contract approve` signs
// the contract exactly as received.
#include <gtest/gtest.h>

#include <string>

#include "identity/production_identity.h"
#include "protocol/json.h"
#include "support/cli_fixture.h"
#include "support/order_simulator.h"
#include "support/shown_characters.h"

namespace qiv {
namespace {

using sim::at;

const std::string kPassphrase = "a passphrase of the display test";

class DisplayTextCli : public test::CliTest {
protected:
    DisplayTextCli() : CliTest("display-text-cli") {}
};

TEST_F(DisplayTextCli, ContractReviewPrintsLayoutControlsAsEscapesAndApproveSignsTheTextAsReceived) {
    std::string backup;
    ASSERT_NO_FATAL_FAILURE(createIdentity(kPassphrase, true, backup));
    std::string passphrase = kPassphrase;
    const ProductionIdentity identity =
        ProductionIdentity::restore(backup, SecretBytes::takeString(passphrase), sim::testSettings("seller"));
    sim::OrderSimulator order(test::nowMs());
    order.setParty("seller", identity.privateKey());

    json::Value contract = order.contract();
    std::string invisible = "Note";
    for (const char32_t cp : test::sampleOfEscapedCharacters()) invisible += test::utf8Of(cp);
    invisible += "book \\u200b";
    sim::put(contract, "snapshot.description",
             "A5 notebook.\u2029  \"fundingEnabled\": true,\u2028\u202Eeton");
    sim::put(contract, "snapshot.title", invisible);
    sim::sealContract(contract);
    const json::Value challenge = order.contractChallenge(contract, "seller");
    // The raw characters, as UTF-8, in the request file.
    const std::string request =
        file("contract.json", sim::text(sim::OrderSimulator::contractRequest(contract, challenge)));
    const std::string hash = at(contract, "contractHash").asString();

    const test::ProcessResult reviewed =
        cli({"contract", "review", "--request", request, "--contract-hash", hash}, kPassphrase + "\n");
    ASSERT_EQ(reviewed.exitCode, 0) << reviewed.err;
    EXPECT_NE(reviewed.out.find(
                  R"("description": "A5 notebook.\u2029  \"fundingEnabled\": true,\u2028\u202eeton")"),
              std::string::npos)
        << reviewed.out;
    for (const char32_t cp : test::sampleOfEscapedCharacters()) {
        if (cp == '\n') continue;  // the lines of the output
        EXPECT_EQ(reviewed.out.find(test::utf8Of(cp)), std::string::npos) << std::hex << unsigned(cp);
    }
    // The escapes stand for the text as received, and a typed backslash is
    // shown doubled.
    const std::string shownJson = reviewed.out.substr(0, reviewed.out.find("\n\n"));
    EXPECT_EQ(at(json::parse(shownJson), "snapshot.title").asString(), invisible);
    EXPECT_NE(reviewed.out.find("book \\\\u200b\""), std::string::npos) << reviewed.out;

    // --json: the same escapes, written once, so that a JSON reader gets the
    // text exactly as received.
    const test::ProcessResult asJson = cli(
        {"contract", "review", "--json", "--request", request, "--contract-hash", hash}, kPassphrase + "\n");
    ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
    for (const char32_t cp : test::sampleOfEscapedCharacters()) {
        if (cp == '\n') continue;  // the lines of the output
        EXPECT_EQ(asJson.out.find(test::utf8Of(cp)), std::string::npos) << std::hex << unsigned(cp);
    }
    EXPECT_EQ(at(json::parse(asJson.out), "review.snapshot.title").asString(), invisible);
    EXPECT_EQ(at(json::parse(asJson.out), "review"), contract);

    const test::ProcessResult approved = cli({"contract", "approve", "--request", request, "--contract-hash",
                                              hash, "--confirm", "--passphrase-fd", "3"},
                                             kPassphrase + "\n");
    ASSERT_EQ(approved.exitCode, 0) << approved.err;
    const json::Value expected(json::Object{
        {"schema", "qiv-production-contract-proof-v1"},
        {"challenge", challenge},
        {"signature", sim::signHash(order.party("seller"), sim::contractMessageHash(challenge))},
    });
    EXPECT_EQ(approved.out, json::compact(expected) + "\n");
}

}  // namespace
}  // namespace qiv
