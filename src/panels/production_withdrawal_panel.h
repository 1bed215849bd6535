// The withdrawal form: the receive address copied from the user's wallet, a
// fee ceiling (starting at "1000"), the withdrawal request hash copied
// independently and the public withdrawal request, reviewed by
// ProductionWithdrawalReview, and the signature created through the
// session's signWithdrawal. Objectname "withdrawal-panel"; the rules of
// ManualReviewForm. Clear empties the fee field too.
#pragma once

#include "panels/manual_review_form.h"

namespace qiv::panels {

class ProductionWithdrawalPanel final : public ManualReviewForm {
    Q_OBJECT
public:
    // The fields, in screen order.
    enum FieldIndex : std::size_t { destination, feeLimit, requestHash, request };

    explicit ProductionWithdrawalPanel(ProductionIdentitySession& session, Clock clock = systemMillis,
                                       QWidget* parent = nullptr);

private:
    std::string review(std::int64_t nowMs) const override;
    json::Value sign(bool confirmed, std::int64_t nowMs) const override;
};

}  // namespace qiv::panels
