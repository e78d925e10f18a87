#ifndef NYRA_LUMO_ROUTER_ROUTER_H
#define NYRA_LUMO_ROUTER_ROUTER_H

// The one object of the API layer that talks to the graph engine. Every engine call of the layer goes
// through a method here, and each turns the engine's result into an API status and a log line.
//
// Environment handles are the engine's 64-bit values (0: none); graph handles are the engine's values of
// one graph (0: none). Results are 64-bit API statuses unless a method gives a flag or a value.

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nyra/NyraDevice.h"
#include "nyra/NyraInterface.h"
#include "nyra/NyraTensor.h"
#include "nyra/context/ContextBinaryBlob.h"
#include "nyra/foundation/SettingsTable.h"
#include "nyra/foundation/StatusCodes.h"
#include "nyra/kestrel_nn.h"
#include "nyra/kestrel_nn_perf.h"
#include "nyra/lumo/router/OpTranslation.h"
#include "nyra/lumo/router/PowerSettings.h"

namespace nyra {
class Serializer;
}

namespace nyra::lumo {

namespace object {
class LumoGraph;
class LumoContext;
struct LumoFeatures;
struct RestoreRecord;
} // namespace object

class ProfileRecorder;
class OpTranslation;
class GraphEnvRegistry;
// An opaque client profile handle; 0 is none.
using ProfileHandle = uint64_t;

// The subsystem-restart check the provider hands over; this router ignores it.
using SsrCallback = Status (*)(uint64_t deviceKey);

// API graph and environment priorities.
inline constexpr uint32_t kPriorityLow = 0;
inline constexpr uint32_t kPriorityNormal = 100;
inline constexpr uint32_t kPriorityNormalHigh = 150;
inline constexpr uint32_t kPriorityHigh = 200;

// Engine units whose worker counts an environment takes.
inline constexpr uint32_t kUnitVexa = 0;
inline constexpr uint32_t kUnitTeml = 1;

class Router {
public:
    Router() = default;
    Router(const Router &) = delete;
    Router &operator=(const Router &) = delete;
    virtual Status init() = 0;
    virtual Status setSsrCallback(SsrCallback callback) = 0;
    virtual ~Router();
    virtual Status initHook() { return status::kSuccess; }

protected:
    // The hardware description handed to clients; replaced by each successful init.
    std::vector<uint8_t> platformInfo_;
};

struct OpenedEnvironment {
    Status status = status::kSuccess;
    uint64_t handle = 0;
};

// A custom graph configuration option, as the custom configuration code compares them.
enum class CustomConfigOption : uint32_t {
    Undefined,
    Optimization,
    OptimizationLevel,
    VtcmSizeMb,
    VtcmWindow,
    FoldReluOff,
    ShortDepthConvOnTemlOff,
    NumVexaThreads,
    VtcmSizeBytes,
    TemlOpBounding,
    NumCores,
    FinalizeConfig,
};
inline constexpr uint32_t kCustomOptionUnavailable = 0x7FFFFFFFu;

// The answer record for a graph option the router does not support.
struct GraphOptionRecord {
    uint32_t status = 0;
    uint32_t value = 0;
    int32_t index = 0;
    uint32_t reserved = 0;
};

// The platform information block, laid out as the API's platform information so that clients read it as it
// stands: the header, the device records, their extensions and the core records, in that order in one
// allocation. Addresses point into the same block.
inline constexpr uint32_t kPlatformInfoVersion = 1;
struct PlatformDeviceExtension {
    uint32_t deviceType;
    uint32_t vtcmSizeMb;
    uint32_t socModel;
    uint8_t supportFlagA;
    uint8_t supportFlagB;
    uint8_t reserved[2];
    uint32_t dspArch;
};
static_assert(sizeof(PlatformDeviceExtension) == 20);

// What one hardware device of the block says; its cores count from 1 and are all neural DSP cores.
struct PlatformDeviceDescription {
    uint32_t cores = 1;
    uint32_t vtcmSizeMb = 0;
    uint32_t socModel = 0;
    uint32_t arch = 0;
};

// Records the engine keeps about the last runs of a graph, copied into lists the router owns. All lists
// empty stands for "not available".
using RunRecord = std::array<uint8_t, 144>;
using YieldRecord = std::array<uint8_t, 80>;
struct RunInfo {
    std::vector<RunRecord> runs;
    std::vector<YieldRecord> yields;
    bool empty() const { return runs.empty() && yields.empty(); }
};

// Performance items of an engine graph: item 0 clears the selection; the compression status has DLBC
// activation compression in its low 32 bits and DLBC weight compression in its high 32 bits.
inline constexpr uint32_t kPerfItemNone = 0;
inline constexpr uint32_t kPerfItemCompressionEnable = 1025;
inline bool activationCompressionActive(uint64_t compressionStatus) {
    return (compressionStatus & 0xFFFFFFFFu) != 0;
}
inline bool weightCompressionActive(uint64_t compressionStatus) {
    return (compressionStatus >> 32) != 0;
}

// The operator trace of a graph's last run, with the engine's trace parameter and the two addresses it gives
// so that operator addresses can be related to the engine library's load address. All empty and zero stands
// for "not available".
struct TraceInfo {
    uint32_t traceParameter = 0;
    uintptr_t traceFunction = 0;
    uintptr_t referenceText = 0;
    std::vector<traceevent> records;
    bool empty() const { return records.empty(); }
};

// One information-log record: word 0 the code (1: a message about an operation), word 2 the operation id,
// the text from byte 16.
struct InfoLogRecord {
    static constexpr uint32_t kOperationMessage = 1;
    std::array<uint8_t, 528> bytes{};
    uint32_t word(size_t i) const {
        uint32_t w;
        std::memcpy(&w, bytes.data() + 4 * i, 4);
        return w;
    }
    uint32_t code() const { return word(0); }
    uint32_t operationId() const { return word(2); }
    // The text, ending at its NUL or the record's end.
    std::string text() const;
};

// A backend custom context configuration: its option code and value. Option 7 is the prepare-execution
// decoupling flag, option 12 concurrent resource sharing.
struct ContextCustomConfig {
    uint32_t option = 0;
    uint32_t value = 0;
};
inline constexpr uint32_t kContextCustomPrepareDecoupling = 7;
inline constexpr uint32_t kContextCustomResourceSharing = 12;

// Context configuration option codes the router looks at.
inline constexpr uint32_t kContextConfigCustom = 0;
inline constexpr uint32_t kContextConfigEnableGraphs = 5;
inline constexpr uint32_t kContextConfigMemoryLimitHint = 6;
inline constexpr uint32_t kContextConfigPersistentBinary = 7;
inline constexpr uint32_t kContextConfigBinaryCompatibility = 8;

// The caller's tensor as the router reads it for one execution: an API tensor record of version 1 or 2.
using ExecuteTensor = Nyra_Tensor_t;

class RouterKestrel final : public Router {
public:
    RouterKestrel();
    ~RouterKestrel() override;

    // --- creation and start-up ---
    Status init() override;
    Status setSsrCallback(SsrCallback callback) override;
    Status initHook() override { return status::kSuccess; }
    const std::vector<uint8_t> &platformInfo() const { return platformInfo_; }
    // The same block as the API's record; null before the first successful init.
    const NyraDevice_PlatformInfo_t *platformInfoBlock() const {
        return platformInfo_.empty() ? nullptr
                                     : reinterpret_cast<const NyraDevice_PlatformInfo_t *>(platformInfo_.data());
    }

    // --- environments ---
    // Engine priority for an API priority: lower is more urgent.
    static uint32_t enginePriority(uint32_t apiPriority);
    OpenedEnvironment openEnvironment(uint32_t priority);
    Status setEnvironmentThreadCount(uint64_t handle, uint32_t unit, uint32_t count);
    void closeEnvironment(uint64_t handle);

    // --- logging in both directions ---
    static int32_t engineLogLevel(int32_t apiLevel);
    static int32_t apiLogLevel(int32_t engineLevel);
    Status setLogLevel(int32_t apiLevel);
    static void engineLogCallback(int engineLevel, const char *format, va_list args);

    // --- graph options ---
    // Applies one graph settings slot as engine options through the setter (the graph option code's
    // applyOption); without one installed no slot is applied.
    using OptionSetter = std::function<Status(const char *name, const char *value)>;
    using OptionApplier = std::function<Status(object::LumoGraph &graph, object::LumoContext *context,
                                               const DeviceSettings *device, uint32_t slot, const OptionSetter &set)>;
    void setOptionApplier(OptionApplier applier) { optionApplier_ = std::move(applier); }

    // --- restore and delete of engine graphs ---
    // Gives each graph of a context binary its engine graph, in order; the first failure stops. The graph
    // options are resolved against the context and, when given, the device's settings.
    Status deserializeGraphs(object::LumoContext &context, const std::vector<object::RestoreRecord> &records,
                             ProfileRecorder *recorder, GraphEnvRegistry &envs, const DeviceSettings *device = nullptr);
    Status deleteGraph(object::LumoGraph &graph, uint64_t env);
    static Status recordDeinitTime(uint64_t startUs, uint64_t endUs, ProfileHandle profile, ProfileRecorder *recorder);

    // --- serialization for context-binary writing ---
    Status applyPriorityBeforeBinary(const std::vector<object::LumoGraph *> &graphs, uint64_t env,
                                     object::LumoContext *context = nullptr, const DeviceSettings *device = nullptr);
    Status getSerializedGraphSize(object::LumoGraph &graph, std::vector<uint64_t> &sizes, uint64_t env);
    Status serializeGraph(object::LumoGraph &graph, uint8_t *buffer, uint64_t size, uint64_t env);
    static Status allocateContextBlob(std::unique_ptr<uint8_t[]> &buffer, uint64_t size);
    static Status getContextBlobVersion(ContextBlobVersion *version, bool *flag);
    static Status setContextBlob(Serializer &serializer, const void *blob, uint64_t size);

    // --- engine graphs of graphs built through the API ---
    Status createEngineGraph(const std::string &name, uint32_t &engineGraph, uint64_t env);
    Status createGraphRecorder(const std::string &name, uint64_t env);
    static Status checkTensorDataFormat(const Nyra_Tensor_t &tensor);
    // Node building through op translation; without a translation nothing can be appended. The quantized
    // variants do nothing for a tensor of another encoding. The constant calls write the ids of the nodes they
    // built to ids when it is given (0 where none).
    Status appendOpNode(object::LumoGraph &graph, const Nyra_OpConfig_t &op, OpTranslation *translation, uint64_t env);
    Status appendConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, OpTranslation *translation,
                           uint64_t env, ConstNodeIds *ids = nullptr);
    Status appendQuantizedConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, OpTranslation *translation,
                                    uint64_t env, ConstNodeIds *ids = nullptr);
    Status appendBlockQuantConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, OpTranslation *translation,
                                     uint64_t env, ConstNodeIds *ids = nullptr);
    Status appendBlockExpansionConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor,
                                         OpTranslation *translation, uint64_t env, ConstNodeIds *ids = nullptr);
    Status appendVectorQuantConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, OpTranslation *translation,
                                      uint64_t env, ConstNodeIds *ids = nullptr);
    static Status initInputDef(const Nyra_Tensor_t &tensor, kestrel_nn_inputdef &out, OpTranslation *translation);

    // --- options, environments, identity and I/O definitions ---
    Status setGraphOption(uint32_t engineGraph, const char *name, const char *value, uint64_t env);
    Status switchGraphEnvironment(object::LumoGraph &graph, GraphEnvRegistry &envs);
    uint64_t getEngineGraphId(uint32_t engineGraph, uint64_t env);
    // The array must have room for count definitions; count must be the graph's input (output) count, since
    // the engine fills one record per graph input (output).
    Status getInputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t env);
    Status getOutputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t env);

    // --- context and feature configuration checks ---
    static Status checkResourceSharingConfig(uint32_t firstOption, const ContextCustomConfig *firstCustom);
    static Status checkPreContextConfig(uint32_t option);
    static Status applyCustomContextConfig(object::LumoContext &context, const ContextCustomConfig *custom);
    static Status initConfiguredFeatures(object::LumoFeatures &out, const object::LumoFeatures *requested,
                                         const object::LumoFeatures &defaults);
    static bool isFeatureValueSupported(const object::LumoFeatures &supported, uint32_t index, uint32_t value);
    static bool isVtcmRequestWithinDefault(const object::LumoFeatures &supported, uint32_t index, uint32_t requested,
                                           uint32_t configured);
    static bool isFlarcSupported(uint32_t socModel, uint32_t coreType);

    // --- execution ---
    // The engine definition of one API tensor for a run in batches sequences; false for a tensor the
    // definition cannot describe (rank above 8, no dimensions for a non-zero rank).
    static bool makeTensorDef(const ExecuteTensor &tensor, uint64_t batches, kestrel_nn_tensordef &out);
    Status executeWithProfiling(object::LumoGraph &graph, uint64_t batches, std::vector<ExecuteTensor> &inputs,
                                std::vector<ExecuteTensor> &outputs, ProfileHandle profile, ProfileRecorder *recorder,
                                uint32_t level, uint64_t env);
    // The same run on an engine graph handle and the operator names for profiling; dynamicOutputs makes the
    // output tensors' dimension arrays receive what the engine reports.
    // abortRequest, when given, is the API's pending abort: the engine forgets an abort that reaches it before
    // a run starts, so it is read before each batch.
    Status executeEngineGraph(uint32_t engineGraph, const std::map<uint32_t, std::string> &opNames, uint64_t batches,
                              std::vector<ExecuteTensor> &inputs, std::vector<ExecuteTensor> &outputs,
                              bool dynamicOutputs, ProfileHandle profile, ProfileRecorder *recorder, uint32_t level,
                              uint64_t env, const std::atomic<uint8_t> *abortRequest = nullptr);
    // The engine's element type code of an API data type; 0 (unknown) for a type the engine has no code for.
    static uint32_t toEngineDataType(uint32_t apiDataType);
    Status executeBatches(uint32_t graph, std::vector<kestrel_nn_tensordef> &inputs,
                          std::vector<kestrel_nn_tensordef> &outputs, uint64_t batches, uint64_t &elapsedUs,
                          uint64_t env, const std::atomic<uint8_t> *abortRequest = nullptr);
    Status executeBatches(uint32_t graph, kestrel_nn_tensordef *inputs, size_t numInputs, kestrel_nn_tensordef *outputs,
                          size_t numOutputs, uint64_t batches, uint64_t &elapsedUs, uint64_t env,
                          const std::atomic<uint8_t> *abortRequest = nullptr);
    static Status prepareProfiling(ProfileHandle profile, ProfileRecorder *recorder, uint32_t &level);
    static Status profileVexaThreadCount(ProfileRecorder *recorder, uint64_t count);
    Status setVtcmRequestTimeout(object::LumoGraph &graph, uint32_t timeout, uint64_t env);
    Status abortGraph(object::LumoGraph &graph, uint64_t env);

    // --- performance items and records of a graph ---
    // 0 when any step fails.
    uint64_t getCompressionStatus(uint32_t graph, uint64_t env);
    Status getPerfItem(uint32_t graph, uint64_t &value, uint64_t env);
    Status setPerfItem(uint32_t graph, uint32_t item, uint64_t env);
    TraceInfo getTraceInfo(uint32_t graph, uint64_t env);
    std::vector<opinfo> getOpInfo(uint32_t graph, uint64_t env);
    RunInfo getRunInfo(uint32_t graph, uint32_t reset, uint64_t env);
    RunInfo getRunInfoNoReset(uint32_t graph, uint64_t env) { return getRunInfo(graph, 0, env); }
    std::vector<InfoLogRecord> getInfoLog(uint32_t graph, uint64_t env);
    void logInfoLog(const std::vector<InfoLogRecord> &records, const object::LumoGraph &graph);
    void logInfoLogEntry(const InfoLogRecord &record, const object::LumoGraph &graph);

    // --- op packages in the engine ---
    Status getDefaultOpPackageName(char *buffer, uint32_t size);
    // Loads the package library; its name goes to name (size bytes), its library handle to *handle.
    Status loadOpPackage(const char *fileName, char *name, uint32_t size, void **handle);
    Status unloadOpPackage(const char *name, uint64_t env);
    Status clearOpPackageMaps();

    // --- start-up ---
    // Once when the provider loads: detects the chip when no model is set yet, then fills the table of what
    // each core type of the chip supports.
    Status startup(std::map<uint32_t, object::LumoFeatures> &features);
    static Status initSupportedFeatures(std::map<uint32_t, object::LumoFeatures> &features, uint32_t socModel);
    // The platform information block for a list of SoC models.
    static Status loadPlatformInfo(const std::vector<uint32_t> &socModels, std::vector<uint8_t> &out);
    // The block for a list of device descriptions.
    static Status buildPlatformInfo(const std::vector<PlatformDeviceDescription> &devices, std::vector<uint8_t> &out);

    // --- device services ---
    // Device slots 6 (DSP architecture) and 10 (VTCM size) from the core type's supported features.
    static Status initDeviceSettings(DeviceSettings &deviceSettings, const object::LumoFeatures &features);
    // A custom device option: the SoC (0) and the architecture (1) are ignored on a real target; 14001 for
    // any other.
    static Status applyDeviceCustomConfig(uint32_t option);
    // For a copy of one device of a platform information block: the extension size, with device index's
    // extension placed in the area that starts at base (after the device records); and the size of one
    // device record with its extension added to size.
    static void platformExtensionSize(uint32_t &size, NyraDevice_HardwareDeviceInfo_t *records, uint32_t index,
                                      uint8_t *base);
    static void addDeviceSize(uint32_t &size);

    // --- fixed answers ---
    // What this router answers without calling the engine. Each answers the same every time; the comment says
    // what it answers and which pipeline asks. The refusals log their line (RouterFixedAnswers.cpp).

    // Backend and provider lifecycle.
    static void backendCreateHook(const std::string &) {}       // backend creation: nothing
    static Status terminateStubA() { return status::kSuccess; } // backend free, per context still alive: 0
    static Status terminateStubB() { return status::kSuccess; } // backend free, per device key left unused: 0
    static void terminateStubC() {}                             // backend free of the last backend: nothing
    static void finalCleanupHook() {}                           // final cleanup of the backends: nothing
    static Status returnsZeroB() { return status::kSuccess; }   // provider destruction: 0
    static Status tryLoadPrepare();   // backend and graph creation: logs that preparation is disabled, 0
    static Status tryUnLoadPrepare(); // provider destruction and backend free: logs the same, 0

    // Op validation. The native op validator (the default op package's validation function) and its logger;
    // validation through the router and its SoC-model setting are disabled here: they log and give 0.
    static Status (*getNativeOpValidator())(Nyra_OpConfig_t);
    static Status opValidatorLogInit(NyraLog_Callback_t callback, int32_t level);
    static Status opValidatorLogSetLevel(int32_t level);
    static Status opValidatorLogFree();
    static Status validateOpConfig(const Nyra_OpConfig_t &opConfig);
    static Status setOpValidatorSocModelDisabled(uint32_t socModel);

    // Refusals with a log line.
    static Status refuseGraphPrepare();                     // graph finalize, where the graph would be prepared: 1000
    static Status refuseOnDevicePrepare();                  // on-device preparation: 1000
    static Status performanceEstimatesUnsupported();        // performance estimates: 0 after the line
    static Status updatableTensorsUnsupported();            // section generation, updatable tensors: 0 after the line
    static Status weightSharingUnavailable();               // context binary writing with weight sharing: 1000
    static Status setFileIoStreamUnsupported();             // file I/O streams: 1000
    static Status prepareExecutionEnvironmentUnsupported(); // graph prepare execution environment: 1000
    static Status releaseExecutionEnvironmentUnsupported(); // graph release execution environment: 1000
    static bool isSubgraphSupported();                      // graph create subgraph: false
    static Status mapSubgraphUnsupported();                 // subgraph mapping: 1000
    static void unmapSubgraphUnsupported();                 // context free of a graph that is a subgraph
    static Status memApisUnsupported();                     // memory registration and deregistration: 1000
    static Status memApisUnsupported(uint64_t *memHandle);  // the same, clearing the caller's memory handle
    static Status multicoreAbortUnsupported();              // signal abort of a multi-core graph: 1000
    static Status vdspStateCheckUnsupported();              // subsystem-restart check of a device key: 1000
    static Status platformTerminateForSsrUnsupported();     // subsystem-restart recovery, termination: 1000
    static Status platformReinitForSsrUnsupported();        // subsystem-restart recovery, re-initialisation: 1000
    static Status vaUnreserveUnsupported();                 // release of a shared-resource reservation: 1000
    static Status multicoreUnavailable(); // device set-up and context creation with several cores: 1000
    static uint32_t finalizeNumCores();   // finalize-time number of cores: 1, the count to use

    // Silent answers: not supported (1000).
    static Status returnsNotSupported() { return status::kNotSupported; }      // asynchronous execution, restart check
    static Status applyAdapterUnsupportedA() { return status::kNotSupported; } // full adapter from shared weights
    static Status applyAdapterUnsupportedB() { return status::kNotSupported; } // applying a binary section
    static Status adapterPatchSizeUnsupported() { return status::kNotSupported; }   // adapter patch size estimate
    static Status adapterSectionUnsupportedA() { return status::kNotSupported; }    // a graph's section, written
    static Status adapterSectionUnsupportedB() { return status::kNotSupported; }    // a graph's section, its size
    static Status sectionUnsupportedC() { return status::kNotSupported; }           // consolidated section, written
    static Status sectionUnsupportedD() { return status::kNotSupported; }           // consolidated section, its size
    static Status getQuantParamsHashUnsupported() { return status::kNotSupported; } // quant-parameter hash
    static Status refinalizeUnsupportedA() { return status::kNotSupported; }        // re-finalize, its prerequisites
    static Status refinalizeUnsupportedB() { return status::kNotSupported; }        // re-finalize, the re-preparation
    static Status contextFreeUnsupportedStep() { return status::kNotSupported; }    // a step of context free
    static Status graphSwitchUnsupported() { return status::kNotSupported; }        // graph execute, graph switch
    static Status graphReloadUnsupported() { return status::kNotSupported; }        // reload of a switched graph
    static Status contextCreateFromBinaryUnsupportedStep() { return status::kNotSupported; } // from a binary
    static Status sharedResourceSetupUnsupported() { return status::kNotSupported; }         // shared-resource set-up
    static Status multicoreDeviceKeyUnsupported() { return status::kNotSupported; }          // multi-core device key

    // Silent answers: success (0).
    static Status isGraphSwitchSupported() { return status::kSuccess; }    // binary-section apply: 0, no switching
    static Status supportedOpsStub() { return status::kSuccess; }          // backend supported-operations query
    static Status contextCreateStep() { return status::kSuccess; }         // a step of context creation
    static Status contextFreeStep() { return status::kSuccess; }           // a step of context free
    static Status executeHook() { return status::kSuccess; }               // the graph execute path
    static Status deviceCreateHook() { return status::kSuccess; }          // device creation
    static Status deviceFreeHook() { return status::kSuccess; }            // device free, before the transport
    static Status deviceConfigHook() { return status::kSuccess; }          // device configuration
    static Status defaultDeviceSettingsHook() { return status::kSuccess; } // device creation, default settings
    static Status traceLoggerSetupHook() { return status::kSuccess; }      // device creation, the trace logger
    static Status cleanupDeviceTransport() { return status::kSuccess; }    // device free and failed set-up
    static Status profileCreateHook() { return status::kSuccess; }         // profile creation
    static Status profileFreeHook() { return status::kSuccess; }           // profile free
    static Status signalHook() { return status::kSuccess; }                // signal trigger and free
    static Status memoryHook() { return status::kSuccess; }                // memory registration paths
    static uint64_t returnsZero64() { return 0; }                          // power: bus or core corners asked for
    static Status noopSuccess() { return status::kSuccess; }               // power: optimized IPC polling before a time
    static Status setAdaptivePollingTime() { return status::kSuccess; }    // power: adaptive polling time
    // Device set config with no list of its own: none, the router has no default device configs.
    static const NyraDevice_Config_t **defaultDeviceConfigs() { return nullptr; }

    // Capability gates.
    static bool isExtendedVtcmConfigSupported() { return false; }        // VTCM window and Teml background threads
    static bool isDeferredPreemptionSupported() { return false; }        // deferred preemption
    static bool isFinalizeConfigSupported() { return false; }            // finalize-time configuration
    static bool isUpdateableConfigSupported() { return false; }          // updateable-parameter configuration
    static bool returnsZero() { return false; }                          // re-finalize and binary-section generation
    static bool isContextCreateFromListSupported() { return false; }     // context creation from a list
    static bool isCreateFromBinaryListAsyncSupported() { return false; } // capability 212, binary-list creation
    static bool isContextCapability217Supported() { return false; }      // capability 217 of the context group
    static bool isSharedResourceSupported() { return false; }            // shared resources
    static bool isOpPackageTargetCpuSupported() { return true; }         // backend op package registration
    static bool returnsTrueB() { return true; }                          // backend configuration, platform options
    static bool returnsTrueA() { return true; }                          // section generation, const-reduce node ids
    static bool isPerfInfrastructureSupported() { return true; }         // power, the perf infrastructure
    static bool isPlatformInfoSupported() { return true; }               // device get and free platform info
    static bool isDeviceInfrastructureSupported() { return true; }       // device get infrastructure
    static bool isSignalSupported() { return true; }                     // the signal pipelines
    static bool isContextCreateSupported() { return true; }              // context creation
    static bool isSpillFillGroupSupported() { return true; }             // spill-fill groups
    static bool isContextBinaryInfoSupported() { return true; }          // context binary information
    static bool isGraphCreateSupported() { return true; }                // graph creation

    // --- custom graph configuration ---
    static uint32_t customConfigOptionId(CustomConfigOption option);
    template <typename Config> static Config *asLumoGraphConfig(Config *config) { return config; }
    static void defaultGraphOptionRecord(GraphOptionRecord &out);

    // --- architecture questions ---
    static bool isArchNot68or69(uint32_t arch) { return arch != 68 && arch != 69; }
    static bool archSupportsPowerFeature(uint32_t arch) { return arch != 68 && arch != 69 && arch != 73; }

    // --- power settings, forwarded to the power back end ---
    static Status setPowerConfig(const LumoDeviceKey &key, const std::vector<PerfSetting> &settings,
                                 LumoDeviceKey *failed);
    static Status setMemoryConfig(const LumoDeviceKey &key, const std::vector<MemorySetting> &settings,
                                  LumoDeviceKey *failed);
    static Status setRpcControlLatency(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed);
    static Status setRpcPollingTime(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed);
    static Status destroyPowerConfigId(const LumoDeviceKey &key, uint32_t powerConfigId);

private:
    Status applyGraphOption(object::LumoGraph &graph, object::LumoContext *context, const DeviceSettings *device,
                            uint32_t slot, uint32_t engineGraph, uint64_t env);
    // The batch loop of executeBatches; without elapsedUs (a caller that has no use for the time) the
    // engine calls are not timed.
    static Status runBatches(uint32_t graph, kestrel_nn_tensordef *inputs, size_t numInputs,
                             kestrel_nn_tensordef *outputs, size_t numOutputs, uint64_t batches, uint64_t *elapsedUs,
                             uint64_t env, const std::atomic<uint8_t> *abortRequest);

    OptionApplier optionApplier_;
};

// Detects the chip when no SoC model is set and stores its model as the platform's.
class DspStartup {
public:
    virtual ~DspStartup() = default;
    Status run();
};

} // namespace nyra::lumo

#endif
