#include "widgets/first_focus.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

namespace qiv::widgets {
namespace {

// A control of the page, not the scroll area that holds it.
bool takesTab(const QWidget* widget) {
    return qobject_cast<const QScrollArea*>(widget) == nullptr && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) != 0;
}

class FirstFocus final : public QObject {
public:
    FirstFocus(QWidget* page, QWidget* passedOver) : QObject(page), page_(page), passedOver_(passedOver) {
        page->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Shown, or its content laid out again (a page may build its
        // controls after it is shown): tried once the toolkit placed the
        // focus of the window.
        const bool tryNow = event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest;
        if (watched == page_ && tryNow && !pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] { give(); });
        }
        return false;
    }

private:
    void give() {
        pending_ = false;
        if (page_ == nullptr || passedOver_ == nullptr || !page_->isVisible()) return;
        QWidget* target = nullptr;
        for (QWidget* widget = passedOver_->nextInFocusChain(); widget != nullptr && widget != passedOver_;
             widget = widget->nextInFocusChain()) {
            if (widget->window() == page_->window() && page_->isAncestorOf(widget) && takesTab(widget)) {
                target = widget;
                break;
            }
        }
        // Where the toolkit puts it: nowhere yet, the control passed over,
        // or a container of the page (its scroll area). Anywhere else is the
        // user's own move, and stands.
        QWidget* focused = page_->window()->focusWidget();
        const bool placed = focused == nullptr || focused == passedOver_ ||
                            (target != nullptr && focused->isAncestorOf(target));
        if (!placed) return finish();
        if (target == nullptr) return;
        target->setFocus(Qt::OtherFocusReason);
        finish();
    }
    void finish() {
        page_->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> page_;
    QPointer<QWidget> passedOver_;
    bool pending_ = false;
};

}  // namespace

void startFocusAfter(QWidget* page, QWidget* passedOver) { new FirstFocus(page, passedOver); }

}  // namespace qiv::widgets
