#include "panels/production_spend_panel.h"

#include <utility>

#include "identity/production_session.h"
#include "protocol/production_spend.h"
#include "review/display_json.h"
#include "review/step_sentences.h"

namespace qiv::panels {
namespace {

ManualFormDescription spendForm() {
    ManualFormDescription form;
    form.id = QStringLiteral("spend-panel");
    form.heading = QStringLiteral("Exact payout signing");
    form.intro = QStringLiteral(
        "A payout signature can authorize spending. Independently compare the contract, funding and payout "
        "hashes. Inspect every output and fee. This offline app does not verify live confirmations or "
        "broadcast transactions.");
    form.fields = {
        {QStringLiteral("spend-contract"), QStringLiteral("Independently copied contract hash"), 64, 1, {}},
        {QStringLiteral("spend-terms"), QStringLiteral("Independently copied funding terms hash"), 64, 1, {}},
        {QStringLiteral("spend-payout"),
         QStringLiteral("Independently copied payout request hash"),
         64,
         1,
         {}},
        {QStringLiteral("spend-request"), QStringLiteral("Public payout request JSON"), 50000, 6, {}},
    };
    form.clearId = QStringLiteral("spend-clear");
    form.clearLabel = QStringLiteral("Clear public payout fields");
    form.reviewId = QStringLiteral("spend-review");
    form.reviewLabel = QStringLiteral("Review exact payout");
    form.reviewedId = QStringLiteral("spend-reviewed");
    form.reviewedName = QStringLiteral("Reviewed payout");
    form.confirmId = QStringLiteral("spend-confirm");
    form.confirmLabel = QStringLiteral(
        "I checked the recipients, amounts, fee and decision and authorize this exact payout.");
    form.signId = QStringLiteral("spend-sign");
    form.signLabel = QStringLiteral("Create public payout signature");
    form.statusId = QStringLiteral("spend-status");
    form.resultId = QStringLiteral("spend-result");
    form.resultName = QStringLiteral("Public payout signature");
    form.copyId = QStringLiteral("spend-copy");
    form.copyLabel = QStringLiteral("Copy public payout signature");
    form.reviewFailed = QString::fromUtf8(review::step_text::kPayoutReviewFailed);
    form.signStopped = QString::fromUtf8(review::step_text::kPayoutSigningStopped);
    form.signedStatus = QStringLiteral(
        "Public payout signature created. It can authorize spending when combined with another required "
        "signature. Nothing was broadcast.");
    form.accessiblePrefix = QStringLiteral("Payout");
    form.figures = review::figures::RequestKind::payout;
    return form;
}

}  // namespace

// The base is constructed before marketKey_ and before the overrides take effect, so it receives
// the form's description as a finished value.
ProductionSpendPanel::ProductionSpendPanel(ProductionIdentitySession& session, std::string marketKey,
                                           Clock clock, QWidget* parent)
    : ManualReviewForm(session, spendForm(), std::move(clock), parent), marketKey_(std::move(marketKey)) {}

std::string ProductionSpendPanel::review(std::int64_t) const {
    const BuildSettings& settings = session().settings();
    return review::indentedForDisplay(
        ProductionSpendReview::parse(field(request), field(contractHash), field(termsHash), marketKey_,
                                     field(payoutHash), readyPublicKey(), settings.role, settings.origin)
            .view());
}

// Passes the raw inputs again, not a parsed review, and leaves the market key out. The request
// comes first, and `confirmed` sits before the three hashes.
json::Value ProductionSpendPanel::sign(bool confirmed, std::int64_t) const {
    return session().signSpend(field(request), confirmed, field(contractHash), field(termsHash),
                               field(payoutHash));
}

}  // namespace qiv::panels
