// The time left of a request's approval window, as every review shows it: a
// line ("This request expires in 14 min.") in the heading font, kept current
// once a second while shown and until the window has closed ("This request
// expired."). The line is made for one review and goes with it; the timer
// behind it lives as long as its owner, so a count that stops is seen to
// stop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "panels/panel_support.h"
#include "protocol/production_contract.h"

class QLabel;
class QTimer;
class QWidget;

namespace qiv::panels {

class ExpiryCountdown final : public QObject {
    Q_OBJECT
public:
    // `timerName` is the objectName of the timer; `accessibleName` makes the
    // line's accessible name from its text.
    ExpiryCountdown(Clock clock, const QString& timerName,
                    std::function<QString(const QString&)> accessibleName, QObject* parent);

    // A new line of `parent`, named `name`, that shows the time left of
    // `window` from now on. An earlier count ends.
    QLabel* start(const ChallengeWindow& window, const QString& name, QWidget* parent);
    // Ends the count: the window is forgotten and its line no longer changes.
    void stop();
    // Whether the window being counted had closed at `now` (false: none).
    bool closed(std::int64_t now) const;

signals:
    // The window being counted closed while its line was shown.
    void windowClosed();

private:
    void tick();

    const Clock clock_;
    const std::function<QString(const QString&)> accessibleName_;
    QTimer* timer_ = nullptr;
    std::optional<ChallengeWindow> window_;
    QPointer<QLabel> line_;
};

}  // namespace qiv::panels
