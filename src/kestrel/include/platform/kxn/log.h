#ifndef KXN_LOG_H
#define KXN_LOG_H

// The engine's single log function and its hooks. Every format starts with "%s:<line>:" and takes the
// base name of its source file as the first argument; errors continue with ":ERROR:", warnings with
// "WARNING:". Callers test the priority level before they build the arguments (NN_LOG below).

#include <cstdarg>
#include <cstdint>
#include <string>

#include "nyra/visibility.h"

using NnLogCallback = void (*)(int level, const char *format, va_list args);

extern "C" {
NYRA_EXPORT void nyradsp_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
NYRA_EXPORT void SetLogCallbackFunc(NnLogCallback callback);
NYRA_EXPORT NnLogCallback GetLogCallbackFunc();
NYRA_EXPORT void SetLogPriorityLevel(int level);
NYRA_EXPORT int GetLogPriorityLevel();
NYRA_EXPORT void kv3_load_log_functions(void **slot);
NYRA_EXPORT void nn_log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
}

// Exported under its C++ name.
NYRA_EXPORT void SetLogCallback(NnLogCallback callback, int level);

// Level-N message (N > 0): emitted only when the priority level is above N - 1; arguments are evaluated
// only then. Errors (level 0) are always emitted.
#define NN_LOG(level, ...)                                                                                             \
    do {                                                                                                               \
        if ((level) == 0 || GetLogPriorityLevel() > (level)-1) nyradsp_log((level), __VA_ARGS__);                      \
    } while (0)
#define NN_LOG_ERROR(...) nyradsp_log(0, __VA_ARGS__)

// Prints start, progress-bar and completion lines (level 9) for a long stage.
class StageTimer {
public:
    explicit StageTimer(std::string name);
    void progress(unsigned done, unsigned total);
    void finish();

private:
    std::string name_;
    std::int64_t start_;
    std::uint32_t last_done_ = 1;
    std::uint32_t last_total_ = 1;
    bool finished_ = false;
};

void log_stage_start(const char *name);
void log_progress_bar(unsigned done, unsigned total);
void log_stage_done(const char *name, const char *microseconds);

#endif
