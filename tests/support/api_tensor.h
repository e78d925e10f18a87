#ifndef TESTS_SUPPORT_API_TENSOR_H
#define TESTS_SUPPORT_API_TENSOR_H

// A caller's float tensor description over the caller's dimension and data arrays, as a client hands it
// to execute.

#include <cstdint>
#include <cstring>
#include <vector>

#include "nyra/NyraTensor.h"

namespace support {

inline Nyra_Tensor_t floatTensor(uint32_t id, Nyra_TensorType_t type, std::vector<uint32_t> &dims,
                                 std::vector<float> &data) {
    Nyra_Tensor_t t;
    std::memset(&t, 0, sizeof t);
    t.version = NYRA_TENSOR_VERSION_1;
    t.v1.id = id;
    t.v1.type = type;
    t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    t.v1.dataType = NYRA_DATATYPE_FLOAT_32;
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    t.v1.rank = static_cast<uint32_t>(dims.size());
    t.v1.dimensions = dims.data();
    t.v1.memType = NYRA_TENSORMEMTYPE_RAW;
    t.v1.clientBuf.data = data.data();
    t.v1.clientBuf.dataSize = static_cast<uint32_t>(data.size() * sizeof(float));
    return t;
}

} // namespace support

#endif
