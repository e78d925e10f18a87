// Configuration of an existing context and its free: engine graphs deleted, environments left, graph and
// context handles removed, the context detached from its backend and device.

#include "ContextInternal.h"
#include "log/ApiLog.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/device/DevicePipeline.h"
#include "nyra/lumo/object/GraphSettings.h"
#include "nyra/profiling/RouterProfileRecorder.h"

namespace nyra::lumo::pipeline {

using object::LumoContext;
using object::LumoGraph;
namespace gs = object::graph_setting;
namespace cs = object::context_setting;
using ull = unsigned long long;

Status contextSetConfig(Bundle &bundle, Nyra_ContextHandle_t context, const NyraContext_Config_t **config,
                        bool creation) {
    if (config == nullptr) {
        apiLog(kApiLogError, " <E> Invalid config passed\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t handle = detail::ctxKey(context);
    detail::ContextCall call(bundle, handle);
    if (call.status != 0) return call.status;
    LumoContext *ctx = call.ctx;
    Status s = applyContextConfigs(bundle, handle, *ctx, config, creation ? kConfigFromRestore : kConfigFromSetConfig);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Setting config Failed with err 0x%x\n", static_cast<unsigned>(s));
        return s;
    }
    std::vector<LumoGraph *> loaded;
    object::GraphRegistry &graphs = detail::graphRegistry(bundle);
    for (uint32_t h : ctx->getGraphHandles()) {
        const auto [graph, present] = graphs.lookup(h);
        if (!present) {
            apiLog(kApiLogError, " <E> Failed to find graph %llu from registry\n", static_cast<ull>(h));
            return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        }
        const bool isLoaded = graph->settings.getBool(gs::kRestored);
        apiLog(kApiLogInfo, " <%c> graph %s is loaded %d\n", apiLogLevelLetter(kApiLogInfo), graph->name.c_str(),
               isLoaded ? 1 : 0);
        if (isLoaded) loaded.push_back(graph);
    }
    bool deviceFound = false;
    DeviceRecord *device = bundle.devices->findDevice(ctx->getDeviceHandle(), deviceFound);
    if (!deviceFound || device == nullptr) {
        apiLog(kApiLogError, " <E> Failed to find device of context with context id: %llu\n", static_cast<ull>(handle));
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    std::vector<uint64_t> ids;
    s = graphs.collectEngineGraphIds(ctx->getGraphHandles(), ids);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Failed to get graph id from context: %lu\n", static_cast<unsigned long>(s));
        return s;
    }
    if (loaded.empty()) return 0;
    s = bundle.router->applyPriorityBeforeBinary(loaded, bundle.graphEnvs->getActiveEnvHandle(), ctx,
                                                 &device->settings);
    if (s == 0) return 0;
    apiLog(kApiLogError, " <E> Fail to set context config with err %d\n", static_cast<int>(s));
    const std::vector<LumoDeviceKey> keys = ctx->getDeviceKeys();
    return keys.empty() ? s : checkForSSR(bundle, s, keys.front());
}

Status contextFree(Bundle &bundle, Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile) {
    uint64_t start = 0;
    readTimerMicroseconds(&start);
    const uint32_t handle = detail::ctxKey(context);
    if (handle == 0) {
        apiLog(kApiLogError, " <E> Invalid context handle\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    object::ContextRegistry &contexts = detail::contextRegistry(bundle);
    const auto [ctx, found] = contexts.lookup(handle);
    if (!found) {
        apiLog(kApiLogError, " <E> Invalid context handle 0x%x\n", handle);
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    if (ctx->tryBeginFree()) {
        apiLog(kApiLogError, " <E> Context with handle 0x%x: free in progress\n", handle);
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    if (ctx->isCreateInProgress()) {
        ctx->clearFreeInProgress();
        apiLog(kApiLogError, " <E> Cannot free context with handle 0x%x: create in progress\n", handle);
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    bool loadedGraphs = true;
    if (ctx->deferredInit) {
        ctx->deferredInit->initFunction = nullptr;
        if (!ctx->deferredInit->armed) {
            contexts.handles().remove(handle);
            return 0;
        }
        loadedGraphs = ctx->deferredInit->finalized;
    }
    const uint32_t backend = ctx->getBackendHandle();
    ScopedTaskManager<BackendLifecycleManager> scope(*bundle.backends, backend);
    if (scope.status() != 0) {
        ctx->clearFreeInProgress();
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    nyra_profile::CallProfileScope profiling(nyra_profile::kRecorderDeinit, reinterpret_cast<uintptr_t>(profile));
    if (profiling.status() != 0) {
        apiLog(kApiLogError, " <%c> Fail to set profile pointer\n", 'E');
        ctx->clearFreeInProgress();
        return NYRA_CONTEXT_ERROR_SET_PROFILE;
    }

    std::vector<Status> failures;
    {
        std::lock_guard lock(bundle.backends->mutex());
        BackendRecord *record = bundle.backends->records().get(backend);
        bool removed = false;
        if (record != nullptr) {
            for (auto it = record->contexts.begin(); it != record->contexts.end(); ++it) {
                if (*it == handle) {
                    record->contexts.erase(it);
                    removed = true;
                    break;
                }
            }
        }
        if (!removed) {
            apiLog(kApiLogError, " <E> Fail to find context handle %llu associate with backend %llu\n",
                   static_cast<ull>(handle), static_cast<ull>(backend));
            failures.push_back(NYRA_CONTEXT_ERROR_INVALID_ARGUMENT);
        }
    }

    object::GraphRegistry &graphs = detail::graphRegistry(bundle);
    const std::set<uint32_t> graphHandles = ctx->getGraphHandles();
    if (loadedGraphs) {
        std::vector<uint64_t> ids;
        const Status s = graphs.collectEngineGraphIds(graphHandles, ids);
        if (s != 0) {
            // A graph that cannot be found must not keep the others and the context alive: the free goes on
            // with the graphs that are there.
            apiLog(kApiLogError, " <E> Failed to get graph id from context: %lu\n", static_cast<unsigned long>(s));
            failures.push_back(s);
        }
    }
    // Memory registration is refused by this router, so a context never holds memory handles to deregister.

    if (loadedGraphs) {
        for (uint32_t h : graphHandles) {
            LumoGraph *graph = graphs.lookup(h).first;
            if (graph == nullptr) continue;
            const uint32_t envId = graph->settings.getUint32(gs::kEnvId);
            const uint64_t env = bundle.graphEnvs->getEnv(envId);
            uint64_t graphStart = 0;
            readTimerMicroseconds(&graphStart);
            {
                // An execution that got past its checks holds this mutex until the engine run ends.
                DspLockGuard executing(graph->executionMutex);
                bundle.router->deleteGraph(*graph, env);
            }
            if (graph->settings.getBool(gs::kSubgraph)) RouterKestrel::unmapSubgraphUnsupported();
            bundle.router->clearOpPackageInfo(h);
            if (envId != 0) bundle.graphEnvs->releaseEnv(*bundle.router, envId);
            uint64_t graphEnd = 0;
            readTimerMicroseconds(&graphEnd);
            if (RouterKestrel::recordDeinitTime(graphStart, graphEnd, profiling.profile(), profiling.recorder()) != 0)
                failures.push_back(NYRA_CONTEXT_ERROR_SET_PROFILE);
        }
        for (uint32_t h : graphHandles) {
            ctx->removeGraphHandle(h);
            graphs.handles().remove(h);
        }
    } else {
        // Graph objects that never got engine graphs still belong to the context.
        for (uint32_t h : graphHandles)
            graphs.handles().remove(h);
    }

    const uint32_t device = ctx->getDeviceHandle();
    Status s = bundle.devices->deregisterContext(device, handle);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Failed to deregister context from device: %p\n", keyHandle<void *>(device));
        failures.push_back(s);
    }
    if (ctx->settings.getBool(cs::kOwnsDefaultDevice)) {
        s = deviceFree(bundle, keyHandle<Nyra_DeviceHandle_t>(device));
        if (s != 0) {
            apiLog(kApiLogError, " <E> Failed to clean up default device: %p\n", keyHandle<void *>(device));
            failures.push_back(s);
        }
    }
    ctx->clearDeviceKeys();
    contexts.handles().remove(handle);

    uint64_t end = 0;
    readTimerMicroseconds(&end);
    apiLog(kApiLogDebug, " <%c> %s time: %lu (ms)\n\n", apiLogLevelLetter(kApiLogDebug), "deinit",
           static_cast<unsigned long>(elapsedMicroseconds(end, start) / 1000));
    if (profiling.record(500, elapsedMicroseconds(end, start), nyra_profile::kUnitMicroseconds) != 0)
        failures.push_back(NYRA_CONTEXT_ERROR_SET_PROFILE);
    return failures.empty() ? 0 : failures.front();
}

} // namespace nyra::lumo::pipeline
