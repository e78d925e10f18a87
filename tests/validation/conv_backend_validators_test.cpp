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

// Checks the validators of five convolution ops with tables of small configurations. A shape
// helper adds activation, weights and an optional bias in that order, and their data types decide
// which row of the validator is reached. Further helpers then change the encoding, tensor type,
// dimensions or parameters of one operand, and the table states the status and the lines this must
// give. runBackendCases takes the op name and the table, so a case is data and nothing more. Where
// two rules are broken at once, the expected line also fixes which rule comes first.
constexpr uint64_t kFail = 3110;
constexpr Nyra_DataType_t F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8,
                          U16 = NYRA_DATATYPE_UFIXED_POINT_16, S8 = NYRA_DATATYPE_SFIXED_POINT_8,
                          S16 = NYRA_DATATYPE_SFIXED_POINT_16, S32 = NYRA_DATATYPE_SFIXED_POINT_32;
constexpr Nyra_TensorType_t kStaticType = NYRA_TENSOR_TYPE_STATIC;

const std::string kConv2dBlockRefused = " <E> Conv2d: Block expansion encoding not supported\n";
// Rows of one op may word the same refusal differently: storage type 1 gives this line in row 6,
// while row 15 gives the general line with the value found and the value expected.
const std::string kConv2dStorage = " <E> Conv2d: Block expansion storage type not supported\n";
const std::string kVq = " <E> VQ is not supported\n";
// Row 7 gives this line for a native bias. Rows that accept nothing but a static bias beside such
// weights, like row 13, give kNonStatic instead, so the two texts tell the two type sets apart.
const std::string kStaticOrUpdateable =
    " <E> Received non-Static or non-Updatable static for tensor at index 4294967295.\n";

// Activation, weights with `channels` output channels on their last axis, an optional bias, output; of the
// ranks the op takes (4 for the 2-D forms, 5 for the 3-D ones).
void operands(OpConfigBuilder &b, uint32_t rank, Nyra_DataType_t in0, Nyra_DataType_t w, Nyra_DataType_t out,
              std::optional<Nyra_DataType_t> bias = {}, uint32_t channels = 8) {
    // The sizes fit a convolution with stride 1 and no padding: 5 - 3 + 1 = 3 for height and
    // width, and 4 - 2 + 1 = 3 for the depth of the 3-D form. A rank other than 5 gets the 4-D
    // shapes.
    const std::vector<uint32_t> act =
        rank == 5 ? std::vector<uint32_t>{1, 4, 5, 5, 3} : std::vector<uint32_t>{1, 5, 5, 3};
    const std::vector<uint32_t> filt =
        rank == 5 ? std::vector<uint32_t>{2, 3, 3, 3, channels} : std::vector<uint32_t>{3, 3, 3, channels};
    const std::vector<uint32_t> res =
        rank == 5 ? std::vector<uint32_t>{1, 3, 3, 3, channels} : std::vector<uint32_t>{1, 3, 3, channels};
    // The order of these calls fixes the indices the cases use later: activation 0, weights 1,
    // bias 2.
    b.input(in0, act);
    b.input(w, filt);
    // Without a bias type there is no input 2 at all, so a case that edits input 2 has to ask for
    // a bias here or add one itself.
    if (bias) b.input(*bias, {channels});
    b.output(out, res);
}

// Builds the line a row logs when it is taken, with one bracketed type for each input. The
// spelling "datayptes" belongs to the text being compared and has to stay. The types passed are
// those the row names, which include a bias type even where the configuration has no bias.
std::string announcement(const char *type, std::vector<Nyra_DataType_t> inputs, Nyra_DataType_t out) {
    // The wording of a type comes from the validators' own header. The lines written out in full,
    // like row1 and row20 below, therefore pin that wording independently of this function.
    const auto item = [](Nyra_DataType_t t) { return "[" + nyra::validation::frame::dataTypeItem(t) + "]"; };
    std::string line =
        std::string(" <V> Checking input and output constraints for ") + type + " with input datayptes = [";
    for (size_t i = 0; i < inputs.size(); ++i)
        line += (i != 0 ? ", " : "") + item(inputs[i]);
    return line + "] and output datayptes = [" + item(out) + "]\n";
}

// Gives a braced list the vector type that dynamic() is called with. There is one entry for each
// dimension, and a 1 marks it dynamic: {0, 0, 1, 0} marks dimension 2 alone.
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
    // The default of 8 pairs matches the 8 output channels that conv2d() gives by default. A case
    // with another channel count passes its own n, as the one with 64 pairs does.
    perAxis(b, 1, axis, pairs(n, scale, offset));
    // operands() leaves the weights native, which the static rule for per-axis weights refuses. A
    // case that wants another type has to set it after this call, or it is overwritten here.
    setType(b, 1, kStaticType);
}

// Walks the Conv2d rows by the types passed to conv2d(): activation, weights, output and bias.
// After that call a case usually changes a single thing, and accepted cases stand beside refused
// ones that differ in one value, so a failure points to one rule. An empty list of lines beside
// kFail means that the rows were left without any message, which differs from the explicit "no
// combination" line that other rows give.
TEST(Conv2dValidator, RowsAndTheirRules) {
    // Three inputs are named although the case that expects this line has only two: the row
    // announces its full combination, the F16 bias included.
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
    // A case gives its name, the function that builds the configuration, the expected status and
    // the lines of the refusal, then optionally the SoC and further lines the log must hold. Cases
    // that depend on the architecture or model name the SoC; the others rely on the default.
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
             // U8 beside F16 operands would have to match a bias type of the row. The status 0
             // shows that the NULL type removes the input before its data type is looked at.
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
             // The weights are made static so that the encoding is the one thing left to refuse.
             conv2d(b, F16, S8, F16);
             perTensor(b, 1, 0.5f, 0);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(0, 1)}},
        {"row 2, per-axis weights on architecture 68",
         [](auto &b) {
             // The encoding and the static type are both right here, which leaves architecture 68
             // against the required 69.
             conv2d(b, F16, S8, F16);
             axisWeights(b, 0);
         },
         kFail,
         {atLeastLine(68, 69)},
         Soc::kArch68},
        {"row 2 under model 39 asks no architecture",
         [](auto &b) {
             // The configuration is the one refused just above on architecture 68; nothing but the
             // SoC has changed.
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
             // This has to follow axisWeights(), which makes the weights static.
             setType(b, 1, NYRA_TENSOR_TYPE_NATIVE);
         },
         kFail,
         {kNonStatic}},
        // Bit widths by row.
        {"row 4, bit-width per-axis width 8",
         [](auto &b) {
             // Widths 2 and 4 are both accepted in this row, but the refusal names only 2 as the
             // expected value.
             conv2d(b, U16, U8, U16);
             bwAxis(b, 1, 8, 3, 8);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(8, 2)}},
        {"row 4, width 4 but native",
         [](auto &b) {
             // The weights stay native. That the static rule answers, and not the width rule,
             // shows that width 4 has passed.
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
             // Width 16 needs both the S16 weights and the per-axis form: row 8 with U16 weights
             // refuses it below, and so does row 10 itself with the plain form.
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
             // The 8-bit activation rows are narrower than the 16-bit ones: width 2, accepted in
             // row 4, is refused here with 4 as the only width named.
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
             // -32768 is the offset this row accepts on architecture 73, so the refusal can come
             // from architecture 69 alone.
             perTensor(b, 1, 0.5f, -32768);
         },
         kFail,
         {atLeastLine(69, 73)},
         Soc::kArch69},
        {"row 11 on architecture 69",
         [](auto &b) {
             // The S32 bias is what leads to row 11 instead of row 10. The architecture rule holds
             // for it as well, with a plain per-tensor encoding.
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
             // The numbers after the input index are the axis, the number of pairs, the storage
             // type and the scale bits; a further one, where given, is the offset of the pairs.
             // The accepted form is axis 3, storage 0, bits 4 and offset 0.
             blockExpansion(b, 1, 3, 8, 0, 4);
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"row 6 block storage 1",
         [](auto &b) {
             // Static weights, axis 3 and bits 4 are kept from the accepted case, so storage type
             // 1 is the only difference.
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
             // The weights are native here, and still the architecture is what gets refused: that
             // test comes before the one for the static type.
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4);
         },
         kFail,
         {atLeastLine(68, 69)},
         Soc::kArch68Bare},
        {"row 6 block axis 2",
         [](auto &b) {
             // Again native weights, and the axis is named first.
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
             // The seventh argument sets the pair offset to 5, where 0 is expected; the S32 bias
             // selects row 20.
             conv2d(b, S8, S8, S8, S32);
             blockExpansion(b, 1, 3, 8, 0, 4, 5);
         },
         kFail,
         {valueLine(5, 0)}},
        {"row 6 block expansion, native weights",
         [](auto &b) {
             // With architecture, axis, storage, bits and offsets all as required, the native type
             // is the last thing left to refuse.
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
             // Axis 0, storage 7, bits 9 and offset 3 each miss what row 6 or the S8 rows ask for,
             // namely 3, 0, 4 and 0. Status 0 shows that row 12 looks at none of them.
             conv2d(b, S16, S8, S16);
             blockExpansion(b, 1, 0, 8, 7, 9, 3);
         },
         0,
         {}},
        {"row 7 refuses the vector encoding",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             // vectorEncoding() hands back a changed tensor, which has to be stored in the input
             // again to take effect.
             b.inputAt(1) = b.vectorEncoding(b.inputAt(1), 0, {1, 2});
         },
         kFail,
         {kVq}},
        // The bias beside per-axis weights.
        {"row 7, per-tensor bias of scale 0.25",
         [](auto &b) {
             // Beside per-axis weights, the scale of a per-tensor bias is compared with 0 as a
             // whole number. 0.25 becomes 0 and passes; the 2.0 of the next case becomes 2 and is
             // refused as "2, expected 0".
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
             // The scale 0.25 passes as before, so that the offset of 1 is what gets refused.
             conv2d(b, U16, S8, U16, S32);
             axisWeights(b, 0);
             perTensor(b, 2, 0.25f, 1);
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(1, 0)}},
        {"row 7, native bias",
         [](auto &b) {
             // setType() is left out for the bias on purpose, which keeps it native; scale and
             // offset are those of the accepted case.
             conv2d(b, U16, S8, U16, S32);
             axisWeights(b, 0);
             perTensor(b, 2, 0.25f, 0);
         },
         kFail,
         {kStaticOrUpdateable}},
        {"row 7, bias scales 3.0 against products 3.5",
         [](auto &b) {
             // Each bias scale is compared with input scale times weight scale, both cut to whole
             // numbers: 2.0 x 1.75 = 3.5 becomes 3, and 3.0 is 3 as well, so they agree.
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
             // The products are 3.5 again, cut to 3, but 2.9 is cut to 2. The line names the bias
             // value first and the product second.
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
             // 64 channels make the weights' last axis agree with their 64 pairs. The bias then
             // brings 32, and the line gives the bias count first.
             conv2d(b, U16, S8, U16, S32, 64);
             axisWeights(b, 0, 0.5f, 64);
             perAxis(b, 2, 0, pairs(32, 0.5f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(32, 64)}},
        {"row 4, updateable-static bias passes the type set and fails the updateable rule",
         [](auto &b) {
             // Two rules look at this bias. The one for the type beside per-axis weights takes
             // updateable-static; the general rule of row 4 against updateable tensors then
             // refuses it. The S32 bias of the next case reaches row 5, which has no such refusal.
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
             // The same kind of bias gets a different line here, because row 13 already stops at
             // the type beside per-axis weights.
             conv2d(b, U8, U8, U8, U8);
             axisWeights(b, -128);
             setType(b, 2, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         kFail,
         {kNonStatic}},
        {"row 16, bit-width per-axis weights refuse an updateable-static bias",
         [](auto &b) {
             // Within row 16 the answer depends on the weight encoding: beside bit-width per-axis
             // weights the bias has to be static, while beside plain per-axis weights the next
             // case passes with updateable-static.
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
             // The updateable rule covers the weights as well as the bias. Row 4 refuses them, and
             // the S32 bias that leads to row 5 lifts the refusal in the next case.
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
             // Both sides must carry the same flags. Here input and output mark dimension 2, the
             // one dimension that may be dynamic in this row.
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
             // The output gets a flag array too, but with every entry 0, so it disagrees with the
             // input in dimension 2.
             conv2d(b, U16, S8, U16, S32);
             b.inputAt(0) = b.dynamic(b.inputAt(0), flags({0, 0, 1, 0}));
             b.outputAt(0) = b.dynamic(b.outputAt(0), flags({0, 0, 0, 0}));
         },
         kFail,
         {kDynamicMismatch}},
        {"row 4 with dimension 2 dynamic",
         [](auto &b) {
             // Row 4 allows no dynamic dimension, so the line is the general static one and not
             // the one about which axes may be dynamic.
             conv2d(b, U16, U8, U16);
             b.inputAt(0) = b.dynamic(b.inputAt(0), flags({0, 0, 1, 0}));
         },
         kFail,
         {kStatic}},
        // Offsets and axes of the quantized-parameter section.
        {"row 13, per-axis offsets -128 on axis 3",
         [](auto &b) {
             // Per-axis offsets must be symmetric for the weight type: -128 for U8, which is minus
             // half of its 256 codes, and 0 for signed weights.
             conv2d(b, U8, U8, U8);
             axisWeights(b, -128);
         },
         0,
         {}},
        {"row 13, one offset -127",
         [](auto &b) {
             conv2d(b, U8, U8, U8);
             axisWeights(b, -128);
             // Pair 5 of 8 is changed, so a check of the first pair alone would miss it.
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
             // These are the offsets accepted for U8 weights; with S8 weights the expected value
             // is 0.
             conv2d(b, U8, S8, U8);
             axisWeights(b, -128);
         },
         kFail,
         {valueLine(-128, 0)}},
        {"row 8, per-tensor U16 weights of offset 0",
         [](auto &b) {
             // For U16 weights the symmetric offset is -32768, half of 65536 codes. This row
             // checks it for per-tensor weights, whereas row 4 below accepts an offset of 17.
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
             // The offsets of this encoding are optional, so a null array is no refusal. The
             // scales are not, as the next case shows.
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
             // The weights keep their default encoding, so this is the general offset rule for an
             // S32 bias, not the rule that goes with per-axis weights. A U8 bias with the same
             // offset passes in row 4 below.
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
             // The weights are not per-axis here, so the pair count and the products are not
             // compared, and axis 1 is not refused.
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
             // blockExpansion() fills the record first; only then is the pointer to it removed, so
             // the encoding still announces a block expansion.
             b.inputAt(1).v1.quantizeParams.blockwiseExpansion = nullptr;
         },
         kFail,
         {kNull}},
        {"a block-expansion record without pairs",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             // The record returned by the helper is edited in place: it is present, but its array
             // of pairs is not.
             blockExpansion(b, 1, 3, 8, 0, 4).scaleOffsets = nullptr;
         },
         kFail,
         {kNull}},
        {"block-expanded weights without dimensions give no pair count",
         [](auto &b) {
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4);
             // The number of pairs is taken from the size of the weights along the axis. Without
             // dimensions that number cannot be had, and the answer is the null line, not a read
             // of the pairs.
             b.inputAt(1).v1.dimensions = nullptr;
         },
         kFail, {kNull}},
        {"per-axis weights without pairs beside a per-axis bias",
         [](auto &b) {
             conv2d(b, U16, S8, U16, S32);
             axisWeights(b, 0);
             // The weight pairs are needed both for their own offsets and for the products with
             // the bias, so the null has to be caught before either.
             b.inputAt(1).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets = nullptr;
             perAxis(b, 2, 0, pairs(8, 0.5f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {kNull}},
        {"a per-axis bias without pairs",
         [](auto &b) {
             // Here the weights are complete and it is the bias whose array is null.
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
             // Without a core entry the architecture counts as 0, so the line reads "0, at least
             // 69" for a configuration whose axis, storage and bits are right.
             conv2d(b, U16, S8, U16);
             blockExpansion(b, 1, 3, 8, 0, 4);
         },
         kFail,
         {atLeastLine(0, 69)},
         Soc::kNoCore},
    };
    // The op name selects the validator; the cases themselves carry no name of an op.
    runBackendCases("Conv2d", cases);
}

// ---- The 3-D forms: their dilation and stride triples ----

void conv3d(OpConfigBuilder &b, Nyra_DataType_t in0, Nyra_DataType_t w, Nyra_DataType_t out,
            std::optional<Nyra_DataType_t> bias = {}, uint32_t channels = 8) {
    operands(b, 5, in0, w, out, bias, channels);
}

// The same cases for both 3-D validators, on row 7's types.
std::vector<BackendCase> dilationStrideTripleCases() {
    // U8 throughout and no bias means row 7 for both 3-D ops, and the tensors are acceptable as
    // they stand, so a refusal comes from the parameters.
    const auto base = [](OpConfigBuilder &b) { conv3d(b, U8, U8, U8); };
    const auto with = [base](std::vector<uint32_t> dilation, std::vector<uint32_t> stride) {
        // The captures are copies because the cases are returned and run after this function has
        // ended.
        return [base, dilation, stride](OpConfigBuilder &b) {
            base(b);
            // An empty vector leaves the parameter out altogether, which is a different case from
            // a parameter of the wrong size.
            if (!stride.empty()) b.tensorU32("stride", stride);
            if (!dilation.empty()) b.tensorU32("dilation", dilation);
        };
    };
    // Sizes are compared in bytes: three 32-bit values make 12, so four give 16 and two give 8.
    // The first dilation value must be 1. Where the second or third is above 1, the stride in that
    // place must be 1: 1,2,2 passes with stride 2,1,1 and fails with 1,1,2. Without a dilation
    // even a stride of 16 bytes passes.
    return {
        {"no dilation, whatever the stride", with({}, {5, 5, 5, 5}), 0, {}},
        {"dilation of 16 bytes", with({1, 1, 1, 1}, {1, 1, 1}), kFail, {valueLine(16, 12)}},
        {"dilation of 8 bytes", with({1, 1}, {1, 1, 1}), kFail, {valueLine(8, 12)}},
        {"dilation in a memory handle",
         [base](OpConfigBuilder &b) {
             base(b);
             // A memory handle offers no raw buffer, so the size counts as 0 bytes.
             b.memHandleParam("dilation", {3});
         },
         kFail,
         {valueLine(0, 12)}},
        {"a scalar dilation reads as no tensor",
         [base](OpConfigBuilder &b) {
             base(b);
             // The value 12 equals the size asked for, which shows that it is not taken for one:
             // the size of a scalar counts as 0.
             b.scalarU32("dilation", 12);
         },
         kFail,
         {valueLine(0, 12)}},
        {"dilation of 12 bytes without data",
         [base](OpConfigBuilder &b) {
             base(b);
             const size_t p = b.tensorU32("dilation", {2, 2, 2});
             // The size stays at 12 and only the pointer is removed. Read as values, 2,2,2 would
             // fail on its first entry, so status 0 shows that null data ends the rule without a
             // refusal.
             b.paramAt(p).tensorParam.v1.clientBuf.data = nullptr;
         },
         0,
         {}},
        {"dilation 1,1,1 with stride 2,2,2", with({1, 1, 1}, {2, 2, 2}), 0, {}},
        {"dilation 1,2,2 with stride 2,1,1", with({1, 2, 2}, {2, 1, 1}), 0, {}},
        {"dilation 1,2,2 with stride 1,1,2", with({1, 2, 2}, {1, 1, 2}), kFail, {valueLine(2, 1)}},
        {"dilation 1,2,2 with stride 1,2,1", with({1, 2, 2}, {1, 2, 1}), kFail, {valueLine(2, 1)}},
        {"dilation 2,1,1", with({2, 1, 1}, {1, 1, 1}), kFail, {valueLine(2, 1)}},
        {"dilation 1,1,2 with a stride of 16 bytes", with({1, 1, 2}, {1, 1, 1, 1}), kFail, {valueLine(16, 12)}},
        {"dilation 1,2,1 without a stride", with({1, 2, 1}, {}), kFail, {valueLine(0, 12)}},
        {"dilation 1,2,1 with a stride shortened to 8 bytes",
         [base](OpConfigBuilder &b) {
             base(b);
             // tensorU32() returns the index of the new parameter, which shortenBuffer() needs.
             // The size of the stride matters here because the dilation has a value above 1.
             b.shortenBuffer(b.tensorU32("stride", {1, 1, 1}), 8);
             b.tensorU32("dilation", {1, 2, 1});
         },
         kFail,
         {valueLine(8, 12)}},
    };
}

// Walks the Conv3d rows on rank 5 tensors, where the output channels of the weights sit on axis 4.
// Some types are shared by two rows that differ in the bias: the banner line then appears once for
// each row tried, and the second row is taken or left. Tensors that conv3d() cannot give, such as
// those of rank 4, are added by hand in the same order.
TEST(Conv3dValidator, RowsAndTheirRules) {
    const BackendCase cases[] = {
        {"row 1", [](auto &b) { conv3d(b, F16, F16, F16); }, 0, {}, Soc::kArch73, {kFp16Query, bannerLine("FP16")}},
        {"row 1 with an F32 bias ends without a line",
         [](auto &b) { conv3d(b, F16, F16, F16, F32); },
         kFail,
         {},
         Soc::kArch73,
         {bannerLine("FP16")}},
        {"row 2 with an F16 bias", [](auto &b) { conv3d(b, F32, F32, F32, F16); }, kFail, {kNoCombination}},
        {"FP32 on the unknown SoC", [](auto &b) { conv3d(b, F32, F32, F32); }, kFail, {kFp16Refused}, Soc::kModel0},
        {"FP32 under model 30", [](auto &b) { conv3d(b, F32, F32, F32); }, 0, {}, Soc::kModel30},
        {"F16 activations with F32 weights", [](auto &b) { conv3d(b, F16, F32, F16); }, kFail, {}},
        {"one input opens no row",
         [](auto &b) {
             // The row choice needs the weights' type, so a single input must end without a row
             // and without a line.
             b.input(F32, {1, 4, 5, 5, 3});
             b.output(F32, {1, 3, 3, 3, 8});
         },
         kFail,
         {},
         Soc::kModel30},
        {"an F16 bias abandons rows 3 and 4",
         [](auto &b) { conv3d(b, U16, U8, U16, F16); },
         kFail,
         {},
         Soc::kArch73,
         {bannerLine("INT16"), bannerLine("INT16")}},
        {"an F16 bias at row 6", [](auto &b) { conv3d(b, U16, S8, U16, F16); }, kFail, {kNoCombination}},
        {"an S32 bias takes row 8 after row 7",
         [](auto &b) { conv3d(b, U8, U8, U8, S32); },
         0,
         {},
         Soc::kArch73,
         {bannerLine("INT8"), bannerLine("INT8"), announcement("Conv3d", {U8, U8, S32}, U8)}},
        {"without a bias row 3 still names its bias type",
         [](auto &b) { conv3d(b, U16, U8, U16); },
         0,
         {},
         Soc::kArch73,
         {announcement("Conv3d", {U16, U8, U8}, U16)}},
        {"input 0 of rank 4",
         [](auto &b) {
             // The weights and the output are of the right rank 5, so the line can only be about
             // input 0.
             b.input(U8, {1, 5, 5, 3});
             b.input(U8, {2, 3, 3, 3, 8});
             b.output(U8, {1, 3, 3, 3, 8});
         },
         kFail,
         {rankLine(4)}},
        // Rule W: early in row 3, late elsewhere.
        {"row 3, rank-4 per-axis weights on axis 3: the axis first",
         [](auto &b) {
             b.input(U16, {1, 4, 5, 5, 3});
             // These weights break two rules at once, rank 4 instead of 5 and axis 3 instead of 4.
             // Row 3 looks at the axis early and names "3, expected 4"; the next case gives row 7
             // the same weights and gets the rank line.
             b.input(b.axisScaleOffset(b.tensor(U8, {3, 3, 3, 8}), 3, pairs(8, 0.5f, -128)));
             b.output(U16, {1, 3, 3, 3, 8});
         },
         kFail,
         {valueLine(3, 4)}},
        {"row 7, the same weights: the rank first",
         [](auto &b) {
             b.input(U8, {1, 4, 5, 5, 3});
             b.input(b.axisScaleOffset(b.tensor(U8, {3, 3, 3, 8}), 3, pairs(8, 0.5f, -128)));
             b.output(U8, {1, 3, 3, 3, 8});
         },
         kFail,
         {rankLine(4)}},
        {"row 7, rank-5 weights on axis 3: after the offsets",
         [](auto &b) {
             // The rank is right this time and the offsets are the required -128, so the axis rule
             // is reached in row 7 too.
             conv3d(b, U8, U8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
         },
         kFail,
         {valueLine(3, 4)}},
        {"row 3 early, null pairs",
         [](auto &b) {
             conv3d(b, U16, U8, U16);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
             // In row 3 the early check already needs the pairs, so they are removed after axis 4
             // has been set correctly.
             b.inputAt(1).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets = nullptr;
         },
         kFail,
         {kNull}},
        {"row 9, signed weights with offsets -128",
         [](auto &b) {
             conv3d(b, U8, S8, U8);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
         },
         kFail,
         {valueLine(-128, 0)}},
        {"row 4, per-tensor bias offset 5",
         [](auto &b) {
             conv3d(b, U16, U8, U16, S32);
             perTensor(b, 2, 0.5f, 5);
         },
         kFail,
         {valueLine(5, 0)}},
        // Rule B.
        {"per-tensor bias of scale 0.25",
         [](auto &b) {
             // The three steps each satisfy one rule: per-axis weights bring the bias rule into
             // play, the scale of 0.25 counts as 0, and the static type is the one it accepts.
             conv3d(b, U8, U8, U8, S32);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
             perTensor(b, 2, 0.25f, 0);
             setType(b, 2, kStaticType);
         },
         0,
         {}},
        {"per-tensor bias of scale 2.0",
         [](auto &b) {
             conv3d(b, U8, U8, U8, S32);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
             perTensor(b, 2, 2.0f, 0);
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(2, 0)}},
        {"a native bias",
         [](auto &b) {
             // No setType() for the bias, so it stays native. The line is kNonStatic, where
             // Conv2d's row 7 names static or updateable-static.
             conv3d(b, U8, U8, U8, S32);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
         },
         kFail,
         {kNonStatic}},
        {"8 weight pairs against 16 bias pairs",
         [](auto &b) {
             // The shapes would allow 8 pairs each. The count compared is that of the bias
             // encoding, 16, with that of the weight encoding, 8.
             conv3d(b, U8, U8, U8, S32);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
             perAxis(b, 2, 0, pairs(16, 0.5f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(16, 8)}},
        {"bias scales 3.0 against products 3.5",
         [](auto &b) {
             // 7.0 x 0.5 = 3.5 is cut to 3, and the bias scale 3.0 is 3, so they agree; the 2.9 of
             // the next case is cut to 2.
             conv3d(b, U8, U8, U8, S32);
             perTensor(b, 0, 7.0f, 0);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
             perAxis(b, 2, 0, pairs(8, 3.0f, 0));
             setType(b, 2, kStaticType);
         },
         0,
         {}},
        {"bias scales 2.9 against products 3.5",
         [](auto &b) {
             conv3d(b, U8, U8, U8, S32);
             perTensor(b, 0, 7.0f, 0);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
             perAxis(b, 2, 0, pairs(8, 2.9f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(2, 3)}},
        {"a float row with an updateable-static bias",
         [](auto &b) {
             // With float weights there is no per-axis encoding, so the bias rule for such weights
             // is out of the way and the updateable rule answers.
             conv3d(b, F16, F16, F16, F16);
             setType(b, 2, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         kFail,
         {kUpdateable}},
        {"a quantized row: the non-static line first",
         [](auto &b) {
             // This bias breaks both the static and the updateable rule. The per-axis weights
             // bring the static one in first.
             conv3d(b, U8, U8, U8, U8);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
             setType(b, 2, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         kFail,
         {kNonStatic}},
        {"a NULL bias skips rule B yet its dimensions are checked",
         [](auto &b) {
             conv3d(b, U8, U8, U8, S32);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
             // dynamic() replaces the whole tensor, so the NULL type is set after it. The bias
             // would be native and fail rule B if it counted; instead only its dynamic dimension
             // is refused.
             b.inputAt(2) = b.dynamic(b.inputAt(2), {1});
             setType(b, 2, NYRA_TENSOR_TYPE_NULL);
         },
         kFail,
         {kStatic}},
    };
    runBackendCases("Conv3d", cases);
    // The parameter cases run on top of the op's own table, since they do not depend on which 3-D
    // op it is.
    runBackendCases("Conv3d", dilationStrideTripleCases());
}

// Walks the TransposeConv3d rows with the same shape helper as Conv3d. The accepted cases keep the
// output sizes of a forward convolution, so what they check is types, ranks, encodings and
// parameters, not the spatial size. The weight and bias rules are those of the forward op in the
// cases shown, but a different set of rows ends without a line.
TEST(TransposeConv3dValidator, RowsAndTheirRules) {
    const BackendCase cases[] = {
        {"row 1 with an F32 bias ends without a line",
         [](auto &b) { conv3d(b, F16, F16, F16, F32); },
         kFail,
         {},
         Soc::kArch73,
         {bannerLine("FP16")}},
        {"row 2 with an F16 bias", [](auto &b) { conv3d(b, F32, F32, F32, F16); }, kFail, {kNoCombination}},
        {"FP32 on the unknown SoC", [](auto &b) { conv3d(b, F32, F32, F32); }, kFail, {kFp16Refused}, Soc::kModel0},
        {"FP32 under model 30", [](auto &b) { conv3d(b, F32, F32, F32); }, 0, {}, Soc::kModel30},
        {"an S32 bias takes row 4 after row 3",
         [](auto &b) { conv3d(b, U16, U8, U16, S32); },
         0,
         {},
         Soc::kArch73,
         {bannerLine("INT16"), bannerLine("INT16"),
          " <V> Checking input and output constraints for TransposeConv3d with input datayptes = "
          "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
          "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
          "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n"}},
        {"a U16 bias at rows 7 and 8 ends without a line",
         [](auto &b) { conv3d(b, U8, U8, U8, U16); },
         kFail,
         {},
         Soc::kArch73,
         {bannerLine("INT8"), bannerLine("INT8")}},
        {"a U16 bias at rows 9 and 10 ends without a line", [](auto &b) { conv3d(b, U8, S8, U8, U16); }, kFail, {}},
        {"a U16 bias at row 14", [](auto &b) { conv3d(b, S8, S8, S8, U16); }, kFail, {kNoCombination}},
        {"a U16 bias at row 6", [](auto &b) { conv3d(b, U16, S8, U16, U16); }, kFail, {kNoCombination}},
        {"U16 activations with U8 weights and output", [](auto &b) { conv3d(b, U16, U8, U8); }, kFail, {}},
        {"one input opens no row",
         [](auto &b) {
             b.input(U8, {1, 4, 5, 5, 3});
             // Sizes 5, 7 and 7 are those of a transposed convolution with stride 1: 4 + 2 - 1 and
             // 5 + 3 - 1. The refusal does not depend on them, as the weights are absent.
             b.output(U8, {1, 5, 7, 7, 8});
         },
         kFail,
         {}},
        {"weights of rank 6",
         [](auto &b) {
             // The activation has the right rank, so the rank 6 in the line is that of the
             // weights.
             b.input(U8, {1, 4, 5, 5, 3});
             b.input(U8, {1, 2, 3, 3, 3, 8});
             b.output(U8, {1, 3, 3, 3, 8});
         },
         kFail,
         {rankLine(6)}},
        {"a bias of rank 3",
         [](auto &b) {
             conv3d(b, U8, U8, U8);
             // The bias is added after the three operands and still becomes input 2, since inputs
             // and outputs are counted apart. Its rank is free, unlike that of the first two
             // inputs.
             b.input(U8, {2, 2, 2});
         },
         0,
         {}},
        {"row 7, per-axis offsets -128 on axis 4",
         [](auto &b) {
             conv3d(b, U8, U8, U8);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
         },
         0,
         {}},
        {"row 7, one offset 0",
         [](auto &b) {
             conv3d(b, U8, U8, U8);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
             // Pair 3 lies inside the array, with correct pairs on both sides of it.
             b.inputAt(1).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets[3].offset = 0;
         },
         kFail,
         {valueLine(0, -128)}},
        {"row 7, axis 3",
         [](auto &b) {
             conv3d(b, U8, U8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
         },
         kFail,
         {valueLine(3, 4)}},
        {"row 9, signed weights with offsets -128",
         [](auto &b) {
             conv3d(b, U8, S8, U8);
             perAxis(b, 1, 4, pairs(8, 0.5f, -128));
         },
         kFail,
         {valueLine(-128, 0)}},
        {"an application-write bias beside per-axis weights",
         [](auto &b) {
             conv3d(b, U8, U8, U8, U8);
             // Four pairs on weights with 8 output channels: in these cases the count matters only
             // against the bias pairs, not against the dimensions.
             perAxis(b, 1, 4, pairs(4, 0.5f, -128));
             setType(b, 2, NYRA_TENSOR_TYPE_APP_WRITE);
         },
         kFail,
         {kNonStatic}},
        {"per-tensor bias 0.5 with offset 5",
         [](auto &b) {
             conv3d(b, U8, U8, U8, U8);
             perAxis(b, 1, 4, pairs(4, 0.5f, -128));
             // The static type and the scale of 0.5, which counts as 0, both pass, which leaves
             // the offset of 5.
             perTensor(b, 2, 0.5f, 5);
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(5, 0)}},
        {"4 weight pairs, 3 bias pairs",
         [](auto &b) {
             conv3d(b, U8, U8, U8, U8);
             perAxis(b, 1, 4, pairs(4, 0.5f, -128));
             perAxis(b, 2, 0, pairs(3, 0.5f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(3, 4)}},
        {"4.0 x 0.5 against 2.0",
         [](auto &b) {
             // The products are 0.5 x 4.0 = 2.0, equal to the bias scales. With 3.0 in the next
             // case the line reads "3, expected 2".
             conv3d(b, U8, U8, U8, U8);
             perTensor(b, 0, 0.5f, 0);
             perAxis(b, 1, 4, pairs(4, 4.0f, -128));
             perAxis(b, 2, 0, pairs(4, 2.0f, 0));
             setType(b, 2, kStaticType);
         },
         0,
         {}},
        {"4.0 x 0.5 against 3.0",
         [](auto &b) {
             conv3d(b, U8, U8, U8, U8);
             perTensor(b, 0, 0.5f, 0);
             perAxis(b, 1, 4, pairs(4, 4.0f, -128));
             perAxis(b, 2, 0, pairs(4, 3.0f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(3, 2)}},
        {"0.5 x 0.1 against 0.04",
         [](auto &b) {
             // 0.1 x 0.5 = 0.05 and 0.04 are both cut to 0, so small scales agree although they
             // differ by a quarter.
             conv3d(b, U8, U8, U8, U8);
             perTensor(b, 0, 0.1f, 0);
             perAxis(b, 1, 4, pairs(4, 0.5f, -128));
             perAxis(b, 2, 0, pairs(4, 0.04f, 0));
             setType(b, 2, kStaticType);
         },
         0,
         {}},
        {"row 8, per-tensor bias offset 7",
         [](auto &b) {
             // An S32 bias needs offset 0 even beside weights without a per-axis encoding. The U8
             // bias of the next case, with the same offset of 7, passes.
             conv3d(b, U8, U8, U8, S32);
             perTensor(b, 2, 0.5f, 7);
         },
         kFail,
         {valueLine(7, 0)}},
        {"row 7, a U8 bias of offset 7",
         [](auto &b) {
             conv3d(b, U8, U8, U8, U8);
             perTensor(b, 2, 0.5f, 7);
         },
         0,
         {}},
    };
    runBackendCases("TransposeConv3d", cases);
    // Running the shared cases here as well holds both 3-D validators to one rule for dilation and
    // stride.
    runBackendCases("TransposeConv3d", dilationStrideTripleCases());
}

// ---- DepthWiseConv2d ----

// Activation [1,5,5,c], weights [kh,kw,1,c], optional bias [c], output [1,3,3,c].
void depthwise(OpConfigBuilder &b, Nyra_DataType_t in0, Nyra_DataType_t w, Nyra_DataType_t out,
               std::optional<Nyra_DataType_t> bias = {}, uint32_t channels = 8, uint32_t kh = 3, uint32_t kw = 3) {
    b.input(in0, {1, 5, 5, channels});
    // The channels sit on the last axis and the one before it is 1, so per-axis weights use axis 3
    // with as many pairs as there are channels. The output stays 3 by 3 whatever the size of the
    // weights.
    b.input(w, {kh, kw, 1, channels});
    if (bias) b.input(*bias, {channels});
    b.output(out, {1, 3, 3, channels});
}

// "dilation" and "stride" pairs.
std::function<void(OpConfigBuilder &)> dwParams(Nyra_DataType_t in0, Nyra_DataType_t w, std::vector<uint32_t> dilation,
                                                std::vector<uint32_t> stride, uint32_t kh = 3, uint32_t kw = 3) {
    // Everything is captured by copy, since the function is called long after the arguments are
    // gone.
    return [=](OpConfigBuilder &b) {
        // Weights of 3 by 3 matter for one form: dilation 2,2 with stride 2,2 is accepted with
        // them and refused with 5 by 5 or 3 by 5, and in the F16 row it is refused altogether.
        // Otherwise a dilation above 1 asks for stride 1,1. The first stride value settles which
        // form is meant: 1,2 is refused as "2, expected 1", but 2,1 as "1, expected 2".
        depthwise(b, in0, w, in0, {}, 32, kh, kw);
        b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
        // As in the 3-D cases, an empty vector stands for a missing parameter, not for an empty
        // tensor.
        if (!stride.empty()) b.tensorU32("stride", stride);
        if (!dilation.empty()) b.tensorU32("dilation", dilation);
    };
}

// Walks the DepthWiseConv2d rows. The first cases follow the bias through pairs of rows, where the
// first is given up for an S32 bias and the second taken. The later ones go through updateable
// tensors, bit widths, architecture, offsets, the bias beside per-axis weights and finally
// dilation with stride, which this op tests in pairs of 8 bytes.
TEST(DepthWiseConv2dValidator, RowsAndTheirRules) {
    const BackendCase cases[] = {
        // The bias chain.
        {"no bias: row 3, naming its U8 bias", [](auto &b) { depthwise(b, U16, U8, U16); }, 0, {}, Soc::kArch73,
         {bannerLine("INT16"), announcement("DepthWiseConv2d", {U16, U8, U8}, U16)}},
        {"an S32 bias: row 3 abandoned, row 4 taken", [](auto &b) { depthwise(b, U16, U8, U16, S32); }, 0, {},
         Soc::kArch73, {bannerLine("INT16"), bannerLine("INT16"), announcement("DepthWiseConv2d", {U16, U8, S32}, U16)}},
        {"an F16 bias leaves rows 3 and 4 without a line", [](auto &b) { depthwise(b, U16, U8, U16, F16); }, kFail, {}},
        {"an F16 bias at row 10", [](auto &b) { depthwise(b, U16, S16, U16, F16); }, kFail, {kNoCombination}},
        {"an F16 bias at row 2", [](auto &b) { depthwise(b, F32, F32, F32, F16); }, kFail, {kNoCombination}},
        {"an F16 bias at row 18", [](auto &b) { depthwise(b, S8, S8, S8, F16); }, kFail, {kNoCombination}},
        {"a NULL bias of any type is absent",
         [](auto &b) {
             // The same types with a real F16 bias are refused further up, so the acceptance comes
             // from the NULL type alone.
             depthwise(b, U16, U8, U16, F16);
             setType(b, 2, NYRA_TENSOR_TYPE_NULL);
         },
         0, {}},
        {"FP32 on the unknown SoC", [](auto &b) { depthwise(b, F32, F32, F32); }, kFail, {kFp16Refused}, Soc::kModel0},
        {"FP32 under model 30", [](auto &b) { depthwise(b, F32, F32, F32); }, 0, {}, Soc::kModel30},
        {"F16 data with F32 weights", [](auto &b) { depthwise(b, F16, F32, F16); }, kFail, {}},
        // Rows 4 and 6 make no updateable test.
        {"row 4 takes an updateable input 0",
         [](auto &b) {
             // The S32 bias leads to row 4, which takes an updateable input 0. Without a bias the
             // same activation reaches row 3 and is refused two cases further down.
             depthwise(b, U16, U8, U16, S32);
             setType(b, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         0, {}},
        {"row 6 takes an updateable output",
         [](auto &b) {
             depthwise(b, U16, S8, U16, S32);
             // outputAt() is used because setType() counts inputs.
             b.outputAt(0).v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
         },
         0, {}},
        {"row 3 refuses an updateable input 0",
         [](auto &b) {
             depthwise(b, U16, U8, U16);
             setType(b, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         kFail, {kUpdateable}},
        // Bit widths: 2 or 4 ("expected 2") in the INT16 rows, 4 in the INT8 rows.
        {"INT8 weights of width 2",
         [](auto &b) {
             depthwise(b, U8, U8, U8);
             // The accepted width differs by activation type: U8 takes 4 alone, while U16 takes 2
             // or 4 and names 2 in the refusal.
             bwAxis(b, 1, 2, 3, 8);
             setType(b, 1, kStaticType);
         },
         kFail, {valueLine(2, 4)}},
        {"INT16 weights of width 2",
         [](auto &b) {
             depthwise(b, U16, U8, U16);
             bwAxis(b, 1, 2, 3, 8);
             setType(b, 1, kStaticType);
         },
         0, {}},
        {"INT16 weights of width 8",
         [](auto &b) {
             depthwise(b, U16, U8, U16);
             bwAxis(b, 1, 8, 3, 8);
             setType(b, 1, kStaticType);
         },
         kFail, {valueLine(8, 2)}},
        {"INT16 plain width 4 passes", [](auto &b) {
             depthwise(b, U16, S8, U16);
             // The weights stay native and pass: the plain bit-width form does not ask for static
             // weights, while the per-axis form in the next case does.
             bwPlain(b, 1, 4);
         },
         0, {}},
        {"bit-width per-axis weights that are native",
         [](auto &b) {
             depthwise(b, U8, S8, U8);
             bwAxis(b, 1, 4, 3, 8);
         },
         kFail, {kNonStatic}},
        {"row 6 checks the axis before the width",
         [](auto &b) {
             depthwise(b, U16, S8, U16, S32);
             // Axis 2 and width 8 are both wrong, and the axis is the one to be named.
             bwAxis(b, 1, 8, 2, 8);
             setType(b, 1, kStaticType);
         },
         kFail, {valueLine(2, 3)}},
        {"row 16 checks the scales early",
         [](auto &b) {
             depthwise(b, S8, U8, S8, S32);
             bwAxis(b, 1, 4, 3, 8);
             // The weights are native as well, yet the null line is expected, so the scales are
             // looked at before the type.
             b.inputAt(1).v1.quantizeParams.bwAxisScaleOffsetEncoding.scales = nullptr;
         },
         kFail, {kNull}},
        // Architecture 73 in rows 7 to 10, for every SoC model.
        {"row 7 on architecture 69", [](auto &b) { depthwise(b, U16, U16, U16); }, kFail, {atLeastLine(69, 73)},
         Soc::kArch69},
        {"row 10 under model 30", [](auto &b) { depthwise(b, U16, S16, U16, S32); }, kFail, {atLeastLine(0, 73)},
         Soc::kModel30},
        {"row 3 on architecture 69", [](auto &b) { depthwise(b, U16, U8, U16); }, 0, {}, Soc::kArch69},
        {"row 7 on architecture 73", [](auto &b) { depthwise(b, U16, U16, U16); }, 0, {}},
        // Offsets and axes.
        {"row 11, per-axis offsets -128 on axis 3",
         [](auto &b) {
             depthwise(b, U8, U8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
         },
         0, {}},
        {"row 11, one offset 0",
         [](auto &b) {
             depthwise(b, U8, U8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
             // Index 7 is the last of the 8 pairs, so the loop over them must not end early.
             b.inputAt(1).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets[7].offset = 0;
         },
         kFail, {valueLine(0, -128)}},
        {"row 11, axis 2",
         [](auto &b) {
             depthwise(b, U8, U8, U8);
             perAxis(b, 1, 2, pairs(8, 0.5f, -128));
         },
         kFail, {valueLine(2, 3)}},
        {"row 7, per-tensor U16 weights of offset 0",
         [](auto &b) {
             // Row 7 wants -32768 for U16 weights in the per-tensor form too; row 3 takes its U8
             // weights with an offset of 9.
             depthwise(b, U16, U16, U16);
             perTensor(b, 1, 0.5f, 0);
         },
         kFail, {valueLine(0, -32768)}},
        {"row 3 has no per-tensor weight rule",
         [](auto &b) {
             depthwise(b, U16, U8, U16);
             perTensor(b, 1, 0.5f, 9);
         },
         0, {}},
        {"row 4, per-tensor bias offset 5",
         [](auto &b) {
             // The general offset rule for an S32 bias again, as the weights have no per-axis
             // encoding.
             depthwise(b, U16, U8, U16, S32);
             perTensor(b, 2, 0.5f, 5);
         },
         kFail, {valueLine(5, 0)}},
        // The bias beside per-axis weights: whole-number agreement.
        {"three bias pairs against four",
         [](auto &b) {
             // Four channels keep the example small: 4 weight pairs, of which the bias matches
             // only 3.
             depthwise(b, U8, U8, U8, S32, 4);
             perAxis(b, 1, 3, pairs(4, 0.5f, -128));
             perAxis(b, 2, 0, pairs(3, 0.5f, 0));
             setType(b, 2, kStaticType);
         },
         kFail, {valueLine(3, 4)}},
        {"0.5 x 3.0 against 1.9 agree as whole numbers",
         [](auto &b) {
             // 3.0 x 0.5 = 1.5 is cut to 1 and 1.9 is cut to 1, so the scales agree. The 2.0 of
             // the next case gives 2 against 1.
             depthwise(b, U8, U8, U8, S32, 4);
             perTensor(b, 0, 3.0f, 0);
             perAxis(b, 1, 3, pairs(4, 0.5f, -128));
             perAxis(b, 2, 0, pairs(4, 1.9f, 0));
             setType(b, 2, kStaticType);
         },
         0, {}},
        {"0.5 x 3.0 against 2.0",
         [](auto &b) {
             depthwise(b, U8, U8, U8, S32, 4);
             perTensor(b, 0, 3.0f, 0);
             perAxis(b, 1, 3, pairs(4, 0.5f, -128));
             perAxis(b, 2, 0, pairs(4, 2.0f, 0));
             setType(b, 2, kStaticType);
         },
         kFail, {valueLine(2, 1)}},
        {"a per-tensor bias of scale 0.75",
         [](auto &b) {
             depthwise(b, U8, U8, U8, S32, 4);
             perAxis(b, 1, 3, pairs(4, 0.5f, -128));
             // 0.75 is cut to 0, not rounded to 1, and passes; 1.0 in the next case is the
             // smallest scale to be refused.
             perTensor(b, 2, 0.75f, 0);
             setType(b, 2, kStaticType);
         },
         0, {}},
        {"a per-tensor bias of scale 1.0",
         [](auto &b) {
             depthwise(b, U8, U8, U8, S32, 4);
             perAxis(b, 1, 3, pairs(4, 0.5f, -128));
             perTensor(b, 2, 1.0f, 0);
             setType(b, 2, kStaticType);
         },
         kFail, {valueLine(1, 0)}},
        {"a native bias beside bit-width per-axis weights",
         [](auto &b) {
             depthwise(b, U8, U8, U8, S32, 4);
             // Bit-width per-axis weights bring in the bias rule just as plain per-axis ones do,
             // so the native bias is refused.
             bwAxis(b, 1, 4, 3, 4);
             setType(b, 1, kStaticType);
         },
         kFail, {kNonStatic}},
        // Dilation and stride.
        {"no dilation, whatever the stride", dwParams(U8, U8, {}, {3, 3}), 0, {}},
        {"dilation 1,1 with stride 3,3", dwParams(U8, U8, {1, 1}, {3, 3}), 0, {}},
        {"dilation 2,2, stride 2,2, 3 by 3 weights", dwParams(S8, S8, {2, 2}, {2, 2}), 0, {}},
        {"the same with 5 by 5 weights", dwParams(S8, S8, {2, 2}, {2, 2}, 5, 5), kFail, {valueLine(5, 3)}},
        {"the same with 3 by 5 weights", dwParams(S8, S8, {2, 2}, {2, 2}, 3, 5), kFail, {valueLine(5, 3)}},
        {"the 3 by 3 form in row 1", dwParams(F16, F16, {2, 2}, {2, 2}), kFail, {valueLine(2, 1)}},
        {"dilation of 12 bytes", dwParams(U8, U8, {1, 1, 1}, {1, 1}), kFail, {valueLine(12, 8)}},
        {"dilation 2,2 with stride 1,2", dwParams(U8, U8, {2, 2}, {1, 2}), kFail, {valueLine(2, 1)}},
        {"dilation 2,2 with stride 3,2", dwParams(U8, U8, {2, 2}, {3, 2}), kFail, {valueLine(3, 1)}},
        {"dilation 2,2 with stride 2,1", dwParams(U8, U8, {2, 2}, {2, 1}), kFail, {valueLine(1, 2)}},
        {"dilation 3,2 with stride 2,2", dwParams(U8, U8, {3, 2}, {2, 2}), kFail, {valueLine(3, 2)}},
        {"dilation 2,3 with stride 2,2", dwParams(U8, U8, {2, 3}, {2, 2}), kFail, {valueLine(3, 2)}},
        {"stride of 12 bytes", dwParams(U8, U8, {2, 2}, {2, 2, 2}), kFail, {valueLine(12, 8)}},
        {"dilation in a memory handle",
         [](auto &b) {
             depthwise(b, U8, U8, U8);
             // Two 32-bit values are wanted, 8 bytes, and a memory handle counts as 0. The scalar
             // in the next case counts as 0 too, although its value is 8.
             b.memHandleParam("dilation", {2});
         },
         kFail, {valueLine(0, 8)}},
        {"a scalar dilation reads as no tensor",
         [](auto &b) {
             depthwise(b, U8, U8, U8);
             b.scalarU32("dilation", 8);
         },
         kFail, {valueLine(0, 8)}},
        {"dilation 2,2 without a stride", dwParams(U8, U8, {2, 2}, {}), kFail, {kNull}},
        {"weights of rank 1 are not read for the 3 by 3 form",
         [](auto &b) {
             // dwParams() returns a function, which is called here at once so that the finished
             // weights can be edited. With rank 1 the height is not read and counts as 0, which is
             // then compared with the 3 of the accepted form.
             dwParams(U8, U8, {2, 2}, {2, 2})(b);
             b.inputAt(1).v1.rank = 1;
         },
         kFail, {valueLine(0, 3)}},
        {"weights without dimensions",
         [](auto &b) {
             dwParams(U8, U8, {2, 2}, {2, 2})(b);
             // The rank is still 4, but there is no array to read the height from, so it counts as
             // 0 again.
             b.inputAt(1).v1.dimensions = nullptr;
         },
         kFail, {valueLine(0, 3)}},
    };
    runBackendCases("DepthWiseConv2d", cases);
}

// ---- TransposeConv2d ----

void transpose2d(OpConfigBuilder &b, Nyra_DataType_t in0, Nyra_DataType_t w, Nyra_DataType_t out,
                 std::optional<Nyra_DataType_t> bias = {}, uint32_t channels = 8) {
    // An output of 9 fits a stride of 2, (4 - 1) x 2 + 3 = 9, although the helper adds no stride
    // parameter. The channel count of the output is the last dimension of the weights, the axis
    // that per-axis cases use.
    b.input(in0, {1, 4, 4, 8});
    b.input(w, {3, 3, 8, channels});
    if (bias) b.input(*bias, {channels});
    b.output(out, {1, 9, 9, channels});
}

// Walks the TransposeConv2d rows. The row and encoding rules resemble those of Conv2d, but here
// tensors of any rank pass, and so do parameters of any name and value. The table therefore puts
// its weight on the row choice, the weight encodings and the bias.
TEST(TransposeConv2dValidator, RowsAndTheirRules) {
    // Row 4 lists two weight types, U8 and S8, inside one bracket. announcement() puts one type in
    // each bracket, so this line has to be written out.
    const std::string row4 =
        " <V> Checking input and output constraints for TransposeConv2d with input datayptes = "
        "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>, "
        "<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and "
        "output datayptes = [[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n";
    const BackendCase cases[] = {
        {"FP32 on the unknown SoC",
         [](auto &b) { transpose2d(b, F32, F32, F32); },
         kFail,
         {kFp16Refused},
         Soc::kModel0},
        {"FP32 under model 30", [](auto &b) { transpose2d(b, F32, F32, F32); }, 0, {}, Soc::kModel30},
        {"row 1 with an F32 bias ends without a line",
         [](auto &b) { transpose2d(b, F16, F16, F16, F32); },
         kFail,
         {},
         Soc::kArch73,
         {bannerLine("FP16")}},
        {"row 2 with an F16 bias", [](auto &b) { transpose2d(b, F32, F32, F32, F16); }, kFail, {kNoCombination}},
        {"an S32 bias passes row 3 on to row 4",
         [](auto &b) { transpose2d(b, U16, U8, U16, S32); },
         0,
         {},
         Soc::kArch73,
         {bannerLine("INT16"), bannerLine("INT16"), row4}},
        {"row 4 opens only with unsigned weights",
         [](auto &b) { transpose2d(b, U16, S8, U16, S32); },
         0,
         {},
         Soc::kArch73,
         {bannerLine("INT16"), bannerLine("INT16"), announcement("TransposeConv2d", {U16, S8, S32}, U16)}},
        {"an S8 bias leaves rows 3 and 4 without a line", [](auto &b) { transpose2d(b, U16, U8, U16, S8); }, kFail, {}},
        {"a U8 bias at row 11", [](auto &b) { transpose2d(b, S16, S8, S16, U8); }, kFail, {kNoCombination}},
        {"a U16 bias at row 19", [](auto &b) { transpose2d(b, S8, S8, S8, U16); }, kFail, {kNoCombination}},
        {"an S16 bias at rows 9 and 10 ends without a line",
         [](auto &b) { transpose2d(b, U16, S16, U16, S16); },
         kFail,
         {}},
        {"S16 activations with U8 weights open no row", [](auto &b) { transpose2d(b, S16, U8, S16); }, kFail, {}},
        {"one input opens no row and reads nothing past it",
         [](auto &b) {
             // The type of the second input decides the row, so with one input the choice has to
             // end before it is read.
             b.input(U8, {1, 4, 4, 8});
             b.output(U8, {1, 9, 9, 8});
         },
         kFail,
         {}},
        {"U8 activations and weights with a U16 output", [](auto &b) { transpose2d(b, U8, U8, U16); }, kFail, {}},
        {"two inputs: row 3 names its bias type",
         [](auto &b) { transpose2d(b, U16, U8, U16); },
         0,
         {},
         Soc::kArch73,
         {announcement("TransposeConv2d", {U16, U8, U8}, U16)}},
        {"a NULL third input is no bias, yet its form is checked",
         [](auto &b) {
             transpose2d(b, U16, U8, U16, F32);
             b.inputAt(2) = b.dynamic(b.inputAt(2), {1});
             // The NULL type takes the bias out of the row choice, where F32 would not fit. The
             // check of the dimensions still covers it and refuses the dynamic one.
             setType(b, 2, NYRA_TENSOR_TYPE_NULL);
         },
         kFail,
         {kStatic}},
        {"tensors of any rank",
         [](auto &b) {
             // Ranks 7, 1 and 1 would each be refused by the 3-D validators for the first two
             // inputs; here they pass.
             b.input(U8, {2, 2, 2, 2, 2, 2, 2});
             b.input(U8, {3});
             b.output(U8, {1});
         },
         0,
         {}},
        // Offsets and axes.
        {"row 12, per-axis offsets -128 on axis 3",
         [](auto &b) {
             transpose2d(b, U8, U8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
         },
         0,
         {}},
        {"row 12, one offset 0",
         [](auto &b) {
             transpose2d(b, U8, U8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
             // The very first pair is the wrong one here, where other tables change one in the
             // middle or at the end.
             b.inputAt(1).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets[0].offset = 0;
         },
         kFail,
         {valueLine(0, -128)}},
        {"row 12, axis 0",
         [](auto &b) {
             // Axis 0 has the size 3 and not 8, but the line is about the axis number, 0 against
             // 3.
             transpose2d(b, U8, U8, U8);
             perAxis(b, 1, 0, pairs(8, 0.5f, -128));
         },
         kFail,
         {valueLine(0, 3)}},
        {"row 14, signed weights with offsets -128",
         [](auto &b) {
             transpose2d(b, U8, S8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
         },
         kFail,
         {valueLine(-128, 0)}},
        {"row 3, per-tensor U8 weights of any offset",
         [](auto &b) {
             // Row 3 leaves the per-tensor offset of U8 weights free, as rows 7 and 12 do not for
             // the forms they check.
             transpose2d(b, U16, U8, U16);
             perTensor(b, 1, 0.5f, 77);
         },
         0,
         {}},
        {"row 7, per-tensor U16 weights of offset 0",
         [](auto &b) {
             transpose2d(b, U16, U16, U16);
             perTensor(b, 1, 0.5f, 0);
         },
         kFail,
         {valueLine(0, -32768)}},
        {"row 7, plain bit-width U16 weights of offset -32768",
         [](auto &b) {
             transpose2d(b, U16, U16, U16);
             // The last argument is the offset. The symmetric -32768 is accepted for the plain
             // bit-width form, and width 4 is allowed.
             bwPlain(b, 1, 4, -32768);
         },
         0,
         {}},
        // Bit widths and the full per-axis form.
        {"row 12, width 4, static",
         [](auto &b) {
             // Axis 3, width 4 and the static type together make the accepted form. The cases
             // after it change one of them or move to another row.
             transpose2d(b, U8, U8, U8);
             bwAxis(b, 1, 4, 3, 8);
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"row 12, width 2",
         [](auto &b) {
             transpose2d(b, U8, U8, U8);
             bwAxis(b, 1, 2, 3, 8);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(2, 4)}},
        {"row 3, width 2",
         [](auto &b) {
             transpose2d(b, U16, U8, U16);
             bwAxis(b, 1, 2, 3, 8);
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"row 3, width 8 (the line names 2)",
         [](auto &b) {
             transpose2d(b, U16, U8, U16);
             bwAxis(b, 1, 8, 3, 8);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(8, 2)}},
        {"row 3, width 4 but application-write",
         [](auto &b) {
             // Width 4 passes, so the line is about the type: application-write is refused as not
             // static.
             transpose2d(b, U16, U8, U16);
             bwAxis(b, 1, 4, 3, 8);
             setType(b, 1, NYRA_TENSOR_TYPE_APP_WRITE);
         },
         kFail,
         {kNonStatic}},
        {"row 9, axis 0 before the width",
         [](auto &b) {
             transpose2d(b, U16, S16, U16);
             // Width 8 and axis 0 are both wrong; the axis is tested first, so the width never
             // shows in the line.
             bwAxis(b, 1, 8, 0, 8);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(0, 3)}},
        {"row 9, axis 3, width 4, no offsets, static",
         [](auto &b) {
             transpose2d(b, U16, S16, U16);
             bwAxis(b, 1, 4, 3, 8);
             setType(b, 1, kStaticType);
             // Offsets may be absent in this encoding, and the weights still count as complete.
             b.inputAt(1).v1.quantizeParams.bwAxisScaleOffsetEncoding.offsets = nullptr;
         },
         0,
         {}},
        // Architecture 73 in rows 7 to 10.
        {"row 7 on architecture 69",
         [](auto &b) { transpose2d(b, U16, U16, U16); },
         kFail,
         {atLeastLine(69, 73)},
         Soc::kArch69},
        {"row 9 under model 30",
         [](auto &b) { transpose2d(b, U16, S16, U16); },
         kFail,
         {atLeastLine(0, 73)},
         Soc::kModel30},
        {"row 7 on architecture 73", [](auto &b) { transpose2d(b, U16, U16, U16); }, 0, {}},
        {"row 3 on architecture 69", [](auto &b) { transpose2d(b, U16, U8, U16); }, 0, {}, Soc::kArch69},
        // The bias beside per-axis weights.
        {"an application-write bias",
         [](auto &b) {
             // The per-axis weights bring in the bias rule, and its first demand, a static type,
             // already fails.
             transpose2d(b, U8, U8, U8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
             setType(b, 2, NYRA_TENSOR_TYPE_APP_WRITE);
         },
         kFail,
         {kNonStatic}},
        {"a static per-tensor bias of scale 0.5",
         [](auto &b) {
             transpose2d(b, U8, U8, U8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
             perTensor(b, 2, 0.5f, 0);
             setType(b, 2, kStaticType);
         },
         0,
         {}},
        {"scale 3.0",
         [](auto &b) {
             // 3.0 counts as 3 where a per-tensor bias beside per-axis weights has to count as 0;
             // the 0.5 of the case before does.
             transpose2d(b, U8, U8, U8, U8);
             perAxis(b, 1, 3, pairs(8, 0.5f, -128));
             perTensor(b, 2, 3.0f, 0);
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(3, 0)}},
        {"4 weight pairs against 3",
         [](auto &b) {
             transpose2d(b, U8, U8, U8, U8, 4);
             perAxis(b, 1, 3, pairs(4, 0.5f, -128));
             perAxis(b, 2, 0, pairs(3, 0.5f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(3, 4)}},
        {"4.0 x 0.5 against 2.0",
         [](auto &b) {
             // Input scale times weight scale, 0.5 x 4.0 = 2.0, meets the bias scale of 2.0 in all
             // four pairs.
             transpose2d(b, U8, U8, U8, U8, 4);
             perTensor(b, 0, 0.5f, 0);
             perAxis(b, 1, 3, pairs(4, 4.0f, -128));
             perAxis(b, 2, 0, pairs(4, 2.0f, 0));
             setType(b, 2, kStaticType);
         },
         0,
         {}},
        {"4.0 x 0.5 against 3.0",
         [](auto &b) {
             transpose2d(b, U8, U8, U8, U8, 4);
             perTensor(b, 0, 0.5f, 0);
             perAxis(b, 1, 3, pairs(4, 4.0f, -128));
             perAxis(b, 2, 0, pairs(4, 3.0f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(3, 2)}},
        {"bit-width per-axis weights: products from their scales",
         [](auto &b) {
             transpose2d(b, U8, U8, U8, U8, 4);
             perTensor(b, 0, 0.5f, 0);
             // The last argument is the scale of the pairs. The products are 0.5 x 6.0 = 3, so a
             // bias scale of 2.0 gives "2, expected 3" and shows that the scales come from this
             // encoding.
             bwAxis(b, 1, 4, 3, 4, 6.0f);
             setType(b, 1, kStaticType);
             perAxis(b, 2, 0, pairs(4, 2.0f, 0));
             setType(b, 2, kStaticType);
         },
         kFail,
         {valueLine(2, 3)}},
        {"0.5 x 0.1 against 0.04",
         [](auto &b) {
             // 0.1 x 0.5 = 0.05 and 0.04 both count as 0, so they agree.
             transpose2d(b, U8, U8, U8, U8, 4);
             perTensor(b, 0, 0.1f, 0);
             perAxis(b, 1, 3, pairs(4, 0.5f, -128));
             perAxis(b, 2, 0, pairs(4, 0.04f, 0));
             setType(b, 2, kStaticType);
         },
         0,
         {}},
        {"a per-axis bias without pairs",
         [](auto &b) {
             transpose2d(b, U8, U8, U8, U8, 4);
             perAxis(b, 1, 3, pairs(4, 0.5f, -128));
             perAxis(b, 2, 0, pairs(4, 0.5f, 0));
             // The weights and the static type are in order, so the missing pairs of the bias are
             // what is met first.
             b.inputAt(2).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets = nullptr;
             setType(b, 2, kStaticType);
         },
         kFail,
         {kNull}},
        {"row 13, per-tensor bias offset 7",
         [](auto &b) {
             // The S32 bias leads to row 13, which wants offset 0. The U8 bias of row 12 below
             // keeps its offset of 7 unrefused, since its weights are not per-axis.
             transpose2d(b, U8, U8, U8, S32);
             perTensor(b, 2, 0.5f, 7);
         },
         kFail,
         {valueLine(7, 0)}},
        {"row 12, a U8 bias of offset 7",
         [](auto &b) {
             transpose2d(b, U8, U8, U8, U8);
             perTensor(b, 2, 0.5f, 7);
         },
         0,
         {}},
        {"parameters of any name and value",
         [](auto &b) {
             transpose2d(b, U8, U8, U8);
             // A dilation of 12 bytes, which DepthWiseConv2d refuses, and a scalar stride of 0
             // both pass, so this validator asks nothing of either.
             b.tensorU32("dilation", {9, 9, 9});
             b.scalarU32("stride", 0);
         },
         0,
         {}},
    };
    runBackendCases("TransposeConv2d", cases);
}

} // namespace
