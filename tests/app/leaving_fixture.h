// The user leaving the program, as the panel tests make it: a leave watcher
// on the test's own time and with a foreground the test sets, for a panel to
// follow as it follows the home screen's. The application state changes are
// the toolkit's own signal.
#pragma once

#include <QGuiApplication>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "manual_countdown.h"
#include "widgets/leave_watcher.h"

namespace qiv::test {

class TestLeaving {
public:
    // The test's time and foreground, for a watcher or a screen that makes
    // its own (valid while this object lives).
    widgets::LeaveRule rule() {
        return {[this] { return time_.countdown(); }, [this] { return ourWindowInFront_; }};
    }

    // A watcher over `window` (owned by it, destroyed before this object),
    // attached.
    widgets::LeaveWatcher& watch(QWidget* window) {
        auto* watcher = new widgets::LeaveWatcher(window, rule());
        watcher->attach();
        return *watcher;
    }

    // Another program comes to the front: the application goes inactive,
    // and once it settled no window of ours is in front.
    void toAnotherProgram() {
        ourWindowInFront_ = false;
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        time_.advance(widgets::LeaveWatcher::kSettle);
    }
    // One of our own dialogs (or a window move) takes the focus for `times`
    // settling periods: inactive, with our window in front all along.
    void toOwnDialog(int times = 10) {
        ourWindowInFront_ = true;
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        time_.advance(widgets::LeaveWatcher::kSettle * times);
    }
    // While still inactive, another program takes the front.
    void anotherProgramInFront() {
        ourWindowInFront_ = false;
        time_.advance(widgets::LeaveWatcher::kSettle);
    }
    void back() { emit qApp->applicationStateChanged(Qt::ApplicationActive); }

    using Ways = std::vector<std::pair<const char*, std::function<void()>>>;
    // Every way of leaving the program a panel hears of, by name.
    Ways ways() {
        return {
            {"another program in front", [this] { toAnotherProgram(); }},
            {"our dialog, then another program in front",
             [this] {
                 toOwnDialog();
                 anotherProgramInFront();
             }},
            {"application hidden", [] { emit qApp->applicationStateChanged(Qt::ApplicationHidden); }},
        };
    }

private:
    ManualTime time_;
    bool ourWindowInFront_ = false;
};

}  // namespace qiv::test
