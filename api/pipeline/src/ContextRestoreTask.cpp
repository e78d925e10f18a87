// The second half of creation from a binary: one graph object per graph record, each configured from its
// record and feature records and joined to the environment of its priority, then every engine graph of the
// context restored by the router in one call.

#include <optional>
#include <set>

#include "ContextInternal.h"
#include "log/ApiLog.h"
#include "nyra/context/ContextBlob.h"
#include "nyra/context/EngineBlob.h"
#include "nyra/context/GraphRecord.h"
#include "nyra/context/NyraLumoBinaryBuffer.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/GraphSettings.h"
#include "nyra/lumo/pipeline/GraphPipeline.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"
#include "nyra/profiling/RouterProfileRecorder.h"

namespace nyra::lumo::pipeline {

using object::LumoContext;
using object::LumoGraph;
namespace gs = object::graph_setting;
namespace cs = object::context_setting;

namespace {

using ull = unsigned long long;

void setBool(LumoGraph &g, uint32_t slot, bool v) {
    g.settings.setBool(slot, v, kSettingOverride, kKeepMark);
}
void setU32(LumoGraph &g, uint32_t slot, uint32_t v) {
    g.settings.setUint32(slot, v, kSettingOverride, kKeepMark);
}
void setU64(LumoGraph &g, uint32_t slot, uint64_t v) {
    g.settings.setUint64(slot, v, kSettingOverride, kKeepMark);
}

uint32_t word(const uint8_t *p, uint64_t i) {
    return engineBlobWord(p, i);
}

// The memory-usage words of a pickle or barrel header, each in 256-byte units: run list, non-shared weights
// and graph I/O; all 0 when the header has no such record.
struct MemorySummary {
    uint64_t runList = 0;
    uint64_t weights = 0;
    uint64_t io = 0;
};
MemorySummary memorySummary(const uint8_t *graph, uint64_t size) {
    MemorySummary m;
    if (graph == nullptr || size < 12) return m;
    const uint32_t magic = word(graph, 0);
    if (magic != kPickleMagic && magic != kBarrelMagic) return m;
    const EngineHeaderRecord r = findEngineHeaderRecord(graph, size, kTagSpillFillRecord);
    if (!r.found || r.length <= 11) return m;
    m.runList = uint64_t{word(graph, r.index + 1)} * 256;
    m.weights = uint64_t{word(graph, r.index + 4)} * 256;
    m.io = uint64_t{word(graph, r.index + 7)} * 256;
    return m;
}

// How a step of the restore ends: it goes on, or it failed with a status. A failed step either lets the
// later steps see its status (they skip what needs a sound restore), or stops the run at once; either way
// the failure path at the end frees what the creation made.
struct StepEnd {
    Status status = 0;
    bool stopsRun = false;
    bool failed() const { return status != 0; }
};
constexpr StepEnd kGoOn{};
StepEnd failWith(Status s) {
    return {s, false};
}
StepEnd stopWith(Status s) {
    return {s, true};
}

// One graph of the binary while it is restored: its new object and what its record says.
struct GraphUnderRestore {
    uint64_t index = 0;
    LumoGraph *graph = nullptr;
    uint32_t handle = 0;
    BlobGraphDescription cfg;
    std::string name;
    uint64_t engineGraphId = 0;
    const uint8_t *serialized = nullptr;
    uint64_t serializedSize = 0;
    object::TensorList tensors;
};

class RestoreSteps {
public:
    RestoreSteps(ContextRestoreTask &task, uint64_t startUs, Nyra_ProfileHandle_t profile)
        : task_(task), ctx_(*task.context), graphs_(detail::graphRegistry(task.bundle)), startUs_(startUs),
          profile_(profile) {
        ctx_.tryBeginCreate();
        guard_ =
            std::shared_ptr<LumoContext>(&ctx_, [slot = task.outSlot](LumoContext *c) { releaseCreateGuard(slot, c); });
    }

    // The steps in order, until one stops the run; the status of the first failure stays the task's.
    void runSteps() {
        using Step = StepEnd (RestoreSteps::*)();
        static constexpr Step kSteps[] = {&RestoreSteps::findDevice,          &RestoreSteps::startProfiling,
                                          &RestoreSteps::restoreGraphs,       &RestoreSteps::checkReservation,
                                          &RestoreSteps::restoreEngineGraphs, &RestoreSteps::applyConfig,
                                          &RestoreSteps::initBindings,        &RestoreSteps::recordLoadTime};
        for (const Step step : kSteps) {
            const StepEnd end = (this->*step)();
            if (end.failed()) task_.status = end.status;
            if (end.stopsRun) return;
        }
    }

    // A failed restore frees the context; a deferred one keeps it armed for the next finalize.
    void finish() {
        Status &status = task_.status;
        if (!ctx_.deferredInit) {
            if (status != 0) {
                guard_.reset();
                ctx_.clearCreateInProgress();
                contextFree(task_.bundle, keyHandle<Nyra_ContextHandle_t>(task_.contextHandle), nullptr);
                *task_.outSlot = nullptr;
            }
        } else {
            ctx_.deferredInit->armed = true;
            if (status == 0)
                ctx_.deferredInit->finalized = true;
            else
                apiLog(kApiLogError, " <E> NyraMem APIs are not supported\n");
        }
    }

private:
    StepEnd findDevice() {
        bool deviceFound = false;
        device_ = task_.bundle.devices->findDevice(ctx_.getDeviceHandle(), deviceFound);
        if (!deviceFound || device_ == nullptr) {
            apiLog(kApiLogError, " <E> Failed to find device of context with context id: %llu\n",
                   static_cast<ull>(task_.contextHandle));
            return stopWith(NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
        }
        return kGoOn;
    }

    StepEnd startProfiling() {
        profiling_.emplace(nyra_profile::kRecorderInit, reinterpret_cast<uintptr_t>(profile_));
        if (profiling_->status() != 0) {
            apiLog(kApiLogError, " <%c> Fail to set profile pointer\n", 'E');
            return stopWith(NYRA_CONTEXT_ERROR_SET_PROFILE);
        }
        return kGoOn;
    }

    // One graph object per graph record, until the first failure.
    StepEnd restoreGraphs() {
        for (uint64_t g = 0; g < task_.graphCount && task_.status == 0; ++g) {
            const StepEnd end = restoreGraph(g);
            if (end.stopsRun) return end;
            if (end.failed()) task_.status = end.status;
        }
        return kGoOn;
    }

    StepEnd restoreGraph(uint64_t g) {
        GraphUnderRestore r;
        r.index = g;
        // The defaults of a record that leaves a field out.
        r.cfg.priority = 100;
        r.cfg.temlBgThreads = 1001;
        if (const StepEnd end = createGraph(r); end.failed()) return end;
        if (const StepEnd end = readGraphRecord(r); end.failed()) return end;
        if (const StepEnd end = checkGraphRecord(r); end.failed()) return end;
        if (const StepEnd end = applyRecordSettings(r); end.failed()) return end;
        // From here a failure still makes the graph one of the context's, so that the free reaches it.
        Status failure = joinEnvironment(r);
        for (auto &t : r.tensors) {
            const uint32_t id = t->description.v2.id;
            r.graph->tensors[id] = std::move(t);
        }
        if (failure == 0) failure = applyFeatures(r);
        joinContext(r);
        if (const StepEnd end = logMemoryUsage(r); end.failed()) return end;
        return failWith(failure);
    }

    StepEnd createGraph(GraphUnderRestore &r) {
        const object::GraphCreateResult made = graphs_.createGraph(0, "", ctx_.getAsyncQueueDepth());
        if (!made.found || made.graph == nullptr) {
            apiLog(kApiLogError, " <E> Failed to create graph\n");
            return stopWith(NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
        }
        r.graph = made.graph;
        r.handle = made.handle;
        r.graph->setSharedResources(ctx_.isSharedResourceEnabled());
        return kGoOn;
    }

    // The graph is not yet the context's: a failure removes it here.
    StepEnd dropGraph(const GraphUnderRestore &r, const char *format) {
        graphs_.handles().remove(r.handle);
        apiLog(kApiLogError, format, static_cast<unsigned>(r.index));
        return failWith(NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
    }

    StepEnd readGraphRecord(GraphUnderRestore &r) {
        LumoGraph &graph = *r.graph;
        if (task_.legacy) {
            StringTable strings;
            if (!GraphRecord::readGraph(*task_.buffer, &r.name, &r.engineGraphId, &r.cfg.priority, &r.cfg.vexaThreads,
                                        r.tensors, graph.inputs, graph.outputs, &strings, &r.serializedSize,
                                        &r.serialized))
                return dropGraph(r, " <E> Failed to read out graph %u.\n");
            return kGoOn;
        }
        if (readContextBlobGraphs(*task_.record, r.index, graph, &r.cfg, r.tensors) != 0)
            return dropGraph(r, " <E> Failed to read out metadata of graph %u.\n");
        r.name = r.cfg.name;
        r.engineGraphId = r.cfg.graphWord;
        if (getEngineBlobDataOffset(*task_.record, r.index, &r.serializedSize, &r.serialized, -1) != 0)
            return dropGraph(r, " <E> Failed to read out graph %u.\n");
        return kGoOn;
    }

    StepEnd checkGraphRecord(GraphUnderRestore &r) {
        LumoGraph &graph = *r.graph;
        // The graph's registered tensors are keyed by id: a second tensor with one id would leave a
        // definition pointing at a destroyed tensor.
        std::set<uint32_t> ids;
        bool unique = true;
        for (const auto &t : r.tensors)
            unique = unique && ids.insert(t->description.v2.id).second;
        if (!unique) return dropGraph(r, " <E> Failed to read out metadata of graph %u.\n");
        // Callers ask for a graph by a C string: a stored name holding a zero byte names a graph no caller
        // could ever retrieve, so the binary is refused rather than restored with it.
        if (r.name.find('\0') != std::string::npos)
            return dropGraph(r, " <E> Failed to read out metadata of graph %u.\n");
        graph.name = r.name;
        graph.engineGraphId = r.engineGraphId;
        reserveA_ = std::max<uint64_t>(reserveA_, std::max(graph.graphWords[0], graph.graphWords[1]));
        reserveB_ = std::max<uint64_t>(reserveB_, graph.graphWords[2]);
        if (r.serialized == nullptr || r.serializedSize == 0)
            return dropGraph(r, " <E> Failed to read out graph %u.\n");
        return kGoOn;
    }

    StepEnd applyRecordSettings(GraphUnderRestore &r) {
        LumoGraph &graph = *r.graph;
        const BlobGraphDescription &cfg = r.cfg;
        graph.setPriority(cfg.priority);
        setBool(graph, gs::kDynamicInputs, cfg.dynamicInputs);
        setBool(graph, gs::kDynamicOutputs, cfg.dynamicOutputs);
        uint64_t vexa = cfg.vexaThreads;
        object::resolveVexaThreadCount(vexa);
        setU64(graph, gs::kVexaThreads, vexa);
        setU64(graph, gs::kTemlBgThreads, cfg.temlBgThreads);
        setU32(graph, gs::kVtcmTotalSize, cfg.vtcmTotalSize);
        setU32(graph, gs::kVtcmOffset, cfg.vtcmOffset);
        setU32(graph, gs::kFlarcMarks, cfg.flarcMarks);
        if (graph.settings.getUint32(gs::kFlarcMarks) != 0 &&
            !RouterKestrel::isFlarcSupported(device_->settings.getUint32(device_setting::kSocModel),
                                             task_.bundle.devices->getDeviceCoreType(ctx_.getDeviceHandle()))) {
            // Not yet one of the context's graphs, so freeing the context would never reach it.
            graphs_.handles().remove(r.handle);
            return stopWith(NYRA_COMMON_ERROR_NOT_SUPPORTED);
        }
        return kGoOn;
    }

    Status joinEnvironment(GraphUnderRestore &r) {
        LumoGraph &graph = *r.graph;
        GraphEnvConfig env;
        env.handle = 0;
        env.priority = graph.getApiPriority();
        env.firstVtcmSize = graph.settings.getUint32(gs::kVtcmSize);
        env.secondVtcmSize = env.firstVtcmSize;
        env.vexaThreads = static_cast<uint32_t>(graph.settings.getUint64(gs::kVexaThreads));
        env.temlThreads = static_cast<uint32_t>(graph.settings.getUint64(gs::kTemlBgThreads));
        env.members = 0;
        const EnvResult joined = task_.bundle.graphEnvs->addGraphToEnv(*task_.bundle.router, env);
        if (joined.status != 0) {
            apiLog(kApiLogError, " <E> Failed to add to graph environment.\n");
            return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        }
        setU32(graph, gs::kEnvId, joined.id);
        return 0;
    }

    Status applyFeatures(GraphUnderRestore &r) {
        LumoGraph &graph = *r.graph;
        const uint64_t g = r.index;
        if (g < task_.requested.size() && initGraphFeatures(task_.bundle, ctx_.getDeviceHandle(), graph,
                                                            &task_.requested[g], &task_.configured[g]) != 0) {
            apiLog(kApiLogError, " <E> Init graph request or configured lumo features failed\n");
            return NYRA_GRAPH_ERROR_CREATE_FAILED;
        }
        const LumoFeatureRecord &f = graph.configuredFeatures;
        const char v = apiLogLevelLetter(kApiLogVerbose);
        setBool(graph, gs::kDlbc, f.value(object::feature::kDlbc) != 0);
        apiLog(kApiLogVerbose, " <%c> DLBC is set to %d for graph %llu\n", v, graph.settings.getBool(gs::kDlbc) ? 1 : 0,
               static_cast<ull>(g));
        setBool(graph, gs::kDlbcWeights, f.value(object::feature::kDlbcWeights) != 0);
        apiLog(kApiLogVerbose, " <%c> DLBC_WEIGHTS is set to %d for graph %llu\n", v,
               graph.settings.getBool(gs::kDlbcWeights) ? 1 : 0, static_cast<ull>(g));
        if (graph.settings.getBool(gs::kDlbcWeights) && !ctx_.getSharedWeightsBuffers().empty())
            apiLog(kApiLogWarning,
                   " <W> Both DLBC Weights and Weight Sharing found in this binary. These two are mutually "
                   "exclusive features and cannot be set together. DLBC WTS will be turned off automatically for "
                   "this binary. Please refer to the documentation for more details.\n");
        setBool(graph, gs::kSparseWeights, f.value(object::feature::kSparseWeights) != 0);
        apiLog(kApiLogVerbose, " <%c> SPARSE_WEIGHTS_COMPRESSION is set to %d for graph %llu\n", v,
               graph.settings.getBool(gs::kSparseWeights) ? 1 : 0, static_cast<ull>(g));
        setU32(graph, gs::kNumCores, f.value(object::feature::kNumCores));
        apiLog(kApiLogVerbose, " <V> NUM_CORES is set to %d for graph %llu\n",
               static_cast<int>(graph.settings.getUint32(gs::kNumCores)), static_cast<ull>(g));
        setU32(graph, gs::kSlcAllocate, f.value(object::feature::kSlcAllocator));
        apiLog(kApiLogVerbose, " <V> SLC_ALLOCATOR is set to %d for graph %llu\n",
               static_cast<int>(graph.settings.getUint32(gs::kSlcAllocate)), static_cast<ull>(g));
        setU32(graph, gs::kMinArch, f.value(object::feature::kArch));
        apiLog(kApiLogVerbose, " <V> DSP ARCH graph is set to %d for graph %llu\n",
               static_cast<int>(graph.settings.getUint32(gs::kMinArch)), static_cast<ull>(g));
        return 0;
    }

    // Joined to the context from here: a later failure frees it with the context.
    void joinContext(GraphUnderRestore &r) {
        LumoGraph &graph = *r.graph;
        ctx_.addGraphHandle(r.handle);
        const std::vector<LumoDeviceKey> keys = ctx_.getDeviceKeys();
        object::GraphInfo info;
        info.name = r.name;
        info.contextHandle = task_.contextHandle;
        info.engineGraphHandle = 0;
        info.graphHandle = r.handle;
        // A context bound to a device always has its keys; an empty list leaves the graph's key at its default.
        if (!keys.empty()) info.deviceKey = keys.front();
        graph.setInfo(info);
        graph.engineGraphId = r.engineGraphId;
        setBool(graph, gs::kFinalized, true);
        const bool enabled = isGraphNameEnabled(r.name, {});
        graph.setEnabled(enabled);
        graph.setLoadRequested(enabled);
        ctx_.addPendingGraph({&graph, r.serialized, r.serializedSize, 0, 0});
        apiLog(kApiLogVerbose, " <V> Context Binary Graph %llu '%s' added for the processing\n",
               static_cast<ull>(r.index), r.name.c_str());
        names_.insert(r.name);
    }

    StepEnd logMemoryUsage(GraphUnderRestore &r) {
        SpillFillSizes spill;
        Status sf = 0;
        try {
            sf = getCoreSpillFillBufferSize(r.serialized, r.serializedSize, r.graph->settings.getUint32(gs::kNumCores),
                                            &spill);
        } catch (const std::exception &) {
            sf = NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
        }
        if (sf != 0) {
            apiLog(kApiLogError, " <E> Error in reading core spill-fill buffer size\n\n");
            return stopWith(NYRA_CONTEXT_ERROR_GET_BINARY_FAILED);
        }
        const MemorySummary mem = memorySummary(r.serialized, r.serializedSize);
        const bool legacy = task_.legacy;
        apiLog(kApiLogVerbose,
               " <V> Graph memory usage summary, context id %llu, graph name:%s, kestrel graph id %llu in graph info, "
               "spill-fill buffer size %llu, runlist size %llu\n",
               static_cast<ull>(task_.contextHandle), legacy ? "" : r.name.c_str(),
               static_cast<ull>(legacy ? 0 : r.engineGraphId), static_cast<ull>(spill.total),
               static_cast<ull>(mem.runList));
        apiLog(kApiLogVerbose,
               " <V> Graph memory usage summary, context id %llu, graph name:%s, kestrel graph id %llu in graph info, "
               "non-shared graph weights size %llu, graph io size %llu\n",
               static_cast<ull>(task_.contextHandle), legacy ? "" : r.name.c_str(),
               static_cast<ull>(legacy ? 0 : r.engineGraphId), static_cast<ull>(mem.weights), static_cast<ull>(mem.io));
        return kGoOn;
    }

    StepEnd checkReservation() {
        // This router reserves no address space: the request is refused without a line.
        if (task_.status == 0 && reserveA_ > 0) return stopWith(NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
        return kGoOn;
    }

    StepEnd restoreEngineGraphs() {
        if (task_.status != 0) return kGoOn;
        Bundle &bundle = task_.bundle;
        if (contextApplyPriorityConfig(bundle, task_.contextHandle, ctx_, task_.config) != 0) {
            apiLog(kApiLogError, " <E> Failed to update priority from context config\n");
            return stopWith(NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
        }
        Status s = bundle.router->deserializeGraphs(ctx_, ctx_.getPendingGraphs(), profiling_->recorder(),
                                                    *bundle.graphEnvs, &device_->settings);
        if (s != 0 && s != NYRA_CONTEXT_ERROR_ABORTED) {
            apiLog(kApiLogError, " <E> Fail to create context from binary with err %d\n", static_cast<int>(s));
            s = checkForSSR(bundle, s, LumoDeviceKey{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
        }
        return failWith(s);
    }

    StepEnd applyConfig() {
        Status s = 0;
        if (task_.config != nullptr && task_.status == 0) {
            s = contextSetConfig(task_.bundle, keyHandle<Nyra_ContextHandle_t>(task_.contextHandle), task_.config,
                                 true);
            if (s != 0) apiLog(kApiLogError, " <E> Context set config failed with err %d\n", static_cast<int>(s));
        }
        if (!ctx_.getSharedWeightsBuffers().empty())
            apiLog(kApiLogVerbose,
                   " <V> Binary has already been prepared with Weight Sharing enabled. The Weight Sharing flag "
                   "detected is %d. Regardless of the flag's value, deserialization will proceed with weight "
                   "sharing. \n",
                   ctx_.settings.getBool(cs::kWeightSharing) ? 1 : 0);
        return failWith(s);
    }

    StepEnd initBindings() {
        if (task_.status != 0) return kGoOn;
        for (uint32_t h : ctx_.getGraphHandles()) {
            const auto [graph, found] = graphs_.lookup(h);
            if (!found) {
                apiLog(kApiLogError, " <E> Failed to find graph %llu from registry\n", static_cast<ull>(h));
                return stopWith(NYRA_CONTEXT_ERROR_INVALID_HANDLE);
            }
            graph->initBindings(ctx_.getAsyncQueueDepth());
        }
        return kGoOn;
    }

    StepEnd recordLoadTime() {
        uint64_t now = 0;
        readTimerMicroseconds(&now);
        logStageTime(startUs_, now, "load binary");
        if (task_.status == 0 && profiling_->record(100, now - startUs_, nyra_profile::kUnitMicroseconds) != 0)
            return failWith(NYRA_CONTEXT_ERROR_SET_PROFILE);
        return kGoOn;
    }

    ContextRestoreTask &task_;
    LumoContext &ctx_;
    object::GraphRegistry &graphs_;
    uint64_t startUs_;
    Nyra_ProfileHandle_t profile_;
    std::shared_ptr<LumoContext> guard_;
    DeviceRecord *device_ = nullptr;
    std::optional<nyra_profile::CallProfileScope> profiling_;
    std::set<std::string> names_;
    uint64_t reserveA_ = 0, reserveB_ = 0;
};

} // namespace

Status ContextRestoreTask::run(uint64_t startUs, Nyra_ProfileHandle_t profile) {
    RestoreSteps steps(*this, startUs, profile);
    steps.runSteps();
    steps.finish();
    return status;
}

} // namespace nyra::lumo::pipeline
