#ifndef NYRA_LUMO_BACKEND_PROVIDER_H
#define NYRA_LUMO_BACKEND_PROVIDER_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "nyra/lumo/backend/BackendRegistry.h"
#include "nyra/lumo/backend/OpValidatorRegistry.h"
#include "nyra/lumo/backend/PerfInfrastructure.h"
#include "nyra/lumo/backend/RouterPort.h"
#include "nyra/lumo/object/ApiObjects.h"
#include "nyra/lumo/object/DeviceRegistry.h"
#include "nyra/lumo/object/GraphBuildPort.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/SignalObject.h"

namespace nyra::lumo {

class LoggerSetupTask;

// References to everything an API call works on; each entry point passes a copy to its pipeline.
struct Bundle {
    RouterPort *router = nullptr;
    LoggerSetupTask *loggerSetupTask = nullptr;
    BackendRegistry *backends = nullptr;
    DeviceRegistry *devices = nullptr;
    DeviceKeyRegistry *deviceKeys = nullptr;
    object::ContextRegistry *contexts = nullptr;
    object::GraphRegistry *graphs = nullptr;
    object::SignalRegistry *signals = nullptr;
    OpValidatorRegistry *validators = nullptr;
    SupportedFeatures *supportedFeatures = nullptr;
    GraphEnvPort *graphEnvs = nullptr;
    uint32_t *tensorCounter = nullptr;
    PerfInfraState *perfInfraState = nullptr;
    PowerConfigIdRegistry *powerConfigIds = nullptr;
    std::atomic<bool> *isExitCalled = nullptr;
    // A shared flag of the API layer that no call sets or reads; carried with the others.
    std::atomic<bool> *spareFlag = nullptr;
    std::atomic<bool> *ssrInProgress = nullptr;
    std::mutex *ssrMutex = nullptr;
    std::condition_variable *ssrCondition = nullptr;
    object::GraphBuildPort *graphBuild = nullptr;
};

class LumoSingletonProviderInternal {
public:
    LumoSingletonProviderInternal();
    virtual ~LumoSingletonProviderInternal();

    Status initialize();
    Status destroy();
    // The bundle, or null while the provider is not initialised.
    Bundle *bundle() { return bundle_.get(); }
    std::unique_ptr<Bundle> makeBundle();

    std::mutex providerMutex;
    std::unique_ptr<RouterPort> router;
    std::unique_ptr<LoggerSetupTask> loggerSetupTask;
    BackendRegistry backends;
    DeviceRegistry devices;
    DeviceKeyRegistry deviceKeys;
    std::unique_ptr<object::ContextRegistry> contexts;
    std::unique_ptr<object::GraphRegistry> graphs;
    std::unique_ptr<object::SignalRegistry> signals;
    OpValidatorRegistry validators;
    SupportedFeatures supportedFeatures;
    std::unique_ptr<GraphEnvPort> graphEnvs;
    uint32_t tensorCounter = 0;
    PerfInfraState perfInfraState;
    PowerConfigIdRegistry powerConfigIds;
    std::atomic<bool> isExitCalled{false};
    std::atomic<bool> spareFlag{false}; // no call sets or reads it
    std::atomic<bool> ssrInProgress{false};
    std::mutex ssrMutex;
    std::condition_variable ssrCondition;
    std::unique_ptr<object::GraphBuildPort> graphBuild;

private:
    std::unique_ptr<Bundle> bundle_;
};

LumoSingletonProviderInternal &getSingletonProvider();
// Initialisation for backend creation: also registers the exit cleanup, once per process.
Status initializeProvider();
// Process-exit cleanup: frees what clients left behind and destroys the provider.
void finalCleanup();

} // namespace nyra::lumo

#endif
