// The second half of creation from a binary: one graph object per graph record, each configured from its
// record and feature records and joined to the environment of its priority, then every engine graph of the
// context restored by the router in one call.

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

} // namespace

Status ContextRestoreTask::run(uint64_t startUs, Nyra_ProfileHandle_t profile) {
    LumoContext &ctx = *context;
    ctx.tryBeginCreate();
    std::shared_ptr<LumoContext> guard(&ctx, [slot = outSlot](LumoContext *c) { releaseCreateGuard(slot, c); });
    object::GraphRegistry &graphs = detail::graphRegistry(bundle);

    bool deviceFound = false;
    DeviceRecord *device = bundle.devices->findDevice(ctx.getDeviceHandle(), deviceFound);
    if (!deviceFound || device == nullptr) {
        apiLog(kApiLogError, " <E> Failed to find device of context with context id: %llu\n",
               static_cast<ull>(contextHandle));
        return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
    }
    nyra_profile::CallProfileScope profiling(nyra_profile::kRecorderInit, reinterpret_cast<uintptr_t>(profile));
    if (profiling.status() != 0) {
        apiLog(kApiLogError, " <%c> Fail to set profile pointer\n", 'E');
        return NYRA_CONTEXT_ERROR_SET_PROFILE;
    }

    std::set<std::string> names;
    uint64_t reserveA = 0, reserveB = 0;
    for (uint64_t g = 0; g < graphCount && status == 0; ++g) {
        const object::GraphCreateResult made = graphs.createGraph(0, "", ctx.getAsyncQueueDepth());
        if (!made.found || made.graph == nullptr) {
            apiLog(kApiLogError, " <E> Failed to create graph\n");
            return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        }
        LumoGraph &graph = *made.graph;
        const uint32_t graphHandle = made.handle;
        graph.setSharedResources(ctx.isSharedResourceEnabled());

        // What the graph record says, with the defaults of a record that leaves a field out.
        BlobGraphDescription cfg;
        cfg.priority = 100;
        cfg.setting44 = 1001;
        std::string name;
        uint64_t engineGraphId = 0;
        const uint8_t *serialized = nullptr;
        uint64_t serializedSize = 0;
        object::TensorList tensors;
        auto dropGraph = [&](const char *format) {
            graphs.handles().remove(graphHandle);
            apiLog(kApiLogError, format, static_cast<unsigned>(g));
            status = NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        };
        if (legacy) {
            StringTable strings;
            if (!GraphRecord::readGraph(*buffer, &name, &engineGraphId, &cfg.priority, &cfg.setting43, tensors,
                                        graph.inputs, graph.outputs, &strings, &serializedSize, &serialized)) {
                dropGraph(" <E> Failed to read out graph %u.\n");
                break;
            }
        } else {
            if (readContextBlobGraphs(*record, g, graph, &cfg, tensors) != 0) {
                dropGraph(" <E> Failed to read out metadata of graph %u.\n");
                break;
            }
            name = cfg.name;
            engineGraphId = cfg.graphWord;
            if (getEngineBlobDataOffset(*record, g, &serializedSize, &serialized, -1) != 0) {
                dropGraph(" <E> Failed to read out graph %u.\n");
                break;
            }
        }
        // The graph's registered tensors are keyed by id: a second tensor with one id would leave a
        // definition pointing at a destroyed tensor.
        std::set<uint32_t> ids;
        bool unique = true;
        for (const auto &t : tensors)
            unique = unique && ids.insert(t->description.v2.id).second;
        if (!unique) {
            dropGraph(" <E> Failed to read out metadata of graph %u.\n");
            break;
        }
        graph.name = name;
        graph.engineGraphId = engineGraphId;
        reserveA = std::max<uint64_t>(reserveA, std::max(graph.graphWords[0], graph.graphWords[1]));
        reserveB = std::max<uint64_t>(reserveB, graph.graphWords[2]);
        if (serialized == nullptr || serializedSize == 0) {
            dropGraph(" <E> Failed to read out graph %u.\n");
            break;
        }

        graph.setPriority(cfg.priority);
        setBool(graph, gs::kDynamicInputs, cfg.setting11);
        setBool(graph, gs::kDynamicOutputs, cfg.setting12);
        uint64_t vexa = cfg.setting43;
        object::resolveVexaThreadCount(vexa);
        setU64(graph, gs::kVexaThreads, vexa);
        setU64(graph, gs::kTemlBgThreads, cfg.setting44);
        setU32(graph, gs::kVtcmTotalSize, cfg.vtcmTotalSize);
        setU32(graph, gs::kVtcmOffset, cfg.vtcmOffset);
        setU32(graph, gs::kFlarcMarks, cfg.setting16);

        if (graph.settings.getUint32(gs::kFlarcMarks) != 0 &&
            !RouterKestrel::isFlarcSupported(device->settings.getUint32(kDeviceSettingSocModel),
                                             bundle.devices->getDeviceCoreType(ctx.getDeviceHandle()))) {
            // Not yet one of the context's graphs, so freeing the context would never reach it.
            graphs.handles().remove(graphHandle);
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }

        GraphEnvConfig env;
        env.handle = 0;
        env.priority = graph.getApiPriority();
        env.sizeA = graph.settings.getUint32(gs::kVtcmSize);
        env.sizeB = env.sizeA;
        env.vexaThreads = static_cast<uint32_t>(graph.settings.getUint64(gs::kVexaThreads));
        env.temlThreads = static_cast<uint32_t>(graph.settings.getUint64(gs::kTemlBgThreads));
        env.members = 0;
        const EnvResult joined = bundle.graphEnvs->addGraphToEnv(*bundle.router, env);
        if (joined.status != 0) {
            apiLog(kApiLogError, " <E> Failed to add to graph environment.\n");
            status = NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        } else {
            setU32(graph, gs::kEnvId, joined.id);
        }
        for (auto &t : tensors) {
            const uint32_t id = t->description.v2.id;
            graph.tensors[id] = std::move(t);
        }
        if (status == 0 && g < requested.size() &&
            initGraphFeatures(bundle, ctx.getDeviceHandle(), graph, &requested[g], &configured[g]) != 0) {
            apiLog(kApiLogError, " <E> Init graph request or configured lumo features failed\n");
            status = NYRA_GRAPH_ERROR_CREATE_FAILED;
        }
        if (status == 0) {
            const LumoFeatureRecord &f = graph.configuredFeatures;
            const char v = apiLogLevelLetter(kApiLogVerbose);
            setBool(graph, gs::kDlbc, f.value(3) != 0);
            apiLog(kApiLogVerbose, " <%c> DLBC is set to %d for graph %llu\n", v,
                   graph.settings.getBool(gs::kDlbc) ? 1 : 0, static_cast<ull>(g));
            setBool(graph, gs::kDlbcWeights, f.value(4) != 0);
            apiLog(kApiLogVerbose, " <%c> DLBC_WEIGHTS is set to %d for graph %llu\n", v,
                   graph.settings.getBool(gs::kDlbcWeights) ? 1 : 0, static_cast<ull>(g));
            if (graph.settings.getBool(gs::kDlbcWeights) && !ctx.getSharedWeightsBuffers().empty())
                apiLog(kApiLogWarning,
                       " <W> Both DLBC Weights and Weight Sharing found in this binary. These two are mutually "
                       "exclusive features and cannot be set together. DLBC WTS will be turned off automatically for "
                       "this binary. Please refer to the documentation for more details.\n");
            setBool(graph, gs::kSparseWeights, f.value(5) != 0);
            apiLog(kApiLogVerbose, " <%c> SPARSE_WEIGHTS_COMPRESSION is set to %d for graph %llu\n", v,
                   graph.settings.getBool(gs::kSparseWeights) ? 1 : 0, static_cast<ull>(g));
            setU32(graph, gs::kNumCores, f.value(6));
            apiLog(kApiLogVerbose, " <V> NUM_CORES is set to %d for graph %llu\n",
                   static_cast<int>(graph.settings.getUint32(gs::kNumCores)), static_cast<ull>(g));
            setU32(graph, gs::kSlcAllocate, f.value(7));
            apiLog(kApiLogVerbose, " <V> SLC_ALLOCATOR is set to %d for graph %llu\n",
                   static_cast<int>(graph.settings.getUint32(gs::kSlcAllocate)), static_cast<ull>(g));
            setU32(graph, gs::kMinArch, f.value(0));
            apiLog(kApiLogVerbose, " <V> DSP ARCH graph is set to %d for graph %llu\n",
                   static_cast<int>(graph.settings.getUint32(gs::kMinArch)), static_cast<ull>(g));
        }

        // Joined to the context from here: a later failure frees it with the context.
        ctx.addGraphHandle(graphHandle);
        const std::vector<LumoDeviceKey> keys = ctx.getDeviceKeys();
        object::GraphInfo info;
        info.name = name;
        info.contextHandle = contextHandle;
        info.engineGraphHandle = 0;
        info.graphHandle = graphHandle;
        // A context bound to a device always has its keys; an empty list leaves the graph's key at its default.
        if (!keys.empty()) info.deviceKey = keys.front();
        graph.setInfo(info);
        graph.engineGraphId = engineGraphId;
        setBool(graph, gs::kFinalized, true);
        const bool enabled = isGraphNameEnabled(name, {});
        graph.setEnabled(enabled);
        graph.setLoadRequested(enabled);
        ctx.addPendingGraph({&graph, serialized, serializedSize, 0, 0});
        apiLog(kApiLogVerbose, " <V> Context Binary Graph %llu '%s' added for the processing\n", static_cast<ull>(g),
               name.c_str());
        names.insert(name);

        SpillFillSizes spill;
        Status sf = 0;
        try {
            sf =
                getCoreSpillFillBufferSize(serialized, serializedSize, graph.settings.getUint32(gs::kNumCores), &spill);
        } catch (const std::exception &) {
            sf = NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
        }
        if (sf != 0) {
            apiLog(kApiLogError, " <E> Error in reading core spill-fill buffer size\n\n");
            return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
        }
        const MemorySummary mem = memorySummary(serialized, serializedSize);
        apiLog(kApiLogVerbose,
               " <V> Graph memory usage summary, context id %llu, graph name:%s, kestrel graph id %llu in graph info, "
               "spill-fill buffer size %llu, runlist size %llu\n",
               static_cast<ull>(contextHandle), legacy ? "" : name.c_str(),
               static_cast<ull>(legacy ? 0 : engineGraphId), static_cast<ull>(spill.total),
               static_cast<ull>(mem.runList));
        apiLog(kApiLogVerbose,
               " <V> Graph memory usage summary, context id %llu, graph name:%s, kestrel graph id %llu in graph info, "
               "non-shared graph weights size %llu, graph io size %llu\n",
               static_cast<ull>(contextHandle), legacy ? "" : name.c_str(),
               static_cast<ull>(legacy ? 0 : engineGraphId), static_cast<ull>(mem.weights), static_cast<ull>(mem.io));
    }

    if (status == 0 && reserveA > 0) {
        // This router reserves no address space: the request is refused without a line.
        return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
    }
    if (status == 0) {
        const Status s = contextApplyPriorityConfig(bundle, contextHandle, ctx, config);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Failed to update priority from context config\n");
            return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        }
        status = bundle.router->deserializeGraphs(ctx, ctx.getPendingGraphs(), profiling.recorder(), *bundle.graphEnvs,
                                                  &device->settings);
        if (status != 0 && status != NYRA_CONTEXT_ERROR_ABORTED) {
            apiLog(kApiLogError, " <E> Fail to create context from binary with err %d\n", static_cast<int>(status));
            status = checkForSSR(bundle, status, LumoDeviceKey{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
        }
    }
    if (config != nullptr && status == 0) {
        status = contextSetConfig(bundle, keyHandle<Nyra_ContextHandle_t>(contextHandle), config, true);
        if (status != 0) apiLog(kApiLogError, " <E> Context set config failed with err %d\n", static_cast<int>(status));
    }
    if (!ctx.getSharedWeightsBuffers().empty())
        apiLog(kApiLogVerbose,
               " <V> Binary has already been prepared with Weight Sharing enabled. The Weight Sharing flag detected is "
               "%d. Regardless of the flag's value, deserialization will proceed with weight sharing. \n",
               ctx.settings.getBool(cs::kWeightSharing) ? 1 : 0);
    if (status == 0) {
        for (uint32_t h : ctx.getGraphHandles()) {
            const auto [graph, found] = graphs.lookup(h);
            if (!found) {
                apiLog(kApiLogError, " <E> Failed to find graph %llu from registry\n", static_cast<ull>(h));
                return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
            }
            graph->initBindings(ctx.getAsyncQueueDepth());
        }
    }
    uint64_t now = 0;
    readTimerMicroseconds(&now);
    logStageTime(startUs, now, "load binary");
    if (status == 0 && profiling.record(100, now - startUs, nyra_profile::kUnitMicroseconds) != 0)
        status = NYRA_CONTEXT_ERROR_SET_PROFILE;

    if (!ctx.deferredInit) {
        if (status != 0) {
            guard.reset();
            ctx.clearCreateInProgress();
            contextFree(bundle, keyHandle<Nyra_ContextHandle_t>(contextHandle), nullptr);
            *outSlot = nullptr;
        }
    } else {
        ctx.deferredInit->armed = true;
        if (status == 0)
            ctx.deferredInit->finalized = true;
        else
            apiLog(kApiLogError, " <E> NyraMem APIs are not supported\n");
    }
    return status;
}

} // namespace nyra::lumo::pipeline
