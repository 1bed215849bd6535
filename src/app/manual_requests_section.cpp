#include "app/manual_requests_section.h"

#include <QToolButton>
#include <QVBoxLayout>

#include "panels/production_contract_section.h"
#include "panels/production_funding_panel.h"
#include "panels/production_spend_panel.h"

namespace qiv::app {

ManualRequestsSection::ManualRequestsSection(ProductionIdentitySession& session, const std::string& marketKey,
                                             const panels::Clock& clock, QWidget* parent)
    : widgets::ExpandableSection(
          QStringLiteral("production-advanced"), QStringLiteral("Advanced: manual requests"),
          QStringLiteral("Only use these forms if guided transfer is unavailable."), false, parent) {
    auto* content = contentLayout();
    contract_ = new panels::ProductionContractSection(session, marketKey, clock, this);
    content->addWidget(contract_);
    funding_ = new panels::ProductionFundingPanel(session, marketKey, clock, this);
    content->addWidget(funding_);
    spend_ = new panels::ProductionSpendPanel(session, marketKey, clock, this);
    content->addWidget(spend_);
}

std::vector<panels::ManualReviewForm*> ManualRequestsSection::forms() const {
    return {contract_, funding_, spend_};
}

void ManualRequestsSection::setLockGeneration(std::uint64_t generation) {
    funding_->setLockGeneration(generation);
    spend_->setLockGeneration(generation);
}

std::vector<QWidget*> ManualRequestsSection::focusChain() const {
    std::vector<QWidget*> chain{header()};
    for (panels::ManualReviewForm* form : forms()) {
        const std::vector<QWidget*> formChain = form->focusChain();
        chain.insert(chain.end(), formChain.begin(), formChain.end());
    }
    return chain;
}

}  // namespace qiv::app
