// C structures to the binary-information record. Every child is created before its parent, as the builder
// requires.

#include <vector>

#include <cstring>

#include "nyra/context/BinaryInfoConversion.h"

namespace nyra {

namespace fb = flatbuffers;
using namespace binfo;

namespace {

// Stands in the record for a code that the convert functions below do not recognise.
constexpr uint32_t kUndefined = 0x7fffffffu;

using TensorVector = fb::Offset<fb::Vector<fb::Offset<TensorInfo>>>;
using GraphVector = fb::Offset<fb::Vector<fb::Offset<GraphInfo>>>;

// Writes one C structure as nested tables into b_, depth first. Flatbuffers cannot start a string,
// vector or table while another table is open, so each method finishes its children, keeps their
// offsets, and only then opens its own table. A method that fails leaves whatever it had already
// written in the builder, so the builder's content must not be finished into a record after a
// false return.
class RecordWriter {
public:
    RecordWriter(fb::FlatBufferBuilder &b, const DeviceInfoExtensions &dev, const CoreInfoExtensions &core)
        : b_(b), dev_(dev), core_(core) {}

    // The version number is stored and also cast to the union tag, so the tags in the schema must
    // keep the same numbers as the C versions. getRecordVersions rejects a record in which the two
    // differ. *out is assigned only once the whole tree has been written.
    bool binaryInfo(const NyraSystemContext_BinaryInfo_t &info, fb::Offset<BinaryInfo> *out) {
        fb::Offset<void> value;
        switch (info.version) {
        case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1: {
            fb::Offset<BinaryInfoV1> v1;
            if (!bodyV1(info.contextBinaryInfoV1, &v1)) return false;
            value = v1.Union();
            break;
        }
        case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2: {
            fb::Offset<BinaryInfoV1> v1;
            // bodyV1 is a template over the field names, which lets the version 2 structure go
            // through it directly. What version 2 adds, the platform information, is then placed
            // beside the version 1 table rather than inside it.
            if (!bodyV1(info.contextBinaryInfoV2, &v1)) return false;
            PlatformInfoUnion type;
            fb::Offset<void> platform;
            if (!platformInfo(info.contextBinaryInfoV2.platformInfo, &type, &platform)) return false;
            value = CreateBinaryInfoV2(b_, v1, type, platform).Union();
            break;
        }
        case NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3: {
            fb::Offset<BinaryInfoV3> v3;
            if (!bodyV3(info.contextBinaryInfoV3, &v3)) return false;
            value = v3.Union();
            break;
        }
        default:
            return false;
        }
        *out = CreateBinaryInfo(b_, info.version, static_cast<BinaryInfoUnion>(info.version), value);
        return true;
    }

private:
    // A null string is stored as an empty one, so null and empty can no longer be told apart in
    // the record.
    fb::Offset<fb::String> string(const char *s) { return b_.CreateString(s != nullptr ? s : ""); }

    // Null data gives an empty vector; *written is what the record then holds.
    fb::Offset<fb::Vector<uint8_t>> bytes(const void *data, uint32_t size, uint32_t *written = nullptr) {
        // Gives CreateVector a real address to point at even when there is nothing to copy.
        static const uint8_t kNone = 0;
        // A null pointer with size 40 is recorded as 0 bytes. Callers that store a size field must
        // use *written, or the record would promise 40 bytes beside an empty vector.
        if (data == nullptr) size = 0;
        if (written != nullptr) *written = size;
        return b_.CreateVector(size != 0 ? static_cast<const uint8_t *>(data) : &kNone, size);
    }

    static Version version(const Nyra_Version_t &v) { return Version(v.major, v.minor, v.patch); }

    // Picks the union member from the encoding and fails only when an array is missing although
    // its count is not zero. Both outputs are set on each successful path, so the caller can add
    // them without a further test.
    bool quantization(const Nyra_QuantizeParams_t &q, QuantizationUnion *type, fb::Offset<void> *value) {
        switch (q.quantizationEncoding) {
        case NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET:
            *type = QuantizationUnion_ScaleOffset;
            *value = CreateScaleOffset(b_, q.scaleOffsetEncoding.scale, q.scaleOffsetEncoding.offset).Union();
            return true;
        case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
            const auto &a = q.axisScaleOffsetEncoding;
            if (a.numScaleOffsets != 0 && a.scaleOffsets == nullptr) return false;
            std::vector<fb::Offset<ScaleOffset>> pairs;
            pairs.reserve(a.numScaleOffsets);
            // Each pair is a table of its own, so all of them have to be finished before the
            // vector of their offsets is started.
            for (uint32_t i = 0; i < a.numScaleOffsets; ++i)
                pairs.push_back(CreateScaleOffset(b_, a.scaleOffsets[i].scale, a.scaleOffsets[i].offset));
            auto vec = b_.CreateVector(pairs);
            *type = QuantizationUnion_AxisScaleOffset;
            *value = CreateAxisScaleOffset(b_, a.axis, a.numScaleOffsets, vec).Union();
            return true;
        }
        case NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET: {
            const auto &w = q.bwScaleOffsetEncoding;
            *type = QuantizationUnion_BwScaleOffset;
            *value = CreateBwScaleOffset(b_, w.bitwidth, w.scale, w.offset).Union();
            return true;
        }
        case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
            const auto &w = q.bwAxisScaleOffsetEncoding;
            // One count covers both arrays, so a missing one of either kind fails. A count of 0
            // needs neither and yields two empty vectors.
            if (w.numElements != 0 && (w.scales == nullptr || w.offsets == nullptr)) return false;
            static const float kNoScale = 0;
            static const int32_t kNoOffset = 0;
            auto scales = b_.CreateVector(w.numElements != 0 ? w.scales : &kNoScale, w.numElements);
            auto offsets = b_.CreateVector(w.numElements != 0 ? w.offsets : &kNoOffset, w.numElements);
            *type = QuantizationUnion_BwAxisScaleOffset;
            *value = CreateBwAxisScaleOffset(b_, w.axis, w.bitwidth, w.numElements, scales, offsets).Union();
            return true;
        }
        default:
            // Encodings the record cannot carry keep a placeholder so that readers see a union.
            *type = QuantizationUnion_ScaleOffset;
            *value = CreateScaleOffset(b_).Union();
            return true;
        }
    }

    // Skipped is kept apart from Failed because an unknown tensor version merely drops that
    // tensor, while Failed makes the whole conversion fail.
    enum class TensorResult { Written, Skipped, Failed };

    // *out is set only for Written; with the other two results the caller must not use it.
    TensorResult tensor(const Nyra_Tensor_t &t, fb::Offset<TensorInfo> *out) {
        if (t.version != NYRA_TENSOR_VERSION_1 && t.version != NYRA_TENSOR_VERSION_2) return TensorResult::Skipped;
        // Fields common to both versions are read through v1 even when the tensor is version 2, so
        // the two layouts have to agree on them. The v2 member is consulted for the
        // dynamic-dimension flags and the sparse parameters.
        const Nyra_TensorV1_t &v = t.v1;
        // Without its dimensions the record would claim values it does not hold and never read back.
        if (v.rank != 0 && v.dimensions == nullptr) return TensorResult::Failed;
        static const uint32_t kNoWord = 0;
        // Rank 0 is legal and gives an empty vector; the address of kNoWord then only keeps the
        // pointer non-null.
        auto dims = b_.CreateVector(v.rank != 0 ? v.dimensions : &kNoWord, v.rank);
        auto reserved = b_.CreateVector(&kNoWord, 0);
        auto name = string(v.name);
        QuantizationUnion qType;
        fb::Offset<void> qValue;
        if (!quantization(v.quantizeParams, &qType, &qValue)) return TensorResult::Failed;
        // For a version 1 tensor these two offsets stay null, and the builder writes no field for
        // a null offset. Readers thus see both fields as absent.
        fb::Offset<fb::Vector<uint8_t>> dynamic;
        fb::Offset<SparseParams> sparse;
        if (t.version == NYRA_TENSOR_VERSION_2) {
            const Nyra_TensorV2_t &v2 = t.v2;
            // There is one flag byte per dimension, so rank is the length. If the flags pointer is
            // null, bytes() gives an empty vector whatever the rank.
            dynamic = v2.rank != 0 ? bytes(v2.isDynamicDimensions, v2.rank) : bytes(nullptr, 0);
            auto coo = CreateHybridCoo(b_, v2.sparseParams.hybridCoo.numSpecifiedElements,
                                       v2.sparseParams.hybridCoo.numSparseDimensions);
            sparse = CreateSparseParams(b_, convertSparseLayoutCode(v2.sparseParams.type), coo);
        }
        // The table opens here, so the strings, vectors and sub-tables above must all be complete
        // by now. Creating one between the add calls would break the builder's nesting rule.
        TensorInfoBuilder tb(b_);
        tb.add_id(v.id);
        tb.add_type(convertTensorTypeCode(v.type));
        // Any code travels, named or not: its bits are read, since a load of a code outside the enum's
        // range as the enum would be undefined.
        uint32_t dataFormat;
        static_assert(sizeof(dataFormat) == sizeof(v.dataFormat));
        std::memcpy(&dataFormat, &v.dataFormat, sizeof dataFormat);
        tb.add_dataFormat(dataFormat);
        tb.add_dataType(convertDataTypeCode(v.dataType));
        tb.add_encodingDefinition(convertDefinitionCode(v.quantizeParams.encodingDefinition));
        tb.add_rank(v.rank);
        tb.add_dimensions(dims);
        tb.add_reservedWords(reserved);
        tb.add_name(name);
        tb.add_memType(convertMemTypeCode(v.memType));
        tb.add_isDynamicDimensions(dynamic);
        tb.add_sparseParams(sparse);
        // This keeps the encoding code separately from the union. When quantization() had to fall
        // back to its placeholder, this field rather than the union tag says what the tensor
        // declared, or kUndefined if the code is above the known range.
        tb.add_quantizationEncoding(convertQuantizationEncodingCode(v.quantizeParams.quantizationEncoding));
        tb.add_encoding_type(qType);
        tb.add_encoding(qValue);
        *out = tb.Finish();
        return TensorResult::Written;
    }

    // Tensors of an unknown version are left out; the count stored beside the list is the number written, so
    // that the record reads back.
    bool tensors(const Nyra_Tensor_t *list, uint32_t count, TensorVector *out, uint32_t *written) {
        std::vector<fb::Offset<TensorInfo>> items;
        // A null list is an empty list here, even with a nonzero count, and *written becomes 0.
        if (list != nullptr) {
            items.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                fb::Offset<TensorInfo> item;
                switch (tensor(list[i], &item)) {
                case TensorResult::Written:
                    items.push_back(item);
                    break;
                // With three tensors of which the second has an unknown version, items ends up
                // with two offsets and *written is 2, not 3. Positions in the record can therefore
                // differ from positions in the C array.
                case TensorResult::Skipped:
                    break;
                case TensorResult::Failed:
                    return false;
                }
            }
        }
        *out = b_.CreateVector(items);
        *written = static_cast<uint32_t>(items.size());
        return true;
    }

    // Stricter than tensors() on its own: a graph needs a name and non-empty input and output
    // lists, and a null list is an error here instead of an empty vector. Being a template, it
    // accepts the graph structures of all three versions.
    template <class G> bool graphV1(const G &g, fb::Offset<GraphInfoV1> *out) {
        if (g.graphName == nullptr || g.graphInputs == nullptr || g.numGraphInputs == 0 || g.graphOutputs == nullptr ||
            g.numGraphOutputs == 0)
            return false;
        auto name = string(g.graphName);
        TensorVector inputs, outputs;
        uint32_t numInputs = 0, numOutputs = 0;
        if (!tensors(g.graphInputs, g.numGraphInputs, &inputs, &numInputs)) return false;
        if (!tensors(g.graphOutputs, g.numGraphOutputs, &outputs, &numOutputs)) return false;
        *out = CreateGraphInfoV1(b_, name, numInputs, inputs, numOutputs, outputs);
        return true;
    }

    // Nests the version 1 table and appends the updateable tensors. Unlike inputs and outputs
    // these are optional, so a null list simply gives a count of 0.
    template <class G> bool graphV2(const G &g, fb::Offset<GraphInfoV2> *out) {
        fb::Offset<GraphInfoV1> v1;
        if (!graphV1(g, &v1)) return false;
        TensorVector updateable;
        uint32_t numUpdateable = 0;
        if (!tensors(g.updateableTensors, g.numUpdateableTensors, &updateable, &numUpdateable)) return false;
        *out = CreateGraphInfoV2(b_, v1, numUpdateable, updateable);
        return true;
    }

    bool graph(const NyraSystemContext_GraphInfo_t &g, fb::Offset<GraphInfo> *out) {
        fb::Offset<void> value;
        switch (g.version) {
        case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1: {
            fb::Offset<GraphInfoV1> v1;
            if (!graphV1(g.graphInfoV1, &v1)) return false;
            value = v1.Union();
            break;
        }
        case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_2: {
            fb::Offset<GraphInfoV2> v2;
            if (!graphV2(g.graphInfoV2, &v2)) return false;
            value = v2.Union();
            break;
        }
        case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3: {
            fb::Offset<GraphInfoV2> v2;
            // Version 3 is built as a version 2 table plus a blob. The whole version 3 structure
            // can be passed to graphV2 because the shared fields carry the same names.
            if (!graphV2(g.graphInfoV3, &v2)) return false;
            uint32_t blobSize = 0;
            auto blob = bytes(g.graphInfoV3.graphInfoBlob, g.graphInfoV3.graphInfoBlobSize, &blobSize);
            // blobSize is the number of bytes really stored, which is 0 for a null blob whatever
            // size the caller gave.
            value = CreateGraphInfoV3(b_, v2, blobSize, blob).Union();
            break;
        }
        default:
            return false;
        }
        *out = CreateGraphInfo(b_, g.version, static_cast<GraphInfoUnion>(g.version), value);
        return true;
    }

    // Graphs are never skipped: one that cannot be written, including one of an unknown version,
    // fails the whole list. A null array counts as no graphs, and *written is then 0.
    template <class B> bool graphs(const B &body, GraphVector *out, uint32_t *written) {
        std::vector<fb::Offset<GraphInfo>> items;
        if (body.graphs != nullptr) {
            items.reserve(body.numGraphs);
            for (uint32_t i = 0; i < body.numGraphs; ++i) {
                fb::Offset<GraphInfo> item;
                if (!graph(body.graphs[i], &item)) return false;
                items.push_back(item);
            }
        }
        *out = b_.CreateVector(items);
        *written = static_cast<uint32_t>(items.size());
        return true;
    }

    // A null pointer yields a null offset and so no field at all, while an extension that exists
    // but is empty yields an empty vector. Readers can tell the two apart.
    fb::Offset<fb::Vector<uint8_t>> extension(const std::vector<uint8_t> *ext) {
        if (ext == nullptr) return 0;
        return bytes(ext->data(), static_cast<uint32_t>(ext->size()));
    }

    // Missing platform information is valid and gives the tag NONE with no value. Otherwise the
    // platform, each device and each core must be version 1, and an array may be null only if its
    // count is 0. A single violation fails the conversion, since there is no skipping as with
    // tensors.
    bool platformInfo(const NyraDevice_PlatformInfo_t *p, PlatformInfoUnion *type, fb::Offset<void> *value) {
        *type = PlatformInfoUnion_NONE;
        *value = 0;
        if (p == nullptr) return true;
        if (p->version != NYRA_DEVICE_PLATFORM_INFO_VERSION_1) return false;
        const auto &pv = p->v1;
        if (pv.numHwDevices != 0 && pv.hwDevices == nullptr) return false;
        std::vector<fb::Offset<HardwareDeviceInfo>> devices;
        for (uint32_t i = 0; i < pv.numHwDevices; ++i) {
            const auto &d = pv.hwDevices[i];
            if (d.version != NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1) return false;
            const auto &dv = d.v1;
            if (dv.numCores != 0 && dv.cores == nullptr) return false;
            std::vector<fb::Offset<CoreInfo>> cores;
            for (uint32_t c = 0; c < dv.numCores; ++c) {
                const auto &core = dv.cores[c];
                if (core.version != NYRA_DEVICE_CORE_INFO_VERSION_1) return false;
                // The key takes the device id as well as the core id, so an extension belongs to
                // one core of one device and not to a core number in general.
                auto found = core_.find(coreInfoExtensionKey(dv.deviceId, core.v1.coreId));
                auto ext = extension(found != core_.end() ? &found->second : nullptr);
                auto v1 = CreateCoreInfoV1(b_, core.v1.coreId, core.v1.coreType, ext);
                cores.push_back(CreateCoreInfo(b_, CoreInfoUnion_CoreInfoV1, v1.Union()));
            }
            // The devices' cores are complete at this point, and the vector must exist before the
            // device table that refers to it is opened.
            auto coreVec = b_.CreateVector(cores);
            auto found = dev_.find(dv.deviceId);
            auto ext = extension(found != dev_.end() ? &found->second : nullptr);
            auto v1 = CreateHardwareDeviceInfoV1(b_, dv.deviceId, dv.deviceType, coreVec, ext);
            devices.push_back(CreateHardwareDeviceInfo(b_, HardwareDeviceInfoUnion_HardwareDeviceInfoV1, v1.Union()));
        }
        auto devVec = b_.CreateVector(devices);
        *type = PlatformInfoUnion_PlatformInfoV1;
        *value = CreatePlatformInfoV1(b_, devVec).Union();
        return true;
    }

    // Shared by versions 1 and 2. All strings, vectors and sub-tables are created first; the
    // builder object that opens the table comes only after the last of them.
    template <class B> bool bodyV1(const B &v, fb::Offset<BinaryInfoV1> *out) {
        auto buildId = string(v.buildId);
        auto reserved = string(v.reservedString);
        uint32_t hwSize = 0;
        auto hw = bytes(v.hwInfoBlob, v.hwInfoBlobSize, &hwSize);
        TensorVector tensorVec;
        uint32_t numTensors = 0;
        if (!tensors(v.contextTensors, v.numContextTensors, &tensorVec, &numTensors)) return false;
        GraphVector graphVec;
        uint32_t numGraphs = 0;
        if (!graphs(v, &graphVec, &numGraphs)) return false;
        // Versions are flatbuffers structs, which are stored inline in the table instead of by
        // offset. The add calls copy from these locals, so they need to live only until the table
        // is finished.
        const Version core = version(v.coreApiVersion), backend = version(v.backendApiVersion),
                      reservedVersion = version(v.reservedVersion), blobVersion = version(v.contextBlobVersion);
        BinaryInfoV1Builder bb(b_);
        bb.add_backendId(v.backendId);
        bb.add_buildId(buildId);
        bb.add_coreApiVersion(&core);
        bb.add_backendApiVersion(&backend);
        bb.add_reservedString(reserved);
        bb.add_reservedVersion(&reservedVersion);
        bb.add_contextBlobVersion(&blobVersion);
        // The size stored is the one bytes() reported, not v.hwInfoBlobSize, so that size and
        // vector agree when the pointer is null.
        bb.add_hwInfoBlobSize(hwSize);
        bb.add_hwInfoBlob(hw);
        bb.add_numContextTensors(numTensors);
        bb.add_contextTensors(tensorVec);
        bb.add_numGraphs(numGraphs);
        bb.add_graphs(graphVec);
        // Only the size of the context blob is recorded here; its bytes are not part of this
        // table.
        bb.add_contextBlobSize(v.contextBlobSize);
        *out = bb.Finish();
        return true;
    }

    // Differs from bodyV1 in holding the platform information inside its own table and in carrying
    // metadata where version 1 has the hardware blob. A bad platform description fails before
    // anything else is written.
    bool bodyV3(const NyraSystemContext_BinaryInfoV3_t &v, fb::Offset<BinaryInfoV3> *out) {
        PlatformInfoUnion platformType;
        fb::Offset<void> platform;
        if (!platformInfo(v.platformInfo, &platformType, &platform)) return false;
        auto buildId = string(v.buildId);
        auto reserved = string(v.reservedString);
        uint32_t metadataSize = 0;
        auto metadata = bytes(v.metadata, v.metadataSize, &metadataSize);
        TensorVector tensorVec;
        uint32_t numTensors = 0;
        if (!tensors(v.contextTensors, v.numContextTensors, &tensorVec, &numTensors)) return false;
        GraphVector graphVec;
        uint32_t numGraphs = 0;
        if (!graphs(v, &graphVec, &numGraphs)) return false;
        const Version core = version(v.coreApiVersion), backend = version(v.backendApiVersion),
                      blobVersion = version(v.contextBlobVersion);
        BinaryInfoV3Builder bb(b_);
        bb.add_backendId(v.backendId);
        bb.add_buildId(buildId);
        bb.add_coreApiVersion(&core);
        bb.add_backendApiVersion(&backend);
        bb.add_reservedString(reserved);
        bb.add_contextBlobVersion(&blobVersion);
        bb.add_numContextTensors(numTensors);
        bb.add_contextTensors(tensorVec);
        bb.add_numGraphs(numGraphs);
        bb.add_graphs(graphVec);
        bb.add_contextBlobSize(v.contextBlobSize);
        // Tag and value belong together: platformInfo() sets both. Without platform information
        // the tag is NONE and the null offset adds no value field.
        bb.add_platformInfo_type(platformType);
        bb.add_platformInfo(platform);
        bb.add_metadataSize(metadataSize);
        bb.add_metadata(metadata);
        bb.add_metadataValue(v.metadataValue);
        *out = bb.Finish();
        return true;
    }

    // The writer holds references only, so the builder and both extension maps must outlive it.
    // binaryInfoToRecord meets this by keeping the writer local to one call.
    fb::FlatBufferBuilder &b_;
    const DeviceInfoExtensions &dev_;
    const CoreInfoExtensions &core_;
};

} // namespace

// The read and write variants trade places between the C code and the record, and other known
// codes pass unchanged. The mapping is its own inverse: applying it twice gives a known code back.
uint32_t convertTensorTypeCode(uint32_t code) {
    if (code == NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE) return NYRA_TENSOR_TYPE_OPTIONAL_APP_READ;
    if (code == NYRA_TENSOR_TYPE_OPTIONAL_APP_READ) return NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE;
    return code <= NYRA_TENSOR_TYPE_OPTIONAL_APP_READWRITE ? code : kUndefined;
}

// Codes are matched one by one instead of against an upper bound, so a new data type is recorded
// as kUndefined until it is added to this list.
uint32_t convertDataTypeCode(uint32_t code) {
    switch (code) {
    case NYRA_DATATYPE_INT_8:
    case NYRA_DATATYPE_INT_16:
    case NYRA_DATATYPE_INT_32:
    case NYRA_DATATYPE_INT_64:
    case NYRA_DATATYPE_UINT_8:
    case NYRA_DATATYPE_UINT_16:
    case NYRA_DATATYPE_UINT_32:
    case NYRA_DATATYPE_UINT_64:
    case NYRA_DATATYPE_FLOAT_16:
    case NYRA_DATATYPE_FLOAT_32:
    case NYRA_DATATYPE_FLOAT_64:
    case NYRA_DATATYPE_SFIXED_POINT_4:
    case NYRA_DATATYPE_SFIXED_POINT_8:
    case NYRA_DATATYPE_SFIXED_POINT_16:
    case NYRA_DATATYPE_SFIXED_POINT_32:
    case NYRA_DATATYPE_UFIXED_POINT_4:
    case NYRA_DATATYPE_UFIXED_POINT_8:
    case NYRA_DATATYPE_UFIXED_POINT_16:
    case NYRA_DATATYPE_UFIXED_POINT_32:
    case NYRA_DATATYPE_BOOL_8:
    case NYRA_DATATYPE_STRING:
        return code;
    default:
        return kUndefined;
    }
}

// The argument is unsigned, so one upper bound covers the whole range. An enumerator added above
// the bound is recorded as kUndefined until the bound moves with it.
uint32_t convertDefinitionCode(uint32_t code) {
    return code <= NYRA_DEFINITION_DEFINED ? code : kUndefined;
}
uint32_t convertMemTypeCode(uint32_t code) {
    return code <= NYRA_TENSORMEMTYPE_MEMHANDLE ? code : kUndefined;
}
uint32_t convertSparseLayoutCode(uint32_t code) {
    return code == NYRA_SPARSE_LAYOUT_HYBRID_COO ? code : kUndefined;
}
uint32_t convertQuantizationEncodingCode(uint32_t code) {
    return code <= NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET ? code : kUndefined;
}

// On failure *out is left as it was, but the builder may already hold parts of the record.
bool binaryInfoToRecord(fb::FlatBufferBuilder &builder, const NyraSystemContext_BinaryInfo_t &info,
                        fb::Offset<BinaryInfo> *out, const DeviceInfoExtensions &deviceExtensions,
                        const CoreInfoExtensions &coreExtensions) {
    if (out == nullptr) return false;
    RecordWriter writer(builder, deviceExtensions, coreExtensions);
    return writer.binaryInfo(info, out);
}

} // namespace nyra
