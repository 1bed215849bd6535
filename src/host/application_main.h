// The application's entry point: the role gate, then the long-lived objects,
// each created once and in this order: the key store, the identity session
// over it, the public-file service of the website transfer (DesktopPublicFiles
// over Qt's dialogs, files and URL opener) and the application root with its
// home screen.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/production_app.h"
#include "identity/desktop_key_store.h"
#include "protocol/build_settings.h"

namespace qiv::host {

inline const QString kConfigurationError =
    QStringLiteral("Desktop signer configuration invalid. No identity opened.");

struct StartedApplication {
    // None when the role gate stopped start-up.
    std::unique_ptr<app::ProductionReviewApp> root;
    // What the window shows: the application frame, or the configuration
    // error screen. Destroy it before root.
    std::unique_ptr<QWidget> content;
};

using KeyStoreFactory = std::function<std::unique_ptr<ProductionKeyStore>()>;

// The key store of the current user (DesktopKeyStore with the platform's
// data protection).
std::unique_ptr<ProductionKeyStore> desktopKeyStore();

// Needs the QApplication. A role other than "buyer" and "seller" gives the
// configuration error screen and creates nothing else. Creating the store
// touches no disk; the first disk access is the storage opening the home
// screen starts when it first appears. Failures of the store ("Local app data
// unavailable") and of the session's identity context propagate unchanged.
// `arguments` are the program's entry arguments; this build takes none and
// ignores them. `desk`, if given, reports the desk being left to the home
// screen; it must outlive the content.
StartedApplication startApplication(const BuildSettings& settings, const std::vector<std::string>& arguments,
                                    const KeyStoreFactory& makeStore = desktopKeyStore,
                                    widgets::DeskEvents* desk = nullptr);

}  // namespace qiv::host
