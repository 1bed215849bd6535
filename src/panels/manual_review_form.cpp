#include "panels/manual_review_form.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QVBoxLayout>
#include <utility>

#include "identity/production_session.h"
#include "panels/expiry_countdown.h"
#include "panels/quoted_block.h"
#include "protocol/errors.h"
#include "review/display_text.h"
#include "review/pasted_text.h"
#include "widgets/clipboard_guard.h"
#include "widgets/form_controls.h"
#include "widgets/page_view.h"
#include "widgets/selectable_text.h"
#include "widgets/theme.h"

namespace qiv::panels {

struct ManualReviewForm::Field {
    QLineEdit* line = nullptr;
    QPlainTextEdit* area = nullptr;

    QWidget* edit() const { return line != nullptr ? static_cast<QWidget*>(line) : area; }
    // The text as pasted: toPlainText() would turn U+00A0 into a space and
    // U+2028 into a line feed, so the form would judge other bytes than
    // vellum-cli and the guided transfer do.
    QString text() const {
        if (line != nullptr) return line->text();
        return QString::fromStdString(review::requestFieldText(area->document()->toRawText().toStdString()));
    }
    void clear() const {
        if (line != nullptr) {
            line->clear();
        } else {
            area->clear();
        }
    }
};

namespace {

constexpr const char* kNotReady = "Recovery required.";
constexpr const char* kReviewRequired = "Review required.";
constexpr const char* kReviewedLabel = "From the request, as received:";

// Every edit of `edit` calls `edited`; with `cursorToo`, so does moving its
// cursor or its selection.
template <class Edit, class Slot>
void dropReviewOnEdit(Edit* edit, ManualReviewForm* form, Slot edited, bool cursorToo) {
    QObject::connect(edit, &Edit::textChanged, form, edited);
    if (!cursorToo) return;
    QObject::connect(edit, &Edit::cursorPositionChanged, form, edited);
    QObject::connect(edit, &Edit::selectionChanged, form, edited);
}

}  // namespace

ManualReviewForm::ManualReviewForm(ProductionIdentitySession& session, ManualFormDescription description,
                                   Clock clock, QWidget* parent)
    : QWidget(parent), session_(session), description_(std::move(description)), clock_(std::move(clock)) {
    setObjectName(description_.id);
    countdown_ = new ExpiryCountdown(
        clock_, description_.reviewedId + QStringLiteral("-expiry-timer"),
        [this](const QString& line) { return accessibleName(line); }, this);
    build();
    if (!description_.partOfHome) {
        lifecycle_ = new widgets::LeaveWatcher(this);
        connect(lifecycle_, &widgets::LeaveWatcher::left, this, &ManualReviewForm::invalidate);
    }
    refresh();
}

ManualReviewForm::~ManualReviewForm() {
    // The public texts go with the form; nothing listens any more.
    for (const Field& field : fields_) {
        // Disconnecting has to come first: clearing a filled field emits textChanged, which would
        // run invalidate and send out signals from a form that is being destroyed.
        disconnect(field.edit(), nullptr, this, nullptr);
        field.clear();
    }
}

void ManualReviewForm::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(widgets::makeDivider(this));
    layout->addWidget(widgets::makeHeading(description_.heading, this));
    layout->addWidget(widgets::makeText(description_.intro, this, true));
    for (const ManualField& described : description_.fields) addField(described, layout);

    clearButton_ =
        widgets::makeButton(description_.clearId, description_.clearLabel, widgets::Emphasis::subdued, this);
    clearButton_->setObjectName(description_.clearId);
    connect(clearButton_, &QPushButton::clicked, this, &ManualReviewForm::clear);
    layout->addWidget(clearButton_);

    reviewButton_ = widgets::makeButton(description_.reviewId, description_.reviewLabel,
                                        widgets::Emphasis::primary, this);
    reviewButton_->setObjectName(description_.reviewId);
    connect(reviewButton_, &QPushButton::clicked, this, &ManualReviewForm::inspect);
    layout->addWidget(reviewButton_);

    buildReview(layout);
    buildResult(layout);
    for (QPushButton* button : {clearButton_, reviewButton_, signButton_, copyButton_}) {
        button->setAccessibleName(accessibleName(button->text()));
    }
}

void ManualReviewForm::addField(const ManualField& described, QVBoxLayout* layout) {
    Field field;
    if (described.lines == 1) {
        auto* control =
            new widgets::LineField(described.id, described.label, described.maxLength, false, this);
        field.line = control->edit();
        field.line->setFont(widgets::machineFont());
        field.line->setText(described.initial);
        dropReviewOnEdit(field.line, this, &ManualReviewForm::fieldEdited, description_.partOfHome);
        layout->addWidget(control);
    } else {
        auto* control = new widgets::TextAreaField(described.id, described.label, described.lines,
                                                   described.maxLength, this);
        field.area = control->edit();
        field.area->setPlainText(described.initial);
        dropReviewOnEdit(field.area, this, &ManualReviewForm::fieldEdited, description_.partOfHome);
        layout->addWidget(control);
    }
    // The shared field controls name their edits after the home screen;
    // the form's own identifier is the one to find it by.
    field.edit()->setObjectName(described.id);
    field.edit()->setAccessibleName(accessibleName(described.label));
    fields_.push_back(field);
}

void ManualReviewForm::buildReview(QVBoxLayout* layout) {
    status_ = new StatusLine(description_.statusId, this);
    status_->setAccessibleName(accessibleName(QStringLiteral("Status")));
    layout->addWidget(status_);
    expiredNote_ = widgets::makeText(QString::fromUtf8(review::figures::kExpiredNote), this);
    expiredNote_->setObjectName(description_.statusId + QStringLiteral("-expired"));
    expiredNote_->setVisible(false);
    layout->addWidget(expiredNote_);

    // The figures to check the document by come first, above it.
    figures_ = new QWidget(this);
    figures_->setObjectName(description_.reviewedId + QStringLiteral("-figures"));
    figuresLayout_ = new QVBoxLayout(figures_);
    figuresLayout_->setContentsMargins(0, 0, 0, 0);
    figuresLayout_->setSpacing(6);
    layout->addWidget(figures_);
    // The reviewed document holds the website's texts: set apart under a
    // label of its own, so none of them stands among the form's own lines.
    reviewedBlock_ = new QuotedBlock(description_.reviewedId, QString::fromUtf8(kReviewedLabel),
                                     description_.accessiblePrefix, QString(), this, true);
    reviewed_ = reviewedBlock_->text();
    reviewed_->setAccessibleName(accessibleName(description_.reviewedName));
    layout->addWidget(reviewedBlock_);
    confirm_ = new QCheckBox(description_.confirmLabel, this);
    confirm_->setObjectName(description_.confirmId);
    confirm_->setAccessibleName(accessibleName(description_.confirmLabel));
    connect(confirm_, &QCheckBox::toggled, this, [this](bool ticked) {
        confirmed_ = ticked;
        refresh();
    });
    layout->addWidget(confirm_);

    signButton_ =
        widgets::makeButton(description_.signId, description_.signLabel, widgets::Emphasis::primary, this);
    signButton_->setObjectName(description_.signId);
    connect(signButton_, &QPushButton::clicked, this, &ManualReviewForm::approve);
    layout->addWidget(signButton_);
}

void ManualReviewForm::buildResult(QVBoxLayout* layout) {
    result_ =
        new widgets::SelectableText(description_.resultId, accessibleName(description_.resultName), this);
    layout->addWidget(result_);
    copyButton_ =
        widgets::makeButton(description_.copyId, description_.copyLabel, widgets::Emphasis::subdued, this);
    copyButton_->setObjectName(description_.copyId);
    connect(copyButton_, &QPushButton::clicked, this, &ManualReviewForm::copy);
    layout->addWidget(copyButton_);
    copyNotice_ = widgets::makeText(widgets::ClipboardGuard::kNotice, this, true);
    copyNotice_->setObjectName(description_.copyId + QStringLiteral("-notice"));
    layout->addWidget(copyNotice_);
}

QString ManualReviewForm::accessibleName(const QString& label) const {
    if (description_.accessiblePrefix.isEmpty() || label.isEmpty()) return label;
    // "Payout: independently copied contract hash"; a leading acronym stays.
    QString name = label;
    // The second letter decides. "Clear fields" becomes "clear fields", while "ID number" stays
    // because "D" is not lower case. The size test protects at(1) for one-letter labels.
    if (name.size() > 1 && name.at(1).isLower()) name[0] = name.at(0).toLower();
    return description_.accessiblePrefix + QStringLiteral(": ") + name;
}

void ManualReviewForm::setClipboardGuard(widgets::ClipboardGuard* guard) { clipboard_ = guard; }

void ManualReviewForm::followLeaving(widgets::LeaveWatcher& leader) {
    if (lifecycle_ != nullptr) lifecycle_->follow(leader);
}

void ManualReviewForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (lifecycle_ != nullptr) lifecycle_->attach();
}

// ---------------------------------------------------------------- state

void ManualReviewForm::setLockGeneration(std::uint64_t generation) {
    // Setting the same number again keeps the review and its tick; only a changed one drops them.
    if (generation != lockGeneration_) {
        lockGeneration_ = generation;
        invalidate();
    }
    // Needed even when the number is unchanged: ready() asks the session directly, and its answer
    // may have changed in the meantime.
    refresh();
}

// Being busy only disables controls. Review, tick and result are kept and become usable again
// afterwards.
void ManualReviewForm::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

void ManualReviewForm::invalidate() {
    // The review must be gone before showFigures and refresh run, as both decide by reviewText_
    // what to show.
    reviewText_.reset();
    confirmed_ = false;
    setResult(QString());
    // On the home screen the last status message outlives the invalidation, so inspect clears it
    // explicitly.
    if (!description_.partOfHome) setStatus(QString(), false);
    showFigures();
    refresh();
}

void ManualReviewForm::clear() {
    for (const Field& field : fields_) field.clear();
    // Empty fields notify nothing when they were empty already.
    invalidate();
}

void ManualReviewForm::fieldEdited() { invalidate(); }

QString ManualReviewForm::fieldText(std::size_t index) const { return fields_.at(index).text(); }

std::vector<QWidget*> ManualReviewForm::focusChain() const {
    std::vector<QWidget*> chain;
    // The order follows the layout from top to bottom. Hidden and disabled controls are included
    // as well.
    for (const Field& field : fields_) chain.push_back(field.edit());
    chain.insert(chain.end(),
                 {clearButton_, reviewButton_, reviewed_, confirm_, signButton_, result_, copyButton_});
    return chain;
}

std::string ManualReviewForm::field(std::size_t index) const { return fieldText(index).toStdString(); }

bool ManualReviewForm::ready() const { return session_.unlocked() && session_.verified(); }

std::string ManualReviewForm::readyPublicKey() const {
    const std::optional<std::string> publicKey = session_.publicKey();
    // Covers a locked session, an unverified one and one without a key, so callers need no check
    // of their own.
    if (!ready() || !publicKey) throw StateError(kNotReady);
    return *publicKey;
}

void ManualReviewForm::setStatus(const QString& text, bool problem) {
    statusText_ = text;
    if (!description_.partOfHome) status_->setStatus(text, problem);
    // Each new status hides the expiry note. Code that wants the note must therefore show it after
    // calling setStatus, as inspect and approve do.
    expiredNote_->setVisible(false);
    emit statusChanged(text, problem);
}

std::optional<ChallengeWindow> ManualReviewForm::requestWindow() const {
    if (fields_.empty()) return std::nullopt;
    try {
        return review::figures::approvalWindow(json::parse(field(fields_.size() - 1)));
    } catch (...) {
        return std::nullopt;
    }
}

void ManualReviewForm::showFigures() {
    // The old lines go at once; new ones are made only for a review.
    while (QLayoutItem* item = figuresLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    countdown_->stop();
    if (!reviewText_) return;

    std::vector<review::figures::FigureLine> lines;
    std::optional<ChallengeWindow> window;
    try {
        const json::Value request = json::parse(field(fields_.size() - 1));
        if (description_.figures) lines = review::figures::requestLines(*description_.figures, request);
        window = review::figures::approvalWindow(request);
    } catch (...) {
        // A reviewed request has its figures; without them the review stands alone.
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto* line = new widgets::SelectableText(description_.reviewedId + QStringLiteral("-figure-%1").arg(i),
                                             accessibleName(QStringLiteral("Figure %1").arg(i + 1)), figures_,
                                             widgets::TextStyle::page);
        line->setText(QString::fromStdString(review::displayText(lines[i].text)));
        if (lines[i].machine) line->setFont(widgets::machineFont());
        figuresLayout_->addWidget(line);
    }
    if (window) {
        figuresLayout_->addWidget(
            countdown_->start(*window, description_.reviewedId + QStringLiteral("-expiry"), figures_));
    }
}

// Only stores and announces the text. The caller must run refresh afterwards for the result
// controls to follow.
void ManualReviewForm::setResult(const QString& text) {
    resultText_ = text;
    emit resultChanged(text);
}

// ---------------------------------------------------------------- actions

void ManualReviewForm::inspect() {
    invalidate();
    setStatus(QString(), false);
    const std::int64_t now = clock_();
    try {
        reviewText_ = review(now);
    } catch (...) {
        reviewText_.reset();
        const std::optional<ChallengeWindow> window = requestWindow();
        setStatus(description_.reviewFailed, true);
        expiredNote_->setVisible(window.has_value() && review::figures::expired(*window, now));
    }
    showFigures();
    refresh();
    if (!description_.partOfHome)
        widgets::revealInPage(reviewText_ ? static_cast<QWidget*>(reviewed_) : status_);
}

void ManualReviewForm::approve() {
    const std::int64_t now = clock_();
    try {
        if (!reviewText_ || !confirmed_) throw StateError(kReviewRequired);
        const json::Value result = sign(confirmed_, now);
        setResult(QString::fromStdString(json::compact(result)));
        confirmed_ = false;
        setStatus(description_.signedStatus, false);
    } catch (...) {
        const bool expired = countdown_->closed(now);
        invalidate();
        setStatus(description_.signStopped, true);
        expiredNote_->setVisible(expired);
    }
    refresh();
    if (!description_.partOfHome)
        widgets::revealInPage(status_, resultText_.isEmpty() ? nullptr : copyButton_);
}

void ManualReviewForm::copy() {
    if (resultText_.isEmpty()) return;
    if (clipboard_ == nullptr) clipboard_ = new widgets::ClipboardGuard(this);
    clipboard_->copy(resultText_);
}

void ManualReviewForm::refresh() {
    const bool isReady = ready();
    const bool idle = !busy_;
    const bool hasReview = reviewText_.has_value();
    const bool showResult = !description_.partOfHome && !resultText_.isEmpty();
    const bool canReview = idle && isReady;
    const bool canSign = idle && hasReview && confirmed_ && isReady;

    const FocusParking parking(
        this,
        [&](const QWidget* focused) {
            return busy_ || (focused == signButton_ && !canSign) ||
                   (focused == reviewButton_ && !canReview) || (focused == confirm_ && !hasReview) ||
                   (focused == reviewed_ && !hasReview) ||
                   ((focused == result_ || focused == copyButton_) && !showResult);
        },
        [this] {
            return std::vector<QWidget*>{confirm_, reviewButton_};
        });

    for (const Field& field : fields_) field.edit()->setEnabled(idle);
    clearButton_->setEnabled(idle);
    reviewButton_->setEnabled(canReview);

    reviewedBlock_->setVisible(hasReview);
    reviewed_->setText(hasReview ? QString::fromStdString(*reviewText_) : QString());
    figures_->setVisible(hasReview && figuresLayout_->count() > 0);
    // A control that is not shown cannot be pressed either, not even through
    // assistive technology.
    confirm_->setVisible(hasReview);
    confirm_->setEnabled(idle && hasReview);
    if (confirm_->isChecked() != confirmed_) {
        const QSignalBlocker quiet(confirm_);
        confirm_->setChecked(confirmed_);
    }
    signButton_->setEnabled(canSign);

    result_->setVisible(showResult);
    result_->setText(showResult ? resultText_ : QString());
    copyButton_->setVisible(showResult);
    copyButton_->setEnabled(idle && showResult);
    copyNotice_->setVisible(showResult);
}

}  // namespace qiv::panels
