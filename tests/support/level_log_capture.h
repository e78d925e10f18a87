#ifndef TESTS_SUPPORT_LEVEL_LOG_CAPTURE_H
#define TESTS_SUPPORT_LEVEL_LOG_CAPTURE_H

// Log lines as (level, formatted text), from a logger callback of the API's type: the core validator's
// logger (pass callback() to its log set-up) or the API log (install() sets it as the API log callback for
// the capture's lifetime, at every level). One capture is active at a time; its lines are guarded for
// threads that log at once.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/NyraTypes.h"

namespace support {

struct LevelLine {
    int level;
    std::string text;
    bool operator==(const LevelLine &o) const { return level == o.level && text == o.text; }
};

class LevelLogCapture {
public:
    LevelLogCapture() : saved_(active()) { active() = this; }
    ~LevelLogCapture() {
        if (installed_) {
            nyra::setLogCallback(savedCallback_);
            nyra::setMaxLogLevel(savedLevel_);
        }
        active() = saved_;
    }
    LevelLogCapture(const LevelLogCapture &) = delete;
    LevelLogCapture &operator=(const LevelLogCapture &) = delete;

    static NyraLog_Callback_t callback() { return &LevelLogCapture::record; }
    void install() {
        savedCallback_ = nyra::getLogCallback();
        savedLevel_ = nyra::getMaxLogLevel();
        installed_ = true;
        nyra::setLogCallback(&LevelLogCapture::record);
        nyra::setMaxLogLevel(nyra::kApiLogDebug);
    }

    std::vector<LevelLine> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<std::string> texts(int level = 0) const {
        std::vector<std::string> out;
        for (const auto &l : lines())
            if (level == 0 || l.level == level) out.push_back(l.text);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    static LevelLogCapture *&active() {
        static LevelLogCapture *a = nullptr;
        return a;
    }
    static void record(const char *format, NyraLog_Level_t level, uint64_t, va_list args) {
        LevelLogCapture *c = active();
        if (c == nullptr) return;
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
        std::lock_guard<std::mutex> lock(c->mutex_);
        c->lines_.push_back({static_cast<int>(level), std::move(text)});
    }

    LevelLogCapture *saved_;
    bool installed_ = false;
    nyra::ApiLogCallback savedCallback_ = nullptr;
    int32_t savedLevel_ = 0;
    mutable std::mutex mutex_;
    std::vector<LevelLine> lines_;
};

} // namespace support

#endif
