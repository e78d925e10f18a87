#ifndef NYRA_LUMO_OBJECT_APIOBJECTS_H
#define NYRA_LUMO_OBJECT_APIOBJECTS_H

// What backend teardown and subsystem-restart recovery need of the registries of contexts and graphs. The
// registries that own those objects implement it; until a context or graph exists they are empty.

#include <cstdint>
#include <mutex>
#include <vector>

#include "nyra/lumo/object/DeviceKey.h"

namespace nyra::lumo {

class ApiObjectRegistry {
public:
    virtual ~ApiObjectRegistry() = default;
    // Held across multi-step operations on the registry.
    virtual std::mutex &outerMutex() = 0;
    virtual std::vector<uint32_t> snapshotKeys() = 0;
    virtual size_t size() = 0;
    virtual bool contains(uint32_t handle) = 0;
    virtual bool isInvalid(uint32_t handle) = 0;
    virtual void markInvalid(uint32_t handle) = 0;
    // A graph has one key, a context a list.
    virtual std::vector<LumoDeviceKey> deviceKeys(uint32_t handle) = 0;
    virtual void remove(uint32_t handle) = 0;
};

class ContextObjects : public ApiObjectRegistry {
public:
    virtual std::vector<uint32_t> graphHandles(uint32_t context) = 0;
    virtual uint32_t deviceHandle(uint32_t context) = 0;
    // Whether the context made its own device and frees it with itself.
    virtual bool ownsDevice(uint32_t context) = 0;
    virtual void clearDeviceKeys(uint32_t context) = 0;
};

class GraphObjects : public ApiObjectRegistry {
public:
    virtual uint64_t engineGraph(uint32_t graph) = 0;
    virtual uint32_t envId(uint32_t graph) = 0;
};

} // namespace nyra::lumo

#endif
