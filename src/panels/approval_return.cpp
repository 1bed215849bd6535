#include "panels/approval_return.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "panels/panel_support.h"
#include "widgets/form_controls.h"

namespace qiv::panels {

ApprovalReturn::ApprovalReturn(QWidget* parent) : QWidget(parent) {
    auto* area = new QVBoxLayout(this);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(8);
    status_ = new StatusLine(QStringLiteral("guided-approval-status"), this);
    status_->setAnnounced(false);  // the status line above says it already
    area->addWidget(status_);
    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    area->addWidget(buttons);
    returnButton_ =
        widgets::makeButton(QStringLiteral("guided-return"), QStringLiteral("Return approval to website"),
                            widgets::Emphasis::primary, this);
    returnButton_->setObjectName(QStringLiteral("guided-return"));
    connect(returnButton_, &QPushButton::clicked, this, &ApprovalReturn::returnRequested);
    saveButton_ =
        widgets::makeButton(QStringLiteral("guided-save"), QStringLiteral("Save approval file instead"),
                            widgets::Emphasis::subdued, this);
    saveButton_->setObjectName(QStringLiteral("guided-save"));
    connect(saveButton_, &QPushButton::clicked, this, &ApprovalReturn::saveRequested);
    row->addWidget(returnButton_);
    row->addWidget(saveButton_);
    row->addStretch(1);
}

std::vector<QWidget*> ApprovalReturn::focusChain() const { return {returnButton_, saveButton_}; }

void ApprovalReturn::showApproval(bool hasApproval, const QString& status, bool problem) {
    setVisible(hasApproval);
    status_->setStatus(hasApproval ? status : QString(), problem);
    returnButton_->setEnabled(hasApproval);
    saveButton_->setEnabled(hasApproval);
}

}  // namespace qiv::panels
