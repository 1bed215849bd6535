// Holds the first identity operation that reaches a given checkpoint of the
// session's CheckpointHook until released, and counts the openings that
// started. Used by the screen tests and the screenshot and frame tools to
// show or probe a screen while an operation is in flight.
#pragma once

#include <condition_variable>
#include <mutex>

#include "identity/production_session.h"

namespace qiv::test {

class CheckpointHold {
public:
    using Operation = ProductionIdentitySession::Operation;
    // The first checkpoint every opening passes.
    static constexpr int kOpenFirstStep = 3;

    ProductionIdentitySession::CheckpointHook hook() {
        return [this](Operation operation, int step) { onCheckpoint(operation, step); };
    }

    void arm(Operation operation, int step) {
        std::lock_guard<std::mutex> guard(mutex_);
        operation_ = operation;
        step_ = step;
        armed_ = true;
        reached_ = false;
        released_ = false;
    }

    bool reached() {
        std::lock_guard<std::mutex> guard(mutex_);
        return reached_;
    }

    void release() {
        std::lock_guard<std::mutex> guard(mutex_);
        armed_ = false;
        released_ = true;
        changed_.notify_all();
    }

    int opensStarted() {
        std::lock_guard<std::mutex> guard(mutex_);
        return opensStarted_;
    }

private:
    void onCheckpoint(Operation operation, int step) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (operation == Operation::open && step == kOpenFirstStep) ++opensStarted_;
        if (!armed_ || operation != operation_ || step != step_) return;
        armed_ = false;
        reached_ = true;
        changed_.wait(guard, [this] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Operation operation_ = Operation::open;
    int step_ = 0;
    bool armed_ = false;
    bool reached_ = false;
    bool released_ = false;
    int opensStarted_ = 0;
};

}  // namespace qiv::test
