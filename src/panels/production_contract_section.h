// The manual contract review of the home screen: the independently copied
// contract hash and the public contract request ("production-hash",
// "production-request"), reviewed by ProductionContractReview, and the public
// contract approval created through the session's signReview.
//
// It keeps the rules of ManualReviewForm as a part of the home screen: the
// screen shows the status sentences and the approval (statusChanged,
// resultChanged: its status message and public result), disables the form
// while an identity action runs (setBusy), and drops the review on its own
// locks and failed identity actions (invalidate). Moving the cursor or the
// selection in either field drops the review and clears the public result
// too; the status message stays as it is.
#pragma once

#include <string>

#include "panels/manual_review_form.h"

namespace qiv::panels {

class ProductionContractSection final : public ManualReviewForm {
    Q_OBJECT
public:
    // The fields, in screen order.
    enum FieldIndex : std::size_t { contractHash, request };

    ProductionContractSection(ProductionIdentitySession& session, std::string marketKey,
                              Clock clock = systemMillis, QWidget* parent = nullptr);

private:
    std::string review(std::int64_t nowMs) const override;
    json::Value sign(bool confirmed, std::int64_t nowMs) const override;

    const std::string marketKey_;
};

}  // namespace qiv::panels
