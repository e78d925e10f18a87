// Where the context pipelines meet the engine router and the graph environments.

#include "ContextInternal.h"
#include "log/ApiLog.h"
#include "nyra/foundation/EnumNames.h"
#include "nyra/lumo/object/GraphSettings.h"

namespace nyra::lumo::pipeline::detail {

using object::LumoContext;
using object::LumoGraph;
namespace gs = object::graph_setting;

ContextCall::ContextCall(Bundle &bundle, uint32_t handle) {
    if (handle == 0) {
        apiLog(kApiLogError, " <E> nyraContext is nullptr\n");
        status = NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        return;
    }
    ctx = contextRegistry(bundle).lookup(handle).first;
    if (ctx == nullptr) {
        apiLog(kApiLogError, " <E> Context doesn't exist\n");
        status = NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        return;
    }
    scope.emplace(*bundle.backends, ctx->getBackendHandle());
    if (scope->status() != 0) {
        status = NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        return;
    }
    if (ctx->isInvalid()) {
        apiLog(kApiLogError, " <E> context %llu is invalid\n", static_cast<unsigned long long>(handle));
        status = NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
}

Status switchGraphsToPriority(Bundle &bundle, uint32_t context, LumoContext &ctx, uint32_t priority) {
    for (uint32_t h : ctx.getGraphHandles()) {
        LumoGraph *graph = graphRegistry(bundle).lookup(h).first;
        if (graph == nullptr) continue;
        if (graph->settings.getBool(gs::kExecutedAsync)) {
            apiLog(kApiLogError, " <E> Priority cannot be modified after async execute started for the graph\n");
            return NYRA_CONTEXT_ERROR_INVALID_CONFIG;
        }
        const uint32_t old = graph->getApiPriority();
        apiLog(kApiLogVerbose, " <%c> Setting new priority of %s for graph %s on context %llu - old priority was %s\n",
               apiLogLevelLetter(kApiLogVerbose), priorityName(priority), graph->name.c_str(),
               static_cast<unsigned long long>(context), priorityName(old));
        graph->setPriority(priority);
        GraphEnvConfig env;
        env.handle = 0;
        env.priority = priority;
        env.firstVtcmSize = graph->settings.getUint32(gs::kVtcmSize);
        env.secondVtcmSize = env.firstVtcmSize;
        env.vexaThreads = static_cast<uint32_t>(graph->settings.getUint64(gs::kVexaThreads));
        env.temlThreads = static_cast<uint32_t>(graph->settings.getUint64(gs::kTemlBgThreads));
        env.members = 0;
        bundle.graphEnvs->switchGraphEnv(*bundle.router, *graph, env); // a graph that cannot move keeps its environment
    }
    return 0;
}

Status checkPreContextConfig(Bundle &, const NyraContext_Config_t &config) {
    return RouterKestrel::checkPreContextConfig(static_cast<uint32_t>(config.option));
}

Status applyCustomContextConfig(Bundle &, LumoContext &ctx, const void *custom) {
    return RouterKestrel::applyCustomContextConfig(ctx, static_cast<const ContextCustomConfig *>(custom));
}

} // namespace nyra::lumo::pipeline::detail
