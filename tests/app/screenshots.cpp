// Renders the main states of the home screen offscreen to PNG files, for
// looking at the product without a desktop:
//
//   vellum_screenshots OUTPUT_FOLDER [--dark] [--scale FACTOR]
//
// Drives the real screen over a key store in a temporary folder with the
// in-memory test protection. scripts/screenshots.sh runs it for the light and
// dark themes and at 200 %.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/production_app.h"
#include "app/production_review_home.h"
#include "app/theme.h"
#include "checkpoint_hold.h"
#include "identity/desktop_key_store.h"
#include "panels/qt_public_files_platform.h"
#include "support/memory_protection.h"
#include "transfer/desktop_public_files.h"

namespace {

using qiv::ProductionIdentitySession;
using Operation = ProductionIdentitySession::Operation;

constexpr int kTimeoutMs = 60000;
const qiv::BuildSettings kSettings{"seller", "https://qiv.example",
                                   "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                                   "1.0.0+1"};
const QString kPassphrase = QStringLiteral("a long private passphrase");

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "vellum_screenshots: %s\n", what);
    std::exit(1);
}

class Shooter {
public:
    Shooter(QString folder, QString suffix) : folder_(std::move(folder)), suffix_(std::move(suffix)) {
        if (!temp_.isValid()) fail("no temporary folder");
        store_ = std::make_unique<qiv::DesktopKeyStore>(std::make_shared<qiv::test::MemoryProtection>(),
                                                        temp_.path().toStdString());
        session_ = std::make_unique<ProductionIdentitySession>(*store_, kSettings, hold_.hook());
        window_ = std::make_unique<QWidget>();
        window_->setWindowTitle(QStringLiteral("QIV Signer SELLER"));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        home_ = new qiv::app::ProductionReviewHome(*session_, files_, kSettings.marketKey, window_.get());
        layout->addWidget(home_);
        window_->resize(1280, 900);
    }

    ~Shooter() {
        hold_.release();
        window_.reset();
    }

    void run() {
        // Opening held: the busy state of the first start.
        hold_.arm(Operation::open, qiv::test::CheckpointHold::kOpenFirstStep);
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get())) fail("window not exposed");
        waitFor([this] { return hold_.reached(); });
        shoot("01-opening-storage");
        click("production-lock");
        hold_.release();
        QTest::qWait(50);
        shoot("02-storage-not-open");

        click("production-open");
        idle();
        shoot("03-no-identity");

        type("production-password", kPassphrase);
        type("production-repeat", kPassphrase);
        click("production-create");
        idle();
        expandRecovery();
        shoot("04-identity-saved");
        const QString backup = find<QWidget>("production-encrypted-backup")->property("plainText").toString();

        type("production-password", QStringLiteral("not the passphrase at all"));
        click("production-unlock");
        idle();
        shoot("05-failure-sentence");

        hold_.arm(Operation::unlock, 8);
        type("production-password", kPassphrase);
        click("production-unlock");
        waitFor([this] { return hold_.reached(); });
        shoot("06-busy-unlocking");
        hold_.release();
        idle();
        shoot("07-unlocked-unverified");

        type("production-password", kPassphrase);
        find<QPlainTextEdit>("production-backup")->setPlainText(backup);
        click("production-recover");
        idle();
        click("production-enrollment");
        find<QToolButton>("production-public-identity-header")->click();
        shoot("08-ready");

        click("production-lock");
        shoot("09-locked");
    }

private:
    template <class T>
    T* find(const char* name) {
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) fail(name);
        return found;
    }
    void click(const char* name) {
        auto* button = find<QPushButton>(name);
        if (!button->isVisible() || !button->isEnabled()) fail(name);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void type(const char* name, const QString& text) {
        auto* edit = find<QLineEdit>(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    template <class Condition>
    void waitFor(Condition condition) {
        if (!QTest::qWaitFor(condition, kTimeoutMs)) fail("timed out");
    }
    void idle() {
        waitFor([this] { return !home_->busy(); });
    }
    void expandRecovery() {
        auto* header = window_
                           ->findChildren<QToolButton*>(
                               QRegularExpression(QStringLiteral("^production-recovery-options-.*-header$")))
                           .value(0);
        if (header == nullptr) fail("recovery section");
        if (!header->isChecked()) header->click();
    }
    void shoot(const char* name) {
        QTest::qWait(30);  // let layouts settle and the progress bar animate once
        const QString path =
            folder_ + QLatin1Char('/') + QLatin1String(name) + suffix_ + QStringLiteral(".png");
        if (!window_->grab().save(path)) fail("could not write a PNG");
        std::printf("%s\n", qPrintable(path));
    }

    const QString folder_;
    const QString suffix_;
    QTemporaryDir temp_;
    qiv::test::CheckpointHold hold_;
    std::unique_ptr<qiv::DesktopKeyStore> store_;
    std::unique_ptr<ProductionIdentitySession> session_;
    qiv::panels::QtPublicFilesPlatform platform_;
    qiv::DesktopPublicFiles files_{kSettings, platform_};
    std::unique_ptr<QWidget> window_;
    qiv::app::ProductionReviewHome* home_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: vellum_screenshots OUTPUT_FOLDER [--dark] [--scale FACTOR]");
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool dark = false;
    QString scale;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dark") {
            dark = true;
        } else if (arg == "--scale" && i + 1 < argc) {
            scale = QString::fromLocal8Bit(argv[++i]);
        } else {
            fail("unknown argument");
        }
    }
    if (!scale.isEmpty()) qputenv("QT_SCALE_FACTOR", scale.toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int toolkitArgc = 1;
    QApplication application(toolkitArgc, argv);
    qiv::app::prepareToolkit();
    qiv::app::applyTheme(application, dark ? qiv::app::ColorScheme::dark : qiv::app::ColorScheme::light);
    QDir().mkpath(folder);

    QString suffix = dark ? QStringLiteral("-dark") : QString();
    if (!scale.isEmpty()) suffix += QStringLiteral("-x") + scale;
    Shooter(folder, suffix).run();
    return 0;
}
