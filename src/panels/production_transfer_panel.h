// The guided transfer: open the request file downloaded from the order page,
// review it once the identity is ready (unlocked, recovery verified), compare
// the transfer code with the order page, read the terms and amounts, approve,
// and hand the approval back through the browser or as a file.
//
// State, all in memory: the request text last loaded, the reviewed
// ProductionTransfer, the two confirmations, the approval as compact JSON,
// the one status line and whether an open dialog is running. The approval
// exists only while the transfer does.
//
// The request text survives locks and app switches; the transfer, the
// confirmations and the approval do not: leaving the foreground, and a new
// lock generation of the home screen, drop them (invalidate). Returning to
// the foreground asks the public-file service for an incoming request (the
// desktop service never has one). Every action ends in one fixed sentence;
// the reasons of the transfer, the service and the session are never shown.
//
// The public-file service answers asynchronously; an answer that arrives
// after the panel is gone is dropped.
//
// The review itself is a TransferReviewCard: beside the fixed lines it shows
// the figures of the request (grouped amounts with their BTC value, the
// payout's sum and recipients' addresses, the withdrawal address in groups of
// four) and, for a request with an approval window, how long is left, kept
// current while shown. After every action its sentence and result are
// scrolled into view: the status line, and while there is an approval a copy
// of it above the return and save buttons. The status line always describes the current
// state or the last action: a sentence about a review or approval that was
// dropped, or about an identity state that has changed, gives way to the
// sentence of the current state.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panels/panel_support.h"
#include "protocol/production_contract.h"
#include "transfer/production_transfer.h"
#include "widgets/leave_watcher.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qiv {
class DesktopPublicFiles;
class ProductionIdentitySession;
}  // namespace qiv

namespace qiv::panels {

class ApprovalReturn;
class ExpiryCountdown;
class TransferReviewCard;

class ProductionTransferPanel final : public QWidget {
    Q_OBJECT
public:
    inline static const QString kHint = QStringLiteral(
        "Before reviewing: unlock your identity and complete the recovery check above. The review button "
        "becomes available after Recovery verified.");
    // The loaded request's sentence while the identity is already ready (the
    // fixed one asks to unlock first).
    inline static const QString kRequestLoadedReady =
        QStringLiteral("Request loaded. Review this order with Review imported order.");
    // The browser took the return link: what happens next is on the page it
    // opens, which the signer cannot see.
    inline static const QString kReturnHanded = QStringLiteral(
        "Approval handed to your browser. Finish on the order page it opens; if no page opened, save the "
        "approval file instead.");
    // The request's approval window closed while its approval was shown.
    inline static const QString kApprovalWithdrawn = QStringLiteral(
        "The request expired while its approval was shown. The approval was withdrawn and can no longer be "
        "returned or saved.");

    // `session` and `files` outlive the panel. The transfer is checked
    // against the session's build settings (origin, role, market key).
    ProductionTransferPanel(ProductionIdentitySession& session, DesktopPublicFiles& files,
                            Clock clock = systemMillis, QWidget* parent = nullptr);
    ~ProductionTransferPanel() override;

    // The home screen's lock counter: a value other than the one seen last
    // invalidates. Also re-reads the session's state for the controls.
    void setLockGeneration(std::uint64_t generation);
    // Leaves when `leader` (the page's watcher) reports leaving, instead of
    // deciding by itself.
    void followLeaving(widgets::LeaveWatcher& leader);
    // Re-reads the session's state for the controls.
    void refresh();
    // Drops the transfer, the confirmations and the approval; keeps the
    // request text and the status line.
    void invalidate();

    // The controls that can take the keyboard focus, in screen order (the
    // review area's as it stands), for the tab order of the page.
    std::vector<QWidget*> focusChain() const;

    const std::optional<std::string>& requestText() const { return requestText_; }
    const std::optional<ProductionTransfer>& transfer() const { return transfer_; }
    const std::optional<std::string>& approvalText() const { return approvalText_; }
    const QString& status() const { return status_; }
    bool opening() const { return opening_; }
    // An approval exists that was neither handed to the browser nor saved.
    bool approvalUnsent() const { return approvalText_.has_value() && !approvalDelivered_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void incoming();
    void open();
    void inspect();
    void approve();
    void save();
    void returnApproval();
    // Withdraws the approval (and the review) of a request whose window has
    // closed; true when it did.
    bool withdrawExpired();

    // The sentence of an action; `expired` adds the note that the request's
    // approval window had closed.
    void setStatus(const QString& text, bool problem, bool expired = false);
    // The line beside a refusal's sentence that says which case it is
    // (empty: none); setStatus clears it.
    void setCause(const std::string& cause);
    // The sentence of the current state: the review's while there is one,
    // the loaded request's (by the identity's readiness) while there is a
    // request, none otherwise.
    void showStateSentence();
    // Drops the transfer, the confirmations and the approval (the fixed
    // invalidate); true when there was a transfer.
    bool drop();
    // Brings the sentence of the action just done, and `result`, into view.
    void showFeedback(QWidget* result);
    bool ready() const;
    void build();
    // Builds the review area afresh for the current transfer (refresh does,
    // when the transfer changed).
    void showTransfer();
    void setCodeConfirmed(bool confirmed);
    void setTermsConfirmed(bool confirmed);

    ProductionIdentitySession& session_;
    DesktopPublicFiles& files_;
    const Clock clock_;
    widgets::LeaveWatcher* lifecycle_ = nullptr;
    bool appeared_ = false;
    std::uint64_t lockGeneration_ = 0;

    std::optional<std::string> requestText_;
    std::optional<ProductionTransfer> transfer_;
    bool codeConfirmed_ = false;
    bool termsConfirmed_ = false;
    std::optional<std::string> approvalText_;
    bool approvalDelivered_ = false;
    QString status_;
    bool statusIsState_ = false;
    // The identity was ready (its recovery verified) at some time since
    // the panel was made, so a lock does not make a backup check due again.
    bool verifiedBefore_ = false;
    bool readyAtStatus_ = false;
    bool opening_ = false;
    // Counts the changes of the transfer; the review area shows shownSerial_.
    std::uint64_t transferSerial_ = 0;
    std::uint64_t shownSerial_ = 0;

    QPushButton* openButton_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* reviewButton_ = nullptr;
    StatusLine* statusLine_ = nullptr;
    QLabel* expiredNote_ = nullptr;
    QLabel* causeNote_ = nullptr;
    QWidget* review_ = nullptr;
    QVBoxLayout* reviewLayout_ = nullptr;
    TransferReviewCard* card_ = nullptr;
    ExpiryCountdown* countdown_ = nullptr;
    ApprovalReturn* approval_ = nullptr;
};

}  // namespace qiv::panels
