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

constexpr const char* kRecoveryRequired = "Recovery required";
constexpr const char* kReviewRequired = "Review required";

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

bool ProductionTransferPanel::ready() const { return session_.unlocked() && session_.verified(); }

void ProductionTransferPanel::setLockGeneration(std::uint64_t generation) {
    if (generation != lockGeneration_) {
        lockGeneration_ = generation;
        invalidate();
    }
    refresh();
}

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

void ProductionTransferPanel::setCodeConfirmed(bool confirmed) {
    const bool hadApproval = approvalText_.has_value();
    codeConfirmed_ = confirmed;
    termsConfirmed_ = false;
    approvalText_.reset();
    if (hadApproval) showStateSentence();
    refresh();
}

void ProductionTransferPanel::setTermsConfirmed(bool confirmed) {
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

// ---------------------------------------------------------------- actions

void ProductionTransferPanel::incoming() {
    // The desktop service never holds an incoming request; the answer and
    // any failure change nothing.
    files_.invokeMethod("takeIncoming", json::Value(), [](json::Value, std::exception_ptr) {});
}

void ProductionTransferPanel::open() {
    drop();
    requestText_.reset();
    setStatus(QString(), false);
    opening_ = true;
    refresh();
    const QPointer<ProductionTransferPanel> self(this);
    files_.invokeMethod("open", json::Value(), [self](json::Value answer, std::exception_ptr failure) {
        if (!self) return;
        if (failure || !(answer.isNull() || answer.isString())) {
            self->setStatus(qs(text::kOpenFailed), true);
            const review::refusal::OpenCause cause = review::refusal::ofOpenFailure(failure);
            self->setCause(review::refusal::sentence(cause.cause, self->session_.settings(), cause.statedRole));
        } else if (answer.isNull()) {
            self->requestText_.reset();
            self->setStatus(qs(text::kNoFileSelected), false);
        } else {
            self->requestText_ = answer.asString();
            self->showStateSentence();
        }
        self->opening_ = false;
        self->refresh();
        // The dialog is gone: the focus goes back where the user was, or on
        // to the review when a request came in and can be reviewed.
        QWidget* next = self->reviewButton_->isEnabled() ? self->reviewButton_ : self->openButton_;
        widgets::returnFocusTo(next);
        self->showFeedback(next);
    });
}

void ProductionTransferPanel::inspect() {
    drop();
    try {
        if (!ready()) throw StateError(kRecoveryRequired);
        if (!requestText_) throw StateError(kReviewRequired);
        transfer_ = ProductionTransfer::parse(*requestText_, session_, clock_());
        ++transferSerial_;
        showStateSentence();
    } catch (...) {
        if (transfer_) ++transferSerial_;
        transfer_.reset();
        using review::refusal::Cause;
        const Cause cause = requestText_ ? review::refusal::ofReviewFailure(*requestText_, clock_(),
                                                                           std::current_exception())
                                         : Cause::none;
        const bool expired = cause == Cause::expired;
        setStatus(qs(text::kReviewFailed), true, expired);
        // The expiry note already says it for an expired request.
        if (!expired) setCause(review::refusal::sentence(cause, session_.settings()));
    }
    refresh();
    showFeedback(transfer_ ? static_cast<QWidget*>(card_->codeBox()) : reviewButton_);
}

void ProductionTransferPanel::approve() {
    try {
        if (!transfer_ || !codeConfirmed_ || !termsConfirmed_ || !ready()) throw StateError(kReviewRequired);
        const json::Value approval = transfer_->approve(session_, clock_());
        approvalText_ = json::compact(approval);
        approvalDelivered_ = false;
        termsConfirmed_ = false;
        setStatus(qs(text::kApprovalCreated), false);
    } catch (...) {
        const bool expired = countdown_->closed(clock_());
        drop();
        setStatus(qs(text::kApprovalStopped), true, expired);
    }
    refresh();
    showFeedback(reviewButton_);
}

bool ProductionTransferPanel::withdrawExpired() {
    if (!approvalText_ || !countdown_->closed(clock_())) return false;
    drop();
    setStatus(kApprovalWithdrawn, true, true);
    refresh();
    showFeedback(reviewButton_);
    return true;
}

void ProductionTransferPanel::save() {
    if (!approvalText_ || withdrawExpired()) return;
    json::Object fields{{"content", json::Value(*approvalText_)}};
    if (transfer_) {
        // The saved file is named for this order and step.
        const TransferKind kind = transfer_->kind();
        const std::string step = kind == TransferKind::spend ? "payout" : transferKindName(kind);
        try {
            fields.emplace_back("fileName", json::Value(DesktopPublicFiles::approvalFileName(
                                                session_.settings().role, transfer_->orderId(), step)));
        } catch (...) {
            // Without an order id the service's own name stands.
        }
    }
    const json::Value arguments(std::move(fields));
    const QPointer<ProductionTransferPanel> self(this);
    files_.invokeMethod("save", arguments, [self](json::Value answer, std::exception_ptr failure) {
        if (!self) return;
        if (failure) {
            self->setStatus(qs(text::kSaveFailed), true);
        } else if (answer.isBool() && answer.asBool()) {
            self->approvalDelivered_ = true;
            self->setStatus(qs(text::kSaved), false);
        } else {
            self->setStatus(qs(text::kSaveCancelled), false);
        }
        self->refresh();
        widgets::returnFocusTo(self->approval_->saveButton());
        self->showFeedback(self->openButton_);
    });
}

void ProductionTransferPanel::returnApproval() {
    if (!approvalText_ || !transfer_ || withdrawExpired()) return;
    const QPointer<ProductionTransferPanel> self(this);
    const auto failed = [self] {
        if (!self) return;
        self->setStatus(qs(text::kReturnFailed), true);
        self->refresh();
        self->showFeedback(self->openButton_);
    };
    std::string envelope;
    try {
        envelope = json::compact(json::Value(json::Object{
            {"schema", json::Value(DesktopPublicTransfer::kReturnSchema)},
            {"result", json::parse(*approvalText_)},
            {DesktopPublicTransfer::returnIdKey(session_.settings()), transfer_->partyId()},
        }));
    } catch (...) {
        failed();
        return;
    }
    const json::Value arguments(json::Object{{"content", json::Value(envelope)}});
    files_.invokeMethod("returnApproval", arguments, [self, failed](json::Value, std::exception_ptr failure) {
        if (failure) return failed();
        if (!self) return;
        self->approvalDelivered_ = true;
        self->setStatus(kReturnHanded, false);
        self->refresh();
        self->showFeedback(self->openButton_);
    });
}

}  // namespace qiv::panels
