#include "app/identity_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/page_layout.h"
#include "review/identity_causes.h"
#include "panels/panel_support.h"
#include "widgets/form_controls.h"
#include "widgets/theme.h"

namespace qiv::app {

namespace {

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

// Sets the dynamic "tone" property (the style sheet's colour) on a change.
void setTone(QLabel* label, const QString& tone) {
    if (label->property("tone").toString() == tone) return;
    label->setProperty("tone", tone);
    widgets::repolish(label);
}

}  // namespace

IdentityState::IdentityState(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    line_ = new QLabel(this);
    line_->setObjectName(QStringLiteral("production-status"));
    line_->setFont(widgets::headingFont(1.05));
    // A dot in the state's colour, sized by the font so it scales with it.
    indicator_ = new QLabel(this);
    indicator_->setObjectName(QStringLiteral("production-status-indicator"));
    const int dot = qMax(6, QFontMetrics(line_->font()).height() / 2);
    indicator_->setFixedSize(dot, dot);
    indicator_->setStyleSheet(QStringLiteral("border-radius: %1px;").arg(dot / 2));
    layout->addWidget(indicator_);
    layout->addWidget(line_, 1);
}

void IdentityState::showState(bool saved, bool unlocked, bool ready) {
    QString status;
    QString tone = QStringLiteral("neutral");
    if (ready) {
        status = QStringLiteral("Recovery verified");
        tone = QStringLiteral("good");
    } else if (unlocked) {
        status = QStringLiteral("Identity unlocked — recovery verification required");
        tone = QStringLiteral("caution");
    } else {
        status = saved ? QStringLiteral("Production identity saved")
                       : QStringLiteral("No production identity saved");
    }
    line_->setText(status);
    line_->setAccessibleName(status);
    for (QLabel* label : {line_, indicator_}) setTone(label, tone);
}

IdentityControls::IdentityControls(widgets::LineField& repeat, QWidget* parent)
    : QFrame(parent), repeat_(repeat) {
    setObjectName(QStringLiteral("production-identity-block"));
    setProperty("section", true);
    fields_ = new QVBoxLayout(this);
    fields_->setContentsMargins(16, 14, 16, 16);
    fields_->setSpacing(10);
    // Above everything that asks for a passphrase.
    storageNote_ = widgets::makeText(QString::fromUtf8(review::identity_text::kNoProtectedStorageNote), this, true);
    storageNote_->setObjectName(QStringLiteral("production-storage-note"));
    setTone(storageNote_, QStringLiteral("problem"));
    storageNote_->setVisible(false);
    fields_->addWidget(storageNote_);
    hint_ = widgets::makeText(QString(), this);
    fields_->addWidget(hint_);
    fields_->addWidget(&repeat_);
    unlockNote_ = widgets::makeText(kUnlockNote, this, true);
    fields_->addWidget(unlockNote_);
    unlockButton_ = widgets::makeButton(QStringLiteral("unlock"), QStringLiteral("Unlock existing identity"),
                                        widgets::Emphasis::primary, this);
    connect(unlockButton_, &QPushButton::clicked, this, &IdentityControls::unlockRequested);
    fields_->addWidget(unlockButton_);
    createButton_ =
        widgets::makeButton(QStringLiteral("create"), QStringLiteral("Create a separate production identity"),
                            widgets::Emphasis::primary, this);
    connect(createButton_, &QPushButton::clicked, this, &IdentityControls::createRequested);
    fields_->addWidget(createButton_);
    echo_ = new panels::StatusLine(QStringLiteral("production-identity-feedback"), this);
    fields_->addWidget(echo_);
    cause_ = widgets::makeText(QString(), this, true);
    cause_->setObjectName(QStringLiteral("production-identity-cause"));
    cause_->setVisible(false);
    fields_->addWidget(cause_);
    connect(repeat_.edit(), &QLineEdit::returnPressed, this, [this] {
        if (createButton_->isVisible() && createButton_->isEnabled()) createButton_->click();
    });
}

void IdentityControls::placePassphrase(widgets::LineField* passphrase) {
    passphrase->setParent(this);
    fields_->insertWidget(fields_->indexOf(hint_) + 1, passphrase);
}

void IdentityControls::showState(bool saved) {
    hint_->setText(saved ? kUnlockHint : kCreateHint);
    setShown(&repeat_, !saved);
    setShown(unlockNote_, saved);
    setShown(unlockButton_, saved);
    setShown(createButton_, !saved);
}

void IdentityControls::showStorageNote(bool unavailable) { setShown(storageNote_, unavailable); }

void IdentityControls::showCause(const QString& cause) {
    cause_->setText(cause);
    setShown(cause_, !cause.isEmpty());
}

void IdentityControls::pressPrimary(bool saved) {
    QPushButton* primary = saved ? unlockButton_ : createButton_;
    if (primary->isEnabled()) primary->click();
}

std::vector<QWidget*> IdentityControls::focusChain() const {
    return {repeat_.edit(), unlockButton_, createButton_};
}

}  // namespace qiv::app
