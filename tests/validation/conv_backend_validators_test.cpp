// The backend validators of the convolutions, each by a table of cases through the validator map: which row a
// configuration takes and the weight, bias, offset, architecture and parameter rules of that row, with the
// lines their ops give.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nyra/validation/ValidatorFrame.h"
#include "support/backend_case_table.h"

namespace {

using namespace support;
using namespace support::backend_lines;

constexpr uint64_t kFail = 3110;
constexpr Nyra_DataType_t F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8,
                          U16 = NYRA_DATATYPE_UFIXED_POINT_16, S8 = NYRA_DATATYPE_SFIXED_POINT_8,
                          S16 = NYRA_DATATYPE_SFIXED_POINT_16, S32 = NYRA_DATATYPE_SFIXED_POINT_32;
constexpr Nyra_TensorType_t kStaticType = NYRA_TENSOR_TYPE_STATIC;

const std::string kConv2dBlockRefused = " <E> Conv2d: Block expansion encoding not supported\n";
const std::string kConv2dStorage = " <E> Conv2d: Block expansion storage type not supported\n";
const std::string kVq = " <E> VQ is not supported\n";
const std::string kStaticOrUpdateable =
    " <E> Received non-Static or non-Updatable static for tensor at index 4294967295.\n";

// Activation, weights with `channels` output channels on their last axis, an optional bias, output; of the
// ranks the op takes (4 for the 2-D forms, 5 for the 3-D ones).
void operands(OpConfigBuilder &b, uint32_t rank, Nyra_DataType_t in0, Nyra_DataType_t w, Nyra_DataType_t out,
              std::optional<Nyra_DataType_t> bias = {}, uint32_t channels = 8) {
    const std::vector<uint32_t> act =
        rank == 5 ? std::vector<uint32_t>{1, 4, 5, 5, 3} : std::vector<uint32_t>{1, 5, 5, 3};
    const std::vector<uint32_t> filt =
        rank == 5 ? std::vector<uint32_t>{2, 3, 3, 3, channels} : std::vector<uint32_t>{3, 3, 3, channels};
    const std::vector<uint32_t> res =
        rank == 5 ? std::vector<uint32_t>{1, 3, 3, 3, channels} : std::vector<uint32_t>{1, 3, 3, channels};
    b.input(in0, act);
    b.input(w, filt);
    if (bias) b.input(*bias, {channels});
    b.output(out, res);
}

std::string announcement(const char *type, std::vector<Nyra_DataType_t> inputs, Nyra_DataType_t out) {
    const auto item = [](Nyra_DataType_t t) { return "[" + nyra::validation::frame::dataTypeItem(t) + "]"; };
    std::string line =
        std::string(" <V> Checking input and output constraints for ") + type + " with input datayptes = [";
    for (size_t i = 0; i < inputs.size(); ++i)
        line += (i != 0 ? ", " : "") + item(inputs[i]);
    return line + "] and output datayptes = [" + item(out) + "]\n";
}

std::vector<uint8_t> flags(std::initializer_list<uint8_t> f) {
    return f;
}

// ---- Conv2d ----

void conv2d(OpConfigBuilder &b, Nyra_DataType_t in0, Nyra_DataType_t w, Nyra_DataType_t out,
            std::optional<Nyra_DataType_t> bias = {}, uint32_t channels = 8) {
    operands(b, 4, in0, w, out, bias, channels);
}

// Per-axis weights of the row's type with symmetric offsets on axis 3, static.
void axisWeights(OpConfigBuilder &b, int32_t offset, float scale = 0.5f, size_t n = 8, int32_t axis = 3) {
    perAxis(b, 1, axis, pairs(n, scale, offset));
    setType(b, 1, kStaticType);
}

TEST(Conv2dValidator, RowsAndTheirRules) {
    const std::string row1 =
        " <V> Checking input and output constraints for Conv2d with input datayptes = "
        "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: "
        "10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output "
        "datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]]\n";
    const std::string row20 =
        " <V> Checking input and output constraints for Conv2d with input datayptes = "
        "[[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], "
        "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
        "[[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>]]\n";
    const BackendCase cases[] = {
        // Row choice and the bias.
        {"row 1 without a bias",
         [](auto &b) { conv2d(b, F16, F16, F16); },
         0,
         {},
         Soc::kArch73,
         {kFp16Query, bannerLine("FP16"), row1}},
        {"a NULL-typed bias of any data type is no bias",
         [](auto &b) {
             conv2d(b, F16, F16, F16, U8);
             setType(b, 2, NYRA_TENSOR_TYPE_NULL);
         },
         0,
         {}},
        {"row 20 announces its types", [](auto &b) { conv2d(b, S8, S8, S8, S32); }, 0, {}, Soc::kArch73, {row20}},
        {"an S32 bias abandons row 4 and takes row 5",
         [](auto &b) { conv2d(b, U16, U8, U16, S32); },
         0,
         {},
         Soc::kArch73,
         {bannerLine("INT16"), bannerLine("INT16"), announcement("Conv2d", {U16, U8, S32}, U16)}},
        {"an S16 bias abandons rows 4 and 5 without a line", [](auto &b) { conv2d(b, U16, U8, U16, S16); }, kFail, {}},
        {"a U16 bias at row 20 matches no combination",
         [](auto &b) { conv2d(b, S8, S8, S8, U16); },
         kFail,
         {kNoCombination}},
        {"an F16 bias at row 3 matches no combination",
         [](auto &b) { conv2d(b, F32, F32, F32, F16); },
         kFail,
         {kNoCombination}},
        {"FP32 on the unknown SoC: FP16 refused before the bias",
         [](auto &b) { conv2d(b, F32, F32, F32, F16); },
         kFail,
         {kFp16Refused},
         Soc::kModel0},
        {"F16 activations with U8 weights open no row", [](auto &b) { conv2d(b, F16, U8, F16); }, kFail, {}},
        // Row 2: the encoding set, architecture 69 unless model 39, static weights.
        {"row 2, scale-offset weights",
         [](auto &b) {
             conv2d(b, F16, S8, F16);
             perTensor(b, 1, 0.5f, 0);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(0, 1)}},
        {"row 2, per-axis weights on architecture 68",
         [](auto &b) {
             conv2d(b, F16, S8, F16);
             axisWeights(b, 0);
         },
         kFail,
         {atLeastLine(68, 69)},
         Soc::kArch68},
        {"row 2 under model 39 asks no architecture",
         [](auto &b) {
             conv2d(b, F16, S8, F16);
             axisWeights(b, 0);
         },
         0,
         {},
         Soc::kModel39},
        {"row 2, native per-axis weights",
         [](auto &b) {
             conv2d(b, F16, S8, F16);
             axisWeights(b, 0);
             setType(b, 1, NYRA_TENSOR_TYPE_NATIVE);
         },
         kFail,
         {kNonStatic}},
        // Bit widths by row.
        {"row 4, bit-width per-axis width 8",
         [](auto &b) {
             conv2d(b, U16, U8, U16);
             bwAxis(b, 1, 8, 3, 8);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(8, 2)}},
        {"row 4, width 4 but native",
         [](auto &b) {
             conv2d(b, U16, U8, U16);
             bwAxis(b, 1, 4, 3, 8);
         },
         kFail,
         {kNonStatic}},
        {"row 4, width 2 and static",
         [](auto &b) {
             conv2d(b, U16, U8, U16);
             bwAxis(b, 1, 2, 3, 8);
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"row 10 takes width 16",
         [](auto &b) {
             conv2d(b, U16, S16, U16);
             bwAxis(b, 1, 16, 3, 8);
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"row 8 refuses width 16",
         [](auto &b) {
             conv2d(b, U16, U16, U16);
             bwAxis(b, 1, 16, 3, 8);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(16, 2)}},
        {"row 10 refuses plain width 16",
         [](auto &b) {
             conv2d(b, U16, S16, U16);
             bwPlain(b, 1, 16);
         },
         kFail,
         {valueLine(16, 2)}},
        {"row 13 refuses per-axis width 2",
         [](auto &b) {
             conv2d(b, U8, U8, U8);
             bwAxis(b, 1, 2, 3, 8);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(2, 4)}},
        {"row 19 refuses plain width 2",
         [](auto &b) {
             conv2d(b, S8, S8, S8);
             bwPlain(b, 1, 2);
         },
         kFail,
         {valueLine(2, 4)}},
        // Architecture 73 in rows 8 to 11, whatever the encoding.
        {"row 8 on architecture 69",
         [](auto &b) {
             conv2d(b, U16, U16, U16);
             perTensor(b, 1, 0.5f, -32768);
         },
         kFail,
         {atLeastLine(69, 73)},
         Soc::kArch69},
        {"row 11 on architecture 69",
         [](auto &b) {
             conv2d(b, U16, S16, U16, S32);
             perTensor(b, 1, 0.5f, 0);
         },
         kFail,
         {atLeastLine(69, 73)},
         Soc::kArch69},
        {"row 8 on architecture 73", [](auto &b) { conv2d(b, U16, U16, U16); }, 0, {}},
        // Block expansion and the vector encoding.
        {"row 6 block expansion: axis 3, storage 0, bits 4, zero offsets",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4);
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"row 6 block storage 1",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 1, 4);
             setType(b, 1, kStaticType);
         },
         kFail,
         {kConv2dStorage}},
        {"row 15 block storage 1",
         [](auto &b) {
             conv2d(b, U8, S8, U8);
             blockExpansion(b, 1, 3, 8, 1, 4);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(1, 0)}},
        {"row 6 block expansion on architecture 68",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4);
         },
         kFail,
         {atLeastLine(68, 69)},
         Soc::kArch68Bare},
        {"row 6 block axis 2",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 2, 8, 0, 4);
         },
         kFail,
         {valueLine(2, 3)}},
        {"row 19 block scale bits 8",
         [](auto &b) {
             conv2d(b, S8, S8, S8);
             blockExpansion(b, 1, 3, 8, 0, 8);
         },
         kFail,
         {valueLine(8, 4)}},
        {"row 20 block pair offset 5",
         [](auto &b) {
             conv2d(b, S8, S8, S8, S32);
             blockExpansion(b, 1, 3, 8, 0, 4, 5);
         },
         kFail,
         {valueLine(5, 0)}},
        {"row 6 block expansion, native weights",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4);
         },
         kFail,
         {kNonStatic}},
        {"row 4 refuses block expansion",
         [](auto &b) {
             conv2d(b, U16, U8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4);
         },
         kFail,
         {kConv2dBlockRefused}},
        {"row 12 has no block rule",
         [](auto &b) {
             conv2d(b, S16, S8, S16);
             blockExpansion(b, 1, 0, 8, 7, 9, 3);
         },
         0,
         {}},
        {"row 7 refuses the vector encoding",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             b.inputAt(1) = b.vectorEncoding(b.inputAt(1), 0, {1, 2});
         },
         kFail,
         {kVq}},
        // The bias beside per-axis weights.
        {"row 7, per-tensor bias of scale 0.25",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             axisWeights(b, 0);
             perTensor(b, 2, 0.25f, 0);
             setType(b, 2, kStaticType);
         },
         0,
         {}},
        {"row 7, per-tensor bias of scale 2.0",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             axisWeights(b, 0);
             perTensor(b, 2, 2.0f, 0);
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(2, 0)}},
        {"row 7, per-tensor bias offset 1",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             axisWeights(b, 0);
             perTensor(b, 2, 0.25f, 1);
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(1, 0)}},
        {"row 7, native bias",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             axisWeights(b, 0);
             perTensor(b, 2, 0.25f, 0);
         },
         kFail,
         {kStaticOrUpdateable}},
        {"row 7, bias scales 3.0 against products 3.5",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             perTensor(b, 0, 2.0f, 0);
             axisWeights(b, 0, 1.75f);
             perAxis(b, 2, 0, pairs(8, 3.0f, 0));
             setType(b, 2, kStaticType);
         },
         0,
         {}},
        {"row 7, bias scales 2.9 against products 3.5",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             perTensor(b, 0, 2.0f, 0);
             axisWeights(b, 0, 1.75f);
             perAxis(b, 2, 0, pairs(8, 2.9f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(2, 3)}},
        {"64 weight pairs against 32 bias pairs",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32, 64);
             axisWeights(b, 0, 0.5f, 64);
             perAxis(b, 2, 0, pairs(32, 0.5f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(32, 64)}},
        {"row 4, updateable-static bias passes the type set and fails the updateable rule",
         [](auto &b) {
             conv2d(b, U16, U8, U16, U8);
             axisWeights(b, -128);
             setType(b, 2, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         kFail,
         {kUpdateable}},
        {"row 5 takes the updateable-static bias",
         [](auto &b) {
             conv2d(b, U16, U8, U16, S32);
             axisWeights(b, -128);
             perTensor(b, 2, 0.5f, 0);
             setType(b, 2, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         0,
         {}},
        {"row 13 refuses it by its type set",
         [](auto &b) {
             conv2d(b, U8, U8, U8, U8);
             axisWeights(b, -128);
             setType(b, 2, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         kFail,
         {kNonStatic}},
        {"row 16, bit-width per-axis weights refuse an updateable-static bias",
         [](auto &b) {
             conv2d(b, U8, S8, U8, S32);
             bwAxis(b, 1, 4, 3, 8);
             setType(b, 1, kStaticType);
             setType(b, 2, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         kFail,
         {kNonStatic}},
        {"row 16, per-axis weights take it",
         [](auto &b) {
             conv2d(b, U8, S8, U8, S32);
             axisWeights(b, 0);
             perTensor(b, 2, 0.5f, 0);
             setType(b, 2, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         0,
         {}},
        {"updateable-static weights in row 4",
         [](auto &b) {
             conv2d(b, U16, U8, U16);
             setType(b, 1, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         kFail,
         {kUpdateable}},
        {"updateable-static weights in row 5",
         [](auto &b) {
             conv2d(b, U16, U8, U16, S32);
             setType(b, 1, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         0,
         {}},
        // Dynamic dimensions: only dimension 2, and only in rows 7 and 16.
        {"row 7 with dimension 2 dynamic on input and output",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             b.inputAt(0) = b.dynamic(b.inputAt(0), flags({0, 0, 1, 0}));
             b.outputAt(0) = b.dynamic(b.outputAt(0), flags({0, 0, 1, 0}));
         },
         0,
         {}},
        {"row 16 with dimension 1 dynamic",
         [](auto &b) {
             conv2d(b, U8, S8, U8, S32);
             b.inputAt(0) = b.dynamic(b.inputAt(0), flags({0, 1, 0, 0}));
         },
         kFail,
         {kDynamicAxes}},
        {"row 7 with an output not flagged as the input",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             b.inputAt(0) = b.dynamic(b.inputAt(0), flags({0, 0, 1, 0}));
             b.outputAt(0) = b.dynamic(b.outputAt(0), flags({0, 0, 0, 0}));
         },
         kFail,
         {kDynamicMismatch}},
        {"row 4 with dimension 2 dynamic",
         [](auto &b) {
             conv2d(b, U16, U8, U16);
             b.inputAt(0) = b.dynamic(b.inputAt(0), flags({0, 0, 1, 0}));
         },
         kFail,
         {kStatic}},
        // Offsets and axes of the quantized-parameter section.
        {"row 13, per-axis offsets -128 on axis 3",
         [](auto &b) {
             conv2d(b, U8, U8, U8);
             axisWeights(b, -128);
         },
         0,
         {}},
        {"row 13, one offset -127",
         [](auto &b) {
             conv2d(b, U8, U8, U8);
             axisWeights(b, -128);
             b.inputAt(1).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets[5].offset = -127;
         },
         kFail,
         {valueLine(-127, -128)}},
        {"row 13, axis 2",
         [](auto &b) {
             conv2d(b, U8, U8, U8);
             axisWeights(b, -128, 0.5f, 8, 2);
         },
         kFail,
         {valueLine(2, 3)}},
        {"row 15, signed weights with offsets -128",
         [](auto &b) {
             conv2d(b, U8, S8, U8);
             axisWeights(b, -128);
         },
         kFail,
         {valueLine(-128, 0)}},
        {"row 8, per-tensor U16 weights of offset 0",
         [](auto &b) {
             conv2d(b, U16, U16, U16);
             perTensor(b, 1, 0.5f, 0);
         },
         kFail,
         {valueLine(0, -32768)}},
        {"row 8, per-tensor offset -32768",
         [](auto &b) {
             conv2d(b, U16, U16, U16);
             perTensor(b, 1, 0.5f, -32768);
         },
         0,
         {}},
        {"row 4 has no per-tensor weight rule",
         [](auto &b) {
             conv2d(b, U16, U8, U16);
             perTensor(b, 1, 0.5f, 17);
         },
         0,
         {}},
        {"bit-width per-axis weights without offsets",
         [](auto &b) {
             conv2d(b, U8, U8, U8);
             bwAxis(b, 1, 4, 3, 8);
             setType(b, 1, kStaticType);
             b.inputAt(1).v1.quantizeParams.bwAxisScaleOffsetEncoding.offsets = nullptr;
         },
         0,
         {}},
        {"bit-width per-axis weights without scales",
         [](auto &b) {
             conv2d(b, U8, U8, U8);
             bwAxis(b, 1, 4, 3, 8);
             setType(b, 1, kStaticType);
             b.inputAt(1).v1.quantizeParams.bwAxisScaleOffsetEncoding.scales = nullptr;
         },
         kFail,
         {kNull}},
        {"row 5, per-tensor bias offset 5",
         [](auto &b) {
             conv2d(b, U16, U8, U16, S32);
             perTensor(b, 2, 0.5f, 5);
         },
         kFail,
         {valueLine(5, 0)}},
        {"row 4 never looks at its U8 bias's offset",
         [](auto &b) {
             conv2d(b, U16, U8, U16, U8);
             perTensor(b, 2, 0.5f, 5);
         },
         0,
         {}},
        {"row 14, per-axis bias on axis 1",
         [](auto &b) {
             conv2d(b, U8, U8, U8, S32);
             perAxis(b, 2, 1, pairs(8, 0.5f, 0));
         },
         0,
         {}},
        // Null arrays and records: the null line, nothing read.
        {"a block-expansion record that is null",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4);
             b.inputAt(1).v1.quantizeParams.blockwiseExpansion = nullptr;
         },
         kFail,
         {kNull}},
        {"a block-expansion record without pairs",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4).scaleOffsets = nullptr;
         },
         kFail,
         {kNull}},
        {"per-axis weights without pairs beside a per-axis bias",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             axisWeights(b, 0);
             b.inputAt(1).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets = nullptr;
             perAxis(b, 2, 0, pairs(8, 0.5f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {kNull}},
        {"a per-axis bias without pairs",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             axisWeights(b, 0);
             perAxis(b, 2, 0, pairs(8, 0.5f, 0));
             b.inputAt(2).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets = nullptr;
             setType(b, 2, kStaticType);
         },
         kFail,
         {kNull}},
        // A SoC record without a per-core entry: no FP16, architecture 0.
        {"row 1 on a record without cores",
         [](auto &b) { conv2d(b, F16, F16, F16); },
         kFail,
         {kFp16Refused},
         Soc::kNoCore},
        {"row 8 on a record without cores",
         [](auto &b) { conv2d(b, U16, U16, U16); },
         kFail,
         {atLeastLine(0, 73)},
         Soc::kNoCore},
        {"row 6 block expansion on a record without cores",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4);
         },
         kFail,
         {atLeastLine(0, 69)},
         Soc::kNoCore},
    };
    runBackendCases("Conv2d", cases);
}

} // namespace
