#include "widgets/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QtMath>

#include "widgets/theme.h"

namespace qiv::widgets {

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
