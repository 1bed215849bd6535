#include "panels/panel_support.h"

#include <QWidget>
#include <chrono>

#include "widgets/accessibility.h"

namespace qiv::panels {

std::int64_t systemMillis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    // Floor division: the epoch is in the past, but stay exact for any clock.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

namespace {

bool usable(const QWidget* widget) { return widget != nullptr && widget->isVisible() && widget->isEnabled(); }

}  // namespace

FocusParking::FocusParking(QWidget* owner, const std::function<bool(const QWidget*)>& leaves, Controls next)
    : owner_(owner), next_(std::move(next)) {
    const QWidget* focused = owner->window()->focusWidget();
    if (focused == nullptr || focused == owner || !owner->isAncestorOf(focused) || !leaves(focused)) return;
    parked_ = true;
    owner->setFocus(Qt::OtherFocusReason);
}

FocusParking::~FocusParking() {
    // Nothing to do unless parked, and the owner still holds the focus.
    if (!parked_ || owner_->window()->focusWidget() != owner_) return;
    for (QWidget* widget : next_()) {
        if (usable(widget)) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

StatusLine::StatusLine(const QString& identifier, QWidget* parent) : QLabel(parent) {
    setObjectName(identifier);
    widgets::markText(this, widgets::kStatusText);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setVisible(false);
    setStatus(QString(), false);
}

void StatusLine::setStatus(const QString& text, bool problem) {
    const bool changed = text != this->text() || problem != problem_;
    problem_ = problem;
    setText(text);
    setAccessibleName(text);
    setVisible(!text.isEmpty());
    // A new sentence is announced; the same one again is not.
    if (announced_ && changed && !text.isEmpty()) widgets::announce(this, problem);
    // The theme's palette: the accent for information, its warning colour
    // (BrightText) for a problem.
    setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid palette(mid); border-left: 4px solid palette(%1); "
                       "border-radius: 4px; padding: 0.5em 0.7em; background: palette(alternate-base); }")
            .arg(problem ? QStringLiteral("bright-text") : QStringLiteral("highlight")));
}

}  // namespace qiv::panels
