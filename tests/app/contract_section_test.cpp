// The manual contract review of the home screen, driven through its widgets
// with a simulated contract request for the ready identity of a real key
// store. The status sentences and the public result go to the home screen;
// here a recorder stands in for it.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <functional>
#include <string>
#include <vector>

#include "app/production_review_home.h"
#include "panel_fixture.h"
#include "panels/production_contract_section.h"
#include "protocol/json.h"
#include "protocol/production_contract.h"
#include "review/display_json.h"
#include "support/fake_public_files_platform.h"
#include "transfer/desktop_public_files.h"

namespace qiv::test {
namespace {

using panels::ProductionContractSection;

const QString kHash = QStringLiteral("production-hash");
const QString kRequest = QStringLiteral("production-request");
const QString kReview = QStringLiteral("production-review");
const QString kReviewed = QStringLiteral("production-reviewed-contract");
const QString kConfirm = QStringLiteral("production-confirm");
const QString kSign = QStringLiteral("production-sign");
const QString kClear = QStringLiteral("production-clear-public");

const QString kReviewFailed = QStringLiteral(
    "Request could not be reviewed. Check the independently copied hash, role, origin, keys and expiry.");
const QString kApproved = QStringLiteral("Public contract approval created. No payment was signed or sent.");
const QString kStopped = QStringLiteral("Approval stopped. Review the current request again.");

class ContractSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        identity_.ensureUnlocked();
        section_ =
            window_.hold(new ProductionContractSection(identity_.session(), sim::kMarketKey, clock_.clock()));
        QObject::connect(section_, &ProductionContractSection::statusChanged,
                         [this](const QString& text, bool) { status_ = text; });
        QObject::connect(section_, &ProductionContractSection::resultChanged,
                         [this](const QString& text) { result_ = text; });
        request_ = sim::text(order().contractRequest("seller"));
        hash_ = sim::at(order().contract(), "contractHash").asString();
    }
    void TearDown() override {
        window_.close();
        identity_.ensureUnlocked();
    }

    const sim::OrderSimulator& order() const { return identity_.order().order(); }

    void fill() {
        window_.fill(kHash, qs(hash_));
        window_.fill(kRequest, qs(request_));
    }
    void review() {
        window_.press(kReview);
        ASSERT_TRUE(window_.shown(kReviewed));
        ASSERT_EQ(status_, QString());
    }
    void approve() {
        window_.press(kConfirm);
        window_.press(kSign);
        ASSERT_EQ(status_, kApproved);
    }
    void expectNone() {
        EXPECT_FALSE(section_->reviewed());
        EXPECT_FALSE(window_.shown(kReviewed));
        EXPECT_FALSE(window_.shown(kConfirm));
        EXPECT_FALSE(section_->confirmed());
        EXPECT_FALSE(window_.enabled(kSign));
        EXPECT_EQ(result_, QString());
    }

    StoredIdentity& identity_ = StoredIdentity::ready();
    TestClock clock_;
    PanelWindow window_;
    ProductionContractSection* section_ = nullptr;
    QString status_ = QStringLiteral("(none)");
    QString result_ = QStringLiteral("(none)");
    std::string request_;
    std::string hash_;
};

TEST_F(ContractSectionTest, ReviewsConfirmsAndApprovesThroughTheSession) {
    fill();
    EXPECT_FALSE(window_.enabled(kSign));
    review();
    const std::string expected = review::indentedForDisplay(
        ProductionContractReview::parse(request_, hash_, sim::kMarketKey, clock_.now,
                                        *identity_.session().publicKey(), "seller", sim::kOrigin)
            .view());
    EXPECT_EQ(window_.shownText(kReviewed), qs(expected));
    EXPECT_FALSE(window_.enabled(kSign)) << "needs the box";
    approve();
    const json::Value approval = json::parse(result_.toStdString());
    EXPECT_EQ(sim::at(approval, "schema").asString(), "qiv-production-contract-proof-v1");
    EXPECT_EQ(json::compact(approval), result_.toStdString());
    // Approved: the box is unticked, the review stays.
    EXPECT_FALSE(window_.ticked(kConfirm));
    EXPECT_FALSE(window_.enabled(kSign));
    EXPECT_TRUE(window_.shown(kReviewed));
    // A second approval of the same review needs a new tick.
    result_.clear();
    clock_.now += 1000;
    approve();
    EXPECT_FALSE(result_.isEmpty());
}

TEST_F(ContractSectionTest, AnyChangeOfTextCursorOrSelectionDropsTheReview) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"typing in the hash", [this] { window_.eraseLast(kHash); }},
        {"typing in the request", [this] { window_.eraseLast(kRequest); }},
        {"moving the cursor in the hash",
         [this] { window_.control<QLineEdit>(kHash)->setCursorPosition(3); }},
        {"selecting in the hash", [this] { window_.control<QLineEdit>(kHash)->setSelection(0, 4); }},
        {"moving the cursor in the request",
         [this] {
             auto* edit = window_.control<QPlainTextEdit>(kRequest);
             edit->setFocus();
             QTest::keyClick(edit, Qt::Key_Right);
         }},
        {"selecting in the request",
         [this] {
             auto* edit = window_.control<QPlainTextEdit>(kRequest);
             edit->setFocus();
             QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        fill();
        // The cursor starts where a fresh fill leaves it.
        window_.control<QLineEdit>(kHash)->setCursorPosition(0);
        window_.control<QPlainTextEdit>(kRequest)->moveCursor(QTextCursor::Start);
        review();
        approve();
        ASSERT_FALSE(result_.isEmpty());
        change();
        expectNone();
        EXPECT_EQ(status_, kApproved) << "the status message is left as it is";
    }
}

TEST_F(ContractSectionTest, FailuresShowTheirSentenceAndDropTheReview) {
    fill();
    window_.fill(kHash, qs(hash_).left(63) + QLatin1Char('0' == hash_.back() ? '1' : '0'));
    window_.press(kReview);
    EXPECT_EQ(status_, kReviewFailed);
    expectNone();

    // Expired between review and approval.
    fill();
    review();
    window_.press(kConfirm);
    clock_.now = order().contractIssuedAt() + sim::kChallengeLifetimeMs;
    window_.press(kSign);
    EXPECT_EQ(status_, kStopped);
    expectNone();
    EXPECT_EQ(window_.fieldText(kRequest), qs(request_)) << "neither action changes the fields";
    EXPECT_EQ(window_.fieldText(kHash), qs(hash_));
}

TEST_F(ContractSectionTest, ClearKeepsTheStatusAndBusyDisablesEverything) {
    fill();
    review();
    approve();
    window_.press(kClear);
    EXPECT_EQ(window_.fieldText(kHash), QString());
    EXPECT_EQ(window_.fieldText(kRequest), QString());
    expectNone();
    EXPECT_EQ(status_, kApproved);

    fill();
    review();
    section_->setBusy(true);
    for (const QString& control : {kHash, kRequest, kClear, kReview, kConfirm, kSign}) {
        EXPECT_FALSE(window_.enabled(control)) << control.toStdString();
    }
    section_->setBusy(false);
    EXPECT_TRUE(window_.enabled(kReview));
    EXPECT_TRUE(window_.enabled(kConfirm));

    // Not ready: no review.
    identity_.session().lock();
    section_->refresh();
    EXPECT_FALSE(window_.enabled(kReview));
}

}  // namespace
}  // namespace qiv::test

namespace qiv::test {
namespace {

// The contract review in its place on the home screen, in a window of the
// program's opening size, with the page scrolled away before each press:
// a successful review shows the reviewed contract from its start, a failure its
// sentence below the buttons, an approval its sentence and the approval in
// the public result area, each inside the visible part of the page.
TEST(ContractReviewOnTheHomeScreen, EachActionBringsItsOutcomeIntoView) {
    StoredIdentity& identity = StoredIdentity::ready();
    TestClock clock;
    FakePublicFilesPlatform platform;
    DesktopPublicFiles files{sim::testSettings("seller"), platform};
    PanelWindow window;
    window.window()->resize(1280, 720);
    auto* home = window.hold(
        new app::ProductionReviewHome(identity.session(), files, sim::kMarketKey, nullptr, clock.clock()));
    const auto idle = [home] { return QTest::qWaitFor([home] { return !home->busy(); }, 60000); };
    ASSERT_TRUE(idle());
    window.type(QStringLiteral("production-password"), QString::fromLatin1(sim::kTestPassphrase));
    window.press(QStringLiteral("production-unlock"));
    ASSERT_TRUE(idle());
    QTest::mouseClick(window.control(QStringLiteral("production-advanced-header")), Qt::LeftButton);

    auto* page = window.control<QScrollArea>(QStringLiteral("production-page"));
    const auto scrollAway = [page] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    };
    const auto expectInView = [&](const QString& name) {
        SCOPED_TRACE(name.toStdString());
        QWidget* widget = window.control(name);
        ASSERT_TRUE(widget->isVisible());
        const QRect mapped(widget->mapTo(page->viewport(), QPoint(0, 0)), widget->size());
        EXPECT_TRUE(page->viewport()->rect().contains(mapped)) << mapped.y() << ".." << mapped.bottom();
    };

    // Refused: a hash that does not match.
    window.fill(kHash, QString(64, 'b'));
    window.fill(kRequest, qs(sim::text(identity.order().order().contractRequest("seller"))));
    scrollAway();
    window.press(kReview);
    EXPECT_EQ(window.shownText(QStringLiteral("production-contract-feedback")), kReviewFailed);
    expectInView(QStringLiteral("production-contract-feedback"));

    // Reviewed: the contract and its box; the older sentence is gone.
    window.fill(kHash, qs(sim::at(identity.order().contract(), "contractHash").asString()));
    scrollAway();
    window.press(kReview);
    // The reviewed contract is taller than the page's view: it is shown from
    // its beginning.
    {
        QWidget* reviewed = window.control(kReviewed);
        const int top = reviewed->mapTo(page->viewport(), QPoint(0, 0)).y();
        EXPECT_GE(top, 0);
        EXPECT_LT(top, page->viewport()->height() / 2);
    }
    EXPECT_FALSE(window.shown(QStringLiteral("production-contract-feedback")));

    // Approved: its sentence and the approval, where the approval is.
    window.press(kConfirm);
    scrollAway();
    window.press(kSign);
    EXPECT_EQ(window.shownText(QStringLiteral("production-result-feedback")), kApproved);
    expectInView(QStringLiteral("production-result-feedback"));
    expectInView(QStringLiteral("production-public-result"));
    window.close();
    identity.ensureUnlocked();
}

}  // namespace
}  // namespace qiv::test
