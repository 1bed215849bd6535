#include "app/production_review_home.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <mutex>
#include <type_traits>
#include <vector>

#include "widgets/busy_indicator.h"
#include "widgets/completion_relay.h"
#include "widgets/expandable_section.h"
#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"
#include "widgets/theme.h"
#include "identity/production_identity.h"
#include "panels/production_contract_section.h"
#include "panels/production_funding_panel.h"
#include "panels/production_spend_panel.h"
#include "panels/production_transfer_panel.h"
#include "panels/production_withdrawal_panel.h"
#include "protocol/bytes.h"
#include "protocol/errors.h"
#include "protocol/json.h"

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

ProductionReviewHome::ProductionReviewHome(ProductionIdentitySession& session, DesktopPublicFiles& files,
                                           std::string marketKey, QWidget* parent, panels::Clock clock)
    : QWidget(parent),
      session_(session),
      files_(files),
      marketKey_(std::move(marketKey)),
      clock_(std::move(clock)),
      relay_(std::make_shared<CompletionRelay>(this)) {
    setObjectName(QStringLiteral("production-review-home"));
    buildPage();
    refresh();
}

ProductionReviewHome::~ProductionReviewHome() {
    relay_->detach();
    ++lockGeneration_;
    session_.lock();
    if (watchedWindow_ && watchedWindow_ != this) watchedWindow_->removeEventFilter(this);
    disconnect(qApp, nullptr, this, nullptr);
    // The contract review empties its request and hash fields as it goes.
    disconnect(contract_, nullptr, this, nullptr);
    passphrase_->edit()->clear();
    repeat_->edit()->clear();
    backup_->edit()->clear();
}

// ---------------------------------------------------------------- actions

void ProductionReviewHome::run(const std::function<void(std::uint64_t noted)>& action) {
    if (busy_) return;
    const std::uint64_t noted = lockGeneration_;
    busy_ = true;
    statusMessage_.clear();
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
        contract_->invalidate();
        publicResult_.clear();
        setStatusMessage(failureSentence(failure), true);
    }
    busy_ = false;
    passphrase_->edit()->clear();
    repeat_->edit()->clear();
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
        session_.create(std::move(passphrase),
                        completion<std::string>(noted, [this](const std::string& backup) {
                            shownBackup_ = QString::fromStdString(backup);
                            setStatusMessage(kCreatedMessage, false);
                        }));
    });
}

void ProductionReviewHome::unlock() {
    run([this](std::uint64_t noted) {
        session_.unlock(takeSecret(passphrase_->edit()), completion<void>(noted, [this] {
                            setStatusMessage(
                                session_.verified() ? kUnlockedVerifiedMessage : kUnlockedUnverifiedMessage,
                                false);
                        }));
    });
}

void ProductionReviewHome::recover() {
    run([this](std::uint64_t noted) {
        std::string backupText = backup_->text().toStdString();
        SecretBytes passphrase = takeSecret(passphrase_->edit());
        auto done = completion<void>(noted, [this] {
            backup_->edit()->clear();
            shownBackup_.clear();
            setStatusMessage(kRecoveredMessage, false);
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
        session_.exportBackup(completion<std::string>(
            noted, [this](const std::string& backup) { shownBackup_ = QString::fromStdString(backup); }));
    });
}

void ProductionReviewHome::copyBackup() {
    if (!shownBackup_.isEmpty()) QGuiApplication::clipboard()->setText(shownBackup_);
}

void ProductionReviewHome::showEnrollment() {
    try {
        publicResult_ = QString::fromStdString(json::compact(session_.enrollment()));
    } catch (...) {
        // The button only shows while ready; a lock in between lands here.
        publicResult_.clear();
        setStatusMessage(kGenericFailure, true);
    }
    refresh();
}

void ProductionReviewHome::copyPublicResult() {
    if (!publicResult_.isEmpty()) QGuiApplication::clipboard()->setText(publicResult_);
}

// ---------------------------------------------------------------- locking

void ProductionReviewHome::lock() {
    ++lockGeneration_;
    session_.lock();
    clearPrivate();
    busy_ = false;
    setStatusMessage(kLockedMessage, false);
    refresh();
    emit lockGenerationChanged(lockGeneration_);
}

void ProductionReviewHome::clearPrivate() {
    passphrase_->edit()->clear();
    repeat_->edit()->clear();
    backup_->edit()->clear();
    shownBackup_.clear();
    publicResult_.clear();
    contract_->invalidate();
}

void ProductionReviewHome::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!appeared_) firstAppearance();
}

void ProductionReviewHome::firstAppearance() {
    appeared_ = true;
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &ProductionReviewHome::applicationStateChanged);
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
    open();
}

void ProductionReviewHome::applicationStateChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) lock();
}

bool ProductionReviewHome::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_) {
        const bool minimised = event->type() == QEvent::WindowStateChange && watchedWindow_->isMinimized();
        if (minimised || event->type() == QEvent::Close) lock();
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- page

bool ProductionReviewHome::ready() const { return session_.unlocked() && session_.verified(); }

void ProductionReviewHome::setStatusMessage(const QString& text, bool problem) {
    statusMessage_ = text;
    statusIsProblem_ = problem;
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

    openButton_ =
        makeButton(QStringLiteral("open"), QStringLiteral("Open secure storage"), Emphasis::primary, column);
    connect(openButton_, &QPushButton::clicked, this, &ProductionReviewHome::open);
    layout->addWidget(openButton_);

    storageArea_ = new QWidget(column);
    auto* storage = columnLayout(storageArea_, 14);
    layout->addWidget(storageArea_);
    layout->addStretch(1);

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
    storage->addWidget(identityBlock_);

    auto* recoveryHolder = new QWidget(storageArea_);
    recoverySlot_ = columnLayout(recoveryHolder, 0);
    storage->addWidget(recoveryHolder);

    enrollmentButton_ = makeButton(QStringLiteral("enrollment"), QStringLiteral("Show public enrollment"),
                                   Emphasis::subdued, storageArea_);
    connect(enrollmentButton_, &QPushButton::clicked, this, &ProductionReviewHome::showEnrollment);
    storage->addWidget(enrollmentButton_);

    transferPanel_ = new panels::ProductionTransferPanel(session_, files_, clock_, storageArea_);
    storage->addWidget(transferPanel_);

    manualSection_ = new ExpandableSection(
        QStringLiteral("production-advanced"), QStringLiteral("Advanced: manual requests"),
        QStringLiteral("Only use these forms if guided transfer is unavailable."), false, storageArea_);
    auto* manual = manualSection_->contentLayout();
    contract_ = new panels::ProductionContractSection(session_, marketKey_, clock_, manualSection_);
    connect(contract_, &panels::ProductionContractSection::statusChanged, this,
            [this](const QString& text, bool problem) {
                setStatusMessage(text, problem);
                refresh();
            });
    connect(contract_, &panels::ProductionContractSection::resultChanged, this, [this](const QString& text) {
        publicResult_ = text;
        refresh();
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
    publicResultText_ = new SelectableText(QStringLiteral("production-public-result"),
                                           QStringLiteral("Public result"), publicResultArea_);
    result->addWidget(publicResultText_);
    copyPublicButton_ = makeButton(QStringLiteral("copy-public"), QStringLiteral("Copy public result"),
                                   Emphasis::subdued, publicResultArea_);
    connect(copyPublicButton_, &QPushButton::clicked, this, &ProductionReviewHome::copyPublicResult);
    result->addWidget(copyPublicButton_);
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

    backupHeading_ = makeText(QStringLiteral("Encrypted recovery backup — keep private."), recoverySection_);
    backupHeading_->setFont(headingFont(1.0));
    content->addWidget(backupHeading_);
    backupText_ = new SelectableText(QStringLiteral("production-encrypted-backup"),
                                     QStringLiteral("Encrypted recovery backup"), recoverySection_);
    content->addWidget(backupText_);
    copyBackupButton_ = makeButton(QStringLiteral("copy-backup"), QStringLiteral("Copy encrypted backup"),
                                   Emphasis::subdued, recoverySection_);
    connect(copyBackupButton_, &QPushButton::clicked, this, &ProductionReviewHome::copyBackup);
    content->addWidget(copyBackupButton_);

    backup_->setParent(recoverySection_);
    content->addWidget(backup_);
    setShown(backup_, true);

    recoverButton_ = makeButton(QStringLiteral("recover"), QString(), Emphasis::primary, recoverySection_);
    connect(recoverButton_, &QPushButton::clicked, this, &ProductionReviewHome::recover);
    content->addWidget(recoverButton_);

    recoverySlot_->addWidget(recoverySection_);
    setShown(recoverySection_, true);
    recoveryKey_ = std::make_pair(ready, unlocked);
}

void ProductionReviewHome::refresh() {
    const bool saved = session_.saved();
    const bool unlocked = session_.unlocked();
    const bool isReady = unlocked && session_.verified();
    const bool idle = !busy_;

    setShown(progress_, busy_);
    message_->setText(statusMessage_);
    message_->setAccessibleName(statusMessage_);
    setShown(message_, !statusMessage_.isEmpty());
    const QString messageTone = statusIsProblem_ ? QStringLiteral("problem") : QStringLiteral("info");
    if (message_->property("tone").toString() != messageTone) {
        message_->setProperty("tone", messageTone);
        repolish(message_);
    }

    setShown(openButton_, !storageOpen_);
    setShown(storageArea_, storageOpen_);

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
    setShown(copyBackupButton_, hasBackup);
    const QString recoverLabel =
        saved ? QStringLiteral("Verify recovery") : QStringLiteral("Restore existing production identity");
    recoverButton_->setText(recoverLabel);
    recoverButton_->setAccessibleName(recoverLabel);
    setEmphasis(recoverButton_, isReady ? Emphasis::subdued : Emphasis::primary);

    setShown(enrollmentButton_, isReady);

    setShown(publicResultArea_, !publicResult_.isEmpty());
    publicResultText_->setText(publicResult_);

    setShown(publicIdentitySection_, unlocked);
    publicKeyText_->setText(QString::fromStdString(session_.publicKey().value_or(std::string())));

    for (QWidget* control : std::vector<QWidget*>{
             openButton_, passphrase_->edit(), repeat_->edit(), backup_->edit(), unlockButton_, createButton_,
             exportButton_, copyBackupButton_, recoverButton_, enrollmentButton_, copyPublicButton_}) {
        control->setEnabled(idle);
    }
    // The panels hear of every lock through the generation and re-read the
    // session's state.
    contract_->setBusy(busy_);
    transferPanel_->setLockGeneration(lockGeneration_);
    fundingPanel_->setLockGeneration(lockGeneration_);
    spendPanel_->setLockGeneration(lockGeneration_);
    withdrawalPanel_->setLockGeneration(lockGeneration_);
    updateTabOrder();
}

void ProductionReviewHome::updateTabOrder() {
    const bool isReady = ready();
    std::vector<QWidget*> order{lockButton_, openButton_};
    if (!isReady) order.push_back(passphrase_->edit());
    order.insert(order.end(), {repeat_->edit(), unlockButton_, createButton_, recoverySection_->header()});
    if (isReady) order.push_back(passphrase_->edit());
    order.insert(order.end(), {exportButton_, backupText_, copyBackupButton_, backup_->edit(), recoverButton_,
                               enrollmentButton_});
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
