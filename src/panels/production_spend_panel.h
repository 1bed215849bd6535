// The manual form for signing an escrow payout: the public payout request
// with the contract, funding terms and payout request hashes copied
// independently, reviewed by ProductionSpendReview, and the partial
// signature created through the session's signSpend. Objectname
// "spend-panel"; the rules of ManualReviewForm.
#pragma once

#include <string>

#include "panels/manual_review_form.h"

namespace qiv::panels {

class ProductionSpendPanel final : public ManualReviewForm {
    Q_OBJECT
public:
    // The fields, in screen order.
    enum FieldIndex : std::size_t { contractHash, termsHash, payoutHash, request };

    ProductionSpendPanel(ProductionIdentitySession& session, std::string marketKey,
                         Clock clock = systemMillis, QWidget* parent = nullptr);

private:
    std::string review(std::int64_t nowMs) const override;
    json::Value sign(bool confirmed, std::int64_t nowMs) const override;

    const std::string marketKey_;
};

}  // namespace qiv::panels
