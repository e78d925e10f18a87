// The matrix-unit integer convolution entries against the convolution model: codes for every layout,
// filter and depth, the same valid data under every stored padding, the block-diagonal channelwise forms,
// the 32-bit wrap of the sums shown against the exact value, and every refusal leaving the output as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "models/conv_kernel_call.h"
#include "models/conv_model.h"
#include "support/log_capture.h"
#include "support/rng.h"
#include "teml/teml.h"
#include "teml/teml_core.h"

namespace {

using namespace fx::conv;

std::string where(const Image &got, const Image &want) {
    for (std::uint32_t y = 0; y < want.h; ++y)
        for (std::uint32_t x = 0; x < want.w; ++x)
            for (std::uint32_t o = 0; o < want.d; ++o)
                if (got.at(y, x, o) != want.at(y, x, o))
                    return "first difference at (" + std::to_string(y) + ", " + std::to_string(x) + ", " +
                           std::to_string(o) + "): got " + std::to_string(got.at(y, x, o)) + ", model " +
                           std::to_string(want.at(y, x, o));
    return "equal";
}

// Every stored output byte outside the valid cells still holds the fill.
bool only_valid_cells_written(const KernelCall &call, std::uint32_t h, std::uint32_t w, std::uint32_t d,
                              std::uint8_t fill) {
    const CroutonImage &o = call.out;
    for (std::uint32_t Y = 0; Y < o.block_rows * 8; ++Y)
        for (std::uint32_t X = 0; X < o.block_cols * 8; ++X)
            for (std::uint32_t c = 0; c < o.depth_blocks * 32; ++c) {
                const bool valid = Y >= o.top && Y < o.top + h && X >= o.left && X < o.left + w && c < d;
                if (!valid && o.cell(Y, X, c) != fill) return false;
            }
    return true;
}

// Runs the entry, compares with the model and checks nothing else was written.
void expect_model(const KernelCallSpec &s, const char *entry) {
    KernelCall call(s);
    ASSERT_EQ(call.run(entry), 0) << entry;
    const Image want = s.stride == 2 ? model_conv_strided(s.input, s.filter, s.requant, s.out_h, s.out_w, 2, 2)
                                     : model_conv(s.input, s.filter, s.requant, s.out_h, s.out_w, s.channelwise);
    const Image got = call.result(s.out_h, s.out_w, s.filter.dout);
    EXPECT_TRUE(got.v == want.v) << entry << ": " << where(got, want);
    EXPECT_TRUE(only_valid_cells_written(call, s.out_h, s.out_w, s.filter.dout, s.out_fill)) << entry;
    // The fixture spreads the codes, so a constant output would not pass for a match.
    EXPECT_GT(std::set<std::uint8_t>(want.v.begin(), want.v.end()).size(), 8u) << entry;
}

struct ShapeRow {
    const char *what;
    std::uint32_t fh, fw, din, dout, oh, ow;
    Layout layout;
    unsigned fold;
    const char *entry;
};

TEST(TemlKernel, Shapes) {
    const ShapeRow rows[] = {
        {"1x1 depth 32", 1, 1, 32, 32, 3, 13, Layout::wb, 0, "teml_v73_convbbb1x1_stride1"},
        {"1x1 depth 40 packed", 1, 1, 40, 64, 2, 13, Layout::pb, 0, "teml_v73_convbbb1x1_stride1"},
        {"1x1 depth 40 blocked", 1, 1, 40, 32, 2, 13, Layout::wb, 0, "teml_v73_convbbb1x1_stride1"},
        {"1x1 depth 64 shuffled, deep", 1, 1, 64, 64, 2, 56, Layout::sb, 0, "teml_v73_convbbb1x1deep_stride1"},
        {"1x1 depth 256", 1, 1, 256, 64, 3, 1, Layout::wb, 0, "teml_v73_convbbb1x1_stride1"},
        {"1x1 output depth 33", 1, 1, 64, 33, 2, 13, Layout::pb, 0, "teml_convbbb1x1_stride1"},
        {"1x1 input depth 33", 1, 1, 33, 32, 2, 13, Layout::pb, 0, "teml_v73_convbbb1x1_stride1"},
        {"2x2", 2, 2, 32, 32, 9, 13, Layout::wb, 0, "teml_v73_convbbb_stride1"},
        {"3x3 depth 32", 3, 3, 32, 32, 9, 13, Layout::wb, 0, "teml_v73_convbbb_stride1"},
        {"3x3 depth 64 packed, width 56", 3, 3, 64, 32, 2, 56, Layout::pb, 0, "teml_v73_convbbb_stride1"},
        {"3x3 depth 256, width 1", 3, 3, 256, 32, 3, 1, Layout::sb, 0, "teml_v73_convbbb_stride1"},
        {"3x3 output depth 33", 3, 3, 40, 33, 5, 13, Layout::wb, 0, "teml_v73_convbbb_stride1"},
        {"4x4 aligned form", 4, 4, 32, 32, 8, 8, Layout::pb, 0, "teml_v73_convbbb_stride1_aligned"},
        {"5x5", 5, 5, 40, 32, 4, 13, Layout::sb, 0, "teml_v73_convbbb_stride1"},
        {"7x7", 7, 7, 32, 32, 3, 13, Layout::wb, 0, "teml_v73_convbbb_stride1"},
        {"7x7 folded", 7, 7, 32, 32, 3, 13, Layout::pb, 4, "teml_v73_convbbb_stride1"},
        {"1x7 folded", 1, 7, 32, 32, 3, 13, Layout::wb, 4, "teml_v73_convbbb_stride1"},
        {"7x1", 7, 1, 32, 32, 3, 13, Layout::pb, 0, "teml_v73_convbbb_stride1"},
        {"3x27 folded", 3, 27, 32, 32, 2, 13, Layout::pb, 4, "teml_v73_convbbb_stride1"},
        {"27x3", 27, 3, 32, 32, 2, 1, Layout::wb, 0, "teml_v73_convbbb_stride1"},
        {"earlier generation 3x3", 3, 3, 64, 64, 3, 13, Layout::wb, 0, "teml_convbbb_stride1"},
        {"earlier generation aligned", 3, 3, 32, 32, 3, 13, Layout::sb, 0, "teml_convbbb_stride1_aligned"},
    };
    support::Rng rng(0x7E31, support::Rng::test_name_salt());
    for (const ShapeRow &r : rows) {
        SCOPED_TRACE(r.what);
        expect_model(random_spec(rng, r.fh, r.fw, r.din, r.dout, r.oh, r.ow, r.layout, r.fold), r.entry);
    }
}

// Stride 2: the kernels see only the space-to-depth image of the convolved input and the weights in their
// phase order, and give the direct stride-2 convolution of that input; the one-row and one-column forms take
// only their shape.
TEST(TemlKernel, StrideTwo) {
    constexpr const char *kS2 = "teml_v73_convbbb_stride2";
    const ShapeRow rows[] = {
        {"1x1", 1, 1, 32, 32, 4, 9, Layout::pb, 0, kS2},
        {"1x3", 1, 3, 32, 32, 4, 9, Layout::wb, 0, "teml_v73_convbbb1xN_stride2"},
        {"3x1", 3, 1, 40, 32, 4, 10, Layout::pb, 0, "teml_v73_convbbbNx1_stride2"},
        {"3x3 depth 64, output 33", 3, 3, 64, 33, 5, 13, Layout::wb, 0, kS2},
        {"3x3 depth 3 packed", 3, 3, 3, 32, 6, 12, Layout::pb, 0, kS2},
        {"2x2", 2, 2, 32, 64, 5, 8, Layout::pb, 0, kS2},
        {"5x5 width 1", 5, 5, 32, 32, 3, 1, Layout::wb, 0, kS2},
        {"7x7", 7, 7, 32, 32, 3, 11, Layout::pb, 0, kS2},
        {"earlier generation 3x3", 3, 3, 32, 32, 4, 9, Layout::wb, 0, "teml_convbbb_stride2"},
        {"earlier generation 1x5", 1, 5, 32, 32, 4, 9, Layout::pb, 0, "teml_convbbb1xN_stride2"},
        {"earlier generation 5x1", 5, 1, 32, 32, 4, 9, Layout::wb, 0, "teml_convbbbNx1_stride2"},
    };
    support::Rng rng(0x7E52, support::Rng::test_name_salt());
    for (const ShapeRow &r : rows) {
        for (std::uint32_t pad : {0u, 3u}) {
            SCOPED_TRACE(std::string(r.what) + ", input pad " + std::to_string(pad));
            KernelCallSpec s = random_spec(rng, r.fh, r.fw, r.din, r.dout, r.oh, r.ow, r.layout, 0, false, 2);
            s.in_top = s.in_left = pad;
            s.out_top = pad;
            expect_model(s, r.entry);
            // One more source row and column than the output needs: the last phase rows are outside it.
            KernelCallSpec odd = random_spec(rng, r.fh, r.fw, r.din, r.dout, r.oh, r.ow, r.layout, 0, false, 2);
            odd.input = Image(odd.input.h + 1, odd.input.w + 1, odd.input.d);
            for (auto &v : odd.input.v)
                v = rng.uniform<std::uint8_t>(0, 255);
            expect_model(odd, r.entry);
        }
    }
    // The shape forms refuse another shape, and a stride-1 record is no stride-2 call.
    support::Rng rng2(0x7E53);
    {
        KernelCall call(random_spec(rng2, 3, 3, 32, 32, 2, 5, Layout::wb, 0, false, 2));
        EXPECT_EQ(call.run("teml_v73_convbbb1xN_stride2"), -1);
        EXPECT_EQ(call.run("teml_v73_convbbbNx1_stride2"), -1);
        EXPECT_EQ(call.run("teml_v73_convbbb_stride1"), -1);
    }
    {
        KernelCall call(random_spec(rng2, 3, 3, 32, 32, 2, 5, Layout::wb));
        EXPECT_EQ(call.run(kS2), -1);
    }
}

// The valid data stored under different paddings gives the same codes; the padded cells hold a code that
// would change any sum that read them.
TEST(TemlKernel, Pads) {
    struct PadRow {
        std::uint32_t top, left, out_top, out_left;
    };
    const PadRow pads[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {3, 5, 2, 7}, {7, 2, 5, 1}};
    struct Form {
        std::uint32_t fh, fw;
        const char *entries[2];
    };
    const Form forms[] = {{3, 3, {"teml_v73_convbbb_stride1", "teml_convbbb_stride1"}},
                          {1, 1, {"teml_v73_convbbb1x1_stride1_unaligned", "teml_convbbb1x1_stride1_unaligned"}}};
    support::Rng rng(0x7E32, support::Rng::test_name_salt());
    for (const Form &f : forms) {
        const KernelCallSpec base = random_spec(rng, f.fh, f.fw, 40, 33, 10, 13, Layout::pb);
        std::vector<std::uint8_t> first;
        for (const PadRow &p : pads)
            for (const char *entry : f.entries) {
                SCOPED_TRACE(std::string(entry) + " pads " + std::to_string(p.top) + "," + std::to_string(p.left));
                KernelCallSpec s = base;
                s.in_top = p.top;
                s.in_left = p.left;
                s.out_top = p.out_top;
                s.out_left = p.out_left;
                expect_model(s, entry);
                KernelCall call(s);
                ASSERT_EQ(call.run(entry), 0);
                const Image got = call.result(s.out_h, s.out_w, 33);
                if (first.empty()) first = got.v;
                EXPECT_TRUE(got.v == first);
            }
    }
}

// Output group g reads input group g only, a full 32 x 32 block per tap.
TEST(TemlKernel, Channelwise) {
    struct Row {
        std::uint32_t fh, fw, din;
        Layout layout;
        const char *entry;
    };
    const Row rows[] = {
        {1, 1, 32, Layout::wb, "teml_v73_dwconvbbb1x1_stride1"}, {1, 1, 32, Layout::pb, "teml_convbbb1x1_stride1"},
        {1, 1, 20, Layout::pb, "teml_v73_convbbb1x1_stride1"},   {3, 3, 32, Layout::wb, "teml_v73_convbbb_stride1"},
        {3, 3, 32, Layout::sb, "teml_convbbb_stride1"},
    };
    support::Rng rng(0x7E33, support::Rng::test_name_salt());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.entry);
        KernelCallSpec s = random_spec(rng, r.fh, r.fw, r.din, 128, 4, 13, r.layout, 0, true);
        s.in_top = 3;
        s.in_left = 6;
        expect_model(s, r.entry);
        // The model's block-diagonal sum differs from a dense one, so the match above is not by chance.
        const Image dense_in = s.input;
        EXPECT_NE(exact_sum(dense_in, s.filter, 0, 0, 0, 40, true), exact_sum(dense_in, s.filter, 0, 0, 0, 40, false));
    }
}

// Group mode computes with channelwise or over a single input block, and refuses over two blocks.
// The dense block-diagonal filter that group-mode weights of width g stand for: output channel o's weight j
// of its compacted run on input channel ((o mod 32) div g) g + j of its block.
Filter dense_of_grouped(const Filter &c, std::uint32_t g) {
    Filter d(c.fh, c.fw, 32, c.dout);
    for (std::uint32_t r = 0; r < c.fh; ++r)
        for (std::uint32_t k = 0; k < c.fw; ++k)
            for (std::uint32_t o = 0; o < c.dout; ++o)
                for (std::uint32_t j = 0; j < g && (o % 32) / g * g + j < 32; ++j)
                    d.at(r, k, (o % 32) / g * g + j, o) = c.at(r, k, j, o);
    return d;
}

// A group-mode call of compacted weights (packed, ceil(g / 4) vectors a tap) against the dense convolution.
void expect_grouped(KernelCallSpec s, std::uint32_t g, const char *entry, bool one_per_group = false) {
    support::Rng rng(0x7E3A + g, support::Rng::test_name_salt());
    Filter compact(s.filter.fh, s.filter.fw, 4 * ((g + 3) / 4), s.filter.dout);
    for (std::uint32_t r = 0; r < compact.fh; ++r)
        for (std::uint32_t k = 0; k < compact.fw; ++k)
            for (std::uint32_t j = 0; j < compact.din; ++j)
                for (std::uint32_t o = 0; o < compact.dout; ++o)
                    if (j < g && (!one_per_group || j == o % g))
                        compact.at(r, k, j, o) = static_cast<std::int8_t>(rng.uniform(-128, 127));
    const Filter dense = dense_of_grouped(compact, g);
    s.filter = compact;
    s.layout = Layout::pb;
    s.flags = (s.flags & ~(31u << 8)) | g << 8;
    const Image want = model_conv(s.input, dense, s.requant, s.out_h, s.out_w, s.channelwise);
    for (const auto form : {kxn::teml_core::core_form::scalar, kxn::teml_core::core_form::fast}) {
        KernelCall call(s);
        kxn::teml_core::use_core(form);
        const int rc = call.run(entry);
        kxn::teml_core::use_core(kxn::teml_core::core_form::fast);
        ASSERT_EQ(rc, 0) << entry;
        const Image got = call.result(s.out_h, s.out_w, s.filter.dout);
        EXPECT_TRUE(got.v == want.v) << entry << ": " << where(got, want);
        EXPECT_TRUE(only_valid_cells_written(call, s.out_h, s.out_w, s.filter.dout, s.out_fill)) << entry;
    }
}

// Group mode: output channel o of a block sums only its own group's g input channels, from the compacted
// weights. With one non-zero weight per channel (on its group's channel o mod g), the dense reading of the
// same bytes would take input channel o mod g instead of ((o mod 32) div g) g + o mod g.
TEST(TemlKernel, GroupMode) {
    support::Rng rng(0x7E34, support::Rng::test_name_salt());
    expect_grouped(random_spec(rng, 3, 3, 32, 32, 3, 13, Layout::pb), 8, "teml_v73_convbbb_stride1");
    expect_grouped(random_spec(rng, 3, 3, 32, 32, 3, 13, Layout::pb), 8, "teml_v73_convbbb_stride1", true);
    expect_grouped(random_spec(rng, 1, 1, 32, 64, 3, 13, Layout::pb), 16, "teml_v73_convbbb1x1_stride1");
    expect_grouped(random_spec(rng, 3, 3, 32, 32, 4, 9, Layout::pb), 4, "teml_convbbb_stride1");
    // Channelwise: output group og reads its own input block.
    KernelCallSpec cw = random_spec(rng, 1, 1, 32, 64, 3, 13, Layout::wb, 0, true);
    expect_grouped(cw, 8, "teml_v73_dwconvbbb1x1_stride1");
    // Refused, the output as it was: two input blocks without channelwise, and weights of the dense depth.
    for (std::uint32_t din : {64u, 32u}) {
        KernelCallSpec s = random_spec(rng, 3, 3, din, 32, 3, 13, Layout::pb);
        s.flags = 8 << 8;
        KernelCall call(s);
        const std::vector<std::uint8_t> before = call.out.storage;
        EXPECT_EQ(call.run("teml_v73_convbbb_stride1"), -1) << din;
        EXPECT_TRUE(call.out.storage == before);
    }
}

// Edge bits 0-1 and the straddle and delay bits of the flag word change nothing: the record decides.
TEST(TemlKernel, EdgeBits) {
    support::Rng rng(0x7E35, support::Rng::test_name_salt());
    KernelCallSpec s = random_spec(rng, 3, 3, 32, 32, 5, 13, Layout::wb);
    s.in_left = 3;
    KernelCall plain(s);
    ASSERT_EQ(plain.run("teml_v73_convbbb_stride1"), 0);
    for (std::uint32_t bits : {1u, 2u, 3u, 4u, 8u}) {
        KernelCall call(s);
        call.p.teml.w[kxn::teml_flags] ^= bits;
        ASSERT_EQ(call.run("teml_v73_convbbb_stride1"), 0);
        EXPECT_TRUE(call.result(5, 13, 32).v == plain.result(5, 13, 32).v) << "bits " << bits;
    }
}

// The two generations give the same codes for the same call.
TEST(TemlKernel, Generations) {
    const char *pairs[][2] = {{"teml_v73_convbbb_stride1", "teml_convbbb_stride1"},
                              {"teml_v73_convbbb_stride1_aligned", "teml_convbbb_stride1_aligned"},
                              {"teml_v73_convbbb1x1_stride1", "teml_convbbb1x1_stride1"},
                              {"teml_v73_convbbb1x1_stride1_unaligned", "teml_convbbb1x1_stride1_unaligned"}};
    support::Rng rng(0x7E36, support::Rng::test_name_salt());
    for (const auto &pair : pairs) {
        const bool one = std::strstr(pair[0], "1x1") != nullptr;
        const KernelCallSpec s = random_spec(rng, one ? 1 : 3, one ? 1 : 3, 64, 64, 4, 13, Layout::sb);
        KernelCall a(s), b(s);
        ASSERT_EQ(a.run(pair[0]), 0);
        ASSERT_EQ(b.run(pair[1]), 0);
        EXPECT_TRUE(a.result(4, 13, 64).v == b.result(4, 13, 64).v) << pair[0];
        EXPECT_TRUE(only_valid_cells_written(b, 4, 13, 64, s.out_fill)) << pair[1];
    }
}

// A sum past 2^31 wraps: the kernel gives the wrapped sum's code, not the exact value's.
TEST(TemlKernel, SumsWrapAt32Bits) {
    KernelCallSpec s;
    s.input = Image(27, 27, 96);
    std::fill(s.input.v.begin(), s.input.v.end(), 255);
    s.filter = Filter(27, 27, 96, 32);
    std::fill(s.filter.v.begin(), s.filter.v.end(), 127);
    s.filter.at(0, 0, 0, 1) = -128; // channel 1: a little smaller, still past 2^31
    for (std::uint32_t o = 0; o < 32; ++o) {
        s.requant.scale.push_back(0);
        s.requant.bias.push_back(0);
    }
    s.out_h = s.out_w = 1;
    s.layout = Layout::pb;
    s.fold = 4;
    const std::int64_t exact = exact_sum(s.input, s.filter, 0, 0, 0, 0, false);
    ASSERT_GT(exact, std::int64_t{1} << 31);
    const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(exact));
    // Scale word 0: k = 0, M = 1024: the code of the exact value is (exact >> 20) * 1024 >> 14, clamped.
    EXPECT_EQ(std::min<std::int64_t>(255, (exact >> 20) * 1024 >> 14), 135);
    EXPECT_EQ(convert_u8(wrapped, 0, 0), 0);
    KernelCall call(s);
    ASSERT_EQ(call.run("teml_v73_convbbb_stride1"), 0);
    EXPECT_EQ(call.result(1, 1, 32).at(0, 0, 0), 0);
    EXPECT_TRUE(call.result(1, 1, 32).v == model_conv(s.input, s.filter, s.requant, 1, 1).v);
}

// ---------------------------------------------------------------------------------------------------
// Refusals: -1, the output bytes as they were, one log line per parameter block.

struct RefusalRow {
    const char *what;
    const char *entry;
    void (*spoil)(KernelCall &);
};

TEST(TemlRefusal, Rows) {
    const RefusalRow rows[] = {
        {"no host record", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.teml.host.tag = 0; }},
        {"sparse weights", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.teml.host.flags = 0x40000000; }},
        {"P = 0", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.ctrl[0] = 0; }},
        {"P = 2", "teml_v73_convbbb_stride1",
         [](KernelCall &c) {
             c.ctrl = {2, 0, 0};
             c.p.extra_addr = reinterpret_cast<std::uintptr_t>(c.ctrl.data());
             c.p.teml.host.controls_bytes = 12;
         }},
        {"a control word", "teml_v73_convbbb1x1_stride1", [](KernelCall &c) { c.ctrl[1] = 0x20000; }},
        {"controls shorter than the pass", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.host.controls_bytes = 4; }},
        {"no controls", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.extra_addr = 0; }},
        {"bias shorter than its stream", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.host.bias_bytes = 255; }},
        {"a fused activation asked by scale bit 17", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.bias[5] |= 1 << 17; }},
        {"a fused activation asked by scale bit 18", "teml_convbbb_stride1",
         [](KernelCall &c) { c.bias[31] |= 1 << 18; }},
        {"bias blocks of 128 words", "teml_convbbb_stride1", [](KernelCall &c) { c.p.teml.host.bias_depth = 128; }},
        {"weights shorter than their stream", "teml_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.host.weight_bytes -= 1; }},
        {"stride 2", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.teml.host.stride = 2; }},
        {"4-bit weights", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.teml.host.weight_letter = 'n'; }},
        {"16-bit activations", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.teml.host.format = 1801; }},
        {"flat weights", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.host.weight_layout = kxn::teml_weight_layout::flat; }},
        {"a 3x3 record in a 1x1 entry", "teml_v73_convbbb1x1_stride1", [](KernelCall &) {}},
        {"depthwise without channelwise", "teml_v73_dwconvbbb1x1_stride1",
         [](KernelCall &c) { c.p.teml.host.filter_height = c.p.teml.host.filter_width = 1; }},
        {"flag word and record disagree", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.w[kxn::teml_flags] |= 0x80000000u; }},
        {"descriptor width differs", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.out.out_width += 1; }},
        {"input past its table", "teml_v73_convbbb_stride1",
         [](KernelCall &c) {
             c.p.teml.host.in_height = static_cast<std::uint16_t>(c.p.teml.host.in_height + 8);
             c.p.in.in_height_end += 8;
         }},
        {"output past its table", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.teml.host.out_block_rows = 1; }},
        {"a missing input block", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.in.table[1] = nullptr; }},
        {"a missing output block", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.out.table.back() = nullptr; }},
        {"weights for fewer outputs", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.host.out_depth = 64, c.p.out.out_depth = 64; }},
        {"weights deeper than the input", "teml_v73_convbbb_stride1",
         [](KernelCall &c) {
             c.p.teml.host.in_depth = 32;
             c.p.in.in_depth_blocks = 1;
             c.p.in.in_row_blocks /= 2;
         }},
        {"a fold width of 3", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.teml.host.fold_width = 3; }},
        // The input's extent counts from the descriptor's first entry: block columns and groups it starts past
        // are not the input's.
        {"a start past every block column", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.host.in_lead_cols = static_cast<std::uint8_t>(c.in.block_cols); }},
        {"a start past every depth group", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.host.in_lead_groups = static_cast<std::uint8_t>(c.in.depth_blocks); }},
        {"an input wider than its columns from the start", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.host.in_lead_cols = 1; }},
        {"an input deeper than its groups from the start", "teml_v73_convbbb_stride1",
         [](KernelCall &c) { c.p.teml.host.in_lead_groups = 1; }},
        {"a block phase of 8", "teml_v73_convbbb_stride1", [](KernelCall &c) { c.p.teml.host.out_col_phase = 8; }},
    };
    support::Rng rng(0x7E37, support::Rng::test_name_salt());
    const KernelCallSpec s = random_spec(rng, 3, 3, 64, 32, 9, 13, Layout::wb);
    for (const RefusalRow &r : rows) {
        SCOPED_TRACE(r.what);
        KernelCall call(s);
        r.spoil(call);
        const std::vector<std::uint8_t> before = call.out.storage;
        support::LogCapture log(2);
        EXPECT_EQ(call.run(r.entry), -1);
        EXPECT_TRUE(call.out.storage == before);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(r.entry), std::string::npos) << log.lines()[0];
    }
}

// The bnb 1x1 entries over 4-bit weights in the 1x1 output-group pairing: a code counts 16 w, so the model
// convolves 16 w. Output depths 64 (with and without the zero run), 96 (a leftover group) and 128, the three
// layouts, aligned, unaligned (the window and the output inside a block, by the entry and by the 1x1's handover)
// and deep (flag bit 5, shuffled weights: input-group-major runs), a 20-channel depth.
TEST(TemlKernel, FourBitOneByOne) {
    struct Row {
        const char *what, *entry;
        std::uint32_t din, dout;
        Layout layout;
        bool pad_even, unaligned, deep;
    };
    const Row rows[] = {
        {"dout 64 blocks", "teml_v73_convbnb1x1_stride1", 64, 64, Layout::wb, false, false, false},
        {"dout 64 packed with the zero run, din 20", "teml_v73_convbnb1x1_stride1", 20, 64, Layout::pb, true, false,
         false},
        {"dout 96: the third group alone", "teml_v73_convbnb1x1_stride1", 32, 96, Layout::wb, false, false, false},
        {"dout 128 shuffled", "teml_v73_convbnb1x1_stride1", 64, 128, Layout::sb, false, false, false},
        {"dout 96 shuffled with the zero run", "teml_v73_convbnb1x1_stride1", 64, 96, Layout::sb, true, false, false},
        {"unaligned entry", "teml_v73_convbnb1x1_stride1_unaligned", 32, 64, Layout::pb, false, true, false},
        {"unaligned by handover", "teml_v73_convbnb1x1_stride1", 64, 96, Layout::wb, false, true, false},
        {"deep entry", "teml_v73_convbnb1x1deep_stride1", 64, 128, Layout::sb, false, false, true},
        {"deep by handover", "teml_v73_convbnb1x1_stride1", 96, 64, Layout::sb, false, false, true},
        {"unaligned reading the deep order", "teml_v73_convbnb1x1_stride1_unaligned", 32, 128, Layout::sb, false, true,
         true},
    };
    support::Rng rng(0x7E3B, support::Rng::test_name_salt());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        KernelCallSpec s = random_spec(rng, 1, 1, r.din, r.dout, 6, 13, r.layout);
        for (auto &v : s.filter.v)
            v = rng.uniform<std::int8_t>(-8, 7);
        s.weight_bits = 4;
        s.pad_even = r.pad_even;
        if (r.unaligned) {
            s.in_top = 3;
            s.in_left = 5;
            s.out_top = 2;
            s.out_left = 1;
        }
        if (r.deep) s.flags |= 8;
        // The model's filter: what the codes count.
        KernelCallSpec m = s;
        for (auto &v : m.filter.v)
            v = static_cast<std::int8_t>(16 * v);
        KernelCall call(s);
        ASSERT_EQ(call.run(r.entry), 0);
        const Image want = model_conv(m.input, m.filter, m.requant, s.out_h, s.out_w);
        const Image got = call.result(s.out_h, s.out_w, r.dout);
        EXPECT_TRUE(got.v == want.v) << where(got, want);
        EXPECT_TRUE(only_valid_cells_written(call, s.out_h, s.out_w, r.dout, s.out_fill));
        EXPECT_GT(std::set<std::uint8_t>(want.v.begin(), want.v.end()).size(), 8u);
        // The fast core equals the scalar one.
        kxn::teml_core::use_core(kxn::teml_core::core_form::scalar);
        KernelCall again(s);
        EXPECT_EQ(again.run(r.entry), 0);
        kxn::teml_core::use_core(kxn::teml_core::core_form::fast);
        EXPECT_TRUE(again.result(s.out_h, s.out_w, r.dout).v == got.v);
    }
}

// Under a weight-format word with bit 18 and without bit 5 a code counts w, with the plain conversion only;
// group-major weights to a deep call, 8-bit weights, and an activation record under that word refuse.
TEST(TemlKernel, FourBitUnitsAndRefusals) {
    support::Rng rng(0x7E3C, support::Rng::test_name_salt());
    KernelCallSpec s = random_spec(rng, 1, 1, 64, 64, 4, 9, Layout::wb);
    for (auto &v : s.filter.v)
        v = rng.uniform<std::int8_t>(-8, 7);
    s.weight_bits = 4;
    s.flags = 1u << 18;
    for (auto &w : s.requant.scale) // sums a 16th of the others': four more doublings
        w = (w & ~(31u << 10)) | std::min<std::uint32_t>(31, ((w >> 10) & 31) + 4) << 10;
    for (auto &b : s.requant.bias)
        b /= 16;
    {
        KernelCall call(s);
        ASSERT_EQ(call.run("teml_v73_convbnb1x1_stride1"), 0);
        const Image want = model_conv(s.input, s.filter, s.requant, s.out_h, s.out_w);
        EXPECT_TRUE(call.result(s.out_h, s.out_w, 64).v == want.v);
    }
    struct Spoil {
        const char *what;
        void (*spoil)(KernelCallSpec &);
    };
    const Spoil spoils[] = {
        {"a Relu record under the w unit", [](KernelCallSpec &t) { t.requant.scale[3] |= 1u << 18; }},
        {"deep order from blocked weights", [](KernelCallSpec &t) { t.flags = 8; }},
        {"8-bit weights", [](KernelCallSpec &t) { t.weight_bits = 8; }},
    };
    for (const Spoil &sp : spoils) {
        SCOPED_TRACE(sp.what);
        KernelCallSpec t = s;
        sp.spoil(t);
        KernelCall call(t);
        const std::vector<std::uint8_t> before = call.out.storage;
        support::LogCapture log(2);
        EXPECT_EQ(call.run("teml_v73_convbnb1x1_stride1"), -1);
        EXPECT_EQ(call.run("teml_v73_convbnb1x1_stride1"), -1);
        EXPECT_TRUE(call.out.storage == before);
        EXPECT_EQ(log.lines().size(), 1u) << log.all();
    }
}

// The dilated 8-bit entries take their taps from the table: a valid convolution of the filter spread over its
// dilated extent, over dilations (2, 2), (1, 3) and (4, 1), input pads that put the taps across block columns,
// both generations. A table off its grid, past 128 entries, or reaching outside the input refuses.
TEST(TemlKernel, DilatedTapTable) {
    struct Row {
        const char *what, *entry;
        std::uint32_t fh, fw, dil_h, dil_w, din, dout, pad;
        Layout layout;
    };
    const Row rows[] = {
        {"3x3 (2, 2)", "teml_v73_convbbb_dilate_stride1", 3, 3, 2, 2, 64, 33, 0, Layout::wb},
        {"3x3 (1, 3) packed, pads 5", "teml_v73_convbbb_dilate_stride1", 3, 3, 1, 3, 20, 32, 5, Layout::pb},
        {"2x3 (4, 1)", "teml_convbbb_dilate_stride1", 2, 3, 4, 1, 32, 64, 3, Layout::wb},
        {"1x1", "teml_v73_convbbb_dilate_stride1", 1, 1, 3, 3, 32, 32, 0, Layout::pb},
        {"5x2 (2, 7)", "teml_v73_convbbb_dilate_stride1", 5, 2, 2, 7, 32, 32, 7, Layout::wb},
    };
    support::Rng rng(0x7E3D, support::Rng::test_name_salt());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::uint32_t oh = 5, ow = 11;
        const std::uint32_t eh = (r.fh - 1) * r.dil_h + 1, ew = (r.fw - 1) * r.dil_w + 1;
        KernelCallSpec s = random_spec(rng, r.fh, r.fw, r.din, r.dout, oh + eh - r.fh, ow + ew - r.fw, r.layout);
        s.out_h = oh;
        s.out_w = ow;
        s.in_top = s.in_left = r.pad;
        KernelCall call(s);
        call.taps = dilation_tap_table(r.fh, r.fw, r.dil_h, r.dil_w, r.pad, r.pad, call.p.in.in_depth_blocks,
                                       call.p.in.in_row_blocks, false);
        ASSERT_EQ(call.run(r.entry), 0);
        const Image want = model_conv(s.input, dilate_filter(s.filter, r.dil_h, r.dil_w), s.requant, oh, ow);
        const Image got = call.result(oh, ow, r.dout);
        EXPECT_TRUE(got.v == want.v) << where(got, want);
        EXPECT_TRUE(only_valid_cells_written(call, oh, ow, r.dout, s.out_fill));
        kxn::teml_core::use_core(kxn::teml_core::core_form::scalar);
        KernelCall again(s);
        again.taps = call.taps;
        EXPECT_EQ(again.run(r.entry), 0);
        kxn::teml_core::use_core(kxn::teml_core::core_form::fast);
        EXPECT_TRUE(again.result(oh, ow, r.dout).v == got.v);
    }
    // Refusals: the output untouched, one line.
    KernelCallSpec s = random_spec(rng, 3, 3, 32, 32, 5 + 2, 9 + 2, Layout::wb);
    s.out_h = 5;
    s.out_w = 7;
    struct Spoil {
        const char *what;
        void (*spoil)(std::vector<std::int32_t> &);
    };
    const Spoil spoils[] = {
        {"no table", [](std::vector<std::int32_t> &t) { t.clear(); }},
        {"a column off the grid", [](std::vector<std::int32_t> &t) { t[2 + 2 * 0] += 1; }},
        {"a row off the grid", [](std::vector<std::int32_t> &t) { t[2 + 6 + 2 * 2 + 1] = 8; }},
        {"more entries than the filter", [](std::vector<std::int32_t> &t) { t[0] = 4; }},
        {"past 128 entries", [](std::vector<std::int32_t> &t) { t[1] = 126; }},
        {"a dilation reaching outside the input", [](std::vector<std::int32_t> &) {}},
    };
    for (const Spoil &sp : spoils) {
        SCOPED_TRACE(sp.what);
        KernelCall call(s);
        // Dilations (1, 2) fit the 9 x 13 input; (3, 2) reaches past its rows.
        const bool outside = std::string(sp.what).find("outside") != std::string::npos;
        call.taps = dilation_tap_table(3, 3, outside ? 3 : 1, 2, 0, 0, call.p.in.in_depth_blocks,
                                       call.p.in.in_row_blocks, false);
        sp.spoil(call.taps);
        const std::vector<std::uint8_t> before = call.out.storage;
        support::LogCapture log(2);
        EXPECT_EQ(call.run("teml_v73_convbbb_dilate_stride1"), -1);
        EXPECT_TRUE(call.out.storage == before);
        EXPECT_EQ(log.lines().size(), 1u) << log.all();
    }
}

// Every entry that computes nothing on this host refuses a call that the computed ones would run.
TEST(TemlRefusal, EntriesNotComputed) {
    support::Rng rng(0x7E38, support::Rng::test_name_salt());
    const KernelCallSpec s = random_spec(rng, 1, 1, 32, 32, 2, 8, Layout::wb);
    const kxn::teml_kernel_entry *table = kxn::teml_kernel_table();
    std::size_t refused = 0;
    support::LogCapture log(2);
    for (std::size_t k = 0; k < kxn::teml_kernel_count; ++k) {
        if (table[k].body != kxn::teml_body::refuse) continue;
        KernelCall call(s);
        const std::vector<std::uint8_t> before = call.out.storage;
        const std::int32_t taps[4] = {0, 0, 0, 0};
        EXPECT_EQ(kxn::teml_call(table[k], &call.p.out, &call.p.in, call.p.weights_addr, call.p.bias_scale_addr,
                                 &call.p.teml, call.ctrl.data(), taps, 0),
                  -1)
            << table[k].name;
        EXPECT_TRUE(call.out.storage == before) << table[k].name;
        ++refused;
        EXPECT_EQ(log.lines().size(), refused) << table[k].name;
    }
    // Computed: of 8-bit activations 16 entries at strides 1 and 2, 2 dilated and 3 bnb 1x1 ones; of 16-bit
    // activations 15 hbh, 6 hhh and 21 hnh and hch entries at stride 1 (the wide-filter ones and their bodies
    // included), 5 dilated ones, and 6 hbh, 3 hhh, 6 hnh and 3 hch at stride 2.
    EXPECT_EQ(refused, kxn::teml_kernel_count - 16 - 2 - 3 - 5 - 21 - 21 - 18);
}

// One line per parameter block, however often its operator calls.
TEST(TemlRefusal, LogsOnce) {
    support::Rng rng(0x7E39, support::Rng::test_name_salt());
    KernelCall call(random_spec(rng, 3, 3, 32, 32, 2, 8, Layout::wb));
    call.ctrl[0] = 0;
    support::LogCapture log(2);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(call.run("teml_v73_convbbb_stride1"), -1);
    EXPECT_EQ(call.run("teml_v85_convhnh1x1_stride1"), -1);
    EXPECT_EQ(log.lines().size(), 1u) << log.all();
    // Below level 1 nothing is logged.
    KernelCall quiet(random_spec(rng, 3, 3, 32, 32, 2, 8, Layout::wb));
    quiet.ctrl[0] = 0;
    support::LogCapture none(0);
    EXPECT_EQ(quiet.run("teml_v73_convbbb_stride1"), -1);
    EXPECT_TRUE(none.lines().empty());
}

// The words the fillers wrote agree with the record the setup states; a record that disagrees is caught,
// and the seal leaves it unmarked in every build. The fillers take the weight shape's depth: an input
// shallower than the weights (their channels past its depth zero) changes no word.
TEST(TemlRecord, WordsAgreeWithTheRecord) {
    support::Rng rng(0x7E3C, support::Rng::test_name_salt());
    struct Row {
        std::uint32_t fh, fw, din, top, flags;
    };
    const Row rows[] = {{3, 3, 64, 0, 0}, {3, 3, 40, 3, 0},      {5, 2, 32, 6, 0},     {1, 1, 40, 1, 0},
                        {1, 1, 64, 0, 8}, {3, 3, 32, 0, 4 << 8}, {3, 3, 32, 0, 2 << 8}};
    for (const Row &r : rows) {
        KernelCallSpec s = random_spec(rng, r.fh, r.fw, r.din, 32, 2, 8, Layout::pb);
        s.in_top = r.top;
        s.flags = r.flags;
        KernelCall call(s);
        EXPECT_TRUE(kxn::teml_host_agrees(&call.p.teml)) << r.fh << "x" << r.fw << " depth " << r.din;
        KernelCall shallow_input(s);
        shallow_input.p.teml.host.in_depth = 1;
        EXPECT_TRUE(kxn::teml_host_agrees(&shallow_input.p.teml)) << r.fh << "x" << r.fw << " depth " << r.din;
        KernelCall taller(s);
        taller.p.teml.host.filter_height = static_cast<std::uint16_t>(r.fh + 1);
        taller.p.teml.host.tag = 0;
        if (r.fh != 1) {
            EXPECT_FALSE(kxn::teml_host_agrees(&taller.p.teml)) << r.fh << "x" << r.fw;
            EXPECT_FALSE(kxn::teml_host_seal(&taller.p.teml)) << r.fh << "x" << r.fw;
            EXPECT_NE(taller.p.teml.host.tag, kxn::teml_host_tag);
        }
        KernelCall shallow(s);
        shallow.p.teml.host.weight_shape_depth = 12;
        if (r.flags == 0) {
            EXPECT_FALSE(kxn::teml_host_agrees(&shallow.p.teml)) << r.fh << "x" << r.fw;
        }
    }
}

// The table holds every entry once, in the list's order, and answers by name.
TEST(TemlTable, Entries) {
    const kxn::teml_kernel_entry *table = kxn::teml_kernel_table();
    std::set<std::string> names;
    for (std::size_t k = 0; k < kxn::teml_kernel_count; ++k)
        names.insert(table[k].name);
    EXPECT_EQ(names.size(), kxn::teml_kernel_count);
    struct Row {
        const char *name;
        kxn::teml_sig sig;
        kxn::teml_body body;
    };
    const Row rows[] = {
        {"teml_v73_convbbb_stride1", kxn::teml_sig::k6, kxn::teml_body::general},
        {"teml_convbbb_stride1", kxn::teml_sig::k5, kxn::teml_body::general},
        {"teml_v73_dwconvbbb1x1_stride1", kxn::teml_sig::k6, kxn::teml_body::depthwise},
        {"teml_v73_convbbb1x1deep_stride1", kxn::teml_sig::k6, kxn::teml_body::one},
        {"teml_v85_convhnh1x1_stride1", kxn::teml_sig::k6, kxn::teml_body::refuse},
        {"teml_v73_convhbh1x1_lp_stride1", kxn::teml_sig::k7l, kxn::teml_body::refuse},
        {"teml_convhbh_dilate_stride1", kxn::teml_sig::k6t, kxn::teml_body::hbh},
        {"teml_v73_convbnb_dilate_stride1", kxn::teml_sig::k7t, kxn::teml_body::refuse},
        {"teml_v73_convbbb_stride1_sparsity", kxn::teml_sig::k6, kxn::teml_body::refuse},
        {"teml_convhnh_NxN_stride1", kxn::teml_sig::k5, kxn::teml_body::hbh},
        {"teml_v73_convhnh_NxN_stride1_unaligned_sparsity", kxn::teml_sig::k6, kxn::teml_body::refuse},
    };
    for (const Row &r : rows) {
        const kxn::teml_kernel_entry *e = kxn::teml_find_kernel(r.name);
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_EQ(e->sig, r.sig) << r.name;
        EXPECT_EQ(e->body, r.body) << r.name;
    }
    EXPECT_EQ(kxn::teml_find_kernel("teml_v73_convbbb_stride3"), nullptr);
}

} // namespace
