// The manual funding, payout and withdrawal panels driven through their
// widgets, with simulated requests for the ready identity of a real key
// store. One table row per panel; every behaviour runs for each row.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "leaving_fixture.h"
#include "manual_countdown.h"
#include "panel_fixture.h"
#include "read_aloud.h"
#include "panels/production_funding_panel.h"
#include "panels/production_spend_panel.h"
#include "panels/production_withdrawal_panel.h"
#include "protocol/json.h"
#include "protocol/production_funding.h"
#include "protocol/production_spend.h"
#include "protocol/production_withdrawal.h"
#include "review/display_json.h"
#include "review/review_figures.h"
#include "widgets/clipboard_guard.h"

namespace qiv::test {
namespace {

using panels::ManualReviewForm;

// Field texts in screen order, by objectName.
using Fill = std::vector<std::pair<QString, std::string>>;

struct PanelCase {
    std::string name;
    QString prefix;  // "funding": the identifiers' prefix
    std::function<ManualReviewForm*(ProductionIdentitySession&, TestClock&)> make;
    // The fields of a valid request of the simulated order.
    std::function<Fill(const sim::TransferSimulator&)> fill;
    // The review text the panel must show for those fields.
    std::function<std::string(const Fill&, const ProductionIdentitySession&)> expectedReview;
    std::vector<std::pair<QString, QString>> labels;  // objectName, label
    QString reviewFailed;
    QString signStopped;
    QString signedStatus;
    std::string resultSchema;
    std::vector<std::pair<QString, int>> multiLineLimits;
    QString accessiblePrefix;  // the panel's name in accessible names
    // The figures the panel must show beside the review of those fields.
    std::function<std::vector<review::figures::FigureLine>(const Fill&)> expectedFigures;
    bool windowed = false;  // the request has an approval window
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as a dump of the struct's bytes.
void PrintTo(const PanelCase& panelCase, std::ostream* out) { *out << panelCase.name; }

// `path` leads through nested objects with dots, as in "authorization.terms.fundingTermsHash".
std::string member(const json::Value& value, std::string_view path) {
    return sim::at(value, path).asString();
}

// at() throws on an index the row does not have, so a row whose fields and indices disagree fails
// instead of reading past the end.
std::string field(const Fill& fill, std::size_t index) { return fill.at(index).second; }

const std::vector<PanelCase>& panelCases() {
    static const std::vector<PanelCase> cases = {
        {
            "funding",
            QStringLiteral("funding"),
            [](ProductionIdentitySession& session, TestClock& clock) {
                return new panels::ProductionFundingPanel(session, sim::kMarketKey, clock.clock());
            },
            [](const sim::TransferSimulator& order) {
                const json::Value request = order.fundingRequest();
                return Fill{{QStringLiteral("funding-contract"), member(order.contract(), "contractHash")},
                            {QStringLiteral("funding-terms"), member(request, "terms.fundingTermsHash")},
                            {QStringLiteral("funding-request"), sim::text(request)}};
            },
            [](const Fill& fill, const ProductionIdentitySession& session) {
                return review::indentedForDisplay(
                    ProductionFundingReview::parse(field(fill, 2), field(fill, 0), field(fill, 1),
                                                   sim::kMarketKey, sim::kDefaultTime, *session.publicKey(),
                                                   "seller", sim::kOrigin)
                        .view());
            },
            {{QStringLiteral("funding-contract"), QStringLiteral("Independently copied contract hash")},
             {QStringLiteral("funding-terms"), QStringLiteral("Independently copied funding terms hash")},
             {QStringLiteral("funding-request"), QStringLiteral("Public funding request JSON")},
             {QStringLiteral("funding-review"), QStringLiteral("Review exact deposit authorization")},
             {QStringLiteral("funding-sign"), QStringLiteral("Create public funding consent")},
             {QStringLiteral("funding-clear"), QStringLiteral("Clear public funding fields")}},
            QStringLiteral("Funding request could not be reviewed. Check the independent hashes, keys, "
                           "origin and expiry."),
            QStringLiteral("Funding approval stopped. Review the current request again."),
            QStringLiteral("Public funding consent created. No transaction was signed or sent."),
            "qiv-production-funding-proof-v1",
            {{QStringLiteral("funding-request"), 50000}},
            QStringLiteral("Funding"),
            [](const Fill& fill) {
                return review::figures::contractLines(
                    sim::at(json::parse(field(fill, 2)), "bundle.contract"));
            },
            true,
        },
        {
            "spend",
            QStringLiteral("spend"),
            [](ProductionIdentitySession& session, TestClock& clock) {
                return new panels::ProductionSpendPanel(session, sim::kMarketKey, clock.clock());
            },
            [](const sim::TransferSimulator& order) {
                const json::Value request = order.spendRequest();
                return Fill{
                    {QStringLiteral("spend-contract"), member(order.contract(), "contractHash")},
                    {QStringLiteral("spend-terms"), member(request, "authorization.terms.fundingTermsHash")},
                    {QStringLiteral("spend-payout"), member(request, "requestHash")},
                    {QStringLiteral("spend-request"), sim::text(request)}};
            },
            [](const Fill& fill, const ProductionIdentitySession& session) {
                return review::indentedForDisplay(
                    ProductionSpendReview::parse(field(fill, 3), field(fill, 0), field(fill, 1),
                                                 sim::kMarketKey, field(fill, 2), *session.publicKey(),
                                                 "seller", sim::kOrigin)
                        .view());
            },
            {{QStringLiteral("spend-contract"), QStringLiteral("Independently copied contract hash")},
             {QStringLiteral("spend-terms"), QStringLiteral("Independently copied funding terms hash")},
             {QStringLiteral("spend-payout"), QStringLiteral("Independently copied payout request hash")},
             {QStringLiteral("spend-request"), QStringLiteral("Public payout request JSON")},
             {QStringLiteral("spend-review"), QStringLiteral("Review exact payout")},
             {QStringLiteral("spend-sign"), QStringLiteral("Create public payout signature")},
             {QStringLiteral("spend-clear"), QStringLiteral("Clear public payout fields")}},
            QStringLiteral("Payout request could not be reviewed. Check all independent hashes, keys, origin "
                           "and outputs."),
            QStringLiteral("Payout signing stopped. Review the current request again."),
            QStringLiteral(
                "Public payout signature created. It can authorize spending when combined with another "
                "required signature. Nothing was broadcast."),
            "qiv-production-spend-signed-v2",
            {{QStringLiteral("spend-request"), 50000}},
            QStringLiteral("Payout"),
            [](const Fill& fill) { return review::figures::payoutLines(json::parse(field(fill, 3))); },
        },
        {
            "withdrawal",
            QStringLiteral("withdrawal"),
            [](ProductionIdentitySession& session, TestClock& clock) {
                return new panels::ProductionWithdrawalPanel(session, clock.clock());
            },
            [](const sim::TransferSimulator& order) {
                const json::Value withdrawal = sim::at(order.withdrawalRequest(), "withdrawal");
                return Fill{{QStringLiteral("withdrawal-destination"), member(withdrawal, "destination")},
                            {QStringLiteral("withdrawal-fee"), "1000"},
                            {QStringLiteral("withdrawal-payout"), member(withdrawal, "requestHash")},
                            {QStringLiteral("withdrawal-request"), sim::text(withdrawal)}};
            },
            [](const Fill& fill, const ProductionIdentitySession& session) {
                return review::indentedForDisplay(
                    ProductionWithdrawalReview::parse(field(fill, 3), field(fill, 0), field(fill, 2),
                                                      field(fill, 1), *session.publicKey(), "seller",
                                                      sim::kOrigin)
                        .view());
            },
            {{QStringLiteral("withdrawal-destination"),
              QStringLiteral("Receive address copied from my QIV wallet")},
             {QStringLiteral("withdrawal-fee"), QStringLiteral("Maximum network fee (sats, at most 10000)")},
             {QStringLiteral("withdrawal-payout"),
              QStringLiteral("Independently copied withdrawal request hash")},
             {QStringLiteral("withdrawal-request"), QStringLiteral("Public withdrawal request JSON")},
             {QStringLiteral("withdrawal-review"), QStringLiteral("Review withdrawal")},
             {QStringLiteral("withdrawal-sign"), QStringLiteral("Sign withdrawal to my wallet")},
             {QStringLiteral("withdrawal-clear"), QStringLiteral("Clear public withdrawal fields")}},
            QStringLiteral(
                "Withdrawal could not be reviewed. Check your wallet address, request hash, fee limit and "
                "recovery verification."),
            QStringLiteral("Withdrawal stopped. Review the current request again."),
            QStringLiteral(
                "Withdrawal signature created. It authorizes this transfer without another signer. Nothing "
                "was broadcast."),
            "qiv-production-withdrawal-signed-v1",
            {{QStringLiteral("withdrawal-destination"), 90}, {QStringLiteral("withdrawal-request"), 220000}},
            QStringLiteral("Withdrawal"),
            [](const Fill& fill) { return review::figures::withdrawalLines(json::parse(field(fill, 3))); },
        },
    };
    return cases;
}

// Holds one panel in a window over an identity that outlives the test. The helpers build on each
// other: fill, then review, then confirm and sign. Their ASSERT checks return from the helper
// alone, so a test goes on after a failed one, with the failure recorded.
class ManualPanelTest : public ::testing::TestWithParam<PanelCase> {
protected:
    // The identity is unlocked before the panel is made, because an earlier test may have left it
    // locked. The leave watcher hangs on the test window and runs on manual time, so no test waits
    // for the settling period.
    void SetUp() override {
        identity_.ensureUnlocked();
        panel_ = window_.hold(GetParam().make(identity_.session(), clock_));
        panel_->followLeaving(leaving_.watch(window_.window()));
        fill_ = GetParam().fill(identity_.order());
    }
    // Some tests lock the shared identity; it is unlocked again here so that the next test finds
    // it ready.
    void TearDown() override {
        window_.close();
        identity_.ensureUnlocked();
    }

    // With the prefix "funding", the suffix "reviewed" gives "funding-reviewed".
    QString id(const char* suffix) const {
        return GetParam().prefix + QLatin1Char('-') + QLatin1String(suffix);
    }
    QString status() const { return window_.shownText(id("status")); }

    void fillAll() {
        for (const auto& [name, text] : fill_) window_.fill(name, qs(text));
    }
    // An empty status is part of success: a refused review would put its sentence there.
    void review() {
        window_.press(id("review"));
        ASSERT_EQ(status(), QString());
        ASSERT_TRUE(window_.shown(id("reviewed")));
    }
    // The press on the box is a click, so it must be unticked beforehand. A successful signing
    // unticks it, which is why this can be called twice in a row.
    void confirmAndSign() {
        window_.press(id("confirm"));
        window_.press(id("sign"));
        ASSERT_EQ(status(), GetParam().signedStatus);
    }
    // Reviewed, confirmed, signed: the state every invalidation starts from.
    void signFilled() {
        fillAll();
        review();
        confirmAndSign();
        ASSERT_FALSE(window_.shownText(id("result")).isEmpty());
    }
    // Checks the panel's own state as well as the widgets, so that neither a hidden but remembered
    // review nor a forgotten but still visible one passes.
    void expectDropped() {
        EXPECT_FALSE(panel_->reviewed());
        EXPECT_FALSE(panel_->confirmed());
        EXPECT_TRUE(panel_->resultText().isEmpty());
        EXPECT_FALSE(window_.shown(id("reviewed")));
        EXPECT_FALSE(window_.shown(id("confirm")));
        EXPECT_FALSE(window_.shown(id("result")));
        EXPECT_FALSE(window_.shown(id("copy")));
        EXPECT_FALSE(window_.enabled(id("sign")));
    }
    // Dropping a review must not cost the user the pasted texts; the fields are compared with what
    // fillAll() put in.
    void expectFieldsKept() {
        for (const auto& [name, text] : fill_)
            EXPECT_EQ(window_.fieldText(name), qs(text)) << name.toStdString();
    }

    // A reference to a shared object: locking it in one test would carry over to the next without
    // TearDown().
    StoredIdentity& identity_ = StoredIdentity::ready();
    TestClock clock_;
    // Declared before the window, so destroyed after it: the watcher belongs to the window and
    // calls back into this object's time and foreground.
    TestLeaving leaving_;
    PanelWindow window_;
    // Not deleted here; it was handed to the window in SetUp().
    ManualReviewForm* panel_ = nullptr;
    Fill fill_;
};

// For the label "Review exact payout" the expected accessible name is "Payout: review exact
// payout".
TEST_P(ManualPanelTest, ControlsCarryTheirLabelsAndPanelInAccessibleNames) {
    // "Payout: independently copied contract hash": the label, after the panel's name.
    const QString prefix = GetParam().accessiblePrefix + QStringLiteral(": ");
    for (const auto& [name, label] : GetParam().labels) {
        QWidget* control = window_.control(name);
        ASSERT_NE(control, nullptr);
        QString expected = label;
        expected[0] = expected[0].toLower();
        EXPECT_EQ(control->accessibleName(), prefix + expected) << name.toStdString();
        // Edit fields have no text of their own that would carry the label, so the exact wording
        // is compared for buttons alone.
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            EXPECT_EQ(button->text(), label);
        }
    }
}

// Follows the whole path once and checks at each stage that signing is disabled until the box is
// ticked.
TEST_P(ManualPanelTest, ReviewsConfirmsSignsAndCopiesTheShownResult) {
    fillAll();
    EXPECT_FALSE(window_.enabled(id("sign")));
    review();
    EXPECT_EQ(window_.shownText(id("reviewed")), qs(GetParam().expectedReview(fill_, identity_.session())));
    EXPECT_FALSE(window_.ticked(id("confirm")));
    EXPECT_FALSE(window_.enabled(id("sign")));

    confirmAndSign();
    const QString result = window_.shownText(id("result"));
    const json::Value signedResult = json::parse(result.toStdString());
    EXPECT_EQ(member(signedResult, "schema"), GetParam().resultSchema);
    // Parsing and writing compactly again must give the very same text, so extra spaces or line
    // breaks in the shown result would fail.
    EXPECT_EQ(json::compact(signedResult), result.toStdString()) << "shown as compact JSON";
    // The box is unticked again and the review stays above the result; the
    // focus waits on the box instead of moving along into a field.
    EXPECT_FALSE(window_.ticked(id("confirm")));
    EXPECT_FALSE(window_.enabled(id("sign")));
    EXPECT_EQ(window_.window()->focusWidget(), window_.control(id("confirm")));
    EXPECT_TRUE(window_.shown(id("reviewed")));

    // Emptied first, so that a text left by an earlier test cannot make the comparison pass.
    QGuiApplication::clipboard()->clear();
    window_.press(id("copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), result);

    // A second signature needs a new tick.
    confirmAndSign();
    // For funding nothing is claimed about the second result's text; confirmAndSign() has already
    // checked that signing succeeded again.
    if (GetParam().name != "funding") {
        // Transaction signatures are deterministic.
        EXPECT_EQ(window_.shownText(id("result")), result);
    }
}

TEST_P(ManualPanelTest, ReviewFailureShowsItsSentenceOnly) {
    // The withdrawal's first field is an address, so its hash is taken from index 2; the other
    // panels have the contract hash at index 0.
    fillAll();
    // A hash that ends in a space is not trimmed, so it does not match.
    const auto& [hashField, hash] = GetParam().name == "withdrawal" ? fill_[2] : fill_[0];
    // 63 characters and a space keep a 64-digit hash at its full length, so the last character is
    // the one thing wrong. Trimming would leave 63 and be a different case.
    const QString spaced = qs(hash).left(63) + QLatin1Char(' ');
    window_.fill(hashField, spaced);
    window_.press(id("review"));
    EXPECT_EQ(status(), GetParam().reviewFailed);
    expectDropped();
    // The fields stay as they were.
    EXPECT_EQ(window_.fieldText(hashField), spaced);
}

// The panel is not told of the lock through setLockGeneration(), so its sign button can still be
// pressed and the refusal has to come from the session. The panel must then fall back as if
// nothing had been reviewed.
TEST_P(ManualPanelTest, SigningFailureDropsTheReview) {
    fillAll();
    review();
    window_.press(id("confirm"));
    // The identity is locked behind the panel's back: the session refuses.
    identity_.session().lock();
    window_.press(id("sign"));
    EXPECT_EQ(status(), GetParam().signStopped);
    expectDropped();
    expectFieldsKept();
}

// Each round starts with signFilled(), which fills every field anew and so restores the character
// the round before erased.
TEST_P(ManualPanelTest, EditingAnyFieldDropsReviewConfirmationAndResult) {
    for (const auto& [name, text] : fill_) {
        SCOPED_TRACE(name.toStdString());
        signFilled();
        window_.eraseLast(name);
        expectDropped();
        // The sentence about the created signature must go as well, since it no longer describes
        // what is on the screen.
        EXPECT_EQ(status(), QString());
    }
}

// This includes the withdrawal's fee, which becomes empty rather than returning to the 1000 a new
// panel starts with.
TEST_P(ManualPanelTest, ClearEmptiesEveryFieldAndDropsTheReview) {
    signFilled();
    window_.press(id("clear"));
    expectDropped();
    for (const auto& [name, text] : fill_)
        EXPECT_EQ(window_.fieldText(name), QString()) << name.toStdString();
}

TEST_P(ManualPanelTest, LeavingTheForegroundOrANewLockGenerationDropsTheReview) {
    // The ways of leaving come from the fixture; the lock generation is added last, so the panel
    // holds 7 when the loop ends, and setting 7 again below is a repeat.
    TestLeaving::Ways events = leaving_.ways();
    events.emplace_back("new lock generation", [this] { panel_->setLockGeneration(7); });
    for (const auto& [what, event] : events) {
        SCOPED_TRACE(what);
        signFilled();
        // The application state stays as the event left it, so the next round also reviews and
        // signs without a return to the active state.
        event();
        expectDropped();
        EXPECT_EQ(status(), QString());
        expectFieldsKept();
    }
    // Returning to the foreground, our own dialogs or a window move, or the
    // same generation again, change nothing.
    leaving_.back();
    // No refill is needed: the last round has just checked that the fields were kept.
    review();
    // Inactive for ten settling periods with our window in front each time it is asked, which must
    // not count as leaving.
    leaving_.toOwnDialog();
    leaving_.back();
    panel_->setLockGeneration(7);
    EXPECT_TRUE(panel_->reviewed());
}

// Ready means both unlocked and verified. The first half takes away the unlocking, the second uses
// an identity that is unlocked but not verified.
TEST_P(ManualPanelTest, ReviewNeedsAReadyIdentity) {
    fillAll();
    identity_.session().lock();
    // Here the panel is told of the lock, so the buttons go grey at once instead of failing on the
    // press.
    panel_->setLockGeneration(1);
    EXPECT_FALSE(window_.enabled(id("review")));
    EXPECT_FALSE(window_.enabled(id("sign")));
    identity_.unlock();
    // The panel is made to look at the session again after the unlock before its button is
    // checked.
    panel_->refresh();
    EXPECT_TRUE(window_.enabled(id("review")));

    PanelWindow other;
    other.hold(GetParam().make(StoredIdentity::unverified().session(), clock_));
    // Shows that a lock is not what keeps the buttons below disabled.
    EXPECT_TRUE(StoredIdentity::unverified().session().unlocked());
    EXPECT_FALSE(other.enabled(id("review")));
    EXPECT_FALSE(other.enabled(id("sign")));
}

TEST_P(ManualPanelTest, MultiLineFieldsAcceptNothingBeyondTheirLimit) {
    // Short lines keep the layout of a long text cheap.
    const auto filler = [](int length) {
        // Every 80th character is a line break, so filler(90) is 79 letters, a break and 10
        // letters. A shorter filler is the beginning of a longer one, which lets the checks below
        // compare a cut text with filler(limit).
        QString text;
        for (int i = 0; i < length; ++i) text += (i % 80 == 79) ? QLatin1Char('\n') : QLatin1Char('a');
        return text;
    };
    const auto typeAt = [this](const QString& name, int position, const QString& keys) {
        auto* edit = window_.control<QPlainTextEdit>(name);
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(position);
        // textCursor() returns a copy, so the moved cursor must be set back on the field to take
        // effect.
        edit->setTextCursor(cursor);
        edit->setFocus();
        QTest::keyClicks(edit, keys);
    };
    for (const auto& [name, limit] : GetParam().multiLineLimits) {
        SCOPED_TRACE(name.toStdString());
        // A paste beyond the limit keeps what fits.
        window_.fill(name, filler(limit + 5));
        // For a limit of 90, 95 characters are pasted and the first 90 must remain; a paste
        // refused as a whole would fail here.
        EXPECT_EQ(window_.fieldText(name), filler(limit));
        // Typing in the middle of a full field changes nothing.
        typeAt(name, 3, QStringLiteral("bc"));
        // Position 3 lies well inside the text: a limit kept by cutting the end would let "bc" in
        // and push the last characters out.
        EXPECT_EQ(window_.fieldText(name), filler(limit));
        // Room for one: the first typed character goes in where it was typed.
        window_.fill(name, filler(limit - 1));
        typeAt(name, 3, QStringLiteral("bc"));
        // With 89 of 90 characters present, "b" fills the last place at position 3 and "c" is
        // refused.
        EXPECT_EQ(window_.fieldText(name), filler(limit - 1).insert(3, QLatin1Char('b')));
    }
}

TEST_P(ManualPanelTest, FiguresAndTimeLeftStandAboveTheReviewedDocument) {
    fillAll();
    review();
    const std::vector<review::figures::FigureLine> expected = GetParam().expectedFigures(fill_);
    ASSERT_FALSE(expected.empty());
    const auto top = [this](const QString& name) {
        return window_.control(name)->mapTo(window_.window(), QPoint(0, 0)).y();
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QString name = id("reviewed") + QStringLiteral("-figure-%1").arg(i);
        EXPECT_EQ(window_.shownText(name), qs(expected[i].text)) << name.toStdString();
        EXPECT_LT(top(name), top(id("reviewed"))) << "the figures come before the document they check";
    }
    const QString expiry = id("reviewed") + QStringLiteral("-expiry");
    EXPECT_EQ(window_.shown(expiry), GetParam().windowed);
    // Editing a field takes the figures away with the review.
    window_.eraseLast(fill_.back().first);
    EXPECT_FALSE(window_.shown(id("reviewed") + QStringLiteral("-figure-0")));
    EXPECT_FALSE(window_.shown(expiry));
}

// The request's texts stand inside the block of the reviewed document, and
// no line of the panel's own starts like one of them.
TEST_P(ManualPanelTest, RequestTextsStandInsideTheReviewedDocumentsBlock) {
    for (const HostileText& c : hostileTexts()) {
        SCOPED_TRACE(c.name);
        const sim::TransferSimulator hostile = hostileOrder(c, identity_.order().now());
        fill_ = GetParam().fill(hostile);
        if (GetParam().prefix == QStringLiteral("spend")) {
            const json::Value request = hostile.spendRequest(c.decision());
            fill_[2].second = member(request, "requestHash");
            fill_[3].second = sim::text(request);
        }
        fillAll();
        review();
        const std::string attempt = c.inBlock.empty() ? c.fake : c.inBlock;
        const bool inRequest =
            GetParam().expectedReview(fill_, identity_.session()).find(attempt) != std::string::npos;
        expectSetApart(readAloud(window_.window()), c, inRequest);
    }
}

TEST_P(ManualPanelTest, CopiesGoThroughTheClipboardGuard) {
    ManualTime time;
    widgets::ClipboardGuard guard(nullptr, time.countdown());
    panel_->setClipboardGuard(&guard);
    signFilled();
    EXPECT_EQ(window_.shownText(id("copy") + QStringLiteral("-notice")), widgets::ClipboardGuard::kNotice);
    window_.press(id("copy"));
    EXPECT_TRUE(guard.guarding());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), window_.shownText(id("result")));
    time.advance(widgets::ClipboardGuard::kClearAfter);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString()) << "cleared after 60 s";
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Panels, ManualPanelTest, ::testing::ValuesIn(panelCases()),
                         [](const auto& info) { return info.param.name; });

// ---- funding: the challenge's time window is tested again at signing

// A funding panel on the ready identity, filled with the order's request and
// reviewed at the clock's time.
void reviewFunding(StoredIdentity& identity, TestClock& clock, PanelWindow& window) {
    // These tests do not use the fixture, so they unlock the shared identity themselves. Whether
    // the review succeeded is left to the caller to check.
    identity.ensureUnlocked();
    window.hold(new panels::ProductionFundingPanel(identity.session(), sim::kMarketKey, clock.clock()));
    for (const auto& [name, text] : panelCases()[0].fill(identity.order())) window.fill(name, qs(text));
    window.press(QStringLiteral("funding-review"));
}

TEST(FundingPanelTest, RequestExpiredBetweenReviewAndSigningStops) {
    StoredIdentity& identity = StoredIdentity::ready();
    TestClock clock;
    PanelWindow window;
    reviewFunding(identity, clock, window);
    ASSERT_TRUE(window.shown(QStringLiteral("funding-reviewed")));
    window.press(QStringLiteral("funding-confirm"));
    clock.now = identity.order().order().fundingIssuedAt() + sim::kChallengeLifetimeMs;
    window.press(QStringLiteral("funding-sign"));
    EXPECT_EQ(window.shownText(QStringLiteral("funding-status")), panelCases()[0].signStopped);
    // Beside the fixed sentence: the window had closed.
    EXPECT_EQ(window.shownText(QStringLiteral("funding-status-expired")), qs(review::figures::kExpiredNote));
    EXPECT_FALSE(window.shown(QStringLiteral("funding-reviewed")));
    EXPECT_FALSE(window.shown(QStringLiteral("funding-result")));
}

TEST(FundingPanelTest, TimeLeftIsShownAndKeptCurrent) {
    StoredIdentity& identity = StoredIdentity::ready();
    TestClock clock;
    PanelWindow window;
    reviewFunding(identity, clock, window);
    const QString expiry = QStringLiteral("funding-reviewed-expiry");
    const std::int64_t end = identity.order().order().fundingIssuedAt() + sim::kChallengeLifetimeMs;
    EXPECT_EQ(window.shownText(expiry), qs(review::figures::expiryLine({0, end}, clock.now)));
    clock.now = end - 5000;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.shownText(expiry) == QStringLiteral("This request expires in 5 s."); }, 5000));
}

// ---- withdrawal: the fee field and the address are passed exactly as typed

TEST(WithdrawalPanelTest, FeeCeilingAndAddressAsTyped) {
    StoredIdentity& identity = StoredIdentity::ready();
    identity.ensureUnlocked();
    TestClock clock;
    PanelWindow window;
    window.hold(new panels::ProductionWithdrawalPanel(identity.session(), clock.clock()));
    const QString fee = QStringLiteral("withdrawal-fee");
    EXPECT_EQ(window.fieldText(fee), QStringLiteral("1000"));
    // Five characters are enough for 10000 but also admit 10001, so the field's length does not
    // enforce the ceiling and the review has to refuse it.
    EXPECT_EQ(window.control<QLineEdit>(fee)->maxLength(), 5);

    const Fill valid = panelCases()[2].fill(identity.order());
    const QString address = qs(valid[0].second);
    // Each case spoils one field of an otherwise valid request, so the refusal can be put down to
    // that change.
    const std::vector<std::pair<std::string, std::pair<QString, QString>>> refused = {
        {"fee ceiling above 10000", {fee, QStringLiteral("10001")}},
        {"no fee ceiling", {fee, QString()}},
        {"upper-case address", {QStringLiteral("withdrawal-destination"), address.toUpper()}},
        {"line break in the address",
         {QStringLiteral("withdrawal-destination"), address.left(10) + QLatin1Char('\n') + address.mid(10)}},
    };
    for (const auto& [what, change] : refused) {
        SCOPED_TRACE(what);
        // All fields are filled again, which undoes the change of the case before.
        for (const auto& [name, text] : valid) window.fill(name, qs(text));
        window.fill(change.first, change.second);
        window.press(QStringLiteral("withdrawal-review"));
        EXPECT_EQ(window.shownText(QStringLiteral("withdrawal-status")), panelCases()[2].reviewFailed);
        EXPECT_FALSE(window.shown(QStringLiteral("withdrawal-reviewed")));
    }

    // Clear empties the fee field too; the review fails until a ceiling is typed.
    for (const auto& [name, text] : valid) window.fill(name, qs(text));
    window.press(QStringLiteral("withdrawal-clear"));
    EXPECT_EQ(window.fieldText(fee), QString());
    for (const auto& [name, text] : valid) {
        // The fee is left empty with everything else valid, so the failure that follows shows that
        // no default is put in its place.
        if (name != fee) window.fill(name, qs(text));
    }
    window.press(QStringLiteral("withdrawal-review"));
    EXPECT_EQ(window.shownText(QStringLiteral("withdrawal-status")), panelCases()[2].reviewFailed);
    // 1500 lies below the limit of 10000 and differs from the initial 1000, so a ceiling other
    // than the preset one is accepted too.
    window.type(fee, QStringLiteral("1500"));
    window.press(QStringLiteral("withdrawal-review"));
    EXPECT_TRUE(window.shown(QStringLiteral("withdrawal-reviewed")));
}

}  // namespace
}  // namespace qiv::test
