#include "widgets/form_controls.h"

#include <QKeyEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "widgets/accessibility.h"
#include "widgets/page_view.h"
#include "widgets/theme.h"

namespace qiv::widgets {
namespace {

constexpr Qt::InputMethodHints kNoSuggestions = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;

// QPlainTextEdit has no length limit of its own, so this trims after each change. The connection
// belongs to the document the edit has now; a document set later would not be limited.
void limitInput(QPlainTextEdit* edit, int maxLength) {
    QTextDocument* document = edit->document();
    QObject::connect(document, &QTextDocument::contentsChange, edit,
                     [edit, document, maxLength](int position, int, int added) {
                         // The document counts one separator after the last block.
                         const int excess = document->characterCount() - 1 - maxLength;
                         // The trimming below changes the document and so runs this handler again;
                         // that run stops here because it adds nothing. Pure deletions stop here
                         // too.
                         if (excess <= 0 || added <= 0) return;
                         // A whole new text reports the final separator as added too.
                         const int end = std::min(position + added, document->characterCount() - 1);
                         // Example with maxLength 5: "XYZ" pasted into "abcd" at position 2 gives
                         // "abXYZcd", so excess is 2, end is 5 and start is 3. "YZ" goes and
                         // "abXcd" stays. The inner minimum keeps the cut within the inserted text
                         // even if the document was over the limit before.
                         int start = end - std::min(excess, added);
                         // Never keep half of a surrogate pair.
                         if (start > position && document->characterAt(start - 1).isHighSurrogate()) --start;
                         QTextCursor cursor(document);
                         cursor.setPosition(start);
                         cursor.setPosition(end, QTextCursor::KeepAnchor);
                         // The edit's own cursor, at the end of the insertion,
                         // moves back with the removal.
                         cursor.removeSelectedText();
                     });
}

QVBoxLayout* fieldLayout(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    return layout;
}

}  // namespace

// Applying it twice changes nothing: "amount" becomes "production-amount", which then stays as it
// is.
QString controlIdentifier(const QString& id) {
    return id.startsWith(QStringLiteral("production-")) ? id : QStringLiteral("production-") + id;
}

LineField::LineField(const QString& identifier, const QString& label, int maxLength, bool secret,
                     QWidget* parent)
    : QWidget(parent) {
    auto* layout = fieldLayout(this);
    label_ = new QLabel(label, this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(controlIdentifier(identifier));
    edit_->setMaxLength(maxLength);
    edit_->setAccessibleName(label);
    edit_->setInputMethodHints(kNoSuggestions |
                               (secret ? Qt::ImhSensitiveData | Qt::ImhHiddenText : Qt::ImhNone));
    if (secret) {
        markSecret(edit_);
        edit_->setEchoMode(QLineEdit::Password);
    }
    revealOnFocus(edit_);
    label_->setBuddy(edit_);
    layout->addWidget(label_);
    layout->addWidget(edit_);
}

// The visible text and the accessible name are separate copies, so both have to change together.
void LineField::setLabel(const QString& label) {
    label_->setText(label);
    edit_->setAccessibleName(label);
}

TextAreaField::TextAreaField(const QString& identifier, const QString& label, int lines, int maxLength,
                             QWidget* parent)
    : QWidget(parent) {
    auto* layout = fieldLayout(this);
    label_ = new QLabel(label, this);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(controlIdentifier(identifier));
    edit_->setAccessibleName(label);
    edit_->setInputMethodHints(kNoSuggestions);
    // Tab moves on to the next control instead of being typed, so keyboard users can leave the
    // field.
    edit_->setTabChangesFocus(true);
    edit_->setFont(machineFont());
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Measured from the edit's font, so setFont has to come first. Three lines at a spacing of 18
    // give 18 * 3 + 18 = 72 pixels; longer text scrolls inside that height.
    const int lineHeight = QFontMetrics(edit_->font()).lineSpacing();
    // Lines of text plus the padding and border of the style sheet.
    edit_->setFixedHeight(lineHeight * lines + lineHeight);
    revealOnFocus(edit_);
    label_->setBuddy(edit_);
    layout->addWidget(label_);
    layout->addWidget(edit_);
    limitInput(edit_, maxLength);
}

PageButton::PageButton(const QString& label, QWidget* parent) : QPushButton(label, parent) {
    installPageAccessibility();
    revealOnFocus(this);
}

void PageButton::keyPressEvent(QKeyEvent* event) {
    // A held Enter or one on a disabled button is taken as well, without a click, and does not
    // reach the base class.
    if (!pressOnEnter(this, event)) QPushButton::keyPressEvent(event);
}

QPushButton* makeButton(const QString& id, const QString& label, Emphasis emphasis, QWidget* parent) {
    auto* button = new PageButton(label, parent);
    button->setObjectName(controlIdentifier(id));
    button->setAccessibleName(label);
    // Inside a QDialog an auto-default button could be pressed by Enter typed in another control.
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setEmphasis(button, emphasis);
    return button;
}

void setEmphasis(QPushButton* button, Emphasis emphasis) {
    const char* value = emphasis == Emphasis::primary ? "primary" : "subdued";
    // A new button has no such property and reads as an empty string, so its first emphasis is set
    // in any case. Later calls with the same value skip the restyling.
    if (button->property("emphasis").toString() == QLatin1String(value)) return;
    button->setProperty("emphasis", QString::fromLatin1(value));
    repolish(button);
}

QLabel* makeText(const QString& text, QWidget* parent, bool muted) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Without this QLabel guesses the format, and text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    // Set before the label is first polished, so no repolish is needed.
    if (muted) label->setProperty("muted", true);
    return label;
}

QLabel* makeHeading(const QString& text, QWidget* parent) {
    // Marked before it has a text: setting one asks for its interface.
    auto* label = makeText(QString(), parent);
    markText(label, kHeadingText);
    label->setText(text);
    label->setFont(headingFont(1.1));
    return label;
}

QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setProperty("muted", true);
    return line;
}

void repolish(QWidget* widget) {
    // A widget not polished yet takes its properties into account when it is.
    if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
    // The style sheet matches properties while polishing, so the old rules are dropped and the
    // widget is matched afresh. Only this widget is restyled, not its children.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace qiv::widgets
