#ifndef NYRA_LUMO_OBJECT_GRAPHREGISTRY_H
#define NYRA_LUMO_OBJECT_GRAPHREGISTRY_H

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nyra/foundation/HandleKeys.h"
#include "nyra/foundation/StatusCodes.h"
#include "nyra/lumo/object/ApiObjects.h"
#include "nyra/lumo/object/LumoGraph.h"

namespace nyra::lumo::object {

struct GraphCreateResult {
    LumoGraph *graph = nullptr;
    bool found = false;
    uint32_t handle = 0;
};

// The bundle's graphs by handle (32-bit keys, top 4 bits reserved). The outer mutex serialises creation,
// removal and id collection; the handle registry's inner mutex guards the map and keys (outer before inner).
// Backend teardown and restart recovery use it through GraphObjects.
class GraphRegistry final : public GraphObjects {
public:
    GraphRegistry() = default;

    // Makes a graph with its default settings; handle 0 (nothing made) when no key is left.
    GraphCreateResult createGraph(uint64_t engineGraphHandle, const std::string &name, uint32_t asyncQueueDepth);
    // The inner step of createGraph: the new key, or 0.
    uint32_t add(uint64_t engineGraphHandle, const std::string &name, uint32_t asyncQueueDepth);
    LumoGraph *find(uint64_t handle);
    std::pair<LumoGraph *, bool> lookup(uint64_t handle);
    // 6000 (logged) for an unknown handle.
    Status removeGraph(uint64_t handle);
    // 6003 (logged) when a graph of the set already has the name.
    Status checkDuplicateName(const std::set<uint32_t> &graphs, const std::string &name);
    // Engine ids of the restored or finalized graphs of the set; 6000 (logged) at the first unknown handle.
    Status collectEngineGraphIds(const std::set<uint32_t> &graphs, std::vector<uint64_t> &ids);
    HandleRegistry<LumoGraph, BoundedRecyclingKeyManager> &handles() { return handles_; }

    // GraphObjects.
    std::mutex &outerMutex() override { return outer_; }
    std::vector<uint32_t> snapshotKeys() override { return handles_.keys(); }
    size_t size() override { return handles_.size(); }
    bool contains(uint32_t handle) override { return handles_.get(handle) != nullptr; }
    bool isInvalid(uint32_t handle) override;
    void markInvalid(uint32_t handle) override;
    std::vector<LumoDeviceKey> deviceKeys(uint32_t handle) override;
    void remove(uint32_t handle) override { handles_.remove(handle); }
    uint64_t engineGraph(uint32_t graph) override;
    uint32_t envId(uint32_t graph) override;

private:
    std::mutex outer_;
    HandleRegistry<LumoGraph, BoundedRecyclingKeyManager> handles_{4u};
};

} // namespace nyra::lumo::object

#endif
