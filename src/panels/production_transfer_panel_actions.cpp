// The guided transfer panel's actions: taking a request file in, reviewing
// it, approving it, and handing the approval back or saving it. The panel's
// building and state are in production_transfer_panel.cpp.
#include <QPointer>
#include <QPushButton>
#include <exception>
#include <utility>

#include "identity/production_session.h"
#include "panels/approval_return.h"
#include "panels/expiry_countdown.h"
#include "panels/production_transfer_panel.h"
#include "panels/transfer_review_card.h"
#include "protocol/errors.h"
#include "review/refusal_causes.h"
#include "review/review_figures.h"
#include "review/transfer_lines.h"
#include "transfer/desktop_public_files.h"
#include "transfer/public_transfer.h"
#include "widgets/form_controls.h"
#include "widgets/page_view.h"

namespace qiv::panels {
namespace {

namespace text = review::transfer_text;

constexpr const char* kRecoveryRequired = "Recovery required";
constexpr const char* kReviewRequired = "Review required";

QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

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
