/*
 * Checks how LumoTensor takes over a Nyra tensor descriptor and how it judges the tensors a client
 * passes at execute time. The tests build descriptors with one helper, construct a LumoTensor from
 * them and compare its own fields with expected values. The helper borrows the caller's dimension
 * array, so a test can change that array later to tell a copy from a shared pointer, or read back
 * what was written through it. The execute-time tests reuse one LumoTensor over several requests,
 * so their order matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "nyra/NyraError.h"
#include "nyra/lumo/object/LumoTensor.h"
#include "support/api_log_capture.h"

using namespace nyra::lumo::object;

namespace {

// The descriptor borrows dims: its dimensions pointer is the vector's own storage. The vector has
// to outlive the descriptor and must not be resized while it is in use; the non-const reference
// also keeps temporaries out.
Nyra_Tensor_t describe(Nyra_TensorType_t type, std::vector<uint32_t> &dims,
                       Nyra_DataType_t dtype = NYRA_DATATYPE_UINT_8) {
    Nyra_Tensor_t t{};
    t.version = NYRA_TENSOR_VERSION_2;
    t.v2.name = "t";
    t.v2.type = type;
    t.v2.dataType = dtype;
    t.v2.rank = static_cast<uint32_t>(dims.size());
    t.v2.dimensions = dims.empty() ? nullptr : dims.data();
    t.v2.memType = NYRA_TENSORMEMTYPE_RAW;
    t.v2.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    t.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    return t;
}

} // namespace

// Part bytes round up: three 4-bit elements make 12 bits, so 2 bytes. The five-dimension row is
// 2^80 bytes, which wraps to 0 even in 64 bits, so the limit has to hold during the multiplication
// and not just on its result.
TEST(LumoTensor, DataSizeInWholeBytes) {
    const struct {
        std::vector<uint32_t> dims;
        Nyra_DataType_t type;
        uint32_t bytes;
    } rows[] = {
        {{}, NYRA_DATATYPE_FLOAT_32, 0},
        {{2, 3}, NYRA_DATATYPE_FLOAT_32, 24},
        {{3}, NYRA_DATATYPE_UFIXED_POINT_4, 2},
        // Exact beyond the 24 bits a float holds.
        {{16777217}, NYRA_DATATYPE_UINT_8, 16777217},
        // Beyond 32 bits: reads as the largest size, never as a small one.
        {{65536, 65536}, NYRA_DATATYPE_UINT_8, 0xffffffffu},
        {{65536, 65536, 65536, 65536, 65536}, NYRA_DATATYPE_UINT_8, 0xffffffffu},
    };
    // Copied by value because rows is const while describe needs a modifiable vector.
    for (auto r : rows) {
        const Nyra_Tensor_t t = describe(NYRA_TENSOR_TYPE_APP_WRITE, r.dims, r.type);
        EXPECT_EQ(tensorDataSizeBytes(t), r.bytes) << r.dims.size();
    }
}

TEST(LumoTensor, PrivateCopyOwnsItsArrays) {
    std::vector<uint32_t> dims{1, 64};
    std::vector<uint8_t> flags{0, 1};
    std::vector<Nyra_ScaleOffset_t> pairs{{0.5f, 1}, {0.25f, 2}};
    Nyra_Tensor_t t = describe(NYRA_TENSOR_TYPE_APP_WRITE, dims);
    t.v2.isDynamicDimensions = flags.data();
    t.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    t.v2.quantizeParams.axisScaleOffsetEncoding = {0, 2, pairs.data()};
    std::string name = "input";
    t.v2.name = name.c_str();
    // Everything the descriptor points at is overwritten after construction, so a pointer kept
    // from t would show up as a changed value below.
    LumoTensor lt(t);
    dims[1] = 7;
    flags[1] = 0;
    pairs[0].scale = 9.0f;
    name = "other";
    EXPECT_EQ(lt.v2().dimensions[1], 64u);
    EXPECT_EQ(lt.v2().isDynamicDimensions[1], 1u);
    EXPECT_EQ(lt.v2().quantizeParams.axisScaleOffsetEncoding.scaleOffsets[0].scale, 0.5f);
    EXPECT_STREQ(lt.v2().name, "input");
    EXPECT_TRUE(lt.isDynamic());
    EXPECT_EQ(lt.settings.getStatus(tensor_setting::kDynamic), nyra::kSettingOverride);
    EXPECT_THROW(lt.getUpdateableQuantKey(), std::bad_optional_access);
}

TEST(LumoTensor, UpdateScalesByEncoding) {
    support::ApiLogCapture log;
    // Block: a first dimension under half the block size counts no block.
    std::vector<uint32_t> dims{3, 8};
    std::vector<uint32_t> blocks{8, 8};
    std::vector<Nyra_ScaleOffset_t> pairs(4, {1.0f, 0});
    Nyra_Tensor_t block = describe(NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE, dims);
    block.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BLOCK;
    block.v2.quantizeParams.blockEncoding = {blocks.data(), pairs.data()};
    LumoTensor b(block);
    // 3 / 8 rounds to 0 and 8 / 8 is 1, and 0 x 1 blocks leave no scales; the block sizes are
    // still kept in encodingParams.
    EXPECT_TRUE(b.scales.empty());
    EXPECT_EQ(b.encodingParams, blocks);
    EXPECT_TRUE(log.contains(" <W> Invalid block size (= 0) passed in LUMO tensor constructor!\n"));
    dims[0] = 4; // 4 / 8 rounds half up to one block
    LumoTensor b1(block);
    EXPECT_EQ(b1.scales.size(), 1u);

    // Blockwise expansion over [2, 3, 8]: one scale per last-dimension channel, blocks x channels block scales.
    std::vector<uint32_t> d3{2, 3, 8};
    std::vector<Nyra_ScaleOffset_t> channel(8, {2.0f, 0});
    // 8 channels x 4 blocks per axis = 32 entries; the middle dimension 3 plays no part in the
    // count.
    std::vector<uint16_t> scales16(32, 5);
    Nyra_BlockwiseExpansion_t bwe{};
    bwe.scaleOffsets = channel.data();
    bwe.numBlocksPerAxis = 4;
    bwe.blockScaleBitwidth = 4;
    bwe.blockScaleStorageType = NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_16;
    bwe.blocksScale16 = scales16.data();
    Nyra_Tensor_t expansion = describe(NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE, d3);
    expansion.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION;
    expansion.v2.quantizeParams.blockwiseExpansion = &bwe;
    LumoTensor e(expansion);
    EXPECT_EQ(e.scales.size(), 8u);
    EXPECT_EQ(e.blockScales16.size(), 32u);
    EXPECT_EQ(e.encodingParams, (std::vector<uint32_t>{4, 4, 1}));
    // The same encoding on a static tensor keeps no scales, so the tensor type decides along with
    // the encoding.
    expansion.v2.type = NYRA_TENSOR_TYPE_STATIC;
    LumoTensor s(expansion);
    EXPECT_TRUE(s.scales.empty());
    EXPECT_TRUE(s.blockScales16.empty());
}

TEST(LumoTensor, SanitizeBatchAndDimensions) {
    support::ApiLogCapture log;
    std::vector<uint32_t> prepared{2, 5};
    LumoTensor t(describe(NYRA_TENSOR_TYPE_APP_WRITE, prepared));
    uint8_t data[4];
    // The rows share one tensor and run in order. A batch of 4 is accepted against the prepared 2
    // and stored, the second row sets it back to 2, and the refused rows must leave that 2 alone.
    const struct {
        std::vector<uint32_t> dims;
        nyra::Status expected;
        uint32_t batchAfter;
    } rows[] = {
        {{4, 5}, 0, 4},
        {{2, 5}, 0, 2},
        {{3, 5}, NYRA_TENSOR_ERROR_INVALID_HANDLE, 2},
        {{2, 6}, NYRA_TENSOR_ERROR_INVALID_HANDLE, 2},
        {{2}, NYRA_GRAPH_ERROR_INVALID_TENSOR, 2},
    };
    for (auto r : rows) {
        Nyra_Tensor_t c = describe(NYRA_TENSOR_TYPE_APP_WRITE, r.dims);
        c.v2.clientBuf = {data, sizeof data};
        EXPECT_EQ(t.sanitizeForExecute(c, t.maxDimensions, false), r.expected) << r.dims[0];
        EXPECT_EQ(t.dimensions[0], r.batchAfter) << r.dims[0];
    }
    // The shape matches, so the refusal can only come from the missing buffer. Switching to a
    // memory handle without supplying one gives the same error.
    Nyra_Tensor_t noBuffer = describe(NYRA_TENSOR_TYPE_APP_WRITE, prepared);
    EXPECT_EQ(t.sanitizeForExecute(noBuffer, t.maxDimensions, false), NYRA_TENSOR_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(log.contains(" <E> Tensor ID 0 clientBuf is null\n"));
    noBuffer.v2.memType = NYRA_TENSORMEMTYPE_MEMHANDLE;
    EXPECT_EQ(t.sanitizeForExecute(noBuffer, t.maxDimensions, false), NYRA_TENSOR_ERROR_INVALID_HANDLE);
}

TEST(LumoTensor, SanitizeDynamicInputsAndOutputs) {
    std::vector<uint32_t> prepared{1, 64};
    std::vector<uint8_t> flags{0, 1};
    Nyra_Tensor_t desc = describe(NYRA_TENSOR_TYPE_APP_WRITE, prepared);
    desc.v2.isDynamicDimensions = flags.data();
    LumoTensor t(desc);
    uint8_t data[4];
    auto request = [&](std::vector<uint32_t> dims, const uint8_t *flagged) {
        Nyra_Tensor_t c = describe(NYRA_TENSOR_TYPE_APP_WRITE, dims);
        c.v2.clientBuf = {data, sizeof data};
        c.v2.isDynamicDimensions = const_cast<uint8_t *>(flagged);
        // make_pair takes t.dimensions by reference and copies it after sanitizeForExecute has
        // run, so the pair holds the updated shape whichever argument is evaluated first.
        return std::make_pair(t.sanitizeForExecute(c, t.maxDimensions, true), t.dimensions);
    };
    const uint8_t none[] = {0, 0};
    // Without a flag the smaller 32 is accepted but ignored and the tensor stays at 64; with the
    // flag it becomes 32.
    EXPECT_EQ(request({1, 32}, none), std::make_pair(nyra::Status{0}, std::vector<uint32_t>{1, 64}));
    EXPECT_EQ(request({1, 32}, flags.data()), std::make_pair(nyra::Status{0}, std::vector<uint32_t>{1, 32}));
    EXPECT_EQ(request({1, 64}, flags.data()), std::make_pair(nyra::Status{0}, std::vector<uint32_t>{1, 64}))
        << "a full-size request after a smaller one runs at full size";
    EXPECT_EQ(request({1, 65}, flags.data()).first, NYRA_TENSOR_ERROR_INVALID_HANDLE);

    Nyra_Tensor_t outDesc = describe(NYRA_TENSOR_TYPE_APP_READ, prepared);
    outDesc.v2.isDynamicDimensions = flags.data();
    LumoTensor out(outDesc);
    std::vector<uint32_t> clientDims{0, 0};
    Nyra_Tensor_t c = describe(NYRA_TENSOR_TYPE_APP_READ, clientDims);
    c.v2.clientBuf = {data, sizeof data};
    // For an output the shape travels the other way: the call writes the tensor's dimensions into
    // clientDims through the borrowed pointer.
    EXPECT_EQ(out.sanitizeForExecute(c, out.maxDimensions, true), 0u);
    EXPECT_EQ(clientDims, prepared);

    LumoTensor native(describe(NYRA_TENSOR_TYPE_NATIVE, prepared));
    Nyra_Tensor_t n = describe(NYRA_TENSOR_TYPE_NATIVE, clientDims);
    n.v2.clientBuf = {data, sizeof data};
    // clientDims now equals the prepared shape and a buffer is set, so only the NATIVE type is
    // left as a ground for refusal.
    EXPECT_EQ(native.sanitizeForExecute(n, native.maxDimensions, true), NYRA_GRAPH_ERROR_INVALID_TENSOR);
}
