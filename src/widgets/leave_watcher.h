// When the user has left the program, as every screen that drops private
// state on leaving decides it: another application becoming active, the
// window being minimised or closing, the application being hidden or
// suspended, and the desk being left (DeskEvents: screen lock, sleep, user
// switch, remote disconnect, screen saver).
//
// The toolkit reports the application inactive whenever no toolkit window of
// its own has the focus: on some desktops also while the focus passes to or
// from one of the program's dialogs, and while the window manager moves or
// resizes the window. So an inactive application is not taken for leaving at once:
// after kSettle the watcher asks whether a window of this program is still
// the one in front, and asks again every kSettle while the application stays
// inactive; only once another program is in front does it report leaving.
// Where the desktop cannot tell which window is in front, an inactive
// application leaves after the settling all the same, and the watcher says
// so with leftWithoutKnowingFront(). Hidden, suspended, minimised, closing and
// the desk being left leave at once.
//
// One watcher decides for a whole page: a screen placed on a page that has
// one follows the page's (follow()), so the page and its panels leave at the
// same moment for the same reason.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "widgets/countdown.h"
#include "widgets/desk_events.h"

class QWidget;

namespace qiv::widgets {

// What the decision waits with and asks; both replaceable for tests.
struct LeaveRule {
    // Default: a QTimer.
    CountdownFactory countdowns;
    // Whether a window of this program is the one the desktop shows active;
    // nothing when the desktop cannot tell. Default: foregroundIsThisProgram().
    std::function<std::optional<bool>()> foregroundIsOurs;
    // The platform's desk events, if any (outlives the watcher or is
    // destroyed first; either is fine).
    DeskEvents* desk = nullptr;
};

class LeaveWatcher final : public QObject {
    Q_OBJECT
public:
    // How long an inactive application waits before asking the desktop
    // whether a window of this program is still in front, and how often it
    // asks again while inactive.
    static constexpr std::chrono::milliseconds kSettle{300};

    explicit LeaveWatcher(QWidget* owner, LeaveRule rule = {});

    // Starts watching the application and the owner's window; called once
    // the owner is shown (its window is known then). Again: nothing.
    void attach();

    // From now on reports what `leader` reports, and decides nothing itself.
    void follow(LeaveWatcher& leader);

    // Stops waiting on an inactive application until its state next
    // changes: the owner has just locked anyway.
    void stopWaiting();

signals:
    // The application became active again.
    void resumed();
    // The user left the program.
    void left();
    // Right after left(), when it came of an inactive application on a
    // desktop that cannot tell which window is in front.
    void leftWithoutKnowingFront();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stateChanged(Qt::ApplicationState state);
    void settle();
    void leave();

    QWidget* owner_;
    LeaveRule rule_;
    std::unique_ptr<Countdown> settle_;
    QPointer<QWidget> window_;
    QPointer<LeaveWatcher> leader_;
    QPointer<DeskEvents> desk_;
    bool attached_ = false;
    bool inactive_ = false;
};

}  // namespace qiv::widgets
