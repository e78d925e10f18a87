// The binary-section calls: the two getters, which hand the work to the section builders, and the
// application of a section to a graph. Every read of the caller's section stays inside the size its
// descriptor gives.

#include "GraphPipelineInternal.h"
#include "nyra/context/Serializer.h"
#include "nyra/lumo/pipeline/ContextPipeline.h"
#include "nyra/lumo/pipeline/SectionPipeline.h"

namespace nyra::lumo::pipeline {

namespace {

using ull = unsigned long long;
using ul = unsigned long;

// The version is tested first because v1 may be read only once the descriptor is known to use that
// layout. The size is not looked at, so an empty buffer with a non-null pointer passes here and is
// left to the readers, which get the size.
bool usableBuffer(const NyraContext_Buffer_t &b) {
    return b.version == NYRA_CONTEXT_BUFFER_VERSION_1 && b.v1.memType == NYRA_CONTEXT_MEMTYPE_RAW &&
           b.v1.data != nullptr;
}

// What both getters check before a builder runs: the context, its backend and its state. The guard stays
// with the caller for the builder's run.
struct GetterScope {
    // Borrowed from the bundle, not owned. Null when the handle is null or the lookup finds
    // nothing, so status must be checked before it is used.
    LumoContext *context = nullptr;
    // A pointer, so that the scope can exist before there is a guard and can be returned by value.
    // It stays null on the failures that come before the context is found.
    std::unique_ptr<BackendCallGuard> guard;
    Status status = NYRA_SUCCESS;
};

// Fills the scope step by step and stops at the first failure, leaving the reason in status. The
// guard is taken before isInvalid() is asked, so the state is read while the backend is held. An
// invalid context comes back with its guard still set, and the getter releases it when it drops
// the scope.
GetterScope openGetter(Bundle &b, Nyra_ContextHandle_t handle) {
    GetterScope s;
    if (handle == nullptr) {
        apiLog(kApiLogError, " <E> Context handle is nullptr\n");
        s.status = NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        return s;
    }
    s.context = findContext(b, handleKey(handle));
    if (s.context == nullptr) {
        apiLog(kApiLogError, " <E> Context isn't created with NyraContext_create\n");
        s.status = NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        return s;
    }
    s.guard = std::make_unique<BackendCallGuard>(*b.backends, s.context->getBackendHandle());
    // The guard's own status is not passed on: a backend that cannot be held is reported as an
    // invalid context handle.
    if (s.guard->status() != NYRA_SUCCESS) {
        s.status = NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        return s;
    }
    if (s.context->isInvalid()) {
        apiLog(kApiLogError, " <E> context %llu is invalid\n", static_cast<ull>(handleKey(handle)));
        s.status = NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    return s;
}

// The builder a getter asks for: one graph's section or the whole context's.
Status runBuilder(Bundle &b, LumoContext &ctx, Nyra_GraphHandle_t graphHandle, const NyraContext_Buffer_t *buffer,
                  uint64_t *size, uint32_t mode, uint32_t type) {
    // A null graph handle selects the consolidated section over the context's graphs. A non-null
    // one only has to be in the registry at this point; whether it belongs to this context is
    // checked by buildUpdatableSection through checkGraphReady.
    if (graphHandle != nullptr) {
        LumoGraph *graph = findGraph(b, handleKey(graphHandle));
        if (graph == nullptr) {
            apiLog(kApiLogError, " <E> Invalid graph handle 0x%x. Unable to get binary section size\n",
                   handleKey(graphHandle));
            return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        }
        const Status s = buildUpdatableSection(b, ctx, *graph, buffer, size, mode, type);
        if (s != NYRA_SUCCESS)
            apiLog(kApiLogError, mode == kSectionSizeMode ? " <E> Failed to get updatable serialized binary size\n"
                                                          : " <E> Failed to get updatable serialized binary\n");
        return s;
    }
    const Status s = buildConsolidatedSection(b, ctx, buffer, size, mode, type);
    if (s != NYRA_SUCCESS) apiLog(kApiLogError, " <E> Failed to get updatable serialized consolidated binary size\n");
    return s;
}

} // namespace

// Gate for the type a caller passes in, where an unknown value is an error. A type read from a
// blob goes through sectionTypeFromRecord instead, which tolerates unknown values.
Status checkBinarySectionType(uint32_t type) {
    switch (type) {
    case kSectionWhole:
        apiLog(kApiLogVerbose, " <V> Pipeline processing whole binary section.\n");
        return NYRA_SUCCESS;
    case kSectionWeightsOnly:
        apiLog(kApiLogVerbose, " <V> Pipeline processing weights only binary section.\n");
        return NYRA_SUCCESS;
    case kSectionQuantOnly:
        apiLog(kApiLogVerbose, " <V> Pipeline processing quant params only binary section.\n");
        return NYRA_SUCCESS;
    default:
        apiLog(kApiLogError, " <E> Pipeline unknown binary section type: %d\n", static_cast<int>(type));
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
}

// Has no failure result: an unknown value in the blob is taken as whole adapter. A caller who
// asked for weights-only or quant-only then runs into the mismatch check of
// applyBinarySectionToGraph, while a caller who asked for whole goes on.
uint32_t sectionTypeFromRecord(uint32_t t) {
    switch (t) {
    case kSectionQuantOnly:
        apiLog(kApiLogVerbose, " <V> Binary section type read from flat buffer header is quant-only\n");
        return t;
    case kSectionWeightsOnly:
        apiLog(kApiLogVerbose, " <V> Binary section type read from flat buffer header is weights-only\n");
        return t;
    case kSectionWhole:
        apiLog(kApiLogVerbose, " <V> Binary section type read from flat buffer header is whole adapter\n");
        return t;
    default:
        apiLog(kApiLogWarning,
               " <W> Binary section type %lu read from flat buffer header is unknown, taking it as whole adapter\n",
               static_cast<ul>(t));
        return kSectionWhole;
    }
}

// A section with a single graph gives index 0 without comparing names, so that a wrong name is
// reported by checkAdapterCompatibility with both names in the log. With several graphs the first
// record of that name wins: for records a, b, c and graph c the index is 2. A section without
// graphs gives the error status.
SectionGraphIndex findSectionGraphIndex(const LumoGraph &graph, const SectionDescription &section) {
    if (section.graphs.size() == 1) return {NYRA_SUCCESS, 0};
    for (uint64_t i = 0; i < section.graphs.size(); ++i)
        if (section.graphs[i].name == graph.name) return {NYRA_SUCCESS, i};
    return {NYRA_CONTEXT_ERROR_INVALID_HANDLE, 0};
}

// Decides whether record `entry` may be applied to the graph: its name, then its quant params
// hash, then the API version. `type` has to be the type that will really be applied, not the one
// the caller asked for, because the hash is compared only for weights-only.
Status checkAdapterCompatibility(LumoContext &context, LumoGraph &graph, const SectionDescription &section,
                                 uint64_t entry, uint32_t type) {
    // Keeps the indexing below inside the vector; the index comes from another function and is not
    // assumed to fit.
    if (entry >= section.graphs.size()) return NYRA_COMMON_ERROR_LOADING_BINARIES;
    const SectionGraphRecord &e = section.graphs[entry];
    if (e.name != graph.name) {
        apiLog(kApiLogError, " <E> Wrong Graph binary used for loading. Binary graph name %s Graph handle name %s\n",
               e.name.c_str(), graph.name.c_str());
        return NYRA_COMMON_ERROR_LOADING_BINARIES;
    }
    // A weights-only adapter leaves the graph's quant params as they are, so they have to be the
    // ones the adapter was made for. The other types are let through here, and their hash replaces
    // the cached one once they are applied.
    if (type == kSectionWeightsOnly && e.quantParamsHash != graph.quantParamsHash) {
        apiLog(kApiLogError,
               " <E> Can't apply weights only adapter due to quant params blob hash mismatch! Binary graph name %s "
               "Graph handle name %s. hash in adapter = %llu, hash in graph = %llu\n",
               e.name.c_str(), graph.name.c_str(), static_cast<ull>(e.quantParamsHash),
               static_cast<ull>(graph.quantParamsHash));
        return NYRA_COMMON_ERROR_LOADING_BINARIES;
    }
    apiLog(kApiLogVerbose,
           " <V> Adapter apply grouped lora hash check passed. Binary graph name %s Graph handle name %s section "
           "type %lu. Quant params blob hash in adapter = %llu, hash in graph = %llu\n",
           e.name.c_str(), graph.name.c_str(), static_cast<ul>(type), static_cast<ull>(e.quantParamsHash),
           static_cast<ull>(graph.quantParamsHash));
    const object::ApiVersion api = context.getApiVersion();
    // The test is for equality, not for order, so a section with a newer API version is refused
    // just like one with an older version.
    if (section.apiVersion != SectionApiVersion{api.major, api.minor, api.patch}) {
        apiLog(kApiLogError, " <E> Cannot load this updatable binary. It is not compatible with Contextbin\n");
        return NYRA_COMMON_ERROR_LOADING_BINARIES;
    }
    return NYRA_SUCCESS;
}

// Works in two halves. Up to checkAdapterCompatibility it only validates and the adapter state of
// the graph is untouched; after that it sets the block flag and the pending adapter, has the
// router apply the payload and last updates the cached hash. The payload pointers given to the
// router point into the caller's buffer, which must therefore stay valid for the whole call.
Status applyBinarySectionToGraph(Bundle &b, LumoContext &context, LumoGraph &graph, uint32_t requested,
                                 const NyraContext_Buffer_t *buffer, Nyra_ProfileHandle_t profile) {
    if (checkBinarySectionType(requested) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to apply adapter due to unknown binary section type: %d\n",
               static_cast<int>(requested));
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    // The registry can hold graphs of other contexts, so a graph that was found there still has to
    // be one of this context's.
    if (context.getGraphHandles().count(graph.graphHandle) == 0) {
        apiLog(kApiLogError, " <E> The graph handle is not part of context. GraphID = 0x%x ContextID = 0x%x\n",
               graph.graphHandle, static_cast<unsigned>(context.contextHandle));
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    // contextApplyBinarySection has tested the buffer already, but this function can be called
    // from elsewhere too. The status differs: an unusable descriptor is an invalid argument here
    // and not supported there.
    if (buffer == nullptr || !usableBuffer(*buffer)) return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    const auto *data = static_cast<const uint8_t *>(buffer->v1.data);
    const uint64_t dataSize = buffer->v1.dataSize;

    const uint8_t *section = data;
    uint64_t sectionSize = dataSize;
    uint8_t major = 0, minor = 0, patch = 0;
    // The version read is the probe for the format. Success with a non-zero major means a
    // container to unwrap; in the other cases section and sectionSize keep their starting values
    // and the whole buffer is parsed as a bare section blob.
    if (readSectionBlobVersion(data, dataSize, &major, &minor, &patch) == NYRA_SUCCESS && major != 0) {
        // A context-binary container whose context blob is the section blob.
        const void *blob = nullptr;
        // Also narrows sectionSize to the blob. Offsets used further down are relative to section,
        // not to data, so the two must be moved together.
        if (const Status s = Serializer::getContextBlob(data, dataSize, &blob, &sectionSize); s != NYRA_SUCCESS)
            return s;
        section = static_cast<const uint8_t *>(blob);
        if (const Status s = contextReadEncryptionInfo(section, sectionSize, context, 0, true); s != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to parse encryption info when creating context from binary.\n");
            return s;
        }
    }
    SectionDescription desc;
    parseSectionBlob(desc, section, sectionSize);
    if (desc.status != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to read the header in the binary buffer\n");
        return NYRA_COMMON_ERROR_LOADING_BINARIES;
    }
    const SectionGraphIndex found = findSectionGraphIndex(graph, desc);
    if (desc.graphs.empty() || found.status != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Binary does not have adapter matching the graph handle\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    const uint64_t entry = found.index;

    uint32_t type = requested;
    const uint32_t recordType = sectionTypeFromRecord(desc.sectionType);
    // Whole accepts whatever the blob holds: with a quant-only record, type becomes quant-only and
    // the graph is blocked below. A narrower request must match the record exactly, so
    // weights-only against a whole record is refused.
    if (requested == kSectionWhole && recordType != requested) {
        apiLog(kApiLogVerbose,
               " <V> Apply adapter - user given binary section type as whole adapter is not accurate, switch to use "
               "actual section type: %lu\n",
               static_cast<ul>(recordType));
        type = recordType;
    } else if (recordType != requested) {
        apiLog(kApiLogError,
               " <E> Failed to apply adapter due to section type mismatch. type in parameter: %lu != type in flat "
               "buffer header: %lu\n",
               static_cast<ul>(requested), static_cast<ul>(recordType));
        return NYRA_COMMON_ERROR_LOADING_BINARIES;
    }
    // Gets the resolved type, so that a whole request which turned out to be weights-only still
    // has its quant params hash compared.
    if (checkAdapterCompatibility(context, graph, desc, entry, type) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Cannot apply this updatable binary\n");
        return NYRA_COMMON_ERROR_LOADING_BINARIES;
    }

    // From here on the graph changes; a failure puts back what it was, so that a refused adapter neither blocks
    // the graph nor leaves a pending adapter behind.
    const uint8_t previousBlock = graph.adapterBlock.load();
    const LumoGraph::PendingAdapter previousPending = graph.pendingAdapter;
    // Captures the two saved values by reference and restores both before handing the status back,
    // so a return through it leaves the block flag and the pending adapter as they were on entry.
    auto fail = [&](Status s) {
        graph.adapterBlock.store(previousBlock);
        graph.pendingAdapter = previousPending;
        return s;
    };
    // A quant-only adapter stores 1 and blocks the graph until a later whole or weights-only
    // adapter stores 0. The flag changes before the router has accepted anything, which is why
    // failures from here on have to restore it.
    graph.adapterBlock.store(type == kSectionQuantOnly ? 1 : 0);
    if (type == kSectionQuantOnly)
        apiLog(kApiLogVerbose,
               " <V> Adapter apply to Graph %s, section type %lu. A quant only adapter is being applied, block graph "
               "execution until another adapter is applied.\n",
               graph.name.c_str(), static_cast<ul>(type));
    else
        apiLog(kApiLogVerbose, " <V> Adapter apply to Graph %s, section type %lu. unblock graph execution.\n",
               graph.name.c_str(), static_cast<ul>(type));

    const SectionPayload payload = locateSectionGraphBlob(section, sectionSize, entry);
    if (payload.status != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get the offset and size of the updatable pickle\n");
        return fail(NYRA_COMMON_ERROR_LOADING_BINARIES);
    }
    const uint64_t env = b.graphEnvs->getEnv(graph.settings.getUint32(gs::kEnvId));
    SectionRouter &router = sectionRouter(b);

    bool reloaded = false;
    // Taken only by contexts with a memory limit hint. The pending adapter is recorded even if the
    // router has no graph switch; reloaded then stays false and the adapter is applied directly as
    // well.
    if (context.getMemoryLimitHint() != 0) {
        // Kept for the graph switch, which outlives the caller's buffer: a copy of it.
        auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + dataSize);
        // Holds the caller's whole buffer, a container's header included, and not the narrowed
        // section. The shared pointer is stored next to the raw pointer into its bytes and keeps
        // them alive, so the two must be replaced together.
        graph.pendingAdapter = {bytes, bytes->data(), bytes->size(), type};
        if (router.isGraphSwitchSupported()) {
            if (!context.isPersistentBinary()) {
                apiLog(kApiLogError,
                       " <E> Persistent binary must be enabled to apply adapter in graph switch use cases\n");
                return fail(NYRA_COMMON_ERROR_LOADING_BINARIES);
            }
            // The pending adapter must be in place before this call, as reloadGraph is given the
            // context and the graph but not the adapter's bytes. After a successful reload the
            // direct application below is skipped.
            if (const Status s = router.reloadGraph(context, graph); s != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Implicit graph swith in adapter apply failed, err = %u\n",
                       static_cast<unsigned>(s));
                graph.adapterBlock.store(previousBlock);
                graph.pendingAdapter = {};
                return s;
            }
            reloaded = true;
        }
    }
    if (!reloaded) {
        // With the section flag set and at least two records, record 0 holds the shared weights
        // and a later record needs both blobs. For three records and entry 2, blobs 0 and 2 go to
        // the router; entry 0 itself takes the plain path.
        const bool fromShared = desc.graphs.size() >= 2 && desc.sectionFlag != 0 && entry != 0;
        if (fromShared) {
            const SectionPayload shared = locateSectionGraphBlob(section, sectionSize, 0);
            if (shared.status != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Unable to calculate shared weights for adapter\n");
                return fail(NYRA_COMMON_ERROR_LOADING_BINARIES);
            }
            if (router.applyFullAdapterFromSharedWeights(context, graph, type, env, section + shared.offset,
                                                         shared.size, section + payload.offset, payload.size,
                                                         profile) != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Failed to generate and apply full adapter binary from shared weights\n");
                return fail(NYRA_COMMON_ERROR_LOADING_BINARIES);
            }
        } else if (router.applyAdapter(context, graph, type, env, section + payload.offset, payload.size, profile) !=
                   NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Could not apply binary! Binary is misformed\n");
            return fail(NYRA_COMMON_ERROR_LOADING_BINARIES);
        }
    }
    // Weights-only keeps the cached hash, which was just found equal. The other types bring their
    // own quant params, and the cache must follow, or the next weights-only adapter would be
    // compared with the hash of params that have been replaced.
    if (type == kSectionWeightsOnly) {
        apiLog(kApiLogVerbose, " <V> Adapter apply to Graph %s, section type %lu succeeds.\n", graph.name.c_str(),
               static_cast<ul>(type));
    } else {
        const uint64_t hash = desc.graphs[entry].quantParamsHash;
        apiLog(kApiLogVerbose,
               " <V> Adapter apply to Graph %s, section type %lu succeeds. Updating cached quant params blob hash "
               "from %llu to %llu\n",
               graph.name.c_str(), static_cast<ul>(type), static_cast<ull>(graph.quantParamsHash),
               static_cast<ull>(hash));
        graph.quantParamsHash = hash;
    }
    return NYRA_SUCCESS;
}

// Runs the same checks and the same builder as contextGetBinarySection, but without a buffer and
// in size mode. The size holds for the same context, graph handle and type; asking for the bytes
// with another type can need a different size.
Status contextGetBinarySectionSize(Bundle &b, Nyra_ContextHandle_t handle, Nyra_GraphHandle_t graphHandle,
                                   uint32_t type, uint64_t *size) {
    apiLog(kApiLogVerbose, " <V> Start to get context binary section size, section type = %d\n",
           static_cast<int>(type));
    if (checkBinarySectionType(type) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get binary section size due to unknown binary section type: %d\n",
               static_cast<int>(type));
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    GetterScope scope = openGetter(b, handle);
    if (scope.status != NYRA_SUCCESS) return scope.status;
    // Tested after the context, so a bad context handle is reported ahead of a null size pointer.
    if (size == nullptr) {
        apiLog(kApiLogError, " <E> NULL binary buffer size pointer.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    return runBuilder(b, *scope.context, graphHandle, nullptr, size, kSectionSizeMode, type);
}

// On success *written is the size of the whole container, not of the payload inside it. It is left
// alone on failure, so a caller must look at the status first.
Status contextGetBinarySection(Bundle &b, Nyra_ContextHandle_t handle, Nyra_GraphHandle_t graphHandle, uint32_t type,
                               const NyraContext_Buffer_t *buffer, uint64_t *written, Nyra_SignalHandle_t signal,
                               Nyra_ProfileHandle_t profile) {
    apiLog(kApiLogVerbose, " <V> Start to get context binary section, section type = %d\n", static_cast<int>(type));
    if (checkBinarySectionType(type) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to get binary section due to unknown binary section type: %d\n",
               static_cast<int>(type));
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    // Refused before any handle is looked at, so a call with a signal gets the not-supported
    // status even when its context handle is null.
    if (signal != nullptr || profile != nullptr) {
        apiLog(kApiLogError, " <E> Currently NyraContext_getBinarySection does not support signal or profile\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    GetterScope scope = openGetter(b, handle);
    if (scope.status != NYRA_SUCCESS) return scope.status;
    if (buffer == nullptr || written == nullptr) {
        apiLog(kApiLogError, " <E> NULL binary buffer size and/or pointer.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    // A descriptor that is there but has another version, memory type or null data gives not
    // supported, while a missing pointer above gives invalid argument. The log line is the same
    // for both, so only the status tells them apart.
    if (!usableBuffer(*buffer)) {
        apiLog(kApiLogError, " <E> NULL binary buffer size and/or pointer.\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    return runBuilder(b, *scope.context, graphHandle, buffer, written, kSectionWriteMode, type);
}

// Checks the handles, holds the backend for the whole application, calls applyBinarySectionToGraph
// and records the time it took if a profile was given. The event is written after the graph has
// changed, so an error from those last steps concerns the profile and not the adapter.
Status contextApplyBinarySection(Bundle &b, Nyra_ContextHandle_t handle, Nyra_GraphHandle_t graphHandle, uint32_t type,
                                 const NyraContext_Buffer_t *buffer, Nyra_ProfileHandle_t profile,
                                 Nyra_SignalHandle_t signal) {
    if (checkBinarySectionType(type) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to apply adapter due to unknown binary section type: %d\n",
               static_cast<int>(type));
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    const ProfileHandle profileKey = reinterpret_cast<uintptr_t>(profile);
    if (profile != nullptr) {
        // Without a profiling back end there are no events to clear.
        if (const std::unique_ptr<ProfileRecorder> r = makeProfileRecorder();
            r != nullptr && r->resetProfile(profileKey) != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Fail to reset profile handle before apply binary section.\n");
            return NYRA_CONTEXT_ERROR_SET_PROFILE;
        }
    }
    uint64_t start = 0;
    // The clock starts ahead of the remaining checks, so the recorded time covers the lookups and
    // the validation as well as the router's work.
    readTimerMicroseconds(&start);
    if (signal != nullptr) {
        apiLog(kApiLogError, " <E> Currently NyraContext_applyBinarySection does not support signal\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (handle == nullptr) {
        apiLog(kApiLogError, " <E> Context handle is nullptr\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    // In the getters a null graph handle means all graphs of the context. Here it is refused,
    // since an adapter is applied to one graph at a time.
    if (graphHandle == nullptr) {
        apiLog(kApiLogError, " <E> Graph handle is nullptr. Whole contextHandle not supported\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    LumoContext *context = findContext(b, handleKey(handle));
    if (context == nullptr) {
        apiLog(kApiLogError, " <E> Context isn't created with NyraContext_create\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    LumoGraph *graph = findGraph(b, handleKey(graphHandle));
    if (graph == nullptr) {
        apiLog(kApiLogError, " <E> Invalid graph handle 0x%x. Unable to apply binary section\n",
               handleKey(graphHandle));
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    // Taken before isInvalid() is asked and held until the function returns, so the backend stays
    // in place during the router's work.
    BackendCallGuard guard(*b.backends, context->getBackendHandle());
    if (guard.status() != NYRA_SUCCESS) return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    if (context->isInvalid()) {
        apiLog(kApiLogError, " <E> contextHandle %llu is invalid\n", static_cast<ull>(handleKey(handle)));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    if (buffer == nullptr) {
        apiLog(kApiLogError, " <E> NULL binary buffer structure cannot be null\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (!usableBuffer(*buffer)) {
        apiLog(kApiLogError, " <E> NULL binary buffer size and/or pointer.\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (const Status s = applyBinarySectionToGraph(b, *context, *graph, type, buffer, profile); s != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Adapter apply failed, err = %u\n", static_cast<unsigned>(s));
        return s;
    }
    uint64_t end = 0;
    readTimerMicroseconds(&end);
    if (profile == nullptr) return NYRA_SUCCESS;
    // The recorder used for the reset went out of scope with its if statement, so a new one is
    // made and attached to the same profile key.
    const std::unique_ptr<ProfileRecorder> recorder = makeProfileRecorder();
    if (recorder == nullptr || recorder->attach(profileKey) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Fail to set profile pointer\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (recorder->setEventValue(kProfilePhaseInit, kEventApplyBinarySectionTime, elapsedMicroseconds(end, start),
                                kProfileUnitMicroseconds) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Fail to set profiling event with err\n");
        return NYRA_CONTEXT_ERROR_SET_PROFILE;
    }
    return NYRA_SUCCESS;
}

} // namespace nyra::lumo::pipeline
