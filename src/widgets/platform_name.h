// The name of the system this build runs on, as the screens name it where
// they tell the user which signer and which request file is meant.
#pragma once

#include <QString>

namespace qiv::widgets {

#ifdef _WIN32
inline const QString kPlatformName = QStringLiteral("Windows");
#else
inline const QString kPlatformName = QStringLiteral("Linux");
#endif

}  // namespace qiv::widgets
