// The matrix-unit convolution operators through the operator tester: which kernel each class reaches on
// the compiled path (one image) and through the worker (two), the two readings of the flag word, the
// dynamic-shape forms, the compile step's parameter block, and what a refusing kernel leaves behind.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "conv_case.h"
#include "conv_choice_rows.h"
#include "conv_recording.h"
#include "kxn/executable.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_model.h"
#include "ops/conv/conv_exec.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using convtest::ConvCase;
using convtest::K;
using convtest::RecordingKernels;
using Names = std::vector<std::string>;

// The case that reproduces a choice row: the class, the flag word (with bit 1 for a negative kernel flag
// word, and a sparsity code that keeps the word exact as a float), the filter and the top-pad phase.
ConvCase case_of(const convtest::ChoiceRow &r, unsigned batch) {
    ConvCase c;
    c.kind = r.kind;
    c.sixteen = r.sixteen;
    c.batch = batch;
    c.fh = r.fh;
    c.fw = r.fw;
    c.h = c.w = 12;
    c.flags = r.flags | (static_cast<std::int32_t>(r.word12) < 0 ? 2u : 0u) | (r.sparse ? 0x01000000u : 0u);
    c.top_pad = (8 - r.top_pad_phase) % 8;
    return c;
}

void expect_rows_through_operator(const std::vector<convtest::ChoiceRow> &rows) {
    for (const convtest::ChoiceRow &r : rows) {
        // Without a flag tensor the word is 0: such a class never sees sparse weights.
        if (r.sparse && !kxn::conv::has_flag_input(r.kind)) continue;
        for (unsigned batch : {1u, 2u}) {
            SCOPED_TRACE(convtest::describe(r) + " batch " + std::to_string(batch));
            RecordingKernels k;
            ASSERT_TRUE(convtest::conv_tester(case_of(r, batch)).run());
            EXPECT_EQ(k.names(), Names(batch, r.expected));
        }
    }
}

TEST(ConvOpChoice, Stride1EightBitRowsReachTheirKernels) {
    expect_rows_through_operator(convtest::kStride1Bit8);
}
TEST(ConvOpChoice, Stride1SixteenBitRowsReachTheirKernels) {
    expect_rows_through_operator(convtest::kStride1Bit16);
}
TEST(ConvOpChoice, Stride2RowsReachTheirKernels) {
    expect_rows_through_operator(convtest::kStride2);
}

// Compile reads the flag tensor's first word as it is stored; the execute entries read it as a float
// truncated. A float 16.0 is the 4-bit weight bit at execute and the sparse word 0x41800000 at compile; a
// NaN is all ones at execute and its bit pattern 0x7FC00000, also sparse, at compile.
TEST(ConvOpFlagWord, CompileReadsTheRawWordExecuteTheFloat) {
    struct Row {
        float value;
        unsigned batch;
        const char *kernel;
    };
    const Row rows[] = {
        {16.0f, 1, "teml_v73_convbbb_stride1_sparsity"},
        {16.0f, 2, "teml_v73_convbnb_stride1"},
        {std::numeric_limits<float>::quiet_NaN(), 1, "teml_v73_convbbb_stride1_sparsity"},
        {std::numeric_limits<float>::quiet_NaN(), 2, "teml_v73_convbnb_stride1_sparsity"},
        {2.75f, 2, "teml_v73_convbbb_stride1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.value) + " batch " + std::to_string(r.batch));
        ConvCase c;
        c.float_flag = r.value;
        c.batch = r.batch;
        RecordingKernels k;
        ASSERT_TRUE(convtest::conv_tester(c).run());
        EXPECT_EQ(k.names(), Names(r.batch, r.kernel));
    }
}

// A flag tensor of 8-bit elements holds no 32-bit word to read raw: compile keeps the execute entry,
// which reads the element's real value (16: the 4-bit weights' kernel) on the single image too.
TEST(ConvOpFlagWord, NarrowFlagTensorRunsThroughTheExecuteEntry) {
    ConvCase c;
    c.byte_flag = 16;
    RecordingKernels k;
    EXPECT_TRUE(convtest::conv_tester(c)
                    .check_graph([](Graph &g, const Op &op) -> ::testing::AssertionResult {
                        const kxn::Executable::ExecType e = op.compile(g);
                        if (e.data != &op) return ::testing::AssertionFailure() << "compiled to a thunk";
                        return ::testing::AssertionSuccess();
                    })
                    .run());
    EXPECT_EQ(k.names(), Names{"teml_v73_convbnb_stride1"});
}

TEST(ConvOpFlagWord, FloatTruncation) {
    using kxn::conv::flag_word_from_float;
    EXPECT_EQ(flag_word_from_float(16.0f), 16u);
    EXPECT_EQ(flag_word_from_float(16.9f), 16u);
    EXPECT_EQ(flag_word_from_float(0.5f), 0u);
    EXPECT_EQ(flag_word_from_float(-3.0f), 0u);
    EXPECT_EQ(flag_word_from_float(std::numeric_limits<float>::quiet_NaN()), 0xFFFFFFFFu);
    EXPECT_EQ(flag_word_from_float(5e9f), 0xFFFFFFFFu);
    EXPECT_EQ(flag_word_from_float(4294967040.0f), 4294967040u);
}

// The dynamic-shape forms: an empty output calls nothing, a narrower one runs, a stride-2 filter other
// than 3x3 fails with its message, and the low-precision forms are not executable.
TEST(ConvOpDynamic, RunDecisionFollowsTheOutputState) {
    {
        SCOPED_TRACE("3x3 over two rows: empty output");
        ConvCase c;
        c.dynamic = true;
        c.h = 6;
        c.w = 6;
        c.in_valid = {1, 2, 6, 32};
        RecordingKernels k;
        ASSERT_TRUE(convtest::conv_tester(c, std::nullopt, std::vector<std::uint32_t>{1, 0, 4, 32}).run());
        EXPECT_TRUE(k.names().empty());
    }
    {
        SCOPED_TRACE("narrower in width only: partial output, computed");
        ConvCase c;
        c.dynamic = true;
        c.h = 6;
        c.w = 6;
        c.in_valid = {1, 6, 5, 32};
        const fx::TensorArg want = convtest::conv_filled(c, {1, 4, 4, 32}, convtest::kBiasCode, 4 * 3 * 32);
        {
            RecordingKernels k;
            ASSERT_TRUE(convtest::conv_tester(c, std::nullopt, std::vector<std::uint32_t>{1, 4, 3, 32}).run());
            EXPECT_EQ(k.names(), Names{"teml_v73_convbbb_stride1"});
        }
        // The kernel computes the narrower output.
        EXPECT_TRUE(convtest::conv_tester(c, want, std::vector<std::uint32_t>{1, 4, 3, 32}).run());
    }
    {
        SCOPED_TRACE("stride 2, 5x5 filter");
        ConvCase c;
        c.kind = K::stride2_v73;
        c.dynamic = true;
        c.fh = c.fw = 5;
        support::LogCapture log(1);
        EXPECT_TRUE(convtest::conv_tester(c).expect_status(103).run());
        EXPECT_TRUE(log.contains("conv_opt:3219::ERROR:currently, only 3x3 kernel is supported.\n")) << log.all();
    }
}

// Operands that do not fit: an output of more images than the input holds would walk the input's block
// table past its end (7, nothing written); dynamic dims beyond the output's allocation fail with 103.
TEST(ConvOpOperands, GeometryThatDoesNotFitIsRefused) {
    {
        SCOPED_TRACE("two output images over one input image");
        ConvCase c;
        c.batch = 2;
        c.in_batch = 1;
        RecordingKernels k;
        EXPECT_TRUE(convtest::conv_tester(c).expect_status(7).run());
        EXPECT_TRUE(k.names().empty());
    }
    {
        SCOPED_TRACE("dynamic output beyond its max dims");
        ConvCase c;
        c.dynamic = true;
        c.h = c.w = 6;
        c.out_max = {1, 3, 4, 32}; // the input gives 4 x 4
        RecordingKernels k;
        EXPECT_TRUE(convtest::conv_tester(c).expect_status(103).run());
        EXPECT_TRUE(k.names().empty());
    }
}

TEST(ConvOpDynamic, LowPrecisionFormsAreNotExecutable) {
    for (bool dynamic : {false, true}) {
        for (unsigned batch : {1u, 2u}) {
            SCOPED_TRACE(std::string(dynamic ? "dynamic" : "static") + " batch " + std::to_string(batch));
            ConvCase c;
            c.kind = K::quant_lp;
            c.sixteen = true;
            c.fh = c.fw = 1;
            c.dynamic = dynamic;
            c.batch = batch;
            RecordingKernels k;
            support::LogCapture log(1);
            EXPECT_TRUE(convtest::conv_tester(c).expect_status(7).executions(3).run());
            EXPECT_TRUE(k.names().empty());
            // One refusal line for the operator, however often it runs.
            unsigned lines = 0;
            for (const std::string &l : log.lines())
                lines += l.find("low-precision 1x1 convolution is not computed") != std::string::npos ? 1u : 0u;
            EXPECT_EQ(lines, 1u) << log.all();
        }
    }
}

// The compile step: a single image fills the block once and runs a thunk; two images keep the ordinary
// execute entry and a zero block. quant_is_updateable clears the edge bits of stride-1 classes only.
TEST(ConvOpCompile, TwoImagesKeepTheExecuteEntryAndAZeroBlock) {
    ConvCase c;
    c.batch = 2;
    EXPECT_TRUE(convtest::conv_tester(c)
                    .check_graph([](Graph &g, const Op &op) -> ::testing::AssertionResult {
                        const kxn::conv_params *p = kxn::conv::conv_parameter_block(op);
                        if (p == nullptr) return ::testing::AssertionFailure() << "not a compiling convolution";
                        const kxn::Executable::ExecType e = op.compile(g);
                        if (e.data != &op || e.func != kxn::Executable::execute_address(&op))
                            return ::testing::AssertionFailure() << "compiled to a thunk";
                        bool zero = p->weights_addr == 0 && p->in.in_blocks == nullptr &&
                                    p->out.out_blocks == nullptr && p->teml.host.tag == 0 && p->extra_addr == 0;
                        for (std::uint32_t w : p->teml.w)
                            zero = zero && w == 0;
                        if (!zero) return ::testing::AssertionFailure() << "the block was filled";
                        return ::testing::AssertionSuccess();
                    })
                    .run());
}

// status: the execution's (a case whose kernel refuses fails, its block filled all the same).
std::uint32_t compiled_word12(const ConvCase &c, bool updateable, bool *thunk, int status = 0) {
    std::uint32_t word = 0xDEADu;
    fx::OpTester t = convtest::conv_tester(c);
    if (updateable) t.option("quant_is_updateable", "1");
    t.expect_status(status).compare_on_failure(status != 0);
    EXPECT_TRUE(t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
                     const kxn::conv_params *p = kxn::conv::conv_parameter_block(op);
                     if (p == nullptr) return ::testing::AssertionFailure() << "not a compiling convolution";
                     const kxn::Executable::ExecType e = op.compile(g);
                     *thunk = e.data == p;
                     word = p->teml.w[kxn::teml_flags];
                     return ::testing::AssertionSuccess();
                 }).run());
    return word;
}

TEST(ConvOpCompile, QuantIsUpdateableClearsTheEdgeBitsOfStride1Only) {
    // Left padding 3 puts the first column five cells before its block's end: with zero point 0 the
    // setup computes edge bits 0-1.
    ConvCase s1;
    s1.left_pad = 3;
    bool thunk = false;
    const std::uint32_t plain = compiled_word12(s1, false, &thunk);
    EXPECT_TRUE(thunk);
    EXPECT_NE(plain & 3u, 0u);
    const std::uint32_t updateable = compiled_word12(s1, true, &thunk);
    EXPECT_EQ(updateable, plain & ~3u);

    // Its input of one phase group is no space-to-depth image: the kernel refuses.
    ConvCase s2;
    s2.kind = K::stride2_v73;
    constexpr int kRefused = kxn::conv::kNotExecutable;
    EXPECT_EQ(compiled_word12(s2, true, &thunk, kRefused), compiled_word12(s2, false, &thunk, kRefused));
}

// Sparse weights: the depth the fillers see is din * 128 / (q + 17), each written weight range w becomes
// q | (((w + 1) >> 3) * (1 + (q + 1) / 16) & ~127) - 128, and the weight address gets bit 4.
TEST(ConvOpSetup, SparseWeightsTransformDepthAndRanges) {
    struct Row {
        unsigned f;          // square filter
        std::uint32_t range; // word 6 after the transform
        std::uint32_t group; // low 5 bits of word 3: the last depth byte read
    };
    // 4 x 4 taps of 1024 bytes (depth 384: full groups) give range 16383, transformed to 10176. A 1x1 filter
    // shows the depth rule: 384 channels end on a full group (31), where 243 would end in group 4 (19).
    const Row rows[] = {{4, 10176u, 0x1Fu}, {1, 576u, 0x1Fu}};
    for (const Row &r : rows) {
        SCOPED_TRACE("filter " + std::to_string(r.f));
        ConvCase c;
        c.flags = 0x40000000u; // q = 64
        c.din = 243;
        c.fh = c.fw = r.f;
        support::LogCapture log(4);
        // The sparse forms are not computed: the execution fails, the block filled all the same.
        EXPECT_TRUE(convtest::conv_tester(c)
                        .expect_status(kxn::conv::kNotExecutable)
                        .compare_on_failure()
                        .check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
                            const kxn::conv_params *p = kxn::conv::conv_parameter_block(op);
                            if (p == nullptr) return ::testing::AssertionFailure() << "not a compiling convolution";
                            const std::uint32_t range = p->teml.w[kxn::teml_weight_range];
                            const std::uint32_t group = p->teml.w[kxn::teml_win_range] & 0x1Fu;
                            if (range != r.range || group != r.group || (p->weights_addr & 0x10u) == 0)
                                return ::testing::AssertionFailure()
                                       << "range " << range << ", group bits " << group << ", address bit 4 "
                                       << ((p->weights_addr >> 4) & 1u);
                            return ::testing::AssertionSuccess();
                        })
                        .run());
        EXPECT_TRUE(log.contains("conv_opt:1307:Convolution with sparsity compressed weights\n")) << log.all();
    }
}

// Refusing kernels write nothing and log one line for the operator, and the node fails: a refusal never
// passes for a computed output. The same operands with a computing kernel fill the output with the bias
// code.
TEST(ConvOpRefusal, OutputLeftAsItWas) {
    struct Row {
        const char *what;
        ConvCase c;
    };
    auto with = [](auto f) {
        ConvCase c;
        f(c);
        return c;
    };
    const Row rows[] = {
        {"sparse weights", with([](ConvCase &c) { c.flags = 0x01000000u; })},
        {"a NaN flag word (sparse under both readings)",
         with([](ConvCase &c) { c.float_flag = std::numeric_limits<float>::quiet_NaN(); })},
        {"4-bit weights (computed later)", with([](ConvCase &c) { c.flags = 0x10u; })},
        {"16-bit activations, 1x1 over 64-word blocks (its pairs need 128)", with([](ConvCase &c) {
             c.sixteen = true;
             c.fh = c.fw = 1;
         })},
        {"the other generation's 1x1", with([](ConvCase &c) {
             c.sixteen = true;
             c.fh = c.fw = 1;
             c.flags = 0x30u;
         })},
        {"stride 2 over an input of one phase group (no space-to-depth image)",
         with([](ConvCase &c) { c.kind = K::stride2_v73; })},
        {"no conversion pass", with([](ConvCase &c) {
             c.controls = {0, 0};
         })},
        {"controls shorter than their passes", with([](ConvCase &c) { c.controls = {1}; })},
        {"group mode without channelwise over two input blocks", with([](ConvCase &c) {
             c.din = 64;
             c.flags = 4u << 8;
         })},
        {"bias shorter than its stream", with([](ConvCase &c) {
             c.dout = 64;
             c.bias_groups = 1;
         })},
    };
    for (const Row &r : rows) {
        for (unsigned batch : {1u, 2u}) {
            SCOPED_TRACE(std::string(r.what) + " batch " + std::to_string(batch));
            ConvCase c = r.c;
            c.batch = batch;
            support::LogCapture log(2);
            EXPECT_TRUE(convtest::conv_tester(c, convtest::conv_untouched(c, convtest::conv_out_dims(c)))
                            .expect_status(kxn::conv::kNotExecutable)
                            .compare_on_failure()
                            .run());
            unsigned refusals = 0;
            for (const std::string &l : log.lines())
                refusals += l.find("refused") != std::string::npos ? 1u : 0u;
            EXPECT_EQ(refusals, 1u) << log.all();
        }
    }
}

// The compiled block spoiled after compile, as a setup whose words disagree with its record would leave it:
// the thunk's kernel refuses and the execution fails, with the output as it was.
TEST(ConvOpRefusal, ASpoiledParameterBlockFailsTheExecution) {
    struct Row {
        const char *what;
        const char *why; // the refusal's reason
        void (*spoil)(kxn::conv_params &);
    };
    const Row rows[] = {
        {"an unsealed block", "no host record", [](kxn::conv_params &p) { p.teml.host.tag = 0; }},
        {"a record that disagrees with the descriptors", "the descriptors disagree with the host record",
         [](kxn::conv_params &p) { ++p.teml.host.out_width; }},
    };
    for (const Row &r : rows)
        for (unsigned f : {1u, 3u}) {
            SCOPED_TRACE(std::string(r.what) + ", " + std::to_string(f) + "x" + std::to_string(f));
            ConvCase c;
            c.fh = c.fw = f;
            support::LogCapture log(2);
            EXPECT_TRUE(convtest::conv_tester(c, convtest::conv_untouched(c, convtest::conv_out_dims(c)))
                            .before_execution([&](Graph &g) {
                                const Op *op = fx::tested_op(g);
                                ASSERT_NE(op, nullptr);
                                const kxn::conv_params *p = kxn::conv::conv_parameter_block(*op);
                                ASSERT_NE(p, nullptr);
                                ASSERT_EQ(p->teml.host.tag, kxn::teml_host_tag) << "compile filled no block";
                                r.spoil(*const_cast<kxn::conv_params *>(p));
                            })
                            .expect_status(kxn::conv::kNotExecutable)
                            .compare_on_failure()
                            .run());
            EXPECT_NE(log.all().find(std::string(" refused: ") + r.why), std::string::npos) << log.all();
        }
}

TEST(ConvOpRefusal, TheSameOperandsComputeWithTheirKernel) {
    for (unsigned batch : {1u, 2u}) {
        ConvCase c;
        c.batch = batch;
        EXPECT_TRUE(convtest::conv_tester(c, convtest::conv_computed(c, convtest::conv_out_dims(c))).run());
    }
}

// Weights stored as a prepared graph holds them: the input depth rounded up to the next multiple of 32
// (the channels from the input's depth on zero) and whole 32-channel output groups, over an input of any
// depth and an output of 33 channels. Each 8-bit stride-1 class gives the codes of the exact convolution, on
// the compiled path (one image) and through the worker (two).
struct DepthCase {
    K kind;
    const char *weights;
    unsigned din, f, batch;
};

fx::OpTester depth_tester(const DepthCase &c, std::uint32_t seed) {
    constexpr unsigned kOutH = 6, kOutW = 11, kDout = 33, kStoredOut = 64;
    const unsigned stored_in = (c.din + 31) / 32 * 32, h = kOutH + c.f - 1, w = kOutW + c.f - 1;
    std::mt19937 g(seed);
    fx::conv::Filter meant(c.f, c.f, c.din, kDout);
    for (auto &v : meant.v)
        v = static_cast<std::int8_t>(static_cast<int>(g() % 256) - 128);
    // The prepared weights hold the filter's columns mirrored. Output channels past the output's depth hold
    // weights too: they must not reach it.
    std::vector<std::int8_t> stored(std::size_t{c.f} * c.f * stored_in * kStoredOut, 0);
    for (unsigned r = 0; r < c.f; ++r)
        for (unsigned cc = 0; cc < c.f; ++cc)
            for (unsigned i = 0; i < c.din; ++i)
                for (unsigned o = 0; o < kStoredOut; ++o)
                    stored[((std::size_t{r} * c.f + cc) * stored_in + i) * kStoredOut + o] =
                        o < kDout ? meant.at(r, c.f - 1 - cc, i, o) : static_cast<std::int8_t>(g());
    const fx::conv::Requant q = fx::conv::spread_requant(g, c.f * c.f * c.din, kDout);
    std::vector<std::uint8_t> x, want;
    for (unsigned b = 0; b < c.batch; ++b) {
        fx::conv::Image im(h, w, c.din);
        for (auto &v : im.v)
            v = static_cast<std::uint8_t>(g());
        const fx::conv::Image o = fx::conv::model_conv(im, meant, q, kOutH, kOutW);
        x.insert(x.end(), im.v.begin(), im.v.end());
        want.insert(want.end(), o.v.begin(), o.v.end());
    }
    const bool v73 = c.kind == K::quant_v73;
    fx::OpTester t(std::string("ConvLayer_s1.opt@CB*2.") + c.weights + ".Fi.t" + (v73 ? ".fi" : ""));
    t.param(fx::TensorArg("CB", {c.batch, h, w, c.din}).quant(1.0f, 0).data(x));
    t.param(fx::TensorArg(c.weights, {c.f, c.f, stored_in, kStoredOut}).quant(1.0f, 0).data(stored));
    const std::vector<std::int32_t> words = fx::conv::bias_scale_blocks(q.scale, q.bias);
    t.param(fx::TensorArg("Fi", {1, (kDout + 31) / 32, 1, 64}).data(words));
    t.param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}));
    if (v73) t.param(fx::TensorArg("fi", {1, 1, 1, 2}).data(fx::conv::controls({0})));
    t.output(fx::TensorArg("CB", {c.batch, kOutH, kOutW, kDout}).quant(1.0f, 0).data(want));
    return t;
}

TEST(ConvOpDepth, WeightsDeeperThanTheInputGiveTheModelsCodes) {
    const std::pair<K, const char *> classes[] = {{K::quant_v73, "Xwb"}, {K::quant, "Xsb"}, {K::quant_v73, "Xpb"}};
    std::uint32_t seed = 4400;
    for (const auto &[kind, weights] : classes)
        for (unsigned din : {1u, 3u, 20u, 28u, 33u, 40u, 63u})
            for (unsigned f : {1u, 3u})
                for (unsigned batch : {1u, 2u}) {
                    const DepthCase c{kind, weights, din, f, batch};
                    SCOPED_TRACE(std::string(weights) + (kind == K::quant_v73 ? " v73" : " earlier generation") +
                                 ", input depth " + std::to_string(din) + ", " + std::to_string(f) + "x" +
                                 std::to_string(f) + ", batch " + std::to_string(batch));
                    EXPECT_TRUE(depth_tester(c, seed++).run());
                }
}

// Dense weights whose first valid element lies 16 bytes into its group (four output channels of padding
// in the packed layout) carry the sparse mark's bit in their address: they still take the dense kernel.
TEST(ConvOpChoiceByAddress, DenseWeightsAtAnOddSixteenBytesStayDense) {
    for (unsigned batch : {1u, 2u}) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        ConvCase c;
        c.batch = batch;
        c.weight_out_pad = 4;
        RecordingKernels k;
        ASSERT_TRUE(convtest::conv_tester(c).run());
        EXPECT_EQ(k.names(), Names(batch, "teml_v73_convbbb_stride1"));
    }
}

} // namespace

namespace {

// Every convolution record restores and runs: the class comes from the signature (activation code, weight
// code, the tail after the bias), the low-precision forms answer 7.
ConvCase case_of_signature(const std::string &sig) {
    ConvCase c;
    c.dynamic = sig.find("_dyn@") != std::string::npos;
    const bool s2 = sig.rfind("ConvLayer_s2", 0) == 0;
    const std::string codes = sig.substr(sig.find('@') + 1);
    c.sixteen = codes.rfind("CH", 0) == 0;
    c.weights = codes.substr(5, codes.find(".Fi") - 5);
    const std::string tail = codes.substr(codes.find(".Fi") + 3);
    if (s2)
        c.kind = tail.empty() ? K::stride2 : tail == ".t" ? K::stride2_v68 : K::stride2_v73;
    else
        c.kind = tail == ".t" ? K::quant : tail == ".t.fi" ? K::quant_v73 : K::quant_lp;
    return c;
}

TEST(ConvOpRegistrations, EveryRecordRestoresAndRuns) {
    std::vector<std::string> sigs;
    for (const char *name : {"ConvLayer_s1.opt", "ConvLayer_s2.opt", "ConvLayer_s1.opt_dyn", "ConvLayer_s2.opt_dyn"})
        for (const std::string &s : fx::registered_variants(name))
            sigs.push_back(s);
    EXPECT_EQ(sigs.size(), 28u + 11u);
    for (const std::string &sig : sigs) {
        SCOPED_TRACE(sig);
        const ConvCase c = case_of_signature(sig);
        ASSERT_EQ(convtest::conv_signature(c), sig);
        RecordingKernels k;
        EXPECT_TRUE(convtest::conv_tester(c).expect_status(c.kind == K::quant_lp ? 7 : 0).run());
        EXPECT_EQ(k.names().size(), c.kind == K::quant_lp ? 0u : 1u);
    }
}

// The weight types that the weight conversions produce restore after start-up.
TEST(ConvOpRegistrations, MainMemoryWeightTypesRestore) {
    for (const char *code : {"xwb", "xpb"}) {
        SCOPED_TRACE(code);
        const std::string tcm = std::string("X") + (code + 1);
        fx::TensorArg w(code, {3, 3, 32, 32});
        w.quant(1.0f, 0).data(std::vector<std::int8_t>(9 * 32 * 32, 3));
        fx::TensorArg out(tcm, {3, 3, 32, 32});
        out.quant(1.0f, 0).data(std::vector<std::int8_t>(9 * 32 * 32, 3));
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.weights_to_vtcm@" + tcm + "." + code + ".").param(w).output(out).run());
    }
}

} // namespace
