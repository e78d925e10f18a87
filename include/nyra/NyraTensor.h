#ifndef NYRA_TENSOR_H
#define NYRA_TENSOR_H

#include <stdint.h>

#include "nyra/NyraCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NYRA_TENSOR_TYPE_APP_WRITE = 0,
    NYRA_TENSOR_TYPE_APP_READ = 1,
    NYRA_TENSOR_TYPE_APP_READWRITE = 2,
    NYRA_TENSOR_TYPE_NATIVE = 3,
    NYRA_TENSOR_TYPE_STATIC = 4,
    NYRA_TENSOR_TYPE_NULL = 5,
    NYRA_TENSOR_TYPE_UPDATEABLE_STATIC = 6,
    NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE = 7,
    NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE = 8,
    NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ = 9,
    NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE = 10,
    NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE = 11,
    NYRA_TENSOR_TYPE_OPTIONAL_APP_READ = 12,
    NYRA_TENSOR_TYPE_OPTIONAL_APP_READWRITE = 13,
    NYRA_TENSOR_TYPE_UNDEFINED = 0x7fffffff
} Nyra_TensorType_t;

typedef enum {
    NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER = 0,
    NYRA_TENSOR_DATA_FORMAT_SPARSE = 1,
    NYRA_TENSOR_DATA_FORMAT_FLARC_RGBA8888 = 4,
    NYRA_TENSOR_DATA_FORMAT_FLARC_NV12 = 5,
    NYRA_TENSOR_DATA_FORMAT_FLARC_NV12_Y = 6,
    NYRA_TENSOR_DATA_FORMAT_FLARC_NV12_UV = 7,
    NYRA_TENSOR_DATA_FORMAT_TEML_WEIGHT_LAYOUT = 8
} Nyra_TensorDataFormat_t;

typedef enum {
    NYRA_DATATYPE_INT_8 = 0x0008,
    NYRA_DATATYPE_INT_16 = 0x0016,
    NYRA_DATATYPE_INT_32 = 0x0032,
    NYRA_DATATYPE_INT_64 = 0x0064,
    NYRA_DATATYPE_UINT_8 = 0x0108,
    NYRA_DATATYPE_UINT_16 = 0x0116,
    NYRA_DATATYPE_UINT_32 = 0x0132,
    NYRA_DATATYPE_UINT_64 = 0x0164,
    NYRA_DATATYPE_FLOAT_16 = 0x0216,
    NYRA_DATATYPE_FLOAT_32 = 0x0232,
    NYRA_DATATYPE_FLOAT_64 = 0x0264,
    NYRA_DATATYPE_SFIXED_POINT_4 = 0x0304,
    NYRA_DATATYPE_SFIXED_POINT_8 = 0x0308,
    NYRA_DATATYPE_SFIXED_POINT_16 = 0x0316,
    NYRA_DATATYPE_SFIXED_POINT_32 = 0x0332,
    NYRA_DATATYPE_UFIXED_POINT_4 = 0x0404,
    NYRA_DATATYPE_UFIXED_POINT_8 = 0x0408,
    NYRA_DATATYPE_UFIXED_POINT_16 = 0x0416,
    NYRA_DATATYPE_UFIXED_POINT_32 = 0x0432,
    NYRA_DATATYPE_BOOL_8 = 0x0508,
    NYRA_DATATYPE_STRING = 0x0608,
    NYRA_DATATYPE_UNDEFINED = 0x7fffffff
} Nyra_DataType_t;

typedef enum {
    NYRA_DEFINITION_IMPL_GENERATED = 0,
    NYRA_DEFINITION_DEFINED = 1,
    NYRA_DEFINITION_UNDEFINED = 0x7fffffff
} Nyra_Definition_t;

typedef enum {
    NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET = 0,
    NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET = 1,
    NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET = 2,
    NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET = 3,
    NYRA_QUANTIZATION_ENCODING_BLOCK = 4,
    NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION = 5,
    NYRA_QUANTIZATION_ENCODING_VECTOR = 6,
    NYRA_QUANTIZATION_ENCODING_UNDEFINED = 0x7fffffff
} Nyra_QuantizationEncoding_t;

typedef enum {
    NYRA_TENSORMEMTYPE_RAW = 0,
    NYRA_TENSORMEMTYPE_MEMHANDLE = 1,
    NYRA_TENSORMEMTYPE_RETRIEVE_RAW = 2,
    NYRA_TENSORMEMTYPE_UNDEFINED = 0x7fffffff
} Nyra_TensorMemType_t;

typedef enum { NYRA_SPARSE_LAYOUT_HYBRID_COO = 0, NYRA_SPARSE_LAYOUT_UNDEFINED = 0x7fffffff } Nyra_SparseLayoutType_t;

typedef enum {
    NYRA_TENSOR_VERSION_1 = 1,
    NYRA_TENSOR_VERSION_2 = 2,
    NYRA_TENSOR_VERSION_UNDEFINED = 0x7fffffff
} Nyra_TensorVersion_t;

typedef struct {
    float scale;
    int32_t offset;
} Nyra_ScaleOffset_t;

typedef struct {
    int32_t axis;
    uint32_t numScaleOffsets;
    Nyra_ScaleOffset_t *scaleOffsets;
} Nyra_AxisScaleOffset_t;

typedef struct {
    uint32_t bitwidth;
    float scale;
    int32_t offset;
} Nyra_BwScaleOffset_t;

typedef struct {
    uint32_t bitwidth;
    int32_t axis;
    uint32_t numElements;
    float *scales;
    int32_t *offsets;
} Nyra_BwAxisScaleOffset_t;

typedef struct {
    uint32_t *blockSize;
    Nyra_ScaleOffset_t *scaleOffsets;
} Nyra_BlockEncoding_t;

typedef enum {
    NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_8 = 0,
    NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_16 = 1,
    NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_UNDEFINED = 0x7fffffff
} Nyra_BlockwiseExpansionBlockScaleStorageType_t;

typedef struct {
    int32_t axis;
    Nyra_ScaleOffset_t *scaleOffsets;
    uint32_t numBlocksPerAxis;
    uint32_t blockScaleBitwidth;
    Nyra_BlockwiseExpansionBlockScaleStorageType_t blockScaleStorageType;
    union {
        uint8_t *blocksScale8;
        uint16_t *blocksScale16;
    };
} Nyra_BlockwiseExpansion_t;

typedef struct {
    uint32_t reserved0;
    uint32_t reserved1;
    uint32_t numScales;
    uint32_t *scales;
    uint32_t reserved2;
    uint32_t paramA;
    uint32_t paramB;
    uint8_t byteA;
    uint8_t byteB;
    uint8_t byteC;
} Nyra_VectorEncoding_t;

typedef struct {
    Nyra_Definition_t encodingDefinition;
    Nyra_QuantizationEncoding_t quantizationEncoding;
    union {
        Nyra_ScaleOffset_t scaleOffsetEncoding;
        Nyra_AxisScaleOffset_t axisScaleOffsetEncoding;
        Nyra_BwScaleOffset_t bwScaleOffsetEncoding;
        Nyra_BwAxisScaleOffset_t bwAxisScaleOffsetEncoding;
        Nyra_BlockEncoding_t blockEncoding;
        Nyra_BlockwiseExpansion_t *blockwiseExpansion;
        Nyra_VectorEncoding_t *vectorEncoding;
    };
} Nyra_QuantizeParams_t;

typedef struct {
    void *data;
    uint32_t dataSize;
} Nyra_ClientBuffer_t;

typedef void *Nyra_MemHandle_t;

typedef struct {
    uint32_t numSpecifiedElements;
    uint32_t numSparseDimensions;
} Nyra_SparseLayoutHybridCoo_t;

typedef struct {
    Nyra_SparseLayoutType_t type;
    union {
        Nyra_SparseLayoutHybridCoo_t hybridCoo;
    };
} Nyra_SparseParams_t;

// The fields of a version-1 tensor come first in both versions, at the same places.
#define NYRA_TENSOR_V1_FIELDS                                                                                          \
    uint32_t id;                                                                                                       \
    const char *name;                                                                                                  \
    Nyra_TensorType_t type;                                                                                            \
    Nyra_TensorDataFormat_t dataFormat;                                                                                \
    Nyra_DataType_t dataType;                                                                                          \
    Nyra_QuantizeParams_t quantizeParams;                                                                              \
    uint32_t rank;                                                                                                     \
    uint32_t *dimensions;                                                                                              \
    Nyra_TensorMemType_t memType;                                                                                      \
    union {                                                                                                            \
        Nyra_ClientBuffer_t clientBuf;                                                                                 \
        Nyra_MemHandle_t memHandle;                                                                                    \
    };

typedef struct {
    NYRA_TENSOR_V1_FIELDS
} Nyra_TensorV1_t;

typedef struct {
    NYRA_TENSOR_V1_FIELDS
    uint8_t *isDynamicDimensions;
    Nyra_SparseParams_t sparseParams;
    uint8_t reservedFlag;
} Nyra_TensorV2_t;

#undef NYRA_TENSOR_V1_FIELDS

typedef struct {
    Nyra_TensorVersion_t version;
    union {
        Nyra_TensorV1_t v1;
        Nyra_TensorV2_t v2;
    };
} Nyra_Tensor_t;

#ifdef __cplusplus
}
#endif

#endif
