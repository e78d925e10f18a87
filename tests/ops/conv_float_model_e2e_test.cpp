// A float model's quantized convolution prepared entirely by the graph's own nodes and run through kestrel_nn_*:
// the model's u8 weights (zero point 128, so that no channel needs a weight scale) go through the weight scale,
// invscale_to_qi32 and the signed conversion into shuffled TCM weights; combine_scales, scale_convert,
// convert_bias, bias_weight_update and bias_scale_shuff build the bias-and-scale words; for the fused forms
// genTEMLReluParams, genTEMLPreluParams or genTEMLHardSwishParams take the place of the scale words, the
// main-memory shuffle interleaves them and flat_to_vtcm brings them into TCM; the controls {P, record} are a
// constant. The fused bias-scale operator builds the same words beside the chain (modes 0 and 1).
//
// Each output code must equal the model of the integer arithmetic (the preparation words from their fields,
// the conversion from its shifts and products, sums exact), and lie within one code of the float convolution
// quantized with the output's scale and offset.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "nyra/kestrel_nn.h"
#include "support/conv_model.h"
#include "support/dims.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::conv::Filter;
using fx::conv::Image;

// The activation decides which route build() takes: plain converts with scale words, while the
// other four replace them with parameter words. Both Prelu kinds share their formulas and differ
// just in the length of Model::slopes; together with HardSwish they need two words per channel,
// Relu one.
enum class Act { plain, relu, prelu, prelu_each, hardswish };

const char *name_of(Act a) {
    switch (a) {
    case Act::plain:
        return "plain";
    case Act::relu:
        return "Relu";
    case Act::prelu:
        return "Prelu, one slope";
    case Act::prelu_each:
        return "Prelu, a slope per channel";
    case Act::hardswish:
        return "HardSwish";
    }
    return "";
}

// A convolution of stride 1 without padding, so a 56x56 input under a 3x3 filter gives 54x54. f
// must not exceed h or w, or the unsigned output dims wrap around.
struct Shape {
    std::uint32_t h, w, din, dout, f;
    Dims in_dims() const { return {1, h, w, din}; }
    Dims out_dims() const { return {1, h - f + 1, w - f + 1, dout}; }
    // Output channels are handled in groups of 32, the last one padded: 33 channels make (33 + 31)
    // / 32 = 2 groups, that is 64 channel slots with 31 of them padding.
    std::uint32_t groups() const { return (dout + 31) / 32; }
};

// The float model.
struct Model {
    Shape shape;
    Act act = Act::plain;
    bool updateable = false;
    bool conv_reads_fused = false; // the convolution reads the fused bias-scale operator's words
    float s_in = 0, s_w = 0, s_out = 0;
    // With z_w at 128 a u8 weight u becomes u - 128, which covers exactly -128..127 and so fits a
    // signed byte without rescaling.
    std::int32_t z_in = 0, z_out = 0, z_w = 128;
    std::vector<std::uint8_t> x, u; // input NHWC, weights [f][f][din][dout]
    std::vector<float> bias;        // real
    // A size of 1 means the slope is shared by the channels; otherwise the vector is indexed by
    // output channel. The readers test the size, not the activation.
    std::vector<float> slopes;      // Prelu
};

// Draws a reproducible model from the seed. The values come from one generator in sequence, so
// adding, removing or reordering a draw changes what follows it for the same seed.
Model draw(const Shape &sh, Act act, std::uint32_t seed) {
    std::mt19937 g(seed);
    auto uniform = [&](double a, double b) { return a + (b - a) * (g() / 4294967296.0); };
    Model m;
    m.shape = sh;
    m.act = act;
    m.x.resize(fx::count(sh.in_dims()));
    for (auto &v : m.x)
        v = static_cast<std::uint8_t>(g());
    m.u.resize(std::size_t{sh.f} * sh.f * sh.din * sh.dout);
    for (auto &v : m.u)
        v = static_cast<std::uint8_t>(g());
    m.s_in = static_cast<float>(uniform(0.004, 0.06));
    m.s_w = static_cast<float>(uniform(0.002, 0.03));
    m.z_in = static_cast<std::int32_t>(1 + g() % 254);
    // With an activation the zero point stays in 20..169, which leaves at least 20 codes below it
    // for negative results and 86 above it. The plain form may use 1..254.
    m.z_out = static_cast<std::int32_t>(act == Act::plain ? 1 + g() % 254 : 20 + g() % 150);
    // Sums of taps products of deviations about 74 each: spread them over about 60 codes.
    const double spread = 74.0 * 74.0 * std::sqrt(double(sh.f * sh.f * sh.din)) * m.s_in * m.s_w;
    // Example: a 3x3 filter over 64 inputs has 576 taps, so the spread is about 74 * 74 * 24 =
    // 131424 accumulator steps. Divided by 60 codes, one output code is then worth about 2190
    // steps, which keeps results off the clamps for the most part.
    m.s_out = static_cast<float>(spread / uniform(30, 90));
    m.bias.resize(sh.dout);
    // Scaled by s_out so that the bias moves a result by at most 40 output codes, whatever scales
    // were drawn.
    for (auto &b : m.bias)
        b = static_cast<float>(uniform(-40, 40) * m.s_out);
    m.slopes.resize(act == Act::prelu_each ? sh.dout : 1);
    for (auto &s : m.slopes)
        s = static_cast<float>(uniform(-1.5, 0.9));
    // The shared slope is fixed after the draw, so the one-slope cases have a negative slope for
    // any seed and reach the sign bit of the first parameter word.
    if (act == Act::prelu) m.slopes[0] = -0.375f;
    return m;
}

// --- the model of the integer arithmetic, from the operators' fields ---

std::int64_t floor_div(__int128 v, unsigned k) {
    // Integer division in C++ truncates toward zero, so a negative value with a remainder needs
    // one less: -5 with k = 1 gives -2 and then -3. The 128-bit type leaves room for a sum shifted
    // left by up to 31 bits and then multiplied.
    const __int128 d = __int128{1} << k;
    __int128 q = v / d;
    if (v % d != 0 && v < 0) q -= 1;
    return static_cast<std::int64_t>(q);
}

// x ~ M 2^(E - p), M below 2^12 (tolerance 7).
struct Split {
    std::uint32_t M;
    int E;
};
Split split12(double x, int p) {
    // Zero has no leading bit to place and gets an empty mantissa with exponent 0.
    if (x == 0) return {0, 0};
    int E = 0;
    double M;
    // Above 1, frexp gives a fraction in [0.5, 1), so with p = 12 the mantissa is already
    // normalized: 3 is 0.75 * 2^2, giving M = 3072 and E = 2, and 3072 * 2^(2 - 12) = 3. This
    // branch truncates, the ones below round half up.
    if (x > 1) {
        const double f = std::frexp(x, &E);
        M = std::trunc(f * std::ldexp(1.0, p));
    } else if (x >= std::ldexp(1.0, -p)) {
        // At or below 1 the exponent stays 0 and the mantissa may lack its leading bit: 0.192 with
        // p = 12 gives 786.432, stored as 786. fields() marks such a mantissa with bit 16.
        M = std::trunc(x * std::ldexp(1.0, p) + 0.5);
    } else if (x >= std::ldexp(1.0, -(p + 7))) {
        // Very small values would keep too few bits, so a further 2^7, or 2^9 in the last branch,
        // goes into the mantissa and is taken back through E.
        E = -7;
        M = std::trunc(x * std::ldexp(1.0, p + 7) + 0.5);
    } else {
        E = -9;
        M = std::trunc(x * std::ldexp(1.0, p + 9) + 0.5);
    }
    auto m = static_cast<std::uint64_t>(M);
    // Brings the mantissa under 12 bits, dropping a low bit at each halving. It serves p = 24, and
    // also values that rounded up to 4096: x = 1 with p = 12 ends as M = 2048, E = 1.
    while (m >= 4096) {
        m /= 2;
        ++E;
    }
    return {static_cast<std::uint32_t>(m), E};
}
// Doublings until floor(L / a + 1/2) <= 16384.
int doublings(double &a, double L) {
    // Scales a up in place and returns the compensating exponent, zero or negative, so a * 2^d
    // keeps the caller's original value. With L = 40000 and a = 1 the quotients run 40000, 20000,
    // 10000, which leaves a = 4 and d = -2. Callers must add d to the word's exponent.
    int d = 0;
    while (std::floor(L / a + 0.5) > 16384) {
        a *= 2;
        --d;
    }
    return d;
}
// A word's 12-bit mantissa fields and exponent field.
std::uint32_t fields(Split s, int e) {
    // The 12 mantissa bits are scattered: the lowest goes to bit 31, the next ten to bits 0..9,
    // and the leading one is not stored, bit 16 being set when it is absent. The exponent takes
    // bits 10..14 modulo 32. M = 3072 gives 0x200 in the low bits with bits 16 and 31 clear.
    return (s.M & 1u) << 31 | ((s.M >> 11) & 1u ? 0u : 0x10000u) | (static_cast<std::uint32_t>(e) & 31u) << 10 |
           ((s.M >> 1) & 0x3FFu);
}

// The parameter words of channel k (pass 0, pass 1), from the accumulator scale a.
struct Words {
    // Relu fills w0 alone and leaves w1 at 0; Prelu and HardSwish use both, and each splits its
    // work between them differently.
    std::uint32_t w0 = 0, w1 = 0;
};
Words activation_words(const Model &m, std::uint32_t k, float a_k) {
    const double s = m.s_out;
    const std::uint32_t z = static_cast<std::uint32_t>(m.z_out);
    // The real value at the top code 255. The product is formed in single precision before it is
    // widened, so rewriting it in double could change the number of doublings near the limit.
    const double L = static_cast<double>(m.s_out * static_cast<float>(255 - m.z_out));
    Words w;
    if (m.act == Act::relu) {
        double a = a_k;
        const int d = doublings(a, L);
        // Since a is a_k * 2^-d, the split gives a_k / s = M * 2^(E + d - 16), and by_word()
        // restores exactly that power from the exponent 19 + d + E. For a_k / s = 0.003 and z_out
        // = 155, d is -2, x is 0.192 and the stored exponent is 17.
        const Split x = split12(a / s * 16, 12);
        w.w0 = 0x440000u | z << 23 | fields(x, 19 + d + x.E);
    } else if (m.act == Act::hardswish) {
        double a = a_k;
        int d = doublings(a, L);
        // Halving a raises d by one, so a * 2^d still equals a_k. The loop brings 16 a / s to at
        // most 1, because w1 has no place for an exponent of m1 beside d.
        while (16 * a / s > 1.0) {
            a /= 2;
            ++d;
        }
        const double x = 16 * a / s;
        // Coefficients of t for r (r + 3) / 6 = r^2 / 6 + r / 2 in output codes: m1 scales the
        // identity used above the upper knee, m2 the square and m3 the half. The square's factor
        // is much smaller, hence its split with p = 24.
        const Split m1 = split12(x, 12), m2 = split12(x * a * double(std::bit_cast<float>(0x3E2AAAABu)), 24),
                    m3 = split12(x / 2, 12);
        // The half coefficient occupies bits 19..30, where the other activations keep the zero
        // point and the rounding bit. The zero point therefore travels in w1 for HardSwish.
        w.w0 = (m3.M & 0xFFFu) << 19 | fields(m2, 19 + d + m2.E);
        w.w1 = 0x400000u | z << 23 | fields(m1, 19 + d);
    } else {
        const float sigma = m.slopes[m.slopes.size() == 1 ? 0 : k];
        // A negative slope turns negative sums into results above the zero point, so the branch
        // can run up to 255 - z_out codes; a positive slope runs down by z_out codes. Dividing by
        // the slope's magnitude gives the input at which that limit is reached: slope -0.375 and
        // z_out 100 give 155 / 0.375, about 413 output steps.
        const bool neg = sigma < 0;
        const double mag = std::fabs(double(sigma));
        const double L1 =
            std::fabs(static_cast<double>(m.s_out * static_cast<float>(neg ? 255 - m.z_out : -m.z_out)) / mag);
        // Two copies, because doublings() changes its argument and the two branches have different
        // limits and so may need different exponents.
        double a1 = a_k, a2 = a_k;
        const int d1 = doublings(a1, L1), d2 = doublings(a2, std::fabs(L));
        const Split x1 = split12(mag * a1 / s * 16, 12), x2 = split12(a2 / s * 16, 12);
        // w0 serves t < 0 and holds the slope's magnitude with its sign apart in bit 15. w1 serves
        // the other sums with slope 1; its zero-point field is filled with ones, so the zero point
        // has to be read from w0.
        w.w0 = 0x420000u | z << 23 | (neg ? 1u << 15 : 0u) | fields(x1, 19 + d1 + x1.E);
        w.w1 = 0x7FFC0000u | fields(x2, 19 + d2 + x2.E);
    }
    return w;
}

// The conversion of t = acc + bias by a fused word: (floor(t 2^e / 2^20) M + 2^13) / 2^14, floored, M with
// its leading one unless bit 16 says otherwise.
std::int64_t by_word(std::int64_t t, std::uint32_t w) {
    // Continuing the 0.003 example: exponent 17 and mantissa 786 / 2 = 393 turn t = 10000 into
    // floor(10000 * 2^17 / 2^20) = 1250, then (1250 * 393 + 8192) / 16384 = 30.48, floored to 30.
    // The rounding term is added only if bit 22 is set, and the lowest mantissa bit, in bit 31,
    // takes no part here.
    const unsigned e = (w >> 10) & 31;
    const std::int64_t M = ((w >> 16) & 1 ? 0 : 1024) + (w & 0x3FF);
    return floor_div(__int128{floor_div(__int128{t} << e, 20)} * M + ((w >> 22) & 1 ? 8192 : 0), 14);
}
// Relu passes its zero point as lo, which makes the real value 0 the smallest result; the other
// callers clamp to the full code range.
std::int64_t clamp8(std::int64_t v, std::int64_t lo = 0) {
    return std::min<std::int64_t>(255, std::max(lo, v));
}
std::int64_t fused_code(Act act, std::int64_t t, Words w) {
    const std::int64_t z = (w.w0 >> 23) & 0xFF;
    if (act == Act::relu) return clamp8(z + by_word(t, w.w0), z);
    if (act == Act::prelu || act == Act::prelu_each) {
        // The magnitude is converted and the sign applied afterwards, so rounding acts on the
        // distance from the zero point. Converting the negative sum directly would round ties the
        // other way. A set bit 15 means a negative slope, which moves the result upward.
        if (t < 0) {
            const std::int64_t r = by_word(-t, w.w0);
            return clamp8(z + ((w.w0 >> 15) & 1 ? r : -r));
        }
        return clamp8(z + by_word(t, w.w1));
    }
    // HardSwish: lin = t M1 2^(d-16), quad = t^2 M2 2^(E+2d-28), half = t M3 2^(d-16), the cubic between
    // its knees.
    auto mant = [](std::uint32_t v) { return double(((v >> 16) & 1 ? 0u : 2048u) + ((v & 0x3FFu) << 1) + (v >> 31)); };
    // Exponent fields are stored modulo 32, so a difference is recovered as the signed number in
    // -16..15 that matches it: both -2 and 30 come back as -2. Exponents outside that range could
    // not be told apart.
    auto diff5 = [](int v) { return ((v % 32) + 48) % 32 - 16; };
    // Read from w1, since the bits that z was taken from above belong to the half coefficient in a
    // HardSwish w0.
    const std::int64_t zh = (w.w1 >> 23) & 0xFF;
    // activation_words() stored 19 + d in w1 and 19 + d + E in w0, so the two subtractions give
    // back d and E.
    const int e0 = (w.w0 >> 10) & 31, e1 = (w.w1 >> 10) & 31, d = diff5(e1 - 19), E = diff5(e0 - e1);
    const double td = double(t), lin = td * mant(w.w1) * std::ldexp(1.0, d - 16),
                 quad = td * td * mant(w.w0) * std::ldexp(1.0, E + 2 * d - 28),
                 half = td * double((w.w0 >> 19) & 0xFFF) * std::ldexp(1.0, d - 16);
    double r = quad + half;
    // r^2 / 6 + r / 2 meets r at 3 and returns to 0 at -3. A real 4 gives 4.67 and is replaced by
    // the linear 4; a real -4 gives 0.67 and is replaced by 0. Testing the curve itself avoids
    // storing the knees in the words.
    if (td > 0 && r >= lin) r = lin;
    if (td < 0 && r >= 0) r = 0;
    return clamp8(static_cast<std::int64_t>(std::floor(double(zh) + r + 0.5)));
}

// Two independent expectations: codes has to match exactly, while from_real allows one code of
// difference. The second would catch a mistake shared by the operators and the integer model.
struct Expected {
    Image codes;     // the integer model
    Image from_real; // the float convolution, quantized
};

// Works from the same Model that build() turns into a graph, so both must treat the zero points
// and scales alike. The preparation is computed once per output channel, then both results are
// formed for each output element.
Expected expected(const Model &m) {
    const Shape &sh = m.shape;
    const std::uint32_t oh = sh.h - sh.f + 1, ow = sh.w - sh.f + 1;
    Image in(sh.h, sh.w, sh.din);
    in.v = m.x;
    Filter w(sh.f, sh.f, sh.din, sh.dout);
    // Widened to int before subtracting, since the difference may be negative; the result always
    // fits the signed byte.
    for (std::size_t k = 0; k < m.u.size(); ++k)
        w.v[k] = static_cast<std::int8_t>(int(m.u[k]) - m.z_w);
    // The preparation: every channel's weights fit, so the weight scale is 1 and the signed weights are
    // u - 128; combine_scales gives s_in s_w / s_out (plain) or s_in s_w (the accumulator unit).
    const float acc_unit = m.s_in * m.s_w, mult = acc_unit / m.s_out;
    const bool fused = m.act != Act::plain;
    std::vector<std::int32_t> bias(sh.dout);
    std::vector<Words> words(sh.dout);
    std::vector<std::uint32_t> scale(sh.dout);
    for (std::uint32_t o = 0; o < sh.dout; ++o) {
        // The sum of (x - z_in) * w equals the sum of x * w less z_in times the sum of w. The
        // second part does not depend on the position, so it is computed once per channel and
        // folded into the bias.
        std::int64_t S = 0;
        for (std::uint32_t t = 0; t < sh.f * sh.f; ++t)
            for (std::uint32_t i = 0; i < sh.din; ++i)
                S += w.v[(std::size_t{t} * sh.din + i) * sh.dout + o];
        // Bias in accumulator units (the output offset in it for the plain conversion), less z_in times the
        // weight sum.
        // The quotients in single precision, as the operator forms them.
        const float q = m.bias[o] / acc_unit + (fused ? 0.0f : static_cast<float>(m.z_out) / mult);
        // Just the quotient is rounded, ties away from zero; the weight-sum term is an integer and
        // is subtracted exactly.
        bias[o] = static_cast<std::int32_t>(std::round(double(q)) - double(m.z_in) * double(S));
        scale[o] = fx::conv::scale_word(mult);
        if (fused) words[o] = activation_words(m, o, acc_unit);
    }
    Expected e{Image(oh, ow, sh.dout), Image(oh, ow, sh.dout)};
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x)
            for (std::uint32_t o = 0; o < sh.dout; ++o) {
                const std::int64_t sum = fx::conv::exact_sum(in, w, 0, y, x, o, false);
                const std::int64_t t = sum + bias[o];
                e.codes.at(y, x, o) = static_cast<std::uint8_t>(
                    fused ? fused_code(m.act, t, words[o])
                          : fx::conv::convert_u8(static_cast<std::int32_t>(sum), bias[o], scale[o]));
                // The float convolution.
                double real = m.bias[o];
                // The reference subtracts the input zero point at each tap and uses no folded bias
                // or packed word, so it stays independent of the preparation modelled above.
                for (std::uint32_t r = 0; r < sh.f; ++r)
                    for (std::uint32_t c = 0; c < sh.f; ++c)
                        for (std::uint32_t i = 0; i < sh.din; ++i)
                            real += double(m.s_in) * (int(in.at(y + r, x + c, i)) - m.z_in) * double(m.s_w) *
                                    w.at(r, c, i, o);
                double a = real;
                // Activations act on the real result before quantization, and plain passes through
                // unchanged. A shared slope is read at index 0 for any channel.
                if (m.act == Act::relu) a = std::max(0.0, real);
                if (m.act == Act::prelu || m.act == Act::prelu_each)
                    a = real < 0 ? real * m.slopes[m.slopes.size() == 1 ? 0 : o] : real;
                if (m.act == Act::hardswish) a = real * std::clamp(real + 3, 0.0, 6.0) / 6;
                e.from_real.at(y, x, o) = static_cast<std::uint8_t>(
                    clamp8(static_cast<std::int64_t>(std::floor(a / m.s_out + m.z_out + 0.5))));
            }
    return e;
}

// --- the graph ---

std::uint32_t round_up(std::size_t n) {
    // Rounds up to a multiple of 256: 1 becomes 256, 256 stays, 0 stays 0.
    return static_cast<std::uint32_t>((n + 255) / 256 * 256);
}
// Copies the object representation, so T has to be trivially copyable; the callers pass float and
// std::int32_t vectors.
template <typename T> std::vector<std::uint8_t> bytes_of(const std::vector<T> &v) {
    std::vector<std::uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// The pickled graph together with ids through which a test can find its operators after the
// restore. An operator id is taken from op.id just before the call that appends the operator, so
// that order must be kept.
struct Built {
    fx::graph::WordStream stream;
    std::uint64_t chain_words_op = 0;   // the op whose output the chain's mode-0 words are
    std::uint64_t fused_words_op = 0;   // the fused operator, mode 0
    std::uint64_t chain_pairs_op = 0;   // mode 1: the chain's 128-word blocks
    std::uint64_t fused_pairs_op = 0;   // the fused operator, mode 1
    std::uint64_t zero_point_const = 0; // the const record of the input zero point
};

Built build(const Model &m) {
    const Shape &sh = m.shape;
    // C is the padded channel count that the per-channel vectors use: 33 outputs give G = 2 and C
    // = 64. The bias constant keeps the unpadded length dout.
    const std::uint32_t G = sh.groups(), C = 32 * G;
    const bool fused = m.act != Act::plain;
    // P is the number of parameter words per channel. It sizes the parameter tensors and the
    // interleaved blocks below.
    const std::uint32_t P = (m.act == Act::plain || m.act == Act::relu) ? 1 : 2;
    const Dims ind = sh.in_dims(), outd = sh.out_dims(), wd = {sh.f, sh.f, sh.din, sh.dout};

    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    auto store = [&consts](const std::vector<std::uint8_t> &b) {
        // The offset is taken before the bytes are appended, and the padding afterwards makes the
        // next constant start on a multiple of 256.
        const auto at = static_cast<std::uint32_t>(consts.data.size());
        consts.data.insert(consts.data.end(), b.begin(), b.end());
        consts.data.resize(round_up(consts.data.size()), 0);
        return at;
    };
    fx::tensor::PoolSpec work;
    std::uint32_t at = 0;
    // A bump allocator over the work pool. No range is handed out twice, so intermediate results
    // survive the run and the test can compare the chain's words with the fused operator's
    // afterwards. An empty tensor still gets a range of its own.
    auto place = [&at](std::size_t bytes) {
        const std::uint32_t o = at;
        at += round_up(std::max<std::size_t>(bytes, 1));
        return o;
    };
    // The pools are pushed while still empty to fix their numbers, which count from 1 because the
    // size is read after the push. These are copies: what store() and place() gather later has to
    // be written back at the end of the function.
    spec.pools.pools.push_back(consts);
    const auto cp = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto wp = static_cast<std::uint32_t>(spec.pools.pools.size());
    auto rec = [](fx::TensorArg t, std::uint32_t pool, std::uint32_t where, float scale = 1, std::int32_t off = 0,
                  bool quant = false) {
        if (quant) t.quant(scale, off);
        return fx::tensor_record(t, pool, where);
    };

    // Position of the next tensor. Operators name their inputs by position, so each record pushed
    // here must be paired with one increment, in the same order.
    std::uint32_t next = 3;
    std::uint64_t const_id = 10;
    Built b;
    auto constant = [&](fx::TensorArg t, const std::vector<std::uint8_t> &bytes, float scale = 1, std::int32_t off = 0,
                        bool quant = false) {
        const std::uint32_t where = store(bytes);
        if (t.storage_bytes() == bytes.size()) t.bytes(bytes);
        spec.records.push_back(fx::pickle::const_record(const_id++, rec(t, cp, where, scale, off, quant)));
        return next++;
    };
    auto fvec = [](std::uint32_t n) { return fx::TensorArg("ff", {1, 1, 1, n}); };
    const std::uint32_t sel0 = next++;
    spec.records.push_back(fx::pickle::const_record(const_id++, fx::op::shape_tensor({0, 0, 0, 0})));
    const std::uint32_t dims_pos = next++;
    spec.records.push_back(fx::pickle::const_record(const_id++, fx::op::shape_tensor(outd)));
    const std::uint32_t stride_pos = next++;
    spec.records.push_back(fx::pickle::const_record(const_id++, fx::op::shape_tensor({1, 1, 1, 1})));
    const std::uint32_t w_pos = constant(fx::TensorArg("fB", wd), m.u, m.s_w, m.z_w, true);
    const std::uint32_t zero_f = constant(fvec(1), bytes_of(std::vector<float>{0}));
    std::vector<float> ones(C, 1.0f);
    const std::uint32_t ones_pos = constant(fvec(C), bytes_of(ones));
    const float acc_unit = m.s_in * m.s_w;
    // The two candidates for the combined scale: the plain route uses the ratio to s_out, the
    // fused routes the bare accumulator unit, because their parameter operators receive s_out as
    // an input of its own.
    const std::uint32_t mult_pos = constant(fvec(1), bytes_of(std::vector<float>{acc_unit / m.s_out}));
    const std::uint32_t unit_pos = constant(fvec(1), bytes_of(std::vector<float>{acc_unit}));
    const std::uint32_t bias_pos = constant(fvec(sh.dout), bytes_of(m.bias));
    // The updateable forms take c and the zero point from their output records: their inputs say 0.
    const std::uint32_t c_pos =
        constant(fvec(1), bytes_of(std::vector<float>{fused || m.updateable ? 0.0f : float(m.z_out)}));
    const std::uint32_t zero_ni = constant(fx::TensorArg("ni", {}), bytes_of(std::vector<std::int32_t>{0}));
    const std::uint32_t one_ni = constant(fx::TensorArg("ni", {}), bytes_of(std::vector<std::int32_t>{1}));
    // Read before the next call, which uses up this id and advances it.
    b.zero_point_const = const_id;
    const std::uint32_t zin_pos = constant(fx::TensorArg("ni", {}), bytes_of(std::vector<std::int32_t>{m.z_in}));
    const std::uint32_t sout_pos = constant(fvec(1), bytes_of(std::vector<float>{m.s_out}));
    const std::uint32_t zout_pos = constant(fvec(1), bytes_of(std::vector<float>{float(m.z_out)}));
    // One slope, or one per channel of the accumulator scale (the padding channels' slope 1).
    std::vector<float> slopes = m.slopes;
    if (slopes.size() > 1) slopes.resize(C, 1.0f);
    const std::uint32_t slopes_pos = constant(fvec(static_cast<std::uint32_t>(slopes.size())), bytes_of(slopes));
    const std::uint32_t flag_pos = constant(fx::TensorArg("fi", {1, 1, 1, 1}), bytes_of(std::vector<std::int32_t>{0}));
    std::vector<std::int32_t> ctl = m.act == Act::plain || m.act == Act::relu ? fx::conv::controls({0})
                                    : m.act == Act::hardswish                 ? fx::conv::controls({1, 8})
                                                                              : fx::conv::controls({1, 4});
    const std::uint32_t ctl_pos =
        constant(fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(ctl.size())}), bytes_of(ctl));
    // Counts the const records pushed so far, so it must come after the last constant and before
    // the first operator.
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::TensorArg x("fB", ind), a_crt("CB", ind), y_crt("CB", outd), y_main("fB", outd), w_main("xsb", wd),
        w_tcm("Xsb", wd);
    spec.inputs.push_back(rec(x, 0, 0, m.s_in, m.z_in, true));
    spec.outputs.push_back(rec(y_main, 0, 0, m.s_out, m.z_out, true));
    // Calling op appends an operator and returns the position of its first output, which later
    // calls take as an input. Operators must therefore be added after the ones they read from.
    fx::pickle::OpChain op{spec, next};
    const std::uint32_t xin =
        op("*Input@fB.s4*3.", {sel0, sel0, sel0}, {rec(x, wp, place(x.stored_bytes()), m.s_in, m.z_in, true)});
    const std::uint32_t a = op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {xin},
                               {rec(a_crt, wp, place(a_crt.stored_bytes()), m.s_in, m.z_in, true)});

    // Weights.
    const std::uint32_t wscale =
        op("ConvLayer.opt.conv_scale_from_weights@ff.fB", {w_pos}, {rec(fvec(C), wp, place(4 * C))});
    // The record's scale of 1 / 65536 makes the output a fixed-point number with 16 fraction bits:
    // an inverse scale of 1 is the code 65536.
    const std::uint32_t inv = op("invscale_to_qi32@fs.ff", {wscale},
                                 {rec(fx::TensorArg("fs", {1, 1, 1, C}), wp, place(4 * C), 1.0f / 65536, 0, true)});
    const std::uint32_t w_signed =
        op("ConvLayer.opt.convert_weights_to_signed.shuffled@xsb.fB.t.fs.t", {w_pos, stride_pos, inv, zero_f},
           {rec(w_main, wp, place(w_main.stored_bytes()))});
    const std::uint32_t wt =
        op("ConvLayer.opt.weights_to_vtcm@Xsb.xsb.", {w_signed}, {rec(w_tcm, wp, place(w_tcm.stored_bytes()))});
    // The convolution and the weight sums of the plain route read this result, not wt, so the
    // rearrangement comes before both.
    const std::uint32_t wr =
        op("vexa_bit_rearrangement@Xsb*2.xsb.", {wt, w_signed}, {rec(w_tcm, wp, place(w_tcm.stored_bytes()))});

    // Scales and bias.
    const std::uint32_t combined =
        op("ConvLayer.opt.combine_scales@ff*3.t", {wscale, ones_pos, fused ? unit_pos : mult_pos},
           {rec(fvec(C), wp, place(4 * C))});
    // The offset is how the updateable forms receive a zero point: z_out for
    // convert_bias_updateable, z_in for the updateable weight update. The other forms get it
    // through an input and leave 0 here.
    const auto bias_rec = [&](const char *code, std::int32_t offset) {
        return rec(fx::TensorArg(code, {1, 1, 1, C}), wp, place(4 * C), acc_unit, offset, true);
    };
    const std::uint32_t bias = op(m.updateable ? "ConvLayer.opt.convert_bias_updateable@fs.t.ff*2.t.ni"
                                               : "ConvLayer.opt.convert_bias@fs.t.ff*2.t.ni",
                                  {bias_pos, wscale, fused ? ones_pos : combined, c_pos, zero_ni},
                                  {bias_rec("fs", m.updateable && !fused ? m.z_out : 0)});
    const char *update =
        m.updateable ? "ConvLayer.opt.bias_weight_update_updateable" : "ConvLayer.opt.bias_weight_update";
    // One block per group and pass holds 64 words: 32 scale or parameter words and 32 bias words.
    // For 33 outputs and one pass that makes 2 blocks, 128 words.
    const Dims block_dims = {1, G, P, 64};
    std::uint32_t words_tcm = 0;
    if (!fused) {
        const std::uint32_t words = op("ConvLayer.opt.scale_convert@fi.ff.t", {combined, zero_f},
                                       {rec(fx::TensorArg("fi", {1, 1, 1, C}), wp, place(4 * C))});
        // Goes with the record built by bias_rec(): the updateable form finds z_in in its output
        // record, so its input says 0.
        const std::uint32_t zp = m.updateable ? zero_ni : zin_pos;
        const std::uint32_t folded = op(std::string(update) + "@Fs.Xsb.ni*2.t.fs", {wr, zp, zero_ni, zero_f, bias},
                                        {bias_rec("Fs", m.updateable ? m.z_in : 0)});
        b.chain_words_op = op.id;
        const std::uint32_t chain = op("ConvLayer.opt.bias_scale_shuff@Fi.fi.Fs.t", {words, folded, zero_f},
                                       {rec(fx::TensorArg("Fi", block_dims), wp, place(4 * 64 * G))});
        b.fused_words_op = op.id;
        // Takes the bias before any folding and sums the weights itself; passing it the folded
        // bias would subtract the zero-point term twice. It reads the real z_in constant even
        // where the chain beside it is updateable.
        const std::uint32_t fused_words =
            op("ConvLayer.bias_update_and_fused_shuffle@Fi.Xsb.fi.fs.t*3", {wr, words, bias, zin_pos, zero_f, zero_f},
               {rec(fx::TensorArg("Fi", block_dims), wp, place(4 * 64 * G))});
        // Both versions are built in either case so that they can be compared; the flag only
        // selects the one the convolution reads.
        words_tcm = m.conv_reads_fused ? fused_words : chain;
        // Mode 1 beside them: pair scale words, 128-word blocks by parity.
        const std::uint32_t pairs = op("ConvLayer.opt.scale_convert_v73@fi.ff.t", {combined, zero_f},
                                       {rec(fx::TensorArg("fi", {1, 1, 1, 2 * C}), wp, place(8 * C))});
        // The bias is folded again with mode 1, since the folded bias has to use the same mode as
        // the pair words it is combined with.
        const std::uint32_t folded1 = op(std::string(update) + "@Fs.Xsb.ni*2.t.fs", {wr, zp, one_ni, zero_f, bias},
                                         {bias_rec("Fs", m.updateable ? m.z_in : 0)});
        b.chain_pairs_op = op.id;
        op("ConvLayer.opt.bias_scale_shuff@Fi.fi.Fs.t", {pairs, folded1, zero_f},
           {rec(fx::TensorArg("Fi", {1, G, 1, 128}), wp, place(4 * 128 * G))});
        b.fused_pairs_op = op.id;
        op("ConvLayer.bias_update_and_fused_shuffle@Fi.Xsb.fi.fs.t*3", {wr, pairs, bias, zin_pos, zero_f, one_ni},
           {rec(fx::TensorArg("Fi", {1, G, 1, 128}), wp, place(4 * 128 * G))});
    } else {
        // The parameter operators read the bias through its interface: its record keeps accumulator units as
        // they are (scale 1, offset 0), so the zero point is folded by the plain form.
        const std::uint32_t folded =
            op("ConvLayer.opt.bias_weight_update@fs.xsb.ni*2.t.fs", {w_signed, zin_pos, zero_ni, zero_f, bias},
               {rec(fx::TensorArg("fs", {1, 1, 1, C}), wp, place(4 * C), 1.0f, 0, true)});
        const Dims pd = {1, 1, P, C};
        const std::string key = m.act == Act::relu        ? "genTEMLReluParams@fi*2.fs.t*3"
                                : m.act == Act::hardswish ? "genTEMLHardSwishParams@fi*2.fs.t*3"
                                                          : "genTEMLPreluParams@fi*2.fs.t*4";
        std::vector<std::uint32_t> ins = {folded, combined, sout_pos, zout_pos};
        // The Prelu key ends in one more flat input than the other two, which is the slope tensor.
        // The key and the list of inputs have to agree.
        if (m.act == Act::prelu || m.act == Act::prelu_each) ins.push_back(slopes_pos);
        const std::uint32_t params = op(
            key, ins,
            {rec(fx::TensorArg("fi", pd), wp, place(4 * P * C)), rec(fx::TensorArg("fi", pd), wp, place(4 * P * C))});
        // The operator has two outputs but the call returned the first alone. The second position
        // must be claimed before another operator is added, or the positions after it would be off
        // by one.
        const std::uint32_t param_bias = next++; // the second output's position
        const std::uint32_t blocks = op("ConvLayer.opt.bias_scale_shuff@fi*3", {params, param_bias},
                                        {rec(fx::TensorArg("fi", block_dims), wp, place(4 * 64 * P * G))});
        b.chain_words_op = op.id;
        words_tcm =
            op("flat_to_vtcm@Fi.fi.", {blocks}, {rec(fx::TensorArg("Fi", block_dims), wp, place(4 * 64 * P * G))});
    }
    const std::uint32_t y = op("ConvLayer_s1.opt@CB*2.Xsb.Fi.t.fi", {a, wr, words_tcm, flag_pos, ctl_pos},
                               {rec(y_crt, wp, place(y_crt.stored_bytes()), m.s_out, m.z_out, true)});
    op("*Output@CB.s4*2.", {y, dims_pos, sel0}, {});
    // Sizes are known only now that the constants are stored and the work ranges placed. This
    // replaces the empty pool copies pushed at the start; pool numbers count from 1, hence the -
    // 1.
    consts.size = static_cast<std::uint32_t>(consts.data.size());
    spec.pools.pools[cp - 1] = consts;
    spec.pools.pools[wp - 1].size = at;
    b.stream = fx::pickle::pickle(spec);
    return b;
}

class ConvFloatModelE2E : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running without an engine; env then stays 0
    // unless the call set it, and TearDown skips the close.
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0); }
    void TearDown() override {
        if (env != 0) {
            EXPECT_EQ(kestrel_nn_close(env), 0);
        }
    }

    // Reports a failure without stopping, as a function that returns a value cannot use the fatal
    // assertions. Callers check for graph 0 before going on.
    std::uint32_t restore(const Built &b) {
        const fx::graph::ExactBuffer buf(b.stream);
        std::uint32_t graph = 0;
        const int rc = kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                              static_cast<std::uint32_t>(buf.length()), nullptr, 0);
        EXPECT_EQ(rc, 0);
        return graph;
    }
    int execute(std::uint32_t graph, const Model &m, std::vector<std::uint8_t> &y) {
        std::vector<std::uint8_t> x = m.x;
        // Refilled before each run, so codes left from an earlier execution cannot pass for the
        // result of this one.
        y.assign(fx::count(m.shape.out_dims()), 0xEE);
        kestrel_nn_tensordef in = fx::tensordef(m.shape.in_dims(), x.data(), static_cast<std::uint32_t>(x.size()));
        kestrel_nn_tensordef out = fx::tensordef(m.shape.out_dims(), y.data(), static_cast<std::uint32_t>(y.size()));
        return kestrel_nn_execute(env, graph, &in, 1, &out, 1);
    }

    std::uint64_t env = 0;
};

::testing::AssertionResult codes_match(const std::vector<std::uint8_t> &got, const Expected &e) {
    // Counts every mismatch but describes just the first three of each kind, which keeps the
    // message readable when a whole image is wrong. An element may count in both.
    std::size_t bad = 0, far = 0;
    std::string first;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != e.codes.v[i] && bad++ < 3)
            first +=
                " [" + std::to_string(i) + "] " + std::to_string(got[i]) + " vs model " + std::to_string(e.codes.v[i]);
        if (std::abs(int(got[i]) - int(e.from_real.v[i])) > 1 && far++ < 3)
            first += " [" + std::to_string(i) + "] " + std::to_string(got[i]) + " vs float " +
                     std::to_string(e.from_real.v[i]);
    }
    if (bad == 0 && far == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " codes differ from the model, " << far
                                         << " lie more than one code from the float convolution:" << first;
}

// Codes spread over the range, not stuck at a clamp.
std::size_t distinct(const std::vector<std::uint8_t> &v) {
    // A convolution stuck at a clamp could agree with the model and prove little; the number of
    // different codes shows that the range is really used.
    std::vector<bool> seen(256);
    for (auto c : v)
        seen[c] = true;
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), true));
}

// Gives null for an id the graph does not hold, so a test can assert on it before reading the
// tensor.
const Tensor *operand(Graph &g, std::uint64_t id, unsigned i, bool input) {
    const Op *o = fx::find_op(g, id);
    return o == nullptr ? nullptr : o->get_input_output(i, input);
}

// A 3x3 filter, a 1x1 filter with many channels, and 33 outputs, which leave one real channel in
// the second group and so exercise the padding. The last shape also serves the two tests at the
// end.
const Shape kShapes[] = {{56, 56, 64, 64, 3}, {14, 14, 256, 256, 1}, {10, 10, 64, 33, 1}};

TEST_F(ConvFloatModelE2E, PreparedByTheGraphsOwnNodes) {
    // The seed advances with each case, so a failing case is reproduced by its place in the loops;
    // inserting a shape or an activation before it changes its data.
    std::uint32_t seed = 3660;
    for (const Shape &sh : kShapes)
        for (Act act : {Act::plain, Act::relu, Act::prelu, Act::prelu_each, Act::hardswish}) {
            SCOPED_TRACE(::testing::Message() << sh.h << "x" << sh.w << "x" << sh.din << " -> " << sh.dout << " "
                                              << sh.f << "x" << sh.f << " " << name_of(act));
            const Model m = draw(sh, act, seed++);
            const Built b = build(m);
            const std::uint32_t graph = restore(b);
            ASSERT_NE(graph, 0u);
            std::vector<std::uint8_t> y;
            ASSERT_EQ(execute(graph, m, y), 0);
            const Expected e = expected(m);
            EXPECT_TRUE(codes_match(y, e));
            EXPECT_GT(distinct(y), 20u);
            if (act == Act::plain) {
                // The fused bias-scale operator's words equal the chain's, in both modes.
                const auto held = kxn::c_api_find_graph(graph);
                auto *g = dynamic_cast<Graph *>(held.get());
                ASSERT_NE(g, nullptr);
                for (auto [chain, fused] :
                     {std::pair{b.chain_words_op, b.fused_words_op}, std::pair{b.chain_pairs_op, b.fused_pairs_op}}) {
                    const Tensor *c = operand(*g, chain, 0, false), *f = operand(*g, fused, 0, false);
                    ASSERT_TRUE(c != nullptr && f != nullptr);
                    // The sizes must agree before the bytes are compared, or memcmp would read
                    // past the shorter tensor.
                    ASSERT_EQ(c->total_storage_bytes(), f->total_storage_bytes());
                    EXPECT_EQ(std::memcmp(const_cast<Tensor *>(c)->raw_data(), const_cast<Tensor *>(f)->raw_data(),
                                          c->total_storage_bytes()),
                              0);
                }
            }
            EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
        }
}

TEST_F(ConvFloatModelE2E, UpdateableFormsTakeTheirParametersFromTheOutputRecords) {
    std::uint32_t seed = 3680;
    for (Act act : {Act::plain, Act::relu}) {
        SCOPED_TRACE(name_of(act));
        Model m = draw(kShapes[2], act, seed++);
        // Must be set before build(), which then chooses the updateable operators and puts the
        // zero points into their output records. expected() ignores the flag: the results have to
        // be those of the ordinary forms.
        m.updateable = true;
        const Built b = build(m);
        const std::uint32_t graph = restore(b);
        ASSERT_NE(graph, 0u);
        std::vector<std::uint8_t> y;
        ASSERT_EQ(execute(graph, m, y), 0);
        EXPECT_TRUE(codes_match(y, expected(m)));
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
    }
}

TEST_F(ConvFloatModelE2E, AfterTheRecompileHookTheFusedWordsUseTheNewZeroPoint) {
    // The convolution reads the fused operator's words. A new input zero point reaches the chain's
    // bias_weight_update at the next run, but the fused operator only after the graph's recompile pass.
    Model m = draw(kShapes[2], Act::plain, 3690);
    m.conv_reads_fused = true;
    const Built b = build(m);
    const std::uint32_t graph = restore(b);
    ASSERT_NE(graph, 0u);
    std::vector<std::uint8_t> y;
    ASSERT_EQ(execute(graph, m, y), 0);
    EXPECT_TRUE(codes_match(y, expected(m)));

    Model moved = m;
    // Moves by 60 toward the farther end, so the new zero point always differs and stays a valid
    // code: 200 becomes 140 and 100 becomes 160.
    moved.z_in = m.z_in > 128 ? m.z_in - 60 : m.z_in + 60;
    {
        const auto held = kxn::c_api_find_graph(graph);
        auto *g = dynamic_cast<Graph *>(held.get());
        ASSERT_NE(g, nullptr);
        // Input 3 of the fused operator is the zero-point constant, which the chain's weight
        // update reads too. Writing its storage in place changes the value without restoring the
        // graph again.
        auto *z = const_cast<Tensor *>(operand(*g, b.fused_words_op, 3, true));
        ASSERT_NE(z, nullptr);
        std::memcpy(z->raw_data(), &moved.z_in, 4);
    }
    ASSERT_EQ(execute(graph, m, y), 0);
    EXPECT_TRUE(codes_match(y, expected(m))) << "the compiled words changed without a recompile";
    ASSERT_EQ(kestrel_nn_trigger_recompile(env, graph), 0);
    ASSERT_EQ(execute(graph, m, y), 0);
    // The input codes are still those of m; only the zero point they are read with has changed,
    // which is why the expectation comes from moved.
    EXPECT_TRUE(codes_match(y, expected(moved)));
    EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
}

} // namespace
