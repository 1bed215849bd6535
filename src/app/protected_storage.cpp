#include "app/protected_storage.h"

#include <QObject>
#include <QTimer>
#include <utility>

#ifndef _WIN32
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#endif

namespace qiv::app {

#ifdef _WIN32

void probeProtectedStorage(QObject* context, std::function<void(bool)> done) {
    QTimer::singleShot(0, context, [done = std::move(done)] { done(true); });
}

#else

namespace {

constexpr int kAnswerWithinMs = 2000;
const QString kSecretsName = QStringLiteral("org.freedesktop.secrets");

QDBusMessage busCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

// Calls `answered(reply)` when the bus answers `message` (an error or a
// timeout answers an invalid reply).
template <class Reply, class Answered>
void ask(QDBusConnection bus, QObject* context, const QDBusMessage& message, Answered answered) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kAnswerWithinMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, answered = std::move(answered)] {
                         watcher->deleteLater();
                         answered(QDBusPendingReply<Reply>(*watcher));
                     });
}

}  // namespace

void probeProtectedStorage(QObject* context, std::function<void(bool)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, context, [done = std::move(done)] { done(false); });
        return;
    }
    QDBusMessage owned = busCall(QStringLiteral("NameHasOwner"));
    owned << kSecretsName;
    ask<bool>(bus, context, owned, [bus, context, done](const QDBusPendingReply<bool>& reply) {
        if (reply.isValid() && reply.value()) return done(true);
        // Not running now: a desktop may still start it on first use.
        ask<QStringList>(bus, context, busCall(QStringLiteral("ListActivatableNames")),
                         [done](const QDBusPendingReply<QStringList>& names) {
                             done(names.isValid() && names.value().contains(kSecretsName));
                         });
    });
}

#endif

}  // namespace qiv::app
