#include "panels/expiry_countdown.h"

#include <QLabel>
#include <QTimer>
#include <utility>

#include "review/review_figures.h"
#include "widgets/form_controls.h"
#include "widgets/theme.h"

namespace qiv::panels {
namespace {

constexpr int kTickMs = 1000;

}  // namespace

ExpiryCountdown::ExpiryCountdown(Clock clock, const QString& timerName,
                                 std::function<QString(const QString&)> accessibleName, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), accessibleName_(std::move(accessibleName)) {
    timer_ = new QTimer(this);
    timer_->setObjectName(timerName);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &ExpiryCountdown::tick);
}

QLabel* ExpiryCountdown::start(const ChallengeWindow& window, const QString& name, QWidget* parent) {
    stop();
    window_ = window;
    line_ = widgets::makeText(QString(), parent);
    line_->setObjectName(name);
    line_->setFont(widgets::headingFont(1.0));
    tick();
    return line_;
}

void ExpiryCountdown::stop() {
    timer_->stop();
    window_.reset();
    line_ = nullptr;
}

bool ExpiryCountdown::closed(std::int64_t now) const {
    return window_.has_value() && review::figures::expired(*window_, now);
}

void ExpiryCountdown::tick() {
    if (!window_ || line_ == nullptr) {
        timer_->stop();
        return;
    }
    const std::int64_t now = clock_();
    line_->setText(QString::fromStdString(review::figures::expiryLine(*window_, now)));
    line_->setAccessibleName(accessibleName_(line_->text()));
    if (review::figures::expired(*window_, now)) {
        const bool counting = timer_->isActive();
        timer_->stop();
        if (counting) emit windowClosed();
    } else if (!timer_->isActive()) {
        timer_->start();
    }
}

}  // namespace qiv::panels
