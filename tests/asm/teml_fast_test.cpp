// The integer convolution's fast core against its scalar core, code for code on every compiled target, and
// the vector row matmul against the exact sum of its meaning and against its scalar reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "asm/kernel_test_util.h"
#include "models/conv_kernel_call.h"
#include "models/conv_model.h"
#include "support/block_owners.h"
#include "support/rng.h"
#include "support/thread_spreader.h"
#include "teml/teml.h"
#include "teml/teml_core.h"

namespace {

using namespace fx::conv;
using kxn::teml_core::core_form;
using kxn::teml_core::use_core;

// What a row's weights and codes are drawn from.
enum class Draw {
    full,    // codes 0..255, weights -128..127
    within,  // weights within +-limit, every pair at the limit somewhere; codes 255 in a corner of the input
    late,    // as within, but only the two outputs at the limit (37 and 38, an output group past the first) reach it
    maximal, // codes 255 and weights 127 everywhere: sums past 2^31
};

// The conversion a row's call asks for: the plain pass, or the fused Relu, Prelu or HardSwish.
enum class Fuse { none, relu, prelu, hardswish };

struct FastRow {
    const char *what;
    std::uint32_t fh, fw, din, dout, oh, ow;
    Layout layout;
    unsigned fold;
    bool channelwise;
    Draw draw;
    int limit;
    const char *entry;
    std::uint32_t stride = 1;
    Fuse fuse = Fuse::none;
};

constexpr const char *kGeneral = "teml_v73_convbbb_stride1";
constexpr const char *kOne = "teml_v73_convbbb1x1_stride1";

const FastRow kRows[] = {
    // The scalar core's table of shapes.
    {"1x1 depth 32", 1, 1, 32, 32, 3, 13, Layout::wb, 0, false, Draw::full, 0, kOne},
    {"1x1 depth 40 packed", 1, 1, 40, 64, 2, 13, Layout::pb, 0, false, Draw::full, 0, kOne},
    {"1x1 depth 40 blocked", 1, 1, 40, 32, 2, 13, Layout::wb, 0, false, Draw::full, 0, kOne},
    {"1x1 depth 64 shuffled, deep", 1, 1, 64, 64, 2, 56, Layout::sb, 0, false, Draw::full, 0,
     "teml_v73_convbbb1x1deep_stride1"},
    {"1x1 depth 256", 1, 1, 256, 64, 3, 1, Layout::wb, 0, false, Draw::full, 0, kOne},
    {"1x1 output depth 33", 1, 1, 64, 33, 2, 13, Layout::pb, 0, false, Draw::full, 0, "teml_convbbb1x1_stride1"},
    {"1x1 input depth 33", 1, 1, 33, 32, 2, 13, Layout::pb, 0, false, Draw::full, 0, kOne},
    {"2x2", 2, 2, 32, 32, 9, 13, Layout::wb, 0, false, Draw::full, 0, kGeneral},
    {"3x3 depth 32", 3, 3, 32, 32, 9, 13, Layout::wb, 0, false, Draw::full, 0, kGeneral},
    {"3x3 depth 64 packed, width 56", 3, 3, 64, 32, 2, 56, Layout::pb, 0, false, Draw::full, 0, kGeneral},
    {"3x3 depth 256, width 1", 3, 3, 256, 32, 3, 1, Layout::sb, 0, false, Draw::full, 0, kGeneral},
    {"3x3 output depth 33", 3, 3, 40, 33, 5, 13, Layout::wb, 0, false, Draw::full, 0, kGeneral},
    {"4x4 aligned form", 4, 4, 32, 32, 8, 8, Layout::pb, 0, false, Draw::full, 0, "teml_v73_convbbb_stride1_aligned"},
    {"5x5", 5, 5, 40, 32, 4, 13, Layout::sb, 0, false, Draw::full, 0, kGeneral},
    {"7x7", 7, 7, 32, 32, 3, 13, Layout::wb, 0, false, Draw::full, 0, kGeneral},
    {"7x7 folded", 7, 7, 32, 32, 3, 13, Layout::pb, 4, false, Draw::full, 0, kGeneral},
    {"1x7 folded", 1, 7, 32, 32, 3, 13, Layout::wb, 4, false, Draw::full, 0, kGeneral},
    {"7x1", 7, 1, 32, 32, 3, 13, Layout::pb, 0, false, Draw::full, 0, kGeneral},
    {"3x27 folded", 3, 27, 32, 32, 2, 13, Layout::pb, 4, false, Draw::full, 0, kGeneral},
    {"27x3", 27, 3, 32, 32, 2, 1, Layout::wb, 0, false, Draw::full, 0, kGeneral},
    {"earlier generation 3x3", 3, 3, 64, 64, 3, 13, Layout::wb, 0, false, Draw::full, 0, "teml_convbbb_stride1"},
    {"earlier generation aligned", 3, 3, 32, 32, 3, 13, Layout::sb, 0, false, Draw::full, 0,
     "teml_convbbb_stride1_aligned"},
    // Input-depth tails: one, two and seven groups of four in the last block.
    {"3x3 depth 4", 3, 3, 4, 32, 4, 9, Layout::pb, 0, false, Draw::full, 0, kGeneral},
    {"1x1 depth 8", 1, 1, 8, 64, 3, 9, Layout::pb, 0, false, Draw::full, 0, kOne},
    {"3x3 depth 28 blocked", 3, 3, 28, 32, 4, 9, Layout::wb, 0, false, Draw::full, 0, kGeneral},
    {"1x1 depth 92 packed", 1, 1, 92, 32, 3, 9, Layout::pb, 0, false, Draw::full, 0, kOne},
    // The 1x1 sums kept through several input groups: ten groups take a second pass of two, after the first of
    // eight, over runs that end one and three pixels past a block of four.
    {"1x1 depth 320, ten groups", 1, 1, 320, 64, 3, 7, Layout::wb, 0, false, Draw::full, 0, kOne},
    {"1x1 depth 312 packed, ten groups", 1, 1, 312, 32, 1, 11, Layout::pb, 0, false, Draw::full, 0, kOne},
    // More input groups than a block's line keeps on the stack (64).
    {"1x1 depth 2080", 1, 1, 2080, 32, 2, 5, Layout::pb, 0, false, Draw::full, 0, kOne},
    {"stride 2, 3x3 depth 1056", 3, 3, 1056, 32, 2, 3, Layout::pb, 0, false, Draw::full, 0, "teml_v73_convbbb_stride2",
     2},
    // Output widths around the two-pixel step.
    {"width 1", 3, 3, 32, 32, 4, 1, Layout::wb, 0, false, Draw::full, 0, kGeneral},
    {"width 7", 3, 3, 32, 32, 4, 7, Layout::pb, 0, false, Draw::full, 0, kGeneral},
    {"width 9", 1, 1, 64, 32, 4, 9, Layout::sb, 0, false, Draw::full, 0, kOne},
    {"width 13", 2, 3, 32, 64, 4, 13, Layout::wb, 0, false, Draw::full, 0, kGeneral},
    // Sums past 2^31.
    {"sums wrap", 27, 27, 96, 32, 1, 1, Layout::pb, 4, false, Draw::maximal, 0, kGeneral},
    // The byte multiply's gate: exact at |w| = 64, and a pair at 65 would saturate it.
    {"weights within 64", 3, 3, 64, 32, 4, 13, Layout::wb, 0, false, Draw::within, 64, kGeneral},
    {"weights reach 65", 3, 3, 64, 32, 4, 13, Layout::wb, 0, false, Draw::within, 65, kGeneral},
    {"1x1 weights within 64", 1, 1, 64, 64, 3, 9, Layout::pb, 0, false, Draw::within, 64, kOne},
    {"1x1 weights reach 65", 1, 1, 64, 64, 3, 9, Layout::pb, 0, false, Draw::within, 65, kOne},
    // The gate reads every weight: here the only pairs at 65 lie some 8 KiB into the weights.
    {"1x1 weights reach 65 late", 1, 1, 256, 64, 3, 9, Layout::pb, 0, false, Draw::late, 65, kOne},
    // Channelwise: output group g reads input group g.
    {"channelwise 3x3", 3, 3, 32, 128, 4, 13, Layout::wb, 0, true, Draw::full, 0, kGeneral},
    {"channelwise 3x3 shuffled", 3, 3, 32, 96, 3, 7, Layout::sb, 0, true, Draw::full, 0, "teml_convbbb_stride1"},
    {"depthwise 1x1", 1, 1, 32, 128, 4, 13, Layout::wb, 0, true, Draw::full, 0, "teml_v73_dwconvbbb1x1_stride1"},
    {"channelwise 1x1 depth 20", 1, 1, 20, 64, 4, 9, Layout::pb, 0, true, Draw::within, 64, kOne},
    // Stride 2 over the space-to-depth image: phases of one and two columns, tails of the packed depth.
    {"stride 2, 3x3", 3, 3, 64, 64, 5, 13, Layout::wb, 0, false, Draw::full, 0, "teml_v73_convbbb_stride2", 2},
    {"stride 2, 7x7 depth 3", 7, 7, 3, 32, 4, 9, Layout::pb, 0, false, Draw::full, 0, "teml_v73_convbbb_stride2", 2},
    {"stride 2, 1x5", 1, 5, 40, 32, 4, 9, Layout::pb, 0, false, Draw::full, 0, "teml_convbbb1xN_stride2", 2},
    {"stride 2, 4x1", 4, 1, 32, 32, 4, 9, Layout::wb, 0, false, Draw::full, 0, "teml_v73_convbbbNx1_stride2", 2},
    {"stride 2, weights within 64", 3, 3, 64, 32, 4, 13, Layout::pb, 0, false, Draw::within, 64,
     "teml_v73_convbbb_stride2", 2},
    // The fused conversions: every output group's own pass blocks, and a last group of one channel.
    {"Relu, output depth 33", 3, 3, 40, 33, 5, 13, Layout::wb, 0, false, Draw::full, 0, kGeneral, 1, Fuse::relu},
    {"Relu 1x1, byte multiply", 1, 1, 64, 64, 3, 9, Layout::pb, 0, false, Draw::within, 64, kOne, 1, Fuse::relu},
    {"Prelu, output depth 65", 3, 3, 32, 65, 4, 13, Layout::sb, 0, false, Draw::full, 0, kGeneral, 1, Fuse::prelu},
    {"Prelu 1x1 depth 256", 1, 1, 256, 64, 3, 14, Layout::wb, 0, false, Draw::full, 0, kOne, 1, Fuse::prelu},
    {"Prelu, stride 2", 3, 3, 64, 64, 5, 13, Layout::wb, 0, false, Draw::full, 0, "teml_v73_convbbb_stride2", 2,
     Fuse::prelu},
    {"HardSwish, output depth 33", 3, 3, 40, 33, 5, 13, Layout::sb, 0, false, Draw::full, 0, kGeneral, 1,
     Fuse::hardswish},
    {"HardSwish 1x1 depth 256", 1, 1, 256, 64, 3, 14, Layout::wb, 0, false, Draw::full, 0, kOne, 1, Fuse::hardswish},
};

// Rewrites the calls' pass words for a fused row, the same in each: the drawn scale words become Relu words
// (bit 18, a zero point), or Prelu slope words (bit 17, a zero point, either slope sign) with pass-1 words of
// their own (the caller asks for the controls {1, 4}); about half the mantissas lose their leading one (bit
// 16). HardSwish words keep bits 17 and 18 clear: a half-slope mantissa and bit 31 in the pass-0 word, the
// zero point in the pass-1 word (the controls {1, 8}).
void fuse_words(Fuse f, support::Rng &rng, std::initializer_list<KernelCall *> calls) {
    if (f == Fuse::none) return;
    const bool two = f == Fuse::prelu || f == Fuse::hardswish;
    const std::size_t passes = two ? 2 : 1, groups = calls.begin()[0]->bias.size() / (64 * passes);
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t o = 0; o < 32; ++o) {
            const std::size_t at = g * 64 * passes + o;
            const auto drawn = static_cast<std::uint32_t>(calls.begin()[0]->bias[at]);
            const std::uint32_t z = rng.uniform<std::uint32_t>(0, 255) << 23, lead = rng.uniform<std::uint32_t>(0, 1)
                                                                                     << 16;
            std::uint32_t w0 = (drawn & 0x407FFFu) | z | lead | (f == Fuse::relu ? 1u << 18 : 1u << 17);
            if (f == Fuse::prelu) w0 |= rng.uniform<std::uint32_t>(0, 1) << 15;
            std::uint32_t w1 = (drawn & 0x7C00u) | rng.uniform<std::uint32_t>(0, 0x3FF) |
                               rng.uniform<std::uint32_t>(0, 1) << 16 | rng.uniform<std::uint32_t>(0, 1) << 22;
            if (f == Fuse::hardswish) {
                w0 = (drawn & 0x7FFFu) | lead | rng.uniform<std::uint32_t>(0, 0x1FFF) << 19;
                w1 |= z;
            }
            for (KernelCall *c : calls) {
                c->bias[at] = static_cast<std::int32_t>(w0);
                if (two) c->bias[at + 64] = static_cast<std::int32_t>(w1);
            }
        }
}

KernelCallSpec spec_of(const FastRow &r, support::Rng &rng) {
    KernelCallSpec s =
        random_spec(rng, r.fh, r.fw, r.din, r.dout, r.oh, r.ow, r.layout, r.fold, r.channelwise, r.stride);
    const std::uint32_t real_din = r.channelwise ? std::min(r.din, 32u) : r.din;
    switch (r.draw) {
    case Draw::full:
        break;
    case Draw::maximal:
        std::fill(s.input.v.begin(), s.input.v.end(), 255);
        std::fill(s.filter.v.begin(), s.filter.v.end(), 127);
        break;
    case Draw::within:
    case Draw::late: {
        // Any weight in range, and one output whose weights all sit at +limit or -limit in pairs, against
        // codes of 255 in the input's top-left corner: pair sums of 2 * 255 * limit.
        const int spread = r.draw == Draw::late ? r.limit - 1 : r.limit;
        const std::uint32_t at = r.draw == Draw::late ? 37 : 5;
        for (auto &v : s.filter.v)
            v = rng.uniform<std::int8_t>(static_cast<std::int8_t>(-spread), static_cast<std::int8_t>(spread));
        for (std::uint32_t fr = 0; fr < r.fh; ++fr)
            for (std::uint32_t fc = 0; fc < r.fw; ++fc)
                for (std::uint32_t i = 0; i < real_din; ++i) {
                    s.filter.at(fr, fc, i, at) = static_cast<std::int8_t>(r.limit);
                    s.filter.at(fr, fc, i, at + 1) = static_cast<std::int8_t>(-r.limit);
                }
        for (std::uint32_t y = 0; y < std::min(s.input.h, 3u); ++y)
            for (std::uint32_t x = 0; x < std::min(s.input.w, 4u); ++x)
                for (std::uint32_t c = 0; c < s.input.d; ++c)
                    s.input.at(y, x, c) = 255;
        // Those two channels' sums at the first output cell land mid-range, where a saturated pair would
        // change the code.
        for (std::uint32_t o : {at, at + 1})
            s.requant.bias[o] -= static_cast<std::int32_t>(exact_sum(s.input, s.filter, 0, 0, 0, o, r.channelwise));
        break;
    }
    }
    return s;
}

// Every stored cell of the two outputs, padding included.
bool same_stored_cells(const CroutonImage &a, const CroutonImage &b) {
    for (std::uint32_t Y = 0; Y < a.block_rows * 8; ++Y)
        for (std::uint32_t X = 0; X < a.block_cols * 8; ++X)
            for (std::uint32_t c = 0; c < a.depth_blocks * 32; ++c)
                if (a.cell(Y, X, c) != b.cell(Y, X, c)) return false;
    return true;
}

KERNEL_TARGET_SUITE(TemlFastCore);

// Each row through the scalar core and the fast core from the same inputs: the whole stored output, the
// bytes outside the valid cells included, must agree.
TEST_P(TemlFastCore, EqualsTheScalarCore) {
    support::Rng rng(0x7E40, support::Rng::test_name_salt());
    std::printf("fast core table: seed 0x%X (NYRA_TEST_SEED replays)\n", support::test_seed(0x7E40));
    for (const FastRow &r : kRows) {
        SCOPED_TRACE(r.what);
        KernelCallSpec s = spec_of(r, rng);
        s.in_top = rng.uniform<std::uint32_t>(0, 9);
        s.in_left = rng.uniform<std::uint32_t>(0, 9);
        s.out_top = rng.uniform<std::uint32_t>(0, 9);
        s.out_left = rng.uniform<std::uint32_t>(0, 9);
        if (r.fuse == Fuse::prelu) s.control_words = {1, 4};
        if (r.fuse == Fuse::hardswish) s.control_words = {1, 8};
        KernelCall scalar(s), fast(s);
        fuse_words(r.fuse, rng, {&scalar, &fast});
        use_core(core_form::scalar);
        const int scalar_rc = scalar.run(r.entry);
        use_core(core_form::fast);
        const int fast_rc = fast.run(r.entry);
        ASSERT_EQ(scalar_rc, 0) << r.entry;
        ASSERT_EQ(fast_rc, 0) << r.entry;
        const Image want = scalar.result(s.out_h, s.out_w, s.filter.dout);
        const Image got = fast.result(s.out_h, s.out_w, s.filter.dout);
        std::size_t first = 0;
        while (first < want.v.size() && want.v[first] == got.v[first])
            ++first;
        EXPECT_EQ(first, want.v.size()) << "first difference at element " << first;
        EXPECT_TRUE(same_stored_cells(scalar.out, fast.out)) << "bytes outside the valid cells differ";
        if (r.draw == Draw::maximal) {
            // The scalar core wraps as the model does, so an agreeing fast core wraps too.
            EXPECT_TRUE(want.v == model_conv(s.input, s.filter, s.requant, s.out_h, s.out_w, s.channelwise).v);
            ASSERT_GT(exact_sum(s.input, s.filter, 0, 0, 0, 0, s.channelwise), std::int64_t{1} << 31);
        }
    }
}

// A refusal stays a refusal in the fast core, with the output as it was.
TEST_P(TemlFastCore, RefusesAsTheScalarCore) {
    support::Rng rng(0x7E41, support::Rng::test_name_salt());
    KernelCallSpec s = random_spec(rng, 3, 3, 64, 32, 3, 13, Layout::pb);
    s.flags = 4 << 8; // group mode over two input blocks
    KernelCall call(s);
    const std::vector<std::uint8_t> before = call.out.storage;
    EXPECT_EQ(call.run(kGeneral), -1);
    EXPECT_TRUE(call.out.storage == before);
}

using support::ThreadSpreader;

// A spreader that claims `threads` threads and computes every share in turn on the calling thread, so that
// consecutive shares of one place always meet on one thread.
struct InTurnSpreader {
    std::uint32_t threads;
    static void run(void *, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
        for (std::uint32_t k = 0; k < shares; ++k)
            fn(arg, k);
    }
    kxn::teml_spreader spreader() { return {&InTurnSpreader::run, this, threads}; }
};

// One image dealt over 1, 2, 3 and all hardware threads (and more shares than blocks), every share on its own
// thread at the same time, and spread over as many threads: the codes and the untouched bytes of the single
// call, in both cores. Calls with few block rows and groups for their threads are dealt by single output
// blocks.
TEST_P(TemlFastCore, SharesGiveTheCodesOfTheWholeCall) {
    const FastRow rows[] = {
        {"3x3 over block rows", 3, 3, 64, 64, 21, 56, Layout::pb, 0, false, Draw::full, 0, kGeneral},
        {"1x1 deep, one block row", 1, 1, 256, 256, 7, 14, Layout::wb, 0, false, Draw::full, 0, kOne},
        {"1x1 over block rows of several pixel runs", 1, 1, 64, 256, 21, 20, Layout::wb, 0, false, Draw::full, 0, kOne},
        {"channelwise", 3, 3, 32, 128, 9, 13, Layout::sb, 0, true, Draw::full, 0, kGeneral},
        {"byte multiply", 3, 3, 64, 64, 12, 20, Layout::wb, 0, false, Draw::within, 64, kGeneral},
        {"stride 2 over block rows", 3, 3, 64, 64, 19, 20, Layout::pb, 0, false, Draw::full, 0,
         "teml_v73_convbbb_stride2", 2},
        {"3x3 of one group in runs of block columns", 3, 3, 32, 32, 22, 54, Layout::pb, 0, false, Draw::full, 0,
         kGeneral},
        // 25 blocks of 9 sizes: one share a thread, whose count divides none of 2, 3, 7 or the hardware's.
        {"3x3 of one group, a block per share or more", 3, 3, 32, 32, 30, 30, Layout::wb, 0, false, Draw::full, 0,
         kGeneral},
    };
    const std::uint32_t all = std::max(2u, std::thread::hardware_concurrency());
    support::Rng rng(0x7E43, support::Rng::test_name_salt());
    for (const core_form form : {core_form::fast, core_form::scalar})
        for (const FastRow &r : rows) {
            SCOPED_TRACE(r.what);
            KernelCallSpec s = spec_of(r, rng);
            s.out_top = 5;  // the first block row holds three valid rows
            s.out_left = 3; // and the first block column five valid columns (spread over single blocks)
            KernelCall whole(s);
            use_core(form);
            ASSERT_EQ(whole.run(r.entry), 0);
            for (const std::uint32_t shares : {1u, 2u, 3u, 5u, 7u, all, 200u}) {
                KernelCall split(s);
                EXPECT_TRUE(support::run_shares_at_once(split, r.entry, shares)) << shares;
                EXPECT_TRUE(same_stored_cells(whole.out, split.out)) << shares << " shares";
                KernelCall spread(s);
                ThreadSpreader ts{shares};
                EXPECT_EQ(spread.run_spread(r.entry, ts.spreader()), 0);
                EXPECT_TRUE(same_stored_cells(whole.out, spread.out)) << "spread over " << shares << " threads";
                KernelCall in_turn(s);
                InTurnSpreader it{shares};
                EXPECT_EQ(in_turn.run_spread(r.entry, it.spreader()), 0);
                EXPECT_TRUE(same_stored_cells(whole.out, in_turn.out)) << "in turn as " << shares << " threads";
            }
            use_core(core_form::fast);
        }
    // A share outside its count is refused, the output as it was.
    KernelCallSpec s = spec_of(rows[0], rng);
    KernelCall call(s);
    const std::vector<std::uint8_t> before = call.out.storage;
    EXPECT_EQ(call.run_share(kGeneral, 2, 2), -1);
    EXPECT_EQ(call.run_share(kGeneral, 0, 0), -1);
    EXPECT_TRUE(call.out.storage == before);
    // A spread call is checked once, before any share: a refused one writes nothing.
    KernelCallSpec bad = spec_of(rows[0], rng);
    bad.control_words = {0, 0}; // two passes
    KernelCall refused(bad);
    const std::vector<std::uint8_t> untouched = refused.out.storage;
    ThreadSpreader ts{4};
    EXPECT_EQ(refused.run_spread(kGeneral, ts.spreader()), -1);
    EXPECT_TRUE(refused.out.storage == untouched);
}

// The input a thread gathers for one share of a place serves the place's next shares of the same call only: a
// second call over the same buffers, their input rewritten in between, computes from the new codes. Each image
// is one place, so that every share of both calls meets it.
TEST_P(TemlFastCore, ASpreadCallReadsTheInputOfItsOwnTime) {
    const FastRow rows[] = {
        {"1x1, one block", 1, 1, 64, 256, 5, 6, Layout::wb, 0, false, Draw::full, 0, kOne},
        {"3x3, one block row", 3, 3, 64, 128, 6, 13, Layout::pb, 0, false, Draw::full, 0, kGeneral},
        {"channelwise, one block row", 3, 3, 32, 128, 6, 13, Layout::sb, 0, true, Draw::full, 0, kGeneral},
        {"stride 2, one block row", 3, 3, 32, 128, 6, 13, Layout::pb, 0, false, Draw::full, 0,
         "teml_v73_convbbb_stride2", 2},
    };
    support::Rng rng(0x7E45, support::Rng::test_name_salt());
    for (const FastRow &r : rows) {
        SCOPED_TRACE(r.what);
        const KernelCallSpec s = spec_of(r, rng);
        KernelCallSpec next = s;
        next.input = spec_of(r, rng).input;
        KernelCall whole(next);
        ASSERT_EQ(whole.run(r.entry), 0);
        KernelCall first(s);
        ASSERT_EQ(first.run(r.entry), 0);
        // Nothing runs on this thread between the two spread calls.
        KernelCall call(s);
        InTurnSpreader it{3};
        ASSERT_EQ(call.run_spread(r.entry, it.spreader()), 0);
        EXPECT_TRUE(same_stored_cells(first.out, call.out)) << "the first call";
        store_valid(call.in, r.stride == 2 ? space_to_depth2(next.input) : next.input);
        ASSERT_EQ(call.run_spread(r.entry, it.spreader()), 0);
        EXPECT_TRUE(same_stored_cells(whole.out, call.out)) << "the second call";
    }
}

// A spreader that runs its shares one after another on the calling thread and keeps the output storage as it
// stood after each.
struct RecordingSpreader {
    std::uint32_t threads;
    const CroutonImage *out;
    std::vector<std::vector<std::uint8_t>> after;
    static void run(void *ctx, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
        auto &r = *static_cast<RecordingSpreader *>(ctx);
        for (std::uint32_t k = 0; k < shares; ++k) {
            fn(arg, k);
            r.after.push_back(r.out->storage);
        }
    }
};

// The valid output bytes (in output row, column, channel order) of `storage`, a copy of o's storage.
std::vector<std::uint8_t> valid_bytes(CroutonImage &o, const std::vector<std::uint8_t> &storage,
                                      const KernelCallSpec &s) {
    std::vector<std::uint8_t> v;
    for (std::uint32_t y = 0; y < s.out_h; ++y)
        for (std::uint32_t x = 0; x < s.out_w; ++x)
            for (std::uint32_t c = 0; c < s.filter.dout; ++c)
                v.push_back(storage[&o.cell(o.top + y, o.left + x, c) - o.storage.data()]);
    return v;
}

// The share that wrote each valid output byte (in output row, column, channel order): -1 for none, -2 for
// more than one. Each share is seen twice, into outputs filled 0x00 and 0xFF: a byte it writes differs from
// what stood there before in at least one of the two, since no code equals both fills. Spread: the call
// through a recording spreader of `threads` threads; else each of `threads` shares called on its own.
std::vector<int> byte_owners(KernelCallSpec s, const char *entry, std::uint32_t threads, bool spread) {
    std::vector<int> owner(std::size_t{s.out_h} * s.out_w * s.filter.dout, -1);
    std::size_t seen_shares = 0;
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        s.out_fill = fill;
        // Per share: the valid bytes before it ran and after.
        std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> runs;
        if (spread) {
            KernelCall call(s);
            RecordingSpreader rs{threads, &call.out, {}};
            std::vector<std::uint8_t> before = valid_bytes(call.out, call.out.storage, s);
            EXPECT_EQ(call.run_spread(entry, {&RecordingSpreader::run, &rs, threads}), 0);
            for (const std::vector<std::uint8_t> &after : rs.after) {
                runs.emplace_back(before, valid_bytes(call.out, after, s));
                before = runs.back().second;
            }
        } else {
            for (std::uint32_t k = 0; k < threads; ++k) {
                KernelCall call(s);
                const std::vector<std::uint8_t> before = valid_bytes(call.out, call.out.storage, s);
                EXPECT_EQ(call.run_share(entry, k, threads), 0);
                runs.emplace_back(before, valid_bytes(call.out, call.out.storage, s));
            }
        }
        if (fill != 0) {
            EXPECT_EQ(runs.size(), seen_shares) << "the two runs dealt different shares";
        }
        seen_shares = runs.size();
        for (std::size_t i = 0; i < owner.size(); ++i)
            for (std::size_t k = 0; k < runs.size(); ++k) {
                if (runs[k].first[i] != runs[k].second[i] && owner[i] != static_cast<int>(k))
                    owner[i] = owner[i] == -1 ? static_cast<int>(k) : -2;
            }
    }
    return owner;
}

// Shares are made of whole output blocks, whichever units a call deals (block rows, block columns, output
// groups), through the spreader and share by share.
TEST_P(TemlFastCore, SharesOwnWholeOutputBlocks) {
    const FastRow rows[] = {
        {"3x3 over block rows", 3, 3, 32, 64, 29, 20, Layout::pb, 0, false, Draw::full, 0, kGeneral},
        {"1x1, one block row", 1, 1, 64, 256, 7, 14, Layout::wb, 0, false, Draw::full, 0, kOne},
        {"stride 2, 3x3", 3, 3, 32, 64, 19, 20, Layout::pb, 0, false, Draw::full, 0, "teml_v73_convbbb_stride2", 2},
        {"stride 2, 1x3", 1, 3, 32, 96, 11, 20, Layout::wb, 0, false, Draw::full, 0, "teml_convbbb1xN_stride2", 2},
        {"channelwise", 3, 3, 32, 128, 9, 13, Layout::sb, 0, true, Draw::full, 0, kGeneral},
        {"3x3 of one group in runs of blocks", 3, 3, 32, 32, 22, 54, Layout::pb, 0, false, Draw::full, 0, kGeneral},
    };
    support::Rng rng(0x7E44, support::Rng::test_name_salt());
    for (const FastRow &r : rows) {
        SCOPED_TRACE(r.what);
        KernelCallSpec s = spec_of(r, rng);
        s.out_top = 5;
        s.out_left = 3;
        for (const std::uint32_t threads : {2u, 3u, 5u, 8u})
            for (const bool spread : {true, false})
                EXPECT_TRUE(support::blocks_have_one_owner(s.out_h, s.out_w, s.filter.dout, s.out_top, s.out_left, 8,
                                                           byte_owners(s, r.entry, threads, spread)))
                    << threads << (spread ? " threads" : " shares");
    }
}

// A walk deals every unit to one share, shares in the units' order, and each share's cost (the valid cells of
// its units) lies within the largest unit's cost of an even share: the places' extents and cells found here
// pixel by pixel, single blocks or runs of them in every other block row from the right.
TEST(TemlBlockWalk, SharesAreEvenRunsOfEveryUnit) {
    struct Walk {
        const char *what;
        kxn::teml_core::block_walk walk;
    };
    const Walk walks[] = {
        {"14 x 14 blocks", {14, 14, 0, 0, 8, 8, true}},
        {"partial blocks on every side", {19, 21, 5, 3, 8, 3, true}},
        {"blocks of 2 to 24 cells", {9, 5, 7, 6, 8, 2, true}},
        {"16-bit blocks of 4 columns", {14, 14, 2, 1, 4, 5, true}},
        {"block rows", {56, 56, 0, 0, 8, 2, false}},
        {"block rows, partial at both ends", {27, 27, 6, 0, 8, 2, false}},
        {"runs of 2, 2 and 3 blocks", {54, 54, 0, 0, 8, 1, true, 3}},
        {"runs of uneven blocks, partial at both ends", {22, 54, 5, 3, 8, 2, true, 3}},
        {"more runs than blocks", {14, 14, 0, 0, 8, 3, true, 9}},
    };
    for (const Walk &t : walks) {
        SCOPED_TRACE(t.what);
        const kxn::teml_core::block_walk &w = t.walk;
        // The places in the walk's order, each with its valid cells counted one by one and its extent.
        struct Place {
            std::uint64_t cells = 0;
            std::uint32_t y0 = ~0u, y1 = 0, x0 = ~0u, x1 = 0;
        };
        const std::uint32_t bw = w.columns ? w.block_w : 1u << 30;
        const std::uint32_t rows = (w.row_phase + w.height + 7) / 8, cols = (w.col_phase + w.width + bw - 1) / bw;
        const std::uint32_t first_row = w.row_phase / 8, first_col = w.col_phase / bw, blocks = cols - first_col;
        // A row's blocks in runs as even as whole blocks go: block b lies in the run j with
        // j blocks < (b + 1) runs <= (j + 1) blocks.
        const std::uint32_t runs = w.spans == 0 || w.spans > blocks ? blocks : w.spans;
        const auto run_of = [&](std::uint32_t b) {
            std::uint32_t j = 0;
            while (std::uint64_t{b + 1} * runs > std::uint64_t{j + 1} * blocks)
                ++j;
            return j;
        };
        std::vector<Place> cells(std::size_t{rows - first_row} * runs);
        for (std::uint32_t y = 0; y < w.height; ++y)
            for (std::uint32_t x = 0; x < w.width; ++x) {
                const std::uint32_t r = (w.row_phase + y) / 8 - first_row,
                                    c = run_of((w.col_phase + x) / bw - first_col);
                const std::uint32_t along = r % 2 == 0 ? c : runs - 1 - c;
                Place &p = cells[std::size_t{r} * runs + along];
                ++p.cells;
                p.y0 = std::min(p.y0, y);
                p.y1 = std::max(p.y1, y + 1);
                p.x0 = std::min(p.x0, x);
                p.x1 = std::max(p.x1, x + 1);
            }
        ASSERT_EQ(cells.size() * w.groups, w.units());
        std::uint64_t total = 0, largest = 0;
        for (const Place &p : cells) {
            total += p.cells * w.groups;
            largest = std::max(largest, p.cells);
        }
        for (const std::uint64_t shares : {1u, 2u, 5u, 15u, 64u}) {
            std::uint64_t next = 0; // the next unit, as place * groups + group
            for (std::uint64_t k = 0; k < shares; ++k) {
                std::uint64_t cost = 0;
                w.share(k, shares,
                        [&](std::uint32_t g0, std::uint32_t g1, std::uint32_t y0, std::uint32_t y1, std::uint32_t x0,
                            std::uint32_t x1) {
                            const std::uint64_t place = next / w.groups;
                            ASSERT_LT(place, cells.size());
                            const Place &p = cells[place];
                            EXPECT_EQ(g0, next % w.groups) << "share " << k << " of " << shares;
                            EXPECT_TRUE(y0 == p.y0 && y1 == p.y1 && x0 == p.x0 && x1 == p.x1)
                                << "share " << k << " of " << shares << " reaches rows " << y0 << ".." << y1
                                << ", columns " << x0 << ".." << x1 << " for place " << place;
                            ASSERT_LT(g0, g1);
                            ASSERT_LE(g1, w.groups);
                            cost += p.cells * (g1 - g0);
                            next += g1 - g0;
                        });
                // Within the largest unit of an even share, in exact terms: |S cost - total| <= S largest.
                const auto S = static_cast<std::int64_t>(shares);
                EXPECT_LE(std::abs(S * static_cast<std::int64_t>(cost) - static_cast<std::int64_t>(total)),
                          S * static_cast<std::int64_t>(largest))
                    << "share " << k << " of " << shares << " costs " << cost << " of " << total;
            }
            EXPECT_EQ(next, w.units()) << shares << " shares";
        }
    }
}

// Blocks dealt in runs cut where the shares part: every block with all its groups goes to one share, shares
// in the walk's order (block rows down, every other one from its last column), a share's blocks in one block
// row reached as one place of exactly those blocks, and each share's cost (its valid cells, counted pixel by
// pixel) within the largest block's cost of an even share.
TEST(TemlBlockWalk, RunsOfBlocksAreCutWhereTheSharesPart) {
    struct Walk {
        const char *what;
        kxn::teml_core::block_walk walk;
    };
    const Walk walks[] = {
        {"54 x 54", {54, 54, 0, 0, 8, 1, true, 0, true}},
        {"30 x 30", {30, 30, 0, 0, 8, 1, true, 0, true}},
        {"partial blocks on every side", {22, 54, 5, 3, 8, 1, true, 0, true}},
        {"two groups, blocks of 4 columns", {9, 21, 7, 2, 4, 2, true, 0, true}},
        {"one block", {5, 6, 1, 1, 8, 1, true, 0, true}},
    };
    for (const Walk &t : walks) {
        SCOPED_TRACE(t.what);
        const kxn::teml_core::block_walk &w = t.walk;
        const std::uint32_t bw = w.block_w;
        const std::uint32_t first_row = w.row_phase / 8, first_col = w.col_phase / bw;
        const std::uint32_t rows = (w.row_phase + w.height + 7) / 8 - first_row,
                            cols = (w.col_phase + w.width + bw - 1) / bw - first_col;
        // Each block's valid cells and extent, and its place in the walk's order.
        struct Block {
            std::uint64_t cells = 0;
            std::uint32_t y0 = ~0u, y1 = 0, x0 = ~0u, x1 = 0, order = 0;
        };
        std::vector<Block> blocks(std::size_t{rows} * cols);
        for (std::uint32_t y = 0; y < w.height; ++y)
            for (std::uint32_t x = 0; x < w.width; ++x) {
                const std::uint32_t r = (w.row_phase + y) / 8 - first_row, c = (w.col_phase + x) / bw - first_col;
                Block &b = blocks[std::size_t{r} * cols + c];
                ++b.cells;
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y + 1);
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x + 1);
                b.order = r * cols + (r % 2 == 0 ? c : cols - 1 - c);
            }
        ASSERT_EQ(w.units(), blocks.size());
        std::uint64_t total = 0, largest = 0;
        for (const Block &b : blocks) {
            total += b.cells * w.groups;
            largest = std::max(largest, b.cells * w.groups);
        }
        for (const std::uint64_t shares : {1u, 2u, 5u, 10u, 15u, 64u}) {
            std::vector<int> owner(blocks.size(), -1);
            std::uint32_t next = 0; // the next block in the walk's order
            for (std::uint64_t k = 0; k < shares; ++k) {
                std::uint64_t cost = 0;
                w.share(k, shares,
                        [&](std::uint32_t g0, std::uint32_t g1, std::uint32_t y0, std::uint32_t y1, std::uint32_t x0,
                            std::uint32_t x1) {
                            EXPECT_EQ(g0, 0u);
                            EXPECT_EQ(g1, w.groups);
                            // The blocks the place covers, which must be exactly the next ones in the walk.
                            std::vector<std::uint32_t> covered;
                            std::uint64_t cells = 0;
                            for (std::size_t i = 0; i < blocks.size(); ++i) {
                                const Block &b = blocks[i];
                                const bool in = b.y0 >= y0 && b.y1 <= y1 && b.x0 >= x0 && b.x1 <= x1;
                                const bool meets = b.y0 < y1 && y0 < b.y1 && b.x0 < x1 && x0 < b.x1;
                                EXPECT_EQ(in, meets) << "share " << k << " cuts block " << i;
                                if (!in) continue;
                                covered.push_back(b.order);
                                cells += b.cells;
                                EXPECT_EQ(owner[i], -1) << "block " << i << " in two shares";
                                owner[i] = static_cast<int>(k);
                            }
                            EXPECT_EQ(cells, std::uint64_t{y1 - y0} * (x1 - x0));
                            std::sort(covered.begin(), covered.end());
                            for (const std::uint32_t o : covered)
                                EXPECT_EQ(o, next++) << "share " << k << " of " << shares;
                            cost += cells * w.groups;
                        });
                const auto S = static_cast<std::int64_t>(shares);
                EXPECT_LE(std::abs(S * static_cast<std::int64_t>(cost) - static_cast<std::int64_t>(total)),
                          S * static_cast<std::int64_t>(largest))
                    << "share " << k << " of " << shares << " costs " << cost << " of " << total;
            }
            EXPECT_EQ(next, blocks.size()) << shares << " shares";
            EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 0) << shares << " shares";
        }
    }
}

// The conversions of a row's sums against their meaning in exact 128-bit arithmetic, with the 64-bit wraps of
// the register arithmetic applied explicitly: the plain pass, Relu, Prelu and HardSwish, over every shift, both
// rounding choices, mantissas with and without their leading one, the extreme multipliers, zero points at both ends,
// both slope signs, sums and biases at the ends of their range, the values around the code range's edges,
// random words, and a group with fewer than 32 channels, whose cells keep their bytes past the channels.
enum class Conversion { plain, relu, prelu, hardswish };

// A word's value of t before any clamp: its shift, its mantissa (the leading one always for the plain pass,
// else unless bit 16), its rounding bit.
__int128 word_value(__int128 t, std::uint32_t word, bool plain) {
    const auto wrap64 = [](__int128 v) {
        return static_cast<__int128>(static_cast<std::int64_t>(static_cast<std::uint64_t>(v)));
    };
    const auto floor_div = [](__int128 a, __int128 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const unsigned k = (word >> 10) & 31;
    const __int128 shifted = wrap64(t * (static_cast<__int128>(1) << k));
    const __int128 mantissa = (plain || !((word >> 16) & 1) ? 1024 : 0) + (word & 0x3FF);
    __int128 p = wrap64(floor_div(shifted, __int128{1} << 20) * mantissa);
    if (word & (1u << 22)) p = wrap64(p + 8192);
    return floor_div(p, __int128{1} << 14);
}

// HardSwish's code as a rational: with d = e1 - 19, E = e0 - e1 (signed 5-bit), s = d - 16, a = E + 2d - 28,
// lin = t M1 2^s, quad = t^2 M2 2^a and half = t M3 2^s are integers over 2^-m with m = min(a, s); the code is
// z + the middle value (quad + half) cut to lin above and to 0 below, rounded half up, clamped to 0..255.
std::uint8_t hardswish_meaning(__int128 t, std::uint32_t w0, std::uint32_t w1) {
    const auto signed5 = [](int v) { return ((v % 32) + 48) % 32 - 16; };
    const auto mantissa = [](std::uint32_t w) {
        return __int128{((w >> 16) & 1) ? 0 : 2048} + ((w & 0x3FF) << 1) + (w >> 31);
    };
    const int d = signed5(int((w1 >> 10) & 31) - 19), E = signed5(int((w0 >> 10) & 31) - int((w1 >> 10) & 31));
    const int s = d - 16, a = E + 2 * d - 28, m = std::min(a, s);
    const __int128 lin = t * mantissa(w1) << (s - m), quad = t * t * mantissa(w0) << (a - m),
                   half = t * ((w0 >> 19) & 0xFFF) << (s - m);
    __int128 r = quad + half;
    if (t > 0 && r >= lin) r = lin;
    if (t < 0 && r >= 0) r = 0;
    const __int128 code = ((__int128{(w1 >> 23) & 0xFF} << -m) + (__int128{1} << (-m - 1)) + r) >> -m;
    return static_cast<std::uint8_t>(code < 0 ? 0 : code > 255 ? 255 : code);
}

std::uint8_t converted(Conversion form, std::int32_t acc, std::int32_t bias, std::uint32_t w0, std::uint32_t w1) {
    const __int128 t = static_cast<__int128>(acc) + bias, z = form == Conversion::plain ? 0 : (w0 >> 23) & 0xFF;
    if (form == Conversion::hardswish) return hardswish_meaning(t, w0, w1);
    __int128 r = 0;
    switch (form) {
    case Conversion::plain:
        r = word_value(t, w0, true);
        break;
    case Conversion::relu:
        r = std::max(z + word_value(t, w0, false), z);
        break;
    case Conversion::prelu:
        if (t < 0)
            r = z + ((w0 >> 15) & 1 ? 1 : -1) * word_value(-t, w0, false);
        else
            r = z + word_value(t, w1, false);
        break;
    case Conversion::hardswish:
        break;
    }
    return static_cast<std::uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

TEST_P(TemlFastCore, ConvertRowIsTheConversionOfEverySum) {
    std::printf("conversion table: seed 0x%X (NYRA_TEST_SEED replays)\n", support::test_seed(0x7E44));
    support::Rng rng(0x7E44, support::Rng::test_name_salt());
    constexpr std::int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    // (sum, bias) pairs: the ends of the range, signs that cancel, and sums whose shifted value lies at the
    // edges of the codes (4096 << 20 is where a multiplier of 1024 reaches 256; with a mantissa of 1 it takes
    // 2^22 << 20, reached only by the larger shifts).
    std::vector<std::pair<std::int32_t, std::int32_t>> terms = {{0, 0},
                                                                {-1, 0},
                                                                {0, -1},
                                                                {1, 0},
                                                                {kMax, kMax},
                                                                {kMin, kMin},
                                                                {kMax, kMin},
                                                                {kMin, kMax},
                                                                {kMin, -1},
                                                                {kMax, 1},
                                                                {kMin, 0},
                                                                {kMax, 0},
                                                                {-5, 5},
                                                                {1 << 20, 0},
                                                                {(1 << 20) - 1, 0},
                                                                {4095 << 20, 0},
                                                                {4096 << 20, -1},
                                                                {4096 << 20, 0},
                                                                {(4096 << 20) + 1, 0},
                                                                {16383, 1},
                                                                {16384, 0},
                                                                {kMin + 1, -1},
                                                                {-(1 << 20), 0},
                                                                {-(1 << 20) - 1, 0},
                                                                {-(4096 << 20), 0},
                                                                {-(4096 << 20) - 1, 0},
                                                                {-16384, 0},
                                                                {-16385, 0},
                                                                {(1 << 22) - 1, 0},
                                                                {1 << 22, 0},
                                                                {-(1 << 22), 0},
                                                                {-(1 << 22) - 1, 0}};
    for (int i = 0; i < 200; ++i)
        terms.emplace_back(rng.uniform<std::int32_t>(kMin, kMax), rng.uniform<std::int32_t>(kMin, kMax));
    for (int i = 0; i < 200; ++i) // near the code range for middle shifts
        terms.emplace_back(rng.uniform<std::int32_t>(-(1 << 24), 1 << 24), rng.uniform<std::int32_t>(-99999, 99999));
    // Words of every shift with the extreme mantissas, both roundings, with and without the leading one, and
    // zero points and slope signs that change from word to word.
    const std::uint32_t zeros[] = {0, 1, 128, 254, 255};
    std::vector<std::uint32_t> words;
    for (std::uint32_t k = 0; k < 32; ++k)
        for (std::uint32_t m : {0u, 1u, 0x200u, 0x3FFu})
            for (std::uint32_t round : {0u, 1u << 22})
                for (std::uint32_t lead : {0u, 1u << 16}) {
                    const auto n = static_cast<std::uint32_t>(words.size());
                    words.push_back(m | k << 10 | round | lead | zeros[n % 5] << 23 | (n / 5 % 2) << 15);
                }
    for (int i = 0; i < 64; ++i)
        words.push_back(rng.uniform<std::uint32_t>(0, 0xFFFFFFFFu));
    const std::uint32_t width = 5;
    const auto fused = [](Conversion form) {
        return form == Conversion::prelu       ? kxn::teml_core::fused_form::prelu
               : form == Conversion::hardswish ? kxn::teml_core::fused_form::hardswish
                                               : kxn::teml_core::fused_form::relu;
    };
    for (const Conversion form : {Conversion::plain, Conversion::relu, Conversion::prelu, Conversion::hardswish}) {
        SCOPED_TRACE(static_cast<int>(form));
        std::size_t bad = 0;
        for (std::size_t first = 0; first < words.size(); first += 32)
            for (std::size_t t = 0; t < terms.size(); t += width)
                for (const std::uint32_t channels : {32u, 7u}) {
                    std::uint32_t scale[32], pass1[32], sums[width * 32];
                    std::int32_t bias[32];
                    for (std::uint32_t o = 0; o < 32; ++o) {
                        scale[o] = words[(first + o) % words.size()];
                        pass1[o] = words[(first + 7 * o + 3) % words.size()];
                        bias[o] = terms[(t + o) % terms.size()].second;
                    }
                    for (std::uint32_t x = 0; x < width; ++x)
                        for (std::uint32_t o = 0; o < 32; ++o)
                            sums[x * 32 + o] = static_cast<std::uint32_t>(terms[(t + x + 3 * o) % terms.size()].first);
                    std::uint8_t out[width][32];
                    std::memset(out, 0xA7, sizeof out);
                    std::uint8_t *cells[width];
                    for (std::uint32_t x = 0; x < width; ++x)
                        cells[x] = out[x];
                    if (form == Conversion::plain)
                        kxn::teml_core::convert_row(cells, sums, width, channels, bias, scale);
                    else
                        kxn::teml_core::convert_row_fused(cells, sums, width, channels, bias, scale, pass1,
                                                          fused(form));
                    for (std::uint32_t x = 0; x < width; ++x)
                        for (std::uint32_t o = 0; o < 32; ++o) {
                            const auto acc = static_cast<std::int32_t>(sums[x * 32 + o]);
                            const std::uint8_t want =
                                o < channels ? converted(form, acc, bias[o], scale[o], pass1[o]) : 0xA7;
                            if (out[x][o] != want && bad++ < 5)
                                ADD_FAILURE()
                                    << "sum " << acc << " bias " << bias[o] << " words 0x" << std::hex << scale[o]
                                    << ", 0x" << pass1[o] << std::dec << " (" << channels << " channels, lane " << o
                                    << "): " << int(out[x][o]) << " vs " << int(want);
                        }
                }
        // t = -2^32 under every word (in the table only a few words meet it): at shift 31 its magnitude wraps
        // the 64-bit register.
        for (std::size_t first = 0; first < words.size(); first += 32) {
            std::uint32_t scale[32], pass1[32], sums[32];
            std::int32_t bias[32];
            for (std::uint32_t o = 0; o < 32; ++o) {
                scale[o] = words[(first + o) % words.size()];
                pass1[o] = words[(first + o + 1) % words.size()];
                bias[o] = kMin;
                sums[o] = static_cast<std::uint32_t>(kMin);
            }
            std::uint8_t out[32];
            std::uint8_t *cells[1] = {out};
            if (form == Conversion::plain)
                kxn::teml_core::convert_row(cells, sums, 1, 32, bias, scale);
            else
                kxn::teml_core::convert_row_fused(cells, sums, 1, 32, bias, scale, pass1, fused(form));
            for (std::uint32_t o = 0; o < 32; ++o)
                if (out[o] != converted(form, kMin, kMin, scale[o], pass1[o]) && bad++ < 5)
                    ADD_FAILURE() << "t = -2^32, word 0x" << std::hex << scale[o] << std::dec << ": " << int(out[o]);
        }
        EXPECT_EQ(bad, 0u);
    }
}

// HardSwish at its boundaries: both knees (V = M3 + t M2 2^c reaching 0 below, M1 above) where they meet the
// bound of the fast core's double lanes (|t| = 2^20 for c = -21) and where the lower one lies past it, with
// codes inside the range, and a sum near -2^31 whose middle value a double evaluation of quad + half rounds
// to the next code (148 for 147), and a sum between the knees past the bound whose product t V a double rounds
// up to a half.
TEST_P(TemlFastCore, HardSwishAtItsKneesAndBounds) {
    struct Words {
        const char *what;
        std::uint32_t w0, w1;
        std::int64_t at; // the sums around it
        bool saturated;  // every code one clamp (at the upper knee the linear part is far past 255)
    };
    // c = -21 (e1 = 19, e0 = 10), M2 = 2048, M1 = 2048, z = 128; M3 = 1024 puts the lower knee at -2^20 and the
    // upper one at +2^20, M3 = 4095 the lower one at -4095 * 2^10.
    const Words words[] = {
        {"knees at the bound", 1024u << 19 | 10u << 10, 128u << 23 | 19u << 10, -(1 << 20), false},
        {"upper knee at the bound", 1024u << 19 | 10u << 10, 128u << 23 | 19u << 10, 1 << 20, true},
        {"lower knee past the bound", 4095u << 19 | 10u << 10, 128u << 23 | 19u << 10, -4095 * 1024, false},
        {"a bound inside the saturation", 4095u << 19 | 10u << 10, 128u << 23 | 19u << 10, -(1 << 20), true},
        {"once rounded by doubles", 0x25387d35u, 0x7f803cb2u, -1918624799, false},
        // d = -9, E = -1 (c = -22: the bound 2^19), M2 = 2079, M3 = 933, M1 = 4095, z = 10: at t = 2706833 the
        // middle value is 183.5 - 2^-47, whose product t V needs more than a double's bits and rounds to the
        // half (194 for 193).
        {"a product past a double's bits", 0x9d28240fu, 0x85002bffu, 2706833, false},
    };
    const std::int64_t steps[] = {-4097, -4096, -65, -64, -2, -1, 0, 1, 2, 63, 64, 65, 4095, 4096, 8191, 16383};
    std::size_t bad = 0;
    for (const Words &w : words) {
        SCOPED_TRACE(w.what);
        std::uint32_t sums[32], scale[32], pass1[32];
        std::int32_t bias[32];
        for (std::uint32_t o = 0; o < 32; ++o) {
            const std::int64_t t = w.at + (o < std::size(steps) ? steps[o] : -steps[o - std::size(steps)]);
            sums[o] = static_cast<std::uint32_t>(static_cast<std::int32_t>(t / 2));
            bias[o] = static_cast<std::int32_t>(t - t / 2);
            scale[o] = w.w0;
            pass1[o] = w.w1;
        }
        std::uint8_t out[32];
        std::uint8_t *cells[1] = {out};
        kxn::teml_core::convert_row_fused(cells, sums, 1, 32, bias, scale, pass1,
                                          kxn::teml_core::fused_form::hardswish);
        std::set<int> codes;
        for (std::uint32_t o = 0; o < 32; ++o) {
            const __int128 t = __int128{static_cast<std::int32_t>(sums[o])} + bias[o];
            codes.insert(out[o]);
            if (out[o] != hardswish_meaning(t, w.w0, w.w1) && bad++ < 5)
                ADD_FAILURE() << "t " << static_cast<long long>(t) << ": " << int(out[o]) << " vs "
                              << int(hardswish_meaning(t, w.w0, w.w1));
        }
        EXPECT_EQ(codes.size() == 1, w.saturated);
    }
    EXPECT_EQ(bad, 0u);
}

// The banded tap piece against the meaning of its sums: the sum over taps t and inputs i of tap t's codes times
// its weights, in 64 bits and then kept to 32, for weights that are zero between bands (as a group-mode call's
// dense form is). Bands that divide the block and one that does not (12: the last band cut at 32), widths around
// the piece's steps of eight and four pixels, one tap, a 3x3 filter's nine and more than the eight it holds at
// once, full-range weights (the paired products) and weights within 64 (the byte multiply). The sums start
// from garbage in acc.
TEST_P(TemlFastCore, BandTapsAreTheirSums) {
    support::Rng rng(0x7E45, support::Rng::test_name_salt());
    for (const std::uint32_t band : {1u, 2u, 4u, 8u, 12u, 16u, 32u})
        for (const std::uint32_t width : {1u, 3u, 4u, 5u, 8u, 12u, 13u, 17u, 56u})
            for (const std::uint32_t taps : {1u, 9u, 17u})
                for (const int limit : {128, 64}) {
                    SCOPED_TRACE("band " + std::to_string(band) + ", width " + std::to_string(width) + ", taps " +
                                 std::to_string(taps) + ", limit " + std::to_string(limit));
                    std::vector<std::vector<std::int8_t>> w(taps, std::vector<std::int8_t>(1024, 0));
                    std::vector<std::vector<std::uint8_t>> codes(taps, std::vector<std::uint8_t>(width * 32));
                    std::vector<std::vector<const std::uint8_t *>> cells(taps);
                    std::vector<std::vector<std::uint32_t>> pairs(taps, std::vector<std::uint32_t>(width * 16));
                    std::vector<const std::int8_t *> tw(taps);
                    std::vector<const std::uint8_t *const *> tc(taps);
                    std::vector<const std::uint32_t *> tp(taps);
                    for (std::uint32_t t = 0; t < taps; ++t) {
                        for (std::uint32_t i = 0; i < 32; ++i)
                            for (std::uint32_t o = 0; o < 32; ++o)
                                if (i / band == o / band)
                                    w[t][(i / 4) * 128 + 4 * o + i % 4] = static_cast<std::int8_t>(
                                        rng.uniform<int>(limit == 128 ? -128 : -64, limit == 128 ? 127 : 64));
                        for (auto &c : codes[t])
                            c = rng.uniform<std::uint8_t>(0, 255);
                        for (std::uint32_t x = 0; x < width; ++x)
                            cells[t].push_back(codes[t].data() + std::size_t{x} * 32);
                        kxn::teml_core::pair_cells(pairs[t].data(), cells[t].data(), width);
                        tw[t] = w[t].data();
                        tc[t] = cells[t].data();
                        tp[t] = pairs[t].data();
                    }
                    std::vector<std::uint32_t> want(std::size_t{width} * 32);
                    for (std::uint32_t x = 0; x < width; ++x)
                        for (std::uint32_t o = 0; o < 32; ++o) {
                            std::int64_t sum = 0;
                            for (std::uint32_t t = 0; t < taps; ++t)
                                for (std::uint32_t i = 0; i < 32; ++i)
                                    sum += std::int64_t{codes[t][x * 32 + i]} * w[t][(i / 4) * 128 + 4 * o + i % 4];
                            want[x * 32 + o] = static_cast<std::uint32_t>(sum);
                        }
                    std::vector<std::uint32_t> acc(want.size());
                    for (auto &a : acc)
                        a = rng.uniform<std::uint32_t>(0, UINT32_MAX);
                    kxn::teml_core::accumulate_band_taps(acc.data(), width, tc.data(), tp.data(), tw.data(), taps, band,
                                                         limit == 64);
                    EXPECT_TRUE(acc == want);
                }
}

// Group-mode calls, whose dense form the banded piece reads, code for code with the scalar core: groups of 4,
// 8, 12 (the last cut at the block's end) and 16 channels, 3x3 and 1x1 filters, widths past the piece's steps,
// channelwise over two blocks, and weights within 64.
TEST_P(TemlFastCore, GroupModeEqualsTheScalarCore) {
    struct GroupRow {
        std::uint32_t g, f, dout, oh, ow;
        bool channelwise;
        int limit;
        const char *entry;
    };
    const GroupRow rows[] = {
        {8, 3, 32, 3, 56, false, 128, kGeneral}, {4, 3, 64, 4, 13, false, 128, kGeneral},
        {16, 3, 32, 2, 9, false, 128, kGeneral}, {12, 3, 32, 3, 7, false, 128, kGeneral},
        {8, 3, 32, 3, 21, false, 64, kGeneral},  {16, 1, 64, 3, 13, false, 128, kOne},
        {8, 1, 64, 2, 11, true, 128, kOne},      {8, 3, 64, 3, 13, true, 128, kGeneral},
    };
    support::Rng rng(0x7E46, support::Rng::test_name_salt());
    for (const GroupRow &r : rows) {
        SCOPED_TRACE("g " + std::to_string(r.g) + ", " + std::to_string(r.f) + "x" + std::to_string(r.f) + ", width " +
                     std::to_string(r.ow) + (r.channelwise ? ", channelwise" : ""));
        KernelCallSpec s = random_spec(rng, r.f, r.f, 32, r.dout, r.oh, r.ow, Layout::pb, 0, r.channelwise);
        Filter compact(r.f, r.f, 4 * ((r.g + 3) / 4), r.dout);
        for (auto &v : compact.v)
            v = rng.uniform<std::int8_t>(static_cast<std::int8_t>(r.limit == 128 ? -128 : -64),
                                         static_cast<std::int8_t>(r.limit == 128 ? 127 : 64));
        for (std::uint32_t fr = 0; fr < r.f; ++fr)
            for (std::uint32_t fc = 0; fc < r.f; ++fc)
                for (std::uint32_t j = r.g; j < compact.din; ++j)
                    for (std::uint32_t o = 0; o < r.dout; ++o)
                        compact.at(fr, fc, j, o) = 0;
        s.filter = compact;
        s.flags = (s.flags & ~(31u << 8)) | r.g << 8;
        s.in_left = rng.uniform<std::uint32_t>(0, 9);
        s.out_left = rng.uniform<std::uint32_t>(0, 9);
        KernelCall scalar(s), fast(s);
        use_core(core_form::scalar);
        const int scalar_rc = scalar.run(r.entry);
        use_core(core_form::fast);
        const int fast_rc = fast.run(r.entry);
        ASSERT_EQ(scalar_rc, 0) << r.entry;
        ASSERT_EQ(fast_rc, 0) << r.entry;
        EXPECT_TRUE(same_stored_cells(scalar.out, fast.out));
        const Image got = fast.result(s.out_h, s.out_w, r.dout);
        EXPECT_GT(std::set<std::uint8_t>(got.v.begin(), got.v.end()).size(), 8u);
    }
}

// ---------------------------------------------------------------------------------------------------
// The vector row matmul.

// out = init + a x b of the packed blocks for every row of a (k codes each), exactly in 64 bits and then kept
// to 32 bits.
std::vector<std::int32_t> matmul_meaning(const std::vector<std::uint8_t> &a, const std::vector<std::int8_t> &b,
                                         const std::vector<std::int32_t> &init, std::uint32_t nb, std::uint32_t k,
                                         std::uint32_t rows) {
    std::vector<std::int32_t> out(std::size_t{rows} * nb * 32);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t j = 0; j < nb; ++j)
            for (std::uint32_t c = 0; c < 32; ++c) {
                std::int64_t sum = init[j * 32 + c];
                for (std::uint32_t i = 0; i < k; ++i)
                    sum += std::int64_t{a[std::size_t{r} * k + i]} *
                           b[(std::size_t{j} * (k / 4) + i / 4) * 128 + c * 4 + i % 4];
                out[(std::size_t{r} * nb + j) * 32 + c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
            }
    return out;
}

// The rows (k codes each, a row after row) held k + 12 bytes apart in an allocation that ends with the last
// row's k bytes, so that a read past a row meets other codes, and past the last an error under ASan. The
// output rows are 8 words further apart than their nb 32 words, and the words between must stay untouched.
struct MatmulCase {
    static constexpr std::size_t kGap = 12, kOutGap = 8;
    std::uint32_t nb, k, rows;
    std::unique_ptr<std::uint8_t[]> held;
    std::vector<std::uint8_t> a;
    std::vector<std::int8_t> b;
    std::vector<std::int32_t> init;

    MatmulCase(std::uint32_t nb_, std::uint32_t k_, std::uint32_t rows_ = 1)
        : nb(nb_), k(k_), rows(rows_), held(new std::uint8_t[held_bytes()]), a(std::size_t{k_} * rows_) {
        b.resize(std::size_t{nb} * (k / 4) * 128);
        init.resize(std::size_t{nb} * 32);
    }
    std::size_t held_bytes() const { return std::max<std::size_t>(1, (rows - 1) * (k + kGap) + k); }
    std::vector<std::int32_t> run(bool reference) {
        std::fill(held.get(), held.get() + held_bytes(), std::uint8_t{0xC3});
        for (std::uint32_t r = 0; r < rows; ++r)
            std::copy_n(a.begin() + std::ptrdiff_t{r} * k, k, held.get() + r * (k + kGap));
        const std::size_t out_stride = std::size_t{nb} * 32 + kOutGap;
        std::vector<std::int32_t> out(rows * out_stride, 0x5A5A5A5A);
        const std::uint32_t groups = k / 4;
        if (reference)
            kxn::ref::matmul_qu8xqi8_32(out.data(), held.get(), b.data(), init.data(), nb, groups >> 5, groups & 31,
                                        rows, k + kGap, out_stride);
        else
            matmul_qu8xqi8_32(out.data(), held.get(), b.data(), init.data(), nb, groups >> 5, groups & 31, rows,
                              k + kGap, out_stride);
        std::vector<std::int32_t> got;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const auto row = out.begin() + static_cast<std::ptrdiff_t>(r * out_stride);
            got.insert(got.end(), row, row + static_cast<std::ptrdiff_t>(nb) * 32);
            EXPECT_TRUE(std::all_of(row + static_cast<std::ptrdiff_t>(nb) * 32,
                                    row + static_cast<std::ptrdiff_t>(out_stride),
                                    [](std::int32_t v) { return v == 0x5A5A5A5A; }))
                << "words after row " << r;
        }
        return got;
    }
};

KERNEL_TARGET_SUITE(TemlMatmulRow);

TEST_P(TemlMatmulRow, EdgeCases) {
    // No blocks: nothing is read or written.
    std::int32_t untouched[32];
    std::fill(std::begin(untouched), std::end(untouched), 0x5A5A5A5A);
    matmul_qu8xqi8_32(untouched, nullptr, nullptr, nullptr, 0, 3, 5, 2, 0, 0);
    // No rows: the same.
    matmul_qu8xqi8_32(untouched, nullptr, nullptr, nullptr, 2, 3, 5, 0, 0, 0);
    EXPECT_TRUE(
        std::all_of(std::begin(untouched), std::end(untouched), [](std::int32_t v) { return v == 0x5A5A5A5A; }));

    // K = 0: init is copied.
    MatmulCase empty(2, 0);
    for (std::uint32_t i = 0; i < 64; ++i)
        empty.init[i] = static_cast<std::int32_t>(i * 2654435761u);
    EXPECT_EQ(empty.run(false), empty.init);

    // K = 4: init + the four products of column c.
    MatmulCase four(1, 4);
    four.a = {255, 1, 0, 128};
    for (std::uint32_t c = 0; c < 32; ++c) {
        four.init[c] = static_cast<std::int32_t>(c) * 1000 - 7;
        for (std::uint32_t t = 0; t < 4; ++t)
            four.b[c * 4 + t] = static_cast<std::int8_t>(static_cast<int>(c * 4 + t) * 7 % 256 - 128);
    }
    const std::vector<std::int32_t> got4 = four.run(false);
    for (std::uint32_t c = 0; c < 32; ++c)
        EXPECT_EQ(got4[c], four.init[c] + 255 * four.b[c * 4] + four.b[c * 4 + 1] + 128 * four.b[c * 4 + 3]) << c;

    // The largest products: 255 x -128 over K = 128, from init.
    MatmulCase extreme(2, 128);
    std::fill(extreme.a.begin(), extreme.a.end(), 255);
    std::fill(extreme.b.begin(), extreme.b.end(), -128);
    for (std::uint32_t i = 0; i < 64; ++i)
        extreme.init[i] = static_cast<std::int32_t>(i) * 12345 - 400000;
    const std::vector<std::int32_t> gotx = extreme.run(false);
    for (std::uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(gotx[i], extreme.init[i] - 128 * 255 * 128) << i;
}

// Seeded rows over chunk and tail counts, the starting values over their whole range (sums that wrap).
TEST_P(TemlMatmulRow, EqualsTheMeaningAndTheReference) {
    support::Rng rng(0x7E42, support::Rng::test_name_salt());
    std::printf("row matmul table: seed 0x%X (NYRA_TEST_SEED replays)\n", support::test_seed(0x7E42));
    // Blocks, K and rows: the kernel takes rows four at a time, then two, then a last row by itself; K = 256 and 1028
    // end on and just past a chunk of 64 groups.
    const std::uint32_t shapes[][3] = {{1, 4, 1},     {3, 124, 1},  {1, 128, 1},  {2, 132, 1},   {4, 256, 1},
                                       {2, 260, 1},   {1, 1020, 1}, {2, 1024, 1}, {32, 1024, 1}, {1, 4, 2},
                                       {2, 256, 2},   {3, 260, 3},  {1, 1028, 5}, {2, 1020, 2},  {4, 132, 5},
                                       {32, 1024, 3}, {2, 260, 7}};
    for (const auto &sh : shapes) {
        SCOPED_TRACE("nb " + std::to_string(sh[0]) + ", K " + std::to_string(sh[1]) + ", rows " +
                     std::to_string(sh[2]));
        MatmulCase m(sh[0], sh[1], sh[2]);
        for (auto &v : m.a)
            v = rng.uniform<std::uint8_t>(0, 255);
        for (auto &v : m.b)
            v = rng.uniform<std::int8_t>(-128, 127);
        for (auto &v : m.init)
            v = rng.uniform<std::int32_t>(INT32_MIN, INT32_MAX);
        const std::vector<std::int32_t> want = matmul_meaning(m.a, m.b, m.init, m.nb, m.k, m.rows);
        EXPECT_EQ(m.run(false), want);
        EXPECT_EQ(m.run(true), want);
    }
}

} // namespace
