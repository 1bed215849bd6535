// When the user has left the program, as every screen that drops private
// state on leaving decides it: another application becoming active, the
// window being minimised or closing, the application being hidden or
// suspended.
//
// The toolkit reports the application inactive whenever no toolkit window of
// its own has the focus: also while one of the program's native file dialogs
// is open and, on some desktops, while the window manager moves or resizes
// the window. So an inactive application is not taken for leaving at once:
// after kSettle the watcher asks whether a window of this program is still
// the one in front, and asks again every kSettle while the application stays
// inactive; only once another program is in front does it report leaving.
// Hidden, suspended, minimised and closing leave at once.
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

#include "widgets/countdown.h"

class QWidget;

namespace qiv::widgets {

// What the decision waits with and asks; both replaceable for tests.
struct LeaveRule {
    // Default: a QTimer.
    CountdownFactory countdowns;
    // Whether a window of this program (its own native dialogs included) is
    // the one the desktop shows active. Default: foregroundIsThisProgram().
    std::function<bool()> foregroundIsOurs;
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
    bool attached_ = false;
    bool inactive_ = false;
};

}  // namespace qiv::widgets
