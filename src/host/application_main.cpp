#include "host/application_main.h"

#include <QLabel>
#include <QVBoxLayout>

#include "host/qt_public_files_platform.h"
#include "identity/data_protection.h"

namespace qiv::host {
namespace {

std::unique_ptr<QWidget> configurationErrorScreen() {
    auto screen = std::make_unique<QWidget>();
    screen->setObjectName(QStringLiteral("configuration-error"));
    auto* layout = new QVBoxLayout(screen.get());
    auto* text = new QLabel(kConfigurationError, screen.get());
    text->setObjectName(QStringLiteral("configuration-error-text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    return screen;
}

}  // namespace

std::unique_ptr<ProductionKeyStore> desktopKeyStore() {
    return std::make_unique<DesktopKeyStore>(platformDataProtection());
}

StartedApplication startApplication(const BuildSettings& settings, const std::vector<std::string>& arguments,
                                    const KeyStoreFactory& makeStore, widgets::DeskEvents* desk) {
    (void)arguments;
    StartedApplication started;
    if (!roleGateAllows(settings.role)) {
        app::prepareToolkit(false);
        started.content = configurationErrorScreen();
        return started;
    }
    app::prepareToolkit();
    std::unique_ptr<ProductionKeyStore> store = makeStore();
    auto session = std::make_unique<ProductionIdentitySession>(*store, settings);
    // The one public-file service, over Qt's dialogs, files and URL opener.
    auto platform = std::make_unique<QtPublicFilesPlatform>();
    auto files = std::make_unique<DesktopPublicFiles>(settings, *platform);
    started.root = std::make_unique<app::ProductionReviewApp>(
        std::move(store), std::move(session), std::move(platform), std::move(files), settings.marketKey);
    started.content = started.root->build(desk);
    return started;
}

}  // namespace qiv::host
