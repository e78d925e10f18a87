#ifndef NYRA_SAVER_SAVERLOG_H
#define NYRA_SAVER_SAVERLOG_H

// The saver's one process-wide logger, which the client controls through the three log entries, and the
// small time helpers of the saver.

#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "nyra/NyraError.h"
#include "nyra/NyraTypes.h"

namespace nyra::saver {

constexpr Nyra_ErrorHandle_t kLogInitialization = 11002;
constexpr Nyra_ErrorHandle_t kLogInvalidArgument = 11003;
constexpr Nyra_ErrorHandle_t kLogUndefined = 11999;
constexpr int32_t kNoLogLevel = 0x7fffffff;

// The entries of the interface table's log slots; the log handle given out is always 1.
Nyra_ErrorHandle_t logCreate(NyraLog_Callback_t callback, NyraLog_Level_t level, Nyra_LogHandle_t *handle);
Nyra_ErrorHandle_t logSetLogLevel(Nyra_LogHandle_t handle, NyraLog_Level_t level);
Nyra_ErrorHandle_t logFree(Nyra_LogHandle_t handle);

bool createSaverLogger(NyraLog_Callback_t callback, int32_t level);
void releaseSaverLogger();
bool setSaverLogLevel(int32_t level);
bool hasSaverLogger();
NyraLog_Callback_t getSaverLogCallback();
int32_t getSaverLogLevel();

// A line at the level through the current logger; dropped when there is none.
void saverLog(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
inline void saverError(const char *text) {
    saverLog(1, "%s", text);
}
void printToStderr(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Time helpers.
int getTimeOfDay(uint32_t *seconds, uint32_t *microseconds);
std::tm *localTimeOf(std::time_t value, std::tm *out);
// The seconds and nanoseconds one sleep of sleepMilliseconds asks for.
timespec sleepInterval(uint32_t milliseconds);
int sleepMilliseconds(uint32_t milliseconds);
char *asciiTime(const std::tm *time, char *buffer, uint32_t size);

} // namespace nyra::saver

#endif
