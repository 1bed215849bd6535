// Read-only text the user can select and copy with mouse and keyboard. It
// grows to show all of its text; nothing is ever elided or clipped.
//   - machine text (backups, keys, JSON): in the fixed-width font, framed,
//     wrapped at any character so a long token never runs out of the column;
//   - page text (what a request supplies: titles, terms, reasons, amounts):
//     in the page's font without a frame, wrapped between words, and inside
//     a word too when the word alone is wider than the column.
// What the user copies from it (Ctrl+C, the context menu's Copy) goes
// through the clipboard guard of the page it sits in: the nearest enclosing
// widget that owns a ClipboardGuard as a direct child (else one of its
// window's own). Every selection it hands the platform -- a copy, the X11
// primary selection, a drag -- carries the secret marks of clipboard_marks.h.
#pragma once

#include <QTextEdit>

namespace qiv::widgets {

enum class TextStyle { machine, page };

class SelectableText : public QTextEdit {
    Q_OBJECT
public:
    // `identifier` becomes the objectName, `accessibleName` what assistive
    // technology announces.
    SelectableText(const QString& identifier, const QString& accessibleName, QWidget* parent = nullptr,
                   TextStyle style = TextStyle::machine);

    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    // Copies the selected text through the page's clipboard guard; false
    // when nothing is selected or the platform refused it.
    bool copySelection();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void fitHeight();
};

}  // namespace qiv::widgets
