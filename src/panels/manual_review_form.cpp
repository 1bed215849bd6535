#include "panels/manual_review_form.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <utility>

#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"
#include "widgets/theme.h"
#include "identity/production_session.h"
#include "protocol/errors.h"

namespace qiv::panels {

struct ManualReviewForm::Field {
    QLineEdit* line = nullptr;
    QPlainTextEdit* area = nullptr;

    QWidget* edit() const { return line != nullptr ? static_cast<QWidget*>(line) : area; }
    QString text() const { return line != nullptr ? line->text() : area->toPlainText(); }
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

}  // namespace

ManualReviewForm::ManualReviewForm(ProductionIdentitySession& session, ManualFormDescription description,
                                   Clock clock, QWidget* parent)
    : QWidget(parent), session_(session), description_(std::move(description)), clock_(std::move(clock)) {
    setObjectName(description_.id);
    build();
    if (!description_.partOfHome) {
        lifecycle_ = new LifecycleWatcher(this);
        connect(lifecycle_, &LifecycleWatcher::left, this, &ManualReviewForm::invalidate);
    }
    refresh();
}

ManualReviewForm::~ManualReviewForm() {
    // The public texts go with the form; nothing listens any more.
    for (const Field& field : fields_) {
        disconnect(field.edit(), nullptr, this, nullptr);
        field.clear();
    }
}

void ManualReviewForm::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(app::makeDivider(this));
    layout->addWidget(app::makeHeading(description_.heading, this));
    layout->addWidget(app::makeText(description_.intro, this, true));

    for (const ManualField& described : description_.fields) {
        Field field;
        if (described.lines == 1) {
            auto* control =
                new app::LineField(described.id, described.label, described.maxLength, false, this);
            field.line = control->edit();
            field.line->setFont(app::machineFont());
            field.line->setText(described.initial);
            connect(field.line, &QLineEdit::textChanged, this, &ManualReviewForm::fieldEdited);
            if (description_.partOfHome) {
                connect(field.line, &QLineEdit::cursorPositionChanged, this, &ManualReviewForm::fieldEdited);
                connect(field.line, &QLineEdit::selectionChanged, this, &ManualReviewForm::fieldEdited);
            }
            layout->addWidget(control);
        } else {
            auto* control = new app::TextAreaField(described.id, described.label, described.lines,
                                                   described.maxLength, this);
            field.area = control->edit();
            field.area->setPlainText(described.initial);
            connect(field.area, &QPlainTextEdit::textChanged, this, &ManualReviewForm::fieldEdited);
            if (description_.partOfHome) {
                connect(field.area, &QPlainTextEdit::cursorPositionChanged, this,
                        &ManualReviewForm::fieldEdited);
                connect(field.area, &QPlainTextEdit::selectionChanged, this, &ManualReviewForm::fieldEdited);
            }
            layout->addWidget(control);
        }
        // The shared field controls name their edits after the home screen;
        // the form's own identifier is the one to find it by.
        field.edit()->setObjectName(described.id);
        fields_.push_back(field);
    }

    clearButton_ =
        app::makeButton(description_.clearId, description_.clearLabel, app::Emphasis::subdued, this);
    clearButton_->setObjectName(description_.clearId);
    connect(clearButton_, &QPushButton::clicked, this, &ManualReviewForm::clear);
    layout->addWidget(clearButton_);

    reviewButton_ =
        app::makeButton(description_.reviewId, description_.reviewLabel, app::Emphasis::primary, this);
    reviewButton_->setObjectName(description_.reviewId);
    connect(reviewButton_, &QPushButton::clicked, this, &ManualReviewForm::inspect);
    layout->addWidget(reviewButton_);

    status_ = new StatusLine(description_.statusId, this);
    layout->addWidget(status_);

    reviewed_ = new app::SelectableText(description_.reviewedId, description_.reviewedName, this);
    layout->addWidget(reviewed_);
    confirm_ = new QCheckBox(description_.confirmLabel, this);
    confirm_->setObjectName(description_.confirmId);
    confirm_->setAccessibleName(description_.confirmLabel);
    connect(confirm_, &QCheckBox::toggled, this, [this](bool ticked) {
        confirmed_ = ticked;
        refresh();
    });
    layout->addWidget(confirm_);

    signButton_ = app::makeButton(description_.signId, description_.signLabel, app::Emphasis::primary, this);
    signButton_->setObjectName(description_.signId);
    connect(signButton_, &QPushButton::clicked, this, &ManualReviewForm::approve);
    layout->addWidget(signButton_);

    result_ = new app::SelectableText(description_.resultId, description_.resultName, this);
    layout->addWidget(result_);
    copyButton_ = app::makeButton(description_.copyId, description_.copyLabel, app::Emphasis::subdued, this);
    copyButton_->setObjectName(description_.copyId);
    connect(copyButton_, &QPushButton::clicked, this, &ManualReviewForm::copy);
    layout->addWidget(copyButton_);
}

void ManualReviewForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (lifecycle_ != nullptr) lifecycle_->attach();
}

// ---------------------------------------------------------------- state

void ManualReviewForm::setLockGeneration(std::uint64_t generation) {
    if (generation != lockGeneration_) {
        lockGeneration_ = generation;
        invalidate();
    }
    refresh();
}

void ManualReviewForm::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

void ManualReviewForm::invalidate() {
    reviewText_.reset();
    confirmed_ = false;
    setResult(QString());
    if (!description_.partOfHome) setStatus(QString(), false);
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
    for (const Field& field : fields_) chain.push_back(field.edit());
    chain.insert(chain.end(),
                 {clearButton_, reviewButton_, reviewed_, confirm_, signButton_, result_, copyButton_});
    return chain;
}

std::string ManualReviewForm::field(std::size_t index) const { return fieldText(index).toStdString(); }

bool ManualReviewForm::ready() const { return session_.unlocked() && session_.verified(); }

std::string ManualReviewForm::readyPublicKey() const {
    const std::optional<std::string> publicKey = session_.publicKey();
    if (!ready() || !publicKey) throw StateError(kNotReady);
    return *publicKey;
}

void ManualReviewForm::setStatus(const QString& text, bool problem) {
    statusText_ = text;
    if (!description_.partOfHome) status_->setStatus(text, problem);
    emit statusChanged(text, problem);
}

void ManualReviewForm::setResult(const QString& text) {
    resultText_ = text;
    emit resultChanged(text);
}

// ---------------------------------------------------------------- actions

void ManualReviewForm::inspect() {
    invalidate();
    setStatus(QString(), false);
    try {
        reviewText_ = review(clock_());
    } catch (...) {
        reviewText_.reset();
        setStatus(description_.reviewFailed, true);
    }
    refresh();
}

void ManualReviewForm::approve() {
    try {
        if (!reviewText_ || !confirmed_) throw StateError(kReviewRequired);
        const json::Value result = sign(confirmed_, clock_());
        setResult(QString::fromStdString(json::compact(result)));
        confirmed_ = false;
        setStatus(description_.signedStatus, false);
    } catch (...) {
        invalidate();
        setStatus(description_.signStopped, true);
    }
    refresh();
}

void ManualReviewForm::copy() {
    if (!resultText_.isEmpty()) QGuiApplication::clipboard()->setText(resultText_);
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

    reviewed_->setVisible(hasReview);
    reviewed_->setText(hasReview ? QString::fromStdString(*reviewText_) : QString());
    confirm_->setVisible(hasReview);
    confirm_->setEnabled(idle);
    if (confirm_->isChecked() != confirmed_) {
        const QSignalBlocker quiet(confirm_);
        confirm_->setChecked(confirmed_);
    }
    signButton_->setEnabled(canSign);

    result_->setVisible(showResult);
    result_->setText(showResult ? resultText_ : QString());
    copyButton_->setVisible(showResult);
    copyButton_->setEnabled(idle);
}

}  // namespace qiv::panels
