#include "panels/production_transfer_panel.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "identity/production_session.h"
#include "panels/approval_return.h"
#include "panels/expiry_countdown.h"
#include "panels/transfer_review_card.h"
#include "panels/unsent_approval_guard.h"
#include "protocol/errors.h"
#include "review/display_json.h"
#include "review/display_text.h"
#include "review/refusal_causes.h"
#include "review/review_figures.h"
#include "review/transfer_lines.h"
#include "transfer/desktop_public_files.h"
#include "transfer/public_transfer.h"
#include "widgets/form_controls.h"
#include "widgets/page_view.h"
#include "widgets/platform_name.h"

namespace qiv::panels {
namespace {

namespace text = review::transfer_text;

const QString kHeading = QStringLiteral("Review an order from the website");
const QString kIntro = QStringLiteral("On your signed-in order page, download the current ") + widgets::kPlatformName +
                       QStringLiteral(
                           " signer request. Open that file below, unlock and verify recovery, then review the "
                           "matching code and terms. Return your approval to the website to save it.");

QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

ProductionTransferPanel::ProductionTransferPanel(ProductionIdentitySession& session,
                                                 DesktopPublicFiles& files, Clock clock, QWidget* parent)
    : QWidget(parent), session_(session), files_(files), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("guided-transfer-panel"));
    countdown_ = new ExpiryCountdown(
        clock_, QStringLiteral("guided-expiry-timer"), [](const QString& line) { return line; }, this);
    connect(countdown_, &ExpiryCountdown::windowClosed, this, &ProductionTransferPanel::withdrawExpired);
    build();
    lifecycle_ = new widgets::LeaveWatcher(this);
    connect(lifecycle_, &widgets::LeaveWatcher::resumed, this, &ProductionTransferPanel::incoming);
    connect(lifecycle_, &widgets::LeaveWatcher::left, this, &ProductionTransferPanel::invalidate);
    refresh();
}

ProductionTransferPanel::~ProductionTransferPanel() = default;

void ProductionTransferPanel::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(widgets::makeDivider(this));
    layout->addWidget(widgets::makeHeading(kHeading, this));
    layout->addWidget(widgets::makeText(kIntro, this, true));

    openButton_ =
        widgets::makeButton(QStringLiteral("guided-open"), QStringLiteral("Open order request from website"),
                            widgets::Emphasis::primary, this);
    openButton_->setObjectName(QStringLiteral("guided-open"));
    connect(openButton_, &QPushButton::clicked, this, &ProductionTransferPanel::open);
    layout->addWidget(openButton_);

    hint_ = widgets::makeText(kHint, this, true);
    hint_->setObjectName(QStringLiteral("guided-hint"));
    layout->addWidget(hint_);

    reviewButton_ =
        widgets::makeButton(QStringLiteral("guided-review"), QStringLiteral("Review imported order"),
                            widgets::Emphasis::primary, this);
    reviewButton_->setObjectName(QStringLiteral("guided-review"));
    connect(reviewButton_, &QPushButton::clicked, this, &ProductionTransferPanel::inspect);
    layout->addWidget(reviewButton_);

    statusLine_ = new StatusLine(QStringLiteral("guided-status"), this);
    layout->addWidget(statusLine_);
    expiredNote_ = widgets::makeText(qs(review::figures::kExpiredNote), this);
    expiredNote_->setObjectName(QStringLiteral("guided-expired-note"));
    expiredNote_->setVisible(false);
    layout->addWidget(expiredNote_);
    causeNote_ = widgets::makeText(QString(), this, true);
    causeNote_->setObjectName(QStringLiteral("guided-refusal-cause"));
    causeNote_->setVisible(false);
    layout->addWidget(causeNote_);

    review_ = new QWidget(this);
    review_->setObjectName(QStringLiteral("guided-review-area"));
    reviewLayout_ = new QVBoxLayout(review_);
    reviewLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(review_);
    approval_ = new ApprovalReturn(this);
    connect(approval_, &ApprovalReturn::returnRequested, this, &ProductionTransferPanel::returnApproval);
    connect(approval_, &ApprovalReturn::saveRequested, this, &ProductionTransferPanel::save);
    layout->addWidget(approval_);
}

void ProductionTransferPanel::showTransfer() {
    if (card_ != nullptr) {
        // Gone from the screen at once, deleted once the current event is done.
        card_->hide();
        card_->setParent(nullptr);
        card_->deleteLater();
        card_ = nullptr;
    }
    countdown_->stop();
    if (!transfer_) return;
    std::optional<ChallengeWindow> window;
    try {
        window = review::figures::approvalWindow(transfer_->request());
    } catch (const FormatError&) {
        window.reset();
    }
    // One card holds everything the user compares, reads and confirms.
    card_ = new TransferReviewCard(*transfer_, session_.settings(), window, *countdown_, review_);
    connect(card_, &TransferReviewCard::codeConfirmed, this, &ProductionTransferPanel::setCodeConfirmed);
    connect(card_, &TransferReviewCard::termsConfirmed, this, &ProductionTransferPanel::setTermsConfirmed);
    connect(card_, &TransferReviewCard::approveRequested, this, &ProductionTransferPanel::approve);
    reviewLayout_->addWidget(card_);

    // Made after the rest of the panel, the new controls still take their
    // place in the tab order.
    const std::vector<QWidget*> chain = focusChain();
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

std::vector<QWidget*> ProductionTransferPanel::focusChain() const {
    std::vector<QWidget*> chain{openButton_, reviewButton_};
    if (card_ != nullptr) {
        const std::vector<QWidget*> review = card_->focusChain();
        chain.insert(chain.end(), review.begin(), review.end());
    }
    const std::vector<QWidget*> back = approval_->focusChain();
    chain.insert(chain.end(), back.begin(), back.end());
    return chain;
}

void ProductionTransferPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    new UnsentApprovalGuard(window(), [this] { return approvalUnsent(); }, this);
    lifecycle_->attach();
    incoming();
}

// ---------------------------------------------------------------- state

void ProductionTransferPanel::followLeaving(widgets::LeaveWatcher& leader) { lifecycle_->follow(leader); }

// Asks the session afresh on each call, so a lock takes effect at the next check without any copy
// to keep in step.
bool ProductionTransferPanel::ready() const { return session_.unlocked() && session_.verified(); }

// The counter starts at 0, so a first value of 0 counts as already seen and drops nothing. The
// closing refresh() also runs for an unchanged number, because the session may have become ready
// in the meantime.
void ProductionTransferPanel::setLockGeneration(std::uint64_t generation) {
    if (generation != lockGeneration_) {
        lockGeneration_ = generation;
        invalidate();
    }
    refresh();
}

// Clears the approval together with the transfer, which keeps the rule that no approval exists
// without one. The serial number rises only if there was a transfer, so a repeated drop causes no
// rebuild. The widgets still show the old state until the caller runs refresh().
bool ProductionTransferPanel::drop() {
    const bool had = transfer_.has_value();
    if (had) ++transferSerial_;
    transfer_.reset();
    approvalText_.reset();
    codeConfirmed_ = false;
    termsConfirmed_ = false;
    return had;
}

void ProductionTransferPanel::invalidate() {
    // A sentence about the dropped review or approval no longer holds.
    if (drop()) showStateSentence();
    refresh();
}

// A change in either direction clears the terms confirmation and any approval, so the terms must
// be confirmed again after the code. Unticking the code box once an approval exists therefore
// removes the approval and its buttons.
void ProductionTransferPanel::setCodeConfirmed(bool confirmed) {
    const bool hadApproval = approvalText_.has_value();
    codeConfirmed_ = confirmed;
    termsConfirmed_ = false;
    approvalText_.reset();
    if (hadApproval) showStateSentence();
    refresh();
}

void ProductionTransferPanel::setTermsConfirmed(bool confirmed) {
    // The terms count only after the code. A tick that comes too early is turned into false here,
    // and refresh() then takes it off the box. An existing approval is left alone.
    if (!codeConfirmed_) confirmed = false;
    termsConfirmed_ = confirmed;
    refresh();
}

void ProductionTransferPanel::setStatus(const QString& text, bool problem, bool expired) {
    status_ = text;
    statusIsState_ = false;
    readyAtStatus_ = ready();
    statusLine_->setStatus(text, problem);
    expiredNote_->setVisible(expired);
    setCause({});
}

void ProductionTransferPanel::setCause(const std::string& cause) {
    causeNote_->setText(qs(cause));
    causeNote_->setVisible(!cause.empty());
}

void ProductionTransferPanel::showStateSentence() {
    QString sentence;
    if (transfer_) {
        sentence = qs(text::reviewedStatus(session_.settings().origin));
    } else if (requestText_) {
        sentence = ready()           ? kRequestLoadedReady
                   : verifiedBefore_ ? qs(text::kRequestLoadedUnlock)
                                     : qs(text::kRequestLoaded);
    }
    setStatus(sentence, false);
    statusIsState_ = true;
}

void ProductionTransferPanel::showFeedback(QWidget* result) {
    if (approvalText_) {
        widgets::revealInPage(approval_->status(), approval_);
    } else {
        widgets::revealInPage(statusLine_, result);
    }
}

void ProductionTransferPanel::refresh() {
    if (ready()) verifiedBefore_ = true;
    // A state sentence follows the state; an action's sentence gives way to
    // it once the identity is no longer as it was then.
    if (statusIsState_ || (!status_.isEmpty() && readyAtStatus_ != ready())) showStateSentence();

    const bool hasRequest = requestText_.has_value();
    const bool hasTransfer = transfer_.has_value();
    const bool hasApproval = approvalText_.has_value();
    const bool isReady = ready();
    const bool rebuild = shownSerial_ != transferSerial_;
    const bool canReview = hasRequest && !hasTransfer && isReady;
    const bool canApprove = !hasApproval && codeConfirmed_ && termsConfirmed_;

    // The card's controls while there is one.
    const auto approveButton = [this] { return card_ != nullptr ? card_->approveButton() : nullptr; };
    const auto codeBox = [this] { return card_ != nullptr ? card_->codeBox() : nullptr; };
    const FocusParking parking(
        this,
        [&](const QWidget* focused) {
            const bool inReview = card_ != nullptr && card_->isAncestorOf(focused);
            return (focused == openButton_ && opening_) || (focused == reviewButton_ && !canReview) ||
                   (inReview && (rebuild || !hasTransfer)) || (focused == approveButton() && !canApprove) ||
                   (card_ != nullptr && focused == card_->termsBox() && !codeConfirmed_) ||
                   (approval_->isAncestorOf(focused) && !hasApproval);
        },
        [this, approveButton, codeBox] {
            return std::vector<QWidget*>{approval_->returnButton(), approveButton(), codeBox(), reviewButton_,
                                         openButton_};
        });

    if (rebuild) {
        shownSerial_ = transferSerial_;
        showTransfer();
    }
    openButton_->setEnabled(!opening_);
    hint_->setVisible(hasRequest && !hasTransfer && !isReady);
    // A control that is not shown cannot be pressed either, not even
    // through assistive technology.
    reviewButton_->setVisible(hasRequest && !hasTransfer);
    reviewButton_->setEnabled(canReview);

    review_->setVisible(hasTransfer);
    if (hasTransfer && card_ != nullptr) {
        const auto setBox = [](QCheckBox* box, bool ticked) {
            if (box->isChecked() == ticked) return;
            const QSignalBlocker quiet(box);
            box->setChecked(ticked);
        };
        setBox(card_->codeBox(), codeConfirmed_);
        setBox(card_->termsBox(), termsConfirmed_);
        card_->termsBox()->setEnabled(codeConfirmed_);
        card_->approveButton()->setVisible(!hasApproval);
        card_->approveButton()->setEnabled(!hasApproval && codeConfirmed_ && termsConfirmed_);
    }
    approval_->showApproval(hasApproval, status_, statusLine_->problem());
}

}  // namespace qiv::panels
