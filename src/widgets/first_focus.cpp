#include "widgets/first_focus.h"

#include <QApplication>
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
        // The user's first key or click ends the placing: from then on the
        // focus is theirs.
        qApp->installEventFilter(this);
    }
    ~FirstFocus() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
            if (placedOn_ != nullptr) finish();
            return false;
        }
        // Shown, or its content laid out again (a page may build its
        // controls after it is shown, and show or hide some as its state
        // settles): tried once the toolkit placed the focus of the window.
        const bool tryNow = type == QEvent::Show || type == QEvent::LayoutRequest;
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
        QWidget* focused = page_->window()->focusWidget();
        if (placedOn_ != nullptr && takesTab(placedOn_)) {
            // Still where it was put, or moved by the user: nothing to do.
            if (focused != placedOn_) finish();
            return;
        }
        QWidget* target = nullptr;
        for (QWidget* widget = passedOver_->nextInFocusChain(); widget != nullptr && widget != passedOver_;
             widget = widget->nextInFocusChain()) {
            if (widget->window() == page_->window() && page_->isAncestorOf(widget) && takesTab(widget)) {
                target = widget;
                break;
            }
        }
        // Where the toolkit puts it: nowhere yet, the control passed over,
        // a container of the page (its scroll area), or anywhere once the
        // control it was given to went out of sight while the page settled.
        // Anywhere else is the user's own move, and stands.
        const bool placed = focused == nullptr || focused == passedOver_ || placedOn_ != nullptr ||
                            (target != nullptr && focused->isAncestorOf(target));
        if (!placed) return finish();
        if (target == nullptr) return;
        target->setFocus(Qt::OtherFocusReason);
        placedOn_ = target;
    }
    void finish() {
        if (page_ != nullptr) page_->removeEventFilter(this);
        qApp->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> page_;
    QPointer<QWidget> passedOver_;
    // The control the focus was given to, kept while the page settles.
    QPointer<QWidget> placedOn_;
    bool pending_ = false;
};

}  // namespace

void startFocusAfter(QWidget* page, QWidget* passedOver) { new FirstFocus(page, passedOver); }

}  // namespace qiv::widgets
