// Backend-level entry points: create and free, capabilities, versions, configuration, op packages and op
// validation.

#include <cstring>
#include <exception>

#include "log/ApiLog.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/pipeline/GraphPipeline.h"
#include "nyra/lumo/provider/EntryPoints.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/lumo/provider/ProviderList.h"

namespace nyra::lumo {

namespace {

struct KeyRange {
    uint32_t first, last;
    Nyra_ErrorHandle_t answer;
};

constexpr Nyra_ErrorHandle_t kYes = NYRA_SUCCESS;
constexpr Nyra_ErrorHandle_t kNo = NYRA_COMMON_ERROR_NOT_SUPPORTED;
constexpr Nyra_ErrorHandle_t kUnknown = NYRA_PROPERTY_ERROR_UNKNOWN_KEY;
// Keys answered by the router: a marker outside every status family.
constexpr Nyra_ErrorHandle_t kAskRouter = ~0ull;

constexpr KeyRange kCapabilities[] = {
    {1, 1, kUnknown},       {101, 101, kUnknown}, {105, 106, kYes},     {107, 108, kNo},        {201, 201, kUnknown},
    {202, 202, kYes},       {205, 205, kYes},     {206, 211, kNo},      {212, 212, kAskRouter}, {213, 216, kNo},
    {217, 217, kAskRouter}, {218, 219, kNo},      {301, 301, kUnknown}, {302, 302, kYes},       {303, 303, kNo},
    {304, 304, kAskRouter}, {305, 305, kNo},      {306, 306, kYes},     {307, 307, kNo},        {308, 308, kYes},
    {309, 310, kNo},        {311, 313, kYes},     {314, 322, kNo},      {401, 401, kNo},        {402, 404, kYes},
    {501, 501, kUnknown},   {502, 504, kNo},      {505, 505, kYes},     {506, 508, kNo},        {517, 524, kNo},
    {1001, 1002, kNo},      {1101, 1101, kNo},    {1102, 1103, kYes},   {1104, 1104, kNo},      {1201, 1203, kYes},
    {1301, 1302, kYes},     {1401, 1401, kYes},   {1402, 1403, kNo},    {1404, 1405, kYes},     {1501, 1502, kYes},
    {2001, 2001, kYes},     {2002, 2002, kNo},
};

Nyra_ErrorHandle_t routerCapability(uint32_t key) {
    LumoSingletonProviderInternal &provider = getSingletonProvider();
    if (provider.initialize() != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Singleton ptr initialize failed\n");
        return kUnknown;
    }
    Bundle *b = provider.bundle();
    if (b == nullptr) {
        apiLog(kApiLogError, " <E> Unable to get the bundleref from singletonProvider\n");
        return kUnknown;
    }
    // The graph pipeline's answers, so that what is advertised and what the calls do agree.
    Bundle bundle = *b;
    switch (key) {
    case 212:
        return pipeline::backendPropertyA(bundle);
    case 217:
        return pipeline::backendPropertyB(bundle);
    default:
        return pipeline::backendPropertyAsync(bundle);
    }
}

// Freeing or configuring a backend after the provider went: the backend went with it.
Nyra_ErrorHandle_t backendFreedAlready() {
    apiLog(kApiLogWarning, " <%c> Backend has been previously freed\n", 'W');
    return NYRA_SUCCESS;
}

std::vector<LumoDeviceKey> keysOfBackendDevices(Bundle &b, BackendRecord &rec, bool discoverMulticore) {
    std::vector<LumoDeviceKey> keys = b.devices->collectKeysOfDevices(rec.devices);
    // Multicore discovery: the member cores stand in for their multicore keys.
    if (discoverMulticore && !keys.empty()) keys = b.deviceKeys->expandMulticoreKeys(keys);
    return keys;
}

} // namespace

Nyra_ErrorHandle_t capabilityOfKey(uint32_t key) {
    for (const KeyRange &r : kCapabilities)
        if (key >= r.first && key <= r.last) return r.answer;
    return kUnknown;
}

} // namespace nyra::lumo

using namespace nyra;
using namespace nyra::lumo;

extern "C" {

Nyra_ErrorHandle_t NyraProperty_hasCapability(Nyra_PropertyKey_t key) {
    return guarded([&] {
        const Nyra_ErrorHandle_t answer = capabilityOfKey(key);
        return answer == kAskRouter ? routerCapability(key) : answer;
    });
}

Nyra_ErrorHandle_t NyraBackend_getApiVersion(Nyra_ApiVersion_t *version) {
    if (version == nullptr) return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
    version->coreApiVersion = kCoreApiVersion;
    version->backendApiVersion = kBackendApiVersion;
    return NYRA_SUCCESS;
}

Nyra_ErrorHandle_t NyraBackend_getBuildId(const char **id) {
    if (id == nullptr) return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
    *id = buildId();
    return NYRA_SUCCESS;
}

Nyra_ErrorHandle_t NyraBackend_reservedA(Nyra_BackendHandle_t, const void *) {
    return NYRA_BACKEND_ERROR_NOT_SUPPORTED;
}
Nyra_ErrorHandle_t NyraContext_reservedA(Nyra_ContextHandle_t, const void *) {
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}
Nyra_ErrorHandle_t NyraContext_reservedB(Nyra_ContextHandle_t, const void *) {
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Nyra_ErrorHandle_t NyraBackend_create(Nyra_LogHandle_t logger, const NyraBackend_Config_t **config,
                                      Nyra_BackendHandle_t *backend) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        if (Status st = initializeProvider(); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to initialize provider\n");
            return st;
        }
        return entry::withBundle(entry::notInitialized, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
            ScopedTaskManager<LoggerSetupTask> scope(*bundle.loggerSetupTask, HandleType::LogHandle, handleKey(logger));
            if (scope.status() != NYRA_SUCCESS) return scope.status();
            apiLog(kApiLogInfo, " <I> %s started. backend = 0x%x\n", "NyraBackend_create",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(backend)));
            const Status st = createBackend(bundle, handleKey(logger), config, backend);
            if (st != NYRA_SUCCESS)
                apiLog(kApiLogError, " <%c> Failed to create backend with err 0x%x\n", 'E', static_cast<unsigned>(st));
            else
                apiLog(kApiLogInfo, " <I> %s done successfully. backend = 0x%x\n", "NyraBackend_create",
                       handleKey(*backend));
            return st;
        });
    });
}

Nyra_ErrorHandle_t NyraBackend_free(Nyra_BackendHandle_t backend) {
    return entry::withBundle(backendFreedAlready, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        ScopedTaskManager<LoggerSetupTask> scope(*bundle.loggerSetupTask, HandleType::Backend, handleKey(backend));
        if (scope.status() != NYRA_SUCCESS) return scope.status();
        apiLog(kApiLogInfo, " <I> %s started. backend = 0x%x\n", "NyraBackend_free", handleKey(backend));
        const Status st = BackendLifecycleManager::terminateBackend(bundle, handleKey(backend), false);
        if (st != NYRA_SUCCESS)
            apiLog(kApiLogError, " <%c> Failed to free backend with err 0x%x\n", 'E', static_cast<unsigned>(st));
        return st;
    });
}

Nyra_ErrorHandle_t NyraBackend_setConfig(Nyra_BackendHandle_t backend, const NyraBackend_Config_t **config) {
    const uint32_t key = handleKey(backend);
    if (key == 0) return NYRA_BACKEND_ERROR_INVALID_HANDLE;
    return entry::withBundle(backendFreedAlready, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        ScopedTaskManager<LoggerSetupTask> scope(*bundle.loggerSetupTask, HandleType::Backend, key);
        if (scope.status() != NYRA_SUCCESS) return scope.status();
        apiLog(kApiLogInfo, " <I> %s started. backend = 0x%x\n", "NyraBackend_setConfig", key);
        uint32_t version = 0;
        bool sawVersion = false;
        if (Status st = parseBackendConfigs(config, version, sawVersion); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to parse backend configurations\n");
            apiLog(kApiLogError, " <%c> Failed to set backend config with err 0x%x\n", 'E', static_cast<unsigned>(st));
            return st;
        }
        // The record is looked up under the registry mutex: an unknown or freed handle is refused.
        std::lock_guard lock(bundle.backends->mutex());
        BackendRecord *rec = bundle.backends->isValidBackend(key);
        if (rec == nullptr) {
            apiLog(kApiLogError, " <E> Invalid Backend handle 0x%x\n", key);
            return NYRA_BACKEND_ERROR_INVALID_HANDLE;
        }
        if (sawVersion) rec->binaryInfoVersion = version;
        return NYRA_SUCCESS;
    });
}

Nyra_ErrorHandle_t NyraBackend_registerOpPackage(Nyra_BackendHandle_t backend, const char *packagePath,
                                                 const char *interfaceProvider, const char *target) {
    return entry::withBundle(entry::notInitialized, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        const uint32_t key = handleKey(backend);
        ScopedTaskManager<LoggerSetupTask> scope(*bundle.loggerSetupTask, HandleType::Backend, key);
        if (scope.status() != NYRA_SUCCESS) return scope.status();
        apiLog(kApiLogInfo, " <I> %s started, backend = 0x%x\n", "NyraBackend_registerOpPackage", key);
        const Status st = [&]() -> Status {
            ScopedTaskManager<BackendLifecycleManager> active(*bundle.backends, key);
            if (active.status() != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Invalid Backend handle 0x%x\n", key);
                return active.status();
            }
            if (!RouterKestrel::isOpPackageTargetCpuSupported()) {
                apiLog(kApiLogError, " <%c> Register Op Package is not supported!\n", 'E');
                return NYRA_BACKEND_ERROR_NOT_SUPPORTED;
            }
            if (packagePath == nullptr || interfaceProvider == nullptr) {
                apiLog(kApiLogError, " <E> null package path or interface provider passed\n");
                return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
            }
            uint32_t kind = 0;
            const char *targetName = target;
            if (!parseOpPackageTarget(kind, targetName)) {
                apiLog(kApiLogError, " <E> Invalid op pacakge target passed %s\n", target);
                return NYRA_BACKEND_ERROR_NOT_SUPPORTED;
            }
            std::vector<LumoDeviceKey> keys;
            BackendRecord *rec = nullptr;
            {
                std::lock_guard lock(bundle.backends->mutex());
                rec = bundle.backends->isValidBackend(key);
                if (rec) keys = keysOfBackendDevices(bundle, *rec, kind == 2);
            }
            // The active-call count keeps the record alive until this call returns.
            if (rec == nullptr) return NYRA_BACKEND_ERROR_INVALID_HANDLE;
            Status r =
                bundle.router->registerOpPackage(packagePath, interfaceProvider, kind, keys, *rec, *bundle.backends,
                                                 *bundle.deviceKeys, *bundle.validators, *bundle.graphEnvs);
            if (r != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <%c> Failed to register op package with err %d\n", 'E', static_cast<int>(r));
                return checkForSSR(bundle, r, keys.empty() ? LumoDeviceKey{} : keys.front());
            }
            return NYRA_SUCCESS;
        }();
        if (st != NYRA_SUCCESS)
            apiLog(kApiLogError, " <E> Failed to register op package with error 0x%x\n", static_cast<unsigned>(st));
        else
            apiLog(kApiLogInfo, " <I> %s done successfully. Backend = 0x%x\n", "NyraBackend_registerOpPackage", key);
        return st;
    });
}

Nyra_ErrorHandle_t NyraBackend_getSupportedOperations(Nyra_BackendHandle_t backend, uint32_t *numOperations,
                                                      const NyraBackend_OperationName_t **operations) {
    return entry::withBundle(entry::notInitialized, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        const uint32_t key = handleKey(backend);
        ScopedTaskManager<LoggerSetupTask> scope(*bundle.loggerSetupTask, HandleType::Backend, key);
        if (scope.status() != NYRA_SUCCESS) return scope.status();
        apiLog(kApiLogInfo, " <I> %s started, backend = 0x%x\n", "NyraBackend_getSupportedOperations", key);
        const Status st = [&]() -> Status {
            ScopedTaskManager<BackendLifecycleManager> active(*bundle.backends, key);
            if (active.status() != NYRA_SUCCESS) return active.status();
            if (numOperations == nullptr || operations == nullptr) {
                apiLog(kApiLogError, " <E> Invalid pointer for the property parameter.\n");
                return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
            }
            std::lock_guard lock(bundle.backends->mutex());
            BackendRecord *rec = bundle.backends->isValidBackend(key);
            if (rec == nullptr) return NYRA_BACKEND_ERROR_INVALID_HANDLE;
            rec->supportedOperationNames.clear();
            rec->supportedOperations.clear();
            std::vector<std::array<std::string, 3>> ops;
            bundle.router->getSupportedOperations(ops);
            const std::vector<LumoDeviceKey> keys = keysOfBackendDevices(bundle, *rec, true);
            if (Status r = RouterKestrel::supportedOpsStub(); r != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Failed to get supported operations!\n");
                return checkForSSR(bundle, r, keys.empty() ? LumoDeviceKey{} : keys.front());
            }
            rec->supportedOperations = std::move(ops);
            for (const auto &op : rec->supportedOperations)
                rec->supportedOperationNames.push_back({op[0].c_str(), op[1].c_str(), op[2].c_str()});
            *numOperations = static_cast<uint32_t>(rec->supportedOperationNames.size());
            *operations = rec->supportedOperationNames.data();
            return NYRA_SUCCESS;
        }();
        if (st != NYRA_SUCCESS)
            apiLog(kApiLogError, " <E> Failed to get supported operations with error 0x%x\n",
                   static_cast<unsigned>(st));
        else
            apiLog(kApiLogInfo, " <I> %s done successfully. Backend = 0x%x\n", "NyraBackend_getSupportedOperations",
                   key);
        return st;
    });
}

Nyra_ErrorHandle_t NyraBackend_validateOpConfig(Nyra_BackendHandle_t backend, Nyra_OpConfig_t opConfig) {
    return entry::withBundle(entry::notInitialized, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        const uint32_t key = handleKey(backend);
        ScopedTaskManager<LoggerSetupTask> scope(*bundle.loggerSetupTask, HandleType::Backend, key, true);
        if (scope.status() != NYRA_SUCCESS) return scope.status();
        apiLog(kApiLogInfo, " <I> %s started, backend = 0x%x\n", "NyraBackend_validateOpConfig", key);
        const bool v1 = opConfig.version == NYRA_OPCONFIG_VERSION_1;
        const Status st = [&]() -> Status {
            ScopedTaskManager<BackendLifecycleManager> active(*bundle.backends, key);
            if (active.status() != NYRA_SUCCESS) return active.status();
            if (Status r = RouterKestrel::tryLoadPrepare(); r != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> LUMO Prepare backend loading failed. Aborting\n");
                return r == NYRA_COMMON_ERROR_INCOMPATIBLE_BINARIES ? r : Status{NYRA_BACKEND_ERROR_CANNOT_INITIALIZE};
            }
            if (!v1 || opConfig.v1.packageName == nullptr || opConfig.v1.typeName == nullptr) {
                apiLog(kApiLogError, " <E> Op Config packageName or typeName is NULL\n");
                return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
            }
            if (bundle.supportedFeatures->empty()) {
                apiLog(kApiLogError, " <E> supportLumoFeatures map is empty, cannot determine the socModel\n");
                return NYRA_BACKEND_ERROR_CANNOT_INITIALIZE;
            }
            const auto neural = bundle.supportedFeatures->find(0);
            const uint32_t model = neural == bundle.supportedFeatures->end() ? 0 : neural->second.trailing;
            if (Status r = bundle.router->setOpValidatorSocModelDisabled(model); r != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Set opvalidation socModel %d failed\n", static_cast<int>(model));
                return r;
            }
            std::lock_guard lock(bundle.backends->mutex());
            if (Status r = bundle.router->validateOpConfig(opConfig); r != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> NyraBackend_validateOpConfig failed %d\n", static_cast<int>(r));
                return r;
            }
            return NYRA_SUCCESS;
        }();
        if (st != NYRA_SUCCESS)
            apiLog(kApiLogError, " <E> Failed to validate op %s with error 0x%x\n",
                   v1 && opConfig.v1.name ? opConfig.v1.name : "(null)", static_cast<unsigned>(st));
        else
            apiLog(kApiLogInfo, " <I> %s done successfully. Backend = 0x%x\n", "NyraBackend_validateOpConfig", key);
        return st;
    });
}

} // extern "C"
