#include "app/practice_order_view.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <optional>

#include "app/page_layout.h"
#include "panels/expiry_countdown.h"
#include "panels/transfer_review_card.h"
#include "practice/practice_order.h"
#include "review/review_figures.h"
#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"

namespace qiv::app {
namespace {

QString stepName(const std::string& kind) {
    QString label = QString::fromStdString(practice::kindLabel(kind));
    label[0] = label[0].toUpper();
    return label;
}

}  // namespace

QLabel* practiceMark(QWidget* parent) {
    auto* mark = widgets::makeHeading(QString::fromUtf8(practice::kPracticeMark), parent);
    mark->setObjectName(QStringLiteral("practice-mark"));
    mark->setProperty("tone", QStringLiteral("warning"));
    return mark;
}

PracticeOrderView::PracticeOrderView(const BuildSettings& build, QWidget* parent)
    : QWidget(parent), build_(build) {
    setObjectName(QStringLiteral("practice-order"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(practiceMark(this));
    layout->addWidget(widgets::makeText(kIntro, this));

    auto* steps = new QHBoxLayout();
    for (std::size_t i = 0; i < kinds().size(); ++i) {
        auto* button = widgets::makeButton(QStringLiteral("practice-step-%1").arg(i + 1),
                                  QStringLiteral("%1. %2").arg(i + 1).arg(stepName(kinds()[i])),
                                  widgets::Emphasis::subdued, this);
        button->setCheckable(true);
        button->setEnabled(false);
        connect(button, &QPushButton::clicked, this, [this, i] { showStep(i); });
        steps->addWidget(button);
        stepButtons_.push_back(button);
    }
    steps->addStretch(1);
    layout->addLayout(steps);

    stepLine_ = widgets::makeHeading(QString(), this);
    stepLine_->setObjectName(QStringLiteral("practice-step-line"));
    layout->addWidget(stepLine_);
    cardHolder_ = new QWidget(this);
    cardLayout_ = new QVBoxLayout(cardHolder_);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(cardHolder_);
    // The practice order is reviewed at its own time: its requests never expire.
    countdown_ = new panels::ExpiryCountdown([] { return practice::kPracticeTime; },
                                             QStringLiteral("practice-expiry-timer"),
                                             [](const QString& line) { return line; }, this);

    status_ = widgets::makeText(kPreparing, this);
    status_->setObjectName(QStringLiteral("practice-status"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);
    approval_ =
        new widgets::SelectableText(QStringLiteral("practice-approval"), QStringLiteral("Practice approval"), this);
    approval_->hide();
    layout->addWidget(approval_);
    next_ = widgets::makeButton(QStringLiteral("practice-next"), QStringLiteral("Next practice step"),
                       widgets::Emphasis::primary, this);
    next_->hide();
    connect(next_, &QPushButton::clicked, this, [this] { showStep(step_ + 1); });
    layout->addWidget(next_);
    layout->addStretch(1);

    // The practice identity's key derivation runs off the screen's thread.
    // pending_ is written by that thread only and read only after it was
    // joined.
    preparation_ = std::thread([this] {
        try {
            pending_ = std::make_unique<practice::PracticeSigner>(build_);
        } catch (const std::exception&) {
            pending_.reset();
        }
        QMetaObject::invokeMethod(this, &PracticeOrderView::prepared, Qt::QueuedConnection);
    });
}

PracticeOrderView::~PracticeOrderView() {
    if (preparation_.joinable()) preparation_.join();
}

const std::vector<std::string>& PracticeOrderView::kinds() const { return practice::practiceKinds(); }

void PracticeOrderView::waitUntilReady() {
    if (preparation_.joinable()) preparation_.join();
    prepared();
}

void PracticeOrderView::prepared() {
    if (signer_) return;
    if (preparation_.joinable()) preparation_.join();
    signer_ = std::move(pending_);
    if (!signer_) {
        status_->setText(QStringLiteral("The practice order could not be prepared."));
        return;
    }
    for (QPushButton* button : stepButtons_) button->setEnabled(true);
    showStep(0);
    emit identityReady();
}

void PracticeOrderView::showStep(std::size_t step) {
    if (!signer_) return;
    if (step >= kinds().size()) {
        // Past the last step: the practice is done.
        if (card_ != nullptr) card_->hide();
        approval_->hide();
        next_->hide();
        stepLine_->setText(QStringLiteral("All %1 steps done").arg(kinds().size()));
        status_->setText(kFinished);
        step_ = kinds().size();
        return;
    }
    step_ = step;
    approved_ = false;
    // A step is shown from the step and next buttons, never from the card
    // itself, so the card of the last step can go at once.
    delete card_;
    card_ = nullptr;
    countdown_->stop();
    transfer_ = std::make_unique<ProductionTransfer>(signer_->review(kinds()[step]));
    // The practice requests are well formed: every one with a window has a
    // readable one.
    const std::optional<ChallengeWindow> window = review::figures::approvalWindow(transfer_->request());
    card_ = new panels::TransferReviewCard(*transfer_, signer_->settings(), window, *countdown_, cardHolder_);
    connect(card_, &panels::TransferReviewCard::codeConfirmed, this, [this](bool confirmed) {
        if (!confirmed) card_->termsBox()->setChecked(false);
        refreshStep();
    });
    connect(card_, &panels::TransferReviewCard::termsConfirmed, this, [this] { refreshStep(); });
    connect(card_, &panels::TransferReviewCard::approveRequested, this, &PracticeOrderView::approve);
    cardLayout_->addWidget(card_);
    approval_->clear();
    approval_->hide();
    next_->hide();
    status_->setText(
        QStringLiteral("Compare the transfer code, read the terms and amounts, tick both boxes "
                       "and approve, as you would for a real request."));
    refreshStep();
}

void PracticeOrderView::approve() {
    if (!transfer_ || !card_->codeBox()->isChecked() || !card_->termsBox()->isChecked()) return;
    approval_->setText(QString::fromStdString(json::compact(signer_->approve(*transfer_))));
    approval_->show();
    approved_ = true;
    status_->setText(kApproved);
    next_->setText(step_ + 1 < kinds().size() ? QStringLiteral("Next practice step")
                                              : QStringLiteral("Finish practice"));
    next_->show();
    refreshStep();
}

void PracticeOrderView::refreshStep() {
    for (std::size_t i = 0; i < stepButtons_.size(); ++i) stepButtons_[i]->setChecked(i == step_);
    stepLine_->setText(QStringLiteral("Step %1 of %2: %3 request")
                           .arg(step_ + 1)
                           .arg(kinds().size())
                           .arg(QString::fromStdString(practice::kindLabel(kinds()[step_]))));
    if (card_ == nullptr) return;
    card_->termsBox()->setEnabled(card_->codeBox()->isChecked() && !approved_);
    card_->codeBox()->setEnabled(!approved_);
    card_->approveButton()->setEnabled(card_->codeBox()->isChecked() && card_->termsBox()->isChecked() &&
                                       !approved_);
}

}  // namespace qiv::app
