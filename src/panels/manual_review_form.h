// The common form of the manual reviews: public text fields, a clear button,
// a review button, the reviewed text with its confirmation box, a button
// that creates the public result through the session's signing entry point,
// and the result with its copy button.
//
// Rules the form keeps, whatever it reviews:
//   - review and signing need an unlocked identity with recovery verified;
//     the review button is enabled only then, the signing button only while
//     there is a review and the box is ticked as well;
//   - any edit of a field (typing, pasting, clearing; for forms that ask for
//     it, moving the cursor or the selection too) drops the review, the
//     confirmation and the result;
//   - signing reads the fields again at that moment (the review only gates
//     the button); afterwards the box is unticked and the review stays;
//   - a failed review or signing shows one fixed sentence, never the reason;
//     a failed signing drops the review;
//   - the application leaving the foreground, or a new lock generation of
//     the home screen, drops the review, the confirmation and the result;
//     the field texts stay until the form is cleared or destroyed.
// Everything is held in memory only.
//
// Above the reviewed text the form shows the request's figures (of the kind
// its description names)
// and, for a request with an approval window, how long is left, kept current
// while shown; a signing or review that fails once the window has closed
// says so beside its sentence. Copies go through the page's clipboard guard.
// With an accessible prefix, every control's accessible name carries it
// ("Payout: independently copied contract hash").
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panels/panel_support.h"
#include "protocol/json.h"
#include "protocol/production_contract.h"
#include "review/review_figures.h"
#include "widgets/clipboard_guard.h"
#include "widgets/leave_watcher.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qiv {
class ProductionIdentitySession;
}

namespace qiv::widgets {
class SelectableText;
}

namespace qiv::panels {

class ExpiryCountdown;
class QuotedBlock;

// One public text field: a one-line field, or a multi-line one of `lines`
// visible lines. Input beyond maxLength UTF-16 code units is not accepted.
struct ManualField {
    QString id;  // objectName
    QString label;
    int maxLength = 0;
    int lines = 1;
    QString initial;
};

// The words and identifiers of one form.
struct ManualFormDescription {
    QString id;  // the form's objectName
    QString heading;
    QString intro;
    std::vector<ManualField> fields;
    QString clearId, clearLabel;
    QString reviewId, reviewLabel;
    QString reviewedId, reviewedName;
    QString confirmId, confirmLabel;
    QString signId, signLabel;
    QString statusId;
    QString resultId, resultName, copyId, copyLabel;
    QString reviewFailed;
    QString signStopped;
    QString signedStatus;
    // A form inside the home screen reports its status and result through
    // the signals for the screen to show, keeps its status on edits, is
    // invalidated by the screen's own lock rather than by watching the
    // lifecycle, and also drops its review when the cursor or selection of a
    // field moves.
    bool partOfHome = false;
    // The panel's name in accessible names ("Payout"); empty: the labels alone.
    QString accessiblePrefix;
    // The kind of request whose figures are shown beside the review of the
    // last field, once the review has accepted it; none: no figures.
    std::optional<review::figures::RequestKind> figures;
};

class ManualReviewForm : public QWidget {
    Q_OBJECT
public:
    ~ManualReviewForm() override;

    // The home screen's lock counter: a value other than the one seen last
    // drops the review, the confirmation and the result. Also re-reads the
    // session's state for the buttons.
    void setLockGeneration(std::uint64_t generation);
    // While the home screen runs an identity action every control is disabled.
    void setBusy(bool busy);
    // Re-reads the session's state for the buttons.
    void refresh();

    // Drops the review, the confirmation and the result (and the status
    // line, for a form with its own); the fields keep their texts.
    void invalidate();
    // Empties every field, which invalidates through the field listeners.
    void clear();
    // The page's clipboard guard, through which the copy button copies; until
    // one is set the form keeps its own.
    void setClipboardGuard(widgets::ClipboardGuard* guard);
    // Leaves when `leader` (the page's watcher) reports leaving, instead of
    // deciding by itself. A form that is part of the home screen watches
    // nothing: nothing changes.
    void followLeaving(widgets::LeaveWatcher& leader);

    bool reviewed() const { return reviewText_.has_value(); }
    bool confirmed() const { return confirmed_; }
    const QString& resultText() const { return resultText_; }
    const QString& statusText() const { return statusText_; }
    QString fieldText(std::size_t index) const;
    // The controls that can take the keyboard focus, in screen order, for
    // the tab order of the page the form sits on.
    std::vector<QWidget*> focusChain() const;

signals:
    // The status sentence (empty: none) and whether it reports a problem.
    void statusChanged(const QString& text, bool problem);
    // The public result (empty: none).
    void resultChanged(const QString& text);

protected:
    ManualReviewForm(ProductionIdentitySession& session, ManualFormDescription description, Clock clock,
                     QWidget* parent);

    // The review text (the view as indentedForDisplay) of a fresh review of the fields at `nowMs`; throws
    // when the request does not check out.
    virtual std::string review(std::int64_t nowMs) const = 0;
    // The signing entry point's result for the fields at `nowMs`.
    virtual json::Value sign(bool confirmed, std::int64_t nowMs) const = 0;

    ProductionIdentitySession& session() const { return session_; }
    // A field's text as UTF-8, exactly as typed.
    std::string field(std::size_t index) const;
    // The identity public key while the identity is unlocked with recovery
    // verified; StateError otherwise.
    std::string readyPublicKey() const;

    void showEvent(QShowEvent* event) override;

private:
    struct Field;

    void inspect();
    void approve();
    void copy();
    void fieldEdited();
    void setStatus(const QString& text, bool problem);
    void setResult(const QString& text);
    bool ready() const;
    void build();
    void addField(const ManualField& described, QVBoxLayout* layout);
    // The status line, the reviewed text with its figures, the box and the
    // signing button.
    void buildReview(QVBoxLayout* layout);
    // The result with its copy button and the clipboard notice.
    void buildResult(QVBoxLayout* layout);
    // The request's figures and approval window, shown with a new review.
    void showFigures();
    // The approval window of the request in the last field, if it has one.
    std::optional<ChallengeWindow> requestWindow() const;
    QString accessibleName(const QString& label) const;

    ProductionIdentitySession& session_;
    const ManualFormDescription description_;
    const Clock clock_;
    widgets::LeaveWatcher* lifecycle_ = nullptr;

    std::optional<std::string> reviewText_;
    bool confirmed_ = false;
    QString resultText_;
    QString statusText_;
    bool busy_ = false;
    std::uint64_t lockGeneration_ = 0;
    QPointer<widgets::ClipboardGuard> clipboard_;
    ExpiryCountdown* countdown_ = nullptr;

    std::vector<Field> fields_;
    QPushButton* clearButton_ = nullptr;
    QPushButton* reviewButton_ = nullptr;
    StatusLine* status_ = nullptr;
    QLabel* expiredNote_ = nullptr;
    QuotedBlock* reviewedBlock_ = nullptr;
    widgets::SelectableText* reviewed_ = nullptr;
    QWidget* figures_ = nullptr;
    QVBoxLayout* figuresLayout_ = nullptr;
    QCheckBox* confirm_ = nullptr;
    QPushButton* signButton_ = nullptr;
    widgets::SelectableText* result_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QLabel* copyNotice_ = nullptr;
};

}  // namespace qiv::panels
