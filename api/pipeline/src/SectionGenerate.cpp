// Producing binary sections from a context's graphs, and the graph-side operations sections need:
// re-finalize after tensor updates, the quant-params hash, the adapter patch estimate, the registration of
// updatable tensors and const tracking. The engine work is asked of the router.

#include <algorithm>
#include <cstring>
#include <map>

#include "GraphPipelineInternal.h"
#include "nyra/context/Serializer.h"
#include "nyra/lumo/pipeline/ContextPipeline.h"
#include "nyra/lumo/pipeline/SectionPipeline.h"
#include "nyra/lumo/pipeline/TensorPipeline.h"

namespace nyra::lumo::pipeline {

namespace {

using ull = unsigned long long;
using ul = unsigned long;

// Both builders hand this to calculateSectionBlobSize. On application, checkAdapterCompatibility
// demands that a section's API version equals the context's, so a change to any part affects which
// contexts take newly built sections.
const SectionApiVersion kBackendApi{kSectionApiMajor, kSectionApiMinor, kSectionApiPatch};

void notSupportedHere() {
    apiLog(kApiLogError, " <E> Update Binary generation not supported on this platform\n");
}

// Resolved from the graph's own kEnvId setting. This need not be the active environment, which
// reFinalizeGraph asks for separately.
uint64_t graphEnv(Bundle &b, const LumoGraph &graph) {
    return b.graphEnvs->getEnv(graph.settings.getUint32(gs::kEnvId));
}

// A graph counts as unfinished if its flag is not set, or if tensor updates are waiting and
// kTensorUpdates is not 3. So a finalized graph with two waiting updates is refused at setting 1
// and accepted at setting 3; without updates the setting is not looked at.
bool notFinalized(const LumoGraph &graph) {
    return !graph.settings.getBool(gs::kFinalized) ||
           (!graph.pendingUpdates.empty() && graph.settings.getUint32(gs::kTensorUpdates) != 3);
}

// A graph whose section can be taken: one of the context's, finalized after any tensor updates.
Status checkGraphReady(LumoContext &ctx, const LumoGraph &graph) {
    if (ctx.getGraphHandles().count(graph.graphHandle) == 0) {
        apiLog(kApiLogError, " <E> The graphId is not part of context. GraphID 0x%x and ContextID 0x%x\n",
               graph.graphHandle, static_cast<unsigned>(ctx.contextHandle));
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (notFinalized(graph)) {
        apiLog(kApiLogError, " <E> Graph %s is not finalized\n", graph.name.c_str());
        return NYRA_CONTEXT_ERROR_NOT_FINALIZED;
    }
    return NYRA_SUCCESS;
}

// True only when no updates wait and no re-finalize has been recorded. reFinalizeGraph sets
// refinalizeResult to 1 on success, so further requests for the same graph skip the work for as
// long as it stays set.
bool needsRefinalize(const LumoGraph &graph) {
    return graph.pendingUpdates.empty() && graph.refinalizeResult == 0;
}

// The re-finalize a graph needs before its section or hash is asked for; the caller's line on failure.
Status refinalizeIfNeeded(Bundle &b, LumoContext &ctx, LumoGraph &graph, bool consolidated) {
    if (!needsRefinalize(graph)) return NYRA_SUCCESS;
    // Looked up and tested here because reFinalizeGraph would notice a missing device only after
    // the router had already worked on the graph.
    DeviceRecord *device = findDeviceOfContext(b, ctx);
    if (device == nullptr) {
        apiLog(kApiLogError, " <E> Context has missing device information\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    const Status s = reFinalizeGraph(b, graph, ctx, device);
    if (s == NYRA_SUCCESS) return s;
    if (consolidated)
        apiLog(kApiLogError, " <E> Could not prepare context before serialisation %llu %s\n",
               static_cast<ull>(graph.graphHandle), graph.name.c_str());
    else
        apiLog(kApiLogError, " <E> Could not prepare context before serialisation\n");
    return s;
}

// The number is copied out under the mutex, so no pointer to the record is used after the lock is
// gone. A missing record gives 0, which the builders refuse, as they take only versions 1 and 3.
uint32_t binaryInfoVersion(Bundle &b, const LumoContext &ctx) {
    std::lock_guard lock(b.backends->mutex());
    const BackendRecord *record = b.backends->records().get(ctx.getBackendHandle());
    return record == nullptr ? 0 : record->binaryInfoVersion;
}

// The binary information, the section writer and the serializer of one build, released on every path.
struct SectionBuild {
    NyraSystemContext_BinaryInfo_t info{};
    ContextBlob blob;
    // layOutContainer gives it the address of info, so a build must stay where it is, neither
    // moved nor copied, while the serializer is in use.
    Serializer serializer;
    // The release functions go by the version. Undefined tells releaseSectionGraphs that there are
    // no arrays yet, so a build that fails early can be destroyed like any other.
    SectionBuild() { info.version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED; }
    ~SectionBuild() {
        // The graph descriptions point into the graphs: only their arrays are ours to release.
        releaseSectionGraphs(&info);
        // Comes second on purpose: the call before it has freed the graph arrays and set their
        // pointer to null and their count to 0, so this one finds no graphs left.
        freeContextBinaryInfo(&info);
    }
};

// The container around a section blob of `sectionSize` bytes: its size, or (write mode) its bytes in the
// caller's buffer with the section's header and record in place; *region is then the section blob.
Status layOutContainer(SectionBuild &build, uint64_t sectionSize, bool verbose, const NyraContext_Buffer_t *buffer,
                       uint32_t mode, uint64_t *total, uint8_t **region) {
    const char v = apiLogLevelLetter(kApiLogVerbose);
    // The binary info must be complete, graphs included, before it is given to the serializer,
    // since the total worked out below has to cover it.
    if (build.serializer.setBinaryInfo(&build.info) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Serializer failed to set context binary info.\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    if (verbose)
        apiLog(kApiLogVerbose, " <%c> Get serialized updatable binary - set context binary info succeeds\n", v);
    // Only the size counts until the section is written in place.
    static const uint8_t kInPlace = 0;
    // The pointer covers a single byte although sectionSize is passed. The serializer calls used
    // here must therefore not copy the blob, which is why the write path asks for the header and
    // the info only and the section is filled in afterwards.
    if (build.serializer.setContextBlob(&kInPlace, sectionSize, 0) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Serializer failed to set context binary info.\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    if (verbose) apiLog(kApiLogVerbose, " <%c> Get serialized updatable binary - set context blob succeeds\n", v);
    if (build.serializer.buildBinaryInfo(total) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Serializer failed to set context binary info.\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    if (verbose)
        apiLog(kApiLogVerbose, " <%c> Get serialized updatable binary - get context binary size succeeds\n", v);
    // A size query ends here: *total is set, *region is not, and buffer has not been touched. It
    // is null in that mode, so no access to it may move above this line.
    if (mode == kSectionSizeMode) return NYRA_SUCCESS;
    // Compared with the whole container, not just the section. For a total of 4096 bytes a buffer
    // of 4096 is accepted and one of 4095 refused; of a larger buffer only the first 4096 bytes
    // are given to the serializer.
    if (buffer->v1.dataSize < *total) {
        apiLog(kApiLogError, " <E> Insufficient memory allocated. Call NyraContext_getBinaryUpdateSize to get correct "
                             "estimation\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    auto *out = static_cast<uint8_t *>(buffer->v1.data);
    const void *blob = nullptr;
    uint64_t blobSize = 0;
    // The blob's place is read back from the header just written, so that it need not be computed
    // twice. Its size must equal sectionSize, as the offsets of the graph payloads are worked out
    // from that number.
    if (build.serializer.setOutputBuffer(out, *total) != NYRA_SUCCESS ||
        build.serializer.writeHeaderAndInfo() != NYRA_SUCCESS ||
        Serializer::getContextBlob(out, *total, &blob, &blobSize) != NYRA_SUCCESS || blobSize != sectionSize) {
        apiLog(kApiLogError, " <E> Serializer failed to set context binary info.\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    if (verbose) apiLog(kApiLogVerbose, " <%c> Get serialized updatable binary - get context blob succeeds\n", v);
    *region = out + (static_cast<const uint8_t *>(blob) - out);
    // Needs build.blob as calculateSectionBlobSize filled it. Only the section's header and
    // records are written; the payloads follow from the builders, which get their place through
    // *region.
    if (serializeSectionBlob(build.blob, *region, blobSize, kSectionBlobMajor, kSectionBlobMinor, kSectionBlobPatch) !=
        NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to write the header\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    return NYRA_SUCCESS;
}

} // namespace

// Both modes share the path through layOutContainer, so even a size query may re-finalize the
// graph and refreshes its cached hash. In write mode the router then puts the payload straight
// into the caller's buffer. *size is set last and only on success, and a failure during the write
// can leave the buffer partly filled.
Status buildUpdatableSection(Bundle &b, LumoContext &ctx, LumoGraph &graph, const NyraContext_Buffer_t *buffer,
                             uint64_t *size, uint32_t mode, uint32_t type) {
    apiLog(kApiLogVerbose, " <V> Start to get serialized updatable binary section, section type = %d\n",
           static_cast<int>(type));
    // With this setting on, the graph offers weights only: quant-only is refused and whole is
    // narrowed. The changed type is the one used below for the size, the record and the payload,
    // so this has to come before all of them.
    if (type != kSectionWeightsOnly && graph.settings.getBool(gs::kUpdateableParams)) {
        if (type == kSectionQuantOnly) {
            apiLog(kApiLogError, " <E> Get binary section - Non-Updatable Quant is enabled, but given binary section "
                                 "type is quant-only!\n");
            return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
        }
        apiLog(kApiLogVerbose, " <V> Get binary section - Non-Updatable Quant is enabled, automatically change binary "
                               "section type from whole adapter to weights-only.\n");
        type = kSectionWeightsOnly;
    }
    SectionRouter &router = sectionRouter(b);
    if (!router.isUpdateBinaryGenerationSupported()) {
        notSupportedHere();
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (size == nullptr) {
        apiLog(kApiLogError, " <E> Binary buffer size pointer can not be NULL\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    // Has to come before the re-finalize, which checks neither that the graph belongs to the
    // context nor that it was finalized.
    if (const Status s = checkGraphReady(ctx, graph); s != NYRA_SUCCESS) return s;
    // refinalizeIfNeeded makes the same test again. It is repeated here so that the success line
    // is logged only when the work was really done.
    if (needsRefinalize(graph)) {
        if (const Status s = refinalizeIfNeeded(b, ctx, graph, false); s != NYRA_SUCCESS) return s;
        apiLog(kApiLogVerbose, " <V> Get serialized updatable binary - graph refinalize succeeds\n");
    }
    const uint64_t env = graphEnv(b, graph);
    apiLog(kApiLogVerbose,
           " <V> Get serialized updatable binary - start to get binary section size of Graph %s, section type %d\n",
           graph.name.c_str(), static_cast<int>(type));
    uint64_t payloadSize = 0;
    if (const Status s = router.getGraphSectionSize(graph, type, env, &payloadSize); s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get lora binary section of graph name: %s, err: %d\n", graph.name.c_str(),
               static_cast<int>(s));
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    apiLog(kApiLogVerbose,
           " <V> Get serialized updatable binary - successfully get binary of Graph %s, section size = %lu, section "
           "type %d\n",
           graph.name.c_str(), static_cast<ul>(payloadSize), static_cast<int>(type));
    const uint32_t version = binaryInfoVersion(b, ctx);
    // There is a graph layout for these two versions only. Testing early also covers the version 0
    // of a missing backend record, before any binary info is built.
    if (version != 1 && version != 3) {
        apiLog(kApiLogError, " <E> Invalide context binary info version settings passed.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    uint64_t hash = 0;
    if (const Status s = router.getQuantParamsHash(graph, env, &hash); s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get binary section quant params blob hash of graph name: %s, err: %d\n",
               graph.name.c_str(), static_cast<int>(s));
        return s;
    }
    // Must be stored before calculateSectionBlobSize, which is given the graph and not the hash.
    // Being a cache on the graph, it stays updated even if a later step fails.
    graph.quantParamsHash = hash;
    SectionBuild build;
    uint64_t sectionSize = 0;
    if (calculateSectionBlobSize(build.blob, 1, kSectionBackendId, kBackendApi, false, type, {&graph}, {payloadSize},
                                 &sectionSize) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get total size\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    apiLog(kApiLogVerbose, " <V> Get serialized updatable binary - update blob to binary succeeds\n");
    if (findDeviceOfContext(b, ctx) == nullptr) {
        apiLog(kApiLogError, " <E> Context has missing device information\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    Status s = contextGetBinaryInfo(b, ctx, &build.info, sectionSize, nullptr, version);
    // The graphs are added only to an info that was filled, and both failures share one status.
    // Whatever has been stored in build.info by then is released by its destructor.
    if (s == NYRA_SUCCESS)
        s = version == 1 ? addContextGraphsToBinaryInfo(b, &build.info, graph.graphHandle)
                         : addContextGraphsToBinaryInfoV3(b, &build.info, graph.graphHandle);
    if (s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Get context binary info failed\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    apiLog(kApiLogVerbose, " <V> Get serialized updatable binary - prepare context binary info succeeds\n");
    uint64_t total = 0;
    uint8_t *region = nullptr;
    if (const Status st = layOutContainer(build, sectionSize, true, buffer, mode, &total, &region); st != NYRA_SUCCESS)
        return st;
    if (mode == kSectionSizeMode) {
        *size = total;
        return NYRA_SUCCESS;
    }
    uint64_t at = 0;
    // Turns graph 0 into an offset inside the region. The list of sizes has to be the one given to
    // calculateSectionBlobSize, or the payload would not land where the section's records say it
    // is.
    if (placeSectionGraphBlob(region, &at, 0, {payloadSize}, sectionSize) != NYRA_SUCCESS)
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    apiLog(kApiLogVerbose,
           " <V> Get serialized updatable binary - start to get binary section data of Graph %s, section type %d, max "
           "copy size = %lu\n",
           graph.name.c_str(), static_cast<int>(type), static_cast<ul>(payloadSize));
    uint64_t written = 0;
    // payloadSize is the limit for the router and the room that was set aside for it. The count it
    // reports goes only to the log, because *size stands for the whole container even if the
    // payload came out shorter.
    if (const Status st = router.getGraphSection(graph, type, env, region + at, payloadSize, &written);
        st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get lora binary section of graph name: %s, err: %d\n", graph.name.c_str(),
               static_cast<int>(st));
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    apiLog(kApiLogVerbose,
           " <V> Get serialized updatable binary - successfully get binary section data of Graph %s, section type %d, "
           "size = %lu\n",
           graph.name.c_str(), static_cast<int>(type), static_cast<ul>(written));
    *size = total;
    return NYRA_SUCCESS;
}

// Follows buildUpdatableSection, but over all graphs of the context and in passes: find the
// graphs, size and hash each one, lay out the container, copy the payloads. graphs, payloadSizes
// and envs run in parallel, so index i must mean the same graph in all three and in the section's
// records.
Status buildConsolidatedSection(Bundle &b, LumoContext &ctx, const NyraContext_Buffer_t *buffer, uint64_t *size,
                                uint32_t mode, uint32_t type) {
    apiLog(kApiLogVerbose, " <V> Start to get serialized updatable consolidated binary section, section type = %d\n",
           static_cast<int>(type));
    SectionRouter &router = sectionRouter(b);
    if (!router.isUpdateBinaryGenerationSupported()) {
        notSupportedHere();
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (size == nullptr) {
        apiLog(kApiLogError, " <E> Binary buffer size pointer can not be NULL\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    // The set gives the handles in ascending order, so a size query and the later write see the
    // same order while the context keeps its graphs: handles 7, 3 and 5 become records 0, 1 and 2
    // as 3, 5, 7.
    const std::set<uint32_t> handles = ctx.getGraphHandles();
    std::vector<LumoGraph *> graphs;
    for (uint32_t h : handles) {
        LumoGraph *g = findGraph(b, h);
        if (g == nullptr) {
            apiLog(kApiLogError, " <E> Failed to find graph %llu from registry\n", static_cast<ull>(h));
            return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        }
        // graphs is empty only for the first handle, so the setting of that graph alone decides
        // the type for the whole section. The section carries one type, not one for each graph.
        if (graphs.empty() && type != kSectionWeightsOnly && g->settings.getBool(gs::kUpdateableParams)) {
            if (type == kSectionQuantOnly) {
                apiLog(kApiLogError, " <E> Get consolidated binary section - Non-Updatable Quant is enabled, but "
                                     "given binary section type is quant-only!\n");
                return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
            }
            apiLog(kApiLogVerbose, " <V> Get consolidated binary section - Non-Updatable Quant is enabled, "
                                   "automatically change binary section type from whole adapter to weights-only.\n");
            type = kSectionWeightsOnly;
        }
        graphs.push_back(g);
    }
    std::vector<uint64_t> payloadSizes;
    std::vector<uint64_t> envs;
    for (LumoGraph *g : graphs) {
        // checkGraphReady is not needed: the handles came from the context itself, so only the
        // finalized half of that check is left to do.
        if (notFinalized(*g)) {
            apiLog(kApiLogError, " <E> Graph %s is not finalized\n", g->name.c_str());
            return NYRA_CONTEXT_ERROR_NOT_FINALIZED;
        }
        if (const Status s = refinalizeIfNeeded(b, ctx, *g, true); s != NYRA_SUCCESS) return s;
        const uint64_t env = graphEnv(b, *g);
        uint64_t payload = 0;
        if (const Status s = router.getConsolidatedGraphSize(*g, type, env, &payload); s != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Could not get size for %d graph\n", static_cast<int>(payloadSizes.size()));
            return s;
        }
        uint64_t hash = 0;
        if (const Status s = router.getQuantParamsHash(*g, env, &hash); s != NYRA_SUCCESS) {
            apiLog(kApiLogError,
                   " <E> Failed to get lora consolidated binary section quant params blob hash of graph name: %s, err: "
                   "%d\n",
                   g->name.c_str(), static_cast<int>(s));
            return s;
        }
        // Stored on the graph before the section is laid out, since calculateSectionBlobSize is
        // given the graphs and not their hashes.
        g->quantParamsHash = hash;
        payloadSizes.push_back(payload);
        // Kept so that the copying pass asks the router in the same environment in which the
        // payload was sized.
        envs.push_back(env);
    }
    SectionBuild build;
    // A vector of pointers to LumoGraph does not convert to a vector of pointers to const, so the
    // pointers are copied into one.
    const std::vector<const LumoGraph *> section(graphs.begin(), graphs.end());
    uint64_t sectionSize = 0;
    if (calculateSectionBlobSize(build.blob, graphs.size(), kSectionBackendId, kBackendApi, true, type, section,
                                 payloadSizes, &sectionSize) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get total size\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    const uint32_t version = binaryInfoVersion(b, ctx);
    if (const Status s = contextGetBinaryInfo(b, ctx, &build.info, sectionSize, nullptr, version); s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Get context binary info failed\n");
        return s;
    }
    // build already holds what contextGetBinaryInfo filled in, and its destructor releases that on
    // this return as well.
    if (version != 1 && version != 3) {
        apiLog(kApiLogError, " <E> Invalide context binary info version settings passed.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    const Status added =
        version == 1 ? addGraphListToBinaryInfo(graphs, &build.info) : addGraphListToBinaryInfoV3(graphs, &build.info);
    if (added != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Get context binary info failed\n");
        return added;
    }
    uint64_t total = 0;
    uint8_t *region = nullptr;
    if (const Status st = layOutContainer(build, sectionSize, false, buffer, mode, &total, &region); st != NYRA_SUCCESS)
        return st;
    if (mode == kSectionSizeMode) {
        *size = total;
        return NYRA_SUCCESS;
    }
    // Each offset is worked out from the index and the full list of sizes, and the router is
    // limited to the size counted for that graph. A failure midway leaves the payloads already
    // copied in the buffer, while *size stays unset.
    for (size_t i = 0; i < graphs.size(); ++i) {
        uint64_t at = 0;
        if (placeSectionGraphBlob(region, &at, i, payloadSizes, sectionSize) != NYRA_SUCCESS)
            return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
        uint64_t written = 0;
        if (router.getConsolidatedGraphSection(*graphs[i], type, envs[i], region + at, payloadSizes[i], &written) !=
            NYRA_SUCCESS)
            return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    *size = total;
    return NYRA_SUCCESS;
}

// The steps depend on their order: the const tracking report, the prerequisites for the updates,
// the settings, then finalize and re-prepare. refinalizeResult is set only after the last one, so
// a failure leaves it unchanged and a later refinalizeIfNeeded can run the whole sequence again.
Status reFinalizeGraph(Bundle &b, LumoGraph &graph, LumoContext &ctx, DeviceRecord *device) {
    apiLog(kApiLogVerbose, " <V> About to ReFinalize graph %s \n\n", graph.name.c_str());
    if (graph.updatableTensors.empty()) {
        apiLog(kApiLogError, " <E> ReFinalize is not supported on graph without UPDATEABLE_ tensor types\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    SectionRouter &router = sectionRouter(b);
    // The support test comes first and short-circuits, so a router without updatable tensors is
    // not asked for a report and goes on. A report that was asked for and failed ends the call.
    if (router.areUpdatableTensorsSupported() && router.writeConstTrackingReport(graph) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to create node id string\n");
        return NYRA_COMMON_ERROR_GENERAL;
    }
    // Only the keys are wanted, and the set drops repeats: entries with keys 4, 4 and 9 give 4 and
    // 9. It stays empty when no updates wait, which is the case for calls that come through
    // refinalizeIfNeeded.
    std::set<uint32_t> updates;
    if (!graph.pendingUpdates.empty()) {
        std::multimap<uint32_t, UpdatableTensorEntry> entries;
        collectUpdatableTensors(graph, entries);
        for (const auto &entry : entries)
            updates.insert(entry.first);
    }
    const uint64_t active = b.graphEnvs->getActiveEnvHandle();
    // Runs in the environment that is active now, whereas finalizeGraph and rePrepare below use
    // the graph's own.
    if (const Status s = router.refinalizePrerequisites(graph, updates, active); s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to fullfill prerequisite before applying new tensor to graph\n");
        return s;
    }
    apiLog(kApiLogVerbose,
           " <V> Graph re-finalize - successfully run graph load api rec and update. lora nuq enabled = %d\n",
           graph.settings.getBool(gs::kUpdateableParams) ? 1 : 0);
    // The settings are the first step that needs the device, so a null one is noticed only here.
    // Calls through refinalizeIfNeeded have ruled it out beforehand.
    if (device == nullptr) {
        apiLog(kApiLogError, " <E> Context has missing device information\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    if (const Status s = applyAllSettings(b, graph, ctx, *device); s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to set graph settings\n");
        return s;
    }
    // Looked up after the settings were applied, so that it follows the kEnvId value in force at
    // that point.
    const uint64_t env = graphEnv(b, graph);
    if (router.finalizeGraph(graph, env) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to finalize the graph. Unexpected internal error.\n");
        return NYRA_GRAPH_ERROR_FINALIZE_FAILED;
    }
    if (const Status s = router.rePrepare(graph, env); s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to  re-prepare\n");
        return s;
    }
    graph.refinalizeResult = 1;
    return NYRA_SUCCESS;
}

// Asks the router for the hash even if one is cached, and stores the answer on the graph, where
// checkAdapterCompatibility compares it with that of a weights-only adapter. On failure the cached
// value is kept.
Status getQuantParamsHash(Bundle &b, LumoContext &ctx, LumoGraph &graph) {
    if (const Status s = refinalizeIfNeeded(b, ctx, graph, false); s != NYRA_SUCCESS) return s;
    apiLog(kApiLogVerbose, " <V> Start to get quant params hash for Graph %s, original hash = %lu\n",
           graph.name.c_str(), static_cast<ul>(graph.quantParamsHash));
    uint64_t hash = 0;
    if (const Status s = sectionRouter(b).getQuantParamsHash(graph, graphEnv(b, graph), &hash); s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get quant params blob hash of graph %s, err: %d\n", graph.name.c_str(),
               static_cast<int>(s));
        return s;
    }
    graph.quantParamsHash = hash;
    apiLog(kApiLogVerbose, " <V> Successfully get quant params hash = %lu for Graph %s\n", static_cast<ul>(hash),
           graph.name.c_str());
    return NYRA_SUCCESS;
}

// Has the router produce the real section in a temporary buffer and measures that, so it costs as
// much as taking the section. *fullSize is the number of bytes produced and *patchSize the part
// found to need patching; the bytes themselves are dropped on return.
Status estimateAdapterPatchSize(Bundle &b, LumoContext &ctx, LumoGraph &graph, uint64_t *fullSize, uint64_t *patchSize,
                                uint32_t type) {
    apiLog(kApiLogVerbose, " <V> Start to estimate adapter patch size, section type = %d\n", static_cast<int>(type));
    if (type != kSectionWhole && type != kSectionWeightsOnly && type != kSectionQuantOnly) {
        apiLog(kApiLogError, " <E> Failed to estimate adapter patch size due to unknown binary section type: %d\n",
               static_cast<int>(type));
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    SectionRouter &router = sectionRouter(b);
    if (!router.isUpdateBinaryGenerationSupported()) {
        notSupportedHere();
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (fullSize == nullptr || patchSize == nullptr) {
        apiLog(kApiLogError, " <E> Binary buffer size pointer can not be NULL\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (const Status s = checkGraphReady(ctx, graph); s != NYRA_SUCCESS) return s;
    // Having nothing to patch is a success with both sizes 0. The test must stay ahead of the
    // re-finalize, because reFinalizeGraph fails with not supported for a graph without updatable
    // tensors.
    if (graph.updatableTensors.empty()) {
        apiLog(kApiLogInfo, " <I> Graph %s has no updatable tensor, end estimating adapter patch size\n",
               graph.name.c_str());
        *fullSize = 0;
        *patchSize = 0;
        return NYRA_SUCCESS;
    }
    if (const Status s = refinalizeIfNeeded(b, ctx, graph, false); s != NYRA_SUCCESS) return s;
    const uint64_t env = graphEnv(b, graph);
    apiLog(kApiLogVerbose,
           " <V> Estimate adapter patch size - start to get max binary section copy size of Graph %s, section type "
           "%d\n",
           graph.name.c_str(), static_cast<int>(type));
    uint64_t size = 0;
    if (const Status s = router.getGraphSectionSize(graph, type, env, &size); s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get lora binary section size of graph name: %s, type: %d, err: %d\n",
               graph.name.c_str(), static_cast<int>(type), static_cast<int>(s));
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    apiLog(kApiLogVerbose,
           " <V> Estimate adapter patch size - successfully get binary section size = %lu of Graph %s, type %d\n",
           static_cast<ul>(size), graph.name.c_str(), static_cast<int>(type));
    // The router's size is a maximum and it may write less, so the buffer starts zeroed and only
    // the bytes reported as written are measured later.
    std::vector<uint8_t> section(size, 0);
    apiLog(kApiLogVerbose, " <V> Estimate adapter patch size - start to get binary section data of Graph %s, type %d\n",
           graph.name.c_str(), static_cast<int>(type));
    uint64_t written = 0;
    if (const Status s = router.getGraphSection(graph, type, env, section.data(), size, &written); s != NYRA_SUCCESS) {
        apiLog(kApiLogError,
               " <E> Failed to get adapter patch of graph name: %s type %d to measure const pool length, err: %d\n",
               graph.name.c_str(), static_cast<int>(type), static_cast<int>(s));
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    // The router reports what it wrote; never more than it was given.
    written = std::min(written, size);
    apiLog(kApiLogVerbose,
           " <V> Estimate adapter patch size - successfully get full binary section of Graph %s type %d, size = %lu\n",
           graph.name.c_str(), static_cast<int>(type), static_cast<ul>(written));
    *fullSize = written;
    *patchSize = written;
    // Both results already hold the written size. A quant-only section is therefore reported as
    // patched in full: 300 bytes written gives 300 and 300.
    if (type == kSectionQuantOnly) {
        apiLog(kApiLogVerbose,
               " <V> Binary section type of Graph %s is quant params only, no need to measure adapter size for arm "
               "patching\n",
               graph.name.c_str());
        return NYRA_SUCCESS;
    }
    apiLog(kApiLogVerbose,
           " <V> Estimate adapter patch size - Graph %s, binary section type %d, start to measure adapter arm patch "
           "size\n",
           graph.name.c_str(), static_cast<int>(type));
    // Replaces the full size that was put in *patchSize as a starting value. *fullSize is already
    // set if this fails, so a caller must go by the status and not by the numbers.
    if (const Status s = router.measureAdapterPatch(graph, type, section.data(), written, env, patchSize);
        s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to measure adapter size of graph %s type %d for arm patching, err: %d\n",
               graph.name.c_str(), static_cast<int>(type), static_cast<int>(s));
        return s;
    }
    apiLog(kApiLogVerbose,
           " <V> Successfully measure graph %s type %d, partial adapter size = %lu, full patch size = %lu, diff = "
           "%lu\n",
           graph.name.c_str(), static_cast<int>(type), static_cast<ul>(*patchSize), static_cast<ul>(*fullSize),
           static_cast<ul>(*fullSize - *patchSize));
    return NYRA_SUCCESS;
}

// Lists a tensor as updatable by pointer, so the tensor must outlive the graph's list, and
// registering it twice lists it twice. The native and application types are taken as they are, and
// types that are not updatable succeed without an entry. A graph whose list stays empty cannot be
// re-finalized.
Status registerUpdatableStaticTensor(LumoGraph &graph, LumoTensor &tensor, Nyra_Tensor_t description) {
    const Nyra_TensorV1_t &d = description.v1;
    switch (d.type) {
    case NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE:
    case NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE:
    case NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ:
        graph.updatableTensors.push_back(&tensor);
        return NYRA_SUCCESS;
    case NYRA_TENSOR_TYPE_UPDATEABLE_STATIC: {
        // Static tensors are the only type judged by their quantization. The three refused
        // encodings return before the list is touched, so a refused tensor leaves no entry behind.
        const uint32_t e = d.quantizeParams.quantizationEncoding;
        if (e == NYRA_QUANTIZATION_ENCODING_BLOCK || e == NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION ||
            e == NYRA_QUANTIZATION_ENCODING_VECTOR) {
            apiLog(kApiLogError, " <E> Updateable static tensor with BQ, VQ, LPBQ is not supported\n");
            return NYRA_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM;
        }
        graph.updatableTensors.push_back(&tensor);
        return NYRA_SUCCESS;
    }
    default:
        return NYRA_SUCCESS;
    }
}

// Reports nothing to its caller: if the router gives no record, the graph simply goes on
// untracked. The two unnamed parameters have no effect.
void prepareConstTracking(Bundle &b, LumoGraph &graph, uint32_t, uint32_t) {
    const uint64_t env = graphEnv(b, graph);
    // A refusal is only logged, and tracking is set up all the same, though the node ids may then
    // be off, as the warning says.
    if (b.router->setGraphOption(static_cast<uint32_t>(graph.engineGraphHandle), "disable_const_reduce", "1", env) !=
        NYRA_SUCCESS)
        apiLog(kApiLogWarning, " <W> Won't be able to get correct node-ids for const tracking!! Proceeding\n");
    // Relative to the working directory. Name and engine id are joined without a separator: graph
    // enc with id 7 gives .enc7binary_section_generator.tmp. The id keeps graphs of the same name
    // apart.
    const std::string path = "." + graph.name + std::to_string(graph.engineGraphId) + "binary_section_generator.tmp";
    SectionRouter &router = sectionRouter(b);
    const auto [status, id] = router.constTrackingRecord(path);
    // Leaves before any of the graph's tracking fields is set, so constTracked is true only
    // together with a valid path and id.
    if (status != NYRA_SUCCESS) return;
    graph.pushConstRecord(id);
    graph.constTrackingPath = path;
    graph.constTrackingId = id;
    graph.constTracked = true;
    graph.settings.setBool(gs::kSlot15, router.constTrackingSetting(), kSettingOverride, kKeepMark);
    graph.settings.setBool(gs::kConstTracking, false, kSettingOverride, kKeepMark);
}

} // namespace nyra::lumo::pipeline
