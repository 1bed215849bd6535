#include "panels/production_contract_section.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "identity/production_session.h"
#include "protocol/production_contract.h"
#include "review/display_json.h"
#include "review/step_sentences.h"

namespace qiv::panels {
namespace {

ManualFormDescription contractForm() {
    ManualFormDescription form;
    form.id = QStringLiteral("production-contract-review");
    form.heading = QStringLiteral("Contract review");
    form.intro = QStringLiteral(
        "Public JSON and hashes stay filled when switching apps. Private fields and approval state are "
        "cleared. Closing the app can discard the form.");
    form.fields = {
        {QStringLiteral("production-hash"), QStringLiteral("Independently copied contract hash"), 64, 1, {}},
        {QStringLiteral("production-request"), QStringLiteral("Public contract request JSON"), 40000, 6, {}},
    };
    form.clearId = QStringLiteral("production-clear-public");
    form.clearLabel = QStringLiteral("Clear public contract fields");
    form.reviewId = QStringLiteral("production-review");
    form.reviewLabel = QStringLiteral("Review contract");
    form.reviewedId = QStringLiteral("production-reviewed-contract");
    form.reviewedName = QStringLiteral("Reviewed contract");
    form.confirmId = QStringLiteral("production-confirm");
    form.confirmLabel = QStringLiteral(
        "I checked the terms, amounts, keys and network. This approves the contract review only.");
    form.signId = QStringLiteral("production-sign");
    form.signLabel = QStringLiteral("Create public contract approval");
    form.reviewFailed = QString::fromUtf8(review::step_text::kContractReviewFailed);
    form.signStopped = QString::fromUtf8(review::step_text::kApprovalStopped);
    form.signedStatus = QStringLiteral("Public contract approval created. No payment was signed or sent.");
    form.partOfHome = true;
    return form;
}

}  // namespace

ProductionContractSection::ProductionContractSection(ProductionIdentitySession& session,
                                                     std::string marketKey, Clock clock, QWidget* parent)
    : ManualReviewForm(session, contractForm(), std::move(clock), parent), marketKey_(std::move(marketKey)) {
    // Below the approval button: the form's own result area is the screen's.
    feedback_ = new StatusLine(QStringLiteral("production-contract-feedback"), this);
    // Appends to the layout the base constructor must already have installed, so the line lands
    // under the existing controls.
    layout()->addWidget(feedback_);
    // Connected after the form's own handlers, so the work is done by now.
    for (QWidget* button : {reviewButton(), signButton()}) {
        // The cast is needed because the accessors return QWidget, which has no clicked signal; it
        // holds because both look up a QPushButton.
        connect(static_cast<QPushButton*>(button), &QPushButton::clicked, this,
                &ProductionContractSection::acted);
    }
}

// Passes on only a change of words or tone, so a repeated call does not rebuild the style sheet.
// The same sentence with a different problem flag still goes through.
void ProductionContractSection::showFeedback(const QString& text, bool problem) {
    if (feedback_->status() != text || feedback_->problem() != problem) feedback_->setStatus(text, problem);
}

QWidget* ProductionContractSection::feedbackLine() const { return feedback_; }

std::vector<QWidget*> ProductionContractSection::reviewedControls() const {
    return {findChild<QWidget*>(QStringLiteral("production-reviewed-contract")),
            findChild<QCheckBox*>(QStringLiteral("production-confirm"))};
}

QWidget* ProductionContractSection::reviewButton() const {
    return findChild<QPushButton*>(QStringLiteral("production-review"));
}

QWidget* ProductionContractSection::signButton() const {
    return findChild<QPushButton*>(QStringLiteral("production-sign"));
}

std::string ProductionContractSection::review(std::int64_t nowMs) const {
    const BuildSettings& settings = session().settings();
    return review::indentedForDisplay(ProductionContractReview::parse(field(request), field(contractHash),
                                                                      marketKey_, nowMs, readyPublicKey(),
                                                                      settings.role, settings.origin)
                                          .view());
}

// Sends the field texts rather than the reviewed JSON, and hands the confirmation on without
// judging it.
json::Value ProductionContractSection::sign(bool confirmed, std::int64_t nowMs) const {
    return session().signReview(field(request), confirmed, field(contractHash), nowMs);
}

}  // namespace qiv::panels
