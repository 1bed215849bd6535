#include "app/production_review_home.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <vector>

#include "app/backup_section.h"
#include "app/identity_controls.h"
#include "app/idle_lock.h"
#include "app/manual_requests_section.h"
#include "app/page_layout.h"
#include "app/public_result_area.h"
#include "app/recovery_section.h"
#include "app/secret_fields.h"
#include "panels/production_contract_section.h"
#include "panels/production_transfer_panel.h"
#include "panels/production_withdrawal_panel.h"
#include "widgets/accessibility.h"
#include "widgets/completion_relay.h"
#include "widgets/expandable_section.h"
#include "widgets/first_focus.h"
#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"

namespace qiv::app {

ProductionReviewHome::ProductionReviewHome(ProductionIdentitySession& session, DesktopPublicFiles& files,
                                           std::string marketKey, QWidget* parent, panels::Clock clock,
                                           HomeEnvironment environment)
    : QWidget(parent),
      session_(session),
      files_(files),
      marketKey_(std::move(marketKey)),
      clock_(std::move(clock)),
      environment_(std::move(environment)),
      relay_(std::make_shared<widgets::CompletionRelay>(this)) {
    setObjectName(QStringLiteral("production-review-home"));
    if (!environment_.countdowns) environment_.countdowns = [] { return widgets::qtCountdown(); };
    if (!environment_.today) environment_.today = [] { return QDate::currentDate(); };
    clipboardGuard_ = new widgets::ClipboardGuard(this, environment_.countdowns());
    idle_ = std::make_unique<IdleLock>(environment_.countdowns(), kIdleLockAfter, kIdleWarningFor,
                                       [this] { return session_.unlocked(); });
    connect(idle_.get(), &IdleLock::expired, this, &ProductionReviewHome::idleExpired);
    connect(idle_.get(), &IdleLock::warning, this, [this](int secondsLeft) {
        const QString text = kIdleWarning.arg(secondsLeft);
        idleWarning_->setText(text);
        idleWarning_->setAccessibleName(text);
        setShown(idleWarning_, true);
    });
    connect(idle_.get(), &IdleLock::warningEnded, this, [this] { setShown(idleWarning_, false); });
    leaving_ = new widgets::LeaveWatcher(
        this, widgets::LeaveRule{environment_.countdowns, environment_.foregroundIsOurs, environment_.desk});
    connect(leaving_, &widgets::LeaveWatcher::left, this, &ProductionReviewHome::lock);
    connect(leaving_, &widgets::LeaveWatcher::leftWithoutKnowingFront, this, [this] {
        if (frontNoteSaid_) return;
        frontNoteSaid_ = frontNoteShown_ = true;
        refresh();
    });
    buildPage();
    refresh();
    widgets::startFocusAfter(this, lockButton_);
}

ProductionReviewHome::~ProductionReviewHome() {
    relay_->detach();
    ++lockGeneration_;
    session_.lock();
    disconnect(leaving_, nullptr, this, nullptr);
    idle_.reset();
    disconnect(qApp, nullptr, this, nullptr);
    if (storageBuilt_) {
        // The contract review empties its request and hash fields as it goes.
        disconnect(contract_, nullptr, this, nullptr);
        emptySecret(passphrase_->edit());
        emptySecret(repeat_->edit());
        backupField_->edit()->clear();
    }
    // What the signer copied leaves the clipboard with it.
    delete clipboardGuard_;
    clipboardGuard_ = nullptr;
}

// ---------------------------------------------------------------- locking

void ProductionReviewHome::lock() {
    ++lockGeneration_;
    session_.lock();
    clearPrivate();
    busy_ = false;
    idle_->stop();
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
    backupField_->edit()->clear();
    backup_->clear();
    publicResult_.clear();
    result_->clearFeedback();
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
    // Asked with the first opening, after the first frame: the answer
    // comes while the storage opens, before any passphrase is typed.
    if (environment_.probeProtectedStorage) {
        environment_.probeProtectedStorage(this, [this](bool available) {
            protectedStorage_ = available;
            refresh();
        });
    }
    open();
}

void ProductionReviewHome::firstAppearance() {
    appeared_ = true;
    leaving_->attach();
    idle_->watchInput();
    // Opened after the first frame (paintEvent); should no frame come soon
    // (a covered window), it opens anyway.
    openPending_ = true;
    refresh();
    QTimer::singleShot(kOpenAfterShownAtLatest, this, &ProductionReviewHome::startPendingOpen);
}

void ProductionReviewHome::idleExpired() {
    if (!session_.unlocked()) return;
    lock();
    idleLocked_ = true;
    refresh();
}

// ---------------------------------------------------------------- feedback

bool ProductionReviewHome::ready() const { return session_.unlocked() && session_.verified(); }

void ProductionReviewHome::setStatusMessage(const QString& text, bool problem) {
    statusMessage_ = text;
    statusIsProblem_ = problem;
}

void ProductionReviewHome::say(const QString& text, bool problem, Echo echo) {
    setStatusMessage(text, problem);
    statusCause_.clear();
    echo_ = text.isEmpty() ? Echo::none : echo;
}

void ProductionReviewHome::reveal(const std::vector<QWidget*>& widgets) {
    // Lay the page out first, so that newly shown widgets have their places.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The last one first: the sentence, first in the list, wins if they do
    // not all fit.
    for (auto widget = widgets.rbegin(); widget != widgets.rend(); ++widget) {
        // Null and invisible widgets are passed over, so callers may list targets that are on the
        // page in some states only. The 8 is the vertical margin in pixels kept around the target.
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
            echo = identity_->echo();
            break;
        case Echo::backup:
            echo = recovery_->backupEcho();
            result = backup_->shownBackup();
            break;
        case Echo::recovery:
            echo = recovery_->recoveryEcho();
            result = {recovery_->recoverButton()};
            break;
        case Echo::result:
            echo = result_->echo();
            result = {result_->text(), result_->copyButton()};
            break;
        case Echo::contract:
            echo = contract_->feedbackLine();
            result = {contract_->signButton()};
            break;
    }
    if (echo_ == Echo::backup || echo_ == Echo::recovery) recovery_->setExpanded(true);
    if (echo_ == Echo::contract || echo_ == Echo::result) manual_->setExpanded(true);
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
    if (echo == nullptr) targets.push_back(identityState_->line());
    targets.insert(targets.end(), result.begin(), result.end());
    reveal(targets);
    QWidget* focused = QApplication::focusWidget();
    if (echo_ == Echo::backup && (focused == nullptr || !focused->isVisible() || !focused->isEnabled()))
        backup_->copyButton()->setFocus(Qt::OtherFocusReason);
}

void ProductionReviewHome::revealContract() {
    if (echo_ == Echo::result) {
        revealAfterAction();
    } else if (echo_ == Echo::contract) {
        reveal({contract_->feedbackLine(), contract_->signButton()});
    } else {
        reveal(contract_->reviewedControls());
    }
}

// ---------------------------------------------------------------- state

void ProductionReviewHome::refresh() {
    const bool saved = session_.saved();
    const bool unlocked = session_.unlocked();
    const bool isReady = unlocked && session_.verified();

    refreshMessage();
    setShown(progress_, busy_ || openPending_);
    setShown(openButton_, !storageOpen_ && !openPending_);
    setShown(storageArea_, storageOpen_);
    openButton_->setEnabled(!busy_);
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
    refreshIdentity(saved, unlocked, isReady);
    refreshEchoes();
    recovery_->showRecover(saved, isReady);
    setShown(enrollmentButton_, isReady);
    result_->showResult(publicResult_);
    setShown(publicIdentitySection_, unlocked);
    publicKeyText_->setText(QString::fromStdString(session_.publicKey().value_or(std::string())));
    refreshControls(unlocked);
    updateTabOrder();
    if (revealPending_) {
        revealPending_ = false;
        revealAfterAction();
    }
}

void ProductionReviewHome::refreshMessage() {
    const bool changed = message_->text() != statusMessage_;
    message_->setText(statusMessage_);
    message_->setAccessibleName(statusMessage_);
    // A sentence that no line beside an action repeats is announced here.
    if (changed && !statusMessage_.isEmpty() && echo_ == Echo::none) widgets::announce(message_, statusIsProblem_);
    setShown(message_, !statusMessage_.isEmpty());
    setShown(idleNote_, idleLocked_);
    setShown(frontNote_, frontNoteShown_);
    const QString messageTone = statusIsProblem_ ? QStringLiteral("problem") : QStringLiteral("info");
    if (message_->property("tone").toString() != messageTone) {
        message_->setProperty("tone", messageTone);
        widgets::repolish(message_);
    }
}

void ProductionReviewHome::refreshIdentity(bool saved, bool unlocked, bool ready) {
    identityState_->showState(saved, unlocked, ready);
    if (!recoveryKey_ || *recoveryKey_ != std::make_pair(ready, unlocked))
        rebuildRecoverySection(ready, unlocked);
    setShown(identity_, !ready);
    identity_->showState(saved);
    backup_->showBackup();
}

void ProductionReviewHome::refreshEchoes() {
    const auto echoAt = [this](Echo place) { return echo_ == place ? statusMessage_ : QString(); };
    showStatus(identity_->echo(), echoAt(Echo::identity), statusIsProblem_);
    identity_->showCause(echo_ == Echo::identity ? statusCause_ : QString());
    identity_->showStorageNote(!protectedStorage_);
    showStatus(recovery_->backupEcho(), echoAt(Echo::backup), statusIsProblem_);
    showStatus(recovery_->recoveryEcho(), echoAt(Echo::recovery), statusIsProblem_);
    showStatus(result_->echo(), echoAt(Echo::result), statusIsProblem_);
    contract_->showFeedback(echo_ == Echo::contract || echo_ == Echo::result ? statusMessage_ : QString(),
                            statusIsProblem_);
    backup_->showFeedback();
}

void ProductionReviewHome::refreshControls(bool unlocked) {
    const bool idle = !busy_;
    for (QWidget* control : std::vector<QWidget*>{
             openButton_, passphrase_->edit(), repeat_->edit(), backupField_->edit(),
             identity_->unlockButton(), identity_->createButton(), recovery_->exportButton(),
             backup_->copyButton(), recovery_->recoverButton(), enrollmentButton_, result_->copyButton()}) {
        control->setEnabled(idle);
    }
    backup_->saveButton()->setEnabled(idle && !backup_->saving());
    idle_->follow(unlocked);
    // The panels hear of every lock through the generation and re-read the
    // session's state.
    contract_->setBusy(busy_);
    transferPanel_->setLockGeneration(lockGeneration_);
    manual_->setLockGeneration(lockGeneration_);
    withdrawalPanel_->setLockGeneration(lockGeneration_);
}

void ProductionReviewHome::updateTabOrder() {
    const bool isReady = ready();
    std::vector<QWidget*> order{lockButton_, openButton_};
    const auto append = [&order](const std::vector<QWidget*>& chain) {
        order.insert(order.end(), chain.begin(), chain.end());
    };
    if (!isReady) order.push_back(passphrase_->edit());
    append(identity_->focusChain());
    append(recovery_->focusChain());
    order.push_back(enrollmentButton_);
    append(transferPanel_->focusChain());
    append(manual_->focusChain());
    order.insert(order.end(), {result_->text(), result_->copyButton(), publicIdentitySection_->header(),
                               publicKeyText_, withdrawalSection_->header()});
    append(withdrawalPanel_->focusChain());
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void ProductionReviewHome::passphraseEntered() {
    if (busy_ || ready()) return;
    identity_->pressPrimary(session_.saved());
}

}  // namespace qiv::app
