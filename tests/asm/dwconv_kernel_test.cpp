// The depthwise kernels against their scalar references bit for bit over whole output blocks (sentinels
// after each block), on every compiled target, and against a model of the layers' exact fallback written
// here from the arithmetic's definition: 32-bit wrapping sums of 10-bit taps times codes, the scale word's
// shift and Q15 multiplier, the rounding final shift. Depth 40 (a partial second channel group), output
// widths 5 and 9, every phase body. Then the conversion into 2x2 croutons and the 16-bit weight expander.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dwconv/dwconv.h"
#include "kernel_test_util.h"

namespace {

KERNEL_TARGET_SUITE(DwconvKernels);

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using kxn::dwconv_tensor_desc;

constexpr std::size_t kSentinel = 64;
constexpr std::size_t kBlock = 2048 + kSentinel;
constexpr u8 kFill = 0xA5;

enum class Lay { b, b2x2, h };

// One batch element of a crouton: blocks of 2048 bytes each followed by sentinel bytes, the valid origin at
// (top, left) inside the first block.
struct Grid {
    Lay lay;
    unsigned es, bw, top, left;
    u32 h, w, d, hb, wb, db;
    std::vector<u8> store;
    std::vector<void *> table;
    Grid(Lay l, u32 h_, u32 w_, u32 d_, unsigned top_ = 0, unsigned left_ = 0)
        : lay(l), es(l == Lay::h ? 2 : 1), bw(l == Lay::h ? 4 : 8), top(top_), left(left_), h(h_), w(w_), d(d_),
          hb((h_ + top_ + 7) / 8), wb((w_ + left_ + bw - 1) / bw), db((d_ + 31) / 32),
          store(std::size_t{hb} * wb * db * kBlock, kFill) {
        for (std::size_t i = 0; i < std::size_t{hb} * wb * db; ++i)
            table.push_back(store.data() + i * kBlock);
    }
    dwconv_tensor_desc desc(u32 width, u32 height, u32 channels) const {
        return {table.data(), db, wb * db, width, height, channels};
    }
    std::size_t at(u32 r, u32 c, u32 ch) const {
        const u32 R = r + top, C = c + left, k = ch % 32;
        const std::size_t blk = (std::size_t{R / 8} * wb + C / bw) * db + ch / 32;
        std::size_t e = 0;
        switch (lay) {
        case Lay::b:
            e = (R % 8) * 256 + (C % 8) * 32 + k;
            break;
        case Lay::b2x2:
            e = (R % 8 / 2) * 512 + (C % 8 / 2) * 128 + k * 4 + (R % 2) * 2 + C % 2;
            break;
        case Lay::h:
            e = (R % 8) * 128 + ((C / 2) % 2) * 64 + k * 2 + C % 2;
            break;
        }
        return blk * kBlock + e * es;
    }
    u32 get(u32 r, u32 c, u32 ch) const {
        const std::size_t i = at(r, c, ch);
        return es == 1 ? store[i] : store[i] | u32{store[i + 1]} << 8;
    }
    void set(u32 r, u32 c, u32 ch, u32 v) {
        const std::size_t i = at(r, c, ch);
        store[i] = static_cast<u8>(v);
        if (es == 2) store[i + 1] = static_cast<u8>(v >> 8);
    }
    void randomize(std::mt19937 &g) {
        for (std::size_t b = 0; b < table.size(); ++b)
            for (std::size_t k = 0; k < 2048; ++k)
                store[b * kBlock + k] = static_cast<u8>(g());
    }
};

// Taps t[group][fy][fx][c] packed as the kernels read them: group g of a row holds columns 0..2 (g = 0) or
// 0, 2g + 1, 2g + 2; low bytes at the positions (right to left when reversed), high bits in byte 3.
std::vector<u8> pack(const std::vector<int> &t, unsigned groups, unsigned fh, unsigned fw, bool reversed) {
    const unsigned gr = fw / 2 < 1 ? 1 : fw / 2;
    std::vector<u8> out(std::size_t{groups} * fh * gr * 128, 0);
    for (unsigned cg = 0; cg < groups; ++cg)
        for (unsigned fy = 0; fy < fh; ++fy)
            for (unsigned fx = 0; fx < fw; ++fx)
                for (unsigned c = 0; c < 32; ++c) {
                    const int v = t[((std::size_t{cg} * fh + fy) * fw + fx) * 32 + c];
                    const unsigned g = fx < 3 ? 0 : (fx - 1) / 2, k = fx - 2 * g, p = reversed ? 2 - k : k;
                    u8 *q = &out[((std::size_t{cg} * fh + fy) * gr + g) * 128 + 4 * c];
                    q[p] = static_cast<u8>(v & 0xFF);
                    q[3] = static_cast<u8>(q[3] | ((v >> 8) & 3) << (2 * p));
                }
    return out;
}

// The requantization as defined, with exact 64-bit intermediates.
std::int64_t sat32(std::int64_t v) {
    return std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX);
}
std::int64_t requant(std::int32_t acc, u32 word, u32 shift) {
    int l = static_cast<int>(word & 0x7F);
    if (l >= 64) l -= 128;
    const std::int64_t m = static_cast<std::int16_t>(word >> 16);
    std::int64_t t;
    if (l >= 32)
        t = 0;
    else if (l >= 0)
        t = static_cast<std::int32_t>(static_cast<u32>(acc) << l);
    else
        t = std::int64_t{acc} >> std::min(-l, 31);
    const std::int64_t v = sat32((m * t) >> 15);
    const u32 r = shift % 32;
    return r == 0 ? v : sat32(v + (std::int64_t{1} << (r - 1))) >> r;
}

using Kernel = void (*)(const dwconv_tensor_desc *, const dwconv_tensor_desc *, const u8 *, const std::int32_t *, u32,
                        u32);
template <void (*K)(const dwconv_tensor_desc *, const dwconv_tensor_desc *, const u8 *, const std::int32_t *, u32)>
void five(const dwconv_tensor_desc *o, const dwconv_tensor_desc *i, const u8 *w, const std::int32_t *b, u32 r, u32) {
    K(o, i, w, b, r);
}

struct KernelCase {
    const char *name;
    Kernel fast, ref;
    Lay in;
    unsigned f, stride, top, left; // the valid origin the body expects
    u32 arg;
    unsigned unit_h, unit_w;
};

#define SIX(k) &::k, &kxn::ref::k
#define FIVE(k) &five<&::k>, &five<&kxn::ref::k>
const KernelCase kKernels[] = {
    {"bbb3x3 s2 _00", SIX(dwconvbbb3x3t_stride2), Lay::b, 3, 2, 0, 0, 0, 2, 4},
    {"bbb3x3 s2 _01", SIX(dwconvbbb3x3t_stride2), Lay::b, 3, 2, 0, 7, 7, 2, 4},
    {"bbb3x3 s2 _10", SIX(dwconvbbb3x3t_stride2), Lay::b, 3, 2, 7, 0, 56, 2, 4},
    {"bbb3x3 s2 _11", SIX(dwconvbbb3x3t_stride2), Lay::b, 3, 2, 7, 7, 63, 2, 4},
    {"bbb3x3 s2 other code runs _00", SIX(dwconvbbb3x3t_stride2), Lay::b, 3, 2, 0, 0, 9, 2, 4},
    {"bbb3x3 s2 body _01", FIVE(dwconvbbb3x3t_stride2_01), Lay::b, 3, 2, 0, 7, 0, 2, 4},
    {"bbb3x3 s2 body _10", FIVE(dwconvbbb3x3t_stride2_10), Lay::b, 3, 2, 7, 0, 0, 2, 4},
    {"bbb3x3 s2 body _11", FIVE(dwconvbbb3x3t_stride2_11), Lay::b, 3, 2, 7, 7, 0, 2, 4},
    {"bbb3x3 s1 _00", SIX(dwconvbbb3x3t_stride1), Lay::b, 3, 1, 0, 0, 0, 2, 4},
    {"bbb3x3 s1 _11", SIX(dwconvbbb3x3t_stride1), Lay::b, 3, 1, 7, 7, 63, 2, 4},
    {"bbb3x3 s1 _10", SIX(dwconvbbb3x3t_stride1), Lay::b, 3, 1, 7, 0, 56, 2, 4},
    {"bbb5x5 2x2", FIVE(dwconvbbb5x5t_stride2_00), Lay::b2x2, 5, 2, 0, 0, 0, 2, 4},
    {"bbb7x7 2x2", SIX(dwconvbbb7x7wt_stride2_00), Lay::b2x2, 7, 2, 0, 0, 8, 1, 4},
    {"hbh3x3 s2 _00", SIX(dwconvhbh3x3t_stride2), Lay::h, 3, 2, 0, 0, 0, 2, 2},
    {"hbh3x3 s2 _11", SIX(dwconvhbh3x3t_stride2), Lay::h, 3, 2, 7, 3, 31, 2, 2},
    {"hbh3x3 s2 core", SIX(dwconvhbh3x3t_stride2_core), Lay::h, 3, 2, 7, 3, 31, 2, 2},
    {"hbh3x3 s1 _00", SIX(dwconvhbh3x3t_stride1), Lay::h, 3, 1, 0, 0, 0, 2, 2},
    {"hbh3x3 s1 _11", SIX(dwconvhbh3x3t_stride1), Lay::h, 3, 1, 7, 3, 31, 2, 2},
    {"hbh5x5 _22", SIX(dwconvhbh5x5t_stride2), Lay::h, 5, 2, 6, 2, 26, 2, 2},
    {"hbh5x5 _11", SIX(dwconvhbh5x5t_stride2), Lay::h, 5, 2, 7, 3, 31, 2, 2},
    {"hbh5x5 body _22", FIVE(dwconvhbh5x5t_stride2_22), Lay::h, 5, 2, 6, 2, 0, 2, 2},
    {"hbh5x5 body _11", FIVE(dwconvhbh5x5t_stride2_11), Lay::h, 5, 2, 7, 3, 0, 2, 2},
    {"hbh7x7 _33", FIVE(dwconvhbh7x7t_stride2_33), Lay::h, 7, 2, 5, 1, 0, 2, 2},
    {"hbh2x2", SIX(dwconvhbh2x2t_stride2), Lay::h, 2, 2, 0, 0, 0, 2, 2},
    {"hbh2x2 core", FIVE(dwconvhbh2x2t_stride2_core), Lay::h, 2, 2, 0, 0, 0, 2, 2},
};
#undef SIX
#undef FIVE

// One drawn call: input, taps, bias-scale blocks and R (0..31: the kernels give the fallback's codes for any).
struct Call {
    Grid in;
    std::vector<int> taps;
    std::vector<u8> packed;
    std::vector<std::int32_t> bs;
    u32 r;
};

Call draw(const KernelCase &k, u32 ow, u32 oh, u32 ch, std::mt19937 &g) {
    const u32 iw = (ow - 1) * k.stride + k.f + (g() % k.stride), ih = (oh - 1) * k.stride + k.f;
    Call c{Grid(k.in, ih, iw, ch, k.top, k.left), {}, {}, {}, static_cast<u32>(g() % 32)};
    c.in.randomize(g);
    const unsigned groups = (ch + 31) / 32;
    for (std::size_t i = 0; i < std::size_t{groups} * k.f * k.f * 32; ++i)
        c.taps.push_back(static_cast<int>(g() % 1024) - 512);
    c.packed = pack(c.taps, groups, k.f, k.f, k.in == Lay::h);
    for (unsigned cg = 0; cg < groups; ++cg) {
        for (unsigned j = 0; j < 32; ++j) {
            // Shifts -3..9 keep most codes inside the range; the multiplier spans both signs. Some lanes take
            // the extremes: the most negative multiplier with shift 31, shifts past +-32.
            const int l = j % 8 == 0 ? 31 : j % 8 == 1 ? -40 : j % 8 == 2 ? 40 : static_cast<int>(g() % 13) - 3;
            const u32 m = j % 8 == 0 ? 0x80000000u : (g() & 0xFFFF0000u);
            c.bs.push_back(static_cast<std::int32_t>(m | (static_cast<u32>(l) & 0x7Fu)));
        }
        for (unsigned j = 0; j < 32; ++j)
            c.bs.push_back(j % 8 < 2 ? static_cast<std::int32_t>(g())
                                     : static_cast<std::int32_t>(g() % 200001) - 100000);
    }
    return c;
}

// The output element (y, x, c) as the fallback computes it.
u32 model(const KernelCase &k, const Call &c, u32 y, u32 x, u32 ch) {
    const unsigned cg = ch / 32, lane = ch % 32;
    std::int64_t acc = c.bs[64 * cg + 32 + lane];
    for (unsigned fy = 0; fy < k.f; ++fy)
        for (unsigned fx = 0; fx < k.f; ++fx) {
            const u32 iy = y * k.stride + fy, ix = x * k.stride + fx;
            if (iy >= c.in.h || ix >= c.in.w) continue;
            acc += std::int64_t{c.taps[((std::size_t{cg} * k.f + fy) * k.f + fx) * 32 + lane]} * c.in.get(iy, ix, ch);
        }
    const auto wrapped = static_cast<std::int32_t>(static_cast<u32>(acc));
    const std::int64_t top = k.in == Lay::h ? 65535 : 255;
    return static_cast<u32>(
        std::clamp<std::int64_t>(requant(wrapped, static_cast<u32>(c.bs[64 * cg + lane]), c.r), 0, top));
}

TEST_P(DwconvKernels, EqualTheirReferencesAndTheFallbackModel) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const KernelCase &k : kKernels)
        for (u32 ow : {5u, 9u})
            for (u32 oh : {3u, 6u}) {
                SCOPED_TRACE(testing::Message() << k.name << " OW " << ow << " OH " << oh);
                constexpr u32 ch = 40;
                const Call c = draw(k, ow, oh, ch, g);
                const Lay out_lay = k.in == Lay::h ? Lay::h : Lay::b;
                Grid fast(out_lay, oh, ow, ch), ref(out_lay, oh, ow, ch);
                const dwconv_tensor_desc id = c.in.desc(c.in.w, c.in.h, ch);
                const dwconv_tensor_desc fo = fast.desc(ow, oh, ch), ro = ref.desc(ow, oh, ch);
                k.fast(&fo, &id, c.packed.data(), c.bs.data(), c.r, k.arg);
                k.ref(&ro, &id, c.packed.data(), c.bs.data(), c.r, k.arg);
                ASSERT_EQ(fast.store, ref.store);
                unsigned bad = 0;
                for (u32 y = 0; y < oh; ++y)
                    for (u32 x = 0; x < ow; ++x)
                        for (u32 chn = 0; chn < ch; ++chn) {
                            const u32 want = model(k, c, y, x, chn);
                            if (fast.get(y, x, chn) != want && ++bad <= 5)
                                ADD_FAILURE() << "(" << y << ", " << x << ", " << chn << "): " << fast.get(y, x, chn)
                                              << " want " << want << " acc word " << c.bs[64 * (chn / 32) + chn % 32];
                        }
                EXPECT_EQ(bad, 0u);
            }
}

// The 8-bit 3 x 3 kernels over many extents: widths and heights odd and even, one pixel to past four blocks
// (a strip's last vector part, a unit cut by the output's edge, taps past the input's right and bottom edges
// that must add nothing), one to three channel groups with the last one partial, every phase body.
TEST_P(DwconvKernels, EightBit3x3OverOddAndEvenExtentsEqualTheReferenceAndTheModel) {
    std::mt19937 g = kernel_test::seeded_rng();
    struct Extent {
        u32 ow, oh;
    };
    const Extent extents[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {7, 5}, {8, 8}, {9, 1}, {16, 7}, {17, 9}, {33, 2}};
    for (const KernelCase &k : kKernels) {
        if (k.in != Lay::b) continue;
        for (const Extent e : extents)
            for (u32 ch : {32u, 45u, 96u}) {
                SCOPED_TRACE(testing::Message() << k.name << " OW " << e.ow << " OH " << e.oh << " C " << ch);
                const Call c = draw(k, e.ow, e.oh, ch, g);
                Grid fast(Lay::b, e.oh, e.ow, ch), ref(Lay::b, e.oh, e.ow, ch);
                const dwconv_tensor_desc id = c.in.desc(c.in.w, c.in.h, ch);
                const dwconv_tensor_desc fo = fast.desc(e.ow, e.oh, ch), ro = ref.desc(e.ow, e.oh, ch);
                k.fast(&fo, &id, c.packed.data(), c.bs.data(), c.r, k.arg);
                k.ref(&ro, &id, c.packed.data(), c.bs.data(), c.r, k.arg);
                ASSERT_EQ(fast.store, ref.store);
                for (u32 y = 0; y < e.oh; ++y)
                    for (u32 x = 0; x < e.ow; ++x)
                        for (u32 chn = 0; chn < ch; ++chn)
                            ASSERT_EQ(fast.get(y, x, chn), model(k, c, y, x, chn)) << y << "," << x << "," << chn;
            }
    }
}

// The 8-bit 3 x 3 kernels over channel groups whose scale words need fewer requantization steps, each group
// of another kind: no shift in any lane and no multiplier of -2^15; shifts but no such multiplier; no shift
// with that multiplier on lanes whose sum is exactly INT32_MIN (their taps zero, their bias INT32_MIN), the
// one product that saturates. Large biases take the rounding to its saturation.
TEST_P(DwconvKernels, EightBit3x3GroupsOfEveryScaleWordKind) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const KernelCase &k : kKernels) {
        if (k.in != Lay::b) continue;
        SCOPED_TRACE(k.name);
        constexpr u32 ch = 96, ow = 9, oh = 5;
        Call c = draw(k, ow, oh, ch, g);
        for (unsigned cg = 0; cg < 3; ++cg)
            for (unsigned j = 0; j < 32; ++j) {
                std::int32_t &word = c.bs[64 * cg + j], &bias = c.bs[64 * cg + 32 + j];
                const int l = cg == 1 ? static_cast<int>(g() % 13) - 3 : 0;
                u32 m = g() & 0xFFFF0000u;
                if (m == 0x80000000u) m = 0x80010000u;
                if (cg == 2 && j % 4 == 0) {
                    m = 0x80000000u;
                    bias = INT32_MIN;
                    for (unsigned t = 0; t < 9; ++t)
                        c.taps[(std::size_t{cg} * 9 + t) * 32 + j] = 0;
                } else if (j % 4 == 1) {
                    bias = INT32_MAX - static_cast<std::int32_t>(g() % 4096);
                }
                word = static_cast<std::int32_t>(m | (static_cast<u32>(l) & 0x7Fu));
            }
        c.packed = pack(c.taps, 3, 3, 3, false);
        for (u32 r : {0u, 7u, 31u}) {
            SCOPED_TRACE(testing::Message() << "R " << r);
            Grid fast(Lay::b, oh, ow, ch), ref(Lay::b, oh, ow, ch);
            const dwconv_tensor_desc id = c.in.desc(c.in.w, c.in.h, ch);
            const dwconv_tensor_desc fo = fast.desc(ow, oh, ch), ro = ref.desc(ow, oh, ch);
            k.fast(&fo, &id, c.packed.data(), c.bs.data(), r, k.arg);
            k.ref(&ro, &id, c.packed.data(), c.bs.data(), r, k.arg);
            ASSERT_EQ(fast.store, ref.store);
            Call model_call{c.in, c.taps, c.packed, c.bs, r};
            for (u32 y = 0; y < oh; ++y)
                for (u32 x = 0; x < ow; ++x)
                    for (u32 chn = 0; chn < ch; ++chn)
                        ASSERT_EQ(fast.get(y, x, chn), model(k, model_call, y, x, chn)) << y << "," << x << "," << chn;
        }
    }
}

// An output extent that ends inside a unit writes the unit's rest with the same clipped sums; nothing past
// the unit is written.
TEST_P(DwconvKernels, WriteWholeUnitsAndNothingBeyond) {
    std::mt19937 g = kernel_test::seeded_rng();
    const KernelCase &k = kKernels[0]; // 8-bit 3x3: units of 2 rows x 4 columns
    const Call c = draw(k, 5, 5, 40, g);
    Grid out(Lay::b, 5, 5, 40);
    const dwconv_tensor_desc od = out.desc(5, 5, 40), id = c.in.desc(c.in.w, c.in.h, 40);
    dwconvbbb3x3t_stride2(&od, &id, c.packed.data(), c.bs.data(), c.r, 0);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x)
            for (u32 ch = 0; ch < 32; ++ch) {
                if (y < 6)
                    ASSERT_EQ(out.get(y, x, ch), model(k, c, y, x, ch)) << y << "," << x << "," << ch;
                else
                    ASSERT_EQ(out.get(y, x, ch), kFill) << y << "," << x << "," << ch;
            }
    for (std::size_t b = 0; b < out.table.size(); ++b)
        for (std::size_t s = 2048; s < kBlock; ++s)
            ASSERT_EQ(out.store[b * kBlock + s], kFill);
}

TEST_P(DwconvKernels, UnsupportedPhaseCodesWriteNothing) {
    std::mt19937 g = kernel_test::seeded_rng();
    struct Row {
        Kernel k;
        u32 phase;
    };
    for (const Row &row :
         {Row{&dwconvhbh5x5t_stride2, 0}, Row{&dwconvhbh5x5t_stride2, 21}, Row{&dwconvhbh2x2t_stride2, 31},
          Row{&kxn::ref::dwconvhbh5x5t_stride2, 0}, Row{&kxn::ref::dwconvhbh2x2t_stride2, 26}}) {
        const Call c = draw(kKernels[18], 4, 4, 40, g);
        Grid out(Lay::h, 4, 4, 40);
        const std::vector<u8> before = out.store;
        const dwconv_tensor_desc od = out.desc(4, 4, 40), id = c.in.desc(c.in.w, c.in.h, 40);
        row.k(&od, &id, c.packed.data(), c.bs.data(), c.r, row.phase);
        EXPECT_EQ(out.store, before) << "phase " << row.phase;
    }
}

// Row pairs x 8-column blocks from the input's valid origin; outside the input the units hold zeros.
TEST_P(DwconvKernels, CroutonToTwoByTwoFromEveryOrigin) {
    std::mt19937 g = kernel_test::seeded_rng();
    struct Origin {
        unsigned top, left;
    };
    for (const Origin o : {Origin{0, 0}, Origin{6, 6}, Origin{7, 7}, Origin{3, 4}, Origin{0, 5}}) {
        SCOPED_TRACE(testing::Message() << "origin " << o.top << "," << o.left);
        Grid in(Lay::b, 9, 10, 40, o.top, o.left);
        in.randomize(g);
        Grid fast(Lay::b2x2, 16, 16, 40), ref(Lay::b2x2, 16, 16, 40);
        const dwconv_tensor_desc id = in.desc(10, 9, 40), fo = fast.desc(10, 9, 40), ro = ref.desc(10, 9, 40);
        const u32 phase = o.top << 3 | o.left;
        crouton_cm_to_sm2x2(&fo, &id, phase);
        kxn::ref::crouton_cm_to_sm2x2(&ro, &id, phase);
        ASSERT_EQ(fast.store, ref.store);
        // 5 row pairs x 2 column blocks per channel group: rows 0..9 and columns 0..15 written.
        for (u32 h = 0; h < 16; ++h)
            for (u32 w = 0; w < 16; ++w)
                for (u32 ch = 0; ch < 64; ++ch) {
                    const u32 want = h < 9 && w < 10 ? in.get(h, w, ch) : h < 10 ? 0u : kFill;
                    ASSERT_EQ(fast.get(h, w, ch), want) << h << "," << w << "," << ch;
                }
    }
}

TEST_P(DwconvKernels, ExpandsSixteenBitDepthwiseWeights) {
    std::mt19937 g = kernel_test::seeded_rng();
    constexpr u32 H = 2, W = 3, I = 32, C = 70;
    std::vector<u16> src(H * W * C);
    for (auto &v : src)
        v = static_cast<u16>(g());
    std::vector<u16> fast(H * W * I * C + 8, 0x5A5A), ref = fast;
    weights_dw2full_16(fast.data(), src.data(), H, W, I, C, 0x1234);
    kxn::ref::weights_dw2full_16(ref.data(), src.data(), H, W, I, C, 0x1234);
    ASSERT_EQ(fast, ref);
    auto at = [&](u32 h, u32 w, u32 i, u32 o) { return fast[((h * W + w) * I + i) * C + o]; };
    EXPECT_EQ(at(1, 2, 3, 67), src[(1 * W + 2) * C + 67]);
    EXPECT_EQ(at(1, 2, 3, 66), 0x1234);
    for (u32 p = 0; p < H * W; ++p)
        for (u32 i = 0; i < I; ++i)
            for (u32 o = 0; o < C; ++o)
                ASSERT_EQ(fast[(p * I + i) * C + o], o % 32 == i ? src[p * C + o] : 0x1234)
                    << p << "," << i << "," << o;
    for (std::size_t k = H * W * I * C; k < fast.size(); ++k)
        EXPECT_EQ(fast[k], 0x5A5A);
    std::vector<u16> none(4, 7);
    weights_dw2full_16(none.data(), src.data(), 0, W, I, C, 0);
    EXPECT_EQ(none, std::vector<u16>(4, 7));
}

} // namespace
