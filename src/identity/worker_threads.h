// The worker threads of one owner: each runs one task to its end, and the
// owner joins every one before it goes (joinAll, or the destructor), so no
// task, and none of the thread's exit handlers (OpenSSL's per-thread state
// among them), outlives the objects it uses or the program's return from
// main. A thread that has finished is joined when the next one starts, so a
// long-lived owner keeps no more threads than are still running.
#pragma once

#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace qiv {

class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads() { joinAll(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `task` (which must not throw) on a new thread. Throws
    // std::system_error, without running the task, when no thread can be
    // started.
    template <class Task>
    void start(Task task) {
        std::list<std::thread> ended;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ended.splice(ended.end(), finished_);
            running_.emplace_back();
            const auto self = std::prev(running_.end());
            try {
                *self = std::thread([this, self, task = std::move(task)]() mutable {
                    task();
                    std::lock_guard<std::mutex> done(mutex_);
                    finished_.splice(finished_.end(), running_, self);
                    allEnded_.notify_all();
                });
            } catch (...) {
                running_.erase(self);
                throw;
            }
        }
        for (std::thread& thread : ended) thread.join();
    }

    // Returns once every thread started so far, and every thread those
    // started meanwhile, has ended. Must not be called on one of them.
    void joinAll() {
        std::list<std::thread> ended;
        {
            std::unique_lock<std::mutex> guard(mutex_);
            allEnded_.wait(guard, [this] { return running_.empty(); });
            ended.swap(finished_);
        }
        for (std::thread& thread : ended) thread.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable allEnded_;
    std::list<std::thread> running_;   // each thread moves itself to finished_ as its last step
    std::list<std::thread> finished_;  // ended or ending, not yet joined
};

}  // namespace qiv
