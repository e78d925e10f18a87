// The 16-bit-activation entries (hbh and hhh at strides 1 and 2) against the 16-bit convolution model: codes
// for every shape class, layout and depth, the conversion forms and their rules, the fused activations
// within a code of float, the readings the host chose, and the fast core equal to the scalar core on every
// target.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "asm/kernel_test_util.h"
#include "models/conv_model16.h"
#include "support/block_owners.h"
#include "support/log_capture.h"
#include "support/rng.h"
#include "support/thread_spreader.h"
#include "teml/teml.h"
#include "teml/teml_16b.h"
#include "teml/teml_core.h"

namespace {

using namespace fx::conv16;
using kxn::teml_core::core_form;
using kxn::teml_core::use_core;

std::string where(const Image16 &got, const Image16 &want, std::uint32_t from = 0) {
    for (std::uint32_t y = 0; y < want.h; ++y)
        for (std::uint32_t x = 0; x < want.w; ++x)
            for (std::uint32_t o = from; o < want.d; ++o)
                if (got.at(y, x, o) != want.at(y, x, o))
                    return "first difference at (" + std::to_string(y) + ", " + std::to_string(x) + ", " +
                           std::to_string(o) + "): got " + std::to_string(got.at(y, x, o)) + ", model " +
                           std::to_string(want.at(y, x, o));
    return "equal";
}

// Every stored output element outside the valid cells (and, from `from`, their channels) still holds the fill.
bool only_valid_cells_written(const Call16 &call, std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint16_t fill,
                              std::uint32_t from = 0) {
    const Crouton16 &o = call.out;
    for (std::uint32_t Y = 0; Y < o.block_rows * 8; ++Y)
        for (std::uint32_t X = 0; X < o.block_cols * 4; ++X)
            for (std::uint32_t c = 0; c < o.depth_blocks * 32; ++c) {
                const bool valid = Y >= o.top && Y < o.top + h && X >= o.left && X < o.left + w && c >= from && c < d;
                if (!valid && o.cell(Y, X, c) != fill) return false;
            }
    return true;
}

// Two outputs of one shape hold the same elements in every stored cell (their blocks sit at different
// places of their storage).
bool same_stored_cells(const Crouton16 &a, const Crouton16 &b) {
    for (std::uint32_t Y = 0; Y < a.block_rows * 8; ++Y)
        for (std::uint32_t X = 0; X < a.block_cols * 4; ++X)
            for (std::uint32_t c = 0; c < a.depth_blocks * 32; ++c)
                if (a.cell(Y, X, c) != b.cell(Y, X, c)) return false;
    return true;
}

Image16 model_of(const Call16Spec &s, unsigned first_half = 0) {
    return s.hhh ? model_hhh(s.input, s.filter16, s.requant, s.out_h, s.out_w, first_half, s.stride)
                 : model_hbh(s.input, s.filter, s.requant, s.out_h, s.out_w, s.channelwise, s.stride);
}

void expect_model(const Call16Spec &s, const char *entry) {
    Call16 call(s);
    ASSERT_EQ(call.run(entry), 0) << entry;
    const Image16 want = model_of(s);
    const Image16 got = call.result(s.out_h, s.out_w, s.out_depth());
    EXPECT_TRUE(got.v == want.v) << entry << ": " << where(got, want);
    EXPECT_TRUE(only_valid_cells_written(call, s.out_h, s.out_w, s.out_depth(), s.out_fill)) << entry;
    EXPECT_GT(std::set<std::uint16_t>(want.v.begin(), want.v.end()).size(), 64u) << entry;
}

struct ShapeRow {
    const char *what;
    const char *entry;
    bool hhh;
    std::uint32_t fh, fw, din, dout, oh, ow;
    Layout layout;
    bool flat;
    unsigned fold;
    std::uint32_t in_top, in_left, out_top, out_left;
    Conv16 conversion;
};

const ShapeRow kShapes[] = {
    {"hbh 3x3 straddling", "teml_v73_convhbh_stride1", false, 3, 3, 64, 64, 5, 9, Layout::pb, false, 0, 3, 1, 2, 3,
     Conv16::parity},
    {"hbh 3x3 aligned by handover", "teml_v73_convhbh_stride1", false, 3, 3, 40, 33, 4, 7, Layout::wb, false, 0, 0, 2,
     0, 0, Conv16::parity},
    {"hbh aligned", "teml_v73_convhbh_stride1_aligned", false, 3, 2, 32, 16, 9, 5, Layout::sb, false, 0, 8, 0, 1, 1,
     Conv16::parity},
    {"hbh 1x1", "teml_v73_convhbh1x1_stride1", false, 1, 1, 64, 33, 6, 11, Layout::pb, false, 0, 0, 0, 0, 0,
     Conv16::parity},
    {"hbh 1x1 unaligned", "teml_v73_convhbh1x1_stride1_unaligned", false, 1, 1, 48, 64, 6, 11, Layout::wb, false, 0, 5,
     1, 3, 2, Conv16::parity},
    {"hbh 1x1 deep", "teml_v73_convhbh1x1deep_stride1", false, 1, 1, 96, 64, 3, 8, Layout::sb, false, 0, 0, 0, 0, 0,
     Conv16::parity},
    {"hbh 5x5 rows above", "teml_v73_convhbh_5x5_stride1", false, 5, 5, 32, 32, 6, 6, Layout::pb, false, 4, 3, 1, 0, 0,
     Conv16::parity},
    {"hbh 7x7 NxN", "teml_v73_convhbh_NxN_stride1", false, 7, 7, 16, 33, 4, 5, Layout::wb, false, 4, 0, 0, 0, 0,
     Conv16::parity},
    {"hbh 7x7 NxN unaligned", "teml_v73_convhbh_NxN_stride1", false, 7, 7, 16, 16, 4, 5, Layout::pb, false, 4, 3, 2, 1,
     0, Conv16::parity},
    {"hbh 5x5 NxN, top pad 0", "teml_v73_convhbh_NxN_stride1", false, 5, 5, 20, 16, 3, 6, Layout::pb, false, 4, 0, 0, 0,
     0, Conv16::parity},
    {"hbh 1x7", "teml_v73_convhbh_NxN_stride1", false, 1, 7, 32, 32, 3, 9, Layout::wb, false, 4, 0, 0, 0, 0,
     Conv16::parity},
    {"hbh 7x1", "teml_v73_convhbh_stride1", false, 7, 1, 32, 32, 3, 9, Layout::pb, false, 0, 3, 0, 0, 0,
     Conv16::parity},
    {"hbh flat", "teml_v73_convhbh_stride1", false, 3, 3, 20, 16, 4, 6, Layout::wb, true, 0, 3, 0, 0, 0,
     Conv16::parity},
    {"hbh flat 1x1", "teml_v73_convhbh1x1_stride1", false, 1, 1, 37, 33, 4, 6, Layout::wb, true, 0, 0, 0, 0, 0,
     Conv16::parity},
    {"hhh 1x1", "teml_v73_convhhh1x1_stride1", true, 1, 1, 64, 33, 4, 9, Layout::pb, false, 0, 0, 0, 0, 0,
     Conv16::halves},
    {"hhh 1x1 unaligned", "teml_v73_convhhh1x1_stride1_unaligned", true, 1, 1, 32, 16, 4, 9, Layout::wb, false, 0, 2, 3,
     1, 1, Conv16::halves},
    {"hhh 3x3", "teml_v73_convhhh_stride1", true, 3, 3, 32, 48, 5, 6, Layout::pb, false, 0, 3, 1, 0, 0, Conv16::halves},
    {"hhh aligned", "teml_v73_convhhh_stride1_aligned", true, 2, 3, 40, 16, 4, 6, Layout::sb, false, 0, 0, 0, 0, 0,
     Conv16::halves},
    {"hhh 5x5", "teml_v73_convhhh_5x5_stride1", true, 5, 5, 16, 32, 3, 5, Layout::pb, false, 4, 3, 0, 0, 0,
     Conv16::halves},
    {"hhh 7x7 NxN", "teml_v73_convhhh_NxN_stride1", true, 7, 7, 8, 16, 3, 4, Layout::wb, false, 4, 0, 1, 0, 0,
     Conv16::halves},
    {"hhh flat", "teml_v73_convhhh_stride1", true, 3, 3, 12, 33, 3, 5, Layout::wb, true, 0, 3, 0, 0, 0, Conv16::halves},
};

Call16Spec spec_of(const ShapeRow &r, support::Rng &rng) {
    Call16Spec s = random_call16(rng, r.hhh, r.fh, r.fw, r.din, r.dout, r.oh, r.ow, r.layout, r.conversion);
    s.flat = r.flat;
    s.fold = r.fold;
    s.in_top = r.in_top;
    s.in_left = r.in_left;
    s.out_top = r.out_top;
    s.out_left = r.out_left;
    return s;
}

TEST(Teml16bKernel, Shapes) {
    support::Rng rng(0x16B0, support::Rng::test_name_salt());
    for (const ShapeRow &r : kShapes) {
        SCOPED_TRACE(r.what);
        expect_model(spec_of(r, rng), r.entry);
    }
}

// Batch elements are separate calls; channelwise sums read their own input group; the stored padding is data.
TEST(Teml16bKernel, ChannelwiseAndStoredPadding) {
    support::Rng rng(0x16B1, support::Rng::test_name_salt());
    Call16Spec s = random_call16(rng, false, 3, 3, 32, 96, 4, 6, Layout::wb, Conv16::parity);
    s.input = Image16(6, 8, 96);
    for (auto &v : s.input.v)
        v = rng.uniform<std::uint16_t>(0, 65535);
    s.channelwise = true;
    s.flags = 2;
    expect_model(s, "teml_v73_convhbh_stride1");
    // The same valid data under other stored padding values gives the same codes.
    Call16Spec t = random_call16(rng, false, 3, 3, 32, 32, 4, 6, Layout::pb, Conv16::parity);
    t.in_top = 3;
    t.in_left = 1;
    Call16Spec u = t;
    u.in_fill = 0x0001;
    Call16 a(t), b(u);
    ASSERT_EQ(a.run("teml_v73_convhbh_stride1"), 0);
    ASSERT_EQ(b.run("teml_v73_convhbh_stride1"), 0);
    EXPECT_TRUE(a.result(4, 6, 32).v == b.result(4, 6, 32).v);
}

// Group mode (g = 8) over compacted weights, packed two vectors a tap: on both cores, output channel o sums
// its weights on the input channels ((o mod 32) div 8) 8 + j, against the dense block-diagonal model.
TEST(Teml16bKernel, GroupMode) {
    support::Rng rng(0x16BA, support::Rng::test_name_salt());
    Call16Spec s = random_call16(rng, false, 3, 3, 32, 32, 4, 6, Layout::pb, Conv16::parity);
    constexpr std::uint32_t g = 8;
    Filter compact(3, 3, g, 32), dense(3, 3, 32, 32);
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 3; ++c)
            for (std::uint32_t j = 0; j < g; ++j)
                for (std::uint32_t o = 0; o < 32; ++o) {
                    const auto v = rng.uniform<std::int8_t>(-128, 127);
                    compact.at(r, c, j, o) = v;
                    dense.at(r, c, (o / g) * g + j, o) = v;
                }
    s.filter = compact;
    s.flags = g << 8;
    const Image16 want = model_hbh(s.input, dense, s.requant, s.out_h, s.out_w);
    for (const core_form form : {core_form::scalar, core_form::fast}) {
        SCOPED_TRACE(form == core_form::fast ? "fast core" : "scalar core");
        Call16 call(s);
        use_core(form);
        const int rc = call.run("teml_v73_convhbh_stride1");
        use_core(core_form::fast);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(where(call.result(s.out_h, s.out_w, 32), want), "equal");
    }
}

// Flag bit 7 clear: the one-block forms with 64-word blocks and their own rules; the earlier generation.
TEST(Teml16bKernel, OneBlockRules) {
    support::Rng rng(0x16B2, support::Rng::test_name_salt());
    struct Row {
        const char *what, *entry;
        std::uint32_t top;
        std::vector<std::uint32_t> words;
        unsigned passes;
        int rc;
    };
    const Row rows[] = {
        {"general, P = 1, word 0", "teml_v73_convhbh_stride1", 3, {0}, 1, 0},
        {"general, P = 1, word 5", "teml_v73_convhbh_stride1", 3, {5}, 1, -1},
        {"general, P = 2", "teml_v73_convhbh_stride1", 3, {0, 0}, 2, -1},
        {"general, aligned by handover, word 5", "teml_v73_convhbh_stride1", 0, {5}, 1, 0},
        {"aligned, P = 2", "teml_v73_convhbh_stride1_aligned", 0, {1, 8}, 2, 0},
        {"earlier generation", "teml_convhbh_stride1", 3, {}, 1, 0},
        {"earlier generation 1x1", "teml_convhbh1x1_stride1", 0, {}, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const bool one = std::string(r.entry).find("1x1") != std::string::npos;
        Call16Spec s = random_call16(rng, false, one ? 1 : 3, one ? 1 : 3, 32, 33, 4, 6, Layout::pb, Conv16::one_word);
        s.in_top = r.top;
        s.control_words = r.words;
        s.passes = r.passes;
        if (r.rc == 0) {
            expect_model(s, r.entry);
            continue;
        }
        Call16 call(s);
        const std::vector<std::uint16_t> before = call.out.storage;
        EXPECT_EQ(call.run(r.entry), -1);
        EXPECT_TRUE(call.out.storage == before);
    }
    // 128-word blocks with bit 7 forced clear, and 64-word blocks where a pair form is due: refused.
    Call16Spec s = random_call16(rng, false, 3, 3, 32, 32, 4, 6, Layout::pb, Conv16::parity);
    Call16 clear(s);
    clear.p.teml.w[kxn::teml_flags] &= ~0x80u;
    EXPECT_EQ(clear.run("teml_v73_convhbh_stride1_aligned"), -1);
    Call16Spec w = random_call16(rng, false, 1, 1, 32, 32, 4, 6, Layout::pb, Conv16::one_word);
    EXPECT_EQ(Call16(w).run("teml_v73_convhbh1x1_stride1"), -1);
    EXPECT_EQ(Call16(s).run("teml_convhbh_stride1"), -1);
}

// The NxN kernels hand over to their unaligned body under flag bit 3; the wide kernels take wide filters
// only; an output of depth 0 writes nothing.
TEST(Teml16bKernel, WideHandover) {
    support::Rng rng(0x16B3, support::Rng::test_name_salt());
    for (const std::uint32_t top : {0u, 3u}) {
        Call16Spec s = random_call16(rng, false, 7, 7, 16, 16, 3, 4, Layout::pb, Conv16::parity);
        s.fold = 4;
        s.in_top = top;
        Call16 call(s);
        call.p.teml.host.weight_bytes = 16; // refused, so that the log names the body
        support::LogCapture log(1);
        EXPECT_EQ(call.run("teml_v73_convhbh_NxN_stride1"), -1);
        ASSERT_EQ(log.lines().size(), 1u);
        const bool unaligned = log.lines()[0].find("teml_v73_convhbh_NxN_stride1_unaligned") != std::string::npos;
        EXPECT_EQ(unaligned, top != 0) << log.all();
    }
    struct Row {
        const char *entry;
        std::uint32_t fh, fw;
    };
    const Row narrow[] = {{"teml_v73_convhbh_NxN_stride1", 3, 3},
                          {"teml_v73_convhbh_5x5_stride1", 7, 7},
                          {"teml_v73_convhhh_NxN_stride1", 3, 4},
                          {"teml_v73_convhbh1x1_stride1", 3, 3}};
    for (const Row &r : narrow) {
        SCOPED_TRACE(r.entry);
        Call16Spec s = random_call16(
            rng, std::string(r.entry).find("hhh") != std::string::npos, r.fh, r.fw, 16, 16, 3, 4, Layout::pb,
            std::string(r.entry).find("hhh") != std::string::npos ? Conv16::halves : Conv16::parity);
        Call16 call(s);
        const std::vector<std::uint16_t> before = call.out.storage;
        EXPECT_EQ(call.run(r.entry), -1);
        EXPECT_TRUE(call.out.storage == before);
    }
    Call16Spec s = random_call16(rng, false, 5, 5, 16, 16, 3, 4, Layout::pb, Conv16::parity);
    s.in_top = 3;
    Call16 call(s);
    call.p.out.out_depth = 0;
    call.p.teml.host.out_depth = 0;
    const std::vector<std::uint16_t> before = call.out.storage;
    EXPECT_EQ(call.run("teml_v73_convhbh_5x5_stride1"), 0);
    EXPECT_TRUE(call.out.storage == before);
}

TEST(Teml16bKernel, Refusals) {
    support::Rng rng(0x16B4, support::Rng::test_name_salt());
    struct Row {
        const char *what;
        void (*spoil)(Call16 &);
    };
    const Row rows[] = {
        {"8-bit weights to hhh", [](Call16 &c) { c.p.teml.host.weight_letter = 'b'; }},
        {"8-bit activations", [](Call16 &c) { c.p.teml.host.format = 1792; }},
        {"no controls", [](Call16 &c) { c.p.extra_addr = 0; }},
        {"controls shorter than their passes", [](Call16 &c) { c.p.teml.host.controls_bytes = 4; }},
        {"three passes", [](Call16 &c) { c.ctrl[0] = 3; }},
        {"bias shorter than the stream", [](Call16 &c) { c.p.teml.host.bias_bytes = 256; }},
        {"weights shorter than the stream", [](Call16 &c) { c.p.teml.host.weight_bytes -= 1; }},
        {"a missing input block", [](Call16 &c) { c.in.table[1] = nullptr; }},
        {"a missing output block", [](Call16 &c) { c.out.table[0] = nullptr; }},
        {"64-word blocks", [](Call16 &c) { c.p.teml.host.bias_depth = 64; }},
        {"a 4-column phase past 3", [](Call16 &c) { c.p.teml.host.in_col_phase = 4; }},
        {"sparse flags", [](Call16 &c) { c.p.teml.host.flags = 0x41000000u; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Call16Spec s = random_call16(rng, true, 3, 3, 32, 48, 4, 6, Layout::pb, Conv16::halves);
        Call16 call(s);
        r.spoil(call);
        const std::vector<std::uint16_t> before = call.out.storage;
        support::LogCapture log(1);
        EXPECT_EQ(call.run("teml_v73_convhhh_stride1"), -1);
        EXPECT_EQ(call.run("teml_v73_convhhh_stride1"), -1);
        EXPECT_TRUE(call.out.storage == before);
        EXPECT_EQ(log.lines().size(), 1u) << log.all();
    }
}

// Stride 2: the kernels see only the space-to-depth image of the convolved input (Call16 builds it) and the
// blocked weights in phase order, and give the direct valid stride-2 convolution of that input, on both
// cores and spread over threads; the one-row and one-column forms take only their shape.
// The rows' pads are not read: each case sets its own.
using Stride2Row = ShapeRow;

// A stride-2 call of oh output rows (the row's, when 0) whose input has `extra` source rows and columns past
// the last window.
Call16Spec stride2_spec(support::Rng &rng, const Stride2Row &r, std::uint32_t extra, std::uint32_t oh = 0) {
    if (oh == 0) oh = r.oh;
    Call16Spec s = random_call16(rng, r.hhh, r.fh, r.fw, r.din, r.dout, oh, r.ow, r.layout, r.conversion);
    s.stride = 2;
    s.flat = r.flat;
    s.input = Image16(2 * (oh - 1) + r.fh + extra, 2 * (r.ow - 1) + r.fw + extra, r.din);
    for (auto &v : s.input.v)
        v = rng.uniform<std::uint16_t>(0, 65535);
    return s;
}

void expect_model_on_both_cores(const Call16Spec &s, const char *entry, unsigned first_half = 0) {
    const std::uint32_t from = first_half != 0 ? 16 : 0;
    const Image16 want = model_of(s, first_half);
    for (const core_form form : {core_form::scalar, core_form::fast}) {
        SCOPED_TRACE(form == core_form::fast ? "fast core" : "scalar core");
        Call16 call(s), spread(s);
        use_core(form);
        const int rc = call.run(entry);
        support::ThreadSpreader ts{3};
        const int spread_rc = spread.run_spread(entry, ts.spreader());
        use_core(core_form::fast);
        ASSERT_EQ(rc, 0) << entry;
        ASSERT_EQ(spread_rc, 0) << entry;
        EXPECT_EQ(where(call.result(s.out_h, s.out_w, s.out_depth()), want, from), "equal") << entry;
        EXPECT_TRUE(same_stored_cells(call.out, spread.out)) << entry;
        EXPECT_TRUE(only_valid_cells_written(call, s.out_h, s.out_w, s.out_depth(), s.out_fill, from)) << entry;
    }
    EXPECT_GT(std::set<std::uint16_t>(want.v.begin(), want.v.end()).size(), 64u) << entry;
}

TEST(Teml16bKernel, StrideTwo) {
    constexpr const char *kHbh = "teml_v73_convhbh_stride2", *kHhh = "teml_v73_convhhh_stride2";
    const Stride2Row rows[] = {
        {"hbh 3x3 depth 64, output 33", kHbh, false, 3, 3, 64, 33, 5, 7, Layout::wb, false, 0, 0, 0, 0, 0,
         Conv16::parity},
        {"hbh 1x1", kHbh, false, 1, 1, 32, 32, 4, 9, Layout::pb, false, 0, 0, 0, 0, 0, Conv16::parity},
        {"hbh 1x3", "teml_v73_convhbh1xN_stride2", false, 1, 3, 40, 32, 4, 9, Layout::pb, false, 0, 0, 0, 0, 0,
         Conv16::parity},
        {"hbh 3x1", "teml_v73_convhbhNx1_stride2", false, 3, 1, 32, 64, 4, 6, Layout::sb, false, 0, 0, 0, 0, 0,
         Conv16::parity},
        {"hbh 2x2", kHbh, false, 2, 2, 32, 32, 5, 8, Layout::pb, false, 0, 0, 0, 0, 0, Conv16::parity},
        {"hbh 5x5", kHbh, false, 5, 5, 32, 16, 3, 5, Layout::wb, false, 0, 0, 0, 0, 0, Conv16::parity},
        {"hbh 7x7 depth 3", kHbh, false, 7, 7, 3, 32, 3, 6, Layout::pb, false, 0, 0, 0, 0, 0, Conv16::parity},
        {"hbh flat 3x3", kHbh, false, 3, 3, 20, 16, 4, 6, Layout::wb, true, 0, 0, 0, 0, 0, Conv16::parity},
        {"hbh earlier generation 3x3", "teml_convhbh_stride2", false, 3, 3, 32, 32, 4, 7, Layout::wb, false, 0, 0, 0, 0,
         0, Conv16::one_word},
        {"hbh earlier generation 1x5", "teml_convhbh1xN_stride2", false, 1, 5, 32, 32, 4, 6, Layout::pb, false, 0, 0, 0,
         0, 0, Conv16::one_word},
        {"hbh earlier generation 5x1", "teml_convhbhNx1_stride2", false, 5, 1, 32, 32, 3, 6, Layout::wb, false, 0, 0, 0,
         0, 0, Conv16::one_word},
        {"hhh 3x3 output 48", kHhh, true, 3, 3, 32, 48, 4, 6, Layout::pb, false, 0, 0, 0, 0, 0, Conv16::halves},
        {"hhh 1x3", "teml_v73_convhhh1xN_stride2", true, 1, 3, 40, 16, 4, 7, Layout::wb, false, 0, 0, 0, 0, 0,
         Conv16::halves},
        {"hhh 3x1", "teml_v73_convhhhNx1_stride2", true, 3, 1, 32, 32, 4, 6, Layout::pb, false, 0, 0, 0, 0, 0,
         Conv16::halves},
        {"hhh 5x5", kHhh, true, 5, 5, 16, 32, 3, 5, Layout::sb, false, 0, 0, 0, 0, 0, Conv16::halves},
        {"hhh flat 3x3", kHhh, true, 3, 3, 12, 33, 3, 5, Layout::wb, true, 0, 0, 0, 0, 0, Conv16::halves},
    };
    support::Rng rng(0x16BD, support::Rng::test_name_salt());
    for (const Stride2Row &r : rows)
        for (const std::uint32_t pad : {0u, 3u})
            for (const std::uint32_t extra : {0u, 1u}) {
                SCOPED_TRACE(std::string(r.what) + ", input pad " + std::to_string(pad) + ", extra " +
                             std::to_string(extra));
                // With the extra row and column, more than one output block row.
                Call16Spec s = stride2_spec(rng, r, extra, extra != 0 ? r.oh + 8 : r.oh);
                s.in_top = s.in_left = pad;
                s.out_top = pad;
                s.out_left = 3 - pad;
                expect_model_on_both_cores(s, r.entry);
            }
}

// A stride-2 hhh call reads no flag word: bit 6 of the output start word names the half of its first pass,
// which then takes the first weights and bias blocks.
TEST(Teml16bReadings, StrideTwoUpperHalfStart) {
    support::Rng rng(0x16BE, support::Rng::test_name_salt());
    const Stride2Row r{
        "hhh 3x3",     "teml_v73_convhhh_stride2", true, 3, 3, 32, 48, 4, 6, Layout::pb, false, 0, 0, 0, 0, 0,
        Conv16::halves};
    for (const unsigned half : {0u, 1u}) {
        SCOPED_TRACE(half);
        Call16Spec s = stride2_spec(rng, r, 0);
        s.first_half = half;
        s.flags = half != 0 ? 0 : 0x40000; // the flag word's half bit says the opposite, and is not read
        expect_model_on_both_cores(s, r.entry, half);
    }
}

TEST(Teml16bKernel, StrideTwoRefusals) {
    support::Rng rng(0x16BF, support::Rng::test_name_salt());
    const Stride2Row hbh{
        "hbh 3x3",     "teml_v73_convhbh_stride2", false, 3, 3, 32, 32, 3, 5, Layout::pb, false, 0, 0, 0, 0, 0,
        Conv16::parity};
    struct Row {
        const char *what;
        const char *entry;
        bool stride2;
        void (*spoil)(Call16Spec &);
    };
    const Row rows[] = {
        {"a 3x3 filter to the 1xN form", "teml_v73_convhbh1xN_stride2", true, [](Call16Spec &) {}},
        {"a 3x3 filter to the Nx1 form", "teml_v73_convhbhNx1_stride2", true, [](Call16Spec &) {}},
        {"a 3x3 filter to the hhh 1xN form", "teml_v73_convhhh1xN_stride2", true,
         [](Call16Spec &s) {
             s.hhh = true;
             s.filter16 = Filter16(3, 3, 32, 32);
             s.filter = byte_pairs(s.filter16);
             s.conversion = Conv16::halves;
             s.control_words = {0};
         }},
        {"a stride-1 record", "teml_v73_convhbh_stride2", false, [](Call16Spec &) {}},
        {"a stride-2 record to a stride-1 entry", "teml_v73_convhbh_stride1", true, [](Call16Spec &) {}},
        {"channelwise weights", "teml_v73_convhbh_stride2", true, [](Call16Spec &s) { s.channelwise = true; }},
        {"a folded filter", "teml_v73_convhbh_stride2", true, [](Call16Spec &s) { s.fold = 4; }},
        {"8-bit weights to the 4-bit entry", "teml_v73_convhnh_stride2", true, [](Call16Spec &) {}},
        {"8-bit weights to the 2-bit entry", "teml_v73_convhch_stride2", true, [](Call16Spec &) {}},
        {"4-bit weights to the 8-bit entry", "teml_v73_convhbh_stride2", true,
         [](Call16Spec &s) { s.weight_bits = 4; }},
        {"4-bit weights to the 2-bit entry", "teml_v73_convhch_stride2", true,
         [](Call16Spec &s) { s.weight_bits = 4; }},
        {"the sparse form", "teml_v73_convhbh_stride2_sparsity", true, [](Call16Spec &) {}},
        // A later generation's entry is a stub whatever its arguments: the call its v73 form computes.
        {"the later generation's form", "teml_v75_convhbh_stride2", true, [](Call16Spec &) {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Call16Spec s = stride2_spec(rng, hbh, 0);
        if (!r.stride2) {
            s = random_call16(rng, false, 3, 3, 32, 32, 3, 5, Layout::pb, Conv16::parity);
        }
        r.spoil(s);
        Call16 call(s);
        const std::vector<std::uint16_t> before = call.out.storage;
        EXPECT_EQ(call.run(r.entry), -1);
        EXPECT_TRUE(call.out.storage == before);
    }
}

// 4-bit and 2-bit weights at stride 2 (hnh, hch): the packed weights hold the filter's values, which the
// kernels convolve as the 8-bit-weight ones do: partial chunks (depths 40, 20 and 3) included.
TEST(Teml16bKernel, LowBitWeightsAtStrideTwo) {
    struct Row {
        Stride2Row r;
        unsigned bits;
    };
    const Row rows[] = {
        {{"hnh 3x3", "teml_v73_convhnh_stride2", false, 3, 3, 64, 33, 5, 7, Layout::wb, false, 0, 0, 0, 0, 0,
          Conv16::parity},
         4},
        {{"hnh 1x3 depth 40", "teml_v73_convhnh1xN_stride2", false, 1, 3, 40, 32, 4, 9, Layout::pb, false, 0, 0, 0, 0,
          0, Conv16::parity},
         4},
        {{"hnh 3x1", "teml_v73_convhnhNx1_stride2", false, 3, 1, 32, 64, 4, 6, Layout::sb, false, 0, 0, 0, 0, 0,
          Conv16::parity},
         4},
        {{"hnh 5x5", "teml_v73_convhnh_stride2", false, 5, 5, 32, 16, 3, 5, Layout::pb, false, 0, 0, 0, 0, 0,
          Conv16::parity},
         4},
        {{"hnh earlier generation 3x3", "teml_convhnh_stride2", false, 3, 3, 32, 32, 4, 7, Layout::wb, false, 0, 0, 0,
          0, 0, Conv16::one_word},
         4},
        {{"hnh earlier generation 1x5", "teml_convhnh1xN_stride2", false, 1, 5, 32, 32, 4, 6, Layout::pb, false, 0, 0,
          0, 0, 0, Conv16::one_word},
         4},
        {{"hnh earlier generation 5x1", "teml_convhnhNx1_stride2", false, 5, 1, 32, 32, 3, 6, Layout::wb, false, 0, 0,
          0, 0, 0, Conv16::one_word},
         4},
        {{"hch 3x3 depth 20", "teml_v73_convhch_stride2", false, 3, 3, 20, 32, 4, 7, Layout::pb, false, 0, 0, 0, 0, 0,
          Conv16::parity},
         2},
        {{"hch 1x3", "teml_v73_convhch1xN_stride2", false, 1, 3, 32, 32, 4, 9, Layout::wb, false, 0, 0, 0, 0, 0,
          Conv16::parity},
         2},
        {{"hch 3x1 depth 64", "teml_v73_convhchNx1_stride2", false, 3, 1, 64, 32, 4, 6, Layout::sb, false, 0, 0, 0, 0,
          0, Conv16::parity},
         2},
        {{"hch 7x7 depth 3", "teml_v73_convhch_stride2", false, 7, 7, 3, 33, 3, 6, Layout::pb, false, 0, 0, 0, 0, 0,
          Conv16::parity},
         2},
    };
    support::Rng rng(0x16C1, support::Rng::test_name_salt());
    for (const Row &row : rows)
        for (const std::uint32_t pad : {0u, 3u}) {
            const Stride2Row &r = row.r;
            SCOPED_TRACE(std::string(r.what) + ", input pad " + std::to_string(pad));
            Call16Spec s = stride2_spec(rng, r, pad != 0 ? 1 : 0, pad != 0 ? r.oh + 8 : r.oh);
            s.weight_bits = row.bits;
            // Every code of the range; the 2-bit values drawn with mean 0 (-2, -1, 0, 1 with 1, 2, 3 and 4 in 10),
            // so that the sums do not drift past the conversion's range.
            double square = 0;
            for (auto &v : s.filter.v) {
                const int d = rng.uniform<int>(0, 9);
                v = static_cast<std::int8_t>(row.bits == 4 ? rng.uniform<int>(-8, 7)
                                             : d < 1       ? -2
                                             : d < 3       ? -1
                                             : d < 6       ? 0
                                                           : 1);
                square += double(v) * v / double(s.filter.v.size());
            }
            s.requant = spread_requant16(rng, std::sqrt(double(r.fh) * r.fw * r.din * square) * 37837.0, r.dout,
                                         r.conversion != Conv16::one_word);
            s.in_top = s.in_left = pad;
            s.out_top = pad;
            s.out_left = 3 - pad;
            expect_model_on_both_cores(s, r.entry);
        }
}

// Narrow weights of the range drawn with mean 0 (4-bit: every code; 2-bit: -2, -1, 0, 1 with 1, 2, 3 and 4 in
// 10), and the requantization spread over the sums they give, so that the codes do not pile at the limits.
void narrow_weights(support::Rng &rng, Call16Spec &s, unsigned bits) {
    s.weight_bits = bits;
    double square = 0;
    for (auto &v : s.filter.v) {
        const int d = rng.uniform<int>(0, 9);
        v = static_cast<std::int8_t>(bits == 4 ? rng.uniform<int>(-8, 7) : d < 1 ? -2 : d < 3 ? -1 : d < 6 ? 0 : 1);
        square += double(v) * v / double(s.filter.v.size());
    }
    const auto &f = s.filter;
    s.requant = spread_requant16(rng, std::sqrt(double(f.fh) * f.fw * f.din * square) * 37837.0, f.dout,
                                 s.conversion != Conv16::one_word);
}

// 4-bit and 2-bit weights at stride 1 (hnh, hch), every shape class: the general and aligned kernels, 1x1 and its
// deep and unaligned forms, the 5x5 entry with rows above (input top pad 3), NxN at top pad 0 and its unaligned
// body (flag bit 3), a 20-channel chunk, and the earlier generation, which stores as its hbh does.
TEST(Teml16bKernel, LowBitWeightsAtStrideOne) {
    struct Row {
        ShapeRow r;
        unsigned bits;
    };
    const Row rows[] = {
        {{"hnh 1x1", "teml_v73_convhnh1x1_stride1", false, 1, 1, 64, 64, 6, 11, Layout::pb, false, 0, 0, 0, 0, 0,
          Conv16::parity},
         4},
        {{"hnh 1x1 deep", "teml_v73_convhnh1x1deep_stride1", false, 1, 1, 96, 64, 3, 8, Layout::sb, false, 0, 0, 0, 0,
          0, Conv16::parity},
         4},
        {{"hnh 3x3 straddling", "teml_v73_convhnh_stride1", false, 3, 3, 64, 33, 5, 9, Layout::wb, false, 0, 3, 1, 2, 3,
          Conv16::parity},
         4},
        {{"hnh 3x3 aligned, 20-channel chunk", "teml_v73_convhnh_stride1_aligned", false, 3, 3, 20, 32, 4, 7,
          Layout::pb, false, 0, 0, 0, 0, 0, Conv16::parity},
         4},
        {{"hnh 5x5 rows above", "teml_v73_convhnh_5x5_stride1", false, 5, 5, 32, 32, 6, 6, Layout::pb, false, 4, 3, 1,
          0, 0, Conv16::parity},
         4},
        {{"hnh 5x5 NxN, top pad 0", "teml_v73_convhnh_NxN_stride1", false, 5, 5, 20, 16, 3, 6, Layout::pb, false, 4, 0,
          0, 0, 0, Conv16::parity},
         4},
        {{"hnh 7x7 NxN unaligned body", "teml_v73_convhnh_NxN_stride1", false, 7, 7, 32, 32, 4, 5, Layout::wb, false, 4,
          3, 2, 1, 0, Conv16::parity},
         4},
        {{"hnh earlier generation 3x3", "teml_convhnh_stride1", false, 3, 3, 32, 32, 4, 7, Layout::wb, false, 0, 3, 0,
          0, 0, Conv16::one_word},
         4},
        {{"hnh earlier generation 1x1 unaligned", "teml_convhnh1x1_stride1_unaligned", false, 1, 1, 32, 32, 4, 7,
          Layout::pb, false, 0, 5, 1, 3, 2, Conv16::one_word},
         4},
        {{"hnh earlier generation 5x5", "teml_convhnh_5x5_stride1", false, 5, 5, 32, 32, 4, 5, Layout::pb, false, 4, 3,
          0, 0, 0, Conv16::one_word},
         4},
        {{"hnh earlier generation NxN", "teml_convhnh_NxN_stride1", false, 6, 6, 16, 32, 3, 5, Layout::wb, false, 4, 3,
          0, 0, 0, Conv16::one_word},
         4},
        {{"hch 1x1", "teml_v73_convhch1x1_stride1", false, 1, 1, 64, 33, 4, 9, Layout::wb, false, 0, 0, 0, 0, 0,
          Conv16::parity},
         2},
        {{"hch 1x1 deep", "teml_v73_convhch1x1deep_stride1", false, 1, 1, 64, 64, 3, 8, Layout::pb, false, 0, 0, 0, 0,
          0, Conv16::parity},
         2},
        {{"hch 3x3", "teml_v73_convhch_stride1", false, 3, 3, 40, 32, 5, 6, Layout::pb, false, 0, 3, 1, 0, 0,
          Conv16::parity},
         2},
        {{"hch 3x2 aligned", "teml_v73_convhch_stride1_aligned", false, 3, 2, 32, 16, 9, 5, Layout::sb, false, 0, 8, 0,
          1, 1, Conv16::parity},
         2},
        {{"hch 5x5 rows above", "teml_v73_convhch_5x5_stride1", false, 5, 5, 32, 32, 4, 6, Layout::wb, false, 4, 3, 0,
          0, 0, Conv16::parity},
         2},
        {{"hch 6x6 NxN unaligned body", "teml_v73_convhch_NxN_stride1", false, 6, 6, 16, 32, 3, 5, Layout::pb, false, 4,
          2, 0, 0, 0, Conv16::parity},
         2},
        {{"hch 3x3 flat, the packed layout's stream", "teml_v73_convhch_stride1", false, 3, 3, 20, 32, 4, 6, Layout::pb,
          true, 0, 3, 0, 0, 0, Conv16::parity},
         2},
    };
    support::Rng rng(0x16C3, support::Rng::test_name_salt());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.r.what);
        Call16Spec s = spec_of(row.r, rng);
        narrow_weights(rng, s, row.bits);
        expect_model_on_both_cores(s, row.r.entry);
    }
    // 8-bit weights to the low-bit entries and low-bit weights to the 8-bit one are refused, output untouched.
    const Row wrong[] = {
        {kShapes[0], 4},
        {{"", "teml_v73_convhnh_stride1", false, 3, 3, 32, 32, 4, 6, Layout::pb, false, 0, 0, 0, 0, 0, Conv16::parity},
         8},
        // Flat 4-bit weights, and flat 2-bit ones whose depth fits no packed order.
        {{"", "teml_v73_convhnh_stride1", false, 3, 3, 32, 32, 4, 6, Layout::pb, true, 0, 0, 0, 0, 0, Conv16::parity},
         4},
        {{"", "teml_v73_convhch_stride1", false, 3, 3, 30, 32, 4, 6, Layout::pb, true, 0, 0, 0, 0, 0, Conv16::parity},
         2}};
    for (const Row &row : wrong) {
        Call16Spec s = spec_of(row.r, rng);
        if (row.bits < 8) narrow_weights(rng, s, row.bits);
        Call16 call(s);
        const std::vector<std::uint16_t> before = call.out.storage;
        EXPECT_EQ(call.run(row.r.entry), -1) << row.r.entry;
        EXPECT_TRUE(call.out.storage == before);
    }
}

// The dilated 16-bit entries (hbh, hnh of both generations, v73 hhh) take their taps from the table: the model
// convolves the filter spread over its dilated extent. Dilations (2, 2), (1, 3) and (4, 1), pads that put the
// taps across block columns; v73 hbh and hnh convert in the two-block form whatever flag bit 7 says, hhh in
// halves from the lower one.
TEST(Teml16bKernel, DilatedTapTable) {
    struct Row {
        const char *what, *entry;
        bool hhh;
        unsigned bits;
        std::uint32_t fh, fw, dil_h, dil_w, din, dout, pad;
        Layout layout;
        Conv16 conversion;
    };
    const Row rows[] = {
        {"hbh (2, 2)", "teml_v73_convhbh_dilate_stride1", false, 8, 3, 3, 2, 2, 64, 33, 0, Layout::wb, Conv16::parity},
        {"hbh (1, 3), pads 3", "teml_v73_convhbh_dilate_stride1", false, 8, 3, 3, 1, 3, 20, 32, 3, Layout::pb,
         Conv16::parity},
        {"hbh earlier (4, 1)", "teml_convhbh_dilate_stride1", false, 8, 2, 3, 4, 1, 32, 32, 1, Layout::wb,
         Conv16::one_word},
        {"hnh (2, 2)", "teml_v73_convhnh_dilate_stride1", false, 4, 3, 3, 2, 2, 32, 32, 2, Layout::pb, Conv16::parity},
        {"hnh earlier (1, 3)", "teml_convhnh_dilate_stride1", false, 4, 3, 3, 1, 3, 32, 32, 0, Layout::wb,
         Conv16::one_word},
        {"hhh (4, 1)", "teml_v73_convhhh_dilate_stride1", true, 16, 2, 3, 4, 1, 32, 48, 1, Layout::pb, Conv16::halves},
    };
    support::Rng rng(0x16C5, support::Rng::test_name_salt());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::uint32_t oh = 5, ow = 6;
        Call16Spec s = random_call16(rng, r.hhh, r.fh, r.fw, r.din, r.dout, oh + (r.fh - 1) * (r.dil_h - 1),
                                     ow + (r.fw - 1) * (r.dil_w - 1), r.layout, r.conversion);
        if (r.bits == 4) narrow_weights(rng, s, 4);
        s.out_h = oh;
        s.out_w = ow;
        s.in_top = s.in_left = r.pad;
        Call16 call(s);
        // Flag bit 7 as the one-block forms would read it, and bit 6 as an hhh half: neither is read.
        call.p.teml.w[kxn::teml_flags] ^= 0xC0u;
        call.taps = fx::conv::dilation_tap_table(r.fh, r.fw, r.dil_h, r.dil_w, r.pad, r.pad, call.p.in.in_depth_blocks,
                                                 call.p.in.in_row_blocks, true);
        ASSERT_EQ(call.run(r.entry), 0);
        Image16 want;
        if (r.hhh) {
            Filter16 d((r.fh - 1) * r.dil_h + 1, (r.fw - 1) * r.dil_w + 1, r.din, r.dout);
            for (std::uint32_t y = 0; y < r.fh; ++y)
                for (std::uint32_t x = 0; x < r.fw; ++x)
                    for (std::uint32_t i = 0; i < r.din; ++i)
                        for (std::uint32_t o = 0; o < r.dout; ++o)
                            d.at(y * r.dil_h, x * r.dil_w, i, o) = s.filter16.at(y, x, i, o);
            want = model_hhh(s.input, d, s.requant, oh, ow, 0, 1);
        } else {
            want = model_hbh(s.input, fx::conv::dilate_filter(s.filter, r.dil_h, r.dil_w), s.requant, oh, ow, false, 1);
        }
        const Image16 got = call.result(oh, ow, r.dout);
        EXPECT_TRUE(got.v == want.v) << where(got, want);
        EXPECT_TRUE(only_valid_cells_written(call, oh, ow, r.dout, s.out_fill));
        use_core(core_form::scalar);
        Call16 again(s);
        again.p.teml.w[kxn::teml_flags] = call.p.teml.w[kxn::teml_flags];
        again.taps = call.taps;
        EXPECT_EQ(again.run(r.entry), 0);
        use_core(core_form::fast);
        EXPECT_TRUE(again.result(oh, ow, r.dout).v == got.v);
    }
}

// The pair form equals the one-word conversion where the low fraction, A bit 31 and B bit 16 are clear.
TEST(Teml16bConversion, PairEqualsTheWordWithoutLowFraction) {
    support::Rng rng(0x16B5, support::Rng::test_name_salt());
    // Where the products stay inside the 64-bit registers: |t| 2^k below 2^40 (the pair's mantissa is 2^11
    // times the word's, so its product wraps sooner; the model keeps both wraps).
    for (int n = 0; n < 20000; ++n) {
        const std::uint32_t f = rng.uniform<std::uint32_t>(0, 1023), k = rng.uniform<std::uint32_t>(0, 31);
        const std::int64_t reach = std::int64_t{1} << (39 - k);
        const std::int32_t bias =
            rng.uniform<std::int32_t>(-static_cast<std::int32_t>(std::min<std::int64_t>(reach / 4, 1 << 24)),
                                      static_cast<std::int32_t>(std::min<std::int64_t>(reach / 4, 1 << 24)));
        const std::int64_t acc = rng.uniform<std::int64_t>(-reach * 64, reach * 64);
        const std::uint32_t r = rng.uniform<std::uint32_t>(0, 1) << 22;
        const std::uint32_t word = f | k << 10 | r;
        const Pair p{k << 10 | r, f};
        ASSERT_EQ(kxn::mxconvert_pair_to_u16(acc, bias, p.a, p.b), kxn::mxconvert_to_u16(acc, bias, word))
            << acc << " " << bias << " " << word;
        ASSERT_EQ(kxn::mxconvert_pair_to_u16(acc, bias, p.a, p.b), convert_pair(acc, bias, p));
        ASSERT_EQ(kxn::mxconvert_to_u16(acc, bias, word), convert_word(acc, bias, word));
        // The low fraction and the denormal mark move the result; the model follows them.
        const Pair q{p.a | rng.uniform<std::uint32_t>(0, 1023) | rng.uniform<std::uint32_t>(0, 1) << 31,
                     p.b | rng.uniform<std::uint32_t>(0, 1) << 16};
        ASSERT_EQ(kxn::mxconvert_pair_to_u16(acc, bias, q.a, q.b), convert_pair(acc, bias, q));
    }
}

// The readings the host chose, each pinned.
TEST(Teml16bReadings, LowSumFloor) {
    // One input channel a = 511, weight v = 128 (low byte -128, high byte 1): L = -65408, H = 511; acc =
    // 511 + floor(-65408 / 256) = 511 - 256 = 255; (acc >> 8) = 0 with k = 16 and no fraction: code 0.
    // A nearest rounding of L / 256 (-255.5 -> -255) would give acc 256 and code 1.
    support::Rng rng(0x16B6, support::Rng::test_name_salt());
    Call16Spec s = random_call16(rng, true, 1, 1, 1, 1, 1, 1, Layout::pb, Conv16::halves);
    s.input.v = {511};
    s.filter16.v = {128};
    s.filter = byte_pairs(s.filter16);
    s.requant.pair = {{16u << 10, 0}};
    s.requant.bias = {0};
    // 2^16 x 2^21 / 2^37 = 1: the code is (acc >> 8) itself.
    Call16 call(s);
    ASSERT_EQ(call.run("teml_v73_convhhh1x1_stride1"), 0);
    EXPECT_EQ(call.result(1, 1, 1).at(0, 0, 0), 0);
    EXPECT_EQ(model_of(s).at(0, 0, 0), 0);
}

TEST(Teml16bReadings, SumsWrap) {
    // 3x3x256 of a = 65535 and w = 127: the exact sum 19176065280 exceeds 2^32; the code is that of the sum
    // modulo 2^32 (as a signed value), not of a saturated one.
    support::Rng rng(0x16B7, support::Rng::test_name_salt());
    Call16Spec s = random_call16(rng, false, 3, 3, 256, 32, 1, 1, Layout::wb, Conv16::parity);
    std::fill(s.input.v.begin(), s.input.v.end(), 65535);
    std::fill(s.filter.v.begin(), s.filter.v.end(), 127);
    const std::int64_t exact = 9LL * 256 * 65535 * 127;
    ASSERT_EQ(exact, exact_sum8(s.input, s.filter, 0, 0, 0, false));
    for (std::uint32_t o = 0; o < 32; ++o) {
        s.requant.pair[o] = {8u << 10, 0}; // 2^8 x 2^21 / 2^37: code = ((acc >> 8) + bias) >> 8
        s.requant.bias[o] = 0;
    }
    const std::int64_t wrapped = wrap32(exact);
    const std::int64_t want = std::clamp<std::int64_t>(((wrapped >> 8) >> 8), 0, 65535);
    const std::int64_t saturated = std::clamp<std::int64_t>(((std::int64_t{INT32_MAX} >> 8) >> 8), 0, 65535);
    ASSERT_NE(want, saturated);
    for (const core_form form : {core_form::scalar, core_form::fast}) {
        Call16 call(s);
        use_core(form);
        ASSERT_EQ(call.run("teml_v73_convhbh_stride1"), 0);
        use_core(core_form::fast);
        EXPECT_EQ(call.result(1, 1, 32).at(0, 0, 5), want);
    }
}

TEST(Teml16bReadings, PairFraction) {
    // f = 1 + 2^-11 near code 60000: A bits 0-9 = 512 adds 2^10 to the 22-bit mantissa 2^21, so that
    // t 2^20 M / 2^37 (t = 3750) gives 60000 (1 + 2^-11) = 60029.3 against the one-word reading's 60000.
    const std::int64_t acc = std::int64_t{3750} << 8;
    const std::int64_t one_word = kxn::mxconvert_to_u16(acc, 0, 20u << 10);
    const std::int64_t pair = kxn::mxconvert_pair_to_u16(acc, 0, 512u | 20u << 10, 0);
    EXPECT_EQ(one_word, 60000);
    EXPECT_EQ(pair, 60029);
    EXPECT_EQ(pair, convert_pair(acc, 0, {512u | 20u << 10, 0}));
}

TEST(Teml16bReadings, UpperHalfStart) {
    // 1x1 with flag bits 6 and 18: the kernel word's bit 6 starts the call on the upper half; the first
    // weights and bias blocks make channels 16 on, channels 0-15 stay as they were.
    support::Rng rng(0x16B8, support::Rng::test_name_salt());
    for (const bool upper : {false, true}) {
        SCOPED_TRACE(upper);
        Call16Spec s = random_call16(rng, true, 1, 1, 64, 48, 4, 9, Layout::pb, Conv16::halves);
        if (upper) s.flags = 0x40000;
        Call16 call(s);
        ASSERT_EQ((call.p.teml.w[kxn::teml_flags] & 0x40) != 0, upper);
        ASSERT_EQ(call.run("teml_v73_convhhh1x1_stride1"), 0);
        const std::uint32_t from = upper ? 16 : 0;
        const Image16 want = model_of(s, upper ? 1 : 0);
        const Image16 got = call.result(4, 9, 48);
        EXPECT_EQ(where(got, want, from), "equal");
        EXPECT_TRUE(only_valid_cells_written(call, 4, 9, 48, s.out_fill, from));
    }
}

// The fused activations through a kernel call, against the float activation of the sum: each code within
// one of round(z + f(T a) / s), T = 256 ((acc >> 8) + bias), with words formed as the 16-bit parameter
// operators form them.
struct Split {
    std::uint64_t m;
    int e;
};
Split split22(double x, int p) {
    // x ~ M 2^(E - p), M below 2^22, as the parameter operators split (tolerance 7).
    if (x == 0) return {0, 0};
    Split s{};
    if (x > 1) {
        int e;
        const double f = std::frexp(x, &e);
        s = {static_cast<std::uint64_t>(std::ldexp(f, p)), e};
    } else if (x >= std::ldexp(1.0, -p)) {
        s = {static_cast<std::uint64_t>(std::ldexp(x, p) + 0.5), 0};
    } else {
        s = {static_cast<std::uint64_t>(std::ldexp(x, p + 7) + 0.5), -7};
    }
    while (s.m >= (1u << 22)) {
        s.m >>= 1;
        ++s.e;
    }
    return s;
}
Pair pair_of(std::uint64_t M, std::uint32_t e, std::uint32_t a_extra, std::uint32_t b_extra) {
    return {static_cast<std::uint32_t>((M & 1) << 31 | (e & 31u) << 10 | ((M >> 1) & 0x3FF)) | a_extra,
            static_cast<std::uint32_t>(((M >> 21) & 1) == 0 ? 0x10000u : 0u) |
                static_cast<std::uint32_t>((M >> 11) & 0x3FF) | b_extra};
}

struct FusedCase {
    Call16Spec spec;
    std::vector<double> acc_scale;
    double s = 0;
    std::uint32_t z = 0;
};

FusedCase fused_case(support::Rng &rng, bool hhh) {
    FusedCase f;
    f.spec = random_call16(rng, hhh, 3, 3, 32, 32, 3, 8, Layout::wb, hhh ? Conv16::halves : Conv16::parity);
    f.spec.passes = 2;
    f.spec.requant.pair1.resize(32);
    f.spec.requant.bias1 = f.spec.requant.bias;
    f.z = rng.uniform<std::uint32_t>(12000, 40000);
    f.s = 0.01;
    f.acc_scale.resize(32);
    return f;
}

template <typename F> void expect_fused(const FusedCase &f, const char *entry, F activation) {
    Image16 fast, scalar;
    for (const core_form form : {core_form::scalar, core_form::fast}) {
        Call16 call(f.spec);
        use_core(form);
        const int rc = call.run(entry);
        use_core(core_form::fast);
        ASSERT_EQ(rc, 0) << entry;
        (form == core_form::fast ? fast : scalar) = call.result(f.spec.out_h, f.spec.out_w, 32);
    }
    EXPECT_TRUE(fast.v == scalar.v);
    int far = 0;
    std::set<std::uint16_t> seen;
    const Call16Spec &s = f.spec;
    for (std::uint32_t y = 0; y < s.out_h; ++y)
        for (std::uint32_t x = 0; x < s.out_w; ++x)
            for (std::uint32_t o = 0; o < 32; ++o) {
                const std::int64_t acc = s.hhh ? wrap32(exact_sum16(s.input, s.filter16, y, x, o, 1)) +
                                                     (wrap32(exact_sum16(s.input, s.filter16, y, x, o, 0)) >> 8)
                                               : wrap32(exact_sum8(s.input, s.filter, y, x, o, false));
                const double T = 256.0 * double((acc >> 8) + s.requant.bias[o]);
                const double want =
                    std::clamp(std::floor(f.z + activation(T * f.acc_scale[o]) / f.s + 0.5), 0.0, 65535.0);
                const int got = fast.at(y, x, o);
                if (std::fabs(got - want) > 1 && far++ < 5)
                    ADD_FAILURE() << "(" << y << ", " << x << ", " << o << ") T " << T << ": " << got << ", want "
                                  << want;
                seen.insert(fast.at(y, x, o));
            }
    EXPECT_EQ(far, 0);
    EXPECT_GT(seen.size(), 200u);
}

// The accumulator scale of channel o that spreads its outputs over about 10000 codes, from the call's sum
// spread.
double spread_scale(const Call16Spec &s, double out_scale) {
    const double n = 9.0 * 32;
    const double sigma = std::sqrt(n) * 37837.0 * (s.hhh ? 18850.0 / 256 : 74.0);
    return 10000.0 * out_scale / sigma;
}

TEST(Teml16bFused, Prelu) {
    support::Rng rng(0x16B9, support::Rng::test_name_salt());
    for (const bool hhh : {false, true})
        for (const bool negative : {false, true}) {
            SCOPED_TRACE(std::string(hhh ? "hhh" : "hbh") + (negative ? " negative slope" : ""));
            FusedCase f = fused_case(rng, hhh);
            f.spec.control_words =
                hhh ? std::vector<std::uint32_t>{0x401, 0x20D} : std::vector<std::uint32_t>{0x401, 0x20D, 0x405, 0x204};
            const double sigma = negative ? -0.3 : 0.2;
            for (std::int32_t &b : f.spec.requant.bias)
                b = rng.uniform<std::int32_t>(-3000, 3000); // both sides of zero
            for (std::uint32_t o = 0; o < 32; ++o) {
                const double a = spread_scale(f.spec, f.s) * rng.uniform<std::uint32_t>(80, 120) / 100.0;
                f.acc_scale[o] = a;
                // The multipliers of T = 256 t: |slope| a / s below 0, a / s above, as k and 22-bit mantissas.
                const Split m1 = split22(std::fabs(sigma) * a / f.s * 4096, 26);
                const Split m2 = split22(a / f.s * 4096, 26);
                f.spec.requant.pair[o] =
                    pair_of(m1.m, static_cast<std::uint32_t>(7 + m1.e),
                            (f.z & 0xFF) << 23 | 0x20000u | (negative ? 1u << 15 : 0u), ((f.z >> 8) & 0xFF) << 23);
                f.spec.requant.pair1[o] = pair_of(m2.m, static_cast<std::uint32_t>(7 + m2.e), 0x7FFC0000u, 0x7F800000u);
            }
            f.spec.requant.bias1 = f.spec.requant.bias;
            expect_fused(f, hhh ? "teml_v73_convhhh_stride1" : "teml_v73_convhbh_stride1",
                         [&](double y) { return y < 0 ? sigma * y : y; });
        }
}

TEST(Teml16bFused, HardSwish) {
    support::Rng rng(0x16BA, support::Rng::test_name_salt());
    for (const bool hhh : {false, true}) {
        SCOPED_TRACE(hhh ? "hhh" : "hbh");
        FusedCase f = fused_case(rng, hhh);
        f.spec.control_words =
            hhh ? std::vector<std::uint32_t>{0x401, 0x20D} : std::vector<std::uint32_t>{0x401, 0x20D, 0x409, 0x208};
        f.s = 0.002;
        for (std::uint32_t o = 0; o < 32; ++o) {
            f.spec.requant.bias[o] = rng.uniform<std::int32_t>(-3000, 3000);
            const double a0 = spread_scale(f.spec, f.s) * rng.uniform<std::uint32_t>(80, 120) / 100.0;
            f.acc_scale[o] = a0;
            // The parameter operator's steps: the clamp adjustment, the halving to x <= 1, three splits.
            double a = a0;
            int d = 0;
            while (std::floor(f.s * (65535 - f.z) / a + 0.5) > 67108864.0) {
                a *= 2;
                --d;
            }
            while (65536 * a / f.s > 1.0) {
                a /= 2;
                ++d;
            }
            const double x = 65536 * a / f.s;
            const Split m1 = split22(x * a / 6.0, 54), m2 = split22(x / 2, 20), m3 = split22(x, 22);
            const std::uint32_t e1 = static_cast<std::uint32_t>(7 + d + m1.e), e3 = static_cast<std::uint32_t>(7 + d);
            f.spec.requant.pair[o] = pair_of(m1.m, e1, static_cast<std::uint32_t>(m2.m & 0xFFF) << 19,
                                             static_cast<std::uint32_t>((m2.m >> 12) & 0xFF) << 23);
            f.spec.requant.pair1[o] = pair_of(m3.m, e3, (f.z & 0xFF) << 23, ((f.z >> 8) & 0xFF) << 23);
        }
        f.spec.requant.bias1 = f.spec.requant.bias;
        expect_fused(f, hhh ? "teml_v73_convhhh_stride1" : "teml_v73_convhbh_stride1",
                     [](double y) { return y * std::clamp(y + 3, 0.0, 6.0) / 6; });
    }
}

TEST(Teml16bFused, RecordsThatFitNoRule) {
    struct Row {
        const char *what;
        std::vector<std::uint32_t> words;
        unsigned passes;
        std::uint32_t set_bits;
    };
    const Row rows[] = {
        {"P = 1 with a control word", {0, 7}, 1, 0},
        {"bit 17 with one pass", {0, 0}, 1, 1u << 17},
        {"bit 18 with one pass", {0, 0}, 1, 1u << 18},
        {"P = 2 without the HardSwish words", {0, 0, 0, 0}, 2, 0},
        {"bit 18 with two passes", {0x401, 0x20D, 0x409, 0x208}, 2, 1u << 18},
    };
    support::Rng rng(0x16BB, support::Rng::test_name_salt());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Call16Spec s = random_call16(rng, false, 3, 3, 32, 32, 3, 8, Layout::wb, Conv16::parity);
        s.passes = r.passes;
        s.control_words = r.words;
        if (r.passes == 2) {
            s.requant.pair1 = s.requant.pair;
            s.requant.bias1 = s.requant.bias;
        }
        for (auto &p : s.requant.pair)
            p.a |= r.set_bits;
        Call16 call(s);
        const std::vector<std::uint16_t> before = call.out.storage;
        EXPECT_EQ(call.run("teml_v73_convhbh_stride1"), -1);
        EXPECT_TRUE(call.out.storage == before);
    }
    // Channels of one call that ask for different conversions.
    Call16Spec s = random_call16(rng, false, 3, 3, 32, 32, 3, 8, Layout::wb, Conv16::parity);
    s.requant.pair[7].a |= 1u << 17;
    EXPECT_EQ(Call16(s).run("teml_v73_convhbh_stride1"), -1);
}

// The fast core against the scalar core on every compiled target, whole calls and calls spread over threads,
// its sums from widened and from native weight rows.
KERNEL_TARGET_SUITE(Teml16bFastCore);

using support::ThreadSpreader;

TEST_P(Teml16bFastCore, EqualsTheScalarCore) {
    support::Rng rng(0x16BC, support::Rng::test_name_salt());
    for (const ShapeRow &r : kShapes) {
        SCOPED_TRACE(r.what);
        Call16Spec s = spec_of(r, rng);
        s.out_h += 9; // more than one block row
        s.input = Image16(s.out_h + r.fh - 1, s.out_w + r.fw - 1, r.din);
        for (auto &v : s.input.v)
            v = rng.uniform<std::uint16_t>(0, 65535);
        Call16 scalar(s);
        use_core(core_form::scalar);
        const int scalar_rc = scalar.run(r.entry);
        use_core(core_form::fast);
        ASSERT_EQ(scalar_rc, 0);
        // Widened rows, and the native rows a share reads while a unit's widened rows are being made.
        for (const bool widen : {true, false}) {
            SCOPED_TRACE(widen ? "widened rows" : "native rows");
            Call16 fast(s), spread(s);
            kxn::teml16::widen_rows(widen);
            const int fast_rc = fast.run(r.entry);
            ThreadSpreader ts{3};
            const int spread_rc = spread.run_spread(r.entry, ts.spreader());
            kxn::teml16::widen_rows(true);
            ASSERT_EQ(fast_rc, 0);
            ASSERT_EQ(spread_rc, 0);
            EXPECT_TRUE(same_stored_cells(scalar.out, fast.out));
            EXPECT_TRUE(same_stored_cells(scalar.out, spread.out));
        }
    }
}

// The share that wrote each valid output element of each (output row, column, channel): -1 for none, -2 for more
// than one. Each share runs on its own into outputs filled 0x0000 and 0xFFFF: an element it writes differs from
// the fill in at least one of the two.
std::vector<int> element_owners(Call16Spec s, const char *entry, std::uint32_t shares) {
    std::vector<int> owner(std::size_t{s.out_h} * s.out_w * s.out_depth(), -1);
    for (const std::uint16_t fill : {std::uint16_t{0x0000}, std::uint16_t{0xFFFF}}) {
        s.out_fill = fill;
        for (std::uint32_t k = 0; k < shares; ++k) {
            Call16 call(s);
            EXPECT_EQ(call.run_share(entry, k, shares), 0);
            const Image16 got = call.result(s.out_h, s.out_w, s.out_depth());
            for (std::size_t i = 0; i < owner.size(); ++i)
                if (got.v[i] != fill && owner[i] != static_cast<int>(k)) owner[i] = owner[i] == -1 ? int(k) : -2;
        }
    }
    return owner;
}

// Whether every valid output element of a call dealt in runs of column pairs has the owner the deal names: the
// pairs of columns that share a cell (from an even column of the block, the first pair partial when `left` is
// odd) counted in row order, share k of n taking pairs [P k / n, P (k + 1) / n) of the P.
::testing::AssertionResult pixel_runs_have_their_shares(std::uint32_t h, std::uint32_t w, std::uint32_t depth,
                                                        std::uint32_t left, std::uint32_t shares,
                                                        const std::vector<int> &owner) {
    left %= 4;
    const std::uint32_t per_row = (left + w + 1) / 2 - left / 2, total = per_row * h;
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t pair = y * per_row + (left + x) / 2 - left / 2;
            int want = 0;
            while (std::uint64_t{total} * (want + 1) / shares <= pair)
                ++want;
            for (std::uint32_t c = 0; c < depth; ++c, ++i)
                if (owner[i] != want)
                    return ::testing::AssertionFailure() << "output (" << y << ", " << x << ", " << c << ") written by "
                                                         << (owner[i] == -1   ? "no share"
                                                             : owner[i] == -2 ? "several shares"
                                                                              : "another share")
                                                         << " (" << owner[i] << "), its pair is share " << want << "'s";
        }
    return ::testing::AssertionSuccess();
}

// A call dealt into shares, the shares run at the same time on threads of their own and through the spreader,
// gives the scalar core's codes of the whole call. Few units for the threads deal single output blocks, so
// that share boundaries fall inside block rows (the first block row holds three valid rows, the first block
// column one valid column); a 1x1 filter runs over runs of a block's pixels that cross its rows. hbh shares own
// whole output blocks, except that a 1x1 call of at most 8 output groups that would deal single blocks deals runs
// of the cells' column pairs in row order, every group in each run.
TEST_P(Teml16bFastCore, SharesGiveTheCodesOfTheWholeCall) {
    enum class variant { plain, prelu, channelwise };
    struct Row {
        ShapeRow shape;
        variant v;
    };
    constexpr const char *kOne = "teml_v73_convhbh1x1_stride1";
    const Row rows[] = {
        {{"hbh 1x1", kOne, false, 1, 1, 64, 96, 11, 13, Layout::pb, false, 0, 0, 0, 5, 1, Conv16::parity},
         variant::plain},
        {{"hbh 1x1 deep, runs across rows", kOne, false, 1, 1, 256, 64, 9, 14, Layout::wb, false, 0, 0, 0, 5, 1,
          Conv16::parity},
         variant::plain},
        {{"hbh 1x1 shuffled", kOne, false, 1, 1, 64, 64, 10, 6, Layout::sb, false, 0, 0, 0, 5, 1, Conv16::parity},
         variant::plain},
        {{"hbh 1x1 Prelu", kOne, false, 1, 1, 64, 64, 11, 13, Layout::pb, false, 0, 0, 0, 5, 1, Conv16::parity},
         variant::prelu},
        {{"hbh 1x1 channelwise", kOne, false, 1, 1, 32, 96, 11, 13, Layout::wb, false, 0, 0, 0, 5, 1, Conv16::parity},
         variant::channelwise},
        {{"hbh 1x1 eight groups, even start", kOne, false, 1, 1, 64, 256, 7, 14, Layout::wb, false, 0, 0, 0, 2, 2,
          Conv16::parity},
         variant::plain},
        {{"hbh 1x1 nine groups, whole blocks", kOne, false, 1, 1, 32, 288, 11, 13, Layout::pb, false, 0, 0, 0, 5, 1,
          Conv16::parity},
         variant::plain},
        {{"hhh 1x1", "teml_v73_convhhh1x1_stride1", true, 1, 1, 64, 48, 11, 13, Layout::pb, false, 0, 0, 0, 5, 1,
          Conv16::halves},
         variant::plain},
        {{"hbh 3x3", "teml_v73_convhbh_stride1", false, 3, 3, 32, 32, 11, 13, Layout::wb, false, 0, 3, 1, 5, 1,
          Conv16::parity},
         variant::plain},
    };
    support::Rng rng(0x16C1, support::Rng::test_name_salt());
    for (const Row &row : rows) {
        const ShapeRow &r = row.shape;
        SCOPED_TRACE(r.what);
        Call16Spec s = spec_of(r, rng);
        if (row.v == variant::prelu) {
            s.passes = 2;
            s.control_words = {0x401, 0x20D, 0x405, 0x204};
            for (auto &p : s.requant.pair)
                p.a |= 1u << 17;
            s.requant.pair1 = s.requant.pair;
            s.requant.bias1 = s.requant.bias;
        }
        if (row.v == variant::channelwise) {
            s.channelwise = true;
            s.flags = 2;
            s.input = Image16(s.out_h, s.out_w, r.dout);
            for (auto &v : s.input.v)
                v = rng.uniform<std::uint16_t>(0, 65535);
        }
        Call16 whole(s);
        use_core(core_form::scalar);
        const int whole_rc = whole.run(r.entry);
        use_core(core_form::fast);
        ASSERT_EQ(whole_rc, 0);
        for (const std::uint32_t shares : {1u, 2u, 3u, 5u, 8u, 200u}) {
            Call16 split(s);
            EXPECT_TRUE(support::run_shares_at_once(split, r.entry, shares)) << shares;
            EXPECT_TRUE(same_stored_cells(whole.out, split.out)) << shares << " shares";
            Call16 spread(s);
            ThreadSpreader ts{shares};
            EXPECT_EQ(spread.run_spread(r.entry, ts.spreader()), 0);
            EXPECT_TRUE(same_stored_cells(whole.out, spread.out)) << "spread over " << shares << " threads";
            if (!r.hhh && shares > 1 && shares < 10) {
                const std::vector<int> owners = element_owners(s, r.entry, shares);
                // Runs where the groups are few and whole block rows too few for the shares.
                const std::uint32_t groups = (r.dout + 31) / 32, block_rows = (s.out_top % 8 + s.out_h + 7) / 8;
                if (r.fh == 1 && r.fw == 1 && groups <= 8 &&
                    kxn::teml_core::deal_block_columns(shares, std::uint64_t{block_rows} * groups, true))
                    EXPECT_TRUE(
                        pixel_runs_have_their_shares(s.out_h, s.out_w, s.out_depth(), s.out_left, shares, owners))
                        << shares << " shares";
                else
                    EXPECT_TRUE(support::blocks_have_one_owner(s.out_h, s.out_w, s.out_depth(), s.out_top, s.out_left,
                                                               4, owners))
                        << shares << " shares";
            }
        }
    }
}

// The row conversion of the fast core on every compiled target, its 32-bit form where the words allow it
// and its 64-bit form elsewhere, against the model of the words' conversion (the engine's scalar
// conversions must agree with it): sums over their whole range and sums aimed at codes inside 1..65534,
// where every rounding step shows. Columns in cells of their own, and
// neighbouring columns sharing their cells' elements (every channel, and a count that leaves a partial vector).
TEST_P(Teml16bFastCore, RowConversionGivesTheWordsCodes) {
    struct Row {
        const char *what;
        bool one_word, hhh;
        std::uint32_t a_fixed, b_fixed; // with f set: the fraction bits drawn
        bool fraction, narrow;
    };
    const std::uint32_t round = 1u << 22, lead_off = 1u << 16;
    const Row rows[] = {
        {"one word", true, false, 0, 0, true, true},
        {"one word, rounding", true, false, round, 0, true, true},
        {"pair without fraction", false, false, 0, 0, false, true},
        {"pair without fraction, rounding", false, false, round, 0, false, true},
        {"pair with its low fraction", false, false, 0, 0, true, false},
        {"pair without its leading one", false, false, 0, lead_off, true, false},
        {"pair of mantissa 0", false, false, round, lead_off, false, true},
        {"hhh pair without fraction", false, true, round, 0, false, true},
        {"hhh pair with its low fraction", false, true, 0, 0, true, false},
    };
    support::Rng rng(0x16C0, support::Rng::test_name_salt());
    constexpr std::uint32_t kWidth = 16;
    enum class cells_of { own, shared, shared_partial };
    for (const Row &r : rows)
        for (const std::uint32_t k : {0u, 3u, 6u, 10u, 14u, 20u, 25u, 27u, 31u})
            for (const cells_of layout : {cells_of::own, cells_of::shared, cells_of::shared_partial}) {
                SCOPED_TRACE(std::string(r.what) + ", k " + std::to_string(k) + ", layout " +
                             std::to_string(static_cast<int>(layout)));
                const std::uint32_t count = (r.hhh ? 16 : 32) - (layout == cells_of::shared_partial ? 3 : 0);
                kxn::teml16::row_conversion cv{};
                std::uint32_t a[32], b[32];
                for (std::uint32_t j = 0; j < 32; ++j) {
                    cv.add[j] = rng.uniform<std::uint32_t>(0, 0xFFFFFFFFu);
                    a[j] = r.a_fixed | k << 10 | (r.fraction ? rng.uniform<std::uint32_t>(0, 0x3FF) : 0);
                    b[j] = r.b_fixed | (r.fraction ? rng.uniform<std::uint32_t>(0, 0x3FF) : 0);
                    if (!r.one_word && r.fraction && !r.hhh) a[j] |= rng.uniform<std::uint32_t>(0, 1) << 31;
                    // Biases near 0, of the size of the shifted sums, and over the whole 32-bit range.
                    const std::int32_t reach = j % 3 == 0 ? 100 : (j % 3 == 1 ? 1 << 24 : 0x7FFFFFFF);
                    const std::int32_t bias = rng.uniform<std::int32_t>(-reach, reach);
                    if (j < count) kxn::teml16::row_channel(cv, j, r.one_word, a[j], b[j], bias);
                }
                kxn::teml16::narrow_row_conversion(cv, count, r.hhh);
                // Up to k = 10 even a bias of 2^31 keeps the products inside the 64-bit registers.
                if (r.narrow && k <= 10) {
                    EXPECT_TRUE(cv.narrow);
                }
                // Column x's sums: half of them drawn over the whole range, half aimed at a code inside the range.
                std::vector<std::uint32_t> sums(std::size_t{kWidth} * 32);
                for (std::uint32_t x = 0; x < kWidth; ++x)
                    for (std::uint32_t j = 0; j < count; ++j) {
                        std::int64_t want_acc;
                        if (x % 2 == 0) {
                            want_acc = rng.uniform<std::int64_t>(INT32_MIN, INT32_MAX);
                        } else {
                            const double mant =
                                r.one_word ? 1024 + (a[j] & 0x3FF) : double(kxn::pair_mantissa(a[j], b[j]));
                            const double shift = r.one_word ? 26 : 37, code = rng.uniform<std::int32_t>(-2, 65537);
                            const double t = mant == 0 ? 0 : code * std::ldexp(1.0, int(shift - k)) / mant;
                            const double acc = (t - cv.bias[j]) * 256 + rng.uniform<std::int32_t>(-300, 300);
                            want_acc = static_cast<std::int64_t>(std::clamp(acc, -2147483648.0, 2147483647.0));
                        }
                        if (r.hhh) {
                            // H = acc - (L >> 8) for a drawn L, so that H + (L >> 8) is near the aimed sum.
                            const auto l = rng.uniform<std::int32_t>(INT32_MIN, INT32_MAX);
                            const std::int64_t h = std::clamp<std::int64_t>(want_acc - (l >> 8), INT32_MIN, INT32_MAX);
                            sums[x * 32 + 2 * j] = static_cast<std::uint32_t>(l) - cv.add[2 * j];
                            sums[x * 32 + 2 * j + 1] = static_cast<std::uint32_t>(h) - cv.add[2 * j + 1];
                        } else {
                            sums[x * 32 + j] = static_cast<std::uint32_t>(want_acc) - cv.add[j];
                        }
                    }
                std::vector<std::uint16_t> out(std::size_t{kWidth} * 64, 0xEEEE);
                std::vector<std::size_t> first(kWidth);
                std::vector<std::uint16_t *> cells(kWidth);
                for (std::uint32_t x = 0; x < kWidth; ++x) {
                    first[x] = layout == cells_of::own ? x * 64 : (x / 2) * 64 + x % 2;
                    cells[x] = &out[first[x]];
                }
                std::vector<std::uint16_t> want_out(out);
                kxn::teml16::convert_row16(cells.data(), sums.data(), kWidth, count, r.hhh, &cv);
                for (std::uint32_t x = 0; x < kWidth; ++x)
                    for (std::uint32_t j = 0; j < count; ++j) {
                        const std::uint32_t *s = &sums[x * 32];
                        const auto col = [&](std::uint32_t c) { return static_cast<std::int32_t>(s[c] + cv.add[c]); };
                        const std::int64_t acc =
                            r.hhh ? std::int64_t{col(2 * j + 1)} + (std::int64_t{col(2 * j)} >> 8) : col(j);
                        // The conversion's meaning, from the model; the engine's scalar conversion must agree.
                        const std::int64_t want = r.one_word ? convert_word(acc, cv.bias[j], a[j])
                                                             : convert_pair(acc, cv.bias[j], Pair{a[j], b[j]});
                        const std::int64_t scalar = r.one_word
                                                        ? kxn::mxconvert_to_u16(acc, cv.bias[j], a[j])
                                                        : kxn::mxconvert_pair_to_u16(acc, cv.bias[j], a[j], b[j]);
                        ASSERT_EQ(out[first[x] + 2 * j], want)
                            << "column " << x << ", channel " << j << ", sum " << acc << ", bias " << cv.bias[j]
                            << ", words " << a[j] << " " << b[j] << (cv.narrow ? " (32-bit form)" : " (64-bit form)");
                        ASSERT_EQ(scalar, want) << "the scalar conversion, sum " << acc << ", bias " << cv.bias[j];
                        want_out[first[x] + 2 * j] = static_cast<std::uint16_t>(want);
                    }
                // Nothing but the columns' channels is written.
                EXPECT_TRUE(out == want_out);
            }
}

} // namespace
