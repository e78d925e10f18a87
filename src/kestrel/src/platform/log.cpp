#include "kxn/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "host/kap.h"

namespace {

// The debug channel is told this position for every message, whatever its origin: the engine's own
// file and line are already part of the text.
constexpr const char *kLogSourcePath = "src/kestrel/src/platform/log.cpp";
constexpr int kLogSourceLine = 61;
constexpr int kDebugChannelLevel = 2;

constexpr std::size_t kMessageBufferSize = 1024;
constexpr std::size_t kLegacyMessageBufferSize = 256;

// Single words, read and written without a lock; atomics only so that a concurrent reader sees either
// the old or the new value.
std::atomic<NnLogCallback> g_log_callback{nullptr};
std::atomic<int> g_log_priority_level{2};

constexpr unsigned kBarWidth = 50;

// Number of '#' for done/total. A zero total has nothing left to do and counts as a full bar.
unsigned bar_length(unsigned done, unsigned total) {
    if (total == 0) return kBarWidth;
    return std::min(done * kBarWidth / total, kBarWidth);
}

unsigned bar_percent(unsigned done, unsigned total) {
    return total == 0 ? 100u : done * 100u / total;
}

void draw_bar(unsigned n, unsigned percent) {
    char bar[kBarWidth + 3];
    bar[0] = '[';
    std::memset(bar + 1, ' ', kBarWidth);
    bar[kBarWidth + 1] = ']';
    bar[kBarWidth + 2] = '\0';
    std::memset(bar + 1, '#', n);
    NN_LOG(9, " %s %3d%%%c", bar, static_cast<int>(percent), '\n');
    std::fflush(stdout);
}

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

extern "C" {

void nyradsp_log(int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (NnLogCallback callback = g_log_callback.load(std::memory_order_relaxed)) {
        callback(level, format, args);
        va_end(args);
        return;
    }
    char buffer[kMessageBufferSize] = {};
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (KapDebugV2Fn debug_v2 = KAP_debug_v2) {
        debug_v2(kDebugChannelLevel, kLogSourcePath, kLogSourceLine, "%s", buffer);
        return;
    }
    char legacy[kLegacyMessageBufferSize];
    // Cutting the message here is intended: the older call takes at most 255 characters.
    if (std::snprintf(legacy, sizeof legacy, "%s", buffer) < 0) legacy[0] = '\0';
    KAP_debug(legacy, kDebugChannelLevel, kLogSourcePath, kLogSourceLine);
}

void SetLogCallbackFunc(NnLogCallback callback) {
    g_log_callback.store(callback, std::memory_order_relaxed);
}

NnLogCallback GetLogCallbackFunc() {
    return g_log_callback.load(std::memory_order_relaxed);
}

void SetLogPriorityLevel(int level) {
    g_log_priority_level.store(level, std::memory_order_relaxed);
}

int GetLogPriorityLevel() {
    return g_log_priority_level.load(std::memory_order_relaxed);
}

void kv3_load_log_functions(void **slot) {
    *slot = reinterpret_cast<void *>(&SetLogCallback);
}

void nn_log_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

} // extern "C"

void SetLogCallback(NnLogCallback callback, int level) {
    g_log_callback.store(callback, std::memory_order_relaxed);
    g_log_priority_level.store(level, std::memory_order_relaxed);
}

void log_stage_start(const char *name) {
    NN_LOG(9, "Starting stage: %s\n", name);
}

void log_progress_bar(unsigned done, unsigned total) {
    draw_bar(bar_length(done, total), bar_percent(done, total));
}

void log_stage_done(const char *name, const char *microseconds) {
    NN_LOG(9, "Completed stage: %s (%s us)\n", name, microseconds);
}

StageTimer::StageTimer(std::string name) : name_(std::move(name)), start_(steady_now_ns()) {
    log_stage_start(name_.c_str());
}

void StageTimer::progress(unsigned done, unsigned total) {
    if (finished_) return;
    if (bar_length(done, total) == bar_length(last_done_, last_total_)) return;
    last_done_ = done;
    last_total_ = total;
    log_progress_bar(done, total);
}

void StageTimer::finish() {
    if (finished_) return;
    if (bar_length(last_done_, last_total_) != kBarWidth) {
        last_done_ = 1;
        last_total_ = 1;
        draw_bar(kBarWidth, 100);
    }
    const std::int64_t elapsed_us = (steady_now_ns() - start_) / 1000;
    std::ostringstream text;
    text << elapsed_us;
    log_stage_done(name_.c_str(), text.str().c_str());
    finished_ = true;
}
