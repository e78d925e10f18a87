#include "nyra/lumo/provider/Provider.h"

#include <cstdlib>

#include "log/ApiLog.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/provider/RouterGraphBuildPort.h"

namespace nyra::lumo {

namespace {

Status ssrCheck(LumoSingletonProviderInternal &provider, Status status, const LumoDeviceKey &key) {
    Bundle *b = provider.bundle();
    if (b == nullptr) {
        apiLog(kApiLogError, " <E> Unable to get the bundleref from singletonProvider\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Bundle copy = *b;
    return checkForSSR(copy, status, key);
}

} // namespace

LumoSingletonProviderInternal::LumoSingletonProviderInternal()
    : contexts(std::make_unique<object::ContextRegistry>()), graphs(std::make_unique<object::GraphRegistry>()),
      signals(std::make_unique<object::SignalRegistry>()), graphEnvs(makeGraphEnvRegistry()),
      graphBuild(makeRouterGraphBuildPort(router)) {}

LumoSingletonProviderInternal::~LumoSingletonProviderInternal() = default;

std::unique_ptr<Bundle> LumoSingletonProviderInternal::makeBundle() {
    auto b = std::make_unique<Bundle>();
    b->router = router.get();
    b->loggerSetupTask = loggerSetupTask.get();
    b->backends = &backends;
    b->devices = &devices;
    b->deviceKeys = &deviceKeys;
    b->contexts = contexts.get();
    b->graphs = graphs.get();
    b->signals = signals.get();
    b->validators = &validators;
    b->supportedFeatures = &supportedFeatures;
    b->graphEnvs = graphEnvs.get();
    b->tensorCounter = &tensorCounter;
    b->perfInfraState = &perfInfraState;
    b->powerConfigIds = &powerConfigIds;
    b->isExitCalled = &isExitCalled;
    b->spareFlag = &spareFlag;
    b->ssrInProgress = &ssrInProgress;
    b->ssrMutex = &ssrMutex;
    b->ssrCondition = &ssrCondition;
    b->graphBuild = graphBuild.get();
    return b;
}

Status LumoSingletonProviderInternal::initialize() {
    std::lock_guard lock(providerMutex);
    if (bundle_) return NYRA_SUCCESS;
    apiLog(kApiLogWarning, " <W> Initializing LumoProvider\n");
    if (!router) {
        apiLog(kApiLogVerbose, " <V> Creating default router\n");
        router.reset();
        makeDefaultRouter(router);
        if (!router) {
            apiLog(kApiLogError, " <E> No router set on provider\n");
            return NYRA_BACKEND_ERROR_CANNOT_INITIALIZE;
        }
    }
    apiLog(kApiLogVerbose, " <V> LUMO: Initializing the router\n");
    if (router->setSsrCallback([this](Status st, const LumoDeviceKey &key) { return ssrCheck(*this, st, key); }) !=
            NYRA_SUCCESS ||
        router->initHook() != NYRA_SUCCESS || router->init() != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to init router\n");
        return NYRA_BACKEND_ERROR_CANNOT_INITIALIZE;
    }
    // The registry mutexes are plain mutexes here: they exist with their registries.
    apiLog(kApiLogVerbose, " <V> LUMO: Initializing the graph registry\n");
    apiLog(kApiLogVerbose, " <V> LUMO: Initializing the context registry\n");
    apiLog(kApiLogVerbose, " <V> LUMO: Initializing the device registry\n");
    apiLog(kApiLogVerbose, " <V> LUMO: Initializing the tensor counter\n");
    tensorCounter = 1;
    apiLog(kApiLogVerbose, " <V> LUMO: setting isExitCalled to false\n");
    isExitCalled = false;
    apiLog(kApiLogVerbose, " <V> LUMO: setting ssrInProgress to false\n");
    ssrInProgress = false;
    apiLog(kApiLogVerbose, " <V> LUMO: Initializing the logger lifecycle manager\n");
    if (!loggerSetupTask) loggerSetupTask = std::make_unique<LoggerSetupTask>(*router, *graphEnvs);
    if (loggerSetupTask->initialize() != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to initialize log lifecycle manager\n");
        return NYRA_BACKEND_ERROR_CANNOT_INITIALIZE;
    }
    apiLog(kApiLogVerbose, " <V> LUMO: constructing bundle\n");
    bundle_ = makeBundle();
    // A failure from here on drops the bundle again, so the next call retries instead of running on a half
    // initialised provider.
    if (graphEnvs->openDefaultEnv(*router) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to initialize default graph environment.\n");
        bundle_.reset();
        return NYRA_BACKEND_ERROR_CANNOT_INITIALIZE;
    }
    if (router->startup(supportedFeatures) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to init support LUMO features\n");
        graphEnvs->closeDefaultEnv(*router);
        bundle_.reset();
        return NYRA_BACKEND_ERROR_CANNOT_INITIALIZE;
    }
    apiLog(kApiLogVerbose, " <V> LUMO: initializing op package maps\n");
    router->clearOpPackageMaps();
    apiLog(kApiLogVerbose, " <V> LUMO: initialization completed successfully\n");
    return NYRA_SUCCESS;
}

Status LumoSingletonProviderInternal::destroy() {
    std::lock_guard lock(providerMutex);
    if (!bundle_) return NYRA_SUCCESS;
    apiLog(kApiLogVerbose, " <V> Destroying LumoProvider\n");
    if (router) {
        RouterKestrel::returnsZeroB();
        graphEnvs->closeDefaultEnv(*router);
        RouterKestrel::tryUnLoadPrepare();
    }
    loggerSetupTask.reset();
    bundle_.reset();
    return NYRA_SUCCESS;
}

LumoSingletonProviderInternal &getSingletonProvider() {
    static LumoSingletonProviderInternal provider;
    return provider;
}

namespace {
ProviderAccess &singletonAccess() {
    return getSingletonProvider();
}
// The device and perf-infrastructure slots reach the provider through the backend layer; the provider itself is
// still made on first use.
const struct InstallAccess {
    InstallAccess() { installProviderAccess(&singletonAccess); }
} g_install_access;
} // namespace

Status initializeProvider() {
    LumoSingletonProviderInternal &provider = getSingletonProvider();
    const Status st = provider.initialize();
    // Registered after the provider's own destructor, so it runs first at exit.
    static const bool registered = (std::atexit(finalCleanup), true);
    (void)registered;
    return st;
}

void finalCleanup() {
    LumoSingletonProviderInternal &provider = getSingletonProvider();
    Bundle *b = provider.bundle();
    if (b == nullptr) {
        apiLog(kApiLogWarning, " <%c> Cannot do final cleanup. Provider has been previously freed\n", 'W');
        return;
    }
    Bundle copy = *b;
    finalBackendCleanup(copy);
    provider.destroy();
    apiLog(kApiLogVerbose, " <V> Final cleanup is done.\n");
}

} // namespace nyra::lumo
