// Creation of a context from a context binary: the blob's meta information and feature records, the context
// object and its binding, the caller's configuration, the deferred memory accounting, and the graph
// restoration task.

#include <atomic>

#include "ContextInternal.h"
#include "log/ApiLog.h"
#include "nyra/context/ContextBinaryBlob.h"
#include "nyra/context/ContextBlob.h"
#include "nyra/context/ContextBlobRecord.h"
#include "nyra/context/EncryptionInfo.h"
#include "nyra/context/EngineBlob.h"
#include "nyra/context/GraphRecord.h"
#include "nyra/context/NyraLumoBinaryBuffer.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/profiling/RouterProfileRecorder.h"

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
    const ContextBlobResult blob = getContextBlob(binary, binarySize);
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

namespace {

Status checkBinaryArguments(const void *binary, uint64_t binarySize) {
    if (binary == nullptr) {
        apiLog(kApiLogError, " <E> nullptr input parameter\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (binarySize == 0) {
        apiLog(kApiLogError, " <E> invalid binary buffer size passed\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    return 0;
}

// One creation from a binary, step by step: what the blob says, the context object and its binding, the
// caller's configuration, the memory accounting of a deferred restore, and the restore task. A step that
// fails after the context was added takes back what the creation made so far.
class BinaryCreation {
public:
    BinaryCreation(Bundle &bundle, const NyraContext_Config_t **config, Nyra_ContextHandle_t *out, uint32_t backend,
                   uint32_t device)
        : bundle_(bundle), config_(config), out_(out), backend_(backend), device_(device) {}

    Status readMetaInfo(const void *binary, uint64_t binarySize) {
        metaResult_ = getContextBlobMetaInfo(*bundle_.router, binary, binarySize, meta_);
        if (metaResult_.status != 0) {
            apiLog(kApiLogError, " <E> Failed to get context blob meta info or shared blob meta info .etc.\n");
            return metaResult_.status;
        }
        buffer_ =
            std::make_shared<NyraLumoBinaryBuffer>(const_cast<uint8_t *>(meta_.blob), meta_.blobSize, uint64_t{0});
        if (meta_.legacy) {
            if (!GraphRecord::readVersion(*buffer_)) {
                apiLog(kApiLogError, " <E> NYRA binary blob version check failed\n");
                return NYRA_CONTEXT_ERROR_BINARY_VERSION;
            }
            if (!GraphRecord::readHeader(*buffer_, &meta_.graphCount, &meta_.priority)) {
                apiLog(kApiLogError, " <E> Failed to read out the number of graphs in the binary.\n");
                return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
            }
        }
        // Every graph needs at least its size word in the blob: a count beyond that cannot be real, and the
        // per-graph records below must not be sized by it.
        if (meta_.graphCount > meta_.blobSize / 8) {
            apiLog(kApiLogError, " <E> Failed to read out the number of graphs in the binary.\n");
            return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        }
        return 0;
    }

    Status readFeatures() {
        initFeatureRecords(requested_, meta_.graphCount);
        initFeatureRecords(configured_, meta_.graphCount);
        if (!meta_.legacy) {
            if (readContextBlobInfo(*meta_.record, requested_, configured_) != 0) {
                apiLog(kApiLogError, " <E> Failed to read out lumo features in the binary\n");
                return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
            }
            return 0;
        }
        uint32_t version = 0;
        if (!GraphRecord::readFeatureVersion(*buffer_, &version)) {
            apiLog(kApiLogError, " <E> Failed to read out lumo feature version in the binary\n");
            return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        }
        if (version != 1) {
            apiLog(kApiLogError, " <E> Invalid nyra lumo feature version\n");
            return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
        }
        for (uint64_t i = 0; i < meta_.graphCount; ++i) {
            FeatureSlots slots{};
            uint32_t count = 0;
            if (!GraphRecord::readGraphFeatures(*buffer_, slots, &count)) {
                apiLog(kApiLogError, " <E> Failed to read out graph %d lumo features in the binary\n",
                       static_cast<int>(i));
                return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
            }
            for (uint32_t k = 0; k < count && k < LumoFeatureRecord::kCount; ++k)
                requested_[i].setValue(slots[k].first, slots[k].second);
            configured_[i].features = requested_[i].features;
        }
        return 0;
    }

    Status addContext() {
        object::ContextRegistry &contexts = detail::contextRegistry(bundle_);
        contexts.add(&handle_);
        *out_ = keyHandle<Nyra_ContextHandle_t>(handle_);
        const auto [ctxPtr, found] = contexts.lookup(handle_);
        if (!found) {
            apiLog(kApiLogError, " <E> Failed to get context 0x%x\n", handle_);
            *out_ = nullptr;
            return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        }
        ctx_ = ctxPtr;
        return 0;
    }

    // Until the context is bound to its backend no free can reach it: failures before that remove it here.
    Status dropUnbound(Status s) {
        detail::contextRegistry(bundle_).handles().remove(handle_);
        *out_ = nullptr;
        return s;
    }

    // A failure of the deferred accounting undoes the whole binding, as a failed configuration does.
    Status dropBound(Status s) {
        guard_.reset();
        detail::unbindContext(bundle_, handle_, *ctx_);
        return dropUnbound(s);
    }

    Status readEncryption() {
        if (meta_.legacy) return 0;
        const Status s =
            contextReadEncryptionInfo(*meta_.record, *ctx_, meta_.graphCount + meta_.sharedWeightSizes.size() + 1);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Failed to parse encryption info when creating context from binary.\n");
            return dropUnbound(s);
        }
        return 0;
    }

    Status configure() {
        LumoContext &ctx = *ctx_;
        ctx.tryBeginCreate();
        guard_ = std::shared_ptr<LumoContext>(&ctx, [out = out_](LumoContext *c) { releaseCreateGuard(out, c); });
        ctx.contextHandle = handle_;
        const Nyra_Version_t &api = metaResult_.apiVersion;
        ctx.setApiVersion(api.major, api.minor, api.patch);
        ctx.setSlot18(meta_.extendedUdma);
        ctx.setCreatedWithConfig(true);
        ctx.settings.setBool(cs::kCreatedFromBinary, true, kSettingOverride, kKeepMark);
        Status s = applyContextConfigsBeforeLoad(bundle_, handle_, ctx, config_);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Unable to set configs when creating context from binary.\n");
            guard_.reset();
            return dropUnbound(s);
        }
        s = applyAdditionalContextConfigs(bundle_, handle_, config_, ctx);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Unable to set additional configs\n");
            guard_.reset();
            return dropUnbound(s);
        }
        ctx.setPriority(meta_.priority);
        ctx.setAsyncQueueDepth(0);
        apiLog(kApiLogVerbose, " <%c> Context create from binary with context 0x%x\n",
               apiLogLevelLetter(kApiLogVerbose), handle_);
        return 0;
    }

    Status bindToDevice() {
        OpPackageSet packages;
        const Status s = registerContextWithDevice(bundle_, *ctx_, handle_, backend_, device_, packages, false,
                                                   requested_, configured_);
        if (s != 0) {
            guard_.reset();
            apiLog(kApiLogError, " <E> Failed to register context to device and backend\n");
            return dropUnbound(s);
        }
        apiLog(kApiLogVerbose, " <%c> Context Binary contains %llu graphs\n", apiLogLevelLetter(kApiLogVerbose),
               static_cast<unsigned long long>(meta_.graphCount));
        return 0;
    }

    void addSharedWeights() {
        LumoContext &ctx = *ctx_;
        uint64_t sharedTotal = 0;
        for (size_t i = 0; i < meta_.sharedWeightSizes.size(); ++i) {
            ctx.addSharedWeightsBuffer("", meta_.sharedWeightSizes[i], meta_.sharedWeightOffsets[i],
                                       meta_.sharedWeightNearFar[i]);
            sharedTotal += meta_.sharedWeightSizes[i];
            if (deferred()) ctx.memoryCounter.fetch_add(detail::roundUp2MiB(meta_.sharedWeightSizes[i]));
        }
        apiLog(kApiLogVerbose, " <V> Graph memory usage summary, context id %llu, shared graph weights size %llu\n",
               static_cast<unsigned long long>(handle_), static_cast<unsigned long long>(sharedTotal));
    }

    // A deferred restore still counts every graph's weights and its largest spill-fill buffer now.
    Status accountDeferredGraphs() {
        if (!deferred()) return 0;
        for (uint64_t g = 0; g < meta_.graphCount; ++g)
            if (const Status s = accountDeferredGraph(g); s != 0) return dropBound(s);
        return 0;
    }

    Status startRestore(uint64_t start, Nyra_ProfileHandle_t profile) {
        ContextRestoreTask task;
        task.context = ctx_;
        task.outSlot = out_;
        task.bundle = bundle_;
        task.contextHandle = handle_;
        task.graphCount = meta_.graphCount;
        task.legacy = meta_.legacy;
        task.record = meta_.record;
        task.buffer = buffer_;
        task.requested = requested_;
        task.configured = configured_;
        task.config = config_;
        if (!deferred()) {
            guard_.reset();
            return task.run(start, profile);
        }
        ctx_->deferredInit->initFunction = [task](uint64_t startUs, uint64_t prof) mutable {
            return task.run(startUs, keyHandle<Nyra_ProfileHandle_t>(prof));
        };
        ctx_->deferredInit->armed = true;
        ctx_->deferredInit->finalized = false;
        // The call's own profile holds the load time; the graphs' events come when the task runs.
        nyra_profile::CallProfileScope profiling(nyra_profile::kRecorderInit, reinterpret_cast<uintptr_t>(profile));
        uint64_t now = 0;
        readTimerMicroseconds(&now);
        logStageTime(start, now, "load binary");
        if (profiling.record(100, elapsedMicroseconds(now, start), nyra_profile::kUnitMicroseconds) != 0) {
            apiLog(kApiLogError, " <E> Fail to set profiling event with err\n");
            return NYRA_CONTEXT_ERROR_SET_PROFILE;
        }
        return 0;
    }

private:
    bool deferred() const { return ctx_->deferredInit.has_value(); }

    Status accountDeferredGraph(uint64_t g) {
        LumoContext &ctx = *ctx_;
        uint64_t size = 0;
        const uint8_t *graph = nullptr;
        // A legacy blob has no context record; its engine blobs are looked up in the blob as it stands.
        const Status found = meta_.record != nullptr
                                 ? getEngineBlobDataOffset(*meta_.record, g, &size, &graph, -1)
                                 : getEngineBlobDataOffset(meta_.blob, meta_.blobSize, g, &size, &graph, -1);
        if (found != 0 || graph == nullptr) {
            apiLog(kApiLogError, " <E> Failed to read out graph %u.\n", static_cast<unsigned>(g));
            return NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        }
        const uint32_t cores = requested_[g].value(object::feature::kNumCores);
        if (cores > 1) {
            apiLog(kApiLogError,
                   " <E> Deferred graph init is not supported with multicore graphs. graphId:%d, cores:%d\n",
                   static_cast<int>(g), static_cast<int>(cores));
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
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
            return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
        }
        auto &largest = ctx.largestSpillFill;
        if (spill.total > largest.load()) largest.store(detail::roundUp2MiB(spill.total));
        return 0;
    }

    Bundle &bundle_;
    const NyraContext_Config_t **config_;
    Nyra_ContextHandle_t *out_;
    uint32_t backend_;
    uint32_t device_;
    ContextBlobMetaInfo meta_;
    ContextBlobMetaResult metaResult_;
    std::shared_ptr<NyraLumoBinaryBuffer> buffer_;
    std::vector<LumoFeatureRecord> requested_, configured_;
    uint32_t handle_ = 0;
    LumoContext *ctx_ = nullptr;
    // Clears the context's create-in-progress mark when the creation ends, unless a step released it first.
    std::shared_ptr<LumoContext> guard_;
};

} // namespace

Status contextCreateFromBinary(Bundle &bundle, Nyra_BackendHandle_t backendHandle, Nyra_DeviceHandle_t deviceHandle,
                               const NyraContext_Config_t **config, const void *binary, uint64_t binarySize,
                               Nyra_ContextHandle_t *out, Nyra_ProfileHandle_t profile) {
    if (out == nullptr) {
        apiLog(kApiLogError, " <E> NULL context handle.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t backend = handleKey(backendHandle);
    const uint32_t device = handleKey(deviceHandle);
    ScopedTaskManager<BackendLifecycleManager> scope(*bundle.backends, backend);
    if (scope.status() != 0) return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    uint64_t start = 0;
    readTimerMicroseconds(&start);
    if (const Status s = checkBinaryArguments(binary, binarySize); s != 0) return s;

    BinaryCreation creation(bundle, config, out, backend, device);
    using Step = Status (BinaryCreation::*)();
    static constexpr Step kSteps[] = {&BinaryCreation::readFeatures, &BinaryCreation::addContext,
                                      &BinaryCreation::readEncryption, &BinaryCreation::configure,
                                      &BinaryCreation::bindToDevice};
    if (const Status s = creation.readMetaInfo(binary, binarySize); s != 0) return s;
    for (const Step step : kSteps)
        if (const Status s = (creation.*step)(); s != 0) return s;
    creation.addSharedWeights();
    if (const Status s = creation.accountDeferredGraphs(); s != 0) return s;
    return creation.startRestore(start, profile);
}

} // namespace nyra::lumo::pipeline
