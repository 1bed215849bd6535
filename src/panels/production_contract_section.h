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
//
// The screen's status line is far above the form on a long page, so the
// form repeats the sentence of its last action right below its buttons
// (showFeedback), and reports each pressed review or approval (acted) for
// the screen to bring the outcome into view.
#pragma once

#include <string>
#include <vector>

#include "panels/manual_review_form.h"

namespace qiv::panels {

class StatusLine;

class ProductionContractSection final : public ManualReviewForm {
    Q_OBJECT
public:
    // The fields, in screen order.
    enum FieldIndex : std::size_t { contractHash, request };

    ProductionContractSection(ProductionIdentitySession& session, std::string marketKey,
                              Clock clock = systemMillis, QWidget* parent = nullptr);

    // The copy of the screen's sentence below the buttons; empty hides it.
    void showFeedback(const QString& text, bool problem);
    QWidget* feedbackLine() const;
    // What a successful review shows: the reviewed contract and its box.
    std::vector<QWidget*> reviewedControls() const;
    // The button of the last action, for the page to keep in view.
    QWidget* reviewButton() const;
    QWidget* signButton() const;

signals:
    // After "Review contract" or "Create public contract approval" did its work.
    void acted();

private:
    std::string review(std::int64_t nowMs) const override;
    json::Value sign(bool confirmed, std::int64_t nowMs) const override;

    const std::string marketKey_;
    StatusLine* feedback_ = nullptr;
};

}  // namespace qiv::panels
