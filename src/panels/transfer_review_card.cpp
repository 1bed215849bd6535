#include "panels/transfer_review_card.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>

#include "panels/expiry_countdown.h"
#include "protocol/build_settings.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "review/display_json.h"
#include "review/display_text.h"
#include "review/review_figures.h"
#include "review/transfer_lines.h"
#include "transfer/production_transfer.h"
#include "widgets/expandable_section.h"
#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"
#include "widgets/theme.h"

namespace qiv::panels {
namespace {

namespace text = review::transfer_text;

const QString kCodeConfirm = QStringLiteral("This code matches the code on my signed-in order page.");
const QString kTermsConfirm =
    QStringLiteral("I checked the order, terms, recipients and amounts and approve this action.");

QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

// Text that holds what the request supplies: its layout controls shown as
// escapes, wrapped (inside a word if it must be), never cut off, selectable.
app::SelectableText* line(const QString& id, const QString& name, const std::string& content,
                          QWidget* parent) {
    auto* text =
        new app::SelectableText(id, QStringLiteral("Guided transfer: ") + name, parent, app::TextStyle::page);
    text->setText(qs(review::displayText(content)));
    return text;
}

}  // namespace

TransferReviewCard::TransferReviewCard(const ProductionTransfer& transfer, const BuildSettings& settings,
                                       const std::optional<ChallengeWindow>& window,
                                       ExpiryCountdown& countdown, QWidget* parent)
    : QFrame(parent) {
    setProperty("section", true);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(16, 14, 16, 16);
    layout_->setSpacing(8);
    addCode(transfer);
    addTerms(transfer, settings);
    addFigures(transfer);
    // How long the approval window has left, kept current while shown.
    if (window) layout_->addWidget(countdown.start(*window, QStringLiteral("guided-expiry"), this));
    addTechnicalDetails(transfer);
    addApproval(transfer);
}

std::vector<QWidget*> TransferReviewCard::focusChain() const {
    std::vector<QWidget*> chain{code_, codeBox_};
    chain.insert(chain.end(), amounts_.begin(), amounts_.end());
    chain.insert(chain.end(), {technicalHeader_, requestJson_, termsBox_, approveButton_});
    return chain;
}

void TransferReviewCard::addCode(const ProductionTransfer& transfer) {
    QLabel* code = app::makeText(QStringLiteral("Transfer code: ") + qs(transfer.code()), this);
    code->setObjectName(QStringLiteral("guided-code"));
    code->setAccessibleName(code->text());
    code->setFocusPolicy(Qt::StrongFocus);
    QFont codeFont = app::machineFont();
    codeFont.setPointSizeF(codeFont.pointSizeF() * 1.7);
    codeFont.setWeight(QFont::DemiBold);
    code->setFont(codeFont);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout_->addWidget(code);
    code_ = code;

    codeBox_ = new QCheckBox(kCodeConfirm, this);
    codeBox_->setObjectName(QStringLiteral("guided-code-confirm"));
    codeBox_->setAccessibleName(kCodeConfirm);
    connect(codeBox_, &QCheckBox::toggled, this, &TransferReviewCard::codeConfirmed);
    layout_->addWidget(codeBox_);
}

void TransferReviewCard::addTerms(const ProductionTransfer& transfer, const BuildSettings& settings) {
    app::SelectableText* action =
        line(QStringLiteral("guided-action"), QStringLiteral("action"), transfer.action(), this);
    action->setFont(app::headingFont(1.45));
    layout_->addWidget(action);
    layout_->addWidget(line(QStringLiteral("guided-title"), QStringLiteral("title"), text::shownTitle(transfer), this));
    layout_->addWidget(
        line(QStringLiteral("guided-order"), QStringLiteral("order"), "Order: " + transfer.orderId(), this));
    layout_->addWidget(
        line(QStringLiteral("guided-role"), QStringLiteral("role"), "My role: " + settings.role, this));
    app::SelectableText* origin =
        line(QStringLiteral("guided-origin"), QStringLiteral("market origin"), settings.origin, this);
    origin->setProperty("muted", true);
    layout_->addWidget(origin);
    layout_->addWidget(line(QStringLiteral("guided-terms"), QStringLiteral("terms"), text::shownTerms(transfer), this));
}

void TransferReviewCard::addFigures(const ProductionTransfer& transfer) {
    // The kind's amounts, the figures to check them by, then the consequence
    // of approving.
    const std::vector<std::string> details = text::detailLines(transfer);
    // Each amount is a stop of the Tab order, named for what it is.
    const auto addAmount = [this](app::SelectableText* amount) {
        amount->setFocusPolicy(Qt::StrongFocus);
        layout_->addWidget(amount);
        amounts_.push_back(amount);
    };
    const std::size_t amounts = details.size() - 1;
    for (std::size_t i = 0; i < amounts; ++i) {
        addAmount(line(QStringLiteral("guided-line-%1").arg(i),
                       QStringLiteral("amount %1 of %2").arg(i + 1).arg(amounts), details[i], this));
    }
    std::vector<review::figures::FigureLine> checks;
    try {
        checks = review::figures::transferLines(transfer);
    } catch (const FormatError&) {
        // A reviewed transfer has every figure; without them the fixed lines stand alone.
    }
    for (std::size_t i = 0; i < checks.size(); ++i) {
        app::SelectableText* figure =
            line(QStringLiteral("guided-figure-%1").arg(i),
                 QStringLiteral("figures to check, line %1 of %2").arg(i + 1).arg(checks.size()), checks[i].text,
                 this);
        if (checks[i].machine) figure->setFont(app::machineFont());
        addAmount(figure);
    }
    app::SelectableText* consequence =
        line(QStringLiteral("guided-consequence"), QStringLiteral("consequence"), details.back(), this);
    consequence->setFont(app::headingFont(1.0));
    layout_->addWidget(consequence);
}

void TransferReviewCard::addTechnicalDetails(const ProductionTransfer& transfer) {
    auto* technical = new app::ExpandableSection(QStringLiteral("guided-technical-details"),
                                                 QStringLiteral("Technical details"), QString(), false, this);
    technical->header()->setAccessibleName(QStringLiteral("Guided transfer: technical details"));
    auto* requestJson =
        new app::SelectableText(QStringLiteral("guided-request-json"),
                                QStringLiteral("Guided transfer: inner request JSON"), technical);
    requestJson->setText(qs(review::indentedForDisplay(transfer.request())));
    technical->contentLayout()->addWidget(requestJson);
    layout_->addWidget(technical);
    technicalHeader_ = technical->header();
    requestJson_ = requestJson;
}

void TransferReviewCard::addApproval(const ProductionTransfer& transfer) {
    termsBox_ = new QCheckBox(kTermsConfirm, this);
    termsBox_->setObjectName(QStringLiteral("guided-terms-confirm"));
    termsBox_->setAccessibleName(kTermsConfirm);
    connect(termsBox_, &QCheckBox::toggled, this, &TransferReviewCard::termsConfirmed);
    layout_->addWidget(termsBox_);

    approveButton_ = app::makeButton(QStringLiteral("guided-approve"), qs(transfer.action()),
                                     app::Emphasis::primary, this);
    approveButton_->setObjectName(QStringLiteral("guided-approve"));
    connect(approveButton_, &QPushButton::clicked, this, &TransferReviewCard::approveRequested);
    layout_->addWidget(approveButton_, 0, Qt::AlignLeft);
}

}  // namespace qiv::panels
