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
#include "nyra/lumo/backend/RouterPort.h"
#include "nyra/lumo/object/ApiObjects.h"
#include "nyra/lumo/object/DeviceRegistry.h"
#include "nyra/lumo/object/GraphBuildPort.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/SignalObject.h"

namespace nyra::lumo {

class LoggerSetupTask;
class PowerConfigIdRegistry;
struct PerfInfraState;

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

// The provider as the layers below it reach it (the device and perf-infrastructure slots): the provider layer
// installs its singleton as the library loads.
class ProviderAccess {
public:
    virtual ~ProviderAccess() = default;
    // The bundle, or null while the provider is not initialised.
    virtual Bundle *bundle() = 0;
    virtual Status initialize() = 0;
};

// The provider's getter, installed once by the provider layer.
void installProviderAccess(ProviderAccess &(*provider)());
// The installed provider; null before one is installed.
ProviderAccess *providerAccess();

} // namespace nyra::lumo

#endif
