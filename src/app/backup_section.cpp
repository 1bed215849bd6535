#include "app/backup_section.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "app/backup_file_type.h"
#include "panels/panel_support.h"
#include "review/step_sentences.h"
#include "transfer/desktop_public_files.h"
#include "transfer/file_handle.h"
#include "widgets/clipboard_guard.h"
#include "widgets/completion_relay.h"
#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"
#include "widgets/theme.h"

namespace qiv::app {

namespace {

// The backup file, written whole or not at all, owner-only from its creation
// (FileHandle::replaceWhole: a file beside the target, flushed, renamed over
// it, and the folder flushed). Throws std::system_error on failure; the
// target is then untouched.
void writeBackupFile(const QString& path, const QByteArray& bytes) {
    FileHandle::replaceWhole(path.toStdString(), reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size()), true);
}

}  // namespace

QString BackupSection::fileName(const std::string& role, QDate date) {
    return QStringLiteral("qiv-") + QString::fromStdString(role) + QStringLiteral("-backup-") +
           date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".json");
}

BackupSection::BackupSection(widgets::ClipboardGuard& clipboard, PublicFilesPlatform* dialogs,
                             std::string role, std::function<QDate()> today, Reveal reveal, QWidget* parent)
    : QWidget(parent),
      clipboard_(clipboard),
      dialogs_(dialogs),
      role_(std::move(role)),
      today_(std::move(today)),
      reveal_(std::move(reveal)),
      relay_(std::make_shared<widgets::CompletionRelay>(this)) {
    // Inside the recovery section's column, with its spacing.
    auto* layout = columnLayout(this, 10);
    heading_ = widgets::makeText(QStringLiteral("Encrypted recovery backup — keep private."), this);
    heading_->setFont(widgets::headingFont(1.0));
    layout->addWidget(heading_);
    text_ = new widgets::SelectableText(QStringLiteral("production-encrypted-backup"),
                                        QStringLiteral("Encrypted recovery backup"), this);
    layout->addWidget(text_);
    buttons_ = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    copyButton_ = widgets::makeButton(QStringLiteral("copy-backup"), QStringLiteral("Copy encrypted backup"),
                                      widgets::Emphasis::subdued, buttons_);
    connect(copyButton_, &QPushButton::clicked, this, &BackupSection::copy);
    buttonRow->addWidget(copyButton_);
    saveButton_ = widgets::makeButton(QStringLiteral("save-backup"), QStringLiteral("Save backup to file…"),
                                      widgets::Emphasis::subdued, buttons_);
    connect(saveButton_, &QPushButton::clicked, this, &BackupSection::save);
    buttonRow->addWidget(saveButton_);
    buttonRow->addStretch(1);
    layout->addWidget(buttons_);
    feedbackLine_ = new panels::StatusLine(QStringLiteral("production-backup-feedback"), this);
    layout->addWidget(feedbackLine_);
    clipboardNote_ = widgets::makeText(widgets::ClipboardGuard::kNotice, this, true);
    clipboardNote_->setObjectName(QStringLiteral("production-backup-clipboard-note"));
    layout->addWidget(clipboardNote_);
}

BackupSection::~BackupSection() {
    relay_->detach();
    if (writer_.joinable()) writer_.join();
}

void BackupSection::clear() {
    ++generation_;
    backup_.clear();
    feedback_.clear();
    saving_ = false;
}

void BackupSection::showBackup() {
    const bool hasBackup = !backup_.isEmpty();
    // With nothing in it the section takes no place in the column.
    setShown(this, hasBackup);
    setShown(heading_, hasBackup);
    setShown(text_, hasBackup);
    text_->setText(backup_);
    buttons_->setVisible(hasBackup);
    setShown(copyButton_, hasBackup);
    setShown(saveButton_, hasBackup && dialogs_ != nullptr);
    setShown(clipboardNote_, hasBackup);
}

void BackupSection::showFeedback() {
    showStatus(feedbackLine_, backup_.isEmpty() ? QString() : feedback_, feedbackIsProblem_);
}

std::vector<QWidget*> BackupSection::shownBackup() const { return {heading_, text_, copyButton_}; }

std::vector<QWidget*> BackupSection::focusChain() const { return {text_, copyButton_, saveButton_}; }

void BackupSection::copy() {
    if (backup_.isEmpty()) return;
    const bool copied = clipboard_.copy(backup_);
    if (copied)
        copied_.push_back(QCryptographicHash::hash(backup_.trimmed().toUtf8(), QCryptographicHash::Sha256));
    feedback_ = copied ? widgets::ClipboardGuard::kCopiedMessage : QString::fromUtf8(review::step_text::kIdentityStepFailed);
    feedbackIsProblem_ = !copied;
    emit changed();
    reveal_({feedbackLine_, copyButton_});
}

bool BackupSection::copiedThisSession(const QString& text) const {
    const QByteArray digest = QCryptographicHash::hash(text.trimmed().toUtf8(), QCryptographicHash::Sha256);
    return std::find(copied_.begin(), copied_.end(), digest) != copied_.end();
}

void BackupSection::save() {
    if (backup_.isEmpty() || saving_ || dialogs_ == nullptr) return;
    saving_ = true;
    feedback_.clear();
    emit changed();
    const std::uint64_t noted = generation_;
    const std::string suggested = fileName(role_, today_()).toStdString();
    dialogs_->saveDialog(
        backupFileType(), suggested,
        [this, relay = relay_, noted](std::optional<std::string> path, std::exception_ptr failure) {
            relay->post([this, noted, path = std::move(path), failure] {
                if (noted != generation_) return;  // the lock dropped the backup
                if (failure || !path) {
                    // A cancel says nothing; a failing dialog says the save failed.
                    saved(noted, QString(), failure ? failure : nullptr);
                    return;
                }
                write(noted, QString::fromStdString(*path));
            });
        });
}

void BackupSection::write(std::uint64_t noted, const QString& target) {
    const QByteArray bytes = backup_.toUtf8();
    if (writer_.joinable()) writer_.join();
    writer_ = std::thread([relay = relay_, this, noted, target, bytes] {
        std::exception_ptr written;
        try {
            writeBackupFile(target, bytes);
        } catch (...) {
            written = std::current_exception();
        }
        relay->post([this, noted, target, written] { saved(noted, QFileInfo(target).fileName(), written); });
    });
}

void BackupSection::saved(std::uint64_t noted, const QString& name, std::exception_ptr failure) {
    const QString outcome =
        failure ? kSaveFailed
                : (name.isEmpty() ? QString()
                                  : kSavedPrefix + name + QStringLiteral(". Keep it apart from its passphrase."));
    if (noted != generation_) {
        // A lock overtook the save: whether it was saved is said after the next unlock.
        if (!outcome.isEmpty()) lockedSaveOutcome_ = {outcome, failure != nullptr};
        return;
    }
    saving_ = false;
    if (!outcome.isEmpty()) {
        feedback_ = outcome;
        feedbackIsProblem_ = failure != nullptr;
    }
    emit changed();
    if (!feedback_.isEmpty()) reveal_({feedbackLine_, saveButton_});
    // Focus goes back to the button that opened the dialog.
    if (saveButton_->isVisible()) saveButton_->setFocus(Qt::OtherFocusReason);
}

}  // namespace qiv::app
