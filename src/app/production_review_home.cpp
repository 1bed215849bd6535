#include "app/production_review_home.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "identity/production_identity.h"
#include "panels/production_contract_section.h"
#include "panels/production_funding_panel.h"
#include "panels/production_spend_panel.h"
#include "panels/production_transfer_panel.h"
#include "panels/production_withdrawal_panel.h"
#include "protocol/bytes.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "transfer/desktop_public_files.h"
#include "widgets/busy_indicator.h"
#include "widgets/completion_relay.h"
#include "widgets/expandable_section.h"
#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"
#include "widgets/theme.h"

namespace qiv::app {

namespace {

constexpr int kSecretMaxLength = 1024;
constexpr int kBackupMaxLength = 4096;
constexpr int kColumnMaxWidth = 760;

const QString kPassphraseLabel = QStringLiteral("Recovery passphrase");
const QString kBackupPassphraseLabel = QStringLiteral("Backup passphrase (only for backup operations)");

const QString kIntro = QStringLiteral(
    "Windows escrow signer. Private keys stay on this computer. Public approvals and signatures are not "
    "proof of "
    "payment.");
const QString kUnlockHint =
    QStringLiteral("Unlock with your original backup passphrase. Switching apps locks the signer.");
const QString kUnlockNote = QStringLiteral(
    "Use your backup passphrase to unlock. After a successful backup check on this device, you do not need "
    "to "
    "paste the backup each time.");
const QString kCreateHint = QStringLiteral(
    "Choose a private passphrase of at least 16 characters for a new identity, or restore your saved backup "
    "with "
    "its original passphrase.");
const QString kRecoveryHint = QStringLiteral(
    "Next: enter the original recovery passphrase above and paste your saved encrypted backup below, then "
    "tap "
    "Verify recovery. This checks your existing identity; it does not create a new one.");

const QString kCreatedMessage = QStringLiteral(
    "Save this encrypted backup and its passphrase separately. Paste your saved backup below to verify "
    "recovery.");
const QString kUnlockedVerifiedMessage = QStringLiteral(
    "Unlocked. Your earlier backup check is verified. Review the current order before approving.");
const QString kUnlockedUnverifiedMessage =
    QStringLiteral("Identity unlocked. Verify your separate backup once on this device before approving.");
const QString kRecoveredMessage = QStringLiteral(
    "Recovery verified and remembered on this device. Next time, unlock with your passphrase.");

// Empties a secret field together with its undo history (clear() would
// keep the text there, to come back with an undo).
void emptySecret(QLineEdit* field) { field->setText(QString()); }

// The backup file, written whole or not at all: a temporary file beside the
// target, owner-only from its creation (0600 on POSIX), flushed to the disk,
// then renamed over the target. Throws std::system_error on failure; the
// target is then untouched.
void writeBackupFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    const auto failed = [&file](const char* what) {
        file.cancelWriting();
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                std::string(what) + ": " + file.errorString().toStdString());
    };
    if (!file.open(QIODevice::WriteOnly)) failed("Cannot create the backup file");
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) failed("Cannot restrict it");
    if (file.write(bytes) != bytes.size() || !file.flush()) failed("Cannot write it");
#ifdef _WIN32
    if (::_commit(file.handle()) != 0) failed("Cannot flush it");
#else
    if (::fsync(file.handle()) != 0) failed("Cannot flush it");
#endif
    if (!file.commit()) failed("Cannot replace the file");
}

// The field's text as UTF-8 secret bytes; the intermediate UTF-8 copy is
// wiped. (The field's own buffer is Qt's; the field is cleared after use.)
SecretBytes takeSecret(const QLineEdit* field) {
    QByteArray utf8 = field->text().toUtf8();
    SecretBytes secret(reinterpret_cast<const std::uint8_t*>(utf8.constData()),
                       static_cast<std::size_t>(utf8.size()));
    wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return secret;
}

QString failureSentence(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const IdentityFailure& identityFailure) {
        return QString::fromStdString(identityFailure.screenText());
    } catch (...) {
        return ProductionReviewHome::kGenericFailure;
    }
}

// Shows or hides a widget of the page. A widget that was never hidden shows
// with its parent; showing it explicitly before the page is on screen would
// polish and lay it out once more for nothing.
void setShown(QWidget* widget, bool shown) {
    if (!shown) {
        if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) widget->hide();
    } else if (widget->isHidden() && (widget->testAttribute(Qt::WA_WState_ExplicitShowHide) ||
                                      widget->parentWidget()->isVisible())) {
        widget->show();
    }
}

QVBoxLayout* columnLayout(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

QString ProductionReviewHome::backupFileName(const std::string& role, QDate date) {
    return QStringLiteral("qiv-") + QString::fromStdString(role) + QStringLiteral("-backup-") +
           date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".json");
}

ProductionReviewHome::ProductionReviewHome(ProductionIdentitySession& session, DesktopPublicFiles& files,
                                           std::string marketKey, QWidget* parent, panels::Clock clock,
                                           HomeEnvironment environment)
    : QWidget(parent),
      session_(session),
      files_(files),
      marketKey_(std::move(marketKey)),
      clock_(std::move(clock)),
      environment_(std::move(environment)),
      relay_(std::make_shared<CompletionRelay>(this)) {
    setObjectName(QStringLiteral("production-review-home"));
    if (!environment_.countdowns) environment_.countdowns = [] { return qtCountdown(); };
    if (!environment_.today) environment_.today = [] { return QDate::currentDate(); };
    clipboardGuard_ = new ClipboardGuard(this, environment_.countdowns());
    idleCountdown_ = environment_.countdowns();
    leaving_ = new LeaveWatcher(
        this, LeaveRule{environment_.countdowns, environment_.foregroundIsOurs, environment_.desk});
    connect(leaving_, &LeaveWatcher::left, this, &ProductionReviewHome::lock);
    connect(leaving_, &LeaveWatcher::leftWithoutKnowingFront, this, [this] {
        if (frontNoteSaid_) return;
        frontNoteSaid_ = frontNoteShown_ = true;
        refresh();
    });
    buildPage();
    refresh();
}

ProductionReviewHome::~ProductionReviewHome() {
    relay_->detach();
    if (backupWriter_.joinable()) backupWriter_.join();
    ++lockGeneration_;
    session_.lock();
    idleCountdown_->stop();
    disconnect(leaving_, nullptr, this, nullptr);
    qApp->removeEventFilter(this);
    disconnect(qApp, nullptr, this, nullptr);
    if (storageBuilt_) {
        // The contract review empties its request and hash fields as it goes.
        disconnect(contract_, nullptr, this, nullptr);
        emptySecret(passphrase_->edit());
        emptySecret(repeat_->edit());
        backup_->edit()->clear();
    }
    // What the signer copied leaves the clipboard with it.
    delete clipboardGuard_;
    clipboardGuard_ = nullptr;
}

// ---------------------------------------------------------------- actions

void ProductionReviewHome::run(const std::function<void(std::uint64_t noted)>& action) {
    if (busy_) return;
    const std::uint64_t noted = lockGeneration_;
    busy_ = true;
    statusMessage_.clear();
    echo_ = Echo::none;
    idleLocked_ = false;
    frontNoteShown_ = false;
    backupFeedback_.clear();
    publicResult_.clear();
    try {
        action(noted);
    } catch (...) {
        finish(noted, std::current_exception());
        return;
    }
    refresh();
}

template <class T, class Success>
IdentityCompletion<T> ProductionReviewHome::completion(std::uint64_t noted, Success success) {
    return [relay = relay_, this, noted, success = std::move(success)](const IdentityTask<T>& task) {
        relay->post([this, noted, success, task] {
            // The task is ready: get() does not wait here.
            std::exception_ptr failure;
            if constexpr (std::is_void_v<T>) {
                try {
                    task.get();
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!failure && noted == lockGeneration_) success();
            } else {
                std::optional<T> value;
                try {
                    value.emplace(task.get());
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!failure && noted == lockGeneration_) success(*value);
            }
            finish(noted, failure);
        });
    };
}

void ProductionReviewHome::finish(std::uint64_t noted, std::exception_ptr failure) {
    // A lock since the action began already reset the screen and said so.
    if (noted != lockGeneration_) return;
    if (failure) {
        if (storageBuilt_) contract_->invalidate();
        publicResult_.clear();
        // Where the action's controls are, its failure is repeated.
        const Echo beside = echo_ == Echo::none ? Echo::identity : echo_;
        say(failureSentence(failure), true, beside);
    }
    busy_ = false;
    if (storageBuilt_) {
        emptySecret(passphrase_->edit());
        emptySecret(repeat_->edit());
    }
    revealPending_ = true;
    refresh();
}

void ProductionReviewHome::open() {
    run([this](std::uint64_t noted) {
        storageOpen_ = false;
        session_.open(completion<void>(noted, [this] { storageOpen_ = true; }));
    });
}

void ProductionReviewHome::create() {
    run([this](std::uint64_t noted) {
        SecretBytes passphrase = takeSecret(passphrase_->edit());
        const SecretBytes repeated = takeSecret(repeat_->edit());
        if (passphrase.empty() || !(passphrase == repeated)) throw StateError("Passphrases differ.");
        session_.create(
            std::move(passphrase), completion<std::string>(noted, [this](const std::string& backup) {
                shownBackup_ = QString::fromStdString(backup);
                // The new backup is shown open, with its sentence beside it.
                say(kCreatedMessage, false, shownBackup_.isEmpty() ? Echo::identity : Echo::backup);
            }));
    });
}

void ProductionReviewHome::unlock() {
    run([this](std::uint64_t noted) {
        session_.unlock(takeSecret(passphrase_->edit()), completion<void>(noted, [this] {
                            say(session_.verified() ? kUnlockedVerifiedMessage : kUnlockedUnverifiedMessage,
                                false, Echo::none);
                        }));
    });
}

void ProductionReviewHome::recover() {
    run([this](std::uint64_t noted) {
        // A failure is repeated beside the recover button.
        echo_ = Echo::recovery;
        std::string backupText = backup_->text().toStdString();
        SecretBytes passphrase = takeSecret(passphrase_->edit());
        auto done = completion<void>(noted, [this] {
            backup_->edit()->clear();
            shownBackup_.clear();
            say(kRecoveredMessage, false, Echo::none);
        });
        if (session_.saved()) {
            session_.verifyRecovery(std::move(backupText), std::move(passphrase), std::move(done));
        } else {
            session_.restoreEmpty(std::move(backupText), std::move(passphrase), std::move(done));
        }
    });
}

void ProductionReviewHome::exportBackup() {
    run([this](std::uint64_t noted) {
        echo_ = Echo::recovery;
        session_.exportBackup(completion<std::string>(noted, [this](const std::string& backup) {
            shownBackup_ = QString::fromStdString(backup);
            echo_ = Echo::backup;
        }));
    });
}

void ProductionReviewHome::copyBackup() {
    if (shownBackup_.isEmpty()) return;
    const bool copied = clipboardGuard_->copy(shownBackup_);
    backupFeedback_ = copied ? ClipboardGuard::kCopiedMessage : kGenericFailure;
    backupFeedbackIsProblem_ = !copied;
    refresh();
    reveal({backupFeedbackLine_, copyBackupButton_});
}

void ProductionReviewHome::saveBackup() {
    if (shownBackup_.isEmpty() || savingBackup_ || environment_.dialogs == nullptr) return;
    savingBackup_ = true;
    backupFeedback_.clear();
    refresh();
    const std::uint64_t noted = lockGeneration_;
    const std::string suggested =
        backupFileName(session_.settings().role, environment_.today()).toStdString();
    environment_.dialogs->saveDialog(
        DesktopPublicFiles::fileType(), suggested,
        [this, relay = relay_, noted](std::optional<std::string> path, std::exception_ptr failure) {
            relay->post([this, noted, path = std::move(path), failure] {
                if (noted != lockGeneration_) return;  // the lock dropped the backup
                if (failure || !path) {
                    // A cancel says nothing; a failing dialog says the save failed.
                    backupSaved(noted, QString(), failure ? failure : nullptr);
                    return;
                }
                const QString target = QString::fromStdString(*path);
                const QByteArray bytes = shownBackup_.toUtf8();
                if (backupWriter_.joinable()) backupWriter_.join();
                backupWriter_ = std::thread([relay = relay_, this, noted, target, bytes] {
                    std::exception_ptr written;
                    try {
                        writeBackupFile(target, bytes);
                    } catch (...) {
                        written = std::current_exception();
                    }
                    relay->post([this, noted, target, written] {
                        backupSaved(noted, QFileInfo(target).fileName(), written);
                    });
                });
            });
        });
}

void ProductionReviewHome::backupSaved(std::uint64_t noted, const QString& name, std::exception_ptr failure) {
    if (noted != lockGeneration_) return;
    savingBackup_ = false;
    if (failure) {
        backupFeedback_ = kBackupSaveFailed;
        backupFeedbackIsProblem_ = true;
    } else if (!name.isEmpty()) {
        backupFeedback_ = kBackupSavedPrefix + name + QStringLiteral(". Keep it apart from its passphrase.");
        backupFeedbackIsProblem_ = false;
    }
    refresh();
    if (!backupFeedback_.isEmpty()) reveal({backupFeedbackLine_, saveBackupButton_});
    // Focus goes back to the button that opened the dialog.
    if (saveBackupButton_->isVisible()) saveBackupButton_->setFocus(Qt::OtherFocusReason);
}

void ProductionReviewHome::showEnrollment() {
    copyPublicFeedback_->clear();
    try {
        publicResult_ = QString::fromStdString(json::compact(session_.enrollment()));
        // The enrollment replaces what an earlier action said.
        say(QString(), false, Echo::none);
    } catch (...) {
        // The button only shows while ready; a lock in between lands here.
        publicResult_.clear();
        say(kGenericFailure, true, Echo::none);
    }
    refresh();
    if (publicResult_.isEmpty()) {
        reveal({message_});
    } else {
        reveal({publicResultArea_});
    }
}

void ProductionReviewHome::copyPublicResult() {
    if (publicResult_.isEmpty()) return;
    const bool copied = clipboardGuard_->copy(publicResult_);
    copyPublicFeedback_->setText(copied ? ClipboardGuard::kCopiedMessage : kGenericFailure);
    setShown(copyPublicFeedback_, true);
    reveal({copyPublicFeedback_, copyPublicButton_});
}

// ---------------------------------------------------------------- locking

void ProductionReviewHome::lock() {
    ++lockGeneration_;
    session_.lock();
    clearPrivate();
    busy_ = false;
    savingBackup_ = false;
    idleCountdown_->stop();
    idleArmed_ = false;
    leaving_->stopWaiting();
    idleLocked_ = false;
    frontNoteShown_ = false;
    say(kLockedMessage, false, Echo::none);
    refresh();
    emit lockGenerationChanged(lockGeneration_);
}

void ProductionReviewHome::clearPrivate() {
    clipboardGuard_->clear();
    if (!storageBuilt_) return;
    emptySecret(passphrase_->edit());
    emptySecret(repeat_->edit());
    backup_->edit()->clear();
    shownBackup_.clear();
    backupFeedback_.clear();
    publicResult_.clear();
    copyPublicFeedback_->clear();
    contract_->invalidate();
}

void ProductionReviewHome::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!appeared_) firstAppearance();
}

void ProductionReviewHome::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The storage opens once the first frame is drawn.
    if (openPending_) QTimer::singleShot(0, this, &ProductionReviewHome::startPendingOpen);
}

void ProductionReviewHome::startPendingOpen() {
    if (!openPending_) return;
    openPending_ = false;
    open();
}

void ProductionReviewHome::firstAppearance() {
    appeared_ = true;
    leaving_->attach();
    // One filter for the whole program: every keyboard and mouse input for
    // the idle lock.
    qApp->installEventFilter(this);
    // Opened after the first frame (paintEvent); should no frame come soon
    // (a covered window), it opens anyway.
    openPending_ = true;
    refresh();
    QTimer::singleShot(kOpenAfterShownAtLatest, this, &ProductionReviewHome::startPendingOpen);
}

void ProductionReviewHome::armIdleLock() {
    idleArmed_ = true;
    idleCountdown_->start(kIdleLockAfter, [this] { idleExpired(); });
}

void ProductionReviewHome::idleExpired() {
    idleArmed_ = false;
    if (!session_.unlocked()) return;
    lock();
    idleLocked_ = true;
    refresh();
}

bool ProductionReviewHome::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TabletPress:
            if (session_.unlocked()) armIdleLock();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- page

bool ProductionReviewHome::ready() const { return session_.unlocked() && session_.verified(); }

void ProductionReviewHome::setStatusMessage(const QString& text, bool problem) {
    statusMessage_ = text;
    statusIsProblem_ = problem;
}

void ProductionReviewHome::say(const QString& text, bool problem, Echo echo) {
    setStatusMessage(text, problem);
    echo_ = text.isEmpty() ? Echo::none : echo;
}

void ProductionReviewHome::reveal(const std::vector<QWidget*>& widgets) {
    // Lay the page out first, so that newly shown widgets have their places.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The last one first: the sentence, first in the list, wins if they do
    // not all fit.
    for (auto widget = widgets.rbegin(); widget != widgets.rend(); ++widget) {
        if (*widget != nullptr && (*widget)->isVisible()) scroll_->ensureWidgetVisible(*widget, 0, 8);
    }
}

void ProductionReviewHome::revealAfterAction() {
    QWidget* echo = nullptr;
    std::vector<QWidget*> result;
    switch (echo_) {
        case Echo::none:
            break;
        case Echo::identity:
            echo = identityEcho_;
            break;
        case Echo::backup:
            echo = backupEcho_;
            result = {backupHeading_, backupText_, copyBackupButton_};
            break;
        case Echo::recovery:
            echo = recoveryEcho_;
            result = {recoverButton_};
            break;
        case Echo::result:
            echo = resultEcho_;
            result = {publicResultText_, copyPublicButton_};
            break;
        case Echo::contract:
            echo = contract_->feedbackLine();
            result = {contract_->signButton()};
            break;
    }
    if (echo_ == Echo::backup || echo_ == Echo::recovery) recoverySection_->setExpanded(true);
    if (echo_ == Echo::contract || echo_ == Echo::result) manualSection_->setExpanded(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // An echo that is not on the page (its block is hidden in this state)
    // gives way to the status message at the top.
    if (echo != nullptr && !echo->isVisible()) echo = nullptr;
    std::vector<QWidget*> targets;
    if (echo != nullptr) {
        targets.push_back(echo);
    } else if (!statusMessage_.isEmpty()) {
        targets.push_back(message_);
    }
    // The state line shows what the action changed.
    if (echo == nullptr) targets.push_back(statusLine_);
    targets.insert(targets.end(), result.begin(), result.end());
    reveal(targets);
    QWidget* focused = QApplication::focusWidget();
    if (echo_ == Echo::backup && (focused == nullptr || !focused->isVisible() || !focused->isEnabled()))
        copyBackupButton_->setFocus(Qt::OtherFocusReason);
}

void ProductionReviewHome::buildPage() {
    auto* root = columnLayout(this, 0);

    auto* topBar = new QWidget(this);
    topBar->setObjectName(QStringLiteral("production-topbar"));
    topBar->setAttribute(Qt::WA_StyledBackground);
    auto* topLayout = new QHBoxLayout(topBar);
    topLayout->setContentsMargins(20, 10, 12, 10);
    auto* title = new QLabel(
        QStringLiteral("QIV Escrow · ") + QString::fromStdString(session_.settings().role), topBar);
    title->setObjectName(QStringLiteral("production-title"));
    title->setFont(headingFont(1.2));
    title->setAccessibleName(title->text());
    topLayout->addWidget(title);
    topLayout->addStretch(1);
    lockButton_ = makeButton(QStringLiteral("lock"), QStringLiteral("Lock"), Emphasis::subdued, topBar);
    lockButton_->setToolTip(QStringLiteral("Lock the signer and clear private fields"));
    connect(lockButton_, &QPushButton::clicked, this, &ProductionReviewHome::lock);
    topLayout->addWidget(lockButton_);
    root->addWidget(topBar);

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setObjectName(QStringLiteral("production-page"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("production-column"));
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 40);
    auto* column = new QWidget(page);
    column->setMaximumWidth(kColumnMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pageLayout->addStretch(0);
    pageLayout->addWidget(column, 1);
    pageLayout->addStretch(0);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);

    auto* layout = columnLayout(column, 14);
    layout->addWidget(makeText(kIntro, column));
    auto* origin = makeText(QString::fromStdString(session_.settings().origin), column, true);
    origin->setObjectName(QStringLiteral("production-origin"));
    origin->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(origin);

    progress_ = new BusyIndicator(column);
    progress_->setObjectName(QStringLiteral("production-progress"));
    progress_->setAccessibleName(QStringLiteral("Working"));
    layout->addWidget(progress_);

    message_ = makeText(QString(), column);
    message_->setObjectName(QStringLiteral("production-message"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);
    idleNote_ = makeText(kIdleLockedNote, column, true);
    idleNote_->setObjectName(QStringLiteral("production-idle-note"));
    layout->addWidget(idleNote_);
    frontNote_ = makeText(kFrontUnknownNote, column, true);
    frontNote_->setObjectName(QStringLiteral("production-front-note"));
    layout->addWidget(frontNote_);

    openButton_ =
        makeButton(QStringLiteral("open"), QStringLiteral("Open secure storage"), Emphasis::primary, column);
    connect(openButton_, &QPushButton::clicked, this, &ProductionReviewHome::open);
    layout->addWidget(openButton_);

    storageArea_ = new QWidget(column);
    storageLayout_ = columnLayout(storageArea_, 14);
    layout->addWidget(storageArea_);
    layout->addStretch(1);
}

void ProductionReviewHome::buildStorage() {
    storageBuilt_ = true;
    auto* storage = storageLayout_;

    auto* statusRow = new QWidget(storageArea_);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 4, 0, 0);
    statusLayout->setSpacing(8);
    statusLine_ = new QLabel(statusRow);
    statusLine_->setObjectName(QStringLiteral("production-status"));
    statusLine_->setFont(headingFont(1.05));
    // A dot in the state's colour, sized by the font so it scales with it.
    statusIndicator_ = new QLabel(statusRow);
    statusIndicator_->setObjectName(QStringLiteral("production-status-indicator"));
    const int dot = qMax(6, QFontMetrics(statusLine_->font()).height() / 2);
    statusIndicator_->setFixedSize(dot, dot);
    statusIndicator_->setStyleSheet(QStringLiteral("border-radius: %1px;").arg(dot / 2));
    statusLayout->addWidget(statusIndicator_);
    statusLayout->addWidget(statusLine_, 1);
    storage->addWidget(statusRow);

    // Fields live for the screen's life; the passphrase and backup fields are
    // placed by refresh().
    passphrase_ = new LineField(QStringLiteral("password"), kPassphraseLabel, kSecretMaxLength, true, this);
    repeat_ = new LineField(QStringLiteral("repeat"), QStringLiteral("Repeat recovery passphrase"),
                            kSecretMaxLength, true, this);
    backup_ = new TextAreaField(QStringLiteral("backup"),
                                QStringLiteral("Paste your saved encrypted recovery backup"), 4,
                                kBackupMaxLength, this);
    connect(passphrase_->edit(), &QLineEdit::returnPressed, this, &ProductionReviewHome::passphraseEntered);
    connect(repeat_->edit(), &QLineEdit::returnPressed, this, [this] {
        if (createButton_->isVisible() && createButton_->isEnabled()) createButton_->click();
    });

    identityBlock_ = new QFrame(storageArea_);
    identityBlock_->setObjectName(QStringLiteral("production-identity-block"));
    identityBlock_->setProperty("section", true);
    identityFields_ = new QVBoxLayout(identityBlock_);
    identityFields_->setContentsMargins(16, 14, 16, 16);
    identityFields_->setSpacing(10);
    identityHint_ = makeText(QString(), identityBlock_);
    identityFields_->addWidget(identityHint_);
    identityFields_->addWidget(repeat_);
    unlockNote_ = makeText(kUnlockNote, identityBlock_, true);
    identityFields_->addWidget(unlockNote_);
    unlockButton_ = makeButton(QStringLiteral("unlock"), QStringLiteral("Unlock existing identity"),
                               Emphasis::primary, identityBlock_);
    connect(unlockButton_, &QPushButton::clicked, this, &ProductionReviewHome::unlock);
    identityFields_->addWidget(unlockButton_);
    createButton_ =
        makeButton(QStringLiteral("create"), QStringLiteral("Create a separate production identity"),
                   Emphasis::primary, identityBlock_);
    connect(createButton_, &QPushButton::clicked, this, &ProductionReviewHome::create);
    identityFields_->addWidget(createButton_);
    identityEcho_ = new panels::StatusLine(QStringLiteral("production-identity-feedback"), identityBlock_);
    identityFields_->addWidget(identityEcho_);
    storage->addWidget(identityBlock_);

    auto* recoveryHolder = new QWidget(storageArea_);
    recoverySlot_ = columnLayout(recoveryHolder, 0);
    storage->addWidget(recoveryHolder);

    enrollmentButton_ = makeButton(QStringLiteral("enrollment"), QStringLiteral("Show public enrollment"),
                                   Emphasis::subdued, storageArea_);
    connect(enrollmentButton_, &QPushButton::clicked, this, &ProductionReviewHome::showEnrollment);
    storage->addWidget(enrollmentButton_);

    transferPanel_ = new panels::ProductionTransferPanel(session_, files_, clock_, storageArea_);
    transferPanel_->followLeaving(*leaving_);
    storage->addWidget(transferPanel_);

    manualSection_ = new ExpandableSection(
        QStringLiteral("production-advanced"), QStringLiteral("Advanced: manual requests"),
        QStringLiteral("Only use these forms if guided transfer is unavailable."), false, storageArea_);
    auto* manual = manualSection_->contentLayout();
    contract_ = new panels::ProductionContractSection(session_, marketKey_, clock_, manualSection_);
    connect(contract_, &panels::ProductionContractSection::statusChanged, this,
            [this](const QString& text, bool problem) {
                // An approval is repeated beside its result, a failure beside the buttons.
                say(text, problem, !problem && !publicResult_.isEmpty() ? Echo::result : Echo::contract);
                refresh();
            });
    connect(contract_, &panels::ProductionContractSection::resultChanged, this, [this](const QString& text) {
        publicResult_ = text;
        copyPublicFeedback_->clear();
        refresh();
    });
    connect(contract_, &panels::ProductionContractSection::acted, this, [this] {
        if (echo_ == Echo::result) {
            revealAfterAction();
        } else if (echo_ == Echo::contract) {
            reveal({contract_->feedbackLine(), contract_->signButton()});
        } else {
            reveal(contract_->reviewedControls());
        }
    });
    manual->addWidget(contract_);
    fundingPanel_ = new panels::ProductionFundingPanel(session_, marketKey_, clock_, manualSection_);
    manual->addWidget(fundingPanel_);
    spendPanel_ = new panels::ProductionSpendPanel(session_, marketKey_, clock_, manualSection_);
    manual->addWidget(spendPanel_);
    storage->addWidget(manualSection_);

    publicResultArea_ = new QWidget(storageArea_);
    auto* result = columnLayout(publicResultArea_, 8);
    result->addWidget(makeHeading(QStringLiteral("Public result"), publicResultArea_));
    resultEcho_ = new panels::StatusLine(QStringLiteral("production-result-feedback"), publicResultArea_);
    result->addWidget(resultEcho_);
    publicResultText_ = new SelectableText(QStringLiteral("production-public-result"),
                                           QStringLiteral("Public result"), publicResultArea_);
    result->addWidget(publicResultText_);
    copyPublicButton_ = makeButton(QStringLiteral("copy-public"), QStringLiteral("Copy public result"),
                                   Emphasis::subdued, publicResultArea_);
    connect(copyPublicButton_, &QPushButton::clicked, this, &ProductionReviewHome::copyPublicResult);
    result->addWidget(copyPublicButton_);
    copyPublicFeedback_ = makeText(QString(), publicResultArea_);
    copyPublicFeedback_->setObjectName(QStringLiteral("production-copy-public-feedback"));
    result->addWidget(copyPublicFeedback_);
    result->addWidget(makeText(ClipboardGuard::kNotice, publicResultArea_, true));
    storage->addWidget(publicResultArea_);

    publicIdentitySection_ =
        new ExpandableSection(QStringLiteral("production-public-identity"),
                              QStringLiteral("My public identity"), QString(), false, storageArea_);
    publicKeyText_ = new SelectableText(QStringLiteral("production-public-key"),
                                        QStringLiteral("My public key"), publicIdentitySection_);
    publicIdentitySection_->contentLayout()->addWidget(publicKeyText_);
    storage->addWidget(publicIdentitySection_);

    withdrawalSection_ =
        new ExpandableSection(QStringLiteral("production-withdraw"), QStringLiteral("Withdraw to my wallet"),
                              QString(), false, storageArea_);
    withdrawalPanel_ = new panels::ProductionWithdrawalPanel(session_, clock_, withdrawalSection_);
    withdrawalSection_->contentLayout()->addWidget(withdrawalPanel_);
    // One clipboard guard for every copy button of the page: cleared on every lock.
    for (panels::ManualReviewForm* form : std::initializer_list<panels::ManualReviewForm*>{
             contract_, fundingPanel_, spendPanel_, withdrawalPanel_}) {
        form->setClipboardGuard(clipboardGuard_);
        // The page decides when the user left, for every panel on it.
        form->followLeaving(*leaving_);
    }
    storage->addWidget(withdrawalSection_);
}

void ProductionReviewHome::rebuildRecoverySection(bool ready, bool unlocked) {
    // The shared fields leave their layouts; refresh() places them again.
    passphrase_->setParent(this);
    backup_->setParent(this);
    if (recoverySection_ != nullptr) {
        // The rest of the old section leaves the screen at once (so no control
        // is found twice) and is deleted once the event that led here, perhaps
        // a click on its own button, is done.
        recoverySection_->hide();
        recoverySection_->setParent(nullptr);
        recoverySection_->deleteLater();
    }
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    recoverySection_ = new ExpandableSection(
        QStringLiteral("production-recovery-options-") + flag(ready) + QStringLiteral("-") + flag(unlocked),
        QStringLiteral("Advanced: backup and recovery"), QString(), unlocked && !ready, storageArea_);
    auto* content = recoverySection_->contentLayout();

    if (!ready) content->addWidget(makeText(kRecoveryHint, recoverySection_, true));
    if (ready) {
        passphrase_->setParent(recoverySection_);
        content->addWidget(passphrase_);
    } else {
        passphrase_->setParent(identityBlock_);
        identityFields_->insertWidget(1, passphrase_);
    }
    passphrase_->setLabel(ready ? kBackupPassphraseLabel : kPassphraseLabel);
    setShown(passphrase_, true);

    exportButton_ = makeButton(QStringLiteral("export"), QStringLiteral("Show encrypted backup"),
                               Emphasis::subdued, recoverySection_);
    connect(exportButton_, &QPushButton::clicked, this, &ProductionReviewHome::exportBackup);
    content->addWidget(exportButton_);
    setShown(exportButton_, unlocked);

    backupEcho_ = new panels::StatusLine(QStringLiteral("production-backup-message"), recoverySection_);
    content->addWidget(backupEcho_);
    backupHeading_ = makeText(QStringLiteral("Encrypted recovery backup — keep private."), recoverySection_);
    backupHeading_->setFont(headingFont(1.0));
    content->addWidget(backupHeading_);
    backupText_ = new SelectableText(QStringLiteral("production-encrypted-backup"),
                                     QStringLiteral("Encrypted recovery backup"), recoverySection_);
    content->addWidget(backupText_);
    auto* backupButtons = new QWidget(recoverySection_);
    auto* backupButtonRow = new QHBoxLayout(backupButtons);
    backupButtonRow->setContentsMargins(0, 0, 0, 0);
    copyBackupButton_ = makeButton(QStringLiteral("copy-backup"), QStringLiteral("Copy encrypted backup"),
                                   Emphasis::subdued, backupButtons);
    connect(copyBackupButton_, &QPushButton::clicked, this, &ProductionReviewHome::copyBackup);
    backupButtonRow->addWidget(copyBackupButton_);
    saveBackupButton_ = makeButton(QStringLiteral("save-backup"), QStringLiteral("Save backup to file…"),
                                   Emphasis::subdued, backupButtons);
    connect(saveBackupButton_, &QPushButton::clicked, this, &ProductionReviewHome::saveBackup);
    backupButtonRow->addWidget(saveBackupButton_);
    backupButtonRow->addStretch(1);
    content->addWidget(backupButtons);
    backupFeedbackLine_ =
        new panels::StatusLine(QStringLiteral("production-backup-feedback"), recoverySection_);
    content->addWidget(backupFeedbackLine_);
    backupClipboardNote_ = makeText(ClipboardGuard::kNotice, recoverySection_, true);
    backupClipboardNote_->setObjectName(QStringLiteral("production-backup-clipboard-note"));
    content->addWidget(backupClipboardNote_);

    backup_->setParent(recoverySection_);
    content->addWidget(backup_);
    setShown(backup_, true);

    recoverButton_ = makeButton(QStringLiteral("recover"), QString(), Emphasis::primary, recoverySection_);
    connect(recoverButton_, &QPushButton::clicked, this, &ProductionReviewHome::recover);
    content->addWidget(recoverButton_);
    recoveryEcho_ = new panels::StatusLine(QStringLiteral("production-recovery-feedback"), recoverySection_);
    content->addWidget(recoveryEcho_);

    recoverySlot_->addWidget(recoverySection_);
    setShown(recoverySection_, true);
    recoveryKey_ = std::make_pair(ready, unlocked);
}

void ProductionReviewHome::refresh() {
    const bool saved = session_.saved();
    const bool unlocked = session_.unlocked();
    const bool isReady = unlocked && session_.verified();
    const bool idle = !busy_;

    message_->setText(statusMessage_);
    message_->setAccessibleName(statusMessage_);
    setShown(message_, !statusMessage_.isEmpty());
    setShown(idleNote_, idleLocked_);
    setShown(frontNote_, frontNoteShown_);
    const QString messageTone = statusIsProblem_ ? QStringLiteral("problem") : QStringLiteral("info");
    if (message_->property("tone").toString() != messageTone) {
        message_->setProperty("tone", messageTone);
        repolish(message_);
    }

    setShown(progress_, busy_ || openPending_);
    setShown(openButton_, !storageOpen_ && !openPending_);
    setShown(storageArea_, storageOpen_);
    openButton_->setEnabled(idle);
    if (!storageBuilt_) {
        // Everything below the header waits for the first opening of the
        // storage: the first frame shows only the header.
        if (!storageOpen_) {
            QWidget::setTabOrder(lockButton_, openButton_);
            revealPending_ = false;
            return;
        }
        buildStorage();
    }

    QString status;
    QString tone = QStringLiteral("neutral");
    if (isReady) {
        status = QStringLiteral("Recovery verified");
        tone = QStringLiteral("good");
    } else if (unlocked) {
        status = QStringLiteral("Identity unlocked — recovery verification required");
        tone = QStringLiteral("caution");
    } else {
        status = saved ? QStringLiteral("Production identity saved")
                       : QStringLiteral("No production identity saved");
    }
    statusLine_->setText(status);
    statusLine_->setAccessibleName(status);
    for (QLabel* label : {statusLine_, statusIndicator_}) {
        if (label->property("tone").toString() == tone) continue;
        label->setProperty("tone", tone);
        repolish(label);
    }

    if (!recoveryKey_ || *recoveryKey_ != std::make_pair(isReady, unlocked))
        rebuildRecoverySection(isReady, unlocked);

    setShown(identityBlock_, !isReady);
    identityHint_->setText(saved ? kUnlockHint : kCreateHint);
    setShown(repeat_, !saved);
    setShown(unlockNote_, saved);
    setShown(unlockButton_, saved);
    setShown(createButton_, !saved);

    const bool hasBackup = !shownBackup_.isEmpty();
    setShown(backupHeading_, hasBackup);
    setShown(backupText_, hasBackup);
    backupText_->setText(shownBackup_);
    copyBackupButton_->parentWidget()->setVisible(hasBackup);
    setShown(copyBackupButton_, hasBackup);
    setShown(saveBackupButton_, hasBackup && environment_.dialogs != nullptr);
    setShown(backupClipboardNote_, hasBackup);
    const auto echoAt = [this](Echo place) { return echo_ == place ? statusMessage_ : QString(); };
    const auto showEcho = [this](panels::StatusLine* line, const QString& text, bool problem) {
        if (line->status() != text || line->problem() != problem) line->setStatus(text, problem);
    };
    showEcho(identityEcho_, echoAt(Echo::identity), statusIsProblem_);
    showEcho(backupEcho_, echoAt(Echo::backup), statusIsProblem_);
    showEcho(recoveryEcho_, echoAt(Echo::recovery), statusIsProblem_);
    showEcho(resultEcho_, echoAt(Echo::result), statusIsProblem_);
    contract_->showFeedback(echo_ == Echo::contract || echo_ == Echo::result ? statusMessage_ : QString(),
                            statusIsProblem_);
    showEcho(backupFeedbackLine_, hasBackup ? backupFeedback_ : QString(), backupFeedbackIsProblem_);
    const QString recoverLabel =
        saved ? QStringLiteral("Verify recovery") : QStringLiteral("Restore existing production identity");
    recoverButton_->setText(recoverLabel);
    recoverButton_->setAccessibleName(recoverLabel);
    setEmphasis(recoverButton_, isReady ? Emphasis::subdued : Emphasis::primary);

    setShown(enrollmentButton_, isReady);

    setShown(publicResultArea_, !publicResult_.isEmpty());
    setShown(copyPublicFeedback_, !publicResult_.isEmpty() && !copyPublicFeedback_->text().isEmpty());
    publicResultText_->setText(publicResult_);

    setShown(publicIdentitySection_, unlocked);
    publicKeyText_->setText(QString::fromStdString(session_.publicKey().value_or(std::string())));

    for (QWidget* control : std::vector<QWidget*>{
             openButton_, passphrase_->edit(), repeat_->edit(), backup_->edit(), unlockButton_, createButton_,
             exportButton_, copyBackupButton_, recoverButton_, enrollmentButton_, copyPublicButton_}) {
        control->setEnabled(idle);
    }
    saveBackupButton_->setEnabled(idle && !savingBackup_);
    if (unlocked) {
        if (!idleArmed_) armIdleLock();
    } else {
        idleCountdown_->stop();
        idleArmed_ = false;
    }
    // The panels hear of every lock through the generation and re-read the
    // session's state.
    contract_->setBusy(busy_);
    transferPanel_->setLockGeneration(lockGeneration_);
    fundingPanel_->setLockGeneration(lockGeneration_);
    spendPanel_->setLockGeneration(lockGeneration_);
    withdrawalPanel_->setLockGeneration(lockGeneration_);
    updateTabOrder();
    if (revealPending_) {
        revealPending_ = false;
        revealAfterAction();
    }
}

void ProductionReviewHome::updateTabOrder() {
    const bool isReady = ready();
    std::vector<QWidget*> order{lockButton_, openButton_};
    if (!isReady) order.push_back(passphrase_->edit());
    order.insert(order.end(), {repeat_->edit(), unlockButton_, createButton_, recoverySection_->header()});
    if (isReady) order.push_back(passphrase_->edit());
    order.insert(order.end(), {exportButton_, backupText_, copyBackupButton_, saveBackupButton_,
                               backup_->edit(), recoverButton_, enrollmentButton_});
    const auto append = [&order](const std::vector<QWidget*>& chain) {
        order.insert(order.end(), chain.begin(), chain.end());
    };
    append(transferPanel_->focusChain());
    order.push_back(manualSection_->header());
    append(contract_->focusChain());
    append(fundingPanel_->focusChain());
    append(spendPanel_->focusChain());
    order.insert(order.end(), {publicResultText_, copyPublicButton_, publicIdentitySection_->header(),
                               publicKeyText_, withdrawalSection_->header()});
    append(withdrawalPanel_->focusChain());
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void ProductionReviewHome::passphraseEntered() {
    if (busy_ || ready()) return;
    QPushButton* primary = session_.saved() ? unlockButton_ : createButton_;
    if (primary->isEnabled()) primary->click();
}

}  // namespace qiv::app
