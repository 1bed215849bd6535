// The practice order on screen, walked as a newcomer would, and the entries
// beside it on the first screen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "app/first_run_guide.h"
#include "app/practice_order_view.h"
#include "app/production_review_home.h"
#include "panels/transfer_review_card.h"
#include "practice/practice_order.h"
#include "protocol/bytes.h"
#include "protocol/secret_pages.h"
#include "qt_test_environment.h"
#include "support/fake_key_store.h"
#include "support/fake_public_files_platform.h"
#include "support/order_simulator.h"
#include "transfer/desktop_public_files.h"
#include "widgets/selectable_text.h"

namespace qiv::app {
namespace {

const QString kMark = QString::fromUtf8(practice::kPracticeMark);

TEST(PracticeOrderScreen, EveryStepIsReviewedAndApprovedUnderThePracticeMark) {
    for (const char* role : {"buyer", "seller"}) {
        SCOPED_TRACE(role);
        const practice::PracticeSigner reference(sim::testSettings(role));
        PracticeOrderView view(sim::testSettings(role));
        view.resize(900, 1600);
        view.show();
        view.waitUntilReady();
        ASSERT_TRUE(view.ready());
        const auto* mark = view.findChild<QLabel*>(QStringLiteral("practice-mark"));
        ASSERT_NE(mark, nullptr);
        for (std::size_t step = 0; step < view.kinds().size(); ++step) {
            SCOPED_TRACE(view.kinds()[step]);
            ASSERT_EQ(view.step(), step);
            EXPECT_TRUE(mark->isVisible());
            EXPECT_EQ(mark->text(), kMark);
            panels::TransferReviewCard* card = view.card();
            ASSERT_NE(card, nullptr);
            // Approving needs both confirmations, in order, as for a real request.
            EXPECT_FALSE(card->approveButton()->isEnabled());
            EXPECT_FALSE(card->termsBox()->isEnabled());
            card->codeBox()->click();
            EXPECT_FALSE(card->approveButton()->isEnabled());
            card->termsBox()->click();
            ASSERT_TRUE(card->approveButton()->isEnabled());
            EXPECT_FALSE(view.nextButton()->isVisible());
            card->approveButton()->click();

            EXPECT_EQ(view.status()->text(), PracticeOrderView::kApproved);
            EXPECT_TRUE(view.approval()->isVisible());
            EXPECT_EQ(json::parse(view.approval()->text().toStdString()),
                      reference.approve(reference.review(view.kinds()[step])));
            EXPECT_FALSE(card->approveButton()->isEnabled());
            ASSERT_TRUE(view.nextButton()->isVisible());
            view.nextButton()->click();
        }
        EXPECT_EQ(view.status()->text(), PracticeOrderView::kFinished);
        EXPECT_TRUE(mark->isVisible());
        // Nothing of it can leave: no control returns, saves or copies it out.
        for (const QPushButton* button : view.findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->text().contains(QStringLiteral("Return"), Qt::CaseInsensitive) ||
                         button->text().contains(QStringLiteral("Save"), Qt::CaseInsensitive))
                << button->text().toStdString();
        }
    }
}

TEST(PracticeOrderScreen, OpensFromTheFirstScreenAndLeavesTheStoreAlone) {
    const BuildSettings settings = sim::testSettings("seller");
    test::FakeKeyStore store;
    ProductionIdentitySession session(store, settings);
    test::FakePublicFilesPlatform platform;
    DesktopPublicFiles files(settings, platform);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* home = new ProductionReviewHome(session, files, settings.marketKey, &window);
    layout->addWidget(home);
    window.resize(900, 1200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* guide = window.findChild<FirstRunGuide*>();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->practiceButton()->isVisible());
    EXPECT_EQ(guide->practiceButton()->text(), FirstRunGuide::kPracticeLabel);
    const int writesBefore = store.writes();
    guide->practiceButton()->click();
    auto* practiceWindow = window.findChild<QDialog*>(QStringLiteral("practice-window"));
    ASSERT_NE(practiceWindow, nullptr);
    EXPECT_EQ(practiceWindow->windowTitle(), kMark);
    auto* view = practiceWindow->findChild<PracticeOrderView*>();
    ASSERT_NE(view, nullptr);
    view->waitUntilReady();
    view->card()->codeBox()->click();
    view->card()->termsBox()->click();
    view->card()->approveButton()->click();
    EXPECT_TRUE(view->approval()->isVisible());
    practiceWindow->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(store.writes(), writesBefore);
    EXPECT_FALSE(session.publicKey().has_value());
    EXPECT_TRUE(platform.dialogs.empty());
    EXPECT_TRUE(platform.links.empty());
    EXPECT_TRUE(platform.written.empty());
}

TEST(PracticeOrderScreen, AboutAndPromisesSayWhatTheBuildIs) {
    BuildSettings settings = sim::testSettings("buyer");
    settings.commit = "0123456789ab";
    QWidget parent;
    FirstRunGuide guide(settings, &parent);
    QDialog* about = guide.openAbout();
    auto* text = about->findChild<widgets::SelectableText*>(QStringLiteral("about-window-text"));
    ASSERT_NE(text, nullptr);
    const QString shown = text->text();
    for (const char* part : {"Version 1.0.0+1", "Role: buyer", "Build commit: 0123456789ab",
                             "Market origin: https://qiv.example"}) {
        EXPECT_TRUE(shown.contains(QString::fromLatin1(part))) << part << " in " << shown.toStdString();
    }
    // The secret pages' sentence is read each time the About opens: once a
    // page could not be locked, the next About says so below the facts.
    EXPECT_TRUE(shown.endsWith(QString::fromStdString(secret_pages::lockNotice())));
#ifndef _WIN32
    // In a child without the privilege that locks pages whatever the limit
    // says, once a page could not be locked.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QString before = aboutText(settings);
        const struct rlimit none { 0, 0 };
        if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0) ::_exit(1);
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
        const SecretBytes unlocked(200000);
        const std::string notice = secret_pages::lockNotice();
        if (notice.empty()) ::_exit(3);
        if (before.contains(QString::fromStdString(notice))) ::_exit(4);
        const QString after = aboutText(settings);
        if (!after.startsWith(QStringLiteral("Version 1.0.0+1\n"))) ::_exit(5);
        if (!after.endsWith(QStringLiteral("\n\n") + QString::fromStdString(notice))) ::_exit(6);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
    about->close();

    QDialog* promises = guide.openPromises();
    EXPECT_EQ(promises->windowTitle(), FirstRunGuide::kPromisesTitle);
    auto* body = promises->findChild<widgets::SelectableText*>(QStringLiteral("promises-window-text"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->text(), FirstRunGuide::kPromises);
}

}  // namespace
}  // namespace qiv::app
