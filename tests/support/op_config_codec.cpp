#include "support/op_config_codec.h"

#include <algorithm>
#include <cstring>

namespace fx::opcodec {

namespace {

constexpr std::size_t kMaxOperands = 16; // inputs, outputs and parameters each
constexpr std::uint8_t kNullText = 0xFF;
constexpr std::uint32_t kUndefined = 0x7fffffff;
constexpr std::uint32_t kArchs[] = {68, 69, 73, 75};

// Enumerations in one byte (two for data types); the all-ones code stands for the undefined value.
std::uint8_t enum8(std::uint32_t v) {
    return v < 0xFF ? static_cast<std::uint8_t>(v) : 0xFF;
}
std::uint32_t fromEnum8(std::uint8_t b) {
    return b == 0xFF ? kUndefined : b;
}
std::uint16_t enum16(std::uint32_t v) {
    return v < 0xFFFF ? static_cast<std::uint16_t>(v) : 0xFFFF;
}
std::uint32_t fromEnum16(std::uint16_t b) {
    return b == 0xFFFF ? kUndefined : b;
}

class Writer {
public:
    std::vector<std::uint8_t> bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) { raw(&v, 2); }
    void u32(std::uint32_t v) { raw(&v, 4); }
    void raw(const void *p, std::size_t n) {
        const auto *b = static_cast<const std::uint8_t *>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void text(const char *s) {
        if (s == nullptr) return u8(kNullText);
        const std::size_t n = std::min<std::size_t>(std::strlen(s), kNullText - 1);
        u8(static_cast<std::uint8_t>(n));
        raw(s, n);
    }

    void tensor(const Nyra_Tensor_t &t) {
        const Nyra_TensorV1_t &b = t.v1;
        u8(enum8(static_cast<std::uint32_t>(t.version)));
        u32(b.id);
        u8(enum8(static_cast<std::uint32_t>(b.type)));
        u8(static_cast<std::uint8_t>(b.dataFormat));
        u16(enum16(static_cast<std::uint32_t>(b.dataType)));
        quantization(b.quantizeParams);
        const std::uint32_t rank = b.dimensions == nullptr ? 0 : std::min<std::uint32_t>(b.rank, 0xFF);
        u8(static_cast<std::uint8_t>(rank));
        for (std::uint32_t i = 0; i < rank; ++i)
            u32(b.dimensions[i]);
        if (t.version == NYRA_TENSOR_VERSION_2) {
            u8(t.v2.isDynamicDimensions != nullptr ? 1 : 0);
            if (t.v2.isDynamicDimensions != nullptr) raw(t.v2.isDynamicDimensions, rank);
            u8(enum8(static_cast<std::uint32_t>(t.v2.sparseParams.type)));
            u32(t.v2.sparseParams.hybridCoo.numSpecifiedElements);
            u32(t.v2.sparseParams.hybridCoo.numSparseDimensions);
        }
        u8(enum8(static_cast<std::uint32_t>(b.memType)));
        if (b.memType != NYRA_TENSORMEMTYPE_RAW) return;
        const bool data = b.clientBuf.data != nullptr;
        u8(data ? 1 : 0);
        if (!data) return;
        const std::uint16_t n = static_cast<std::uint16_t>(std::min<std::uint32_t>(b.clientBuf.dataSize, 0xFFFF));
        u16(n);
        raw(b.clientBuf.data, n);
    }

    void quantization(const Nyra_QuantizeParams_t &q) {
        u8(enum8(static_cast<std::uint32_t>(q.encodingDefinition)));
        const std::uint32_t e = static_cast<std::uint32_t>(q.quantizationEncoding);
        u8(e <= NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET ? static_cast<std::uint8_t>(e) : 0xFF);
        switch (q.quantizationEncoding) {
        case NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET:
            raw(&q.scaleOffsetEncoding.scale, 4);
            raw(&q.scaleOffsetEncoding.offset, 4);
            break;
        case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
            const Nyra_AxisScaleOffset_t &a = q.axisScaleOffsetEncoding;
            const std::uint32_t n = a.scaleOffsets == nullptr ? 0 : std::min<std::uint32_t>(a.numScaleOffsets, 0xFF);
            raw(&a.axis, 4);
            u8(static_cast<std::uint8_t>(n));
            raw(a.scaleOffsets, n * sizeof(Nyra_ScaleOffset_t));
            break;
        }
        case NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET:
            u32(q.bwScaleOffsetEncoding.bitwidth);
            raw(&q.bwScaleOffsetEncoding.scale, 4);
            raw(&q.bwScaleOffsetEncoding.offset, 4);
            break;
        case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
            const Nyra_BwAxisScaleOffset_t &a = q.bwAxisScaleOffsetEncoding;
            const bool arrays = a.scales != nullptr && a.offsets != nullptr;
            const std::uint32_t n = arrays ? std::min<std::uint32_t>(a.numElements, 0xFF) : 0;
            u32(a.bitwidth);
            raw(&a.axis, 4);
            u8(static_cast<std::uint8_t>(n));
            raw(a.scales, n * 4);
            raw(a.offsets, n * 4);
            break;
        }
        default:
            break;
        }
    }

    void param(const Nyra_Param_t &p) {
        u8(enum8(static_cast<std::uint32_t>(p.paramType)));
        text(p.name);
        if (p.paramType == NYRA_PARAMTYPE_TENSOR) return tensor(p.tensorParam);
        u16(enum16(static_cast<std::uint32_t>(p.scalarParam.dataType)));
        if (p.scalarParam.dataType == NYRA_DATATYPE_STRING) return text(p.scalarParam.stringValue);
        raw(&p.scalarParam.uint64Value, 8);
    }
};

} // namespace

class DecodedConfig::Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), left_(size) {}
    std::size_t left() const { return left_; }
    // As many of the n bytes as are left; the rest of dst is zero.
    void raw(void *dst, std::size_t n) {
        const std::size_t k = std::min(n, left_);
        if (k != 0) std::memcpy(dst, data_, k);
        if (n > k) std::memset(static_cast<std::uint8_t *>(dst) + k, 0, n - k);
        data_ += k;
        left_ -= k;
    }
    template <typename T> T get() {
        T v;
        raw(&v, sizeof v);
        return v;
    }
    std::uint8_t u8() { return get<std::uint8_t>(); }
    std::uint16_t u16() { return get<std::uint16_t>(); }
    std::uint32_t u32() { return get<std::uint32_t>(); }

private:
    const std::uint8_t *data_;
    std::size_t left_;
};

const char *DecodedConfig::readText(Reader &r) {
    const std::uint8_t n = r.u8();
    if (n == kNullText) return nullptr;
    std::string &s = texts_.emplace_back(n, '\0');
    r.raw(s.data(), n);
    // A zero byte inside ends the text as a client's would.
    return s.c_str();
}

Nyra_Tensor_t DecodedConfig::readTensor(Reader &r) {
    Nyra_Tensor_t t;
    std::memset(&t, 0, sizeof t);
    t.version = static_cast<Nyra_TensorVersion_t>(fromEnum8(r.u8()));
    Nyra_TensorV1_t &b = t.v1;
    b.id = r.u32();
    b.name = texts_.emplace_back("t" + std::to_string(b.id)).c_str();
    b.type = static_cast<Nyra_TensorType_t>(fromEnum8(r.u8()));
    // The format's enumeration has no undefined member: its values are those of four bits, and a C++ reader
    // of the field may hold no other (unknown formats 9 to 15 stay).
    b.dataFormat = static_cast<Nyra_TensorDataFormat_t>(r.u8() & 0x0Fu);
    b.dataType = static_cast<Nyra_DataType_t>(fromEnum16(r.u16()));
    Nyra_QuantizeParams_t &q = b.quantizeParams;
    q.encodingDefinition = static_cast<Nyra_Definition_t>(fromEnum8(r.u8()));
    q.quantizationEncoding = static_cast<Nyra_QuantizationEncoding_t>(fromEnum8(r.u8()));
    switch (q.quantizationEncoding) {
    case NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET:
        q.scaleOffsetEncoding.scale = r.get<float>();
        q.scaleOffsetEncoding.offset = r.get<std::int32_t>();
        break;
    case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
        q.axisScaleOffsetEncoding.axis = r.get<std::int32_t>();
        const std::uint8_t n = r.u8();
        auto &values = scaleOffsets_.emplace_back(n);
        r.raw(values.data(), n * sizeof(Nyra_ScaleOffset_t));
        q.axisScaleOffsetEncoding.numScaleOffsets = n;
        q.axisScaleOffsetEncoding.scaleOffsets = n != 0 ? values.data() : nullptr;
        break;
    }
    case NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET:
        q.bwScaleOffsetEncoding.bitwidth = r.u32();
        q.bwScaleOffsetEncoding.scale = r.get<float>();
        q.bwScaleOffsetEncoding.offset = r.get<std::int32_t>();
        break;
    case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
        Nyra_BwAxisScaleOffset_t &a = q.bwAxisScaleOffsetEncoding;
        a.bitwidth = r.u32();
        a.axis = r.get<std::int32_t>();
        const std::uint8_t n = r.u8();
        auto &scales = scales_.emplace_back(n);
        auto &offsets = offsets_.emplace_back(n);
        r.raw(scales.data(), n * 4u);
        r.raw(offsets.data(), n * 4u);
        a.numElements = n;
        a.scales = n != 0 ? scales.data() : nullptr;
        a.offsets = n != 0 ? offsets.data() : nullptr;
        break;
    }
    default:
        // The encodings that point at records of their own are not carried.
        q.quantizationEncoding = static_cast<Nyra_QuantizationEncoding_t>(kUndefined);
        break;
    }
    const std::uint8_t rank = r.u8();
    b.rank = rank;
    if (rank != 0) {
        auto &dims = dims_.emplace_back(rank);
        r.raw(dims.data(), rank * 4u);
        b.dimensions = dims.data();
    }
    if (t.version == NYRA_TENSOR_VERSION_2) {
        if (r.u8() != 0 && rank != 0) {
            auto &flags = bytes_.emplace_back(rank);
            r.raw(flags.data(), rank);
            t.v2.isDynamicDimensions = flags.data();
        }
        t.v2.sparseParams.type = static_cast<Nyra_SparseLayoutType_t>(fromEnum8(r.u8()));
        t.v2.sparseParams.hybridCoo.numSpecifiedElements = r.u32();
        t.v2.sparseParams.hybridCoo.numSparseDimensions = r.u32();
    }
    b.memType = static_cast<Nyra_TensorMemType_t>(fromEnum8(r.u8()));
    if (b.memType == NYRA_TENSORMEMTYPE_RAW && r.u8() != 0) {
        // The buffer holds what the input still has of the announced size, and says so in its size.
        const std::size_t n = std::min<std::size_t>(r.u16(), r.left());
        auto &data = bytes_.emplace_back(n);
        r.raw(data.data(), n);
        b.clientBuf.data = n != 0 ? data.data() : nullptr;
        b.clientBuf.dataSize = static_cast<std::uint32_t>(n);
    }
    return t;
}

DecodedConfig::DecodedConfig(const std::uint8_t *data, std::size_t size) {
    Reader r(data, size);
    const std::uint8_t flags = r.u8();
    settings_.fp16Exempt = (flags & 4u) == 0;
    settings_.dspArch = kArchs[flags & 3u];
    config_.version = r.u32();
    Nyra_OpConfigV1_t &v = config_.v1;
    v.typeName = readText(r);
    v.packageName = readText(r);
    v.name = "op0";
    const std::size_t nIn = std::min<std::size_t>(r.u8(), kMaxOperands);
    const std::size_t nOut = std::min<std::size_t>(r.u8(), kMaxOperands);
    const std::size_t nParams = std::min<std::size_t>(r.u8(), kMaxOperands);
    for (std::size_t i = 0; i < nIn; ++i)
        inputs_.push_back(readTensor(r));
    for (std::size_t i = 0; i < nOut; ++i)
        outputs_.push_back(readTensor(r));
    for (std::size_t i = 0; i < nParams; ++i) {
        Nyra_Param_t p;
        std::memset(&p, 0, sizeof p);
        p.paramType = static_cast<Nyra_ParamType_t>(fromEnum8(r.u8()));
        p.name = readText(r);
        if (p.paramType == NYRA_PARAMTYPE_TENSOR) {
            p.tensorParam = readTensor(r);
        } else {
            p.scalarParam.dataType = static_cast<Nyra_DataType_t>(fromEnum16(r.u16()));
            if (p.scalarParam.dataType == NYRA_DATATYPE_STRING)
                p.scalarParam.stringValue = readText(r);
            else
                p.scalarParam.uint64Value = r.get<std::uint64_t>();
        }
        params_.push_back(p);
    }
    // Arrays of exactly their counts (a count of 0 hands out none).
    v.numOfInputs = static_cast<std::uint32_t>(nIn);
    v.inputTensors = nIn != 0 ? inputs_.data() : nullptr;
    v.numOfOutputs = static_cast<std::uint32_t>(nOut);
    v.outputTensors = nOut != 0 ? outputs_.data() : nullptr;
    v.numOfParams = static_cast<std::uint32_t>(nParams);
    v.params = nParams != 0 ? params_.data() : nullptr;
}

std::vector<std::uint8_t> encode(const Nyra_OpConfig_t &config, Settings settings) {
    Writer w;
    std::uint8_t flags = settings.fp16Exempt ? 0 : 4;
    for (std::uint8_t i = 0; i < 4; ++i)
        if (kArchs[i] == settings.dspArch) flags |= i;
    w.u8(flags);
    w.u32(config.version);
    const Nyra_OpConfigV1_t &v = config.v1;
    w.text(v.typeName);
    w.text(v.packageName);
    const auto count = [](std::uint32_t n, const void *array) {
        return static_cast<std::uint8_t>(array == nullptr ? 0 : std::min<std::uint32_t>(n, kMaxOperands));
    };
    const std::uint8_t nIn = count(v.numOfInputs, v.inputTensors), nOut = count(v.numOfOutputs, v.outputTensors),
                       nParams = count(v.numOfParams, v.params);
    w.u8(nIn);
    w.u8(nOut);
    w.u8(nParams);
    for (std::uint8_t i = 0; i < nIn; ++i)
        w.tensor(v.inputTensors[i]);
    for (std::uint8_t i = 0; i < nOut; ++i)
        w.tensor(v.outputTensors[i]);
    for (std::uint8_t i = 0; i < nParams; ++i)
        w.param(v.params[i]);
    return std::move(w.bytes);
}

} // namespace fx::opcodec
