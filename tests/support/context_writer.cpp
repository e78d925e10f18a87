#include "support/context_writer.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "nyra/context/binary_info_generated.h"

namespace support {

namespace fb = flatbuffers;

namespace {

template <class T> T *mallocCopy(const std::vector<T> &v) {
    if (v.empty()) return nullptr;
    auto *p = static_cast<T *>(std::malloc(v.size() * sizeof(T)));
    std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

const char *mallocString(const char *s) {
    return s != nullptr ? strdup(s) : nullptr;
}

template <class T> T *mallocArray(uint32_t n) {
    return static_cast<T *>(std::calloc(n, sizeof(T)));
}

Nyra_Tensor_t *tensorArray(std::vector<Nyra_Tensor_t> tensors) {
    return mallocCopy(tensors);
}

void putSize(uint8_t *p, uint64_t v, bool bigEndian) {
    for (unsigned k = 0; k < 8; ++k)
        p[bigEndian ? 7 - k : k] = static_cast<uint8_t>(v >> (8 * k));
}

} // namespace

OwnedBinaryInfo::OwnedBinaryInfo() {
    std::memset(&info_, 0, sizeof(info_));
    info_.version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED;
}

OwnedBinaryInfo::~OwnedBinaryInfo() {
    nyra::freeBinaryInfo(&info_);
}

Nyra_Tensor_t makeTensor(uint32_t version, uint32_t id, const char *name, std::vector<uint32_t> dims) {
    Nyra_Tensor_t t;
    std::memset(&t, 0, sizeof(t));
    t.version = static_cast<Nyra_TensorVersion_t>(version);
    Nyra_TensorV2_t &v = t.v2;
    v.id = id;
    v.name = mallocString(name);
    v.type = NYRA_TENSOR_TYPE_APP_WRITE;
    v.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    v.dataType = NYRA_DATATYPE_UFIXED_POINT_8;
    v.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
    v.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET;
    v.quantizeParams.scaleOffsetEncoding = Nyra_ScaleOffset_t{0.25f, -3};
    v.rank = static_cast<uint32_t>(dims.size());
    v.dimensions = mallocCopy(dims);
    v.memType = NYRA_TENSORMEMTYPE_RAW;
    if (version == NYRA_TENSOR_VERSION_2) v.sparseParams.type = NYRA_SPARSE_LAYOUT_UNDEFINED;
    return t;
}

void fillSampleBinaryInfo(NyraSystemContext_BinaryInfo_t *info, uint32_t version) {
    // Context tensors: a plain one and a version-2 one that needs its version (dynamic and sparse).
    Nyra_Tensor_t c0 = makeTensor(1, 10, "ctx_weights", {4, 8});
    c0.v1.type = NYRA_TENSOR_TYPE_STATIC;
    Nyra_Tensor_t c1 = makeTensor(2, 11, "ctx_sparse", {2, 3, 5});
    c1.v2.dataFormat = NYRA_TENSOR_DATA_FORMAT_SPARSE;
    c1.v2.isDynamicDimensions = mallocCopy(std::vector<uint8_t>{0, 1, 0});
    c1.v2.sparseParams.type = NYRA_SPARSE_LAYOUT_HYBRID_COO;
    c1.v2.sparseParams.hybridCoo = Nyra_SparseLayoutHybridCoo_t{17, 2};
    c1.v2.memType = NYRA_TENSORMEMTYPE_MEMHANDLE;

    // Graph tensors with the other encodings and the two tensor types the record stores exchanged.
    auto axisTensor = [](uint32_t id) {
        Nyra_Tensor_t t = makeTensor(1, id, "in_axis", {1, 3});
        auto &q = t.v1.quantizeParams;
        q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
        q.axisScaleOffsetEncoding.axis = 1;
        q.axisScaleOffsetEncoding.numScaleOffsets = 3;
        q.axisScaleOffsetEncoding.scaleOffsets =
            mallocCopy(std::vector<Nyra_ScaleOffset_t>{{0.5f, 1}, {0.75f, 2}, {1.5f, -4}});
        t.v1.type = NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE;
        return t;
    };
    auto bwTensor = [](uint32_t id) {
        Nyra_Tensor_t t = makeTensor(1, id, "out_bw", {6});
        auto &q = t.v1.quantizeParams;
        q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
        q.bwScaleOffsetEncoding = Nyra_BwScaleOffset_t{4, 0.125f, 7};
        t.v1.type = NYRA_TENSOR_TYPE_OPTIONAL_APP_READ;
        t.v1.dataType = NYRA_DATATYPE_FLOAT_16;
        return t;
    };
    auto bwAxisTensor = [](uint32_t id) {
        Nyra_Tensor_t t = makeTensor(2, id, "upd_bw_axis", {2, 2});
        t.v2.isDynamicDimensions = mallocCopy(std::vector<uint8_t>{1, 0});
        auto &q = t.v2.quantizeParams;
        q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
        q.bwAxisScaleOffsetEncoding.bitwidth = 8;
        q.bwAxisScaleOffsetEncoding.axis = 0;
        q.bwAxisScaleOffsetEncoding.numElements = 2;
        q.bwAxisScaleOffsetEncoding.scales = mallocCopy(std::vector<float>{0.1f, 0.2f});
        q.bwAxisScaleOffsetEncoding.offsets = mallocCopy(std::vector<int32_t>{-1, 5});
        t.v2.type = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
        return t;
    };

    std::vector<NyraSystemContext_GraphInfo_t> graphs(3);
    std::memset(graphs.data(), 0, graphs.size() * sizeof(graphs[0]));
    graphs[0].version = NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1;
    auto &g0 = graphs[0].graphInfoV1;
    g0.graphName = mallocString("graph_one");
    g0.numGraphInputs = 1;
    g0.graphInputs = tensorArray({axisTensor(100)});
    g0.numGraphOutputs = 1;
    g0.graphOutputs = tensorArray({bwTensor(101)});
    graphs[1].version = NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_2;
    auto &g1 = graphs[1].graphInfoV2;
    g1.graphName = mallocString("graph_two");
    g1.numGraphInputs = 2;
    g1.graphInputs = tensorArray({makeTensor(1, 200, "a", {1}), axisTensor(201)});
    g1.numGraphOutputs = 1;
    g1.graphOutputs = tensorArray({bwTensor(202)});
    g1.numUpdateableTensors = 1;
    g1.updateableTensors = tensorArray({bwAxisTensor(203)});
    graphs[2].version = NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3;
    auto &g2 = graphs[2].graphInfoV3;
    g2.graphName = mallocString("graph_three");
    g2.numGraphInputs = 1;
    g2.graphInputs = tensorArray({makeTensor(1, 300, "x", {2, 2})});
    g2.numGraphOutputs = 1;
    g2.graphOutputs = tensorArray({makeTensor(1, 301, "y", {2, 2})});
    g2.numUpdateableTensors = 0;
    g2.graphInfoBlobSize = 5;
    g2.graphInfoBlob = mallocCopy(Bytes{9, 8, 7, 6, 5});

    fillBinaryInfo(info, version, {c0, c1}, graphs, 0x1'0000'0010ull, {3, 2, 3});
}

void fillBinaryInfo(NyraSystemContext_BinaryInfo_t *info, uint32_t version, std::vector<Nyra_Tensor_t> contextTensors,
                    std::vector<NyraSystemContext_GraphInfo_t> graphs, uint64_t contextBlobSize,
                    Nyra_Version_t contextBlobVersion) {
    std::memset(info, 0, sizeof(*info));
    info->version = static_cast<NyraSystemContext_BinaryInfoVersion_t>(version);

    NyraDevice_PlatformInfo_t *platform = nullptr;
    if (version >= 2) {
        platform = mallocArray<NyraDevice_PlatformInfo_t>(1);
        platform->version = NYRA_DEVICE_PLATFORM_INFO_VERSION_1;
        platform->v1.numHwDevices = 2;
        platform->v1.hwDevices = mallocArray<NyraDevice_HardwareDeviceInfo_t>(2);
        for (uint32_t d = 0; d < 2; ++d) {
            auto &dev = platform->v1.hwDevices[d];
            dev.version = NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
            dev.v1.deviceId = 7 + d;
            dev.v1.deviceType = 3;
            dev.v1.numCores = 2;
            dev.v1.cores = mallocArray<NyraDevice_CoreInfo_t>(2);
            for (uint32_t c = 0; c < 2; ++c) {
                dev.v1.cores[c].version = NYRA_DEVICE_CORE_INFO_VERSION_1;
                dev.v1.cores[c].v1.coreId = c + 1;
                dev.v1.cores[c].v1.coreType = 73;
            }
        }
    }

    auto fillCommon = [&](auto &b) {
        b.backendId = 6;
        b.buildId = mallocString("nyra-lumo-test-build");
        b.coreApiVersion = Nyra_Version_t{2, 27, 0};
        b.backendApiVersion = Nyra_Version_t{5, 36, 0};
        b.reservedString = mallocString("");
        b.contextBlobVersion = contextBlobVersion;
        b.contextBlobSize = contextBlobSize;
        b.numContextTensors = static_cast<uint32_t>(contextTensors.size());
        b.contextTensors = tensorArray(contextTensors);
        b.numGraphs = static_cast<uint32_t>(graphs.size());
        b.graphs = mallocCopy(graphs);
    };
    switch (version) {
    case 1:
    case 2: {
        auto &b = info->contextBinaryInfoV2;
        fillCommon(b);
        b.hwInfoBlobSize = 4;
        b.hwInfoBlob = mallocCopy(Bytes{0xde, 0xad, 0xbe, 0xef});
        if (version == 2) b.platformInfo = platform;
        break;
    }
    default: {
        auto &b = info->contextBinaryInfoV3;
        fillCommon(b);
        b.platformInfo = platform;
        b.metadataSize = 3;
        b.metadata = mallocCopy(Bytes{1, 2, 3});
        b.metadataValue = 0xabcd;
        break;
    }
    }
}

namespace {

class Diff {
    // Codes are compared as the numbers stored: a code from a damaged binary may lie outside its enum.
    template <class E> static uint32_t code(const E &e) {
        static_assert(sizeof(E) == sizeof(uint32_t));
        uint32_t c;
        std::memcpy(&c, &e, sizeof c);
        return c;
    }

public:
    template <class T> bool eq(const std::string &path, const T &a, const T &b) {
        if (!out_.empty() || a == b) return out_.empty();
        std::ostringstream s;
        s << path << ": " << +a << " != " << +b;
        out_ = s.str();
        return false;
    }
    bool str(const std::string &path, const char *a, const char *b) {
        if (!out_.empty()) return false;
        if ((a == nullptr) != (b == nullptr) || (a != nullptr && std::strcmp(a, b) != 0)) {
            out_ = path + ": \"" + (a ? a : "(null)") + "\" != \"" + (b ? b : "(null)") + "\"";
            return false;
        }
        return true;
    }
    bool bytes(const std::string &path, const void *a, const void *b, uint64_t n) {
        if (!out_.empty()) return false;
        if (n == 0) return true;
        if (a == nullptr || b == nullptr || std::memcmp(a, b, n) != 0) {
            out_ = path + ": bytes differ";
            return false;
        }
        return true;
    }
    void version(const std::string &path, const Nyra_Version_t &a, const Nyra_Version_t &b) {
        eq(path + ".major", a.major, b.major);
        eq(path + ".minor", a.minor, b.minor);
        eq(path + ".patch", a.patch, b.patch);
    }
    void tensor(const std::string &p, const Nyra_Tensor_t &a, const Nyra_Tensor_t &b) {
        if (!eq(p + ".version", code(a.version), code(b.version))) return;
        const auto &x = a.v1;
        const auto &y = b.v1;
        eq(p + ".id", x.id, y.id);
        str(p + ".name", x.name, y.name);
        eq(p + ".type", code(x.type), code(y.type));
        eq(p + ".dataFormat", code(x.dataFormat), code(y.dataFormat));
        eq(p + ".dataType", code(x.dataType), code(y.dataType));
        eq(p + ".rank", x.rank, y.rank);
        bytes(p + ".dimensions", x.dimensions, y.dimensions, uint64_t{x.rank} * 4);
        eq(p + ".memType", code(x.memType), code(y.memType));
        const auto &qa = x.quantizeParams;
        const auto &qb = y.quantizeParams;
        eq(p + ".encodingDefinition", code(qa.encodingDefinition), code(qb.encodingDefinition));
        if (!eq(p + ".quantizationEncoding", code(qa.quantizationEncoding), code(qb.quantizationEncoding))) return;
        switch (code(qa.quantizationEncoding)) {
        case NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET:
            eq(p + ".scale", qa.scaleOffsetEncoding.scale, qb.scaleOffsetEncoding.scale);
            eq(p + ".offset", qa.scaleOffsetEncoding.offset, qb.scaleOffsetEncoding.offset);
            break;
        case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET:
            eq(p + ".axis", qa.axisScaleOffsetEncoding.axis, qb.axisScaleOffsetEncoding.axis);
            if (eq(p + ".numScaleOffsets", qa.axisScaleOffsetEncoding.numScaleOffsets,
                   qb.axisScaleOffsetEncoding.numScaleOffsets))
                bytes(p + ".scaleOffsets", qa.axisScaleOffsetEncoding.scaleOffsets,
                      qb.axisScaleOffsetEncoding.scaleOffsets,
                      uint64_t{qa.axisScaleOffsetEncoding.numScaleOffsets} * sizeof(Nyra_ScaleOffset_t));
            break;
        case NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET:
            eq(p + ".bitwidth", qa.bwScaleOffsetEncoding.bitwidth, qb.bwScaleOffsetEncoding.bitwidth);
            eq(p + ".scale", qa.bwScaleOffsetEncoding.scale, qb.bwScaleOffsetEncoding.scale);
            eq(p + ".offset", qa.bwScaleOffsetEncoding.offset, qb.bwScaleOffsetEncoding.offset);
            break;
        case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
            const auto &wa = qa.bwAxisScaleOffsetEncoding;
            const auto &wb = qb.bwAxisScaleOffsetEncoding;
            eq(p + ".bitwidth", wa.bitwidth, wb.bitwidth);
            eq(p + ".axis", wa.axis, wb.axis);
            if (eq(p + ".numElements", wa.numElements, wb.numElements)) {
                bytes(p + ".scales", wa.scales, wb.scales, uint64_t{wa.numElements} * 4);
                bytes(p + ".offsets", wa.offsets, wb.offsets, uint64_t{wa.numElements} * 4);
            }
            break;
        }
        default:
            break;
        }
        if (a.version == NYRA_TENSOR_VERSION_2) {
            const auto &u = a.v2;
            const auto &w = b.v2;
            if ((u.isDynamicDimensions == nullptr) != (w.isDynamicDimensions == nullptr))
                eq(p + ".isDynamicDimensions (set)", u.isDynamicDimensions != nullptr,
                   w.isDynamicDimensions != nullptr);
            else
                bytes(p + ".isDynamicDimensions", u.isDynamicDimensions, w.isDynamicDimensions,
                      u.isDynamicDimensions != nullptr ? u.rank : 0);
            eq(p + ".sparseType", code(u.sparseParams.type), code(w.sparseParams.type));
            if (u.sparseParams.type == NYRA_SPARSE_LAYOUT_HYBRID_COO) {
                eq(p + ".numSpecifiedElements", u.sparseParams.hybridCoo.numSpecifiedElements,
                   w.sparseParams.hybridCoo.numSpecifiedElements);
                eq(p + ".numSparseDimensions", u.sparseParams.hybridCoo.numSparseDimensions,
                   w.sparseParams.hybridCoo.numSparseDimensions);
            }
        }
    }
    void tensors(const std::string &p, const Nyra_Tensor_t *a, uint32_t na, const Nyra_Tensor_t *b, uint32_t nb) {
        if (!eq(p + ".count", na, nb)) return;
        for (uint32_t i = 0; i < na && out_.empty(); ++i) {
            if (a == nullptr || b == nullptr) {
                eq(p + " (array set)", a != nullptr, b != nullptr);
                return;
            }
            tensor(p + "[" + std::to_string(i) + "]", a[i], b[i]);
        }
    }
    template <class G> void graphV1(const std::string &p, const G &a, const G &b) {
        str(p + ".graphName", a.graphName, b.graphName);
        tensors(p + ".graphInputs", a.graphInputs, a.numGraphInputs, b.graphInputs, b.numGraphInputs);
        tensors(p + ".graphOutputs", a.graphOutputs, a.numGraphOutputs, b.graphOutputs, b.numGraphOutputs);
    }
    template <class G> void graphV2(const std::string &p, const G &a, const G &b) {
        graphV1(p, a, b);
        tensors(p + ".updateableTensors", a.updateableTensors, a.numUpdateableTensors, b.updateableTensors,
                b.numUpdateableTensors);
    }
    void graph(const std::string &p, const NyraSystemContext_GraphInfo_t &a, const NyraSystemContext_GraphInfo_t &b) {
        if (!eq(p + ".version", code(a.version), code(b.version))) return;
        switch (code(a.version)) {
        case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1:
            graphV1(p, a.graphInfoV1, b.graphInfoV1);
            break;
        case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_2:
            graphV2(p, a.graphInfoV2, b.graphInfoV2);
            break;
        case NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3:
            graphV2(p, a.graphInfoV3, b.graphInfoV3);
            if (eq(p + ".graphInfoBlobSize", a.graphInfoV3.graphInfoBlobSize, b.graphInfoV3.graphInfoBlobSize))
                bytes(p + ".graphInfoBlob", a.graphInfoV3.graphInfoBlob, b.graphInfoV3.graphInfoBlob,
                      a.graphInfoV3.graphInfoBlobSize);
            break;
        default:
            break;
        }
    }
    void platform(const std::string &p, const NyraDevice_PlatformInfo_t *a, const NyraDevice_PlatformInfo_t *b) {
        if (!eq(p + " (set)", a != nullptr, b != nullptr) || a == nullptr) return;
        eq(p + ".version", a->version, b->version);
        if (!eq(p + ".numHwDevices", a->v1.numHwDevices, b->v1.numHwDevices)) return;
        for (uint32_t d = 0; d < a->v1.numHwDevices && out_.empty(); ++d) {
            const auto &x = a->v1.hwDevices[d];
            const auto &y = b->v1.hwDevices[d];
            const std::string q = p + ".hwDevices[" + std::to_string(d) + "]";
            eq(q + ".version", x.version, y.version);
            eq(q + ".deviceId", x.v1.deviceId, y.v1.deviceId);
            eq(q + ".deviceType", x.v1.deviceType, y.v1.deviceType);
            if (!eq(q + ".numCores", x.v1.numCores, y.v1.numCores)) return;
            for (uint32_t c = 0; c < x.v1.numCores; ++c) {
                const std::string r = q + ".cores[" + std::to_string(c) + "]";
                eq(r + ".version", x.v1.cores[c].version, y.v1.cores[c].version);
                eq(r + ".coreId", x.v1.cores[c].v1.coreId, y.v1.cores[c].v1.coreId);
                eq(r + ".coreType", x.v1.cores[c].v1.coreType, y.v1.cores[c].v1.coreType);
            }
        }
    }
    template <class B> void common(const B &a, const B &b) {
        eq("backendId", a.backendId, b.backendId);
        str("buildId", a.buildId, b.buildId);
        version("coreApiVersion", a.coreApiVersion, b.coreApiVersion);
        version("backendApiVersion", a.backendApiVersion, b.backendApiVersion);
        str("reservedString", a.reservedString, b.reservedString);
        version("contextBlobVersion", a.contextBlobVersion, b.contextBlobVersion);
        eq("contextBlobSize", a.contextBlobSize, b.contextBlobSize);
        tensors("contextTensors", a.contextTensors, a.numContextTensors, b.contextTensors, b.numContextTensors);
        if (!eq("numGraphs", a.numGraphs, b.numGraphs)) return;
        for (uint32_t i = 0; i < a.numGraphs && out_.empty(); ++i)
            graph("graphs[" + std::to_string(i) + "]", a.graphs[i], b.graphs[i]);
    }
    void binaryInfo(const NyraSystemContext_BinaryInfo_t &a, const NyraSystemContext_BinaryInfo_t &b) {
        if (!eq("version", code(a.version), code(b.version))) return;
        switch (code(a.version)) {
        case 1:
        case 2: {
            const auto &x = a.contextBinaryInfoV2;
            const auto &y = b.contextBinaryInfoV2;
            common(x, y);
            version("reservedVersion", x.reservedVersion, y.reservedVersion);
            if (eq("hwInfoBlobSize", x.hwInfoBlobSize, y.hwInfoBlobSize))
                bytes("hwInfoBlob", x.hwInfoBlob, y.hwInfoBlob, x.hwInfoBlobSize);
            if (a.version == 2) platform("platformInfo", x.platformInfo, y.platformInfo);
            break;
        }
        case 3: {
            const auto &x = a.contextBinaryInfoV3;
            const auto &y = b.contextBinaryInfoV3;
            common(x, y);
            platform("platformInfo", x.platformInfo, y.platformInfo);
            if (eq("metadataSize", x.metadataSize, y.metadataSize))
                bytes("metadata", x.metadata, y.metadata, x.metadataSize);
            eq("metadataValue", x.metadataValue, y.metadataValue);
            break;
        }
        default:
            break;
        }
    }
    const std::string &result() const { return out_; }

private:
    std::string out_;
};

} // namespace

std::string diffBinaryInfo(const NyraSystemContext_BinaryInfo_t &a, const NyraSystemContext_BinaryInfo_t &b) {
    Diff d;
    d.binaryInfo(a, b);
    return d.result();
}

std::string diffTensor(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b) {
    Diff d;
    d.tensor("tensor", a, b);
    return d.result();
}

Bytes writeBinaryInfoRecord(const NyraSystemContext_BinaryInfo_t &info, BlobPlacement placement, const Bytes &blob,
                            const nyra::DeviceInfoExtensions &deviceExtensions,
                            const nyra::CoreInfoExtensions &coreExtensions) {
    fb::FlatBufferBuilder b(1024);
    // What a 64-bit builder puts at the end of the buffer is built first: the 64-bit vector, its length
    // 8-aligned in front of its bytes.
    fb::uoffset_t blob64At = 0;
    const bool wants64 = placement == BlobPlacement::InBlob64Field || placement == BlobPlacement::EmptyBlobAndBlob64;
    if (wants64) {
        b.PreAlign(blob.size(), 8);
        b.PushBytes(blob.data(), blob.size());
        blob64At = b.PushElement<uint64_t>(blob.size());
    }
    fb::Offset<nyra::binfo::BinaryInfo> body;
    if (!nyra::binaryInfoToRecord(b, info, &body, deviceExtensions, coreExtensions)) return {};
    fb::Offset<fb::Vector<uint8_t>> blob32;
    if (placement == BlobPlacement::InBlobField) blob32 = b.CreateVector(blob);
    if (placement == BlobPlacement::EmptyBlobAndBlob64) blob32 = b.CreateVector(blob.data(), 0);
    const auto start = b.StartTable();
    if (wants64) {
        b.Align(8);
        const uint64_t fieldAt = b.GetSize() + 8;
        b.TrackField(nyra::binfo::BinaryInfoRecord::VT_BLOB64, b.PushElement<uint64_t>(fieldAt - blob64At));
    }
    b.AddOffset(nyra::binfo::BinaryInfoRecord::VT_BLOB, blob32);
    b.AddOffset(nyra::binfo::BinaryInfoRecord::VT_INFO, body);
    const auto root = fb::Offset<nyra::binfo::BinaryInfoRecord>(b.EndTable(start));
    b.TrackMinAlign(8);
    b.Finish(root);
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

Bytes writeContainer(const ContainerLayout &layout, const Bytes &record, const Bytes &blob) {
    Bytes out;
    if (layout.minor >= 3) {
        out.assign(40, 0);
        out[15] = layout.bigEndian ? 0 : 1;
        const uint64_t blobOffset = 40 + record.size() + layout.padding;
        putSize(&out[16], record.size(), layout.bigEndian);
        putSize(&out[24], blobOffset, layout.bigEndian);
        putSize(&out[32], blob.size(), layout.bigEndian);
    } else {
        out.assign(layout.minor < 2 ? 12 : 16, 0);
    }
    out[3] = layout.major;
    out[7] = layout.minor;
    out[11] = layout.third;
    out.insert(out.end(), record.begin(), record.end());
    if (layout.minor >= 3) {
        out.insert(out.end(), layout.padding, 0);
        out.insert(out.end(), blob.begin(), blob.end());
    }
    return out;
}

Bytes composeContainer(const ContainerLayout &layout, const NyraSystemContext_BinaryInfo_t &info, const Bytes &blob,
                       BlobPlacement blobField) {
    const BlobPlacement placement = layout.minor >= 3 ? BlobPlacement::AfterRecord : blobField;
    return writeContainer(layout, writeBinaryInfoRecord(info, placement, blob), blob);
}

Bytes sampleBlob(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 31);
    return b;
}

} // namespace support
