// The manual form for funding consent: the public funding request with the
// contract hash and the funding terms hash copied independently, reviewed by
// ProductionFundingReview, and the consent created through the session's
// signFunding. Objectname "funding-panel"; the rules of ManualReviewForm.
#pragma once

#include <string>

#include "panels/manual_review_form.h"

namespace qiv::panels {

class ProductionFundingPanel final : public ManualReviewForm {
    Q_OBJECT
public:
    // The fields, in screen order.
    enum FieldIndex : std::size_t { contractHash, termsHash, request };

    ProductionFundingPanel(ProductionIdentitySession& session, std::string marketKey,
                           Clock clock = systemMillis, QWidget* parent = nullptr);

private:
    std::string review(std::int64_t nowMs) const override;
    json::Value sign(bool confirmed, std::int64_t nowMs) const override;

    const std::string marketKey_;
};

}  // namespace qiv::panels
