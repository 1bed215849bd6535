// What the review panels share: the clock the reviews are given, focus that
// stays put while a panel updates, and the status line with its tone.
#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace qiv::panels {

// The current time in whole milliseconds since the Unix epoch, read when an
// action runs. Tests hand in a fixed clock.
using Clock = std::function<std::int64_t()>;

// The system clock: microseconds since the epoch divided by 1000, rounded down.
std::int64_t systemMillis();

// Keeps the keyboard focus steady while a panel updates itself. A focused
// control that is hidden or disabled would hand the focus on along the chain,
// possibly into a field whose cursor then moves (which drops a review). When
// `leaves` says the update takes the focused control (a descendant of
// `owner`) away, the focus rests on the owner during the update and goes on
// to the first usable control that `next` names at the end of this object's
// life.
// Otherwise nothing moves.
class FocusParking {
public:
    using Controls = std::function<std::vector<QWidget*>()>;
    FocusParking(QWidget* owner, const std::function<bool(const QWidget* focused)>& leaves, Controls next);
    ~FocusParking();
    FocusParking(const FocusParking&) = delete;
    FocusParking& operator=(const FocusParking&) = delete;

private:
    QWidget* owner_;
    bool parked_ = false;
    Controls next_;
};

// One status line under a form: hidden while empty; a problem shows in the
// warning tone. A changed sentence is announced to assistive technology (a
// problem as an alert).
class StatusLine final : public QLabel {
    Q_OBJECT
public:
    StatusLine(const QString& identifier, QWidget* parent);
    void setStatus(const QString& text, bool problem);
    QString status() const { return text(); }
    bool problem() const { return problem_; }
    // A line that repeats another one's sentence elsewhere is not announced
    // a second time.
    void setAnnounced(bool announced) { announced_ = announced; }

private:
    bool problem_ = false;
    bool announced_ = true;
};

}  // namespace qiv::panels
