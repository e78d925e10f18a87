// Creation of a context from a context binary: the blob's meta information and feature records, the context
// object and its binding, the caller's configuration, the deferred memory accounting, and the graph
// restoration task.

#include <atomic>

#include "ContextInternal.h"
#include "log/ApiLog.h"
#include "nyra/context/ContextBlob.h"
#include "nyra/context/ContextBlobRecord.h"
#include "nyra/context/EncryptionInfo.h"
#include "nyra/context/EngineBlob.h"
#include "nyra/context/GraphRecord.h"
#include "nyra/context/NyraLumoBinaryBuffer.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/backend/ScopedTask.h"

namespace nyra::lumo::pipeline {

using object::LumoContext;
namespace cs = object::context_setting;

void initFeatureRecords(std::vector<LumoFeatureRecord> &records, uint64_t count) {
    records.assign(count, LumoFeatureRecord::makeDefault());
}

void logStageTime(uint64_t startUs, uint64_t endUs, const char *stage) {
    apiLog(kApiLogDebug, " <%c> %s time: %lu (ms)\n\n", apiLogLevelLetter(kApiLogDebug), stage,
           static_cast<unsigned long>(elapsedMicroseconds(endUs, startUs) / 1000));
}

void releaseCreateGuard(Nyra_ContextHandle_t *slot, LumoContext *ctx) {
    if (ctx != nullptr && slot != nullptr && *slot != nullptr) ctx->clearCreateInProgress();
}

bool isGraphNameEnabled(const std::string &name, const std::vector<std::string> &enabled) {
    if (enabled.empty()) return true;
    for (const std::string &e : enabled)
        if (e == name) return true;
    return false;
}

ContextBlobMetaResult getContextBlobMetaInfo(RouterPort &, const void *binary, uint64_t binarySize,
                                             ContextBlobMetaInfo &out) {
    ContextBlobMetaResult result;
    const ContextBlobResult blob = RouterKestrel::getContextBlob(binary, binarySize);
    result.apiVersion = {blob.version.major, blob.version.minor, blob.version.patch};
    if (blob.status != 0) {
        apiLog(kApiLogError, " <E> Fail to get context blob with err %d\n", static_cast<int>(blob.status));
        result.status = blob.status;
        return result;
    }
    out.blob = static_cast<const uint8_t *>(blob.blob);
    out.blobSize = blob.size;
    ContextBlobVersion readable{};
    bool bypass = false;
    Status s = RouterKestrel::getContextBlobVersion(&readable, &bypass);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Fail to acquireContextBlobVersion blob with err %d\n", static_cast<int>(s));
        result.status = s;
        return result;
    }
    s = checkContextBlobVersion(out.blob, out.blobSize, &out.legacy);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Fail to check context blob version %d\n", static_cast<int>(s));
        result.status = s;
        return result;
    }
    if (!out.legacy) {
        // Every later reading of the record takes this one verified view.
        out.record = std::make_shared<const ContextRecordView>(out.blob, out.blobSize);
        s = parseContextBlob(*out.record);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Tried to deserialize malformed NYRA binary blob\n");
            result.status = s;
            return result;
        }
        s = readContextBlobHeaderInfo(*out.record, &out.graphCount, &out.priority, &out.extendedUdma);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Fail to read context meta %d\n", static_cast<int>(s));
            result.status = s;
            return result;
        }
        s = scanSharedWeightBlobs(out.blob, out.blobSize, out.graphCount, out.sharedWeightSizes,
                                  out.sharedWeightOffsets, out.sharedWeightNearFar);
        if (s != 0 || out.sharedWeightSizes.size() != out.sharedWeightOffsets.size() ||
            out.sharedWeightNearFar.size() != out.sharedWeightSizes.size()) {
            apiLog(kApiLogError, " <E> Failed to get shared weights\n");
            result.status = NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
            return result;
        }
    }
    return result;
}

namespace {

// The encryption information of a verified record of either kind (a context or a section record).
template <typename View>
Status readEncryptionInfoOf(const View &view, LumoContext &ctx, uint64_t recordCount, bool selector) {
    bool encrypted = false;
    Status s = readEncryptionFlag(view, &encrypted);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Failed to get encryption flag with err %d\n", static_cast<int>(s));
        return s;
    }
    apiLog(kApiLogVerbose, " <V> EncryptionFlag is %d\n", encrypted ? 1 : 0);
    if (!encrypted) return 0;
    std::vector<SegmentInfo> segments;
    s = readSegmentInfo(view, segments);
    if (s != 0 || segments.empty()) {
        apiLog(kApiLogError, " <E> failed to parse segment info for encrypted model.!\n");
        return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
    }
    for (const SegmentInfo &seg : segments)
        ctx.addSegmentInfo(seg.values[0], seg.values[2], seg.values[5], selector);
    const uint8_t *mdt = nullptr;
    uint32_t mdtSize = 0;
    s = readSecurityMetadata(view, &mdt, &mdtSize);
    if (s != 0 || mdt == nullptr || mdtSize == 0) {
        apiLog(kApiLogError, " <E> failed to parse mdt. mdtblob=%p and mdtblobSize=%u!\n",
               static_cast<const void *>(mdt), mdtSize);
        return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
    }
    ctx.setSecurityMetadata(mdt, mdtSize, encrypted, recordCount, selector);
    return 0;
}

} // namespace

Status contextReadEncryptionInfo(const uint8_t *blob, uint64_t blobSize, LumoContext &ctx, uint64_t recordCount,
                                 bool selector) {
    // The section record's information (selector) is read from a section blob, the binary's from its context
    // blob.
    if (selector) return readEncryptionInfoOf(SectionRecordView(blob, blobSize), ctx, recordCount, true);
    return readEncryptionInfoOf(ContextRecordView(blob, blobSize), ctx, recordCount, false);
}

Status contextReadEncryptionInfo(const ContextRecordView &record, LumoContext &ctx, uint64_t recordCount) {
    return readEncryptionInfoOf(record, ctx, recordCount, false);
}

Status contextCreateFromBinary(Bundle &bundle, Nyra_BackendHandle_t backendHandle, Nyra_DeviceHandle_t deviceHandle,
                               const NyraContext_Config_t **config, const void *binary, uint64_t binarySize,
                               Nyra_ContextHandle_t *out, Nyra_ProfileHandle_t profile) {
    if (out == nullptr) {
        apiLog(kApiLogError, " <E> NULL context handle.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    uint32_t backend = handleKey(backendHandle);
    uint32_t device = handleKey(deviceHandle);
    ScopedTaskManager<BackendLifecycleManager> scope(*bundle.backends, backend);
    if (scope.status() != 0) return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    uint64_t start = 0;
    readTimerMicroseconds(&start);
    if (binary == nullptr) {
        apiLog(kApiLogError, " <E> nullptr input parameter\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (binarySize == 0) {
        apiLog(kApiLogError, " <E> invalid binary buffer size passed\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }

    ContextBlobMetaInfo meta;
    const ContextBlobMetaResult metaResult = getContextBlobMetaInfo(*bundle.router, binary, binarySize, meta);
    if (metaResult.status != 0) {
        apiLog(kApiLogError, " <E> Failed to get context blob meta info or shared blob meta info .etc.\n");
        return metaResult.status;
    }
    auto buffer = std::make_shared<NyraLumoBinaryBuffer>(const_cast<uint8_t *>(meta.blob), meta.blobSize, uint64_t{0});
    if (meta.legacy) {
        if (!GraphRecord::readVersion(*buffer)) {
            apiLog(kApiLogError, " <E> NYRA binary blob version check failed\n");
            return NYRA_CONTEXT_ERROR_BINARY_VERSION;
        }
        if (!GraphRecord::readHeader(*buffer, &meta.graphCount, &meta.priority)) {
            apiLog(kApiLogError, " <E> Failed to read out the number of graphs in the binary.\n");
            return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        }
    }
    // Every graph needs at least its size word in the blob: a count beyond that cannot be real, and the
    // per-graph records below must not be sized by it.
    if (meta.graphCount > meta.blobSize / 8) {
        apiLog(kApiLogError, " <E> Failed to read out the number of graphs in the binary.\n");
        return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
    }
    std::vector<LumoFeatureRecord> requested, configured;
    initFeatureRecords(requested, meta.graphCount);
    initFeatureRecords(configured, meta.graphCount);
    if (meta.legacy) {
        uint32_t version = 0;
        if (!GraphRecord::readFeatureVersion(*buffer, &version)) {
            apiLog(kApiLogError, " <E> Failed to read out lumo feature version in the binary\n");
            return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        }
        if (version != 1) {
            apiLog(kApiLogError, " <E> Invalid nyra lumo feature version\n");
            return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
        }
        for (uint64_t i = 0; i < meta.graphCount; ++i) {
            FeatureSlots slots{};
            uint32_t count = 0;
            if (!GraphRecord::readGraphFeatures(*buffer, slots, &count)) {
                apiLog(kApiLogError, " <E> Failed to read out graph %d lumo features in the binary\n",
                       static_cast<int>(i));
                return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
            }
            for (uint32_t k = 0; k < count && k < LumoFeatureRecord::kCount; ++k)
                requested[i].setValue(slots[k].first, slots[k].second);
            configured[i].features = requested[i].features;
        }
    } else if (readContextBlobInfo(*meta.record, requested, configured) != 0) {
        apiLog(kApiLogError, " <E> Failed to read out lumo features in the binary\n");
        return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
    }

    object::ContextRegistry &contexts = detail::contextRegistry(bundle);
    uint32_t handle = 0;
    contexts.add(&handle);
    *out = keyHandle<Nyra_ContextHandle_t>(handle);
    const auto [ctxPtr, found] = contexts.lookup(handle);
    if (!found) {
        apiLog(kApiLogError, " <E> Failed to get context 0x%x\n", handle);
        *out = nullptr;
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    LumoContext &ctx = *ctxPtr;
    // Until the context is bound to its backend no free can reach it: failures before that remove it here.
    auto dropUnbound = [&](Status s) {
        contexts.handles().remove(handle);
        *out = nullptr;
        return s;
    };
    if (!meta.legacy) {
        const Status s =
            contextReadEncryptionInfo(*meta.record, ctx, meta.graphCount + meta.sharedWeightSizes.size() + 1);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Failed to parse encryption info when creating context from binary.\n");
            return dropUnbound(s);
        }
    }
    ctx.tryBeginCreate();
    std::shared_ptr<LumoContext> guard(&ctx, [out](LumoContext *c) { releaseCreateGuard(out, c); });
    ctx.contextHandle = handle;
    ctx.setApiVersion(metaResult.apiVersion.major, metaResult.apiVersion.minor, metaResult.apiVersion.patch);
    ctx.setSlot18(meta.extendedUdma);
    ctx.setCreatedWithConfig(true);
    ctx.settings.setBool(cs::kCreatedFromBinary, true, kSettingOverride, kKeepMark);

    Status s = applyContextConfigsBeforeLoad(bundle, handle, ctx, config);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Unable to set configs when creating context from binary.\n");
        guard.reset();
        return dropUnbound(s);
    }
    s = applyAdditionalContextConfigs(bundle, handle, config, ctx);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Unable to set additional configs\n");
        guard.reset();
        return dropUnbound(s);
    }
    ctx.setPriority(meta.priority);
    ctx.setAsyncQueueDepth(0);
    apiLog(kApiLogVerbose, " <%c> Context create from binary with context 0x%x\n", apiLogLevelLetter(kApiLogVerbose),
           handle);

    OpPackageSet packages;
    s = registerContextWithDevice(bundle, ctx, handle, backend, device, packages, false, requested, configured);
    if (s != 0) {
        guard.reset();
        apiLog(kApiLogError, " <E> Failed to register context to device and backend\n");
        return dropUnbound(s);
    }
    apiLog(kApiLogVerbose, " <%c> Context Binary contains %llu graphs\n", apiLogLevelLetter(kApiLogVerbose),
           static_cast<unsigned long long>(meta.graphCount));

    const bool deferred = ctx.deferredInit.has_value();
    uint64_t sharedTotal = 0;
    for (size_t i = 0; i < meta.sharedWeightSizes.size(); ++i) {
        ctx.addSharedWeightsBuffer("", meta.sharedWeightSizes[i], meta.sharedWeightOffsets[i],
                                   meta.sharedWeightNearFar[i]);
        sharedTotal += meta.sharedWeightSizes[i];
        if (deferred) ctx.memoryCounter.fetch_add(detail::roundUp2MiB(meta.sharedWeightSizes[i]));
    }
    apiLog(kApiLogVerbose, " <V> Graph memory usage summary, context id %llu, shared graph weights size %llu\n",
           static_cast<unsigned long long>(handle), static_cast<unsigned long long>(sharedTotal));

    // A failure of the deferred accounting undoes the whole binding, as a failed configuration does.
    auto dropBound = [&](Status st) {
        guard.reset();
        detail::unbindContext(bundle, handle, ctx);
        return dropUnbound(st);
    };
    if (deferred) {
        for (uint64_t g = 0; g < meta.graphCount; ++g) {
            uint64_t size = 0;
            const uint8_t *graph = nullptr;
            if (getEngineBlobDataOffset(*meta.record, g, &size, &graph, -1) != 0 || graph == nullptr) {
                apiLog(kApiLogError, " <E> Failed to read out graph %u.\n", static_cast<unsigned>(g));
                return dropBound(NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
            }
            const uint32_t cores = requested[g].value(6);
            if (cores > 1) {
                apiLog(kApiLogError,
                       " <E> Deferred graph init is not supported with multicore graphs. graphId:%d, cores:%d\n",
                       static_cast<int>(g), static_cast<int>(cores));
                return dropBound(NYRA_COMMON_ERROR_NOT_SUPPORTED);
            }
            uint64_t weightOffset = 0, weightSize = 0;
            BarrelWeightLists lists;
            try {
                getBarrelContentRecord(&weightOffset, &weightSize, graph, size, &lists);
            } catch (const std::exception &) {
                weightSize = 0;
            }
            ctx.memoryCounter.fetch_add(detail::roundUp2MiB(weightSize));
            SpillFillSizes spill;
            Status sf = 0;
            try {
                sf = getCoreSpillFillBufferSize(graph, size, cores == 0 ? 1 : cores, &spill);
            } catch (const std::exception &) {
                sf = NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
            }
            if (sf != 0) {
                apiLog(kApiLogError, " <E> Error in reading core spill-fill buffer size\n\n");
                return dropBound(NYRA_CONTEXT_ERROR_GET_BINARY_FAILED);
            }
            auto &largest = ctx.largestSpillFill;
            if (spill.total > largest.load()) largest.store(detail::roundUp2MiB(spill.total));
        }
    }

    ContextRestoreTask task;
    task.context = &ctx;
    task.outSlot = out;
    task.bundle = bundle;
    task.contextHandle = handle;
    task.graphCount = meta.graphCount;
    task.legacy = meta.legacy;
    task.record = meta.record;
    task.buffer = buffer;
    task.requested = requested;
    task.configured = configured;
    task.config = config;

    if (!deferred) {
        guard.reset();
        return task.run(start, profile);
    }
    ctx.deferredInit->initFunction = [task](uint64_t startUs, uint64_t prof) mutable {
        return task.run(startUs, keyHandle<Nyra_ProfileHandle_t>(prof));
    };
    ctx.deferredInit->armed = true;
    ctx.deferredInit->finalized = false;
    uint64_t now = 0;
    readTimerMicroseconds(&now);
    logStageTime(start, now, "load binary");
    return 0;
}

} // namespace nyra::lumo::pipeline
