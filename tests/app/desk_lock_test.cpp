// The desk being left locks the signer: the home screen over the host's
// DeskWatcher, unlocked with a guided review open, hears each way the
// platform reports it and locks, and the review goes.
//
// Linux: a fake logind on one private bus standing for the system bus and a
// fake screen saver on another standing for the session bus, each a
// dbus-daemon of the test's own, so a report heard on the wrong bus fails.
// Windows (under Wine): the messages the system sends, sent or posted to the
// window.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/production_review_home.h"
#include "host/desk_watcher.h"
#include "panel_fixture.h"
#include "support/fake_public_files_platform.h"
#include "transfer/desktop_public_files.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first.
#include <wtsapi32.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QVariantMap>
#endif

namespace qiv::test {
namespace {

constexpr int kTimeoutMs = 60000;
// A report crosses a bus or the message queue well within this.
constexpr int kLockWithinMs = 5000;

using Ways = std::vector<std::pair<const char*, std::function<void()>>>;

#ifndef _WIN32

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_7");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// A dbus-daemon of the test's own, ended with the object.
class PrivateBus {
public:
    explicit PrivateBus(const QString& name) : name_(name) {
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(kTimeoutMs)) return;
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    }
    ~PrivateBus() {
        for (const QString& connection : connections_) QDBusConnection::disconnectFromBus(connection);
        daemon_.kill();
        daemon_.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // A new client connection to this bus.
    QDBusConnection connect(const QString& client) {
        const QString connection = name_ + QLatin1Char('-') + client;
        connections_.push_back(connection);
        return QDBusConnection::connectToBus(address_, connection);
    }

private:
    QString name_;
    QProcess daemon_;
    QString address_;
    std::vector<QString> connections_;
};

// logind's manager as far as the watcher asks it: GetSession("auto") gives
// kSessionPath.
class FakeLoginManager final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QStringLiteral("GetSession")) return false;
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
        return true;
    }
};

#endif

class DeskLockTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        ASSERT_TRUE(systemBus_.connect(QStringLiteral("probe")).isConnected()) << "no dbus-daemon";
        login_ = systemBus_.connect(QStringLiteral("logind"));
        ASSERT_TRUE(login_.registerService(kLogin));
        ASSERT_TRUE(login_.registerVirtualObject(kManagerPath, &manager_));
        screenSaver_ = sessionBus_.connect(QStringLiteral("screen-saver"));
        desk_ = std::make_unique<host::DeskWatcher>(systemBus_.connect(QStringLiteral("signer")),
                                                    sessionBus_.connect(QStringLiteral("signer")));
#else
        desk_ = std::make_unique<host::DeskWatcher>();
#endif
        app::HomeEnvironment environment;
        environment.desk = desk_.get();
        home_ = window_.hold(new app::ProductionReviewHome(identity_.session(), files_, sim::kMarketKey,
                                                           nullptr, clock_.clock(), environment));
        QSignalSpy watching(desk_.get(), &host::DeskWatcher::watching);
        desk_->start(reinterpret_cast<void*>(window_.window()->winId()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watching.isEmpty(); }, kTimeoutMs));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !home_->busy(); }, kTimeoutMs));
        platform_.files[*platform_.openPath] =
            sim::text(identity_.order().envelope(identity_.order().request("funding")));
    }
    void TearDown() override {
        window_.close();
        identity_.ensureUnlocked();
    }

    // Unlocked through the screen, with the guided review of the funding
    // request open.
    void unlockedWithReview() {
        if (!identity_.session().unlocked()) {
            window_.type(QStringLiteral("production-password"), QString::fromLatin1(sim::kTestPassphrase));
            window_.press(QStringLiteral("production-unlock"));
            ASSERT_TRUE(QTest::qWaitFor([this] { return !home_->busy(); }, kTimeoutMs));
            ASSERT_TRUE(identity_.session().unlocked());
        }
        if (!window_.shown(QStringLiteral("guided-code"))) {
            if (!window_.shown(QStringLiteral("guided-review"))) window_.press(QStringLiteral("guided-open"));
            window_.press(QStringLiteral("guided-review"));
        }
        ASSERT_TRUE(window_.shown(QStringLiteral("guided-code")));
    }

    // Every way of leaving the desk the platform reports, by name.
    Ways ways() {
#ifndef _WIN32
        const auto fromLogin = [this](const QString& path, const QString& interface, const char* name,
                                      const QVariantList& arguments) {
            QDBusMessage signal = QDBusMessage::createSignal(path, interface, QString::fromLatin1(name));
            signal.setArguments(arguments);
            login_.send(signal);
        };
        const auto sessionChanged = [fromLogin](const char* property, bool value) {
            fromLogin(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), "PropertiesChanged",
                      {kSessionInterface,
                       QVariantMap{
                           { QString::fromLatin1(property),
                             value }},
                       QStringList()});
        };
        return {
            {"screen lock: the session's Lock",
             [=] { fromLogin(kSessionPath, kSessionInterface, "Lock", {}); }},
            {"screen lock: LockedHint", [=] { sessionChanged("LockedHint", true); }},
            {"suspend: PrepareForSleep",
             [=] {
                 fromLogin(kManagerPath, QStringLiteral("org.freedesktop.login1.Manager"), "PrepareForSleep",
                           {true});
             }},
            {"user switch: the session no longer active", [=] { sessionChanged("Active", false); }},
            {"screen saver: ActiveChanged",
             [this] {
                 QDBusMessage signal = QDBusMessage::createSignal(
                     QStringLiteral("/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                     QStringLiteral("ActiveChanged"));
                 signal << true;
                 screenSaver_.send(signal);
             }},
        };
#else
        // Sent to the window, or posted to its queue: the filter reads both.
        // The system posts the screen saver's.
        const auto send = [this](UINT message, WPARAM wParam) {
            SendMessageW(reinterpret_cast<HWND>(window_.window()->winId()), message, wParam, 0);
        };
        const auto post = [this](UINT message, WPARAM wParam) {
            PostMessageW(reinterpret_cast<HWND>(window_.window()->winId()), message, wParam, 0);
        };
        return {
            {"screen lock, sent", [=] { send(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK); }},
            {"screen lock, posted", [=] { post(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK); }},
            {"suspend", [=] { send(WM_POWERBROADCAST, PBT_APMSUSPEND); }},
            {"user switch: console disconnect", [=] { send(WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT); }},
            {"remote disconnect", [=] { post(WM_WTSSESSION_CHANGE, WTS_REMOTE_DISCONNECT); }},
            {"screen saver", [=] { post(WM_SYSCOMMAND, SC_SCREENSAVE); }},
        };
#endif
    }

#ifndef _WIN32
    PrivateBus systemBus_{QStringLiteral("system")};
    PrivateBus sessionBus_{QStringLiteral("session")};
    QDBusConnection login_{QString()};
    QDBusConnection screenSaver_{QString()};
    FakeLoginManager manager_;
#endif
    StoredIdentity& identity_ = StoredIdentity::ready();
    TestClock clock_;
    FakePublicFilesPlatform platform_;
    DesktopPublicFiles files_{sim::testSettings("seller"), platform_};
    std::unique_ptr<host::DeskWatcher> desk_;
    PanelWindow window_;
    app::ProductionReviewHome* home_ = nullptr;
};

TEST_F(DeskLockTest, EveryWayOfLeavingTheDeskLocks) {
    for (const auto& [way, leave] : ways()) {
        SCOPED_TRACE(way);
        unlockedWithReview();
        const std::uint64_t generation = home_->lockGeneration();
        leave();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !identity_.session().unlocked(); }, kLockWithinMs));
        EXPECT_GT(home_->lockGeneration(), generation);
        EXPECT_EQ(window_.shownText(QStringLiteral("production-message")),
                  app::ProductionReviewHome::kLockedMessage);
        EXPECT_FALSE(window_.shown(QStringLiteral("guided-code"))) << "the review stayed";
    }
}

}  // namespace
}  // namespace qiv::test
