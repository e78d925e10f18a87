#ifndef TESTS_SUPPORT_API_LOG_CAPTURE_H
#define TESTS_SUPPORT_API_LOG_CAPTURE_H

// Collects the formatted API log lines while alive, at every level; the callback and level are restored.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "log/ApiLog.h"

namespace support {

class ApiLogCapture {
public:
    ApiLogCapture()
        : savedCallback_(nyra::getLogCallback()), savedLevel_(nyra::getMaxLogLevel()), savedActive_(active()) {
        active() = this;
        nyra::setLogCallback(&ApiLogCapture::record);
        nyra::setMaxLogLevel(nyra::kApiLogDebug);
    }
    ~ApiLogCapture() {
        nyra::setLogCallback(savedCallback_);
        nyra::setMaxLogLevel(savedLevel_);
        active() = savedActive_;
    }
    ApiLogCapture(const ApiLogCapture &) = delete;
    ApiLogCapture &operator=(const ApiLogCapture &) = delete;

    const std::vector<std::string> &lines() const { return lines_; }
    bool contains(const std::string &text) const {
        for (const auto &l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const auto &l : lines_)
            s += l;
        return s;
    }
    void clear() { lines_.clear(); }

private:
    static ApiLogCapture *&active() {
        static ApiLogCapture *a = nullptr;
        return a;
    }
    static void record(const char *format, NyraLog_Level_t, uint64_t, va_list args) {
        char text[2048];
        std::vsnprintf(text, sizeof text, format, args);
        if (active() != nullptr) active()->lines_.emplace_back(text);
    }

    nyra::ApiLogCallback savedCallback_;
    int32_t savedLevel_;
    ApiLogCapture *savedActive_;
    std::vector<std::string> lines_;
};

} // namespace support

#endif
