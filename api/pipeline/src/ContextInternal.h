#ifndef NYRA_LUMO_PIPELINE_CONTEXTINTERNAL_H
#define NYRA_LUMO_PIPELINE_CONTEXTINTERNAL_H

// What the context pipelines share among themselves: the bundle's registries, the call
// checks and the binding helpers.

#include <cstdint>
#include <optional>

#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/pipeline/ContextPipeline.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"

namespace nyra::lumo::pipeline::detail {

inline object::ContextRegistry &contextRegistry(Bundle &bundle) {
    return *bundle.contexts;
}

inline object::GraphRegistry &graphRegistry(Bundle &bundle) {
    return *bundle.graphs;
}

inline uint32_t ctxKey(Nyra_ContextHandle_t h) {
    return handleKey(h);
}

// The checks of the calls on an existing context, in their order: handle not 0, the context, the backend-call
// scope (held for the rest of the call), the restart mark. status is 0 when the call may go on.
struct ContextCall {
    ContextCall(Bundle &bundle, uint32_t handle);
    Status status = 0;
    object::LumoContext *ctx = nullptr;
    std::optional<ScopedTaskManager<BackendLifecycleManager>> scope;
};

constexpr uint64_t kTwoMiB = 2097152;
inline uint64_t roundUp2MiB(uint64_t v) {
    return (v + kTwoMiB - 1) / kTwoMiB * kTwoMiB;
}

// Undoes the binding of a context to its device and backend (device list, device keys, a default device it
// made, the backend's context list); the context stays registered.
void detachFromBackend(Bundle &bundle, uint32_t backend, uint32_t context);
void unbindContext(Bundle &bundle, uint32_t context, object::LumoContext &ctx);

// Moves every graph of the context to the environment of the new priority (graphs that already ran refuse).
Status switchGraphsToPriority(Bundle &bundle, uint32_t context, object::LumoContext &ctx, uint32_t priority);

// The router's checks and appliers of context configuration records.
Status checkPreContextConfig(Bundle &bundle, const NyraContext_Config_t &config);
Status applyCustomContextConfig(Bundle &bundle, object::LumoContext &ctx, const void *custom);

} // namespace nyra::lumo::pipeline::detail

#endif
