// The building of the home screen: the header at once, the parts below it
// when the storage first opened, and the recovery section again for each
// state of the identity.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <vector>

#include "app/backup_file_opener.h"
#include "app/backup_section.h"
#include "app/first_run_guide.h"
#include "app/identity_controls.h"
#include "app/manual_requests_section.h"
#include "app/page_layout.h"
#include "app/production_review_home.h"
#include "app/public_result_area.h"
#include "app/recovery_section.h"
#include "panels/production_contract_section.h"
#include "panels/production_transfer_panel.h"
#include "panels/production_withdrawal_panel.h"
#include "widgets/accessibility.h"
#include "widgets/busy_indicator.h"
#include "widgets/expandable_section.h"
#include "widgets/form_controls.h"
#include "widgets/platform_name.h"
#include "widgets/selectable_text.h"
#include "widgets/theme.h"

namespace qiv::app {

namespace {

constexpr int kSecretMaxLength = 1024;
constexpr int kBackupMaxLength = 4096;
constexpr int kColumnMaxWidth = 760;

const QString kPassphraseLabel = QStringLiteral("Recovery passphrase");
const QString kBackupPassphraseLabel = QStringLiteral("Backup passphrase (only for backup operations)");

const QString kIntro = widgets::kPlatformName + QStringLiteral(
                                           " escrow signer. Private keys stay on this computer. Public "
                                           "approvals and signatures are not proof of payment.");

}  // namespace

void ProductionReviewHome::buildPage() {
    auto* root = columnLayout(this, 0);

    auto* topBar = new QWidget(this);
    topBar->setObjectName(QStringLiteral("production-topbar"));
    topBar->setAttribute(Qt::WA_StyledBackground);
    auto* topLayout = new QHBoxLayout(topBar);
    topLayout->setContentsMargins(20, 10, 12, 10);
    auto* title = new QLabel(
        QStringLiteral("QIV Escrow · ") + QString::fromStdString(session_.settings().role), topBar);
    title->setObjectName(QStringLiteral("production-title"));
    title->setFont(widgets::headingFont(1.2));
    title->setAccessibleName(title->text());
    topLayout->addWidget(title);
    topLayout->addStretch(1);
    lockButton_ = widgets::makeButton(QStringLiteral("lock"), QStringLiteral("Lock"),
                                      widgets::Emphasis::subdued, topBar);
    lockButton_->setToolTip(QStringLiteral("Lock the signer and clear private fields"));
    connect(lockButton_, &QPushButton::clicked, this, &ProductionReviewHome::lock);
    topLayout->addWidget(lockButton_);
    root->addWidget(topBar);

    // Outside the scrolling page: in view wherever the page is scrolled.
    auto* notices = new QWidget(this);
    auto* noticeLayout = new QVBoxLayout(notices);
    noticeLayout->setContentsMargins(24, 8, 24, 0);
    idleWarning_ = widgets::makeText(QString(), notices);
    idleWarning_->setObjectName(QStringLiteral("production-idle-warning"));
    idleWarning_->setProperty("tone", QStringLiteral("problem"));
    idleWarning_->hide();
    noticeLayout->addWidget(idleWarning_);
    idleNote_ = widgets::makeText(kIdleLockedNote, notices, true);
    idleNote_->setObjectName(QStringLiteral("production-idle-note"));
    noticeLayout->addWidget(idleNote_);
    root->addWidget(notices);

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setObjectName(QStringLiteral("production-page"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("production-column"));
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 40);
    auto* column = new QWidget(page);
    column->setMaximumWidth(kColumnMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pageLayout->addStretch(0);
    pageLayout->addWidget(column, 1);
    pageLayout->addStretch(0);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);

    auto* layout = columnLayout(column, 14);
    buildHeader(layout, column);
    storageArea_ = new QWidget(column);
    storageLayout_ = columnLayout(storageArea_, 14);
    layout->addWidget(storageArea_);
    layout->addStretch(1);
}

void ProductionReviewHome::buildHeader(QVBoxLayout* layout, QWidget* column) {
    layout->addWidget(widgets::makeText(kIntro, column));
    auto* origin = widgets::makeText(QString::fromStdString(session_.settings().origin), column, true);
    origin->setObjectName(QStringLiteral("production-origin"));
    origin->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(origin);
    layout->addWidget(new FirstRunGuide(session_.settings(), column));

    progress_ = new widgets::BusyIndicator(column);
    progress_->setObjectName(QStringLiteral("production-progress"));
    progress_->setAccessibleName(QStringLiteral("Working"));
    layout->addWidget(progress_);

    message_ = widgets::makeText(QString(), column);
    message_->setObjectName(QStringLiteral("production-message"));
    widgets::markText(message_, widgets::kStatusText);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);
    frontNote_ = widgets::makeText(kFrontUnknownNote, column, true);
    frontNote_->setObjectName(QStringLiteral("production-front-note"));
    layout->addWidget(frontNote_);

    openButton_ = widgets::makeButton(QStringLiteral("open"), QStringLiteral("Open secure storage"),
                                      widgets::Emphasis::primary, column);
    connect(openButton_, &QPushButton::clicked, this, &ProductionReviewHome::open);
    layout->addWidget(openButton_);
}

void ProductionReviewHome::buildStorage() {
    storageBuilt_ = true;
    identityState_ = new IdentityState(storageArea_);
    storageLayout_->addWidget(identityState_);
    buildFields();

    identity_ = new IdentityControls(*repeat_, storageArea_);
    connect(identity_, &IdentityControls::unlockRequested, this, &ProductionReviewHome::unlock);
    connect(identity_, &IdentityControls::createRequested, this, &ProductionReviewHome::create);
    storageLayout_->addWidget(identity_);

    auto* recoveryHolder = new QWidget(storageArea_);
    recoverySlot_ = columnLayout(recoveryHolder, 0);
    storageLayout_->addWidget(recoveryHolder);
    // The backup is placed in the recovery section, made again with each
    // state of the identity.
    const Reveal reveal = [this](const std::vector<QWidget*>& widgets) { this->reveal(widgets); };
    backup_ = new BackupSection(*clipboardGuard_, environment_.dialogs, session_.settings().role,
                                environment_.today, reveal, this);
    connect(backup_, &BackupSection::changed, this, &ProductionReviewHome::refresh);
    backupFile_ = new BackupFileOpener(environment_.dialogs, this);
    connect(backupFile_, &BackupFileOpener::opened, this, &ProductionReviewHome::backupFileOpened);
    connect(backupFile_, &BackupFileOpener::failed, this, [this] {
        say(BackupFileOpener::kOpenFailed, true, Echo::recovery);
        refresh();
    });

    enrollmentButton_ =
        widgets::makeButton(QStringLiteral("enrollment"), QStringLiteral("Show public enrollment"),
                            widgets::Emphasis::subdued, storageArea_);
    connect(enrollmentButton_, &QPushButton::clicked, this, &ProductionReviewHome::showEnrollment);
    storageLayout_->addWidget(enrollmentButton_);
    buildPanels(reveal);
}

void ProductionReviewHome::buildFields() {
    // Fields live for the screen's life; the passphrase and backup fields are
    // placed by refresh().
    passphrase_ = new widgets::LineField(QStringLiteral("password"), kPassphraseLabel, kSecretMaxLength, true, this);
    repeat_ = new widgets::LineField(QStringLiteral("repeat"), QStringLiteral("Repeat recovery passphrase"),
                            kSecretMaxLength, true, this);
    backupField_ = new widgets::TextAreaField(QStringLiteral("backup"),
                                     QStringLiteral("Paste your saved encrypted recovery backup"), 4,
                                     kBackupMaxLength, this);
    // Any edit makes the field's text the user's own, not the file's.
    connect(backupField_->edit(), &QPlainTextEdit::textChanged, this, [this] { backupFromFile_ = false; });
    connect(passphrase_->edit(), &QLineEdit::returnPressed, this, &ProductionReviewHome::passphraseEntered);
}

void ProductionReviewHome::buildPanels(const Reveal& reveal) {
    transferPanel_ = new panels::ProductionTransferPanel(session_, files_, clock_, storageArea_);
    transferPanel_->followLeaving(*leaving_);
    storageLayout_->addWidget(transferPanel_);

    manual_ = new ManualRequestsSection(session_, marketKey_, clock_, storageArea_);
    contract_ = manual_->contract();
    followContract();
    storageLayout_->addWidget(manual_);

    result_ = new PublicResultArea(*clipboardGuard_, reveal, storageArea_);
    storageLayout_->addWidget(result_);

    publicIdentitySection_ =
        new widgets::ExpandableSection(QStringLiteral("production-public-identity"),
                                       QStringLiteral("My public identity"), QString(), false, storageArea_);
    publicKeyText_ = new widgets::SelectableText(QStringLiteral("production-public-key"),
                                                 QStringLiteral("My public key"), publicIdentitySection_);
    publicIdentitySection_->contentLayout()->addWidget(publicKeyText_);
    storageLayout_->addWidget(publicIdentitySection_);

    withdrawalSection_ = new widgets::ExpandableSection(QStringLiteral("production-withdraw"),
                                                        QStringLiteral("Withdraw to my wallet"), QString(),
                                                        false, storageArea_);
    withdrawalPanel_ = new panels::ProductionWithdrawalPanel(session_, clock_, withdrawalSection_);
    withdrawalSection_->contentLayout()->addWidget(withdrawalPanel_);
    // One clipboard guard for every copy button of the page: cleared on every lock.
    std::vector<panels::ManualReviewForm*> forms = manual_->forms();
    forms.push_back(withdrawalPanel_);
    for (panels::ManualReviewForm* form : forms) {
        form->setClipboardGuard(clipboardGuard_);
        // The page decides when the user left, for every panel on it.
        form->followLeaving(*leaving_);
    }
    storageLayout_->addWidget(withdrawalSection_);
}

void ProductionReviewHome::followContract() {
    connect(contract_, &panels::ProductionContractSection::statusChanged, this,
            [this](const QString& text, bool problem) {
                // An approval is repeated beside its result, a failure beside the buttons.
                say(text, problem, !problem && !publicResult_.isEmpty() ? Echo::result : Echo::contract);
                refresh();
            });
    connect(contract_, &panels::ProductionContractSection::resultChanged, this, [this](const QString& text) {
        publicResult_ = text;
        result_->clearFeedback();
        refresh();
    });
    connect(contract_, &panels::ProductionContractSection::acted, this,
            &ProductionReviewHome::revealContract);
}

void ProductionReviewHome::rebuildRecoverySection(bool ready, bool unlocked) {
    // The shared fields and the backup leave their places; the new section
    // and the identity controls take them again.
    passphrase_->setParent(this);
    backupField_->setParent(this);
    backup_->setParent(this);
    if (recovery_ != nullptr) {
        // The rest of the old section leaves the screen at once (so no control
        // is found twice) and is deleted once the event that led here, perhaps
        // a click on its own button, is done.
        recovery_->hide();
        recovery_->setParent(nullptr);
        recovery_->deleteLater();
    }
    recovery_ = new RecoverySection(ready, unlocked, ready ? passphrase_ : nullptr, *backup_, *backupField_,
                                    backupFile_->available(), storageArea_);
    if (!ready) identity_->placePassphrase(passphrase_);
    passphrase_->setLabel(ready ? kBackupPassphraseLabel : kPassphraseLabel);
    setShown(passphrase_, true);
    connect(recovery_, &RecoverySection::exportRequested, this, &ProductionReviewHome::exportBackup);
    connect(recovery_, &RecoverySection::recoverRequested, this, &ProductionReviewHome::recover);
    connect(recovery_, &RecoverySection::openFileRequested, backupFile_, &BackupFileOpener::open);
    recoverySlot_->addWidget(recovery_);
    setShown(recovery_, true);
    recoveryKey_ = std::make_pair(ready, unlocked);
}

}  // namespace qiv::app
