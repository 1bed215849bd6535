#include "widgets/atspi_bus.h"

#include <QAccessible>

#ifdef QIV_ATSPI_BUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>
#endif

namespace qiv::widgets {

#ifdef QIV_ATSPI_BUS

void sendBusEvent(QAccessibleInterface* object, const char* member, const QString& detail, int first,
                  int second, const QVariant& value) {
    if (object == nullptr || !QAccessible::isActive()) return;
    // The bridge's connection, named when it connects to the bus; while no
    // screen reader runs it does not exist and nothing is sent.
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(object)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QString::fromLatin1(member));
    signal.setArguments({detail, first, second, QVariant::fromValue(QDBusVariant(value)), QVariantMap()});
    bus.send(signal);
}

#else

void sendBusEvent(QAccessibleInterface*, const char*, const QString&, int, int, const QVariant&) {}

#endif

void sendBusStateChange(QAccessibleInterface* object, const char* state, bool on) {
    sendBusEvent(object, "StateChanged", QString::fromLatin1(state), on ? 1 : 0, 0, QVariant(0));
}

void sendBusAnnouncement(QAccessibleInterface* object, const QString& text, bool problem) {
    // The politeness of AT-SPI: 1 polite, 2 assertive.
    sendBusEvent(object, "Announcement", QString(), problem ? 2 : 1, 0, QVariant(text));
}

}  // namespace qiv::widgets
