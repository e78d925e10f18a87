#ifndef TESTS_SUPPORT_LOG_CAPTURE_H
#define TESTS_SUPPORT_LOG_CAPTURE_H

// Collects every engine log line that reaches the debug channel while alive; the priority level is set
// for the duration and restored afterwards.

#include <mutex>
#include <string>
#include <vector>

#include "host/fakes.h"
#include "kxn/log.h"

namespace support {

class LogCapture {
public:
    explicit LogCapture(int level = 2) : saved_level_(GetLogPriorityLevel()) {
        SetLogCallbackFunc(nullptr);
        SetLogPriorityLevel(level);
        host::set_debug_sink([this](const host::DebugLine &l) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(l.text);
        });
    }
    ~LogCapture() {
        host::set_debug_sink(nullptr);
        SetLogPriorityLevel(saved_level_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Read it once the threads that log have stopped; contains() may be called at any time.
    const std::vector<std::string> &lines() const { return lines_; }
    bool contains(const std::string &text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &l : lines_)
            if (l == text) return true;
        return false;
    }
    // Whether some line holds the text anywhere (a line's fixed part, before the values it prints).
    bool mentions(const std::string &text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string s;
        for (const auto &l : lines_)
            s += l;
        return s;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    int saved_level_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace support

#endif
