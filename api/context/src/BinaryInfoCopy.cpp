// Deep copies and release of the binary-information structures. All their memory comes from the C allocator.

#include <cstdlib>
#include <cstring>

#include "nyra/context/BinaryInfoConversion.h"
#include "nyra/foundation/BoundedCopy.h"

namespace nyra {

namespace {

// The zero fill matters: entries a failed copy never reached hold null pointers, so the release
// functions can walk the full count.
template <class T> T *allocArray(uint64_t count) {
    return static_cast<T *>(std::calloc(count, sizeof(T)));
}

// Returns false only when memory runs out, and *out is null in that case too.
template <class T> bool duplicateArray(const T *src, uint64_t count, T **out) {
    *out = nullptr;
    // A null or empty source is a success with a null result. Callers copy the count separately,
    // so in a copy a nonzero count can stand beside a null array.
    if (src == nullptr || count == 0) return true;
    *out = static_cast<T *>(std::malloc(count * sizeof(T)));
    if (*out == nullptr) return false;
    boundedMemcpy(*out, count * sizeof(T), src, count * sizeof(T));
    return true;
}

bool duplicateBytes(const void *src, uint64_t size, void **out) {
    return duplicateArray(static_cast<const uint8_t *>(src), size, reinterpret_cast<uint8_t **>(out));
}

bool duplicateString(const char *src, const char **out) {
    *out = nullptr;
    // Null is a valid absent string and has to be caught before strlen.
    if (src == nullptr) return true;
    *out = strndupBounded(src, std::strlen(src));
    return *out != nullptr;
}

// Takes the pointer by reference and clears it, so releasing the same field twice does no harm.
void freeString(const char *&s) {
    std::free(const_cast<char *>(s));
    s = nullptr;
}

template <class T> void freeArray(T *&p) {
    std::free(p);
    p = nullptr;
}

bool copyQuantization(const Nyra_QuantizeParams_t &src, Nyra_QuantizeParams_t &dst) {
    // The encoding is stored before its arrays are copied because freeTensorContents uses it to
    // decide which arrays to free.
    dst.encodingDefinition = src.encodingDefinition;
    dst.quantizationEncoding = src.quantizationEncoding;
    switch (src.quantizationEncoding) {
    case NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET:
        dst.scaleOffsetEncoding = src.scaleOffsetEncoding;
        return true;
    case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
        const auto &a = src.axisScaleOffsetEncoding;
        // This assignment also brings in the source's pointer. duplicateArray overwrites it at
        // once, even when it fails, so the copy never ends up owning the source's array.
        dst.axisScaleOffsetEncoding = a;
        return duplicateArray(a.scaleOffsets, a.numScaleOffsets, &dst.axisScaleOffsetEncoding.scaleOffsets);
    }
    case NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET:
        dst.bwScaleOffsetEncoding = src.bwScaleOffsetEncoding;
        return true;
    case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
        const auto &w = src.bwAxisScaleOffsetEncoding;
        auto &out = dst.bwAxisScaleOffsetEncoding;
        out = w;
        // Both pointers are cleared first: if copying the scales fails, the offsets are not
        // attempted, and a leftover source pointer would be freed together with the copy.
        out.scales = nullptr;
        out.offsets = nullptr;
        return duplicateArray(w.scales, w.numElements, &out.scales) &&
               duplicateArray(w.offsets, w.numElements, &out.offsets);
    }
    default:
        // An encoding outside the four above is not an error; the copy is marked undefined and
        // carries no encoding body.
        dst.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
        return true;
    }
}

// Returns false only when an allocation fails. What was copied until then stays in dst, for the
// caller to release through freeTensorContents.
bool copyTensor(const Nyra_Tensor_t &src, Nyra_Tensor_t &dst) {
    std::memset(&dst, 0, sizeof(dst));
    dst.version = src.version;
    // The body of an unknown version is not known: it stays empty, and writing the record leaves it out.
    if (src.version != NYRA_TENSOR_VERSION_1 && src.version != NYRA_TENSOR_VERSION_2) return true;
    // Both versions are read through the version 1 view and written through the version 2 view,
    // which relies on the two layouts starting with the same fields. Only the fields that version
    // 2 adds wait for the branch below.
    const Nyra_TensorV1_t &s = src.v1;
    Nyra_TensorV2_t &d = dst.v2;
    d.id = s.id;
    d.type = s.type;
    std::memcpy(&d.dataFormat, &s.dataFormat, sizeof d.dataFormat); // any code, named or not
    d.dataType = s.dataType;
    d.rank = s.rank;
    d.memType = s.memType;
    if (!duplicateString(s.name, &d.name)) return false;
    if (!copyQuantization(s.quantizeParams, d.quantizeParams)) return false;
    if (!duplicateArray(s.dimensions, s.rank, &d.dimensions)) return false;
    // Raw data is duplicated and then belongs to the copy, while a memory handle is copied as a
    // plain value. For other memory types both stay zero from the memset.
    if (s.memType == NYRA_TENSORMEMTYPE_RAW) {
        d.clientBuf.dataSize = s.clientBuf.dataSize;
        if (!duplicateBytes(s.clientBuf.data, s.clientBuf.dataSize, &d.clientBuf.data)) return false;
    } else if (s.memType == NYRA_TENSORMEMTYPE_MEMHANDLE) {
        d.memHandle = s.memHandle;
    }
    if (src.version == NYRA_TENSOR_VERSION_2) {
        const Nyra_TensorV2_t &s2 = src.v2;
        if (s2.rank != 0 && !duplicateArray(s2.isDynamicDimensions, s2.rank, &d.isDynamicDimensions)) return false;
        d.sparseParams.type = s2.sparseParams.type;
        // The hybrid COO parameters are taken over only for that layout; for other layouts they
        // stay zero.
        if (s2.sparseParams.type == NYRA_SPARSE_LAYOUT_HYBRID_COO) d.sparseParams.hybridCoo = s2.sparseParams.hybridCoo;
        // The copy has 0 here whatever the source holds.
        d.reservedFlag = 0;
    }
    return true;
}

bool copyTensors(const Nyra_Tensor_t *src, uint32_t count, Nyra_Tensor_t **out) {
    *out = nullptr;
    if (src == nullptr || count == 0) return true;
    *out = allocArray<Nyra_Tensor_t>(count);
    if (*out == nullptr) return false;
    bool ok = true;
    // Stops at the first failure. The array is already stored in *out, so the caller can release
    // the finished tensors along with the zeroed rest.
    for (uint32_t i = 0; i < count && ok; ++i)
        ok = copyTensor(src[i], (*out)[i]);
    return ok;
}

// The counts go in before the arrays, since freeTensorArray needs them to release a graph that was
// copied only in part. The template serves all three graph versions, whose structures share these
// field names.
template <class G> bool copyGraphV1(const G &s, G &d) {
    d.numGraphInputs = s.numGraphInputs;
    d.numGraphOutputs = s.numGraphOutputs;
    return duplicateString(s.graphName, &d.graphName) && copyTensors(s.graphInputs, s.numGraphInputs, &d.graphInputs) &&
           copyTensors(s.graphOutputs, s.numGraphOutputs, &d.graphOutputs);
}

template <class G> bool copyGraphV2(const G &s, G &d) {
    d.numUpdateableTensors = s.numUpdateableTensors;
    return copyGraphV1(s, d) && copyTensors(s.updateableTensors, s.numUpdateableTensors, &d.updateableTensors);
}

// false for an unknown version, whose entry keeps only its version word.
bool copyGraph(const NyraSystemContext_GraphInfo_t &s, NyraSystemContext_GraphInfo_t &d, bool *allocOk) {
    // With the body zeroed and the version set first, freeGraph can handle the entry at whatever
    // point the copy stops.
    std::memset(&d, 0, sizeof(d));
    d.version = s.version;
    switch (s.version) {
    case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1:
        *allocOk = copyGraphV1(s.graphInfoV1, d.graphInfoV1);
        return true;
    case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_2:
        *allocOk = copyGraphV2(s.graphInfoV2, d.graphInfoV2);
        return true;
    case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3:
        d.graphInfoV3.graphInfoBlobSize = s.graphInfoV3.graphInfoBlobSize;
        *allocOk =
            copyGraphV2(s.graphInfoV3, d.graphInfoV3) &&
            duplicateBytes(s.graphInfoV3.graphInfoBlob, s.graphInfoV3.graphInfoBlobSize, &d.graphInfoV3.graphInfoBlob);
        return true;
    default:
        *allocOk = true;
        return false;
    }
}

// Every description is copied even after one of an unknown version; that one makes the copy fail.
bool copyGraphs(const NyraSystemContext_GraphInfo_t *src, uint32_t count, NyraSystemContext_GraphInfo_t **out) {
    *out = nullptr;
    if (src == nullptr || count == 0) return true;
    *out = allocArray<NyraSystemContext_GraphInfo_t>(count);
    if (*out == nullptr) return false;
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        // Two failures are kept apart: an unknown version only clears ok, while a failed
        // allocation ends the loop. With three graphs of which the second is unknown, the third is
        // still copied and the result is false.
        bool allocOk = true;
        if (!copyGraph(src[i], (*out)[i], &allocOk)) ok = false;
        if (!allocOk) return false;
    }
    return ok;
}

// Copies the fields that all three versions of the binary information share. Counts are set before
// the arrays, so freeCommon can release a copy that stopped halfway.
template <class B> bool copyCommon(const B &s, B &d) {
    d.backendId = s.backendId;
    d.coreApiVersion = s.coreApiVersion;
    d.backendApiVersion = s.backendApiVersion;
    d.contextBlobVersion = s.contextBlobVersion;
    d.contextBlobSize = s.contextBlobSize;
    d.numContextTensors = s.numContextTensors;
    d.numGraphs = s.numGraphs;
    return duplicateString(s.buildId, &d.buildId) && duplicateString(s.reservedString, &d.reservedString) &&
           copyTensors(s.contextTensors, s.numContextTensors, &d.contextTensors) &&
           copyGraphs(s.graphs, s.numGraphs, &d.graphs);
}

template <class B> bool copyV1Extras(const B &s, B &d) {
    d.reservedVersion = s.reservedVersion;
    d.hwInfoBlobSize = s.hwInfoBlobSize;
    return duplicateBytes(s.hwInfoBlob, s.hwInfoBlobSize, &d.hwInfoBlob);
}

bool copyPlatformPointer(const NyraDevice_PlatformInfo_t *src, NyraDevice_PlatformInfo_t **out) {
    *out = nullptr;
    if (src == nullptr) return true;
    // Unlike an unknown tensor version, an unknown platform version makes the whole copy fail.
    if (src->version != NYRA_DEVICE_PLATFORM_INFO_VERSION_1) return false;
    *out = allocArray<NyraDevice_PlatformInfo_t>(1);
    // If the deep copy fails, the structure stays allocated in *out but zeroed; freePlatformInfo
    // releases it when deepCopyBinaryInfo cleans up.
    return *out != nullptr && deepCopyPlatformInfo(*out, src);
}

template <class G> void freeGraphV1(G &g) {
    freeString(g.graphName);
    freeTensorArray(g.graphInputs, g.numGraphInputs);
    freeTensorArray(g.graphOutputs, g.numGraphOutputs);
}

template <class G> void freeGraphV2(G &g) {
    freeGraphV1(g);
    freeTensorArray(g.updateableTensors, g.numUpdateableTensors);
}

void freeGraph(NyraSystemContext_GraphInfo_t &g) {
    switch (g.version) {
    case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1:
        freeGraphV1(g.graphInfoV1);
        break;
    case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_2:
        freeGraphV2(g.graphInfoV2);
        break;
    case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3:
        freeGraphV2(g.graphInfoV3);
        freeArray(g.graphInfoV3.graphInfoBlob);
        break;
    // An entry of unknown version holds only its version word, so there is nothing to release.
    default:
        break;
    }
}

template <class B> void freeCommon(B &b) {
    freeString(b.buildId);
    freeString(b.reservedString);
    freeTensorArray(b.contextTensors, b.numContextTensors);
    // The graphs' own memory has to go before the array that holds their pointers.
    if (b.graphs != nullptr)
        for (uint32_t i = 0; i < b.numGraphs; ++i)
            freeGraph(b.graphs[i]);
    freeArray(b.graphs);
}

} // namespace

// Releases what the tensor owns but not the tensor itself, which is normally an element of an
// array. The version 1 view reaches the fields that both versions share.
void freeTensorContents(Nyra_Tensor_t &tensor) {
    Nyra_TensorV1_t &v = tensor.v1;
    freeString(v.name);
    freeArray(v.dimensions);
    Nyra_QuantizeParams_t &q = v.quantizeParams;
    if (q.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
        freeArray(q.axisScaleOffsetEncoding.scaleOffsets);
    } else if (q.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) {
        freeArray(q.bwAxisScaleOffsetEncoding.scales);
        freeArray(q.bwAxisScaleOffsetEncoding.offsets);
    }
    // Only raw tensors own a client buffer. A memory handle was copied as a value and is left
    // alone.
    if (v.memType == NYRA_TENSORMEMTYPE_RAW) freeArray(v.clientBuf.data);
    if (tensor.version == NYRA_TENSOR_VERSION_2) freeArray(tensor.v2.isDynamicDimensions);
}

// A null array is accepted with any count, and the caller's pointer is null afterwards.
void freeTensorArray(Nyra_Tensor_t *&tensors, uint32_t count) {
    if (tensors != nullptr)
        for (uint32_t i = 0; i < count; ++i)
            freeTensorContents(tensors[i]);
    freeArray(tensors);
}

// Works from the inside out: each device's cores, then the device array, then the structure, which
// must itself come from the C allocator.
void freePlatformInfo(NyraDevice_PlatformInfo_t *&platformInfo) {
    if (platformInfo == nullptr) return;
    auto &v = platformInfo->v1;
    if (v.hwDevices != nullptr)
        for (uint32_t i = 0; i < v.numHwDevices; ++i)
            freeArray(v.hwDevices[i].v1.cores);
    freeArray(v.hwDevices);
    freeArray(platformInfo);
}

namespace {

// Leaves a partial copy behind when it returns false; deepCopyPlatformInfo releases it. dst must
// be zeroed beforehand.
bool copyPlatformBody(NyraDevice_PlatformInfo_t *dst, const NyraDevice_PlatformInfo_t *src) {
    dst->version = src->version;
    const auto &s = src->v1;
    auto &d = dst->v1;
    // A count needs its array and an array its count.
    if ((s.numHwDevices == 0) != (s.hwDevices == nullptr)) return false;
    d.hwDevices = allocArray<NyraDevice_HardwareDeviceInfo_t>(s.numHwDevices);
    if (d.hwDevices == nullptr) return false;
    // Set only once the array exists, so the cleanup loop never counts devices that have no
    // storage.
    d.numHwDevices = s.numHwDevices;
    for (uint32_t i = 0; i < s.numHwDevices; ++i) {
        const auto &sd = s.hwDevices[i];
        auto &dd = d.hwDevices[i];
        if (sd.version != NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1) return false;
        dd.version = sd.version;
        dd.v1.deviceId = sd.v1.deviceId;
        dd.v1.deviceType = sd.v1.deviceType;
        if ((sd.v1.numCores == 0) != (sd.v1.cores == nullptr)) return false;
        // A device without cores is valid; its copy keeps the zero count and null pointer from the
        // allocation.
        if (sd.v1.numCores == 0) continue;
        dd.v1.cores = allocArray<NyraDevice_CoreInfo_t>(sd.v1.numCores);
        if (dd.v1.cores == nullptr) return false;
        dd.v1.numCores = sd.v1.numCores;
        for (uint32_t c = 0; c < sd.v1.numCores; ++c) {
            const auto &sc = sd.v1.cores[c];
            // One core or device of another version rejects the whole platform description, rather
            // than being skipped.
            if (sc.version != NYRA_DEVICE_CORE_INFO_VERSION_1) return false;
            dd.v1.cores[c].version = sc.version;
            dd.v1.cores[c].v1.coreId = sc.v1.coreId;
            dd.v1.cores[c].v1.coreType = sc.v1.coreType;
        }
    }
    return true;
}

} // namespace

// Fills a structure the caller provides. On failure the inner arrays are released and dst is all
// zero, but dst itself is not freed, so it need not come from the heap.
bool deepCopyPlatformInfo(NyraDevice_PlatformInfo_t *dst, const NyraDevice_PlatformInfo_t *src) {
    if (dst == nullptr || src == nullptr) return false;
    std::memset(dst, 0, sizeof(*dst));
    if (copyPlatformBody(dst, src)) return true;
    auto &d = dst->v1;
    if (d.hwDevices != nullptr)
        for (uint32_t i = 0; i < d.numHwDevices; ++i)
            freeArray(d.hwDevices[i].v1.cores);
    freeArray(d.hwDevices);
    std::memset(dst, 0, sizeof(*dst));
    return false;
}

// Everything dst held before is overwritten without being released, so it must not own memory on
// entry, and it must not be the same object as src.
bool deepCopyBinaryInfo(NyraSystemContext_BinaryInfo_t *dst, const NyraSystemContext_BinaryInfo_t *src) {
    if (dst == nullptr || src == nullptr) return false;
    std::memset(dst, 0, sizeof(*dst));
    dst->version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED;
    bool ok = false;
    switch (src->version) {
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1:
        // Set before copying starts, because freeBinaryInfo picks the body to release by this
        // word.
        dst->version = src->version;
        ok = copyCommon(src->contextBinaryInfoV1, dst->contextBinaryInfoV1) &&
             copyV1Extras(src->contextBinaryInfoV1, dst->contextBinaryInfoV1);
        break;
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2:
        dst->version = src->version;
        ok = copyCommon(src->contextBinaryInfoV2, dst->contextBinaryInfoV2) &&
             copyV1Extras(src->contextBinaryInfoV2, dst->contextBinaryInfoV2) &&
             copyPlatformPointer(src->contextBinaryInfoV2.platformInfo, &dst->contextBinaryInfoV2.platformInfo);
        break;
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3: {
        dst->version = src->version;
        const auto &s = src->contextBinaryInfoV3;
        auto &d = dst->contextBinaryInfoV3;
        // Version 3 carries metadata where versions 1 and 2 have the hardware blob, so
        // copyV1Extras is not used here.
        d.metadataSize = s.metadataSize;
        d.metadataValue = s.metadataValue;
        ok = copyCommon(s, d) && duplicateBytes(s.metadata, s.metadataSize, &d.metadata) &&
             copyPlatformPointer(s.platformInfo, &d.platformInfo);
        break;
    }
    default:
        return false;
    }
    if (!ok) {
        // Releases whatever the failed copy had reached; fields it did not reach are null from the
        // memset. The caller then sees an empty structure of undefined version and has nothing to
        // free.
        freeBinaryInfo(dst);
        std::memset(dst, 0, sizeof(*dst));
        dst->version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED;
    }
    return ok;
}

// Releases the contents but not info itself. Returns false for null or an unknown version. Version
// and counts keep their values, yet the pointers are cleared, so a second call finds nothing left
// to free.
bool freeBinaryInfo(NyraSystemContext_BinaryInfo_t *info) {
    if (info == nullptr) return false;
    switch (info->version) {
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1:
        freeCommon(info->contextBinaryInfoV1);
        freeArray(info->contextBinaryInfoV1.hwInfoBlob);
        return true;
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2:
        freeCommon(info->contextBinaryInfoV2);
        freeArray(info->contextBinaryInfoV2.hwInfoBlob);
        freePlatformInfo(info->contextBinaryInfoV2.platformInfo);
        return true;
    case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3:
        freeCommon(info->contextBinaryInfoV3);
        freePlatformInfo(info->contextBinaryInfoV3.platformInfo);
        freeArray(info->contextBinaryInfoV3.metadata);
        return true;
    default:
        return false;
    }
}

} // namespace nyra
