#ifndef TESTS_SUPPORT_POLL_H
#define TESTS_SUPPORT_POLL_H

// Waiting for a condition that another thread brings about. The limit only turns a hang into a failure,
// it never decides a test: it is far above any time the condition needs on a loaded machine.

#include <chrono>
#include <thread>

namespace support {

inline constexpr std::chrono::milliseconds kPollLimit{20000};
inline constexpr std::chrono::microseconds kPollStep{200};

// True once pred holds; false when limit passes first. A zero step yields instead of sleeping, for waits
// inside the engine's own threads where a sleep would stretch every run.
template <typename Pred>
bool eventually(Pred pred, std::chrono::nanoseconds step = kPollStep,
                std::chrono::steady_clock::duration limit = kPollLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (step.count() == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace support

#endif
