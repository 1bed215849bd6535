// A text that someone other than the signer wrote (the listing's title and
// terms, the reason given for a payout, the request as received), set apart
// from the signer's own lines: a tinted block with a bar down its leading
// edge, headed by its label ("Reason given:"), the text below it. To
// assistive technology the block is a group named by its label, and the text
// is named "<context>: <label> <what>" and described as written by the
// request, so a screen reader never reads it as one of the signer's lines.
#pragma once

#include <QFrame>
#include <QString>

namespace qiv::widgets {
class SelectableText;
}

namespace qiv::panels {

class QuotedBlock final : public QFrame {
    Q_OBJECT
public:
    // `id` names the text (the block is `id` + "-block"); `context` and
    // `what` make its accessible name ("Guided transfer", "title"); the text
    // is shown as given (already escaped for display).
    QuotedBlock(const QString& id, const QString& label, const QString& context, const QString& what,
                QWidget* parent, bool machine = false);

    widgets::SelectableText* text() const { return text_; }
    void setText(const QString& shown);

    // Said to assistive technology of every quoted text.
    static const QString kDescription;

private:
    widgets::SelectableText* text_ = nullptr;
};

}  // namespace qiv::panels
