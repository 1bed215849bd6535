#include "widgets/countdown.h"

#include <QTimer>
#include <utility>

namespace qiv::widgets {
namespace {

class QtCountdown final : public Countdown {
public:
    // The timer has no parent: it is this object's member and goes with it.
    QtCountdown() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The callback may re-arm or destroy this countdown: run a copy.
            const std::function<void()> expired = expired_;
            if (expired) expired();
        });
    }

    void start(std::chrono::milliseconds after, std::function<void()> expired) override {
        expired_ = std::move(expired);
        timer_.start(after);
    }

    void stop() override {
        timer_.stop();
        expired_ = nullptr;
    }

private:
    QTimer timer_;
    std::function<void()> expired_;
};

}  // namespace

std::unique_ptr<Countdown> qtCountdown() { return std::make_unique<QtCountdown>(); }

}  // namespace qiv::widgets
