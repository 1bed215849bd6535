// vellum-cli practice, end to end: no input, no stored identity, nothing
// written to the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "practice/practice_order.h"
#include "protocol/json.h"
#include "support/cli_fixture.h"
#include "support/order_simulator.h"

namespace qiv {
namespace {

class PracticeCli : public test::CliTest {
protected:
    PracticeCli() : CliTest("practice") {}
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(PracticeCli, PrintsEachPracticeRequestItsReviewAndItsApproval) {
    const test::ProcessResult all = cli({"practice"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.err, "");
    const std::vector<std::string> lines = linesOf(all.out);
    const std::vector<std::string>& kinds = practice::practiceKinds();
    ASSERT_EQ(lines.size(), kinds.size() * 8);

    const std::string role = json::parse(lines[2]).find("role")->asString();
    const practice::PracticeSigner signer(sim::testSettings(role));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i]);
        const std::vector<std::string> block(lines.begin() + i * 8, lines.begin() + i * 8 + 8);
        EXPECT_EQ(block[0], practice::kPracticeMark);
        EXPECT_EQ(block[1], "Practice request (" + practice::kindLabel(kinds[i]) + "):");
        EXPECT_EQ(json::parse(block[2]), json::parse(practice::practiceEnvelope(role, kinds[i])));
        EXPECT_EQ(block[3], "Review:");
        const json::Value review = json::parse(block[4]);
        EXPECT_EQ(review.find("kind")->asString(), kinds[i]);
        EXPECT_EQ(review.find("origin")->asString(), practice::kPracticeOrigin);
        EXPECT_EQ(block[5], "Practice approval:");
        // Deterministic signatures at the practice time: the approval is the
        // one the practice identity signs here.
        EXPECT_EQ(json::parse(block[6]), signer.approve(signer.review(kinds[i])));
        EXPECT_EQ(block[7], "");
    }

    // One kind by its name; the payout is asked for as "payout".
    const test::ProcessResult payout = cli({"practice", "payout"});
    ASSERT_EQ(payout.exitCode, 0) << payout.err;
    EXPECT_EQ(linesOf(payout.out), std::vector<std::string>(lines.begin() + 24, lines.begin() + 32));

    // No identity was stored, and nothing else either.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "data"));
}

TEST_F(PracticeCli, RefusesAnUnknownKindOrMoreThanOne) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"practice", "spend"},
                                                 {"practice", "resolution"},
                                                 {"practice", "connect", "contract"}}) {
        const test::ProcessResult r = cli(args);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("see --help"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace qiv
