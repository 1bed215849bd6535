#include "panels/production_transfer_panel.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "identity/production_session.h"
#include "protocol/errors.h"
#include "review/display_json.h"
#include "review/display_text.h"
#include "review/review_figures.h"
#include "review/transfer_lines.h"
#include "transfer/desktop_public_files.h"
#include "transfer/public_transfer.h"
#include "widgets/expandable_section.h"
#include "widgets/form_controls.h"
#include "widgets/page_view.h"
#include "widgets/selectable_text.h"
#include "widgets/theme.h"

namespace qiv::panels {
namespace {

namespace text = review::transfer_text;

const QString kHeading = QStringLiteral("Review an order from the website");
const QString kIntro = QStringLiteral(
    "On your signed-in order page, download the current Windows signer request. Open that file below, unlock "
    "and verify recovery, then review the matching code and terms. Return your approval to the website to "
    "save it.");
const QString kCodeConfirm = QStringLiteral("This code matches the code on my signed-in order page.");
const QString kTermsConfirm =
    QStringLiteral("I checked the order, terms, recipients and amounts and approve this action.");

constexpr const char* kRecoveryRequired = "Recovery required";
constexpr const char* kReviewRequired = "Review required";
constexpr int kExpiryTickMs = 1000;

QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

// Text that holds what the request supplies: its controls and invisible
// characters shown as escapes (the callers' displayText), wrapped (inside a word if it must be), never cut
// off, selectable.
app::SelectableText* line(const QString& id, const QString& name, const std::string& content,
                          QWidget* parent) {
    auto* text =
        new app::SelectableText(id, QStringLiteral("Guided transfer: ") + name, parent, app::TextStyle::page);
    text->setText(qs(review::displayText(content)));
    return text;
}

}  // namespace

ProductionTransferPanel::ProductionTransferPanel(ProductionIdentitySession& session,
                                                 DesktopPublicFiles& files, Clock clock, QWidget* parent)
    : QWidget(parent), session_(session), files_(files), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("guided-transfer-panel"));
    expiryTimer_ = new QTimer(this);
    expiryTimer_->setObjectName(QStringLiteral("guided-expiry-timer"));
    expiryTimer_->setInterval(kExpiryTickMs);
    connect(expiryTimer_, &QTimer::timeout, this, &ProductionTransferPanel::updateExpiry);
    build();
    lifecycle_ = new app::LeaveWatcher(this);
    connect(lifecycle_, &app::LeaveWatcher::resumed, this, &ProductionTransferPanel::incoming);
    connect(lifecycle_, &app::LeaveWatcher::left, this, &ProductionTransferPanel::invalidate);
    refresh();
}

ProductionTransferPanel::~ProductionTransferPanel() = default;

void ProductionTransferPanel::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(app::makeDivider(this));
    layout->addWidget(app::makeHeading(kHeading, this));
    layout->addWidget(app::makeText(kIntro, this, true));

    openButton_ =
        app::makeButton(QStringLiteral("guided-open"), QStringLiteral("Open order request from website"),
                        app::Emphasis::primary, this);
    openButton_->setObjectName(QStringLiteral("guided-open"));
    connect(openButton_, &QPushButton::clicked, this, &ProductionTransferPanel::open);
    layout->addWidget(openButton_);

    hint_ = app::makeText(kHint, this, true);
    hint_->setObjectName(QStringLiteral("guided-hint"));
    layout->addWidget(hint_);

    reviewButton_ = app::makeButton(QStringLiteral("guided-review"), QStringLiteral("Review imported order"),
                                    app::Emphasis::primary, this);
    reviewButton_->setObjectName(QStringLiteral("guided-review"));
    connect(reviewButton_, &QPushButton::clicked, this, &ProductionTransferPanel::inspect);
    layout->addWidget(reviewButton_);

    statusLine_ = new StatusLine(QStringLiteral("guided-status"), this);
    layout->addWidget(statusLine_);
    expiredNote_ = app::makeText(qs(review::figures::kExpiredNote), this);
    expiredNote_->setObjectName(QStringLiteral("guided-expired-note"));
    expiredNote_->setVisible(false);
    layout->addWidget(expiredNote_);

    review_ = new QWidget(this);
    review_->setObjectName(QStringLiteral("guided-review-area"));
    reviewLayout_ = new QVBoxLayout(review_);
    reviewLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(review_);

    // The approval's way back, with its sentence above it where the eye is.
    approvalRow_ = new QWidget(this);
    auto* area = new QVBoxLayout(approvalRow_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(8);
    approvalStatus_ = new StatusLine(QStringLiteral("guided-approval-status"), approvalRow_);
    approvalStatus_->setAnnounced(false);  // the status line above says it already
    area->addWidget(approvalStatus_);
    auto* buttons = new QWidget(approvalRow_);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    area->addWidget(buttons);
    returnButton_ =
        app::makeButton(QStringLiteral("guided-return"), QStringLiteral("Return approval to website"),
                        app::Emphasis::primary, approvalRow_);
    returnButton_->setObjectName(QStringLiteral("guided-return"));
    connect(returnButton_, &QPushButton::clicked, this, &ProductionTransferPanel::returnApproval);
    saveButton_ = app::makeButton(QStringLiteral("guided-save"), QStringLiteral("Save approval file instead"),
                                  app::Emphasis::subdued, approvalRow_);
    saveButton_->setObjectName(QStringLiteral("guided-save"));
    connect(saveButton_, &QPushButton::clicked, this, &ProductionTransferPanel::save);
    row->addWidget(returnButton_);
    row->addWidget(saveButton_);
    row->addStretch(1);
    layout->addWidget(approvalRow_);
}

void ProductionTransferPanel::showTransfer() {
    if (reviewContent_ != nullptr) {
        // Gone from the screen at once, deleted once the current event is done.
        reviewContent_->hide();
        reviewContent_->setParent(nullptr);
        reviewContent_->deleteLater();
        reviewContent_ = nullptr;
        code_ = nullptr;
        expiry_ = nullptr;
        technicalHeader_ = nullptr;
        requestJson_ = nullptr;
        codeBox_ = nullptr;
        termsBox_ = nullptr;
        approveButton_ = nullptr;
    }
    expiryTimer_->stop();
    window_.reset();
    if (!transfer_) return;
    const ProductionTransfer& transfer = *transfer_;
    const BuildSettings& settings = session_.settings();

    // One card holds everything the user compares, reads and confirms.
    auto* card = new QFrame(review_);
    card->setProperty("section", true);
    reviewContent_ = card;
    auto* layout = new QVBoxLayout(reviewContent_);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(8);

    QLabel* code = app::makeText(QStringLiteral("Transfer code: ") + qs(transfer.code()), reviewContent_);
    code->setObjectName(QStringLiteral("guided-code"));
    code->setAccessibleName(code->text());
    code->setFocusPolicy(Qt::StrongFocus);
    QFont codeFont = app::machineFont();
    codeFont.setPointSizeF(codeFont.pointSizeF() * 1.7);
    codeFont.setWeight(QFont::DemiBold);
    code->setFont(codeFont);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(code);

    codeBox_ = new QCheckBox(kCodeConfirm, reviewContent_);
    codeBox_->setObjectName(QStringLiteral("guided-code-confirm"));
    codeBox_->setAccessibleName(kCodeConfirm);
    connect(codeBox_, &QCheckBox::toggled, this, &ProductionTransferPanel::setCodeConfirmed);
    layout->addWidget(codeBox_);

    app::SelectableText* action =
        line(QStringLiteral("guided-action"), QStringLiteral("action"), transfer.action(), reviewContent_);
    action->setFont(app::headingFont(1.45));
    layout->addWidget(action);
    layout->addWidget(line(QStringLiteral("guided-title"), QStringLiteral("title"),
                           text::shownTitle(transfer), reviewContent_));
    layout->addWidget(line(QStringLiteral("guided-order"), QStringLiteral("order"),
                           "Order: " + transfer.orderId(), reviewContent_));
    layout->addWidget(line(QStringLiteral("guided-role"), QStringLiteral("role"), "My role: " + settings.role,
                           reviewContent_));
    app::SelectableText* origin = line(QStringLiteral("guided-origin"), QStringLiteral("market origin"),
                                       settings.origin, reviewContent_);
    origin->setProperty("muted", true);
    layout->addWidget(origin);
    layout->addWidget(line(QStringLiteral("guided-terms"), QStringLiteral("terms"),
                           text::shownTerms(transfer), reviewContent_));

    // The kind's amounts, the figures to check them by, then the consequence
    // of approving.
    const std::vector<std::string> details = text::detailLines(transfer);
    for (std::size_t i = 0; i + 1 < details.size(); ++i) {
        layout->addWidget(line(QStringLiteral("guided-line-%1").arg(i), QStringLiteral("line %1").arg(i + 1),
                               details[i], reviewContent_));
    }
    std::vector<review::figures::FigureLine> checks;
    try {
        checks = review::figures::transferLines(transfer);
    } catch (const FormatError&) {
        // A reviewed transfer has every figure; without them the fixed lines stand alone.
    }
    for (std::size_t i = 0; i < checks.size(); ++i) {
        app::SelectableText* figure =
            line(QStringLiteral("guided-figure-%1").arg(i), QStringLiteral("figure %1").arg(i + 1),
                 checks[i].text, reviewContent_);
        if (checks[i].machine) figure->setFont(app::machineFont());
        layout->addWidget(figure);
    }
    app::SelectableText* consequence = line(QStringLiteral("guided-consequence"),
                                            QStringLiteral("consequence"), details.back(), reviewContent_);
    consequence->setFont(app::headingFont(1.0));
    layout->addWidget(consequence);

    // How long the approval window has left, kept current while shown.
    try {
        window_ = review::figures::approvalWindow(transfer.request());
    } catch (const FormatError&) {
        window_.reset();
    }
    if (window_) {
        expiry_ = app::makeText(QString(), reviewContent_);
        expiry_->setObjectName(QStringLiteral("guided-expiry"));
        expiry_->setFont(app::headingFont(1.0));
        layout->addWidget(expiry_);
        updateExpiry();
    }

    auto* technical =
        new app::ExpandableSection(QStringLiteral("guided-technical-details"),
                                   QStringLiteral("Technical details"), QString(), false, reviewContent_);
    technical->header()->setAccessibleName(QStringLiteral("Guided transfer: technical details"));
    auto* requestJson =
        new app::SelectableText(QStringLiteral("guided-request-json"),
                                QStringLiteral("Guided transfer: inner request JSON"), technical);
    requestJson->setText(qs(review::indentedForDisplay(transfer.request())));
    technical->contentLayout()->addWidget(requestJson);
    layout->addWidget(technical);

    termsBox_ = new QCheckBox(kTermsConfirm, reviewContent_);
    termsBox_->setObjectName(QStringLiteral("guided-terms-confirm"));
    termsBox_->setAccessibleName(kTermsConfirm);
    connect(termsBox_, &QCheckBox::toggled, this, &ProductionTransferPanel::setTermsConfirmed);
    layout->addWidget(termsBox_);

    approveButton_ = app::makeButton(QStringLiteral("guided-approve"), qs(transfer.action()),
                                     app::Emphasis::primary, reviewContent_);
    approveButton_->setObjectName(QStringLiteral("guided-approve"));
    connect(approveButton_, &QPushButton::clicked, this, &ProductionTransferPanel::approve);
    layout->addWidget(approveButton_, 0, Qt::AlignLeft);

    reviewLayout_->addWidget(reviewContent_);

    code_ = code;
    technicalHeader_ = technical->header();
    requestJson_ = requestJson;
    // Made after the rest of the panel, the new controls still take their
    // place in the tab order.
    const std::vector<QWidget*> chain = focusChain();
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

std::vector<QWidget*> ProductionTransferPanel::focusChain() const {
    std::vector<QWidget*> chain{openButton_, reviewButton_};
    if (reviewContent_ != nullptr) {
        chain.insert(chain.end(), {code_, codeBox_, technicalHeader_, requestJson_, termsBox_,
                                   static_cast<QWidget*>(approveButton_)});
    }
    chain.insert(chain.end(), {returnButton_, saveButton_});
    return chain;
}

void ProductionTransferPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    lifecycle_->attach();
    incoming();
}

// ---------------------------------------------------------------- state

void ProductionTransferPanel::followLeaving(app::LeaveWatcher& leader) { lifecycle_->follow(leader); }

bool ProductionTransferPanel::ready() const { return session_.unlocked() && session_.verified(); }

void ProductionTransferPanel::setLockGeneration(std::uint64_t generation) {
    if (generation != lockGeneration_) {
        lockGeneration_ = generation;
        invalidate();
    }
    refresh();
}

bool ProductionTransferPanel::drop() {
    const bool had = transfer_.has_value();
    if (had) ++transferSerial_;
    transfer_.reset();
    approvalText_.reset();
    codeConfirmed_ = false;
    termsConfirmed_ = false;
    return had;
}

void ProductionTransferPanel::invalidate() {
    // A sentence about the dropped review or approval no longer holds.
    if (drop()) showStateSentence();
    refresh();
}

void ProductionTransferPanel::setCodeConfirmed(bool confirmed) {
    const bool hadApproval = approvalText_.has_value();
    codeConfirmed_ = confirmed;
    termsConfirmed_ = false;
    approvalText_.reset();
    if (hadApproval) showStateSentence();
    refresh();
}

void ProductionTransferPanel::setTermsConfirmed(bool confirmed) {
    if (!codeConfirmed_) confirmed = false;
    termsConfirmed_ = confirmed;
    refresh();
}

void ProductionTransferPanel::setStatus(const QString& text, bool problem, bool expired) {
    status_ = text;
    statusIsState_ = false;
    readyAtStatus_ = ready();
    statusLine_->setStatus(text, problem);
    expiredNote_->setVisible(expired);
}

void ProductionTransferPanel::showStateSentence() {
    QString sentence;
    if (transfer_) {
        sentence = qs(text::reviewedStatus(session_.settings().origin));
    } else if (requestText_) {
        sentence = ready() ? kRequestLoadedReady : qs(text::kRequestLoaded);
    }
    setStatus(sentence, false);
    statusIsState_ = true;
}

bool ProductionTransferPanel::windowClosed() const {
    return window_.has_value() && review::figures::expired(*window_, clock_());
}

void ProductionTransferPanel::updateExpiry() {
    if (!window_ || expiry_ == nullptr) {
        expiryTimer_->stop();
        return;
    }
    const std::int64_t now = clock_();
    expiry_->setText(qs(review::figures::expiryLine(*window_, now)));
    expiry_->setAccessibleName(expiry_->text());
    if (review::figures::expired(*window_, now)) {
        expiryTimer_->stop();
    } else if (!expiryTimer_->isActive()) {
        expiryTimer_->start();
    }
}

void ProductionTransferPanel::showFeedback(QWidget* result) {
    if (approvalText_) {
        app::revealInPage(approvalStatus_, approvalRow_);
    } else {
        app::revealInPage(statusLine_, result);
    }
}

void ProductionTransferPanel::refresh() {
    // A state sentence follows the state; an action's sentence gives way to
    // it once the identity is no longer as it was then.
    if (statusIsState_ || (!status_.isEmpty() && readyAtStatus_ != ready())) showStateSentence();

    const bool hasRequest = requestText_.has_value();
    const bool hasTransfer = transfer_.has_value();
    const bool hasApproval = approvalText_.has_value();
    const bool isReady = ready();
    const bool rebuild = shownSerial_ != transferSerial_;
    const bool canReview = hasRequest && !hasTransfer && isReady;
    const bool canApprove = !hasApproval && codeConfirmed_ && termsConfirmed_;

    const FocusParking parking(
        this,
        [&](const QWidget* focused) {
            const bool inReview = reviewContent_ != nullptr && reviewContent_->isAncestorOf(focused);
            return (focused == openButton_ && opening_) || (focused == reviewButton_ && !canReview) ||
                   (inReview && (rebuild || !hasTransfer)) || (focused == approveButton_ && !canApprove) ||
                   (focused == termsBox_ && !codeConfirmed_) ||
                   (approvalRow_->isAncestorOf(focused) && !hasApproval);
        },
        [this] {
            return std::vector<QWidget*>{returnButton_, approveButton_, codeBox_, reviewButton_, openButton_};
        });

    if (rebuild) {
        shownSerial_ = transferSerial_;
        showTransfer();
    }
    openButton_->setEnabled(!opening_);
    hint_->setVisible(hasRequest && !hasTransfer && !isReady);
    // A control that is not shown cannot be pressed either, not even
    // through assistive technology.
    reviewButton_->setVisible(hasRequest && !hasTransfer);
    reviewButton_->setEnabled(canReview);

    review_->setVisible(hasTransfer);
    if (hasTransfer && reviewContent_ != nullptr) {
        const auto setBox = [](QCheckBox* box, bool ticked) {
            if (box->isChecked() == ticked) return;
            const QSignalBlocker quiet(box);
            box->setChecked(ticked);
        };
        setBox(codeBox_, codeConfirmed_);
        setBox(termsBox_, termsConfirmed_);
        termsBox_->setEnabled(codeConfirmed_);
        approveButton_->setVisible(!hasApproval);
        approveButton_->setEnabled(!hasApproval && codeConfirmed_ && termsConfirmed_);
    }
    approvalRow_->setVisible(hasApproval);
    approvalStatus_->setStatus(hasApproval ? status_ : QString(), statusLine_->problem());
    returnButton_->setEnabled(hasApproval);
    saveButton_->setEnabled(hasApproval);
}

// ---------------------------------------------------------------- actions

void ProductionTransferPanel::incoming() {
    // The desktop service never holds an incoming request; the answer and
    // any failure change nothing.
    files_.invokeMethod("takeIncoming", json::Value(), [](json::Value, std::exception_ptr) {});
}

void ProductionTransferPanel::open() {
    drop();
    requestText_.reset();
    setStatus(QString(), false);
    opening_ = true;
    refresh();
    const QPointer<ProductionTransferPanel> self(this);
    files_.invokeMethod("open", json::Value(), [self](json::Value answer, std::exception_ptr failure) {
        if (!self) return;
        if (failure || !(answer.isNull() || answer.isString())) {
            self->setStatus(qs(text::kOpenFailed), true);
        } else if (answer.isNull()) {
            self->requestText_.reset();
            self->setStatus(qs(text::kNoFileSelected), false);
        } else {
            self->requestText_ = answer.asString();
            self->showStateSentence();
        }
        self->opening_ = false;
        self->refresh();
        // The dialog is gone: the focus goes back where the user was, or on
        // to the review when a request came in and can be reviewed.
        QWidget* next = self->reviewButton_->isEnabled() ? self->reviewButton_ : self->openButton_;
        app::returnFocusTo(next);
        self->showFeedback(next);
    });
}

void ProductionTransferPanel::inspect() {
    drop();
    try {
        if (!ready()) throw StateError(kRecoveryRequired);
        if (!requestText_) throw StateError(kReviewRequired);
        transfer_ = ProductionTransfer::parse(*requestText_, session_, clock_());
        ++transferSerial_;
        showStateSentence();
    } catch (...) {
        if (transfer_) ++transferSerial_;
        transfer_.reset();
        // Read the request's window for the note; nothing else of it is used.
        bool expired = false;
        try {
            if (requestText_) {
                const json::Value envelope = json::parse(*requestText_);
                const json::Value* request = envelope.isObject() ? envelope.find("request") : nullptr;
                const std::optional<ChallengeWindow> window =
                    request != nullptr ? review::figures::approvalWindow(*request) : std::nullopt;
                expired = window.has_value() && review::figures::expired(*window, clock_());
            }
        } catch (...) {
        }
        setStatus(qs(text::kReviewFailed), true, expired);
    }
    refresh();
    showFeedback(transfer_ ? static_cast<QWidget*>(codeBox_) : reviewButton_);
}

void ProductionTransferPanel::approve() {
    try {
        if (!transfer_ || !codeConfirmed_ || !termsConfirmed_ || !ready()) throw StateError(kReviewRequired);
        const json::Value approval = transfer_->approve(session_, clock_());
        approvalText_ = json::compact(approval);
        termsConfirmed_ = false;
        setStatus(qs(text::kApprovalCreated), false);
    } catch (...) {
        const bool expired = windowClosed();
        drop();
        setStatus(qs(text::kApprovalStopped), true, expired);
    }
    refresh();
    showFeedback(reviewButton_);
}

void ProductionTransferPanel::save() {
    if (!approvalText_) return;
    const json::Value arguments(json::Object{{"content", json::Value(*approvalText_)}});
    const QPointer<ProductionTransferPanel> self(this);
    files_.invokeMethod("save", arguments, [self](json::Value answer, std::exception_ptr failure) {
        if (!self) return;
        if (failure) {
            self->setStatus(qs(text::kSaveFailed), true);
        } else if (answer.isBool() && answer.asBool()) {
            self->setStatus(qs(text::kSaved), false);
        } else {
            self->setStatus(qs(text::kSaveCancelled), false);
        }
        self->refresh();
        app::returnFocusTo(self->saveButton_);
        self->showFeedback(self->openButton_);
    });
}

void ProductionTransferPanel::returnApproval() {
    if (!approvalText_ || !transfer_) return;
    const QPointer<ProductionTransferPanel> self(this);
    const auto failed = [self] {
        if (!self) return;
        self->setStatus(qs(text::kReturnFailed), true);
        self->refresh();
        self->showFeedback(self->openButton_);
    };
    std::string envelope;
    try {
        envelope = json::compact(json::Value(json::Object{
            {"schema", json::Value(DesktopPublicTransfer::kReturnSchema)},
            {"result", json::parse(*approvalText_)},
            {DesktopPublicTransfer::returnIdKey(session_.settings()), transfer_->partyId()},
        }));
    } catch (...) {
        failed();
        return;
    }
    const json::Value arguments(json::Object{{"content", json::Value(envelope)}});
    files_.invokeMethod("returnApproval", arguments, [failed](json::Value, std::exception_ptr failure) {
        // Success changes nothing here: the browser shows the market's page.
        if (failure) failed();
    });
}

}  // namespace qiv::panels
