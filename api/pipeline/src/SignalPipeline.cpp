#include "nyra/lumo/pipeline/SignalPipeline.h"

#include "GraphPipelineInternal.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "log/ApiLog.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/object/DeviceKey.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/SignalObject.h"

namespace nyra::lumo {

namespace {

using object::LumoContext;
using object::LumoGraph;
using object::SignalObject;

constexpr uint64_t kExecutionRunning = 0x7fffffff;
constexpr uint8_t kAbortStateRequested = 1;
constexpr uint8_t kAbortStateAbortable = 3;
constexpr uint32_t kContextCreateStarted = 1;
constexpr uint32_t kContextCreateDone = 3;
constexpr int32_t kAbortPollMicroseconds = 1000;

uint64_t signalKey(Nyra_SignalHandle_t handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// The client's configuration records have the layout of the signal object's.
const object::SignalConfig *const *asSignalConfigs(const NyraSignal_Config_t **config) {
    return reinterpret_cast<const object::SignalConfig *const *>(config);
}

SignalObject *lookUp(Bundle &b, uint64_t key, const char *missingLine = " <E> Signal doesn't exist\n") {
    SignalObject *s = b.signals->get(key);
    if (s == nullptr) apiLog(kApiLogError, "%s", missingLine);
    return s;
}

// Trigger and time-out hold a signal's abort lock while they abort and wait for the bound work to end, and
// the release of a binding takes it after waking the time-out thread: the bound work outlives every abort
// aimed at it. The signal's own mutex cannot serve, since its accessors take it.
class AbortLocks {
public:
    std::shared_ptr<std::mutex> of(const SignalObject *s) {
        std::lock_guard lock(mutex_);
        std::shared_ptr<std::mutex> &m = locks_[s];
        if (!m) m = std::make_shared<std::mutex>();
        return m;
    }
    void forget(const SignalObject *s) {
        std::lock_guard lock(mutex_);
        locks_.erase(s);
    }

private:
    std::mutex mutex_;
    std::unordered_map<const SignalObject *, std::shared_ptr<std::mutex>> locks_;
};

AbortLocks &abortLocks() {
    static AbortLocks locks;
    return locks;
}

bool signalsSupported(Bundle &, const char *refusal) {
    if (RouterKestrel::isSignalSupported()) return true;
    apiLog(kApiLogError, "%s", refusal);
    return false;
}

// Waits, without holding anything the execution needs, until the execution has stored its final status.
template <typename Read> uint64_t waitForCompletion(Read read) {
    uint64_t s = read();
    while (s == kExecutionRunning) {
        sleepMicroseconds(kAbortPollMicroseconds);
        s = read();
    }
    return s;
}

Status abortConfirmed(uint64_t finalStatus) {
    return (finalStatus & 0xffff) == NYRA_GRAPH_ERROR_ABORTED ? NYRA_SUCCESS : NYRA_SIGNAL_ERROR_SIGNAL_IDLE;
}

// Aborts whatever the signal is bound to; the caller holds the signal's mutex.
Status abortBoundWork(Bundle &b, uint64_t key, SignalObject &s, bool logRequest) {
    if (s.getBoundGraph() == nullptr) {
        LumoContext *context = s.getBoundContext();
        if (context == nullptr) return NYRA_SUCCESS;
        if (logRequest)
            apiLog(kApiLogVerbose, " <V> Context[%d]: abort requested\n", static_cast<int>(context->contextHandle));
        return signalContextAbort(b, key);
    }
    return s.isAbortBound() ? signalAsyncGraphAbort(b, key) : signalGraphAbort(b, key);
}

} // namespace

namespace pipeline {

namespace {

// The entry checks of the calls on one signal, in their order: the router offers signals, the handle is not 0
// (logged with the call's line), the signal exists. status is 0 when the call may go on.
struct SignalCall {
    Status status = NYRA_SUCCESS;
    uint64_t key = 0;
    SignalObject *signal = nullptr;
};
SignalCall signalCall(Bundle &b, Nyra_SignalHandle_t signal, const char *unsupported, const char *invalidHandle) {
    SignalCall c;
    if (!signalsSupported(b, unsupported)) {
        c.status = NYRA_COMMON_ERROR_NOT_SUPPORTED;
        return c;
    }
    c.key = signalKey(signal);
    if (c.key == 0) {
        apiLog(kApiLogError, "%s", invalidHandle);
        c.status = NYRA_SIGNAL_ERROR_INVALID_HANDLE;
        return c;
    }
    apiLog(kApiLogVerbose, " <V> signalId %llu \n", static_cast<unsigned long long>(c.key));
    c.signal = lookUp(b, c.key);
    if (c.signal == nullptr) c.status = NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    return c;
}

} // namespace

Status signalCreate(Bundle &b, Nyra_BackendHandle_t backend, const NyraSignal_Config_t **config,
                    Nyra_SignalHandle_t *signal, SignalThreadBody threadBody) {
    if (!signalsSupported(b, " <E> NyraSignal_signalCreate API not supported\n"))
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    const uint32_t backendKey = handleKey(backend);
    if (backendKey == 0) {
        apiLog(kApiLogError, " <E> exits with error code %u, backend is NULL\n",
               static_cast<unsigned>(NYRA_SIGNAL_ERROR_INVALID_HANDLE));
        return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    }
    if (b.backends->records().get(backendKey) == nullptr) {
        apiLog(kApiLogError, " <E> Invalid backend handle, Handle = 0x%x\n", backendKey);
        return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    }
    if (signal == nullptr) {
        apiLog(kApiLogError, " <E> exits with error code %u, Signal is NULL\n",
               static_cast<unsigned>(NYRA_SIGNAL_ERROR_INVALID_ARGUMENT));
        return NYRA_SIGNAL_ERROR_INVALID_ARGUMENT;
    }
    const uint64_t key = b.signals->add(backendKey);
    *signal = keyHandle<Nyra_SignalHandle_t>(key);
    apiLog(kApiLogVerbose, " <V> %llu \n", static_cast<unsigned long long>(key));
    SignalObject *s = b.signals->get(key);
    if (s == nullptr) {
        apiLog(kApiLogError, " <E> Signal doesn't exist\n");
        return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    }
    s->setThreadBody(threadBody, static_cast<uint32_t>(key));
    return config != nullptr ? s->setConfig(asSignalConfigs(config)) : Status{NYRA_SUCCESS};
}

Status signalSetConfig(Bundle &b, Nyra_SignalHandle_t signal, const NyraSignal_Config_t **config) {
    const SignalCall c = signalCall(b, signal, " <E> NyraSignal_signalSetConfig API not supported\n",
                                    " <E> Failed to set config, invalid signal handle\n");
    if (c.status != NYRA_SUCCESS) return c.status;
    if (config == nullptr) return NYRA_SUCCESS;
    return c.signal->setConfig(asSignalConfigs(config));
}

Status signalTrigger(Bundle &b, Nyra_SignalHandle_t signal) {
    const SignalCall c = signalCall(b, signal, " <E> NyraSignal_signalTrigger API not supported\n",
                                    " <E> Failed to trigger, invalid signal handle\n");
    if (c.status != NYRA_SUCCESS) return c.status;
    const uint64_t key = c.key;
    SignalObject *s = c.signal;
    const std::shared_ptr<std::mutex> abortLock = abortLocks().of(s);
    std::lock_guard lock(*abortLock);
    if (const Status st = s->checkTrigger(); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Signal trigger validation failed\n");
        return st;
    }
    return abortBoundWork(b, key, *s, true);
}

Status signalFree(Bundle &b, Nyra_SignalHandle_t signal) {
    const SignalCall c = signalCall(b, signal, " <E> NyraSignal_signal API not supported\n",
                                    " <E> Failed to free, invalid signal handle\n");
    if (c.status != NYRA_SUCCESS) return c.status;
    const uint64_t key = c.key;
    SignalObject *s = c.signal;
    if (s->tryGetControl() != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to free, signal in use\n");
        return NYRA_SIGNAL_ERROR_SIGNAL_IN_USE;
    }
    abortLocks().forget(s);
    b.signals->remove(key);
    return NYRA_SUCCESS;
}

} // namespace pipeline

void signalTimeoutBody(Bundle &b, uint64_t key) {
    if (key == 0) {
        apiLog(kApiLogError, " <E> invalid signal handle\n");
        return;
    }
    SignalObject *s = lookUp(b, key, " <E> signalTimeout: Signal doesn't exist\n");
    if (s == nullptr) return;
    apiLog(kApiLogVerbose, " <V> signalId %llu \n", static_cast<unsigned long long>(key));
    apiLog(kApiLogVerbose, " <V> Signal[%llu]: timer started for %dus\n", static_cast<unsigned long long>(key),
           static_cast<int>(s->getTimeout()));
    if (s->timedTrigger() != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> timedWaitSignal failed\n");
        return;
    }
    apiLog(kApiLogVerbose, " <V> Signal[%llu]: timer expired\n", static_cast<unsigned long long>(key));
    const std::shared_ptr<std::mutex> abortLock = abortLocks().of(s);
    std::lock_guard lock(*abortLock);
    (void)abortBoundWork(b, key, *s, false);
}

void signalTimeout(Bundle &b, uint64_t key) {
    signalTimeoutBody(b, key);
    exitThread();
}

namespace {

// The signal and the graph bound to it, for the graph aborts; status is the call's answer when either is missing
// or the graph was invalidated.
struct BoundGraph {
    SignalObject *signal = nullptr;
    LumoGraph *graph = nullptr;
    Status status = NYRA_SUCCESS;
};
BoundGraph boundGraphOf(Bundle &b, uint64_t key) {
    BoundGraph r;
    r.signal = lookUp(b, key, " <E> signalGraphAbort: Signal doesn't exist\n");
    if (r.signal == nullptr) {
        r.status = NYRA_SIGNAL_ERROR_INVALID_HANDLE;
        return r;
    }
    r.graph = r.signal->getBoundGraph();
    if (r.graph == nullptr) {
        apiLog(kApiLogError, " <E> Graph handle not valid\n");
        r.status = NYRA_SIGNAL_ERROR_SIGNAL_IDLE;
    } else if (r.graph->isInvalid()) {
        apiLog(kApiLogError, " <E> graph %llu is invalid\n", static_cast<unsigned long long>(r.graph->graphHandle));
        r.status = NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    return r;
}

// A refused abort: logged, then the restart check on the device key of the work.
Status abortRefused(Bundle &b, Status st, const LumoDeviceKey &key) {
    apiLog(kApiLogError, " <E> Fail to abort signal with error 0x%x.\n", static_cast<unsigned>(st));
    return checkForSSR(b, st, key);
}

} // namespace

Status signalGraphAbort(Bundle &b, uint64_t key) {
    const BoundGraph bound = boundGraphOf(b, key);
    if (bound.status != NYRA_SUCCESS) return bound.status;
    SignalObject *s = bound.signal;
    LumoGraph *g = bound.graph;
    if (g->getExecuteStatus() != kExecutionRunning) {
        apiLog(kApiLogDebug, " <%c> Graph execution already complete\n", 'D');
        return NYRA_SUCCESS;
    }
    g->abortFlag.store(1);
    Status st = NYRA_SUCCESS;
    if (g->deviceKey.isMulticore()) {
        const std::array<uint32_t, 4> uid = s->getInferenceRecord();
        apiLog(kApiLogVerbose, " <%c> Multicore Sync Inference UID[%lu:%lu]: Signal [%llu] triggered\n", 'V',
               static_cast<unsigned long>(uid[0]), static_cast<unsigned long>(uid[1]),
               static_cast<unsigned long long>(key));
        st = RouterKestrel::multicoreAbortUnsupported();
    } else {
        st = b.router->abortGraph(*g, b.graphEnvs->getEnv(g->settings.getUint32(object::graph_setting::kEnvId)));
    }
    if (st != NYRA_SUCCESS) (void)abortRefused(b, st, g->deviceKey);
    return abortConfirmed(waitForCompletion([g] { return g->getExecuteStatus(); }));
}

Status signalAsyncGraphAbort(Bundle &b, uint64_t key) {
    const BoundGraph bound = boundGraphOf(b, key);
    if (bound.status != NYRA_SUCCESS) return bound.status;
    SignalObject *s = bound.signal;
    LumoGraph *g = bound.graph;
    if (s->getAsyncStatus() != kExecutionRunning) {
        apiLog(kApiLogDebug, " <%c> Graph execution already complete\n", 'D');
        return NYRA_SUCCESS;
    }
    if (s->exchangeAbortState(kAbortStateRequested) == kAbortStateAbortable) {
        const std::array<uint32_t, 4> uid = s->getInferenceRecord();
        apiLog(kApiLogVerbose, " <%c> Async Inference UID[%lu:%lu]: Signal [%llu] triggered\n", 'V',
               static_cast<unsigned long>(uid[0]), static_cast<unsigned long>(uid[1]),
               static_cast<unsigned long long>(key));
        (void)s->getAsyncToggle();
        if (const Status st = RouterKestrel::signalHook(); st != NYRA_SUCCESS) (void)abortRefused(b, st, g->deviceKey);
    }
    return abortConfirmed(waitForCompletion([s] { return s->getAsyncStatus(); }));
}

Status signalContextAbort(Bundle &b, uint64_t key) {
    SignalObject *s = lookUp(b, key, " <E> signalGraphAbort: Signal doesn't exist\n");
    if (s == nullptr) return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    LumoContext *c = s->getBoundContext();
    if (c == nullptr) {
        apiLog(kApiLogError, " <%c> Context handle not valid for signal %llu\n", 'E',
               static_cast<unsigned long long>(key));
        return NYRA_SIGNAL_ERROR_SIGNAL_IDLE;
    }
    const uint32_t previous = c->requestCreateAbort();
    Status st = NYRA_SUCCESS;
    if (previous == kContextCreateDone) {
        apiLog(kApiLogVerbose, " <V> Context[%d]: context create completed\n", static_cast<int>(c->contextHandle));
    } else if (previous == kContextCreateStarted) {
        apiLog(kApiLogVerbose, " <V> Context[%d]: triggering context create abort from CPU\n",
               static_cast<int>(c->contextHandle));
        st = RouterKestrel::signalHook();
    }
    if (st == NYRA_SUCCESS) return NYRA_SUCCESS;
    const std::vector<LumoDeviceKey> keys = c->getDeviceKeys();
    if (!keys.empty()) return abortRefused(b, st, keys.front());
    // No device key to check a restart on: the router's failure stands.
    apiLog(kApiLogError, " <E> Fail to abort signal with error 0x%x.\n", static_cast<unsigned>(st));
    return st;
}

Status bindSignalToGraph(Bundle &b, uint64_t key, LumoGraph &graph, uint32_t &option, uint32_t &timeout,
                         SignalObject *&signalObject) {
    if (key == 0) {
        apiLog(kApiLogError, " <E> invalid signal handle\n");
        return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    }
    SignalObject *s = lookUp(b, key, " <E> bindSignalToGraph: Signal doesn't exist\n");
    if (s == nullptr) return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    signalObject = s;
    // A bind that fails undoes itself: the signal stays free and the graph's status as it was.
    if (s->bindToGraph(&graph) != NYRA_SUCCESS) {
        return NYRA_SIGNAL_ERROR_SIGNAL_IN_USE;
    }
    (void)s->getTimeoutConfig(&option, &timeout);
    apiLog(kApiLogVerbose, " <V> bindSignalToGraph: Signal type: %d graph Handle: %d\n", static_cast<int>(option),
           static_cast<int>(key));
    return NYRA_SUCCESS;
}

Status bindSignalToGraphAsync(Bundle &b, uint64_t key, LumoGraph &graph, SignalObject *&signalObject) {
    if (key == 0) {
        apiLog(kApiLogError, " <E> invalid signal handle\n");
        return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    }
    SignalObject *s = lookUp(b, key, " <E> bindSignalToGraph: Signal doesn't exist\n");
    if (s == nullptr) return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    signalObject = s;
    return s->bindForAbort(&graph) != NYRA_SUCCESS ? NYRA_SIGNAL_ERROR_SIGNAL_IN_USE : NYRA_SUCCESS;
}

Status bindSignalToContext(Bundle &b, uint64_t key, LumoContext &context, uint32_t &option) {
    if (key == 0) {
        apiLog(kApiLogError, " <E> bindSignalToContext: invalid signal handle\n");
        return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    }
    SignalObject *s = lookUp(b, key, " <E> bindSignalToContext: Signal doesn't exist\n");
    if (s == nullptr) return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    if (s->bindToContext(&context) != NYRA_SUCCESS) return NYRA_SIGNAL_ERROR_SIGNAL_IN_USE;
    option = s->getOption();
    apiLog(kApiLogVerbose, " <V> bindSignalToContext: Signal type: %d graph Handle: %d\n", static_cast<int>(option),
           static_cast<int>(key));
    return NYRA_SUCCESS;
}

Status releaseSignal(Bundle &b, uint64_t key) {
    if (key == 0) {
        apiLog(kApiLogError, " <E> invalid signal handle\n");
        return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    }
    SignalObject *s = lookUp(b, key, " <E> NyraGraph_execute: Signal doesn't exist\n");
    if (s == nullptr) return NYRA_SIGNAL_ERROR_INVALID_HANDLE;
    const bool timed = s->getOption() == object::kSignalOptionTimeout;
    // Wake the time-out thread, then let an abort that is already running finish before the binding ends.
    if (timed) (void)s->osSignal().set();
    { std::lock_guard lock(*abortLocks().of(s)); }
    const Status st = s->release();
    // A thread that had expired before the wake left the bit set; the next binding's thread must not find it.
    if (timed) (void)s->osSignal().timedWait(0);
    return st;
}

} // namespace nyra::lumo
