// The idle lock: while the identity is unlocked, `after` without keyboard,
// mouse, wheel, touch or tablet input anywhere in the program ends in
// expired(). The last `warnFor` of the wait is announced: warning() with the
// whole seconds left, once when it begins and again every second; any input
// then starts the wait again and ends the warning (warningEnded()), as do
// stop() and the lock itself (warningEnded() just before expired()). Every input starts the wait again. The
// wait is a Countdown, so tests run it on their own time.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

#include "widgets/countdown.h"

namespace qiv::app {

class IdleLock final : public QObject {
    Q_OBJECT
public:
    // `unlocked` says whether there is anything to lock.
    // `warnFor` is at most `after` and a whole number of seconds.
    IdleLock(std::unique_ptr<widgets::Countdown> countdown, std::chrono::milliseconds after,
             std::chrono::seconds warnFor, std::function<bool()> unlocked);
    ~IdleLock() override;

    // From now on the input of the whole program restarts the wait.
    void watchInput();
    // Waits while `unlocked` (from now, unless already waiting); stops otherwise.
    void follow(bool unlocked);
    // Stops waiting (the signer locked).
    void stop();

signals:
    // The wait ran out: nothing was typed or clicked for `after`.
    void expired();
    // The lock comes in `secondsLeft` seconds unless there is input.
    void warning(int secondsLeft);
    // The warning is over without a lock: there was input, or the wait stopped.
    void warningEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arm();
    void warn(std::chrono::seconds left);
    void endWarning();

    std::unique_ptr<widgets::Countdown> countdown_;
    const std::chrono::milliseconds after_;
    const std::chrono::seconds warnFor_;
    const std::function<bool()> unlocked_;
    bool armed_ = false;
    bool warning_ = false;
};

}  // namespace qiv::app
