// The home screen driven through its real widgets, found by objectName, over
// a real DesktopKeyStore in a temporary folder with the in-memory test
// protection. Results of the session's worker threads are awaited with
// QTest::qWaitFor; operations are held at a known point with the session's
// CheckpointHook.
#include "app/production_review_home.h"

#include <gtest/gtest.h>

#include <QAccessible>

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/backup_file_opener.h"
#include "app/backup_file_type.h"
#include "host/application_main.h"
#include "checkpoint_hold.h"
#include "identity/desktop_key_store.h"
#include "identity/production_identity.h"
#include "identity/production_session.h"
#include "manual_countdown.h"
#include "protocol/json.h"
#include "qt_test_environment.h"
#include "review/identity_causes.h"
#include "widgets/platform_name.h"
#include "review/step_sentences.h"
#include "support/fake_public_files_platform.h"
#include "support/memory_protection.h"
#include "transfer/desktop_public_files.h"

namespace qiv::app {
namespace {

using Operation = ProductionIdentitySession::Operation;

// An upper limit, not a delay: QTest::qWaitFor returns as soon as its condition holds, so a
// passing test does not wait this long. It is generous because creating, unlocking and recovering
// run on worker threads.
constexpr int kTimeoutMs = 60000;
// Filled by position, so the order of the fields matters. The role appears in what the tests read
// back, such as the title and the suggested backup file name; the StartApplication tests copy
// these settings and change the role alone.
const BuildSettings kSettings{"seller", "https://qiv.example",
                              "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                              "1.0.0+1"};
const QString kPassphrase = QStringLiteral("correct horse battery staple");

// The expected sentences are written out in full here, so a change of wording on the screen fails
// the tests until it is repeated in these constants.
const QString kCreated = QStringLiteral(
    "Save this encrypted backup and its passphrase separately. Paste your saved backup below to verify "
    "recovery.");
const QString kRecovered = QStringLiteral(
    "Recovery verified and remembered on this device. Next time, unlock with your passphrase.");
const QString kUnlockedVerified = QStringLiteral(
    "Unlocked. Your earlier backup check is verified. Review the current order before approving.");
const QString kUnlockedUnverified =
    QStringLiteral("Identity unlocked. Verify your separate backup once on this device before approving.");

// Builds the sentence from the same failure type the session reports, so comparisons follow its
// wording. Because both sides could then change together, some tests also check the literal
// ending, such as " [decrypt]".
QString problemText(IdentityProblem problem) {
    return QString::fromStdString(IdentityFailure(problem).screenText());
}

using Hold = test::CheckpointHold;

// Counts the calls queued to the screen: every completion the session relays
// arrives as one.
class QueuedCallCounter final : public QObject {
public:
    // Returns false so that the event still reaches the screen. The filter sees a call before the
    // screen handles it, but qWaitFor tests its condition between rounds of event processing, so
    // once waitQueued succeeds the handler has run too.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++count;
        return false;
    }
    // Grows from zero and is not reset during a test. A test either waits for an absolute number
    // right after the start or reads the count first and waits for one more.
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
        HomeEnvironment environment;
        environment.dialogs = &platform_;
        environment.countdowns = [this] { return time_.countdown(); };
        environment.foregroundIsOurs = [this] { return foregroundIsOurs_; };
        environment.today = [] { return QDate(2026, 12, 19); };
        environment.probeProtectedStorage = [this](QObject* context, std::function<void(bool)> done) {
            QTimer::singleShot(0, context, [this, done] { done(protectedStorage_); });
        };
        home_ = new ProductionReviewHome(*session_, files_, kSettings.marketKey, window_.get(),
                                         panels::systemMillis, environment);
        layout->addWidget(home_);
        home_->installEventFilter(&queued_);
    }

    void TearDown() override {
        // A test that ended early on a failed assertion may have left a worker waiting at a
        // checkpoint, so it is let go first. The screen is destroyed next, while the session it
        // refers to still exists, and then the session, while its store still exists as a member
        // of the fixture.
        hold_.release();
        window_.reset();
        session_.reset();
    }

    // Shows the window; the screen opens the storage by itself.
    void showAndOpen() {
        // An ASSERT in a helper like this one leaves only the helper, not the calling test. The
        // last check proves that the page below the header was really built, not merely that the
        // screen stopped being busy.
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(control("production-status")->isVisible());
    }

    template <class T = QWidget>
    T* control(const char* name) const {
        // Searches by name and by type together, so a widget of the right name but another class
        // counts as missing. The failure is recorded with the name before null is returned, which
        // puts the missing control into the test log.
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) ADD_FAILURE() << "no control " << name;
        return found;
    }

    // Whether a control exists and is visible (the page below the header is
    // only built once the storage opened).
    bool shown(const char* name) const {
        // Absence is a valid answer here, whereas control() would record a failure for it. Use
        // this one for parts of the page that may not have been built yet.
        const QWidget* found = window_->findChild<QWidget*>(QString::fromLatin1(name));
        return found != nullptr && found->isVisible();
    }

    QString text(const char* label) const { return control<QLabel>(label)->text(); }
    QString message() const {
        auto* label = control<QLabel>("production-message");
        return label->isVisible() ? label->text() : QString();
    }
    QString lineText(const char* name) const { return control<QLineEdit>(name)->text(); }
    // A label's text while it is shown, else empty.
    QString shownLabel(const char* name) const {
        auto* label = control<QLabel>(name);
        return label->isVisible() ? label->text() : QString();
    }
    QString areaText(const char* name) const { return control<QPlainTextEdit>(name)->toPlainText(); }

    // Sends real key presses, which add to whatever the field already holds. Tests that type the
    // passphrase again therefore depend on the screen having emptied the field after the action
    // before. The visibility check matters because a user could not type into a hidden or disabled
    // field.
    void type(const char* name, const QString& value) {
        auto* edit = control<QLineEdit>(name);
        ASSERT_TRUE(edit->isVisible() && edit->isEnabled()) << name;
        edit->setFocus();
        QTest::keyClicks(edit, value);
    }
    // Sets the text directly and, unlike type(), does not require the field to be visible or
    // enabled.
    void paste(const char* name, const QString& value) { control<QPlainTextEdit>(name)->setPlainText(value); }

    // Insists on a visible, enabled button, because a click on a disabled one would do nothing and
    // the test would fail later for a reason hard to trace. Tests that mean to click a disabled
    // button call QTest::mouseClick themselves.
    void press(const char* name) {
        auto* button = control<QPushButton>(name);
        ASSERT_TRUE(button->isVisible()) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Waits while processing events, which is how a worker's completion gets delivered. Not busy
    // does not always mean that the worker has ended: a lock clears the busy state at once while
    // the operation may still be running, and waitQueued is there for that late outcome.
    bool waitIdle() {
        return QTest::qWaitFor([this] { return !home_->busy(); }, kTimeoutMs);
    }
    bool waitQueued(int count) {
        return QTest::qWaitFor([&] { return queued_.count >= count; }, kTimeoutMs);
    }

    // The section's object name contains two true or false parts that change with the identity's
    // state, so the header is found by pattern. The click happens only when the header is not
    // checked, so calling this on an open section does not close it.
    void expandRecoverySection() {
        auto* header =
            window_->findChildren<QToolButton*>(QRegularExpression("^production-recovery-options-.*-header$"))
                .value(0);
        ASSERT_NE(header, nullptr);
        if (!header->isChecked()) QTest::mouseClick(header, Qt::LeftButton);
    }

    // The pattern is anchored at its end, which keeps the section's own header out: a name such as
    // production-recovery-options-true-true-header does not match. With no match, value(0) yields
    // null, which callers have to check.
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
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot be used in a
        // function that returns the backup.
        EXPECT_TRUE(waitIdle());
        EXPECT_EQ(message(), kCreated);
        return control<QTextEdit>("production-encrypted-backup")->toPlainText();
    }

    // Leaves the identity unlocked with its recovery verified, the state from which the tests of
    // locking start. It takes the backup text that createIdentity returns, and types the same
    // passphrase that encrypted it.
    void verifyRecovery(const QString& backup) {
        expandRecoverySection();
        type("production-password", kPassphrase);
        paste("production-backup", backup);
        press("production-recover");
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(text("production-status"), "Recovery verified");
    }

    // The store's folder is not the temporary folder itself, which exists from the start; it comes
    // into being when an identity is first saved. Its absence therefore shows that nothing was
    // written.
    bool folderExists() const { return std::filesystem::exists(store_->folder()); }

    // The idle lock, the settling of an inactive application and the
    // clipboard guard run on this time.
    test::ManualTime time_;
    // Nothing: the desktop cannot tell.
    std::optional<bool> foregroundIsOurs_ = false;
    // What the start-up question about protected storage answers.
    bool protectedStorage_ = true;
    QTemporaryDir folder_;
    std::shared_ptr<test::MemoryProtection> protection_ = std::make_shared<test::MemoryProtection>();
    // Members are destroyed in reverse order, so the store has to stay above the session that
    // refers to it.
    std::unique_ptr<DesktopKeyStore> store_;
    Hold hold_;
    std::unique_ptr<ProductionIdentitySession> session_;
    test::FakePublicFilesPlatform platform_;
    // Initialised from platform_, so platform_ must stay declared above it.
    DesktopPublicFiles files_{kSettings, platform_};
    std::unique_ptr<QWidget> window_;
    // Owned by window_ as a child widget; the pointer is no longer valid once window_ has been
    // reset.
    ProductionReviewHome* home_ = nullptr;
    QueuedCallCounter queued_;
};

TEST_F(HomeTest, FirstStartOpensStorageAndOffersCreationWithoutCreatingTheFolder) {
    EXPECT_FALSE(session_->opened());
    showAndOpen();
    EXPECT_TRUE(session_->opened());
    EXPECT_EQ(text("production-title"), QStringLiteral("QIV Escrow · seller"));
    // The first screen and the guided transfer name the system this runs on.
    QStringList texts;
    for (const QLabel* label : window_->findChildren<QLabel*>()) texts << label->text();
    const QString platform = qiv::widgets::kPlatformName;
    EXPECT_FALSE(texts.filter(platform + " escrow signer.").isEmpty());
    EXPECT_FALSE(texts.filter("download the current " + platform + " signer request.").isEmpty());
#ifndef _WIN32
    EXPECT_TRUE(texts.filter("Windows").isEmpty()) << texts.join('\n').toStdString();
#endif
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

// The first screen starts on its work, not on Lock: its first control, the
// practice order that shows a newcomer what a request is. Assistive
// technology reads its column in the order shown, top to bottom.
TEST_F(HomeTest, TheFirstScreenStartsOnItsFirstControlAndReadsInTheOrderShown) {
    showAndOpen();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == control("production-practice"); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");

    // Every shown control of the page, in the accessibility tree's order:
    // none lies wholly above the one before it (controls of one row overlap).
    std::vector<QWidget*> read;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (node == nullptr) return;
        auto* widget = qobject_cast<QWidget*>(node->object());
        if (node->childCount() == 0 && widget != nullptr && widget->isVisible()) read.push_back(widget);
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(control("production-column")));
    ASSERT_GT(read.size(), 3U);
    const auto place = [&](const QWidget* widget) {
        return QRect(widget->mapTo(window_.get(), QPoint(0, 0)), widget->size());
    };
    for (std::size_t i = 1; i < read.size(); ++i) {
        EXPECT_GE(place(read[i]).bottom(), place(read[i - 1]).top())
            << read[i - 1]->metaObject()->className() << " " << read[i - 1]->objectName().toStdString()
            << " before " << read[i]->metaObject()->className() << " " << read[i]->objectName().toStdString()
            << " " << read[i]->accessibleName().toStdString();
    }
}

TEST_F(HomeTest, RefusedCreationShowsItsSentenceAndEmptiesBothFields) {
    namespace cause = review::identity_text;
    showAndOpen();
    struct Case {
        QString passphrase;
        QString repeat;
        QString sentence;
        // The line beside the sentence that names the real cause.
        QString cause;
    };
    const Case cases[] = {
        {kPassphrase, kPassphrase + "!", ProductionReviewHome::kGenericFailure, cause::kDifferCause},
        {QString(), QString(), ProductionReviewHome::kGenericFailure, cause::kEmptyCause},
        {QStringLiteral("ten-chars!"), QStringLiteral("ten-chars!"), problemText(IdentityProblem::passphrase),
         QStringLiteral("A new passphrase needs at least 16 UTF-8 bytes; this one has 10. Choose a longer one: "
                        "there is no backup yet.")},
        // 600 characters of two UTF-8 bytes each.
        {QString(600, QChar(0xE9)), QString(600, QChar(0xE9)), problemText(IdentityProblem::passphrase),
         QStringLiteral("A new passphrase may have at most 1024 UTF-8 bytes; this one has 1200. Choose a shorter "
                        "one: there is no backup yet.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause.toStdString());
        control<QLineEdit>("production-password")->setText(c.passphrase);
        control<QLineEdit>("production-repeat")->setText(c.repeat);
        press("production-create");
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(message(), c.sentence);
        EXPECT_EQ(shownLabel("production-identity-feedback"), c.sentence);
        EXPECT_EQ(shownLabel("production-identity-cause"), c.cause);
        EXPECT_EQ(lineText("production-password"), QString());
        EXPECT_EQ(lineText("production-repeat"), QString());
        EXPECT_EQ(text("production-status"), "No production identity saved");
    }
    EXPECT_TRUE(message().endsWith(" [passphrase]"));
    EXPECT_FALSE(folderExists());

    // The next action starts without the old cause.
    createIdentity();
    EXPECT_EQ(shownLabel("production-identity-cause"), QString());
}

// A wrong passphrase at unlock is named as such beside the sentence that
// also allows a damaged backup; the saved identity stays.
TEST_F(HomeTest, AWrongUnlockPassphraseIsNamedAsTheCause) {
    showAndOpen();
    createIdentity();
    type("production-password", kPassphrase + "-not-it");
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), problemText(IdentityProblem::decrypt));
    EXPECT_EQ(shownLabel("production-identity-cause"), review::identity_text::kWrongUnlockCause);
    EXPECT_FALSE(session_->unlocked());
    type("production-password", kPassphrase);
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(session_->unlocked());
}

// Without protected storage the first screen says so before any passphrase
// is typed, and a creation that fails to store names that cause beside the
// write sentence; with protected storage the same failure has no such line.
TEST_F(HomeTest, MissingProtectedStorageIsSaidAtStartAndNamedAsTheCause) {
    for (const bool available : {false, true}) {
        SCOPED_TRACE(available ? "available" : "unavailable");
        // A screen of its own for each answer, asked at its start.
        TearDown();
        protectedStorage_ = available;
        SetUp();
        showAndOpen();
        EXPECT_EQ(shown("production-storage-note"), !available);
        if (!available) {
            EXPECT_EQ(text("production-storage-note"), review::identity_text::kNoProtectedStorageNote);
        }
        EXPECT_TRUE(lineText("production-password").isEmpty());
        protection_->failProtect = 1;
        type("production-password", kPassphrase);
        type("production-repeat", kPassphrase);
        press("production-create");
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(message(), problemText(IdentityProblem::write));
        EXPECT_EQ(shownLabel("production-identity-cause"),
                  available ? QString() : QString(review::identity_text::kNoProtectedStorageCause));
    }
}

// A lock during a create: before the record is written nothing was saved
// and the lock's sentence stands alone; once it is written the identity is
// saved with a backup nobody saw, and the sentence after the lock's says so.
TEST_F(HomeTest, ALockDuringCreateSaysWhetherTheIdentityWasSaved) {
    showAndOpen();
    struct Case {
        const char* name;
        int step;  // the checkpoint the create is held at
        bool saved;
    };
    // Step 4 comes before the record is written, step 6 after it.
    const Case cases[] = {{"before the write", 4, false}, {"after the write", 6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hold_.arm(Operation::create, c.step);
        type("production-password", kPassphrase);
        type("production-repeat", kPassphrase);
        press("production-create");
        ASSERT_TRUE(QTest::qWaitFor([this] { return hold_.reached(); }, kTimeoutMs));
        const int queuedBefore = queued_.count;
        press("production-lock");
        EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);
        hold_.release();
        ASSERT_TRUE(waitQueued(queuedBefore + 2));  // the late outcome and its sentence
        QTest::qWait(0);
        EXPECT_EQ(message(), c.saved ? ProductionReviewHome::kLockedMessage + QLatin1Char(' ') +
                                           ProductionReviewHome::kCreateInterruptedMessage
                                     : ProductionReviewHome::kLockedMessage);
        EXPECT_EQ(text("production-status"),
                  c.saved ? "Production identity saved" : "No production identity saved");
        EXPECT_FALSE(shown("production-encrypted-backup")) << "no backup was shown";
    }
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

    // The copy pasted straight back is no check; the file it was kept in is.
    type("production-password", kPassphrase);
    paste("production-backup", backup);
    press("production-recover");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), ProductionReviewHome::kCopiedBackupNotACheck);
    platform_.files[*platform_.openPath] = backup.toStdString();
    press("production-open-backup-file");
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return message().startsWith(QStringLiteral("Backup file ")); }, 5000));
    type("production-password", kPassphrase);
    press("production-recover");
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(text("production-status"), "Recovery verified");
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
    // The export must give exactly the text shown at creation, so a copy the user saved earlier
    // and a later export are the same backup.
    EXPECT_EQ(control<QTextEdit>("production-encrypted-backup")->toPlainText(), backup);
    EXPECT_TRUE(control("production-encrypted-backup")->isVisible());
}

// An identity record left as a pending file by an interrupted create is
// finished when the screen opens the storage: the screen says its backup was
// never shown, and after unlocking offers the export of that backup.
TEST_F(HomeTest, AnIdentityFinishedFromAnInterruptedCreateOffersItsBackup) {
    std::string passphrase = kPassphrase.toStdString();
    const std::string backup =
        ProductionIdentity::generate(kSettings).backup(SecretBytes::takeString(passphrase));
    const std::string record = store_->folder() + "/" + session_->identityNamespace() + ".dpapi";
    store_->write(session_->identityNamespace(), backup);
    std::filesystem::rename(record, record + ".pending");
    const QString note = QString::fromUtf8(ProductionIdentitySession::kRolledForwardNote);

    showAndOpen();
    EXPECT_FALSE(std::filesystem::exists(record + ".pending"));
    EXPECT_EQ(message(), note);
    type("production-password", kPassphrase);
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), note);
    ASSERT_TRUE(control("production-export")->isVisible());
    press("production-export");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(control<QTextEdit>("production-encrypted-backup")->toPlainText(),
              QString::fromStdString(backup));
    EXPECT_FALSE(session_->rolledForward());
}

TEST_F(HomeTest, LeavingTheForegroundDuringUnlockLocksAndDropsTheLateResult) {
    showAndOpen();
    verifyRecovery(createIdentity());
    press("production-lock");

    const std::pair<const char*, std::function<void()>> triggers[] = {
        {"application inactive",
         [this] {
             emit qApp->applicationStateChanged(Qt::ApplicationInactive);
             time_.advance(widgets::LeaveWatcher::kSettle);
         }},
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
    // Uses shown() because the page holding this label is built only after a completed opening;
    // control() would report its absence as a failure.
    EXPECT_FALSE(shown("production-status"));
    EXPECT_EQ(hold_.opensStarted(), 1);

    hold_.arm(Operation::open, Hold::kOpenFirstStep);
    press("production-open");
    ASSERT_TRUE(QTest::qWaitFor([this] { return hold_.reached(); }, kTimeoutMs));
    // Clicked directly, since press() would refuse the disabled button.
    QTest::mouseClick(control("production-open"), Qt::LeftButton);
    QTest::mouseClick(control("production-open"), Qt::LeftButton);
    hold_.release();
    ASSERT_TRUE(waitIdle());
    // One opening came from showing the window and one from the accepted press. The two clicks
    // made while busy add none, so the total is 2.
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
    // The request and hash are filled in before the enrollment button is pressed, because editing
    // them hides the public result, and this test needs that result on screen when the lock comes.
    control<QLineEdit>("production-hash")->setText(QString(64, 'a'));
    paste("production-request", QStringLiteral(R"({"schema":"qiv-production-contract-request-v1"})"));
    paste("production-backup", QStringLiteral("pasted backup"));
    control<QLineEdit>("production-password")->setText(kPassphrase);
    press("production-enrollment");
    ASSERT_TRUE(control("production-public-result")->isVisible());
    ASSERT_TRUE(control("production-encrypted-backup")->isVisible());

    press("production-lock");
    // The hash and the request are public input that the user would otherwise have to enter again,
    // so they outlast the lock; the passphrase, the pasted backup and the exported one do not.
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
    // QLineEdit puts the cursor at the end after setText, here at position 2. Moving it to 0 below
    // is thus a real move that sends a signal; with an empty field the cursor would already be at
    // 0 and nothing would happen.
    control<QLineEdit>("production-hash")->setText(QStringLiteral("ab"));
    press("production-enrollment");
    // Merely moving the cursor in a public field counts as an edit.
    control<QLineEdit>("production-hash")->setCursorPosition(0);
    EXPECT_FALSE(control("production-public-result")->isVisible());
    EXPECT_EQ(lineText("production-hash"), "ab");
}

// The page is scrolled to its end before each action, as after reading
// further down; the action must bring its sentence and result back.
TEST_F(HomeTest, ActionsBringTheirSentenceAndResultIntoView) {
    window_->resize(1280, 720);
    showAndOpen();
    const auto scrollToEnd = [this] {
        QScrollBar* bar = control<QScrollArea>("production-page")->verticalScrollBar();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        bar->setValue(bar->maximum());
    };
    const auto expectInView = [this](const char* name) {
        SCOPED_TRACE(name);
        auto* page = control<QScrollArea>("production-page");
        QWidget* widget = control(name);
        ASSERT_TRUE(widget->isVisible());
        const QRect mapped(widget->mapTo(page->viewport(), QPoint(0, 0)), widget->size());
        EXPECT_TRUE(page->viewport()->rect().contains(mapped))
            << "at " << mapped.y() << ".." << mapped.bottom() << " of " << page->viewport()->height();
    };
    const auto statusLineText = [this](const char* name) { return control<QLabel>(name)->text(); };

    // Creation refused: the sentence beside the create button.
    control<QLineEdit>("production-password")->setText(kPassphrase);
    control<QLineEdit>("production-repeat")->setText(kPassphrase + "!");
    scrollToEnd();
    press("production-create");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(statusLineText("production-identity-feedback"), ProductionReviewHome::kGenericFailure);
    expectInView("production-identity-feedback");
    expectInView("production-create");

    // Created: the new backup open, with its sentence and both buttons.
    type("production-password", kPassphrase);
    type("production-repeat", kPassphrase);
    scrollToEnd();
    press("production-create");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(statusLineText("production-backup-message"), kCreated);
    for (const char* name : {"production-backup-message", "production-encrypted-backup",
                             "production-copy-backup", "production-save-backup"}) {
        expectInView(name);
    }
    EXPECT_FALSE(control("production-identity-feedback")->isVisible());  // the older sentence went
    const QString backup = control<QTextEdit>("production-encrypted-backup")->toPlainText();

    // A failed recovery check: the sentence beside the recover button.
    type("production-password", QStringLiteral("a wrong but long passphrase"));
    paste("production-backup", backup);
    scrollToEnd();
    press("production-recover");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(statusLineText("production-recovery-feedback"), message());
    EXPECT_FALSE(message().isEmpty());
    expectInView("production-recovery-feedback");
    expectInView("production-recover");

    // A wrong passphrase at unlock.
    type("production-password", QStringLiteral("a wrong but long passphrase"));
    scrollToEnd();
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(statusLineText("production-identity-feedback"), problemText(IdentityProblem::decrypt));
    expectInView("production-identity-feedback");

    // Recovery verified: the sentence and the state it led to.
    expandRecoverySection();
    type("production-password", kPassphrase);
    paste("production-backup", backup);
    scrollToEnd();
    press("production-recover");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), kRecovered);
    expectInView("production-message");
    expectInView("production-status");

    // The public enrollment: the result area.
    scrollToEnd();
    press("production-enrollment");
    expectInView("production-public-result");
    expectInView("production-copy-public");

    // A failed contract review: the sentence beside the review's buttons.
    QTest::mouseClick(control("production-advanced-header"), Qt::LeftButton);
    control<QLineEdit>("production-hash")->setText(QString(64, 'a'));
    paste("production-request", QStringLiteral("{}"));
    control<QScrollArea>("production-page")->verticalScrollBar()->setValue(0);
    press("production-review");
    EXPECT_EQ(statusLineText("production-contract-feedback"),
              QString::fromUtf8(review::step_text::kContractReviewFailed));
    EXPECT_EQ(message(), QString::fromUtf8(review::step_text::kContractReviewFailed));
    expectInView("production-contract-feedback");
}

TEST_F(HomeTest, TheNewBackupIsCopiedAndSavedWithFeedback) {
    showAndOpen();
    const QString backup = createIdentity();
    const auto feedback = [this] {
        auto* line = control<QLabel>("production-backup-feedback");
        return line->isVisible() ? line->text() : QString();
    };

    QGuiApplication::clipboard()->clear();
    press("production-copy-backup");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), backup);
    EXPECT_EQ(feedback(), widgets::ClipboardGuard::kCopiedMessage);
    EXPECT_TRUE(control("production-backup-clipboard-note")->isVisible());

    QTemporaryDir target;
    const std::filesystem::path saved = target.path().toStdString() + "/kept.json";
    struct Case {
        const char* name;
        std::optional<std::string> path;
        QString sentence;
    };
    const Case cases[] = {
        {"saved", saved.string(), ProductionReviewHome::kBackupSavedPrefix + "kept.json"},
        {"missing folder", target.path().toStdString() + "/missing/kept.json",
         ProductionReviewHome::kBackupSaveFailed},
        {"cancelled", std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_.savePath = c.path;
        const std::size_t dialogsBefore = platform_.dialogs.size();
        press("production-save-backup");
        ASSERT_EQ(platform_.dialogs.size(), dialogsBefore + 1);
        EXPECT_EQ(platform_.dialogs.back().kind, "save");
        EXPECT_EQ(platform_.dialogs.back().suggestedName, "qiv-seller-backup-2026-12-19.json");
        // A private file of its own kind, saved where documents are kept.
        EXPECT_EQ(platform_.dialogs.back().type.label, kBackupFileLabel);
        EXPECT_EQ(platform_.dialogs.back().type.title, kBackupSaveTitle);
        EXPECT_TRUE(platform_.dialogs.back().type.folder.empty()) << "the platform starts in Documents";
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return control("production-save-backup")->isEnabled(); }, kTimeoutMs));
        QTest::qWait(0);
        EXPECT_TRUE(feedback().startsWith(c.sentence)) << feedback().toStdString();
        if (c.sentence.isEmpty()) {
            EXPECT_EQ(feedback(), QString());
        }
        EXPECT_EQ(QApplication::focusWidget(), control("production-save-backup"));
    }
    // Written whole, for the owner only, and nothing left beside it.
    std::ifstream file(saved, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), backup.toStdString());
#ifndef _WIN32
    // Windows keeps the folder's per-user access list; POSIX bits say nothing there.
    EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.path().toStdString()),
                            std::filesystem::directory_iterator()),
              1);

    // The lock takes the copy off the clipboard, and the sentences go.
    press("production-lock");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    EXPECT_EQ(feedback(), QString());
}

// A lock that overtakes a backup save hides the backup and its feedback
// line; the save runs to its end, and the next unlock says whether the file
// was saved.
TEST_F(HomeTest, ALockDuringTheBackupSaveTellsItsOutcomeAfterTheUnlock) {
    showAndOpen();
    const QString backup = createIdentity();
    QTemporaryDir target;
    const std::filesystem::path saved = target.path().toStdString() + "/kept.json";
    platform_.savePath = saved.string();
    press("production-save-backup");
    // The dialog's answer starts the writer; its outcome stays queued until
    // events are processed again, and the lock comes first.
    QCoreApplication::sendPostedEvents();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(saved) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(std::filesystem::exists(saved));
    press("production-lock");
    QTest::qWait(200);  // the writer's outcome arrives, after the lock
    EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);

    type("production-password", kPassphrase);
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), kUnlockedUnverified + QLatin1Char(' ') + ProductionReviewHome::kBackupSavedPrefix +
                             "kept.json. Keep it apart from its passphrase.");
    std::ifstream file(saved, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), backup.toStdString());
    // Said once.
    press("production-lock");
    type("production-password", kPassphrase);
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), kUnlockedUnverified);
}

TEST_F(HomeTest, InactiveLocksOnlyOnceAnotherProgramIsInFront) {
    using namespace std::chrono_literals;
    showAndOpen();
    verifyRecovery(createIdentity());
    const auto settle = widgets::LeaveWatcher::kSettle;
    const auto setState = [](Qt::ApplicationState state) { emit qApp->applicationStateChanged(state); };

    // A dialog of ours or a window move, however long.
    foregroundIsOurs_ = true;
    setState(Qt::ApplicationInactive);
    time_.advance(settle * 20);
    EXPECT_TRUE(session_->unlocked());
    setState(Qt::ApplicationActive);

    // Back before the settling ended.
    foregroundIsOurs_ = false;
    setState(Qt::ApplicationInactive);
    time_.advance(settle - 1ms);
    setState(Qt::ApplicationActive);
    time_.advance(settle * 2);
    EXPECT_TRUE(session_->unlocked());

    // Our dialog first, then another program in front: locked at the next look.
    foregroundIsOurs_ = true;
    setState(Qt::ApplicationInactive);
    time_.advance(settle * 3);
    EXPECT_TRUE(session_->unlocked());
    foregroundIsOurs_ = false;
    time_.advance(settle);
    EXPECT_FALSE(session_->unlocked());
    EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);

    // Hidden locks at once, whatever is in front.
    setState(Qt::ApplicationActive);
    type("production-password", kPassphrase);
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(session_->unlocked());
    foregroundIsOurs_ = true;
    setState(Qt::ApplicationHidden);
    EXPECT_FALSE(session_->unlocked());
    setState(Qt::ApplicationActive);
}

TEST_F(HomeTest, WhereTheFrontCannotBeKnownInactiveLocksAndSaysWhyOnce) {
    showAndOpen();
    verifyRecovery(createIdentity());
    const auto setState = [](Qt::ApplicationState state) { emit qApp->applicationStateChanged(state); };
    // An inactive moment locks after the settling, whatever is in front.
    const auto inactiveLocks = [&] {
        setState(Qt::ApplicationInactive);
        time_.advance(widgets::LeaveWatcher::kSettle);
        EXPECT_FALSE(session_->unlocked());
        EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);
    };
    foregroundIsOurs_ = std::nullopt;
    EXPECT_FALSE(control("production-front-note")->isVisible());

    inactiveLocks();
    EXPECT_TRUE(control("production-front-note")->isVisible());
    EXPECT_EQ(text("production-front-note"), ProductionReviewHome::kFrontUnknownNote);

    // The next action takes the note away; the next such lock does not repeat it.
    setState(Qt::ApplicationActive);
    type("production-password", kPassphrase);
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(session_->unlocked());
    EXPECT_FALSE(control("production-front-note")->isVisible());
    inactiveLocks();
    EXPECT_FALSE(control("production-front-note")->isVisible());
    setState(Qt::ApplicationActive);
}

TEST_F(HomeTest, FiveMinutesWithoutInputLockAndClearTheClipboard) {
    using namespace std::chrono_literals;
    showAndOpen();
    verifyRecovery(createIdentity());
    press("production-enrollment");
    press("production-copy-public");
    const QString enrollment = QGuiApplication::clipboard()->text();
    ASSERT_FALSE(enrollment.isEmpty());
    EXPECT_EQ(control<QLabel>("production-copy-public-feedback")->text(),
              widgets::ClipboardGuard::kCopiedMessage);

    time_.advance(ProductionReviewHome::kIdleLockAfter - 1s);
    EXPECT_TRUE(session_->unlocked());
    // The clipboard was cleared after its 60 seconds already.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    // Any key or mouse input starts the five minutes again.
    QTest::keyClick(control("production-lock"), Qt::Key_Shift);
    time_.advance(ProductionReviewHome::kIdleLockAfter - 1s);
    EXPECT_TRUE(session_->unlocked());
    EXPECT_FALSE(control("production-idle-note")->isVisible());

    time_.advance(1s);
    EXPECT_FALSE(session_->unlocked());
    EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);
    EXPECT_EQ(text("production-idle-note"), ProductionReviewHome::kIdleLockedNote);
    EXPECT_TRUE(control("production-idle-note")->isVisible());
    // Nothing more to time while locked.
    EXPECT_FALSE(time_.anyArmed());

    // The next action's sentence replaces the note.
    control<QLineEdit>("production-password")->setText(QStringLiteral("short"));
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(control("production-idle-note")->isVisible());
}

TEST_F(HomeTest, TheIdleLockIsCountedDownAboveThePageAndAnyInputEndsTheCount) {
    using namespace std::chrono_literals;
    showAndOpen();
    verifyRecovery(createIdentity());
    auto* page = control<QScrollArea>("production-page");
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    const auto* warning = control<QLabel>("production-idle-warning");
    const auto* note = control<QLabel>("production-idle-note");
    // Both stand above the scrolling page, in view wherever it is scrolled.
    EXPECT_FALSE(page->isAncestorOf(warning));
    EXPECT_FALSE(page->isAncestorOf(note));
    const auto warningAt = ProductionReviewHome::kIdleLockAfter - ProductionReviewHome::kIdleWarningFor;

    time_.advance(warningAt - 1s);
    EXPECT_FALSE(warning->isVisible());
    time_.advance(1s);
    ASSERT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), ProductionReviewHome::kIdleWarning.arg(30));
    time_.advance(10s);
    EXPECT_EQ(warning->text(), ProductionReviewHome::kIdleWarning.arg(20));
    EXPECT_EQ(warning->accessibleName(), warning->text());

    // Any input ends the count and starts the whole wait again. The move is
    // sent as the platform delivers one: moving the real cursor onto a point
    // where it may already be sends nothing on every platform.
    QWidget* under = control("production-lock");
    const QPointF at(under->rect().center());
    QMouseEvent move(QEvent::MouseMove, at, under->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(under, &move);
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(session_->unlocked());
    time_.advance(ProductionReviewHome::kIdleLockAfter - 1s);
    EXPECT_TRUE(session_->unlocked());
    EXPECT_EQ(warning->text(), ProductionReviewHome::kIdleWarning.arg(1));
    QTest::keyClick(control("production-lock"), Qt::Key_Shift);
    EXPECT_FALSE(warning->isVisible());

    time_.advance(ProductionReviewHome::kIdleLockAfter);
    EXPECT_FALSE(session_->unlocked());
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), ProductionReviewHome::kIdleLockedNote);
    EXPECT_FALSE(time_.anyArmed());
}

TEST_F(HomeTest, APastedCopyOfThisSessionIsNoCheckAndAFileIs) {
    showAndOpen();
    const QString backup = createIdentity();
    expandRecoverySection();
    press("production-copy-backup");
    ASSERT_EQ(QGuiApplication::clipboard()->text(), backup);
    // Pasted straight back, with spacing around it, even after a lock and unlock.
    press("production-lock");
    type("production-password", kPassphrase);
    press("production-unlock");
    ASSERT_TRUE(waitIdle());
    expandRecoverySection();
    type("production-password", kPassphrase);
    paste("production-backup", QStringLiteral("\n  ") + backup + QStringLiteral("\n"));
    press("production-recover");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), ProductionReviewHome::kCopiedBackupNotACheck);
    EXPECT_FALSE(session_->verified());
    EXPECT_NE(text("production-status"), "Recovery verified");

    // The same backup from the file it was kept in counts.
    platform_.files[*platform_.openPath] = backup.toStdString() + "\n";
    press("production-open-backup-file");
    ASSERT_TRUE(QTest::qWaitFor(
        [this, &backup] { return control<QPlainTextEdit>("production-backup")->toPlainText() == backup; },
        5000));
    EXPECT_EQ(platform_.dialogs.back().kind, "open");
    EXPECT_EQ(message(), ProductionReviewHome::kBackupFileOpened.arg(
                             QFileInfo(QString::fromStdString(*platform_.openPath)).fileName()));
    type("production-password", kPassphrase);
    press("production-recover");
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(session_->verified()) << message().toStdString();
    EXPECT_EQ(text("production-status"), "Recovery verified");
}

TEST_F(HomeTest, ABackupFileThatCannotBeReadSaysSo) {
    showAndOpen();
    createIdentity();
    expandRecoverySection();
    const std::string tooLong(BackupFileOpener::kMaxBytes + 1, 'a');
    const std::string notUtf8 = "{\"schema\":\"\xff\"}";
    for (const std::optional<std::string>& content :
         {std::optional<std::string>(), std::optional<std::string>(tooLong),
          std::optional<std::string>(notUtf8)}) {
        if (content) {
            platform_.files[*platform_.openPath] = *content;
        } else {
            platform_.files.erase(*platform_.openPath);
        }
        press("production-open-backup-file");
        ASSERT_TRUE(QTest::qWaitFor([this] { return message() == BackupFileOpener::kOpenFailed; }, 5000))
            << (content ? content->size() : 0) << message().toStdString();
        EXPECT_TRUE(control<QPlainTextEdit>("production-backup")->toPlainText().isEmpty());
        type("production-password", QStringLiteral("x"));  // any action clears the sentence
        press("production-unlock");
        ASSERT_TRUE(waitIdle());
    }
}

TEST_F(HomeTest, EmptiedPassphrasesCannotBeBroughtBackByUndo) {
    showAndOpen();
    // An empty field alone is no proof, because QLineEdit can keep an undo history that survives
    // an edit. So the history is checked as well, and an undo is really tried.
    const auto expectGone = [this](const char* name) {
        SCOPED_TRACE(name);
        auto* edit = control<QLineEdit>(name);
        EXPECT_EQ(edit->text(), QString());
        EXPECT_FALSE(edit->isUndoAvailable());
        edit->undo();
        EXPECT_EQ(edit->text(), QString());
    };
    // After an action (a refused creation) and after a lock.
    const std::pair<const char*, std::function<void()>> paths[] = {
        {"action",
         [this] {
             press("production-create");
             ASSERT_TRUE(waitIdle());
         }},
        {"lock", [this] { press("production-lock"); }},
    };
    for (const auto& [name, empty] : paths) {
        SCOPED_TRACE(name);
        // Typed and not set, because setText clears the undo history by itself and there would be
        // nothing left to test.
        type("production-password", kPassphrase);
        // The extra character makes the creation fail, so no identity is saved and the second
        // round finds the same page with both fields.
        type("production-repeat", kPassphrase + "!");
        empty();
        expectGone("production-password");
        expectGone("production-repeat");
    }
}

}  // namespace
}  // namespace qiv::app
