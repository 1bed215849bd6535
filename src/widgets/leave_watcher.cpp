#include "widgets/leave_watcher.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <utility>

#include "widgets/foreground.h"

namespace qiv::widgets {

LeaveWatcher::LeaveWatcher(QWidget* owner, LeaveRule rule)
    : QObject(owner), owner_(owner), rule_(std::move(rule)) {
    if (!rule_.countdowns) rule_.countdowns = [] { return qtCountdown(); };
    if (!rule_.foregroundIsOurs) rule_.foregroundIsOurs = foregroundIsThisProgram;
    settle_ = rule_.countdowns();
    desk_ = rule_.desk;
}

void LeaveWatcher::attach() {
    if (attached_ || leader_) return;
    attached_ = true;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &LeaveWatcher::stateChanged);
    window_ = owner_->window();
    window_->installEventFilter(this);
    if (desk_) connect(desk_, &DeskEvents::deskLeft, this, &LeaveWatcher::leave);
}

void LeaveWatcher::follow(LeaveWatcher& leader) {
    if (&leader == this || leader_ == &leader) return;
    if (leader_) disconnect(leader_, nullptr, this, nullptr);
    settle_->stop();
    inactive_ = false;
    if (attached_) {
        disconnect(qGuiApp, nullptr, this, nullptr);
        if (window_) window_->removeEventFilter(this);
        if (desk_) disconnect(desk_, nullptr, this, nullptr);
        attached_ = false;
    }
    leader_ = &leader;
    connect(&leader, &LeaveWatcher::resumed, this, &LeaveWatcher::resumed);
    connect(&leader, &LeaveWatcher::left, this, &LeaveWatcher::left);
    connect(&leader, &LeaveWatcher::leftWithoutKnowingFront, this, &LeaveWatcher::leftWithoutKnowingFront);
}

void LeaveWatcher::stopWaiting() { settle_->stop(); }

void LeaveWatcher::stateChanged(Qt::ApplicationState state) {
    inactive_ = state == Qt::ApplicationInactive;
    switch (state) {
        case Qt::ApplicationActive:
            settle_->stop();
            emit resumed();
            return;
        case Qt::ApplicationInactive:
            // A dialog of ours or a window move may be all it is: look again
            // once the desktop settled.
            settle_->start(kSettle, [this] { settle(); });
            return;
        case Qt::ApplicationHidden:
        case Qt::ApplicationSuspended:
            leave();
            return;
    }
}

void LeaveWatcher::settle() {
    if (!inactive_) return;
    const std::optional<bool> ours = rule_.foregroundIsOurs();
    if (ours == true) {
        // Still ours (a dialog, a move): keep watching while inactive.
        settle_->start(kSettle, [this] { settle(); });
        return;
    }
    // Unknown is taken for another program: a dialog of ours locks too.
    leave();
    if (!ours) emit leftWithoutKnowingFront();
}

void LeaveWatcher::leave() {
    // A window minimised during the countdown would otherwise be reported again when the countdown
    // ends.
    settle_->stop();
    emit left();
}

bool LeaveWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        // The same event type also announces maximising and restoring, hence the second test.
        // Close is reported when it is requested, before the window itself handles it and even if
        // it then refuses. The event is only observed and goes on to the window.
        const bool minimised = event->type() == QEvent::WindowStateChange && window_->isMinimized();
        if (minimised || event->type() == QEvent::Close) leave();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qiv::widgets
