/*
 * Checks the quantized and 32-bit integer elementwise kernels in three layers: the arithmetic
 * model on hand-computed values, the dispatched kernels on stated results, and the kernels against
 * kxn::ref over random codes and tables of parameters. The block comparisons start the output and
 * the expected buffer from the same contents and compare them whole, so elements that must stay
 * untouched are checked too. Broadcast forms are compared a second time with the same-shape or
 * flat kernel on a second operand spread out by hand. Every random test draws from one generator
 * in sequence, so adding or moving a draw changes all the data after it in that test.
 */
#include "eltwise/eltwise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_util.h"

namespace {

using kernel_test::seeded_rng;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i32 = std::int32_t;
namespace m = kxn::elt_model;

// --- the model itself, on the stated values ---

TEST(EltwiseModel, RoundShiftAndProducts) {
    EXPECT_EQ(m::round_shift(3, 1), 2); // ties upward, also below zero
    EXPECT_EQ(m::round_shift(-3, 1), -1);
    // Adding half the divisor before a flooring shift gives (-5 + 2) >> 2 = -3 >> 2 = -1, the
    // nearest integer to -1.25.
    EXPECT_EQ(m::round_shift(-5, 2), -1);
    // A shift of 0 must add no rounding term, so the value comes back unchanged.
    EXPECT_EQ(m::round_shift(7, 0), 7);
    // The one pair of 16-bit factors whose result does not fit: (-1) x (-1) is +1, or 32768 in
    // Q15, which saturates to 32767.
    EXPECT_EQ(m::q15_mul(-32768, -32768), 32767);
    EXPECT_EQ(m::q15_mul(16384, 16384), 8192);
    EXPECT_EQ(m::q15_mul(-1, 16384), 0); // (-32768 + 32768) / 65536
    // The 32-bit counterpart of that case: 2^62 / 2^31 = 2^31 is one above INT32_MAX and
    // saturates. The next line stays in range, with 2^60 / 2^31 = 2^29, that is 0.5 x 0.5 = 0.25.
    EXPECT_EQ(m::q31_mul(INT32_MIN, INT32_MIN), INT32_MAX);
    EXPECT_EQ(m::q31_mul(1 << 30, 1 << 30), 1 << 29);
}

// The split Q31 product stays within one unit of the rounded real product.
TEST(EltwiseModel, Q31WithinOneUnit) {
    std::mt19937 rng = seeded_rng();
    for (int i = 0; i < 20000; ++i) {
        const i32 p = static_cast<i32>(rng()), mm = static_cast<i32>(rng());
        const double ideal = std::round(double(p) * double(mm) / 2147483648.0);
        // The ideal is capped at INT32_MAX because INT32_MIN times itself gives 2^31, which the
        // product saturates. The difference is taken in double, where two 32-bit values of
        // opposite sign cannot overflow.
        EXPECT_LE(std::fabs(double(m::q31_mul(p, mm)) - std::min(ideal, 2147483647.0)), 1.0) << p << " x " << mm;
    }
}

// --- stated values, through the dispatched kernels ---

KERNEL_TARGET_SUITE(EltwiseStated);

TEST_P(EltwiseStated, EightBitAdd) {
    struct Case {
        u8 a, b;
        i32 ma, mb;
        unsigned shift;
        i32 offset;
        u8 out;
    };
    // A multiplier of 256 is a gain of one: the weighted sum is divided by 256 with flooring, then
    // the offset is added, then the rounding shift and the clamp follow. For {3, 0, 256, 0, 1},
    // 768 / 256 = 3 and (3 + 1) >> 1 = 2. For {10, 20, 256, -256, 0, 100}, -2560 / 256 = -10 and
    // -10 + 100 = 90. A shift of 8 gives the same 90 as a shift of 0.
    const Case cases[] = {
        {255, 255, 128, 128, 0, 0, 255}, // floor((a + b) / 2), saturated
        {1, 0, 128, 128, 0, 0, 0},       {200, 100, 128, 128, 0, 0, 150},
        {3, 0, 256, 0, 1, 0, 2},                                          // pre-shift 3 with shift 1: tie upward
        {0, 0, 256, 0, 1, -3, 0},                                         // pre-shift -3 gives -1, clamped
        {10, 20, 256, -256, 0, 100, 90}, {10, 20, 256, -256, 8, 100, 90}, // shift taken modulo 8
        {0, 0, 0, 0, 0, 0x10005, 5},                                      // offset taken as its low 16 bits
        {255, 255, 16383, 0, 0, 0, 255},
    };
    for (const Case &c : cases) {
        u8 out = 0;
        elementwise_add_flat_u8(&out, &c.a, &c.b, 1, c.ma, c.mb, c.shift, c.offset);
        EXPECT_EQ(out, c.out) << int(c.a) << "," << int(c.b) << " ma " << c.ma << " mb " << c.mb << " s " << c.shift;
    }
}

TEST_P(EltwiseStated, SixteenBitAddSub) {
    // a ma < b mb: the half-difference is negative; an offset brings it back, none leaves 0.
    const u16 a = 100, b = 300;
    // Starts at 1 so that the expected 0 can only come from a write by the kernel.
    u16 out = 1;
    elementwise_sub_flat_u16(&out, &a, &b, 1, 1000, 1000, 0, 0);
    EXPECT_EQ(out, 0);
    elementwise_sub_flat_u16(&out, &a, &b, 1, 1000, 1000, 0, 150000); // -100000 + 150000
    EXPECT_EQ(out, 50000);
    elementwise_sub_flat_u16(&out, &a, &b, 1, 2, 2, 2, 1000); // (200 - 600) / 2 + 1000 = 800, >> 2
    EXPECT_EQ(out, 200);
    // The largest flat multipliers with a shift of 15 make nearly a plain mean: 400 x 32767 / 2 =
    // 6553400, and dividing by 32768 with rounding gives 200, the mean of 100 and 300.
    elementwise_add_flat_u16(&out, &a, &b, 1, 32767, 32767, 15, 0);
    EXPECT_EQ(out, m::round_shift((100 * 32767 + 300 * 32767) / 2, 15));

    // A b mask of 0xFFFF turns code b into 65535 - b.
    alignas(128) static u16 blk_a[1024], blk_b[1024], blk_bc[1024], out1[1024], out2[1024];
    // One block is 1024 halfwords, 16 vectors of 64. The values of b pass 65535 near the end (1023
    // x 91 + 5 = 93098) and wrap through the cast, which is harmless here because only the
    // relation between blk_b and its complement matters.
    for (int j = 0; j < 1024; ++j) {
        blk_a[j] = static_cast<u16>(j * 37);
        blk_b[j] = static_cast<u16>(j * 91 + 5);
        blk_bc[j] = static_cast<u16>(65535 - blk_b[j]);
    }
    // The crouton kernels take tables of block pointers, so for a single block the address of one
    // pointer serves as the whole table.
    u16 *o1 = out1, *o2 = out2;
    const u16 *pa = blk_a, *pb = blk_b, *pbc = blk_bc;
    // The first call lets the mask complement b and the second passes b already complemented with
    // a mask of 0; everything else is equal, so the two blocks must match in every byte. The last
    // argument, 16, covers the full block.
    elementwise_addsub_crouton_u16(&o1, &pa, &pb, 1, 3000, 2000, 3, -5000, 0xFFFF, 16);
    elementwise_addsub_crouton_u16(&o2, &pa, &pbc, 1, 3000, 2000, 3, -5000, 0, 16);
    EXPECT_EQ(std::memcmp(out1, out2, sizeof out1), 0);
    // The same relation for a single second value: masking 1234 must act as passing 65535 - 1234 =
    // 64301 unmasked.
    elementwise_add1111_crouton_u16(&o1, &pa, 1234, 1, 3000, 2000, 3, -5000, 0xFFFF);
    elementwise_add1111_crouton_u16(&o2, &pa, 65535 - 1234, 1, 3000, 2000, 3, -5000, 0);
    EXPECT_EQ(std::memcmp(out1, out2, sizeof out1), 0);
}

TEST_P(EltwiseStated, ThirtyTwoBit) {
    struct Case {
        i32 a, b;
        i32 add, sub, mul;
    };
    // Results saturate at both ends instead of wrapping. For example, 65536 x 65536 = 2^32 gives
    // INT32_MAX where a wrapped product would be 0, and INT32_MIN x -1 = 2^31 gives INT32_MAX
    // where wrapping would return INT32_MIN.
    const Case cases[] = {
        {65536, 65536, 131072, 0, INT32_MAX},
        {-65536, 65536, 0, -131072, INT32_MIN},
        {-1, 0, -1, -1, 0},
        {INT32_MAX, 1, INT32_MAX, INT32_MAX - 1, INT32_MAX},
        {INT32_MIN, -1, INT32_MIN, INT32_MIN + 1, INT32_MAX},
        {INT32_MIN, 1, INT32_MIN + 1, INT32_MIN, INT32_MIN},
        {-7, 3, -4, -10, -21},
    };
    for (const Case &c : cases) {
        i32 out = 0;
        elementwise_add_flat_i32(&out, &c.a, &c.b, 1);
        EXPECT_EQ(out, c.add) << c.a << " + " << c.b;
        elementwise_sub_flat_i32(&out, &c.a, &c.b, 1);
        EXPECT_EQ(out, c.sub) << c.a << " - " << c.b;
        elementwise_mul_flat_i32(&out, &c.a, &c.b, 1);
        EXPECT_EQ(out, c.mul) << c.a << " * " << c.b;
    }
    struct Scaled {
        i32 a, b;
        unsigned shift;
        i32 out;
    };
    // The full product is divided by 2^shift first and saturated only afterwards. 65536 x 65536 =
    // 2^32 still saturates with shift 1 (2^31) but fits with shift 2 (2^30). The division
    // truncates: -35 shifted by 40 is 0, where an arithmetic right shift would leave -1. INT32_MIN
    // squared is 2^62, so shift 62 leaves 1 and shift 63 leaves 0.
    const Scaled scaled[] = {
        {-3, 1, 1, -1}, // truncation toward zero
        {3, 1, 1, 1},
        {-4, 1, 1, -2},
        {65536, 65536, 0, INT32_MAX},
        {65536, 65536, 1, INT32_MAX},
        {65536, 65536, 2, 1 << 30},
        {INT32_MIN, INT32_MIN, 31, INT32_MAX},
        {INT32_MIN, INT32_MAX, 31, INT32_MIN + 1},
        {INT32_MIN, INT32_MIN, 62, 1},
        {INT32_MIN, INT32_MIN, 63, 0},
        {-5, 7, 40, 0},
    };
    for (const Scaled &c : scaled) {
        i32 out = 0;
        elementwise_mul_flat_i32_with_scaling(&out, &c.a, &c.b, 1, c.shift);
        EXPECT_EQ(out, c.out) << c.a << " * " << c.b << " >> " << c.shift;
        // The reference is held to the same stated values, because the random tests below take it
        // as the expected result and would not notice an error shared by both forms.
        i32 r = 0;
        kxn::ref::elementwise_mul_flat_i32_with_scaling(&r, &c.a, &c.b, 1, c.shift);
        EXPECT_EQ(r, c.out) << "reference, " << c.a << " * " << c.b << " >> " << c.shift;
    }
}

TEST_P(EltwiseStated, Multiplies) {
    // 8-bit: (a - za)(b - zb) with x0 = zb, x1 = za, C = za zb.
    const u8 za = 10, zb = 20;
    // With these codes a - za = 20 and b - zb = 5. The zero point word carries zb in its even
    // bytes and za in its odd bytes, and the kernel is also given the product za zb as C.
    const u8 a = 30, b = 25;
    u8 out = 0;
    elementwise_mul_flat_u8(&out, &a, &b, 1, 16384, zb | za << 8 | zb << 16 | za << 24, za * zb, 0, 0);
    EXPECT_EQ(out, 50); // 20 x 5 = 100, halved by the Q15 multiplier 0.5
    // -32768 is a Q15 gain of -1. This call fills only the lower half of the zero point word and
    // still expects the same zero points to apply to the single element.
    elementwise_mul_flat_u8(&out, &a, &b, 1, -32768, zb | za << 8, za * zb, 200, 1); // -100 + 200 = 100, >> 1
    EXPECT_EQ(out, 50);

    // 16-bit: codes equal to their zero points give sat_u16(round_shift(sat32(offset), 3)) whatever m.
    const u16 z1 = 1000, z2 = 40000;
    // Both codes equal their zero points, so the product is 0 and the multiplier, even an extreme
    // one, must have no effect. Offset 4 is the tie (4 + 4) >> 3 = 1, and -800 gives -100, which
    // clamps to 0.
    for (i32 mm : {0, 1, -1, INT32_MIN, INT32_MAX, 123456789})
        for (i32 off : {0, 4, 5, 800, -800, INT32_MAX, INT32_MIN}) {
            u16 o = 0;
            // z2 is widened to unsigned before the shift because 40000 << 16 exceeds INT32_MAX and
            // a u16 is promoted to signed int. The product is formed unsigned for the same reason:
            // two 16-bit zero points can multiply to more than an int holds.
            elementwise_mul_flat_u16(&o, &z1, &z2, 1, mm, z1 | z1 << 16, z2 | std::uint32_t(z2) << 16,
                                     i32(std::uint32_t(z1) * z2), off);
            EXPECT_EQ(o, m::sat_u16(m::round_shift(off, 3))) << "m " << mm << " offset " << off;
        }
    // 16-bit: a Q31 multiplier of 0.5 on (a - za)(b - zb) = 48 gives 24 = 3 << 3.
    const u16 a16 = 1006, b16 = 40008;
    u16 o = 0;
    // The final shift by 3 rounds: 6 x 8 = 48, halved to 24, then (24 + 4) >> 3 = 3.
    elementwise_mul_flat_u16(&o, &a16, &b16, 1, 1 << 30, z1, z2, i32(std::uint32_t(z1) * z2), 0);
    EXPECT_EQ(o, 3);
}

// --- fast forms against the references over parameter tables ---

KERNEL_TARGET_SUITE(EltwiseFast);

// Each element keeps the low bits of one 32-bit draw, so the codes cover the full range of T,
// including negative values when T is signed.
template <class T> std::vector<T> random_codes(std::mt19937 &rng, std::size_t n) {
    std::vector<T> v(n);
    for (T &x : v)
        x = static_cast<T>(rng());
    return v;
}

// Blocks of a crouton table, 128-byte aligned, filled with random codes.
template <class T> struct Blocks {
    // All blocks share one allocation, and table holds a pointer to the start of each block. For n
    // = 0 one block is still allocated, so the allocation size is never zero, while the table
    // stays empty. The fill draws once per element, which makes the order in which Blocks are
    // declared part of the random sequence.
    explicit Blocks(std::size_t n, std::mt19937 &rng)
        : mem(static_cast<T *>(std::aligned_alloc(128, (n == 0 ? 1 : n) * kxn::kEltBlockBytes))) {
        for (std::size_t i = 0; i < n * kxn::kEltBlockBytes / sizeof(T); ++i)
            mem[i] = static_cast<T>(rng());
        for (std::size_t k = 0; k < n; ++k)
            table.push_back(mem + k * kxn::kEltBlockBytes / sizeof(T));
    }
    // Memory from std::aligned_alloc is released with std::free, not with delete.
    ~Blocks() { std::free(mem); }
    // Copying is disabled because a copied table would still point into the other object's memory
    // and both destructors would free the same pointer. copy_from duplicates the contents instead.
    Blocks(const Blocks &) = delete;
    Blocks &operator=(const Blocks &) = delete;
    T *const *out() const { return table.data(); }
    const T *const *in() const { return table.data(); }
    // Returns a snapshot of the blocks as elements of T, not as single bytes, so a mismatch found
    // by same() is reported by element index.
    std::vector<T> bytes() const { return std::vector<T>(mem, mem + table.size() * kxn::kEltBlockBytes / sizeof(T)); }
    // Copies as much as this object holds, so the source must have at least as many blocks. The
    // tests use it to give the expected output the same starting contents as the actual one;
    // vectors that neither form writes then compare equal.
    void copy_from(const Blocks &o) { std::memcpy(mem, o.mem, table.size() * kxn::kEltBlockBytes); }
    T *mem;
    std::vector<T *> table;
};

// Finds the first differing element, with got at least as long as want. The unary plus promotes
// 8-bit values to int so that the message prints numbers rather than characters.
template <class T>::testing::AssertionResult same(const std::vector<T> &got, const std::vector<T> &want) {
    for (std::size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "element " << i << ": fast " << +got[i] << ", reference " << +want[i];
    return ::testing::AssertionSuccess();
}

// 8-bit add multipliers inside the callers' guarantee.
void random_u8_mults(std::mt19937 &rng, i32 &ma, i32 &mb) {
    // Two multipliers of like sign must have magnitudes that sum to less than 16384, and pairs
    // outside that are redrawn. With opposite signs the products partly cancel and any pair is
    // kept: 10000 and 7000 are rejected, 10000 and -7000 pass. Zero counts as positive.
    std::uniform_int_distribution<i32> md(-16384, 16383);
    do {
        ma = md(rng);
        mb = md(rng);
    } while ((ma < 0) == (mb < 0) && std::abs(ma) + std::abs(mb) >= 16384);
}

struct U8AddParms {
    i32 ma, mb;
    unsigned shift;
    i32 offset;
};

TEST_P(EltwiseFast, EightBitAddFlat) {
    std::mt19937 rng = seeded_rng();
    // The fixed rows sit on the edges of the guarantee: 8191 + 8192 = 16383 is the largest sum for
    // like signs, and -16384 with 16383 is allowed because the signs differ.
    std::vector<U8AddParms> table = {
        {128, 128, 0, 0},     {16383, 0, 7, 0},          {-16384, 16383, 0, -32768}, {-16384, 0, 3, 32767},
        {8191, 8192, 7, 100}, {-8192, -8191, 2, 0x7FFF}, {255, -255, 5, 12345},      {1, 1, 0, 0},
    };
    for (int i = 0; i < 40; ++i) {
        U8AddParms p;
        random_u8_mults(rng, p.ma, p.mb);
        p.shift = rng() % 8;
        p.offset = static_cast<i32>(rng() % 65536) - 32768;
        table.push_back(p);
    }
    // 3000 is 23 x 128 + 56, so the run has full vectors and a tail.
    const std::size_t n = 3000;
    const auto a = random_codes<u8>(rng, n), b = random_codes<u8>(rng, n);
    for (const U8AddParms &p : table) {
        std::vector<u8> got(n), want(n);
        elementwise_add_flat_u8(got.data(), a.data(), b.data(), n, p.ma, p.mb, p.shift, p.offset);
        kxn::ref::elementwise_add_flat_u8(want.data(), a.data(), b.data(), n, p.ma, p.mb, p.shift, p.offset);
        EXPECT_TRUE(same(got, want)) << "ma " << p.ma << " mb " << p.mb << " shift " << p.shift << " offset "
                                     << p.offset;
    }
}

TEST(EltwiseSplitWords, BytesOfTheTwoMultipliers) {
    // Each multiplier is split as hi x 128 + lo with lo in 0..127. The quotient is floored, so a
    // negative multiplier still has a non-negative low part: -700 = -6 x 128 + 68, and -6 is the
    // byte 0xFA. Both words repeat the pair of bytes in their upper half.
    const kxn::AddU8SplitWords w = kxn::add_u8_split_words(300, -700); // 2*128+44, -6*128+68
    EXPECT_EQ(w.lo, 44u | 68u << 8 | 44u << 16 | 68u << 24);
    EXPECT_EQ(w.hi, 2u | 0xFAu << 8 | 2u << 16 | 0xFAu << 24);
    EXPECT_EQ(kxn::elt_detail::split_mult(w.lo, w.hi, 0), 300);
    EXPECT_EQ(kxn::elt_detail::split_mult(w.lo, w.hi, 1), -700);
    // The ends of the range that the split can hold: -16384 = -128 x 128 + 0 and 16383 = 127 x 128
    // + 127, so the high part just fits a signed byte.
    const kxn::AddU8SplitWords e = kxn::add_u8_split_words(-16384, 16383);
    EXPECT_EQ(kxn::elt_detail::split_mult(e.lo, e.hi, 0), -16384);
    EXPECT_EQ(kxn::elt_detail::split_mult(e.lo, e.hi, 1), 16383);
}

// The 111d form against the reference and against the flat add of the same bytes with b spread out.
TEST_P(EltwiseFast, EightBitAdd111d) {
    std::mt19937 rng = seeded_rng();
    for (int iter = 0; iter < 12; ++iter) {
        const i32 n_dchunks = 1 + iter % 3;
        // The block count is normally a multiple of the chunk count. Iteration 5 drops one block,
        // 3 x 2 - 1 = 5, so the last pass over the chunks is left incomplete.
        const std::uint32_t n_blocks = static_cast<std::uint32_t>(n_dchunks * (1 + iter % 4)) - (iter == 5 ? 1 : 0);
        const i32 vpb = iter % 4 == 0 ? 16 : 1 + static_cast<i32>(rng() % 16);
        i32 ma, mb;
        random_u8_mults(rng, ma, mb);
        const unsigned shift = rng() % 8;
        const i32 offset = static_cast<i32>(rng() % 65536) - 32768;
        Blocks<u8> a(n_blocks, rng), b(n_dchunks, rng), got(n_blocks, rng), want(n_blocks, rng), full(n_blocks, rng),
            flat(n_blocks, rng);
        // Both expected outputs start from the contents of got, because vpb may be below 16 and
        // the rest of each block must then keep its old bytes.
        want.copy_from(got);
        flat.copy_from(got);
        const auto [lo, hi] = kxn::add_u8_split_words(ma, mb);
        elementwise_add111d_crouton_u8(got.out(), a.in(), b.in(), n_blocks, n_dchunks, offset, shift, lo, hi, vpb);
        kxn::ref::elementwise_add111d_crouton_u8(want.out(), a.in(), b.in(), n_blocks, n_dchunks, offset, shift, lo, hi,
                                                 vpb);
        ASSERT_TRUE(same(got.bytes(), want.bytes())) << "iteration " << iter;
        for (std::uint32_t k = 0; k < n_blocks; ++k) {
            // Spells the broadcast out: the first 32 bytes of chunk k mod n_dchunks repeat through
            // the whole block. Byte 70 of block 4 with 3 chunks, for example, takes byte 6 of
            // chunk 1.
            for (std::size_t j = 0; j < kxn::kEltBlockBytes; ++j)
                full.table[k][j] = b.table[k % n_dchunks][j % 32];
            // The flat add covers just the vpb vectors of 128 bytes that the crouton form writes,
            // so the bytes after them stay as copied from got.
            elementwise_add_flat_u8(flat.table[k], a.table[k], full.table[k], vpb * 128u, ma, mb, shift, offset);
        }
        EXPECT_TRUE(same(got.bytes(), flat.bytes())) << "broadcast against full, iteration " << iter;
    }
    // No chunks: nothing is written.
    Blocks<u8> a(1, rng), out(1, rng);
    // The snapshot is needed because the block holds random codes, and an unwanted write is
    // visible only against its earlier contents.
    const auto before = out.bytes();
    elementwise_add111d_crouton_u8(out.out(), a.in(), a.in(), 1, 0, 0, 0, 0, 0, 16);
    EXPECT_TRUE(same(out.bytes(), before));
}

struct U16AddParms {
    std::uint32_t ma, mb;
    unsigned shift;
    i32 offset;
};

// max_mult sets the range of the multipliers. The flat kernels get 32767, which keeps the weighted
// sum within 32 bits: 65535 x 32767 x 2 = 4294770690, below 2^32. The crouton kernels get 65535,
// where the sum may wrap.
std::vector<U16AddParms> u16_add_table(std::mt19937 &rng, std::uint32_t max_mult) {
    std::vector<U16AddParms> t = {
        {32767, 32767, 0, 0}, {32767, 32767, 15, INT32_MIN}, {1, 1, 0, INT32_MAX},
        {0, 0, 16, 7},        {12345, 321, 9, -1000000},     {max_mult, max_mult, 3, 1 << 30},
    };
    // The modulus is max_mult + 1 so that max_mult itself can be drawn, and shifts run from 0 to
    // 16. The braces evaluate their elements from left to right, which keeps the order of the
    // draws fixed.
    for (int i = 0; i < 30; ++i)
        t.push_back({static_cast<std::uint32_t>(rng()) % (max_mult + 1),
                     static_cast<std::uint32_t>(rng()) % (max_mult + 1), static_cast<unsigned>(rng() % 17),
                     static_cast<i32>(rng())});
    return t;
}

TEST_P(EltwiseFast, SixteenBitAddSubFlat) {
    std::mt19937 rng = seeded_rng();
    const std::size_t n = 1500;
    auto a = random_codes<u16>(rng, n), b = random_codes<u16>(rng, n);
    // Pins the extreme codes: the first pair gives the largest weighted sum, the second the most
    // negative difference a subtraction can reach for a given mb.
    a[0] = b[0] = 65535;
    a[1] = 0;
    b[1] = 65535;
    using Kernel =
        void (*)(u16 *, const u16 *, const u16 *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, i32);
    struct Pair {
        const char *name;
        Kernel fast, ref;
    };
    // The parameter table is built anew for each kernel, so add and sub share the fixed rows but
    // get different random ones.
    for (const Pair &k : {Pair{"add", elementwise_add_flat_u16, kxn::ref::elementwise_add_flat_u16},
                          Pair{"sub", elementwise_sub_flat_u16, kxn::ref::elementwise_sub_flat_u16}})
        for (const U16AddParms &p : u16_add_table(rng, 32767)) {
            std::vector<u16> got(n), want(n);
            k.fast(got.data(), a.data(), b.data(), n, p.ma, p.mb, p.shift, p.offset);
            k.ref(want.data(), a.data(), b.data(), n, p.ma, p.mb, p.shift, p.offset);
            EXPECT_TRUE(same(got, want)) << k.name << " ma " << p.ma << " mb " << p.mb << " shift " << p.shift
                                         << " offset " << p.offset;
        }
}

// The 16-bit crouton adds: any 16-bit multipliers (the sum is taken modulo 2^32), the masks, the vector
// count; the broadcast forms against the same-shape form on spread-out data.
TEST_P(EltwiseFast, SixteenBitAddCrouton) {
    std::mt19937 rng = seeded_rng();
    const std::vector<U16AddParms> table = u16_add_table(rng, 65535);
    for (std::size_t iter = 0; iter < table.size(); ++iter) {
        const U16AddParms &p = table[iter];
        const i32 n_dchunks = 1 + static_cast<i32>(iter % 3);
        const std::uint32_t n_blocks = static_cast<std::uint32_t>(n_dchunks * 2);
        // The masks alternate with periods 2 and 3, so over six iterations both appear alone,
        // together and not at all. The vector count on the next line may be 0, which must leave
        // the blocks unchanged.
        const std::uint32_t b_mask = iter % 2 ? 0xFFFF : 0, a_mask = iter % 3 == 1 ? 0xFFFF : 0;
        const i32 vpb = iter % 5 == 0 ? 16 : static_cast<i32>(rng() % 17);
        Blocks<u16> a(n_blocks, rng), b(n_blocks, rng), bd(n_dchunks, rng), got(n_blocks, rng), want(n_blocks, rng),
            full(n_blocks, rng);
        const std::string what = "iteration " + std::to_string(iter);

        want.copy_from(got);
        elementwise_addsub_crouton_u16(got.out(), a.in(), b.in(), n_blocks, p.ma, p.mb, p.shift, p.offset, b_mask, vpb);
        kxn::ref::elementwise_addsub_crouton_u16(want.out(), a.in(), b.in(), n_blocks, p.ma, p.mb, p.shift, p.offset,
                                                 b_mask, vpb);
        ASSERT_TRUE(same(got.bytes(), want.bytes())) << "addsub, " << what;

        elementwise_add111d_crouton_u16(got.out(), a.in(), bd.in(), n_blocks, n_dchunks, p.offset, p.shift, p.ma, p.mb,
                                        a_mask, b_mask);
        kxn::ref::elementwise_add111d_crouton_u16(want.out(), a.in(), bd.in(), n_blocks, n_dchunks, p.offset, p.shift,
                                                  p.ma, p.mb, a_mask, b_mask);
        ASSERT_TRUE(same(got.bytes(), want.bytes())) << "111d, " << what;
        // The same-shape kernel takes a mask for b only, so this comparison is possible only when
        // a is not complemented.
        if (a_mask == 0) {
            // The index takes j mod 64 and clears its lowest bit, so both halfwords of a pair read
            // the even one and the first 64 halfwords of the chunk serve every vector. For j = 67,
            // 67 mod 64 = 3 becomes 2.
            for (std::uint32_t k = 0; k < n_blocks; ++k)
                for (std::size_t j = 0; j < 1024; ++j)
                    full.table[k][j] = bd.table[k % n_dchunks][j % 64 & ~std::size_t(1)];
            // Uses all 16 vectors, since the 111d form has no vector count and fills whole blocks.
            elementwise_addsub_crouton_u16(want.out(), a.in(), full.in(), n_blocks, p.ma, p.mb, p.shift, p.offset,
                                           b_mask, 16);
            EXPECT_TRUE(same(got.bytes(), want.bytes())) << "111d against full, " << what;
        }

        const std::uint32_t code = static_cast<u16>(rng());
        elementwise_add1111_crouton_u16(got.out(), a.in(), code, n_blocks, p.ma, p.mb, p.shift, p.offset, b_mask);
        kxn::ref::elementwise_add1111_crouton_u16(want.out(), a.in(), code, n_blocks, p.ma, p.mb, p.shift, p.offset,
                                                  b_mask);
        ASSERT_TRUE(same(got.bytes(), want.bytes())) << "1111, " << what;
        // Every halfword of the second operand becomes the one code, which turns the single-value
        // form into an ordinary same-shape add.
        for (std::uint32_t k = 0; k < n_blocks; ++k)
            for (std::size_t j = 0; j < 1024; ++j)
                full.table[k][j] = static_cast<u16>(code);
        elementwise_addsub_crouton_u16(want.out(), a.in(), full.in(), n_blocks, p.ma, p.mb, p.shift, p.offset, b_mask,
                                       16);
        EXPECT_TRUE(same(got.bytes(), want.bytes())) << "1111 against full, " << what;
    }
}

TEST_P(EltwiseFast, SixteenBitAddCroutonVectorCount) {
    std::mt19937 rng = seeded_rng();
    // Odd counts round up to pairs, counts above 16 stop at the block, zero and below write nothing.
    struct Case {
        i32 vpb;
        std::size_t written;
    };
    // written is the expected count of 64-halfword vectors: 3 rounds up to 4, and 17 stops at the
    // 16 of a block.
    for (const Case &c : {Case{3, 4}, Case{4, 4}, Case{0, 0}, Case{-2, 0}, Case{17, 16}, Case{1000, 16}}) {
        // Two blocks are allocated but the kernel is told of one, so running past the first block
        // would alter the second.
        Blocks<u16> a(2, rng), out(2, rng);
        const auto before = out.bytes();
        // With both operands equal to a, multipliers of 1 and no shift, the result is (a + a) / 2
        // = a. A written halfword can therefore be recognised by comparing it with the input.
        elementwise_addsub_crouton_u16(out.out(), a.in(), a.in(), 1, 1, 1, 0, 0, 0, c.vpb);
        const auto after = out.bytes();
        for (std::size_t j = 0; j < after.size(); ++j) {
            const u16 expected = j < c.written * 64 ? a.table[0][j] : before[j];
            ASSERT_EQ(after[j], expected) << "vectors " << c.vpb << ", halfword " << j;
        }
    }
}

TEST_P(EltwiseFast, EightBitMultiply) {
    std::mt19937 rng = seeded_rng();
    struct P {
        i32 m;
        std::uint32_t zp;
        i32 c, offset;
        unsigned shift;
    };
    std::vector<P> table = {
        {16384, 20 | 10 << 8, 200, 0, 0}, {-32768, 0, 0, 0, 0},
        {-32768, 0x0101, 1, 100, 3},      {32767, 255 | 255 << 8, 255 * 255, 32767, 7},
        {1, 0, -32768, -32768, 1},
    };
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t za = rng() % 256, zb = rng() % 256;
        // C is usually za zb, which makes the expanded product equal (a - za)(b - zb). Every
        // fourth row takes an arbitrary C instead, to show that both forms treat it as a free
        // constant.
        table.push_back({static_cast<i32>(rng() % 65536) - 32768, zb | za << 8 | zb << 16 | za << 24,
                         i % 4 == 0 ? static_cast<i32>(rng()) : static_cast<i32>(za * zb),
                         static_cast<i32>(rng() % 65536) - 32768, static_cast<unsigned>(rng() % 9)});
    }
    const std::size_t n = 2000;
    const auto a = random_codes<u8>(rng, n), b = random_codes<u8>(rng, n);
    for (const P &p : table) {
        std::vector<u8> got(n), want(n);
        elementwise_mul_flat_u8(got.data(), a.data(), b.data(), n, p.m, p.zp, p.c, p.offset, p.shift);
        kxn::ref::elementwise_mul_flat_u8(want.data(), a.data(), b.data(), n, p.m, p.zp, p.c, p.offset, p.shift);
        EXPECT_TRUE(same(got, want)) << "m " << p.m << " zp 0x" << std::hex << p.zp << std::dec << " c " << p.c
                                     << " offset " << p.offset << " shift " << p.shift;
    }
}

struct U16MulParms {
    i32 m;
    std::uint32_t za, zb;
    i32 c, offset;
};

std::vector<U16MulParms> u16_mul_table(std::mt19937 &rng) {
    // The extreme multipliers meet extreme constants here. 0x0000FFFF and -65536 have only their
    // low or only their high half set, so each half of the multiplier word is also exercised
    // without the other.
    std::vector<U16MulParms> t = {
        {1 << 30, 0, 0, 0, 0},           {INT32_MIN, 0, 0, INT32_MIN, 0}, {INT32_MAX, 65535, 65535, 0, INT32_MAX},
        {INT32_MIN, 0, 0, 0, INT32_MIN}, {-1, 32768, 32768, 1 << 30, 0},  {0x12345678, 100, 40000, 4000000, -77},
        {0x0000FFFF, 7, 9, 63, 4},       {-65536, 1, 2, 2, 1 << 20},
    };
    for (int i = 0; i < 30; ++i) {
        const std::uint32_t za = rng() % 65536, zb = rng() % 65536;
        // The zero points are repeated in both halves of their words. za zb is computed unsigned
        // and can exceed INT32_MAX; the cast then keeps its bits, so 65535 x 65535 becomes
        // -131071.
        t.push_back({static_cast<i32>(rng()), za | za << 16, zb | zb << 16,
                     i % 3 == 0 ? static_cast<i32>(rng()) : static_cast<i32>(za * zb), static_cast<i32>(rng())});
    }
    return t;
}

TEST_P(EltwiseFast, SixteenBitMultiplyFlat) {
    std::mt19937 rng = seeded_rng();
    const std::size_t n = 1200;
    auto a = random_codes<u16>(rng, n), b = random_codes<u16>(rng, n);
    a[0] = b[0] = 0; // P = C - za zb: the extremes of the multiplier table reach the Q31 saturation
    a[1] = b[1] = 65535;
    for (const U16MulParms &p : u16_mul_table(rng)) {
        std::vector<u16> got(n), want(n);
        elementwise_mul_flat_u16(got.data(), a.data(), b.data(), n, p.m, p.za, p.zb, p.c, p.offset);
        kxn::ref::elementwise_mul_flat_u16(want.data(), a.data(), b.data(), n, p.m, p.za, p.zb, p.c, p.offset);
        EXPECT_TRUE(same(got, want)) << "m " << p.m << " za " << p.za << " zb " << p.zb << " c " << p.c;
        // The single second value is an element of b, so it is a valid 16-bit code passed in a
        // wider argument.
        const std::uint32_t code = b[7];
        elementwise_mul1111_flat_u16(got.data(), a.data(), code, n, p.m, p.za, p.zb, p.c, p.offset);
        kxn::ref::elementwise_mul1111_flat_u16(want.data(), a.data(), code, n, p.m, p.za, p.zb, p.c, p.offset);
        EXPECT_TRUE(same(got, want)) << "1111, m " << p.m;
        const std::vector<u16> spread(n, static_cast<u16>(code));
        // want is overwritten with the result of the same-shape kernel on a constant operand, so
        // got is checked by a route independent of the 1111 reference.
        elementwise_mul_flat_u16(want.data(), a.data(), spread.data(), n, p.m, p.za, p.zb, p.c, p.offset);
        EXPECT_TRUE(same(got, want)) << "1111 against full, m " << p.m;
    }
}

TEST_P(EltwiseFast, SixteenBitMultiplyCrouton) {
    std::mt19937 rng = seeded_rng();
    const std::vector<U16MulParms> table = u16_mul_table(rng);
    for (std::size_t iter = 0; iter < table.size(); ++iter) {
        const U16MulParms &p = table[iter];
        const i32 n_dchunks = 1 + static_cast<i32>(iter % 3);
        const std::uint32_t n_spatial = 1 + static_cast<std::uint32_t>(iter % 3);
        // Blocks run over the chunks first and the spatial positions second. The 111d form repeats
        // the n_dchunks blocks of bd with k mod n_dchunks, and the bcd1 form repeats each of the
        // n_spatial blocks of bs with k / n_dchunks.
        const std::uint32_t n_blocks = n_spatial * static_cast<std::uint32_t>(n_dchunks);
        const i32 vpb = iter % 4 == 0 ? 16 : static_cast<i32>(rng() % 17);
        // Row counts reach 11, past the 8 rows of a block, to include the clamp.
        const i32 rows = iter % 4 == 0 ? 8 : static_cast<i32>(rng() % 12);
        Blocks<u16> a(n_blocks, rng), b(n_blocks, rng), bd(n_dchunks, rng), bs(n_spatial, rng), got(n_blocks, rng),
            want(n_blocks, rng), full(n_blocks, rng);
        const std::string what = "iteration " + std::to_string(iter) + ", m " + std::to_string(p.m);
        want.copy_from(got);

        elementwise_mul_crouton_u16(got.out(), a.in(), b.in(), n_blocks, p.m, p.za, p.zb, p.c, p.offset, vpb);
        kxn::ref::elementwise_mul_crouton_u16(want.out(), a.in(), b.in(), n_blocks, p.m, p.za, p.zb, p.c, p.offset,
                                              vpb);
        ASSERT_TRUE(same(got.bytes(), want.bytes())) << "same shape, " << what;

        // 111d: block k takes chunk k mod n_dchunks of the second operand.
        elementwise_mul111d_crouton_u16(got.out(), a.in(), bd.in(), n_spatial, p.m, p.za, p.zb, p.c, p.offset,
                                        n_dchunks, vpb);
        kxn::ref::elementwise_mul111d_crouton_u16(want.out(), a.in(), bd.in(), n_spatial, p.m, p.za, p.zb, p.c,
                                                  p.offset, n_dchunks, vpb);
        ASSERT_TRUE(same(got.bytes(), want.bytes())) << "111d, " << what;
        for (std::uint32_t k = 0; k < n_blocks; ++k)
            for (std::size_t j = 0; j < 1024; ++j)
                full.table[k][j] = bd.table[k % n_dchunks][j % 64 & ~std::size_t(1)];
        // want already equals got here, so when vpb is below 16 the vectors that this call leaves
        // alone still match.
        elementwise_mul_crouton_u16(want.out(), a.in(), full.in(), n_blocks, p.m, p.za, p.zb, p.c, p.offset, vpb);
        EXPECT_TRUE(same(got.bytes(), want.bytes())) << "111d against full, " << what;

        const std::uint32_t code = static_cast<u16>(rng());
        elementwise_mul1111_crouton_u16(got.out(), a.in(), code, n_blocks, p.m, p.za, p.zb, p.c, p.offset);
        kxn::ref::elementwise_mul1111_crouton_u16(want.out(), a.in(), code, n_blocks, p.m, p.za, p.zb, p.c, p.offset);
        ASSERT_TRUE(same(got.bytes(), want.bytes())) << "1111, " << what;
        for (std::uint32_t k = 0; k < n_blocks; ++k)
            for (std::size_t j = 0; j < 1024; ++j)
                full.table[k][j] = static_cast<u16>(code);
        elementwise_mul_crouton_u16(want.out(), a.in(), full.in(), n_blocks, p.m, p.za, p.zb, p.c, p.offset, 16);
        EXPECT_TRUE(same(got.bytes(), want.bytes())) << "1111 against full, " << what;

        // bcd1: block k takes spatial block k / n_dchunks, channel 0 of each column over all channels.
        elementwise_mulbcd1_crouton_u16(got.out(), a.in(), bs.in(), n_blocks, p.m, p.za, p.zb, p.c, p.offset, n_dchunks,
                                        rows);
        kxn::ref::elementwise_mulbcd1_crouton_u16(want.out(), a.in(), bs.in(), n_blocks, p.m, p.za, p.zb, p.c, p.offset,
                                                  n_dchunks, rows);
        ASSERT_TRUE(same(got.bytes(), want.bytes())) << "bcd1, " << what;
        // The first two halfwords of each 64-halfword vector fill that vector, with j & 1 choosing
        // between them. For j = 67 the source is 64 + 1 = 65.
        for (std::uint32_t k = 0; k < n_blocks; ++k)
            for (std::size_t j = 0; j < 1024; ++j)
                full.table[k][j] = bs.table[k / n_dchunks][j / 64 * 64 + (j & 1)];
        // One row is two vectors. The row count is limited to 0..8 before doubling, so 11 rows
        // give the 16 vectors of a full block.
        const i32 vecs = 2 * std::min(std::max(rows, 0), 8);
        elementwise_mul_crouton_u16(want.out(), a.in(), full.in(), n_blocks, p.m, p.za, p.zb, p.c, p.offset, vecs);
        EXPECT_TRUE(same(got.bytes(), want.bytes())) << "bcd1 against full, " << what;
    }
}

// Rows per block above 8 process 8 rows, and no more.
TEST_P(EltwiseFast, Bcd1RowsStopAtTheBlock) {
    std::mt19937 rng = seeded_rng();
    // The spare second block catches rows written past the first, since only one block is passed
    // to the kernels.
    Blocks<u16> a(2, rng), b(1, rng), got(2, rng), want(2, rng);
    want.copy_from(got);
    elementwise_mulbcd1_crouton_u16(got.out(), a.in(), b.in(), 1, 1 << 30, 0, 0, 0, 0, 1, 12);
    kxn::ref::elementwise_mulbcd1_crouton_u16(want.out(), a.in(), b.in(), 1, 1 << 30, 0, 0, 0, 0, 1, 8);
    EXPECT_TRUE(same(got.bytes(), want.bytes()));
}

// Flat kernels write exactly n elements at any alignment: the element past the end and the one before the
// start keep their values.
TEST_P(EltwiseFast, FlatTails) {
    std::mt19937 rng = seeded_rng();
    // The padding of 64 elements on each side leaves room for the largest count, 257, with a
    // misalignment of 3, and for guard elements before and after the run.
    constexpr std::size_t kMax = 300, kPad = 64;
    for (std::size_t n : {1u, 2u, 31u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 257u}) {
        for (std::size_t misalign : {0u, 1u, 3u}) {
            const std::string what = "n " + std::to_string(n) + ", misaligned by " + std::to_string(misalign);
            // Runs a kernel and its reference on the same inputs with the same misalignment,
            // counted in elements so that each pointer stays valid for its type. The tag only
            // supplies T. The static arrays are refilled on every call, so nothing carries over
            // from one count to the next.
            auto check = [&](auto tag, auto &&run, auto &&run_ref) {
                using T = decltype(tag);
                alignas(128) static T ina[kMax + 2 * kPad], inb[kMax + 2 * kPad], out[kMax + 2 * kPad],
                    want[kMax + 2 * kPad];
                for (std::size_t i = 0; i < kMax + 2 * kPad; ++i) {
                    ina[i] = static_cast<T>(rng());
                    inb[i] = static_cast<T>(rng());
                    // Output and expectation share one random value per position, so a guard
                    // element differs as soon as only one form overwrites it.
                    out[i] = want[i] = static_cast<T>(rng());
                }
                T *o = out + kPad + misalign, *w = want + kPad + misalign;
                const T *a = ina + kPad + misalign, *b = inb + kPad + misalign;
                run(o, a, b, n);
                run_ref(w, a, b, n);
                // The whole arrays are compared, guards included. A failed ASSERT leaves only this
                // lambda, so the remaining checks of the test still run.
                for (std::size_t i = 0; i < kMax + 2 * kPad; ++i)
                    ASSERT_EQ(+out[i], +want[i])
                        << what << ", position " << i << " (first element at " << kPad + misalign << ")";
            };
            check(
                u8{},
                [](u8 *o, const u8 *a, const u8 *b, std::size_t k) {
                    elementwise_add_flat_u8(o, a, b, k, 300, -700, 2, 50);
                },
                [](u8 *o, const u8 *a, const u8 *b, std::size_t k) {
                    kxn::ref::elementwise_add_flat_u8(o, a, b, k, 300, -700, 2, 50);
                });
            check(
                u8{},
                [](u8 *o, const u8 *a, const u8 *b, std::size_t k) {
                    // The zero point word 0x0A14 holds za = 10 and zb = 20, and C = 200 is their
                    // product.
                    elementwise_mul_flat_u8(o, a, b, k, 12345, 0x0A14, 200, 3, 1);
                },
                [](u8 *o, const u8 *a, const u8 *b, std::size_t k) {
                    kxn::ref::elementwise_mul_flat_u8(o, a, b, k, 12345, 0x0A14, 200, 3, 1);
                });
            check(
                u16{},
                [](u16 *o, const u16 *a, const u16 *b, std::size_t k) {
                    elementwise_add_flat_u16(o, a, b, k, 20000, 9000, 4, -300);
                },
                [](u16 *o, const u16 *a, const u16 *b, std::size_t k) {
                    kxn::ref::elementwise_add_flat_u16(o, a, b, k, 20000, 9000, 4, -300);
                });
            check(
                u16{},
                [](u16 *o, const u16 *a, const u16 *b, std::size_t k) {
                    elementwise_sub_flat_u16(o, a, b, k, 20000, 9000, 4, 1 << 28);
                },
                [](u16 *o, const u16 *a, const u16 *b, std::size_t k) {
                    kxn::ref::elementwise_sub_flat_u16(o, a, b, k, 20000, 9000, 4, 1 << 28);
                });
            check(
                u16{},
                [](u16 *o, const u16 *a, const u16 *b, std::size_t k) {
                    elementwise_mul_flat_u16(o, a, b, k, 987654321, 300, 7000, 5, 11);
                },
                [](u16 *o, const u16 *a, const u16 *b, std::size_t k) {
                    kxn::ref::elementwise_mul_flat_u16(o, a, b, k, 987654321, 300, 7000, 5, 11);
                });
            check(
                u16{},
                [](u16 *o, const u16 *a, const u16 *b, std::size_t k) {
                    // The first element of b serves as the single second value, so it changes with
                    // each refill of the arrays.
                    elementwise_mul1111_flat_u16(o, a, b[0], k, 987654321, 300, 7000, 5, 11);
                },
                [](u16 *o, const u16 *a, const u16 *b, std::size_t k) {
                    kxn::ref::elementwise_mul1111_flat_u16(o, a, b[0], k, 987654321, 300, 7000, 5, 11);
                });
            using I32K = void (*)(i32 *, const i32 *, const i32 *, std::uint32_t);
            // The captures are written f = fast and f = slow because a structured binding cannot
            // be captured by its own name before C++20.
            for (auto [fast, slow] :
                 {std::pair<I32K, I32K>{elementwise_add_flat_i32, kxn::ref::elementwise_add_flat_i32},
                  {elementwise_sub_flat_i32, kxn::ref::elementwise_sub_flat_i32},
                  {elementwise_mul_flat_i32, kxn::ref::elementwise_mul_flat_i32}})
                check(
                    i32{}, [f = fast](i32 *o, const i32 *a, const i32 *b, std::size_t k) { f(o, a, b, k); },
                    [f = slow](i32 *o, const i32 *a, const i32 *b, std::size_t k) { f(o, a, b, k); });
            check(
                i32{},
                [](i32 *o, const i32 *a, const i32 *b, std::size_t k) {
                    elementwise_mul_flat_i32_with_scaling(o, a, b, k, 17);
                },
                [](i32 *o, const i32 *a, const i32 *b, std::size_t k) {
                    kxn::ref::elementwise_mul_flat_i32_with_scaling(o, a, b, k, 17);
                });
        }
    }
}

TEST_P(EltwiseFast, ThirtyTwoBitRandom) {
    std::mt19937 rng = seeded_rng();
    const std::size_t n = 1000;
    auto a = random_codes<i32>(rng, n), b = random_codes<i32>(rng, n);
    // An arithmetic shift by 0 to 31 spreads the magnitudes of half of b. Two full-range operands
    // nearly always give a product beyond 32 bits, and with small shifts almost every result would
    // then be saturated.
    for (std::size_t i = 0; i < n / 2; ++i)
        b[i] = static_cast<i32>(b[i] >> (rng() % 32)); // small operands too, so that some products fit
    // The counts surround the 32-bit word boundary and the top of the product, whose magnitude is
    // at most 2^62. 64 is the full width of a 64-bit value, a count for which a plain C++ shift is
    // undefined.
    for (unsigned shift : {0u, 1u, 15u, 31u, 32u, 62u, 63u, 64u}) {
        std::vector<i32> got(n), want(n);
        elementwise_mul_flat_i32_with_scaling(got.data(), a.data(), b.data(), n, shift);
        kxn::ref::elementwise_mul_flat_i32_with_scaling(want.data(), a.data(), b.data(), n, shift);
        EXPECT_TRUE(same(got, want)) << "shift " << shift;
    }
}

} // namespace
