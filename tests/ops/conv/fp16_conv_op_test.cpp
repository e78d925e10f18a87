// The fp16 convolution layer through the operator tester: every registration restored and run against the
// fp16 test model (both generations, both weight layouts, inputs starting inside their blocks, stride 2 over
// the space-to-depth image, batches of 1 and 2, the clamp of flag bit 0); the kernel each shape reaches and
// the compile step's choice, through a recording kernel table; the operators' flag word; and the
// required_h_before line.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_f16_call.h"
#include "ops/conv/fp16_conv.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
namespace fc = fx::f16conv;

struct ConvRow {
    const char *what;
    bool v73, packed;
    std::uint32_t fh, fw, din, dout, oh, ow;
    std::uint32_t top = 0, left = 0, stride = 1, batch = 1;
    float flags = 0.0f;
};

struct Case {
    fx::OpTester tester;
    std::vector<fc::Image> want;
};

// The tester of a row with its model's output: the input as the operator reads it (stride 2: the
// space-to-depth image of the convolved one), the weights at their stored taps, the bias words of the
// generation, and for batches above 1 each image of its own.
Case make_case(const ConvRow &r, support::Rng &rng) {
    const std::uint32_t ih = r.stride * (r.oh - 1) + r.fh, iw = r.stride * (r.ow - 1) + r.fw;
    fc::Filter f(r.fh, r.fw, r.din, r.dout);
    f.v = fc::random_halves(rng, f.v.size(), -1.0f, 1.0f);
    const std::vector<std::uint16_t> bias = fc::random_halves(rng, r.dout, -2.0f, 2.0f);
    const std::uint32_t I = r.packed ? (r.din + 1) / 2 * 2 : (r.din + 31) / 32 * 32, O = (r.dout + 31) / 32 * 32;
    const bool relu = (static_cast<std::uint32_t>(r.flags) & 1u) != 0;
    std::vector<std::uint16_t> in_codes;
    Dims in_dims;
    Case c{fx::OpTester(r.stride == 2 ? "ConvLayer.fp16.s2.tcm" : "ConvLayer.fp16.s1.tcm"), {}};
    for (std::uint32_t b = 0; b < r.batch; ++b) {
        fc::Image img(ih, iw, r.din);
        img.v = fc::random_halves(rng, img.v.size());
        c.want.push_back(fc::model(img, f, bias, r.oh, r.ow, r.stride, relu));
        const fc::Image seen = r.stride == 2 ? fc::space_to_depth(img, r.fh, r.fw) : img;
        in_dims = {r.batch, seen.h, seen.w, seen.d};
        in_codes.insert(in_codes.end(), seen.v.begin(), seen.v.end());
    }
    std::vector<std::int32_t> words;
    if (r.v73) {
        words.assign(std::size_t{O} * 2, 0);
        for (std::uint32_t o = 0; o < r.dout; ++o) {
            words[64 * (o / 32) + o % 32] = 0x3C00;
            words[64 * (o / 32) + 32 + o % 32] = static_cast<std::int32_t>(std::uint32_t{bias[o]} << 16);
        }
    } else {
        words.assign(O, 0);
        for (std::uint32_t o = 0; o < r.dout; ++o)
            words[o] = static_cast<std::int32_t>(std::uint32_t{bias[o]} << 16);
    }
    const bool fold = r.stride == 1 && r.fw > 4;
    c.tester.param(TensorArg("Ce", in_dims).pad_before({0, r.top, r.left, 0}).data(in_codes))
        .param(
            TensorArg(r.packed ? "Xpe" : "Xwe", {r.fh, r.fw, I, O}).data(fc::stored_elements(f, I, O, r.stride, fold)))
        .param(TensorArg("Fi", {1, 1, 1, static_cast<std::uint32_t>(words.size())}).data(words))
        .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{r.flags}));
    if (r.v73) c.tester.param(TensorArg("fi", {1, 1, 1, 2}).data(std::vector<std::int32_t>{1, 0}));
    std::vector<std::uint16_t> out;
    for (const fc::Image &w : c.want)
        out.insert(out.end(), w.v.begin(), w.v.end());
    c.tester.output(TensorArg("Ce", {r.batch, r.oh, r.ow, r.dout}).data(out));
    return c;
}

const ConvRow kRows[] = {
    {"1x1", false, false, 1, 1, 64, 64, 6, 7},
    {"1x1 from column 1, v73 packed", true, true, 1, 1, 6, 40, 5, 5, 0, 1},
    {"3x3 from row 3 column 2", false, false, 3, 3, 32, 32, 7, 6, 3, 2},
    {"3x3 v73 packed, two images", true, true, 3, 3, 8, 32, 4, 5, 0, 0, 1, 2},
    {"3x1 at stride 1", false, true, 3, 1, 4, 32, 5, 4},
    {"5x5 with top pad 3", true, false, 5, 5, 32, 32, 4, 4, 3},
    {"5x5 aligned rows: NxN", false, true, 5, 5, 4, 32, 4, 4},
    {"3x5 with top pad 3", false, false, 3, 5, 32, 32, 3, 3, 3},
    {"7x7 packed", true, true, 7, 7, 4, 32, 2, 3},
    {"flags 1.0 clamps at zero", false, false, 3, 3, 32, 32, 4, 4, 0, 0, 1, 1, 1.0f},
    {"stride 2, 3x3", false, false, 3, 3, 32, 32, 4, 4, 0, 0, 2},
    {"stride 2, 3x3 v73, two images", true, false, 3, 3, 32, 64, 3, 3, 0, 0, 2, 2},
    {"stride 2, 1x3 packed", false, true, 1, 3, 4, 32, 3, 4, 0, 0, 2},
    {"stride 2, 3x1 v73 packed", true, true, 3, 1, 4, 32, 4, 3, 0, 0, 2},
    {"stride 2, 5x5", true, false, 5, 5, 32, 32, 2, 2, 0, 0, 2},
    // Tall enough for several output block rows: spread over the workers.
    {"3x3 over 27 rows from row 3", false, true, 3, 3, 8, 32, 27, 5, 3, 1},
    {"stride 2, 3x3 over 20 rows, v73", true, false, 3, 3, 32, 32, 20, 3, 0, 0, 2},
    // Operands large enough that the widening spreads too; three output groups, the last short, from an odd
    // column, so that shares of one block row split the channels.
    {"1x1 64 -> 72 over 32 x 17 from column 1, v73", true, false, 1, 1, 64, 72, 32, 17, 0, 1},
    {"1x1 64 -> 72 over 6 x 90 packed, flags 1.0", false, true, 1, 1, 64, 72, 6, 90, 0, 0, 1, 1, 1.0f},
};

TEST(Fp16ConvLayer, EqualsTheModel) {
    support::Rng rng(0x211);
    for (const ConvRow &r : kRows) {
        SCOPED_TRACE(r.what);
        Case c = make_case(r, rng);
        // Spread over an environment's vector workers: the same codes. First, so that the scratch the calling
        // thread keeps between calls holds the previous row's values, not this one's.
        EXPECT_TRUE(c.tester.on_workers(true).run());
        EXPECT_TRUE(c.tester.on_workers(false).guard_buffers().run());
    }
}

TEST(Fp16ConvLayer, EveryRegistrationRunsAndAnswersFlagWord8) {
    // One case per registered signature: stride-1 keys take a 3x3, stride-2 keys a 3x3 over the rearranged image.
    support::Rng rng(0x212);
    std::vector<std::string> ran;
    for (const char *name : {"ConvLayer.fp16.s1.tcm", "ConvLayer.fp16.s2.tcm"})
        for (const std::string &key : fx::registered_variants(name)) {
            SCOPED_TRACE(key);
            ConvRow r{"", key.find(".fi") != std::string::npos, key.find("Xpe") != std::string::npos, 3, 3, 32, 32, 3,
                      3};
            r.stride = std::string(name).find(".s2.") != std::string::npos ? 2 : 1;
            Case c = make_case(r, rng);
            EXPECT_TRUE(c.tester.op(key)
                            .check_graph([](Graph &, const Op &op) {
                                return op.get_op_flags() == 8 ? ::testing::AssertionSuccess()
                                                              : ::testing::AssertionFailure() << op.get_op_flags();
                            })
                            .run());
            ran.push_back(key);
        }
    EXPECT_EQ(ran.size(), 8u);
}

// --- kernel choice ---

// Records each call's entry and input table, computing nothing.
class Recording {
public:
    Recording() {
        const kxn::teml_f16_entry *family = kxn::teml_f16_kernel_table();
        for (std::size_t i = 0; i < kxn::teml_f16_kernel_count; ++i) {
            entries_[i] = family[i];
            entries_[i].fn = stubs()[i];
        }
        log().clear();
        table_ = {entries_.data(), entries_.size()};
        previous_ = kxn::conv::set_active_fp16_kernel_table(&table_);
    }
    ~Recording() { kxn::conv::set_active_fp16_kernel_table(previous_); }
    struct Call {
        std::string name;
        const void *in_table, *out_table;
        std::uint32_t flag_word;
        std::uint32_t in_blocks, out_blocks; // the block's table entries per image
    };
    static std::vector<Call> &log() {
        static std::vector<Call> l;
        return l;
    }

private:
    static void note(std::size_t i, const kxn::conv_in_desc *in, const kxn::teml_params *p) {
        // The parameter block around the teml words.
        const auto *block = reinterpret_cast<const kxn::fp16::conv_params *>(reinterpret_cast<const char *>(p) -
                                                                             offsetof(kxn::fp16::conv_params, teml));
        log().push_back({kxn::teml_f16_kernel_table()[i].name, in->in_blocks, block->out.out_blocks,
                         p->w[kxn::teml_flags], block->in_block_count, block->out_block_count});
    }
    // One stub per entry, of the exact type its form is called through.
    using Out = const kxn::conv_out_desc *;
    using In = const kxn::conv_in_desc *;
    using Params = const kxn::teml_params *;
    using Words = const std::int32_t *;
    template <std::size_t I> static int rec5(Out, In in, std::uintptr_t, std::uintptr_t, Params p) {
        note(I, in, p);
        return 0;
    }
    template <std::size_t I> static int rec6(Out, In in, std::uintptr_t, std::uintptr_t, Params p, Words) {
        note(I, in, p);
        return 0;
    }
    template <std::size_t I> static int rec7(Out, In in, std::uintptr_t, std::uintptr_t, Params p, Words, Words) {
        note(I, in, p);
        return 0;
    }
    template <std::size_t I> static void (*stub(kxn::teml_sig sig))() {
        switch (sig) {
        case kxn::teml_sig::k5:
            return reinterpret_cast<void (*)()>(&rec5<I>);
        case kxn::teml_sig::k6:
        case kxn::teml_sig::k6t:
            return reinterpret_cast<void (*)()>(&rec6<I>);
        default:
            return reinterpret_cast<void (*)()>(&rec7<I>);
        }
    }
    template <std::size_t... I> static std::array<void (*)(), sizeof...(I)> make(std::index_sequence<I...>) {
        return {stub<I>(kxn::teml_f16_kernel_table()[I].sig)...};
    }
    static const std::array<void (*)(), kxn::teml_f16_kernel_count> &stubs() {
        static const auto s = make(std::make_index_sequence<kxn::teml_f16_kernel_count>{});
        return s;
    }
    std::array<kxn::teml_f16_entry, kxn::teml_f16_kernel_count> entries_{};
    kxn::conv::Fp16KernelTable table_{};
    const kxn::conv::Fp16KernelTable *previous_ = nullptr;
};

TEST(Fp16ConvLayer, KernelChoiceAndCompile) {
    struct ChoiceRow {
        ConvRow conv;
        const char *kernel;
    };
    const ChoiceRow rows[] = {
        {{"1x1", false, false, 1, 1, 32, 32, 4, 4}, "teml_convf16_1x1_stride1"},
        {{"1x1, flags 32 on v73", true, false, 1, 1, 64, 32, 4, 4, 0, 0, 1, 1, 32.0f}, "teml_v73_add"},
        {{"1x1, flags 32 earlier", false, false, 1, 1, 64, 32, 4, 4, 0, 0, 1, 1, 32.0f}, "teml_convf16_1x1_stride1"},
        {{"3x1", true, false, 3, 1, 32, 32, 4, 4}, "teml_v73_convf16_stride1"},
        {{"2x4", false, true, 2, 4, 4, 32, 4, 4}, "teml_convf16_stride1"},
        {{"5x5 top pad 3", false, false, 5, 5, 32, 32, 3, 3, 3}, "teml_convf16_5x5_stride1"},
        {{"3x5 top pad 3", true, false, 3, 5, 32, 32, 3, 3, 3}, "teml_v73_convf16_5x5_stride1"},
        {{"5x5 top pad 8", false, false, 5, 5, 32, 32, 3, 3, 8}, "teml_convf16_NxN_stride1"},
        {{"7x7", true, true, 7, 7, 4, 32, 2, 2}, "teml_v73_convf16_NxN_stride1"},
        {{"stride 2 1x3", false, false, 1, 3, 32, 32, 3, 3, 0, 0, 2}, "teml_convf16_1xN_stride2"},
        {{"stride 2 3x1", true, false, 3, 1, 32, 32, 3, 3, 0, 0, 2}, "teml_v73_convf16_Nx1_stride2"},
        {{"stride 2 3x3", false, true, 3, 3, 4, 32, 3, 3, 0, 0, 2}, "teml_convf16_stride2"},
    };
    support::Rng rng(0x213);
    for (const ChoiceRow &row : rows)
        for (std::uint32_t batch : {1u, 2u}) {
            SCOPED_TRACE(std::string(row.conv.what) + ", batch " + std::to_string(batch));
            ConvRow r = row.conv;
            r.batch = batch;
            Case c = make_case(r, rng);
            Recording rec;
            bool compiled = false;
            // The recording table computes nothing: the output is checked for its shape only.
            c.tester.reference(
                [](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) { outs[0].raw().clear(); });
            c.tester.check_graph([&](Graph &, const Op &op) {
                const kxn::fp16::conv_params *p = kxn::conv::fp16_conv_parameter_block(op);
                compiled = p != nullptr && p->weights != 0;
                return ::testing::AssertionSuccess();
            });
            ASSERT_TRUE(c.tester.run());
            const auto &calls = Recording::log();
            ASSERT_EQ(calls.size(), batch);
            for (const auto &call : calls)
                EXPECT_EQ(call.name, row.kernel);
            // The filler bit of flags 32 reaches the earlier 1x1 form's flag word.
            if (r.flags == 32.0f && !r.v73) {
                EXPECT_NE(calls[0].flag_word & 32u, 0u);
            }
            if (batch == 2) {
                // Both tables advanced by one image's entries.
                const auto *in0 = static_cast<void *const *>(calls[0].in_table);
                const auto *out0 = static_cast<void *const *>(calls[0].out_table);
                EXPECT_EQ(calls[1].in_table, in0 + calls[0].in_blocks);
                EXPECT_EQ(calls[1].out_table, out0 + calls[0].out_blocks);
                EXPECT_NE(calls[0].in_blocks, 0u);
            }
            // Stride 1 compiles only a single image; stride 2 fills the block either way (not for Xpe).
            if (r.stride == 1) {
                EXPECT_EQ(compiled, batch == 1);
            }
        }
}

TEST(Fp16ConvLayer, RequiredHBeforeAboveTheFilterHeightIsLoggedAndRuns) {
    support::Rng rng(0x214);
    const ConvRow r{"3x5 top pad 3", false, false, 3, 5, 32, 32, 3, 3, 3};
    Case c = make_case(r, rng);
    support::LogCapture log;
    EXPECT_TRUE(c.tester.run());
    EXPECT_TRUE(log.contains("fp16_conv:461::ERROR:required_h_before > filt_h, required_h_before = 5 and filt_h = 3\n"))
        << log.all();
}

TEST(Fp16ConvLayer, ChannelwiseAtInputDepth64Over32) {
    // Input depth 64 with weights of 32 input channels: flag-word bit 31, output group g reads input group g.
    support::Rng rng(0x215);
    fc::CallSpec s;
    s.input = fc::Image(5, 5, 64);
    s.input.v = fc::random_halves(rng, s.input.v.size());
    s.filter = fc::Filter(3, 3, 32, 64);
    s.filter.v = fc::random_halves(rng, s.filter.v.size(), -1.0f, 1.0f);
    s.bias = fc::random_halves(rng, 64);
    const fc::Image want = fc::model(s.input, s.filter, s.bias, 3, 3, 1, false, true);
    std::vector<std::int32_t> words(64);
    for (std::uint32_t o = 0; o < 64; ++o)
        words[o] = static_cast<std::int32_t>(std::uint32_t{s.bias[o]} << 16);
    EXPECT_TRUE(fx::OpTester("ConvLayer.fp16.s1.tcm@Ce*2.Xwe.Fi.t")
                    .param(TensorArg("Ce", {1, 5, 5, 64}).data(s.input.v))
                    .param(TensorArg("Xwe", {3, 3, 32, 64}).data(fc::stored_elements(s.filter, 32, 64, 1, false)))
                    .param(TensorArg("Fi", {1, 1, 1, 64}).data(words))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.0f}))
                    .output(TensorArg("Ce", {1, 3, 3, 64}).data(want.v))
                    .run());
}

// A grouped convolution (flags bits 8 to 12 = g) over weights compacted to each group's g input channels:
// the weight run the filler states for a tap and output group (word 6 + 1 bytes, all rows of the filter at
// top pad 0) is the ceil(g / 2) vectors a tap the grouped packer writes, and the result is the convolution
// by the block-diagonal filter.
TEST(Fp16ConvLayer, GroupedWeightRunsAreWhatThePackerWrites) {
    support::Rng rng(0x217);
    for (const std::uint32_t g : {2u, 4u, 8u, 16u})
        for (const std::uint32_t f : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << "g = " << g << ", " << f << "x" << f);
            const std::uint32_t oh = 3, ow = 4, ih = oh + f - 1, iw = ow + f - 1;
            fc::Image img(ih, iw, 32);
            img.v = fc::random_halves(rng, img.v.size());
            fc::Filter compact(f, f, g, 32), dense(f, f, 32, 32);
            compact.v = fc::random_halves(rng, compact.v.size(), -1.0f, 1.0f);
            for (std::uint32_t y = 0; y < f; ++y)
                for (std::uint32_t x = 0; x < f; ++x)
                    for (std::uint32_t j = 0; j < g; ++j)
                        for (std::uint32_t o = 0; o < 32; ++o)
                            dense.v[((std::size_t{y} * f + x) * 32 + o / g * g + j) * 32 + o] = compact.at(y, x, j, o);
            const std::vector<std::uint16_t> bias = fc::random_halves(rng, 32);
            std::vector<std::int32_t> words(32);
            for (std::uint32_t o = 0; o < 32; ++o)
                words[o] = static_cast<std::int32_t>(std::uint32_t{bias[o]} << 16);
            const std::uint32_t run = f * f * (g / 2) * 128;
            EXPECT_TRUE(
                fx::OpTester("ConvLayer.fp16.s1.tcm@Ce*2.Xpe.Fi.t")
                    .param(TensorArg("Ce", {1, ih, iw, 32}).data(img.v))
                    .param(TensorArg("Xpe", {f, f, g, 32}).data(fc::stored_elements(compact, g, 32, 1, false)))
                    .param(TensorArg("Fi", {1, 1, 1, 32}).data(words))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{float(g << 8)}))
                    .output(TensorArg("Ce", {1, oh, ow, 32}).data(fc::model(img, dense, bias, oh, ow, 1, false).v))
                    .check_graph([&](Graph &, const Op &op) {
                        const kxn::fp16::conv_params *p = kxn::conv::fp16_conv_parameter_block(op);
                        if (p == nullptr) return ::testing::AssertionFailure() << "no parameter block";
                        if (p->teml.w[kxn::teml_weight_range] + 1 != run)
                            return ::testing::AssertionFailure()
                                   << "word 6 + 1 = " << p->teml.w[kxn::teml_weight_range] + 1 << ", the packer writes "
                                   << run;
                        return ::testing::AssertionSuccess();
                    })
                    .run());
        }
}

// Weights whose input channels start a group or a block into their stored depth (over an input with and
// without a depth block of padding of its own): the model's values for the unpadded weights.
TEST(Fp16ConvLayer, WeightsWhoseInputChannelsStartInsideTheirStorage) {
    struct Row {
        const char *code;
        std::uint32_t weight_pad, in_depth_pad;
    };
    const Row rows[] = {{"Xwe", 32, 0}, {"Xwe", 64, 32}, {"Xpe", 2, 0}, {"Xpe", 32, 32}};
    support::Rng rng(0x217);
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.code) + " weight depth pad " + std::to_string(r.weight_pad) + ", input depth pad " +
                     std::to_string(r.in_depth_pad));
        fc::Image in(5, 6, 32);
        in.v = fc::random_halves(rng, in.v.size());
        fc::Filter f(3, 3, 32, 32);
        f.v = fc::random_halves(rng, f.v.size(), -1.0f, 1.0f);
        const std::vector<std::uint16_t> bias = fc::random_halves(rng, 32);
        const fc::Image want = fc::model(in, f, bias, 3, 4, 1, false, false);
        std::vector<std::int32_t> words(32);
        for (std::uint32_t o = 0; o < 32; ++o)
            words[o] = static_cast<std::int32_t>(std::uint32_t{bias[o]} << 16);
        EXPECT_TRUE(fx::OpTester(std::string("ConvLayer.fp16.s1.tcm@Ce*2.") + r.code + ".Fi.t")
                        .param(TensorArg("Ce", {1, 5, 6, 32}).pad_before({0, 0, 0, r.in_depth_pad}).data(in.v))
                        .param(TensorArg(r.code, {3, 3, 32, 32})
                                   .pad_before({0, 0, r.weight_pad, 0})
                                   .data(fc::stored_elements(f, 32, 32, 1, false)))
                        .param(TensorArg("Fi", {1, 1, 1, 32}).data(words))
                        .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.0f}))
                        .output(TensorArg("Ce", {1, 3, 4, 32}).data(want.v))
                        .run());
    }
}

} // namespace

namespace {

TEST(Fp16ConvLayer, DebugLines) {
    // Batch 2 at stride 1 runs the execute routine (its line and the filler's); stride 2 logs the stride-2 filler's.
    support::Rng rng(0x216);
    struct Row {
        ConvRow conv;
        const char *prefix;
    };
    const Row rows[] = {
        {{"", false, false, 3, 3, 32, 32, 3, 3, 0, 0, 1, 2},
         "fp16_conv:529:conv_layer_fp16_s1_impl:  in: 2x5x5x32,  out: 2x3x3x32,  filt: 3x3x32x32,  stride_shape: 1x 1, "
         " "
         "bias: 1x1x1x32, "},
        {{"", false, false, 3, 3, 32, 32, 3, 3, 0, 0, 1, 2},
         "fp16_conv:400:fill_conv_params:  in: 2x5x5x32,  out: 2x3x3x32,  filt: 3x3x32x32,  stride_shape: 1x1,  "},
        {{"", true, false, 3, 3, 32, 32, 3, 3, 0, 0, 2, 1},
         "fp16_conv:733:ConvLayer stride2 execute... out=1x3x3x32 dims=1x4x4x128 weights=3x3x32x32 ("},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.prefix);
        Case c = make_case(r.conv, rng);
        support::LogCapture log(11);
        ASSERT_TRUE(c.tester.run());
        bool found = false;
        for (const std::string &l : log.lines())
            found = found || l.rfind(r.prefix, 0) == 0;
        EXPECT_TRUE(found) << log.all();
    }
}

} // namespace
