// The max-pooling kernels against their scalar references, bit for bit over whole output blocks, on every
// compiled target: windows, strides, start phases, scale ratios and zero points over odd shapes (depth 40,
// widths that end inside a block, heights 1 to 17), with sentinel bytes after every output block. Then two
// properties against a model that shares nothing with the kernels (a flat array and a brute-force maximum):
// ratio 1 with equal zero points gives the maximum code itself, and an input placed at phase 63 pools as
// the same data at phase 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/requant.h"
#include "kernel_test_util.h"
#include "pool/pool.h"
#include "pool_grid.h"

namespace {

KERNEL_TARGET_SUITE(PoolKernels);

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

using pool_test::Grid;

u32 pooled(u32 in, u32 win, u32 s) {
    return (in - win) / s + 1;
}

enum class Elem { b, h, e };
struct Call {
    u32 wh, ww, sh, sw, phase, offset_word, scale_word, start_offset;
    void *scratch;
};
using Fn = std::function<void(bool ref, const kxn::crouton_desc *, const kxn::crouton_desc *, const Call &)>;
struct Kernel {
    const char *name;
    Elem elem;
    bool one_block;
    // Fixed geometry (0: from the case).
    u32 wh, ww, sh, sw;
    std::vector<u32> phases; // empty: the case's
    Fn fn;
};

#define KX(name, ...)                                                                                                  \
    [](bool r, const kxn::crouton_desc *o, const kxn::crouton_desc *i, [[maybe_unused]] const Call &c) {               \
        if (r)                                                                                                         \
            kxn::ref::name(o, i __VA_OPT__(, ) __VA_ARGS__);                                                           \
        else                                                                                                           \
            ::name(o, i __VA_OPT__(, ) __VA_ARGS__);                                                                   \
    }
#define Q c.offset_word, c.scale_word

const std::vector<Kernel> &kernels() {
    static const std::vector<Kernel> k = {
        {"maxpool_b_general",
         Elem::b,
         false,
         0,
         0,
         0,
         0,
         {},
         KX(maxpool_b_general, 8, c.wh, c.ww, c.sh, c.sw, Q, c.phase, c.scratch)},
        {"maxpool_h_general",
         Elem::h,
         false,
         0,
         0,
         0,
         0,
         {},
         KX(maxpool_h_general, 8, c.wh, c.ww, c.sh, c.sw, Q, c.phase, c.scratch)},
        {"maxpoolNxM_b_stride1",
         Elem::b,
         false,
         0,
         0,
         1,
         1,
         {},
         KX(maxpoolNxM_b_stride1, 8, c.wh, c.ww, Q, c.phase, c.scratch)},
        {"maxpoolNxM_h_stride1",
         Elem::h,
         false,
         0,
         0,
         1,
         1,
         {},
         KX(maxpoolNxM_h_stride1, 8, c.wh, c.ww, Q, c.phase, c.scratch)},
        {"maxpool_b_special 3x3/2", Elem::b, false, 3, 3, 2, 2, {0, 63}, KX(maxpool_b_special, 3, 2, Q, c.phase)},
        {"maxpool_b_special 2x2/2", Elem::b, false, 2, 2, 2, 2, {0}, KX(maxpool_b_special, 2, 2, Q, c.phase)},
        {"maxpool_b_special 3x3/1", Elem::b, false, 3, 3, 1, 1, {63}, KX(maxpool_b_special, 3, 1, Q, c.phase)},
        {"maxpool_b_special 5x5/1", Elem::b, false, 5, 5, 1, 1, {54}, KX(maxpool_b_special, 5, 1, Q, c.phase)},
        {"maxpool_b_special 5x5/2", Elem::b, false, 5, 5, 2, 2, {54, 63}, KX(maxpool_b_special, 5, 2, Q, c.phase)},
        {"maxpool_b_special 7x7/4", Elem::b, false, 7, 7, 4, 4, {0, 54}, KX(maxpool_b_special, 7, 4, Q, c.phase)},
        {"maxpool_h_special 3x3/2", Elem::h, false, 3, 3, 2, 2, {0, 31}, KX(maxpool_h_special, 3, 2, Q, c.phase)},
        {"maxpool_h_special 2x2/2", Elem::h, false, 2, 2, 2, 2, {0}, KX(maxpool_h_special, 2, 2, Q, c.phase)},
        {"maxpool_h_special 7x7/3", Elem::h, false, 7, 7, 3, 3, {0}, KX(maxpool_h_special, 7, 3, Q, c.phase)},
        {"maxpoolb3x3t_stride1x2_11", Elem::b, false, 3, 3, 1, 2, {63}, KX(maxpoolb3x3t_stride1x2_11, Q)},
        {"maxpoolb1x2t_slice_stride1x2_00", Elem::b, false, 1, 2, 1, 2, {0}, KX(maxpoolb1x2t_slice_stride1x2_00)},
        {"maxpoolb2x1t_slice_stride2x1_00", Elem::b, false, 2, 1, 2, 1, {0}, KX(maxpoolb2x1t_slice_stride2x1_00)},
        {"maxpoolh2x1t_slice_stride2x1_00", Elem::h, false, 2, 1, 2, 1, {0}, KX(maxpoolh2x1t_slice_stride2x1_00)},
        {"maxpoolb2x2t_slice_stride4n_00 4", Elem::b, false, 2, 2, 4, 4, {0}, KX(maxpoolb2x2t_slice_stride4n_00, 4, 4)},
        {"maxpoolb2x2t_slice_stride4n_00 8", Elem::b, false, 2, 2, 8, 8, {0}, KX(maxpoolb2x2t_slice_stride4n_00, 8, 8)},
        {"maxpoolb3x3t_slice_stride2x2_00", Elem::b, true, 3, 3, 2, 2, {0}, KX(maxpoolb3x3t_slice_stride2x2_00, Q)},
        {"maxpool_b_special_core", Elem::b, true, 3, 3, 2, 2, {63}, KX(maxpool_b_special_core, Q)},
        {"maxpoolb2x2t_slice_stride2x2_00", Elem::b, true, 2, 2, 2, 2, {0}, KX(maxpoolb2x2t_slice_stride2x2_00, Q)},
        {"maxpoolb3x3t_slice_stride1x1_11", Elem::b, true, 3, 3, 1, 1, {63}, KX(maxpoolb3x3t_slice_stride1x1_11, Q)},
        {"maxpoolb5x5t_slice_stride1x1_22", Elem::b, true, 5, 5, 1, 1, {54}, KX(maxpoolb5x5t_slice_stride1x1_22, Q)},
        {"maxpoolb5x5t_slice_stride2x2",
         Elem::b,
         true,
         5,
         5,
         2,
         2,
         {54, 63},
         KX(maxpoolb5x5t_slice_stride2x2, Q, c.phase)},
        {"maxpoolb7x7t_slice_stride4x4_00", Elem::b, true, 7, 7, 4, 4, {0}, KX(maxpoolb7x7t_slice_stride4x4_00, Q)},
        {"maxpoolb7x7t_slice_stride4x4_22", Elem::b, true, 7, 7, 4, 4, {54}, KX(maxpoolb7x7t_slice_stride4x4_22, Q)},
        {"maxpool_h_special_core_a", Elem::h, true, 3, 3, 2, 2, {0}, KX(maxpool_h_special_core_a, Q)},
        {"maxpool_h_special_core_b", Elem::h, true, 3, 3, 2, 2, {31}, KX(maxpool_h_special_core_b, Q)},
        {"maxpoolh2x2t_slice_stride2x2_00", Elem::h, true, 2, 2, 2, 2, {0}, KX(maxpoolh2x2t_slice_stride2x2_00, Q)},
        {"maxpoolh7x7t_slice_stride3x3_00", Elem::h, true, 7, 7, 3, 3, {0}, KX(maxpoolh7x7t_slice_stride3x3_00, Q)},
        {"maxpool_fp16_3x3_stride2", Elem::e, true, 3, 3, 2, 2, {0}, KX(maxpool_fp16_3x3_stride2)},
        {"maxpool_fp16_2x2_stride2", Elem::e, true, 2, 2, 2, 2, {0}, KX(maxpool_fp16_2x2_stride2)},
        {"maxpool_fp16_stride1",
         Elem::e,
         false,
         0,
         0,
         1,
         1,
         {},
         KX(maxpool_fp16_stride1, c.wh, c.ww, c.phase, c.scratch)},
        {"maxpool_fp16_stride2_odd",
         Elem::e,
         false,
         0,
         0,
         2,
         2,
         {1, 3, 5, 31},
         KX(maxpool_fp16_stride2_odd, c.start_offset, c.wh, c.ww)},
        {"maxpool_fp16_stride2_even",
         Elem::e,
         false,
         0,
         0,
         2,
         2,
         {0, 2, 12, 30},
         KX(maxpool_fp16_stride2_even, c.start_offset, c.wh, c.ww)},
        {"maxpool_fp16_general",
         Elem::e,
         false,
         0,
         0,
         0,
         0,
         {},
         KX(maxpool_fp16_general, c.start_offset, c.wh, c.ww, c.sh, c.sw)},
    };
    return k;
}

// Windows and strides for the kernels that take them, with phases for each element size; a window wider
// than the walk's column buffer takes two passes.
struct Geo {
    u32 wh, ww, sh, sw;
};
const Geo kGeos[] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 2, 2}, {3, 3, 1, 1},  {2, 3, 1, 2},  {5, 4, 3, 2},
                     {7, 7, 3, 3}, {1, 9, 2, 1}, {4, 2, 1, 3}, {3, 17, 1, 1}, {2, 40, 2, 5}, {2, 130, 1, 1}};
const u32 kPhases8[] = {0, 9, 54, 63};
const u32 kPhases16[] = {0, 5, 31};

// Scale and offset words: ratio 1 (zero points moving codes up and down into both ends of the range), the
// range ends 1/256 and just under 64, and ratios in between, with zero points across the code range.
struct Quant {
    float ratio;
    int in_off, out_off;
};
const Quant kQuants[] = {{1.0f, 0, 0},   {1.0f, 17, 200},   {0.00390625f, 255, 3}, {63.9f, 128, 128}, {0.731f, 90, 10},
                         {3.3f, 200, 0}, {0.0117f, 3, 250}, {1.0f / 3, 77, 128},   {1.0f, 200, 20}};

void fill(Grid &g, Elem e, std::mt19937 &rng) {
    for (u32 r = 0; r < g.h; ++r)
        for (u32 c = 0; c < g.w; ++c)
            for (u32 ch = 0; ch < g.db * 32; ++ch) {
                u32 v = rng();
                if (e == Elem::b) v &= 0xFF;
                if (e == Elem::h) v &= 0xFFFF;
                if (e == Elem::e) {
                    // Mostly finite values near one another, with NaNs, zeros of both signs and infinities.
                    static const u16 special[] = {0x7E00, 0xFE01, 0x0000, 0x8000, 0x7C00, 0xFC00, 0x7C01};
                    v = rng() % 8 == 0 ? special[rng() % 7] : (rng() % 2 ? 0x8000u : 0u) | (0x3000u + rng() % 0x1800);
                }
                g.set(r, c, ch, v);
            }
}

TEST_P(PoolKernels, EveryKernelMatchesItsReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    alignas(128) static u8 scratch[kxn::kMaxpoolScratchU16];
    // 71 and 135 columns: more outputs than one group of the 8-bit and of the fp16 stride-2 row walks, the
    // last group short.
    const u32 widths[] = {13, 9, 22, 71, 135};
    for (const Kernel &k : kernels()) {
        const unsigned es = k.elem == Elem::b ? 1 : 2;
        std::vector<Geo> geos;
        if (k.wh != 0)
            geos.push_back({k.wh, k.ww, k.sh, k.sw});
        else
            for (const Geo &g : kGeos)
                if ((k.sh == 0 || g.sh == k.sh) && (k.sw == 0 || g.sw == k.sw) && g.ww + 32 * g.sw <= 255 &&
                    (std::string(k.name).find("stride2") == std::string::npos || g.ww <= 9))
                    geos.push_back(g);
        if (k.sh == 2 && k.wh == 0) geos = {{2, 2, 2, 2}, {3, 3, 2, 2}, {5, 9, 2, 2}, {1, 1, 2, 2}};
        if (k.sh == 1 && k.wh == 0) geos = {{1, 1, 1, 1}, {3, 3, 1, 1}, {2, 5, 1, 1}, {6, 31, 1, 1}};
        std::vector<u32> phases = k.phases;
        if (phases.empty()) {
            if (es == 1)
                phases.assign(std::begin(kPhases8), std::end(kPhases8));
            else
                phases.assign(std::begin(kPhases16), std::end(kPhases16));
        }
        for (const Geo &g : geos)
            for (u32 phase : phases)
                for (u32 h = 1; h <= 17; h += 4)
                    for (u32 w0 : widths) {
                        const u32 in_h = std::max(h, g.wh) + (h % 3), in_w = std::max(w0, g.ww);
                        const u32 top = es == 1 ? phase / 8 : phase / 4, left = es == 1 ? phase % 8 : phase % 4;
                        Grid in(es, in_h, in_w, 40, top, left);
                        fill(in, k.elem, rng);
                        const u32 oh = pooled(in_h, g.wh, g.sh), ow = pooled(in_w, g.ww, g.sw);
                        Grid fast(es, oh, ow, 40, 0, 0), ref(es, oh, ow, 40, 0, 0);
                        const kxn::crouton_desc iv = in.view(), fv = fast.view(), rv = ref.view();
                        // 16-bit zero points spread over their range by 257.
                        const Quant q = kQuants[rng() % std::size(kQuants)];
                        const int zs = es == 2 ? 257 : 1;
                        const kxn::RequantWords wds =
                            kxn::make_requant_words(q.ratio, q.in_off * zs, 1.0f, q.out_off * zs);
                        const Call c{g.wh,   g.ww,       g.sh,      g.sw,
                                     phase,  wds.offset, wds.scale, kxn::maxpool_f16_start_offset(top, left),
                                     scratch};
                        k.fn(false, &fv, &iv, c);
                        k.fn(true, &rv, &iv, c);
                        SCOPED_TRACE(testing::Message()
                                     << k.name << " window " << g.wh << "x" << g.ww << " stride " << g.sh << "x" << g.sw
                                     << " phase " << phase << " in " << in_h << "x" << in_w << " ratio " << q.ratio
                                     << " offsets " << q.in_off << "/" << q.out_off);
                        ASSERT_TRUE(fast.sentinels_intact());
                        if (fast.store != ref.store) {
                            for (u32 ch = 0; ch < (k.one_block ? 32u : 40u); ++ch)
                                for (u32 y = 0; y < oh; ++y)
                                    for (u32 x = 0; x < ow; ++x)
                                        ASSERT_EQ(fast.get(y, x, ch), ref.get(y, x, ch))
                                            << "at " << y << "," << x << "," << ch;
                            FAIL() << "bytes outside the valid region differ";
                        }
                    }
    }
}

// Output views a row and a column larger than the pool: the windows past the input are clipped as the
// reference clips them, by kernels whose row walks take only windows inside the input.
TEST_P(PoolKernels, ViewsLargerThanThePoolClipTheirLastWindows) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const kxn::RequantWords w = kxn::make_requant_words(1.0f, 3, 1.0f, 9);
    for (const Kernel &k : kernels()) {
        const std::string name = k.name;
        if (name != "maxpoolb3x3t_slice_stride2x2_00" && name != "maxpoolb2x2t_slice_stride2x2_00" &&
            name != "maxpool_fp16_3x3_stride2" && name != "maxpool_fp16_2x2_stride2")
            continue;
        const unsigned es = k.elem == Elem::b ? 1 : 2;
        const u32 in_h = 11, in_w = 15;
        Grid in(es, in_h, in_w, 40, 0, 0);
        fill(in, k.elem, rng);
        const u32 oh = pooled(in_h, k.wh, k.sh) + 1, ow = pooled(in_w, k.ww, k.sw) + 1;
        Grid fast(es, oh, ow, 40, 0, 0), ref(es, oh, ow, 40, 0, 0);
        const kxn::crouton_desc iv = in.view(), fv = fast.view(), rv = ref.view();
        const Call c{k.wh, k.ww, k.sh, k.sw, 0, w.offset, w.scale, 0, nullptr};
        k.fn(false, &fv, &iv, c);
        k.fn(true, &rv, &iv, c);
        SCOPED_TRACE(name);
        EXPECT_TRUE(fast.sentinels_intact());
        EXPECT_EQ(fast.store, ref.store);
    }
}

// Output views whose rows start inside their first block row, as bands that a split cut from a larger output:
// the band walk stores what the general kernel stores at the block corner, each row in its place, and leaves
// every other byte (the block rows above and below the band, which other bands write) as it was.
TEST_P(PoolKernels, BandsStartingInsideABlockRowWriteOnlyTheirRows) {
    std::mt19937 rng = kernel_test::seeded_rng();
    struct Case {
        Geo g;
        u32 top, left;
    };
    // The stride-2 row walk aligned and at a row phase, the general walk at an odd column, stride 1.
    const Case cases[] = {{{3, 3, 2, 2}, 0, 0}, {{2, 2, 2, 2}, 0, 0}, {{3, 3, 2, 2}, 4, 0},
                          {{5, 9, 2, 2}, 2, 1}, {{3, 3, 1, 1}, 5, 3}, {{2, 3, 1, 2}, 0, 2}};
    for (const Case &c : cases)
        for (u32 row = 1; row < 8; ++row)
            for (u32 h : {1u, 6u, 14u})
                for (u32 w0 : {13u, 135u}) {
                    const Geo &g = c.g;
                    const u32 in_h = (h - 1) * g.sh + g.wh, in_w = std::max(w0, g.ww);
                    Grid in(2, in_h, in_w, 40, c.top, c.left);
                    fill(in, Elem::e, rng);
                    const u32 oh = pooled(in_h, g.wh, g.sh), ow = pooled(in_w, g.ww, g.sw);
                    Grid ref(2, oh, ow, 40, 0, 0), band(2, oh, ow, 40, row, 0), expect(2, oh, ow, 40, row, 0);
                    const kxn::crouton_desc iv = in.view(), rv = ref.view(), bv = band.view();
                    const u32 start = kxn::maxpool_f16_start_offset(c.top, c.left);
                    kxn::ref::maxpool_fp16_general(&rv, &iv, start, g.wh, g.ww, g.sh, g.sw);
                    kxn::maxpool_fp16_band(&bv, &iv, start, row, g.wh, g.ww, g.sh, g.sw);
                    for (u32 ch = 0; ch < 64; ++ch)
                        for (u32 y = 0; y < oh; ++y)
                            for (u32 x = 0; x < ow; ++x)
                                expect.set(y, x, ch, ref.get(y, x, ch));
                    SCOPED_TRACE(testing::Message()
                                 << "window " << g.wh << "x" << g.ww << " stride " << g.sh << "x" << g.sw << " pads "
                                 << c.top << "," << c.left << " output row " << row << " out " << oh << "x" << ow);
                    ASSERT_TRUE(band.sentinels_intact());
                    if (band.store != expect.store) {
                        for (u32 ch = 0; ch < 64; ++ch)
                            for (u32 y = 0; y < oh; ++y)
                                for (u32 x = 0; x < ow; ++x)
                                    ASSERT_EQ(band.get(y, x, ch), ref.get(y, x, ch))
                                        << "at " << y << "," << x << "," << ch;
                        FAIL() << "bytes outside the band's rows written";
                    }
                }
}

// The brute-force maximum of the window's codes, from the grid's valid coordinates.
u32 window_max(const Grid &in, u32 y, u32 x, u32 ch, const Geo &g) {
    u32 m = 0;
    for (u32 i = 0; i < g.wh; ++i)
        for (u32 j = 0; j < g.ww; ++j)
            m = std::max(m, in.get(y * g.sh + i, x * g.sw + j, ch));
    return m;
}

TEST_P(PoolKernels, RatioOneReturnsTheMaximumCodeAndPhasesPoolAlike) {
    std::mt19937 rng = kernel_test::seeded_rng();
    alignas(128) static u8 scratch[kxn::kMaxpoolScratchU16];
    const u32 ratio_one = 0x4000u | 1u << 24; // M = 0x4000, l = 1, r = 0
    EXPECT_EQ(kxn::requant_scale_word(1.0f), ratio_one);
    for (unsigned es : {1u, 2u})
        for (const Geo &g : {Geo{3, 3, 2, 2}, Geo{2, 2, 2, 2}, Geo{5, 3, 1, 1}, Geo{3, 7, 2, 3}})
            for (u32 phase : es == 1 ? std::vector<u32>{0, 63, 54, 9} : std::vector<u32>{0, 31, 6}) {
                const u32 top = es == 1 ? phase / 8 : phase / 4, left = es == 1 ? phase % 8 : phase % 4;
                const u32 in_h = 17, in_w = 15;
                Grid in(es, in_h, in_w, 40, top, left);
                fill(in, es == 1 ? Elem::b : Elem::h, rng);
                const u32 oh = pooled(in_h, g.wh, g.sh), ow = pooled(in_w, g.ww, g.sw);
                Grid out(es, oh, ow, 40, 0, 0);
                const kxn::crouton_desc iv = in.view(), ov = out.view();
                const u32 zero = es == 1 ? 77u : 30000u;
                const u32 ow_word = zero << 16 | zero;
                if (es == 1)
                    maxpool_b_general(&ov, &iv, 8, g.wh, g.ww, g.sh, g.sw, ow_word, ratio_one, phase, scratch);
                else
                    maxpool_h_general(&ov, &iv, 8, g.wh, g.ww, g.sh, g.sw, ow_word, ratio_one, phase, scratch);
                SCOPED_TRACE(testing::Message() << es << "-byte window " << g.wh << "x" << g.ww << " phase " << phase);
                for (u32 ch = 0; ch < 40; ++ch)
                    for (u32 y = 0; y < oh; ++y)
                        for (u32 x = 0; x < ow; ++x)
                            ASSERT_EQ(out.get(y, x, ch), window_max(in, y, x, ch, g)) << y << "," << x << "," << ch;
            }
    // The special kernel at phase 63 against the same values at phase 0.
    Grid a(1, 13, 11, 40, 0, 0), b(1, 13, 11, 40, 7, 7);
    fill(a, Elem::b, rng);
    for (u32 r = 0; r < 13; ++r)
        for (u32 c = 0; c < 11; ++c)
            for (u32 ch = 0; ch < 64; ++ch)
                b.set(r, c, ch, a.get(r, c, ch));
    Grid oa(1, 6, 5, 40, 0, 0), ob(1, 6, 5, 40, 0, 0);
    const kxn::crouton_desc av = a.view(), bv = b.view(), oav = oa.view(), obv = ob.view();
    const kxn::RequantWords w = kxn::make_requant_words(0.61f, 40, 1.0f, 100);
    maxpool_b_special(&oav, &av, 3, 2, w.offset, w.scale, 0);
    maxpool_b_special(&obv, &bv, 3, 2, w.offset, w.scale, 63);
    for (u32 ch = 0; ch < 40; ++ch)
        for (u32 y = 0; y < 6; ++y)
            for (u32 x = 0; x < 5; ++x)
                ASSERT_EQ(oa.get(y, x, ch), ob.get(y, x, ch)) << y << "," << x << "," << ch;
}

// The table above is written by hand, since each kernel takes its own geometry; the family's list keeps it
// whole: every max-pooling kernel of the list has a row (a row's name is the kernel's, before any note of the
// case), so a kernel added to the list without one fails here instead of going unchecked.
TEST(MaxPoolList, EveryListedKernelHasARowInTheTable) {
    const char *const listed[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args) #name,
#include "pool/pool_kernels.inc"
#undef KXN_KERNEL
    };
    EXPECT_EQ(pool_test::listed_without_row(listed, kernels()), std::vector<std::string>{})
        << "kernels in the list but not in the table";
}

} // namespace
