// Binary-information record to the C structures. Every allocation is hung into the output at once, so that a
// failure anywhere is cleaned up by releasing the whole output.

#include <cstdlib>
#include <cstring>

#include "nyra/context/BinaryInfoConversion.h"
#include "nyra/foundation/BoundedCopy.h"

namespace nyra {

namespace fb = flatbuffers;
using namespace binfo;

namespace {

using TensorList = fb::Vector<fb::Offset<TensorInfo>>;

// The data format is passed on as the record holds it, named or not; a cast would be undefined for a code
// outside the enum's range, so the code's bits are stored.
template <class E> void storeCode(E &field, uint32_t code) {
    // With equal sizes, the copy neither runs past the field nor leaves part of it unset.
    static_assert(sizeof(E) == sizeof(code));
    std::memcpy(&field, &code, sizeof code);
}

// Zeroed memory matters: entries not yet filled hold null pointers when a half-built array is
// released. Callers deal with a count of 0 themselves, since calloc may then return null, which
// they would take for lack of memory.
template <class T> T *allocArray(uint32_t count) {
    return static_cast<T *>(std::calloc(count, sizeof(T)));
}

// An absent string is a success with a null result; false means that a string was there and could
// not be copied.
bool duplicate(const fb::String *s, const char **out) {
    *out = nullptr;
    if (s == nullptr) return true;
    *out = strndupBounded(s->c_str(), s->size());
    return *out != nullptr;
}

// An absent version leaves the field as it was, which is zero because the whole output is cleared
// at the start.
void copyVersion(const Version *v, Nyra_Version_t *out) {
    if (v != nullptr) *out = Nyra_Version_t{v->major(), v->minor(), v->patch()};
}

// Copies size bytes of a byte vector; a vector shorter than the size fails.
bool copyBytes(const fb::Vector<uint8_t> *vec, uint32_t size, void **out) {
    *out = nullptr;
    if (size == 0) return true;
    // A longer vector is fine and only its first size bytes are taken: for size 16, a vector of 20
    // bytes passes and one of 12 fails.
    if (vec == nullptr || vec->size() < size) return false;
    *out = std::malloc(size);
    if (*out == nullptr) return false;
    boundedMemcpy(*out, size, vec->data(), size);
    return true;
}

// Walks the record from the top down, with one method per nested table. Each method returns false
// at the first problem and leaves its partial results in the output; none of them cleans up,
// because recordToBinaryInfo releases everything at once. Extension bytes of devices and cores go
// into the two maps rather than into the C structures.
class RecordReader {
public:
    RecordReader(DeviceInfoExtensions &dev, CoreInfoExtensions &core, bool shortHeader)
        : dev_(dev), core_(core), shortHeader_(shortHeader) {}

    bool binaryInfo(const BinaryInfo *r, NyraSystemContext_BinaryInfo_t *out) {
        // An absent FlatBuffers scalar reads as its default, so CheckField is needed to tell a
        // stored version from a missing one.
        if (r == nullptr || !asTable(r)->CheckField(BinaryInfo::VT_VERSION) || r->info() == nullptr) return false;
        const uint32_t version = r->version();
        if (version < NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1 || version > NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3)
            return false;
        // The verifier checked the value as the table its type byte names: read it only as that table.
        if (static_cast<uint32_t>(r->info_type()) != version) return false;
        // From here on the version selects both the record table to read and the member of out to
        // fill, so the two cannot drift apart.
        out->version = static_cast<NyraSystemContext_BinaryInfoVersion_t>(version);
        switch (version) {
        case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1: {
            auto &body = out->contextBinaryInfoV1;
            // This version carries no platform info, so the two extension maps stay as the caller
            // passed them.
            return bodyV1(r->info_as_BinaryInfoV1(), body);
        }
        case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2: {
            const BinaryInfoV2 *v2 = r->info_as_BinaryInfoV2();
            if (v2 == nullptr || v2->infoV1() == nullptr) return false;
            auto &body = out->contextBinaryInfoV2;
            // A version 2 record wraps a version 1 table, while the C structure is flat. bodyV1 is
            // a template so that it can fill either C body through the shared field names.
            return bodyV1(v2->infoV1(), body) &&
                   platformInfo(v2->platformInfo_type(), v2->platformInfo_as_PlatformInfoV1(), &body.platformInfo);
        }
        default: {
            const BinaryInfoV3 *v3 = r->info_as_BinaryInfoV3();
            if (v3 == nullptr) return false;
            auto &body = out->contextBinaryInfoV3;
            // Version 3 does not nest the version 1 table; it repeats the common fields itself and
            // has metadata where version 1 has the hardware info blob.
            if (!common(v3, body)) return false;
            body.metadataSize = v3->metadataSize();
            if (!copyBytes(v3->metadata(), body.metadataSize, &body.metadata)) return false;
            body.metadataValue = v3->metadataValue();
            return platformInfo(v3->platformInfo_type(), v3->platformInfo_as_PlatformInfoV1(), &body.platformInfo);
        }
        }
    }

private:
    // Instantiated for the version 1 and version 3 records, so a field used here must have the
    // same name in both record types and in all the C bodies.
    template <class R, class B> bool common(const R *r, B &body) {
        body.backendId = r->backendId();
        if (!duplicate(r->buildId(), &body.buildId)) return false;
        if (!duplicate(r->reservedString(), &body.reservedString)) return false;
        copyVersion(r->coreApiVersion(), &body.coreApiVersion);
        copyVersion(r->backendApiVersion(), &body.backendApiVersion);
        copyVersion(r->contextBlobVersion(), &body.contextBlobVersion);
        // Containers of minor versions 0 and 1 carry only the 32-bit blob size.
        body.contextBlobSize = shortHeader_ ? r->legacyContextBlobSize() : r->contextBlobSize();
        // The count is set before the array exists. If the list is refused, freeBinaryInfo meets a
        // nonzero count beside a null pointer and has to cope with that.
        body.numContextTensors = r->numContextTensors();
        if (!tensors(r->contextTensors(), body.numContextTensors, &body.contextTensors)) return false;
        body.numGraphs = r->numGraphs();
        if (body.numGraphs == 0) return true;
        const auto *vec = r->graphs();
        // The count and the vector must agree exactly: a count of 2 with three graphs is refused.
        // With a count of 0 the vector is not looked at.
        if (vec == nullptr || vec->size() != body.numGraphs) return false;
        body.graphs = allocArray<NyraSystemContext_GraphInfo_t>(body.numGraphs);
        if (body.graphs == nullptr) return false;
        for (uint32_t i = 0; i < body.numGraphs; ++i)
            if (!graph(vec->Get(i), &body.graphs[i])) return false;
        return true;
    }

    template <class B> bool bodyV1(const BinaryInfoV1 *r, B &body) {
        if (r == nullptr || !common(r, body)) return false;
        copyVersion(r->reservedVersion(), &body.reservedVersion);
        body.hwInfoBlobSize = r->hwInfoBlobSize();
        return copyBytes(r->hwInfoBlob(), body.hwInfoBlobSize, &body.hwInfoBlob);
    }

    // The list must hold exactly count tensors (an absent list holds none).
    bool tensors(const TensorList *vec, uint32_t count, Nyra_Tensor_t **out) {
        *out = nullptr;
        const uint32_t length = vec != nullptr ? vec->size() : 0;
        // Stricter than the byte copies above: a list longer than the count fails as well, and so
        // does a non-empty list with a count of 0.
        if (length != count) return false;
        if (count == 0) return true;
        *out = allocArray<Nyra_Tensor_t>(count);
        // The array already hangs in the output here, so a tensor that fails later in the loop
        // leaves nothing to free locally.
        if (*out == nullptr) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!tensor(vec->Get(i), &(*out)[i])) return false;
        return true;
    }

    // The two failures have different effects in tensor(): Invalid drops only the quantization
    // parameters, while NoMemory fails the whole conversion.
    enum class QuantResult { Ok, Invalid, NoMemory };

    // Accepts two record forms: one with only a scaleOffset field, and one with an encoding union.
    // The union wins if both are present.
    static QuantResult quantization(const TensorInfo *r, Nyra_QuantizeParams_t *q) {
        if (r->encoding() == nullptr) {
            const ScaleOffset *old = r->scaleOffset();
            if (old == nullptr) return QuantResult::Invalid;
            q->quantizationEncoding = NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET;
            q->scaleOffsetEncoding = Nyra_ScaleOffset_t{old->scale(), old->offset()};
            return QuantResult::Ok;
        }
        const uint32_t encoding = r->quantizationEncoding();
        // A union whose type byte disagrees with the encoding is refused rather than read as another table.
        if (encoding > NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET ||
            static_cast<uint32_t>(r->encoding_type()) != encoding + 1)
            return QuantResult::Invalid;
        // The union's type byte is now known to be one above the encoding, because FlatBuffers
        // keeps type 0 for an empty union; encoding 2 goes with type 3. The cases below rely on
        // this and use the encoding_as results without a null check.
        q->quantizationEncoding = static_cast<Nyra_QuantizationEncoding_t>(encoding);
        switch (encoding) {
        case NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET: {
            const ScaleOffset *s = r->encoding_as_ScaleOffset();
            q->scaleOffsetEncoding = Nyra_ScaleOffset_t{s->scale(), s->offset()};
            return QuantResult::Ok;
        }
        case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
            const AxisScaleOffset *a = r->encoding_as_AxisScaleOffset();
            auto &out = q->axisScaleOffsetEncoding;
            out.axis = a->axis();
            const uint32_t n = a->numScaleOffsets();
            const auto *pairs = a->scaleOffsets();
            // Checked before anything is stored or allocated, so an Invalid result leaves no array
            // behind.
            if (n != 0 && (pairs == nullptr || pairs->size() < n)) return QuantResult::Invalid;
            out.numScaleOffsets = n;
            if (n == 0) return QuantResult::Ok;
            out.scaleOffsets = allocArray<Nyra_ScaleOffset_t>(n);
            if (out.scaleOffsets == nullptr) return QuantResult::NoMemory;
            for (uint32_t i = 0; i < n; ++i) {
                const ScaleOffset *s = pairs->Get(i);
                // A missing pair keeps the zero scale and offset that allocArray put there.
                if (s != nullptr) out.scaleOffsets[i] = Nyra_ScaleOffset_t{s->scale(), s->offset()};
            }
            return QuantResult::Ok;
        }
        case NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET: {
            const BwScaleOffset *w = r->encoding_as_BwScaleOffset();
            q->bwScaleOffsetEncoding = Nyra_BwScaleOffset_t{w->bitwidth(), w->scale(), w->offset()};
            return QuantResult::Ok;
        }
        default: {
            const BwAxisScaleOffset *w = r->encoding_as_BwAxisScaleOffset();
            auto &out = q->bwAxisScaleOffsetEncoding;
            out.axis = w->axis();
            out.bitwidth = w->bitwidth();
            const uint32_t n = w->numElements();
            const auto *scales = w->scales();
            const auto *offsets = w->offsets();
            // The scales and offsets are parallel arrays and both must cover n: four scales with
            // three offsets are refused for n = 4.
            if (n != 0 && (scales == nullptr || offsets == nullptr || scales->size() < n || offsets->size() < n))
                return QuantResult::Invalid;
            out.numElements = n;
            if (n == 0) return QuantResult::Ok;
            out.scales = allocArray<float>(n);
            out.offsets = allocArray<int32_t>(n);
            // If only one allocation succeeded, it is already in the output and is released with
            // it.
            if (out.scales == nullptr || out.offsets == nullptr) return QuantResult::NoMemory;
            for (uint32_t i = 0; i < n; ++i) {
                out.scales[i] = scales->Get(i);
                out.offsets[i] = offsets->Get(i);
            }
            return QuantResult::Ok;
        }
        }
    }

    // Picks the smallest tensor version that can hold the record, then fills it. The target is
    // cleared before anything can fail, so its pointers are either null or owned.
    static bool tensor(const TensorInfo *r, Nyra_Tensor_t *t) {
        if (r == nullptr) return false;
        const auto *dynamic = r->isDynamicDimensions();
        const bool sparse = r->dataFormat() == NYRA_TENSOR_DATA_FORMAT_SPARSE && r->sparseParams() != nullptr;
        // Version 2 is used only for dynamic dimension flags or sparse parameters. Sparse
        // parameters on a tensor whose format is not sparse are ignored and do not raise the
        // version.
        const bool v2 = (dynamic != nullptr && dynamic->size() != 0) || sparse;
        std::memset(t, 0, sizeof(*t));
        t->version = v2 ? NYRA_TENSOR_VERSION_2 : NYRA_TENSOR_VERSION_1;
        // Written through the larger body; the version-1 fields share their places with it.
        Nyra_TensorV2_t &v = t->v2;
        // Set before the first possible return, so that a plain zero left by the clearing is never
        // taken for a type or an encoding.
        v.type = NYRA_TENSOR_TYPE_UNDEFINED;
        v.dataType = NYRA_DATATYPE_UNDEFINED;
        v.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
        v.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
        v.memType = NYRA_TENSORMEMTYPE_UNDEFINED;
        // Fields used only by version 2 are touched only under this flag, here and below.
        if (v2) v.sparseParams.type = NYRA_SPARSE_LAYOUT_UNDEFINED;

        v.id = r->id();
        if (!duplicate(r->name(), &v.name)) return false;
        v.type = static_cast<Nyra_TensorType_t>(convertTensorTypeCode(r->type()));
        v.dataType = static_cast<Nyra_DataType_t>(convertDataTypeCode(r->dataType()));
        storeCode(v.dataFormat, r->dataFormat());
        v.rank = r->rank();
        if (v.rank != 0) {
            const auto *dims = r->dimensions();
            // Extra dimensions beyond the rank are ignored, while too few fail the tensor.
            if (dims == nullptr || dims->size() < v.rank) return false;
            v.dimensions = allocArray<uint32_t>(v.rank);
            if (v.dimensions == nullptr) return false;
            for (uint32_t i = 0; i < v.rank; ++i)
                v.dimensions[i] = dims->Get(i);
        }
        v.memType = static_cast<Nyra_TensorMemType_t>(convertMemTypeCode(r->memType()));
        if (v2) {
            if (dynamic != nullptr && dynamic->size() != 0) {
                // Consumers read one flag per dimension: fewer flags than the rank are refused.
                if (dynamic->size() < v.rank) return false;
                // The whole flag list is copied, even past the rank: rank 4 with five flags
                // allocates and copies five bytes.
                v.isDynamicDimensions = allocArray<uint8_t>(dynamic->size());
                if (v.isDynamicDimensions == nullptr) return false;
                boundedMemcpy(v.isDynamicDimensions, dynamic->size(), dynamic->data(), dynamic->size());
            }
            if (sparse) {
                const SparseParams *sp = r->sparseParams();
                v.sparseParams.type = static_cast<Nyra_SparseLayoutType_t>(convertSparseLayoutCode(sp->type()));
                // Only this layout has its parameters copied; for any other the type is stored and
                // the rest stays zero.
                if (v.sparseParams.type == NYRA_SPARSE_LAYOUT_HYBRID_COO && sp->hybridCoo() != nullptr) {
                    v.sparseParams.hybridCoo.numSpecifiedElements = sp->hybridCoo()->numSpecifiedElements();
                    // The two names differ: the record's numSecondaryElements supplies
                    // numSparseDimensions.
                    v.sparseParams.hybridCoo.numSparseDimensions = sp->hybridCoo()->numSecondaryElements();
                }
            }
        }
        v.quantizeParams.encodingDefinition =
            static_cast<Nyra_Definition_t>(convertDefinitionCode(r->encodingDefinition()));
        switch (quantization(r, &v.quantizeParams)) {
        case QuantResult::Ok:
            return true;
        case QuantResult::NoMemory:
            return false;
        case QuantResult::Invalid: {
            // The tensor is still taken, without quantization parameters.
            Nyra_QuantizeParams_t &q = v.quantizeParams;
            if (q.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET)
                std::free(q.axisScaleOffsetEncoding.scaleOffsets);
            // Has to follow the free, because the pointer being freed lies inside the structure
            // cleared here. The definition stored just before the switch is reset as well.
            std::memset(&q, 0, sizeof(q));
            q.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
            q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
            return true;
        }
        }
        return false;
    }

    template <class G> bool graphV1(const GraphInfoV1 *r, G &g) {
        if (r == nullptr) return false;
        // An absent or empty name is not an error and leaves graphName null.
        if (r->graphName() != nullptr && r->graphName()->size() != 0 && !duplicate(r->graphName(), &g.graphName))
            return false;
        g.numGraphInputs = r->numGraphInputs();
        g.numGraphOutputs = r->numGraphOutputs();
        // With a count of 0 the list is not looked at, so unlike the context tensors, a non-empty
        // list beside a zero count is accepted.
        if (g.numGraphInputs != 0 && !tensors(r->graphInputs(), g.numGraphInputs, &g.graphInputs)) return false;
        if (g.numGraphOutputs != 0 && !tensors(r->graphOutputs(), g.numGraphOutputs, &g.graphOutputs)) return false;
        return true;
    }

    // The record nests version 1 inside 2 and 2 inside 3, while the C structures are flat. Passing
    // the same g down fills the shared fields of whichever version is being built.
    template <class G> bool graphV2(const GraphInfoV2 *r, G &g) {
        if (r == nullptr || !graphV1(r->graphV1(), g)) return false;
        g.numUpdateableTensors = r->numUpdateableTensors();
        return g.numUpdateableTensors == 0 ||
               tensors(r->updateableTensors(), g.numUpdateableTensors, &g.updateableTensors);
    }

    bool graph(const GraphInfo *r, NyraSystemContext_GraphInfo_t *g) {
        // The same rule as for the whole record: the version must really be stored and must match
        // the union's type byte.
        if (r == nullptr || !asTable(r)->CheckField(GraphInfo::VT_VERSION) || r->info() == nullptr) return false;
        const uint32_t version = r->version();
        if (version < NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1 || version > NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3 ||
            static_cast<uint32_t>(r->info_type()) != version)
            return false;
        g->version = static_cast<NyraSystemContext_GraphInfoVersion_t>(version);
        switch (version) {
        case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1:
            return graphV1(r->info_as_GraphInfoV1(), g->graphInfoV1);
        case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_2:
            return graphV2(r->info_as_GraphInfoV2(), g->graphInfoV2);
        default: {
            const GraphInfoV3 *v3 = r->info_as_GraphInfoV3();
            auto &out = g->graphInfoV3;
            if (v3 == nullptr || !graphV2(v3->graphV2(), out)) return false;
            out.graphInfoBlobSize = v3->graphInfoBlobSize();
            return copyBytes(v3->graphInfoBlob(), out.graphInfoBlobSize, &out.graphInfoBlob);
        }
        }
    }

    bool platformInfo(PlatformInfoUnion type, const PlatformInfoV1 *r, NyraDevice_PlatformInfo_t **out) {
        // Cleared before any return, so the maps describe only this record even when it has no
        // platform info or is refused.
        dev_.clear();
        core_.clear();
        *out = nullptr;
        // No platform info is valid and gives a null pointer; an unknown type, or a known one
        // without its table, fails.
        if (type == PlatformInfoUnion_NONE) return true;
        if (type != PlatformInfoUnion_PlatformInfoV1 || r == nullptr) return false;
        auto *p = allocArray<NyraDevice_PlatformInfo_t>(1);
        if (p == nullptr) return false;
        *out = p;
        p->version = NYRA_DEVICE_PLATFORM_INFO_VERSION_1;
        const auto *devices = r->hwDevices();
        const uint32_t numDevices = devices != nullptr ? devices->size() : 0;
        if (numDevices == 0) return true;
        p->v1.hwDevices = allocArray<NyraDevice_HardwareDeviceInfo_t>(numDevices);
        if (p->v1.hwDevices == nullptr) return false;
        // The count is set only once the array exists, so the two always agree here; the cores
        // below follow the same order.
        p->v1.numHwDevices = numDevices;
        for (uint32_t i = 0; i < numDevices; ++i) {
            const HardwareDeviceInfo *wrapper = devices->Get(i);
            // One device or core of an unknown kind fails the entire conversion instead of being
            // left out.
            if (wrapper == nullptr || wrapper->info_type() != HardwareDeviceInfoUnion_HardwareDeviceInfoV1)
                return false;
            const HardwareDeviceInfoV1 *d = wrapper->info_as_HardwareDeviceInfoV1();
            if (d == nullptr) return false;
            auto &dv = p->v1.hwDevices[i];
            dv.version = NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
            dv.v1.deviceId = d->deviceId();
            dv.v1.deviceType = d->deviceType();
            const auto *cores = d->cores();
            const uint32_t numCores = cores != nullptr ? cores->size() : 0;
            if (numCores != 0) {
                dv.v1.cores = allocArray<NyraDevice_CoreInfo_t>(numCores);
                if (dv.v1.cores == nullptr) return false;
                dv.v1.numCores = numCores;
            }
            for (uint32_t c = 0; c < numCores; ++c) {
                const CoreInfo *cw = cores->Get(c);
                if (cw == nullptr || cw->info_type() != CoreInfoUnion_CoreInfoV1) return false;
                const CoreInfoV1 *core = cw->info_as_CoreInfoV1();
                if (core == nullptr) return false;
                auto &cv = dv.v1.cores[c];
                cv.version = NYRA_DEVICE_CORE_INFO_VERSION_1;
                cv.v1.coreId = core->coreId();
                cv.v1.coreType = core->coreType();
                // The key combines device and core id. If the same pair occurs twice, the later
                // extension replaces the earlier one, and a core without an extension gets no
                // entry.
                if (const auto *ext = core->coreInfoExtension())
                    core_[coreInfoExtensionKey(dv.v1.deviceId, cv.v1.coreId)].assign(ext->begin(), ext->end());
            }
            // Keyed by device id alone, again with the last one winning.
            if (const auto *ext = d->deviceInfoExtension()) dev_[dv.v1.deviceId].assign(ext->begin(), ext->end());
        }
        return true;
    }

    // References to the caller's maps, which must therefore outlive the reader.
    DeviceInfoExtensions &dev_;
    CoreInfoExtensions &core_;
    bool shortHeader_;
};

} // namespace

// The output is either complete or, after a failure, empty with an undefined version, so the
// caller never has to release a failed result. The extension maps are not rolled back and may hold
// entries read before the failure.
bool recordToBinaryInfo(const BinaryInfo *record, NyraSystemContext_BinaryInfo_t *out,
                        DeviceInfoExtensions &deviceExtensions, CoreInfoExtensions &coreExtensions, bool shortHeader) {
    if (out == nullptr) return false;
    // Overwrites the structure without releasing it, so it must not own anything on entry. The
    // zeros are also what makes the release of a partial result possible, since unset pointers are
    // null.
    std::memset(out, 0, sizeof(*out));
    out->version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED;
    RecordReader reader(deviceExtensions, coreExtensions, shortHeader);
    if (reader.binaryInfo(record, out)) return true;
    freeBinaryInfo(out);
    // The release leaves the caller's structure to be reset here, so that no freed pointer remains
    // in it and a second release finds nothing.
    std::memset(out, 0, sizeof(*out));
    out->version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED;
    return false;
}

} // namespace nyra
