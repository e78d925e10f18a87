// The 6-bit block-float weight stream: the quantizer's bytes against an encoder written here from the
// format's description, the dequantizer against a decoder of the same description, the sizes of full and
// partial chunks, the known values of the rules, round trips of representable weights, and short streams.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kxn/float16.h"
#include "kxn/op.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

// --- the format, from its description ---

// Chunk element of block b, row r (0..15), pair member t.
std::size_t member(unsigned b, unsigned r, unsigned t) {
    // A chunk is four groups of 1024 elements, each holding 32 blocks side by side over 16 rows of
    // 64, so a block's 32 members lie in pairs 64 elements apart. Block 33, row 2, member 1 is
    // 1024 + 128 + 2 + 1 = 1155.
    return 1024 * (b / 32) + 64 * r + 2 * (b % 32) + t;
}

int exponent_of(std::uint16_t h) {
    // Infinities and NaNs rank above the largest finite exponent, 15, so one of them decides its
    // whole block's scale.
    if ((h & 0x7C00) == 0x7C00) return 128;
    const float a = std::fabs(static_cast<float>(Float16::from_bits(h)));
    // Zero has no logarithm; it takes the exponent of the smallest subnormal, 2^-24, and so never
    // raises a block's maximum.
    if (a == 0.0f) return -24;
    return static_cast<int>(std::floor(std::log2(a)));
}

// The E2M3 code nearest to y (ties to even mantissa), saturating at 7.5, sign from the sign bit.
std::uint8_t encode_element(float y, bool neg) {
    const float a = std::fabs(y);
    unsigned best = 0;
    float best_err = std::numeric_limits<float>::infinity();
    // The negated test also catches NaN. The search below would leave NaN at code 0 and, since
    // each error would be infinite and tie, infinity at code 30 instead of 31.
    if (!(a < 7.75f)) {
        best = 0x1F;
    } else {
        for (unsigned c = 0; c < 32; ++c) {
            const unsigned e = c >> 3, m = c & 7;
            // Exponent field 0 has no implicit one: codes 0..7 step by 1/8 from 0, and codes
            // 24..31 by 1/2 from 4.0. Code 26 is 1.25 x 4 = 5.0.
            const float v = e == 0 ? m / 8.0f : (1.0f + m / 8.0f) * std::ldexp(1.0f, int(e) - 1);
            const float err = std::fabs(v - a);
            // Candidates come in increasing value; on a tie keep the one with the even mantissa.
            if (err < best_err || (err == best_err && (c & 1) == 0)) best = c, best_err = err;
        }
    }
    // The sign comes as its own argument because comparing y with zero would lose it for a
    // negative zero or a NaN.
    return static_cast<std::uint8_t>((neg ? 0x20 : 0) | best);
}

float decode_element(std::uint8_t c) {
    const unsigned e = (c >> 3) & 3, m = c & 7;
    const float v = e == 0 ? m / 8.0f : (1.0f + m / 8.0f) * std::ldexp(1.0f, int(e) - 1);
    return (c & 0x20) ? -v : v;
}

// The stream of elements in storage order. A last chunk's blocks take the elements it has; codes past its
// last element are 0.
std::vector<std::uint8_t> encode(const std::vector<std::uint16_t> &x) {
    std::vector<std::uint8_t> s;
    for (std::size_t c0 = 0; c0 < x.size(); c0 += 4096) {
        const std::size_t m = std::min<std::size_t>(4096, x.size() - c0);
        std::uint8_t E[128];
        for (unsigned b = 0; b < 128; ++b) {
            // A block lying wholly past the end of a partial chunk keeps this start value and gets
            // the same exponent byte as a block of zeros.
            int mx = -24;
            for (unsigned r = 0; r < 16; ++r)
                for (unsigned t = 0; t < 2; ++t)
                    if (member(b, r, t) < m) mx = std::max(mx, exponent_of(x[c0 + member(b, r, t)]));
            // The byte is the scale's exponent with bias 127, and the scale is 2^(mx - 2), which
            // puts the largest magnitude in [4, 8). For 1.0, mx is 0, the byte 125 and the scale
            // 1/4, so 1.0 becomes 4.0. The floor of -22 keeps the scale at 2^-24 or more.
            E[b] = static_cast<std::uint8_t>(std::max(mx, -22) + 125);
        }
        // All 128 exponent bytes are written even when the chunk is partial; only the code units
        // after them shrink.
        s.insert(s.end(), E, E + 128);
        const std::size_t units = (m + 511) / 512;
        std::vector<std::uint8_t> code(units * 512, 0);
        for (unsigned b = 0; b < 128; ++b)
            for (unsigned r = 0; r < 16; ++r)
                for (unsigned t = 0; t < 2; ++t) {
                    const std::size_t p = member(b, r, t);
                    if (p >= m) continue;
                    const std::uint16_t h = x[c0 + p];
                    // In a block with exponent byte 253 this factor is 2^-126, which takes finite
                    // members to code 0 while infinities and NaNs stay as they are.
                    const float y = static_cast<float>(Float16::from_bits(h)) * std::ldexp(1.0f, 127 - E[b]);
                    code[p] = encode_element(y, (h & 0x8000) != 0);
                }
        for (std::size_t u = 0; u < units; ++u) {
            // The four lanes are runs of 128 consecutive elements, so the codes sharing three
            // bytes are 128 elements apart.
            const std::uint8_t *A = &code[512 * u], *B = A + 128, *C = A + 256, *D = A + 384;
            std::uint8_t bytes[384];
            for (unsigned i = 0; i < 128; ++i) {
                // Four 6-bit codes fill three bytes: codes 24, 45, 18, 7 give 97, 178, 71. The
                // second and third codes are split across bytes, and decode() has to join them in
                // the same way.
                bytes[i] = static_cast<std::uint8_t>(A[i] << 2 | (B[i] & 3));
                bytes[128 + i] = static_cast<std::uint8_t>((B[i] >> 2) << 4 | (C[i] & 15));
                bytes[256 + i] = static_cast<std::uint8_t>((C[i] >> 4) << 6 | D[i]);
            }
            s.insert(s.end(), bytes, bytes + 384);
        }
    }
    return s;
}

// n fp16 elements from a stream.
std::vector<std::uint16_t> decode(const std::vector<std::uint8_t> &s, std::size_t n) {
    std::vector<std::uint16_t> x(n);
    std::size_t at = 0;
    for (std::size_t c0 = 0; c0 < n; c0 += 4096) {
        const std::size_t m = std::min<std::size_t>(4096, n - c0);
        const std::uint8_t *E = &s[at];
        at += 128;
        // The loop runs once for each started unit of 512, matching the encoder's rounding up, so
        // the position ends on the next chunk's exponent bytes.
        for (std::size_t u = 0; u * 512 < m; ++u, at += 384)
            for (unsigned i = 0; i < 128; ++i) {
                const std::uint8_t b0 = s[at + i], b1 = s[at + 128 + i], b2 = s[at + 256 + i];
                const std::uint8_t codes[4] = {
                    static_cast<std::uint8_t>(b0 >> 2), static_cast<std::uint8_t>((b0 & 3) | (b1 >> 4) << 2),
                    static_cast<std::uint8_t>((b1 & 15) | (b2 >> 6) << 4), static_cast<std::uint8_t>(b2 & 63)};
                for (unsigned lane = 0; lane < 4; ++lane) {
                    const std::size_t p = 512 * u + 128 * lane + i;
                    // Codes that pad the last unit have no element in the output.
                    if (p >= m) continue;
                    // This inverts member() as far as the block: 1155 gives 32 + 3 / 2 = 33. The
                    // row does not matter for the scale.
                    const unsigned b = static_cast<unsigned>((p / 1024) * 32 + (p % 64) / 2);
                    x[c0 + p] = Float16(decode_element(codes[lane]) * std::ldexp(1.0f, E[b] - 127)).bits;
                }
            }
    }
    return x;
}

// --- tensors in storage order ---

using Dims = std::vector<std::uint32_t>;

// The packed fp16 weight tensor whose storage holds v in order (v.size() elements over dims).
fx::TensorArg weights(const std::string &code, const Dims &dims, const std::vector<std::uint16_t> &v) {
    fx::TensorArg t(code, dims);
    std::vector<std::uint16_t> logical(v.size());
    const unsigned D[4] = {dims[0], dims[1], dims[2], dims[3]};
    std::size_t e = 0;
    for (std::uint32_t a = 0; a < dims[0]; ++a)
        for (std::uint32_t b = 0; b < dims[1]; ++b)
            for (std::uint32_t c = 0; c < dims[2]; ++c)
                for (std::uint32_t d = 0; d < dims[3]; ++d, ++e) {
                    const std::uint32_t i[4] = {a, b, c, d};
                    // The tensor takes its data in logical order, so each logical element fetches
                    // the value meant for its own storage place; the byte offset is halved to
                    // index fp16 values. The dims must multiply to v.size().
                    logical[e] = v[t.facts().weight_byte(D, i) / 2];
                }
    return t.data(logical);
}

fx::TensorArg stream(const std::vector<std::uint8_t> &s) {
    return fx::TensorArg("fB", {1, 1, 1, static_cast<std::uint32_t>(s.size())}).data(s);
}

std::vector<std::uint16_t> random_weights(std::size_t n, support::Rng &rng) {
    std::vector<std::uint16_t> v(n);
    for (auto &x : v) {
        x = static_cast<std::uint16_t>(rng());
        // Clearing the top exponent bit turns exponent 31 into 15, so 0xFE00 becomes 0xBE00, which
        // is -1.5.
        if ((x & 0x7C00) == 0x7C00) x &= 0xBFFF; // finite
    }
    return v;
}

Dims dims_for(std::size_t n) {
    // n must be even, or the two rows would hold one element fewer than the data.
    return {1, 1, 2, static_cast<std::uint32_t>(n / 2)};
}

TEST(Mxfp6Format, StreamSizes) {
    struct Case {
        std::size_t n, bytes;
    };
    // A full chunk takes 128 + 8 x 384 = 3200 bytes. The 1024 elements left of 5120 add 128 + 2 x
    // 384 = 896, and 64 elements still take a whole unit: 128 + 384 = 512.
    for (const Case c : {Case{4096, 3200}, Case{5120, 4096}, Case{64, 512}, Case{8192 + 64, 6400 + 128 + 384},
                         Case{4096 + 1536, 3200 + 128 + 3 * 384}}) {
        SCOPED_TRACE(c.n);
        support::Rng rng(0x6F6, static_cast<std::uint32_t>(c.n));
        const std::vector<std::uint16_t> v = random_weights(c.n, rng);
        const std::vector<std::uint8_t> s = encode(v);
        ASSERT_EQ(s.size(), c.bytes);
        EXPECT_TRUE(fx::OpTester("mxfp6_quant@fB.xpe").param(weights("xpe", dims_for(c.n), v)).output(stream(s)).run());
        // Random weights lose precision in six bits, so the expected output is the decoded stream
        // and not v.
        EXPECT_TRUE(fx::OpTester("mxfp6_dequant@Xpe.fB")
                        .param(stream(s))
                        .output(weights("Xpe", dims_for(c.n), decode(s, c.n)))
                        .run());
    }
}

TEST(Mxfp6Format, KnownValues) {
    const std::uint16_t one = Float16(1.0f).bits;
    std::vector<std::uint16_t> v(4096, 0);
    // Block 0: largest magnitude 1.0, and 0.53125 / 0.59375 (scaled 4.25 / 4.75: ties to even).
    v[member(0, 0, 0)] = one;
    v[member(0, 0, 1)] = Float16(0.53125f).bits;
    v[member(0, 1, 0)] = Float16(0.59375f).bits;
    // Block 1 holds zeros and a negative zero; block 2 only tiny values (a subnormal scale).
    v[member(1, 3, 1)] = 0x8000;
    v[member(2, 0, 0)] = Float16(std::ldexp(1.0f, -16)).bits;
    v[member(2, 5, 1)] = Float16(-std::ldexp(1.5f, -17)).bits;
    const std::vector<std::uint8_t> s = encode(v);
    EXPECT_EQ(s[0], 125);
    // A block of zeros sits at the floor: -22 + 125.
    EXPECT_EQ(s[1], 103);
    EXPECT_EQ(s[2], 109);                         // -16 + 125
    EXPECT_EQ(s[128 + member(0, 0, 0)] >> 2, 24); // 4.0: exponent 3, mantissa 0
    const std::vector<std::uint16_t> back = decode(s, 4096);
    EXPECT_EQ(back[member(0, 0, 0)], one);
    // Scaled by 4, 0.53125 is 2.125, halfway between 2.0 and 2.25; the even mantissa gives 2.0,
    // which is 0.5 again. Likewise 0.59375 becomes 2.375 and goes up to 2.5, or 0.625.
    EXPECT_EQ(back[member(0, 0, 1)], Float16(0.5f).bits);
    EXPECT_EQ(back[member(0, 1, 0)], Float16(0.625f).bits);
    EXPECT_EQ(back[member(1, 3, 1)], 0x8000);
    EXPECT_EQ(back[member(2, 0, 0)], v[member(2, 0, 0)]);
    // With the scale 2^-18 this weight is exactly -3.0, so it loses nothing.
    EXPECT_EQ(back[member(2, 5, 1)], v[member(2, 5, 1)]);
    EXPECT_TRUE(fx::OpTester("mxfp6_quant").param(weights("xpe", dims_for(4096), v)).output(stream(s)).run());
    EXPECT_TRUE(fx::OpTester("mxfp6_dequant").param(stream(s)).output(weights("Xpe", dims_for(4096), back)).run());
}

// Weights that are scale x code exactly come back unchanged through both operators.
TEST(Mxfp6Format, RepresentableWeightsRoundTrip) {
    support::Rng rng(0x7217);
    // A full chunk, then one complete group of 32 blocks and two rows of the next group, so the
    // last blocks have only four members each.
    const std::size_t n = 4096 + 1024 + 128;
    std::vector<std::uint16_t> v(n);
    // Indices reach 128 + 63 = 191, within the 200 entries.
    std::vector<int> block_e(200);
    for (auto &e : block_e)
        e = static_cast<int>(rng() % 38) - 22; // largest magnitude 2^e x [4, 8) after scaling
    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t c = p / 4096, q = p % 4096;
        const unsigned b = static_cast<unsigned>((q / 1024) * 32 + (q % 64) / 2);
        const int e = block_e[c * 128 + b];
        // Each block holds its top binade somewhere: its first member is 4.0..7.5 times the scale.
        const std::uint8_t code =
            q == member(b, 0, 0) ? static_cast<std::uint8_t>(24 + rng() % 8) : static_cast<std::uint8_t>(rng() % 64);
        // The scale 2^(e - 2) is the one the encoder derives from a largest exponent of e: with e
        // = 0, code 24 gives 4.0 / 4 = 1.0.
        v[p] = Float16(decode_element(code) * std::ldexp(1.0f, e - 2)).bits;
    }
    std::vector<std::uint8_t> s = encode(v);
    // The local encoder and decoder must agree on the round trip first, since the operators are
    // then compared with s and v.
    ASSERT_EQ(decode(s, n), v);
    EXPECT_TRUE(fx::OpTester("mxfp6_quant").param(weights("xpe", dims_for(n), v)).output(stream(s)).run());
    EXPECT_TRUE(fx::OpTester("mxfp6_dequant").param(stream(s)).output(weights("Xpe", dims_for(n), v)).run());
}

TEST(Mxfp6Format, NonFiniteBlocksSaturateAndComeBackInfinite) {
    std::vector<std::uint16_t> v(4096, Float16(0.25f).bits);
    v[member(5, 2, 0)] = 0x7C00;
    v[member(5, 3, 1)] = 0xFE00;
    const std::vector<std::uint8_t> s = encode(v);
    EXPECT_EQ(s[5], 253);
    std::vector<std::uint16_t> back(4096);
    for (std::size_t p = 0; p < 4096; ++p)
        back[p] = Float16(0.25f).bits;
    // The finite 0.25 members of block 5 share its huge scale and come back as zeros.
    for (unsigned r = 0; r < 16; ++r)
        for (unsigned t = 0; t < 2; ++t)
            back[member(5, r, t)] = 0;
    // The saturated code 7.5 times 2^126 is far beyond the fp16 range and becomes infinity; the
    // NaN had its sign bit set, so it returns as negative infinity.
    back[member(5, 2, 0)] = 0x7C00;
    back[member(5, 3, 1)] = 0xFC00;
    EXPECT_TRUE(fx::OpTester("mxfp6_quant").param(weights("xpe", dims_for(4096), v)).output(stream(s)).run());
    fx::OpTester t("mxfp6_dequant");
    t.param(stream(s)).output(weights("Xpe", dims_for(4096), back));
    t.check_graph([](Graph &, const Op &op) {
        return op.get_op_flags() == 6 ? ::testing::AssertionSuccess()
                                      : ::testing::AssertionFailure() << "flags " << op.get_op_flags();
    });
    EXPECT_TRUE(t.run());
}

TEST(Mxfp6Format, ShortStreamsAreRefused) {
    const std::vector<std::uint16_t> v(5120, 0);
    const std::vector<std::uint8_t> s = encode(v);
    // 5120 elements need exactly 4096 bytes, so one byte less is the smallest shortfall; the
    // quantizer below meets the same limit with an output of 4095.
    const std::vector<std::uint8_t> short_s(s.begin(), s.end() - 1);
    EXPECT_TRUE(fx::OpTester("mxfp6_dequant")
                    .param(stream(short_s))
                    .output(fx::TensorArg("Xpe", dims_for(5120)))
                    .expect_status(7)
                    .run());
    EXPECT_TRUE(fx::OpTester("mxfp6_quant")
                    .param(weights("xpe", dims_for(5120), v))
                    .output(fx::TensorArg("fB", {1, 1, 1, 4095}))
                    .expect_status(7)
                    .run());
}

} // namespace
