// "Advanced: manual requests": the folding section with the forms for when
// the guided transfer is unavailable (the contract review with its request
// and hash fields, the funding and the payout forms). The page reports what
// the contract review says; the forms follow the page's lock generation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panels/panel_support.h"
#include "widgets/expandable_section.h"

namespace qiv {
class ProductionIdentitySession;
}

namespace qiv::panels {
class ManualReviewForm;
class ProductionContractSection;
class ProductionFundingPanel;
class ProductionSpendPanel;
}  // namespace qiv::panels

namespace qiv::app {

class ManualRequestsSection final : public widgets::ExpandableSection {
    Q_OBJECT
public:
    ManualRequestsSection(ProductionIdentitySession& session, const std::string& marketKey,
                          const panels::Clock& clock, QWidget* parent);

    panels::ProductionContractSection* contract() const { return contract_; }
    // Every form of the section.
    std::vector<panels::ManualReviewForm*> forms() const;
    // The funding and payout forms' view of the page's lock counter.
    void setLockGeneration(std::uint64_t generation);
    // The controls that can take the keyboard focus, in screen order.
    std::vector<QWidget*> focusChain() const;

private:
    panels::ProductionContractSection* contract_ = nullptr;
    panels::ProductionFundingPanel* funding_ = nullptr;
    panels::ProductionSpendPanel* spend_ = nullptr;
};

}  // namespace qiv::app
