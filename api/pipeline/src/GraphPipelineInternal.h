#ifndef NYRA_LUMO_PIPELINE_GRAPHPIPELINEINTERNAL_H
#define NYRA_LUMO_PIPELINE_GRAPHPIPELINEINTERNAL_H

// What the graph pipelines share: lookups through the bundle, the backend-call guard, the router questions
// that the router port does not carry, and the engine option setter of a graph.

#include <memory>
#include <string>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/NyraGraph.h"
#include "nyra/foundation/EnumNames.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/object/DeviceRecord.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/GraphSettings.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/LumoTensor.h"
#include "nyra/lumo/pipeline/GraphPipeline.h"
#include "nyra/lumo/router/ProfileRecorder.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo::pipeline {

using object::LumoContext;
using object::LumoGraph;
using object::LumoTensor;
namespace gs = object::graph_setting;

// Graph settings the pipelines name that the objects do not.
namespace graph_slot {
inline constexpr uint32_t kConcurrentGroup = 17;
} // namespace graph_slot

inline LumoGraph *findGraph(Bundle &b, uint64_t handle) {
    return handle == 0 ? nullptr : b.graphs->find(handle);
}
inline LumoContext *findContext(Bundle &b, uint64_t handle) {
    return handle == 0 ? nullptr : b.contexts->lookup(handle).first;
}
inline DeviceRecord *findDeviceOfContext(Bundle &b, const LumoContext &context) {
    return b.devices->getDevice(context.getDeviceHandle());
}

// Counts the call as active on the context's backend for its duration.
using BackendCallGuard = ScopedTaskManager<BackendLifecycleManager>;

// The supported features of the device's core type, as the graph options compare them.
object::LumoFeatures coreTypeFeatures(Bundle &b, uint32_t device);

// A recorder of the profiling back end, or none.
std::unique_ptr<ProfileRecorder> makeProfileRecorder();

// Sets engine options of the graph's engine graph in an environment.
object::GraphOptionSetter optionSetter(Bundle &b, LumoGraph &graph, uint64_t env);

// All graph settings applied to the engine graph in the active environment.
Status applyAllSettings(Bundle &b, LumoGraph &graph, LumoContext &context, DeviceRecord &device);

} // namespace nyra::lumo::pipeline

#endif
