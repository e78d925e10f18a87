#ifndef NYRA_LUMO_PROVIDER_PROVIDER_H
#define NYRA_LUMO_PROVIDER_PROVIDER_H

// The provider itself: the one owner of everything a bundle refers to.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "nyra/lumo/backend/Provider.h"
#include "nyra/lumo/power/PerfInfrastructure.h"

namespace nyra::lumo {

class LumoSingletonProviderInternal : public ProviderAccess {
public:
    LumoSingletonProviderInternal();
    ~LumoSingletonProviderInternal() override;

    Status initialize() override;
    Status destroy();
    // The bundle, or null while the provider is not initialised.
    Bundle *bundle() override { return bundle_.get(); }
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
