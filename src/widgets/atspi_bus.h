// Events for assistive technology that the toolkit's accessibility bridge
// does not carry to the AT-SPI bus (Linux): sent on the bridge's own
// connection to the accessibility bus, for the object path the bridge gives
// the same object, so a screen reader takes them as the program's. Nothing
// is sent where there is no such bus (Windows, no screen reader running).
#pragma once

class QAccessibleInterface;
class QString;

namespace qiv::app {

// object:state-changed:<state> with `on` as its first detail.
void sendBusStateChange(QAccessibleInterface* object, const char* state, bool on);

}  // namespace qiv::app
