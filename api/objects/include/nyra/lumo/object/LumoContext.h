#ifndef NYRA_LUMO_OBJECT_LUMOCONTEXT_H
#define NYRA_LUMO_OBJECT_LUMOCONTEXT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nyra/foundation/DspMutex.h"
#include "nyra/foundation/HandleKeys.h"
#include "nyra/foundation/SettingsTable.h"
#include "nyra/foundation/StatusCodes.h"
#include "nyra/lumo/object/ApiObjects.h"
#include "nyra/lumo/object/DeviceKey.h"

namespace nyra::lumo::object {

class LumoGraph;

// Context settings slots by name (the table in nyra/foundation/ContextSettings.inc).
namespace context_setting = ::nyra::context_setting;

// A graph of a context binary waiting for its engine graph; the router reads the first three fields.
struct RestoreRecord {
    LumoGraph *graph = nullptr;
    const uint8_t *serializedGraph = nullptr;
    uint64_t serializedSize = 0;
    uint64_t valueA = 0;
    uint64_t valueB = 0;
};

// Installed by creation from a binary with deferred graph initialisation.
struct DeferredInitRecord {
    bool finalized = false;
    bool armed = false;
    // (finalize start time in microseconds, profile handle) -> status
    std::function<Status(uint64_t, uint64_t)> initFunction;
};

// Encryption and security metadata of a binary, kept as read.
struct SecurityRecord {
    SecurityRecord() { mutex.init(); }
    DspMutex mutex;
    std::map<uint64_t, std::vector<uint64_t>> segmentsA;
    std::map<uint64_t, std::vector<uint64_t>> segmentsB;
    std::set<uint64_t> unused;
    const void *metadata = nullptr;
    uint64_t metadataSize = 0;
    uint64_t value = 0;
    bool encrypted = false;
};

struct SharedWeightsBuffer {
    std::string name;
    uint64_t a = 0;
    uint64_t b = 0;
    bool flag = false;
};

struct ApiVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
};

// One API context: identity, settings, its graphs and device keys, and the state that creation, free,
// restart recovery and signals change. Registry-owned; others hold the pointer for one call.
class LumoContext {
public:
    LumoContext();
    virtual ~LumoContext();
    LumoContext(const LumoContext &) = delete;
    LumoContext &operator=(const LumoContext &) = delete;

    // Identity and ownership.
    void setBackendHandle(uint32_t handle);
    uint32_t getBackendHandle() const { return backendHandle; }
    void setDeviceHandle(uint32_t handle);
    uint32_t getDeviceHandle() const { return deviceHandle; }
    void setApiVersion(uint32_t major, uint32_t minor, uint32_t patch);
    ApiVersion getApiVersion() const { return apiVersion; }
    uint64_t getErrorReportingLevel();
    void setErrorReportingLevel(uint64_t level);

    // Graphs.
    void addGraphHandle(uint32_t graph);
    void removeGraphHandle(uint32_t graph);
    std::set<uint32_t> getGraphHandles();
    size_t getGraphCount();
    void addPendingGraph(const RestoreRecord &record);
    std::vector<RestoreRecord> &getPendingGraphs();
    // 1007 when invalidated, 6031 for a context made from a binary, else 0.
    Status canAddGraph(uint64_t contextHandle);

    // Device keys.
    void setDeviceKeys(const std::vector<LumoDeviceKey> &keys);
    std::vector<LumoDeviceKey> getDeviceKeys() const { return deviceKeys; }
    bool hasDeviceKey(uint32_t deviceId, uint32_t coreId, uint32_t pdId) const;
    void clearDeviceKeys();

    // State flags.
    bool tryBeginFree() { return (freeInProgress.fetch_or(1) & 1) != 0; }
    bool isFreeInProgress() const { return (freeInProgress.load() & 1) != 0; }
    void clearFreeInProgress() { freeInProgress.store(0); }
    bool tryBeginCreate() { return (createInProgress.fetch_or(1) & 1) != 0; }
    bool isCreateInProgress() const { return (createInProgress.load() & 1) != 0; }
    void clearCreateInProgress() { createInProgress.store(0); }
    void markInvalid() { invalid.store(1); }
    bool isInvalid() const { return invalid.load() != 0; }
    void setAsyncQueueDepth(uint32_t depth);
    bool isAsyncQueueDepthSet();
    uint32_t getAsyncQueueDepth();
    void setProcessDomainId(uint64_t id);
    uint64_t getProcessDomainId();
    bool exchangeEngineGraphsReleased(bool released);
    bool isSharedResourceEnabled();
    // True when a signal abort was requested before creation started; the state becomes 1.
    virtual bool startCreate() { return createAbortState.exchange(1) == 2; }
    // The signal side: the previous state (1 means a creation is running and should be aborted).
    uint32_t requestCreateAbort() { return createAbortState.exchange(2); }

    // Settings, each under the object mutex.
    uint32_t getPriority();
    void setPriority(uint32_t priority);
    bool isPersistentBinary();
    uint64_t getMemoryLimitHint();
    uint64_t getSlot10();
    bool isContextProfilingEnabled();
    bool isInitAccelerationEnabled();
    bool isCreatedWithConfig();
    void setCreatedWithConfig(bool value);
    bool isPrepareOnly();
    void setPrepareOnly(bool value);
    bool getSlot18();
    void setSlot18(bool value);

    // Memory handles and shared weights.
    void addMemHandles(uint32_t count, const uint32_t *handles);
    std::vector<uint32_t> &getMemHandles();
    void addSharedWeightsBuffer(const std::string &name, uint64_t a, uint64_t b, bool flag);
    std::vector<SharedWeightsBuffer> &getSharedWeightsBuffers();

    // Security records: the selector picks the section record (true) or the binary's (false).
    void setSecurityMetadata(const void *blob, uint64_t size, bool encrypted, uint64_t value, bool section);
    void addSegmentInfo(uint64_t segment, uint64_t valueA, uint64_t valueB, bool section);
    const SecurityRecord &securityInfo(bool section) const {
        return section ? sectionSecurityInfo : binarySecurityInfo;
    }

    std::vector<RestoreRecord> pendingGraphs;
    uint64_t contextHandle = 0;
    std::optional<DeferredInitRecord> deferredInit;
    SecurityRecord binarySecurityInfo;
    SecurityRecord sectionSecurityInfo;
    ApiVersion apiVersion;
    DspMutex mutex;
    std::atomic<uint8_t> freeInProgress{0};
    std::atomic<uint8_t> createInProgress{0};
    uint64_t errorReportingLevel = 0;
    uint32_t backendHandle = 0;
    uint32_t deviceHandle = 0;
    std::set<uint32_t> graphHandles;
    std::vector<LumoDeviceKey> deviceKeys;
    // Written by restart recovery while other calls read it.
    std::atomic<uint8_t> invalid{0};
    bool asyncQueueDepthSet = false;
    uint32_t asyncQueueDepth = 0;
    ContextSettings settings;
    std::vector<uint32_t> memHandles;
    std::vector<SharedWeightsBuffer> sharedWeightsBuffers;
    std::atomic<uint32_t> createAbortState{0};
    uint64_t processDomainId = 0;
    uint8_t engineGraphsReleased = 0;
    uint8_t sharedResourceEnabled = 0;
    // Memory a deferred context will need once its graphs are restored, and its largest spill-fill area,
    // in bytes rounded up to 2 MiB; read back through the context's properties.
    std::atomic<uint64_t> memoryCounter{0};
    std::atomic<uint64_t> largestSpillFill{0};
};

struct ContextAddResult {
    LumoContext *context = nullptr;
    bool found = false;
    uint32_t handle = 0;
};

// The bundle's contexts by handle (32-bit keys, top 4 bits reserved). Backend teardown and restart recovery
// use it through ContextObjects.
class ContextRegistry final : public ContextObjects {
public:
    ContextRegistry() = default;

    // Makes a default context under a new key, written to *handle (0 when none is left).
    ContextAddResult add(uint32_t *handle);
    // {object, found}; found is false exactly when the object is null.
    std::pair<LumoContext *, bool> lookup(uint64_t handle);
    // The same lookup under the name the graph pipelines use.
    std::pair<LumoContext *, bool> find(uint64_t handle) { return lookup(handle); }
    HandleRegistry<LumoContext, BoundedRecyclingKeyManager> &handles() { return handles_; }

    // ContextObjects.
    std::mutex &outerMutex() override { return outer_; }
    std::vector<uint32_t> snapshotKeys() override { return handles_.keys(); }
    size_t size() override { return handles_.size(); }
    bool contains(uint32_t handle) override { return handles_.get(handle) != nullptr; }
    bool isInvalid(uint32_t handle) override;
    void markInvalid(uint32_t handle) override;
    std::vector<LumoDeviceKey> deviceKeys(uint32_t handle) override;
    void remove(uint32_t handle) override { handles_.remove(handle); }
    std::vector<uint32_t> graphHandles(uint32_t context) override;
    uint32_t deviceHandle(uint32_t context) override;
    bool ownsDevice(uint32_t context) override;
    void clearDeviceKeys(uint32_t context) override;

private:
    std::mutex outer_;
    HandleRegistry<LumoContext, BoundedRecyclingKeyManager> handles_{4u};
};

} // namespace nyra::lumo::object

#endif
