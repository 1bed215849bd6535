// A Countdown that runs on a test's own time: advance() moves a shared
// manual clock forward and fires every countdown whose time has come, in
// order of their deadlines.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "widgets/countdown.h"

namespace qiv::test {

class ManualTime {
public:
    std::chrono::milliseconds now() const { return now_; }

    // Moves the time forward by `step`, firing each expired countdown at its
    // own deadline (a callback may re-arm any countdown).
    void advance(std::chrono::milliseconds step) {
        const std::chrono::milliseconds end = now_ + step;
        for (;;) {
            Entry* next = nullptr;
            for (Entry* entry : entries_) {
                if (entry->armed && entry->deadline <= end &&
                    (next == nullptr || entry->deadline < next->deadline))
                    next = entry;
            }
            if (next == nullptr) break;
            now_ = next->deadline;
            next->armed = false;
            const std::function<void()> expired = next->expired;
            expired();
        }
        now_ = end;
    }

    // A countdown on this time; it stays usable after the ManualTime is gone
    // only if destroyed first (as in every test).
    std::unique_ptr<widgets::Countdown> countdown();

    // Whether any countdown is armed.
    bool anyArmed() const {
        return std::any_of(entries_.begin(), entries_.end(), [](const Entry* entry) { return entry->armed; });
    }

private:
    friend class ManualCountdown;
    struct Entry {
        bool armed = false;
        std::chrono::milliseconds deadline{0};
        std::function<void()> expired;
    };
    std::chrono::milliseconds now_{0};
    std::vector<Entry*> entries_;
};

class ManualCountdown final : public widgets::Countdown {
public:
    explicit ManualCountdown(ManualTime& time) : time_(time) { time_.entries_.push_back(&entry_); }
    ~ManualCountdown() override {
        auto& entries = time_.entries_;
        entries.erase(std::remove(entries.begin(), entries.end(), &entry_), entries.end());
    }

    void start(std::chrono::milliseconds after, std::function<void()> expired) override {
        entry_.armed = true;
        entry_.deadline = time_.now() + after;
        entry_.expired = std::move(expired);
    }
    void stop() override { entry_.armed = false; }

private:
    ManualTime& time_;
    ManualTime::Entry entry_;
};

inline std::unique_ptr<widgets::Countdown> ManualTime::countdown() {
    return std::make_unique<ManualCountdown>(*this);
}

}  // namespace qiv::test
