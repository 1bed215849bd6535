// The small layout rules the parts of the home screen share: how a part is
// shown or hidden without polishing it twice, a column without margins, a
// status line set only on a change, and how a part asks the page to bring
// its controls into view.
#pragma once

#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <vector>

#include "panels/panel_support.h"

namespace qiv::app {

// Scrolls the page so that `widgets` (the sentence first) are in view.
using Reveal = std::function<void(const std::vector<QWidget*>& widgets)>;

// Shows or hides a widget of the page. A widget that was never hidden shows
// with its parent; showing it explicitly before the page is on screen would
// polish and lay it out once more for nothing.
inline void setShown(QWidget* widget, bool shown) {
    if (!shown) {
        if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) widget->hide();
    } else if (widget->isHidden() && (widget->testAttribute(Qt::WA_WState_ExplicitShowHide) ||
                                      widget->parentWidget()->isVisible())) {
        widget->show();
    }
}

// A vertical layout of `owner` without margins.
inline QVBoxLayout* columnLayout(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Sets a status line only when its sentence or tone changes, so that an
// unchanged line is not announced again.
inline void showStatus(panels::StatusLine* line, const QString& text, bool problem) {
    if (line->status() != text || line->problem() != problem) line->setStatus(text, problem);
}

}  // namespace qiv::app
