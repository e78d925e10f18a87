#include "nyra/lumo/object/LumoTensor.h"

#include <cstring>

#include "log/ApiLog.h"
#include "nyra/NyraError.h"
#include "nyra/foundation/EnumNames.h"

namespace nyra::lumo::object {

namespace ts = tensor_setting;

namespace {

bool isAppWriteOrRead(uint32_t type) {
    return type == NYRA_TENSOR_TYPE_APP_WRITE || type == NYRA_TENSOR_TYPE_APP_READ;
}

// Updateable types but read-write.
bool takesUpdateScales(uint32_t type) {
    return type >= NYRA_TENSOR_TYPE_UPDATEABLE_STATIC && type <= NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ;
}

} // namespace

bool hasDynamicDimensions(const Nyra_Tensor_t &t) {
    if (t.version != NYRA_TENSOR_VERSION_2) return false;
    const Nyra_TensorV2_t &d = t.v2;
    if (d.isDynamicDimensions == nullptr || !isAppWriteOrRead(d.type) || d.rank == 0) return false;
    for (uint32_t i = 0; i < d.rank; ++i)
        if (d.isDynamicDimensions[i] != 0) return true;
    return false;
}

bool tensorDataSizeBytes64(const Nyra_Tensor_t &t, uint64_t *bytes) {
    const Nyra_TensorV1_t &d = t.v1;
    *bytes = 0;
    if (d.rank == 0 || d.dimensions == nullptr) return true;
    uint64_t elements = 1;
    for (uint32_t i = 0; i < d.rank; ++i)
        if (__builtin_mul_overflow(elements, uint64_t{d.dimensions[i]}, &elements)) return false;
    uint64_t bits = 0;
    if (__builtin_mul_overflow(elements, uint64_t{dataTypeSizeBits(d.dataType)}, &bits) ||
        __builtin_add_overflow(bits, uint64_t{7}, &bits))
        return false;
    *bytes = bits / 8;
    return true;
}

uint32_t tensorDataSizeBytes(const Nyra_Tensor_t &t) {
    uint64_t bytes = 0;
    if (!tensorDataSizeBytes64(t, &bytes) || bytes > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(bytes);
}

uint64_t blockCount(uint32_t rank, const uint32_t *dimensions, const uint32_t *blockSizes) {
    if (rank == 0) return 1;
    if (dimensions == nullptr || blockSizes == nullptr) return 0;
    uint64_t product = 1;
    for (uint32_t i = 0; i < rank; ++i) {
        const uint64_t b = blockSizes[i];
        // dimension / block rounded half up, in integers.
        const uint64_t q = b == 0 ? 0 : (2 * uint64_t{dimensions[i]} + b) / (2 * b);
        if (q == 0) return 0;
        if (__builtin_mul_overflow(product, q, &product)) return 0;
    }
    return product;
}

void LumoTensor::initDefault() {
    description = Nyra_Tensor_t{};
    description.version = NYRA_TENSOR_VERSION_2;
    Nyra_TensorV2_t &d = description.v2;
    name = "defaultTensor";
    d.name = name.c_str();
    d.type = NYRA_TENSOR_TYPE_UNDEFINED;
    d.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    d.dataType = NYRA_DATATYPE_UNDEFINED;
    d.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    d.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    d.memType = NYRA_TENSORMEMTYPE_UNDEFINED;
    d.sparseParams.type = NYRA_SPARSE_LAYOUT_UNDEFINED;
    dimensions.clear();
    maxDimensions.clear();
    dynamicFlags.clear();
    axisScaleOffsets.clear();
    scales.clear();
    blockScales8.clear();
    blockScales16.clear();
    encodingParams.clear();
    bwAxisScales.clear();
    bwAxisOffsets.clear();
    inputDef = InputDef{};
    updateableKey.reset();
    flagWords[0] = flagWords[1] = 0;
    initSettings(false);
}

void LumoTensor::initSettings(bool dynamic) {
    settings.setUint32(ts::kFirstConstNode, 0, kSettingOverride, kKeepMark);
    settings.setUint32(ts::kSecondConstNode, 0, kSettingOverride, kKeepMark);
    settings.setUint32(ts::kLastConstNode, 0, kSettingOverride, kKeepMark);
    settings.setBool(ts::kDynamic, dynamic, kSettingOverride, kKeepMark);
    settings.setBool(ts::kUseBaseQuantParams, false, kSettingOverride, kKeepMark);
    settings.setBool(ts::kQuantKeyStored, false, kSettingOverride, kKeepMark);
}

LumoTensor::LumoTensor(const Nyra_Tensor_t &client) {
    description = client;
    if (description.version != NYRA_TENSOR_VERSION_2) {
        // Only the version-1 prefix is the client's: the rest must not carry its bytes.
        const Nyra_TensorV1_t v1 = description.v1;
        description.v2 = Nyra_TensorV2_t{};
        std::memcpy(&description.v2, &v1, sizeof v1);
        description.v2.sparseParams.type = NYRA_SPARSE_LAYOUT_UNDEFINED;
    }
    Nyra_TensorV2_t &d = description.v2;
    // The name is kept with the object: the client's text need not outlive the call.
    name = d.name == nullptr ? std::string() : std::string(d.name);
    d.name = d.name == nullptr ? nullptr : name.c_str();
    if (d.rank != 0 && d.dimensions != nullptr) maxDimensions.assign(d.dimensions, d.dimensions + d.rank);
    dimensions = maxDimensions;
    d.dimensions = dimensions.empty() ? nullptr : dimensions.data();

    Nyra_QuantizeParams_t &q = d.quantizeParams;
    const uint32_t encoding = q.quantizationEncoding;
    if (isAppWriteOrRead(d.type)) {
        if (encoding == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
            Nyra_AxisScaleOffset_t &a = q.axisScaleOffsetEncoding;
            if (a.scaleOffsets != nullptr) axisScaleOffsets.assign(a.scaleOffsets, a.scaleOffsets + a.numScaleOffsets);
            a.scaleOffsets = axisScaleOffsets.empty() ? nullptr : axisScaleOffsets.data();
        } else if (encoding == NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) {
            Nyra_BwAxisScaleOffset_t &a = q.bwAxisScaleOffsetEncoding;
            if (a.scales != nullptr) bwAxisScales.assign(a.scales, a.scales + a.numElements);
            if (a.offsets != nullptr) bwAxisOffsets.assign(a.offsets, a.offsets + a.numElements);
            a.scales = bwAxisScales.empty() ? nullptr : bwAxisScales.data();
            a.offsets = bwAxisOffsets.empty() ? nullptr : bwAxisOffsets.data();
        }
    }
    if (takesUpdateScales(d.type)) {
        switch (encoding) {
        case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
            const Nyra_AxisScaleOffset_t &a = q.axisScaleOffsetEncoding;
            for (uint32_t i = 0; a.scaleOffsets != nullptr && i < a.numScaleOffsets; ++i)
                scales.push_back(a.scaleOffsets[i].scale);
            break;
        }
        case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
            const Nyra_BwAxisScaleOffset_t &a = q.bwAxisScaleOffsetEncoding;
            if (a.scales != nullptr) scales.assign(a.scales, a.scales + a.numElements);
            break;
        }
        case NYRA_QUANTIZATION_ENCODING_BLOCK: {
            const Nyra_BlockEncoding_t &b = q.blockEncoding;
            const uint64_t blocks = blockCount(d.rank, d.dimensions, b.blockSize);
            if (blocks == 0) {
                apiLog(kApiLogWarning, " <W> Invalid block size (= 0) passed in LUMO tensor constructor!\n");
            } else if (b.scaleOffsets != nullptr) {
                scales.reserve(blocks);
                for (uint64_t i = 0; i < blocks; ++i)
                    scales.push_back(b.scaleOffsets[i].scale);
            }
            if (d.rank > 0 && b.blockSize != nullptr) encodingParams.assign(b.blockSize, b.blockSize + d.rank);
            break;
        }
        case NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION: {
            const Nyra_BlockwiseExpansion_t *e = q.blockwiseExpansion;
            if (e == nullptr) break;
            const uint32_t last = d.rank == 0 || d.dimensions == nullptr ? 0 : d.dimensions[d.rank - 1];
            for (uint32_t i = 0; e->scaleOffsets != nullptr && i < last; ++i)
                scales.push_back(e->scaleOffsets[i].scale);
            const uint64_t count = uint64_t{e->numBlocksPerAxis} * last;
            switch (e->blockScaleStorageType) {
            case NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_8:
                if (e->blocksScale8 != nullptr) blockScales8.assign(e->blocksScale8, e->blocksScale8 + count);
                break;
            case NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_16:
                if (e->blocksScale16 != nullptr) blockScales16.assign(e->blocksScale16, e->blocksScale16 + count);
                break;
            case NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_UNDEFINED:
                apiLog(kApiLogWarning, " <W> Undefined block scale storage type in LUMO tensor constructor\n");
                break;
            default:
                apiLog(kApiLogWarning, " <W> Unrecognized block scale storage type %u in LUMO tensor constructor\n",
                       static_cast<unsigned>(e->blockScaleStorageType));
                break;
            }
            encodingParams.push_back(e->numBlocksPerAxis);
            encodingParams.push_back(e->blockScaleBitwidth);
            encodingParams.push_back(static_cast<uint32_t>(e->blockScaleStorageType));
            break;
        }
        case NYRA_QUANTIZATION_ENCODING_VECTOR: {
            const Nyra_VectorEncoding_t *v = q.vectorEncoding;
            if (v == nullptr) break;
            if (v->scales != nullptr) {
                scales.resize(v->numScales);
                std::memcpy(scales.data(), v->scales, sizeof(uint32_t) * v->numScales);
            }
            encodingParams.insert(encodingParams.end(), {v->paramA, v->paramB, v->byteA, v->byteB, v->byteC});
            break;
        }
        default:
            break;
        }
    }
    if (client.version == NYRA_TENSOR_VERSION_2 && client.v2.isDynamicDimensions != nullptr && d.rank != 0)
        dynamicFlags.assign(client.v2.isDynamicDimensions, client.v2.isDynamicDimensions + d.rank);
    if (client.version == NYRA_TENSOR_VERSION_2)
        d.isDynamicDimensions = dynamicFlags.empty() ? nullptr : dynamicFlags.data();
    initSettings(hasDynamicDimensions(description));
}

void LumoTensor::updateDynamicDimensions() {
    Nyra_TensorV2_t &d = description.v2;
    d.dimensions = dimensions.empty() ? nullptr : dimensions.data();
    d.isDynamicDimensions = dynamicFlags.empty() ? nullptr : dynamicFlags.data();
    bool dynamic = false;
    for (uint8_t f : dynamicFlags)
        dynamic = dynamic || f != 0;
    settings.setBool(ts::kDynamic, dynamic, kSettingOverride, kKeepMark);
}

bool LumoTensor::isUpdateable() const {
    const uint32_t t = description.v1.type;
    return t == NYRA_TENSOR_TYPE_UPDATEABLE_STATIC || t == NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE ||
           t == NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE;
}

Status LumoTensor::sanitizeForExecute(const Nyra_Tensor_t &client, const std::vector<uint32_t> &prepared,
                                      bool dynamic) {
    const Nyra_TensorV1_t &c = client.v1;
    const Nyra_TensorV1_t &d = description.v1;
    const unsigned long id = d.id;
    // The engine takes the element type from the definition: a client's buffer of another type, or a
    // definition whose type is unknown, would be read as something it is not.
    if (d.dataType == NYRA_DATATYPE_UNDEFINED) {
        apiLog(kApiLogError, " <E> Tensor ID %lu has no known data type\n", id);
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    // The caller's word is read as a number: it may lie outside the enumeration.
    uint32_t clientType = 0;
    std::memcpy(&clientType, &c.dataType, sizeof clientType);
    if (clientType != static_cast<uint32_t>(d.dataType)) {
        apiLog(kApiLogError, " <E> Tensor ID %lu data type mismatch. %d != %d\n", id, static_cast<int>(d.dataType),
               static_cast<int>(clientType));
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    if (c.memType == NYRA_TENSORMEMTYPE_MEMHANDLE) {
        if (c.memHandle == nullptr) {
            apiLog(kApiLogError, " <%c> No memHandle provided. Unable to execute.\n", 'E');
            return NYRA_TENSOR_ERROR_INVALID_HANDLE;
        }
    } else if (c.clientBuf.data == nullptr || c.clientBuf.dataSize == 0) {
        apiLog(kApiLogError, " <%c> Tensor ID %lu clientBuf is null\n", 'E', id);
        return NYRA_TENSOR_ERROR_INVALID_HANDLE;
    }
    if (c.dimensions == nullptr) return NYRA_SUCCESS;
    if (!dynamic && dimensions.empty()) return NYRA_SUCCESS;
    const uint32_t rank = static_cast<uint32_t>(dimensions.size());
    // Every step below reads (and some write) the client's array up to the tensor's rank.
    if (c.rank != rank) {
        apiLog(kApiLogError, " <E> Tensor ID %lu rank mismatch. %u != %u\n", id, static_cast<unsigned>(rank),
               static_cast<unsigned>(c.rank));
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    if (!dynamic) {
        if (dimensions[0] != 0) {
            const uint32_t unit = prepared.empty() || prepared[0] == 0 ? 1 : prepared[0];
            if (c.dimensions[0] % unit != 0) {
                apiLog(kApiLogError, " <E> Tensor ID %lu batch (dim[0]) incompatible. (%d, %d)\n", id,
                       static_cast<int>(c.dimensions[0]), static_cast<int>(dimensions[0]));
                return NYRA_TENSOR_ERROR_INVALID_HANDLE;
            }
            dimensions[0] = c.dimensions[0];
        }
        for (uint32_t i = 1; i < rank; ++i) {
            if (dimensions[i] != c.dimensions[i]) {
                apiLog(kApiLogError, " <E> Tensor ID %lu dim %d mismatch. %d != %d\n", id, static_cast<int>(i),
                       static_cast<int>(dimensions[i]), static_cast<int>(c.dimensions[i]));
                return NYRA_TENSOR_ERROR_INVALID_HANDLE;
            }
        }
        return NYRA_SUCCESS;
    }
    if (d.type == NYRA_TENSOR_TYPE_APP_READ) {
        apiLog(kApiLogVerbose, " <V> Sanitize dynamic output tensor with ID %lu\n", id);
        for (uint32_t i = 0; i < rank && i < prepared.size(); ++i)
            c.dimensions[i] = prepared[i];
        return NYRA_SUCCESS;
    }
    if (d.type == NYRA_TENSOR_TYPE_APP_WRITE) {
        apiLog(kApiLogVerbose, " <V> Sanitize dynamic input tensor with ID %lu\n", id);
        const uint8_t *flags = client.version == NYRA_TENSOR_VERSION_2 ? client.v2.isDynamicDimensions : nullptr;
        for (uint32_t i = 0; i < rank; ++i) {
            const uint32_t full = i < prepared.size() ? prepared[i] : dimensions[i];
            if (c.dimensions[i] > full) {
                apiLog(
                    kApiLogError,
                    " <E> Tensor ID %lu dynamic tensor actual dim (%d) cannot be larger than the prepared dim (%d)\n",
                    id, static_cast<int>(c.dimensions[i]), static_cast<int>(full));
                return NYRA_TENSOR_ERROR_INVALID_HANDLE;
            }
            // A dimension not shrunk by this request goes back to its prepared size, so that an earlier
            // smaller request does not stay.
            dimensions[i] = c.dimensions[i] < full && flags != nullptr && flags[i] == 1 ? c.dimensions[i] : full;
        }
        return NYRA_SUCCESS;
    }
    apiLog(kApiLogError, " <E> Dynamic tensors can only be APP_WRITE and APP_READ type\n");
    return NYRA_GRAPH_ERROR_INVALID_TENSOR;
}

} // namespace nyra::lumo::object
