#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "host/desk_watcher.h"

namespace qiv::host {
namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLoginSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");

}  // namespace

DeskWatcher::DeskWatcher(QObject* parent)
    : widgets::DeskEvents(parent), system_(QString()), session_(QString()), userBuses_(true) {}

DeskWatcher::DeskWatcher(QDBusConnection system, QDBusConnection session, QObject* parent)
    : widgets::DeskEvents(parent), system_(std::move(system)), session_(std::move(session)) {}

DeskWatcher::~DeskWatcher() = default;

void DeskWatcher::start(void*) {
    if (started_) return;
    started_ = true;
    if (userBuses_) {
        // Connected only now: the program's first frame does not wait for them.
        system_ = QDBusConnection::systemBus();
        session_ = QDBusConnection::sessionBus();
    }
    // Any screen saver on the session bus, whatever its name and path
    // (desktops publish it at /ScreenSaver or /org/freedesktop/ScreenSaver).
    if (session_.isConnected()) {
        session_.connect(QString(), QString(), kScreenSaver, QStringLiteral("ActiveChanged"), this,
                         SLOT(screenSaverActiveChanged(bool)));
    }
    if (!system_.isConnected()) {
        emit watching();
        return;
    }
    system_.connect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
    // "auto": the caller's session, or the user's graphical one when this
    // process runs outside any. Asked without waiting: the window does not
    // wait for the system bus.
    QDBusMessage lookup =
        QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, QStringLiteral("GetSession"));
    lookup << QStringLiteral("auto");
    auto* pending = new QDBusPendingCallWatcher(system_.asyncCall(lookup), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isValid()) watchSession(reply.value().path());
        emit watching();
    });
}

void DeskWatcher::watchSession(const QString& path) {
    system_.connect(kLogin, path, kLoginSession, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
    system_.connect(kLogin, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void DeskWatcher::prepareForSleep(bool sleeping) {
    if (sleeping) emit deskLeft();
}

void DeskWatcher::sessionLocked() { emit deskLeft(); }

void DeskWatcher::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                           const QStringList&) {
    if (interface != kLoginSession) return;
    const auto locked = changed.constFind(QStringLiteral("LockedHint"));
    const auto active = changed.constFind(QStringLiteral("Active"));
    // A locked session, or one that is no longer the seat's active one.
    if ((locked != changed.constEnd() && locked->toBool()) ||
        (active != changed.constEnd() && !active->toBool())) {
        emit deskLeft();
    }
}

void DeskWatcher::screenSaverActiveChanged(bool active) {
    if (active) emit deskLeft();
}

}  // namespace qiv::host

// The meta-object of desk_watcher.h (no desk_watcher.cpp holds it).
#include "moc_desk_watcher.cpp"
