// The quantized multiply against its exact meaning: out = zo + (sa sb / so) (a - za) (b - zb), rounded to
// nearest and saturated to the output's codes, with offsets anywhere in the code range and the scales drawn
// over orders of magnitude. Every form is run through its registration: the flat kernels and their broadcast
// repeats, the crouton block kernels (same grid, depth-only, one channel per position, one value), the tile
// loop over any mix of layouts, and the signed 16-bit reference.
//
// Bounds, per width, from the documented fixed-point steps:
//   8-bit   the ratio as M / 2^(15 + s): the Q15 product rounds to half a unit of 2^s (either rounding form),
//           the final rounding shift to half a code;
//   16-bit  M / 2^34: the rounding fractional multiply to half a unit of 2^3 plus the truncated low partial
//           product (2^-15 of that unit), the final shift of 3 to half a code;
//   signed  M / 2^31: the tile loop's rounding fractional multiply to half a code (plus the same truncation);
//           the reference floors, so it lies up to one code below the exact value, never above.
// Beside these, the multiplier's own rounding: |(a - za)(b - zb)| times the distance of M's value from the
// scales' ratio, computed per case.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/dims.h"
#include "support/ewise_param_writer.h"
#include "support/mismatch_report.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::Dims;
using fx::op::EwiseQuant;

enum class Codes { u8, u16, i16 };

struct Draw {
    Codes codes = Codes::u8;
    EwiseQuant a, b, out;
    double gain = 1.0;    // the real-valued ratio sa sb / so
    double m_value = 1.0; // the ratio the multiplier stands for
    std::int32_t shift = 0;
    fx::op::EwiseParams params;
    Dims da, db, dout;
    std::vector<std::int32_t> ca, cb;
};

double code_max(Codes c) {
    return c == Codes::u8 ? 255.0 : c == Codes::u16 ? 65535.0 : 32767.0;
}
double code_min(Codes c) {
    return c == Codes::i16 ? -32768.0 : 0.0;
}

double product(const Draw &d, std::int32_t a, std::int32_t b) {
    return double(a - d.a.offset) * double(b - d.b.offset);
}

double exact_code(const Draw &d, std::int32_t a, std::int32_t b) {
    const double v = d.out.offset + d.gain * product(d, a, b);
    return std::fmin(std::fmax(v, code_min(d.codes)), code_max(d.codes));
}

// Whether the code found for the codes a and b is acceptable.
using Check = std::function<bool(const Draw &, std::int32_t a, std::int32_t b, double found)>;

fx::TensorArg tensor(const std::string &code, const Dims &dims, const EwiseQuant &q,
                     const std::vector<std::int32_t> &codes) {
    fx::TensorArg t(code, dims);
    t.quant(q.scale, q.offset);
    switch (t.facts().dtype) {
    case DType::QUInt16:
        return t.data(std::vector<std::uint16_t>(codes.begin(), codes.end()));
    case DType::QInt16:
        return t.data(std::vector<std::int16_t>(codes.begin(), codes.end()));
    default:
        return t.data(std::vector<std::uint8_t>(codes.begin(), codes.end()));
    }
}

std::string describe(const Draw &d) {
    std::ostringstream s;
    s << "a " << d.a.scale << "/" << d.a.offset << " b " << d.b.scale << "/" << d.b.offset << " out " << d.out.scale
      << "/" << d.out.offset << " (gain " << d.gain << ", multiplier " << d.m_value << ", shift " << d.shift << ")";
    return s.str();
}

// pads: the valid region's start in each crouton operand whose dims are the output's.
::testing::AssertionResult run(const Draw &d, const std::string &signature, const Check &ok, const Dims &pads = {}) {
    const auto codes = *fx::signature_codes(signature);
    fx::TensorArg a = tensor(codes[1], d.da, d.a, d.ca), b = tensor(codes[2], d.db, d.b, d.cb);
    fx::TensorArg out(codes[0], d.dout);
    out.quant(d.out.scale, d.out.offset);
    for (fx::TensorArg *t : {&a, &b, &out})
        if (!pads.empty() && t->facts().blocked() && t->dims() == d.dout) t->pad_before(pads);
    fx::OpTester t(signature);
    t.param(a).param(b).param(d.params.tensor()).output(out);
    t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *o = op.get_input_output(0, false);
        if (o == nullptr) return ::testing::AssertionFailure() << "no output";
        support::MismatchReport report;
        std::uint32_t total = 0;
        fx::for_each_coord(d.dout, [&](std::size_t, const fx::Coord &c) {
            ++total;
            const std::int32_t x = d.ca[fx::broadcast_index(d.da, c)], y = d.cb[fx::broadcast_index(d.db, c)];
            const long at[4] = {long(c[0]), long(c[1]), long(c[2]), long(c[3])};
            const void *p = o->element_addr(4, at, nullptr);
            const double found = d.codes == Codes::u8    ? *static_cast<const std::uint8_t *>(p)
                                 : d.codes == Codes::u16 ? *static_cast<const std::uint16_t *>(p)
                                                         : *static_cast<const std::int16_t *>(p);
            if (ok(d, x, y, found)) return;
            report.miss([&](std::ostream &s) {
                s << "(" << c[0] << "," << c[1] << "," << c[2] << "," << c[3] << "): a " << x << " b " << y << " gives "
                  << found << ", exact " << exact_code(d, x, y);
            });
        });
        return report.result(total, "off");
    });
    ::testing::AssertionResult r = t.run();
    if (!r) return ::testing::AssertionFailure() << signature << " " << describe(d) << ": " << r.message();
    return r;
}

// The 8-bit flat multiply with M and s drawn directly (the ratio is M's value exactly), 256 codes.
constexpr std::uint32_t kElements = 256;
const Dims kDims = {1, 1, 8, 32};

Draw flat_u8(std::int32_t za, std::int32_t zb, std::int32_t zo, std::int32_t m, std::int32_t shift,
             std::vector<std::int32_t> a, std::vector<std::int32_t> b) {
    Draw d;
    d.a = {1.0f, za};
    d.b = {1.0f, zb};
    d.shift = shift;
    d.gain = d.m_value = m / std::ldexp(1.0, 15 + shift);
    d.out = {static_cast<float>(1.0 / d.gain), zo};
    d.params = fx::op::mul_u8_params({m, zo << shift, static_cast<std::uint8_t>(za), static_cast<std::uint8_t>(zb),
                                      static_cast<std::uint32_t>(shift)});
    d.da = d.db = d.dout = kDims;
    d.ca = std::move(a);
    d.cb = std::move(b);
    return d;
}

// The products that the 16-bit lane (8-bit codes) or the 32-bit lane (16-bit codes) holds; beyond, the
// operator's arithmetic wraps. The project keeps that wrap (the fields' producer keeps the products in
// range): such elements are left out of the exact comparison and the wraps are shown below.
bool product_fits(const Draw &d, std::int32_t a, std::int32_t b) {
    const double p = std::fabs(product(d, a, b));
    return d.codes == Codes::u8 ? p <= 32767.0 : d.codes == Codes::u16 ? p < 2147483648.0 : true;
}

bool within_bound(const Draw &d, std::int32_t a, std::int32_t b, double found, bool floors) {
    if (!product_fits(d, a, b)) return true;
    const double p = std::fabs(product(d, a, b));
    const double multiplier = p * std::fabs(d.gain - d.m_value) + 1e-9;
    double below = 0.5, above = 0.5;
    if (d.codes == Codes::u8) {
        below = above = 0.5 + 0.5 / std::ldexp(1.0, d.shift);
    } else if (d.codes == Codes::u16) {
        below = above = 0.5 + (0.5 + 0x1p-15) / 8.0;
    } else if (floors) {
        below = 1.0;
        above = 0.0;
    } else {
        below = above = 0.5 + 0x1p-15;
    }
    const double e = found - exact_code(d, a, b);
    return e >= -below - multiplier && e <= above + multiplier;
}

TEST(QMulExact, RandomQuantizationAgainstTheExactMeaning) {
    support::Rng rng(0x3E1, support::Rng::test_name_salt());
    for (int k = 0; k < 200; ++k) {
        const std::int32_t za = rng.uniform<std::int32_t>(0, 255), zb = rng.uniform<std::int32_t>(0, 255);
        const std::int32_t zo = rng.uniform<std::int32_t>(0, 255), shift = rng.uniform<std::int32_t>(0, 7);
        const std::int32_t m = rng.uniform<std::int32_t>(16384, 32767);
        std::vector<std::int32_t> a, b;
        for (std::uint32_t i = 0; i < kElements; ++i) {
            a.push_back(rng.uniform<std::int32_t>(0, 255));
            b.push_back(rng.uniform<std::int32_t>(0, 255));
        }
        const Draw d = flat_u8(za, zb, zo, m, shift, a, b);
        EXPECT_TRUE(run(d, "mul_op_flat@fB*3.fi",
                        [](const Draw &dr, std::int32_t x, std::int32_t y, double found) {
                            return within_bound(dr, x, y, found, false);
                        }))
            << "draw " << k << " (seed " << rng.seed() << ")";
    }
}

// 255 x 255 with zero offsets: the exact value saturates at 255; the 16-bit product 65025 wraps to -511
// and the operator answers 0, in the flat and crouton kernels and in the tile loop alike. The project keeps
// the wrap.
TEST(QMulExact, AProductBeyondSixteenBitsWraps) {
    const Draw d = flat_u8(0, 0, 0, 16384, 0, std::vector<std::int32_t>(kElements, 255),
                           std::vector<std::int32_t>(kElements, 255));
    ASSERT_EQ(exact_code(d, 255, 255), 255.0);
    for (const char *sig : {"mul_op_flat@fB*3.fi", "mul_op_crt@cB*3.fi", "mul_op@cB*3.fi"})
        EXPECT_TRUE(run(d, sig, [](const Draw &, std::int32_t, std::int32_t, double found) { return found == 0.0; }))
            << sig;
}

// --- every form, from random scales ---

// Codes around an offset, differences up to spread, inside the code range.
std::vector<std::int32_t> codes_around(support::Rng &rng, Codes c, std::int32_t offset, double spread, std::size_t n) {
    std::vector<std::int32_t> v;
    const auto s = static_cast<std::int32_t>(std::fmin(spread, 65535.0));
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = std::int64_t(offset) + rng.uniform<std::int32_t>(-s, s);
        v.push_back(static_cast<std::int32_t>(
            std::clamp<std::int64_t>(x, std::int64_t(code_min(c)), std::int64_t(code_max(c)))));
    }
    return v;
}

std::int32_t any_offset(support::Rng &rng, Codes c) {
    return c == Codes::i16 ? 0 : rng.uniform<std::int32_t>(0, static_cast<std::int32_t>(code_max(c)));
}

// Scales of a and b over orders of magnitude, and the output's from a gain drawn between 2^lo and 2^hi.
void draw_scales(support::Rng &rng, Draw &d, float lo, float hi) {
    const double gain = rng.log_uniform(lo, hi);
    d.a.scale = static_cast<float>(rng.log_uniform(-10, 4));
    d.b.scale = static_cast<float>(rng.log_uniform(-10, 4));
    d.out.scale = static_cast<float>(double(d.a.scale) * d.b.scale / gain);
    d.gain = double(d.a.scale) * double(d.b.scale) / double(d.out.scale);
}

// The signed 16-bit multiplier word of the draw's scales: unsigned, a fraction of 2^31 (gains below 2).
void signed_multiplier(Draw &d) {
    const std::uint32_t m = fx::op::mul_i16_multiplier(d.a.scale, d.b.scale, d.out.scale);
    d.m_value = m * 0x1p-31;
    d.params = fx::op::mul_i16_params(m);
}

// Codes around the offsets; for 16-bit codes, differences whose products reach from inside the output's
// range to beyond it.
void draw_codes(support::Rng &rng, Draw &d) {
    double ra = 255.0, rb = 255.0;
    if (d.codes != Codes::u8) {
        ra = rng.log_uniform(3, 16);
        rb = std::clamp(code_max(d.codes) * rng.log_uniform(-4, 1) / (d.gain * ra), 1.0, 65535.0);
    }
    d.ca = codes_around(rng, d.codes, d.a.offset, ra, fx::count(d.da));
    d.cb = codes_around(rng, d.codes, d.b.offset, rb, fx::count(d.db));
}

Draw random_draw(support::Rng &rng, Codes codes, const Dims &da, const Dims &db, const Dims &dout,
                 std::uint16_t flags) {
    Draw d;
    d.codes = codes;
    d.da = da;
    d.db = db;
    d.dout = dout;
    d.a.offset = any_offset(rng, codes);
    d.b.offset = any_offset(rng, codes);
    d.out.offset = any_offset(rng, codes);
    switch (codes) {
    case Codes::u8: {
        // Gains below 1 (M below 2^15 at the shift 0); codes over the whole range.
        draw_scales(rng, d, -14.0f, -0.01f);
        const fx::op::MulU8Fields f = fx::op::mul_u8_fields(d.a, d.b, d.out, true);
        d.shift = static_cast<std::int32_t>(f.shift);
        d.m_value = f.m / std::ldexp(1.0, 15 + d.shift);
        d.params = fx::op::mul_u8_params(f);
        break;
    }
    case Codes::u16: {
        // Gains below 1/8 (M below 2^31).
        draw_scales(rng, d, -24.0f, -3.05f);
        const fx::op::MulU16Fields f = fx::op::mul_u16_fields(d.a, d.b, d.out);
        d.m_value = f.m * 0x1p-34;
        d.params = fx::op::mul_u16_params(f);
        break;
    }
    case Codes::i16:
        // Gains below 2, in the tile loop and the reference alike.
        draw_scales(rng, d, -20.0f, 0.99f);
        signed_multiplier(d);
        break;
    }
    draw_codes(rng, d);
    d.params.flags(flags);
    return d;
}

// Operand dims that take each path of the signatures (the flags as the graph preparation sets them).
struct Shape {
    std::vector<const char *> signatures;
    Dims a, b, out;
    std::uint16_t flags;
    Dims pads;
};

Codes codes_of(const std::string &signature) {
    switch (fx::tensor_type_facts((*fx::signature_codes(signature))[0])->dtype) {
    case DType::QUInt16:
        return Codes::u16;
    case DType::QInt16:
        return Codes::i16;
    default:
        return Codes::u8;
    }
}

TEST(QMulExact, EveryFormAgainstTheExactMeaning) {
    support::Rng rng(0x3E2, support::Rng::test_name_salt());
    using namespace fx::op;
    constexpr std::uint16_t ab = kEwiseABroadcast, bb = kEwiseBBroadcast;
    constexpr std::uint16_t ad = ab | kEwiseADepthOnly, bd = bb | kEwiseBDepthOnly;
    const Dims same8 = {1, 9, 10, 70}, tile8 = {2, 3, 9, 40}, flat16 = {2, 3, 5, 40}, same16 = {1, 5, 10, 70};
    const Dims tile16 = {1, 3, 10, 33}, grid = {1, 5, 6, 64};
    const Shape shapes[] = {
        // 8-bit flat broadcasts: the kernel repeated over the small operand (a; b with a TCM output), or tiles.
        {{"mul_op_flat@fB*3.fi", "mul_op_flat@FB*2.fB.fi"}, {1, 1, 4, 16}, {2, 3, 4, 16}, {2, 3, 4, 16}, ab, {}},
        {{"mul_op_flat@FB*3.fi"}, {1, 3, 4, 16}, {1, 1, 1, 16}, {1, 3, 4, 16}, bb, {}},
        {{"mul_op_flat@fB*3.fi"}, {2, 3, 1, 16}, {2, 1, 4, 16}, {2, 3, 4, 16}, ab | bb, {}},
        // 8-bit crouton kernels: same grid, depth-only b and a, one channel per position.
        {{"mul_op_crt@cB*3.fi", "mul_op_crt@CB*2.cB.fi"}, same8, same8, same8, 0, {0, 3, 5, 0}},
        {{"mul_op_crt@cB*3.fi"}, grid, {1, 1, 1, 64}, grid, bd, {}},
        {{"mul_op_crt@CB*3.fi"}, {1, 1, 1, 40}, {2, 9, 3, 40}, {2, 9, 3, 40}, ad, {}},
        {{"mul_op_special@cB*3.fi", "mul_op_special@CB*3.fi"}, grid, {1, 5, 6, 1}, grid, bb, {}},
        // 8-bit tile loop over the layouts, and with broadcasts.
        {{"mul_op@fB*3.fi", "mul_op@FB.fB.FB.fi", "mul_op@cB*3.fi", "mul_op@cB.fB.cB.fi", "mul_op@cB*2.fB.fi",
          "mul_op@CB.cB.fB.fi"},
         tile8,
         tile8,
         tile8,
         0,
         {}},
        {{"mul_op@fB*3.fi", "mul_op@cB*3.fi", "mul_op@cB*2.fB.fi"},
         {1, 11, 1, 33},
         {2, 11, 9, 1},
         {2, 11, 9, 33},
         ab | bb,
         {}},
        // Unsigned 16-bit flat kernels (also one value of b), and a flat broadcast by tiles.
        {{"mul_op_flat@fH*3.fi", "mul_op_flat@FH.fH.FH.fi"}, flat16, flat16, flat16, 0, {}},
        {{"mul_op_flat@fH*3.fi"}, flat16, {1, 1, 1, 1}, flat16, kEwiseBDepthOnly, {}},
        {{"mul_op_flat@fH*3.fi"}, {2, 1, 5, 40}, {2, 3, 1, 40}, flat16, ab | bb, {}},
        // Unsigned 16-bit crouton kernels: same grid, depth-only b and a, one channel, one value.
        {{"mul_op_crt@cH*3.fi", "mul_op_crt@CH*2.cH.fi"}, same16, same16, same16, 0, {0, 2, 1, 0}},
        {{"mul_op_crt@cH*3.fi"}, {1, 9, 6, 64}, {1, 1, 1, 64}, {1, 9, 6, 64}, bd, {}},
        {{"mul_op_crt@CH*3.fi"}, {1, 1, 1, 64}, {1, 3, 6, 64}, {1, 3, 6, 64}, ad, {}},
        {{"mul_op_crt@cH*3.fi"}, grid, {1, 5, 6, 1}, grid, bb, {}},
        {{"mul_op@cH*2.fH.fi", "mul_op@CH*2.fH.fi"}, grid, {1, 1, 1, 1}, grid, bd, {0, 1, 2, 0}},
        // Unsigned 16-bit tile loop.
        {{"mul_op@fH*3.fi", "mul_op@FH.fH.FH.fi", "mul_op@cH*3.fi", "mul_op@cH.fH.cH.fi", "mul_op@CH*2.FH.fi"},
         tile16,
         tile16,
         tile16,
         0,
         {}},
        {{"mul_op@fH*3.fi", "mul_op@cH*3.fi"}, {2, 1, 7, 33}, {2, 9, 1, 33}, {2, 9, 7, 33}, ab | bb, {}},
        // Signed 16-bit: the tile loop and the reference.
        {{"mul_op@fh*3.fi", "mul_op@Fh.fh.Fh.fi"}, tile8, tile8, tile8, 0, {}},
        {{"mul_op@fh*3.fi"}, {2, 1, 7, 33}, {2, 9, 1, 33}, {2, 9, 7, 33}, ab | bb, {}},
        {{"mul_op_ref@fh*3.fi"}, {2, 3, 1, 4}, {1, 3, 5, 4}, {2, 3, 5, 4}, ab | bb, {}},
    };
    for (const Shape &s : shapes)
        for (const char *sig : s.signatures) {
            const bool reference = std::string(sig).rfind("mul_op_ref", 0) == 0;
            const Check ok = [reference](const Draw &d, std::int32_t a, std::int32_t b, double found) {
                return within_bound(d, a, b, found, reference);
            };
            for (int k = 0; k < 12; ++k)
                EXPECT_TRUE(run(random_draw(rng, codes_of(sig), s.a, s.b, s.out, s.flags), sig, ok, s.pads))
                    << "out " << fx::count(s.out) << " elements, draw " << k << " (seed " << rng.seed() << ")";
        }
}

// Signed 16-bit gains below, at and above 1 in both forms: a gain in [1, 2) is a multiplier word in
// [2^31, 2^32), what an output scale below the product of the input scales gives. Scales drawn around each
// gain, or powers of two (and three) that make the gain and the word exact: 2^31 at 1, 3 x 2^30 at 1.5. The
// first codes are 100 x 200, whose product at 1.5 is exactly 30000.
TEST(QMulExact, SignedGainsBelowAtAndAboveOne) {
    support::Rng rng(0x3E3, support::Rng::test_name_salt());
    struct Case {
        double gain;
        float sa, sb, so; // exact scales, or 0: drawn
    };
    const Case cases[] = {
        {0.3, 0, 0, 0},
        {0.5, 0x1p-3f, 0x1p-5f, 0x1p-7f},
        {0.99, 0, 0, 0},
        {1.0, 0x1p-3f, 0x1p-5f, 0x1p-8f},
        {1.0, 0, 0, 0},
        {1.01, 0, 0, 0},
        {1.5, 0x3p-4f, 0x1p-5f, 0x1p-8f},
        {1.7, 0, 0, 0},
        {1.999, 0, 0, 0},
    };
    const Dims dims = {1, 3, 5, 33};
    for (const char *sig :
         {"mul_op_ref@fh*3.fi", "mul_op@fh*3.fi", "mul_op@Fh*3.fi", "mul_op@Fh*2.fh.fi", "mul_op@Fh.fh.Fh.fi"}) {
        const bool reference = std::string(sig).rfind("mul_op_ref", 0) == 0;
        for (const Case &c : cases)
            for (int k = 0; k < 4; ++k) {
                Draw d;
                d.codes = Codes::i16;
                d.da = d.db = d.dout = dims;
                if (c.sa != 0) {
                    d.a.scale = c.sa;
                    d.b.scale = c.sb;
                    d.out.scale = c.so;
                } else {
                    d.a.scale = static_cast<float>(rng.log_uniform(-10, 4));
                    d.b.scale = static_cast<float>(rng.log_uniform(-10, 4));
                    d.out.scale = static_cast<float>(double(d.a.scale) * d.b.scale / c.gain);
                }
                d.gain = double(d.a.scale) * double(d.b.scale) / double(d.out.scale);
                signed_multiplier(d);
                draw_codes(rng, d);
                d.ca[0] = 100;
                d.cb[0] = 200;
                EXPECT_TRUE(run(d, sig,
                                [reference](const Draw &dr, std::int32_t a, std::int32_t b, double found) {
                                    return within_bound(dr, a, b, found, reference);
                                }))
                    << "gain " << c.gain << ", draw " << k << " (seed " << rng.seed() << ")";
            }
    }
}

// 65535 x 65535 with zero offsets and a gain of 2^-7: the exact value saturates at 65535; the 32-bit
// difference product 65535^2 wraps to -131071 and the operator answers 0. The project keeps the wrap, as
// for 8-bit codes.
TEST(QMulExact, ASixteenBitProductBeyondThirtyTwoBitsWraps) {
    Draw d;
    d.codes = Codes::u16;
    d.a = {1.0f, 0};
    d.b = {1.0f, 0};
    d.out = {128.0f, 0};
    d.gain = d.m_value = 0x1p-7;
    d.params = fx::op::mul_u16_params(fx::op::mul_u16_fields(d.a, d.b, d.out));
    d.da = d.db = d.dout = {1, 1, 2, 32};
    d.ca = d.cb = std::vector<std::int32_t>(64, 65535);
    ASSERT_EQ(exact_code(d, 65535, 65535), 65535.0);
    for (const char *sig : {"mul_op_flat@fH*3.fi", "mul_op_crt@cH*3.fi", "mul_op@fH*3.fi"})
        EXPECT_TRUE(run(d, sig, [](const Draw &, std::int32_t, std::int32_t, double found) { return found == 0.0; }))
            << sig;
}

} // namespace
