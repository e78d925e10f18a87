// Empty contexts, the binding of every new context to its device and backend, and the context
// configuration appliers.

#include <mutex>
#include <unordered_map>

#include "ContextInternal.h"
#include "log/ApiLog.h"
#include "nyra/foundation/EnumNames.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/device/DevicePipeline.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/Priority.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"

namespace nyra::lumo::pipeline {

using object::LumoContext;
namespace cs = object::context_setting;

namespace detail {

void detachFromBackend(Bundle &bundle, uint32_t backend, uint32_t context) {
    std::lock_guard lock(bundle.backends->mutex());
    BackendRecord *record = bundle.backends->isValidBackend(backend);
    if (record == nullptr) {
        apiLog(kApiLogWarning, " <%c> Cannot find backend %p from registry\n", apiLogLevelLetter(kApiLogWarning),
               keyHandle<void *>(backend));
        return;
    }
    for (auto it = record->contexts.begin(); it != record->contexts.end(); ++it) {
        if (*it == context) {
            record->contexts.erase(it);
            return;
        }
    }
    apiLog(kApiLogError, " <E> Context doesn't exist. contextId = %d!\n", static_cast<int>(context));
}

void unbindContext(Bundle &bundle, uint32_t context, LumoContext &ctx) {
    const uint32_t device = ctx.getDeviceHandle();
    if (device != 0) bundle.devices->deregisterContext(device, context);
    ctx.clearDeviceKeys();
    if (device != 0 && ctx.settings.getBool(cs::kOwnsDefaultDevice))
        deviceFree(bundle, keyHandle<Nyra_DeviceHandle_t>(device));
    detachFromBackend(bundle, ctx.getBackendHandle(), context);
}

} // namespace detail

namespace {

Status createDefaultDevice(Bundle &bundle, uint32_t backend, uint32_t &device) {
    uint32_t logHandle = 0;
    {
        std::lock_guard lock(bundle.backends->mutex());
        if (BackendRecord *r = bundle.backends->isValidBackend(backend)) logHandle = r->logHandle;
    }
    Nyra_DeviceHandle_t made = nullptr;
    const Status s = deviceCreate(bundle, logHandle, nullptr, &made);
    device = handleKey(made);
    return s;
}

} // namespace

Status registerContextWithBackend(Bundle &bundle, uint32_t backend, uint32_t device, uint32_t context, LumoContext &ctx,
                                  bool defaultDevice, OpPackageSet &opPackages, bool createdDirectly) {
    {
        std::lock_guard lock(bundle.backends->mutex());
        BackendRecord *record = bundle.backends->isValidBackend(backend);
        if (record == nullptr) {
            apiLog(kApiLogError, " <E> Failed to find backend %p from registry\n", keyHandle<void *>(backend));
            return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        }
        (void)defaultDevice; // the device set records the device once, default or not
        record->devices.insert(device);
        record->contexts.push_back(context);
        opPackages = record->opPackages;
    }
    ctx.setBackendHandle(backend);
    ctx.setDeviceHandle(device);
    const Status s = bundle.deviceKeys->addBackend(*bundle.devices, device, backend);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Failed to register backend %p to device %p with err %d\n",
               keyHandle<void *>(backend), keyHandle<void *>(device), static_cast<int>(s));
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    const std::vector<LumoDeviceKey> keys = bundle.deviceKeys->expandMulticoreKeys(
        bundle.devices->collectKeysOfDevices(std::unordered_set<uint32_t>{device}));
    // This router keeps no per-context op-package registration: nothing more to do with the keys.
    (void)keys;
    (void)createdDirectly;
    return 0;
}

Status registerContextWithDevice(Bundle &bundle, LumoContext &ctx, uint32_t context, uint32_t &backend,
                                 uint32_t &device, OpPackageSet &opPackages, bool createdDirectly,
                                 const std::vector<LumoFeatureRecord> &requested,
                                 const std::vector<LumoFeatureRecord> &) {
    bool madeDevice = false;
    if (device == 0) {
        {
            std::lock_guard lock(bundle.backends->mutex());
            if (bundle.backends->isValidBackend(backend) == nullptr) {
                apiLog(kApiLogError, " <E> Failed to find backend %p from registry\n", keyHandle<void *>(backend));
                return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
            }
        }
        const Status s = createDefaultDevice(bundle, backend, device);
        if (s != 0) {
            apiLog(kApiLogError, " <E> default device creation failed\n");
            return s;
        }
        madeDevice = true;
        ctx.settings.setBool(cs::kOwnsDefaultDevice, true, kSettingOverride, kKeepMark);
    }
    // Every failure from here frees a device made above.
    auto fail = [&](Status s) {
        if (madeDevice) {
            deviceFree(bundle, keyHandle<Nyra_DeviceHandle_t>(device));
            ctx.settings.setBool(cs::kOwnsDefaultDevice, false, kSettingOverride, kKeepMark);
            device = 0;
        }
        return s;
    };
    bool found = false;
    DeviceRecord *record = bundle.devices->findDevice(device, found);
    if (!found || record == nullptr) {
        apiLog(kApiLogError, " <E> Failed to find device %p from registry\n", keyHandle<void *>(device));
        return fail(NYRA_CONTEXT_ERROR_INVALID_HANDLE);
    }
    const uint32_t coreType = madeDevice ? 0 : bundle.devices->getDeviceCoreType(device);
    ctx.settings.setUint32(cs::kCoreType, coreType, kSettingOverride, kKeepMark);

    const auto entryIt = bundle.supportedFeatures->find(coreType);
    const SupportedFeatureRecord entry =
        entryIt == bundle.supportedFeatures->end() ? SupportedFeatureRecord::makeDefault() : entryIt->second;
    for (const LumoFeatureRecord &r : requested) {
        for (uint32_t k = 0; k < LumoFeatureRecord::kCount; ++k) {
            if (!RouterKestrel::isFeatureValueSupported(entry, k, r.value(k))) {
                apiLog(kApiLogError, " <E> Request feature %s with value %d unsupported\n", lumoFeatureName(k),
                       static_cast<int>(r.value(k)));
                return fail(NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
            }
        }
    }
    std::vector<LumoDeviceKey> keys;
    record->appendKeysTo(keys);
    if (!keys.empty()) ctx.setDeviceKeys(keys);
    bundle.router->multicoreUnavailable();

    const Status s =
        registerContextWithBackend(bundle, backend, device, context, ctx, madeDevice, opPackages, createdDirectly);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Failed to set up cached details for the backend\n");
        // A backend that listed the context before a later step failed must not keep it.
        {
            std::lock_guard lock(bundle.backends->mutex());
            if (BackendRecord *r = bundle.backends->isValidBackend(backend)) std::erase(r->contexts, context);
        }
        ctx.clearDeviceKeys();
        return fail(s);
    }
    bundle.devices->addContext(*record, context);
    return 0;
}

Status setContextPriority(Bundle &bundle, uint32_t context, LumoContext &ctx, uint32_t priority, bool skipGroupCheck) {
    if (!skipGroupCheck && ctx.settings.getBool(cs::kConcurrentGroupRegistration)) {
        apiLog(kApiLogError, " <E> Priority cannot be modified for concurrent group registration use case\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (priority > kPriorityHigh) {
        apiLog(kApiLogError,
               " <E> Failed to set the graph config options. Passed invalid priority value: %d. Valid range: "
               "%d-%d.\n",
               static_cast<int>(priority), 0, 200);
        return NYRA_CONTEXT_ERROR_INVALID_CONFIG;
    }
    if (priority >= kPriorityNormalHigh) {
        std::lock_guard lock(bundle.backends->mutex());
        if (bundle.backends->isValidBackend(ctx.getBackendHandle()) == nullptr) {
            apiLog(kApiLogError, " <E> Failed to find backend %p from registry\n",
                   keyHandle<void *>(ctx.getBackendHandle()));
            return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        }
    }
    ctx.setPriority(priority);
    apiLog(kApiLogVerbose, " <%c> Context 0x%x priority = %s\n", apiLogLevelLetter(kApiLogVerbose), context,
           priorityName(ctx.settings.getUint32(cs::kPriority)));
    return detail::switchGraphsToPriority(bundle, context, ctx, priority);
}

Status contextApplyPriorityConfig(Bundle &bundle, uint32_t context, LumoContext &ctx,
                                  const NyraContext_Config_t **config) {
    if (config == nullptr) return 0;
    for (const NyraContext_Config_t **p = config; *p != nullptr; ++p) {
        if ((*p)->option != NYRA_CONTEXT_CONFIG_OPTION_PRIORITY) continue;
        const Status s = setContextPriority(bundle, context, ctx, static_cast<uint32_t>((*p)->priority), true);
        if (s != 0) apiLog(kApiLogError, " <E> Failed to update priority from context config\n");
        return s;
    }
    return 0;
}

Status applyContextConfigs(Bundle &bundle, uint32_t context, LumoContext &ctx, const NyraContext_Config_t **config,
                           uint32_t flag) {
    if (config == nullptr) return 0;
    Status running = 0;
    for (const NyraContext_Config_t **p = config; *p != nullptr; ++p) {
        const NyraContext_Config_t &c = **p;
        const uint32_t code = static_cast<uint32_t>(c.option);
        switch (code) {
        case NYRA_CONTEXT_CONFIG_OPTION_CUSTOM: {
            const Status s = detail::applyCustomContextConfig(bundle, ctx, c.customConfig);
            if (s != 0) {
                apiLog(kApiLogError, " <E> Failed to set context custom config with err %d\n", static_cast<int>(s));
                return s;
            }
            running = 0;
            break;
        }
        case NYRA_CONTEXT_CONFIG_OPTION_PRIORITY: {
            const Status s = setContextPriority(bundle, context, ctx, static_cast<uint32_t>(c.priority), flag != 0);
            if (s != 0) apiLog(kApiLogError, " <E> Failed to update priority from context config\n");
            running = s;
            break;
        }
        case NYRA_CONTEXT_CONFIG_OPTION_ERROR_REPORTING:
            ctx.setErrorReportingLevel(c.errorReportingLevel);
            apiLog(kApiLogVerbose, " <%c> Setting context 0x%x's error config to %lu level\n",
                   apiLogLevelLetter(kApiLogVerbose), context, static_cast<unsigned long>(c.errorReportingLevel));
            break;
        case NYRA_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH:
            if (flag == kConfigFromSetConfig) {
                apiLog(kApiLogError, " <E> Setting async execution queue depth is not supported\n");
                return NYRA_COMMON_ERROR_NOT_SUPPORTED;
            }
            break;
        case NYRA_CONTEXT_CONFIG_ENABLE_GRAPHS:
        case NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT:
        case NYRA_CONTEXT_CONFIG_PERSISTENT_BINARY:
        case NYRA_CONTEXT_CONFIG_BINARY_COMPATIBILITY:
            if (!ctx.isCreatedWithConfig()) {
                static const char *const lines[] = {
                    " <E> Setting enabled graphs is not supported\n",
                    " <E> Setting memory limit hint is not supported\n",
                    " <E> Setting persistent binary is not supported\n",
                    " <E> Setting binary compatibility is not supported\n",
                };
                apiLog(kApiLogError, "%s", lines[code - NYRA_CONTEXT_CONFIG_ENABLE_GRAPHS]);
                return NYRA_COMMON_ERROR_NOT_SUPPORTED;
            }
            if (code == NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT && ctx.isSharedResourceEnabled()) {
                apiLog(kApiLogError,
                       " <E> Setting memory limit hint is not supported with sharedResource config enabled\n");
                return NYRA_COMMON_ERROR_NOT_SUPPORTED;
            }
            break;
        case NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT:
            if (flag == kConfigFromSetConfig) {
                apiLog(kApiLogError, " <E> Setting defer graph init is not supported\n");
                return NYRA_COMMON_ERROR_NOT_SUPPORTED;
            }
            break;
        default:
            apiLog(kApiLogError, " <E> Unsupported Nyra Context config option type: %lu\n",
                   static_cast<unsigned long>(code));
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
    }
    return running;
}

Status applyAdditionalContextConfigs(Bundle &, uint32_t, const NyraContext_Config_t **config, LumoContext &ctx) {
    if (config == nullptr) return 0;
    for (const NyraContext_Config_t **p = config; *p != nullptr; ++p) {
        const NyraContext_Config_t &c = **p;
        // Queue depths apply only where asynchronous execution exists, which this router does not offer.
        if (c.option != NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT || c.deferGraphInit == 0) continue;
        if (!ctx.isCreatedWithConfig()) {
            apiLog(kApiLogError, " <E> Setting defer graph init is not supported\n");
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
        if (ctx.getProcessDomainId() != 0) {
            apiLog(kApiLogError, " <E> Defer graph initialization is not supported with graph switching\n");
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
        if (ctx.isSharedResourceEnabled()) {
            apiLog(kApiLogError, " <E> Defer graph initialization is not supported with async execution\n");
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
        apiLog(kApiLogVerbose, " <V> Context creation with deferred graph init.\n");
        if (!ctx.deferredInit) ctx.deferredInit.emplace();
    }
    return 0;
}

Status applyContextConfigsBeforeLoad(Bundle &bundle, uint32_t, LumoContext &, const NyraContext_Config_t **config) {
    if (config == nullptr) return 0;
    for (const NyraContext_Config_t **p = config; *p != nullptr; ++p) {
        const Status s = detail::checkPreContextConfig(bundle, **p);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Failed to apply context config before loading skel with err %d\n",
                   static_cast<int>(s));
            return s;
        }
    }
    return 0;
}

Status contextCreate(Bundle &bundle, Nyra_BackendHandle_t backendHandle, Nyra_DeviceHandle_t deviceHandle,
                     const NyraContext_Config_t **config, Nyra_ContextHandle_t *out) {
    if (out == nullptr) {
        apiLog(kApiLogError, " <E> NULL context handle.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    uint32_t backend = handleKey(backendHandle);
    uint32_t device = handleKey(deviceHandle);
    ScopedTaskManager<BackendLifecycleManager> scope(*bundle.backends, backend);
    if (scope.status() != 0) return NYRA_CONTEXT_ERROR_INVALID_HANDLE;

    object::ContextRegistry &contexts = detail::contextRegistry(bundle);
    uint32_t handle = 0;
    const object::ContextAddResult added = contexts.add(&handle);
    if (!added.found || added.context == nullptr) {
        apiLog(kApiLogError, " <E> Context doesn't exist\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    *out = keyHandle<Nyra_ContextHandle_t>(handle);
    LumoContext &ctx = *added.context;
    ctx.tryBeginCreate();
    std::shared_ptr<LumoContext> guard(&ctx, [out](LumoContext *c) { releaseCreateGuard(out, c); });
    ctx.contextHandle = handle;
    apiLog(kApiLogVerbose, " <V> Create context 0x%x\n", handle);

    if (device != 0) {
        bool found = false;
        DeviceRecord *d = bundle.devices->findDevice(device, found);
        if (found && d != nullptr && d->settings.getUint32(device_setting::kSocModel) == 72) ctx.setSlot18(true);
    }
    OpPackageSet packages;
    Status s = registerContextWithDevice(bundle, ctx, handle, backend, device, packages, true, {}, {});
    if (s != 0) {
        guard.reset();
        contexts.handles().remove(handle);
        *out = nullptr;
        apiLog(kApiLogError, " <E> Failed to register context to device and backend\n");
        return s;
    }
    s = applyAdditionalContextConfigs(bundle, handle, config, ctx);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Unable to set additional configs\n");
        return s;
    }
    s = applyContextConfigs(bundle, handle, ctx, config, kConfigFromCreate);
    if (s != 0) {
        guard.reset();
        detail::unbindContext(bundle, handle, ctx);
        contexts.handles().remove(handle);
        *out = nullptr;
        apiLog(kApiLogError, " <E> Failed to set NyraContext config\n");
        return s;
    }
    // No asynchronous execution on this router: the queue depth stays 0.
    ctx.setAsyncQueueDepth(0);
    return 0;
}

Status contextGetProperty(Bundle &bundle, Nyra_ContextHandle_t context, const NyraContext_Property_t **property) {
    if (property == nullptr) return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    const auto [ctx, found] = detail::contextRegistry(bundle).lookup(detail::ctxKey(context));
    if (!found) {
        apiLog(kApiLogError, " <E> Invalid context when getting property\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    for (const NyraContext_Property_t **p = property; *p != nullptr; ++p) {
        const NyraContext_Property_t &prop = **p;
        if (prop.option != NYRA_CONTEXT_PROPERTY_OPTION_CUSTOM || prop.customProperty == nullptr)
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        if (!ctx->deferredInit) return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        switch (prop.customProperty->key) {
        case 1:
            prop.customProperty->value = 4096;
            break;
        case 2:
            prop.customProperty->value = ctx->largestSpillFill.load();
            break;
        case 3:
            prop.customProperty->value = ctx->memoryCounter.load();
            break;
        default:
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
    }
    return 0;
}

} // namespace nyra::lumo::pipeline
