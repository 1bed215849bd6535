#include "panels/production_funding_panel.h"

#include <utility>

#include "identity/production_session.h"
#include "protocol/production_funding.h"
#include "review/display_json.h"
#include "review/step_sentences.h"

namespace qiv::panels {
namespace {

ManualFormDescription fundingForm() {
    ManualFormDescription form;
    form.id = QStringLiteral("funding-panel");
    form.heading = QStringLiteral("Separate funding authorization");
    form.intro = QStringLiteral(
        "After all three funding approvals, this order requires permanent deposit reconciliation. The "
        "earlier "
        "unfunded withdrawal action will no longer unlock it. This consent does not authorize spending.");
    form.fields = {
        {QStringLiteral("funding-contract"), QStringLiteral("Independently copied contract hash"), 64, 1, {}},
        {QStringLiteral("funding-terms"),
         QStringLiteral("Independently copied funding terms hash"),
         64,
         1,
         {}},
        {QStringLiteral("funding-request"), QStringLiteral("Public funding request JSON"), 50000, 6, {}},
    };
    form.clearId = QStringLiteral("funding-clear");
    form.clearLabel = QStringLiteral("Clear public funding fields");
    form.reviewId = QStringLiteral("funding-review");
    form.reviewLabel = QStringLiteral("Review exact deposit authorization");
    form.reviewedId = QStringLiteral("funding-reviewed");
    form.reviewedName = QStringLiteral("Reviewed funding terms");
    form.confirmId = QStringLiteral("funding-confirm");
    form.confirmLabel =
        QStringLiteral("I authorize the exact deposit terms and permanent reconciliation requirement.");
    form.signId = QStringLiteral("funding-sign");
    form.signLabel = QStringLiteral("Create public funding consent");
    form.statusId = QStringLiteral("funding-status");
    form.resultId = QStringLiteral("funding-result");
    form.resultName = QStringLiteral("Public funding consent");
    form.copyId = QStringLiteral("funding-copy");
    form.copyLabel = QStringLiteral("Copy public funding consent");
    form.reviewFailed = QString::fromUtf8(review::step_text::kFundingReviewFailed);
    form.signStopped = QString::fromUtf8(review::step_text::kFundingApprovalStopped);
    form.signedStatus = QStringLiteral("Public funding consent created. No transaction was signed or sent.");
    form.accessiblePrefix = QStringLiteral("Funding");
    form.figures = review::figures::RequestKind::funding;
    return form;
}

}  // namespace

ProductionFundingPanel::ProductionFundingPanel(ProductionIdentitySession& session, std::string marketKey,
                                               Clock clock, QWidget* parent)
    : ManualReviewForm(session, fundingForm(), std::move(clock), parent), marketKey_(std::move(marketKey)) {}

std::string ProductionFundingPanel::review(std::int64_t nowMs) const {
    const BuildSettings& settings = session().settings();
    return review::indentedForDisplay(
        ProductionFundingReview::parse(field(request), field(contractHash), field(termsHash), marketKey_,
                                       nowMs, readyPublicKey(), settings.role, settings.origin)
            .view());
}

// Reads all three fields at the time of the call, so the consent is requested for their present
// texts and not for a stored copy.
json::Value ProductionFundingPanel::sign(bool confirmed, std::int64_t nowMs) const {
    return session().signFunding(field(request), confirmed, field(contractHash), field(termsHash), nowMs);
}

}  // namespace qiv::panels
