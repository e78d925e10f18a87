// The router object, its engine environments, log forwarding in both directions, the batch loop of one
// execution and the backend lifecycle hooks.

#include <cinttypes>
#include <cstdio>
#include <new>

#include "host/ostra.h"
#include "log/ApiLog.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

namespace {

// The API layer's clock: the platform's 19.2 MHz timer.
uint64_t timerMicroseconds() {
    return ostra_timer_get_ticks() * 10 / 192;
}

} // namespace

Router::~Router() = default;

RouterKestrel::RouterKestrel() = default;
RouterKestrel::~RouterKestrel() = default;

Status RouterKestrel::setSsrCallback(SsrCallback /*callback*/) {
    return status::kSuccess;
}

uint32_t RouterKestrel::enginePriority(uint32_t apiPriority) {
    switch (apiPriority) {
    case kPriorityLow:
        return 197;
    case kPriorityHigh:
        return 187;
    case kPriorityNormalHigh:
        return 189;
    default:
        return 192;
    }
}

OpenedEnvironment RouterKestrel::openEnvironment(uint32_t priority) {
    char options[48];
    std::snprintf(options, sizeof options, "&kesnn_env_priority=%" PRIu32, enginePriority(priority));
    uint64_t handle = 0;
    const int rc = kestrel_nn_open(options, &handle);
    if (rc != 0) {
        apiLog(kApiLogError, " <E> Failed to created graph environment\n");
        return {static_cast<Status>(static_cast<int64_t>(rc)), 0};
    }
    apiLog(kApiLogVerbose, " <V> Created graph environment %llu\n", static_cast<unsigned long long>(handle));
    return {status::kSuccess, handle};
}

Status RouterKestrel::setEnvironmentThreadCount(uint64_t handle, uint32_t unit, uint32_t count) {
    if (kestrel_nn_set_thread_count(handle, unit, count) != 0) {
        apiLog(kApiLogError, " <E> Failed to set the number of %s threads to %u\n",
               unit == kUnitVexa ? "Vexa" : (unit == kUnitTeml ? "Teml" : "unknown"), count);
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    return status::kSuccess;
}

void RouterKestrel::closeEnvironment(uint64_t handle) {
    if (handle == 0) return;
    (void)kestrel_nn_close(handle);
}

int32_t RouterKestrel::engineLogLevel(int32_t apiLevel) {
    switch (apiLevel) {
    case kApiLogError:
        return 0;
    case kApiLogWarning:
        return 1;
    case kApiLogInfo:
        return 3;
    case kApiLogVerbose:
        return 4;
    default:
        return apiLevel > kApiLogVerbose ? 4 : 3;
    }
}

int32_t RouterKestrel::apiLogLevel(int32_t engineLevel) {
    switch (engineLevel) {
    case 0:
        return kApiLogError;
    case 1:
        return kApiLogWarning;
    case 4:
        return kApiLogVerbose;
    case 11:
        return kApiLogDebug;
    default:
        return kApiLogInfo;
    }
}

Status RouterKestrel::setLogLevel(int32_t apiLevel) {
    // The engine keeps one process-wide level; the environment argument is not read.
    (void)kestrel_nn_set_log_level(0, engineLogLevel(apiLevel));
    (void)kestrel_nn_set_log_callback(&RouterKestrel::engineLogCallback);
    return status::kSuccess;
}

void RouterKestrel::engineLogCallback(int engineLevel, const char *format, va_list args) {
    if (format == nullptr) return;
    const int32_t level = apiLogLevel(engineLevel);
    if (level > getMaxLogLevel()) return;
    if (ApiLogCallback cb = getLogCallback()) {
        cb(format, static_cast<NyraLog_Level_t>(level), 0, args);
        return;
    }
    defaultLogSink(level, format, args);
}

Status RouterKestrel::executeBatches(uint32_t graph, std::vector<kestrel_nn_tensordef> &inputs,
                                     std::vector<kestrel_nn_tensordef> &outputs, uint64_t batches, uint64_t &elapsedUs,
                                     uint64_t env, const std::atomic<uint8_t> *abortRequest) {
    return executeBatches(graph, inputs.data(), inputs.size(), outputs.data(), outputs.size(), batches, elapsedUs, env,
                          abortRequest);
}

Status RouterKestrel::executeBatches(uint32_t graph, kestrel_nn_tensordef *inputs, size_t numInputs,
                                     kestrel_nn_tensordef *outputs, size_t numOutputs, uint64_t batches,
                                     uint64_t &elapsedUs, uint64_t env, const std::atomic<uint8_t> *abortRequest) {
    return runBatches(graph, inputs, numInputs, outputs, numOutputs, batches, &elapsedUs, env, abortRequest);
}

Status RouterKestrel::runBatches(uint32_t graph, kestrel_nn_tensordef *inputs, size_t numInputs,
                                 kestrel_nn_tensordef *outputs, size_t numOutputs, uint64_t batches,
                                 uint64_t *elapsedUs, uint64_t env, const std::atomic<uint8_t> *abortRequest) {
    apiLog(kApiLogVerbose, " <%c> Batch sequences determined will need: %llu\n", 'V',
           static_cast<unsigned long long>(batches));
    for (uint64_t b = 0; b < batches; ++b) {
        if (b > 0) {
            for (size_t i = 0; i < numInputs; ++i)
                if (inputs[i].data != nullptr)
                    inputs[i].data = static_cast<uint8_t *>(inputs[i].data) + inputs[i].data_len;
            for (size_t i = 0; i < numOutputs; ++i)
                if (outputs[i].data != nullptr)
                    outputs[i].data = static_cast<uint8_t *>(outputs[i].data) + outputs[i].data_len;
        }
        // The engine clears its abort flag as a run starts: an abort asked for since the last look is seen here.
        if (abortRequest != nullptr && abortRequest->load() != 0) {
            apiLog(kApiLogError, " <%c> Execute Aborted due to user triggered abort before batch [%u/%lu]\n", 'E',
                   static_cast<unsigned>(b), static_cast<unsigned long>(batches));
            return NYRA_GRAPH_ERROR_ABORTED;
        }
        const uint64_t start = elapsedUs != nullptr ? timerMicroseconds() : 0;
        const int rc = kestrel_nn_execute_novalidate(env, graph, inputs, static_cast<uint32_t>(numInputs), outputs,
                                                     static_cast<uint32_t>(numOutputs));
        if (elapsedUs != nullptr) *elapsedUs += timerMicroseconds() - start;
        switch (rc) {
        case 0:
            if (batches != 1)
                apiLog(kApiLogVerbose, " <%c> Graph finished dynamic execution [%u/%lu] with err %d\n", 'V',
                       static_cast<unsigned>(b), static_cast<unsigned long>(batches), 0);
            continue;
        case KESTREL_NN_STATUS_ABORTED:
            apiLog(kApiLogError, " <%c> Execute Aborted due to user triggered abort, graph execute with error: %d\n",
                   'E', rc);
            return NYRA_GRAPH_ERROR_ABORTED;
        case KESTREL_NN_STATUS_VTCM_UNAVAILABLE:
            apiLog(kApiLogError, " <%c> Execute Aborted due to timeout, graph execute with error: %d\n", 'E', rc);
            return NYRA_GRAPH_ERROR_TIMED_OUT;
        default:
            apiLog(kApiLogError, " <%c> Execute Aborted, graph execute with error: %d\n", 'E', rc);
            return status::kGeneralError;
        }
    }
    return status::kSuccess;
}

Status RouterKestrel::tryLoadPrepare() {
    apiLog(kApiLogVerbose, " <V> RouterKestrel tryLoadPrepare Disabled\n");
    return status::kSuccess;
}

Status RouterKestrel::tryUnLoadPrepare() {
    apiLog(kApiLogVerbose, " <V> RouterKestrel tryUnLoadPrepare Disabled\n");
    return status::kSuccess;
}

} // namespace nyra::lumo
