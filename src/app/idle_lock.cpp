#include "app/idle_lock.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace qiv::app {

IdleLock::IdleLock(std::unique_ptr<widgets::Countdown> countdown, std::chrono::milliseconds after,
                   std::function<bool()> unlocked)
    : countdown_(std::move(countdown)), after_(after), unlocked_(std::move(unlocked)) {}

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
}

void IdleLock::arm() {
    armed_ = true;
    countdown_->start(after_, [this] {
        armed_ = false;
        emit expired();
    });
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
