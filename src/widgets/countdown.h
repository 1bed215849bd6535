// Countdown, the one-shot timer behind the waits of the screens (the idle
// lock, the settling of an inactive application, the clipboard guard's 60
// seconds), replaceable so that tests run those waits on their own time
// instead of waiting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qiv::widgets {

// A one-shot timer. start() (re)arms it: `expired` runs once, on the owner's
// thread, `after` from now, unless start() or stop() comes first.
class Countdown {
public:
    virtual ~Countdown() = default;
    virtual void start(std::chrono::milliseconds after, std::function<void()> expired) = 0;
    virtual void stop() = 0;
};

// A Countdown over a QTimer of the calling thread.
std::unique_ptr<Countdown> qtCountdown();

using CountdownFactory = std::function<std::unique_ptr<Countdown>()>;

}  // namespace qiv::widgets
