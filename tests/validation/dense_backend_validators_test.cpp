// The backend validators of FullyConnected and MatMul, each by a table of cases through the validator map:
// the row a configuration takes, the weights stage of its set or program, the offsets of its quantization
// sets, the block-expansion forms and gates, and their parameters.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nyra/validation/ValidatorFrame.h"
#include "support/backend_case_table.h"

namespace {

using namespace support;
using namespace support::backend_lines;

// The one status expected for every refusal in both tables, so the expected log lines are what
// tell one reason from another.
constexpr uint64_t kFail = 3110;
// U8 and U16 are the unsigned fixed-point types here, not plain integers. S32 and I32 also differ:
// a bias of type S32 opens rows that one of type I32 does not.
constexpr Nyra_DataType_t F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8,
                          U16 = NYRA_DATATYPE_UFIXED_POINT_16, S8 = NYRA_DATATYPE_SFIXED_POINT_8,
                          S16 = NYRA_DATATYPE_SFIXED_POINT_16, S32 = NYRA_DATATYPE_SFIXED_POINT_32,
                          I32 = NYRA_DATATYPE_INT_32;
constexpr Nyra_TensorType_t kStaticType = NYRA_TENSOR_TYPE_STATIC;

// Rebuilds the line logged when a type combination is tried. Each type sits in its own brackets
// inside the outer list, so two inputs A and B print as [[A], [B]]. The spelling inside the
// literal is part of the expected text and must stay as it is.
std::string announcement(const char *type, std::vector<Nyra_DataType_t> inputs, Nyra_DataType_t out) {
    const auto item = [](Nyra_DataType_t t) { return "[" + nyra::validation::frame::dataTypeItem(t) + "]"; };
    std::string line =
        std::string(" <V> Checking input and output constraints for ") + type + " with input datayptes = [";
    // The separator goes before every item but the first, so an empty input list would print as
    // [].
    for (size_t i = 0; i < inputs.size(); ++i)
        line += (i != 0 ? ", " : "") + item(inputs[i]);
    return line + "] and output datayptes = [" + item(out) + "]\n";
}

// ---- FullyConnected ----

const std::string kFcBlockLine = " <E> FullyConnected: Block expansion encoding not supported\n";
// Expected for storage 2 at row 6. Unlike the general block expansion line, which row 4 logs while
// still accepting, this one comes with a refusal.
const std::string kFcStorage = " <E> FullyConnected: Block expansion storage type not supported\n";
// Expected when storage 1 is accepted but its bit width is not. Storage 0 with a wrong width gives
// a plain value line instead.
const std::string kFcBitwidth = " <E> FullyConnected: Block expansion bitwidth not supported\n";

// Activations [2,3,8], weights [units, 8], an optional bias [units], output [6, units].
void fc(OpConfigBuilder &b, Nyra_DataType_t in0, Nyra_DataType_t w, Nyra_DataType_t out,
        std::optional<Nyra_DataType_t> bias = {}, uint32_t units = 16) {
    // The two leading dimensions fold into the output's first one, 2 * 3 = 6, and the trailing 8
    // matches the weights' second dimension.
    b.input(in0, {2, 3, 8});
    b.input(w, {units, 8});
    // The bias becomes input 2 only when a type is given, so a case that edits input 2 must pass
    // one.
    if (bias) b.input(*bias, {units});
    b.output(out, {6, units});
}

// Runs the FullyConnected table. Many cases carry exactly one fault, so that the expected line
// names the check that found it; those with two faults pin the order of two checks, and making
// them single-fault would lose that.
TEST(FullyConnectedValidator, RowsAndTheirRules) {
    // A case gives a name, a builder, the expected status and the expected lines, then optionally
    // a SoC and further lines. An empty list beside kFail marks a refusal without an error line of
    // its own. The SoC used when none is given passes the architecture 73 gate, as the U16 weights
    // cases further down rely on.
    const BackendCase cases[] = {
        // Row choice and the bias.
        {"row 1",
         [](auto &b) { fc(b, F16, F16, F16); },
         0,
         {},
         Soc::kArch73,
         {kFp16Query, bannerLine("FP16"),
          " <V> Checking input and output constraints for FullyConnected with input datayptes = "
          "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
          "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output datayptes = "
          "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]]\n"}},
        {"row 1 with an F32 bias is dropped without a line",
         [](auto &b) { fc(b, F16, F16, F16, F32); },
         kFail,
         {},
         Soc::kArch73,
         {bannerLine("FP16")}},
        {"a NULL bias of any type is no bias",
         [](auto &b) {
             // An INT_32 bias is refused at the quantized rows below. Here the NULL tensor type
             // makes it count as absent, so the two-input row is taken and its data type never
             // matters.
             fc(b, F16, F16, F16, I32);
             setType(b, 2, NYRA_TENSOR_TYPE_NULL);
         },
         0,
         {}},
        {"row 3 with an F16 bias", [](auto &b) { fc(b, F32, F32, F32, F16); }, kFail, {kNoCombination}},
        {"FP32 on the unknown SoC", [](auto &b) { fc(b, F32, F32, F32); }, kFail, {kFp16Refused}, Soc::kModel0},
        {"a U8 bias at row 12", [](auto &b) { fc(b, S16, S8, S16, U8); }, kFail, {kNoCombination}},
        {"a U8 bias takes row 19",
         [](auto &b) { fc(b, S8, S8, S8, U8); },
         0,
         {},
         Soc::kArch73,
         {announcement("FullyConnected", {S8, S8, U8}, S8)}},
        {"an INT_32 bias at row 20",
         [](auto &b) { fc(b, S8, S8, S8, I32); },
         kFail,
         {kNoCombination},
         Soc::kArch73,
         {bannerLine("INT8"), bannerLine("INT8")}},
        {"an INT_32 bias at rows 15 and 16",
         [](auto &b) { fc(b, U8, S8, U8, I32); },
         kFail,
         {},
         Soc::kArch73,
         {bannerLine("INT8"), bannerLine("INT8")}},
        {"a U8 act with an S8 output opens no row", [](auto &b) { fc(b, U8, U8, S8); }, kFail, {}},
        {"an S32 bias: row 4's two lines, then row 5",
         [](auto &b) { fc(b, U16, U8, U16, S32); },
         0,
         {},
         Soc::kArch73,
         {bannerLine("INT16"), " <V> check non-mandatory input\n", bannerLine("INT16"),
          announcement("FullyConnected", {U16, U8, S32}, U16)}},
        {"one input opens no row",
         [](auto &b) {
             // The types would fit a U8 row, but without weights there is no combination to
             // compare, so no row is tried.
             b.input(U8, {2, 8});
             b.output(U8, {2, 16});
         },
         kFail,
         {}},
        // Ranks and forms.
        {"input 0 of rank 5",
         [](auto &b) {
             // The leading dimensions still multiply to 6 and the last is still 8, so the rank is
             // the only thing wrong.
             b.input(U8, {1, 1, 2, 3, 8});
             b.input(U8, {16, 8});
             b.output(U8, {6, 16});
         },
         kFail,
         {rankLine(5)}},
        {"row 1 takes weights of rank 3",
         [](auto &b) {
             // Written out by hand because fc can build only rank-2 weights. The same shapes come
             // back in the next case under other types, which shows that the rank limit belongs to
             // the row.
             b.input(F16, {2, 3, 8});
             b.input(F16, {1, 16, 8});
             b.output(F16, {6, 16});
         },
         0,
         {}},
        {"row 4 refuses them",
         [](auto &b) {
             b.input(U16, {2, 3, 8});
             b.input(U8, {1, 16, 8});
             b.output(U16, {6, 16});
         },
         kFail,
         {rankLine(3)}},
        {"an updateable bias is refused before the output",
         [](auto &b) {
             // Two faults at once: the bias is updateable and the output claims rank 5. Expecting
             // the updateable line proves that the bias is checked first.
             fc(b, U16, U8, U16, U8);
             setType(b, 2, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ);
             // Only the rank field changes; the dimension array still holds two entries. The case
             // therefore also relies on validation stopping before it reads the output's
             // dimensions.
             b.outputAt(0).v1.rank = 5;
         },
         kFail,
         {kUpdateable}},
        {"a NULL bias still has its form checked",
         [](auto &b) {
             // The counterpart of the NULL bias case above: the NULL type frees the bias from the
             // row's type check, but a dynamic dimension on it is still refused.
             fc(b, U16, U8, U16, U8);
             b.inputAt(2) = b.dynamic(b.inputAt(2), {1});
             setType(b, 2, NYRA_TENSOR_TYPE_NULL);
         },
         kFail,
         {kStatic}},
        // keep_dims by its low byte.
        {"keep_dims true",
         [](auto &b) {
             // The value line reads actual value first, then the expected one: true is 1, where 0
             // is wanted.
             fc(b, U8, U8, U8);
             b.scalarBool("keep_dims", true);
         },
         kFail,
         {valueLine(1, 0)}},
        {"keep_dims false",
         [](auto &b) {
             // Shows that the parameter may be present; it is the value true that gets refused,
             // not the name.
             fc(b, U8, U8, U8);
             b.scalarBool("keep_dims", false);
         },
         0,
         {}},
        {"keep_dims INT_32 256 reads its low byte",
         [](auto &b) {
             // 256 is 0x100, so its low byte is 0 and the parameter reads as false. A test of the
             // whole integer would see a nonzero value and refuse it.
             fc(b, U8, U8, U8);
             b.scalarI32("keep_dims", 256);
         },
         0,
         {}},
        // Set A (row 2).
        {"row 2, scale-offset weights",
         [](auto &b) {
             // Row 2 wants per-axis weights. The scale-offset encoding is refused in the weights
             // stage, while the per-axis case of rank 3 below passes.
             fc(b, F16, S8, F16);
             perTensor(b, 1, 0.5f, 0);
         },
         kFail,
         {valueLine(0, 1)}},
        {"row 2, per-axis weights on architecture 68",
         [](auto &b) {
             // The weights are static and per-axis, as the row wants, so the only thing left to
             // refuse is architecture 68 against the required 69.
             fc(b, F16, S8, F16);
             perAxis(b, 1, 0, pairs(16, 0.5f, 0));
             setType(b, 1, kStaticType);
         },
         kFail,
         {atLeastLine(68, 69)},
         Soc::kArch68},
        {"row 2, native per-axis weights",
         [](auto &b) {
             // Leaves the weights with the type the builder gives them. Making them static is what
             // turns this refusal into the acceptance of the next case.
             fc(b, F16, S8, F16);
             perAxis(b, 1, 0, pairs(16, 0.5f, 0));
         },
         kFail,
         {kNonStatic}},
        {"row 2 takes static per-axis weights of rank 3",
         [](auto &b) {
             // Combines two allowances of row 2 in one pass: weights of rank 3, and static
             // per-axis encoding on axis 0, here of length 1.
             b.input(F16, {2, 3, 8});
             b.input(b.axisScaleOffset(b.tensor(S8, {1, 16, 8}), 0, pairs(16, 0.5f, 0)));
             setType(b, 1, kStaticType);
             b.output(F16, {6, 16});
         },
         0,
         {}},
        // Bit widths and the full bit-width per-axis sets.
        {"row 4, width 3",
         [](auto &b) {
             // The line names 2 as the expected width although width 4 passes in the next case, so
             // it does not list every accepted value.
             fc(b, U16, U8, U16);
             bwAxis(b, 1, 3, 0, 16);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(3, 2)}},
        {"row 4, width 4",
         [](auto &b) {
             fc(b, U16, U8, U16);
             bwAxis(b, 1, 4, 0, 16);
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"row 13, width 2",
         [](auto &b) {
             // Width 2 is refused under U8 activations and the line asks for 4, whereas the U16
             // rows name 2. The accepted widths depend on the activation type.
             fc(b, U8, U8, U8);
             bwAxis(b, 1, 2, 0, 16);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(2, 4)}},
        {"row 10, per-axis width 16",
         [](auto &b) {
             // Width 16 passes for S16 weights only in the per-axis form; the next case gives the
             // same width in the plain form and is refused.
             fc(b, U16, S16, U16);
             bwAxis(b, 1, 16, 0, 16);
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"row 10, plain width 16",
         [](auto &b) {
             fc(b, U16, S16, U16);
             bwPlain(b, 1, 16);
         },
         kFail,
         {valueLine(16, 2)}},
        {"row 11: the static test before the width",
         [](auto &b) {
             // The S32 bias selects row 11. Both the width 3 and the missing static type are
             // wrong, and the static test answers first.
             fc(b, U16, S16, U16, S32);
             bwAxis(b, 1, 3, 0, 16);
         },
         kFail,
         {kNonStatic}},
        {"row 10: the width before the static test",
         [](auto &b) {
             // The same weights without the bias select row 10, where the width answers first. The
             // two cases together pin an order that differs between neighbouring rows.
             fc(b, U16, S16, U16);
             bwAxis(b, 1, 3, 0, 16);
         },
         kFail,
         {valueLine(3, 2)}},
        {"row 17, bit-width per-axis weights on axis 1",
         [](auto &b) {
             // Width 4 and the static type are both right, which leaves the axis: for weights of
             // shape [16, 8] it has to be 0, the units dimension.
             fc(b, S8, U8, S8);
             bwAxis(b, 1, 4, 1, 16);
             setType(b, 1, kStaticType);
         },
         kFail,
         {valueLine(1, 0)}},
        // Architecture 73 in rows 8 to 11.
        {"row 8 on architecture 69",
         [](auto &b) {
             // Offset -32768 is the one this row demands of U16 weights, so nothing but the
             // architecture, 69 against 73, can refuse it.
             fc(b, U16, U16, U16);
             perTensor(b, 1, 0.5f, -32768);
         },
         kFail,
         {atLeastLine(69, 73)},
         Soc::kArch69},
        {"row 10, per-axis weights on architecture 69",
         [](auto &b) {
             // S16 weights meet the same gate as U16 ones, here with a per-axis encoding.
             fc(b, U16, S16, U16);
             perAxis(b, 1, 0, pairs(16, 0.5f, 0));
         },
         kFail,
         {atLeastLine(69, 73)},
         Soc::kArch69},
        {"row 6 asks no architecture of per-axis weights",
         [](auto &b) {
             // The same encoding on the same architecture passes once the weights are S8, so the
             // gate at 73 follows the 16-bit weights and not the U16 activations.
             fc(b, U16, S8, U16);
             perAxis(b, 1, 0, pairs(16, 0.5f, 0));
         },
         0,
         {},
         Soc::kArch69},
        {"row 8 on the unknown SoC", [](auto &b) { fc(b, U16, U16, U16); }, kFail, {atLeastLine(0, 73)}, Soc::kModel0},
        // Block expansion: logged in set B, checked in sets C and H.
        {"row 4 logs block expansion and accepts",
         [](auto &b) {
             // Axis 5 does not exist on rank-2 weights, and storage, bits and offset are all 9.
             // Row 4 reads none of them: it logs an error line and still returns 0, so an error
             // line alone does not mean refusal.
             fc(b, U16, U8, U16);
             blockExpansion(b, 1, 5, 16, 9, 9, 9);
         },
         0,
         {kFcBlockLine}},
        {"row 6, storage 1 with bits 8 on architecture 69",
         [](auto &b) {
             // The accepting form of storage 1: bits 8, axis 0, offset 0 and static weights, on
             // architecture 69. The refusals that follow each change one of these values.
             fc(b, U16, S8, U16);
             blockExpansion(b, 1, 0, 16, 1, 8);
             setType(b, 1, kStaticType);
         },
         0,
         {},
         Soc::kArch69},
        {"row 6, storage 2",
         [](auto &b) {
             fc(b, U16, S8, U16);
             blockExpansion(b, 1, 0, 16, 2, 8);
         },
         kFail,
         {kFcStorage}},
        {"row 6, storage 1 with bits 2",
         [](auto &b) {
             // Storage 1 passes its own test first, so the line is about the bit width.
             fc(b, U16, S8, U16);
             blockExpansion(b, 1, 0, 16, 1, 2);
         },
         kFail,
         {kFcBitwidth}},
        {"row 6, storage 0 with bits 8",
         [](auto &b) {
             // Storage 0 wants bits 4. The refusal is a general value line, 8 against 4, and not
             // the bit width line of storage 1.
             fc(b, U16, S8, U16);
             blockExpansion(b, 1, 0, 16, 0, 8);
         },
         kFail,
         {valueLine(8, 4)}},
        {"row 15, storage 1",
         [](auto &b) {
             // Row 15 takes storage 0 alone. The storage and bits that row 6 accepts are refused
             // here, with a value line in place of the storage line.
             fc(b, U8, S8, U8);
             blockExpansion(b, 1, 0, 16, 1, 8);
         },
         kFail,
         {valueLine(1, 0)}},
        {"row 6, axis 1",
         [](auto &b) {
             fc(b, U16, S8, U16);
             blockExpansion(b, 1, 1, 16, 1, 8);
         },
         kFail,
         {valueLine(1, 0)}},
        {"row 19, axis 1",
         [](auto &b) {
             // Storage 0 with bits 4 is a valid form, so the refusal can come only from the axis,
             // which must be 0 as it is in row 6.
             fc(b, S8, S8, S8);
             blockExpansion(b, 1, 1, 16, 0, 4);
         },
         kFail,
         {valueLine(1, 0)}},
        {"row 6, a pair offset 3",
         [](auto &b) {
             // The last argument is the offset written into the pairs. Block expansion requires 0,
             // so 3 is reported against 0.
             fc(b, U16, S8, U16);
             blockExpansion(b, 1, 0, 16, 0, 4, 3);
         },
         kFail,
         {valueLine(3, 0)}},
        {"row 6, weights of first dimension 0 read no pairs",
         [](auto &b) {
             // The pairs to read are counted by the weights' first dimension. With 0 units the
             // loop has nothing to visit, so the null pointer is never followed and the
             // configuration passes.
             fc(b, U16, S8, U16, {}, 0);
             // The helper returns a reference to the record it attached, so this assignment
             // changes the tensor's own encoding in place.
             blockExpansion(b, 1, 0, 0, 0, 4).scaleOffsets = nullptr;
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"row 6, a null block record",
         [](auto &b) {
             // Clears the pointer to the whole record after it was attached: the weights still
             // announce block expansion but have nothing behind it.
             fc(b, U16, S8, U16);
             blockExpansion(b, 1, 0, 16, 0, 4);
             b.inputAt(1).v1.quantizeParams.blockwiseExpansion = nullptr;
         },
         kFail,
         {kNull}},
        {"row 6, a block record without pairs",
         [](auto &b) {
             // The same null pairs as in the zero-units case, but now 16 entries would have to be
             // read, so the null is reported.
             fc(b, U16, S8, U16);
             blockExpansion(b, 1, 0, 16, 0, 4).scaleOffsets = nullptr;
         },
         kFail,
         {kNull}},
        {"row 15 block expansion on the unknown SoC",
         [](auto &b) {
             // An unknown SoC counts as architecture 0, which fails the minimum of 69 that block
             // expansion needs.
             fc(b, U8, S8, U8);
             blockExpansion(b, 1, 0, 16, 0, 4);
         },
         kFail,
         {atLeastLine(0, 69)},
         Soc::kModel0},
        // Quantization sets.
        {"row 4, per-axis U8 weights of offset -128",
         [](auto &b) {
             // Per-axis U8 weights must have offset -128 in every pair; the next case changes only
             // the offset, to 0, and is refused.
             fc(b, U16, U8, U16);
             perAxis(b, 1, 0, pairs(16, 0.5f, -128));
         },
         0,
         {}},
        {"row 4, per-axis U8 weights of offset 0",
         [](auto &b) {
             fc(b, U16, U8, U16);
             perAxis(b, 1, 0, pairs(16, 0.5f, 0));
         },
         kFail,
         {valueLine(0, -128)}},
        {"row 4, per-axis weights without pairs, none counted",
         [](auto &b) {
             // Unlike block expansion on empty weights, a null pair array is refused here even
             // when the count is 0: the pointer is tested before any counting.
             fc(b, U16, U8, U16);
             perAxis(b, 1, 0, {});
             b.inputAt(1).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets = nullptr;
         },
         kFail,
         {kNull}},
        {"row 6, per-axis S8 weights of offset -128",
         [](auto &b) {
             // The reverse of the U8 rule: signed weights must have offset 0, so the value that U8
             // requires is refused here.
             fc(b, U16, S8, U16);
             perAxis(b, 1, 0, pairs(16, 0.5f, -128));
         },
         kFail,
         {valueLine(-128, 0)}},
        {"row 8, scale-offset U16 weights of offset 0",
         [](auto &b) {
             // For 16-bit unsigned weights the required offset is -32768, and the rule holds for a
             // single scale-offset as well as for pairs.
             fc(b, U16, U16, U16);
             perTensor(b, 1, 0.5f, 0);
         },
         kFail,
         {valueLine(0, -32768)}},
        {"row 4 takes scale-offset weights of any offset",
         [](auto &b) {
             // Row 4 applies its offset rule to per-axis weights only, so a single scale-offset of
             // 12 goes through.
             fc(b, U16, U8, U16);
             perTensor(b, 1, 0.5f, 12);
         },
         0,
         {}},
        {"row 4, no scales: found after the output checks",
         [](auto &b) {
             // Plants two faults, null scales and an updateable output. Row 4 reports the output,
             // so it reads the scales only after the output checks.
             fc(b, U16, U8, U16);
             bwAxis(b, 1, 4, 0, 16);
             setType(b, 1, kStaticType);
             b.inputAt(1).v1.quantizeParams.bwAxisScaleOffsetEncoding.scales = nullptr;
             b.outputAt(0).v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
         },
         kFail,
         {kUpdateable}},
        {"row 8, no scales: found in the weights stage",
         [](auto &b) {
             // The same two faults under row 8, which reads the scales in its weights stage and
             // therefore reports the null before it looks at the output.
             fc(b, U16, U16, U16);
             bwAxis(b, 1, 4, 0, 16);
             setType(b, 1, kStaticType);
             b.inputAt(1).v1.quantizeParams.bwAxisScaleOffsetEncoding.scales = nullptr;
             b.outputAt(0).v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
         },
         kFail,
         {kNull}},
        {"row 5, scale-offset bias of offset 3",
         [](auto &b) {
             // The S32 bias of row 5 has its own rule, offset 0, apart from the weights' rule.
             fc(b, U16, U8, U16, S32);
             perTensor(b, 2, 0.5f, 3);
         },
         kFail,
         {valueLine(3, 0)}},
        {"row 4 does not look at its bias's quantization",
         [](auto &b) {
             // The same bias offset of 3 passes at row 4, which takes a U8 bias and does not read
             // its encoding.
             fc(b, U16, U8, U16, U8);
             perTensor(b, 2, 0.5f, 3);
         },
         0,
         {}},
        {"NULL-typed weights skip the offsets",
         [](auto &b) {
             // Offset 0 was refused above for these same weights. With the NULL tensor type the
             // offset check is skipped and the configuration passes.
             fc(b, U16, U8, U16);
             perAxis(b, 1, 0, pairs(16, 0.5f, 0));
             setType(b, 1, NYRA_TENSOR_TYPE_NULL);
         },
         0,
         {}},
        {"but not the weights stage",
         [](auto &b) {
             // The NULL type gives no such exemption in the weights stage: width 3 is still
             // refused, as it is for ordinary weights.
             fc(b, U16, U8, U16);
             bwAxis(b, 1, 3, 0, 16);
             setType(b, 1, NYRA_TENSOR_TYPE_NULL);
         },
         kFail,
         {valueLine(3, 2)}},
        {"a record without a per-core entry: architecture 0",
         [](auto &b) { fc(b, U16, S16, U16); },
         kFail,
         {atLeastLine(0, 73)},
         Soc::kNoCore},
    };
    runBackendCases("FullyConnected", cases);
}

// ---- MatMul ----

const std::string kMmBlockLine = " <E> MatMul: Block expansion encoding not supported\n";
// MatMul's wording of the storage refusal. The lines differ from FullyConnected's only in the
// operator name, so the two sets cannot be exchanged.
const std::string kMmStorage = " <E> MatMul: Block expansion storage type not supported\n";
const std::string kMmBitwidth = " <E> MatMul: Block expansion bitwidth not supported\n";

// Formats a refusal of the form value against an exclusive upper bound: 1 against 1 prints as
// expected < 1.
std::string belowLine(int64_t value, int64_t bound) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected < " + std::to_string(bound) +
           ".\n";
}

// Activations [2,3,4,5] with weights of the given dimensions (default [5,6]), an optional bias, output
// [2,3,4,last].
void matmul(OpConfigBuilder &b, Nyra_DataType_t in0, Nyra_DataType_t w, Nyra_DataType_t out,
            std::optional<Nyra_DataType_t> bias = {}, std::vector<uint32_t> weights = {5, 6}) {
    // Taken from the last weights dimension, which sets the length of the bias and of the output's
    // last axis. The weights list must not be empty, because back() needs an element.
    const uint32_t last = weights.back();
    // The inner length 5 meets the 5 of the default weights, so [2,3,4,5] times [5,6] gives
    // [2,3,4,6].
    b.input(in0, {2, 3, 4, 5});
    b.input(w, weights);
    if (bias) b.input(*bias, {last});
    b.output(out, {2, 3, 4, last});
}

// Runs the MatMul table. It differs from FullyConnected mainly in that the quantization axis is
// counted from the weights' end and follows a parameter, and in that some rows allow dynamic or
// updateable inputs.
TEST(MatMulValidator, RowsAndTheirRules) {
    const BackendCase cases[] = {
        {"row 1", [](auto &b) { matmul(b, F16, F16, F16); }, 0, {}, Soc::kArch73},
        {"row 1 under model 30", [](auto &b) { matmul(b, F16, F16, F16); }, 0, {}, Soc::kModel30},
        {"FP32 on the unknown SoC", [](auto &b) { matmul(b, F32, F32, F32); }, kFail, {kFp16Refused}, Soc::kModel0},
        {"F16 activations with F32 weights", [](auto &b) { matmul(b, F16, F32, F16); }, kFail, {}},
        {"an F32 bias on row 1 ends without a line",
         [](auto &b) { matmul(b, F16, F16, F16, F32); },
         kFail,
         {},
         Soc::kArch73,
         {bannerLine("FP16"), " <V> check non-mandatory input\n"}},
        {"an F16 bias on row 3", [](auto &b) { matmul(b, F32, F32, F32, F16); }, kFail, {kNoCombination}},
        {"an S32 bias: the INT16 banner twice, then row 5",
         [](auto &b) { matmul(b, U16, U8, U16, S32); },
         0,
         {},
         Soc::kArch73,
         {bannerLine("INT16"), bannerLine("INT16"),
          " <V> Checking input and output constraints for MatMul with input datayptes = "
          "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
          "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
          "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n"}},
        {"an F16 bias at row 13", [](auto &b) { matmul(b, S16, S16, S16, F16); }, kFail, {kNoCombination}},
        {"an F16 bias at row 21", [](auto &b) { matmul(b, S8, S8, S8, F16); }, kFail, {kNoCombination}},
        {"a NULL bias of any type, its form still checked",
         [](auto &b) {
             // The F16 type is ignored because the bias is NULL, yet its dynamic dimension is
             // still found and refused.
             matmul(b, U8, U8, U8, F16);
             b.inputAt(2) = b.dynamic(b.inputAt(2), {1});
             setType(b, 2, NYRA_TENSOR_TYPE_NULL);
         },
         kFail,
         {kStatic}},
        {"one input opens no row",
         [](auto &b) {
             b.input(U8, {2, 5});
             b.output(U8, {2, 6});
         },
         kFail,
         {}},
        // Row 4: dynamic dimensions on the last two axes, no updateable test.
        {"row 4, input 0 dynamic on axes 2 and 3",
         [](auto &b) {
             // One flag per axis, set on the last two of four. Row 4 allows a dynamic size there
             // and nowhere else, as the next case shows with axis 1.
             matmul(b, U16, U8, U16);
             b.inputAt(0) = b.dynamic(b.inputAt(0), {0, 0, 1, 1});
         },
         0,
         {}},
        {"row 4, input 0 dynamic on axis 1",
         [](auto &b) {
             matmul(b, U16, U8, U16);
             b.inputAt(0) = b.dynamic(b.inputAt(0), {0, 1, 0, 0});
         },
         kFail,
         {kDynamicAxes}},
        {"row 4 takes an updateable input 0",
         [](auto &b) {
             // Row 4 runs no updateable test on input 0. The same edit at row 14 below is refused,
             // so the difference lies in the row.
             matmul(b, U16, U8, U16);
             setType(b, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         0,
         {}},
        {"row 5 takes an updateable input 0",
         [](auto &b) {
             matmul(b, U16, U8, U16, S32);
             setType(b, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         0,
         {}},
        {"row 14 refuses it",
         [](auto &b) {
             matmul(b, U8, U8, U8);
             setType(b, 0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
         },
         kFail,
         {kUpdateable}},
        {"row 6 refuses a dynamic input 0",
         [](auto &b) {
             // These are the very axes that row 4 lets vary. Row 6 wants all dimensions fixed, so
             // changing the weights from U8 to S8 is enough to turn the result.
             matmul(b, U16, S8, U16);
             b.inputAt(0) = b.dynamic(b.inputAt(0), {0, 0, 1, 1});
         },
         kFail,
         {kStatic}},
        // Ranks.
        {"a bias of rank 7",
         [](auto &b) {
             // Added by hand as input 2, because the helper builds a bias of rank 1 only. Its
             // acceptance shows that no rank limit reaches the bias.
             matmul(b, U8, U8, U8);
             b.input(U8, {1, 1, 1, 1, 1, 1, 6});
         },
         0,
         {}},
        {"input 0 of rank 6",
         [](auto &b) {
             // The last dimension is 5 and fits the weights, so rank 6 is the only reason for
             // refusal.
             b.input(U8, {1, 2, 3, 4, 5, 5});
             b.input(U8, {5, 6});
             b.output(U8, {2, 6});
         },
         kFail,
         {rankLine(6)}},
        {"weights of rank 1", [](auto &b) { matmul(b, U8, U8, U8, {}, {5}); }, kFail, {belowLine(1, 1)}},
        // Program H.
        {"row 2, per-axis application-read weights on architecture 69",
         [](auto &b) {
             // Axis, offsets and architecture are all what row 2 wants, which leaves the
             // application-read type as the reason.
             matmul(b, F16, S8, F16);
             perAxis(b, 1, 1, pairs(6, 0.5f, 0));
             setType(b, 1, NYRA_TENSOR_TYPE_APP_READ);
         },
         kFail,
         {kNonStatic},
         Soc::kArch69},
        {"row 2, scale-offset weights",
         [](auto &b) {
             matmul(b, F16, S8, F16);
             perTensor(b, 1, 0.5f, 0);
         },
         kFail,
         {valueLine(0, 1)},
         Soc::kArch69},
        {"row 2, static per-axis weights with other parameters",
         [](auto &b) {
             // This row reads neither the odd INT_32 value nor the unknown parameter name, so both
             // pass without comment.
             matmul(b, F16, S8, F16);
             perAxis(b, 1, 1, pairs(6, 0.5f, 0));
             setType(b, 1, kStaticType);
             b.scalarI32("transpose_in0", 7);
             b.scalarU32("anything", 1);
         },
         0,
         {},
         Soc::kArch69},
        // The axis by "transpose_in1".
        {"rank-4 per-axis weights on axis 2, transposed",
         [](auto &b) {
             // For rank-4 weights the expected axis is the last, 3, and transposing moves it to
             // the one before, 2. The two cases after this keep axis 2 and drop the transpose, and
             // both are refused with 2 against 3.
             matmul(b, U8, S8, U8, {}, {2, 3, 5, 6});
             perAxis(b, 1, 2, pairs(6, 0.5f, 0));
             b.scalarBool("transpose_in1", true);
         },
         0,
         {}},
        {"the same, not transposed",
         [](auto &b) {
             matmul(b, U8, S8, U8, {}, {2, 3, 5, 6});
             perAxis(b, 1, 2, pairs(6, 0.5f, 0));
             b.scalarBool("transpose_in1", false);
         },
         kFail,
         {valueLine(2, 3)}},
        {"the same without transpose_in1",
         [](auto &b) {
             // Leaving the parameter out acts like false, so the expected axis is again 3.
             matmul(b, U8, S8, U8, {}, {2, 3, 5, 6});
             perAxis(b, 1, 2, pairs(6, 0.5f, 0));
         },
         kFail,
         {valueLine(2, 3)}},
        {"transpose_in1 as INT_32 5 is true",
         [](auto &b) {
             // Any nonzero INT_32 counts as true, so axis 2 is right. Width 4 and the static type
             // keep the other checks quiet.
             matmul(b, U8, S8, U8, {}, {2, 3, 5, 6});
             bwAxis(b, 1, 4, 2, 6);
             setType(b, 1, kStaticType);
             b.scalarI32("transpose_in1", 5);
         },
         0,
         {}},
        {"transpose_in1 as FLOAT_16 is false",
         [](auto &b) {
             // The value is 1.0, but a FLOAT_16 parameter does not count as true. The expected
             // axis stays 3 and axis 2 is refused.
             matmul(b, U8, S8, U8, {}, {2, 3, 5, 6});
             bwAxis(b, 1, 4, 2, 6);
             setType(b, 1, kStaticType);
             b.scalarF32("transpose_in1", 1.0f, NYRA_DATATYPE_FLOAT_16);
         },
         kFail,
         {valueLine(2, 3)}},
        // Bit widths and the static test.
        {"native bit-width per-axis weights of a wrong width: the static test first",
         [](auto &b) {
             // Both the width 3 and the missing static type are wrong, and the static test answers
             // first.
             matmul(b, U8, S8, U8);
             bwAxis(b, 1, 3, 1, 6);
         },
         kFail,
         {kNonStatic}},
        {"S16 weights take per-axis width 16",
         [](auto &b) {
             // As with FullyConnected, width 16 passes per axis for S16 weights, and the next case
             // refuses it in the plain form.
             matmul(b, U16, S16, U16);
             bwAxis(b, 1, 16, 1, 6);
             setType(b, 1, kStaticType);
         },
         0,
         {}},
        {"but not plain width 16",
         [](auto &b) {
             matmul(b, U16, S16, U16);
             bwPlain(b, 1, 16);
         },
         kFail,
         {valueLine(16, 2)}},
        {"8-bit activations refuse width 2",
         [](auto &b) {
             // Signed 8-bit activations give the same result as the unsigned ones do in
             // FullyConnected: width 2 is refused and 4 is asked for.
             matmul(b, S8, U8, S8);
             bwPlain(b, 1, 2);
         },
         kFail,
         {valueLine(2, 4)}},
        // Block expansion.
        {"row 4 logs block expansion and accepts",
         [](auto &b) {
             // Axis 9 and the sevens are impossible on purpose: they prove that row 4 logs the
             // encoding without reading it.
             matmul(b, U16, U8, U16);
             blockExpansion(b, 1, 9, 6, 7, 7, 7);
         },
         0,
         {kMmBlockLine}},
        {"row 8 logs it after the architecture gate and accepts",
         [](auto &b) {
             // U16 weights need architecture 73 before this line is reached, so the case also
             // depends on the SoC the table uses by default.
             matmul(b, U16, U16, U16);
             blockExpansion(b, 1, 9, 6, 7, 7, 7);
         },
         0,
         {kMmBlockLine}},
        {"row 6, storage 1 with bits 8",
         [](auto &b) {
             // The axis is 1 here, the last of rank-2 weights, where FullyConnected wants 0.
             matmul(b, U16, S8, U16);
             blockExpansion(b, 1, 1, 6, 1, 8);
             setType(b, 1, kStaticType);
         },
         0,
         {},
         Soc::kArch69},
        {"row 6, storage 2",
         [](auto &b) {
             matmul(b, U16, S8, U16);
             blockExpansion(b, 1, 1, 6, 2, 8);
         },
         kFail,
         {kMmStorage}},
        {"row 7, storage 1 with bits 2",
         [](auto &b) {
             // The S32 bias moves the configuration to row 7, which shows that the bit width test
             // for storage 1 covers the biased row too.
             matmul(b, U16, S8, U16, S32);
             blockExpansion(b, 1, 1, 6, 1, 2);
         },
         kFail,
         {kMmBitwidth}},
        {"row 16, storage 1",
         [](auto &b) {
             matmul(b, U8, S8, U8);
             blockExpansion(b, 1, 1, 6, 1, 4);
         },
         kFail,
         {valueLine(1, 0)}},
        {"row 20, axis 0 of rank-2 weights",
         [](auto &b) {
             // Axis 0 is what FullyConnected would accept. For rank-2 weights without a transpose
             // MatMul expects 1, so 0 is reported against 1.
             matmul(b, S8, S8, S8);
             blockExpansion(b, 1, 0, 6, 0, 4);
         },
         kFail,
         {valueLine(0, 1)}},
        {"row 12, a pair offset 2",
         [](auto &b) {
             matmul(b, S16, S8, S16, S32);
             blockExpansion(b, 1, 1, 6, 0, 4, 2);
         },
         kFail,
         {valueLine(2, 0)}},
        {"block expansion on architecture 68",
         [](auto &b) {
             // The encoding is one that row 6 would otherwise take, so the refusal comes from
             // architecture 68 falling short of 69.
             matmul(b, U16, S8, U16);
             blockExpansion(b, 1, 1, 6, 0, 4);
         },
         kFail,
         {atLeastLine(68, 69)},
         Soc::kArch68Bare},
        {"a null block record",
         [](auto &b) {
             matmul(b, U16, S8, U16);
             blockExpansion(b, 1, 1, 6, 0, 4);
             b.inputAt(1).v1.quantizeParams.blockwiseExpansion = nullptr;
         },
         kFail,
         {kNull}},
        // 16-bit weights need architecture 73.
        {"row 9 on architecture 69",
         [](auto &b) {
             // The offsets are already the -32768 that U16 weights need, so the architecture gate
             // alone decides.
             matmul(b, U16, U16, U16, S32);
             perAxis(b, 1, 1, pairs(6, 0.5f, -32768));
         },
         kFail,
         {atLeastLine(69, 73)},
         Soc::kArch69},
        {"row 13 on a record without a per-core entry",
         [](auto &b) { matmul(b, S16, S16, S16); },
         kFail,
         {atLeastLine(0, 73)},
         Soc::kNoCore},
        // Offsets.
        {"row 14, per-axis U8 weights of offset -128",
         [](auto &b) {
             matmul(b, U8, U8, U8);
             perAxis(b, 1, 1, pairs(6, 0.5f, -128));
         },
         0,
         {}},
        {"row 14 checks the offsets inline, before the weights' rank",
         [](auto &b) {
             // Two faults, rank 6 and offset 0, with axis 5 correct as the last one. Row 14
             // reports the offset, so it reads the pairs before the rank.
             matmul(b, U8, U8, U8, {}, {1, 1, 1, 1, 5, 6});
             perAxis(b, 1, 5, pairs(6, 0.5f, 0));
         },
         kFail,
         {valueLine(0, -128)}},
        {"row 15 reaches the rank first",
         [](auto &b) {
             // The same weights with an S32 bias take row 15, which reports the rank instead.
             // Merging the two rows' checks would break one of these cases.
             matmul(b, U8, U8, U8, S32, {1, 1, 1, 1, 5, 6});
             perAxis(b, 1, 5, pairs(6, 0.5f, 0));
         },
         kFail,
         {rankLine(6)}},
        {"row 15, per-axis offset 0 in the quantized stage",
         [](auto &b) {
             // With the rank back to 2, row 15 does reach the offset and applies the same -128
             // rule as row 14, only later.
             matmul(b, U8, U8, U8, S32);
             perAxis(b, 1, 1, pairs(6, 0.5f, 0));
         },
         kFail,
         {valueLine(0, -128)}},
        {"row 17, per-axis S8 weights of offset -128",
         [](auto &b) {
             matmul(b, U8, S8, U8, S32);
             perAxis(b, 1, 1, pairs(6, 0.5f, -128));
         },
         kFail,
         {valueLine(-128, 0)}},
        {"row 8, scale-offset U16 weights of offset 0",
         [](auto &b) {
             matmul(b, U16, U16, U16);
             perTensor(b, 1, 0.5f, 0);
         },
         kFail,
         {valueLine(0, -32768)}},
        {"row 15 takes scale-offset weights of any offset",
         [](auto &b) {
             // The per-axis offset rule of row 15 does not extend to a single scale-offset, so 5
             // is accepted.
             matmul(b, U8, U8, U8, S32);
             perTensor(b, 1, 0.5f, 5);
         },
         0,
         {}},
    };
    runBackendCases("MatMul", cases);
}

} // namespace
