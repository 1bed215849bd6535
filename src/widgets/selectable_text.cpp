#include "widgets/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QtMath>

#include "widgets/clipboard_guard.h"
#include "widgets/clipboard_marks.h"
#include "widgets/theme.h"

namespace qiv::widgets {
namespace {

// The guard of the page `widget` sits in (see the header); created beside
// the window's content when the window has none.
ClipboardGuard* pageGuard(QWidget* widget) {
    for (QWidget* around = widget->parentWidget(); around != nullptr; around = around->parentWidget()) {
        if (auto* guard = around->findChild<ClipboardGuard*>(QString(), Qt::FindDirectChildrenOnly))
            return guard;
    }
    return new ClipboardGuard(widget->window());
}

}  // namespace

SelectableText::SelectableText(const QString& identifier, const QString& accessibleName, QWidget* parent,
                               TextStyle style)
    : QTextEdit(parent) {
    setObjectName(identifier);
    setAccessibleName(accessibleName);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    if (style == TextStyle::machine) {
        setProperty("machine", true);
        setFont(machineFont());
        setWordWrapMode(QTextOption::WrapAnywhere);  // machine text: an even block, no ragged breaks
    } else {
        // Reads like a label: no frame, no margin, no tab stop of its own
        // (a click gives it the focus for keyboard selection and copying).
        setProperty("pageText", true);
        setFrameShape(QFrame::NoFrame);
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        setFocusPolicy(Qt::ClickFocus);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &SelectableText::fitHeight);
    fitHeight();
}

void SelectableText::setText(const QString& text) {
    if (toPlainText() != text) setPlainText(text);
}

bool SelectableText::copySelection() {
    const QString selected = textCursor().selection().toPlainText();
    if (selected.isEmpty()) return false;
    return pageGuard(this)->copy(selected);
}

void SelectableText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
    // The standard menu, a child of this widget, as QTextEdit shows it; its
    // Copy wrote to the clipboard itself and copies through the guard instead.
    QMenu* menu = createStandardContextMenu(event->pos());
    if (auto* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"))) {
        disconnect(copy, &QAction::triggered, nullptr, nullptr);
        connect(copy, &QAction::triggered, this, &SelectableText::copySelection);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QMimeData* SelectableText::createMimeDataFromSelection() const {
    return markedText(textCursor().selection().toPlainText()).release();
}

void SelectableText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void SelectableText::fitHeight() {
    // Everything around the viewport (frame, padding) stays as it is.
    const int chrome = this->height() - viewport()->height();
    const int height = qCeil(document()->size().height()) + chrome;
    if (height != this->height()) setFixedHeight(height);
}

}  // namespace qiv::widgets
