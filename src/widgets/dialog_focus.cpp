#include "widgets/dialog_focus.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "widgets/foreground.h"

namespace qiv::widgets {
namespace {

// The window manager may answer the dialog's closing after the toolkit
// did: the focus is checked again this long after.
constexpr int kSettleMs = 250;

bool canTakeFocus(const QWidget* widget) {
    return widget != nullptr && widget->isVisible() && widget->isEnabled() &&
           (widget->focusPolicy() & Qt::TabFocus) != 0;
}

// The control that had the focus if it can still take it, else the next
// one along the Tab order that can, else the window's first.
QWidget* nextControl(QWidget* window, QWidget* before) {
    if (canTakeFocus(before)) return before;
    for (QWidget* widget = before != nullptr ? before->nextInFocusChain() : window->nextInFocusChain();
         widget != nullptr && widget != before && widget != window; widget = widget->nextInFocusChain()) {
        if (widget->window() == window && canTakeFocus(widget)) return widget;
    }
    return nullptr;
}

void giveBack(const QPointer<QWidget>& window, const QPointer<QWidget>& before) {
    if (window == nullptr || !window->isVisible()) return;
    // Another of the program's windows (a dialog opened next) keeps it.
    QWidget* active = QApplication::activeWindow();
    if (active != nullptr && active != window) return;
    if (active == nullptr) activateOwnWindow(window);
    QWidget* focused = window->focusWidget();
    if (focused != nullptr && focused->isVisible() && focused->hasFocus()) return;
    if (QWidget* next = nextControl(window, before)) next->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void returnFocusWhenClosed(QDialog* dialog) {
    QWidget* parent = dialog->parentWidget();
    const QPointer<QWidget> window = parent != nullptr ? parent->window() : nullptr;
    const QPointer<QWidget> before = QApplication::focusWidget();
    QObject::connect(dialog, &QDialog::finished, window, [window, before] {
        QTimer::singleShot(0, window, [window, before] { giveBack(window, before); });
        QTimer::singleShot(kSettleMs, window, [window, before] { giveBack(window, before); });
    });
}

}  // namespace qiv::widgets
