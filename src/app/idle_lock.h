// The idle lock: while the identity is unlocked, `after` without keyboard,
// mouse, wheel, touch or tablet input anywhere in the program ends in
// expired(). Every such input starts the wait again. The wait is a
// Countdown, so tests run it on their own time.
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
    IdleLock(std::unique_ptr<widgets::Countdown> countdown, std::chrono::milliseconds after,
             std::function<bool()> unlocked);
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arm();

    std::unique_ptr<widgets::Countdown> countdown_;
    const std::chrono::milliseconds after_;
    const std::function<bool()> unlocked_;
    bool armed_ = false;
};

}  // namespace qiv::app
