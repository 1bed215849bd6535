// The review panels in their places on the home screen: the manual contract
// review with the screen's status message and public result, the screen's
// lock reaching every panel through the lock generation, and the order of
// the page. The identity of a real key store is unlocked through the screen.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <memory>
#include <string>

#include "app/production_review_home.h"
#include "leaving_fixture.h"
#include "panel_fixture.h"
#include "review/transfer_lines.h"
#include "support/fake_public_files_platform.h"
#include "transfer/desktop_public_files.h"
#include "widgets/expandable_section.h"

namespace qiv::test {
namespace {

constexpr int kTimeoutMs = 60000;

const QString kLocked = app::ProductionReviewHome::kLockedMessage;
const QString kApproved = QStringLiteral("Public contract approval created. No payment was signed or sent.");

class HomePanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The screen's timers run on the test's time; the test says which
        // program is in front.
        const widgets::LeaveRule rule = leaving_.rule();
        app::HomeEnvironment environment;
        environment.countdowns = rule.countdowns;
        environment.foregroundIsOurs = rule.foregroundIsOurs;
        home_ = window_.hold(new app::ProductionReviewHome(identity_.session(), files_, sim::kMarketKey,
                                                           nullptr, clock_.clock(), environment));
        // The screen opens the storage by itself, which locks; unlock through it.
        ASSERT_TRUE(waitIdle());
        unlock();
        request_ = sim::text(identity_.order().order().contractRequest("seller"));
        hash_ = sim::at(identity_.order().contract(), "contractHash").asString();
    }
    void TearDown() override {
        window_.close();
        identity_.ensureUnlocked();
    }

    bool waitIdle() {
        return QTest::qWaitFor([this] { return !home_->busy(); }, kTimeoutMs);
    }
    void unlock() {
        window_.type(QStringLiteral("production-password"), QString::fromLatin1(sim::kTestPassphrase));
        window_.press(QStringLiteral("production-unlock"));
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(window_.shownText(QStringLiteral("production-status")),
                  QStringLiteral("Recovery verified"));
    }
    void expand(const char* section) {
        auto* header = window_.control<QToolButton>(QLatin1String(section) + QStringLiteral("-header"));
        if (!header->isChecked()) QTest::mouseClick(header, Qt::LeftButton);
    }
    QString message() const { return window_.shownText(QStringLiteral("production-message")); }
    int top(const char* name) const {
        QWidget* widget = window_.control(QLatin1String(name));
        return widget->mapTo(window_.window(), QPoint(0, 0)).y();
    }
    // Reviews and approves the simulated contract request through the screen.
    void approveContract() {
        expand("production-advanced");
        window_.fill(QStringLiteral("production-hash"), qs(hash_));
        window_.fill(QStringLiteral("production-request"), qs(request_));
        window_.press(QStringLiteral("production-review"));
        ASSERT_TRUE(window_.shown(QStringLiteral("production-reviewed-contract")));
        window_.press(QStringLiteral("production-confirm"));
        window_.press(QStringLiteral("production-sign"));
        ASSERT_EQ(message(), kApproved);
    }

    StoredIdentity& identity_ = StoredIdentity::ready();
    TestClock clock_;
    TestLeaving leaving_;
    FakePublicFilesPlatform platform_;
    DesktopPublicFiles files_{sim::testSettings("seller"), platform_};
    PanelWindow window_;
    app::ProductionReviewHome* home_ = nullptr;
    std::string request_;
    std::string hash_;
};

TEST_F(HomePanelsTest, PanelsStandInTheirPlaces) {
    expand("production-advanced");
    expand("production-withdraw");
    EXPECT_LT(top("production-enrollment"), top("guided-transfer-panel"));
    EXPECT_LT(top("guided-transfer-panel"), top("production-advanced"));
    EXPECT_LT(top("production-contract-review"), top("funding-panel"));
    EXPECT_LT(top("funding-panel"), top("spend-panel"));
    EXPECT_LT(top("production-public-identity"), top("production-withdraw"));
    QWidget* advanced = window_.control(QStringLiteral("production-advanced"));
    EXPECT_TRUE(advanced->isAncestorOf(window_.control(QStringLiteral("funding-panel"))));
    EXPECT_TRUE(advanced->isAncestorOf(window_.control(QStringLiteral("spend-panel"))));
    EXPECT_TRUE(window_.control(QStringLiteral("production-withdraw"))
                    ->isAncestorOf(window_.control(QStringLiteral("withdrawal-panel"))));

    // A folded section keeps what was typed in it.
    window_.fill(QStringLiteral("withdrawal-payout"), QStringLiteral("abc"));
    window_.control<widgets::ExpandableSection>(QStringLiteral("production-withdraw"))->setExpanded(false);
    window_.control<widgets::ExpandableSection>(QStringLiteral("production-withdraw"))->setExpanded(true);
    EXPECT_EQ(window_.fieldText(QStringLiteral("withdrawal-payout")), QStringLiteral("abc"));
}

TEST_F(HomePanelsTest, ContractApprovalShowsInThePublicResult) {
    approveContract();
    const QString result = window_.shownText(QStringLiteral("production-public-result"));
    EXPECT_EQ(sim::at(json::parse(result.toStdString()), "schema").asString(),
              "qiv-production-contract-proof-v1");
    QGuiApplication::clipboard()->clear();
    window_.press(QStringLiteral("production-copy-public"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), result);

    // Moving the cursor in the hash field withdraws the review and the result.
    window_.control<QLineEdit>(QStringLiteral("production-hash"))->setCursorPosition(1);
    EXPECT_FALSE(window_.shown(QStringLiteral("production-reviewed-contract")));
    EXPECT_FALSE(window_.shown(QStringLiteral("production-public-result")));
    EXPECT_EQ(message(), kApproved);
}

TEST_F(HomePanelsTest, LockKeepsPublicTextsAndDropsEveryReview) {
    approveContract();
    // A funding review and a guided review stand as well.
    for (const auto& [name, text] : std::vector<std::pair<QString, std::string>>{
             {QStringLiteral("funding-contract"), hash_},
             {QStringLiteral("funding-terms"),
              sim::at(identity_.order().fundingRequest(), "terms.fundingTermsHash").asString()},
             {QStringLiteral("funding-request"), sim::text(identity_.order().fundingRequest())}}) {
        window_.fill(name, qs(text));
    }
    window_.press(QStringLiteral("funding-review"));
    ASSERT_TRUE(window_.shown(QStringLiteral("funding-reviewed")));
    platform_.files[*platform_.openPath] =
        sim::text(identity_.order().envelope(identity_.order().request("funding")));
    window_.press(QStringLiteral("guided-open"));
    window_.press(QStringLiteral("guided-review"));
    ASSERT_TRUE(window_.shown(QStringLiteral("guided-code")));

    window_.press(QStringLiteral("production-lock"));
    EXPECT_EQ(message(), kLocked);
    EXPECT_EQ(window_.fieldText(QStringLiteral("production-hash")), qs(hash_));
    EXPECT_EQ(window_.fieldText(QStringLiteral("production-request")), qs(request_));
    EXPECT_FALSE(window_.shown(QStringLiteral("production-reviewed-contract")));
    EXPECT_FALSE(window_.shown(QStringLiteral("production-public-result")));
    EXPECT_FALSE(window_.shown(QStringLiteral("funding-reviewed")));
    EXPECT_EQ(window_.fieldText(QStringLiteral("funding-contract")), qs(hash_));
    EXPECT_FALSE(window_.shown(QStringLiteral("guided-code")));
    EXPECT_TRUE(window_.shown(QStringLiteral("guided-hint")))
        << "the request stays, waiting for the identity";
    EXPECT_FALSE(window_.enabled(QStringLiteral("production-review")));

    // After unlocking, the contract is reviewed again from the kept texts.
    unlock();
    EXPECT_FALSE(window_.shown(QStringLiteral("production-reviewed-contract")));
    EXPECT_TRUE(window_.enabled(QStringLiteral("guided-review")));
    window_.press(QStringLiteral("production-review"));
    EXPECT_TRUE(window_.shown(QStringLiteral("production-reviewed-contract")));
}

TEST_F(HomePanelsTest, OnlyAnotherProgramInFrontDropsTheGuidedApproval) {
    platform_.files[*platform_.openPath] =
        sim::text(identity_.order().envelope(identity_.order().request("funding")));
    window_.openAndConfirmGuidedRequest();
    window_.press(QStringLiteral("guided-approve"));
    ASSERT_TRUE(window_.shown(QStringLiteral("guided-save")));

    // "Save approval file instead" opens our own dialog: the application is
    // inactive while a window of ours is in front, for as long as it takes.
    leaving_.toOwnDialog(20);
    leaving_.back();
    EXPECT_TRUE(identity_.session().unlocked());
    EXPECT_NE(message(), kLocked);
    EXPECT_TRUE(window_.shown(QStringLiteral("guided-code")));
    EXPECT_TRUE(window_.shown(QStringLiteral("guided-save"))) << "the approval stays";

    // Another program in front: the screen locks and the panel drops it.
    leaving_.toAnotherProgram();
    EXPECT_FALSE(identity_.session().unlocked());
    EXPECT_EQ(message(), kLocked);
    EXPECT_FALSE(window_.shown(QStringLiteral("guided-code")));
    EXPECT_FALSE(window_.shown(QStringLiteral("guided-save")));
    leaving_.back();
}

TEST_F(HomePanelsTest, IdentityActionsDisableTheReviewAndAFailureWithdrawsIt) {
    approveContract();
    window_.press(QStringLiteral("production-review"));
    ASSERT_TRUE(window_.shown(QStringLiteral("production-reviewed-contract")));
    // A recovery check with a wrong backup fails.
    auto* header = window_.window()
                       ->findChildren<QToolButton*>(
                           QRegularExpression(QStringLiteral("^production-recovery-options-.*-header$")))
                       .value(0);
    ASSERT_NE(header, nullptr);
    if (!header->isChecked()) QTest::mouseClick(header, Qt::LeftButton);
    window_.type(QStringLiteral("production-password"), QString::fromLatin1(sim::kTestPassphrase));
    window_.fill(QStringLiteral("production-backup"), QStringLiteral("{\"not\":\"a backup\"}"));
    window_.press(QStringLiteral("production-recover"));
    // While the action runs, the contract review is disabled with the rest.
    EXPECT_TRUE(home_->busy());
    EXPECT_FALSE(window_.enabled(QStringLiteral("production-review")));
    EXPECT_FALSE(window_.enabled(QStringLiteral("production-confirm")));
    EXPECT_FALSE(window_.enabled(QStringLiteral("production-request")));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(message().isEmpty());
    EXPECT_FALSE(window_.shown(QStringLiteral("production-reviewed-contract")));
    EXPECT_EQ(window_.fieldText(QStringLiteral("production-request")), qs(request_));
}

// The guided panel stands far down a long page: after every action its
// sentence and its result are scrolled into the visible part of the page.
TEST_F(HomePanelsTest, EachGuidedActionBringsItsSentenceAndResultIntoView) {
    // A long page: the manual forms unfolded below the guided panel.
    expand("production-advanced");
    expand("production-withdraw");
    window_.window()->resize(820, 640);
    QCoreApplication::processEvents();
    auto* page = window_.control<QScrollArea>(QStringLiteral("production-page"));
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0) << "the page must scroll for this test";
    const auto toTop = [&] { page->verticalScrollBar()->setValue(0); };
    const auto inView = [&](const char* name) {
        QWidget* widget = window_.control(QLatin1String(name));
        const QRect rect(widget->mapTo(page->viewport(), QPoint(0, 0)), widget->size());
        return widget->isVisible() && page->viewport()->rect().contains(rect);
    };
    const auto status = [&] { return window_.shownText(QStringLiteral("guided-status")); };
    const json::Value envelope = identity_.order().envelope(identity_.order().request("funding"));
    platform_.files[*platform_.openPath] = sim::text(envelope);

    struct Step {
        const char* what;
        const char* button;
        std::vector<const char*> shown;  // the sentence first, then the result
    };
    const std::vector<Step> steps = {
        {"open", "guided-open", {"guided-status", "guided-review"}},
        {"review", "guided-review", {"guided-status", "guided-code-confirm"}},
        {"approve", "guided-approve", {"guided-approval-status", "guided-return"}},
        {"save", "guided-save", {"guided-approval-status", "guided-save"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (std::string_view(step.what) == "approve") {
            window_.press(QStringLiteral("guided-code-confirm"));
            window_.press(QStringLiteral("guided-terms-confirm"));
        }
        // The user scrolled away from the button (to the end or the top of the page).
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        if (inView(step.button)) toTop();
        ASSERT_FALSE(inView(step.button)) << "the button starts out of view";
        window_.press(QLatin1String(step.button));
        for (const char* name : step.shown) EXPECT_TRUE(inView(name)) << name;
    }
    EXPECT_EQ(status(), qs(review::transfer_text::kSaved));

    // A failed review shows its sentence where the eye is, too.
    platform_.files[*platform_.openPath] =
        sim::text(identity_.order().envelope(identity_.order().request("resolution")));
    window_.press(QStringLiteral("guided-open"));
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    window_.press(QStringLiteral("guided-review"));
    EXPECT_EQ(status(), qs(review::transfer_text::kReviewFailed));
    EXPECT_TRUE(inView("guided-status"));

    // A field that takes the keyboard focus comes into view.
    toTop();
    ASSERT_FALSE(inView("withdrawal-fee"));
    window_.control(QStringLiteral("withdrawal-fee"))->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(inView("withdrawal-fee"));
}

}  // namespace
}  // namespace qiv::test
