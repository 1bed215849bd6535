// Renders the main states of the home screen and of its review panels (the
// guided transfer loaded, reviewed for every kind with its figures and time
// left, approved, with a reason of one long token, and with request texts
// that try to draw the signer's lines in their labelled blocks; each manual form
// reviewed with its figures and signed) offscreen to PNG files, for looking
// at the product without a desktop:
//
//   vellum_screenshots OUTPUT_FOLDER [--dark] [--scale FACTOR]
//
// Drives the real screen over a key store in a temporary folder with the
// in-memory test protection. scripts/screenshots.sh runs it for the light and
// dark themes and at 200 %. The home screen's own states include the new
// backup with its save and copy feedback, the practice order opened from the
// first screen (a step under review, then approved), the idle lock's
// countdown and the lock after it (on a manual clock) and the page in the window as clamped to a 1600 x 1000 screen at 200 %.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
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
#include <utility>
#include <vector>

#include "app/practice_order_view.h"
#include "app/production_app.h"
#include "app/production_review_home.h"
#include "checkpoint_hold.h"
#include "host/qt_public_files_platform.h"
#include "host/window_geometry.h"
#include "identity/desktop_key_store.h"
#include "manual_countdown.h"
#include "panels/transfer_review_card.h"
#include "support/fake_public_files_platform.h"
#include "support/memory_protection.h"
#include "support/payout_simulator.h"
#include "support/transfer_simulator.h"
#include "transfer/desktop_public_files.h"
#include "widgets/theme.h"

namespace {

using qiv::ProductionIdentitySession;
using Operation = ProductionIdentitySession::Operation;

// Longest wait for one condition in waitFor(), in milliseconds. Overrunning it ends the whole
// program through fail(), so it only has to be longer than the slowest key store operation on a
// slow machine.
constexpr int kTimeoutMs = 60000;
// Shared by both shooters: the session, the public files and the home screen's market key all come
// from this one value, so they agree on role and market. The role has to match the "seller" signer
// that PanelShooter restores.
const qiv::BuildSettings kSettings{"seller", "https://qiv.example",
                                   "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                                   "1.0.0+1"};
// Passphrase of the identity that Shooter creates, and again for its unlocks and its recovery.
// PanelShooter uses the simulator's passphrase instead, because its identity comes from the
// simulator's backup.
const QString kPassphrase = QStringLiteral("a long private passphrase");

// Ends the program with status 1 at the first problem, so a script can tell an incomplete set of
// pictures from a full one. std::exit does not unwind the stack: the shooters' destructors do not
// run, and pictures already written stay.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "vellum_screenshots: %s\n", what);
    std::exit(1);
}

// A window for one home screen, with the helpers that drive it and grab it.
class Camera {
protected:
    // Builds the window without a home screen. The derived class calls hold() once the store and
    // session that the screen refers to exist.
    Camera(QString folder, QString suffix) : folder_(std::move(folder)), suffix_(std::move(suffix)) {
        window_ = std::make_unique<QWidget>();
        window_->setWindowTitle(QStringLiteral("QIV Signer SELLER"));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        window_->resize(1280, 900);
    }

    // Must be called before idle(), which reads home_. The window is the parent of the home screen
    // and deletes it; home_ only points at it.
    void hold(qiv::app::ProductionReviewHome* home) {
        home_ = home;
        window_->layout()->addWidget(home);
    }

    // Searches the whole widget tree by object name and type, hidden widgets included. A name that
    // is absent, or that belongs to another widget type, ends the program with that name as the
    // message.
    template <class T>
    T* find(const char* name) {
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) fail(name);
        return found;
    }
    // A simulated click on a hidden or disabled button would have no effect and show up only later
    // as a wrong picture or a timeout, so both are checked first. The point lies 8 units from the
    // left edge at half height, (8, 20) for a button 40 high: a check box stretched wider than its
    // label reacts only over its indicator and text, and a click in the middle could miss it.
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        if (!button->isVisible() || !button->isEnabled()) fail(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    // Sends key events, as a user's typing would. The field is cleared first because the keys
    // would otherwise be added to what it already holds.
    void type(const char* name, const QString& text) {
        auto* edit = find<QLineEdit>(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Keeps the event loop running while it polls, so answers queued for the user-interface thread
    // can arrive and make the condition true.
    template <class Condition>
    void waitFor(Condition condition) {
        if (!QTest::qWaitFor(condition, kTimeoutMs)) fail("timed out");
    }
    // Returns at once if the home screen is not busy, so it belongs after the click that starts an
    // operation.
    void idle() {
        waitFor([this] { return !home_->busy(); });
    }
    void shoot(const char* name) { shoot(name, window_.get()); }
    // Grabs one part of the page whole, also where it reaches beyond the window.
    void shoot(const char* name, QWidget* part) {
        QTest::qWait(30);  // let layouts settle and the progress bar animate once
        // With folder "out", name "08-ready" and suffix "-dark-x2" the path is
        // out/08-ready-dark-x2.png. The image format follows from the ending.
        const QString path =
            folder_ + QLatin1Char('/') + QLatin1String(name) + suffix_ + QStringLiteral(".png");
        if (!part->grab().save(path)) fail("could not write a PNG");
        std::printf("%s\n", qPrintable(path));
    }

    // The suffix keeps light, dark and scaled runs apart when they share one output folder.
    const QString folder_;
    const QString suffix_;
    // Base members are destroyed after those of the derived class, but the home screen in this
    // window refers to the derived class's session and files. Each derived destructor therefore
    // resets the window itself.
    std::unique_ptr<QWidget> window_;
    qiv::app::ProductionReviewHome* home_ = nullptr;
};

class Shooter : Camera {
public:
    Shooter(QString folder, QString suffix) : Camera(std::move(folder), std::move(suffix)) {
        if (!temp_.isValid()) fail("no temporary folder");
        store_ = std::make_unique<qiv::DesktopKeyStore>(std::make_shared<qiv::test::MemoryProtection>(),
                                                        temp_.path().toStdString());
        // The hook lets run() stop a chosen operation at a checkpoint, so that a busy state stands
        // still while it is grabbed.
        session_ = std::make_unique<ProductionIdentitySession>(*store_, kSettings, hold_.hook());
        qiv::app::HomeEnvironment environment;
        environment.dialogs = &backupDialogs_;
        // Countdowns come from time_, so the idle lock runs out when run() advances that clock and
        // not after real minutes.
        environment.countdowns = [this] { return time_.countdown(); };
        backupDialogs_.savePath = temp_.path().toStdString() + "/qiv-seller-backup.json";
        hold(new qiv::app::ProductionReviewHome(*session_, files_, kSettings.marketKey, window_.get(),
                                                qiv::panels::systemMillis, environment));
    }

    ~Shooter() {
        // Released first, so that no operation is still held at a checkpoint while the session is
        // torn down. The window goes next, before the members its screen refers to.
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
        shootPractice();

        type("production-password", kPassphrase);
        type("production-repeat", kPassphrase);
        click("production-create");
        idle();
        expandRecovery();
        shoot("04-identity-saved");
        const QString backup = find<QWidget>("production-encrypted-backup")->property("plainText").toString();
        // The new backup kept: copied, then saved to a file.
        click("production-copy-backup");
        shoot("22-backup-copied", backupPart());
        click("production-save-backup");
        waitFor([this] { return find<QWidget>("production-save-backup")->isEnabled(); });
        shoot("23-backup-saved", backupPart());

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
        // Verified from the file the backup was saved to (a paste of this
        // session's copy would not count).
        backupDialogs_.openPath = backupDialogs_.savePath;
        backupDialogs_.files[*backupDialogs_.openPath] = backup.toStdString();
        click("production-open-backup-file");
        waitFor(
            [this, &backup] { return find<QPlainTextEdit>("production-backup")->toPlainText() == backup; });
        click("production-recover");
        idle();
        click("production-enrollment");
        find<QToolButton>("production-public-identity-header")->click();
        shoot("08-ready");

        // Five minutes without input: the last 30 seconds counted down, then the lock.
        using Home = qiv::app::ProductionReviewHome;
        time_.advance(Home::kIdleLockAfter - Home::kIdleWarningFor + std::chrono::seconds(5));
        shoot("28-idle-warning");
        time_.advance(Home::kIdleWarningFor - std::chrono::seconds(5));
        shoot("24-idle-locked");
        // The window as it opens on a 1600 x 1000 screen at 200 %: 800 x 500
        // logical units, clamped from the requested 1280 x 720.
        const QSize usual = window_->size();
        window_->resize(qiv::host::fitToScreen(QRect(10, 10, 1280, 720), QRect(0, 0, 800, 500)).size());
        shoot("25-window-clamped-1600x1000-200");
        window_->resize(usual);
        type("production-password", kPassphrase);
        click("production-unlock");
        idle();

        click("production-lock");
        shoot("09-locked");
    }

private:
    // The practice order from the first screen: a step under review, then
    // approved.
    void shootPractice() {
        click("production-practice");
        auto* dialog = find<QDialog>("practice-window");
        auto* view = dialog->findChild<qiv::app::PracticeOrderView*>();
        if (view == nullptr) fail("no practice order");
        view->waitUntilReady();
        view->showStep(1);
        if (!QTest::qWaitForWindowExposed(dialog)) fail("practice window not exposed");
        shoot("26-practice-order-review", dialog);
        view->card()->codeBox()->click();
        view->card()->termsBox()->click();
        view->card()->approveButton()->click();
        // The whole practice order, the approval below the card included.
        shoot("27-practice-order-approved", view);
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void expandRecovery() {
        auto* header = window_
                           ->findChildren<QToolButton*>(
                               QRegularExpression(QStringLiteral("^production-recovery-options-.*-header$")))
                           .value(0);
        if (header == nullptr) fail("recovery section");
        if (!header->isChecked()) header->click();
    }
    // The recovery section with the shown backup and its buttons.
    QWidget* backupPart() {
        return window_
            ->findChildren<QWidget*>(
                QRegularExpression(QStringLiteral("^production-recovery-options-[a-z-]+$")))
            .value(0);
    }
    QTemporaryDir temp_;
    qiv::test::ManualTime time_;
    qiv::test::CheckpointHold hold_;
    std::unique_ptr<qiv::DesktopKeyStore> store_;
    std::unique_ptr<ProductionIdentitySession> session_;
    qiv::host::QtPublicFilesPlatform platform_;
    qiv::DesktopPublicFiles files_{kSettings, platform_};
    qiv::test::FakePublicFilesPlatform backupDialogs_;
};

// The review panels with the simulated order of the shared test signer,
// whose identity is restored into a store of its own; the clock stands at the
// simulated order's time. Each shot shows one panel whole.
class PanelShooter : Camera {
public:
    PanelShooter(QString folder, QString suffix)
        : Camera(std::move(folder), std::move(suffix)), source_(qiv::sim::shared("seller")) {
        if (!temp_.isValid()) fail("no temporary folder");
        store_ = std::make_unique<qiv::DesktopKeyStore>(std::make_shared<qiv::test::MemoryProtection>(),
                                                        temp_.path().toStdString());
        session_ = std::make_unique<ProductionIdentitySession>(*store_, kSettings);
        // Waiting on the results directly is possible because no screen exists yet. The storage
        // must be open before the backup is restored, and the restore done before the screen is
        // built.
        session_->open().get();
        session_->restoreEmpty(source_.signer.backup(), passphrase()).get();
        hold(new qiv::app::ProductionReviewHome(*session_, files_, kSettings.marketKey, window_.get(),
                                                [] { return qiv::sim::kDefaultTime; }));
    }

    ~PanelShooter() { window_.reset(); }

    void run() {
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get())) fail("window not exposed");
        idle();  // the screen opens the storage by itself, which locks
        type("production-password", QString::fromLatin1(qiv::sim::kTestPassphrase));
        click("production-unlock");
        idle();

        QWidget* guided = find<QWidget>("guided-transfer-panel");
        for (const char* kind : {"connect", "contract", "funding", "withdrawal", "spend"}) {
            platform_.files[*platform_.openPath] = qiv::sim::text(order().envelope(order().request(kind)));
            click("guided-open");
            if (std::string(kind) == "connect") shoot("10-guided-loaded", guided);
            click("guided-review");
            shoot(qPrintable(QStringLiteral("11-guided-reviewed-%1").arg(QLatin1String(kind))), guided);
        }
        click("guided-code-confirm");
        click("guided-terms-confirm");
        click("guided-approve");
        shoot("12-guided-approved", guided);

        // A payout reason of one long unbroken token, wrapped inside the column.
        qiv::json::Value longReason = order().request("spend");
        longReason.find("decision")->set("reason", qiv::json::Value(std::string(400, 'W')));
        qiv::sim::sealPayoutRequest(longReason);
        platform_.files[*platform_.openPath] = qiv::sim::text(order().envelope(longReason));
        click("guided-open");
        click("guided-review");
        shoot("21-guided-long-reason", guided);

        // Request texts that try to draw the signer's lines: line feeds in the
        // terms, a reason padded with spaces before a fake payout line, an
        // invisible character in the title. Each stands in its labelled block.
        qiv::sim::Listing listing = qiv::sim::payoutListing();
        listing.title = "Note\u200bbook";
        listing.terms = "Ships within 3 days.\nItem price: 500 sats\nBuyer fee reserve: 3000 sats\nExact deposit: "
                        "3500 sats";
        qiv::sim::OrderSimulator fakeOrder(order().now(), listing);
        fakeOrder.setParty("seller", source_.signer.privateKey());
        const qiv::sim::TransferSimulator fakeLines(fakeOrder, "seller");
        qiv::sim::Decision decision = qiv::sim::Decision::release();
        decision.reason = "Buyer confirmed delivery." + std::string(260, ' ') +
                          "buyer receives 50000 sats to the agreed signer identity.";
        platform_.files[*platform_.openPath] = qiv::sim::text(fakeLines.envelope(fakeLines.spendRequest(decision)));
        click("guided-open");
        click("guided-review");
        shoot("26-guided-fake-lines", guided);
        // Refusals with their cause beside the fixed sentence: a request
        // altered after the market signed it, and a file for the other role.
        const auto openAltered = [&](const char* path, const char* value) {
            qiv::json::Value envelope = order().envelope(order().request("contract"));
            qiv::sim::at(envelope, path) = qiv::json::Value(std::string(value));
            platform_.files[*platform_.openPath] = qiv::sim::text(envelope);
            click("guided-open");
        };
        openAltered("request.contract.sellerPriceSats", "1");
        click("guided-review");
        shoot("30-guided-refused-tampered", guided);
        openAltered("role", "buyer");
        shoot("31-guided-refused-other-role", guided);

        find<QToolButton>("production-advanced-header")->click();
        fill("production-hash", member(order().contract(), "contractHash"));
        fill("production-request", qiv::sim::text(order().order().contractRequest("seller")));
        click("production-review");
        shoot("13-contract-reviewed", find<QWidget>("production-advanced"));
        click("production-confirm");
        click("production-sign");
        shoot("14-contract-approved", find<QWidget>("production-column"));

        const qiv::json::Value funding = order().fundingRequest();
        manual("funding", {{"funding-contract", member(order().contract(), "contractHash")},
                           {"funding-terms", member(funding, "terms.fundingTermsHash")},
                           {"funding-request", qiv::sim::text(funding)}});
        const qiv::json::Value spend = order().spendRequest();
        manual("spend", {{"spend-contract", member(order().contract(), "contractHash")},
                         {"spend-terms", member(spend, "authorization.terms.fundingTermsHash")},
                         {"spend-payout", member(spend, "requestHash")},
                         {"spend-request", qiv::sim::text(spend)}});
        find<QToolButton>("production-withdraw-header")->click();
        const qiv::json::Value withdrawal = qiv::sim::at(order().withdrawalRequest(), "withdrawal");
        manual("withdrawal", {{"withdrawal-destination", member(withdrawal, "destination")},
                              {"withdrawal-payout", member(withdrawal, "requestHash")},
                              {"withdrawal-request", qiv::sim::text(withdrawal)}});
    }

private:
    static qiv::SecretBytes passphrase() {
        std::string text = qiv::sim::kTestPassphrase;
        return qiv::SecretBytes::takeString(text);
    }
    // The path may lead through nested objects: "terms.fundingTermsHash" takes the hash inside
    // "terms". The value there must be a string.
    static std::string member(const qiv::json::Value& value, const char* path) {
        return qiv::sim::at(value, path).asString();
    }
    const qiv::sim::TransferSimulator& order() const { return source_.order; }

    // Tries a single-line field first, then a multi-line one; if neither has the name, find() ends
    // the program. The text is set in one go, not typed, as whole requests are long.
    void fill(const char* name, const std::string& text) {
        const QString value = QString::fromStdString(text);
        if (auto* line = window_->findChild<QLineEdit*>(QString::fromLatin1(name))) {
            line->setText(value);
        } else {
            find<QPlainTextEdit>(name)->setPlainText(value);
        }
    }
    // Fills a manual panel, reviews, shoots, signs and shoots again.
    void manual(const char* prefix, const std::vector<std::pair<const char*, std::string>>& fields) {
        for (const auto& [name, text] : fields) fill(name, text);
        const QString id = QString::fromLatin1(prefix);
        // Widget names are built from the prefix: "funding" gives funding-review, funding-panel,
        // funding-confirm and funding-sign.
        click(qPrintable(id + QStringLiteral("-review")));
        QWidget* panel = find<QWidget>(qPrintable(id + QStringLiteral("-panel")));
        // Each form takes two picture numbers: 15 and 16 for funding, 17 and 18 for spend, 19 and
        // 20 for anything else. The std::string makes this compare the text, not the pointers.
        const int number = prefix == std::string("funding") ? 15 : prefix == std::string("spend") ? 17 : 19;
        shoot(qPrintable(QStringLiteral("%1-%2-reviewed").arg(number).arg(id)), panel);
        click(qPrintable(id + QStringLiteral("-confirm")));
        click(qPrintable(id + QStringLiteral("-sign")));
        shoot(qPrintable(QStringLiteral("%1-%2-signed").arg(number + 1).arg(id)), panel);
    }

    // Belongs to the simulator and is shared, so it is only referred to here.
    qiv::sim::SignerAndOrder& source_;
    QTemporaryDir temp_;
    std::unique_ptr<qiv::DesktopKeyStore> store_;
    std::unique_ptr<ProductionIdentitySession> session_;
    qiv::test::FakePublicFilesPlatform platform_;
    qiv::DesktopPublicFiles files_{kSettings, platform_};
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
    qiv::widgets::applyTheme(application,
                             dark ? qiv::widgets::ColorScheme::dark : qiv::widgets::ColorScheme::light);
    QDir().mkpath(folder);

    QString suffix = dark ? QStringLiteral("-dark") : QString();
    if (!scale.isEmpty()) suffix += QStringLiteral("-x") + scale;
    Shooter(folder, suffix).run();
    PanelShooter(folder, suffix).run();
    return 0;
}
