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
// Locking (the "Lock" button, another application becoming active, the
// window being minimised or closed, the desk being left, 5 minutes without
// keyboard or mouse input while unlocked, the last 30 seconds of them counted
// down above the page, where any input ends the count) adds 1 to
// lockGeneration(), locks the session, clears the private fields and empties
// the clipboard of what the signer put there; an action still in flight is
// cancelled by the session and its late outcome is never shown. The
// program's own dialogs (which the toolkit reports as the application going
// inactive) and moving or resizing the window are not leaving it: an inactive
// application locks only once no window of this program is in the
// foreground. Where the desktop cannot tell which window that is, the first
// lock of an inactive moment says so beside the locked message
// (kFrontUnknownNote).
//
// After every action its sentence and its result are brought into view:
// the page scrolls to them, and where the result lies far from the status
// line a copy of the sentence stands beside it.
//
// The page places its parts (IdentityControls, RecoverySection with its
// BackupSection, the guided transfer, ManualRequestsSection,
// PublicResultArea, the public identity and the withdrawal) and owns what
// they share: the identity actions and their one status message, the idle
// lock, the leave watcher and the clipboard guard. The identity actions are
// in production_review_home_actions.cpp, the building of the page in
// production_review_home_build.cpp.
#pragma once

#include <QDate>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/backup_section.h"
#include "identity/production_session.h"
#include "panels/panel_support.h"
#include "review/identity_causes.h"
#include "review/step_sentences.h"
#include "transfer/public_files_platform.h"
#include "widgets/clipboard_guard.h"
#include "widgets/leave_watcher.h"

class QProgressBar;
class QPushButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qiv {
class DesktopPublicFiles;
}

namespace qiv::panels {
class ProductionContractSection;
class ProductionTransferPanel;
class ProductionWithdrawalPanel;
}  // namespace qiv::panels

namespace qiv::app {
class BackupFileOpener;
}

namespace qiv::widgets {
class ExpandableSection;
class LineField;
class SelectableText;
class TextAreaField;
class CompletionRelay;
}  // namespace qiv::widgets

namespace qiv::app {

class IdentityControls;
class IdentityState;
class IdleLock;
class ManualRequestsSection;
class PublicResultArea;
class RecoverySection;

// What the home screen takes from its surroundings besides the session and
// the public-file service; every member has a working default.
struct HomeEnvironment {
    // The save dialog of "Save backup to file…" (the application's file
    // dialogs). None: the button is not offered.
    PublicFilesPlatform* dialogs = nullptr;
    // The timers of the idle lock, of the settling of an inactive
    // application and of the clipboard guard. Default: QTimer.
    widgets::CountdownFactory countdowns;
    // Whether a window of this program is the one the desktop shows active;
    // nothing when the desktop cannot tell. Default: foregroundIsThisProgram().
    std::function<std::optional<bool>()> foregroundIsOurs;
    // The date in the suggested backup file name. Default: today.
    std::function<QDate()> today;
    // The platform's reports of the desk being left (screen lock, sleep,
    // user switch, remote disconnect, screen saver): each locks. None: not
    // heard.
    widgets::DeskEvents* desk = nullptr;
    // Asks whether the desktop's protected storage answers (probeProtectedStorage).
    // None: taken as available.
    std::function<void(QObject* context, std::function<void(bool available)> done)> probeProtectedStorage;
};

class ProductionReviewHome : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdleLockAfter{std::chrono::minutes(5)};
    // The last part of the idle wait, counted down on screen.
    static constexpr std::chrono::seconds kIdleWarningFor{30};
    static constexpr std::chrono::milliseconds kOpenAfterShownAtLatest{250};

    // `files` is the public-file service the guided transfer panel opens and
    // returns requests through. `clock` gives the panels and the contract
    // review the current time.
    ProductionReviewHome(ProductionIdentitySession& session, DesktopPublicFiles& files, std::string marketKey,
                         QWidget* parent = nullptr, panels::Clock clock = panels::systemMillis,
                         HomeEnvironment environment = {});
    ~ProductionReviewHome() override;

    // The one guard of every copy button of the page.
    widgets::ClipboardGuard& clipboardGuard() const { return *clipboardGuard_; }

    // "qiv-" + role + "-backup-" + YYYY-MM-DD + ".json".
    static QString backupFileName(const std::string& role, QDate date) {
        return BackupSection::fileName(role, date);
    }

    // This screen's lock counter: every lock adds 1. Panels compare it with
    // the value they last saw and discard their private state on a change.
    std::uint64_t lockGeneration() const { return lockGeneration_; }
    // Also while the first opening of the storage waits for the first frame.
    bool busy() const { return busy_ || openPending_; }

    inline static const QString kGenericFailure = QString::fromUtf8(review::step_text::kIdentityStepFailed);
    inline static const QString kLockedMessage = QStringLiteral(
        "Locked. Public request fields are kept in memory. Unlock with your passphrase and review again "
        "before "
        "approving.");
    // Said after the lock's sentence when a lock interrupted a create after
    // the new identity was stored but before its backup was shown.
    inline static const QString kCreateInterruptedMessage = QStringLiteral(
        "The new identity was saved before the lock, but its backup was not shown. Unlock it, then show "
        "its encrypted backup and save it with its passphrase before you approve anything.");
    inline static const QString kIdleLockedNote =
        QStringLiteral("The signer locked itself after 5 minutes without keyboard or mouse input.");
    inline static const QString kFrontUnknownNote = QStringLiteral(
        "This desktop does not tell the signer which window is in front, so the signer locks whenever its "
        "window loses the focus, also while its own dialogs are open.");
    // %1: the whole seconds left.
    inline static const QString kIdleWarning = QStringLiteral(
        "No keyboard or mouse input for a while: the signer locks itself in %1 s. Press a key or move the "
        "mouse to stay unlocked.");
    inline static const QString& kBackupSavedPrefix = BackupSection::kSavedPrefix;
    inline static const QString kCopiedBackupNotACheck = QStringLiteral(
        "Not counted as a backup check: this is the very backup this program put on the clipboard, so "
        "pasting it back shows only that the clipboard works. Verify from where you keep it: open your saved "
        "backup file with Open backup file\u2026, or paste it from where you keep it after the signer was "
        "closed and started again.");
    // %1: the file's name.
    inline static const QString kBackupFileOpened =
        QStringLiteral("Backup file %1 opened. Enter its passphrase, then verify or restore.");
    inline static const QString& kBackupSaveFailed = BackupSection::kSaveFailed;

signals:
    // Emitted after every lock with the new lockGeneration().
    void lockGenerationChanged(quint64 generation);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the sentence of the last action is repeated beside its result.
    enum class Echo { none, identity, backup, recovery, result, contract };

    // ---- identity actions (production_review_home_actions.cpp) ----
    void run(const std::function<void(std::uint64_t noted)>& action);
    void open();
    void create();
    void unlock();
    void recover();
    // A backup file was read: its text stands in the backup field.
    void backupFileOpened(const QString& text, const QString& fileName);
    void exportBackup();
    void showEnrollment();

    template <class T, class Success>
    IdentityCompletion<T> completion(std::uint64_t noted, Success success);
    void finish(std::uint64_t noted, std::exception_ptr failure);

    // ---- locking ----
    void lock();
    void clearPrivate();
    void firstAppearance();
    void idleExpired();

    // ---- feedback ----
    // The status message with its copy beside the result at `echo`.
    void say(const QString& text, bool problem, Echo echo);
    // Scrolls the page so that `widgets` (the sentence first) are in view.
    void reveal(const std::vector<QWidget*>& widgets);
    void revealAfterAction();
    void revealContract();

    // ---- page (production_review_home_build.cpp) ----
    // The header now; the rest of the page (identity controls, panels,
    // sections) when the storage first opened.
    void buildPage();
    void buildHeader(QVBoxLayout* column, QWidget* parent);
    void buildStorage();
    void buildFields();
    void buildPanels(const Reveal& reveal);
    void followContract();
    void rebuildRecoverySection(bool ready, bool unlocked);

    // ---- state ----
    void startPendingOpen();
    void refresh();
    void refreshMessage();
    void refreshIdentity(bool saved, bool unlocked, bool ready);
    void refreshEchoes();
    void refreshControls(bool unlocked);
    void updateTabOrder();
    void passphraseEntered();
    bool ready() const;
    void setStatusMessage(const QString& text, bool problem);

    ProductionIdentitySession& session_;
    DesktopPublicFiles& files_;
    const std::string marketKey_;
    const panels::Clock clock_;
    HomeEnvironment environment_;
    std::shared_ptr<widgets::CompletionRelay> relay_;
    widgets::ClipboardGuard* clipboardGuard_ = nullptr;
    std::unique_ptr<IdleLock> idle_;
    // Decides when the user left the program, for the page and its panels.
    widgets::LeaveWatcher* leaving_ = nullptr;

    // state
    bool busy_ = false;
    bool storageOpen_ = false;
    bool appeared_ = false;
    bool openPending_ = false;
    bool storageBuilt_ = false;
    std::uint64_t lockGeneration_ = 0;
    QString statusMessage_;
    bool statusIsProblem_ = false;
    // The real cause beside an identity step's failure, and what it is read from.
    QString statusCause_;
    review::identity_text::Step causeStep_ = review::identity_text::Step::other;
    std::size_t causeBytes_ = 0;
    bool protectedStorage_ = true;
    QString publicResult_;
    Echo echo_ = Echo::none;
    // What the last action should bring into view once the page is laid out.
    bool revealPending_ = false;
    bool idleLocked_ = false;
    // The note on a desktop that cannot tell what is in front: shown with
    // the first lock it explains, until the next action.
    bool frontNoteShown_ = false;
    bool frontNoteSaid_ = false;

    // fields (kept for the screen's life; the passphrase and backup fields
    // move between the identity controls and the recovery section)
    widgets::LineField* passphrase_ = nullptr;
    widgets::LineField* repeat_ = nullptr;
    widgets::TextAreaField* backupField_ = nullptr;

    // page
    QScrollArea* scroll_ = nullptr;
    QPushButton* lockButton_ = nullptr;
    // Above the page, so that they are in view wherever it is scrolled: the
    // countdown before the idle lock and the note after it.
    QLabel* idleWarning_ = nullptr;
    QLabel* idleNote_ = nullptr;
    QLabel* frontNote_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QWidget* storageArea_ = nullptr;
    QVBoxLayout* storageLayout_ = nullptr;

    // parts, once the storage first opened
    IdentityState* identityState_ = nullptr;
    IdentityControls* identity_ = nullptr;
    QVBoxLayout* recoverySlot_ = nullptr;
    RecoverySection* recovery_ = nullptr;
    std::optional<std::pair<bool, bool>> recoveryKey_;
    BackupSection* backup_ = nullptr;
    BackupFileOpener* backupFile_ = nullptr;
    // The backup field holds a file's text as read, not edited since.
    bool backupFromFile_ = false;
    QPushButton* enrollmentButton_ = nullptr;
    panels::ProductionTransferPanel* transferPanel_ = nullptr;
    ManualRequestsSection* manual_ = nullptr;
    // The contract review with the request and hash fields (in manual_).
    panels::ProductionContractSection* contract_ = nullptr;
    PublicResultArea* result_ = nullptr;
    widgets::ExpandableSection* publicIdentitySection_ = nullptr;
    widgets::SelectableText* publicKeyText_ = nullptr;
    widgets::ExpandableSection* withdrawalSection_ = nullptr;
    panels::ProductionWithdrawalPanel* withdrawalPanel_ = nullptr;
};

}  // namespace qiv::app
