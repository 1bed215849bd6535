// The practice order on screen: every request kind this build signs, in the
// order of an order, each reviewed in the guided transfer's own review card
// and approved by the in-memory practice identity. Every state of it carries
// the practice mark; an approval is shown, never stored, and there is no way
// to return or save it.
//
// The practice identity is restored on a thread of its own (a key
// derivation), joined when the view goes; until it is ready the view says it
// is preparing.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/build_settings.h"
#include "transfer/production_transfer.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qiv::practice {
class PracticeSigner;
}
namespace qiv::panels {
class ExpiryCountdown;
class TransferReviewCard;
}  // namespace qiv::panels

namespace qiv::widgets {
class SelectableText;
}

namespace qiv::app {

class PracticeOrderView final : public QWidget {
    Q_OBJECT
public:
    inline static const QString kIntro = QStringLiteral(
        "This practice order shows, step by step, each request the market website sends you and how you "
        "review and approve it. Its requests come from a practice market, you approve them with a practice "
        "identity that exists only while this practice is open, and nothing of it is stored or can be "
        "returned to the website.");
    inline static const QString kPreparing = QStringLiteral("Preparing the practice identity\u2026");
    inline static const QString kApproved = QStringLiteral(
        "Practice approval made. In a real order you would now return it to the website or save it as a "
        "file; a practice approval is not stored and cannot be returned.");
    inline static const QString kFinished =
        QStringLiteral("Practice finished. Real requests come from your order page on the market website.");

    explicit PracticeOrderView(const BuildSettings& build, QWidget* parent = nullptr);
    ~PracticeOrderView() override;

    // Blocks until the practice identity is ready (tests and screenshots).
    void waitUntilReady();
    bool ready() const { return signer_ != nullptr; }
    // The kinds of the practice order and the one shown.
    const std::vector<std::string>& kinds() const;
    std::size_t step() const { return step_; }
    void showStep(std::size_t step);

    panels::TransferReviewCard* card() const { return card_; }
    widgets::SelectableText* approval() const { return approval_; }
    QPushButton* nextButton() const { return next_; }
    QLabel* status() const { return status_; }

signals:
    void identityReady();

private:
    void prepared();
    void approve();
    void refreshStep();

    BuildSettings build_;
    std::unique_ptr<practice::PracticeSigner> pending_;
    std::unique_ptr<practice::PracticeSigner> signer_;
    std::thread preparation_;
    std::unique_ptr<ProductionTransfer> transfer_;
    std::size_t step_ = 0;
    bool approved_ = false;

    QLabel* stepLine_ = nullptr;
    std::vector<QPushButton*> stepButtons_;
    QWidget* cardHolder_ = nullptr;
    QVBoxLayout* cardLayout_ = nullptr;
    panels::ExpiryCountdown* countdown_ = nullptr;
    panels::TransferReviewCard* card_ = nullptr;
    QLabel* status_ = nullptr;
    widgets::SelectableText* approval_ = nullptr;
    QPushButton* next_ = nullptr;
};

}  // namespace qiv::app
