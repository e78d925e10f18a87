/*
 * Wraps the platform's timers, condition variables, signals and threads, and keeps a few
 * process-wide platform settings. The wrapper classes own heap objects: create or the constructor
 * allocates them, and most calls log an error and return an error code when the object is absent.
 * Condition variables and signals need create and then init before use. A thread object carries
 * its own stack, so it has to outlive the thread it starts. The stored SoC model feeds the fp16
 * query at the end.
 */
#include "nyra/foundation/OsWrappers.h"

#include <atomic>
#include <cstring>
#include <new>

#include "host/kap.h"
#include "host/ostra.h"
#include "nyra/foundation/FileUtils.h"
#include "nyra/soc/SocInfo.h"

namespace nyra {

namespace {

// set, the waits and the clears must all use this same bit, or a waiter would miss the wake-up.
constexpr uint32_t kSignalBit = 1u << 1;
constexpr size_t kThreadStackSize = 16384;
constexpr int kThreadPriority = 254;
// What the OS answers for a thread that no longer exists (the host's layer answers -1).
constexpr int kNoSuchThread = 30;

uint32_t undefinedCondition() {
    apiLog(kApiLogError, " <E> exits with %u, undefined condition variable object\n", kUndefinedOsObject);
    return kUndefinedOsObject;
}

int32_t undefinedSignal() {
    apiLog(kApiLogError, " <E> exits with %u, undefined signal handle object\n", 0xffffffffu);
    return -1;
}

uint32_t undefinedThread() {
    apiLog(kApiLogError, " <E> exits with %u, undefined thread handle object\n", kUndefinedOsObject);
    return kUndefinedOsObject;
}

// Independent values that do not guard other data, so relaxed ordering is enough for them.
std::atomic<uint32_t> g_platformSocModel{0};
std::atomic<uint16_t> g_platformValue16{0};
std::atomic<uint32_t> g_platformValue32{0x7fffffff};
// The getters return pointers to these buffers, so a later set changes the text a caller already
// holds.
char g_skelFilePath[128] = {};
char g_stubName[128] = {};

uint32_t logExitZero() {
    apiLog(kApiLogInfo, " <%c> exit with 0\n", apiLogLevelLetter(kApiLogInfo));
    return 0;
}

// Refuses text that does not fit instead of cutting it: 127 characters are stored, 128 give -2. On
// either error the earlier text stays. longLine is used as a format and must hold exactly one %s
// for the text.
int32_t setBoundedText(char (&buffer)[128], const char *text, const char *nullLine, const char *longLine) {
    if (text == nullptr) {
        apiLog(kApiLogError, "%s", nullLine);
        return -1;
    }
    if (std::strlen(text) >= sizeof buffer) {
        apiLog(kApiLogError, longLine, text);
        return -2;
    }
    boundedStrcpy(buffer, text, sizeof buffer);
    logExitZero();
    return 0;
}

} // namespace

// Everything the platform needs for one thread. The stack lies inside the block, so the block may
// be freed only after the thread has ended. started records whether a join is still owed.
struct ThreadControlBlock {
    OstraThread id;
    OstraThreadAttr attributes;
    unsigned char stack[kThreadStackSize];
    uint32_t started;
};

uint64_t ticksToMicroseconds(uint64_t ticks) {
    // Assumes 19.2 ticks per microsecond. Multiplying first keeps the fraction in integer
    // arithmetic: 20 ticks give 200 / 192 = 1, and 19 give 190 / 192 = 0.
    return ticks * 10 / 192;
}

void readTimerMicroseconds(uint64_t *stamp) {
    if (stamp != nullptr) *stamp = ticksToMicroseconds(ostra_timer_get_ticks());
}

uint64_t elapsedMicroseconds(uint64_t now, uint64_t start) {
    // Clamps to zero when now lies before start, where a plain unsigned subtraction would wrap:
    // now 5 and start 8 give 8 - 8 = 0.
    return (now > start ? now : start) - start;
}

void clearTimeStamp(uint64_t *stamp) {
    if (stamp != nullptr) *stamp = 0;
}

// Condition variable.

DspConditionVariable::~DspConditionVariable() {
    if (cond_ != nullptr) {
        ostra_cond_destroy(cond_);
        delete cond_;
    }
}

// Only allocates; init must follow before the platform object is used. A second call keeps the
// existing object.
uint32_t DspConditionVariable::create() {
    if (cond_ != nullptr) return 0;
    cond_ = new (std::nothrow) OstraCond{};
    return cond_ == nullptr ? undefinedCondition() : 0;
}

uint32_t DspConditionVariable::init() {
    if (cond_ == nullptr) return undefinedCondition();
    ostra_cond_init(cond_);
    return 0;
}

uint32_t DspConditionVariable::wait(DspMutex &mutex) {
    if (cond_ == nullptr) return undefinedCondition();
    // checkHandle logs the missing mutex and supplies the error code.
    if (mutex.nativeHandle() == nullptr) return mutex.checkHandle();
    ostra_cond_wait(cond_, mutex.nativeHandle());
    return 0;
}

uint32_t DspConditionVariable::wait(DspMutex &mutex, uint64_t) {
    return wait(mutex);
}

uint32_t DspConditionVariable::signal() {
    if (cond_ == nullptr) return undefinedCondition();
    ostra_cond_signal(cond_);
    return 0;
}

uint32_t DspConditionVariable::broadcast() {
    if (cond_ == nullptr) return undefinedCondition();
    ostra_cond_broadcast(cond_);
    return 0;
}

uint32_t DspConditionVariable::destroy() {
    if (cond_ == nullptr) return undefinedCondition();
    ostra_cond_destroy(cond_);
    return 0;
}

// Releases the memory only, so destroy comes first. The null pointer then keeps the destructor
// from touching the object again.
uint32_t DspConditionVariable::free() {
    if (cond_ == nullptr) return undefinedCondition();
    delete cond_;
    cond_ = nullptr;
    return 0;
}

// Signal.

DspSignal::~DspSignal() {
    destroy();
}

int32_t DspSignal::create() {
    if (signal_ != nullptr) return 0;
    signal_ = new (std::nothrow) OstraSignal{};
    return signal_ == nullptr ? undefinedSignal() : 0;
}

int32_t DspSignal::init() {
    if (signal_ == nullptr) return undefinedSignal();
    ostra_signal_init(signal_);
    return 0;
}

int32_t DspSignal::set() {
    if (signal_ == nullptr) return undefinedSignal();
    ostra_signal_set(signal_, kSignalBit);
    return 0;
}

int32_t DspSignal::wait() {
    if (signal_ == nullptr) return undefinedSignal();
    uint32_t bits = 0;
    // Any nonzero result starts the wait again, so the method returns only once the platform
    // reports success.
    while (ostra_signal_wait_timed(signal_, kSignalBit, OSTRA_SIGNAL_WAIT_ANY, &bits, UINT64_MAX) != 0) {
    }
    // The bit stays set until it is cleared; without this the next wait would return at once.
    ostra_signal_clear(signal_, kSignalBit);
    return 0;
}

// Returns 0 both when the bit arrives and when the time runs out, and clears the bit in either
// case.
int32_t DspSignal::timedWait(uint64_t microseconds) {
    if (signal_ == nullptr) return undefinedSignal();
    uint32_t bits = 0;
    ostra_signal_wait_timed(signal_, kSignalBit, OSTRA_SIGNAL_WAIT_ANY, &bits, microseconds);
    ostra_signal_clear(signal_, kSignalBit);
    return 0;
}

void DspSignal::destroy() {
    if (signal_ == nullptr) return;
    ostra_signal_destroy(signal_);
    delete signal_;
    signal_ = nullptr;
}

// Threads.

DspThreadBase::DspThreadBase(Entry entry, void *argument)
    : block_(new (std::nothrow) ThreadControlBlock{}), entry_(entry), argument_(argument),
      logCallback_(getLogCallback()), logLevel_(getMaxLogLevel()) {}

DspThreadBase::~DspThreadBase() {
    // The thread runs on the stack inside block_, so it is joined before the block is deleted.
    if (block_ != nullptr && block_->started != 0) join();
    delete block_;
}

uint32_t DspThreadBase::start() {
    if (block_ == nullptr) return undefinedThread();
    if (block_->started != 0) {
        apiLog(kApiLogError, " <E> exits with %u, thread already started\n", kThreadAlreadyStarted);
        return kThreadAlreadyStarted;
    }
    ostra_thread_attr_init(&block_->attributes);
    ostra_thread_attr_set_priority(&block_->attributes, kThreadPriority);
    ostra_thread_attr_set_stack(&block_->attributes, block_->stack, sizeof block_->stack);
    // The platform takes a plain function and one argument, so this captureless lambda leads back
    // to the object. The object must keep its address while the thread runs.
    auto trampoline = [](void *self) { static_cast<DspThreadBase *>(self)->run(); };
    if (ostra_thread_create(&block_->id, &block_->attributes, trampoline, this) != 0) {
        apiLog(kApiLogError, " <E> exits with %u, fail to create thread\n", kThreadCreateFailed);
        return kThreadCreateFailed;
    }
    // Set only after a successful creation, so a failed start can be tried again and the
    // destructor does not join a thread that never ran.
    block_->started = 1;
    return 0;
}

uint32_t DspThreadBase::join() {
    if (block_ == nullptr) return undefinedThread();
    int exitStatus = 0;
    int rc = ostra_thread_join(block_->id, &exitStatus);
    apiLog(kApiLogInfo, " <%c> ostra_thread_join status %d \n", apiLogLevelLetter(kApiLogInfo), rc);
    if (rc == 0) {
        block_->started = 0;
        return 0;
    }
    // Both codes mean there is nothing left to join, so started is cleared. Other failures leave
    // it set, and the destructor will try the join again.
    if (rc == kNoSuchThread || rc == -1) {
        block_->started = 0;
        apiLog(kApiLogError, " <E> exits with %u, thread no longer exists\n", kThreadGone);
        return kThreadGone;
    }
    apiLog(kApiLogError, " <E> exits with %u, fail to join thread\n", kThreadJoinFailed);
    return kThreadJoinFailed;
}

void DspThread::run() {
    // Installs the callback and level captured when the object was constructed, before the entry
    // function can log anything.
    setLogCallback(logCallback_);
    setMaxLogLevel(logLevel_);
    if (entry_ != nullptr) entry_(argument_);
}

void exitThread() {
    ostra_thread_exit(0);
}

int32_t getCurrentThreadPriority() {
    return ostra_thread_get_priority(ostra_thread_get_id());
}

uint32_t setCurrentThreadPriority(int32_t priority) {
    const OstraThread self = ostra_thread_get_id();
    // Only the low 16 bits reach the platform, so -1 would be passed as 0xFFFF, while the error
    // line prints the original value.
    if (ostra_thread_set_priority(self, priority & 0xFFFF) != 0) {
        apiLog(kApiLogError, " <E> Unable to set priority %d for the thread %d\n", priority, static_cast<int>(self));
        return kThreadPriorityNotSet;
    }
    return 0;
}

void sleepMicroseconds(int32_t microseconds) {
    // Widened with its sign, as the platform call takes it.
    KAP_timer_sleep(static_cast<uint64_t>(static_cast<int64_t>(microseconds)));
}

uint32_t getVexaUnitCount() {
    // The count sits in bits 8 to 15 of the platform's answer: 0x0400 gives 4.
    return (ostra_vexa_get_units() >> 8) & 0xFF;
}

uint32_t setPlatformSocModel(uint32_t model) {
    g_platformSocModel.store(model, std::memory_order_relaxed);
    return logExitZero();
}

uint32_t getPlatformSocModel() {
    return g_platformSocModel.load(std::memory_order_relaxed);
}

uint32_t setPlatformValue16(uint16_t value) {
    g_platformValue16.store(value, std::memory_order_relaxed);
    return logExitZero();
}

uint16_t getPlatformValue16() {
    return g_platformValue16.load(std::memory_order_relaxed);
}

uint32_t setPlatformValue32(uint32_t value) {
    g_platformValue32.store(value, std::memory_order_relaxed);
    return logExitZero();
}

uint32_t getPlatformValue32() {
    return g_platformValue32.load(std::memory_order_relaxed);
}

int32_t setSkelFilePath(const char *path) {
    return setBoundedText(g_skelFilePath, path, " <E> cannot set null pointer as skel file path\n",
                          " <E> fail to set skel file path %s\n");
}

const char *getSkelFilePath() {
    return g_skelFilePath;
}

int32_t setStubName(const char *name) {
    return setBoundedText(g_stubName, name, " <E> cannot set null pointer as stub name\n",
                          " <E> fail to set stub name %s\n");
}

const char *getStubName() {
    return g_stubName;
}

bool socSupportsFp16() {
    const auto model = static_cast<int32_t>(getPlatformSocModel());
    // These models are answered directly, without consulting the SoC table. Any other model,
    // including the initial 0, goes on to the lookup.
    switch (model) {
    case 30:
    case 34:
        return false;
    case 57:
    case 67:
    case 69:
    case 87:
    case 88:
        return true;
    default:
        break;
    }
    const SocRecord &record = socRecordById(socInfoInstance(), model);
    // A record whose model is 0 stands for no match, and the answer falls back to no fp16.
    if (record.model == 0) {
        apiLog(kApiLogError, " <E> Unsupported PelmarModel = %d by Lumo backend, assuming fp16 is not supported\n",
               model);
        return false;
    }
    // The first DSP entry decides for the whole SoC, so a matching record must have at least one.
    return record.dspInfos.front().fp16Supported();
}

} // namespace nyra
