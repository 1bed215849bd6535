#include "app/production_app.h"

#include <QApplication>
#include <QLocale>

#include "app/production_review_home.h"
#include "app/protected_storage.h"

namespace qiv::app {

void prepareToolkit(bool withTitle) {
    if (withTitle) QCoreApplication::setApplicationName(kApplicationTitle);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

ProductionReviewApp::ProductionReviewApp(std::unique_ptr<ProductionKeyStore> store,
                                         std::unique_ptr<ProductionIdentitySession> session,
                                         std::unique_ptr<PublicFilesPlatform> platform,
                                         std::unique_ptr<DesktopPublicFiles> files, std::string marketKey)
    : store_(std::move(store)),
      session_(std::move(session)),
      platform_(std::move(platform)),
      files_(std::move(files)),
      marketKey_(std::move(marketKey)) {}

std::unique_ptr<QWidget> ProductionReviewApp::build(widgets::DeskEvents* desk) const {
    // The backup's save dialog is the application's own file dialog.
    HomeEnvironment environment;
    environment.dialogs = platform_.get();
    environment.desk = desk;
    environment.probeProtectedStorage = probeProtectedStorage;
    return std::make_unique<ProductionReviewHome>(*session_, *files_, marketKey_, nullptr,
                                                  panels::systemMillis, environment);
}

}  // namespace qiv::app
