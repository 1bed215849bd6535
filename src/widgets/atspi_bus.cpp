#include "widgets/atspi_bus.h"

#include <QAccessible>

#ifdef QIV_ATSPI_BUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>
#endif

namespace qiv::app {

#ifdef QIV_ATSPI_BUS

void sendBusStateChange(QAccessibleInterface* object, const char* state, bool on) {
    if (object == nullptr || !QAccessible::isActive()) return;
    // The bridge's connection, named when it connects to the bus; while no
    // screen reader runs it does not exist and nothing is sent.
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(object)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
    signal.setArguments({QString::fromLatin1(state), on ? 1 : 0, 0,
                         QVariant::fromValue(QDBusVariant(QVariant(0))), QVariantMap()});
    bus.send(signal);
}

#else

void sendBusStateChange(QAccessibleInterface*, const char*, bool) {}

#endif

}  // namespace qiv::app
