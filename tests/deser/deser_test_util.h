#ifndef TESTS_DESER_DESER_TEST_UTIL_H
#define TESTS_DESER_DESER_TEST_UTIL_H

// Shared by the reader's suites: capture of the engine log, and a reader that records its refills.

#include <string>
#include <vector>

#include "host/fakes.h"
#include "kxn/deserz.h"
#include "kxn/log.h"

namespace deser_test {

// Collects every engine log line while alive; the priority level is set for the duration.
class LogCapture {
public:
    explicit LogCapture(int level = 2) : saved_level_(GetLogPriorityLevel()) {
        SetLogCallbackFunc(nullptr);
        SetLogPriorityLevel(level);
        host::set_debug_sink([this](const host::DebugLine &l) { lines_.push_back(l.text); });
    }
    ~LogCapture() {
        host::set_debug_sink(nullptr);
        SetLogPriorityLevel(saved_level_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<std::string> &lines() const { return lines_; }
    bool contains(const std::string &text) const {
        for (const auto &l : lines_)
            if (l == text) return true;
        return false;
    }
    void clear() { lines_.clear(); }

private:
    int saved_level_;
    std::vector<std::string> lines_;
};

// A reader that records the window limit (as an offset from the stream start) after each refill.
class RecordingReader : public kxn::Deserializer {
public:
    using kxn::Deserializer::Deserializer;
    const unsigned char *fill_buffer() override {
        const unsigned char *p = kxn::Deserializer::fill_buffer();
        limits.push_back(static_cast<std::size_t>(window_limit - stream_start));
        return p;
    }
    std::size_t limit_offset() const { return static_cast<std::size_t>(window_limit - stream_start); }
    std::size_t offset() const { return static_cast<std::size_t>(read_pos - stream_start); }
    std::vector<std::size_t> limits;
};

inline const char *kUnderflowLine = "deserializer:439::ERROR:over-read of serialized data\n";

} // namespace deser_test

#endif
