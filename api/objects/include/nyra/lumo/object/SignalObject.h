#ifndef NYRA_LUMO_OBJECT_SIGNALOBJECT_H
#define NYRA_LUMO_OBJECT_SIGNALOBJECT_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "nyra/foundation/DspMutex.h"
#include "nyra/foundation/HandleKeys.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/foundation/StatusCodes.h"

namespace nyra::lumo::object {

class LumoGraph;
class LumoContext;

// Signal options.
inline constexpr uint32_t kSignalOptionCustom = 0;
inline constexpr uint32_t kSignalOptionAbort = 1;
inline constexpr uint32_t kSignalOptionTimeout = 2;
inline constexpr uint32_t kSignalOptionNone = 0x7fffffff;

// One client signal configuration: the option, then the value in the record's third word.
struct SignalConfig {
    uint32_t option = kSignalOptionNone;
    uint32_t reserved = 0;
    uint32_t value = 0;
};

// A client signal: its configuration, whether it is bound to a call, and the time-out thread it owns while
// bound with a time-out. The mutex guards every field but the abort state.
class SignalObject {
public:
    using ThreadBody = void (*)(void *);

    explicit SignalObject(uint32_t owner);
    ~SignalObject();
    SignalObject(const SignalObject &) = delete;
    SignalObject &operator=(const SignalObject &) = delete;

    // Result of making the OS signal: 0, or -1 (logged by the signal wrapper).
    int32_t initStatus() const { return initStatus_; }

    // Reads the first entry of a null-terminated list: 9000 in use, 9002 no entry or an unknown option.
    Status setConfig(const SignalConfig *const *configs);
    Status bindToGraph(LumoGraph *graph);
    Status bindToContext(LumoContext *context);
    Status bindForAbort(LumoGraph *graph);
    // Gives the time-out.
    uint32_t getTimeoutConfig(uint32_t *option, uint32_t *timeout);
    Status tryGetControl();
    Status release();
    Status timedTrigger();
    Status checkTrigger();

    // Thread body and its argument (the signal's own handle), set before a time-out binding.
    void setThreadBody(ThreadBody body, uint32_t argument);

    uint32_t getOwner();
    uint32_t getOption();
    LumoGraph *getBoundGraph();
    LumoContext *getBoundContext();
    uint32_t getTimeout();
    uint32_t getCustomValue();
    bool isInUse();
    std::array<uint32_t, 4> getInferenceRecord();
    uint8_t getAsyncToggle();
    void flipAsyncToggle();
    uint64_t getAsyncStatus();
    void setAsyncStatus(uint64_t status);
    uint8_t exchangeAbortState(uint8_t state) { return abortState_.exchange(state); }
    bool isAbortBound();
    DspMutex &mutex() { return mutex_; }
    DspSignal &osSignal() { return osSignal_; }

private:
    Status bind(LumoGraph *graph, LumoContext *context, bool forAbort);

    uint32_t inUse_ = 0;
    uint32_t option_ = kSignalOptionNone;
    uint32_t owner_;
    LumoGraph *boundGraph_ = nullptr;
    LumoContext *boundContext_ = nullptr;
    uint32_t timeout_ = 0;
    uint32_t customValue_ = 0;
    std::unique_ptr<DspThread> thread_;
    DspSignal osSignal_;
    std::array<uint32_t, 4> inference_{};
    uint8_t asyncToggle_ = 0;
    uint64_t asyncStatus_ = 0;
    std::atomic<uint8_t> abortState_{0};
    uint32_t threadArgument_ = 0;
    uint8_t abortBound_ = 0;
    ThreadBody threadBody_ = nullptr;
    DspMutex mutex_;
    int32_t initStatus_ = 0;
};

// Signals by 64-bit recycled handle.
class SignalRegistry {
public:
    SignalRegistry() = default;
    // 0 when no key is left.
    uint64_t add(uint32_t owner) { return handles_.add(owner); }
    SignalObject *get(uint64_t handle) { return handles_.get(handle); }
    void remove(uint64_t handle) { handles_.remove(handle); }
    std::vector<uint64_t> keys() { return handles_.keys(); }
    size_t size() { return handles_.size(); }
    void clear() { handles_.clear(); }
    std::mutex &outerMutex() { return outer_; }
    HandleRegistry<SignalObject, RecyclingKeyManager<uint64_t>> &handles() { return handles_; }

private:
    std::mutex outer_;
    HandleRegistry<SignalObject, RecyclingKeyManager<uint64_t>> handles_{uint64_t{1}};
};

} // namespace nyra::lumo::object

#endif
