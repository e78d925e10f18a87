// The average-pooling kernels against their scalar references, bit for bit over whole output blocks, on every
// compiled target: each kernel at row phases 0 and 8, scale ratios across the ranges its operator gives it
// and zero points across the code range, on odd shapes (depth 40, widths that end inside a block, heights
// below and above a block), with sentinel bytes after every block. Then the kernels against a model that
// shares nothing with them: the mean of the window's cells inside the input, times the ratio, plus the
// output zero point, within one code; the worked cases; and the scale word and border multipliers against
// the values they stand for.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "kxn/float16.h"
#include "pool/pool.h"
#include "pool_grid.h"

namespace {

KERNEL_TARGET_SUITE(AvgPoolKernels);

using pool_test::Grid;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

enum class Elem { b, h, e };
enum class Words { fixed, block, global, none };

struct Call {
    u32 offset_word, scale_word, row_phase, wh, ww, sh, sw;
};
using Fn = std::function<void(bool ref, const kxn::crouton_desc *, const kxn::crouton_desc *, const Call &)>;
struct Kernel {
    const char *name;
    Elem elem;
    bool one_chunk;
    u32 wh, ww, sh, sw; // 0: the case's
    u32 ph, pw;         // the window's first row and column before the output's
    bool row_phase;     // takes one
    u32 base;           // the scale word's divisor: x = ratio / base (block and global: the area)
    Words words;
    Fn fn;
};

#define KX(name, ...)                                                                                                  \
    [](bool r, const kxn::crouton_desc *o, const kxn::crouton_desc *i, [[maybe_unused]] const Call &c) {               \
        if (r)                                                                                                         \
            kxn::ref::name(__VA_ARGS__);                                                                               \
        else                                                                                                           \
            ::name(__VA_ARGS__);                                                                                       \
    }
#define Q o, i, c.offset_word, c.scale_word

const std::vector<Kernel> &kernels() {
    using E = Elem;
    using W = Words;
    static const std::vector<Kernel> k = {
        {"avgpoolb3x3t_slice_stride1x1_11", E::b, true, 3, 3, 1, 1, 1, 1, true, 4, W::fixed,
         KX(avgpoolb3x3t_slice_stride1x1_11, Q, c.row_phase)},
        {"avgpoolb3x3t_stride2x2_00", E::b, false, 3, 3, 2, 2, 0, 0, false, 4, W::fixed,
         KX(avgpoolb3x3t_stride2x2_00, Q)},
        {"avgpoolb3x3t_stride2_11", E::b, false, 3, 3, 2, 2, 1, 1, true, 4, W::fixed,
         KX(avgpoolb3x3t_stride2_11, Q, c.row_phase)},
        {"avgpoolb3x3t_stride2_01", E::b, false, 3, 3, 2, 2, 0, 1, true, 6, W::fixed,
         KX(avgpoolb3x3t_stride2_01, Q, c.row_phase)},
        {"avgpoolb2x2t_stride2_00", E::b, false, 2, 2, 2, 2, 0, 0, false, 4, W::fixed, KX(avgpoolb2x2t_stride2_00, Q)},
        {"avgpoolb5x5t_stride1_22", E::b, false, 5, 5, 1, 1, 2, 2, true, 9, W::fixed,
         KX(avgpoolb5x5t_stride1_22, Q, c.row_phase)},
        {"avgpoolb5x5t_stride2_11", E::b, false, 5, 5, 2, 2, 1, 1, true, 9, W::fixed,
         KX(avgpoolb5x5t_stride2_11, Q, c.row_phase)},
        {"avgpoolb5x5t_stride2_22", E::b, false, 5, 5, 2, 2, 2, 2, true, 9, W::fixed,
         KX(avgpoolb5x5t_stride2_22, Q, c.row_phase)},
        {"blockAvgb", E::b, false, 0, 0, 0, 0, 0, 0, false, 0, W::block, KX(blockAvgb, Q, c.wh, c.ww, c.sh, c.sw)},
        {"avgpoolb_NxMto1x1", E::b, false, 0, 0, 0, 0, 0, 0, false, 0, W::global,
         KX(avgpoolb_NxMto1x1, Q, c.wh, c.ww, 8)},
        {"avgpoolh3x3t_slice_stride1x1_11", E::h, true, 3, 3, 1, 1, 1, 1, true, 4, W::fixed,
         KX(avgpoolh3x3t_slice_stride1x1_11, Q, c.row_phase)},
        {"avgpoolh3x3t_stride2x2_00", E::h, false, 3, 3, 2, 2, 0, 0, false, 4, W::fixed,
         KX(avgpoolh3x3t_stride2x2_00, Q)},
        {"avgpoolh2x2t_stride2_00", E::h, false, 2, 2, 2, 2, 0, 0, false, 4, W::fixed, KX(avgpoolh2x2t_stride2_00, Q)},
        {"blockAvgh", E::h, false, 0, 0, 0, 0, 0, 0, false, 0, W::block, KX(blockAvgh, Q, c.wh, c.ww, c.sh, c.sw)},
        {"avgpoolh_NxMto1x1", E::h, false, 0, 0, 0, 0, 0, 0, false, 0, W::global,
         KX(avgpoolh_NxMto1x1, Q, c.wh, c.ww, 8)},
        {"avgpool_fp16_3x3_stride1_same", E::e, true, 3, 3, 1, 1, 1, 1, true, 0, W::none,
         KX(avgpool_fp16_3x3_stride1_same, o, i, c.row_phase)},
        {"avgpool_fp16_3x3_stride2", E::e, false, 3, 3, 2, 2, 0, 0, false, 0, W::none,
         KX(avgpool_fp16_3x3_stride2, o, i)},
        {"avgpool_fp16_global", E::e, false, 0, 0, 0, 0, 0, 0, false, 0, W::none,
         KX(avgpool_fp16_global, o, i, c.wh, c.ww)},
        {"avgpool_fp16_2x2_stride2", E::e, false, 2, 2, 2, 2, 0, 0, false, 0, W::none,
         KX(avgpool_fp16_2x2_stride2, o, i)},
        {"avgpool_fp16_1x1_stride2", E::e, false, 1, 1, 2, 2, 0, 0, false, 0, W::none,
         KX(avgpool_fp16_1x1_stride2, o, i, 8)},
        {"avgpool_fp16_stride8", E::e, false, 0, 0, 8, 8, 0, 0, false, 0, W::none,
         KX(avgpool_fp16_stride8, nullptr, o, i, c.wh, c.ww, 8, 8)},
        {"avgpool_fp16_general", E::e, false, 0, 0, 0, 0, 0, 0, false, 0, W::none,
         KX(avgpool_fp16_general, nullptr, o, i, c.wh, c.ww, c.sh, c.sw)},
    };
    return k;
}

// The scale word a kernel's operator builds for ratio r.
u32 word_for(const Kernel &k, float ratio, u32 area, bool sixteen) {
    if (k.words == Words::fixed)
        return kxn::avgpool_scale_word(k.base == 4 ? ratio * 0.25f : ratio / float(k.base), k.wh == 5 ? 2 : 3, 119);
    const int cl0 = std::countl_zero(area);
    return kxn::avgpool_scale_word(ratio / float(area), cl0 - (sixteen ? 17 : 9), k.words == Words::global ? 95 : 111);
}

// Ratios inside each kernel group's range, and zero points across the codes.
struct Quant {
    float ratio;
    int in_off, out_off;
};
const Quant kQuants[] = {{1.0f, 0, 0},     {1.0f, 17, 200},  {1.0f / 64, 255, 3}, {31.9f, 128, 128},
                         {0.731f, 90, 10}, {3.3f, 200, 0},   {0.05f, 3, 250},     {1.0f / 3, 77, 128},
                         {0.4f, 250, 255}, {9.0f, 255, 255}, {0.1f, 0, 255}};

void fill(Grid &g, Elem e, std::mt19937 &rng) {
    for (u32 r = 0; r < g.h; ++r)
        for (u32 c = 0; c < g.w; ++c)
            for (u32 ch = 0; ch < g.db * 32; ++ch) {
                u32 v = rng();
                if (e == Elem::b) v &= 0xFF;
                if (e == Elem::h) v &= 0xFFFF;
                if (e == Elem::e) {
                    // Finite values of both signs with zeros of either sign, some large enough to round.
                    static const u16 special[] = {0x0000, 0x8000, 0x7BFF, 0xFBFF, 0x0001};
                    v = rng() % 10 == 0 ? special[rng() % 5] : (rng() % 2 ? 0x8000u : 0u) | (0x2000u + rng() % 0x3000);
                }
                g.set(r, c, ch, v);
            }
}

struct Shape {
    u32 wh, ww, sh, sw, in_h, in_w, out_h, out_w;
};

// The shapes each kernel runs over: the operator's outputs for one row and column of padding on each
// side (two for 5 x 5), and one more row and column whose windows lie partly or wholly past the input.
std::vector<Shape> shapes_for(const Kernel &k, u32 row_phase) {
    std::vector<Shape> v;
    const u32 hs[] = {1, 5, 13, 17}, ws[] = {9, 13, 22};
    for (u32 h : hs)
        for (u32 w : ws) {
            const u32 ih = h + row_phase;
            if (k.wh != 0 && k.words != Words::none) {
                const u32 oh = (h + 2 * k.ph - std::min(k.wh, h + 2 * k.ph)) / k.sh + 1;
                const u32 ow = (w + 2 * k.pw - std::min(k.ww, w + 2 * k.pw)) / k.sw + 1;
                v.push_back({k.wh, k.ww, k.sh, k.sw, ih, w, oh + 1, ow + 1});
            } else if (k.words == Words::block) {
                for (u32 s : {1u, 2u, 3u})
                    v.push_back({s, s + 1, s, s + 1, ih, w, ih / s, w / (s + 1)});
            } else if (k.words == Words::global || std::string(k.name) == "avgpool_fp16_global") {
                v.push_back({ih, w, 1, 1, ih, w, 1, 1});
                v.push_back({std::min(ih, 3u), 5, 1, 1, ih, w, 1, 1});
                v.push_back({ih + 2, w + 3, 1, 1, ih, w, 1, 1}); // past the input: clipped
            } else if (k.wh != 0) {
                v.push_back({k.wh, k.ww, k.sh, k.sw, ih, w, (ih + 1) / k.sh + 1, (w + 1) / k.sw + 1});
            } else {
                const u32 s = k.sh != 0 ? k.sh : 3;
                v.push_back({2, 3, s, k.sw != 0 ? k.sw : 2, ih, w, ih / s + 1, w / 2 + 1});
                v.push_back({9, 7, s, k.sw != 0 ? k.sw : 4, ih, w, ih / s, w / 4 + 1});
            }
        }
    return v;
}

TEST_P(AvgPoolKernels, EveryKernelMatchesItsReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Kernel &k : kernels()) {
        const unsigned es = k.elem == Elem::b ? 1 : 2;
        for (u32 row_phase : k.row_phase ? std::vector<u32>{0, 8} : std::vector<u32>{0})
            for (const Shape &s : shapes_for(k, row_phase)) {
                Grid in(es, s.in_h, s.in_w, 40, 0, 0);
                fill(in, k.elem, rng);
                Grid fast(es, s.out_h, s.out_w, 40, 0, 0), ref(es, s.out_h, s.out_w, 40, 0, 0);
                const kxn::crouton_desc iv = in.view(), fv = fast.view(), rv = ref.view();
                const Quant q = kQuants[rng() % std::size(kQuants)];
                const int zs = es == 2 ? 257 : 1;
                const u32 offset_word = u32(q.out_off * zs) << 16 | u32(q.in_off * zs);
                const u32 scale_word = word_for(k, q.ratio, s.wh * s.ww, es == 2);
                const Call c{offset_word, scale_word, row_phase, s.wh, s.ww, s.sh, s.sw};
                k.fn(false, &fv, &iv, c);
                k.fn(true, &rv, &iv, c);
                SCOPED_TRACE(testing::Message() << k.name << " window " << s.wh << "x" << s.ww << " stride " << s.sh
                                                << "x" << s.sw << " in " << s.in_h << "x" << s.in_w << " out "
                                                << s.out_h << "x" << s.out_w << " row phase " << row_phase << " ratio "
                                                << q.ratio << " offsets " << q.in_off << "/" << q.out_off);
                ASSERT_TRUE(fast.sentinels_intact());
                if (fast.store != ref.store) {
                    const u32 chans = k.one_chunk ? 32u : 40u;
                    for (u32 ch = 0; ch < chans; ++ch)
                        for (u32 y = 0; y < s.out_h; ++y)
                            for (u32 x = 0; x < s.out_w; ++x)
                                ASSERT_EQ(fast.get(y, x, ch), ref.get(y, x, ch)) << "at " << y << "," << x << "," << ch;
                    FAIL() << "bytes outside the valid region differ";
                }
            }
    }
}

// The global kernels over words of every size, not only those an operator builds: large shifts and
// multipliers drive each step of the arithmetic into its saturations, which the kernels must reach exactly
// as their references do.
TEST_P(AvgPoolKernels, GlobalKernelsMatchTheirReferencesForAnyWords) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Kernel &k : kernels()) {
        if (k.words != Words::global) continue;
        const unsigned es = k.elem == Elem::b ? 1 : 2;
        for (const Shape &s : shapes_for(k, 0))
            for (int trial = 0; trial < 24; ++trial) {
                Grid in(es, s.in_h, s.in_w, 40, 0, 0);
                fill(in, k.elem, rng);
                Grid fast(es, 1, 1, 40, 0, 0), ref(es, 1, 1, 40, 0, 0);
                const kxn::crouton_desc iv = in.view(), fv = fast.view(), rv = ref.view();
                // Shifts over their whole fields half the time, else in the ranges operators use.
                const u32 m = rng() & 0xFFFF, rsh = trial % 2 ? rng() % 64 : 10 + rng() % 20,
                          lsh = trial % 2 ? rng() % 64 : rng() % 24;
                const u32 scale_word = lsh << 24 | rsh << 16 | m, offset_word = rng();
                const Call c{offset_word, scale_word, 0, s.wh, s.ww, s.sh, s.sw};
                k.fn(false, &fv, &iv, c);
                k.fn(true, &rv, &iv, c);
                ASSERT_TRUE(fast.store == ref.store) << k.name << " window " << s.wh << "x" << s.ww << " scale word 0x"
                                                     << std::hex << scale_word << " offset word 0x" << offset_word;
            }
    }
}

// The global kernels at the edges of the words their operators build: the largest left shift that keeps n
// codes shifted inside 31 bits and the smallest beyond it, m at both ends of its range, rounding shifts from
// 0 to 31 and zero points at both ends, over windows of all-top, all-zero and random codes. The sums then
// reach the top of 31 bits before and after the rounding term, and the output offset meets the clamp.
TEST_P(AvgPoolKernels, GlobalKernelsMatchTheirReferencesAtTheEdgesOfTheirWords) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Kernel &k : kernels()) {
        if (k.words != Words::global) continue;
        const unsigned es = k.elem == Elem::b ? 1 : 2;
        const u32 top = es == 1 ? 255 : 65535;
        for (const u32 side : {3u, 7u}) {
            const u32 n = side * side;
            u32 edge = 0; // the largest shift with top n << shift below 2^31
            while ((std::uint64_t{top} * n << (edge + 1)) < (std::uint64_t{1} << 31))
                ++edge;
            for (const int fill_kind : {0, 1, 2}) {
                Grid in(es, side, side, 64, 0, 0);
                if (fill_kind == 2)
                    fill(in, k.elem, rng);
                else
                    for (u32 r = 0; r < side; ++r)
                        for (u32 c = 0; c < side; ++c)
                            for (u32 ch = 0; ch < 64; ++ch)
                                in.set(r, c, ch, fill_kind == 0 ? top : 0);
                for (const u32 lsh : {edge, edge + 1})
                    for (const u32 m : {0x4000u, 0x7FFFu, 0x8000u, 0xFFFFu})
                        for (const u32 rsh : {0u, 1u, 15u, 30u, 31u})
                            for (const u32 offs : {0u, top, top << 16, 0xFFFFu << 16 | top}) {
                                Grid fast(es, 1, 1, 64, 0, 0), ref(es, 1, 1, 64, 0, 0);
                                const kxn::crouton_desc iv = in.view(), fv = fast.view(), rv = ref.view();
                                const Call c{offs, lsh << 24 | rsh << 16 | m, 0, side, side, 1, 1};
                                k.fn(false, &fv, &iv, c);
                                k.fn(true, &rv, &iv, c);
                                ASSERT_TRUE(fast.store == ref.store)
                                    << k.name << " " << side << "x" << side << " fill " << fill_kind << " lsh " << lsh
                                    << " m 0x" << std::hex << m << " rsh " << std::dec << rsh << " offsets 0x"
                                    << std::hex << offs;
                            }
            }
        }
    }
}

// Every window of at most 8 x 8 cells from the origin of an input larger than it, each column count on its
// own path, with the words operators build across their ratios and offsets and with any words.
TEST_P(AvgPoolKernels, GlobalKernelsMatchTheirReferencesOverEveryWindowInsideABlock) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Kernel &k : kernels()) {
        if (k.words != Words::global && std::string(k.name) != "avgpool_fp16_global") continue;
        const unsigned es = k.elem == Elem::b ? 1 : 2;
        const int zs = es == 2 ? 257 : 1;
        for (u32 wh = 1; wh <= 8; ++wh)
            for (u32 ww = 1; ww <= 8; ++ww)
                for (const bool any : {false, true}) {
                    Grid in(es, 11, 10, 72, 0, 0);
                    fill(in, k.elem, rng);
                    Grid fast(es, 1, 1, 72, 0, 0), ref(es, 1, 1, 72, 0, 0);
                    const kxn::crouton_desc iv = in.view(), fv = fast.view(), rv = ref.view();
                    const Quant q = kQuants[rng() % std::size(kQuants)];
                    const u32 offset_word = any ? u32(rng()) : u32(q.out_off * zs) << 16 | u32(q.in_off * zs);
                    const u32 scale_word = any ? (rng() % 32) << 24 | (rng() % 32) << 16 | (rng() & 0xFFFF)
                                               : word_for(k, q.ratio, wh * ww, es == 2);
                    const Call c{offset_word, scale_word, 0, wh, ww, 1, 1};
                    k.fn(false, &fv, &iv, c);
                    k.fn(true, &rv, &iv, c);
                    EXPECT_TRUE(fast.sentinels_intact()) << k.name;
                    ASSERT_TRUE(fast.store == ref.store) << k.name << " window " << wh << "x" << ww << " scale word 0x"
                                                         << std::hex << scale_word << " offset word 0x" << offset_word;
                }
    }
}

// A global pool deeper than the sums one pass of the walk takes (35 depth blocks, the last partial): every
// block's channels, at the depth of a classifier head.
TEST_P(AvgPoolKernels, GlobalKernelsPoolEveryDepthBlock) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Kernel &k : kernels()) {
        if (k.words != Words::global) continue;
        const unsigned es = k.elem == Elem::b ? 1 : 2;
        Grid in(es, 7, 7, 1100, 0, 0);
        fill(in, k.elem, rng);
        Grid fast(es, 1, 1, 1100, 0, 0), ref(es, 1, 1, 1100, 0, 0);
        const kxn::crouton_desc iv = in.view(), fv = fast.view(), rv = ref.view();
        const Call c{u32(77 * (es == 2 ? 257 : 1)) << 16 | 3u, word_for(k, 0.4f, 49, es == 2), 0, 7, 7, 1, 1};
        k.fn(false, &fv, &iv, c);
        k.fn(true, &rv, &iv, c);
        EXPECT_TRUE(fast.sentinels_intact()) << k.name;
        EXPECT_TRUE(fast.store == ref.store) << k.name;
    }
}

// The exact meaning of an average pool: the mean of the window's codes inside the input, minus the input
// zero point, times the ratio, plus the output zero point, rounded and clamped. The kernels keep within one
// code of it wherever their words can hold the ratio.
TEST_P(AvgPoolKernels, QuantizedKernelsKeepWithinOneCodeOfTheMean) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Kernel &k : kernels()) {
        if (k.words == Words::none) continue;
        const unsigned es = k.elem == Elem::b ? 1 : 2;
        const double top = es == 1 ? 255 : 65535;
        for (u32 row_phase : k.row_phase ? std::vector<u32>{0, 8} : std::vector<u32>{0})
            for (const Shape &s : shapes_for(k, row_phase)) {
                Grid in(es, s.in_h, s.in_w, 40, 0, 0);
                fill(in, k.elem, rng);
                Grid out(es, s.out_h, s.out_w, 40, 0, 0);
                const kxn::crouton_desc iv = in.view(), ov = out.view();
                const Quant q = kQuants[rng() % std::size(kQuants)];
                const int zs = es == 2 ? 257 : 1;
                const Call c{u32(q.out_off * zs) << 16 | u32(q.in_off * zs),
                             word_for(k, q.ratio, s.wh * s.ww, es == 2),
                             row_phase,
                             s.wh,
                             s.ww,
                             s.sh,
                             s.sw};
                k.fn(false, &ov, &iv, c);
                SCOPED_TRACE(testing::Message() << k.name << " window " << s.wh << "x" << s.ww << " in " << s.in_h
                                                << "x" << s.in_w << " row phase " << row_phase << " ratio " << q.ratio
                                                << " offsets " << q.in_off << "/" << q.out_off);
                const bool fixed = k.words == Words::fixed;
                const long r0 = fixed ? long(row_phase) - long(k.ph) : 0, c0 = fixed ? -long(k.pw) : 0;
                const u32 ow = k.words == Words::global ? 1 : s.out_w, oh = k.words == Words::global ? 1 : s.out_h;
                for (u32 ch = 0; ch < (k.one_chunk ? 32u : 40u); ++ch)
                    for (u32 y = 0; y < oh; ++y)
                        for (u32 x = 0; x < ow; ++x) {
                            double sum = 0;
                            unsigned n = 0;
                            for (long i = 0; i < long(s.wh); ++i)
                                for (long j = 0; j < long(s.ww); ++j) {
                                    const long r = long(y * s.sh) + r0 + i, cc = long(x * s.sw) + c0 + j;
                                    if (r < 0 || cc < 0 || r >= long(s.in_h) || cc >= long(s.in_w)) continue;
                                    sum += double(in.get(u32(r), u32(cc), ch)) - q.in_off * zs;
                                    ++n;
                                }
                            // Block and global kernels divide by the whole window: the operator gives them only
                            // windows inside the input.
                            if (!fixed && n != s.wh * s.ww) continue;
                            const double scaled = (n ? sum / n : 0.0) * q.ratio;
                            const double want = std::clamp(std::nearbyint(scaled + q.out_off * zs), 0.0, top);
                            // 16-bit codes: the 15-bit multipliers are good to about 1e-4 of the value.
                            const double slack = es == 2 ? 1e-4 * std::abs(scaled) : 0.0;
                            ASSERT_NEAR(double(out.get(y, x, ch)), want, 1.0 + slack)
                                << "at " << y << "," << x << "," << ch << " of " << n << " cells";
                        }
            }
    }
}

// The worked case of the 2 x 2 kernel; the counts of 3 x 3 and 5 x 5 windows at corners, edges and inside
// (padding never counted: a constant input pools to itself everywhere); depth 0 writing nothing.
TEST_P(AvgPoolKernels, WorkedCasesAndCountedCells) {
    const u32 quarter = kxn::avgpool_scale_word(0.25f, 3, 119);
    EXPECT_EQ(quarter, 0x4000u | 4u << 16 | 3u << 24); // m 0x4000, rsh 4, lsh 3
    {
        Grid in(1, 2, 2, 32, 0, 0), out(1, 1, 1, 32, 0, 0);
        for (u32 r = 0; r < 2; ++r)
            for (u32 c = 0; c < 2; ++c)
                for (u32 ch = 0; ch < 32; ++ch)
                    in.set(r, c, ch, 200);
        const kxn::crouton_desc iv = in.view(), ov = out.view();
        avgpoolb2x2t_stride2_00(&ov, &iv, 0, quarter);
        for (u32 ch = 0; ch < 32; ++ch)
            EXPECT_EQ(out.get(0, 0, ch), 200u);
    }
    struct Case {
        const char *name;
        unsigned es;
        u32 in_h, in_w, out_h, out_w, value;
        std::function<void(const kxn::crouton_desc *, const kxn::crouton_desc *, u32 off, u32 word)> run;
        float x;
        int cap;
        u32 zero; // both zero points
    };
    const Case cases[] = {
        {"3x3 stride 1, 8-bit", 1, 6, 7, 6, 7, 240,
         [](auto o, auto i, u32 z, u32 w) { avgpoolb3x3t_slice_stride1x1_11(o, i, z, w, 0); }, 0.25f, 3, 0},
        {"3x3 stride 1, 16-bit", 2, 6, 7, 6, 7, 60001,
         [](auto o, auto i, u32 z, u32 w) { avgpoolh3x3t_slice_stride1x1_11(o, i, z, w, 0); }, 0.25f, 3, 59000},
        {"5x5 stride 1 pad 2", 1, 9, 9, 9, 9, 251,
         [](auto o, auto i, u32 z, u32 w) { avgpoolb5x5t_stride1_22(o, i, z, w, 0); }, 1.0f / 9, 2, 0},
        {"5x5 stride 2 pad 2", 1, 9, 9, 5, 5, 251,
         [](auto o, auto i, u32 z, u32 w) { avgpoolb5x5t_stride2_22(o, i, z, w, 0); }, 1.0f / 9, 2, 0},
        {"3x3 stride 2 phase 01", 1, 7, 8, 4, 4, 97,
         [](auto o, auto i, u32 z, u32 w) { avgpoolb3x3t_stride2_01(o, i, z, w, 0); }, 1.0f / 6, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Grid in(c.es, c.in_h, c.in_w, 32, 0, 0), out(c.es, c.out_h, c.out_w, 32, 0, 0);
        for (u32 r = 0; r < c.in_h; ++r)
            for (u32 col = 0; col < c.in_w; ++col)
                for (u32 ch = 0; ch < 32; ++ch)
                    in.set(r, col, ch, c.value);
        const kxn::crouton_desc iv = in.view(), ov = out.view();
        c.run(&ov, &iv, c.zero << 16 | c.zero, kxn::avgpool_scale_word(c.x, c.cap, 119));
        for (u32 y = 0; y < c.out_h; ++y)
            for (u32 x = 0; x < c.out_w; ++x)
                ASSERT_EQ(out.get(y, x, 5), c.value) << y << "," << x;
    }
    // Depth 0: not a byte of the output changes.
    for (const Kernel &k : kernels()) {
        const unsigned es = k.elem == Elem::b ? 1 : 2;
        Grid in(es, 9, 9, 32, 0, 0), out(es, 5, 5, 32, 0, 0);
        const std::vector<u8> before = out.store;
        const kxn::crouton_desc iv = in.view();
        kxn::crouton_desc ov = out.view();
        ov.depth = 0;
        k.fn(false, &ov, &iv, Call{0, quarter, 0, 3, 3, 2, 2});
        EXPECT_EQ(out.store, before) << k.name;
    }
}

// The fp16 global pool's scaling of its float sums rounds each product as the float conversion does: over
// the edges of every range (float subnormals, results below the fp16 normals and their halfway points,
// the largest finite value and the first that rounds to the infinity, infinities and NaNs of both kinds and
// signs), a sweep of the 32-bit patterns and runs whose length ends between vector steps.
TEST_P(AvgPoolKernels, Fp16ScalingRoundsAsTheFloatConversion) {
    std::vector<u32> bits;
    const u32 edges[] = {0x00000000, 0x00000001, 0x007FFFFF, 0x00800000, 0x33000000, 0x33800000, 0x337FFFFF,
                         0x387FC000, 0x387FE000, 0x38800000, 0x3F800000, 0x3F801000, 0x3F803000, 0x477FE000,
                         0x477FEFFF, 0x477FF000, 0x7F7FFFFF, 0x7F800000, 0x7F800001, 0x7FBFFFFF, 0x7FC00000};
    for (const u32 e : edges) {
        for (u32 d = 0; d < 7; ++d)
            for (const u32 sign : {0u, 0x80000000u})
                bits.push_back(((e + d - 3) & 0x7FFFFFFFu) | sign);
        bits.insert(bits.end(), 16, e); // whole vectors of one pattern
    }
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += 40009)
        bits.push_back(u32(b));
    std::vector<float> acc(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i)
        acc[i] = std::bit_cast<float>(bits[i]);
    for (const float c : {1.0f, float(1.0 / 49), 0.0f, 3.0f, 0x1p-20f})
        for (const std::size_t n : {acc.size(), std::size_t{13}, std::size_t{1}}) {
            // The output starts one half-word into its storage: a result row need not be vector aligned.
            std::vector<u16> storage(n + 2, 0xABCD);
            u16 *got = storage.data() + 1;
            kxn::avgpool_fp16_scaled(got, acc.data(), n, c);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(got[i], kxn::fp16::from_float_bits(std::bit_cast<u32>(acc[i] * c)))
                    << "pattern 0x" << std::hex << bits[i] << " times " << c;
            EXPECT_EQ(storage[0], 0xABCD);
            EXPECT_EQ(got[n], 0xABCD);
        }
}

// The fp16 3 x 3 pool on values at the edges of the half range, bit for bit with its reference: zeros of
// both signs side by side, subnormals and the smallest normals (sums that cancel into the subnormals and
// averages that land there or just below 2^-14), the largest finite value (sums past 65520), infinities and
// NaNs of both kinds and signs; widths that end inside a pair and one beyond a pass of 64 columns, heights
// below and above a block, both row phases, and outputs past the input.
TEST_P(AvgPoolKernels, Fp16ThreeByThreeMatchesItsReferenceAtTheEdgesOfTheHalfRange) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const u16 edges[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x0003, 0x03FF, 0x83FF, 0x0400, 0x8400, 0x0401, 0x0402,
                         0x8402, 0x0409, 0x7BFF, 0xFBFF, 0x7BFE, 0x7C00, 0xFC00, 0x7E00, 0xFE00, 0x7D00};
    struct Case {
        u32 h, w, out_h, out_w;
        int mix; // 0: edges only, 1: small magnitudes of both signs, 2: zeros of both signs
    };
    const Case cases[] = {{1, 1, 2, 2, 0},   {3, 2, 4, 3, 0},     {9, 5, 10, 6, 1}, {17, 9, 18, 10, 1},
                          {5, 70, 6, 71, 1}, {9, 131, 9, 131, 0}, {8, 7, 9, 8, 2}};
    for (const Case &k : cases)
        for (const u32 row_phase : {0u, 8u}) {
            Grid in(2, k.h + row_phase, k.w, 32, 0, 0);
            for (u32 r = 0; r < in.h; ++r)
                for (u32 c = 0; c < in.w; ++c)
                    for (u32 ch = 0; ch < 32; ++ch) {
                        u32 v = edges[rng() % std::size(edges)];
                        if (k.mix == 1 && rng() % 4 != 0) v = (rng() % 2 ? 0x8000u : 0u) | (rng() % 0x0C00);
                        if (k.mix == 2) v = rng() % 8 == 0 ? 0x0001u : (rng() % 2 ? 0x8000u : 0u);
                        in.set(r, c, ch, v);
                    }
            Grid fast(2, k.out_h, k.out_w, 32, 0, 0), ref(2, k.out_h, k.out_w, 32, 0, 0);
            const kxn::crouton_desc iv = in.view(), fv = fast.view(), rv = ref.view();
            ::avgpool_fp16_3x3_stride1_same(&fv, &iv, row_phase);
            kxn::ref::avgpool_fp16_3x3_stride1_same(&rv, &iv, row_phase);
            SCOPED_TRACE(testing::Message()
                         << "in " << k.h << "x" << k.w << " row phase " << row_phase << " mix " << k.mix);
            ASSERT_TRUE(fast.sentinels_intact());
            for (u32 y = 0; y < k.out_h; ++y)
                for (u32 x = 0; x < k.out_w; ++x)
                    for (u32 ch = 0; ch < 32; ++ch)
                        ASSERT_EQ(fast.get(y, x, ch), ref.get(y, x, ch)) << "at " << y << "," << x << "," << ch;
            EXPECT_TRUE(fast.store == ref.store) << "bytes outside the valid region differ";
        }
}

// The multipliers m K / 2^16 for every K of the border sets, rounded to nearest with ties to even, over
// every mantissa; the factor 1 keeps m.
TEST_P(AvgPoolKernels, BorderMultipliersRoundTiesToEven) {
    struct Border {
        u32 base, n, K;
    };
    const Border borders[] = {{4, 6, 0xAAAB},  {4, 9, 0x71C7},  {9, 12, 0xC000}, {9, 15, 0x999A},
                              {9, 16, 0x9000}, {9, 20, 0x7333}, {9, 25, 0x5C29}, {6, 9, 0xAAAB}};
    for (const Border &b : borders)
        for (u32 m = 0x4000; m <= 0x7FFF; ++m) {
            const double exact = double(m) * b.K / 65536.0;
            ASSERT_EQ(kxn::avgpool_border_multiplier(m, b.base, b.n), u32(std::nearbyint(exact)))
                << "m " << m << " K " << b.K;
        }
    EXPECT_EQ(kxn::avgpool_border_multiplier(0x4002, 9, 12), 12290u); // 12289.5: to even
    EXPECT_EQ(kxn::avgpool_border_multiplier(0x4006, 9, 12), 12292u); // 12292.5: to even
    for (u32 base : {4u, 6u, 9u})
        EXPECT_EQ(kxn::avgpool_border_multiplier(0x5A5A, base, base), 0x5A5Au);
    EXPECT_EQ(kxn::avgpool_border_multiplier(0x5A5A, 4, 0), 0u);
}

// A scale word stands for its factor within its 15-bit mantissa's rounding, with bit 14 set, bit 15 clear
// and the left shift under its group's cap.
TEST_P(AvgPoolKernels, ScaleWordsStandForTheirFactors) {
    std::mt19937 rng = kernel_test::seeded_rng();
    struct Group {
        int cap, k;
        float lo, hi;
    };
    const Group groups[] = {{3, 119, 1.0f / 256, 8.0f},
                            {2, 119, 1.0f / 256, 4.0f},
                            {17, 95, 1e-6f, 1.0f},
                            {9, 111, 1e-5f, 0.5f},
                            {0, 95, 1e-7f, 0.01f}};
    for (const Group &g : groups)
        for (int i = 0; i < 2000; ++i) {
            const float x = g.lo * std::pow(g.hi / g.lo, float(rng() % 100000) / 100000.0f);
            const u32 w = kxn::avgpool_scale_word(x, g.cap, g.k);
            const u32 m = w & 0xFFFF, rsh = (w >> 16) & 0xFF, lsh = w >> 24;
            ASSERT_TRUE((m & 0x4000) != 0 && (m & 0x8000) == 0) << std::hex << w;
            ASSERT_LE(int(lsh), std::max(g.cap, int(std::log2(x)) + 2)) << x;
            const double stands = m * std::ldexp(1.0, int(lsh) - int(rsh) - 15);
            ASSERT_NEAR(stands / x, 1.0, 1.0 / 32768) << "x " << x << " word " << std::hex << w;
        }
    // The fixed kernels' ranges keep their shifts inside the 16-bit arithmetic.
    EXPECT_EQ(kxn::avgpool_scale_word(1.0f / 256, 3, 119) >> 16, 7u);        // lsh 0, rsh 7
    EXPECT_EQ(kxn::avgpool_scale_word(7.99f, 3, 119) >> 16, 3u << 8);        // lsh 3, rsh 0
    EXPECT_EQ(kxn::avgpool_scale_word(0.5f, 3, 119), 0x4000u);               // e = 126
    EXPECT_EQ(kxn::avgpool_scale_word(1.0f / 512, 2, 119) >> 16, 8u);        // below the range: rsh 8
    EXPECT_EQ(kxn::avgpool_scale_word(0.99999f, 3, 119) & 0xFFFFu, 0x4000u); // the rounding carries
}

// The table above is written by hand, since each kernel takes its own geometry; the family's list keeps it
// whole: every average-pooling kernel of the list has a row (a row's name is the kernel's, before any note of the
// case), so a kernel added to the list without one fails here instead of going unchecked.
TEST(AvgPoolList, EveryListedKernelHasARowInTheTable) {
    const char *const listed[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args) #name,
#include "pool/avgpool_kernels.inc"
#undef KXN_KERNEL
    };
    EXPECT_EQ(pool_test::listed_without_row(listed, kernels()), std::vector<std::string>{})
        << "kernels in the list but not in the table";
}

} // namespace
