// Read-only text the user can select and copy with mouse and keyboard:
// backups, keys and JSON, in the fixed-width font, wrapped at any character so
// a long token never runs out of the column. It grows to show all of its text.
#pragma once

#include <QTextEdit>

namespace qiv::app {

class SelectableText : public QTextEdit {
    Q_OBJECT
public:
    // `identifier` becomes the objectName, `accessibleName` what assistive
    // technology announces.
    SelectableText(const QString& identifier, const QString& accessibleName, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return toPlainText(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

}  // namespace qiv::app
