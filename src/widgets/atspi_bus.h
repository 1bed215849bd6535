// Events for assistive technology that the toolkit's accessibility bridge
// does not carry to the AT-SPI bus (Linux): sent on the bridge's own
// connection to the accessibility bus, for the object path the bridge gives
// the same object, so a screen reader takes them as the program's. Nothing
// is sent where there is no such bus (Windows, no screen reader running).
#pragma once

#include <QString>
#include <QVariant>

class QAccessibleInterface;

namespace qiv::widgets {

// An event of the AT-SPI Object interface: the signal `member`, with its
// detail, two numbers and a value.
void sendBusEvent(QAccessibleInterface* object, const char* member, const QString& detail, int first,
                  int second, const QVariant& value);

// object:state-changed:<state> with `on` as its first detail.
void sendBusStateChange(QAccessibleInterface* object, const char* state, bool on);

// object:announcement of `text`, assertive for a problem, else polite.
void sendBusAnnouncement(QAccessibleInterface* object, const QString& text, bool problem);

}  // namespace qiv::widgets
