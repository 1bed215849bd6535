// "Public result": what the last action made for the website (an approval,
// a signature, the public enrollment), with the line that repeats the
// action's sentence beside it, "Copy public result" through the page's
// clipboard guard and the copy's feedback. Shown only while there is a result.
#pragma once

#include <QString>
#include <QWidget>

#include "app/page_layout.h"

class QLabel;
class QPushButton;

namespace qiv::widgets {
class ClipboardGuard;
class SelectableText;
}  // namespace qiv::widgets

namespace qiv::app {

class PublicResultArea final : public QWidget {
    Q_OBJECT
public:
    PublicResultArea(widgets::ClipboardGuard& clipboard, Reveal reveal, QWidget* parent);

    // Shows `result` (empty: the area is hidden).
    void showResult(const QString& result);
    // Drops the feedback of an earlier copy.
    void clearFeedback();

    panels::StatusLine* echo() const { return echo_; }
    widgets::SelectableText* text() const { return text_; }
    QPushButton* copyButton() const { return copyButton_; }

private:
    void copy();

    widgets::ClipboardGuard& clipboard_;
    const Reveal reveal_;
    QString result_;
    panels::StatusLine* echo_ = nullptr;
    widgets::SelectableText* text_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QLabel* feedback_ = nullptr;
};

}  // namespace qiv::app
