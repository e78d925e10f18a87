// The engine graphs of API graphs: restore from a context binary with the options that go with it, delete,
// the serialize pair of context-binary writing, creation for graphs built through the API and their nodes,
// graph options, environment switches, identity, I/O definitions and the execute entry on a graph object.

#include <cinttypes>
#include <cstdio>
#include <string>

#include "host/ostra.h"
#include "log/ApiLog.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"
#include "nyra/lumo/router/OpTranslation.h"
#include "nyra/lumo/router/ProfileRecorder.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

namespace {

using object::LumoContext;
using object::LumoGraph;
using ull = unsigned long long;

namespace gs = graph_setting;

uint64_t timerMicroseconds() {
    return ostra_timer_get_ticks() * 10 / 192;
}

const char *flagText(bool on) {
    return on ? "1" : "0";
}

uint32_t engineHandleOf(const LumoGraph &graph) {
    return static_cast<uint32_t>(graph.getEngineGraphHandle());
}

} // namespace

Status RouterKestrel::applyGraphOption(LumoGraph &graph, LumoContext *context, const DeviceSettings *device,
                                       uint32_t slot, uint32_t engineGraph, uint64_t env) {
    if (!optionApplier_) return status::kSuccess;
    return optionApplier_(graph, context, device, slot, [this, engineGraph, env](const char *name, const char *value) {
        return setGraphOption(engineGraph, name, value, env);
    });
}

Status RouterKestrel::deserializeGraphs(LumoContext &context, const std::vector<object::RestoreRecord> &records,
                                        ProfileRecorder *recorder, GraphEnvRegistry &envs,
                                        const DeviceSettings *device) {
    if (!context.sharedWeightsBuffers.empty()) {
        apiLog(kApiLogError, " <E> Shared weights buffer isn't supported on this platform\n");
        return status::kNotSupported;
    }
    for (const object::RestoreRecord &record : records) {
        LumoGraph *graph = record.graph;
        if (graph == nullptr) {
            apiLog(kApiLogError, " <%c> Context create from binary failed %d\n", 'E',
                   static_cast<int>(NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY));
            return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        }
        auto &settings = graph->settings;
        Status st = status::kSuccess;
        const uint64_t env = envs.getEnv(settings.getUint32(gs::kEnvId));
        const bool dlbc = settings.getBool(gs::kDlbc);
        const bool dlbcWeights = settings.getBool(gs::kDlbcWeights);
        const optionpair options[] = {
            {"enable_dlbc", flagText(dlbc)},
            {"dlbc_weight_compression", flagText(dlbcWeights)},
            {"slc_allocate", flagText(settings.getUint32(gs::kSlcAllocate) == 1)},
            {"io_dma_bypass", "0"},
        };
        const uint64_t start = timerMicroseconds();
        uint32_t handle = 0;
        // The engine keeps serialized-graph lengths in 32 bits; a larger one cannot be a graph it wrote.
        const bool fits =
            record.serializedGraph != nullptr && record.serializedSize != 0 && record.serializedSize <= UINT32_MAX;
        if (!fits || kestrel_nn_deserialize(env, &handle, 0, record.serializedGraph,
                                            static_cast<uint32_t>(record.serializedSize), options, 4) != 0) {
            apiLog(kApiLogError, " <%c> Failed to create graph %llu from binary.\n", 'E',
                   static_cast<ull>(graph->engineGraphId));
            st = NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        } else {
            graph->setEngineGraphHandle(handle);
            const uint64_t elapsedUs = timerMicroseconds() - start;
            apiLog(kApiLogDebug, " <%c> %s time: %lu (ms)\n\n", 'D', "Accelerator (load binary) time",
                   static_cast<unsigned long>(elapsedUs / 1000));
            if (recorder != nullptr && recorder->setEventValue(kProfilePhaseInit, kEventAcceleratorLoadBinaryTime,
                                                               elapsedUs, kProfileUnitMicroseconds) != 0)
                st = NYRA_CONTEXT_ERROR_SET_PROFILE;
        }
        if (st == status::kSuccess) {
            if (dlbc || dlbcWeights) {
                const uint64_t compression = getCompressionStatus(handle, env);
                apiLog(kApiLogVerbose,
                       " <%c> Compression status for DLBC activations: %d, DLBC Weights: %d, for graph %llu\n", 'V',
                       activationCompressionActive(compression) ? 1 : 0, weightCompressionActive(compression) ? 1 : 0,
                       static_cast<ull>(graph->engineGraphId));
            }
            if (!settings.getBool(gs::kBuiltThroughRecorder))
                (void)applyGraphOption(*graph, &context, device, gs::kPriority, handle, env);
            // Their results are not checked: the restore already took these options.
            for (const uint32_t slot : {gs::kDlbc, gs::kDlbcWeights, gs::kSlcAllocate})
                (void)applyGraphOption(*graph, &context, device, slot, handle, env);
            const uint64_t vexa = settings.getUint64(gs::kVexaThreads);
            char value[24];
            std::snprintf(value, sizeof value, "%" PRIu64, vexa);
            if (kestrel_nn_set_option(env, handle, "vexa_threads", value) != 0) {
                apiLog(kApiLogError, " <%c> Failed to set number of vexa threads to %d for this graph\n", 'E',
                       static_cast<int>(vexa));
                st = NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
            }
            settings.setBool(gs::kRestored, true, kSettingOverride, kKeepMark);
        }
        if (st != status::kSuccess) {
            apiLog(kApiLogError, " <%c> Failed to create graph %llu from buffer with err %d\n", 'E',
                   static_cast<ull>(graph->engineGraphId), static_cast<int>(st));
            apiLog(kApiLogError, " <%c> Context create from binary failed %d\n", 'E', static_cast<int>(st));
            return st;
        }
        context.setDeviceKeys({graph->getDeviceKey()});
    }
    return status::kSuccess;
}

Status RouterKestrel::deleteGraph(LumoGraph &graph, uint64_t env) {
    const uint32_t handle = engineHandleOf(graph);
    if (handle == 0) {
        apiLog(kApiLogWarning, " <W> kesNNGraphHandle is already destroyed!\n");
        return status::kSuccess;
    }
    if (kestrel_nn_delete(env, handle) != 0) {
        apiLog(kApiLogError, " <E> Failed to destroy kesNNGraphHandle 0x%x\n", handle);
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    // The engine graph is gone: a second delete must not name a handle the engine may reuse.
    graph.engineGraphHandle = 0;
    return status::kSuccess;
}

Status RouterKestrel::applyPriorityBeforeBinary(const std::vector<LumoGraph *> &graphs, uint64_t env,
                                                LumoContext *context, const DeviceSettings *device) {
    Status st = status::kSuccess;
    for (LumoGraph *graph : graphs) {
        if (graph == nullptr) {
            apiLog(kApiLogError, " <%c> Graph does not exist. Cannot create binary\n", 'E');
            return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
        }
        if (!graph->settings.getBool(gs::kFinalized)) {
            apiLog(kApiLogError, " <%c> Graph %s was not finalized. Cannot create binary\n", 'E', graph->name.c_str());
            return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
        }
        if (!graph->settings.getBool(gs::kBuiltThroughRecorder))
            st = applyGraphOption(*graph, context, device, gs::kPriority, engineHandleOf(*graph), env);
    }
    return st;
}

Status RouterKestrel::getSerializedGraphSize(LumoGraph &graph, std::vector<uint64_t> &sizes, uint64_t env) {
    const uint32_t cores = graph.settings.getUint32(gs::kNumCores);
    if (cores != 1) {
        apiLog(kApiLogError, " <E> Invalid number of cores (%d) specified for the graph %s\n", static_cast<int>(cores),
               graph.name.c_str());
        return status::kSystemInvalidArgument;
    }
    const uint32_t handle = engineHandleOf(graph);
    uint64_t size = 0;
    if (kestrel_nn_serialize(env, handle, static_cast<uint8_t *>(nullptr), static_cast<uint64_t>(0), &size) != 0) {
        apiLog(kApiLogError, " <E> Failed to serialize kesNNGraphHandle 0x%x\n", handle);
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    if (size == 0) {
        apiLog(kApiLogError, " <E> Graph %s size calculation failed\n", graph.name.c_str());
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    sizes.push_back(size);
    return status::kSuccess;
}

Status RouterKestrel::serializeGraph(LumoGraph &graph, uint8_t *buffer, uint64_t size, uint64_t env) {
    // A graph on several cores already failed its size query.
    if (graph.settings.getUint32(gs::kNumCores) != 1) return status::kSuccess;
    if (kestrel_nn_serialize(env, engineHandleOf(graph), buffer, size) != 0) {
        apiLog(kApiLogError, " <E> Graph %s serialization failed\n", graph.name.c_str());
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    return status::kSuccess;
}

namespace {

const EngineNodeFunctions kEngineNodeFunctions{};

template <typename Append>
Status appendThrough(LumoGraph &graph, OpTranslation *translation, uint64_t env, const char *failure, bool withId,
                     Append append) {
    Status st = status::kNotSupported;
    if (translation != nullptr) {
        const EngineNodeTarget target{env, engineHandleOf(graph), &kEngineNodeFunctions, &graph};
        st = append(*translation, target);
    }
    if (st != status::kSuccess) {
        if (withId)
            apiLog(kApiLogError, failure, static_cast<ull>(graph.engineGraphId));
        else
            apiLog(kApiLogError, "%s", failure);
    }
    return st;
}

uint32_t encodingOf(const Nyra_Tensor_t &tensor) {
    return static_cast<uint32_t>(tensor.v1.quantizeParams.quantizationEncoding);
}

} // namespace

Status RouterKestrel::appendOpNode(LumoGraph &graph, const Nyra_OpConfig_t &op, OpTranslation *translation,
                                   uint64_t env) {
    return appendThrough(graph, translation, env, " <E> Failed to construct common node for graph %llu\n", true,
                         [&](OpTranslation &t, const EngineNodeTarget &to) { return t.appendTypicalOpNode(to, op); });
}

namespace {

// A constant call through the translation; the ids reach the caller when it asked for them.
Status appendConstThrough(LumoGraph &graph, OpTranslation *translation, uint64_t env, const char *failure, bool withId,
                          const Nyra_Tensor_t &tensor, ConstNodeKind kind, ConstNodeIds *ids) {
    ConstNodeIds built{};
    const Status st =
        appendThrough(graph, translation, env, failure, withId, [&](OpTranslation &t, const EngineNodeTarget &to) {
            return t.appendConstNodes(to, tensor, kind, built);
        });
    if (ids != nullptr) *ids = st == status::kSuccess ? built : ConstNodeIds{};
    return st;
}

} // namespace

Status RouterKestrel::appendConstNode(LumoGraph &graph, const Nyra_Tensor_t &tensor, OpTranslation *translation,
                                      uint64_t env, ConstNodeIds *ids) {
    return appendConstThrough(graph, translation, env, " <E> Failed to construct const for graph %llu\n", true, tensor,
                              ConstNodeKind::Data, ids);
}

Status RouterKestrel::appendQuantizedConstNode(LumoGraph &graph, const Nyra_Tensor_t &tensor,
                                               OpTranslation *translation, uint64_t env, ConstNodeIds *ids) {
    if (ids != nullptr) *ids = {};
    switch (encodingOf(tensor)) {
    case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET:
        return appendConstThrough(graph, translation, env, " <E> Failed to construct const axis quantization\n", false,
                                  tensor, ConstNodeKind::PerAxis, ids);
    case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET:
        return appendConstThrough(graph, translation, env, " <E> Failed to construct const bw axis quantization\n",
                                  false, tensor, ConstNodeKind::PerAxis, ids);
    default:
        return status::kSuccess;
    }
}

Status RouterKestrel::appendBlockQuantConstNode(LumoGraph &graph, const Nyra_Tensor_t &tensor,
                                                OpTranslation *translation, uint64_t env, ConstNodeIds *ids) {
    if (ids != nullptr) *ids = {};
    if (encodingOf(tensor) != NYRA_QUANTIZATION_ENCODING_BLOCK) return status::kSuccess;
    return appendConstThrough(graph, translation, env, " <E> Failed to construct const block quantization\n", false,
                              tensor, ConstNodeKind::Block, ids);
}

Status RouterKestrel::appendBlockExpansionConstNode(LumoGraph &graph, const Nyra_Tensor_t &tensor,
                                                    OpTranslation *translation, uint64_t env, ConstNodeIds *ids) {
    if (ids != nullptr) *ids = {};
    if (encodingOf(tensor) != NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION) return status::kSuccess;
    return appendConstThrough(graph, translation, env, " <E> Failed to construct const block expansion quantization\n",
                              false, tensor, ConstNodeKind::BlockwiseExpansion, ids);
}

Status RouterKestrel::appendVectorQuantConstNode(LumoGraph &graph, const Nyra_Tensor_t &tensor,
                                                 OpTranslation *translation, uint64_t env, ConstNodeIds *ids) {
    if (ids != nullptr) *ids = {};
    if (encodingOf(tensor) != NYRA_QUANTIZATION_ENCODING_VECTOR) return status::kSuccess;
    return appendConstThrough(graph, translation, env, " <E> Failed to construct const vector quantization\n", false,
                              tensor, ConstNodeKind::Vector, ids);
}

Status RouterKestrel::switchGraphEnvironment(LumoGraph &graph, GraphEnvRegistry &envs) {
    GraphEnvConfig request;
    request.handle = 0;
    // Environments are shared by API priority and opened with its engine priority (openEnvironment maps it).
    request.priority = graph.getApiPriority();
    request.firstVtcmSize = graph.settings.getUint32(gs::kVtcmSize);
    request.secondVtcmSize = request.firstVtcmSize;
    request.vexaThreads = static_cast<uint32_t>(graph.settings.getUint64(gs::kVexaThreads));
    request.temlThreads = static_cast<uint32_t>(graph.settings.getUint64(gs::kTemlBgThreads));
    request.members = 0;
    const EnvResult r = envs.switchGraphEnv(*this, graph, request);
    if (r.status != status::kSuccess) {
        apiLog(kApiLogError, " <E> Failed to switch graph environment with error %d\n", static_cast<int>(r.status));
        return status::kGeneralError;
    }
    return status::kSuccess;
}

Status RouterKestrel::applyCustomContextConfig(LumoContext &context, const ContextCustomConfig *custom) {
    if (custom == nullptr) {
        apiLog(kApiLogError, " <%c> NULL ptr to LUMO custom config option\n", 'E');
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (custom->option == kContextCustomPrepareDecoupling) {
        context.setPrepareOnly(custom->value != 0);
        apiLog(kApiLogVerbose, " <V> Setting Prepare-Execution decoupling to: %d\n", context.isPrepareOnly() ? 1 : 0);
        return status::kSuccess;
    }
    apiLog(kApiLogError, " <%c> LUMO Config option: %lu not supported for this target\n", 'E',
           static_cast<unsigned long>(custom->option));
    return status::kNotSupported;
}

Status RouterKestrel::executeWithProfiling(LumoGraph &graph, uint64_t batches, std::vector<ExecuteTensor> &inputs,
                                           std::vector<ExecuteTensor> &outputs, ProfileHandle profile,
                                           ProfileRecorder *recorder, uint32_t level, uint64_t env) {
    const bool dynamic = graph.settings.readTogether(
        [](const auto &r) { return r.getBool(gs::kDynamicInputs) || r.getBool(gs::kDynamicOutputs); });
    return executeEngineGraph(engineHandleOf(graph), graph.nodeNames, batches, inputs, outputs, dynamic, profile,
                              recorder, level, env, &graph.abortFlag);
}

Status RouterKestrel::setVtcmRequestTimeout(LumoGraph &graph, uint32_t timeout, uint64_t env) {
    char value[16];
    std::snprintf(value, sizeof value, "%" PRIu32, timeout);
    const int rc = kestrel_nn_set_option(env, engineHandleOf(graph), "vtcm_request_timeout", value);
    if (rc != 0) {
        apiLog(kApiLogError, " <%c> Graph %s failed to set graph option - vtcm_request_timeout to %d\n", 'E',
               graph.name.c_str(), static_cast<int>(timeout));
        return static_cast<Status>(static_cast<int64_t>(rc));
    }
    return status::kSuccess;
}

Status RouterKestrel::abortGraph(LumoGraph &graph, uint64_t env) {
    (void)kestrel_nn_trigger_graph_abort(env, engineHandleOf(graph));
    return status::kSuccess;
}

} // namespace nyra::lumo
