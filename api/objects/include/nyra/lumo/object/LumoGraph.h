#ifndef NYRA_LUMO_OBJECT_LUMOGRAPH_H
#define NYRA_LUMO_OBJECT_LUMOGRAPH_H

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nyra/foundation/DspMutex.h"
#include "nyra/foundation/HandleKeys.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/foundation/SettingsTable.h"
#include "nyra/foundation/StatusCodes.h"
#include "nyra/lumo/object/DeviceKey.h"
#include "nyra/lumo/object/LumoFeatures.h"
#include "nyra/lumo/object/LumoTensor.h"

namespace nyra::lumo::object {

// Graph settings slots by name (the table in nyra/foundation/GraphSettings.inc).
namespace graph_setting = ::nyra::graph_setting;

// Quantization-parameters hash word.
inline constexpr uint64_t kQuantHashInitial = 2;
inline constexpr uint64_t kQuantHashNuq = 4;
inline constexpr uint64_t kQuantHashNone = 6;

// A bounded, blocking pool of execution keys 0 to maximum - 1.
class GraphExecutionGuard {
public:
    explicit GraphExecutionGuard(uint32_t maximum);
    ~GraphExecutionGuard();
    GraphExecutionGuard(const GraphExecutionGuard &) = delete;
    GraphExecutionGuard &operator=(const GraphExecutionGuard &) = delete;

    // Smallest released key, else the next new one; blocks while all are out. A reset wakes the waiters,
    // which then try again.
    uint32_t acquireKey();
    void releaseKey(uint32_t key);
    // Forgets the released keys, starts the counter again and wakes every waiter.
    void reset();
    uint32_t maximum() const { return maximum_; }

private:
    DspMutex mutex_;
    DspConditionVariable cond_;
    uint32_t start_ = 0;
    uint32_t maximum_;
    std::set<uint32_t> released_;
    uint32_t counter_ = 0;
};

// Everything LumoGraph::setInfo stores at once.
struct GraphInfo {
    std::string name;
    uint64_t contextHandle = 0;
    uint64_t engineGraphHandle = 0;
    uint64_t engineGraphId = 0;
    uint32_t graphHandle = 0;
    LumoDeviceKey deviceKey;
    uint64_t word = 0;
};

// One API graph: its engine graph, context, device key, name, I/O definitions and registered tensors, the
// per-execution records, a 53-slot settings table and the state flags. Registry-owned.
class LumoGraph {
public:
    // The form the list-creation path and the saved-context readers use: empty, with default settings.
    LumoGraph();
    LumoGraph(const char *graphName, size_t nameLength, uint64_t engineGraphHandle, uint32_t asyncQueueDepth);
    ~LumoGraph();
    LumoGraph(const LumoGraph &) = delete;
    LumoGraph &operator=(const LumoGraph &) = delete;

    // The defaults of the graph settings table, status DEFAULT, each with its apply mark.
    void initDefaultSettings();

    uint64_t getExecuteStatus() const { return executeStatus.load(); }
    void setExecuteStatus(uint64_t status) { executeStatus.store(status); }
    // Slot 25 as the engine priority (0 -> 197, 200 -> 187, 150 -> 189, otherwise 192).
    uint32_t getPriority() const;
    // Slot 25 as stored: the API priority.
    uint32_t getApiPriority() const { return settings.getUint32(graph_setting::kPriority); }
    void setPriority(uint32_t apiPriority);
    bool isEnabled() const { return settings.getBool(graph_setting::kEnabled); }
    void setEnabled(bool value);
    bool isLoadRequested() const { return settings.getBool(graph_setting::kLoadRequested); }
    // True on a disabled graph is refused with a warning and stores false.
    void setLoadRequested(bool value);
    // Setting 5: the graph was restored from a context binary.
    bool isRestored() const { return settings.getBool(graph_setting::kRestored); }
    bool isNotRestored() const { return !isRestored(); }
    bool isFinalized() const { return settings.getBool(graph_setting::kFinalized); }
    void setSharedResources(bool value) { sharedResources = value ? 1 : 0; }
    bool hasSharedResources() const { return sharedResources != 0; }
    void setNodeName(uint32_t nodeId, const std::string &nodeName) { nodeNames[nodeId] = nodeName; }
    // Restart recovery: the graph refuses every later call with 1007. The name stays, since other threads
    // may be reading it.
    void markInvalid() { invalid.store(1); }
    bool isInvalid() const { return invalid.load() != 0; }
    void setEngineGraphHandle(uint64_t handle);
    void restoreEngineGraphHandle();
    uint64_t getEngineGraphHandle() const { return engineGraphHandle; }
    void setInfo(const GraphInfo &info);
    const LumoDeviceKey &getDeviceKey() const { return deviceKey; }

    // Fills the binding maps with one copy of every definition's description per execution key (key 0
    // alone for a count of 0).
    void initBindings(uint32_t keyCount);
    uint64_t getIoBufferSize() const;
    Status checkAddNodeAllowed() const;
    Status checkFinalizeAllowed() const;

    bool isQuantParamsHashSet() const;
    void setNoneQuantParamsHash();
    Status setNuqQuantParamsHash(bool force);

    uint64_t acquireExecutionId();
    void releaseExecutionId(uint64_t id);

    DspMutex executionMutex;
    DspMutex keyMutex;
    uint64_t engineGraphId = 0;
    uint64_t contextHandle = 0;
    RecyclingKeyManager<uint64_t> executionIds{1};
    // Definitions in definition order; they point into `tensors` (API graphs) or at tensors owned by the
    // reader (saved contexts).
    std::vector<LumoTensor *> inputs;
    std::vector<LumoTensor *> outputs;
    std::unordered_map<uint32_t, std::unique_ptr<LumoTensor>> tensors;
    uint32_t graphHandle = 0;
    std::string name;
    uint64_t engineGraphHandle = 0;
    uint64_t previousEngineGraphHandle = 0;
    std::string recorderName;
    LumoDeviceKey deviceKey;
    std::atomic<uint64_t> executeStatus{0};
    std::atomic<uint8_t> invalid{0};
    std::map<uint32_t, std::string> nodeNames;
    LumoFeatures requestedFeatures = LumoFeatures::makeDefault();
    LumoFeatures configuredFeatures = LumoFeatures::makeDefault();
    // 2 at construction, 4 NUQ hash set, 6 no hash.
    uint64_t quantParamsHash = kQuantHashInitial;
    std::atomic<uint8_t> adapterBlock{0};
    uint8_t sharedResources = 0;
    bool flarcInputsPresent = false;
    std::string flarcInputs;
    bool flarcOutputsPresent = false;
    std::string flarcOutputs;
    std::unique_ptr<GraphExecutionGuard> executionGuard;
    // The tensor records of each binding key, indexed by key: keys run from 0 without gaps, and every
    // execution reads key 0, so a vector serves it without a hash lookup.
    std::vector<std::vector<Nyra_Tensor_t>> inputBindings;
    std::vector<std::vector<Nyra_Tensor_t>> outputBindings;
    std::atomic<uint8_t> abortFlag{0};
    GraphLumoSettings settings;

    // Tensor bookkeeping of graphs built through the API.
    std::map<uint32_t, std::string> idNames;
    std::map<std::string, uint32_t> nameIds;
    std::vector<uint32_t> inputIds;
    std::vector<uint32_t> outputIds;
    std::vector<LumoTensor *> updatableTensors;
    std::map<uint32_t, std::unique_ptr<LumoTensor>> pendingUpdates;
    // Teml op-bounding frequencies in MHz, set by the custom configuration where it is offered.
    float temlFreqMhz = 1574.4f;
    float cpuFreqMhz = 1747.2f;
    // SoC fp16 support as the relaxed-precision option found it.
    bool socFp16 = false;

    // Words of the saved-context records, kept as read.
    uint64_t graphWord = 0;
    std::array<uint32_t, 4> graphWords{0, 0, 0, 0xFFFFFFFFu};
    uint32_t sectionWord = 0;
    uint64_t infoWord = 0;

    // Binary-section state: the adapter re-applied when the graph is switched in (an owned copy of the
    // section, so that it outlives the caller's buffer), the re-finalize result and the const tracking.
    struct PendingAdapter {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        const uint8_t *data = nullptr;
        uint64_t size = 0;
        uint32_t sectionType = 1;
    };
    PendingAdapter pendingAdapter;
    uint64_t refinalizeResult = 0;
    std::vector<uint32_t> constRecords;
    std::string constTrackingPath;
    uint32_t constTrackingId = 0;
    bool constTracked = false;
    void pushConstRecord(uint32_t id) { constRecords.push_back(id); }
};

// Owner of every tensor object read for a graph; graph input and output lists point into it.
using TensorList = std::vector<std::unique_ptr<LumoTensor>>;

} // namespace nyra::lumo::object

#endif
