// The controls every form of the signer shares: labelled text fields with a
// length limit and no automatic correction, secret fields, buttons with a
// primary or subdued emphasis, and wrapped page text. Every control gets the
// objectName "production-" + its id (or the id as given when it already
// carries its own prefix) and its label as accessible name. Every button
// takes Enter and Return as Space; a field or button that takes the
// keyboard focus scrolls itself into view on the page.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace qiv::widgets {

inline constexpr int kDefaultMaxLength = 40000;

enum class Emphasis { primary, subdued };

// The page's push button (makeButton makes them).
class PageButton final : public QPushButton {
    Q_OBJECT
public:
    PageButton(const QString& label, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A one-line field under its label. A secret field shows every character as
// a bullet and offers nothing to input methods that could keep the text.
class LineField : public QWidget {
    Q_OBJECT
public:
    LineField(const QString& identifier, const QString& label, int maxLength, bool secret,
              QWidget* parent = nullptr);

    QLineEdit* edit() const { return edit_; }
    QString label() const { return label_->text(); }
    void setLabel(const QString& label);

private:
    QLabel* label_ = nullptr;
    QLineEdit* edit_ = nullptr;
};

// A field of several visible lines under its label that takes no input
// beyond maxLength UTF-16 code units: what an edit (typing, pasting,
// dropping, input methods) adds beyond the limit is taken off the end of what
// it inserted, so the text already there stays and the cursor stays where
// the edit left it.
class TextAreaField : public QWidget {
    Q_OBJECT
public:
    TextAreaField(const QString& identifier, const QString& label, int lines, int maxLength,
                  QWidget* parent = nullptr);

    QPlainTextEdit* edit() const { return edit_; }
    QString text() const { return edit_->toPlainText(); }

private:
    QLabel* label_ = nullptr;
    QPlainTextEdit* edit_ = nullptr;
};

QString controlIdentifier(const QString& id);

QPushButton* makeButton(const QString& id, const QString& label, Emphasis emphasis, QWidget* parent);
void setEmphasis(QPushButton* button, Emphasis emphasis);

// Wrapped page text; muted text is the quieter colour of hints.
QLabel* makeText(const QString& text, QWidget* parent, bool muted = false);
// A heading: a heading to assistive technology, not a plain label.
QLabel* makeHeading(const QString& text, QWidget* parent);
// A thin horizontal rule between the parts of a page.
QFrame* makeDivider(QWidget* parent);

// Applies a changed dynamic property to the style sheet at once.
void repolish(QWidget* widget);

}  // namespace qiv::widgets
