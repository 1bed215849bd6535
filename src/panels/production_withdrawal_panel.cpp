#include "panels/production_withdrawal_panel.h"

#include <utility>

#include "identity/production_session.h"
#include "protocol/production_withdrawal.h"
#include "review/display_json.h"
#include "review/step_sentences.h"

namespace qiv::panels {
namespace {

ManualFormDescription withdrawalForm() {
    ManualFormDescription form;
    form.id = QStringLiteral("withdrawal-panel");
    form.heading = QStringLiteral("Withdraw to my wallet");
    form.intro = QStringLiteral(
        "Move a received refund or seller payment to your QIV wallet. Copy the receive address directly from "
        "your wallet. Check the amount and fee. This offline app cannot verify current confirmations or "
        "whether the output is unspent. Your signature authorizes spending; no second signer is required.");
    form.fields = {
        {QStringLiteral("withdrawal-destination"),
         QStringLiteral("Receive address copied from my QIV wallet"),
         90,
         2,
         {}},
        {QStringLiteral("withdrawal-fee"), QStringLiteral("Maximum network fee (sats, at most 10000)"), 5, 1,
         QStringLiteral("1000")},
        {QStringLiteral("withdrawal-payout"),
         QStringLiteral("Independently copied withdrawal request hash"),
         64,
         1,
         {}},
        {QStringLiteral("withdrawal-request"),
         QStringLiteral("Public withdrawal request JSON"),
         220000,
         6,
         {}},
    };
    form.clearId = QStringLiteral("withdrawal-clear");
    form.clearLabel = QStringLiteral("Clear public withdrawal fields");
    form.reviewId = QStringLiteral("withdrawal-review");
    form.reviewLabel = QStringLiteral("Review withdrawal");
    form.reviewedId = QStringLiteral("withdrawal-reviewed");
    form.reviewedName = QStringLiteral("Reviewed withdrawal");
    form.confirmId = QStringLiteral("withdrawal-confirm");
    form.confirmLabel =
        QStringLiteral("I checked my wallet address, amount and fee and authorize this withdrawal.");
    form.signId = QStringLiteral("withdrawal-sign");
    form.signLabel = QStringLiteral("Sign withdrawal to my wallet");
    form.statusId = QStringLiteral("withdrawal-status");
    form.resultId = QStringLiteral("withdrawal-result");
    form.resultName = QStringLiteral("Withdrawal signature");
    form.copyId = QStringLiteral("withdrawal-copy");
    form.copyLabel = QStringLiteral("Copy withdrawal signature");
    form.reviewFailed = QString::fromUtf8(review::step_text::kWithdrawalReviewFailed);
    form.signStopped = QString::fromUtf8(review::step_text::kWithdrawalStopped);
    form.signedStatus = QStringLiteral(
        "Withdrawal signature created. It authorizes this transfer without another signer. Nothing was "
        "broadcast.");
    form.accessiblePrefix = QStringLiteral("Withdrawal");
    form.figures = review::figures::RequestKind::withdrawal;
    return form;
}

}  // namespace

ProductionWithdrawalPanel::ProductionWithdrawalPanel(ProductionIdentitySession& session, Clock clock,
                                                     QWidget* parent)
    : ManualReviewForm(session, withdrawalForm(), std::move(clock), parent) {}

std::string ProductionWithdrawalPanel::review(std::int64_t) const {
    const BuildSettings& settings = session().settings();
    return review::indentedForDisplay(
        ProductionWithdrawalReview::parse(field(request), field(destination), field(requestHash),
                                          field(feeLimit), readyPublicKey(), settings.role, settings.origin)
            .view());
}

// Passes the field texts themselves, not the JSON that review() returned, so signWithdrawal works
// from the same kind of input as the review. The confirmation goes through unchanged; this method
// doesn't act on it.
json::Value ProductionWithdrawalPanel::sign(bool confirmed, std::int64_t) const {
    return session().signWithdrawal(field(request), confirmed, field(destination), field(requestHash),
                                    field(feeLimit));
}

}  // namespace qiv::panels
