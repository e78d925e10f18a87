#include "nyra/lumo/backend/BackendLifecycle.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "BuildStamp.h"
#include "log/ApiLog.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/device/DevicePipeline.h"
#include "nyra/lumo/pipeline/Pipeline.h"

namespace nyra::lumo {

namespace {

#define NYRA_STR2(x) #x
#define NYRA_STR(x) NYRA_STR2(x)
constexpr const char kBuildId[] =
    "v" NYRA_STR(5) "." NYRA_STR(36) "." NYRA_STR(0) "." NYRA_BUILD_TIMESTAMP "_" NYRA_BUILD_NUMBER;
static_assert(sizeof(kBuildId) - 1 == std::char_traits<char>::length("v5.36.0.") + 12 + 1 + 6);

std::string ownLibraryFileName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&ownLibraryFileName), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

void collect(std::vector<Status> &failures, Status st) {
    if (st != NYRA_SUCCESS) failures.push_back(st);
}

} // namespace

const char *buildId() {
    return kBuildId;
}

Status parsePlatformOption(uint32_t &binaryInfoVersion, const char *text) {
    if (text == nullptr) {
        apiLog(kApiLogError, " <E> Platform option is NULL\n");
        return NYRA_BACKEND_ERROR_INVALID_CONFIG;
    }
    const size_t len = strnlen(text, 1025);
    if (len > 1024) {
        apiLog(kApiLogError, " <E> Platform option is too long\n");
        return NYRA_BACKEND_ERROR_INVALID_CONFIG;
    }
    const char *colon = std::strchr(text, ':');
    if (len == 0 || colon == nullptr || colon[1] == '\0') {
        apiLog(kApiLogError, " <E> Platform option is not formatted correctly\n");
        return NYRA_BACKEND_ERROR_INVALID_CONFIG;
    }
    if (std::string_view(text, static_cast<size_t>(colon - text)) != "binaryinfoversion") {
        apiLog(kApiLogError, " <E> Invalid platform option\n");
        return NYRA_BACKEND_ERROR_INVALID_CONFIG;
    }
    const char *p = colon + 1;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    unsigned long long value = 0;
    bool digits = false;
    // Stops at the first non-digit; the value only matters when it is 1 or 3, so overflow cannot pass.
    for (; *p >= '0' && *p <= '9'; ++p) {
        digits = true;
        if (value < 1000) value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (!digits || (value != 1 && value != 3)) {
        apiLog(kApiLogError, " <E> Invalid platform option\n");
        return NYRA_BACKEND_ERROR_INVALID_CONFIG;
    }
    binaryInfoVersion = static_cast<uint32_t>(value);
    return NYRA_SUCCESS;
}

Status parseBackendConfigs(const NyraBackend_Config_t **config, uint32_t &binaryInfoVersion, bool &sawVersion) {
    if (config == nullptr) return NYRA_SUCCESS;
    for (const NyraBackend_Config_t **it = config; *it != nullptr; ++it) {
        const NyraBackend_Config_t &c = **it;
        switch (c.option) {
        case NYRA_BACKEND_CONFIG_OPTION_CUSTOM:
        case NYRA_BACKEND_CONFIG_OPTION_RESERVED:
            break;
        case NYRA_BACKEND_CONFIG_OPTION_PLATFORM: {
            if (!RouterKestrel::returnsTrueB()) {
                apiLog(kApiLogError, " <E> Platform options are not supported\n");
                return NYRA_BACKEND_ERROR_NOT_SUPPORTED;
            }
            if (Status st = parsePlatformOption(binaryInfoVersion, c.platformOption); st != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> NyraBackend platform setup error\n");
                return st;
            }
            sawVersion = true;
            break;
        }
        default:
            apiLog(kApiLogError, " <E> Configuration is invalid\n");
            return NYRA_BACKEND_ERROR_INVALID_CONFIG;
        }
    }
    return NYRA_SUCCESS;
}

std::string libraryNameSuffix(const std::string &fileName) {
    const std::string base =
        fileName.substr(fileName.find_last_of('/') == std::string::npos ? 0 : fileName.find_last_of('/') + 1);
    const size_t underscore = base.find_last_of('_');
    const size_t dot = base.find_last_of('.');
    if (underscore == std::string::npos || dot == std::string::npos || dot < underscore) return {};
    if (base.compare(dot, std::string::npos, ".exe") == 0) return {};
    return "_" + base.substr(underscore + 1, dot - underscore - 1);
}

Status createBackend(Bundle &bundle, uint32_t logHandle, const NyraBackend_Config_t **config,
                     Nyra_BackendHandle_t *backend) {
    RouterKestrel::backendCreateHook(libraryNameSuffix(ownLibraryFileName()));
    uint32_t version = 3;
    bool sawVersion = false;
    if (Status st = parseBackendConfigs(config, version, sawVersion); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to parse backend configurations\n");
        return st;
    }
    if (logHandle != 0 && !bundle.loggerSetupTask->logHandles().contains(logHandle)) {
        apiLog(kApiLogError, " <E> Invalid logger handle, Handle = 0x%x\n", logHandle);
        return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
    }
    if (backend == nullptr) {
        apiLog(kApiLogError, " <E> Backend handle passed is nullptr!\n");
        return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
    }
    std::lock_guard lock(bundle.backends->mutex());
    const uint32_t key = bundle.backends->records().add();
    if (key == 0) return NYRA_BACKEND_ERROR_CANNOT_INITIALIZE;
    *backend = keyHandle<Nyra_BackendHandle_t>(key);
    apiLog(kApiLogVerbose, " <V> Backend handle created: %llu\n", static_cast<unsigned long long>(key));
    BackendRecord *rec = bundle.backends->records().get(key);
    rec->logHandle = logHandle;
    rec->binaryInfoVersion = version;
    if (bundle.backends->records().size() == 1) {
        bundle.validators->registerOpValidator(kDefaultOpPackageName, bundle.router->getNativeOpValidator());
        bundle.backends->teardownDone = false;
    }
    if (bundle.graphEnvs->openDefaultEnv(*bundle.router) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to initialize default graph environment.\n");
        return NYRA_BACKEND_ERROR_CANNOT_INITIALIZE;
    }
    return NYRA_SUCCESS;
}

Status BackendLifecycleManager::terminateBackend(Bundle &bundle, uint32_t backend, bool processExit) {
    if (Status st = bundle.backends->waitForActiveCalls(backend, processExit); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to terminate backend 0x%x\n", backend);
        return st;
    }
    apiLog(kApiLogVerbose, " <V> Terminated backend %p successfully in backendLifecycleManager\n",
           reinterpret_cast<void *>(static_cast<uintptr_t>(backend)));
    if (*bundle.isExitCalled) {
        apiLog(kApiLogVerbose, " <V> isExitCalled = true, skipping backup routine\n");
        return NYRA_SUCCESS;
    }
    std::vector<Status> failures;
    std::vector<uint32_t> removedContexts;
    std::vector<LumoDeviceKey> deviceKeys;
    bool existed = false;
    {
        std::lock_guard lock(bundle.backends->mutex());
        BackendRecord *rec = bundle.backends->isValidBackend(backend);
        existed = rec != nullptr;
        const std::vector<uint32_t> contexts = rec ? rec->contexts : std::vector<uint32_t>{};
        ContextObjects &ctxs = *bundle.contexts;
        GraphObjects &graphs = *bundle.graphs;
        for (uint32_t ctx : contexts) {
            apiLog(kApiLogVerbose, " <V> Final context cleanup: contextId = %d!\n", static_cast<int>(ctx));
            if (!ctxs.contains(ctx)) {
                apiLog(kApiLogWarning, " <W> Context has already been freed. contextId = 0x%x!\n", ctx);
                failures.push_back(NYRA_BACKEND_ERROR_INVALID_HANDLE);
                continue;
            }
            std::erase(rec->contexts, ctx);
            removedContexts.push_back(ctx);
            const std::vector<uint32_t> graphHandles = ctxs.graphHandles(ctx);
            if (Status st = RouterKestrel::terminateStubA(); st != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Failed to clean up context 0x%x with error %d\n", ctx, static_cast<int>(st));
                const auto keys = ctxs.deviceKeys(ctx);
                const Status r = keys.empty() ? st : checkForSSR(bundle, st, keys.front());
                if (r != NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION) collect(failures, r);
            }
            for (uint32_t g : graphHandles) {
                if (!graphs.contains(g)) continue;
                const uint32_t env = graphs.envId(g);
                const uint64_t envHandle = bundle.graphEnvs->getEnv(env);
                if (Status st = bundle.router->terminateDeleteGraph(envHandle, graphs.engineGraph(g), processExit);
                    st != NYRA_SUCCESS) {
                    apiLog(kApiLogError, " <E> Failed to clean up kesNNGraph in lumoGraph 0x%x with error %d\n", g,
                           static_cast<int>(st));
                    failures.push_back(st);
                }
                bundle.graphEnvs->releaseEnv(*bundle.router, env);
                bundle.router->clearOpPackageInfo(g);
                graphs.remove(g);
            }
        }
        if (rec) deviceKeys = bundle.devices->collectKeysOfDevices(rec->devices);
        if (existed) bundle.backends->removeRecord(backend);
    }
    if (existed) {
        bundle.deviceKeys->removeBackend(backend);
        auto deregister = [&](const LumoDeviceKey &key) {
            if (!bundle.deviceKeys->isKeyUnused(key)) return;
            apiLog(kApiLogVerbose, " <V> Final cleanup: deregister all OpPackages\n");
            if (Status st = RouterKestrel::terminateStubB(); st != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Failed to deregister op packages with error %d\n", static_cast<int>(st));
                const Status r = checkForSSR(bundle, st, key);
                if (r != NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION) collect(failures, r);
            }
        };
        for (const LumoDeviceKey &key : deviceKeys) {
            if (key.isMulticore()) {
                for (const LumoDeviceKey &m : bundle.deviceKeys->getMulticoreMembers(key))
                    deregister(m);
            } else {
                deregister(key);
            }
        }
        ContextObjects &ctxs = *bundle.contexts;
        for (uint32_t ctx : removedContexts) {
            if (!ctxs.contains(ctx)) {
                apiLog(kApiLogWarning, " <W> Context doesn't exist. contextId = %d!\n", static_cast<int>(ctx));
                continue;
            }
            const uint32_t device = ctxs.deviceHandle(ctx);
            if (bundle.devices->deregisterContext(device, ctx) != NYRA_SUCCESS)
                apiLog(kApiLogWarning, " <W> Failed to deregister context from device: %p\n",
                       reinterpret_cast<void *>(static_cast<uintptr_t>(device)));
            ctxs.clearDeviceKeys(ctx);
            if (ctxs.ownsDevice(ctx) && !ctxs.isInvalid(ctx)) {
                apiLog(kApiLogVerbose, " <V> Final cleanup: free device handle %p\n",
                       reinterpret_cast<void *>(static_cast<uintptr_t>(device)));
                if (Status st = pipeline::deviceFree(bundle, keyHandle<Nyra_DeviceHandle_t>(device));
                    st != NYRA_SUCCESS) {
                    apiLog(kApiLogError, " <E> Failed to clean up default device: %p\n",
                           reinterpret_cast<void *>(static_cast<uintptr_t>(device)));
                    if (st != NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION) failures.push_back(st);
                }
            }
            ctxs.remove(ctx);
        }
    }
    {
        std::lock_guard lock(bundle.backends->mutex());
        if (processExit || bundle.backends->records().size() == 0) {
            if (!bundle.backends->teardownDone.exchange(true)) {
                RouterKestrel::terminateStubC();
                bundle.validators->removeDefaultPackage();
                bundle.validators->clear();
                bundle.router->unloadOpPackages();
                // The core validation's logger goes with the last backend, as the log set-up made it.
                bundle.router->opValidatorLogFree();
                bundle.graphEnvs->closeDefaultEnv(*bundle.router);
                RouterKestrel::tryUnLoadPrepare();
                setMaxLogLevel(kApiLogWarning);
            }
        }
    }
    return failures.empty() ? Status{NYRA_SUCCESS} : failures.front();
}

void finalBackendCleanup(Bundle &bundle) {
    if (bundle.backends->records().size() != 0) {
        const std::vector<uint32_t> keys = bundle.backends->records().keys();
        if (!keys.empty()) {
            apiLog(kApiLogVerbose, " <V> Final cleanup: free backend id 0x%x\n", keys.front());
            if (BackendLifecycleManager::terminateBackend(bundle, keys.front(), true) != NYRA_SUCCESS)
                apiLog(kApiLogWarning, " <W> Final cleanup: failed to clean up backend.\n");
        }
        bundle.backends->records().clear();
    }
    if (bundle.devices->size() != 0) {
        for (uint32_t device : bundle.devices->keys()) {
            apiLog(kApiLogVerbose, " <V> Final clean up, free device id 0x%x\n", device);
            if (pipeline::deviceFree(bundle, keyHandle<Nyra_DeviceHandle_t>(device)) != NYRA_SUCCESS)
                apiLog(kApiLogWarning, " <W> Final cleanup: failed to clean up device`.\n");
        }
    }
    RouterKestrel::finalCleanupHook();
    setLogCallback(nullptr);
    *bundle.isExitCalled = true;
}

} // namespace nyra::lumo
