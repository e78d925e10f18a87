/*
 * Checks requantization in two stages. Hand-computed values first pin the packed scale and offset
 * words and the arithmetic of the reference kernels; the fast kernels are then compared with that
 * reference on random and exhaustive input. The words are the link between the stages: a ratio and
 * two offsets are packed once, and both forms receive the same pair. Buffers carry guard patterns,
 * so the comparisons cover what must not be written as well as the results. The last suite takes
 * its kernels from the shared kernel list instead of naming them.
 */
#include "common/requant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "kernel_test_util.h"
#include "kxn/quantize.h"

namespace {

using kernel_test::forms_agree;
using kernel_test::seeded_rng;

// Packs the mantissa into bits 0 to 15, rsh into 16 to 23 and lsh into 24 to 31: word(0x4CCD, 7,
// 6) is 0x06074CCD. Nothing is masked, so a field that is too large would spill into the next one.
constexpr std::uint32_t word(unsigned mant, unsigned rsh, unsigned lsh) {
    return mant | rsh << 16 | lsh << 24;
}

TEST(RequantWords, BuiltFromTheRatio) {
    struct Case {
        float r;
        std::uint32_t scale;
    };
    // Each row satisfies ratio = mant / 2^15 x 2^(lsh - rsh), up to rounding of the mantissa. For
    // 0.3 that is 19661 / 32768 = 0.60001 times 2^(6 - 7); for 63 it is 32256 / 32768 = 0.984375
    // times 2^6. The mantissas stay between 0x4000 and 0x7FFF. The last two rows straddle a
    // rounding edge: 0xFFFF00 / 512 = 32767.5 goes up to 0x8000 and is renormalized to 0x4000 with
    // one more left shift, while 0xFFFEFF / 512 falls just below the half and gives 0x7FFF.
    const Case cases[] = {
        {0.3f, word(0x4CCD, 7, 6)},
        {1.0f, word(0x4000, 0, 1)},
        {0.5f, word(0x4000, 0, 0)}, // e = 126: no shifts
        {0.75f, word(0x6000, 0, 0)},
        {2.0f, word(0x4000, 0, 2)},
        {63.0f, word(0x7E00, 0, 6)},
        {64.0f, word(0x4000, 0, 7)},                 // beyond the encoding: lsh 7
        {std::ldexp(1.0f, -10), word(0x4000, 9, 0)}, // rsh beyond 7 for ratios below 2^-8
        {std::ldexp(1.0f, -7), word(0x4000, 7, 1)},
        {std::bit_cast<float>(0x3F7FFF00u), word(0x4000, 0, 1)}, // the rounding carries into the exponent
        {std::bit_cast<float>(0x3F7FFEFFu), word(0x7FFF, 0, 0)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxn::requant_scale_word(c.r), c.scale) << std::hex << "r bits 0x" << std::bit_cast<std::uint32_t>(c.r)
                                                         << ": got 0x" << kxn::requant_scale_word(c.r);

    // The output offset sits in the high half of the offset word and the input offset in the low
    // half: 0x1234 and 200 = 0xC8 make 0x123400C8. Each is cut to 16 bits, so the negative pair -1
    // and -2 gives 0xFFFF and 0xFFFE without the sign of one running into the other.
    const kxn::RequantWords w = kxn::make_requant_words(0.6f, 200, 0.5f, 0x1234);
    EXPECT_EQ(w.scale, kxn::requant_scale_word(0.6f * 0.5f));
    EXPECT_EQ(w.offset, 0x123400C8u);
    EXPECT_EQ(kxn::requant_offset_word(-1, -2), 0xFFFFFFFEu);
}

TEST(RequantWords, SkipRule) {
    struct Case {
        float r;
        int in_off, out_off;
        bool sixteen;
        bool skip;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Skipping needs equal offsets and a ratio close to 1, and the tolerance depends on the width.
    // For u8, 1.004 and 0.9951 pass while 1.005 and 0.995 do not; for u16, 1.00004 passes but
    // 0.99995 is already too far off. 1.004 appears under both widths with opposite answers. A NaN
    // ratio must never count as close to 1, since skipping would hide it.
    const Case cases[] = {
        {1.004f, 3, 3, false, true},  {1.004f, 3, 4, false, false}, {1.005f, 0, 0, false, false},
        {0.995f, 0, 0, false, false}, {0.9951f, 0, 0, false, true}, {1.00004f, 9, 9, true, true},
        {1.0001f, 9, 9, true, false}, {1.004f, 9, 9, true, false},  {0.99995f, 0, 0, true, false},
        {nan, 0, 0, false, false},    {nan, 0, 0, true, false},     {1.0f, 0, 0, true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxn::requant_should_skip(c.r, c.in_off, c.out_off, c.sixteen), c.skip)
            << c.r << " offsets " << c.in_off << "/" << c.out_off << (c.sixteen ? " u16" : " u8");
}

TEST(RequantWords, ExactnessLimits) {
    // The accepted and rejected rows fit a bound on out_off << rsh. For u8, 255 << 7 = 32640 and
    // 63 << 9 = 32256 stay below 2^15, while 128 << 9 = 65536 does not. For u16, 65535 << 15 stays
    // below 2^31 and 65535 << 16 does not. The lsh 7 row is rejected even with both offsets zero.
    EXPECT_TRUE(kxn::requant_words_exact({word(0x4CCD, 7, 6), kxn::requant_offset_word(255, 0)}, false));
    EXPECT_FALSE(kxn::requant_words_exact({word(0x4000, 0, 7), 0}, false));
    EXPECT_FALSE(kxn::requant_words_exact({word(0x4000, 9, 0), kxn::requant_offset_word(128, 0)}, false));
    EXPECT_TRUE(kxn::requant_words_exact({word(0x4000, 9, 0), kxn::requant_offset_word(63, 0)}, false));
    EXPECT_TRUE(kxn::requant_words_exact({word(0x4000, 15, 0), kxn::requant_offset_word(65535, 0)}, true));
    EXPECT_FALSE(kxn::requant_words_exact({word(0x4000, 16, 0), kxn::requant_offset_word(65535, 0)}, true));
}

// The reference pins the per-code arithmetic on its documented examples.
TEST(RequantReference, KnownCodes) {
    struct Case {
        float r;
        int in_off, out_off;
        std::uint8_t x, y;
    };
    // Expected codes are r x (x - in_off) + out_off, rounded and then clamped. For r 0.3 with
    // offsets 100 and 7, code 0 gives -30 + 7 = -23 and clamps to 0; for r 2 around 128, code 200
    // gives 144 + 128 = 272 and clamps to 255.
    const Case cases[] = {
        {1.0f, 10, 30, 0, 20}, {1.0f, 10, 30, 240, 255},   {1.0f, 30, 10, 5, 0},   // saturating at both ends
        {0.5f, 0, 0, 1, 1},    {0.5f, 0, 0, 3, 2},         {0.5f, 0, 0, 255, 128}, // ties upward
        {0.3f, 0, 0, 10, 3},   {0.3f, 0, 0, 5, 2},         {0.3f, 100, 7, 100, 7},
        {0.3f, 100, 7, 0, 0},  {2.0f, 128, 128, 200, 255}, {2.0f, 128, 128, 100, 72},
    };
    for (const Case &c : cases) {
        // Mind the argument order: the output offset comes first here, while the case rows list
        // the input offset first.
        const kxn::RequantWords w{kxn::requant_scale_word(c.r), kxn::requant_offset_word(c.out_off, c.in_off)};
        std::uint8_t y = 0;
        kxn::ref::requantize_flat_u8(&y, &c.x, 1, w.scale, w.offset);
        EXPECT_EQ(y, c.y) << "r " << c.r << " offsets " << c.in_off << "->" << c.out_off << " code " << int(c.x);
        std::uint16_t x16 = c.x, y16 = 0;
        // The 16-bit flat kernels count bytes, so 2 means a single code.
        kxn::ref::requantize_flat_u16(&y16, &x16, 2, w.scale, w.offset);
        // Rows that expect 255 are left out because the 16-bit form clamps at 65535 instead: 1.0 x
        // (240 - 10) + 30 stays 260 there.
        if (c.y != 255) {
            EXPECT_EQ(y16, c.y) << "u16, r " << c.r << " code " << int(c.x);
        }
    }
    // The reference conversion rounds the same tie to even.
    const kxn::QParms in = kxn::make_qparms(0, 1.0f), out = kxn::make_qparms(0, 2.0f);
    // Code 1 at scale 1 is the real value 1.0, which at scale 2 is the tie 0.5. It goes to the
    // even 0 here, whereas the r = 0.5 row above turns the same code into 1, so the two paths are
    // not interchangeable on ties.
    EXPECT_EQ(kxn::quantize<std::uint8_t>(kxn::dequantize<std::uint8_t>(1, in), out), 0);
}

// A code equal to the input offset yields the output offset for every valid word, and the results follow
// r x (x - in_offset) + out_offset closely.
TEST(RequantReference, FollowsTheRatio) {
    std::mt19937 rng = seeded_rng();
    for (int iter = 0; iter < 2000; ++iter) {
        const bool sixteen = iter % 2 != 0;
        // The exponent stops at -8 so that rsh stays within 7, where even the largest u8 output
        // offset is still exact. The assertion on requant_words_exact below depends on that.
        const float r = std::ldexp(1.0f + std::uniform_real_distribution<float>(0, 1)(rng),
                                   std::uniform_int_distribution<int>(-8, 5)(rng));
        const int maxc = sixteen ? 65535 : 255;
        const int in_off = std::uniform_int_distribution<int>(0, maxc)(rng);
        const int out_off = std::uniform_int_distribution<int>(0, maxc)(rng);
        const kxn::RequantWords w{kxn::requant_scale_word(r), kxn::requant_offset_word(out_off, in_off)};
        ASSERT_TRUE(kxn::requant_words_exact(w, sixteen)) << r;
        const int x = std::uniform_int_distribution<int>(0, maxc)(rng);
        // The input offset is tried as a code of its own because the product is then zero and the
        // result must be exact, whatever the mantissa was rounded to.
        for (int code : {in_off, x}) {
            int y;
            if (sixteen) {
                const std::uint16_t c16 = static_cast<std::uint16_t>(code);
                std::uint16_t y16;
                kxn::ref::requantize_flat_u16(&y16, &c16, 2, w.scale, w.offset);
                y = y16;
            } else {
                const std::uint8_t c8 = static_cast<std::uint8_t>(code);
                std::uint8_t y8;
                kxn::ref::requantize_flat_u8(&y8, &c8, 1, w.scale, w.offset);
                y = y8;
            }
            // The ideal is clamped to the code range as well, otherwise saturated results would
            // count as errors.
            const double ideal = std::clamp(double(r) * (code - in_off) + out_off, 0.0, double(maxc));
            if (code == in_off)
                EXPECT_EQ(y, out_off) << "r " << r;
            else
                EXPECT_NEAR(y, ideal, 1.0 + std::fabs(code - in_off) * r * 1e-4) << "r " << r << " code " << code;
        }
    }
}

TEST(RequantReference, CroutonU16OffsetMultiplier) {
    const kxn::RequantWords w{kxn::requant_scale_word(0.5f), kxn::requant_offset_word(1000, 100)};
    std::vector<std::uint16_t> src(1024, 300), dst(1024);
    std::uint16_t *d = dst.data();
    const std::uint16_t *s = src.data();
    struct Case {
        std::int32_t k;
        std::uint16_t y;
    };
    // The multiplier scales the output offset only. Each source code gives 0.5 x (300 - 100) =
    // 100, to which k x 1000 is added: k = 3 makes 3100, k = -1 makes -900 and clamps to 0, k =
    // 100 makes 100100 and clamps to 65535.
    for (const Case &c : {Case{0, 100}, Case{1, 1100}, Case{3, 3100}, Case{-1, 0}, Case{100, 65535}}) {
        kxn::ref::requantize_crouton_u16(&d, &s, 1, w.scale, w.offset, c.k);
        EXPECT_EQ(dst[7], c.y) << "k " << c.k;
    }
    // A block count of zero must leave the destination as it was, even though the table entries
    // are valid.
    dst.assign(1024, 0xABCD);
    kxn::ref::requantize_crouton_u16(&d, &s, 0, w.scale, w.offset, 1);
    EXPECT_EQ(dst[0], 0xABCD);
}

TEST(QuantizeReference, RealToCodeEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const kxn::QParms q = kxn::make_qparms(0, 0.25f);
    // NaN maps to 0 for the unsigned types and to -1 for the signed ones, while infinities
    // saturate like any value out of range.
    EXPECT_EQ(kxn::quantize<std::uint8_t>(nan, q), 0);
    EXPECT_EQ(kxn::quantize<std::uint16_t>(nan, q), 0);
    EXPECT_EQ(kxn::quantize<std::int8_t>(nan, q), -1);
    EXPECT_EQ(kxn::quantize<std::int16_t>(nan, q), -1);
    EXPECT_EQ(kxn::quantize<std::uint8_t>(inf, q), 255);
    EXPECT_EQ(kxn::quantize<std::uint16_t>(inf, q), 65535);
    EXPECT_EQ(kxn::quantize<std::uint8_t>(-inf, q), 0);
    // With a scale of 0.25 both products are exact in binary, so these are true ties: 2.5 goes
    // down to 2 and 3.5 up to 4, the even neighbour each time.
    EXPECT_EQ(kxn::quantize<std::uint8_t>(2.5f * 0.25f, q), 2);
    EXPECT_EQ(kxn::quantize<std::uint8_t>(3.5f * 0.25f, q), 4);
}

// --- fast forms against the reference, on every target ---

KERNEL_TARGET_SUITE(RequantFast);

// Valid words over the whole ratio range, and now and then any 32 bits at all.
kxn::RequantWords random_words(std::mt19937 &rng, bool sixteen) {
    const int maxc = sixteen ? 65535 : 255;
    // About one draw in eight ignores the encoding altogether, so the fast forms have to match the
    // reference on words that no ratio would produce.
    if (rng() % 8 == 0) return {static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
    // The exponents reach past both ends of the range used in FollowsTheRatio. A ratio of 64
    // brings lsh 7, and ratios below 2^-8 bring rsh above 7.
    const float r = std::ldexp(1.0f + std::uniform_real_distribution<float>(0, 1)(rng),
                               std::uniform_int_distribution<int>(-12, 6)(rng));
    return {kxn::requant_scale_word(r), kxn::requant_offset_word(std::uniform_int_distribution<int>(0, maxc)(rng),
                                                                 std::uniform_int_distribution<int>(0, maxc)(rng))};
}

template <class T> std::vector<T> random_codes(std::mt19937 &rng, std::size_t n) {
    std::vector<T> v(n);
    for (T &x : v)
        x = static_cast<T>(rng());
    return v;
}

// Counted in elements of the buffer it pads, not bytes: 64 bytes around u8 codes, 128 around u16
// codes and 256 for the 32-bit words of the list test.
constexpr std::size_t kGuard = 64;

TEST_P(RequantFast, FlatMatchesReference) {
    std::mt19937 rng = seeded_rng();
    // Most lengths sit on or next to multiples of 64 and 128, where a vector loop hands over to
    // its tail; 4103 is 4096 + 7, a long run with a short remainder. They count codes, so the u16
    // pass covers twice as many bytes.
    const std::size_t lengths[] = {0, 1, 5, 31, 63, 64, 127, 128, 129, 255, 256, 300, 1000, 4103};
    for (int iter = 0; iter < 40; ++iter) {
        for (std::size_t n : lengths) {
            for (bool in_place : {false, true}) {
                {
                    const kxn::RequantWords w = random_words(rng, false);
                    std::vector<std::uint8_t> src = random_codes<std::uint8_t>(rng, n + kGuard);
                    // The n output codes lie between two runs of guard codes. Comparing the whole
                    // vectors later checks the results and the guards on both sides at once.
                    std::vector<std::uint8_t> want(n + 2 * kGuard, 0x5A), got = want;
                    kxn::ref::requantize_flat_u8(want.data() + kGuard, src.data(), static_cast<std::uint32_t>(n),
                                                 w.scale, w.offset);
                    // In place, source and destination are the same pointer. The reference has
                    // already run from src, which stays untouched, so the expected codes do not
                    // depend on how the fast form orders its loads and stores.
                    if (in_place) {
                        std::memcpy(got.data() + kGuard, src.data(), n);
                        kxn::requantize_flat_u8(got.data() + kGuard, got.data() + kGuard, static_cast<std::uint32_t>(n),
                                                w.scale, w.offset);
                    } else {
                        kxn::requantize_flat_u8(got.data() + kGuard, src.data(), static_cast<std::uint32_t>(n), w.scale,
                                                w.offset);
                    }
                    ASSERT_EQ(got, want) << std::hex << "u8 n " << std::dec << n << " words 0x" << std::hex << w.scale
                                         << " 0x" << w.offset << (in_place ? " in place" : "");
                }
                {
                    const kxn::RequantWords w = random_words(rng, true);
                    std::vector<std::uint16_t> src = random_codes<std::uint16_t>(rng, n + kGuard);
                    std::vector<std::uint16_t> want(n + 2 * kGuard, 0x5A5A), got = want;
                    const auto nbytes = static_cast<std::uint32_t>(2 * n);
                    kxn::ref::requantize_flat_u16(want.data() + kGuard, src.data(), nbytes, w.scale, w.offset);
                    if (in_place) {
                        std::memcpy(got.data() + kGuard, src.data(), 2 * n);
                        kxn::requantize_flat_u16(got.data() + kGuard, got.data() + kGuard, nbytes, w.scale, w.offset);
                    } else {
                        kxn::requantize_flat_u16(got.data() + kGuard, src.data(), nbytes, w.scale, w.offset);
                    }
                    ASSERT_EQ(got, want) << "u16 n " << n << " words 0x" << std::hex << w.scale << " 0x" << w.offset
                                         << (in_place ? " in place" : "");
                }
            }
        }
    }
}

// An odd byte count leaves the last byte alone: only whole codes are written.
TEST_P(RequantFast, FlatU16OddByteCount) {
    std::vector<std::uint16_t> src(8, 500), dst(8, 0xEEEE);
    const kxn::RequantWords w{kxn::requant_scale_word(1.0f), kxn::requant_offset_word(10, 0)};
    // Seven bytes hold three whole codes: dst[2] becomes 500 + 10 = 510, and dst[3], whose first
    // byte falls inside the count, must keep both of its bytes.
    kxn::requantize_flat_u16(dst.data(), src.data(), 7, w.scale, w.offset);
    EXPECT_EQ(dst[2], 510);
    EXPECT_EQ(dst[3], 0xEEEE);
}

// Block tables in any order, in place or not, every byte of every block converted.
TEST_P(RequantFast, CroutonMatchesReference) {
    std::mt19937 rng = seeded_rng();
    for (int iter = 0; iter < 60; ++iter) {
        const std::uint32_t nblocks = 1 + rng() % 5;
        const bool in_place = iter % 2 != 0;
        std::vector<std::uint8_t> src = random_codes<std::uint8_t>(rng, nblocks * kxn::kRequantBlockBytes);
        // There is room for six blocks and at most five are used, so a guard block always follows
        // the converted ones.
        alignas(128) static std::uint8_t want[6 * 2048], got[6 * 2048];
        std::vector<unsigned> order(nblocks);
        for (unsigned b = 0; b < nblocks; ++b)
            order[b] = b;
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<const std::uint8_t *> s8(nblocks);
        std::vector<std::uint8_t *> w8(nblocks), g8(nblocks);
        for (unsigned b = 0; b < nblocks; ++b) {
            // Source and fast output are scattered by the same permutation, while the reference
            // writes its blocks in table order. With order {2, 0, 1}, entry 0 reads source block 2
            // and writes block 2 of got but block 0 of want, so results have to be compared
            // through the tables and not as whole buffers.
            s8[b] = src.data() + order[b] * kxn::kRequantBlockBytes;
            w8[b] = want + b * kxn::kRequantBlockBytes;
            g8[b] = got + order[b] * kxn::kRequantBlockBytes;
        }
        std::memset(want, 0x77, sizeof want);
        std::memset(got, 0x77, sizeof got);
        if (in_place) {
            std::memcpy(got, src.data(), src.size());
            // Valid because got now holds the source codes at the same permuted offsets, so each
            // entry reads and writes one block.
            for (unsigned b = 0; b < nblocks; ++b)
                s8[b] = g8[b];
        }
        const kxn::RequantWords w = random_words(rng, false);
        kxn::ref::requantize_crouton_u8(w8.data(), s8.data(), nblocks, w.scale, w.offset);
        kxn::requantize_crouton_u8(g8.data(), s8.data(), nblocks, w.scale, w.offset);
        for (unsigned b = 0; b < nblocks; ++b)
            ASSERT_EQ(std::memcmp(w8[b], g8[b], kxn::kRequantBlockBytes), 0)
                << "u8 block " << b << " words 0x" << std::hex << w.scale << " 0x" << w.offset;
        EXPECT_EQ(got[nblocks * kxn::kRequantBlockBytes], 0x77);

        // The same bytes as halfwords.
        if (in_place) std::memcpy(got, src.data(), src.size());
        const kxn::RequantWords w16 = random_words(rng, true);
        const std::int32_t k = std::uniform_int_distribution<int>(-3, 3)(rng);
        std::vector<const std::uint16_t *> s16(nblocks);
        std::vector<std::uint16_t *> w16p(nblocks), g16(nblocks);
        for (unsigned b = 0; b < nblocks; ++b) {
            s16[b] = reinterpret_cast<const std::uint16_t *>(
                in_place ? g8[b] : src.data() + order[b] * kxn::kRequantBlockBytes);
            w16p[b] = reinterpret_cast<std::uint16_t *>(w8[b]);
            g16[b] = reinterpret_cast<std::uint16_t *>(g8[b]);
        }
        if (in_place) {
            // The reference reads the original codes from its own copy.
            std::vector<std::uint8_t> copy(got, got + src.size());
            std::vector<const std::uint16_t *> c16(nblocks);
            for (unsigned b = 0; b < nblocks; ++b)
                c16[b] = reinterpret_cast<const std::uint16_t *>(copy.data() + order[b] * kxn::kRequantBlockBytes);
            kxn::ref::requantize_crouton_u16(w16p.data(), c16.data(), nblocks, w16.scale, w16.offset, k);
        } else {
            kxn::ref::requantize_crouton_u16(w16p.data(), s16.data(), nblocks, w16.scale, w16.offset, k);
        }
        kxn::requantize_crouton_u16(g16.data(), s16.data(), nblocks, w16.scale, w16.offset, k);
        for (unsigned b = 0; b < nblocks; ++b)
            ASSERT_EQ(std::memcmp(w16p[b], g16[b], kxn::kRequantBlockBytes), 0)
                << "u16 block " << b << " k " << k << " words 0x" << std::hex << w16.scale << " 0x" << w16.offset;
    }
}

// Every code through every valid rsh and lsh, u8: the whole input range in one buffer.
TEST_P(RequantFast, EveryCodeEveryShift) {
    std::vector<std::uint8_t> src(256);
    for (int i = 0; i < 256; ++i)
        src[i] = static_cast<std::uint8_t>(i);
    for (unsigned lsh = 0; lsh <= 7; ++lsh)
        for (unsigned rsh = 0; rsh <= 20; ++rsh)
            for (unsigned mant : {0x4000u, 0x5555u, 0x7FFFu}) {
                // With input offset 200 the 256 codes give differences from -200 to 55, so the
                // shifts and the rounding are exercised on both signs. The three mantissas include
                // the smallest and largest normalized values.
                const std::uint32_t sw = word(mant, rsh, lsh), ow = kxn::requant_offset_word(77, 200);
                std::vector<std::uint8_t> want(256), got(256);
                kxn::ref::requantize_flat_u8(want.data(), src.data(), 256, sw, ow);
                kxn::requantize_flat_u8(got.data(), src.data(), 256, sw, ow);
                ASSERT_EQ(got, want) << "lsh " << lsh << " rsh " << rsh << " mant " << mant;
            }
}

// --- every kernel of the family's list against its reference ---

// One call of any kernel of the list: the flat kernels take a byte count (the 16-bit one converts its whole
// codes), the crouton ones a table of whole blocks; both get the same words and the 16-bit crouton kernel
// its offset multiplier.
struct RequantCall {
    std::uint32_t nbytes;
    const void *src;
    kxn::RequantWords w;
    std::int32_t k;
};
using u32 = std::uint32_t;
// The type of the kernel pointer selects among the three overloads and also fixes T: plain
// pointers mean a flat kernel, pointer tables a block kernel, and a sixth parameter the one that
// takes the multiplier.
template <class T> void invoke(void (*f)(T *, const T *, u32, u32, u32), void *dst, const RequantCall &c) {
    f(static_cast<T *>(dst), static_cast<const T *>(c.src), c.nbytes, c.w.scale, c.w.offset);
}
// Three blocks of size B give entries at 2B, B and 0. A trailing part of a block is dropped by the
// division, so callers pass whole blocks.
template <class T> std::vector<T *> blocks_of(void *base, u32 nbytes) {
    std::vector<T *> t(nbytes / kxn::kRequantBlockBytes);
    // The blocks in reverse order: a table, not one run of memory.
    for (std::size_t b = 0; b < t.size(); ++b)
        t[b] = reinterpret_cast<T *>(static_cast<unsigned char *>(base) + (t.size() - 1 - b) * kxn::kRequantBlockBytes);
    return t;
}
template <class T>
void invoke(void (*f)(T *const *, const T *const *, u32, u32, u32), void *dst, const RequantCall &c) {
    const std::vector<T *> d = blocks_of<T>(dst, c.nbytes);
    // The cast only lets blocks_of build the table; the kernel receives const pointers again
    // through cs. Source and destination are reversed alike, so each block keeps its offset.
    const std::vector<T *> s = blocks_of<T>(const_cast<void *>(c.src), c.nbytes);
    std::vector<const T *> cs(s.begin(), s.end());
    f(d.data(), cs.data(), static_cast<u32>(d.size()), c.w.scale, c.w.offset);
}
template <class T>
void invoke(void (*f)(T *const *, const T *const *, u32, u32, u32, std::int32_t), void *dst, const RequantCall &c) {
    const std::vector<T *> d = blocks_of<T>(dst, c.nbytes);
    const std::vector<T *> s = blocks_of<T>(const_cast<void *>(c.src), c.nbytes);
    std::vector<const T *> cs(s.begin(), s.end());
    f(d.data(), cs.data(), static_cast<u32>(d.size()), c.w.scale, c.w.offset, c.k);
}
// Turns a kernel known at compile time into a function of one common signature, which lets kernels
// with different element types and parameters share a table.
template <auto F> void erased(void *dst, const RequantCall &c) {
    invoke(F, dst, c);
}

// One kernel and its reference behind the common signature. The element size sets the byte count
// and the offset range; blocks tells whether counts mean whole blocks or single codes.
struct ListedRequant {
    const char *name;
    std::size_t element;
    bool blocks;
    void (*fast)(void *, const RequantCall &);
    void (*ref)(void *, const RequantCall &);
};
const ListedRequant kRequants[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, sizeof(KXN_KERNEL_OUT types), std::string_view(#name).find("crouton") != std::string_view::npos,           \
     &erased<&kxn::name>, &erased<&kxn::ref::name>},
#include "common/requant_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(RequantList);

// Flat counts that end inside a vector, on its edge and past it, in bytes, and one to five whole blocks;
// random codes, words and multipliers. What a kernel may not write keeps its guard pattern in both forms.
TEST_P(RequantList, EveryKernelMatchesItsReference) {
    std::mt19937 rng = seeded_rng();
    for (const ListedRequant &k : kRequants) {
        std::vector<u32> counts;
        if (k.blocks)
            counts = {1, 2, 3, 4, 5};
        else
            counts = {0, 1, 2, 3, 31, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1000, 4103};
        for (int iter = 0; iter < 4; ++iter)
            for (u32 count : counts) {
                // Odd iterations add one byte to flat counts. For u16, count 3 becomes 7 bytes and
                // still means three codes; for u8 it is simply a fourth code. Block counts stay
                // whole.
                const u32 nbytes = k.blocks ? count * kxn::kRequantBlockBytes : count * u32(k.element) + (iter & 1);
                // Bytes are rounded up to 32-bit words before the guard is added: 7 bytes need 2
                // words, 66 with the guard.
                std::vector<std::uint32_t> src((nbytes + 3) / 4 + kGuard);
                for (std::uint32_t &x : src)
                    x = static_cast<std::uint32_t>(rng());
                // The multiplier is drawn for each call, but only the overload with six parameters
                // passes it on.
                const RequantCall c{nbytes, src.data(), random_words(rng, k.element == 2),
                                    std::uniform_int_distribution<int>(-3, 3)(rng)};
                ASSERT_TRUE(forms_agree(k.fast, k.ref, c, src.size() + kGuard))
                    << k.name << " bytes " << nbytes << " words 0x" << std::hex << c.w.scale << " 0x" << c.w.offset
                    << std::dec << " k " << c.k;
            }
    }
}

} // namespace
