// Hands calls made on worker threads (the session's completions, the file
// reads and writes of the public-file platform) to the thread of one QObject.
// Once the owner detaches (it is being destroyed), nothing more is posted;
// calls already posted die with the object. A worker may ask whether anyone
// still listens and stop its work early when nobody does.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <mutex>
#include <utility>

namespace qiv::widgets {

class CompletionRelay {
public:
    explicit CompletionRelay(QObject* target) : target_(target) {}

    void post(std::function<void()> call) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (target_ != nullptr) QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
    }

    void detach() {
        std::lock_guard<std::mutex> guard(mutex_);
        target_ = nullptr;
    }

    // False once the owner has detached.
    bool attached() {
        std::lock_guard<std::mutex> guard(mutex_);
        return target_ != nullptr;
    }

private:
    std::mutex mutex_;
    QObject* target_;
};

}  // namespace qiv::widgets
