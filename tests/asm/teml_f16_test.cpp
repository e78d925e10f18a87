// The fp16 matrix-unit convolution entries against the test model (single-precision chains in filter row,
// filter column, input channel order, narrowed to fp16): every shape body at stride 1, 2 and dilated, both
// generations, both weight layouts, inputs and outputs starting inside their blocks, both cores bit for bit;
// the conversions (compact and split bias, clamps at zero); channelwise sums; and the calls that fit no rule,
// which answer -1 with the output as it was and one log line per parameter block.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/conv_f16_call.h"
#include "support/log_capture.h"
#include "teml/teml_f16.h"

namespace {

using namespace fx::f16conv;

struct ShapeRow {
    const char *entry;
    std::uint32_t fh, fw, din, dout, oh, ow;
    Layout layout;
    std::uint32_t in_top, in_left, out_top, out_left;
    std::uint32_t stride = 1;
    std::uint32_t dil_h = 1, dil_w = 1;
    bool relu = false;
    bool channelwise = false;
};

CallSpec spec_of(const ShapeRow &r, support::Rng &rng) {
    CallSpec s;
    const std::uint32_t in_d = r.channelwise ? r.dout : r.din;
    s.input =
        Image(r.stride * (r.oh - 1) + (r.fh - 1) * r.dil_h + 1, r.stride * (r.ow - 1) + (r.fw - 1) * r.dil_w + 1, in_d);
    s.input.v = random_halves(rng, s.input.v.size());
    s.filter = Filter(r.fh, r.fw, r.channelwise ? 32 : r.din, r.dout);
    s.filter.v = random_halves(rng, s.filter.v.size(), -1.0f, 1.0f);
    s.bias = random_halves(rng, r.dout, -4.0f, 4.0f);
    s.out_h = r.oh;
    s.out_w = r.ow;
    s.layout = r.layout;
    s.channelwise = r.channelwise;
    s.v73 = std::string(r.entry).find("v73") != std::string::npos;
    s.relu = r.relu;
    s.in_top = r.in_top;
    s.in_left = r.in_left;
    s.out_top = r.out_top;
    s.out_left = r.out_left;
    s.stride = r.stride;
    s.dil_h = r.dil_h;
    s.dil_w = r.dil_w;
    return s;
}

// The output storage the call must leave: its valid cells the model's, every other element as it was.
std::vector<std::uint16_t> expected_storage(Call &call, const Image &want) {
    Crouton c = call.out;
    store_valid(c, want);
    return c.storage;
}

::testing::AssertionResult same_codes(const std::vector<std::uint16_t> &found, const std::vector<std::uint16_t> &want) {
    std::size_t bad = 0, first = found.size();
    for (std::size_t k = 0; k < found.size(); ++k)
        if (found[k] != want[k] && bad++ == 0) first = k;
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " elements differ, the first at " << first << ": 0x" << std::hex
                                         << found[first] << " against 0x" << want[first];
}

// The call on both cores: its valid cells the model's, every other element as it was.
void expect_both_cores(const CallSpec &s, const Image &want, const char *entry) {
    for (const kxn::teml_f16_core core : {kxn::teml_f16_core::fast, kxn::teml_f16_core::scalar}) {
        SCOPED_TRACE(core == kxn::teml_f16_core::fast ? "fast core" : "scalar core");
        kxn::teml_f16_use_core(core);
        Call call(s);
        const std::vector<std::uint16_t> storage = expected_storage(call, want);
        EXPECT_EQ(call.run(entry), 0);
        EXPECT_TRUE(same_codes(call.out.storage, storage));
    }
    kxn::teml_f16_use_core(kxn::teml_f16_core::fast);
}

TEST(TemlF16Kernel, Shapes) {
    const Layout B = Layout::blocked, P = Layout::packed;
    const ShapeRow rows[] = {
        {"teml_convf16_1x1_stride1", 1, 1, 64, 64, 5, 6, B, 0, 0, 0, 0},
        {"teml_convf16_1x1_stride1", 1, 1, 64, 64, 5, 6, B, 0, 1, 0, 3}, // starting at column 1
        {"teml_v73_convf16_1x1_stride1_unaligned", 1, 1, 6, 40, 9, 5, P, 3, 1, 2, 0},
        {"teml_convf16_stride1", 3, 3, 32, 32, 9, 7, B, 3, 2, 0, 1},
        {"teml_v73_convf16_stride1", 2, 3, 8, 64, 4, 9, P, 0, 0, 1, 1},
        {"teml_convf16_stride1_aligned", 3, 1, 40, 32, 6, 6, B, 0, 0, 0, 0},
        {"teml_v73_convf16_stride1_aligned", 1, 4, 32, 32, 3, 5, B, 0, 3, 0, 0},
        {"teml_v73_convf16_5x5_stride1", 5, 5, 32, 32, 6, 6, B, 3, 1, 0, 0},
        {"teml_convf16_5x5_stride1", 3, 5, 4, 32, 4, 5, P, 3, 0, 0, 0},
        {"teml_convf16_NxN_stride1", 7, 7, 4, 32, 3, 4, P, 0, 0, 0, 0},
        {"teml_v73_convf16_NxN_stride1", 6, 9, 32, 40, 3, 2, B, 1, 3, 5, 2},
        {"teml_v73_convf16_stride2", 3, 3, 32, 32, 5, 6, B, 0, 0, 0, 0, 2},
        {"teml_convf16_stride2", 2, 2, 4, 32, 4, 4, P, 0, 0, 0, 1, 2},
        {"teml_convf16_stride2", 5, 5, 40, 32, 3, 3, B, 0, 0, 0, 0, 2},
        {"teml_v73_convf16_stride2", 4, 4, 32, 64, 3, 2, B, 0, 0, 0, 0, 2},
        {"teml_convf16_1xN_stride2", 1, 3, 32, 32, 4, 5, B, 0, 0, 0, 0, 2},
        {"teml_v73_convf16_1xN_stride2", 1, 2, 8, 32, 3, 3, P, 0, 0, 0, 0, 2},
        {"teml_v73_convf16_Nx1_stride2", 3, 1, 32, 32, 4, 4, B, 0, 0, 0, 0, 2},
        {"teml_v73_convf16_dilate_stride1", 3, 3, 32, 32, 5, 4, B, 0, 1, 0, 0, 1, 2, 2},
        {"teml_convf16_dilate_stride1", 2, 2, 32, 32, 4, 5, B, 2, 1, 0, 0, 1, 3, 2},
        {"teml_convf16_dilate_stride1", 2, 3, 32, 32, 4, 3, B, 0, 0, 0, 0, 1, 1, 3},
        // Clamps at zero: flag bit 4 (earlier) and the Relu bias words (v73).
        {"teml_convf16_stride1", 3, 3, 32, 32, 4, 4, B, 0, 0, 0, 0, 1, 1, 1, true},
        {"teml_v73_convf16_1x1_stride1", 1, 1, 32, 40, 4, 4, B, 0, 0, 0, 0, 1, 1, 1, true},
        {"teml_v73_convf16_stride2", 3, 3, 32, 32, 3, 3, B, 0, 0, 0, 0, 2, 1, 1, true},
        // Channelwise: output group g reads input group g.
        {"teml_convf16_stride1", 3, 3, 32, 64, 4, 4, B, 0, 0, 0, 0, 1, 1, 1, false, true},
        {"teml_v73_convf16_1x1_stride1", 1, 1, 32, 64, 4, 5, B, 1, 2, 0, 0, 1, 1, 1, true, true},
    };
    support::Rng rng(0xF16);
    for (const ShapeRow &r : rows) {
        SCOPED_TRACE(std::string(r.entry) + " " + std::to_string(r.fh) + "x" + std::to_string(r.fw) + " stride " +
                     std::to_string(r.stride));
        CallSpec s = spec_of(r, rng);
        if (r.relu) s.input.v[0] = 0x7E00; // a NaN input: its outputs clamp to 0
        const Image want =
            model(s.input, s.filter, s.bias, r.oh, r.ow, r.stride, r.relu, r.channelwise, r.dil_h, r.dil_w);
        expect_both_cores(s, want, r.entry);
    }
}

TEST(TemlF16Kernel, NegativeZeroAndOverflowNarrowAsStated) {
    // One tap, one channel: bias -0 with a product of -0 keeps -0 unclamped and gives +0 clamped. A sum is
    // narrowed to the nearest fp16 value, so from 65504 up to (not including) 65520 it stores 65504 and from
    // 65520 on infinity; the same below -65504.
    struct Sum {
        std::uint16_t bias;   // fp16 bias, to which 32768 x 2.0 is added (or subtracted)
        bool negative;        // the product -65536
        std::uint16_t stored; // unclamped
    };
    const Sum sums[] = {
        {0xD000, false, 0x7BFF}, // 65536 - 32 = 65504
        {0xCC40, false, 0x7BFF}, // 65536 - 17 = 65519
        {0xCC00, false, 0x7C00}, // 65536 - 16 = 65520
        {0x4D00, true, 0xFBFF},  // -65536 + 20 = -65516
        {0x4C00, true, 0xFC00},  // -65536 + 16 = -65520
    };
    for (bool relu : {false, true})
        for (const Sum &sum : sums) {
            SCOPED_TRACE(testing::Message() << "bias 0x" << std::hex << sum.bias << (relu ? ", clamped" : ""));
            for (const kxn::teml_f16_core core : {kxn::teml_f16_core::fast, kxn::teml_f16_core::scalar}) {
                kxn::teml_f16_use_core(core);
                CallSpec s;
                s.input = Image(1, 2, 1);
                s.input.v = {0x8000, static_cast<std::uint16_t>(sum.negative ? 0xF800 : 0x7800)}; // -0, +-32768
                s.filter = Filter(1, 1, 1, 32);
                s.filter.v.assign(32, 0x4000); // 2.0
                s.bias.assign(32, 0x8000);     // -0
                s.bias[5] = sum.bias;
                s.out_h = 1;
                s.out_w = 2;
                s.relu = relu;
                for (const char *entry : {"teml_convf16_1x1_stride1", "teml_v73_convf16_1x1_stride1"}) {
                    SCOPED_TRACE(entry);
                    s.v73 = std::string(entry).find("v73") != std::string::npos;
                    Call call(s);
                    ASSERT_EQ(call.run(entry), 0);
                    const Image got = call.result(1, 2, 32);
                    EXPECT_EQ(got.at(0, 0, 4), relu ? 0x0000 : 0x8000);
                    EXPECT_EQ(got.at(0, 1, 5), relu && sum.negative ? 0x0000 : sum.stored);
                }
            }
            kxn::teml_f16_use_core(kxn::teml_f16_core::fast);
        }
}

// Group mode: the compacted filter (each output channel's G input channels of its group, ceil(G / 2) packed
// vectors a tap) gives the convolution by the dense block-diagonal filter it stands for.
TEST(TemlF16Kernel, Groups) {
    struct Row {
        const char *entry;
        std::uint32_t G, fh, fw, dout;
        bool channelwise;
        std::uint32_t in_top = 0, in_left = 0;
    };
    const Row rows[] = {
        {"teml_convf16_stride1", 2, 3, 3, 32, false},
        {"teml_v73_convf16_stride1", 4, 3, 3, 32, false, 3, 1},
        {"teml_convf16_1x1_stride1", 8, 1, 1, 32, false},
        {"teml_v73_convf16_1x1_stride1", 16, 1, 1, 32, false},
        {"teml_v73_convf16_stride1", 16, 2, 3, 32, false},
        {"teml_convf16_NxN_stride1", 8, 3, 6, 32, false},
        {"teml_convf16_stride1", 8, 3, 3, 64, true},
        {"teml_convf16_stride1", 6, 3, 3, 32, false}, // a width that does not divide 32
    };
    support::Rng rng(0xF19);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.entry << ", G = " << r.G << ", " << r.fh << "x" << r.fw);
        const std::uint32_t oh = 4, ow = 5, depth = r.channelwise ? 64 : 32;
        CallSpec s;
        s.input = Image(oh + r.fh - 1, ow + r.fw - 1, depth);
        s.input.v = random_halves(rng, s.input.v.size());
        s.filter = Filter(r.fh, r.fw, r.G, r.dout);
        s.filter.v = random_halves(rng, s.filter.v.size(), -1.0f, 1.0f);
        s.bias = random_halves(rng, r.dout, -4.0f, 4.0f);
        s.out_h = oh;
        s.out_w = ow;
        s.layout = Layout::packed;
        s.channelwise = r.channelwise;
        s.v73 = std::string(r.entry).find("v73") != std::string::npos;
        s.in_top = r.in_top;
        s.in_left = r.in_left;
        s.group = r.G;
        // The dense filter: output o's weights on input channels of its group (o mod 32) / G, within its block.
        Filter dense(r.fh, r.fw, 32, r.dout);
        for (std::uint32_t y = 0; y < r.fh; ++y)
            for (std::uint32_t x = 0; x < r.fw; ++x)
                for (std::uint32_t o = 0; o < r.dout; ++o)
                    for (std::uint32_t j = 0; j < r.G && (o % 32) / r.G * r.G + j < 32; ++j)
                        dense.v[((std::size_t{y} * r.fw + x) * 32 + (o % 32) / r.G * r.G + j) * r.dout + o] =
                            s.filter.at(y, x, j, o);
        const Image want = model(s.input, dense, s.bias, oh, ow, 1, false, r.channelwise);
        expect_both_cores(s, want, r.entry);
    }
    // Refused, the output as it was: two input blocks without channelwise, blocked weights, and weights of
    // another depth than ceil(G / 2) vectors.
    const std::pair<const char *, void (*)(CallSpec &)> spoils[] = {
        {"two input blocks", [](CallSpec &s) { s.input = Image(s.input.h, s.input.w, 64); }},
        {"blocked weights", [](CallSpec &s) { s.layout = Layout::blocked; }},
        {"the dense depth", [](CallSpec &s) { s.filter = Filter(3, 3, 32, 32); }},
    };
    for (const auto &[what, spoil] : spoils) {
        SCOPED_TRACE(what);
        CallSpec s;
        s.input = Image(6, 6, 32);
        s.filter = Filter(3, 3, 8, 32);
        s.bias.assign(32, 0);
        s.out_h = s.out_w = 4;
        s.layout = Layout::packed;
        s.group = 8;
        spoil(s);
        Call call(s);
        const std::vector<std::uint16_t> before = call.out.storage;
        EXPECT_EQ(call.run("teml_convf16_stride1"), -1);
        EXPECT_TRUE(same_codes(call.out.storage, before));
    }
}

struct RefusalRow {
    const char *what;
    const char *entry;
    void (*spoil)(Call &);
};

TEST(TemlF16Refusal, Rows) {
    const RefusalRow rows[] = {
        {"a compact word with a low half", "teml_convf16_stride1", [](Call &c) { c.bias[3] |= 0x0380; }},
        {"two passes", "teml_v73_convf16_stride1",
         [](Call &c) {
             c.ctrl = {2, 0, 0};
         }},
        {"a scale other than 1.0", "teml_v73_convf16_stride1", [](Call &c) { c.bias[7] = 0x3C01; }},
        {"a bias word of another activation", "teml_v73_convf16_stride1", [](Call &c) { c.bias[33] |= 0x0100; }},
        {"a weight stream longer than its tensor", "teml_convf16_stride1",
         [](Call &c) { c.p.teml.host.weight_bytes -= 2; }},
        {"a bias stream longer than its tensor", "teml_v73_convf16_stride1",
         [](Call &c) { c.p.teml.host.bias_bytes -= 4; }},
        {"no host record", "teml_convf16_stride1", [](Call &c) { c.p.teml.host.tag = 0; }},
        {"descriptors that disagree with the record", "teml_convf16_stride1", [](Call &c) { c.p.out.out_width += 1; }},
        {"a filter wider than the body", "teml_convf16_5x5_stride1", [](Call &) {}},
        {"the two-group add", "teml_v73_add", [](Call &) {}},
        {"stride 1 record on a stride-2 entry", "teml_convf16_stride2", [](Call &) {}},
    };
    support::Rng rng(0xF17);
    for (const RefusalRow &row : rows) {
        SCOPED_TRACE(row.what);
        const ShapeRow shape{row.entry, 3, 3, 32, 32, 4, 4, Layout::blocked, 0, 0, 0, 0};
        CallSpec s = spec_of(shape, rng);
        Call call(s);
        row.spoil(call);
        const std::vector<std::uint16_t> before = call.out.storage;
        support::LogCapture log;
        EXPECT_EQ(call.run(row.entry), -1);
        EXPECT_EQ(call.run(row.entry), -1);
        EXPECT_TRUE(same_codes(call.out.storage, before));
        std::size_t lines = 0;
        for (const std::string &l : log.lines())
            lines += l.find("refused") != std::string::npos ? 1 : 0;
        EXPECT_EQ(lines, 1u) << log.all();
    }
}

TEST(TemlF16Refusal, DilatedTablesTheDescriptorsDoNotReach) {
    support::Rng rng(0xF18);
    const ShapeRow shape{"teml_convf16_dilate_stride1", 3, 3, 32, 32, 4, 4, Layout::blocked, 0, 0, 0, 0, 1, 2, 2};
    const std::pair<const char *, void (*)(Call &)> spoils[] = {
        {"a row past the input",
         [](Call &c) { c.taps[2 + 2 * 3 + 2 * 2] += static_cast<std::int32_t>(c.p.in.in_row_blocks * 4); }},
        {"a column word of no column", [](Call &c) { c.taps[3] = 4; }},
        {"a table for another filter", [](Call &c) { c.taps[0] = 4; }},
    };
    for (const auto &[what, spoil] : spoils) {
        SCOPED_TRACE(what);
        Call call(spec_of(shape, rng));
        spoil(call);
        const std::vector<std::uint16_t> before = call.out.storage;
        EXPECT_EQ(call.run(shape.entry), -1);
        EXPECT_TRUE(same_codes(call.out.storage, before));
    }
}

} // namespace
