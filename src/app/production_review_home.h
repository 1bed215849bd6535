// The signer's one screen: a scrolling page with the identity controls (open
// storage, create, unlock, restore, verify recovery, show and copy the
// encrypted backup, show the public enrollment), the places of the review
// panels, the public result area and the public key.
//
// Identity actions run one at a time through run(): busy disables every
// control except "Lock", an indeterminate progress bar shows, and the one
// status message reports the outcome. The session does the work on its own
// worker thread; its completion is relayed to this object's thread, so the
// window never waits for scrypt.
//
// Locking (the "Lock" button, the application leaving the active state, the
// window being minimised or closed) adds 1 to lockGeneration(), locks the
// session and clears the private fields; an action still in flight is
// cancelled by the session and its late outcome is never shown.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "identity/production_session.h"
#include "panels/panel_support.h"
#include "transfer/step_sentences.h"

class QProgressBar;
class QPushButton;
class QLabel;
class QVBoxLayout;

namespace qiv {
class DesktopPublicFiles;
}

namespace qiv::panels {
class ProductionContractSection;
class ProductionFundingPanel;
class ProductionSpendPanel;
class ProductionTransferPanel;
class ProductionWithdrawalPanel;
}  // namespace qiv::panels

namespace qiv::app {

class ExpandableSection;
class LineField;
class SelectableText;
class TextAreaField;
class CompletionRelay;

class ProductionReviewHome : public QWidget {
    Q_OBJECT
public:
    // `files` is the public-file service the guided transfer panel opens and
    // returns requests through. `clock` gives the panels and the contract
    // review the current time.
    ProductionReviewHome(ProductionIdentitySession& session, DesktopPublicFiles& files, std::string marketKey,
                         QWidget* parent = nullptr, panels::Clock clock = panels::systemMillis);
    ~ProductionReviewHome() override;

    // This screen's lock counter: every lock adds 1. Panels compare it with
    // the value they last saw and discard their private state on a change.
    std::uint64_t lockGeneration() const { return lockGeneration_; }
    bool busy() const { return busy_; }

    inline static const QString kGenericFailure = QString::fromUtf8(step_text::kIdentityStepFailed);
    inline static const QString kLockedMessage = QStringLiteral(
        "Locked. Public request fields are kept in memory. Unlock with your passphrase and review again "
        "before "
        "approving.");

signals:
    // Emitted after every lock with the new lockGeneration().
    void lockGenerationChanged(quint64 generation);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ---- identity actions ----
    void run(const std::function<void(std::uint64_t noted)>& action);
    void open();
    void create();
    void unlock();
    void recover();
    void exportBackup();
    void copyBackup();
    void showEnrollment();
    void copyPublicResult();

    template <class T, class Success>
    IdentityCompletion<T> completion(std::uint64_t noted, Success success);
    void finish(std::uint64_t noted, std::exception_ptr failure);

    // ---- locking ----
    void lock();
    void clearPrivate();
    void firstAppearance();
    void applicationStateChanged(Qt::ApplicationState state);

    // ---- page ----
    void buildPage();
    void refresh();
    void rebuildRecoverySection(bool ready, bool unlocked);
    void updateTabOrder();
    void passphraseEntered();
    bool ready() const;
    void setStatusMessage(const QString& text, bool problem);

    ProductionIdentitySession& session_;
    DesktopPublicFiles& files_;
    const std::string marketKey_;
    const panels::Clock clock_;
    std::shared_ptr<CompletionRelay> relay_;

    // state
    bool busy_ = false;
    bool storageOpen_ = false;
    bool appeared_ = false;
    std::uint64_t lockGeneration_ = 0;
    QString statusMessage_;
    bool statusIsProblem_ = false;
    QString publicResult_;
    QString shownBackup_;
    QPointer<QWidget> watchedWindow_;

    // fields (kept for the screen's life; the passphrase and backup fields
    // move between the identity block and the recovery section)
    LineField* passphrase_ = nullptr;
    LineField* repeat_ = nullptr;
    TextAreaField* backup_ = nullptr;

    // page
    QPushButton* lockButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QWidget* storageArea_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QLabel* statusIndicator_ = nullptr;
    QWidget* identityBlock_ = nullptr;
    QVBoxLayout* identityFields_ = nullptr;
    QLabel* identityHint_ = nullptr;
    QLabel* unlockNote_ = nullptr;
    QPushButton* unlockButton_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QVBoxLayout* recoverySlot_ = nullptr;
    ExpandableSection* recoverySection_ = nullptr;
    std::optional<std::pair<bool, bool>> recoveryKey_;
    QLabel* backupHeading_ = nullptr;
    SelectableText* backupText_ = nullptr;
    QPushButton* copyBackupButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* recoverButton_ = nullptr;
    QPushButton* enrollmentButton_ = nullptr;
    panels::ProductionTransferPanel* transferPanel_ = nullptr;
    ExpandableSection* manualSection_ = nullptr;
    // The contract review with the request and hash fields, and the manual panels.
    panels::ProductionContractSection* contract_ = nullptr;
    panels::ProductionFundingPanel* fundingPanel_ = nullptr;
    panels::ProductionSpendPanel* spendPanel_ = nullptr;
    SelectableText* publicResultText_ = nullptr;
    QPushButton* copyPublicButton_ = nullptr;
    QWidget* publicResultArea_ = nullptr;
    ExpandableSection* publicIdentitySection_ = nullptr;
    SelectableText* publicKeyText_ = nullptr;
    ExpandableSection* withdrawalSection_ = nullptr;
    panels::ProductionWithdrawalPanel* withdrawalPanel_ = nullptr;
};

}  // namespace qiv::app
