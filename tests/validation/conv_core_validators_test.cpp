// The core validators of the convolutions, Col2Im, correlation, fully connected layers and MatMul, through
// the core entry: accepted configurations beside each refusal with its exact line.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nyra/corevalidation/CoreValidators.h"
#include "support/core_validation_run.h"

using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// Status that goes with a refusal, whichever validator or rule refused; acceptance is status 0.
// Since this one value covers the refusals here, the text of the line is what tells two broken
// rules apart, so a test that compared only the status would pass for the wrong reason.
constexpr uint64_t kFail = 3110;
using Dims = std::vector<uint32_t>;
using Build = std::function<void(OpConfigBuilder &)>;

// Default element type of the operands. It shows up as 0x232 in the expected datatype lines.
const auto F32 = NYRA_DATATYPE_FLOAT_32;
// Used only to provoke a datatype mismatch. It shows up as 0x216 in the expected lines.
const auto F16 = NYRA_DATATYPE_FLOAT_16;

// One configuration and its answer: the validator's line, or "" when it is accepted.
struct Case {
    // Label for the failure trace only; it plays no part in the comparison. The pointer is not
    // owned, which is fine for the string literals used here.
    const char *what;
    // Called once, on a builder that already has its op type. It has to add the inputs, the output
    // and the parameters.
    Build build;
    // Compared as a whole string, trailing newline included. Some validator texts end without a
    // newline, one ends in a newline and a space, and one holds a literal "$u"; such endings are
    // part of the expected value and must not be tidied.
    std::string error;
};

// Runs each case on its own run and its own builder, so no parameter or logged line passes from
// one case to the next. The checks are EXPECTs, so a failing case does not stop those after it.
void runCases(const char *type, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        // Without this trace a failure would point at the shared EXPECT below and not say which
        // row of which table caused it.
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        CoreValidationRun run;
        OpConfigBuilder b(type);
        c.build(b);
        const uint64_t status = run.validate(b);
        // An empty text chooses the accepted branch. A refusal that logged nothing therefore can't
        // be written as a row of these tables.
        if (c.error.empty()) {
            EXPECT_EQ(status, 0u);
            // Accepting must also be silent: a validator that returns 0 but logs a line fails
            // here.
            EXPECT_EQ(run.lines(1), std::vector<std::string>{});
        } else {
            EXPECT_EQ(status, kFail);
            // A refusal gives exactly two lines in this order: the validator's own, then the
            // general one. A validator that went on after its first broken rule and logged a
            // second would fail, so rows that break two rules also pin down which is tested first.
            EXPECT_EQ(run.lines(1), (std::vector<std::string>{c.error, "Op specific validation failed.\n"}));
        }
    }
}

// The operands of a convolution-like op: data, filter, an optional third input, one output (ids 1, 2, then
// 3 for a third input and the next for the output).
struct Operands {
    // The output is stated by each case and not computed, so a change to any of the three usually
    // means working out the others again.
    Dims in, filter, out;
    // An empty function means that there is no third input at all, which differs from a NULL-typed
    // third input. It takes the builder because the tensor is made by the builder that will hold
    // it.
    std::function<Nyra_Tensor_t(OpConfigBuilder &)> third = nullptr;
    // Only the output's type can vary; add() gives both main inputs F32.
    Nyra_DataType_t outType = F32;
};
// The order of the calls sets the ids that appear in the datatype lines. Without a third input the
// output is tensor 3, as in "Tensor 1 and 3"; with one it would be tensor 4.
void add(OpConfigBuilder &b, const Operands &o) {
    b.input(F32, o.in);
    b.input(F32, o.filter);
    // The test for emptiness is needed: calling an empty std::function throws
    // std::bad_function_call.
    if (o.third) b.input(o.third(b));
    b.output(o.outType, o.out);
}
// Returns a maker and not a tensor, because no builder exists yet when the tables are written. The
// dimensions are copied into it, so it outlives the argument.
std::function<Nyra_Tensor_t(OpConfigBuilder &)> bias(Dims dims) {
    return [dims](OpConfigBuilder &b) { return b.tensor(F32, dims); };
}
// Fills the third input's slot with a tensor of NULL type. The validators are expected to treat it
// as no bias, so it is compared with no channel count.
Nyra_Tensor_t nullBias(OpConfigBuilder &b) {
    return b.nullTensor();
}
// Joins operands and parameters into one Build. Both are captured by value because the Build runs
// later, inside runCases, when temporaries of the table's expressions may be gone; a reference
// capture would dangle.
Build with(Operands o, Build params) {
    return [=](OpConfigBuilder &b) {
        add(b, o);
        params(b);
    };
}
// The same join for operands that are themselves a Build, such as those from ops(). A lambda
// converts to Build but not to Operands, so the overload is chosen without a cast. Both arguments
// must be non-empty, since they are called without a test.
Build with(Build operands, Build params) {
    return [=](OpConfigBuilder &b) {
        operands(b);
        params(b);
    };
}
// The two parameters the 2-D convolutions need. The defaults of stride 1 and no padding reduce the
// output size to input - filter + 1, for example 5 - 3 + 1 = 3.
Build stridePad2d(Dims stride = {1, 1}, Dims pad = {0, 0, 0, 0}) {
    return [=](OpConfigBuilder &b) {
        // Given no dimensions, the parameter becomes a rank-1 tensor as long as its values. That
        // is how passing {1, 1, 1} yields "expected dimension 2 but was 3".
        b.tensorU32("stride", stride);
        // One row per axis, height then width, holding the padding before and after. {1, 1, 0, 0}
        // therefore pads the height on both sides and leaves the width alone.
        b.tensorU32("pad_amount", pad, {2, 2});
    };
}
// Runs two builds on the same builder, first before second. Parameters added by the second take
// the later positions, which matters where a test addresses a parameter by position. Calls can be
// nested to add more.
Build then(Build first, Build second) {
    return [=](OpConfigBuilder &b) {
        first(b);
        second(b);
    };
}
// Operand makers: a plain version-1 tensor, a version-2 one with dynamic flags, a sparse one; and a
// configuration of a data input, a filter or weights, the output and an optional third input.
using MakeTensor = std::function<Nyra_Tensor_t(OpConfigBuilder &)>;
// A tensor without dynamic flags. As a version-1 tensor it is refused wherever a rule asks for a
// dynamic or a sparse one.
MakeTensor plain(Dims d) {
    return [d](OpConfigBuilder &b) { return b.tensor(F32, d); };
}
// Takes one flag per dimension, nonzero for dynamic. All zeros give a version-2 tensor whose
// dimensions are static, while an empty list gives one without flags; the validators answer these
// two with different lines.
MakeTensor dyn(Dims d, std::vector<uint8_t> flags) {
    return [d, flags](OpConfigBuilder &b) { return b.dynamic(b.tensor(F32, d), flags); };
}
// Passes the version rule that a plain tensor fails when indices are reused, so it can reach the
// rules on sparseness itself.
MakeTensor sparse(Dims d) {
    return [d](OpConfigBuilder &b) { return b.sparse(b.tensor(F32, d)); };
}
// The output comes before the optional third input in the argument list, but is added after it.
// Swapping out and third in a call still compiles, as both are MakeTensor, and silently builds
// another configuration.
Build ops(MakeTensor first, MakeTensor second, MakeTensor out, MakeTensor third = nullptr) {
    return [=](OpConfigBuilder &b) {
        b.input(first(b));
        b.input(second(b));
        if (third) b.input(third(b));
        b.output(out(b));
    };
}
// Shared by the ops that word this rule alike. Index 1 is the output's height in the 2-D ops and
// its width in Conv1d.
const std::string kFilterLength1 = "Invalid filter length at output index 1, filter is larger than padded output.\n";

// Data is laid out as batch, height, width, channels and the filter as height, width, input
// channels, output channels. Refused rows are built to keep the other sizes consistent where they
// can, so that the expected line comes from the rule named in the row.
TEST(ConvolutionCoreValidators, Conv2d) {
    // With stride 1 and no padding each spatial axis gives 5 - 3 + 1 = 3. The filter takes the
    // input's 3 channels and gives the output's 8.
    const Operands base{{1, 5, 5, 3}, {3, 3, 3, 8}, {1, 3, 3, 8}};
    // Hides the namespace's ops() inside this test and takes dimensions, not makers. It works on a
    // copy of base, so one row can't change the operands of another.
    const auto ops = [&](Dims in, Dims w, Dims out) {
        Operands o = base;
        o.in = in, o.filter = w, o.out = out;
        return o;
    };
    Operands withBias = base;
    // The bias needs one element per filter output, here 8. The one of 7 below leaves everything
    // else as it is and gives "7 != 8".
    withBias.third = bias({8});
    Operands nullThird = base;
    nullThird.third = nullBias;
    Operands wrongBias = base;
    wrongBias.third = bias({7});
    // Stride 2 with padding 1 on each side gives (5 + 2 - 3) / 2 + 1 = 3, the same output as the
    // base. The group rules run in order: 3 channels over 2 groups fail the division; 4 over 2
    // require 2 filter channels, so 3 is refused; with 2 filter channels the 5 outputs are reached
    // and fail 5 % 2.
    runCases(
        "Conv2d",
        {
            {"group and dilation defaulted", with(base, stridePad2d()), ""},
            {"a bias", with(withBias, stridePad2d()), ""},
            {"a NULL-typed third input is no bias", with(nullThird, stridePad2d()), ""},
            {"a bias of another size", with(wrongBias, stridePad2d()),
             "Channel out is different between in[2] and in[1]. 7 != 8.\n"},
            {"padding and stride 2",
             with(ops({1, 5, 5, 3}, {3, 3, 3, 8}, {1, 3, 3, 8}), stridePad2d({2, 2}, {1, 1, 1, 1})), ""},
            {"dilation 2",
             with(ops({1, 7, 7, 3}, {3, 3, 3, 8}, {1, 3, 3, 8}), then(stridePad2d(),
                                                                      [](OpConfigBuilder &b) {
                                                                          // A dilated filter of 3 spans 2 * (3 - 1) + 1 = 5
                                                                          // elements, so an input of 7 gives 7 - 5 + 1 = 3.
                                                                          // This row needs the larger input to keep the output
                                                                          // at 3.
                                                                          b.tensorU32("dilation", {2, 2});
                                                                      })),
             ""},
            {"a 5x5 filter on 3x3", with(ops({1, 3, 3, 3}, {5, 5, 3, 8}, {1, 1, 1, 8}), stridePad2d()), kFilterLength1},
            {"an output of another width", with(ops({1, 5, 5, 3}, {3, 3, 3, 8}, {1, 3, 4, 8}), stridePad2d()),
             "Incorrect output dimension at index 2. Expected 3 but got 4.\n"},
            {"group 2 on 3 channels",
             with(ops({1, 5, 5, 3}, {3, 3, 1, 8}, {1, 3, 3, 8}),
                  then(stridePad2d(), [](OpConfigBuilder &b) { b.scalarU32("group", 2); })),
             "Channel in 3 is not divisible by groups 2.\n"},
            {"group 0", with(base, then(stridePad2d(), [](OpConfigBuilder &b) { b.scalarU32("group", 0); })),
             "Param[2] has incorrect Value 0.\n"},
            {"group 2 with a filter of all channels",
             with(ops({1, 5, 5, 4}, {3, 3, 3, 8}, {1, 3, 3, 8}),
                  then(stridePad2d(), [](OpConfigBuilder &b) { b.scalarU32("group", 2); })),
             "Filters in[1] dimension 3 at index 2 not equal to channel_in 4 / groups 2.\n"},
            {"output channels not divisible by the group",
             with(ops({1, 5, 5, 4}, {3, 3, 2, 5}, {1, 3, 3, 5}),
                  then(stridePad2d(), [](OpConfigBuilder &b) { b.scalarU32("group", 2); })),
             "Channel out 5 is not divisible by groups 2.\n"},
            {"a fifth parameter of another name",
             with(base, then(stridePad2d(),
                             [](OpConfigBuilder &b) {
                                 // Stride, padding, group and dilation are the four names found;
                                 // alpha makes five parameters. The unknown name is thus reported
                                 // through the count, without being named.
                                 b.scalarU32("group", 1);
                                 b.tensorU32("dilation", {1, 1});
                                 b.scalarU32("alpha", 1);
                             })),
             "Found incorrect number of found Parameters. Found 4 expected 5.\n"},
            {"stride missing",
             with(base,
                  [](OpConfigBuilder &b) {
                      // The parameters are looked up by name: padding and group, though first in
                      // the list, don't stand in for the stride. Index 0 in the line is the
                      // stride's place in the validator's order, not a position in this list.
                      b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
                      b.scalarU32("group", 1);
                  }),
             "Received NULL for mandatory Param at index 0.\n"},
            {"stride of three", with(base, stridePad2d({1, 1, 1})), "Stride expected dimension 2 but was 3.\n"},
            {"stride 0", with(base, stridePad2d({1, 0})), "Param[0] has incorrect Value 0.\n"},
            {"stride as a scalar",
             with(base,
                  [](OpConfigBuilder &b) {
                      // The name matches, so the parameter counts as found and is refused for its
                      // kind, with a line that names it, not as a missing one.
                      b.scalarU32("stride", 1);
                      b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
                  }),
             "Param stride expected to be tensor but is of type 0x0.\n"},
            {"pad 2x3",
             with(base,
                  [](OpConfigBuilder &b) {
                      b.tensorU32("stride", {1, 1});
                      // Six values fill the 2x3 shape, so the buffer is whole and only the shape
                      // is at fault.
                      b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {2, 3});
                  }),
             "Incorrect Pad Amount dimension at index 1. Expected 2 but got 3.\n"},
            {"pad 4",
             with(base,
                  [](OpConfigBuilder &b) {
                      b.tensorU32("stride", {1, 1});
                      // The right four values in the wrong shape: the rank is tested, not just the
                      // number of values.
                      b.tensorU32("pad_amount", {0, 0, 0, 0}, {4});
                  }),
             "Param[1] has incorrect Rank 1.\n"},
            {"dilation of three",
             with(base, then(stridePad2d(),
                             [](OpConfigBuilder &b) {
                                 // The values themselves are valid; it is the length that is
                                 // refused, since a 2-D convolution takes one dilation per spatial
                                 // axis.
                                 b.tensorU32("dilation", {1, 1, 1});
                             })),
             "Dilation expected dimension 2 but was 3.\n"},
            {"an input of rank 3", with(ops({5, 5, 3}, {3, 3, 3, 8}, {1, 3, 3, 8}), stridePad2d()),
             "Input[0] has incorrect Rank 3.\n"},
        });
}

// A stride buffer shorter than its dimensions announce is missing data: nothing is read past it.
TEST(ConvolutionCoreValidators, ShortParameterBuffersAreMissingData) {
    // One op, a configuration that is valid while whole, and the parameter whose buffer is then
    // cut.
    struct Row {
        const char *type;
        Operands o;
        Build params;
        // Position in the order the parameters were added, as shortenBuffer takes it. It need not
        // equal the index in the expected line: the transposed row cuts parameter 1 and expects
        // index 2.
        size_t param;
        std::string error;
    };
    // Each configuration has to be valid before the cut. The depthwise one gives 5 - 3 + 1 = 3
    // with 8 outputs over 4 channels, and the transposed one (4 - 1) * 2 + 3 = 9.
    const Row rows[] = {
        {"Conv2d",
         {{1, 5, 5, 3}, {3, 3, 3, 8}, {1, 3, 3, 8}},
         stridePad2d(),
         0,
         "Received NULL for mandatory Param at index 0.\n"},
        {"Conv2d",
         {{1, 5, 5, 3}, {3, 3, 3, 8}, {1, 3, 3, 8}},
         stridePad2d(),
         1,
         "Received NULL for mandatory Param at index 1.\n"},
        {"DepthWiseConv2d",
         {{1, 5, 5, 4}, {3, 3, 1, 8}, {1, 3, 3, 8}},
         then(stridePad2d(),
              [](OpConfigBuilder &b) {
                  // Added third, so it is parameter 2 by position, and its place in the depthwise
                  // validator's order is 2 as well. A dilation of 1 leaves the output size
                  // unchanged.
                  b.tensorU32("dilation", {1, 1});
              }),
         2,
         "Received NULL for mandatory Param at index 2.\n"},
        // The transposed 2-D padding's values are taken after the output padding: its line has that index.
        {"TransposeConv2d",
         {{1, 4, 4, 8}, {3, 3, 8, 16}, {1, 9, 9, 16}},
         then(stridePad2d({2, 2}),
              [](OpConfigBuilder &b) {
                  // Zeros add nothing to the output of 9. The parameter is there to show the order
                  // in which the values are taken.
                  b.tensorU32("output_padding", {0, 0});
              }),
         1,
         "Received NULL for mandatory Param at index 2.\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.type) + " param " + std::to_string(r.param));
        CoreValidationRun run;
        OpConfigBuilder b(r.type);
        add(b, r.o);
        r.params(b);
        // Proves that the configuration is accepted first, so the refusal below can only come from
        // the shortened buffer and not from a mistake in the row.
        EXPECT_EQ(run.validate(b), 0u) << "whole buffers";
        // Only the buffer shrinks; the dimensions still announce the full number of values. A
        // validator that trusted the dimensions would read past the end.
        b.shortenBuffer(r.param, 4);
        EXPECT_EQ(run.validate(b), kFail);
        EXPECT_EQ(run.lines(1), (std::vector<std::string>{r.error, "Op specific validation failed.\n"}));
    }
}

// Here ops() is the namespace's function, which takes tensor makers, so every operand can be
// plain, dynamic or sparse on its own.
TEST(ConvolutionCoreValidators, Conv2dDynamicAndSparse) {
    const auto params = stridePad2d();
    // The flag is spelled "indices" for Conv2d, while Conv3d looks for another spelling. A wrong
    // spelling is not ignored but refused through the parameter count.
    const auto reuse = then(params, [](OpConfigBuilder &b) { b.scalarBool("reuse_sparse_indices", true); });
    // An explicit false, so that the row using it shows that the flag's value counts and not its
    // mere presence.
    const auto noReuse = then(params, [](OpConfigBuilder &b) { b.scalarBool("reuse_sparse_indices", false); });
    // Static sizes that fit together (5 - 3 + 1 = 3), so each row's result depends only on the
    // flags or the sparseness it adds.
    const Dims in{1, 5, 5, 3}, w{3, 3, 3, 8}, out{1, 3, 3, 8};
    // A dynamic batch asks three things of the output, in turn: version 2, flags at all, and the
    // flag at index 0. Once they hold, the size there is ignored, so 99 passes against a batch of
    // 1. Channels must be dynamic in both input and filter or in neither; when both are, 5 filter
    // channels pass against 3.
    runCases(
        "Conv2d",
        {
            {"a dynamic batch under a version-1 output", with(ops(dyn(in, {1, 0, 0, 0}), plain(w), plain(out)), params),
             "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n"},
            {"a dynamic batch under an output without flags",
             with(ops(dyn(in, {1, 0, 0, 0}), plain(w), dyn(out, {})), params),
             "Tensor does not have any dynamic dimensions\n"},
            {"a dynamic batch under a static output batch",
             with(ops(dyn(in, {1, 0, 0, 0}), plain(w), dyn(out, {0, 0, 0, 0})), params),
             "Tensor expected to have a dynamic dimension at index 0 but dimension is static.\n"},
            {"a dynamic output dimension is not compared",
             with(ops(dyn(in, {1, 0, 0, 0}), plain(w), dyn({99, 3, 3, 8}, {1, 0, 0, 0})), params), ""},
            {"dynamic input channels need dynamic filter channels",
             with(ops(dyn(in, {0, 0, 0, 1}), dyn(w, {0, 0, 0, 0}), plain(out)), params),
             "Tensor expected to have a dynamic dimension at index 2 but dimension is static.\n"},
            {"dynamic filter channels under static input channels",
             with(ops(plain(in), dyn(w, {0, 0, 1, 0}), plain(out)), params),
             "Tensor is expected to have a static dimension at index 2 but dimension is dynamic"},
            {"dynamic channels skip the group rules",
             with(ops(dyn(in, {0, 0, 0, 1}), dyn({3, 3, 5, 8}, {0, 0, 1, 0}), plain(out)), params), ""},
            {"reuse with a version-1 input", with(ops(plain(in), plain(w), sparse(out)), reuse),
             "Sparse requires tensor version 2 or greater"},
            {"reuse with a dense version-2 input", with(ops(dyn(in, {0, 0, 0, 0}), plain(w), sparse(out)), reuse),
             "Tensor is incorrectly not sparse\n"},
            {"reuse keeps height and width whatever the stride",
             with(ops(sparse(in), plain(w), sparse({1, 5, 5, 8})),
                  [](OpConfigBuilder &b) {
                      // By the usual formula the output would be (5 + 2 - 3) / 2 + 1 = 3 on each
                      // axis. With reuse the output has to keep the input's 5x5, so this
                      // configuration would be refused without the flag.
                      b.tensorU32("stride", {2, 2});
                      b.tensorU32("pad_amount", {1, 1, 1, 1}, {2, 2});
                      b.scalarBool("reuse_sparse_indices", true);
                  }),
             ""},
            {"a sparse output after a dense input", with(ops(plain(in), plain(w), sparse(out)), noReuse),
             "Tensor is incorrectly sparse\n"},
            {"a dense output after a sparse input", with(ops(sparse(in), plain(w), dyn(out, {0, 0, 0, 0})), params),
             "Tensor is incorrectly not sparse\n"},
            {"sparse in and out without reuse", with(ops(sparse(in), plain(w), sparse(out)), params), ""},
        });
}

// The padding's shape is an argument so that rows can state a wrong one. The caller keeps the
// number of values equal to the product of padDims, for example nine zeros for {3, 3}, so that
// only the shape is at fault.
Build stridePad3d(Dims stride = {1, 1, 1}, Dims pad = {0, 0, 0, 0, 0, 0}, Dims padDims = {3, 2}) {
    return [=](OpConfigBuilder &b) {
        b.tensorU32("stride", stride);
        b.tensorU32("pad_amount", pad, padDims);
    };
}

// The layout gains a depth axis before the height, which moves the filter's input channels to
// index 3 and its outputs to index 4.
TEST(ConvolutionCoreValidators, Conv3d) {
    // Each axis gives 4 - 3 + 1 = 2. Stride 2 with padding 1 on each side gives (4 + 2 - 3) / 2 +
    // 1 = 2 as well, since the division rounds down, so the same operands serve both rows.
    const Operands base{{1, 4, 4, 4, 2}, {3, 3, 3, 2, 6}, {1, 2, 2, 2, 6}};
    // Varies just the bias on a copy of base. Conv3d takes a bias of one element or one per output
    // channel, 6 here; TransposeConv1d below refuses the single element.
    const auto biased = [&](Dims d) {
        Operands o = base;
        o.third = bias(d);
        return o;
    };
    Operands half = base;
    // Without a bias the output is tensor 3, which is the id its mismatch line shows.
    half.outType = F16;
    // The output of 1 per axis fits stride 2 only: (4 - 3) / 2 + 1 = 1. The row with the other
    // spelling uses stride 1, where the size would be 2, and still gets the line on parameters, so
    // the names are settled before the output's shape.
    const auto sparseOps = [](OpConfigBuilder &b) {
        b.input(b.sparse(b.tensor(F32, {1, 4, 4, 4, 2})));
        b.input(F32, {3, 3, 3, 2, 6});
        b.output(b.sparse(b.tensor(F32, {1, 1, 1, 1, 6})));
    };
    // Padding only the front of the depth gives 4 + 1 - 3 + 1 = 3 at index 1 while height and
    // width stay 2, which ties the first row of the padding to the depth. With group 2 the filter
    // may take just 2 / 2 = 1 input channel, so its 2 are refused.
    runCases("Conv3d",
             {
                 {"defaults", with(base, stridePad3d()), ""},
                 {"a one-element bias", with(biased({1}), stridePad3d()), ""},
                 {"a bias per channel", with(biased({6}), stridePad3d()), ""},
                 {"a bias of another size", with(biased({3}), stridePad3d()),
                  "Channel out is different between in[2] and in[1]. 3 != 6.\n"},
                 {"stride 2 and padding", with(base, stridePad3d({2, 2, 2}, {1, 1, 1, 1, 1, 1})), ""},
                 {"the depth's padding", with(base, stridePad3d({1, 1, 1}, {1, 0, 0, 0, 0, 0})),
                  "Incorrect output dimension at index 1. Expected 3 but got 2.\n"},
                 {"stride of two", with(base, stridePad3d({1, 1})), "Stride expected dimension 3 but was 2.\n"},
                 {"pad 2x2", with(base, stridePad3d({1, 1, 1}, {0, 0, 0, 0}, {2, 2})),
                  "Incorrect Pad Amount dimension at index 0. Expected 3 but got 2.\n"},
                 {"pad 3x3", with(base, stridePad3d({1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 3})),
                  "Incorrect Pad Amount dimension at index 1. Expected 2 but got 3.\n"},
                 {"dilation of two",
                  with(base, then(stridePad3d(),
                                  [](OpConfigBuilder &b) {
                                      // Two entries would be right for a 2-D convolution; here one
                                      // is needed for each of the three axes.
                                      b.tensorU32("dilation", {1, 1});
                                  })),
                  "Dilation expected dimension 3 but was 2.\n"},
                 {"the output's data type", with(half, stridePad3d()),
                  "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"},
                 // Unlike Conv2d's, the reuse keeps no spatial size: stride 2 gives 1 on every axis.
                 {"reuse spelled as Conv3d spells it",
                  with(sparseOps, then(stridePad3d({2, 2, 2}),
                                       [](OpConfigBuilder &b) { b.scalarBool("reuse_sparse_indicies", true); })),
                  ""},
                 {"reuse spelled as Conv2d spells it",
                  with(sparseOps,
                       then(stridePad3d(), [](OpConfigBuilder &b) { b.scalarBool("reuse_sparse_indices", true); })),
                  "Found incorrect number of found Parameters. Found 2 expected 3.\n"},
                 {"group 2 with a filter of all channels",
                  with(base, then(stridePad3d(), [](OpConfigBuilder &b) { b.scalarU32("group", 2); })),
                  "Filters in[1] dimension 2 at index 3 not equal to channel_in 2 / groups 2.\n"},
             });
}

// The filter is width, input channels, output channels. Stride, dilation and group are scalars in
// the 1-D ops, and the padding is a rank-1 pair, before and after.
TEST(ConvolutionCoreValidators, Conv1d) {
    // With stride 2 and padding 1 on each side, (10 + 2 - 3) / 2 rounds down to 4, and one more
    // gives a width of 5.
    const Operands base{{1, 10, 4}, {3, 4, 6}, {1, 5, 6}};
    const auto params = [](uint32_t stride, Dims pad) {
        return [=](OpConfigBuilder &b) {
            b.scalarU32("stride", stride);
            b.tensorU32("pad_amount", pad);
        };
    };
    // Adds the group to the stride and padding that base is sized for, so the group is the only
    // difference from the first accepted row.
    const auto grouped = [&](uint32_t group) {
        return then(params(2, {1, 1}), [group](OpConfigBuilder &b) { b.scalarU32("group", group); });
    };
    Operands halfFilter = base;
    // Each of the 2 groups sees 4 / 2 = 2 input channels, so the filter's middle dimension drops
    // to 2 while its 6 outputs stay.
    halfFilter.filter = {3, 2, 6};
    Operands biased = base;
    biased.third = bias({5});
    Operands emptyBatch = base;
    // Input and output agree on a batch of 0, yet the configuration is refused. The size of 0 at
    // output index 0 gets the same line as a filter that is too long, although the filter has no
    // part in it.
    emptyBatch.in = {0, 10, 4};
    emptyBatch.out = {0, 5, 6};
    // Dilation 2 makes the filter span 5, so the width is (12 - 5) / 2 + 1 = 4. A filter of 5 over
    // a padded width of 2 + 2 = 4 leaves 4 - 5 + 1 = 0 positions and is refused at index 1.
    runCases("Conv1d", {
                           {"stride 2, padding 1 and 1", with(base, params(2, {1, 1})), ""},
                           {"dilation 2",
                            with(Operands{{1, 10, 4}, {3, 4, 6}, {1, 4, 6}},
                                 then(params(2, {1, 1}), [](OpConfigBuilder &b) { b.scalarU32("dilation", 2); })),
                            ""},
                           {"group 2", with(halfFilter, grouped(2)), ""},
                           {"group 2 with a filter of all channels", with(base, grouped(2)),
                            "Filters in[1] dimension 4 at index 1 not equal to channel_in 4 / groups 2.\n"},
                           // The group's value is not checked, so 0 would be a divisor: refused by the rule it breaks.
                           {"group 0", with(base, grouped(0)), "Channel in 4 is not divisible by groups 0.\n"},
                           {"stride 0", with(base, params(0, {1, 1})), "Param[0] has incorrect Value 0.\n"},
                           {"pad of three", with(base, params(2, {1, 1, 1})),
                            "Incorrect Pad Amount dimension at index 0. Expected 2 but got 3.\n"},
                           {"a bias of another size", with(biased, params(2, {1, 1})),
                            "Channel out is different between in[2] and in[1]. 5 != 6.\n"},
                           {"a filter longer than the padded width",
                            with(Operands{{1, 2, 4}, {5, 4, 6}, {1, 1, 6}}, params(1, {1, 1})), kFilterLength1},
                           {"an empty batch", with(emptyBatch, params(2, {1, 1})),
                            "Invalid filter length at output index 0, filter is larger than padded output.\n"},
                           {"a fifth parameter",
                            with(base, then(params(2, {1, 1}),
                                            [](OpConfigBuilder &b) {
                                                // Four known names plus one unknown, as in the
                                                // Conv2d row, but the answer differs: Conv1d refuses
                                                // the count of 5 itself, whereas Conv2d compares
                                                // found names with the number supplied.
                                                b.scalarU32("group", 1);
                                                b.scalarU32("dilation", 1);
                                                b.scalarU32("alpha", 1);
                                            })),
                            "Wrong number of Parameters 5.\n"},
                       });
}

// Reverses the cutting of an image into blocks. The input is batch, channels times kernel area,
// and number of blocks; both of the last two have to follow from the output's shape and the
// parameters.
TEST(ConvolutionCoreValidators, Col2Im) {
    // This op has one data input and no filter, so neither the namespace's ops() nor Operands
    // fits.
    const auto ops = [](Dims in, Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, in);
            b.output(F32, out);
        };
    };
    // The kernel comes first, so the stride is Param[1] here and not Param[0] as in the
    // convolutions; the line expected for stride 0 shows it.
    const auto params = [](Dims kernel, Dims stride) {
        return [=](OpConfigBuilder &b) {
            b.tensorU32("kernel_size", kernel);
            b.tensorU32("stride", stride);
            b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
        };
    };
    // Into a 4x4 image, each axis holds (4 - 2) / 2 + 1 = 2 blocks, 4 in total. Each column has 3
    // channels * 2 * 2 = 12 values.
    const auto k2s2 = params({2, 2}, {2, 2});
    // The unknown fourth parameter is accepted here, unlike in Conv2d, whose validator refuses an
    // unknown name. The block count is compared at index 2 and the column length at index 1.
    runCases(
        "Col2Im",
        {
            {"kernel 2x2, stride 2 into 1x4x4x3", with(ops({1, 12, 4}, {1, 4, 4, 3}), k2s2), ""},
            {"a fourth parameter of another name",
             with(ops({1, 12, 4}, {1, 4, 4, 3}), then(k2s2, [](OpConfigBuilder &b) { b.scalarU32("alpha", 1); })), ""},
            {"dilation 2",
             with(ops({1, 12, 1}, {1, 4, 4, 3}), then(k2s2,
                                                      [](OpConfigBuilder &b) {
                                                          // A dilated kernel of 2 spans 3, so each axis holds
                                                          // (4 - 3) / 2 + 1 = 1 block, rounded down. One block
                                                          // in total explains the input's last dimension of 1;
                                                          // the 12 values per column don't change.
                                                          b.tensorU32("dilation", {2, 2});
                                                      })),
             ""},
            {"a block count of 5", with(ops({1, 12, 5}, {1, 4, 4, 3}), k2s2),
             "Input dimension at index 2 is incorrect. Expected 4 but got 5.\n"},
            {"11 columns", with(ops({1, 11, 4}, {1, 4, 4, 3}), k2s2),
             "Input dimension at index 1 is incorrect. Expected 12 but got 11.\n"},
            {"batches", with(ops({2, 12, 4}, {1, 4, 4, 3}), k2s2),
             "Output batch size 1 does not match input batch size 2.\n"},
            {"kernel of three", with(ops({1, 12, 4}, {1, 4, 4, 3}), params({2, 2, 2}, {2, 2})),
             "Incorrect Kernel Size dimension at index 0. Expected 2 but got 3.\n"},
            {"stride of one", with(ops({1, 12, 4}, {1, 4, 4, 3}), params({2, 2}, {2})),
             "Incorrect Stride dimension at index 0. Expected 2 but got 1.\n"},
            {"stride 0", with(ops({1, 12, 4}, {1, 4, 4, 3}), params({2, 2}, {2, 0})),
             "Param[1] has incorrect Value 0.\n"},
        });
}

// In a depthwise filter dimension 2 must be 1 and dimension 3 holds the outputs, which must be a
// multiple of the input channels: 8 over 4 gives two per channel.
TEST(DepthwiseCoreValidators, DepthWiseConv2d) {
    const Dims in{1, 5, 5, 4}, w{3, 3, 1, 8}, out{1, 3, 3, 8};
    const auto params = stridePad2d();
    const MakeTensor nullThird = [](OpConfigBuilder &b) { return b.nullTensor(); };
    // A filter as high as its input gives 3 - 3 + 1 = 1; a height of 4 leaves 0 and is refused.
    // Zero input channels must be refused before any remainder is taken, as dividing by 0 is
    // undefined. Dynamic filter outputs ask for a dynamic bias and output, and then 6, 77 and 5
    // pass without being compared. A dynamic output height without a dynamic source is refused
    // too.
    runCases("DepthWiseConv2d",
             {
                 {"two outputs per channel", with(ops(plain(in), plain(w), plain(out)), params), ""},
                 {"a NULL-typed bias", with(ops(plain(in), plain(w), plain(out), nullThird), params), ""},
                 {"a span equal to the padded size",
                  with(ops(plain({1, 3, 3, 4}), plain(w), plain({1, 1, 1, 8})), params), ""},
                 {"a span one larger", with(ops(plain({1, 3, 3, 4}), plain({4, 3, 1, 8}), plain({1, 1, 1, 8})), params),
                  kFilterLength1},
                 {"a batch of 0", with(ops(plain({0, 5, 5, 4}), plain(w), plain({0, 3, 3, 8})), params),
                  "Invalid filter length at output index 0, filter is larger than padded output.\n"},
                 {"filter dimension 2 of 2", with(ops(plain(in), plain({3, 3, 2, 8}), plain(out)), params),
                  "Filter dimensions are not 1 at index 2. Got 2.\n"},
                 {"a dynamic filter dimension 2 before its size",
                  with(ops(plain(in), dyn({3, 3, 2, 8}, {0, 0, 1, 0}), plain(out)), params),
                  "Tensor is expected to have a static dimension at index 2 but dimension is dynamic"},
                 {"6 outputs over 4 channels", with(ops(plain(in), plain({3, 3, 1, 6}), plain({1, 3, 3, 6})), params),
                  "Channel out is not a multiple of channel in. 6 % 4 != 0.\n"},
                 {"no input channels", with(ops(plain({1, 5, 5, 0}), plain(w), plain(out)), params),
                  "Channel out is not a multiple of channel in. 8 % 0 != 0.\n"},
                 {"dynamic output channels: a version-1 bias",
                  with(ops(plain(in), dyn(w, {0, 0, 0, 1}), dyn(out, {0, 0, 0, 1}), plain({8})), params),
                  "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n"},
                 {"dynamic output channels: not compared",
                  with(ops(plain(in), dyn({3, 3, 1, 6}, {0, 0, 0, 1}), dyn({1, 3, 3, 77}, {0, 0, 0, 1}), dyn({5}, {1})),
                       params),
                  ""},
                 {"dynamic output channels need a dynamic output",
                  with(ops(plain(in), dyn(w, {0, 0, 0, 1}), dyn(out, {0, 0, 0, 0})), params),
                  "Tensor expected to have a dynamic dimension at index 3 but dimension is static.\n"},
                 {"a dynamic output height from static sources",
                  with(ops(plain(in), plain(w), dyn(out, {0, 1, 0, 0})), params),
                  "Tensor is expected to have a static dimension at index 1 but dimension is dynamic"},
                 {"a bias of another size", with(ops(plain(in), plain(w), plain(out), plain({4})), params),
                  "Channel out is different between in[2] and in[1]. 4 != 8.\n"},
                 {"a third parameter of another name",
                  with(ops(plain(in), plain(w), plain(out)),
                       then(params, [](OpConfigBuilder &b) { b.scalarU32("group", 1); })),
                  "Found incorrect number of found Parameters. Found 2 expected 3.\n"},
                 {"dilation of three",
                  with(ops(plain(in), plain(w), plain(out)), then(params,
                                                                  [](OpConfigBuilder &b) {
                                                                      // Group is not a parameter of this op, as the row
                                                                      // above shows, so the dilation takes index 2 in its
                                                                      // lines.
                                                                      b.tensorU32("dilation", {1, 1, 1});
                                                                  })),
                  "Dilation expected dimension 2 but was 3.\n"},
                 {"dilation 0",
                  with(ops(plain(in), plain(w), plain(out)), then(params,
                                                                  [](OpConfigBuilder &b) {
                                                                      // Only the first axis is 0, and one zero entry is
                                                                      // enough for the refusal. The second entry is valid.
                                                                      b.tensorU32("dilation", {0, 1});
                                                                  })),
                  "Param[2] has incorrect Value 0.\n"},
             });
}

// The 1-D form has its own wording, "Channel_out" where the 2-D one writes "Channel out", so
// expected texts can't be copied between the two tests.
TEST(DepthwiseCoreValidators, DepthWiseConv1d) {
    // The width is 8 - 3 + 1 = 6, and 4 outputs over 2 channels give two per channel.
    const Operands base{{1, 8, 2}, {3, 1, 4}, {1, 6, 4}};
    const auto params = [](OpConfigBuilder &b) {
        b.scalarU32("stride", 1);
        b.tensorU32("pad_amount", {0, 0});
    };
    // Applies a change to a copy of base and returns it, so each row shows just what differs and
    // base stays valid for the next. The parameter is auto, so any callable taking an Operands
    // reference will do.
    const auto variant = [&](auto change) {
        Operands v = base;
        change(v);
        return v;
    };
    // The mismatch line names the output first, "Tensor 3 and 1", the reverse of Conv3d's "Tensor
    // 1 and 3". The two orders are part of the exact texts.
    runCases(
        "DepthWiseConv1d",
        {
            {"two outputs per channel", with(base, params), ""},
            {"a bias", with(variant([](Operands &v) { v.third = bias({4}); }), params), ""},
            {"a bias of another size", with(variant([](Operands &v) { v.third = bias({3}); }), params),
             "Channel_out is different between in[2] and in[1]. 3 != 4.\n"},
            {"filter dimension 1 of 2",
             with(variant([](Operands &v) {
                      // Dimension 1 must be 1 in a depthwise filter. The outputs stay at 4, so the
                      // multiple rule holds and can't be what refuses the row.
                      v.filter = {3, 2, 4};
                  }),
                  params),
             "Incorrect input[1] dimension at index 1. Expected 1 but got 2.\n"},
            {"5 outputs over 2 channels",
             with(variant([](Operands &v) {
                      // Filter and output change together. With only one of them at 5 the two
                      // would also disagree with each other, and the row would no longer isolate
                      // the multiple rule.
                      v.filter = {3, 1, 5}, v.out = {1, 6, 5};
                  }),
                  params),
             "Channel_out is not a multiple of channel_in. 5 % 2 != 0.\n"},
            {"no input channels",
             with(variant([](Operands &v) {
                      // The outputs remain 4, so a validator that took 4 % 0 would divide by zero.
                      // The line prints the operands instead of a result.
                      v.in = {1, 8, 0};
                  }),
                  params),
             "Channel_out is not a multiple of channel_in. 4 % 0 != 0.\n"},
            {"the output's data type is compared first", with(variant([](Operands &v) { v.outType = F16; }), params),
             "Tensor 3 and 1 have mismatching datatypes. 0x216 != 0x232.\n"},
            {"dilation 0", with(base, then(params, [](OpConfigBuilder &b) { b.scalarU32("dilation", 0); })),
             "Param[2] has incorrect Value 0.\n"},
            {"dilation 2",
             with(variant([](Operands &v) {
                      // With dilation 2 the filter spans 5, so the width becomes 8 - 5 + 1 = 4.
                      v.out = {1, 4, 4};
                  }),
                  then(params, [](OpConfigBuilder &b) { b.scalarU32("dilation", 2); })),
             ""},
        });
}

// The output keeps the inputs' batch, height and width. Its depth is one entry for each
// displacement from -d to d, that is 2 * d + 1: 1 for 0 and 9 for 4.
TEST(DepthwiseCoreValidators, Correlation1D) {
    // The first input is fixed, and only the second varies in type and shape, so a mismatch
    // between the two always has the second as its odd one.
    const auto ops = [](Dims out, Nyra_DataType_t second = F32, Dims secondDims = {1, 4, 4, 8}) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {1, 4, 4, 8});
            b.input(second, secondDims);
            b.output(F32, out);
        };
    };
    // The shift is signed and negative here, so the accepted rows also show that a value below 0
    // is allowed.
    const auto params = [](uint32_t displacement) {
        return [=](OpConfigBuilder &b) {
            b.scalarU32("displacement", displacement);
            b.scalarI32("shift", -1);
        };
    };
    // One row breaks both the type and the shape of the second input and expects the type's line,
    // which pins the order of the two rules. The row after it restores the type to reach the
    // shape's line.
    runCases("Correlation1D",
             {
                 {"displacement 0: depth 1", with(ops({1, 4, 4, 1}), params(0)), ""},
                 {"displacement 4: depth 9", with(ops({1, 4, 4, 9}), params(4)), ""},
                 {"depth 8 for displacement 4", with(ops({1, 4, 4, 8}), params(4)),
                  "Incorrect output depth. Expected (2 * 4 + 1) but got 8.\n"},
                 {"another width", with(ops({1, 4, 5, 9}), params(4)),
                  "Incorrect output dimension at index 2. Expected 4 but got 5.\n"},
                 {"the data type before the shape", with(ops({1, 4, 4, 9}, F16, {1, 4, 4, 9}), params(4)),
                  "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"},
                 {"another shape", with(ops({1, 4, 4, 9}, F32, {1, 4, 4, 9}), params(4)),
                  "Tensor 1 and 2 have mismatching dimension at index 3. 8 != 9.\n"},
                 {"an unsigned shift",
                  with(ops({1, 4, 4, 9}),
                       [](OpConfigBuilder &b) {
                           b.scalarU32("displacement", 4);
                           // The value 1 would be fine; the unsigned type is what is refused. The
                           // displacement before it is valid, so the line refers to Param[1].
                           b.scalarU32("shift", 1);
                       }),
                  "Param[1] has incorrect Datatype 0x132.\n"},
                 {"three parameters",
                  with(ops({1, 4, 4, 9}), then(params(4), [](OpConfigBuilder &b) { b.scalarU32("alpha", 1); })),
                  "Wrong number of Parameters 3.\n"},
             });
}

// The input is treated as a matrix of batches by n, where n is the second dimension of the
// weights: [2,3,8] has 48 values, and 48 / 8 = 6 batches. The first dimension of the weights is
// the number of units.
TEST(MatrixCoreValidators, FullyConnected) {
    const auto keep = [](OpConfigBuilder &b) { b.scalarBool("keep_dims", true); };
    // Stands for no parameters. with() calls its second argument without a test, so an empty
    // function has to be passed and not a null Build.
    const auto none = [](OpConfigBuilder &) {};
    // 16 units over an inner size of 8. The rows that alter the weights build their own.
    const MakeTensor w = plain({16, 8});
    const MakeTensor nullThird = [](OpConfigBuilder &b) { return b.nullTensor(); };
    // An output of [16] passes without a batch to compare. With keep_dims, [2,4] and n = 2 make 8
    // / 2 = 4 batches, not the 2 provided, and are refused. [2,3,7] fails because 42 is no
    // multiple of 8. A rank-1 input of 7 skips the reshaping and is compared with n directly,
    // hence its different line; one of 8 counts as a batch of 1.
    runCases(
        "FullyConnected",
        {
            {"[2,3,8] to [6,16]", with(ops(plain({2, 3, 8}), w, plain({6, 16})), none), ""},
            {"[2,3,8] to [16]", with(ops(plain({2, 3, 8}), w, plain({16})), none), ""},
            {"with a bias", with(ops(plain({2, 3, 8}), w, plain({6, 16}), plain({16})), none), ""},
            {"a NULL-typed bias", with(ops(plain({2, 3, 8}), w, plain({6, 16}), nullThird), none), ""},
            {"[2,3,16] without keep_dims", with(ops(plain({2, 3, 8}), w, plain({2, 3, 16})), none),
             "Output[0] has incorrect Rank 3.\n"},
            {"keep_dims: [2,3,16]", with(ops(plain({2, 3, 8}), w, plain({2, 3, 16})), keep), ""},
            {"keep_dims: [2,4,16]", with(ops(plain({2, 3, 8}), w, plain({2, 4, 16})), keep),
             "Batch dimensions at index 1 unequal between in[0] and out[0]: 3 != 4.\n"},
            {"keep_dims: [6,16]", with(ops(plain({2, 3, 8}), w, plain({6, 16})), keep),
             "Output[0] has incorrect Rank 2.\n"},
            {"keep_dims: a reshaped batch", with(ops(plain({2, 4}), plain({16, 2}), plain({2, 16})), keep),
             "Total # of batches unequal between in[0] before after being reshaped to [batch, n]: # of batches "
             "provided 2 != # of batches after reshape $u\n."},
            {"keep_dims false",
             with(ops(plain({2, 3, 8}), w, plain({6, 16})),
                  [](OpConfigBuilder &b) { b.scalarBool("keep_dims", false); }),
             ""},
            {"[2,3,7]", with(ops(plain({2, 3, 7}), w, plain({6, 16})), none),
             "In[0] was not reshapable to [batch, n]. Expected total activation dims 42 to be a multiple of n 8.\n"},
            // Weights of no inner size would divide by 0: refused as not reshapable.
            {"n of 0", with(ops(plain({2, 3, 0}), plain({16, 0}), plain({6, 16})), none),
             "In[0] was not reshapable to [batch, n]. Expected total activation dims 0 to be a multiple of n 0.\n"},
            {"[8] to [1,16]", with(ops(plain({8}), w, plain({1, 16})), none), ""},
            {"[7]", with(ops(plain({7}), w, plain({1, 16})), none),
             "Mistmatch in n between in[0] and in[1]. 7 != 8.\n"},
            {"a bias [15]", with(ops(plain({2, 3, 8}), w, plain({6, 16}), plain({15})), none),
             "Mismatch in dimension of biases in[2] 15 and weights outer dimension in[1] 16.\n"},
            {"a batch of 5", with(ops(plain({2, 3, 8}), w, plain({5, 16})), none),
             "Mismatch in batch between inputs and outputs. 6 != 5.\n"},
            {"15 units", with(ops(plain({2, 3, 8}), w, plain({6, 15})), none),
             "Out[0] dimension at index 1 was not equal to outer weights dim. 15 != 16.\n "},
            {"weights of rank 3", with(ops(plain({2, 3, 8}), plain({16, 8, 1}), plain({6, 16})), none),
             "Input[1] has incorrect Rank 3.\n"},
            {"dynamic units under a version-1 output",
             with(ops(plain({2, 3, 8}), dyn({16, 8}, {1, 0}), plain({6, 16})), none),
             "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n"},
            {"dynamic units under a dynamic output",
             with(ops(plain({2, 3, 8}), dyn({16, 8}, {1, 0}), dyn({6, 16}, {0, 1})), none), ""},
            {"a dynamic inner weight dimension",
             with(ops(plain({2, 3, 8}), dyn({16, 8}, {0, 1}), plain({6, 16})), none),
             "Tensor is expected to have a static dimension at index 1 but dimension is dynamic"},
            {"a dynamic batch needs a dynamic output batch",
             with(ops(dyn({2, 3, 8}, {1, 0, 0}), w, dyn({6, 16}, {0, 0})), none),
             "Tensor expected to have a dynamic dimension at index 0 but dimension is static.\n"},
            {"a rank-1 dynamic activation needs dynamic weights", with(ops(dyn({8}, {1}), w, plain({1, 16})), none),
             "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n"},
            {"two parameters",
             with(ops(plain({2, 3, 8}), w, plain({6, 16})),
                  then(keep, [](OpConfigBuilder &b) { b.scalarU32("alpha", 1); })),
             "Wrong number of Parameters 2.\n"},
        });
}

// The last two dimensions are multiplied as matrices, and any before them are batches that may be
// broadcast. The transpose flags swap the last two dimensions of their input before the
// comparison.
TEST(MatrixCoreValidators, MatMul) {
    const auto none = [](OpConfigBuilder &) {};
    // Swaps the first input: [3,4] becomes [4,3], which fits [3,6] and gives [4,6]. Unswapped, the
    // inner sizes 4 and 3 would not match.
    const auto t0 = [](OpConfigBuilder &b) { b.scalarBool("transpose_in0", true); };
    // Swaps the second input: [6,5] becomes [5,6], which fits [4,5] and gives [4,6].
    const auto t1 = [](OpConfigBuilder &b) { b.scalarBool("transpose_in1", true); };
    const MakeTensor nullThird = [](OpConfigBuilder &b) { return b.nullTensor(); };
    // A batch dimension of 1 stretches to 5, and a missing one counts as broadcast too; 2 against
    // 5 is refused unless the 2 is dynamic, and then the output must be dynamic there as well. A
    // bias is measured against the output's last dimension, 6. A dynamic inner dimension of 5
    // passes against 7 because it is not compared.
    runCases(
        "MatMul",
        {
            {"[2,3,4,5] x [5,6]", with(ops(plain({2, 3, 4, 5}), plain({5, 6}), plain({2, 3, 4, 6})), none), ""},
            {"[1,3,4] x [5,4,6]", with(ops(plain({1, 3, 4}), plain({5, 4, 6}), plain({5, 3, 6})), none), ""},
            {"[2,3,4] x [5,4,6]", with(ops(plain({2, 3, 4}), plain({5, 4, 6}), plain({5, 3, 6})), none),
             "Batch dimension at index 0 cannot be broadcast between in[0] (2) and in[1] (5)."},
            {"a dynamic batch dimension stretches",
             with(ops(dyn({2, 3, 4}, {1, 0, 0}), plain({5, 4, 6}), dyn({5, 3, 6}, {1, 0, 0})), none), ""},
            {"transpose_in0 on [3,4] x [3,6]", with(ops(plain({3, 4}), plain({3, 6}), plain({4, 6})), t0), ""},
            {"transpose_in1 on [4,5] x [6,5]", with(ops(plain({4, 5}), plain({6, 5}), plain({4, 6})), t1), ""},
            {"transpose_in0 as a float",
             with(ops(plain({3, 4}), plain({3, 6}), plain({4, 6})),
                  [](OpConfigBuilder &b) { b.scalarF32("transpose_in0", 1.0f); }),
             "Param[0] has incorrect Datatype 0x232.\n"},
            {"a parameter named alpha",
             with(ops(plain({4, 5}), plain({5, 6}), plain({4, 6})),
                  [](OpConfigBuilder &b) { b.scalarBool("alpha", true); }),
             "Found incorrect number of found Parameters. Found 0 expected 1.\n"},
            {"a NULL-typed bias", with(ops(plain({4, 5}), plain({5, 6}), plain({4, 6}), nullThird), none), ""},
            {"a bias [6]", with(ops(plain({4, 5}), plain({5, 6}), plain({4, 6}), plain({6})), none), ""},
            {"a bias [7]", with(ops(plain({4, 5}), plain({5, 6}), plain({4, 6}), plain({7})), none),
             "Incorrect input[2] dimension at idx 0. Expected 6 but got 7"},
            {"inner dimensions 5 and 6", with(ops(plain({4, 5}), plain({6, 7}), plain({4, 7})), none),
             "Inner dimension does not match between in[0] and in[1]. 5 != 6.\n"},
            {"outer dimension", with(ops(plain({4, 5}), plain({5, 6}), plain({3, 6})), none),
             "Out[0] outer dimension not as expected. 3 != 4.\n"},
            {"inner output dimension", with(ops(plain({4, 5}), plain({5, 6}), plain({4, 7})), none),
             "Out[0] inner dimension not as expected. 7 != 6.\n"},
            {"output batch", with(ops(plain({2, 3, 4, 5}), plain({5, 6}), plain({3, 3, 4, 6})), none),
             "Output batch dimension at index 0 do not match the expected batch dimensions 2."},
            {"an output of rank 3 for rank-2 inputs", with(ops(plain({4, 5}), plain({5, 6}), plain({1, 4, 6})), none),
             "Out[0] rank does not match the rank of the largest input. 3 != 2."},
            {"a dynamic M under a version-1 output", with(ops(dyn({4, 5}, {1, 0}), plain({5, 6}), plain({4, 6})), none),
             "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n"},
            {"a dynamic K is not compared", with(ops(dyn({4, 5}, {0, 1}), plain({7, 6}), plain({4, 6})), none), ""},
            {"an input of rank 1", with(ops(plain({5}), plain({5, 6}), plain({4, 6})), none),
             "Input[0] has incorrect Rank 1.\n"},
        });
}

// An output of another rank than the larger input's is refused before any of its dimensions is read: here its
// array holds one dimension where the rank announces three (a read past it is caught by the address sanitizer).
TEST(MatrixCoreValidators, MatMulReadsNoDimensionOfAnOutputOfTheWrongRank) {
    CoreValidationRun run;
    OpConfigBuilder b("MatMul");
    b.input(F32, {4, 5});
    b.input(F32, {5, 6});
    // Two rank-2 inputs need an output of rank 2, so rank 3 is already wrong before the array is
    // replaced.
    b.output(F32, {4, 6, 1});
    // Has to outlive the call below, because the tensor only points at this storage and doesn't
    // own it.
    std::vector<uint32_t> one{4};
    // Replaces the array but leaves the rank at 3, so dimensions 1 and 2 lie past the end of the
    // vector. This must come after b.output(), which creates the tensor.
    b.outputAt(0).v1.dimensions = one.data();
    // Calls the MatMul validator directly and not through the core entry, so nothing else has to
    // handle the shortened array first.
    EXPECT_EQ(run.call(nyra::corevalidation::coreValidateMatMul, b), kFail);
    // Just one line is expected: the general "Op specific validation failed." seen in the other
    // tests doesn't come with a direct call.
    EXPECT_EQ(run.lines(1),
              std::vector<std::string>{"Out[0] rank does not match the rank of the largest input. 3 != 2."});
}

// A complete configuration, operands and both parameters, so it can be a table's Build without
// with(). Without padding each axis gives (4 - 1) * 2 + 3 = 9, the size a transposed convolution
// produces.
Build tc2d(Dims out, Dims pad = {0, 0, 0, 0}) {
    return [=](OpConfigBuilder &b) {
        b.input(F32, {1, 4, 4, 8});
        b.input(F32, {3, 3, 8, 16});
        b.output(F32, out);
        b.tensorU32("stride", {2, 2});
        b.tensorU32("pad_amount", pad, {2, 2});
    };
}

TEST(TransposedConvolutionCoreValidators, TransposeConv2d) {
    // Adds parameters after the stride and padding of tc2d, so an extra one is the third in the
    // list.
    const auto extra = [](Build first, Build more) { return then(first, more); };
    // Without padding 9 is a minimum: 10 is accepted and 8 refused. With padding 1 and 1 the
    // height must be exactly 9 - 2 = 7. Both a bad group and a bad output padding are reported as
    // Param[2], so the index alone doesn't tell them apart. With group 2 each group may give 16 /
    // 2 = 8 outputs, so a filter of 16 is refused.
    runCases(
        "TransposeConv2d",
        {
            {"[1,9,9,16] from stride 2", tc2d({1, 9, 9, 16}), ""},
            {"a larger height without padding", tc2d({1, 10, 9, 16}), ""},
            {"a smaller height", tc2d({1, 8, 9, 16}), "Incorrect output dimension at index 1. Expected 9 but got 8.\n"},
            {"padding 1 and 1: height 7", tc2d({1, 7, 9, 16}, {1, 1, 0, 0}), ""},
            {"padding 1 and 1: height 8 refused", tc2d({1, 8, 9, 16}, {1, 1, 0, 0}),
             "Incorrect output dimension at index 1. Expected 7 but got 8.\n"},
            {"output padding 1",
             extra(tc2d({1, 9, 9, 16}, {1, 0, 0, 0}),
                   [](OpConfigBuilder &b) {
                       // The output padding gives back the row that the padding takes away: 9 - 1
                       // + 1 = 9.
                       b.tensorU32("output_padding", {1, 0});
                   }),
             ""},
            {"an output padding equal to its stride",
             extra(tc2d({1, 9, 9, 16}),
                   [](OpConfigBuilder &b) {
                       // The output padding must stay below the stride of its axis. 2 with stride
                       // 2 is the first refused value, and it stands in the second entry to show
                       // that the width is tested as well.
                       b.tensorU32("output_padding", {0, 2});
                   }),
             "Param[2] has incorrect Value 2.\n"},
            {"output padding of three",
             extra(tc2d({1, 9, 9, 16}),
                   [](OpConfigBuilder &b) {
                       b.tensorU32("output_padding", {0, 0, 0});
                   }),
             "Output padding expected dimension 2 but was 3.\n"},
            {"group 0", extra(tc2d({1, 9, 9, 16}), [](OpConfigBuilder &b) { b.scalarU32("group", 0); }),
             "Param[2] has incorrect Value 0.\n"},
            {"group 2 with 16 filter outputs",
             extra(tc2d({1, 9, 9, 16}), [](OpConfigBuilder &b) { b.scalarU32("group", 2); }),
             "Filters in[1] dimension 16 at index 2 not equal to channel_in 16 / groups 2.\n"},
            {"group 2 with 7 channels",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 4, 4, 7});
                 // The filter's 8 outputs equal 16 / 2, and its 7 input channels match the data,
                 // so the only rule broken is 7 % 2.
                 b.input(F32, {3, 3, 7, 8});
                 b.output(F32, {1, 9, 9, 16});
                 b.tensorU32("stride", {2, 2});
                 b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
                 b.scalarU32("group", 2);
             },
             "Channel in 7 is not divisible by groups 2.\n"},
            {"a third parameter of another name",
             extra(tc2d({1, 9, 9, 16}), [](OpConfigBuilder &b) { b.scalarU32("alpha", 1); }),
             "Found incorrect number of found Parameters. Found 2 expected 3.\n"},
            {"pad 2x3",
             [](OpConfigBuilder &b) {
                 // Written out because tc2d fixes the padding's shape at 2x2.
                 b.input(F32, {1, 4, 4, 8});
                 b.input(F32, {3, 3, 8, 16});
                 b.output(F32, {1, 9, 9, 16});
                 b.tensorU32("stride", {2, 2});
                 b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {2, 3});
             },
             "Incorrect Pad Amount dimension at index 1. Expected 2 but got 3.\n"},
            {"channels in",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 4, 4, 8});
                 // Takes 4 channels where the data has 8. No parameter is added, and the line is
                 // still the one on channels, so this comparison comes before the mandatory stride
                 // is missed.
                 b.input(F32, {3, 3, 4, 16});
                 b.output(F32, {1, 9, 9, 16});
             },
             "Channel in is different between in[0] and in[1]. 8 != 4.\n"},
            {"pads that take the whole size",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 1, 1, 8});
                 b.input(F32, {1, 1, 8, 16});
                 b.output(F32, {1, 1, 1, 16});
                 b.tensorU32("stride", {1, 1});
                 // The size before padding is (1 - 1) * 1 + 1 = 1, and a padding of 1 leaves 0,
                 // which is refused although the stated output is 1.
                 b.tensorU32("pad_amount", {1, 0, 0, 0}, {2, 2});
             },
             "Pad size at output index 1 exceeds padded output dimension.\n"},
        });
}

// The rules of the 2-D form on a single axis, with the stride and the output padding as scalars.
TEST(TransposedConvolutionCoreValidators, TransposeConv1d) {
    // Gathers a whole configuration in one call. An empty biasDims means no bias and a null more
    // means no further parameters, so a row that needs a bias has to state the arguments before it
    // as well.
    const auto conv = [](Dims in, Dims w, Dims out, uint32_t stride, Dims pad, Build more = nullptr,
                         Nyra_DataType_t outType = F32, Dims biasDims = {}) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, in);
            b.input(F32, w);
            if (!biasDims.empty()) b.input(F32, biasDims);
            b.output(outType, out);
            b.scalarU32("stride", stride);
            b.tensorU32("pad_amount", pad);
            // Most rows pass a Build here but some leave it null, and calling a null one would
            // throw.
            if (more) more(b);
        };
    };
    // The width is (5 - 1) * 2 + 3 - 2 = 9 before the output padding and 10 with it. Rows stating
    // a width of 10 need it.
    const Build outPad1 = [](OpConfigBuilder &b) { b.scalarU32("output_padding", 1); };
    // With padding present the width has to match exactly, so 9 for 10 is refused. In the group
    // row, 2 groups of 3 filter outputs make the 6 output channels. The pads row has a size of (1
    // - 1) * 1 + 1 = 1, from which the padding of 1 leaves nothing.
    runCases("TransposeConv1d",
             {
                 {"width 10 with output padding 1", conv({1, 5, 4}, {3, 4, 6}, {1, 10, 6}, 2, {1, 1}, outPad1), ""},
                 {"width 9 for 10", conv({1, 5, 4}, {3, 4, 6}, {1, 9, 6}, 2, {1, 1}, outPad1),
                  "Incorrect output[0] dimension at index 1. Expected 10 but got 9.\n"},
                 {"an output padding equal to its stride",
                  conv({1, 5, 4}, {3, 4, 6}, {1, 10, 6}, 2, {1, 1},
                       [](OpConfigBuilder &b) { b.scalarU32("output_padding", 2); }),
                  "Param[2] has incorrect Value 2.\n"},
                 {"a bias of one element for 6 channels",
                  conv({1, 5, 4}, {3, 4, 6}, {1, 10, 6}, 2, {1, 1}, outPad1, F32, {1}),
                  "in[2] dimension 1 at index 0 is not equal to channel_out 6"},
                 {"a bias per channel", conv({1, 5, 4}, {3, 4, 6}, {1, 10, 6}, 2, {1, 1}, outPad1, F32, {6}), ""},
                 {"channels in", conv({1, 5, 4}, {3, 3, 6}, {1, 10, 6}, 2, {1, 1}, outPad1),
                  "Channel_in is different between in[0] and in[1]. 4 != 3.\n"},
                 {"the output's data type is compared first",
                  conv({1, 5, 4}, {3, 4, 6}, {1, 10, 6}, 2, {1, 1}, outPad1, F16),
                  "Tensor 3 and 1 have mismatching datatypes. 0x216 != 0x232.\n"},
                 {"pads that take the whole size", conv({1, 1, 4}, {1, 4, 6}, {1, 1, 6}, 1, {1, 0}),
                  "Pad size at output index 1 exceeds padded output dimension.\n"},
                 {"group 2 over 6 outputs",
                  conv({1, 5, 4}, {3, 4, 3}, {1, 10, 6}, 2, {1, 1},
                       then(outPad1, [](OpConfigBuilder &b) { b.scalarU32("group", 2); })),
                  ""},
                 {"stride 0", conv({1, 5, 4}, {3, 4, 6}, {1, 10, 6}, 0, {1, 1}), "Param[0] has incorrect Value 0.\n"},
             });
}

TEST(TransposedConvolutionCoreValidators, TransposeConv3d) {
    // The input and filter come last with defaults, since only the channel and group rows change
    // them. The base size is (4 - 1) * 2 + 3 = 9 on each axis.
    const auto conv = [](Dims out, Build more = nullptr, Dims biasDims = {}, Dims in = {1, 4, 4, 4, 8},
                         Dims w = {3, 3, 3, 8, 16}) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, in);
            b.input(F32, w);
            if (!biasDims.empty()) b.input(F32, biasDims);
            b.output(F32, out);
            b.tensorU32("stride", {2, 2, 2});
            // Three axes by before and after. The shape is fixed here, so the row on a 3x3 padding
            // builds its configuration by hand.
            b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {3, 2});
            if (more) more(b);
        };
    };
    // Dilation 2 makes the filter span 5, so each axis grows from 9 to (4 - 1) * 2 + 5 = 11.
    const Build dilation2 = [](OpConfigBuilder &b) { b.tensorU32("dilation", {2, 2, 2}); };
    const auto grouped = [](uint32_t g) { return [g](OpConfigBuilder &b) { b.scalarU32("group", g); }; };
    // A depth of 12 for 11 is refused even without padding, where TransposeConv2d accepts a larger
    // height. The two overflow rows trace as 2 * (2^31 + 1) = 2^32 + 2, which is 2 in 32 bits, and
    // 3 * 2^31, which is 2^31 in 32 bits and leaves a remainder of 2 when divided by 3.
    runCases("TransposeConv3d",
             {
                 {"dilation 2: 11 on every axis", conv({1, 11, 11, 11, 16}, dilation2), ""},
                 {"dilation 2: a larger depth refused", conv({1, 12, 11, 11, 16}, dilation2),
                  "Incorrect output dimension at index 1. Expected 11 but got 12.\n"},
                 {"a one-element bias", conv({1, 9, 9, 9, 16}, nullptr, {1}), ""},
                 {"a bias per channel", conv({1, 9, 9, 9, 16}, nullptr, {16}), ""},
                 {"a NULL-typed bias is skipped",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {1, 4, 4, 4, 8});
                      b.input(F32, {3, 3, 3, 8, 16});
                      // Written out because conv describes a bias by its dimensions and so can't
                      // express a NULL-typed one. It goes between the filter and the output, where
                      // a real bias would be.
                      b.input(b.nullTensor());
                      b.output(F32, {1, 9, 9, 9, 16});
                      b.tensorU32("stride", {2, 2, 2});
                      b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {3, 2});
                  },
                  ""},
                 {"a bias of 2", conv({1, 9, 9, 9, 16}, nullptr, {2}),
                  "in[2] dimension 2 at index 0 is not equal to channel_out 16 or 1"},
                 {"pad 3x3",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {1, 4, 4, 4, 8});
                      b.input(F32, {3, 3, 3, 8, 16});
                      b.output(F32, {1, 9, 9, 9, 16});
                      b.tensorU32("stride", {2, 2, 2});
                      // Nine values fill the 3x3 shape, so the refusal comes from the shape and
                      // not from a short buffer.
                      b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 3});
                  },
                  "Incorrect Pad Amount dimension at index 0. Expected 2 but got 3.\n"},
                 {"group 2 doubles the filter's outputs", conv({1, 9, 9, 9, 32}, grouped(2)), ""},
                 {"output padding equal to the stride",
                  conv({1, 9, 9, 9, 16},
                       [](OpConfigBuilder &b) {
                           // Only the middle axis reaches its stride of 2, so the test has to look
                           // beyond the first entry.
                           b.tensorU32("output_padding", {0, 2, 0});
                       }),
                  "Param[2] has incorrect Value 2.\n"},
                 // Output channels of group x filter outputs past 32 bits: refused by the group rule the truncated
                 // count breaks.
                 {"2 x 2^31+1 output channels",
                  conv({1, 9, 9, 9, 2}, grouped(2), {}, {1, 4, 4, 4, 8}, {3, 3, 3, 8, 0x80000001u}),
                  "Filters in[1] dimension 2147483649 at index 3 not equal to channel_out 2 / groups 2.\n"},
                 {"3 x 2^31 output channels",
                  conv({1, 9, 9, 9, 2}, grouped(3), {}, {1, 4, 4, 4, 9}, {3, 3, 3, 9, 0x80000000u}),
                  "Channel out 2147483648 is not divisible by groups 3.\n"},
                 {"channels in", conv({1, 9, 9, 9, 16}, nullptr, {}, {1, 4, 4, 4, 8}, {3, 3, 3, 7, 16}),
                  "Channel in is different between in[0] and in[1]. 8 != 7.\n"},
             });
}

} // namespace
