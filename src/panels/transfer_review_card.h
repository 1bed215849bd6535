// The card of a reviewed guided transfer: everything the user compares,
// reads and confirms. The transfer code to compare with the order page and
// its confirmation box; the action, title, order, role, market origin and
// terms; the kind's amounts, the figures to check them by and the
// consequence of approving; for a request with an approval window a line
// for the time left; the inner request in "Technical details"; the box that
// confirms the terms, and the approve button.
//
// A text the request supplies shows its layout controls as escapes, wraps
// inside a word when it has to and is never cut off. The card is made for
// one transfer and replaced with the next.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <vector>

#include "protocol/build_settings.h"
#include "protocol/production_contract.h"
#include "transfer/production_transfer.h"

namespace qiv::panels {

class ExpiryCountdown;

class TransferReviewCard final : public QFrame {
    Q_OBJECT
public:
    // With an approval window, `countdown` counts its time left in a line of
    // the card.
    TransferReviewCard(const ProductionTransfer& transfer, const BuildSettings& settings,
                       const std::optional<ChallengeWindow>& window, ExpiryCountdown& countdown,
                       QWidget* parent);

    QCheckBox* codeBox() const { return codeBox_; }
    QCheckBox* termsBox() const { return termsBox_; }
    QPushButton* approveButton() const { return approveButton_; }
    // The controls that can take the keyboard focus, in screen order.
    std::vector<QWidget*> focusChain() const;

signals:
    void codeConfirmed(bool confirmed);
    void termsConfirmed(bool confirmed);
    void approveRequested();

private:
    void addCode(const ProductionTransfer& transfer);
    void addTerms(const ProductionTransfer& transfer, const BuildSettings& settings);
    void addFigures(const ProductionTransfer& transfer, const std::string& role);
    void addTechnicalDetails(const ProductionTransfer& transfer);
    void addApproval(const ProductionTransfer& transfer);

    QVBoxLayout* layout_ = nullptr;
    QWidget* code_ = nullptr;
    QCheckBox* codeBox_ = nullptr;
    // The amounts and their figures, in the order shown.
    std::vector<QWidget*> amounts_;
    QWidget* technicalHeader_ = nullptr;
    QWidget* requestJson_ = nullptr;
    QCheckBox* termsBox_ = nullptr;
    QPushButton* approveButton_ = nullptr;
};

}  // namespace qiv::panels
