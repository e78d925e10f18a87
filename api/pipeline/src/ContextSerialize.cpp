// A context as a context binary: its size, and the binary itself (container header, binary information and
// context blob). The engine of this build serializes no graph, so only contexts without graphs get this far.

#include <cstdlib>
#include <cstring>
#include <exception>

#include "ContextInternal.h"
#include "log/ApiLog.h"
#include "nyra/context/BinaryInfoConversion.h"
#include "nyra/context/ContextBlob.h"
#include "nyra/context/Serializer.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/pipeline/Pipeline.h"

namespace nyra::lumo::pipeline {

using object::LumoContext;
using object::LumoGraph;
namespace gs = object::graph_setting;
namespace cs = object::context_setting;
using ull = unsigned long long;

namespace {

constexpr uint32_t kBackendId = 6;
constexpr Nyra_Version_t kCoreApiVersion{2, 27, 0};
constexpr Nyra_Version_t kBackendApiVersion{5, 36, 0};

char *copyText(const char *s) {
    const size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(std::malloc(n));
    if (p != nullptr) std::memcpy(p, s, n);
    return p;
}

// The common head of both record versions.
template <typename B> Status fillCommon(RouterPort &, B &b) {
    b.backendId = kBackendId;
    b.buildId = copyText(nyra::lumo::buildId());
    b.reservedString = copyText("");
    if (b.buildId == nullptr || b.reservedString == nullptr) return NYRA_COMMON_ERROR_MEM_ALLOC;
    b.coreApiVersion = kCoreApiVersion;
    b.backendApiVersion = kBackendApiVersion;
    ContextBlobVersion v{};
    const Status vs = RouterKestrel::getContextBlobVersion(&v, nullptr);
    if (vs != 0) {
        apiLog(kApiLogError, " <E> Failed to populate NYRA_LUMO_CONTEXT_BLOB_VERSION\n");
        return vs;
    }
    b.contextBlobVersion = {v.major, v.minor, v.patch};
    return 0;
}

// One (zeroed) graph-info entry per graph of the context; never null, so that an empty list reads as a list.
template <typename B> Status fillGraphs(B &b, size_t count) {
    b.graphs = static_cast<NyraSystemContext_GraphInfo_t *>(
        std::calloc(count == 0 ? 1 : count, sizeof(NyraSystemContext_GraphInfo_t)));
    if (b.graphs == nullptr) {
        apiLog(kApiLogError, " <E> Get graphs from context failed.\n");
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    b.numGraphs = static_cast<uint32_t>(count);
    return 0;
}

} // namespace

Status getContextMetadata(Bundle &bundle, LumoContext &ctx, NyraSystemContext_BinaryInfo_t *info) {
    bool found = false;
    DeviceRecord *device = bundle.devices->findDevice(ctx.getDeviceHandle(), found);
    if (!found || device == nullptr) {
        apiLog(kApiLogError, " <E> Failed to find device %p from registry\n", keyHandle<void *>(ctx.getDeviceHandle()));
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    if (info == nullptr) {
        apiLog(kApiLogError, " <E> Invalid context binary info handle for adding context graphs.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    auto &v3 = info->contextBinaryInfoV3;
    v3.metadataValue = device->settings.getUint32(device_setting::kSocModel);
    if (v3.metadata == nullptr) {
        v3.metadata = std::calloc(1, 8);
        if (v3.metadata == nullptr) return NYRA_COMMON_ERROR_MEM_ALLOC;
        v3.metadataSize = 8;
    }
    const uint32_t words[2] = {1, device->settings.getUint32(device_setting::kArch)};
    std::memcpy(v3.metadata, words, sizeof(words));
    return 0;
}

Status contextToBinary(Bundle &bundle, LumoContext &ctx, uint8_t *buffer, uint64_t *size, bool write) {
    const std::set<uint32_t> handles = ctx.getGraphHandles();
    if (!handles.empty()) apiLog(kApiLogVerbose, " <V> RouterKestrel isPrepareLoaded\n");
    bool found = false;
    DeviceRecord *device = bundle.devices->findDevice(ctx.getDeviceHandle(), found);
    if (!found || device == nullptr) {
        apiLog(kApiLogError, " <E> Failed to find device from context\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    const uint32_t arch = device->settings.getUint32(device_setting::kArch);
    const bool weightSharing = ctx.settings.getBool(cs::kWeightSharing);
    if (weightSharing && !RouterKestrel::isArchNot68or69(arch)) {
        apiLog(kApiLogError, " <E> Weight Sharing is not supported on v%d target\n", static_cast<int>(arch));
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    std::vector<uint64_t> sizes;
    for (uint32_t h : handles) {
        LumoGraph *graph = detail::graphRegistry(bundle).lookup(h).first;
        if (graph == nullptr) {
            apiLog(kApiLogError, " <E> Failed to find graph %llu from registry\n", static_cast<ull>(h));
            return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
        }
        if (graph->isInvalid()) {
            apiLog(kApiLogError, " <E> graph is invalid\n");
            return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
        }
        if (!graph->settings.getBool(gs::kFinalized)) {
            apiLog(kApiLogError, " <E> Graph %s was not finalized. Cannot create binary\n", graph->name.c_str());
            return NYRA_CONTEXT_ERROR_NOT_FINALIZED;
        }
        if (graph->settings.getBool(gs::kBuiltThroughRecorder)) {
            apiLog(kApiLogError, " <E> Api recorder does not support get context binary\n");
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
        const uint64_t env = bundle.graphEnvs->getEnv(graph->settings.getUint32(gs::kEnvId));
        const Status s = bundle.router->getSerializedGraphSize(*graph, sizes, env);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Failed to get graph size for %s\n", graph->name.c_str());
            return s;
        }
    }
    if (weightSharing) RouterKestrel::weightSharingUnavailable();
    ContextBlob blob;
    uint64_t total = 0;
    Status s = calculateContextBlobSize(blob, 0, ctx.getPriority(), {}, {}, ctx.getSlot18(), &total);
    if (s != 0) {
        apiLog(kApiLogError, write ? " <E> Context binary write failed\n"
                                   : " <E> Context binary size calculation failed in contextToBinary\n");
        return s;
    }
    if (!write) {
        *size = total;
        return 0;
    }
    if (total > *size) {
        apiLog(kApiLogError, " <E> Allocated buffer is not enough to contain serialized context blob\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    return serializeContextBlob(blob, buffer, *size);
}

Status writeContextBlob(Bundle &bundle, LumoContext &ctx, uint8_t *blob, uint64_t blobSize) {
    if (blob == nullptr || blobSize == 0) {
        apiLog(kApiLogError, " <E> Invalid binary buffer pointer.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    uint64_t capacity = blobSize;
    if (contextToBinary(bundle, ctx, blob, &capacity, true) != 0) {
        apiLog(kApiLogError, " <E> Context binary serialization failed\n");
        return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
    }
    return 0;
}

Status contextGetBinaryInfo(Bundle &bundle, LumoContext &ctx, NyraSystemContext_BinaryInfo_t *info, uint64_t blobSize,
                            const std::vector<LumoGraph *> *updatedGraphs, uint32_t version) {
    if (info == nullptr) {
        apiLog(kApiLogError, " <E> Invalid context binary info handle.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (version != 1 && version != 3) {
        apiLog(kApiLogError, " <E> Invalid context binary info version settings passed.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    info->version = static_cast<NyraSystemContext_BinaryInfoVersion_t>(version);
    Status s = version == 1 ? fillCommon(*bundle.router, info->contextBinaryInfoV1)
                            : fillCommon(*bundle.router, info->contextBinaryInfoV3);
    if (s != 0) return s;
    if (version == 1) {
        info->contextBinaryInfoV1.hwInfoBlob = nullptr;
        info->contextBinaryInfoV1.hwInfoBlobSize = 0;
    } else {
        const NyraDevice_PlatformInfo_t *platform = bundle.router->platformInfo();
        if (platform == nullptr) {
            apiLog(kApiLogError, " <E> getPlatformInfo API failed\n");
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
        auto *copy = static_cast<NyraDevice_PlatformInfo_t *>(std::calloc(1, sizeof(NyraDevice_PlatformInfo_t)));
        if (copy == nullptr || !deepCopyPlatformInfo(copy, platform)) {
            std::free(copy);
            apiLog(kApiLogError, " <E> deepCopyPlatformInfo failed\n");
            throw std::runtime_error("deepCopyPlatformInfo failed");
        }
        info->contextBinaryInfoV3.platformInfo = copy;
        info->contextBinaryInfoV3.metadata = nullptr;
        info->contextBinaryInfoV3.metadataSize = 0;
        info->contextBinaryInfoV3.metadataValue = 0;
        s = getContextMetadata(bundle, ctx, info);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Get context metadata from context failed.\n");
            return s;
        }
    }
    if (blobSize != 0) {
        // Only the binary-section operations pass a size, with the graphs whose tensors they updated; this
        // build has none of those.
        if (version == 1)
            info->contextBinaryInfoV1.contextBlobSize = blobSize;
        else
            info->contextBinaryInfoV3.contextBlobSize = blobSize;
        (void)updatedGraphs;
        return 0;
    }
    uint64_t size = 0;
    s = contextToBinary(bundle, ctx, nullptr, &size, false);
    if (s != 0) {
        apiLog(kApiLogError, " <E> Context binary size calculation failed\n");
        return s;
    }
    const size_t graphs = ctx.getGraphCount();
    if (version == 1) {
        info->contextBinaryInfoV1.contextBlobSize = size;
        return fillGraphs(info->contextBinaryInfoV1, graphs);
    }
    info->contextBinaryInfoV3.contextBlobSize = size;
    return fillGraphs(info->contextBinaryInfoV3, graphs);
}

void freeContextBinaryInfo(NyraSystemContext_BinaryInfo_t *info) {
    if (info != nullptr) freeBinaryInfo(info);
}

Status getSerializedBinary(Bundle &bundle, uint32_t, LumoContext &ctx, void *buffer, uint64_t bufferSize,
                           uint64_t *size, bool write) {
    NyraSystemContext_BinaryInfo_t info{};
    info.version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED;
    std::unique_ptr<uint8_t[]> blob;
    struct Release {
        NyraSystemContext_BinaryInfo_t &info;
        ~Release() { freeContextBinaryInfo(&info); }
    } release{info};
    try {
        Serializer serializer;
        uint32_t version = 0;
        {
            std::lock_guard lock(bundle.backends->mutex());
            BackendRecord *record = bundle.backends->records().get(ctx.getBackendHandle());
            version = record == nullptr ? 0 : record->binaryInfoVersion;
        }
        if (version != 1 && version != 3) {
            apiLog(kApiLogError, " <E> Invalid context binary info version settings passed.\n");
            return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
        }
        Status s = contextGetBinaryInfo(bundle, ctx, &info, 0, nullptr, version);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Get context binary info failed\n");
            return s;
        }
        const uint64_t blobSize =
            version == 1 ? info.contextBinaryInfoV1.contextBlobSize : info.contextBinaryInfoV3.contextBlobSize;
        s = RouterKestrel::allocateContextBlob(blob, blobSize);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Failed to alloc context blob.\n");
            return s;
        }
        if (blobSize == 0) return s;
        if (write) {
            s = writeContextBlob(bundle, ctx, blob.get(), blobSize);
            if (s != 0) {
                apiLog(kApiLogError, " <E> Get context blob failed.\n");
                return s;
            }
        }
        if (version == 3 && info.contextBinaryInfoV3.graphs == nullptr)
            apiLog(kApiLogError, " <E> invalid context graph info.\n");
        s = serializer.setBinaryInfo(&info);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Serializer failed to set context binary info.\n");
            return s;
        }
        s = RouterKestrel::setContextBlob(serializer, blob.get(), blobSize);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Failed to set context blob.\n");
            return s;
        }
        uint64_t total = 0;
        s = serializer.buildBinaryInfo(&total);
        if (s != 0) {
            apiLog(kApiLogError, " <E> Context binary size calculation failed in getSerializedBinary\n");
            return s;
        }
        const char v = apiLogLevelLetter(kApiLogVerbose);
        apiLog(kApiLogVerbose, " <%c> Serialized context binary information.\n", v);
        apiLog(kApiLogVerbose, " <%c> LUMO context blob size: %lu, total context bin size: %lu\n", v,
               static_cast<unsigned long>(blobSize), static_cast<unsigned long>(total));
        if (!write) {
            apiLog(kApiLogVerbose, " <%c> Determining serialization size.\n", v);
            *size = total;
            return 0;
        }
        apiLog(kApiLogVerbose, " <%c> Creating serialization.\n", v);
        if (total > bufferSize) {
            apiLog(kApiLogError,
                   " <E> Context binary buffer size provided is insufficient.\nPlease allocate larger memory. Please "
                   "use NyraContext_getBinarySize to get accurate size needed\n");
            return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
        }
        uint64_t written = 0;
        s = serializer.writeContextBinary(buffer, bufferSize, &written);
        if (s != 0) {
            apiLog(kApiLogError, " <E> NyraContext_getBinary context info serialization failed.\n");
            return s;
        }
        *size = written;
        if (written != bufferSize) {
            apiLog(kApiLogError, " <E> Context was changed from when binary size was obtained.\n");
            return NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
        }
        return 0;
    } catch (const std::exception &e) {
        apiLog(kApiLogError, " <E> Exception in getContextBinarySize %s\n", e.what());
        return NYRA_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED;
    }
}

Status contextGetBinarySize(Bundle &bundle, Nyra_ContextHandle_t context, uint64_t *size) {
    const uint32_t handle = detail::ctxKey(context);
    detail::ContextCall call(bundle, handle);
    if (call.status != 0) return call.status;
    LumoContext *ctx = call.ctx;
    if (size == nullptr) {
        apiLog(kApiLogError, " <E> NULL binary buffer size pointer.\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (ctx->settings.getBool(cs::kCreatedFromBinary)) {
        apiLog(kApiLogError, " <E> Querying binary size after de-serializing binary is illegal.\n");
        return NYRA_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    }
    const Status s = getSerializedBinary(bundle, handle, *ctx, nullptr, 0, size, false);
    if (s != 0) apiLog(kApiLogError, " <E> Failed to get serialized binary\n");
    return s;
}

Status contextGetBinary(Bundle &bundle, Nyra_ContextHandle_t context, void *buffer, uint64_t bufferSize,
                        uint64_t *writtenSize) {
    const uint32_t handle = detail::ctxKey(context);
    detail::ContextCall call(bundle, handle);
    if (call.status != 0) return call.status;
    LumoContext *ctx = call.ctx;
    if (buffer == nullptr || bufferSize == 0 || writtenSize == nullptr) {
        apiLog(kApiLogError, " <E> Invalid argument(s) to get binary\n");
        return NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
    }
    if (ctx->settings.getBool(cs::kCreatedFromBinary)) {
        apiLog(kApiLogError, " <E> Attempting to create context binary from a de-serialized context is illegal.\n");
        return NYRA_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    }
    const Status s = getSerializedBinary(bundle, handle, *ctx, buffer, bufferSize, writtenSize, true);
    if (s != 0) apiLog(kApiLogError, " <E> Failed to get serialized binary\n");
    return s;
}

} // namespace nyra::lumo::pipeline
