#ifndef NYRA_FOUNDATION_OSWRAPPERS_H
#define NYRA_FOUNDATION_OSWRAPPERS_H

// The API layer's only road to the OS and the platform: a microsecond clock, condition variable, one-bit
// signal, threads that carry the caller's API log settings, and a few process-wide platform facts. Each
// wrapper holds a separately allocated OS object, so one that was never made is reported, not used.

#include <cstdint>

#include "log/ApiLog.h"
#include "nyra/foundation/DspMutex.h"

struct OstraCond;
struct OstraSignal;

namespace nyra {

// Microseconds of the 19.2 MHz timer.
void readTimerMicroseconds(uint64_t *stamp);
// now - start, 0 when start is later.
uint64_t elapsedMicroseconds(uint64_t now, uint64_t start);
void clearTimeStamp(uint64_t *stamp);
// ticks x 10 / 192, in 64 bits.
uint64_t ticksToMicroseconds(uint64_t ticks);

class DspConditionVariable {
public:
    DspConditionVariable() = default;
    ~DspConditionVariable();
    DspConditionVariable(const DspConditionVariable &) = delete;
    DspConditionVariable &operator=(const DspConditionVariable &) = delete;

    uint32_t create();
    uint32_t init();
    uint32_t wait(DspMutex &mutex);
    uint32_t wait(DspMutex &mutex, uint64_t unused);
    uint32_t signal();
    uint32_t broadcast();
    uint32_t destroy();
    uint32_t free();

private:
    OstraCond *cond_ = nullptr;
};

// One bit (bit 1) that one side sets and the other waits for.
class DspSignal {
public:
    DspSignal() = default;
    ~DspSignal();
    DspSignal(const DspSignal &) = delete;
    DspSignal &operator=(const DspSignal &) = delete;

    int32_t create();
    int32_t init();
    int32_t set();
    // Waits for the bit, then clears it.
    int32_t wait();
    // Waits at most `microseconds` for the bit, then clears it; 0 whether it came or not.
    int32_t timedWait(uint64_t microseconds);
    void destroy();

private:
    OstraSignal *signal_ = nullptr;
};

struct ThreadControlBlock;

// Thread result codes.
inline constexpr uint32_t kThreadCreateFailed = 1;
inline constexpr uint32_t kThreadAlreadyStarted = 2;
inline constexpr uint32_t kThreadJoinFailed = 4;
inline constexpr uint32_t kThreadGone = 5;
inline constexpr uint32_t kThreadPriorityNotSet = 6;

class DspThreadBase {
public:
    using Entry = void (*)(void *);

    DspThreadBase(Entry entry, void *argument);
    // Frees the control block; a thread still running is joined first, since it runs on this object.
    virtual ~DspThreadBase();
    DspThreadBase(const DspThreadBase &) = delete;
    DspThreadBase &operator=(const DspThreadBase &) = delete;

    uint32_t start();
    uint32_t join();
    virtual void run() = 0;

protected:
    ThreadControlBlock *block_ = nullptr;
    Entry entry_;
    void *argument_;
    ApiLogCallback logCallback_;
    int32_t logLevel_;
};

// Runs entry(argument) on a new OS thread with the API log callback and level of the thread that made it.
class DspThread : public DspThreadBase {
public:
    DspThread(Entry entry, void *argument) : DspThreadBase(entry, argument) {}
    void run() override;
};

[[noreturn]] void exitThread();
int32_t getCurrentThreadPriority();
uint32_t setCurrentThreadPriority(int32_t priority);
void sleepMicroseconds(int32_t microseconds);

uint32_t getVexaUnitCount();
uint32_t setPlatformSocModel(uint32_t model);
uint32_t getPlatformSocModel();
// Two further process-wide values this layer keeps for others without reading them.
uint32_t setPlatformValue16(uint16_t value);
uint16_t getPlatformValue16();
uint32_t setPlatformValue32(uint32_t value);
uint32_t getPlatformValue32();
// 0; -1 for a null text, -2 for one of 128 characters or more (the earlier text stays).
int32_t setSkelFilePath(const char *path);
const char *getSkelFilePath();
int32_t setStubName(const char *name);
const char *getStubName();
// Whether the platform SoC model does 16-bit floating point.
bool socSupportsFp16();

} // namespace nyra

#endif
