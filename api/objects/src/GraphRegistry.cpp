/*
 * Maps 32-bit graph handles to LumoGraph objects through handles_ and answers queries about them.
 * Creation, removal and the collection of engine ids hold outer_ for their whole run; the helpers
 * they call do not take it, so they can run under that lock. Simple queries on an unknown handle
 * return a neutral value instead of an error.
 */
#include "nyra/lumo/object/GraphRegistry.h"

#include "log/ApiLog.h"
#include "nyra/NyraError.h"

namespace nyra::lumo::object {

GraphCreateResult GraphRegistry::createGraph(uint64_t engineGraphHandle, const std::string &name,
                                             uint32_t asyncQueueDepth) {
    std::lock_guard lock(outer_);
    const uint32_t key = add(engineGraphHandle, name, asyncQueueDepth);
    // Key 0 means that add failed; the result then holds a null graph, false and 0.
    LumoGraph *g = key == 0 ? nullptr : find(key);
    return {g, g != nullptr, key};
}

uint32_t GraphRegistry::add(uint64_t engineGraphHandle, const std::string &name, uint32_t asyncQueueDepth) {
    return handles_.add(name.data(), name.size(), engineGraphHandle, asyncQueueDepth);
}

LumoGraph *GraphRegistry::find(uint64_t handle) {
    // The range check must precede the cast: 0x100000001 would otherwise be cut to 1 and could
    // find another graph.
    if (handle == 0 || handle > UINT32_MAX) return nullptr;
    return handles_.get(static_cast<uint32_t>(handle));
}

std::pair<LumoGraph *, bool> GraphRegistry::lookup(uint64_t handle) {
    LumoGraph *g = find(handle);
    return {g, g != nullptr};
}

Status GraphRegistry::removeGraph(uint64_t handle) {
    std::lock_guard lock(outer_);
    if (find(handle) == nullptr) {
        apiLog(kApiLogError, " <%c> Unable to delete non-existent graph handle %llu\n", 'E',
               static_cast<unsigned long long>(handle));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // The cast loses nothing, since find has refused handles above UINT32_MAX.
    handles_.remove(static_cast<uint32_t>(handle));
    return NYRA_SUCCESS;
}

Status GraphRegistry::checkDuplicateName(const std::set<uint32_t> &graphs, const std::string &name) {
    for (uint32_t h : graphs) {
        const LumoGraph *g = handles_.get(h);
        // Handles without a graph are skipped here, whereas collectEngineGraphIds fails on them.
        if (g != nullptr && g->name == name) {
            apiLog(kApiLogError, " <%c> Graph name is a duplicate. Aborting creation of graph %s\n", 'E', name.c_str());
            return NYRA_GRAPH_ERROR_INVALID_NAME;
        }
    }
    return NYRA_SUCCESS;
}

Status GraphRegistry::collectEngineGraphIds(const std::set<uint32_t> &graphs, std::vector<uint64_t> &ids) {
    std::lock_guard lock(outer_);
    for (uint32_t h : graphs) {
        const LumoGraph *g = handles_.get(h);
        if (g == nullptr) {
            apiLog(kApiLogError, " <%c> Graph %zu not found in the registry\n", 'E', static_cast<size_t>(h));
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        // Graphs neither restored nor finalized are passed over without an error. When a later
        // handle is missing, ids already pushed stay in the vector.
        if (g->settings.getBool(graph_setting::kRestored) || g->settings.getBool(graph_setting::kFinalized))
            ids.push_back(g->engineGraphId);
    }
    return NYRA_SUCCESS;
}

bool GraphRegistry::isInvalid(uint32_t handle) {
    const LumoGraph *g = handles_.get(handle);
    // An unknown handle gives false, so only a true result proves that the graph exists.
    return g != nullptr && g->isInvalid();
}

void GraphRegistry::markInvalid(uint32_t handle) {
    if (LumoGraph *g = handles_.get(handle)) g->markInvalid();
}

std::vector<LumoDeviceKey> GraphRegistry::deviceKeys(uint32_t handle) {
    const LumoGraph *g = handles_.get(handle);
    return g == nullptr ? std::vector<LumoDeviceKey>{} : std::vector<LumoDeviceKey>{g->getDeviceKey()};
}

uint64_t GraphRegistry::engineGraph(uint32_t graph) {
    const LumoGraph *g = handles_.get(graph);
    return g == nullptr ? 0 : g->getEngineGraphHandle();
}

uint32_t GraphRegistry::envId(uint32_t graph) {
    const LumoGraph *g = handles_.get(graph);
    return g == nullptr ? 0 : g->settings.getUint32(graph_setting::kEnvId);
}

} // namespace nyra::lumo::object
