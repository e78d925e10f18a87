// The core validators of the detection heads, each as a table of accepted and refused configurations through
// the core entry: a refused one logs the validator's own line and then the entry's.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "support/core_validation_run.h"

namespace cv = nyra::corevalidation;
using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// The one status expected of a refused configuration, whichever rule it breaks. Since the status
// cannot tell refusals apart, each case also states the exact line it expects.
constexpr uint64_t kFail = 3110;
using Dims = std::vector<uint32_t>;
using Build = std::function<void(OpConfigBuilder &)>;

// Short names that keep the tables below readable. The expected lines print these types as
// hexadecimal codes: 0x232 for F32, 0x216 for F16, 0x32 for I32 and 0x132 for U32.
const auto F32 = NYRA_DATATYPE_FLOAT_32;
const auto F16 = NYRA_DATATYPE_FLOAT_16;
const auto I32 = NYRA_DATATYPE_INT_32;
const auto U32 = NYRA_DATATYPE_UINT_32;
const auto U8 = NYRA_DATATYPE_UINT_8;

// One row of a table. It is a plain aggregate, so a row can be written in braces and may leave out
// the last field, which then keeps its default.
struct Case {
    // Goes into the trace of a failing row only and takes no part in the checks.
    const char *what;
    // Run once per row on an empty builder, so it has to supply the whole configuration: operands
    // and parameters alike.
    Build build;
    // Compared as a whole string, so the ending counts: some lines close with a newline and others
    // do not, such as "Weights param has incorrect dimension at idx 0. Expected 4 but got 5".
    std::string error; // the validator's line, or "" for an accepted configuration
    // Number of warning lines expected, for accepted and refused rows alike. Left at 0, a row
    // fails as soon as the validator warns about anything.
    size_t warnings = 0;
};

// Runs each row through the core entry and checks its status, its error lines and its number of
// warnings. The checks are EXPECT and not ASSERT, so a row that fails does not hide the result of
// the rows after it; the trace then names the type and the row.
void runCases(const char *type, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        // The run and the builder are made afresh for each row, so no operand, id or parameter
        // carries over from the row before, and the lines asked for below belong to this row.
        CoreValidationRun run;
        OpConfigBuilder b(type);
        // The configuration has to be complete before validate, because the checks below look only
        // at what that one call returned and logged.
        c.build(b);
        const uint64_t status = run.validate(b);
        // An empty error is what marks a row as accepted. A refusal without a line can therefore
        // not be written as a row: it would be expected to return 0.
        if (c.error.empty()) {
            EXPECT_EQ(status, 0u);
            // Comparing with an empty list, and not just testing the status, also catches a
            // validator that accepts but still logs an error.
            EXPECT_EQ(run.lines(1), std::vector<std::string>{});
        } else {
            EXPECT_EQ(status, kFail);
            // The complete list is compared, so both the order and the number matter: a validator
            // that goes on after its first fault and logs a second line fails the row.
            EXPECT_EQ(run.lines(1), (std::vector<std::string>{c.error, "Op specific validation failed.\n"}));
        }
        // Asked in both branches' stead, after them, because a warning does not change the status:
        // GridSample has an accepted row with one warning.
        EXPECT_EQ(run.lines(2).size(), c.warnings);
    }
}

// Pieces of a configuration, run in order: operands first (their ids are 1, 2, ... in that order), then
// parameters.
Build all(std::vector<Build> parts) {
    // The pieces are copied into the closure, since the parameter is gone once this function
    // returns. The result is a Build itself, so groups nest: all({operands, weights}) leaves
    // operands unchanged for the other rows that share it.
    return [=](OpConfigBuilder &b) {
        for (const Build &p : parts)
            p(b);
    };
}
// Nothing is added here; the type and dimensions are copied and used when the row runs. An input's
// position, and its id, follow from where its piece stands in the list.
Build in(Nyra_DataType_t t, Dims d) {
    return [=](OpConfigBuilder &b) { b.input(t, d); };
}
Build out(Nyra_DataType_t t, Dims d) {
    return [=](OpConfigBuilder &b) { b.output(t, d); };
}
// A null operand still holds its place. It counts towards the number of inputs and takes an id:
// with positions 2 to 4 null, the inputs at positions 5 and 6 are reported as tensors 6 and 7.
Build nullIn() {
    return [](OpConfigBuilder &b) { b.input(b.nullTensor()); };
}
// Used to reach a later optional output: after four outputs, two of these put the next one at
// position 6. The null itself counts as an output.
Build nullOut() {
    return [](OpConfigBuilder &b) { b.output(b.nullTensor()); };
}
// Operand i replaced, keeping its id.
Build setIn(size_t i, Nyra_DataType_t t, Dims d) {
    // Has to run after the piece that added input i, since it reads that tensor's id before
    // overwriting it. Keeping the id keeps the expected lines stable: the third input replaced by
    // one of F16 is still tensor 3 in "Tensor 1 and 3 have mismatching datatypes".
    return [=](OpConfigBuilder &b) { b.inputAt(i) = b.tensor(t, d, b.inputAt(i).v1.id); };
}
Build setOut(size_t i, Nyra_DataType_t t, Dims d) {
    // The same for outputs, where i counts outputs and the id counts inputs too: with four inputs,
    // output 0 is tensor 5. A row may apply it only after that output has been added.
    return [=](OpConfigBuilder &b) { b.outputAt(i) = b.tensor(t, d, b.outputAt(i).v1.id); };
}
// Only the pointer to the name is captured, so the name must outlive the row; the tables pass
// string literals, which do. Parameters stand in the configuration in the order their pieces run,
// and the index in lines such as "Param[3] has incorrect Value 2." depends on that order.
Build u32(const char *name, uint32_t v) {
    return [=](OpConfigBuilder &b) { b.scalarU32(name, v); };
}
// Signed and unsigned scalars are not interchangeable: background_class_idx given through this one
// is refused with data type 0x32, while max_boxes_selected likewise has to be unsigned.
Build i32(const char *name, int32_t v) {
    return [=](OpConfigBuilder &b) { b.scalarI32(name, v); };
}
Build f32(const char *name, float v) {
    return [=](OpConfigBuilder &b) { b.scalarF32(name, v); };
}
Build flag(const char *name, bool v) {
    return [=](OpConfigBuilder &b) { b.scalarBool(name, v); };
}
// The values are handed over as 32-bit words whatever t says, so F32 with {1, 1, 1, 1} is four
// words of bit pattern 1 and not four times 1.0f. That is enough where a validator looks at the
// shape and type. Without dims the tensor has one dimension, the number of values: five weights
// are reported as "Expected 4 but got 5".
Build tensorParam(const char *name, Nyra_DataType_t t, std::vector<uint32_t> values, Dims dims = {}) {
    return [=](OpConfigBuilder &b) { b.tensorU32(name, values, dims, t); };
}
const Build kNone = [](OpConfigBuilder &) {};

// Ten regions with deltas of 8 values, so two classes of 4. The rows show that the output takes
// its shape from input 1 but its data type from input 0, that weights may be left out, and that
// the second output is optional yet checked when present.
TEST(AxisAlignedBboxTransformValidator, RowsPerRegionAndTheWeights) {
    // The ids are 1 to 4 for the inputs and 5 for the output. This is why a wrong output shape is
    // reported against tensor 2, the deltas, and a wrong output type against tensor 1, the boxes.
    // The single row of the last input also gives the length 1 expected of a second output.
    const Build operands = all({in(F32, {10, 4}), in(F32, {10, 8}), in(I32, {10}), in(F32, {1, 2}), out(F32, {10, 8})});
    // Four words, 16 bytes. One row cuts the buffer to 4 bytes and is still accepted, because the
    // check needs the announced dimension and not the content; CropAndResize, which needs the
    // values, refuses the same cut.
    const Build weights = tensorParam("weights", F32, {1, 1, 1, 1});
    runCases(
        "AxisAlignedBboxTransform",
        {
            {"no parameters", operands, ""},
            {"weights", all({operands, weights}), ""},
            {"weights' values are never read, so a short buffer is no fault",
             all({operands, weights, [](OpConfigBuilder &b) { b.shortenBuffer(0, 4); }}), ""},
            {"output of input 0's shape", all({operands, setOut(0, F32, {10, 4})}),
             "Tensor 5 and 2 have mismatching dimension at index 1. 4 != 8.\n"},
            {"output of another data type", all({operands, setOut(0, F16, {10, 8})}),
             "Tensor 5 and 1 have mismatching datatypes. 0x216 != 0x232.\n"},
            {"a null second output is not examined", all({operands, nullOut()}), ""},
            {"second output per batch entry", all({operands, out(I32, {1})}), ""},
            {"second output of the wrong length", all({operands, out(I32, {3})}),
             "Output[1] has incorrect dimension at idx 0. Expected 1 but got 3"},
            {"second output of floats", all({operands, out(F32, {1})}), "Output[1] has incorrect Datatype 0x232.\n"},
            {"weights as a scalar", all({operands, f32("weights", 1.0f)}),
             "Param weights expected to be tensor but is of type 0x0.\n"},
            {"five weights", all({operands, tensorParam("weights", F32, {1, 1, 1, 1, 1})}),
             "Weights param has incorrect dimension at idx 0. Expected 4 but got 5"},
            {"integer weights", all({operands, tensorParam("weights", U32, {1, 1, 1, 1})}),
             "Param[0] has incorrect Datatype 0x132.\n"},
            {"boxes of five values", all({operands, setIn(0, F32, {10, 5})}),
             "Input[0] has incorrect dimension at idx 1. Expected 4 but got 5"},
            {"deltas of another region count", all({operands, setIn(1, F32, {9, 8})}),
             "Input[0] has incorrect dimension at idx 0. Expected 10 but got 9"},
            {"float batch indices", all({operands, setIn(2, F32, {10})}), "Input[2] has incorrect Datatype 0x232.\n"},
            {"batch indices of another count", all({operands, setIn(2, I32, {11})}),
             "Input[2] has incorrect dimension at idx 0. Expected 10 but got 11"},
            {"image sizes of three values", all({operands, setIn(3, F32, {1, 3})}),
             "Input[3] has incorrect dimension at idx 1. Expected 2 but got 3"},
            {"three inputs", all({in(F32, {10, 4}), in(F32, {10, 8}), in(I32, {10}), out(F32, {10, 8})}),
             "Wrong number of Inputs 3.\n"},
        });
}

// Here weights are mandatory, unlike in AxisAlignedBboxTransform, and so is the second output. The
// fourth input is optional: a null one is accepted like a missing one, and a present one must have
// one entry per region, 6 in these rows.
TEST(BboxTransformValidator, TwoOutputsAndTheParametersLast) {
    // Six regions of 5 values and two images of 3 values. The second output follows the images, so
    // its length is 2 and not 6, and its F16 beside F32 operands is accepted.
    const Build operands = all({in(F32, {6, 5}), in(F32, {6, 8}), in(F32, {2, 3}), out(F32, {6, 8}), out(F16, {2})});
    // Placed apart from the operands so that a row can leave it out. The row that does so passes
    // apply_scale instead: the list is then not empty, and what is refused is the absence of this
    // name, at index 0.
    const Build weights = tensorParam("weights", F32, {1, 1, 1, 1});
    runCases("BboxTransform",
             {
                 {"three inputs and the weights", all({operands, weights}), ""},
                 {"the weights missing", all({operands, flag("apply_scale", true)}),
                  "Received NULL for mandatory Param at index 0.\n"},
                 {"one output", all({in(F32, {6, 5}), in(F32, {6, 8}), in(F32, {2, 3}), out(F32, {6, 8}), weights}),
                  "Wrong number of Outputs 1.\n"},
                 {"every parameter",
                  all({operands, weights, flag("apply_scale", false), tensorParam("angle_bounds", I32, {0, 90}),
                       f32("angle_clip_threshold", 1.0f)}),
                  ""},
                 {"three angle bounds", all({operands, weights, tensorParam("angle_bounds", I32, {0, 90, 180})}),
                  "angleBounds has incorrect dimension 3 expected 2.\n"},
                 {"three weights", all({operands, tensorParam("weights", F32, {1, 1, 1})}),
                  "Weights has incorrect dimension 3 expected 4.\n"},
                 {"batch indices",
                  all({in(F32, {6, 5}), in(F32, {6, 8}), in(F32, {2, 3}), in(I32, {6}), out(F32, {6, 8}), out(F16, {2}),
                       weights}),
                  ""},
                 {"batch indices of another count",
                  all({in(F32, {6, 5}), in(F32, {6, 8}), in(F32, {2, 3}), in(I32, {5}), out(F32, {6, 8}), out(F16, {2}),
                       weights}),
                  "Input[3] incorrect dimension at index 0. Expected 6 but got 5\n"},
                 {"a null fourth input",
                  all({in(F32, {6, 5}), in(F32, {6, 8}), in(F32, {2, 3}), nullIn(), out(F32, {6, 8}), out(F16, {2}),
                       weights}),
                  ""},
                 {"regions of four values", all({operands, weights, setIn(0, F32, {6, 4})}),
                  "Input[0] incorrect dimension at index 1. Expected 5 but got 4\n"},
                 {"image sizes of four values", all({operands, weights, setIn(2, F32, {2, 4})}),
                  "In[2] has incorrect dims 4 at index 1.\n"},
                 {"second output per image", all({operands, weights, setOut(1, F16, {3})}),
                  "Output[1] incorrect dimension at index 0. Expected 2 but got 3\n"},
             });
}

// The number of classes is taken from both inputs and has to agree: 12 / 4 = 3 from the boxes and
// 3 from the scores. A width of 14 is refused as well, although 14 / 4 also gives 3 in whole
// numbers, which is why that line reads "3 != 3".
TEST(BoxWithNmsLimitValidator, ClassesFromBothInputsAndTheOptionalOutputs) {
    // 10 regions of 3 classes, 7 kept.
    const Build inputs = all({in(F32, {10, 12}), in(F32, {10, 3}), in(I32, {10})});
    // The four outputs every row needs, for 7 kept boxes. Optional outputs 4 to 6 come after them
    // and each follows something else: output 4 the batch size in input 3, output 5 the kept count
    // 7, output 6 the class count 3.
    const Build outputs = all({out(F32, {7, 4}), out(F32, {7}), out(I32, {7}), out(I32, {7})});
    // The four parameters shared by the rows. No helper here replaces a parameter, so the row with
    // kernel method 3 lists all four again instead of adding to this group.
    const Build params = all({i32("nms_kernel_method", 1), f32("nms_score_threshold", 0.1f), f32("iou_threshold", 0.5f),
                              f32("sigma", 0.5f)});
    // A parameter with an unknown name is noticed by counting: five are passed, four are
    // recognised, and the line reports "Found 4 expected 5". An input 3 has to be added straight
    // after the first three inputs, before the outputs, so that the ids keep the order of inputs,
    // then outputs.
    runCases(
        "BoxWithNmsLimit",
        {
            {"[N, 4C] boxes and [N, C] scores", all({inputs, outputs, params}), ""},
            {"[N, 4C + 2] boxes report C", all({inputs, setIn(0, F32, {10, 14}), outputs, params}),
             "Input[0] and Input[1] have mismatching num_classes 3 != 3.\n"},
            {"scores of another region count", all({inputs, setIn(1, F32, {9, 3}), outputs, params}),
             "Input[0] and Input[1] have mismatching num_rois 10 != 9.\n"},
            {"kernel method 3",
             all({inputs, outputs, i32("nms_kernel_method", 3), f32("nms_score_threshold", 0.1f),
                  f32("iou_threshold", 0.5f), f32("sigma", 0.5f)}),
             "Param[0] has incorrect Value 3.\n"},
            {"all six parameters",
             all({inputs, outputs, params, f32("score_threshold", 0.2f), i32("pre_nms_limit", 100)}), ""},
            {"an unknown fifth parameter", all({inputs, outputs, params, f32("eta", 0.2f)}),
             "Found incorrect number of found Parameters. Found 4 expected 5.\n"},
            {"null outputs 4 to 6 are skipped", all({inputs, outputs, nullOut(), nullOut(), nullOut(), params}), ""},
            {"a present output 5 of another length", all({inputs, outputs, nullOut(), out(I32, {6}), params}),
             "Output[0] and Output[5] have mismatching num_output_rois 7 != 6.\n"},
            {"output 5 of the kept count", all({inputs, outputs, nullOut(), out(I32, {7}), params}), ""},
            {"output 4 by input 3's batch", all({inputs, in(I32, {2}), outputs, out(I32, {2}), params}), ""},
            {"output 4 of another batch", all({inputs, in(I32, {2}), outputs, out(I32, {3}), params}),
             "Input[3] and Output[4] have mismatching batch 2 != 3.\n"},
            // No input 3 to take a batch from: refused, nothing read past the three inputs.
            {"output 4 with three inputs", all({inputs, outputs, out(I32, {2}), params}),
             "Input[3] and Output[4] have mismatching batch 0 != 2.\n"},
            {"output 4 with a null input 3", all({inputs, nullIn(), outputs, out(I32, {2}), params}),
             "Input[3] and Output[4] have mismatching batch 0 != 2.\n"},
            {"output 6 per class", all({inputs, outputs, nullOut(), nullOut(), out(I32, {3}), params}), ""},
            {"output 6 of another class count", all({inputs, outputs, nullOut(), nullOut(), out(I32, {4}), params}),
             "Input[1] and Output[6] have mismatching num_classes 3 != 4.\n"},
            {"boxes of five values", all({inputs, outputs, setOut(0, F32, {7, 5}), params}),
             "Output[0] has incorrect dimension at index 1 5 != 4."},
            {"scores of another count", all({inputs, outputs, setOut(1, F32, {6}), params}),
             "Output[0] and Output[1] have mismatching num_output_rois 7 != 6.\n"},
            {"unsigned classes", all({inputs, outputs, setOut(2, U32, {7}), params}),
             "Output[2] has incorrect Datatype 0x132.\n"},
        });
}

// Positions 0 to 4 take the regions of each level, 5 to 9 their probabilities; a null position is absent.
Build rpnInputs(std::vector<int> regions) {
    // Regions and probabilities are gathered in one list, because their order in it fixes both
    // position and id. With five levels the regions are inputs 0 to 4 and the probabilities 5 to
    // 9.
    std::vector<Build> parts;
    // A negative count stands for a null position, so the sign is tested before the cast; 0 would
    // give a real tensor without rows.
    for (int r : regions)
        parts.push_back(r < 0 ? nullIn() : in(F32, {static_cast<uint32_t>(r), 5}));
    // A second pass and not a pair per level, since all regions come before the first probability.
    // With four levels the first probability lands on position 4, where regions are expected, and
    // is refused for its rank of 1.
    for (int r : regions)
        parts.push_back(r < 0 ? nullIn() : in(F32, {static_cast<uint32_t>(r)}));
    return all(parts);
}

// The number of levels is maximum - minimum + 1, with 2 and 6 as defaults, and it decides how many
// region and probability inputs must be present. The output has one row per region over the
// levels, cut to post_nms_top: 30 + 20 gives 50 rows, or 40 with a limit of 40.
TEST(CollectRpnProposalsValidator, LevelsPositionsAndTheKeptCount) {
    // Ten regions on each of the five default levels, so the output of the matching rows has 50
    // rows of 5 values.
    const Build fiveLevels = rpnInputs({10, 10, 10, 10, 10});
    // The accepted rows fill the region positions from 0 whatever the lowest level is: levels 3 to
    // 3 use positions 0 and 5, and levels 5 to 6 use positions 0 and 1. In the lines about
    // probability inputs the number printed is one less than the tensors present, to be set
    // against maximum - minimum: three present are reported as 2 where 6 - 2 = 4 is expected.
    // Minimum and maximum are compared with each other only in the row that passes both.
    runCases("CollectRpnProposals",
             {
                 {"levels 2 to 6 by default need ten inputs", all({fiveLevels, out(F32, {50, 5})}), ""},
                 {"eight inputs laid out as four levels: position 4 takes regions",
                  all({rpnInputs({10, 10, 10, 10}), out(F32, {40, 5})}), "Input[4] has incorrect Rank 1.\n"},
                 {"eight inputs with five region levels",
                  all({in(F32, {10, 5}), in(F32, {10, 5}), in(F32, {10, 5}), in(F32, {10, 5}), in(F32, {10, 5}),
                       in(F32, {10}), in(F32, {10}), in(F32, {10}), out(F32, {50, 5})}),
                  "Invalid number of RoI probability inputs 2. Expected rpn_max_level 6 - rpn_min_level 2.\n"},
                 {"one level with the others null",
                  all({rpnInputs({10, -1, -1, -1, -1}), out(F32, {10, 5}), u32("rpn_min_level", 3),
                       u32("rpn_max_level", 3)}),
                  ""},
                 {"one level in six inputs",
                  all({in(F32, {10, 5}), nullIn(), nullIn(), nullIn(), nullIn(), in(F32, {10}), out(F32, {10, 5}),
                       u32("rpn_min_level", 3), u32("rpn_max_level", 3)}),
                  ""},
                 {"level 1", all({fiveLevels, out(F32, {50, 5}), u32("rpn_min_level", 1)}),
                  "Param[0] has incorrect Value 1.\n"},
                 {"level 7", all({fiveLevels, out(F32, {50, 5}), u32("rpn_max_level", 7)}),
                  "Param[0] has incorrect Value 7.\n"},
                 {"5 against 4", all({fiveLevels, out(F32, {50, 5}), u32("rpn_min_level", 5), u32("rpn_max_level", 4)}),
                  "Invalid rpn_max_level. Expected rpn_max_level 4 >= rpn_min_level 5.\n"},
                 {"5 alone is not compared",
                  all({rpnInputs({10, 10, -1, -1, -1}), out(F32, {20, 5}), u32("rpn_min_level", 5)}), ""},
                 {"40 kept of 50",
                  all({rpnInputs({30, 20, -1, -1, -1}), out(F32, {40, 5}), u32("rpn_min_level", 2),
                       u32("rpn_max_level", 3), u32("post_nms_top", 40)}),
                  ""},
                 {"all 50 kept by default",
                  all({rpnInputs({30, 20, -1, -1, -1}), out(F32, {50, 5}), u32("rpn_min_level", 2),
                       u32("rpn_max_level", 3)}),
                  ""},
                 {"50 rows where 40 are kept",
                  all({rpnInputs({30, 20, -1, -1, -1}), out(F32, {50, 5}), u32("rpn_max_level", 3),
                       u32("post_nms_top", 40)}),
                  "Incorrect output[0] dimension at index 0. Expected 40 but got 50.\n"},
                 {"a probability count of another level",
                  all({in(F32, {30, 5}), in(F32, {20, 5}), nullIn(), nullIn(), nullIn(), in(F32, {30}), in(F32, {21}),
                       nullIn(), out(F32, {50, 5}), u32("rpn_max_level", 3)}),
                  "Incorrect input[6] dimension at index 0. Expected 20 but got 21.\n"},
                 {"a missing probability level",
                  all({in(F32, {30, 5}), in(F32, {20, 5}), nullIn(), nullIn(), nullIn(), in(F32, {30}), nullIn(),
                       nullIn(), out(F32, {50, 5}), u32("rpn_max_level", 3)}),
                  "Invalid number of RoI probability inputs 0. Expected rpn_max_level 3 - rpn_min_level 2.\n"},
                 {"probabilities of another data type",
                  all({in(F32, {30, 5}), in(F32, {20, 5}), nullIn(), nullIn(), nullIn(), in(F32, {30}), in(F16, {20}),
                       nullIn(), out(F32, {50, 5}), u32("rpn_max_level", 3)}),
                  "Tensor 6 and 7 have mismatching datatypes. 0x232 != 0x216.\n"},
                 {"regions of four values",
                  all({rpnInputs({10, 10, 10, 10, 10}), setIn(3, F32, {10, 4}), out(F32, {50, 5})}),
                  "Incorrect input[3] dimension at index 1. Expected 5 but got 4.\n"},
                 {"output rows of four values", all({fiveLevels, out(F32, {50, 4})}),
                  "Incorrect output[0] dimension at index 1. Expected 5 but got 4.\n"},
                 {"three inputs", all({in(F32, {10, 5}), in(F32, {10, 5}), in(F32, {10}), out(F32, {20, 5})}),
                  "Wrong number of Inputs 3.\n"},
                 // Counts of 2 and 4 end before position 5: it is reported missing, never read.
                 {"two inputs", all({in(F32, {30, 5}), in(F32, {20, 5}), out(F32, {50, 5}), u32("rpn_max_level", 3)}),
                  "Received NULL for mandatory Input at index 2.\n"},
                 {"four inputs",
                  all({in(F32, {30, 5}), in(F32, {20, 5}), in(F32, {20, 5}), in(F32, {20, 5}), out(F32, {90, 5}),
                       u32("rpn_max_level", 5)}),
                  "Received NULL for mandatory Input at index 4.\n"},
             });
}

// Boxes 2 x 100 x 1 x 4 and scores 2 x 100 x 80, with outputs for n kept detections.
Build cnmsOperands(uint32_t n) {
    // The ids are 1 and 2 for the inputs and 3 to 6 for the outputs, so scores of another type are
    // reported as tensors 2 and 4. The first three outputs share n as their second dimension, and
    // a row that changes just one of them gets a line about that output. The last output has one
    // count per batch entry.
    return all({in(F32, {2, 100, 1, 4}), in(F32, {2, 100, 80}), out(F32, {2, n, 4}), out(F32, {2, n}), out(I32, {2, n}),
                out(U32, {2})});
}
// The three mandatory parameters, followed by whatever optional ones a row adds. The list is taken
// by value, so it can be extended here without touching the caller's.
Build cnmsParams(uint32_t perClass, uint32_t total, float iou, std::vector<Build> more = {}) {
    // Inserted in front, not appended, so that iou_threshold is the third parameter however many
    // optional ones follow. The rows with a wrong threshold rely on this when they expect
    // "Param[2]".
    more.insert(more.begin(),
                {u32("max_boxes_per_class", perClass), u32("max_total_boxes", total), f32("iou_threshold", iou)});
    return all(more);
}

// The number of kept detections is worked out from the parameters. With pad_per_class it is the
// smaller of max_total_boxes and max_boxes_per_class x classes: 10 x 80 = 800, so a total of 100
// gives 100 and a total of 1000 gives 800. Without it, or with it false, the total alone counts
// and 1000 stays 1000.
TEST(CombinedNmsValidator, TheKeptCountFromItsParameters) {
    // The threshold range includes both ends, 0.0 and 1.0. Its line prints a whole number, so 1.5
    // appears as 1 and -0.5 as 0. NaN needs its own row, because comparisons such as v < 0 and v >
    // 1 are both false for it and a check written that way would accept it. The score threshold
    // has no such range: 7.0 is accepted. The row without a total keeps three parameters, so the
    // refusal is for the missing name.
    runCases(
        "CombinedNms",
        {
            {"padded per class, the total smaller",
             all({cnmsOperands(100), cnmsParams(10, 100, 0.5f, {flag("pad_per_class", true)})}), ""},
            {"padded per class, 10 x 80 smaller",
             all({cnmsOperands(800), cnmsParams(10, 1000, 0.5f, {flag("pad_per_class", true)})}), ""},
            {"not padded", all({cnmsOperands(1000), cnmsParams(10, 1000, 0.5f)}), ""},
            {"padding false", all({cnmsOperands(1000), cnmsParams(10, 1000, 0.5f, {flag("pad_per_class", false)})}),
             ""},
            {"the total where 800 are kept",
             all({cnmsOperands(1000), cnmsParams(10, 1000, 0.5f, {flag("pad_per_class", true)})}),
             "Incorrect Output[0] dimension at idx 1. Expected 800 but got 1000.\n"},
            {"boxes per class of 3 against 80 classes",
             all({cnmsOperands(100), setIn(0, F32, {2, 100, 3, 4}), cnmsParams(10, 100, 0.5f)}),
             "Incorrect Input[0] dimension at idx 2. Expected 1 or 80 but got 3.\n"},
            {"boxes per class of 80",
             all({cnmsOperands(100), setIn(0, F32, {2, 100, 80, 4}), cnmsParams(10, 100, 0.5f)}), ""},
            {"boxes of five values", all({cnmsOperands(100), setIn(0, F32, {2, 100, 1, 5}), cnmsParams(10, 100, 0.5f)}),
             "Incorrect Input[0] dimension at idx 3. Expected 4 but got 5.\n"},
            {"scores of another batch",
             all({cnmsOperands(100), setIn(1, F32, {3, 100, 80}), cnmsParams(10, 100, 0.5f)}),
             "Incorrect Input[1] dimension at idx 0. Expected 2 but got 3.\n"},
            {"scores of another box count",
             all({cnmsOperands(100), setIn(1, F32, {2, 99, 80}), cnmsParams(10, 100, 0.5f)}),
             "Incorrect Input[1] dimension at idx 1. Expected 100 but got 99.\n"},
            {"iou 1.0", all({cnmsOperands(100), cnmsParams(10, 100, 1.0f)}), ""},
            {"iou 0.0 with a score threshold beyond one",
             all({cnmsOperands(100), cnmsParams(10, 100, 0.0f, {f32("score_threshold", 7.0f)})}), ""},
            {"iou 1.5", all({cnmsOperands(100), cnmsParams(10, 100, 1.5f)}), "Param[2] has incorrect Value 1.\n"},
            {"iou NaN", all({cnmsOperands(100), cnmsParams(10, 100, std::nanf(""))}),
             "Param[2] has incorrect Value 0.\n"},
            {"iou -0.5", all({cnmsOperands(100), cnmsParams(10, 100, -0.5f)}), "Param[2] has incorrect Value 0.\n"},
            {"every parameter",
             all({cnmsOperands(100),
                  cnmsParams(10, 100, 0.5f,
                             {f32("score_threshold", 0.1f), flag("pad_per_class", false), flag("clip_boxes", true)})}),
             ""},
            {"a signed valid count", all({cnmsOperands(100), setOut(3, I32, {2}), cnmsParams(10, 100, 0.5f)}),
             "Output[3] has incorrect Datatype 0x32.\n"},
            {"a valid count of another batch", all({cnmsOperands(100), setOut(3, U32, {3}), cnmsParams(10, 100, 0.5f)}),
             "Incorrect Output[3] dimension at idx 0. Expected 2 but got 3.\n"},
            {"classes of another kept count",
             all({cnmsOperands(100), setOut(2, I32, {2, 99}), cnmsParams(10, 100, 0.5f)}),
             "Incorrect Output[2] dimension at idx 1. Expected 100 but got 99.\n"},
            {"scores of another kept count",
             all({cnmsOperands(100), setOut(1, F32, {2, 99}), cnmsParams(10, 100, 0.5f)}),
             "Incorrect Output[1] dimension at idx 1. Expected 100 but got 99.\n"},
            {"boxes of another batch", all({cnmsOperands(100), setOut(0, F32, {1, 100, 4}), cnmsParams(10, 100, 0.5f)}),
             "Incorrect Output[0] dimension at idx 0. Expected 2 but got 1.\n"},
            {"half-precision scores out", all({cnmsOperands(100), setOut(1, F16, {2, 100}), cnmsParams(10, 100, 0.5f)}),
             "Tensor 2 and 4 have mismatching datatypes. 0x232 != 0x216.\n"},
            {"the total missing",
             all({cnmsOperands(100), u32("max_boxes_per_class", 10), f32("iou_threshold", 0.5f),
                  f32("score_threshold", 0.5f)}),
             "Received NULL for mandatory Param at index 1.\n"},
        });
}

// Batch 2, 5 anchors, 3 classes, 7 detections.
const Build kDetOperands = all({in(F32, {2, 5, 3}), in(F32, {2, 5, 4}), in(F32, {10, 4}), out(F32, {2, 7}),
                                out(F32, {2, 7, 4}), out(I32, {2, 7}), out(U32, {2})});
// Three parameters in this order, so the first optional one a row adds has index 3, as in
// "Param[3] has incorrect Value 2."
const Build kDetMandatory = all({tensorParam("delta_scaling_factors", F32, {1, 1, 1, 1}),
                                 f32("confidence_threshold", 0.5f), f32("iou_threshold", 0.5f)});
// Seven optional parameters, which with the three mandatory ones make ten, the largest number
// accepted; the row with one more is refused by count before its name matters. detection_limit is
// signed and set to -1, whereas background_class_idx must be unsigned.
const Build kDetOptional = all({u32("nms_type", 1), u32("background_class_idx", 0), flag("use_bg_in_nms", false),
                                flag("output_background", true), flag("share_location", true), f32("nms_eta", 1.0f),
                                i32("detection_limit", -1)});

// How many boxes input 1 must hold depends on share_location. When it is true or absent there is
// one per anchor, 5; when it is false there is one per anchor and class, 5 x 3 = 15. Both
// mismatches are covered: 5 where 15 is expected and 15 where 5 is expected.
TEST(DetectionOutputValidator, SharedLocationsAndTheFourOutputs) {
    // The anchors are held for the whole batch in one dimension, 2 x 5 = 10 rows, and this stays
    // 10 when the locations are per class. Five anchors are therefore refused with "10 != 5". The
    // outputs are checked against the batch size of input 0 and against the 7 detections of output
    // 0, so changing output 0's batch is reported against the input, and a count of 6 elsewhere
    // against output 0.
    runCases(
        "DetectionOutput",
        {
            {"the three mandatory parameters", all({kDetOperands, kDetMandatory}), ""},
            {"all ten parameters", all({kDetOperands, kDetMandatory, kDetOptional}), ""},
            {"eleven parameters", all({kDetOperands, kDetMandatory, kDetOptional, f32("extra", 1.0f)}),
             "Wrong number of Parameters 11.\n"},
            {"locations shared", all({kDetOperands, kDetMandatory, flag("share_location", true)}), ""},
            {"locations per class against per-anchor boxes",
             all({kDetOperands, kDetMandatory, flag("share_location", false)}),
             "Num boxes 5 was not expected value 15.\n"},
            {"locations per class",
             all({kDetOperands, setIn(1, F32, {2, 15, 4}), kDetMandatory, flag("share_location", false)}), ""},
            {"per-class boxes with shared locations", all({kDetOperands, setIn(1, F32, {2, 15, 4}), kDetMandatory}),
             "Num boxes 15 was not expected value 5.\n"},
            {"suppression type 2", all({kDetOperands, kDetMandatory, u32("nms_type", 2)}),
             "Param[3] has incorrect Value 2.\n"},
            {"suppression type 0", all({kDetOperands, kDetMandatory, u32("nms_type", 0)}), ""},
            {"three scaling factors",
             all({kDetOperands, tensorParam("delta_scaling_factors", F32, {1, 1, 1}), f32("confidence_threshold", 0.5f),
                  f32("iou_threshold", 0.5f)}),
             "Delta scaling factors final dimension was 3 but expected 4.\n"},
            {"the confidence missing",
             all({kDetOperands, tensorParam("delta_scaling_factors", F32, {1, 1, 1, 1}), f32("iou_threshold", 0.5f),
                  u32("nms_type", 0)}),
             "Received NULL for mandatory Param at index 1.\n"},
            {"a signed background class", all({kDetOperands, kDetMandatory, i32("background_class_idx", 0)}),
             "Param[3] has incorrect Datatype 0x32.\n"},
            {"deltas of another batch", all({kDetOperands, setIn(1, F32, {3, 5, 4}), kDetMandatory}),
             "Batch is not the same between in[0] and in[1]. 2 != 3.\n"},
            {"deltas of five values", all({kDetOperands, setIn(1, F32, {2, 5, 5}), kDetMandatory}),
             "in[1] final dimension was 5 but expected 4.\n"},
            {"anchors of one batch", all({kDetOperands, setIn(2, F32, {5, 4}), kDetMandatory}),
             "Num anchors is not the same between in[1] and in[2]. 10 != 5.\n"},
            {"anchors of five values", all({kDetOperands, setIn(2, F32, {10, 5}), kDetMandatory}),
             "in[2] final dimension was 5 but expected 4.\n"},
            {"scores out of another data type", all({kDetOperands, setOut(0, F16, {2, 7}), kDetMandatory}),
             "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x216.\n"},
            {"scores out of another batch", all({kDetOperands, setOut(0, F32, {3, 7}), kDetMandatory}),
             "Batch is not the same between in[0] and out[0]. 2 != 3.\n"},
            {"signed boxes out", all({kDetOperands, setOut(1, I32, {2, 7, 4}), kDetMandatory}),
             "Output[1] has incorrect Datatype 0x32.\n"},
            {"boxes out of another batch", all({kDetOperands, setOut(1, F32, {1, 7, 4}), kDetMandatory}),
             "Batch is not the same between in[0] and out[1]. 2 != 1.\n"},
            {"boxes out of another detection count", all({kDetOperands, setOut(1, F32, {2, 6, 4}), kDetMandatory}),
             "Max num detections is not the same between out[0] and out[1]. 7 != 6.\n"},
            {"boxes out of five values", all({kDetOperands, setOut(1, F32, {2, 7, 5}), kDetMandatory}),
             "out[1] final dimension was 5 but expected 4.\n"},
            {"unsigned classes", all({kDetOperands, setOut(2, U32, {2, 7}), kDetMandatory}),
             "Output[2] has incorrect Datatype 0x132.\n"},
            {"classes of another batch", all({kDetOperands, setOut(2, I32, {3, 7}), kDetMandatory}),
             "Batch is not the same between in[0] and out[2]. 2 != 3.\n"},
            {"classes of another detection count", all({kDetOperands, setOut(2, I32, {2, 6}), kDetMandatory}),
             "Max num detections is not the same between out[0] and out[2]. 7 != 6.\n"},
            {"signed counts", all({kDetOperands, setOut(3, I32, {2}), kDetMandatory}),
             "Output[3] has incorrect Datatype 0x32.\n"},
            {"counts of another batch", all({kDetOperands, setOut(3, U32, {3}), kDetMandatory}),
             "Batch is not the same between in[0] and out[3]. 2 != 3.\n"},
        });
}

// 11 regions over the levels 2 to 5 by default.
Build fpnOperands(size_t levels) {
    // The indices are output 0, so the level outputs start at output 1, which is tensor 3 after
    // the one input.
    std::vector<Build> parts = {in(F32, {11, 5}), out(I32, {11})};
    // Each level gets a different number of rows, 1, 2, 3 and so on. With four levels these add up
    // to 10 and not to the 11 regions, and the configuration is accepted: the rows of the levels
    // are not compared with the region count.
    for (size_t i = 0; i < levels; ++i)
        parts.push_back(out(F32, {static_cast<uint32_t>(i + 1), 5}));
    return all(parts);
}
// Gives output 0 held data, of which the first bytes bytes count. That size must not exceed the
// vector: 11 words are 44 bytes. It reads output 0 and writes it back, so it has to follow
// fpnOperands in a row.
Build fpnIndexData(std::vector<uint32_t> values, size_t bytes) {
    // The closure owns its copy of the values, and the row holds the closure until the table has
    // run, so the pointer passed here stays valid during the validation.
    return [=](OpConfigBuilder &b) { b.outputAt(0) = b.withData(b.outputAt(0), values.data(), bytes); };
}

// The number of outputs follows from the levels: one for the indices plus maximum - minimum + 1,
// with 2 and 5 as defaults. Levels 3 to 3 need two outputs and levels 4 to 5 need three. The width
// of each level follows the regions, which may have 4 or 5 values.
TEST(DistributeFpnProposalsValidator, OneOutputPerLevelAfterTheIndices) {
    // One index per region, from 0 to 100 in steps of 10, all within the range of 0 to 119 that
    // the validator allows for 11 regions.
    std::vector<uint32_t> indices(11);
    for (uint32_t i = 0; i < 11; ++i)
        indices[i] = i * 10;
    std::vector<uint32_t> beyond = indices;
    // One above the limit: 11 x 11 - 2 = 119. It stands at index 3 on purpose, so that a buffer of
    // 12 bytes ends just before it and is accepted, while one of 16 bytes just includes it and is
    // refused.
    beyond[3] = 120;
    // The levels are compared in data type with output 1 and not with the input: U8 on every level
    // is accepted beside F32 regions, but F16 on the second level alone is refused as tensors 3
    // and 4. A null level passes the count of outputs and is found afterwards; with three levels
    // left the line prints 2 against 5 - 2 = 3.
    runCases(
        "DistributeFpnProposals",
        {
            {"levels 2 to 5 by default", fpnOperands(4), ""},
            {"levels 3 to 3", all({fpnOperands(1), u32("roi_min_level", 3), u32("roi_max_level", 3)}), ""},
            {"levels 3 to 3 with three outputs",
             all({fpnOperands(2), u32("roi_min_level", 3), u32("roi_max_level", 3)}), "Wrong number of Outputs 3.\n"},
            {"levels 4 to 5", all({fpnOperands(2), u32("roi_min_level", 4)}), ""},
            {"4 against 3", all({fpnOperands(4), u32("roi_min_level", 4), u32("roi_max_level", 3)}),
             "Invalid rpn_max_level. Expected roi_max_level 3 >= roi_min_level 4.\n"},
            {"level 6", all({fpnOperands(4), u32("roi_max_level", 6)}), "Param[0] has incorrect Value 6.\n"},
            {"every parameter",
             all({fpnOperands(4), u32("roi_min_level", 2), u32("roi_max_level", 5), u32("roi_canonical_scale", 224),
                  u32("roi_canonical_level", 4)}),
             ""},
            {"only an unknown parameter", all({fpnOperands(4), u32("levels", 4)}),
             "Found incorrect number of found Parameters. Found 0 expected 1.\n"},
            {"a null level output",
             all({in(F32, {11, 5}), out(I32, {11}), out(F32, {1, 5}), out(F32, {2, 5}), nullOut(), out(F32, {4, 5})}),
             "Invalid number of RoI FPN outputs 2. Expected rpn_max_level 5 - rpn_min_level 2.\n"},
            {"a level of another data type than output 1",
             all({in(F32, {11, 5}), out(I32, {11}), out(F32, {1, 5}), out(F16, {2, 5}), out(F32, {3, 5}),
                  out(F32, {4, 5})}),
             "Tensor 3 and 4 have mismatching datatypes. 0x232 != 0x216.\n"},
            {"output 1 of any data type",
             all({in(F32, {11, 5}), out(I32, {11}), out(U8, {1, 5}), out(U8, {2, 5}), out(U8, {3, 5}),
                  out(U8, {4, 5})}),
             ""},
            {"a level of four values", all({fpnOperands(4), setOut(4, F32, {4, 4})}),
             "Incorrect Output[4] dimension at index 1. Expected 5 but got 4.\n"},
            {"output 1 of four values", all({fpnOperands(4), setOut(1, F32, {4, 4})}),
             "Incorrect Output[1] dimension at index 1. Expected 5 but got 4.\n"},
            {"regions of six values", all({fpnOperands(4), setIn(0, F32, {11, 6})}),
             "Incorrect input[0] dimension at index 1. Expected 4 or 5 but got 6.\n"},
            {"regions of four values",
             all({in(F32, {11, 4}), out(I32, {11}), out(F32, {1, 4}), out(F32, {2, 4}), out(F32, {3, 4}),
                  out(F32, {4, 4})}),
             ""},
            {"float indices", all({fpnOperands(4), setOut(0, F32, {11})}), "Output[0] has incorrect Datatype 0x232.\n"},
            {"indices of another count", all({fpnOperands(4), setOut(0, U32, {10})}),
             "Incorrect output[0] dimension at index 0. Expected 11 but got 10.\n"},
            {"held indices within 11 x (1 + 5 x 2) - 2", all({fpnOperands(4), fpnIndexData(indices, 44)}), ""},
            {"a held index beyond", all({fpnOperands(4), fpnIndexData(beyond, 44)}),
             "Output[0] value 120 at index 3 is out of range. Expected to be in range [0, 119].\n"},
            // The buffer holds three of the eleven: only those are read.
            {"a buffer shorter than the regions", all({fpnOperands(4), fpnIndexData(beyond, 12)}), ""},
            {"the first four held", all({fpnOperands(4), fpnIndexData(beyond, 16)}),
             "Output[0] value 120 at index 3 is out of range. Expected to be in range [0, 119].\n"},
        });
}

// The output shape is put together from several sources: the number of boxes from input 1, height
// and width from the values of resize_dims, and the depth from the image. The parameter's content
// is therefore read, not just its shape.
TEST(CropAndResizeValidator, TheCropSizeFromItsParameter) {
    // Two images of 20 x 30 x 3 and 6 boxes, so the output is 6 x 7 x 9 x 3. The image count of 2
    // does not appear in it, since input 2 gives each box its image.
    const Build operands = all({in(F32, {2, 20, 30, 3}), in(F32, {6, 4}), in(I32, {6}), out(F32, {6, 7, 9, 3})});
    // Passed first in the rows that have it, which makes interpolation_mode parameter 1 there. The
    // order of its values is height, then width: 7 goes to dimension 1 of the output and 9 to
    // dimension 2.
    const Build size = tensorParam("resize_dims", U32, {7, 9});
    // A size of 0 is a valid value and must not be mistaken for a missing one: {0, 9} with an
    // output of no rows is accepted. The type of the box indices may be signed or unsigned but not
    // float.
    runCases("CropAndResize",
             {
                 {"6 boxes of 7 x 9 and depth 3", all({operands, size}), ""},
                 {"unsigned box indices", all({operands, setIn(2, U32, {6}), size}), ""},
                 {"5 box indices for 6 boxes", all({operands, setIn(2, I32, {5}), size}),
                  "Num boxes is not the same between in[1] and in[2]. 6 != 5.\n"},
                 {"float box indices", all({operands, setIn(2, F32, {6}), size}),
                  "Input[2] has incorrect Datatype 0x232.\n"},
                 {"boxes of five values", all({operands, setIn(1, F32, {6, 5}), size}),
                  "Incorrect in[1] dimension at index 1. Expected 4 but got 5.\n"},
                 {"width 8 where 9 is asked", all({operands, setOut(0, F32, {6, 7, 8, 3}), size}),
                  "Incorrect out[0] dimension at index 2. Expected 9 but got 8.\n"},
                 {"depth 4", all({operands, setOut(0, F32, {6, 7, 9, 4}), size}),
                  "Incorrect out[0] dimension at index 3. Expected 3 but got 4.\n"},
                 {"crops of 5 boxes", all({operands, setOut(0, F32, {5, 7, 9, 3}), size}),
                  "Incorrect out[0] dimension at index 0. Expected 6 but got 5.\n"},
                 {"a crop of no rows",
                  all({operands, setOut(0, F32, {6, 0, 9, 3}), tensorParam("resize_dims", U32, {0, 9})}), ""},
                 {"crops of another data type", all({operands, setOut(0, F16, {6, 7, 9, 3}), size}),
                  "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x216.\n"},
                 {"three sizes", all({operands, tensorParam("resize_dims", U32, {7, 9, 1})}),
                  "Incorrect resize_dims dimension at index 0. Expected 2 but got 3.\n"},
                 // Two values announced, one word held: refused as missing, not read past the buffer.
                 {"a short size buffer", all({operands, size, [](OpConfigBuilder &b) { b.shortenBuffer(0, 4); }}),
                  "Received NULL for mandatory Param at index 0.\n"},
                 {"interpolation 1 and an extrapolation value",
                  all({operands, size, u32("interpolation_mode", 1), f32("extrapolation_value", 0.0f)}), ""},
                 {"interpolation 2", all({operands, size, u32("interpolation_mode", 2)}),
                  "Param[1] has incorrect Value 2.\n"},
                 {"no size", all({operands, u32("interpolation_mode", 1)}),
                  "Received NULL for mandatory Param at index 0.\n"},
                 {"an image of rank 3", all({operands, setIn(0, F32, {20, 30, 3}), size}),
                  "Input[0] has incorrect Rank 3.\n"},
             });
}

// One image of 4 x 4 with 3 anchors, 20 proposals.
const Build kGenOperands = all({in(F32, {1, 4, 4, 3}), in(F32, {1, 4, 4, 12}), in(F32, {3, 4}), in(F32, {1, 2}),
                                out(F32, {20}), out(F32, {20, 4}), out(I32, {20})});
// A tensor of two values, kept apart so that rows can drop it or pass a scalar of the same name,
// which is refused for its kind before its value is looked at.
const Build kGenRatio = tensorParam("img_size_ratio", F32, {1, 1});

// The anchor count of 3 ties three inputs together: the last dimension of input 0, the rows of
// input 2, and the last dimension of input 1, which must be 3 x 4 = 12. The outputs agree among
// themselves on the number of proposals, 20, taken from output 0.
TEST(GenerateProposalsValidator, AnchorsBoxesAndTheMandatoryPair) {
    // The index in a line about a parameter counts those found so far, skipping optional ones that
    // are absent. With the ratio, min_size and pre_nms_limit present, a missing iou_threshold is
    // reported at index 3; with the ratio and threshold present, a wrong clip flag is parameter 2.
    // Adding an optional parameter to a row can therefore change the index its line needs.
    runCases(
        "GenerateProposals",
        {
            {"only the ratio and the threshold", all({kGenOperands, kGenRatio, f32("iou_threshold", 0.7f)}), ""},
            {"every parameter",
             all({kGenOperands, kGenRatio, f32("min_size", 1.0f), u32("pre_nms_limit", 100), u32("post_nms_limit", 20),
                  f32("iou_threshold", 0.7f), flag("bbox_xform_clip", true)}),
             ""},
            {"the threshold missing after two optional ones",
             all({kGenOperands, kGenRatio, f32("min_size", 1.0f), u32("pre_nms_limit", 100)}),
             "Received NULL for mandatory Param at index 3.\n"},
            {"the ratio missing", all({kGenOperands, f32("iou_threshold", 0.7f), f32("min_size", 1.0f)}),
             "Received NULL for mandatory Param at index 0.\n"},
            {"a scalar ratio", all({kGenOperands, f32("img_size_ratio", 1.0f), f32("iou_threshold", 0.7f)}),
             "Param img_size_ratio expected to be tensor but is of type 0x0.\n"},
            {"a clip flag of floats",
             all({kGenOperands, kGenRatio, f32("iou_threshold", 0.7f), f32("bbox_xform_clip", 1.0f)}),
             "Param[2] has incorrect Datatype 0x232.\n"},
            {"3 anchors with 8 deltas",
             all({kGenOperands, setIn(1, F32, {1, 4, 4, 8}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Incorrect in[1] dimension at index 3. Expected 12 but got 8.\n"},
            {"deltas of another width",
             all({kGenOperands, setIn(1, F32, {1, 4, 5, 12}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Incorrect in[1] dimension at index 2. Expected 4 but got 5.\n"},
            {"half-precision anchors",
             all({kGenOperands, setIn(2, F16, {3, 4}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"},
            {"four anchors", all({kGenOperands, setIn(2, F32, {4, 4}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Num anchors does not match between in[0] and in[2]. 3 != 4.\n"},
            {"anchors of five values",
             all({kGenOperands, setIn(2, F32, {3, 5}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Incorrect in[2] dimension at index 1. Expected 4 but got 5.\n"},
            {"image sizes of another batch",
             all({kGenOperands, setIn(3, F32, {2, 2}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Batch does not match between in[0] and in[3]. 1 != 2.\n"},
            {"image sizes of three values",
             all({kGenOperands, setIn(3, F32, {1, 3}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Incorrect in[3] dimension at index 1. Expected 2 but got 3.\n"},
            {"boxes out of another count",
             all({kGenOperands, setOut(1, F32, {19, 4}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Num boxes does not match between out[0] and out[1]. 20 != 19.\n"},
            {"boxes out of five values",
             all({kGenOperands, setOut(1, F32, {20, 5}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Incorrect out[1] dimension at index 1. Expected 4 but got 5.\n"},
            {"unsigned batch indices", all({kGenOperands, setOut(2, U32, {20}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Output[2] has incorrect Datatype 0x132.\n"},
            {"batch indices of another count",
             all({kGenOperands, setOut(2, I32, {21}), kGenRatio, f32("iou_threshold", 0.7f)}),
             "Num boxes does not match between out[0] and out[2]. 20 != 21.\n"},
        });
}

// Both outputs take their first two dimensions from input 0: 3 boxes and its last dimension, 17
// key points. The operation takes no parameters, so a single one is refused by count.
TEST(HeatMapMaxKeyPointValidator, BoxesAndKeyPoints) {
    // The ids are 1 to 4. The positions, tensor 4, are compared in data type with the boxes,
    // tensor 2, and not with the heat maps.
    const Build operands = all({in(F32, {3, 8, 8, 17}), in(F32, {3, 4}), out(F32, {3, 17}), out(F32, {3, 17, 2})});
    // The row that breaks two rules at once pins down their order: positions of 3 values in F16
    // must give the line about the size, and the next row, with the size right, the line about the
    // type. Swapping the two checks in the validator would fail it.
    runCases("HeatMapMaxKeyPoint",
             {
                 {"valid", operands, ""},
                 {"a parameter", all({operands, u32("k", 1)}), "Wrong number of Parameters 1.\n"},
                 {"boxes of five values", all({operands, setIn(1, F32, {3, 5})}),
                  "In[1] does not have dimension 4 at index 1. Got 5.\n"},
                 {"boxes of another count", all({operands, setIn(1, F32, {2, 4})}),
                  "Num boxes not equal between in[0] and in[1]. 3 != 2\n"},
                 {"scores of another box count", all({operands, setOut(0, F32, {2, 17})}),
                  "Num boxes not equal between in[0] and out[0]. 3 != 2\n"},
                 {"scores of another key-point count", all({operands, setOut(0, F32, {3, 16})}),
                  "Num keypoints not equal between in[0] and out[0]. 17 != 16\n"},
                 {"positions of another box count", all({operands, setOut(1, F32, {2, 17, 2})}),
                  "Num boxes not equal between in[0] and out[1]. 3 != 2\n"},
                 {"positions of another key-point count", all({operands, setOut(1, F32, {3, 16, 2})}),
                  "Num keypoints not equal between in[0] and out[1]. 17 != 16\n"},
                 // The size is judged before the data type.
                 {"positions of three values and another type", all({operands, setOut(1, F16, {3, 17, 3})}),
                  "Out[1] does not have dimension 2 at index 2. Got 3.\n"},
                 {"positions of another type", all({operands, setOut(1, F16, {3, 17, 2})}),
                  "Tensor 2 and 4 have mismatching datatypes. 0x232 != 0x216.\n"},
             });
}

// The output must have the shape of input 0, but its data type is free: F32 out of a U8 image is
// accepted. The transforms are the strict operand and have to be F32, so F16 is refused.
TEST(ImageProjectionTransformValidator, FloatTransformsAndTheInputsShape) {
    // The ids are 1, 2 and 3, so an output of another shape is reported as tensors 1 and 3.
    const Build operands = all({in(U8, {1, 8, 8, 3}), in(F32, {1, 8}), out(U8, {1, 8, 8, 3})});
    // Ranks are settled before shapes: an output of rank 3 gets the line about its rank, not one
    // about a dimension that differs from the input's. Interpolation accepts 1 and refuses 2.
    runCases(
        "ImageProjectionTransform",
        {
            {"valid", operands, ""},
            {"half-precision transforms", all({operands, setIn(1, F16, {1, 8})}),
             "Input[1] has incorrect Datatype 0x216.\n"},
            {"an output of another data type", all({operands, setOut(0, F32, {1, 8, 8, 3})}), ""},
            {"an output of another shape", all({operands, setOut(0, U8, {1, 8, 9, 3})}),
             "Tensor 1 and 3 have mismatching dimension at index 2. 8 != 9.\n"},
            {"bilinear", all({operands, u32("interpolation_mode", 1)}), ""},
            {"interpolation 2", all({operands, u32("interpolation_mode", 2)}), "Param[0] has incorrect Value 2.\n"},
            {"transforms of rank 3", all({operands, setIn(1, F32, {1, 8, 1})}), "Input[1] has incorrect Rank 3.\n"},
            {"an output of rank 3", all({operands, setOut(0, U8, {8, 8, 3})}), "Output[0] has incorrect Rank 3.\n"},
        });
}

// A point of the grid has as many coordinates as the input has spatial dimensions, rank - 2: the
// last dimension of the grid is 2 for rank 4 and 3 for rank 5. The output takes the batch and
// channels of the input and the sizes in between from the grid.
TEST(GridSampleValidator, RanksFourAndFiveWithTheirGrids) {
    // Input of 8 x 8 sampled on a grid of 5 x 6: the output is 5 x 6, with the 3 channels of the
    // input. The sizes differ on purpose, so an output checked against the input's height and
    // width would fail.
    const Build four = all({in(F32, {2, 8, 8, 3}), in(F32, {2, 5, 6, 2}), out(F32, {2, 5, 6, 3})});
    // The grid ends in 3 coordinates and the input in 3 channels, so those two cannot be told
    // apart in the accepted row; the row with 4 output channels shows that 3 is required.
    const Build five = all({in(F32, {2, 4, 8, 8, 3}), in(F32, {2, 3, 5, 6, 3}), out(F32, {2, 3, 5, 6, 3})});
    // An integer output type is the one row here with a warning: the status stays 0, no error is
    // logged and exactly one warning is expected. F16 beside F32 inputs gives neither. The rows of
    // rank 5 repeat the dimension checks because the indices move: the width is dimension 2 at
    // rank 4 and dimension 3 at rank 5.
    runCases(
        "GridSample",
        {
            {"rank 4", four, ""},
            {"rank 5", five, ""},
            {"half precision", all({four, setOut(0, F16, {2, 5, 6, 3})}), ""},
            {"every parameter", all({four, flag("align_corners", true), u32("mode", 1), u32("padding_mode", 2)}), ""},
            {"padding mode 3", all({four, u32("padding_mode", 3)}), "Param[0] has incorrect Value 3.\n"},
            {"mode 2", all({four, u32("mode", 2)}), "Param[0] has incorrect Value 2.\n"},
            {"an integer output is warned and accepted", all({four, setOut(0, I32, {2, 5, 6, 3})}), "", 1},
            {"a rank-5 grid of planar points", all({five, setIn(1, F32, {2, 3, 5, 6, 2})}),
             "Incorrect Input[1] dimension at index 4. Expected 3 but got 2.\n"},
            {"a rank-4 grid of spatial points", all({four, setIn(1, F32, {2, 5, 6, 3})}),
             "Incorrect Input[1] dimension at index 3. Expected 2 but got 3.\n"},
            {"a grid of another rank", all({four, setIn(1, F32, {2, 3, 5, 6, 2})}), "Input[1] has incorrect Rank 5.\n"},
            {"a grid of another batch", all({four, setIn(1, F32, {1, 5, 6, 2})}),
             "Incorrect Input[1] dimension at index 0. Expected 2 but got 1.\n"},
            {"an input of rank 3", all({in(F32, {8, 8, 3}), in(F32, {5, 6, 2}), out(F32, {5, 6, 3})}),
             "Input[0] has incorrect Rank 3.\n"},
            {"an output of another rank", all({four, setOut(0, F32, {2, 5, 6, 3, 1})}),
             "Output[0] has incorrect Rank 5.\n"},
            {"an output of another batch", all({four, setOut(0, F32, {1, 5, 6, 3})}),
             "Incorrect Output[0] dimension at index 0. Expected 2 but got 1.\n"},
            {"an output of another width", all({four, setOut(0, F32, {2, 5, 7, 3})}),
             "Incorrect Output[0] dimension at index 2. Expected 6 but got 7.\n"},
            {"an output of another channel count", all({four, setOut(0, F32, {2, 5, 6, 4})}),
             "Incorrect Output[0] dimension at index 3. Expected 3 but got 4.\n"},
            {"a rank-5 output of another depth", all({five, setOut(0, F32, {2, 4, 5, 6, 3})}),
             "Incorrect Output[0] dimension at index 1. Expected 3 but got 4.\n"},
            {"a rank-5 output of another width", all({five, setOut(0, F32, {2, 3, 5, 7, 3})}),
             "Incorrect Output[0] dimension at index 3. Expected 6 but got 7.\n"},
            {"a rank-5 output of another channel count", all({five, setOut(0, F32, {2, 3, 5, 6, 4})}),
             "Incorrect Output[0] dimension at index 4. Expected 3 but got 4.\n"},
        });
}

// Batch 2, 50 boxes, 4 classes, 10 kept; further inputs and outputs come after these.
const Build kMcnmsInputs = all({in(F32, {2, 50, 4}), in(F32, {2, 50, 4})});
// The four outputs each accepted row starts with. Further outputs are numbered from 4, and the 10
// kept boxes of output 0 are what the other outputs are compared with.
const Build kMcnmsOutputs = all({out(F32, {2, 10, 4}), out(F32, {2, 10}), out(I32, {2, 10}), out(U32, {2})});
// The threshold alone, shared with the NonMaxSuppression rows below. It is the only mandatory
// parameter in both tables.
const Build kIou = f32("iou_threshold", 0.5f);

// Inputs after the second and outputs after the fourth go in pairs. The numbers must satisfy
// outputs - 3 = inputs - 1: two inputs need four outputs, three need five. A pair shares its data
// type, and the output carries the kept count where the input carries the box count.
TEST(MultiClassNmsValidator, FurtherInputsPairedWithFurtherOutputs) {
    // Put together in a loop because the row needs 40 inputs, to show that a long list of operands
    // is accepted.
    std::vector<Build> many = {kMcnmsInputs};
    // 38 further inputs after the first two make 40. They have to be added before any output so
    // that the ids run through the inputs first.
    for (int i = 0; i < 38; ++i)
        many.push_back(in(F32, {2, 50}));
    many.push_back(kMcnmsOutputs);
    // As many further outputs as further inputs, which gives 42: 42 - 3 = 39 equals 40 - 1 = 39.
    // One more or one less here would break the rule on the counts.
    for (int i = 0; i < 38; ++i)
        many.push_back(out(F32, {2, 10}));
    many.push_back(kIou);
    // A further input is checked only as far as its rank goes: at rank 1 its batch, from rank 2
    // its box count too, while rank 0 has no batch to compare and is refused. Null further
    // operands are skipped by these checks but still counted, so a null input needs a null output
    // beside it. With three inputs the further output is tensor 8, hence "Tensor 3 and 8".
    runCases(
        "MultiClassNms",
        {
            {"two inputs and four outputs", all({kMcnmsInputs, kMcnmsOutputs, kIou}), ""},
            {"every parameter",
             all({kMcnmsInputs, kMcnmsOutputs, kIou, f32("score_threshold", 0.1f), f32("soft_nms_sigma", 0.5f)}), ""},
            {"forty inputs and forty-two outputs", all(many), ""},
            {"boxes of five values", all({kMcnmsInputs, setIn(0, F32, {2, 50, 5}), kMcnmsOutputs, kIou}),
             "Last dimension of in[0] was 5 but exepected 4.\n"},
            {"one further input and no further output", all({kMcnmsInputs, in(F32, {2, 50, 8}), kMcnmsOutputs, kIou}),
             "(M - 3) outputs value 1 not equal to (m-1) inputs of value 2.\n"},
            {"one further input with its output",
             all({kMcnmsInputs, in(F32, {2, 50, 8}), kMcnmsOutputs, out(F32, {2, 10, 8}), kIou}), ""},
            {"a further output of another kept count",
             all({kMcnmsInputs, in(F32, {2, 50, 8}), kMcnmsOutputs, out(F32, {2, 9, 8}), kIou}),
             "Max num boxes does not match between out[0] and out[4]. 10 != 9.\n"},
            {"a further output of another data type",
             all({kMcnmsInputs, in(F32, {2, 50, 8}), kMcnmsOutputs, out(I32, {2, 10, 8}), kIou}),
             "Tensor 3 and 8 have mismatching datatypes. 0x232 != 0x32.\n"},
            {"a further input of rank 1 compares its batch only",
             all({kMcnmsInputs, in(I32, {2}), kMcnmsOutputs, out(I32, {2}), kIou}), ""},
            {"a further input of another batch", all({kMcnmsInputs, in(I32, {3}), kMcnmsOutputs, out(I32, {2}), kIou}),
             "Mismatch in batch dimension. In[0] batch was 2 but got 3.\n"},
            {"a further input of another box count",
             all({kMcnmsInputs, in(F32, {2, 49}), kMcnmsOutputs, out(F32, {2, 10}), kIou}),
             "Mismatch in num boxes dimension. In[0] num boxes was 50 but got 49.\n"},
            {"a further input of rank 0", all({kMcnmsInputs, in(F32, {}), kMcnmsOutputs, out(F32, {}), kIou}),
             "Input[2] has incorrect Rank 0.\n"},
            {"null further operands are skipped", all({kMcnmsInputs, nullIn(), kMcnmsOutputs, nullOut(), kIou}), ""},
            {"scores of another batch", all({kMcnmsInputs, setIn(1, F32, {3, 50, 4}), kMcnmsOutputs, kIou}),
             "Mismatch in batch dimension. In[0] batch was 2 but got 3.\n"},
            {"no threshold, a score threshold", all({kMcnmsInputs, kMcnmsOutputs, f32("score_threshold", 0.1f)}),
             "Received NULL for mandatory Param at index 0.\n"},
            {"integer scores out", all({kMcnmsInputs, kMcnmsOutputs, setOut(1, I32, {2, 10}), kIou}),
             "Tensor 2 and 4 have mismatching datatypes. 0x232 != 0x32.\n"},
            {"scores out of another batch", all({kMcnmsInputs, kMcnmsOutputs, setOut(1, F32, {3, 10}), kIou}),
             "Mismatch in batch dimension. In[0] batch was 2 but got 3.\n"},
            {"scores out of another kept count", all({kMcnmsInputs, kMcnmsOutputs, setOut(1, F32, {2, 9}), kIou}),
             "Max num boxes does not match between out[0] and out[1]. 10 != 9.\n"},
            {"classes of another shape", all({kMcnmsInputs, kMcnmsOutputs, setOut(2, I32, {2, 9}), kIou}),
             "Tensor 4 and 5 have mismatching dimension at index 1. 10 != 9.\n"},
            {"unsigned classes", all({kMcnmsInputs, kMcnmsOutputs, setOut(2, U32, {2, 10}), kIou}),
             "Output[2] has incorrect Datatype 0x132.\n"},
            {"boxes out of five values", all({kMcnmsInputs, kMcnmsOutputs, setOut(0, F32, {2, 10, 5}), kIou}),
             "Last dimension of out[0] was 5 but exepected 4.\n"},
            {"counts of another batch", all({kMcnmsInputs, kMcnmsOutputs, setOut(3, U32, {1}), kIou}),
             "Mismatch in batch dimension. In[0] batch was 2 but got 1.\n"},
            {"one input", all({in(F32, {2, 50, 4}), kMcnmsOutputs, kIou}), "Wrong number of Inputs 1.\n"},
            {"three outputs", all({kMcnmsInputs, out(F32, {2, 10, 4}), out(F32, {2, 10}), out(I32, {2, 10}), kIou}),
             "Wrong number of Outputs 3.\n"},
        });
}

// 2 batches of 10 boxes in 3 classes.
const Build kNmsInputs = all({in(F32, {2, 10, 4}), in(F32, {2, 3, 10})});

// The rows of the output follow from batches x classes x the smaller of max_boxes_selected and the
// boxes: 2 x 3 x 10 = 60 for a limit of 100, and 2 x 3 x 4 = 24 for a limit of 4. Without the
// parameter the limit is 0, so the output must have no rows and 60 are refused.
TEST(NonMaxSuppressionValidator, SelectedRowsFromTheLimit) {
    // Most rows leave out the limit and use an output of 0 x 3, which keeps the row count from
    // interfering with the rule under test. The threshold's line prints the value as a decimal
    // number, so 1.5 is shown as 1.500000 and NaN as nan, unlike in CombinedNms. The second output
    // is optional and may be null; when present it holds one unsigned count per batch entry.
    runCases(
        "NonMaxSuppression",
        {
            {"100 selected of 10 boxes", all({kNmsInputs, out(I32, {60, 3}), kIou, u32("max_boxes_selected", 100)}),
             ""},
            {"4 selected", all({kNmsInputs, out(I32, {24, 3}), kIou, u32("max_boxes_selected", 4)}), ""},
            {"without a limit no row", all({kNmsInputs, out(I32, {0, 3}), kIou}), ""},
            {"without a limit 60 rows", all({kNmsInputs, out(I32, {60, 3}), kIou}),
             "Incorrect output[0] dimension at idx 0. Expected 0 but got 60.\n"},
            {"rows of two values", all({kNmsInputs, out(I32, {60, 2}), kIou, u32("max_boxes_selected", 100)}),
             "Incorrect output[0] dimension at idx 1. Expected 3 but got 2.\n"},
            {"unsigned rows", all({kNmsInputs, out(U32, {0, 3}), kIou}), "Output[0] has incorrect Datatype 0x132.\n"},
            {"iou 1.0", all({kNmsInputs, out(I32, {0, 3}), f32("iou_threshold", 1.0f)}), ""},
            {"iou 1.5", all({kNmsInputs, out(I32, {0, 3}), f32("iou_threshold", 1.5f)}),
             "iou_threshold param was set to 1.500000 but is expected to be in range [0, 1].\n"},
            {"iou NaN", all({kNmsInputs, out(I32, {0, 3}), f32("iou_threshold", std::nanf(""))}),
             "iou_threshold param was set to nan but is expected to be in range [0, 1].\n"},
            {"a signed limit", all({kNmsInputs, out(I32, {0, 3}), kIou, i32("max_boxes_selected", 4)}),
             "Param[1] has incorrect Datatype 0x32.\n"},
            {"no threshold", all({kNmsInputs, out(I32, {0, 3}), f32("score_threshold", 0.1f)}),
             "Received NULL for mandatory Param at index 0.\n"},
            {"a count per batch", all({kNmsInputs, out(I32, {0, 3}), out(U32, {2}), kIou}), ""},
            {"a null count output", all({kNmsInputs, out(I32, {0, 3}), nullOut(), kIou}), ""},
            {"signed counts", all({kNmsInputs, out(I32, {0, 3}), out(I32, {2}), kIou}),
             "Output[1] has incorrect Datatype 0x32.\n"},
            {"counts of another batch", all({kNmsInputs, out(I32, {0, 3}), out(U32, {3}), kIou}),
             "Incorrect output[1] dimension at idx 0. Expected 2 but got 3.\n"},
            {"boxes of five values", all({in(F32, {2, 10, 5}), in(F32, {2, 3, 10}), out(I32, {0, 3}), kIou}),
             "Incorrect Input[0] dimension at idx 2. Expected 4 but got 5.\n"},
            {"scores of another batch", all({in(F32, {2, 10, 4}), in(F32, {1, 3, 10}), out(I32, {0, 3}), kIou}),
             "Incorrect Input[1] dimension at idx 0. Expected 2 but got 1.\n"},
            {"scores of another box count", all({in(F32, {2, 10, 4}), in(F32, {2, 3, 9}), out(I32, {0, 3}), kIou}),
             "Incorrect Input[1] dimension at idx 2. Expected 10 but got 9.\n"},
            {"three outputs", all({kNmsInputs, out(I32, {0, 3}), out(U32, {2}), out(U32, {2}), kIou}),
             "Wrong number of Outputs 3.\n"},
        });
}

} // namespace
