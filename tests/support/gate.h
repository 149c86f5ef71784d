// A gate that threads in a test wait at until the test opens it. The wait is
// bounded only as a guard against a hang: it answers false when it timed out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kiv::test {

class Gate {
public:
    static constexpr std::chrono::seconds guard{10};

    void open() {
        std::lock_guard<std::mutex> hold(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> hold(m_);
        return cv_.wait_for(hold, guard, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace kiv::test
