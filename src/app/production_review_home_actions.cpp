// The identity actions of the home screen: each runs through run(), which
// marks the screen busy and clears what the last action said; the session
// does the work on its own worker thread and its completion comes back to
// this object's thread through the relay. A completion whose lock generation
// is no longer the screen's is dropped: the lock already reset the screen.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <optional>
#include <type_traits>

#include "app/backup_section.h"
#include "app/production_review_home.h"
#include "app/public_result_area.h"
#include "app/secret_fields.h"
#include "identity/production_identity.h"
#include "panels/production_contract_section.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "widgets/completion_relay.h"
#include "widgets/form_controls.h"

namespace qiv::app {

namespace {

const QString kCreatedMessage = QStringLiteral(
    "Save this encrypted backup and its passphrase separately. Paste your saved backup below to verify "
    "recovery.");
const QString kUnlockedVerifiedMessage = QStringLiteral(
    "Unlocked. Your earlier backup check is verified. Review the current order before approving.");
const QString kUnlockedUnverifiedMessage =
    QStringLiteral("Identity unlocked. Verify your separate backup once on this device before approving.");
const QString kRecoveredMessage = QStringLiteral(
    "Recovery verified and remembered on this device. Next time, unlock with your passphrase.");

QString failureSentence(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const IdentityFailure& identityFailure) {
        return QString::fromStdString(identityFailure.screenText());
    } catch (...) {
        return ProductionReviewHome::kGenericFailure;
    }
}

}  // namespace

void ProductionReviewHome::run(const std::function<void(std::uint64_t noted)>& action) {
    if (busy_) return;
    const std::uint64_t noted = lockGeneration_;
    busy_ = true;
    statusMessage_.clear();
    statusCause_.clear();
    causeStep_ = review::identity_text::Step::other;
    echo_ = Echo::none;
    idleLocked_ = false;
    frontNoteShown_ = false;
    if (storageBuilt_) backup_->clearFeedback();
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
        statusCause_ = QString::fromStdString(
            review::identity_text::cause(causeStep_, failure, causeBytes_, protectedStorage_));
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
        session_.open(completion<void>(noted, [this] {
            storageOpen_ = true;
            // An identity finished from an interrupted create: its backup was never shown.
            if (session_.rolledForward())
                say(QString::fromUtf8(ProductionIdentitySession::kRolledForwardNote), true, Echo::identity);
        }));
    });
}

void ProductionReviewHome::create() {
    run([this](std::uint64_t noted) {
        SecretBytes passphrase = takeSecret(passphrase_->edit());
        const SecretBytes repeated = takeSecret(repeat_->edit());
        causeStep_ = review::identity_text::Step::create;
        causeBytes_ = passphrase.size();
        if (passphrase.empty() || !(passphrase == repeated))
            throw StateError(review::identity_text::kPassphrasesDiffer);
        auto shown = completion<std::string>(noted, [this](const std::string& backup) {
            backup_->setBackup(QString::fromStdString(backup));
            // The new backup is shown open, with its sentence beside it.
            say(kCreatedMessage, false, backup_->backup().isEmpty() ? Echo::identity : Echo::backup);
        });
        // A lock that came after the record was written leaves a saved
        // identity whose backup nobody saw: the lock's sentence says so,
        // unless another action has spoken since.
        session_.create(std::move(passphrase),
                        [this, relay = relay_, noted, shown](const IdentityTask<std::string>& task) {
                            shown(task);
                            relay->post([this, noted] {
                                if (noted == lockGeneration_ || statusMessage_ != kLockedMessage ||
                                    !session_.saved())
                                    return;
                                say(kLockedMessage + QLatin1Char(' ') + kCreateInterruptedMessage, false,
                                    Echo::none);
                                refresh();
                            });
                        });
    });
}

void ProductionReviewHome::unlock() {
    run([this](std::uint64_t noted) {
        causeStep_ = review::identity_text::Step::unlock;
        session_.unlock(takeSecret(passphrase_->edit()), completion<void>(noted, [this] {
                            // An identity whose backup is still to be saved says so.
                            const bool rolledForward = session_.rolledForward();
                            QString text =
                                rolledForward
                                    ? QString::fromUtf8(ProductionIdentitySession::kRolledForwardNote)
                                : session_.verified() ? kUnlockedVerifiedMessage
                                                      : kUnlockedUnverifiedMessage;
                            const auto [saveOutcome, saveFailed] = backup_->takeLockedSaveOutcome();
                            if (!saveOutcome.isEmpty()) text += QLatin1Char(' ') + saveOutcome;
                            say(text, rolledForward || saveFailed, Echo::none);
                        }));
    });
}

void ProductionReviewHome::backupFileOpened(const QString& text, const QString& fileName) {
    if (!storageBuilt_) return;
    backupField_->edit()->setPlainText(text);
    backupFromFile_ = true;
    say(kBackupFileOpened.arg(fileName), false, Echo::recovery);
    refresh();
}

void ProductionReviewHome::recover() {
    if (session_.saved() && !backupFromFile_ && backup_->copiedThisSession(backupField_->text())) {
        // Not a check of the kept copy; the identity is not touched, and the
        // passphrase goes as with every action that took it.
        emptySecret(passphrase_->edit());
        say(kCopiedBackupNotACheck, true, Echo::recovery);
        refresh();
        return;
    }
    run([this](std::uint64_t noted) {
        // A failure is repeated beside the recover button.
        echo_ = Echo::recovery;
        std::string backupText = backupField_->text().toStdString();
        SecretBytes passphrase = takeSecret(passphrase_->edit());
        auto done = completion<void>(noted, [this] {
            backupField_->edit()->clear();
            backup_->setBackup(QString());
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
            backup_->setBackup(QString::fromStdString(backup));
            echo_ = Echo::backup;
        }));
    });
}

void ProductionReviewHome::showEnrollment() {
    result_->clearFeedback();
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
        reveal({result_});
    }
}

}  // namespace qiv::app
