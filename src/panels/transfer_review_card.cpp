#include "panels/transfer_review_card.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>

#include "panels/expiry_countdown.h"
#include "panels/quoted_block.h"
#include "protocol/build_settings.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "review/display_json.h"
#include "review/display_text.h"
#include "review/figure_rows.h"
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

// Above the figures of a payout output to the user's own role.
const QString kOwnShare = QStringLiteral("Your share:");

QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

// A line of the card, `shown` already in its shown form (the display
// escapes applied): wrapped (inside a word if it must be), never cut off,
// selectable.
widgets::SelectableText* line(const QString& id, const QString& name, const std::string& shown, QWidget* parent) {
    auto* text =
        new widgets::SelectableText(id, QStringLiteral("Guided transfer: ") + name, parent, widgets::TextStyle::page);
    text->setText(qs(shown));
    return text;
}

std::string escaped(const std::string& text) { return review::displayText(text); }

// A text that the request supplies, already in its shown form, in a block
// of its own under `label`.
QuotedBlock* quote(const QString& id, const char* label, const std::string& shown, QWidget* parent) {
    auto* block = new QuotedBlock(id, QString::fromUtf8(label), QStringLiteral("Guided transfer"), QString(), parent);
    block->setText(qs(shown));
    return block;
}

// Lays out `row` as a row of the card: the document's line `documentLine` on
// the left and, beside it, a column for the figures that check it, headed
// "Your share:" for the user's own payout output. Returns the column's
// layout; the column is its parent widget.
QVBoxLayout* figureRow(const QString& id, QWidget* documentLine, bool ownShare, QWidget* row) {
    row->setObjectName(id + QStringLiteral("-row"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(16);
    documentLine->setParent(row);
    rowLayout->addWidget(documentLine, 1, Qt::AlignTop);
    auto* checks = new QWidget(row);
    checks->setObjectName(id + QStringLiteral("-figures"));
    if (ownShare) checks->setProperty("ownShare", true);
    auto* checksLayout = new QVBoxLayout(checks);
    checksLayout->setContentsMargins(0, 0, 0, 0);
    checksLayout->setSpacing(2);
    if (ownShare) {
        QLabel* share = widgets::makeText(kOwnShare, checks);
        share->setObjectName(id + QStringLiteral("-own-share"));
        QFont shareFont = share->font();
        shareFont.setWeight(QFont::DemiBold);
        share->setFont(shareFont);
        checksLayout->addWidget(share);
    }
    rowLayout->addWidget(checks, 1, Qt::AlignTop);
    return checksLayout;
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
    addFigures(transfer, settings.role);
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
    QLabel* code = widgets::makeText(QStringLiteral("Transfer code: ") + qs(transfer.code()), this);
    code->setObjectName(QStringLiteral("guided-code"));
    code->setAccessibleName(code->text());
    code->setFocusPolicy(Qt::StrongFocus);
    QFont codeFont = widgets::machineFont();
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
    widgets::SelectableText* action =
        line(QStringLiteral("guided-action"), QStringLiteral("action"), escaped(transfer.action()), this);
    action->setFont(widgets::headingFont(1.45));
    layout_->addWidget(action);
    const bool quoted = text::titleAndTermsQuoted(transfer);
    // The listing's texts in blocks of their own; a connect transfer's are the signer's.
    const auto listingText = [&](const QString& id, const char* label, const QString& name,
                                 const std::string& shown) -> QWidget* {
        if (quoted) return quote(id, label, shown, this);
        return line(id, name, shown, this);
    };
    layout_->addWidget(listingText(QStringLiteral("guided-title"), text::kListingTitleLabel,
                                   QStringLiteral("title"), text::shownTitle(transfer)));
    layout_->addWidget(
        line(QStringLiteral("guided-order"), QStringLiteral("order"), escaped("Order: " + transfer.orderId()), this));
    layout_->addWidget(
        line(QStringLiteral("guided-role"), QStringLiteral("role"), escaped("My role: " + settings.role), this));
    widgets::SelectableText* origin =
        line(QStringLiteral("guided-origin"), QStringLiteral("market origin"), escaped(settings.origin), this);
    origin->setProperty("muted", true);
    layout_->addWidget(origin);
    layout_->addWidget(listingText(QStringLiteral("guided-terms"), text::kListingTermsLabel,
                                   QStringLiteral("terms"), text::shownTerms(transfer)));
}

void TransferReviewCard::addFigures(const ProductionTransfer& transfer, const std::string& role) {
    // One row per line of the kind: the line as the document words it and,
    // beside it, the figures that check it; then the figures that check no
    // single line, and the consequence of approving.
    // Each amount and each of its figures is a stop of the Tab order, named
    // for what it is.
    const review::FigureTable table = review::figureRows(transfer, role);
    const auto tabStop = [this](QWidget* shown) {
        shown->setFocusPolicy(Qt::StrongFocus);
        amounts_.push_back(shown);
        return shown;
    };
    int figureIndex = 0;
    const auto figureText = [&](const review::figures::FigureLine& check, const QString& name, QWidget* parent) {
        widgets::SelectableText* figure =
            line(QStringLiteral("guided-figure-%1").arg(figureIndex++), name, escaped(check.text), parent);
        if (check.machine) figure->setFont(widgets::machineFont());
        tabStop(figure);
        return figure;
    };
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const review::FigureRow& row = table.rows[i];
        const QString id = QStringLiteral("guided-line-%1").arg(i);
        QWidget* documentLine =
            row.line.quotedAs != nullptr
                ? static_cast<QWidget*>(quote(id, row.line.quotedAs, row.line.text, this))
                : tabStop(line(id, QStringLiteral("amount %1 of %2").arg(i + 1).arg(table.rows.size()),
                               row.line.text, this));
        if (row.figures.empty()) {
            layout_->addWidget(documentLine);
            continue;
        }
        auto* rowWidget = new QWidget(this);
        QVBoxLayout* checksLayout = figureRow(id, documentLine, row.ownShare, rowWidget);
        const QString name = (row.ownShare ? QStringLiteral("your share, ") : QString()) +
                             QStringLiteral("figures to check amount %1 of %2").arg(i + 1).arg(table.rows.size());
        for (const review::figures::FigureLine& check : row.figures)
            checksLayout->addWidget(figureText(check, name, checksLayout->parentWidget()));
        layout_->addWidget(rowWidget);
    }
    for (const review::figures::FigureLine& check : table.totals)
        layout_->addWidget(figureText(check, QStringLiteral("figures of the totals"), this));
    widgets::SelectableText* consequence = line(QStringLiteral("guided-consequence"), QStringLiteral("consequence"),
                                            text::consequenceLine(transfer.kind()), this);
    consequence->setFont(widgets::headingFont(1.0));
    layout_->addWidget(consequence);
}

void TransferReviewCard::addTechnicalDetails(const ProductionTransfer& transfer) {
    auto* technical =
        new widgets::ExpandableSection(QStringLiteral("guided-technical-details"),
                                       QStringLiteral("Technical details"), QString(), false, this);
    technical->header()->setAccessibleName(QStringLiteral("Guided transfer: technical details"));
    auto* requestJson =
        new widgets::SelectableText(QStringLiteral("guided-request-json"),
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

    approveButton_ = widgets::makeButton(QStringLiteral("guided-approve"), qs(transfer.action()),
                                         widgets::Emphasis::primary, this);
    approveButton_->setObjectName(QStringLiteral("guided-approve"));
    connect(approveButton_, &QPushButton::clicked, this, &TransferReviewCard::approveRequested);
    layout_->addWidget(approveButton_, 0, Qt::AlignLeft);
}

}  // namespace qiv::panels
