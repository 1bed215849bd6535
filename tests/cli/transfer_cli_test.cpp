// End-to-end tests of `vellum-cli transfer-code`, `review` and `approve` on
// the real store (a fresh data folder for the suite, the Secret Service of
// the test session), for the role this vellum-cli was built for, with
// simulator envelopes of every kind valid at the time of the test. The
// expected approvals come from the same identity in an in-process session:
// signatures are deterministic.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "review/refusal_causes.h"
#include "review/review_figures.h"
#include "review/transfer_lines.h"
#include "special_paths.h"
#include "support/cli_fixture.h"
#include "support/hostile_texts.h"
#include "support/review_json_checks.h"
#include "support/transfer_simulator.h"
#include "transfer/production_transfer.h"
#include "transfer/public_transfer.h"

namespace qiv {
namespace {

using sim::at;
namespace text = review::transfer_text;

using test::nowMs;

class TransferCli : public testing::Test {
protected:
    // The compiled role, an identity of that role restored into a fresh
    // store, and an order naming it, valid from now for several minutes.
    static void SetUpTestSuite() {
        // Comes first because cli() and file() both dereference dir_.
        dir_ = new std::filesystem::path(test::freshCliFolder("transfer-cli-" + std::to_string(::getpid())));

        const test::ProcessResult info = cli({"build-info"});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        // The role is taken from the program and not fixed here, so the same tests serve whichever
        // role it was built for.
        role_ = new std::string(at(json::parse(info.out), "role").asString());
        signer_ = new sim::TestSigner(sim::testSettings(*role_));
        // The order carries the signer's key and starts at the current time, because the program
        // judges the requests by its own clock.
        order_ = new sim::TransferSimulator(*role_, signer_->privateKey(), nowMs());

        // Puts the key of signer_ into the store. Without this step the program would have no
        // identity to review or approve with.
        const test::ProcessResult restored =
            cli({"identity", "restore", file("backup.json", signer_->backup()), "--passphrase-fd", "3"});
        ASSERT_EQ(restored.exitCode, 0) << restored.err;
    }
    static void TearDownTestSuite() {
        // The folder goes first, while dir_ still points to its path. The objects are then deleted
        // in the reverse of the order they were made; deleting a null pointer does nothing, so a
        // setup that stopped early is cleared up as well.
        std::filesystem::remove_all(*dir_);
        delete order_;
        delete signer_;
        delete role_;
        delete dir_;
    }

    static test::ProcessResult cli(const std::vector<std::string>& args, const std::string& input = "") {
        return test::runCli(*dir_, args, std::string(sim::kTestPassphrase) + "\n", input);
    }
    static std::string file(const std::string& name, const std::string& content) {
        return test::writeFile(*dir_, name, content);
    }
    static std::string contentOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    static test::ProcessResult run(const std::string& command, const std::string& path,
                                   std::vector<std::string> more = {}) {
        std::vector<std::string> args = {command, path, "--passphrase-fd", "3"};
        args.insert(args.end(), more.begin(), more.end());
        return cli(args);
    }
    // The fixed sentence, and the cause line after it when there is one.
    static void expectRefused(const test::ProcessResult& r, const std::string& sentence,
                              const std::string& cause = {}) {
        test::expectRefused(r, sentence + "\n" + (cause.empty() ? std::string() : cause + "\n"));
    }

    // The transfer the signer would review, in-process.
    static ProductionTransfer inProcess(const json::Value& envelope) {
        return ProductionTransfer::parse(sim::text(envelope), signer_->session(), nowMs());
    }

    // These are static so that the restore runs once for the suite and not for each test. The
    // folder is shared too, file names included: contract.json is written by three of the tests.
    static inline std::filesystem::path* dir_ = nullptr;
    static inline std::string* role_ = nullptr;
    static inline sim::TestSigner* signer_ = nullptr;
    static inline sim::TransferSimulator* order_ = nullptr;
};

TEST_F(TransferCli, ReviewsAndApprovesEveryKind) {
    const BuildSettings settings = sim::testSettings(*role_);
    for (const char* kind : {"connect", "contract", "funding", "spend", "withdrawal"}) {
        SCOPED_TRACE(kind);
        const json::Value envelope = order_->envelope(order_->request(kind));
        const std::string request = file(std::string(kind) + ".json", sim::text(envelope));
        const ProductionTransfer transfer = inProcess(envelope);

        const test::ProcessResult reviewed = run("review", request);
        ASSERT_EQ(reviewed.exitCode, 0) << reviewed.err;
        json::Array lines;
        for (const std::string& line : text::detailLines(transfer)) lines.emplace_back(line);
        // The figures end, for a request with an approval window, in its time
        // left, which follows the clock; the rest is exact.
        json::Value shown = json::parse(reviewed.out);
        json::Array checks = shown.find("figures")->asArray();
        const bool windowed = review::figures::approvalWindow(transfer.request()).has_value();
        if (windowed) {
            ASSERT_FALSE(checks.empty());
            EXPECT_EQ(checks.back().asString().rfind("This request expires in ", 0), 0U)
                << checks.back().asString();
            checks.pop_back();
        }
        json::Array expectedChecks;
        for (const review::figures::FigureLine& line : review::figures::transferLines(transfer))
            expectedChecks.emplace_back(line.text);
        EXPECT_EQ(json::Value(checks), json::Value(expectedChecks));
        shown.erase("figures");
        EXPECT_EQ(json::compact(shown) + "\n",
                  json::compact(json::Object{{"kind", kind},
                                             {"code", transfer.code()},
                                             {"action", transfer.action()},
                                             {"title", text::shownTitle(transfer)},
                                             {"orderId", order_->order().listing().orderId},
                                             {"role", *role_},
                                             {"origin", sim::kOrigin},
                                             {"terms", text::shownTerms(transfer)},
                                             {"lines", lines}}) +
                      "\n");

        // --json: one document, every text as received, the figures by kind.
        const std::int64_t before = nowMs();
        const test::ProcessResult asJson = run("review", request, {"--json"});
        ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
        json::Value document = json::parse(asJson.out);
        for (const char* member : {"kind", "code", "action", "orderId", "role", "origin"})
            EXPECT_EQ(at(document, member), at(shown, member)) << member;
        EXPECT_EQ(at(document, "title").asString(), transfer.title());
        EXPECT_EQ(at(document, "terms").asString(), transfer.terms());
        EXPECT_EQ(at(document, "lines"), json::Value(lines));  // no text here needs an escape
        if (const std::optional<review::figures::FiguredRequest> figured =
                review::figures::figuredRequest(transfer)) {
            test::expectFigures(figured->kind, *figured->request, at(document, "figures"));
        } else {
            EXPECT_TRUE(at(document, "figures").isNull());
        }
        if (windowed) {
            test::expectTimeLeft(at(document, "timeLeftMs"),
                                 review::figures::approvalWindow(transfer.request())->expiresAt, before,
                                 nowMs());
        } else {
            EXPECT_TRUE(at(document, "timeLeftMs").isNull());
        }

        const json::Value approval = transfer.approve(signer_->session(), nowMs());
        const test::ProcessResult approved = run("approve", request, {"--code", transfer.code()});
        ASSERT_EQ(approved.exitCode, 0) << approved.err;
        EXPECT_EQ(approved.out, json::compact(approval) + "\n");

        const std::string out = (*dir_ / (std::string(kind) + "-approval.json")).string();
        const test::ProcessResult saved = run("approve", request, {"--code", transfer.code(), "--out", out});
        ASSERT_EQ(saved.exitCode, 0) << saved.err;
        EXPECT_EQ(saved.out, std::string(text::kSaved) + "\n");
        EXPECT_EQ(contentOf(out), json::compact(approval));

        const test::ProcessResult linked =
            run("approve", request, {"--code", transfer.code(), "--return-link"});
        ASSERT_EQ(linked.exitCode, 0) << linked.err;
        const json::Value returned = order_->returnEnvelope(approval, transfer.partyId());
        EXPECT_EQ(linked.out, DesktopPublicTransfer::returnUri(json::compact(returned), settings) + "\n");
    }
}

// vellum-cli prints a request's texts as JSON values under their keys: for
// each hostile text, no printed line starts like its fake line, no
// invisible character is printed raw (--json included), and the approval is
// the one the request makes in-process.
TEST_F(TransferCli, RequestTextsCannotDrawTheSignersLines) {
    for (const test::HostileText& c : test::hostileTexts()) {
        SCOPED_TRACE(c.name);
        const sim::TransferSimulator hostile = test::hostileOrder(c, nowMs(), *role_, signer_->privateKey());
        const json::Value envelope = hostile.envelope(hostile.spendRequest(c.decision()));
        const std::string request = file("hostile.json", sim::text(envelope));
        for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"--json"}}) {
            const test::ProcessResult reviewed = run("review", request, more);
            ASSERT_EQ(reviewed.exitCode, 0) << reviewed.err;
            test::expectSetApartInOutput(reviewed.out, c);
        }
        const ProductionTransfer transfer = inProcess(envelope);
        const test::ProcessResult approved = run("approve", request, {"--code", transfer.code()});
        ASSERT_EQ(approved.exitCode, 0) << approved.err;
        EXPECT_EQ(approved.out, json::compact(transfer.approve(signer_->session(), nowMs())) + "\n");
    }
}

TEST_F(TransferCli, RefusesWithTheGuidedPanelsSentences) {
    const json::Value contract = order_->envelope(order_->contractRequest());
    const std::string request = file("contract.json", sim::text(contract));
    const std::string code = inProcess(contract).code();

    // The file is read as the open dialog reads it.
    std::string large = sim::text(contract);
    large.resize(100001, ' ');
    json::Value fifth = contract;
    sim::put(fifth, "extra", 1);
    // A request for the other party's signer.
    const std::string other = *role_ == "seller" ? "buyer" : "seller";
    json::Value others = contract;
    sim::put(others, "role", other);
    const std::pair<std::string, std::string> files[] = {
        {file("large.json", large), review::refusal::kTooLarge},
        {file("fifth.json", sim::text(fifth)), review::refusal::kNotRequest},
        {file("text.txt", "not a request"), review::refusal::kNotJson},
        {file("other-role.json", sim::text(others)),
         "This request is for the " + other + "'s signer; this is the " + *role_ +
             "'s signer. Open it in the signer of that role."},
        {(*dir_ / "missing.json").string(), review::refusal::kUnreadable},
    };
    for (const auto& [path, cause] : files) {
        SCOPED_TRACE(path);
        expectRefused(run("review", path), text::kOpenFailed, cause);
        expectRefused(run("approve", path, {"--code", code}), text::kOpenFailed, cause);
    }
    std::string exact = sim::text(contract);
    exact.resize(100000, ' ');
    EXPECT_EQ(run("review", file("exact.json", exact)).exitCode, 0);

    // A dispute resolution is never reviewed.
    const std::string resolution =
        file("resolution.json", sim::text(order_->envelope(order_->resolutionRequest())));
    expectRefused(run("review", resolution), text::kReviewFailed, review::refusal::kResolution);
    expectRefused(run("approve", resolution, {"--code", code}), text::kReviewFailed,
                  review::refusal::kResolution);

    // The code must be the request's, exactly.
    std::string upper = code;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& wrong :
         {upper, code.substr(0, 14), code + " ", std::string("0000 0000 0000 0000")}) {
        if (wrong == code) continue;
        expectRefused(run("approve", request, {"--code", wrong}), text::kApprovalStopped);
    }
    EXPECT_EQ(run("approve", request).exitCode, 2);
    EXPECT_EQ(run("approve", request, {"--code", code, "--out", "x", "--return-link"}).exitCode, 2);
    EXPECT_EQ(cli({"review", "--passphrase-fd", "3"}).exitCode, 2);

    // A save that cannot write.
    expectRefused(run("approve", request, {"--code", code, "--out", (*dir_ / "no" / "such.json").string()}),
                  text::kSaveFailed);
#ifndef _WIN32
    // A folder that takes no new file: the old approval file is writable,
    // but it is never cut and rewritten in place; it stays whole.
    if (::geteuid() != 0) {
        const std::filesystem::path locked = *dir_ / "locked", old = locked / "approval.json";
        std::filesystem::create_directories(locked);
        std::ofstream(old, std::ios::binary) << "old approval";
        std::filesystem::permissions(locked,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        expectRefused(run("approve", request, {"--code", code, "--out", old.string()}), text::kSaveFailed);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
        EXPECT_EQ(contentOf(old.string()), "old approval");
        EXPECT_EQ(
            std::distance(std::filesystem::directory_iterator(locked), std::filesystem::directory_iterator()),
            1);
    }
#endif
}

// Requests are read and approvals saved under paths named in any script.
TEST_F(TransferCli, RequestsAndApprovalsInFoldersNamedInAnyScript) {
    const json::Value envelope = order_->envelope(order_->contractRequest());
    const ProductionTransfer transfer = inProcess(envelope);
    for (const std::string& name : test::kScriptFolderNames) {
        SCOPED_TRACE(name);
        const std::filesystem::path folder = *dir_ / test::fromUtf8(name);
        std::filesystem::create_directories(folder);
        // The name also holds a space, so the path has to survive as one argument.
        const std::filesystem::path request = folder / test::fromUtf8(name + " request.json");
        std::ofstream(request, std::ios::binary) << sim::text(envelope);
        const std::filesystem::path out = folder / test::fromUtf8(name + " approval.json");

        EXPECT_EQ(run("review", test::utf8(request)).exitCode, 0);
        const test::ProcessResult saved =
            run("approve", test::utf8(request), {"--code", transfer.code(), "--out", test::utf8(out)});
        ASSERT_EQ(saved.exitCode, 0) << saved.err;
        EXPECT_EQ(saved.out, std::string(text::kSaved) + "\n");
        std::ifstream in(out, std::ios::binary);
        // The extra parentheses round the first iterator keep the compiler from reading this line
        // as a function declaration.
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Approving again here, later than the program did, still gives an equal approval.
        EXPECT_EQ(json::parse(content), transfer.approve(signer_->session(), nowMs()));
    }
}

// A request or an output path that is not a regular file is refused at
// once; neither a FIFO without its other end nor an endless device blocks.
TEST_F(TransferCli, NonRegularFilesAreRefusedWithoutBlocking) {
    const json::Value envelope = order_->envelope(order_->contractRequest());
    const std::string request = file("contract.json", sim::text(envelope));
    const std::string code = inProcess(envelope).code();
    for (const auto& [what, path] : test::nonRegularFiles(*dir_)) {
        SCOPED_TRACE(what);
        expectRefused(run("review", path), text::kOpenFailed, review::refusal::kUnreadable);
        expectRefused(run("approve", request, {"--code", code, "--out", path}), text::kSaveFailed);
    }
}

TEST_F(TransferCli, AReturnLinkOverItsLimitIsRefused) {
    if (*role_ != "seller")
        GTEST_SKIP() << "only a seller's return carries the contract's profile identifier";
    // The seller's profile identifier travels in the return envelope; spaces
    // take three characters each in the link.
    json::Value request = order_->contractRequest();
    // As each space becomes three characters, 11000 of them take 33000 in the link. The profile is
    // changed before the request is sealed, because the request has to be consistent for
    // inProcess() to accept it.
    sim::put(request, "contract.snapshot.sellerProfileId", std::string(11000, ' '));
    sim::sealContractRequest(request);
    const json::Value envelope = order_->envelope(request);
    const std::string path = file("long-profile.json", sim::text(envelope));
    const std::string code = inProcess(envelope).code();
    expectRefused(run("approve", path, {"--code", code, "--return-link"}), text::kReturnFailed);
    // The same request and code succeed without the link, so the limit applies to the link and not
    // to the approval.
    EXPECT_EQ(run("approve", path, {"--code", code}).exitCode, 0);
}

TEST_F(TransferCli, PrintsTheTransferCode) {
    const json::Value envelope = order_->envelope(order_->spendRequest());
    // Computed from the envelope alone, without a session, just as the command is run without a
    // passphrase option.
    const std::string code = ProductionTransfer::codeOf(envelope);
    const test::ProcessResult printed = cli({"transfer-code", file("spend.json", sim::text(envelope))});
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_EQ(printed.out, code + "\n");
    // The envelope is rearranged and indented but must give the same code: the code depends on the
    // content and not on how the text is laid out.
    const test::ProcessResult fromInput = cli({"transfer-code"}, json::indented(sim::reversed(envelope)));
    EXPECT_EQ(fromInput.out, code + "\n");
    // Valid JSON that is no envelope and text that is no JSON get the same sentence.
    expectRefused(cli({"transfer-code", "-"}, "[1]"), "The input is not a transfer envelope.");
    expectRefused(cli({"transfer-code", "-"}, "{"), "The input is not a transfer envelope.");
}

}  // namespace
}  // namespace qiv
