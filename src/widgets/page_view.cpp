#include "widgets/page_view.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace qiv::widgets {
namespace {

// Layout runs on posted events; a few rounds settle a parent whose children
// changed size in the same round.
constexpr int kLayoutRounds = 4;

void settleLayout() {
    for (int round = 0; round < kLayoutRounds; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

class FocusReveal final : public QObject {
public:
    explicit FocusReveal(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason &&
                reason != Qt::PopupFocusReason) {
                revealInPage(static_cast<QWidget*>(watched));
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

FocusReveal* focusReveal() {
    // One filter for the application's life; a later application gets its own.
    static QPointer<FocusReveal> filter;
    if (filter.isNull()) filter = new FocusReveal(QCoreApplication::instance());
    return filter.data();
}

}  // namespace

QScrollArea* enclosingPage(const QWidget* widget) {
    for (QWidget* parent = widget != nullptr ? widget->parentWidget() : nullptr; parent != nullptr;
         parent = parent->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(parent);
        if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(widget)) return area;
    }
    return nullptr;
}

void revealInPage(QWidget* first, QWidget* second) {
    QScrollArea* page = enclosingPage(first);
    if (page == nullptr || !first->isVisible()) return;
    settleLayout();
    // ensureWidgetVisible moves as little as it can: the second widget
    // first, then the first one, which so stays in view in any case.
    if (second != nullptr && second->isVisible() && page->widget()->isAncestorOf(second)) {
        page->ensureWidgetVisible(second);
    }
    page->ensureWidgetVisible(first);
}

void revealOnFocus(QWidget* control) {
    if (QCoreApplication::instance() != nullptr) control->installEventFilter(focusReveal());
}

void returnFocusTo(QWidget* opener) {
    if (opener == nullptr || !opener->isVisible() || !opener->isEnabled()) return;
    const QWidget* focused = opener->window()->focusWidget();
    const bool lost = focused == nullptr || focused == opener->window() ||
                      (focused->focusPolicy() == Qt::NoFocus) || focused->isAncestorOf(opener);
    if (lost) opener->setFocus(Qt::OtherFocusReason);
}

bool pressOnEnter(QAbstractButton* button, const QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    if (event->modifiers() & ~Qt::KeypadModifier) return false;
    if (!event->isAutoRepeat() && button->isEnabled()) button->click();
    return true;
}

}  // namespace qiv::widgets
