// The home screen driven through its real widgets, found by objectName, over
// a real DesktopKeyStore in a temporary folder with the in-memory test
// protection. Results of the session's worker threads are awaited with
// QTest::qWaitFor; operations are held at a known point with the session's
// CheckpointHook.
#include "app/production_review_home.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/application_main.h"
#include "checkpoint_hold.h"
#include "identity/desktop_key_store.h"
#include "identity/production_identity.h"
#include "identity/production_session.h"
#include "protocol/json.h"
#include "qt_test_environment.h"
#include "support/fake_public_files_platform.h"
#include "support/memory_protection.h"
#include "transfer/desktop_public_files.h"

namespace qiv::app {
namespace {

using Operation = ProductionIdentitySession::Operation;

constexpr int kTimeoutMs = 60000;
const BuildSettings kSettings{"seller", "https://qiv.example",
                              "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                              "1.0.0+1"};
const QString kPassphrase = QStringLiteral("correct horse battery staple");

const QString kCreated = QStringLiteral(
    "Save this encrypted backup and its passphrase separately. Paste your saved backup below to verify "
    "recovery.");
const QString kRecovered = QStringLiteral(
    "Recovery verified and remembered on this device. Next time, unlock with your passphrase.");
const QString kUnlockedVerified = QStringLiteral(
    "Unlocked. Your earlier backup check is verified. Review the current order before approving.");
const QString kUnlockedUnverified =
    QStringLiteral("Identity unlocked. Verify your separate backup once on this device before approving.");

QString problemText(IdentityProblem problem) {
    return QString::fromStdString(IdentityFailure(problem).screenText());
}

using Hold = test::CheckpointHold;

// Counts the calls queued to the screen: every completion the session relays
// arrives as one.
class QueuedCallCounter final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++count;
        return false;
    }
    int count = 0;
};

class HomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        store_ = std::make_unique<DesktopKeyStore>(protection_, folder_.path().toStdString());
        session_ = std::make_unique<ProductionIdentitySession>(*store_, kSettings, hold_.hook());
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 1400);
        auto* layout = new QVBoxLayout(window_.get());
        home_ = new ProductionReviewHome(*session_, files_, kSettings.marketKey, window_.get());
        layout->addWidget(home_);
        home_->installEventFilter(&queued_);
    }

    void TearDown() override {
        hold_.release();
        window_.reset();
        session_.reset();
    }

    // Shows the window; the screen opens the storage by itself.
    void showAndOpen() {
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(control("production-status")->isVisible());
    }

    template <class T = QWidget>
    T* control(const char* name) const {
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) ADD_FAILURE() << "no control " << name;
        return found;
    }

    QString text(const char* label) const { return control<QLabel>(label)->text(); }
    QString message() const {
        auto* label = control<QLabel>("production-message");
        return label->isVisible() ? label->text() : QString();
    }
    QString lineText(const char* name) const { return control<QLineEdit>(name)->text(); }
    QString areaText(const char* name) const { return control<QPlainTextEdit>(name)->toPlainText(); }

    void type(const char* name, const QString& value) {
        auto* edit = control<QLineEdit>(name);
        ASSERT_TRUE(edit->isVisible() && edit->isEnabled()) << name;
        edit->setFocus();
        QTest::keyClicks(edit, value);
    }
    void paste(const char* name, const QString& value) { control<QPlainTextEdit>(name)->setPlainText(value); }

    void press(const char* name) {
        auto* button = control<QPushButton>(name);
        ASSERT_TRUE(button->isVisible()) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    bool waitIdle() {
        return QTest::qWaitFor([this] { return !home_->busy(); }, kTimeoutMs);
    }
    bool waitQueued(int count) {
        return QTest::qWaitFor([&] { return queued_.count >= count; }, kTimeoutMs);
    }

    void expandRecoverySection() {
        auto* header =
            window_->findChildren<QToolButton*>(QRegularExpression("^production-recovery-options-.*-header$"))
                .value(0);
        ASSERT_NE(header, nullptr);
        if (!header->isChecked()) QTest::mouseClick(header, Qt::LeftButton);
    }

    QWidget* recoverySection() const {
        return window_
            ->findChildren<QWidget*>(
                QRegularExpression("^production-recovery-options-(true|false)-(true|false)$"))
            .value(0);
    }

    // Creates an identity through the screen and returns its backup.
    QString createIdentity() {
        type("production-password", kPassphrase);
        type("production-repeat", kPassphrase);
        press("production-create");
        EXPECT_TRUE(waitIdle());
        EXPECT_EQ(message(), kCreated);
        return control<QTextEdit>("production-encrypted-backup")->toPlainText();
    }

    void verifyRecovery(const QString& backup) {
        expandRecoverySection();
        type("production-password", kPassphrase);
        paste("production-backup", backup);
        press("production-recover");
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(text("production-status"), "Recovery verified");
    }

    bool folderExists() const { return std::filesystem::exists(store_->folder()); }

    QTemporaryDir folder_;
    std::shared_ptr<test::MemoryProtection> protection_ = std::make_shared<test::MemoryProtection>();
    std::unique_ptr<DesktopKeyStore> store_;
    Hold hold_;
    std::unique_ptr<ProductionIdentitySession> session_;
    test::FakePublicFilesPlatform platform_;
    DesktopPublicFiles files_{kSettings, platform_};
    std::unique_ptr<QWidget> window_;
    ProductionReviewHome* home_ = nullptr;
    QueuedCallCounter queued_;
};

TEST_F(HomeTest, FirstStartOpensStorageAndOffersCreationWithoutCreatingTheFolder) {
    EXPECT_FALSE(session_->opened());
    showAndOpen();
    EXPECT_TRUE(session_->opened());
    EXPECT_EQ(text("production-title"), QStringLiteral("QIV Escrow · seller"));
    EXPECT_EQ(text("production-status"), "No production identity saved");
    EXPECT_TRUE(control("production-create")->isVisible());
    EXPECT_TRUE(control("production-repeat")->isVisible());
    EXPECT_FALSE(control("production-unlock")->isVisible());
    EXPECT_FALSE(control("production-open")->isVisible());
    EXPECT_EQ(control<QPushButton>("production-recover")->text(), "Restore existing production identity");
    EXPECT_EQ(control("production-password")->accessibleName(), "Recovery passphrase");
    EXPECT_EQ(control<QLineEdit>("production-password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(control<QLineEdit>("production-password")->maxLength(), 1024);
    EXPECT_EQ(control<QLineEdit>("production-hash")->maxLength(), 64);
    EXPECT_EQ(control("production-create")->property("emphasis").toString(), "primary");
    EXPECT_EQ(message(), QString());
    EXPECT_FALSE(folderExists());

    // The keyboard follows the page: passphrase, repeat, then the create button.
    control("production-password")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control("production-repeat"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control("production-create"));
}

TEST_F(HomeTest, RefusedCreationShowsItsSentenceAndEmptiesBothFields) {
    showAndOpen();
    struct Case {
        QString passphrase;
        QString repeat;
        QString sentence;
    };
    const Case cases[] = {
        {kPassphrase, kPassphrase + "!", ProductionReviewHome::kGenericFailure},
        {QString(), QString(), ProductionReviewHome::kGenericFailure},
        {QStringLiteral("ten-chars!"), QStringLiteral("ten-chars!"),
         problemText(IdentityProblem::passphrase)},
    };
    for (const Case& c : cases) {
        control<QLineEdit>("production-password")->setText(c.passphrase);
        control<QLineEdit>("production-repeat")->setText(c.repeat);
        press("production-create");
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(message(), c.sentence) << c.passphrase.toStdString();
        EXPECT_EQ(lineText("production-password"), QString());
        EXPECT_EQ(lineText("production-repeat"), QString());
        EXPECT_EQ(text("production-status"), "No production identity saved");
    }
    EXPECT_TRUE(message().endsWith(" [passphrase]"));
    EXPECT_FALSE(folderExists());
}

TEST_F(HomeTest, IdentityLifeCycleThroughTheScreen) {
    showAndOpen();
    const QString backup = createIdentity();
    EXPECT_TRUE(backup.startsWith(R"({"schema":"qiv-production-recovery-v1")")) << backup.toStdString();
    EXPECT_TRUE(folderExists());
    EXPECT_EQ(text("production-status"), "Production identity saved");
    EXPECT_FALSE(session_->unlocked());
    EXPECT_EQ(control<QPushButton>("production-recover")->text(), "Verify recovery");
    EXPECT_EQ(lineText("production-password"), QString());
    EXPECT_EQ(lineText("production-repeat"), QString());
    // The backup shows inside the recovery section, ready to be copied.
    expandRecoverySection();
    EXPECT_TRUE(recoverySection()->isAncestorOf(control("production-encrypted-backup")));
    EXPECT_TRUE(control("production-encrypted-backup")->isVisible());
    press("production-copy-backup");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), backup);

    verifyRecovery(backup);
    EXPECT_EQ(message(), kRecovered);
    EXPECT_EQ(recoverySection()->objectName(), "production-recovery-options-true-true");
    EXPECT_EQ(areaText("production-backup"), QString());
    EXPECT_FALSE(control("production-encrypted-backup")->isVisible());
    EXPECT_FALSE(control("production-identity-block")->isVisible());
    EXPECT_EQ(control("production-password")->accessibleName(),
              "Backup passphrase (only for backup operations)");
    EXPECT_TRUE(recoverySection()->isAncestorOf(control("production-password")));
    EXPECT_EQ(control("production-recover")->property("emphasis").toString(), "subdued");
    EXPECT_EQ(control<QTextEdit>("production-public-key")->toPlainText().toStdString(),
              session_->publicKey());

    press("production-enrollment");
    const json::Value enrollment =
        json::parse(control<QTextEdit>("production-public-result")->toPlainText().toStdString());
    EXPECT_TRUE(enrollment.find("schema")->isString("qiv-production-enrollment-v1"));
    EXPECT_TRUE(enrollment.find("publicKey")->isString(*session_->publicKey()));

    const std::uint64_t generation = home_->lockGeneration();
    press("production-lock");
    EXPECT_EQ(home_->lockGeneration(), generation + 1);
    EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);
    EXPECT_EQ(text("production-status"), "Production identity saved");
    EXPECT_FALSE(control("production-public-result")->isVisible());
    EXPECT_TRUE(control("production-unlock")->isVisible());
    EXPECT_EQ(control("production-password")->accessibleName(), "Recovery passphrase");

    // Unlocking needs the passphrase alone now; Enter runs the unlock button.
    type("production-password", kPassphrase);
    QTest::keyClick(control("production-password"), Qt::Key_Return);
    EXPECT_TRUE(control<QProgressBar>("production-progress")->isVisible());
    EXPECT_FALSE(control("production-unlock")->isEnabled());
    EXPECT_TRUE(control("production-lock")->isEnabled());
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(control<QProgressBar>("production-progress")->isVisible());
    EXPECT_EQ(text("production-status"), "Recovery verified");
    EXPECT_EQ(message(), kUnlockedVerified);

    press("production-lock");
    type("production-password", QStringLiteral("a wrong but long passphrase"));
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), problemText(IdentityProblem::decrypt));
    EXPECT_TRUE(message().endsWith(" [decrypt]"));
    EXPECT_EQ(text("production-status"), "Production identity saved");
    EXPECT_EQ(lineText("production-password"), QString());
}

TEST_F(HomeTest, UnverifiedUnlockOpensTheRecoverySectionAndExportsTheBackup) {
    showAndOpen();
    const QString backup = createIdentity();
    press("production-lock");
    type("production-password", kPassphrase);
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), kUnlockedUnverified);
    EXPECT_EQ(text("production-status"),
              QStringLiteral("Identity unlocked — recovery verification required"));
    ASSERT_NE(recoverySection(), nullptr);
    EXPECT_EQ(recoverySection()->objectName(), "production-recovery-options-false-true");
    // Starts expanded in this state, without a click.
    EXPECT_TRUE(control("production-export")->isVisible());
    EXPECT_FALSE(control("production-encrypted-backup")->isVisible());
    press("production-export");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(control<QTextEdit>("production-encrypted-backup")->toPlainText(), backup);
    EXPECT_TRUE(control("production-encrypted-backup")->isVisible());
}

TEST_F(HomeTest, LeavingTheForegroundDuringUnlockLocksAndDropsTheLateResult) {
    showAndOpen();
    verifyRecovery(createIdentity());
    press("production-lock");

    const std::pair<const char*, std::function<void()>> triggers[] = {
        {"application inactive", [] { emit qApp->applicationStateChanged(Qt::ApplicationInactive); }},
        {"window minimised",
         [this] {
             window_->showMinimized();
             QTest::qWait(0);
         }},
        {"Lock button", [this] { press("production-lock"); }},
    };
    for (const auto& [name, leave] : triggers) {
        SCOPED_TRACE(name);
        window_->showNormal();
        // Held after the key derivation, just before the unlocked identity
        // would be kept.
        hold_.arm(Operation::unlock, 8);
        type("production-password", kPassphrase);
        press("production-unlock");
        ASSERT_TRUE(QTest::qWaitFor([this] { return hold_.reached(); }, kTimeoutMs));
        EXPECT_TRUE(home_->busy());
        const int queuedBefore = queued_.count;

        leave();
        EXPECT_FALSE(home_->busy());
        EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);
        EXPECT_EQ(lineText("production-password"), QString());
        EXPECT_TRUE(control("production-unlock")->isEnabled());

        hold_.release();
        ASSERT_TRUE(waitQueued(queuedBefore + 1));  // the late outcome reached the screen
        EXPECT_FALSE(session_->unlocked());
        EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);
        EXPECT_EQ(text("production-status"), "Production identity saved");
    }
}

TEST_F(HomeTest, SecondOpenPressWhileBusyStartsNothing) {
    // Lock during the first opening, so the open button comes back.
    hold_.arm(Operation::open, Hold::kOpenFirstStep);
    window_->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return hold_.reached(); }, kTimeoutMs));
    EXPECT_TRUE(control("production-open")->isVisible());
    EXPECT_FALSE(control("production-open")->isEnabled());
    press("production-lock");
    hold_.release();
    ASSERT_TRUE(waitQueued(1));
    EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);
    EXPECT_FALSE(control("production-status")->isVisible());
    EXPECT_EQ(hold_.opensStarted(), 1);

    hold_.arm(Operation::open, Hold::kOpenFirstStep);
    press("production-open");
    ASSERT_TRUE(QTest::qWaitFor([this] { return hold_.reached(); }, kTimeoutMs));
    QTest::mouseClick(control("production-open"), Qt::LeftButton);
    QTest::mouseClick(control("production-open"), Qt::LeftButton);
    hold_.release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(hold_.opensStarted(), 2);
    EXPECT_TRUE(control("production-status")->isVisible());
    EXPECT_FALSE(control("production-open")->isVisible());
}

TEST_F(HomeTest, LockKeepsPublicFieldsAndClearsPrivateOnes) {
    showAndOpen();
    verifyRecovery(createIdentity());
    expandRecoverySection();
    press("production-export");
    ASSERT_TRUE(waitIdle());
    control<QLineEdit>("production-hash")->setText(QString(64, 'a'));
    paste("production-request", QStringLiteral(R"({"schema":"qiv-production-contract-request-v1"})"));
    paste("production-backup", QStringLiteral("pasted backup"));
    control<QLineEdit>("production-password")->setText(kPassphrase);
    press("production-enrollment");
    ASSERT_TRUE(control("production-public-result")->isVisible());
    ASSERT_TRUE(control("production-encrypted-backup")->isVisible());

    press("production-lock");
    EXPECT_EQ(lineText("production-hash"), QString(64, 'a'));
    EXPECT_EQ(areaText("production-request"), R"({"schema":"qiv-production-contract-request-v1"})");
    EXPECT_EQ(lineText("production-password"), QString());
    EXPECT_EQ(areaText("production-backup"), QString());
    EXPECT_EQ(control<QTextEdit>("production-encrypted-backup")->toPlainText(), QString());
    EXPECT_FALSE(control("production-public-result")->isVisible());
    EXPECT_FALSE(control("production-public-identity")->isVisible());
}

TEST_F(HomeTest, EditingPublicFieldsWithdrawsThePublicResult) {
    showAndOpen();
    verifyRecovery(createIdentity());
    press("production-enrollment");
    ASSERT_TRUE(control("production-public-result")->isVisible());
    paste("production-request", QStringLiteral("{}"));
    EXPECT_FALSE(control("production-public-result")->isVisible());
    control<QLineEdit>("production-hash")->setText(QStringLiteral("ab"));
    press("production-enrollment");
    // Merely moving the cursor in a public field counts as an edit.
    control<QLineEdit>("production-hash")->setCursorPosition(0);
    EXPECT_FALSE(control("production-public-result")->isVisible());
    EXPECT_EQ(lineText("production-hash"), "ab");
}

TEST(StartApplication, RoleGateShowsTheConfigurationErrorAndCreatesNothing) {
    for (const char* role : {"market", "", "Seller", "seller "}) {
        SCOPED_TRACE(role);
        BuildSettings settings = kSettings;
        settings.role = role;
        int storesMade = 0;
        StartedApplication started =
            startApplication(settings, {"--ignored"}, [&]() -> std::unique_ptr<ProductionKeyStore> {
                ++storesMade;
                return nullptr;
            });
        EXPECT_EQ(storesMade, 0);
        EXPECT_EQ(started.root, nullptr);
        ASSERT_NE(started.content, nullptr);
        const auto labels = started.content->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.front()->text(), "Desktop signer configuration invalid. No identity opened.");
        EXPECT_TRUE(started.content->findChildren<QPushButton*>().isEmpty());
    }
}

TEST(StartApplication, BuyerAndSellerBuildsStartTheHomeScreenWithoutTouchingTheDisk) {
    for (const char* role : {"seller", "buyer"}) {
        SCOPED_TRACE(role);
        QTemporaryDir base;
        const std::string folder = base.path().toStdString() + "/data";
        BuildSettings settings = kSettings;
        settings.role = role;
        int storesMade = 0;
        StartedApplication started = startApplication(settings, {}, [&] {
            ++storesMade;
            return std::make_unique<DesktopKeyStore>(std::make_shared<test::MemoryProtection>(), folder);
        });
        EXPECT_EQ(storesMade, 1);
        ASSERT_NE(started.root, nullptr);
        EXPECT_NE(dynamic_cast<ProductionReviewHome*>(started.content.get()), nullptr);
        EXPECT_EQ(started.root->session().settings().role, role);
        EXPECT_FALSE(started.root->session().opened());
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), "QIV Escrow Review");
        EXPECT_FALSE(std::filesystem::exists(folder));
        started.content.reset();
    }
}

}  // namespace
}  // namespace qiv::app
