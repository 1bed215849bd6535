#include "app/public_result_area.h"

#include <QLabel>
#include <QPushButton>
#include <utility>

#include "panels/panel_support.h"
#include "review/step_sentences.h"
#include "widgets/clipboard_guard.h"
#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"

namespace qiv::app {

PublicResultArea::PublicResultArea(widgets::ClipboardGuard& clipboard, Reveal reveal, QWidget* parent)
    : QWidget(parent), clipboard_(clipboard), reveal_(std::move(reveal)) {
    auto* layout = columnLayout(this, 8);
    layout->addWidget(widgets::makeHeading(QStringLiteral("Public result"), this));
    echo_ = new panels::StatusLine(QStringLiteral("production-result-feedback"), this);
    layout->addWidget(echo_);
    text_ = new widgets::SelectableText(QStringLiteral("production-public-result"),
                                        QStringLiteral("Public result"), this);
    layout->addWidget(text_);
    copyButton_ = widgets::makeButton(QStringLiteral("copy-public"), QStringLiteral("Copy public result"),
                                      widgets::Emphasis::subdued, this);
    connect(copyButton_, &QPushButton::clicked, this, &PublicResultArea::copy);
    layout->addWidget(copyButton_);
    feedback_ = widgets::makeText(QString(), this);
    feedback_->setObjectName(QStringLiteral("production-copy-public-feedback"));
    layout->addWidget(feedback_);
    layout->addWidget(widgets::makeText(widgets::ClipboardGuard::kNotice, this, true));
}

void PublicResultArea::showResult(const QString& result) {
    result_ = result;
    setShown(this, !result_.isEmpty());
    setShown(feedback_, !result_.isEmpty() && !feedback_->text().isEmpty());
    text_->setText(result_);
}

void PublicResultArea::clearFeedback() { feedback_->clear(); }

void PublicResultArea::copy() {
    if (result_.isEmpty()) return;
    const bool copied = clipboard_.copy(result_);
    feedback_->setText(copied ? widgets::ClipboardGuard::kCopiedMessage
                              : QString::fromUtf8(review::step_text::kIdentityStepFailed));
    setShown(feedback_, true);
    reveal_({feedback_, copyButton_});
}

}  // namespace qiv::app
