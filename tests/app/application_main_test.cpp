// The desktop program's start-up: the role gate, and the home screen it
// starts over a key store that touches no disk until the storage opens.
#include "host/application_main.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "app/production_review_home.h"
#include "identity/desktop_key_store.h"
#include "qt_test_environment.h"
#include "support/memory_protection.h"

namespace qiv::host {
namespace {

using app::ProductionReviewHome;

constexpr int kTimeoutMs = 60000;
const BuildSettings kSettings{"seller", "https://qiv.example",
                              "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                              "1.0.0+1"};
const QString kPassphrase = QStringLiteral("correct horse battery staple");

TEST(StartApplication, RoleGateShowsTheConfigurationErrorAndCreatesNothing) {
    for (const char* role : {"market", "", "Seller", "seller "}) {
        SCOPED_TRACE(role);
        BuildSettings settings = kSettings;
        settings.role = role;
        int storesMade = 0;
        StartedApplication started =
            startApplication(settings, {"--ignored"}, [&]() -> std::unique_ptr<ProductionKeyStore> {
                ++storesMade;
                return nullptr;
            });
        EXPECT_EQ(storesMade, 0);
        EXPECT_EQ(started.root, nullptr);
        ASSERT_NE(started.content, nullptr);
        const auto labels = started.content->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.front()->text(), "Desktop signer configuration invalid. No identity opened.");
        EXPECT_TRUE(started.content->findChildren<QPushButton*>().isEmpty());
    }
}

TEST(StartApplication, BuyerAndSellerBuildsStartTheHomeScreenWithoutTouchingTheDisk) {
    for (const char* role : {"seller", "buyer"}) {
        SCOPED_TRACE(role);
        QTemporaryDir base;
        const std::string folder = base.path().toStdString() + "/data";
        BuildSettings settings = kSettings;
        settings.role = role;
        int storesMade = 0;
        StartedApplication started = startApplication(settings, {}, [&] {
            ++storesMade;
            return std::make_unique<DesktopKeyStore>(std::make_shared<test::MemoryProtection>(), folder);
        });
        EXPECT_EQ(storesMade, 1);
        ASSERT_NE(started.root, nullptr);
        EXPECT_NE(dynamic_cast<ProductionReviewHome*>(started.content.get()), nullptr);
        EXPECT_EQ(started.root->session().settings().role, role);
        EXPECT_FALSE(started.root->session().opened());
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), "QIV Escrow Review");
        EXPECT_FALSE(std::filesystem::exists(folder));
        started.content.reset();
    }
}

// The program as started offers the new backup's save dialog (the
// application's own file dialogs) beside its copy button.
TEST(StartApplication, TheStartedHomeScreenOffersToSaveTheNewBackup) {
    QTemporaryDir base;
    StartedApplication started = startApplication(kSettings, {}, [&] {
        return std::make_unique<DesktopKeyStore>(std::make_shared<test::MemoryProtection>(),
                                                 base.path().toStdString());
    });
    auto* home = dynamic_cast<ProductionReviewHome*>(started.content.get());
    ASSERT_NE(home, nullptr);
    home->resize(1280, 720);
    home->show();
    ASSERT_TRUE(QTest::qWaitFor([home] { return !home->busy(); }, kTimeoutMs));
    for (const char* name : {"production-password", "production-repeat"}) {
        home->findChild<QLineEdit*>(QString::fromLatin1(name))->setText(kPassphrase);
    }
    QTest::mouseClick(home->findChild<QPushButton*>(QStringLiteral("production-create")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([home] { return !home->busy(); }, kTimeoutMs));
    auto* save = home->findChild<QPushButton*>(QStringLiteral("production-save-backup"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(save->text(), QStringLiteral("Save backup to file…"));
    started.content.reset();
}

}  // namespace
}  // namespace qiv::host
