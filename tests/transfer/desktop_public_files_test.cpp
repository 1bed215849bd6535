#include "transfer/desktop_public_files.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "protocol/errors.h"
#include "protocol/json.h"
#include "support/fake_public_files_platform.h"
#include "support/order_simulator.h"
#include "transfer/public_transfer.h"

namespace qiv {
namespace {

using Files = DesktopPublicFiles;

// What one invokeMethod reported.
struct Outcome {
    // Counted rather than flagged, so a reply that never came (0) and a reply given twice (2) both
    // fail a check for 1.
    int replies = 0;
    json::Value answer;
    std::string error;      // the failure's message, "" when none
    std::string errorKind;  // "format", "state", "argument" or "other"
};

// Tells the project's own error types apart by dynamic type. A plain std::runtime_error, such as
// the ones the tests plant in the fake platform, ends as "other".
std::string kindOf(const std::exception& e) {
    if (dynamic_cast<const FormatError*>(&e)) return "format";
    if (dynamic_cast<const StateError*>(&e)) return "state";
    if (dynamic_cast<const ArgumentError*>(&e)) return "argument";
    return "other";
}

// The envelope has its four keys, but the request inside is only a stub with the order id "x".
// Opening accepts it, so these tests do not depend on a complete connect request.
std::string requestText(const std::string& role = "seller") {
    return sim::text(json::Object{
        {"schema", "qiv-signer-transfer-v1"},
        {"origin", sim::kOrigin},
        {"role", role},
        {"request", json::Object{{"schema", "qiv-signer-connect-request-v1"}, {"orderId", "x"}}}});
}

const std::string kApproval =
    R"({"schema":"qiv-production-contract-proof-v1","challenge":{},"signature":"c2ln"})";

// The id may be any JSON value, so that one helper makes both the accepted forms (a string or
// null) and the refused one (a number).
std::string returnText(const json::Value& id) {
    return sim::text(json::Object{
        {"schema", "qiv-signer-return-v1"}, {"result", json::parse(kApproval)}, {"sellerId", id}});
}

json::Value content(const std::string& text) { return json::Object{{"content", text}}; }

class PublicFilesTest : public testing::Test {
protected:
    // Starts an operation; the outcome fills in when the service answers.
    Outcome& start(const std::string& operation, const json::Value& arguments = json::Value()) {
        // A deque keeps references to its elements valid when more are added at the end. The
        // callback below and the callers of start() hold such references while later operations
        // add their own outcomes.
        outcomes_.emplace_back();
        Outcome& outcome = outcomes_.back();
        files_.invokeMethod(operation, arguments, [&outcome](json::Value answer, std::exception_ptr failure) {
            ++outcome.replies;
            outcome.answer = std::move(answer);
            if (!failure) return;
            try {
                // Rethrowing is the way to get the message and the type back out of an
                // exception_ptr.
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                outcome.error = e.what();
                outcome.errorKind = kindOf(e);
            }
        });
        return outcome;
    }
    // An operation that must have answered at once.
    Outcome run(const std::string& operation, const json::Value& arguments = json::Value()) {
        // The outcome is returned as a copy, taken after the reply. The two checks below make
        // every use of run() also a check that the operation, refused or not, left the service
        // free.
        const Outcome& outcome = start(operation, arguments);
        EXPECT_EQ(outcome.replies, 1) << operation;
        EXPECT_FALSE(files_.busy()) << operation;
        return outcome;
    }

    // Must stay declared before files_, which is constructed with it: members are built in this
    // order and destroyed in reverse, so the platform outlives the service.
    test::FakePublicFilesPlatform platform_;
    Files files_{sim::testSettings("seller"), platform_};
    std::deque<Outcome> outcomes_;
};

TEST_F(PublicFilesTest, TakeIncomingAnswersNothingAtOnceEvenWhileBusy) {
    EXPECT_TRUE(run("takeIncoming").answer.isNull());
    platform_.holdDialogs = true;
    start("open");
    ASSERT_TRUE(files_.busy());
    // Any other operation started here would be refused with kBusy. This one is answered, and it
    // must not release the guard that the held open dialog still needs.
    const Outcome& incoming = start("takeIncoming");
    EXPECT_EQ(incoming.replies, 1);
    EXPECT_EQ(incoming.error, "");
    EXPECT_TRUE(files_.busy());
}

TEST_F(PublicFilesTest, OpenReadsAndChecksTheChosenRequestFile) {
    const std::string text = requestText();
    platform_.files["/fake/request.json"] = text;
    const Outcome opened = run("open");
    EXPECT_EQ(opened.error, "");
    EXPECT_EQ(opened.answer, json::Value(text));
    ASSERT_EQ(platform_.dialogs.size(), 1u);
    EXPECT_EQ(platform_.dialogs[0].kind, "open");
    EXPECT_EQ(platform_.dialogs[0].type.label, "QIV public JSON");
    EXPECT_EQ(platform_.dialogs[0].type.extensions, std::vector<std::string>{"json"});
    // The read is bounded at one byte more than the largest accepted file of 100000 bytes. That
    // extra byte is what tells a file of exactly 100000 from a longer one.
    EXPECT_EQ(platform_.endBounds, std::vector<std::size_t>{100001});

    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    json::Value fifth = json::parse(text);
    sim::put(fifth, "extra", 1);
    // The byte 0xff cannot occur in UTF-8. It sits inside an otherwise well-formed JSON string, so
    // only the decoding can refuse that file.
    const std::vector<Case> cases = {
        {"fifth key", sim::text(fifth), DesktopPublicTransfer::kWrongRequest},
        {"other role", requestText("buyer"), DesktopPublicTransfer::kWrongRequest},
        {"not UTF-8", "{\"schema\":\"\xff\"}", "Invalid JSON."},
        {"not JSON", "schema", "Invalid JSON."},
    };
    for (const Case& c : cases) {
        platform_.files["/fake/request.json"] = c.file;
        const Outcome refused = run("open");
        EXPECT_EQ(refused.error, c.message) << c.name;
        EXPECT_TRUE(refused.answer.isNull()) << c.name;
    }

    platform_.openPath = "/fake/missing.json";
    // The fake has no file under this path, so the failure comes from the platform's read and not
    // from a check of the contents.
    EXPECT_EQ(run("open").errorKind, "other");
    platform_.openPath = "/fake/request.json";
    platform_.files["/fake/request.json"] = text;
    platform_.readFailure = std::make_exception_ptr(std::runtime_error("disk gone"));
    EXPECT_EQ(run("open").error, "disk gone");
    platform_.dialogFailure = std::make_exception_ptr(std::runtime_error("no dialog"));
    // No path has been chosen yet when the dialog itself fails, so the dialog's message is the one
    // reported.
    EXPECT_EQ(run("open").error, "no dialog");
}

TEST_F(PublicFilesTest, OpenReadsAtMost100001Bytes) {
    std::string exact = requestText();
    // White space after the closing brace is valid JSON, so padding changes the size of the file
    // without changing its value.
    exact.resize(100000, ' ');
    // The chunk sizes place the limit differently: single bytes reach it exactly, 4096 crosses it
    // inside a chunk (24 chunks make 98304), 100000 fills it with the first chunk, and 1 << 20 is
    // larger than every file used here.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{4096}, std::size_t{100000}, std::size_t{1 << 20}}) {
        platform_.chunkBytes = chunk;
        platform_.bytesDelivered = 0;
        platform_.files["/fake/request.json"] = exact;
        const Outcome whole = run("open");
        EXPECT_EQ(whole.answer, json::Value(exact)) << chunk;
        EXPECT_EQ(platform_.bytesDelivered, 100000u) << chunk;

        // 100001 is the smallest refused size. With 300000 the bound on delivered bytes shows that
        // the rest of a long file is not read just to refuse it.
        for (const std::size_t size : {std::size_t{100001}, std::size_t{300000}}) {
            std::string large = exact;
            large.resize(size, ' ');
            platform_.files["/fake/request.json"] = large;
            platform_.bytesDelivered = 0;
            const Outcome refused = run("open");
            EXPECT_EQ(refused.error, Files::kRequestTooLarge) << chunk << " " << size;
            EXPECT_EQ(refused.errorKind, "format");
            EXPECT_LE(platform_.bytesDelivered, 100001u) << chunk << " " << size;
            // The stream is cancelled as soon as the limit is passed.
            EXPECT_TRUE(platform_.streamCancelled) << chunk << " " << size;
        }
    }
}

TEST_F(PublicFilesTest, CancelledDialogsAnswerNothingAndFalse) {
    platform_.openPath.reset();
    const Outcome opened = run("open");
    EXPECT_TRUE(opened.answer.isNull());
    EXPECT_EQ(opened.error, "");
    // No bound was recorded, so a cancelled dialog did not start a read.
    EXPECT_TRUE(platform_.endBounds.empty());

    platform_.savePath.reset();
    const Outcome saved = run("save", content(kApproval));
    // A cancelled save answers false and not null, so a caller can tell it from the true of a
    // finished one.
    EXPECT_EQ(saved.answer, json::Value(false));
    EXPECT_EQ(saved.error, "");
    EXPECT_TRUE(platform_.written.empty());
}

TEST_F(PublicFilesTest, SaveWritesTheApprovalExactlyAsGiven) {
    const Outcome saved = run("save", content(kApproval));
    EXPECT_EQ(saved.answer, json::Value(true));
    EXPECT_EQ(platform_.written.at("/fake/approval.json"), kApproval);
    ASSERT_EQ(platform_.dialogs.size(), 1u);
    EXPECT_EQ(platform_.dialogs[0].kind, "save");
    EXPECT_EQ(platform_.dialogs[0].suggestedName, "qiv-seller-public-approval.json");
    EXPECT_EQ(platform_.dialogs[0].type.label, "QIV public JSON");

    test::FakePublicFilesPlatform buyerPlatform;
    Files buyer(sim::testSettings("buyer"), buyerPlatform);
    // Only the suggested file name matters here, so the reply callback is left empty.
    buyer.invokeMethod("save", content(kApproval), {});
    ASSERT_EQ(buyerPlatform.dialogs.size(), 1u);
    EXPECT_EQ(buyerPlatform.dialogs[0].suggestedName, "qiv-buyer-public-approval.json");

    platform_.writeFailure = std::make_exception_ptr(std::runtime_error("disk full"));
    EXPECT_EQ(run("save", content(kApproval)).error, "disk full");
}

// The caller's file name is taken when it is a plain name; anything that
// could point elsewhere falls back to the service's own.
TEST_F(PublicFilesTest, SaveTakesAPlainFileNameAndTheRequestsFolder) {
    EXPECT_EQ(Files::approvalFileName("seller", "1b4e28ba-2fa1-11d2-883f-0016d3cca427", "contract"),
              "qiv-seller-order-1b4e28ba-contract-approval.json");
    EXPECT_EQ(Files::approvalFileName("buyer", "", "payout"), "qiv-buyer-payout-approval.json");
    EXPECT_EQ(Files::approvalFileName("seller", "../X/1B?", "a/b"), "qiv-seller-order-1-ab-approval.json");

    const struct {
        json::Value name;
        std::string suggested;
    } cases[] = {
        {json::Value(std::string("qiv-seller-order-1b4e28ba-funding-approval.json")),
         "qiv-seller-order-1b4e28ba-funding-approval.json"},
        {json::Value(std::string("../outside.json")), "qiv-seller-public-approval.json"},
        {json::Value(std::string("C:evil.json")), "qiv-seller-public-approval.json"},
        {json::Value(std::string("..")), "qiv-seller-public-approval.json"},
        {json::Value(std::string()), "qiv-seller-public-approval.json"},
        {json::Value(true), "qiv-seller-public-approval.json"},
    };
    for (const auto& c : cases) {
        platform_.dialogs.clear();
        run("save", json::Object{{"content", json::Value(kApproval)}, {"fileName", c.name}});
        ASSERT_EQ(platform_.dialogs.size(), 1u);
        EXPECT_EQ(platform_.dialogs[0].suggestedName, c.suggested) << json::compact(c.name);
        EXPECT_EQ(platform_.dialogs[0].type.folder, "") << "no request opened yet";
    }

    // After a request is opened, approvals are saved in its folder.
    platform_.files["/fake/orders/request.json"] = "{}";
    platform_.openPath = "/fake/orders/request.json";
    run("open", json::Value());
    EXPECT_EQ(files_.requestFolder(), "/fake/orders");
    run("save", content(kApproval));
    EXPECT_EQ(platform_.dialogs.back().type.folder, "/fake/orders");
    EXPECT_EQ(platform_.dialogs.back().type.title, Files::kSaveTitle);
}

TEST_F(PublicFilesTest, SaveRefusesAnythingButAnApprovalBeforeAnyDialog) {
    // 24001 spaces are not valid JSON either, so getting the size message shows that the length is
    // checked before parsing. The last two cases, a content that is no string and no arguments at
    // all, share one message.
    const std::vector<std::pair<json::Value, const char*>> cases = {
        {content(R"({"schema":"qiv-signer-return-v1"})"), DesktopPublicTransfer::kNotApproval},
        {content(requestText()), DesktopPublicTransfer::kNotApproval},
        {content("[]"), DesktopPublicTransfer::kNotAnObject},
        {content(std::string(24001, ' ')), DesktopPublicTransfer::kTooLarge},
        {json::Object{{"content", 1}}, Files::kContentRequired},
        {json::Value(), Files::kContentRequired},
    };
    for (const auto& [arguments, message] : cases) {
        EXPECT_EQ(run("save", arguments).error, message) << json::compact(arguments);
    }
    EXPECT_TRUE(platform_.dialogs.empty());
}

TEST_F(PublicFilesTest, ReturnApprovalHandsTheLinkToTheBrowser) {
    for (const json::Value& id : {json::Value("seller-profile-7"), json::Value()}) {
        const Outcome returned = run("returnApproval", content(returnText(id)));
        EXPECT_EQ(returned.answer, json::Value(true)) << returned.error;
        ASSERT_FALSE(platform_.links.empty());
        EXPECT_EQ(platform_.links.back(),
                  DesktopPublicTransfer::returnUri(returnText(id), sim::testSettings()));
    }
    // A number as the id is refused before the browser is asked: the count below stays at the two
    // links of the loop.
    EXPECT_EQ(run("returnApproval", content(returnText(7))).error, DesktopPublicTransfer::kWrongReturn);
    EXPECT_EQ(platform_.links.size(), 2u);

    platform_.browserOpens = false;
    const Outcome failed = run("returnApproval", content(returnText(json::Value())));
    EXPECT_EQ(failed.error, Files::kBrowserUnavailable);
    EXPECT_EQ(failed.errorKind, "state");
}

TEST_F(PublicFilesTest, OneOperationAtATime) {
    platform_.holdDialogs = true;
    platform_.files["/fake/request.json"] = requestText();
    Outcome& first = start("open");
    EXPECT_EQ(first.replies, 0);
    ASSERT_TRUE(files_.busy());

    // "delete" is no known operation, yet it is refused as busy here. The guard is looked at
    // before the name; UnknownOperationsAreUnsupported shows the answer of an idle service.
    for (const auto& [operation, arguments] : std::vector<std::pair<std::string, json::Value>>{
             {"open", json::Value()},
             {"save", content(kApproval)},
             {"returnApproval", content(returnText(json::Value()))},
             {"delete", json::Value()}}) {
        const Outcome& refused = start(operation, arguments);
        EXPECT_EQ(refused.replies, 1) << operation;
        EXPECT_EQ(refused.error, Files::kBusy) << operation;
        EXPECT_EQ(refused.errorKind, "state") << operation;
        // The refusal leaves the running operation's guard in place.
        EXPECT_TRUE(files_.busy()) << operation;
    }
    EXPECT_EQ(platform_.dialogs.size(), 1u);
    EXPECT_TRUE(platform_.links.empty());

    // The held dialog finishes within this call, so the first operation's reply has run when it
    // returns.
    platform_.finishDialog();
    EXPECT_EQ(first.replies, 1);
    EXPECT_EQ(first.answer, json::Value(requestText()));
    EXPECT_FALSE(files_.busy());

    // Free again: the next dialog opens, and a cancel frees the service too.
    platform_.savePath.reset();
    Outcome& save = start("save", content(kApproval));
    EXPECT_TRUE(files_.busy());
    platform_.finishDialog();
    EXPECT_EQ(save.answer, json::Value(false));
    EXPECT_FALSE(files_.busy());
}

TEST_F(PublicFilesTest, TheServiceIsFreeWhenTheReplyRuns) {
    platform_.files["/fake/request.json"] = std::string(100001, ' ');
    // Starts empty, and an empty optional does not equal false. The check below therefore also
    // fails when the reply never runs.
    std::optional<bool> busyInReply;
    // The file is one byte too long, so this is the failure path. The guard must be released
    // before the callback, or a caller could not start its next operation from inside the reply.
    files_.invokeMethod("open", json::Value(),
                        [&](json::Value, std::exception_ptr) { busyInReply = files_.busy(); });
    EXPECT_EQ(busyInReply, false);
}

TEST_F(PublicFilesTest, UnknownOperationsAreUnsupported) {
    const Outcome refused = run("delete");
    EXPECT_EQ(refused.error, Files::kUnsupported);
    EXPECT_EQ(refused.errorKind, "argument");
    EXPECT_TRUE(platform_.dialogs.empty());
}

}  // namespace
}  // namespace qiv
