// "Advanced: backup and recovery": the folding section below the identity
// controls with "Show encrypted backup", the backup itself (a BackupSection),
// the field for a saved backup and the button that verifies recovery (or
// restores an identity into an empty storage), each with the line that
// repeats the sentence of its action.
//
// The section is made for one state of the identity (ready, unlocked) and
// made again when it changes: its objectName names that state, and it opens
// unfolded while the identity is unlocked but not yet verified. The fields
// and the backup it shows belong to the page and outlive it; a new section
// takes them over.
#pragma once

#include <vector>

#include "widgets/expandable_section.h"

class QPushButton;

namespace qiv::panels {
class StatusLine;
}

namespace qiv::widgets {
class LineField;
class TextAreaField;
}  // namespace qiv::widgets

namespace qiv::app {

class BackupSection;

class RecoverySection final : public widgets::ExpandableSection {
    Q_OBJECT
public:
    // `passphrase` is placed here only while the identity is ready (otherwise
    // the identity controls hold it); `backup` and `backupField` always are.
    // `canOpenFiles`: "Open backup file…" is offered beside the field.
    RecoverySection(bool ready, bool unlocked, widgets::LineField* passphrase, BackupSection& backup,
                    widgets::TextAreaField& backupField, bool canOpenFiles, QWidget* parent);

    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* recoverButton() const { return recoverButton_; }
    panels::StatusLine* backupEcho() const { return backupEcho_; }
    panels::StatusLine* recoveryEcho() const { return recoveryEcho_; }

    // The recover button's words and weight for whether an identity is saved
    // and whether it is ready.
    void showRecover(bool saved, bool ready);
    // The controls that can take the keyboard focus, in screen order.
    std::vector<QWidget*> focusChain() const;

signals:
    void exportRequested();
    void recoverRequested();
    void openFileRequested();

private:
    widgets::LineField* const passphrase_;
    BackupSection& backup_;
    widgets::TextAreaField& backupField_;
    QPushButton* exportButton_ = nullptr;
    panels::StatusLine* backupEcho_ = nullptr;
    QPushButton* openFileButton_ = nullptr;
    QPushButton* recoverButton_ = nullptr;
    panels::StatusLine* recoveryEcho_ = nullptr;
};

}  // namespace qiv::app
