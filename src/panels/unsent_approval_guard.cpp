#include "panels/unsent_approval_guard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <utility>

namespace qiv::panels {

UnsentApprovalGuard::UnsentApprovalGuard(QWidget* window, std::function<bool()> unsent, QObject* parent)
    : QObject(parent), window_(window), unsent_(std::move(unsent)) {
    // Ahead of every filter of the window itself: those that take a close
    // as leaving (and drop the approval) must not see a close that the
    // question holds back.
    QCoreApplication::instance()->installEventFilter(this);
}

bool UnsentApprovalGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close && !closing_ && unsent_()) {
        event->ignore();
        ask();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void UnsentApprovalGuard::ask() {
    if (question_) {
        question_->raise();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Approval not returned"), kQuestion,
                                QMessageBox::NoButton, window_);
    box->setObjectName(QStringLiteral("unsent-approval-question"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* keep = box->addButton(kKeepOpen, QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("unsent-approval-keep"));
    QPushButton* close = box->addButton(kCloseAnyway, QMessageBox::DestructiveRole);
    close->setObjectName(QStringLiteral("unsent-approval-close"));
    // Keeping the window is the answer to a stray Enter or Escape.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    connect(close, &QPushButton::clicked, this, [this] {
        if (!window_) return;
        closing_ = true;
        window_->close();
        closing_ = false;
    });
    question_ = box;
    box->open();
}

}  // namespace qiv::panels
