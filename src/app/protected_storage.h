// Whether the desktop offers the protected storage the key store seals its
// records with, asked once at start-up so that the first screen can say so
// before any passphrase is typed (instead of a creation that fails after
// seconds of waiting).
//
// Linux: the Secret Service, reached over the session D-Bus: available when
// the name org.freedesktop.secrets has an owner or can be activated. Both
// questions are asked without waiting; no answer within two seconds counts
// as unavailable. Windows: the user account's data protection, always there.
#pragma once

#include <functional>

class QObject;

namespace qiv::app {

// Calls `done(available)` once, later, on the thread of `context`; never if
// `context` is gone by then.
void probeProtectedStorage(QObject* context, std::function<void(bool available)> done);

}  // namespace qiv::app
