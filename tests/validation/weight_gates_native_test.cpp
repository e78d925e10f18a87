// Under the SoC model the registry leaves (0, the unknown chip: no FP16, architecture 0), and on a record
// without a per-core entry, every FP16 row and every architecture gate of the seven weight-carrying validators
// refuses: through the validator map, and through validateNativeOps with configurations its core stage
// accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "nyra/validation/ValidatorFrame.h"
#include "support/backend_case_table.h"
#include "support/weight_op_configs.h"

namespace {

using namespace support;
using namespace support::backend_lines;

// Each refusal must return this status, whichever route reaches the validator. The expected stage
// line in the last test spells the same number out as text, so the two have to change together.
constexpr uint64_t kFail = 3110;
constexpr Nyra_DataType_t F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8,
                          U16 = NYRA_DATATYPE_UFIXED_POINT_16, S8 = NYRA_DATATYPE_SFIXED_POINT_8,
                          S16 = NYRA_DATATYPE_SFIXED_POINT_16, S32 = NYRA_DATATYPE_SFIXED_POINT_32;

// Seven types with two rows each, plus three mixed rows, make 17. The all-F32 rows belong here
// too: the tests expect the same kFp16Refused line for them as for F16, so a chip without FP16 has
// to turn both away.
std::vector<WeightOp> fp16Rows() {
    std::vector<WeightOp> rows;
    for (const char *type :
         {"Conv2d", "Conv3d", "DepthWiseConv2d", "FullyConnected", "MatMul", "TransposeConv2d", "TransposeConv3d"}) {
        rows.push_back({type, F16, F16, F16, F16, false});
        rows.push_back({type, F32, F32, F32, F32, false});
        const std::string t = type;
        // Half-precision activations over 8-bit weights are listed for these three types only; the
        // other four get just the two uniform float rows.
        if (t == "Conv2d" || t == "FullyConnected" || t == "MatMul") rows.push_back({type, F16, S8, F16, F16, false});
    }
    return rows;
}

// Each gated row: the 16-bit weights of architecture 73, the block expansion of architecture 69.
std::vector<std::pair<WeightOp, int>> gatedRows() {
    // The int beside each row is the architecture floor its refusal must quote. The loop gives 5
    // types x 2 weight types x 2 bias types = 20 rows, the MatMul row one more and the expanded
    // table 20, so 41 in all.
    std::vector<std::pair<WeightOp, int>> rows;
    for (const char *type : {"Conv2d", "DepthWiseConv2d", "FullyConnected", "MatMul", "TransposeConv2d"}) {
        for (Nyra_DataType_t w : {U16, S16})
            for (Nyra_DataType_t bias : {U8, S32})
                rows.push_back({{type, U16, w, U16, bias, false}, 73});
    }
    // The loop above fixes the activations at U16, so the fully signed 16-bit combination has to
    // be added by hand, with a 32-bit bias only.
    rows.push_back({{"MatMul", S16, S16, S16, S32, false}, 73});
    const std::vector<WeightOp> expanded = {
        {"Conv2d", U16, S8, U16, U8, true},
        {"Conv2d", U16, S8, U16, S32, true},
        {"Conv2d", U8, S8, U8, U8, true},
        {"Conv2d", U8, S8, U8, S32, true},
        {"Conv2d", S8, S8, S8, U8, true},
        {"Conv2d", S8, S8, S8, S32, true},
        {"FullyConnected", U16, S8, U16, U8, true},
        {"FullyConnected", U16, S8, U16, S32, true},
        {"FullyConnected", S16, S8, S16, S32, true},
        {"FullyConnected", U8, S8, U8, U8, true},
        {"FullyConnected", U8, S8, U8, S32, true},
        {"FullyConnected", S8, S8, S8, U8, true},
        {"FullyConnected", S8, S8, S8, S32, true},
        {"MatMul", U16, S8, U16, U8, true},
        {"MatMul", U16, S8, U16, S32, true},
        {"MatMul", S16, S8, S16, S32, true},
        {"MatMul", U8, S8, U8, U8, true},
        {"MatMul", U8, S8, U8, S32, true},
        {"MatMul", S8, S8, S8, U8, true},
        {"MatMul", S8, S8, S8, S32, true},
    };
    // The flag in the last column puts these rows under floor 69; their weights are all S8, so
    // none of them also meets the 16-bit weight gate of 73.
    for (const WeightOp &g : expanded)
        rows.push_back({g, 69});
    return rows;
}

// Labels a row in failure output. The type between weights and bias is left out, which loses
// nothing here because it equals in0 in every row; a missing bias simply adds no word.
std::string describe(const WeightOp &g) {
    const auto name = [](Nyra_DataType_t t) { return nyra::validation::frame::dataTypeItem(t); };
    return std::string(g.type) + " " + name(g.in0) + " " + name(g.weights) + (g.bias ? " " + name(*g.bias) : "") +
           (g.blockExpansion ? " block-expanded" : "");
}

// The unknown record, and a table model whose record has lost its per-core entry: both no FP16, architecture 0.
TEST(WeightGates, ModelZeroAndARecordWithoutCoresRefuseThroughTheMap) {
    for (const Soc soc : {Soc::kModel0, Soc::kNoCore}) {
        for (const WeightOp &g : fp16Rows()) {
            // The lambda holds its own copy of g, so the case does not lean on the loop variable.
            // Each row is run as a span of one, under its own label.
            const BackendCase c{describe(g), [g](OpConfigBuilder &b) { configure(b, g); }, kFail, {kFp16Refused}, soc};
            runBackendCases(g.type, std::span<const BackendCase>(&c, 1));
        }
        for (const auto &[g, floor] : gatedRows()) {
            // Both records count as architecture 0, so the expected line pairs 0 with the row's
            // floor; a row refused by the wrong gate, 69 instead of 73, would not match.
            const BackendCase c{
                describe(g), [g](OpConfigBuilder &b) { configure(b, g); }, kFail, {atLeastLine(0, floor)}, soc};
            runBackendCases(g.type, std::span<const BackendCase>(&c, 1));
        }
    }
}

TEST(WeightGates, ModelZeroRefusesThroughValidateNativeOps) {
    // Pairs every row with the refusal line it must produce, so that one loop can check both kinds
    // of gate.
    std::vector<std::pair<WeightOp, std::string>> all;
    for (const WeightOp &g : fp16Rows())
        all.emplace_back(g, kFp16Refused);
    for (const auto &[g, floor] : gatedRows())
        all.emplace_back(g, atLeastLine(0, floor));
    for (const auto &[g, line] : all) {
        SCOPED_TRACE(describe(g));
        BackendValidationRun run;
        OpConfigBuilder b(g.type);
        configure(b, g);
        EXPECT_EQ(run.native(b), kFail);
        const auto errors = run.lines(1);
        EXPECT_NE(std::find(errors.begin(), errors.end(), line), errors.end()) << testing::PrintToString(errors);
        // The status alone does not tell which stage refused. This line reports the failure of the
        // backend's validator, the stage after the core one, so finding it shows that the
        // configuration got past the core checks.
        const std::string stage2 =
            std::string(" <V> validateNativeOps op0:vosk.corvex:") + g.type + " lumo op validator failed 3110\n";
        const auto lines = run.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), stage2), lines.end()) << "the core stage accepted it";
    }
}

} // namespace
