// The home screen in a top-level window on the xcb platform (a private Xvfb
// display with a window manager, started by the check's script), with the
// real timers, the real foreground check and the program's real file
// dialogs, over an empty store with the in-memory protection. The X11
// checks derive their fixtures from it.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "app/production_review_home.h"
#include "identity/desktop_key_store.h"
#include "identity/production_session.h"
#include "host/qt_public_files_platform.h"
#include "support/memory_protection.h"
#include "support/transfer_simulator.h"
#include "transfer/desktop_public_files.h"
#include "widgets/expandable_section.h"

namespace qiv::test {

inline constexpr int kX11TimeoutMs = 60000;

// Runs a command while this program's event loop goes on.
inline bool runWhileServing(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) return false;
    const bool done = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kX11TimeoutMs);
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class X11Home : public ::testing::Test {
protected:
    // The simulated order's build, so that its requests can be reviewed.
    inline static const BuildSettings kSettings = sim::testSettings("seller");

    explicit X11Home(const char* title) : title_(QString::fromLatin1(title)) {}

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        app::HomeEnvironment environment;
        environment.dialogs = &platform_;
        // The simulated order's time, within its requests' approval windows.
        home_ = new app::ProductionReviewHome(
            session_, files_, kSettings.marketKey, &window_, [] { return sim::kDefaultTime; }, environment);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(home_);
        window_.setWindowTitle(title_);
        window_.resize(1000, 700);
        window_.move(100, 100);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        ASSERT_TRUE(idle());
    }

    template <class T = QWidget>
    T* control(const char* name) {
        T* found = window_.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void press(const char* name) {
        auto* button = control<QPushButton>(name);
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool idle() {
        return QTest::qWaitFor([this] { return !home_->busy(); }, kX11TimeoutMs);
    }
    QString message() { return control<QLabel>("production-message")->text(); }
    // The simulated order's funding request, written as a request file in
    // the test's folder; its path.
    QString writeFundingRequest() {
        const sim::SignerAndOrder& source = sim::shared("seller");
        const QString path = folder_.filePath(QStringLiteral("qiv-request.json"));
        QFile request(path);
        EXPECT_TRUE(request.open(QIODevice::WriteOnly));
        request.write(
            QByteArray::fromStdString(sim::text(source.order.envelope(source.order.request("funding")))));
        return path;
    }
    // The simulated order's signer, restored through the screen: unlocked
    // and verified.
    void restoreReady() {
        const sim::SignerAndOrder& source = sim::shared("seller");
        control<QLineEdit>("production-password")->setText(QString::fromLatin1(sim::kTestPassphrase));
        control<QPlainTextEdit>("production-backup")
            ->setPlainText(QString::fromStdString(source.signer.backup()));
        for (auto* section : window_.findChildren<widgets::ExpandableSection*>()) {
            if (section->objectName().startsWith(QStringLiteral("production-recovery-options")))
                section->setExpanded(true);
        }
        press("production-recover");
        ASSERT_TRUE(idle());
        ASSERT_TRUE(session_.unlocked() && session_.verified()) << message().toStdString();
    }

    QString title_;
    QTemporaryDir folder_;
    DesktopKeyStore store_{std::make_shared<MemoryProtection>(), folder_.path().toStdString()};
    ProductionIdentitySession session_{store_, kSettings};
    host::QtPublicFilesPlatform platform_;
    DesktopPublicFiles files_{kSettings, platform_};
    QWidget window_;
    app::ProductionReviewHome* home_ = nullptr;
};

}  // namespace qiv::test
