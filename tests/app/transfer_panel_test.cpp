// The guided transfer panel driven through its widgets: the public-file
// service over the scripted platform (its open dialog hands over the
// envelope, its URL opener and save dialog capture what leaves), simulated
// envelopes of every kind for the ready identity of a real key store.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "leaving_fixture.h"
#include "panel_fixture.h"
#include "read_aloud.h"
#include "support/shown_characters.h"
#include "panels/production_transfer_panel.h"
#include "panels/unsent_approval_guard.h"
#include "protocol/json.h"
#include "review/refusal_causes.h"
#include "review/review_figures.h"
#include "review/transfer_lines.h"
#include "support/fake_public_files_platform.h"
#include "support/payout_simulator.h"
#include "transfer/desktop_public_files.h"
#include "transfer/production_transfer.h"
#include "widgets/expandable_section.h"
#include "widgets/theme.h"

namespace qiv::test {
namespace {

namespace text = review::transfer_text;
using panels::ProductionTransferPanel;

// These are the object names the panel gives its widgets. The tests reach a widget only through
// them (press, shown, shownText, control), so a name changed in the panel must be changed here
// too.
const QString kOpen = QStringLiteral("guided-open");
const QString kReview = QStringLiteral("guided-review");
const QString kHint = QStringLiteral("guided-hint");
const QString kStatus = QStringLiteral("guided-status");
const QString kCode = QStringLiteral("guided-code");
const QString kCodeBox = QStringLiteral("guided-code-confirm");
const QString kTermsBox = QStringLiteral("guided-terms-confirm");
const QString kApprove = QStringLiteral("guided-approve");
const QString kReturn = QStringLiteral("guided-return");
const QString kSave = QStringLiteral("guided-save");
const QString kExpiredNote = QStringLiteral("guided-expired-note");
const QString kExpiry = QStringLiteral("guided-expiry");
const QString kApprovalStatus = QStringLiteral("guided-approval-status");

// Follows a dotted path such as "decision.networkFeeSats" and takes the value as a string. Amounts
// are therefore compared digit for digit as they stand in the document, with no conversion to a
// number.
std::string member(const json::Value& value, std::string_view path) {
    return sim::at(value, path).asString();
}

// The lines between the terms and the confirmation for a kind, written out
// from the simulated documents.
std::vector<std::string> expectedLines(const std::string& kind, const json::Value& request,
                                       const json::Value& contract) {
    // The order matters. The caller expects element i in the widget guided-line-i, except the last
    // element, which it expects in guided-consequence. Each branch must therefore push its
    // consequence sentence last.
    std::vector<std::string> lines;
    const auto sats = [](const std::string& amount) { return amount + " sats"; };
    // Five entries: address, amount, fee, the comparison advice (adjacent literals joined into one
    // string) and the consequence. They land in guided-line-0 to guided-line-3 and
    // guided-consequence.
    if (kind == "withdrawal") {
        const json::Value& withdrawal = sim::at(request, "withdrawal");
        lines = {"Receive address: " + member(withdrawal, "destination"),
                 "Receive amount: " + sats(member(withdrawal, "outputSats")),
                 "Network fee: " + sats(member(withdrawal, "feeSats")),
                 "Compare the entire receive address with your QIV wallet. This signature authorizes a "
                 "withdrawal; "
                 "the phone has not verified live confirmations.",
                 "This signature authorizes this exact withdrawal to the displayed wallet address."};
    } else if (kind == "connect") {
        // The only entry is also the last one, so a connect request shows its consequence and no
        // guided-line at all.
        lines = {"This approval does not sign or send a payment."};
    } else {
        // Shared by contract, funding and spend, and always at indexes 0 and 1. In a spend the
        // outcome follows at 2 and the reason at 3; the long-token test relies on that when it
        // looks up guided-line-3.
        lines = {"Item price: " + sats(member(contract, "sellerPriceSats")),
                 "Buyer fee reserve: " + sats(member(contract, "buyerFeeReserveSats"))};
        if (kind == "spend") {
            lines.push_back("Outcome: " + member(request, "decision.scenario"));
            lines.push_back(member(request, "decision.reason"));
            lines.push_back("Network fee: " + sats(member(request, "decision.networkFeeSats")));
            // One line per output, so the length of a spend's list depends on the transaction:
            // five lines before this loop, one for each output, then the consequence. With two
            // outputs that makes eight entries, the consequence at index 7.
            for (const json::Value& output : sim::at(request, "transaction.outputs").asArray()) {
                lines.push_back(member(output, "role") + " receives " + member(output, "sats") +
                                " sats to the agreed signer identity.");
            }
            lines.push_back("Your signature can spend funds when combined with the other required signer.");
        } else {
            lines.push_back("Exact deposit: " + sats(member(contract, "totalDepositSats")));
            lines.push_back(
                kind == "funding"
                    ? "This authorizes the deposit terms and permanent monitoring. It does not send payment."
                    : "This approval does not sign or send a payment.");
        }
    }
    return lines;
}

// One row of the parameterised tests. The kind selects the simulated request and names the test,
// the action is expected both as the heading and as the approve button's label, and the schema is
// the one the finished approval must carry.
struct KindCase {
    std::string kind;
    std::string action;
    std::string approvalSchema;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of KindCase. Without it a failing case would be printed as raw bytes instead of its kind.
void PrintTo(const KindCase& kindCase, std::ostream* out) { *out << kindCase.kind; }

const std::vector<KindCase> kKindCases = {
    {"connect", "Connect signer for this order", "qiv-signer-selection-v1"},
    {"contract", "Approve agreement", "qiv-production-contract-proof-v1"},
    {"funding", "Authorize deposit terms", "qiv-production-funding-proof-v1"},
    {"withdrawal", "Sign withdrawal to my wallet", "qiv-order-withdrawal-signed-v1"},
    {"spend", "Sign exact payout", "qiv-production-spend-signed-v2"},
};

// Each test gets a fresh clock, platform, file service and window, but borrows its identity by
// reference. A test arranges the fake platform or moves the clock, presses widgets through the
// window, and then compares the shown texts with the panel's own state.
class TransferPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The identity must be unlocked before the panel is built and used, because load() expects
        // the sentence for a ready identity.
        identity_.ensureUnlocked();
        panel_ = window_.hold(new ProductionTransferPanel(identity_.session(), files_, clock_.clock()));
        panel_->followLeaving(leaving_.watch(window_.window()));
    }
    // Several tests lock the session, and a failed assertion can end one before it unlocks again.
    // The window closes first, then the borrowed identity is left unlocked for whoever uses it
    // next.
    void TearDown() override {
        window_.close();
        identity_.ensureUnlocked();
    }

    const sim::TransferSimulator& order() const { return identity_.order(); }
    QString status() const { return window_.shownText(kStatus); }

    // Puts the envelope of `request` where the open dialog points and opens it.
    json::Value load(const json::Value& request) {
        json::Value envelope = order().envelope(request);
        // openPath must hold a value here, since it is dereferenced to choose the key. A test that
        // resets it has to put a path back before it calls load() again.
        platform_.files[*platform_.openPath] = sim::text(envelope);
        window_.press(kOpen);
        // The identity is ready: the sentence does not ask to unlock first.
        EXPECT_EQ(status(), ProductionTransferPanel::kRequestLoadedReady);
        // Handed back so that the caller can work out the expected transfer code from the very
        // envelope the panel received.
        return envelope;
    }
    void review() {
        window_.press(kReview);
        // A failed ASSERT leaves only this helper; the calling test goes on to its next statement.
        // The same holds for approve().
        ASSERT_EQ(status(), qs(text::reviewedStatus(sim::kOrigin)));
    }
    void approve() {
        // A press toggles a box, so this sequence needs both boxes unticked, as they are after a
        // new review. The code box comes first because the terms box stays disabled until it is
        // ticked, and the approve button waits for both.
        window_.press(kCodeBox);
        window_.press(kTermsBox);
        window_.press(kApprove);
        ASSERT_EQ(status(), qs(text::kApprovalCreated));
    }
    // Looks at the panel's state as well as its widgets, so neither a hidden widget over a kept
    // approval nor the reverse passes. The request itself is not checked, because its fate
    // differs: a failed open discards it, while a failed review or leaving the program keeps it.
    void expectReviewDropped() {
        EXPECT_FALSE(panel_->transfer().has_value());
        EXPECT_FALSE(panel_->approvalText().has_value());
        EXPECT_FALSE(window_.shown(kCode));
        EXPECT_FALSE(window_.shown(kApprove));
        EXPECT_FALSE(window_.shown(kReturn));
        EXPECT_FALSE(window_.shown(kSave));
    }

    StoredIdentity& identity_ = StoredIdentity::ready();
    TestClock clock_;
    FakePublicFilesPlatform platform_;
    // Built from platform_, so it must be declared after it. The service keeps working on that
    // same object: what a test changes in platform_ later takes effect at the next press.
    DesktopPublicFiles files_{sim::testSettings("seller"), platform_};
    TestLeaving leaving_;
    PanelWindow window_;
    ProductionTransferPanel* panel_ = nullptr;
};

// Joins the fixture with a KindCase parameter. Both TEST_P bodies run once for each of the five
// kinds, which gives ten tests.
class TransferKindTest : public TransferPanelTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(TransferKindTest, OpensReviewsApprovesReturnsAndSaves) {
    const KindCase& kindCase = GetParam();
    const json::Value request = order().request(kindCase.kind);
    EXPECT_FALSE(window_.shown(kReview));
    const json::Value envelope = load(request);
    EXPECT_TRUE(window_.shown(kReview));
    EXPECT_FALSE(window_.shown(kHint));
    review();
    EXPECT_FALSE(window_.shown(kReview));
    // The focus goes on to the next step, not along the chain.
    EXPECT_EQ(window_.window()->focusWidget(), window_.control(kCodeBox));

    // What the user compares and reads.
    EXPECT_EQ(window_.shownText(kCode),
              QStringLiteral("Transfer code: ") + qs(ProductionTransfer::codeOf(envelope)));
    EXPECT_EQ(window_.shownText(QStringLiteral("guided-action")), qs(kindCase.action));
    const json::Value contract =
        kindCase.kind == "connect" ? json::Value(json::Object{}) : order().contract();
    const bool connect = kindCase.kind == "connect";
    EXPECT_EQ(window_.shownText(QStringLiteral("guided-title")),
              connect ? QStringLiteral("Connect my signer") : qs(member(contract, "snapshot.title")));
    EXPECT_EQ(window_.shownText(QStringLiteral("guided-order")),
              QStringLiteral("Order: ") +
                  qs(connect ? member(request, "orderId") : member(contract, "preflight.orderId")));
    EXPECT_EQ(window_.shownText(QStringLiteral("guided-role")), QStringLiteral("My role: seller"));
    EXPECT_EQ(window_.shownText(QStringLiteral("guided-origin")), qs(sim::kOrigin));
    const std::vector<std::string> lines = expectedLines(kindCase.kind, request, contract);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(window_.shownText(QStringLiteral("guided-line-%1").arg(i)), qs(lines[i]));
    }
    EXPECT_FALSE(window_.shown(QStringLiteral("guided-line-%1").arg(lines.size() - 1)));
    EXPECT_EQ(window_.shownText(QStringLiteral("guided-consequence")), qs(lines.back()));
    // The technical details start folded and hold the inner request, indented.
    auto* details = window_.control<widgets::ExpandableSection>(QStringLiteral("guided-technical-details"));
    EXPECT_FALSE(details->isExpanded());
    EXPECT_EQ(window_.control<QTextEdit>(QStringLiteral("guided-request-json"))->toPlainText(),
              qs(json::indented(request)));

    // The terms box waits for the code box, the approve button for both.
    EXPECT_FALSE(window_.enabled(kTermsBox));
    EXPECT_FALSE(window_.enabled(kApprove));
    EXPECT_EQ(window_.control<QPushButton>(kApprove)->text(), qs(kindCase.action));
    window_.press(kCodeBox);
    EXPECT_FALSE(window_.enabled(kApprove));
    window_.press(kTermsBox);
    window_.press(kApprove);
    ASSERT_EQ(status(), qs(text::kApprovalCreated));
    const std::string approval = *panel_->approvalText();
    EXPECT_EQ(member(json::parse(approval), "schema"), kindCase.approvalSchema);
    EXPECT_FALSE(window_.shown(kApprove));
    EXPECT_FALSE(window_.ticked(kTermsBox));
    EXPECT_EQ(window_.window()->focusWidget(), window_.control(kReturn));

    // The link carries the return envelope around the approval.
    window_.press(kReturn);
    ASSERT_EQ(platform_.links.size(), 1U);
    const QUrl link(qs(platform_.links.front()));
    EXPECT_EQ(link.toString(QUrl::RemoveFragment),
              qs(sim::kOrigin) + QStringLiteral("/market/signer-return"));
    const std::string returned =
        QUrl::fromPercentEncoding(link.fragment(QUrl::FullyEncoded).toLatin1()).toStdString();
    const json::Value partyId = connect ? json::Value(sim::kPartyId)
                                        : (contract.find("snapshot")->find("sellerProfileId") != nullptr
                                               ? sim::at(contract, "snapshot.sellerProfileId")
                                               : json::Value());
    EXPECT_EQ(returned, sim::text(order().returnEnvelope(json::parse(approval), partyId)));

    // The file holds the approval itself, under a name of the role, the
    // order and the step, in the folder of its request.
    window_.press(kSave);
    EXPECT_EQ(platform_.written.at(*platform_.savePath), approval);
    ASSERT_FALSE(platform_.dialogs.empty());
    const std::string step = kindCase.kind == "spend" ? "payout" : kindCase.kind;
    const std::string orderId = member(connect ? request : sim::at(contract, "preflight"), "orderId");
    EXPECT_EQ(platform_.dialogs.back().suggestedName,
              "qiv-seller-order-" + orderId.substr(0, 8) + "-" + step + "-approval.json");
    EXPECT_EQ(platform_.dialogs.back().type.folder, "/fake");
    EXPECT_EQ(platform_.dialogs.back().type.title, DesktopPublicFiles::kSaveTitle);
    EXPECT_EQ(status(), qs(text::kSaved));
}

// The kind becomes the test's suffix, as in
// Kinds/TransferKindTest.FiguresStandBesideTheFixedLines/funding. GoogleTest accepts only unique
// suffixes of letters, digits and underscores, so a new kind must keep to that. "resolution" is
// not in the list because its review is refused.
INSTANTIATE_TEST_SUITE_P(Kinds, TransferKindTest, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return info.param.kind; });

TEST_F(TransferPanelTest, ResolutionAndExpiredRequestsAreNotReviewed) {
    load(order().request("resolution"));
    window_.press(kReview);
    EXPECT_EQ(status(), qs(text::kReviewFailed));
    expectReviewDropped();
    EXPECT_TRUE(window_.shown(kReview)) << "the request stays for another try";
    EXPECT_FALSE(window_.shown(kExpiredNote)) << "a resolution has no window to close";

    load(order().request("contract"));
    clock_.now = order().order().contractIssuedAt() + sim::kChallengeLifetimeMs;
    window_.press(kReview);
    EXPECT_EQ(status(), qs(text::kReviewFailed));
    expectReviewDropped();
    // Beside the fixed sentence: the window had closed.
    EXPECT_EQ(window_.shownText(kExpiredNote), qs(review::figures::kExpiredNote));
}

// Beside the fixed sentence of a refused open or review, one line says which
// case it is; an expired request has the expiry note instead.
TEST_F(TransferPanelTest, RefusalsNameTheirCause) {
    namespace refusal = review::refusal;
    const QString kCause = QStringLiteral("guided-refusal-cause");
    const auto withEnvelope = [this](const std::function<void(json::Value&)>& change) {
        json::Value envelope = order().envelope(order().request("contract"));
        change(envelope);
        return sim::text(envelope);
    };
    struct Case {
        const char* what;
        std::string file;
        const char* status;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"not JSON", "qiv order request", text::kOpenFailed, refusal::kNotJson},
        {"JSON, not a request", "[1, 2]", text::kOpenFailed, refusal::kNotRequest},
        {"too large", std::string(DesktopPublicFiles::kMaxRequestBytes + 1, ' '), text::kOpenFailed,
         refusal::kTooLarge},
        {"other role",
         withEnvelope([](json::Value& e) { sim::at(e, "role") = json::Value(std::string("buyer")); }),
         text::kOpenFailed,
         "This request is for the buyer's signer; this is the seller's signer. Open it in the signer of that "
         "role."},
        {"other market",
         withEnvelope([](json::Value& e) { sim::at(e, "origin") = json::Value(std::string("https://other.example")); }),
         text::kOpenFailed,
         std::string("This request is not from ") + sim::kOrigin + ", the market this signer works with."},
        {"resolution", sim::text(order().envelope(order().request("resolution"))), text::kReviewFailed,
         refusal::kResolution},
        {"tampered",
         withEnvelope([](json::Value& e) {
             sim::at(e, "request.contract.sellerPriceSats") = json::Value(std::string("1"));
         }),
         text::kReviewFailed, refusal::kMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform_.files[*platform_.openPath] = c.file;
        window_.press(kOpen);
        if (window_.shown(kReview)) window_.press(kReview);
        EXPECT_EQ(status(), qs(c.status));
        EXPECT_EQ(window_.shownText(kCause), qs(c.cause));
        EXPECT_FALSE(window_.shown(kExpiredNote));
        expectReviewDropped();
    }

    // An expired request: the expiry note is its cause line.
    load(order().request("contract"));
    clock_.now = order().order().contractIssuedAt() + sim::kChallengeLifetimeMs;
    window_.press(kReview);
    EXPECT_TRUE(window_.shown(kExpiredNote));
    EXPECT_FALSE(window_.shown(kCause));

    // A good request afterwards clears the cause.
    clock_.now = order().now();
    load(order().request("contract"));
    EXPECT_FALSE(window_.shown(kCause));
}

TEST_F(TransferPanelTest, RequestExpiredBetweenReviewAndApprovalStops) {
    load(order().request("contract"));
    review();
    window_.press(kCodeBox);
    window_.press(kTermsBox);
    clock_.now = order().order().contractIssuedAt() + sim::kChallengeLifetimeMs;
    window_.press(kApprove);
    EXPECT_EQ(status(), qs(text::kApprovalStopped));
    EXPECT_EQ(window_.shownText(kExpiredNote), qs(review::figures::kExpiredNote));
    expectReviewDropped();
    EXPECT_TRUE(panel_->requestText().has_value());
}

TEST_F(TransferPanelTest, OpenEndsInItsSentences) {
    struct Case {
        const char* what;
        std::function<void(FakePublicFilesPlatform&)> arrange;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"cancelled", [](FakePublicFilesPlatform& platform) { platform.openPath.reset(); },
         text::kNoFileSelected},
        {"unreadable", [](FakePublicFilesPlatform& platform) { platform.files.clear(); }, text::kOpenFailed},
        {"too large",
         [](FakePublicFilesPlatform& platform) {
             // One byte over the limit, the smallest size that has to be refused.
             platform.files[*platform.openPath] = std::string(DesktopPublicFiles::kMaxRequestBytes + 1, ' ');
         },
         text::kOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts from a loaded and reviewed request, so there is something for the
        // failing open to discard. Loading also writes the file anew, which undoes the clearing or
        // the oversized content of the round before.
        load(order().request("contract"));
        review();
        c.arrange(platform_);
        window_.press(kOpen);
        EXPECT_EQ(status(), qs(c.status));
        EXPECT_FALSE(panel_->requestText().has_value()) << "the earlier request is gone";
        EXPECT_FALSE(window_.shown(kReview));
        expectReviewDropped();
        // The cancelled case emptied the path, and the next load() dereferences it.
        platform_.openPath = "/fake/request.json";
    }
}

TEST_F(TransferPanelTest, OpenButtonWaitsForTheDialogAndLateAnswersAreDropped) {
    platform_.holdDialogs = true;
    // The file is placed by hand, not through load(), because load() expects the final sentence
    // right after the press, and here the dialog's answer is held back until finishDialog().
    platform_.files[*platform_.openPath] = sim::text(order().envelope(order().request("contract")));
    window_.press(kOpen);
    EXPECT_TRUE(panel_->opening());
    EXPECT_FALSE(window_.enabled(kOpen));
    platform_.finishDialog();
    EXPECT_FALSE(panel_->opening());
    EXPECT_TRUE(window_.enabled(kOpen));
    EXPECT_EQ(status(), ProductionTransferPanel::kRequestLoadedReady);

    // The panel goes while its dialog is showing; the answer finds nobody.
    window_.press(kOpen);
    window_.close();
    platform_.finishDialog();
    // The service has to finish its work even though the panel that asked is gone; otherwise it
    // would stay busy for the next user.
    EXPECT_FALSE(files_.busy());
}

TEST_F(TransferPanelTest, HintAndDisabledReviewUntilTheIdentityIsReady) {
    load(order().request("contract"));
    // Locking comes after load(), which needs a ready identity. The panel then learns of the
    // change through setLockGeneration(), and of the unlocking further down through refresh().
    identity_.session().lock();
    panel_->setLockGeneration(1);
    EXPECT_TRUE(window_.shown(kHint));
    EXPECT_EQ(window_.shownText(kHint), ProductionTransferPanel::kHint);
    EXPECT_FALSE(window_.enabled(kReview));
    identity_.unlock();
    panel_->refresh();
    EXPECT_FALSE(window_.shown(kHint));
    EXPECT_TRUE(window_.enabled(kReview));

    PanelWindow other;
    // This second panel shares the file service and so opens the envelope that load() stored
    // above. It is opened with a plain press, since load() would expect the sentence for a ready
    // identity.
    other.hold(new ProductionTransferPanel(StoredIdentity::unverified().session(), files_, clock_.clock()));
    other.press(kOpen);
    EXPECT_TRUE(other.shown(kHint));
    EXPECT_FALSE(other.enabled(kReview));
}

TEST_F(TransferPanelTest, LeavingTheForegroundOrANewLockGenerationDropsTheApproval) {
    TestLeaving::Ways events = leaving_.ways();
    // Appended to the list, so it runs last and once. The session itself stays unlocked: the new
    // number alone has to drop the approval.
    events.emplace_back("new lock generation", [this] { panel_->setLockGeneration(3); });
    load(order().request("funding"));
    for (const auto& [what, event] : events) {
        SCOPED_TRACE(what);
        review();
        approve();
        event();
        expectReviewDropped();
        EXPECT_TRUE(panel_->requestText().has_value());
        EXPECT_TRUE(window_.shown(kReview)) << "the review button is back";
        // Brings the program to the front again, so that the next round's review and approval do
        // not start in the background.
        leaving_.back();
    }
    // Returning to the foreground leaves an approval alone.
    review();
    approve();
    leaving_.back();
    EXPECT_TRUE(panel_->approvalText().has_value());
    EXPECT_TRUE(window_.shown(kReturn));
}

TEST_F(TransferPanelTest, TheProgramsOwnDialogsKeepTheReviewAndTheApproval) {
    // The save dialog (or a window move) makes the application inactive
    // while a window of ours stays in front, however long it takes.
    load(order().request("contract"));
    review();
    leaving_.toOwnDialog();
    ASSERT_TRUE(panel_->transfer().has_value()) << "the review stays";
    EXPECT_TRUE(window_.shown(kCode));
    leaving_.back();
    // Ticks and approves on the review made before the dialog, without reviewing again. The second
    // trip to a dialog then tests the approval in the same way as the first tested the review.
    approve();
    leaving_.toOwnDialog();
    leaving_.back();
    EXPECT_TRUE(panel_->approvalText().has_value());
    EXPECT_EQ(status(), qs(text::kApprovalCreated));
    EXPECT_TRUE(window_.shown(kSave));

    // The same inactive application with another program in front drops it.
    leaving_.toOwnDialog(1);
    leaving_.anotherProgramInFront();
    expectReviewDropped();
    leaving_.back();
}

TEST_F(TransferPanelTest, UntickingTheCodeAfterApprovingBringsBackTheApproveButton) {
    load(order().request("spend"));
    review();
    approve();
    // The code box is still ticked after the approval, so this press unticks it. Only the approval
    // goes; the panel is back where it stood right after the review, with the terms box and
    // approve button disabled.
    window_.press(kCodeBox);
    EXPECT_FALSE(panel_->approvalText().has_value());
    EXPECT_FALSE(window_.shown(kReturn));
    EXPECT_FALSE(window_.shown(kSave));
    EXPECT_TRUE(window_.shown(kApprove));
    EXPECT_FALSE(window_.enabled(kApprove));
    EXPECT_FALSE(window_.enabled(kTermsBox));
    EXPECT_TRUE(panel_->transfer().has_value()) << "still reviewed";
}

TEST_F(TransferPanelTest, SaveAndReturnEndInTheirSentences) {
    struct Case {
        const char* what;
        std::function<void(FakePublicFilesPlatform&)> arrange;
        QString button;
        QString status;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"save cancelled", [](FakePublicFilesPlatform& platform) { platform.savePath.reset(); }, kSave,
         qs(text::kSaveCancelled), false},
        {"write failed",
         [](FakePublicFilesPlatform& platform) {
             platform.writeFailure = std::make_exception_ptr(std::runtime_error("disk full"));
         },
         kSave, qs(text::kSaveFailed), false},
        {"no browser", [](FakePublicFilesPlatform& platform) { platform.browserOpens = false; }, kReturn,
         qs(text::kReturnFailed), false},
        {"handed to the browser", [](FakePublicFilesPlatform& platform) { platform.browserOpens = true; },
         kReturn, ProductionTransferPanel::kReturnHanded, true},
    };
    load(order().request("contract"));
    review();
    approve();
    EXPECT_TRUE(panel_->approvalUnsent());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(platform_);
        window_.press(c.button);
        EXPECT_EQ(status(), c.status);
        EXPECT_TRUE(panel_->approvalText().has_value()) << "the approval stays for another way back";
        EXPECT_EQ(panel_->approvalUnsent(), !c.delivered);
        platform_.savePath = "/fake/approval.json";
    }
    // A saved approval is delivered too; a new one is not, until it goes.
    load(order().request("contract"));
    review();
    approve();
    EXPECT_TRUE(panel_->approvalUnsent());
    window_.press(kSave);
    EXPECT_EQ(status(), qs(text::kSaved));
    EXPECT_FALSE(panel_->approvalUnsent());
}

// An approval whose request expires while it is shown is withdrawn: by the
// countdown as the window closes, or at the latest when return or save is
// pressed before the next tick.
TEST_F(TransferPanelTest, ApprovalOfARequestThatExpiresWhileShownIsWithdrawn) {
    for (const QString& button : {kReturn, kSave, QString()}) {
        SCOPED_TRACE(button.isEmpty() ? "countdown" : button.toStdString());
        clock_.now = order().now();
        load(order().request("contract"));
        review();
        approve();
        platform_.links.clear();
        platform_.written.clear();
        clock_.now = order().order().contractIssuedAt() + sim::kChallengeLifetimeMs;
        if (button.isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return status() == ProductionTransferPanel::kApprovalWithdrawn; }, 3000));
        } else {
            window_.press(button);
            EXPECT_EQ(status(), ProductionTransferPanel::kApprovalWithdrawn);
        }
        EXPECT_EQ(window_.shownText(kExpiredNote), qs(review::figures::kExpiredNote));
        expectReviewDropped();
        EXPECT_FALSE(panel_->approvalUnsent());
        EXPECT_TRUE(platform_.links.empty()) << "nothing went to the browser";
        EXPECT_TRUE(platform_.written.empty()) << "nothing was saved";
    }
}

// Closing the window while an approval waits asks first; keeping the window
// keeps the approval, closing anyway closes.
TEST_F(TransferPanelTest, ClosingWithAnUnsentApprovalAsksFirst) {
    QWidget* window = window_.window();
    const auto question = [window] {
        return window->findChild<QMessageBox*>(QStringLiteral("unsent-approval-question"));
    };
    // A saved approval lets the window close without a question.
    load(order().request("contract"));
    review();
    approve();
    window_.press(kSave);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(question(), nullptr);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    load(order().request("contract"));
    review();
    approve();
    EXPECT_FALSE(window->close());
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(question()->text(), panels::UnsentApprovalGuard::kQuestion);
    question()->findChild<QPushButton*>(QStringLiteral("unsent-approval-keep"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return question() == nullptr; }, 2000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(panel_->approvalText().has_value()) << "kept, still to be returned";

    EXPECT_FALSE(window->close());
    ASSERT_NE(question(), nullptr);
    question()->findChild<QPushButton*>(QStringLiteral("unsent-approval-close"))->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(panel_->approvalText().has_value()) << "closing drops it as leaving does";
}

// Every figure of the request is shown once: beside the document's line it
// checks, in the same row, without the words the line already says before
// its amount, or after the rows when it checks no single line. The lines
// stay as the document words them; the user's own payout share is marked.
TEST_P(TransferKindTest, EachFigureStandsInTheRowOfTheLineItChecks) {
    const KindCase& kindCase = GetParam();
    load(order().request(kindCase.kind));
    review();
    const std::vector<review::figures::FigureLine> expected =
        review::figures::transferLines(*panel_->transfer());
    EXPECT_EQ(expected.empty(), kindCase.kind == "connect");
    const std::vector<std::string> lines = text::detailLines(*panel_->transfer());
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(window_.shownText(QStringLiteral("guided-line-%1").arg(i)), qs(lines[i]));

    const auto top = [this](QWidget* widget) { return widget->mapTo(window_.window(), QPoint(0, 0)).y(); };
    std::size_t shownFigures = 0;
    for (const review::figures::FigureLine& figure : expected) {
        SCOPED_TRACE(figure.text);
        // The widget that shows it, whole or after its line's leading words.
        QTextEdit* found = nullptr;
        for (int i = 0; window_.shown(QStringLiteral("guided-figure-%1").arg(i)); ++i) {
            auto* candidate = window_.control<QTextEdit>(QStringLiteral("guided-figure-%1").arg(i));
            const std::string shown = candidate->toPlainText().toStdString();
            if (shown.size() <= figure.text.size() &&
                figure.text.compare(figure.text.size() - shown.size(), shown.size(), shown) == 0 &&
                (found == nullptr || shown.size() > found->toPlainText().size())) {
                found = candidate;
            }
        }
        ASSERT_NE(found, nullptr) << "not shown";
        ++shownFigures;
        EXPECT_EQ(found->font() == widgets::machineFont(), figure.machine);
        const QString shown = found->toPlainText();
        QWidget* column = found->parentWidget();
        if (!column->objectName().endsWith(QStringLiteral("-figures"))) {
            EXPECT_EQ(shown, qs(figure.text)) << "a total stands whole";
            continue;
        }
        // In a row: the line it checks says the left-out words, and stands level with the column.
        const QString lineName = column->objectName().chopped(QStringLiteral("-figures").size());
        auto* documentLine = window_.control<QWidget>(lineName);
        EXPECT_EQ(top(documentLine), top(column)) << lineName.toStdString();
        const QString leftOut = qs(figure.text).chopped(shown.size());
        EXPECT_TRUE(window_.shownText(lineName).startsWith(leftOut)) << leftOut.toStdString();
    }
    EXPECT_FALSE(window_.shown(QStringLiteral("guided-figure-%1").arg(shownFigures)));
    // Only the requests with an approval window count down.
    const bool windowed = kindCase.kind == "contract" || kindCase.kind == "funding";
    EXPECT_EQ(window_.shown(kExpiry), windowed);
}

TEST_F(TransferPanelTest, TheUsersOwnPayoutShareIsMarked) {
    load(order().request("spend"));
    review();
    // The outputs' lines follow price, reserve, outcome, reason and fee: buyer, then seller.
    EXPECT_FALSE(window_.shown(QStringLiteral("guided-line-5-own-share")));
    ASSERT_TRUE(window_.shownText(QStringLiteral("guided-line-6")).startsWith(QStringLiteral("seller receives")));
    EXPECT_EQ(window_.shownText(QStringLiteral("guided-line-6-own-share")), QStringLiteral("Your share:"));
}

TEST_F(TransferPanelTest, TimeLeftIsKeptCurrentWhileShown) {
    load(order().request("contract"));
    review();
    const std::int64_t end = order().order().contractIssuedAt() + sim::kChallengeLifetimeMs;
    EXPECT_EQ(window_.shownText(kExpiry), qs(review::figures::expiryLine({0, end}, clock_.now)));
    EXPECT_EQ(window_.shownText(kExpiry), QStringLiteral("This request expires in 14 min."));
    auto* timer = panel_->findChild<QTimer*>(QStringLiteral("guided-expiry-timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    // The clock moves on; the next tick shows it.
    clock_.now = end - 40000;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window_.shownText(kExpiry) == QStringLiteral("This request expires in 40 s."); }, 5000));
    clock_.now = end;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window_.shownText(kExpiry) == QStringLiteral("This request expired."); }, 5000));
    EXPECT_FALSE(timer->isActive()) << "nothing left to count";
    // A dropped review stops the count.
    clock_.now = end - 40000;
    leaving_.toAnotherProgram();
    EXPECT_FALSE(window_.shown(kExpiry));
    EXPECT_FALSE(timer->isActive());
    leaving_.back();
}

TEST_F(TransferPanelTest, AReasonOfOneLongTokenWrapsAndStaysSelectable) {
    json::Value request = order().request("spend");
    // Without a space there is no word boundary to wrap at, so the text fits only if the widget
    // may break inside a word.
    const std::string token(600, 'W');
    request.find("decision")->set("reason", json::Value(token));
    // Sealed again after the reason was replaced and before load() puts the request into its
    // envelope, so that the seal is made over the changed content.
    sim::sealPayoutRequest(request);
    load(request);
    review();
    // The reason is the line after the outcome.
    auto* reason = window_.control<QTextEdit>(QStringLiteral("guided-line-3"));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->toPlainText(), qs(token)) << "nothing is elided";
    // The token is a single paragraph, so more than one layout line in the first block means it
    // was broken within the token.
    EXPECT_GT(reason->document()->firstBlock().layout()->lineCount(), 1) << "broken inside the token";
    EXPECT_LE(reason->document()->idealWidth(), reason->viewport()->width() + 1) << "nothing runs out";
    EXPECT_GE(reason->height(), reason->document()->size().height()) << "every line is shown";
    EXPECT_TRUE(reason->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The right edge is mapped into window coordinates, which also catches a widget that holds its
    // text but itself reaches beyond the window.
    EXPECT_LE(reason->mapTo(window_.window(), QPoint(reason->width(), 0)).x(), window_.window()->width());
}

// Read as assistive technology reads the card, no line outside the blocks
// that quote the request starts like a hostile text's fake line, the fake
// stands inside a block, every invisible character is an escape, and the
// approval is the one the request makes without any screen.
TEST_F(TransferPanelTest, RequestTextsStandInLabelledBlocksAndCannotDrawTheSignersLines) {
    for (const HostileText& c : hostileTexts()) {
        SCOPED_TRACE(c.name);
        const sim::TransferSimulator hostile = hostileOrder(c, order().now());
        const std::string envelope = sim::text(hostile.envelope(hostile.spendRequest(c.decision())));
        platform_.files[*platform_.openPath] = envelope;
        window_.press(kOpen);
        review();

        const ReadAloud read = readAloud(window_.window());
        expectSetApart(read, c);
        for (const char* label : {text::kListingTitleLabel, text::kListingTermsLabel, text::kReasonLabel})
            EXPECT_TRUE(read.quoted.contains(QString::fromUtf8(label))) << label;

        approve();
        const ProductionTransfer direct =
            ProductionTransfer::parse(envelope, identity_.session(), clock_.now);
        EXPECT_EQ(*panel_->approvalText(), json::compact(direct.approve(identity_.session(), clock_.now)));
    }
}

TEST_F(TransferPanelTest, SentencesDescribeTheCurrentStateOrTheLastAction) {
    // A loaded request asks to unlock only while the identity is not ready;
    // a backup check may be due only while the panel never saw the identity
    // ready: the panel of this fixture was made with it ready.
    load(order().request("contract"));
    identity_.session().lock();
    panel_->setLockGeneration(1);
    EXPECT_EQ(status(), qs(text::kRequestLoadedUnlock));
    {
        ProductionTransferPanel fresh(identity_.session(), files_, clock_.clock());
        platform_.files[*platform_.openPath] = sim::text(order().envelope(order().request("contract")));
        fresh.findChild<QPushButton*>(kOpen)->click();
        ASSERT_TRUE(QTest::qWaitFor([&fresh] { return fresh.requestText().has_value(); }, 5000));
        const auto* line = fresh.findChild<QLabel*>(kStatus);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), qs(text::kRequestLoaded));
    }
    identity_.unlock();
    panel_->refresh();
    EXPECT_EQ(status(), ProductionTransferPanel::kRequestLoadedReady);

    // A failed review gives way once the identity changed after it.
    clock_.now = order().order().contractIssuedAt() + sim::kChallengeLifetimeMs;
    window_.press(kReview);
    EXPECT_EQ(status(), qs(text::kReviewFailed));
    identity_.session().lock();
    panel_->setLockGeneration(2);
    identity_.unlock();
    panel_->refresh();
    EXPECT_EQ(status(), ProductionTransferPanel::kRequestLoadedReady);
    EXPECT_FALSE(window_.shown(kExpiredNote));

    // A sentence about an approval goes with the approval.
    clock_.now = sim::kDefaultTime;
    review();
    approve();
    leaving_.toAnotherProgram();
    EXPECT_EQ(status(), ProductionTransferPanel::kRequestLoadedReady);
    leaving_.back();
    review();
    approve();
    window_.press(kCodeBox);  // unticked: the approval goes, the review stays
    EXPECT_EQ(status(), qs(text::reviewedStatus(sim::kOrigin)));
}

TEST_F(TransferPanelTest, TheApprovalsSentenceStandsAboveItsButtons) {
    load(order().request("funding"));
    review();
    approve();
    EXPECT_EQ(window_.shownText(kApprovalStatus), qs(text::kApprovalCreated));
    QWidget* sentence = window_.control(kApprovalStatus);
    // Positions are mapped to the window because widgets may have different parents. Y grows
    // downwards, so a smaller value is higher up: the sentence must lie below the terms box and
    // above the return button.
    const auto top = [&](QWidget* widget) { return widget->mapTo(window_.window(), QPoint(0, 0)).y(); };
    EXPECT_LT(top(sentence), top(window_.control(kReturn)));
    EXPECT_GT(top(sentence), top(window_.control(kTermsBox)));
    window_.press(kSave);
    EXPECT_EQ(window_.shownText(kApprovalStatus), qs(text::kSaved));
    EXPECT_EQ(status(), qs(text::kSaved));
}

TEST_F(TransferPanelTest, EnterPressesTheFocusedButtonAndACancelledDialogGivesTheFocusBack) {
    platform_.files[*platform_.openPath] = sim::text(order().envelope(order().request("contract")));
    auto* open = window_.control<QPushButton>(kOpen);
    // The keyboard replaces press() in this test: Return from the main block opens the request,
    // and Enter from the keypad starts the review, so both keys are covered.
    open->setFocus(Qt::TabFocusReason);
    QTest::keyClick(open, Qt::Key_Return);
    EXPECT_EQ(status(), ProductionTransferPanel::kRequestLoadedReady);
    // The request came in: the focus goes on to its review, which Enter presses.
    auto* reviewButton = window_.control<QPushButton>(kReview);
    EXPECT_EQ(window_.window()->focusWidget(), reviewButton);
    QTest::keyClick(reviewButton, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(status(), qs(text::reviewedStatus(sim::kOrigin)));

    // A held key presses once.
    platform_.openPath.reset();
    open->setFocus(Qt::TabFocusReason);
    // The last argument marks the event as an auto-repeat. The open path is already empty, so had
    // the key opened the dialog, the status would now read that no file was selected; the
    // unchanged sentence shows that it did not.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(open, &held);
    EXPECT_EQ(status(), qs(text::reviewedStatus(sim::kOrigin))) << "an auto-repeated key does nothing";
    // A cancelled open dialog: the focus is back on the open button.
    QTest::keyClick(open, Qt::Key_Return);
    EXPECT_EQ(status(), qs(text::kNoFileSelected));
    EXPECT_EQ(window_.window()->focusWidget(), open);
}

}  // namespace
}  // namespace qiv::test
