#ifndef TESTS_DESER_DESER_TEST_UTIL_H
#define TESTS_DESER_DESER_TEST_UTIL_H

// Shared by the reader's suites: capture of the engine log, and a reader that records its refills.

#include <string>
#include <vector>

#include "host/fakes.h"
#include "kxn/deserz.h"
#include "kxn/log.h"
#include "support/log_capture.h"

namespace deser_test {

using support::LogCapture;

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
