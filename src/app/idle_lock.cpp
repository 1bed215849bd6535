#include "app/idle_lock.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <utility>

namespace qiv::app {

IdleLock::IdleLock(std::unique_ptr<widgets::Countdown> countdown, std::chrono::milliseconds after,
                   std::chrono::seconds warnFor, std::function<bool()> unlocked)
    : countdown_(std::move(countdown)),
      after_(after),
      warnFor_(
          std::min<std::chrono::seconds>(warnFor, std::chrono::duration_cast<std::chrono::seconds>(after))),
      unlocked_(std::move(unlocked)) {}

IdleLock::~IdleLock() {
    countdown_->stop();
    qApp->removeEventFilter(this);
}

// One filter for the whole program: every keyboard and mouse input.
void IdleLock::watchInput() { qApp->installEventFilter(this); }

void IdleLock::follow(bool unlocked) {
    if (unlocked) {
        if (!armed_) arm();
    } else {
        stop();
    }
}

void IdleLock::stop() {
    countdown_->stop();
    armed_ = false;
    endWarning();
}

void IdleLock::arm() {
    armed_ = true;
    endWarning();
    countdown_->start(after_ - warnFor_, [this] { warn(warnFor_); });
}

void IdleLock::warn(std::chrono::seconds left) {
    if (left <= std::chrono::seconds::zero()) {
        armed_ = false;
        endWarning();
        emit expired();
        return;
    }
    warning_ = true;
    emit warning(static_cast<int>(left.count()));
    countdown_->start(std::chrono::seconds(1), [this, left] { warn(left - std::chrono::seconds(1)); });
}

void IdleLock::endWarning() {
    if (!warning_) return;
    warning_ = false;
    emit warningEnded();
}

bool IdleLock::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TabletPress:
            if (unlocked_()) arm();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qiv::app
