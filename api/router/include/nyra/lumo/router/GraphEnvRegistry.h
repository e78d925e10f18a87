#ifndef NYRA_LUMO_ROUTER_GRAPHENVREGISTRY_H
#define NYRA_LUMO_ROUTER_GRAPHENVREGISTRY_H

// Shares one engine environment among all graphs of one priority: a graph joins the environment of its
// priority, the engine side is opened when the first member needs it and closed when the last one leaves.
// The default environment (priority 100) survives a member count of zero and is only removed by
// closeDefaultEnv.
//
// Lock order: operation mutex, registry mutex, the environments' inner mutex. Router calls run with the
// operation mutex held.

#include <cstdint>

#include "nyra/foundation/DspMutex.h"
#include "nyra/foundation/HandleKeys.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

namespace object {
class LumoGraph;
}

inline constexpr uint32_t kEnvThreadCount = 1001; // the engine's "as many as the platform has"
inline constexpr uint32_t kDefaultEnvSize = 0x400000;

// One environment, and the configuration a graph pipeline passes in.
struct GraphEnvConfig {
    uint64_t handle = 0;
    uint32_t priority = kPriorityNormal;
    uint32_t firstVtcmSize = 0;  // stored only
    uint32_t secondVtcmSize = 0; // stored only
    uint32_t vexaThreads = kEnvThreadCount;
    uint32_t temlThreads = kEnvThreadCount;
    uint32_t members = 0; // changed atomically
};

struct EnvResult {
    Status status = status::kSuccess;
    uint32_t id = 0;
};

class GraphEnvRegistry {
public:
    GraphEnvRegistry();
    ~GraphEnvRegistry();
    GraphEnvRegistry(const GraphEnvRegistry &) = delete;
    GraphEnvRegistry &operator=(const GraphEnvRegistry &) = delete;

    // --- single steps (registry mutex) ---
    uint32_t acquireEnv(const GraphEnvConfig &config);
    uint32_t leaveEnv(uint32_t id);
    // Valid while the environment is registered; the registry's own callers keep it so.
    GraphEnvConfig *findEntry(uint32_t id);
    uint32_t findEnvByPriority(const GraphEnvConfig &config);
    void setRemoteHandle(uint32_t id, uint64_t handle);
    void setDefaultEnvRemoteHandle(uint64_t handle);
    uint64_t getActiveEnvHandle();
    // The handle of an id, falling back to the default environment's; 0 when neither is registered.
    uint64_t getEnv(uint32_t id);
    GraphEnvConfig *find(uint32_t id) { return environments_.get(id); }
    uint32_t defaultEnvId();

    // --- multi-step operations (operation mutex) ---
    EnvResult addGraphToEnv(RouterKestrel &router, const GraphEnvConfig &config);
    EnvResult switchGraphEnv(RouterKestrel &router, object::LumoGraph &graph, const GraphEnvConfig &config);
    void releaseEnv(RouterKestrel &router, uint32_t id);
    Status openDefaultEnv(RouterKestrel &router);
    void closeDefaultEnv(RouterKestrel &router);
    Status reopenEnvs(RouterKestrel &router);

private:
    Status openEnvHandle(RouterKestrel &router, uint32_t id, uint32_t priority);
    void releaseEnvUnlocked(RouterKestrel &router, uint32_t id);
    uint32_t registerDefaultLocked();

    DspMutex operationMutex_;
    HandleRegistry<GraphEnvConfig, RecyclingKeyManager<uint32_t>> environments_;
    uint32_t defaultEnvId_ = 0;
    DspMutex registryMutex_;
};

} // namespace nyra::lumo

#endif
