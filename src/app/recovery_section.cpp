#include "app/recovery_section.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/backup_section.h"
#include "app/page_layout.h"
#include "panels/panel_support.h"
#include "widgets/form_controls.h"

namespace qiv::app {

namespace {

const QString kRecoveryHint = QStringLiteral(
    "Next: enter the original recovery passphrase above and paste your saved encrypted backup below, then "
    "tap "
    "Verify recovery. This checks your existing identity; it does not create a new one.");

QString sectionName(bool ready, bool unlocked) {
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("production-recovery-options-") + flag(ready) + QStringLiteral("-") +
           flag(unlocked);
}

// Moves `widget` (made by the page, perhaps held by an earlier section) into
// `section` at the end of its content.
void adopt(QWidget* widget, widgets::ExpandableSection* section) {
    widget->setParent(section);
    section->contentLayout()->addWidget(widget);
}

}  // namespace

RecoverySection::RecoverySection(bool ready, bool unlocked, widgets::LineField* passphrase, BackupSection& backup,
                                 widgets::TextAreaField& backupField, bool canOpenFiles, QWidget* parent)
    : ExpandableSection(sectionName(ready, unlocked), QStringLiteral("Advanced: backup and recovery"),
                        QString(), unlocked && !ready, parent),
      passphrase_(passphrase),
      backup_(backup),
      backupField_(backupField) {
    auto* content = contentLayout();
    if (!ready) content->addWidget(widgets::makeText(kRecoveryHint, this, true));
    if (passphrase_ != nullptr) adopt(passphrase_, this);

    exportButton_ = widgets::makeButton(QStringLiteral("export"), QStringLiteral("Show encrypted backup"),
                                        widgets::Emphasis::subdued, this);
    connect(exportButton_, &QPushButton::clicked, this, &RecoverySection::exportRequested);
    content->addWidget(exportButton_);
    setShown(exportButton_, unlocked);

    backupEcho_ = new panels::StatusLine(QStringLiteral("production-backup-message"), this);
    content->addWidget(backupEcho_);
    adopt(&backup_, this);

    adopt(&backupField_, this);
    setShown(&backupField_, true);
    openFileButton_ = makeButton(QStringLiteral("open-backup-file"), QStringLiteral("Open backup file\u2026"),
                                 widgets::Emphasis::subdued, this);
    connect(openFileButton_, &QPushButton::clicked, this, &RecoverySection::openFileRequested);
    content->addWidget(openFileButton_);
    setShown(openFileButton_, canOpenFiles);

    recoverButton_ =
        widgets::makeButton(QStringLiteral("recover"), QString(), widgets::Emphasis::primary, this);
    connect(recoverButton_, &QPushButton::clicked, this, &RecoverySection::recoverRequested);
    content->addWidget(recoverButton_);
    recoveryEcho_ = new panels::StatusLine(QStringLiteral("production-recovery-feedback"), this);
    content->addWidget(recoveryEcho_);
}

void RecoverySection::showRecover(bool saved, bool ready) {
    const QString label =
        saved ? QStringLiteral("Verify recovery") : QStringLiteral("Restore existing production identity");
    recoverButton_->setText(label);
    recoverButton_->setAccessibleName(label);
    widgets::setEmphasis(recoverButton_, ready ? widgets::Emphasis::subdued : widgets::Emphasis::primary);
}

std::vector<QWidget*> RecoverySection::focusChain() const {
    std::vector<QWidget*> chain{header()};
    if (passphrase_ != nullptr) chain.push_back(passphrase_->edit());
    chain.push_back(exportButton_);
    for (QWidget* control : backup_.focusChain()) chain.push_back(control);
    chain.push_back(backupField_.edit());
    if (!openFileButton_->isHidden()) chain.push_back(openFileButton_);
    chain.push_back(recoverButton_);
    return chain;
}

}  // namespace qiv::app
