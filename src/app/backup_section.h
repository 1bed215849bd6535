// The encrypted backup as the recovery section shows it: its heading and
// text, "Copy encrypted backup" through the page's clipboard guard, "Save
// backup to file…" through the application's save dialog, and one feedback
// line for both.
//
// The backup is held in memory only. clear() (every lock) drops it, its
// feedback and a save in progress, whose late answer is then ignored. The
// file is written whole or not at all, off the user-interface thread, by one
// writer that is joined before the next save starts and when the section
// goes. The section lives as long as the page; the recovery section it sits
// in is rebuilt around it.
#pragma once

#include <QDate>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/page_layout.h"
#include "transfer/public_files_platform.h"

class QLabel;
class QPushButton;

namespace qiv::widgets {
class ClipboardGuard;
class CompletionRelay;
class SelectableText;
}  // namespace qiv::widgets

namespace qiv::app {

class BackupSection final : public QWidget {
    Q_OBJECT
public:
    inline static const QString kSavedPrefix = QStringLiteral("Encrypted backup saved to ");
    inline static const QString kSaveFailed =
        QStringLiteral("The backup could not be saved. Choose another folder and try again.");

    // "qiv-" + role + "-backup-" + YYYY-MM-DD + ".json".
    static QString fileName(const std::string& role, QDate date);

    // `dialogs` null: the save button is not offered. `role` and `today`
    // make the suggested file name; `reveal` scrolls the page.
    BackupSection(widgets::ClipboardGuard& clipboard, PublicFilesPlatform* dialogs, std::string role,
                  std::function<QDate()> today, Reveal reveal, QWidget* parent);
    ~BackupSection() override;

    const QString& backup() const { return backup_; }
    void setBackup(const QString& backup) { backup_ = backup; }
    bool saving() const { return saving_; }
    // Drops the backup, its feedback and a save in progress.
    void clear();
    // Whether `text` (spacing around it aside) is a backup this section put on
    // the clipboard since the program started: pasting it back shows only
    // that the clipboard works, not that a copy was kept. Kept across locks.
    bool copiedThisSession(const QString& text) const;
    // Drops the feedback line's sentence (a new action began).
    void clearFeedback() { feedback_.clear(); }

    // Shows the heading, the text and the buttons while there is a backup.
    void showBackup();
    // Shows the feedback of the last copy or save while there is a backup.
    void showFeedback();

    widgets::SelectableText* text() const { return text_; }
    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    // What an action that showed the backup brings into view.
    std::vector<QWidget*> shownBackup() const;
    // The controls that can take the keyboard focus, in screen order.
    std::vector<QWidget*> focusChain() const;
    // The outcome (text, failed) of a save that a lock overtook, once: the
    // next unlock says it.
    std::pair<QString, bool> takeLockedSaveOutcome() { return std::exchange(lockedSaveOutcome_, {}); }

signals:
    // The section's state changed; the page shows it again.
    void changed();

private:
    void copy();
    void save();
    void write(std::uint64_t noted, const QString& target);
    void saved(std::uint64_t noted, const QString& name, std::exception_ptr failure);

    widgets::ClipboardGuard& clipboard_;
    PublicFilesPlatform* const dialogs_;
    const std::string role_;
    const std::function<QDate()> today_;
    const Reveal reveal_;
    std::shared_ptr<widgets::CompletionRelay> relay_;
    // Writes the saved backup off the user-interface thread.
    std::thread writer_;
    // Counts clear(): an answer for an earlier count is ignored.
    std::uint64_t generation_ = 0;

    QString backup_;
    // SHA-256 of every backup copied, trimmed.
    std::vector<QByteArray> copied_;
    bool saving_ = false;
    QString feedback_;
    bool feedbackIsProblem_ = false;
    std::pair<QString, bool> lockedSaveOutcome_;

    QLabel* heading_ = nullptr;
    widgets::SelectableText* text_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    panels::StatusLine* feedbackLine_ = nullptr;
    QLabel* clipboardNote_ = nullptr;
};

}  // namespace qiv::app
