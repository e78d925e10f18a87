#include "nyra/lumo/object/SignalObject.h"

#include "log/ApiLog.h"
#include "nyra/NyraError.h"
#include "nyra/lumo/object/LumoGraph.h"

namespace nyra::lumo::object {

namespace {
constexpr uint64_t kExecuteRunning = 0x7fffffff;
}

SignalObject::SignalObject(uint32_t owner) : owner_(owner) {
    mutex_.init();
    osSignal_.create();
    initStatus_ = osSignal_.init();
}

SignalObject::~SignalObject() {
    // A time-out thread still bound runs on this object: wake it and let its destructor join it.
    if (thread_) osSignal_.set();
    thread_.reset();
    mutex_.destroy();
}

Status SignalObject::setConfig(const SignalConfig *const *configs) {
    DspLockGuard lock(mutex_);
    if (inUse_ != 0) {
        apiLog(kApiLogError, " <E> Failed to set signal config, already in use\n");
        return NYRA_SIGNAL_ERROR_SIGNAL_IN_USE;
    }
    if (configs == nullptr || configs[0] == nullptr) {
        apiLog(kApiLogError, " <E> config list is NULL\n");
        return NYRA_SIGNAL_ERROR_INVALID_ARGUMENT;
    }
    const SignalConfig &c = *configs[0];
    option_ = c.option;
    switch (c.option) {
    case kSignalOptionTimeout:
        timeout_ = c.value;
        return NYRA_SUCCESS;
    case kSignalOptionCustom:
        customValue_ = c.value;
        return NYRA_SUCCESS;
    case kSignalOptionAbort:
        return NYRA_SUCCESS;
    default:
        apiLog(kApiLogError, " <E> Failed to set signal config, invalid config\n");
        return NYRA_SIGNAL_ERROR_INVALID_ARGUMENT;
    }
}

Status SignalObject::bind(LumoGraph *graph, LumoContext *context, bool forAbort) {
    DspLockGuard lock(mutex_);
    if (inUse_ != 0) {
        apiLog(kApiLogError, forAbort ? " <E> Failed to bind signal, signal not available\n"
                                      : " <E> Failed to bind signal, already in use\n");
        return NYRA_SIGNAL_ERROR_SIGNAL_IN_USE;
    }
    inUse_ = 1;
    const uint64_t previousStatus = graph != nullptr ? graph->getExecuteStatus() : 0;
    // A failed time-out set-up undoes the binding, so that the signal can be bound or freed again.
    auto undo = [&](Status st) {
        inUse_ = 0;
        boundContext_ = nullptr;
        boundGraph_ = nullptr;
        abortBound_ = 0;
        thread_.reset();
        if (graph != nullptr && !forAbort) graph->setExecuteStatus(previousStatus);
        return st;
    };
    if (context != nullptr) {
        boundContext_ = context;
        apiLog(kApiLogVerbose, " <V> binding signal to context\n");
    } else {
        boundGraph_ = graph;
        if (forAbort)
            abortBound_ = 1;
        else if (graph != nullptr)
            graph->setExecuteStatus(kExecuteRunning);
    }
    if (option_ != kSignalOptionTimeout) return NYRA_SUCCESS;
    if (threadBody_ == nullptr) {
        apiLog(kApiLogError, " <E> Invalid argument: timeout function pointer can't be null\n");
        return undo(NYRA_SIGNAL_ERROR_INVALID_ARGUMENT);
    }
    thread_.reset();
    thread_ = std::unique_ptr<DspThread>(
        new (std::nothrow) DspThread(threadBody_, reinterpret_cast<void *>(static_cast<uintptr_t>(threadArgument_))));
    if (!thread_) {
        apiLog(kApiLogError, " <E> Unable to allocate memory for signal timeout thread\n");
        return undo(NYRA_COMMON_ERROR_MEM_ALLOC);
    }
    if (!forAbort && thread_->start() != 0) {
        apiLog(kApiLogError, " <E> Unable to start signal timeout thread\n");
        return undo(NYRA_COMMON_ERROR_MEM_ALLOC);
    }
    return NYRA_SUCCESS;
}

Status SignalObject::bindToGraph(LumoGraph *graph) {
    return bind(graph, nullptr, false);
}

Status SignalObject::bindToContext(LumoContext *context) {
    return bind(nullptr, context, false);
}

Status SignalObject::bindForAbort(LumoGraph *graph) {
    return bind(graph, nullptr, true);
}

uint32_t SignalObject::getTimeoutConfig(uint32_t *option, uint32_t *timeout) {
    DspLockGuard lock(mutex_);
    if (option != nullptr) *option = option_;
    if (timeout != nullptr) *timeout = timeout_;
    return timeout_;
}

Status SignalObject::tryGetControl() {
    if (mutex_.tryLock() != 0) {
        apiLog(kApiLogError, " <E> Failed to signalTryGetControl, already in use\n");
        return NYRA_SIGNAL_ERROR_SIGNAL_IN_USE;
    }
    if (inUse_ != 0) {
        mutex_.unlock();
        apiLog(kApiLogError, " <E> Failed to signalTryGetControl, already in use\n");
        return NYRA_SIGNAL_ERROR_SIGNAL_IN_USE;
    }
    inUse_ = 1;
    mutex_.unlock();
    return NYRA_SUCCESS;
}

Status SignalObject::release() {
    // The time-out thread holds the mutex while it waits: wake it and join it first.
    std::unique_ptr<DspThread> thread;
    if (option_ == kSignalOptionTimeout) {
        osSignal_.set();
        if (thread_) thread_->join();
    }
    DspLockGuard lock(mutex_);
    if (inUse_ == 0) {
        apiLog(kApiLogError, " <E> Failed to release signal, not in use\n");
        return NYRA_SIGNAL_ERROR_SIGNAL_IDLE;
    }
    inUse_ = 0;
    boundContext_ = nullptr;
    if (boundGraph_ != nullptr) {
        boundGraph_->abortFlag.store(0);
        boundGraph_ = nullptr;
    }
    thread = std::move(thread_);
    inference_ = {};
    asyncToggle_ = 0;
    abortState_.store(0);
    abortBound_ = 0;
    return NYRA_SUCCESS;
}

Status SignalObject::timedTrigger() {
    // Runs on the time-out thread, which may hold the mutex while it waits: the configuration it reads was
    // fixed before the thread started.
    if (option_ != kSignalOptionTimeout) {
        apiLog(kApiLogError, " <E> Invalid option for timed trigger\n");
        return NYRA_SIGNAL_ERROR_INCOMPATIBLE_SIGNAL_TYPE;
    }
    if (inUse_ == 0) {
        apiLog(kApiLogError, " <E> Failed to trigger signal, not in use\n");
        return NYRA_SIGNAL_ERROR_SIGNAL_IDLE;
    }
    osSignal_.timedWait(timeout_);
    return NYRA_SUCCESS;
}

Status SignalObject::checkTrigger() {
    DspLockGuard lock(mutex_);
    if (option_ != kSignalOptionAbort) {
        apiLog(kApiLogError, " <E> Failed to trigger signal. This config cannot be triggered\n");
        return NYRA_SIGNAL_ERROR_INCOMPATIBLE_SIGNAL_TYPE;
    }
    if (inUse_ == 0) {
        apiLog(kApiLogError, " <E> Failed to trigger signal, not in use\n");
        return NYRA_SIGNAL_ERROR_SIGNAL_IDLE;
    }
    return NYRA_SUCCESS;
}

void SignalObject::setThreadBody(ThreadBody body, uint32_t argument) {
    DspLockGuard lock(mutex_);
    threadBody_ = body;
    threadArgument_ = argument;
}

uint32_t SignalObject::getOwner() {
    DspLockGuard lock(mutex_);
    return owner_;
}

uint32_t SignalObject::getOption() {
    DspLockGuard lock(mutex_);
    return option_;
}

LumoGraph *SignalObject::getBoundGraph() {
    DspLockGuard lock(mutex_);
    return boundGraph_;
}

LumoContext *SignalObject::getBoundContext() {
    DspLockGuard lock(mutex_);
    return boundContext_;
}

uint32_t SignalObject::getTimeout() {
    DspLockGuard lock(mutex_);
    return timeout_;
}

uint32_t SignalObject::getCustomValue() {
    DspLockGuard lock(mutex_);
    return customValue_;
}

bool SignalObject::isInUse() {
    DspLockGuard lock(mutex_);
    return inUse_ != 0;
}

std::array<uint32_t, 4> SignalObject::getInferenceRecord() {
    DspLockGuard lock(mutex_);
    return inference_;
}

uint8_t SignalObject::getAsyncToggle() {
    DspLockGuard lock(mutex_);
    return asyncToggle_;
}

void SignalObject::flipAsyncToggle() {
    DspLockGuard lock(mutex_);
    asyncToggle_ ^= 1;
}

uint64_t SignalObject::getAsyncStatus() {
    DspLockGuard lock(mutex_);
    return asyncStatus_;
}

void SignalObject::setAsyncStatus(uint64_t status) {
    DspLockGuard lock(mutex_);
    asyncStatus_ = status;
}

bool SignalObject::isAbortBound() {
    DspLockGuard lock(mutex_);
    return abortBound_ != 0;
}

} // namespace nyra::lumo::object
