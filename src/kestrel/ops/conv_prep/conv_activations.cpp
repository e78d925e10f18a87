// The parameter and control words of the activations fused into a matrix-unit convolution: Relu, Prelu and
// HardSwish for 8-bit outputs, Prelu and HardSwish for 16-bit outputs. The parameter words take the place of
// the plain scale words; the bias words are the bias copied.
//
// The clamp adjustment doubles the accumulator scale until the output range fits the converter's bound. A zero,
// negative or non-finite scale is left as it is (d = 0); a zero slope makes the range infinite, and the
// doublings stop after kMaxDoublings steps. Either way the split of the resulting multiplier (not positive and
// finite, or 0 times the scale) gives mantissa 0: a zero multiplier. The halving loops are bounded the same way.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "conv_activations.h"
#include "conv_biasscale.h"
#include "element_access.h"
#include "kept_results.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "prep_spread.h"
#include "weight_op.h"
#include "wprep/wprep.h"

namespace kxn::conv {

namespace {

// 2^n as a double, for -1022 <= n <= 1023: a product with it is exact while the result stays normal.
double power_of_two(int n) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + n) << 52);
}
// The unbiased exponent of a positive normal double.
int exponent_of(double x) {
    return static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 52) - 1023;
}

// A split whose limit is 2^p, lane by lane without branches: the few values below 2^-(p+q) (whose split logs
// a warning) are marked rare and left to mantissa_split.
struct LaneSplit {
    std::uint32_t m;
    std::int32_t e;
    bool rare;
};
inline LaneSplit split_to_power(double x, int p, int q) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const bool usable = x > 0 && x <= std::numeric_limits<double>::max();
    const bool big = x > 1, mid = x >= power_of_two(-p), low = x >= power_of_two(-(p + q));
    // x > 1: x 2^(p - e) with e one past x's exponent is its significand with the exponent of 2^(p - 1), and
    // its integer part is what trunc gives.
    const double top = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFu) | static_cast<std::uint64_t>(1022 + p) << 52);
    const double near = x * power_of_two(p) + 0.5, far = x * power_of_two(p + q) + 0.5;
    const double y = !(usable && low) ? 0.0 : big ? top : mid ? near : far; // below 2^p + 1
    std::uint32_t m = static_cast<std::uint32_t>(static_cast<std::int32_t>(y));
    std::int32_t e = big ? static_cast<std::int32_t>((bits >> 52) & 0x7FFu) - 1022 : mid ? 0 : -q;
    // Only a rounding up to 2^p reaches the limit: one halving.
    const std::uint32_t carry = m >> p;
    m >>= carry;
    e += static_cast<std::int32_t>(carry);
    return {m, usable && low ? e : 0, usable && !low};
}

} // namespace

// The scalings below are exact products by powers of two, and a conversion to an integer truncates as trunc
// does (every value converted is non-negative and below 2^63): the same numbers as frexp, ldexp and trunc
// give, without their library calls.
MantissaSplit mantissa_split(double x, int p, int q, std::uint64_t limit) {
    if (p <= 30 && limit == std::uint64_t{1} << p) {
        const LaneSplit r = split_to_power(x, p, q);
        if (!r.rare) return {r.m, r.e};
    }
    if (!(x > 0) || !std::isfinite(x)) return {0, 0};
    std::int64_t E = 0;
    std::uint64_t m = 0;
    if (x > 1) {
        // x = f 2^e with 1/2 <= f < 1: e is one past the exponent of the normal x, and f 2^p = x 2^(p - e).
        const int e = exponent_of(x) + 1;
        E = e;
        m = static_cast<std::uint64_t>(x * power_of_two(p - e));
    } else if (x >= power_of_two(-p)) {
        m = static_cast<std::uint64_t>(x * power_of_two(p) + 0.5);
    } else if (x >= power_of_two(-(p + q))) {
        E = -q;
        m = static_cast<std::uint64_t>(x * power_of_two(p + q) + 0.5);
    } else {
        E = -q - 2;
        m = static_cast<std::uint64_t>(std::trunc(std::ldexp(x, p + q + 2) + 0.5));
        NN_LOG(1, "%s:50:WARNING:extreme value: %e, used tolerance: %d, might not be integral!\n", "conv_activations",
               x, static_cast<int>(E));
    }
    while (m >= limit) {
        m >>= 1;
        ++E;
    }
    return {m, static_cast<std::int32_t>(E)};
}

namespace {

// The doublings t (at most kMaxDoublings) of a scale with quotient q = L / a until floor(q 2^-t + 1/2) <= bound,
// given edge = floor(bound) + 1/2 (a normal double) and edge_exponent its exponent: the test is q 2^-t < edge
// (q + 1/2 is exact while it matters), which turns true once and stays so. With e the exponent of q >= edge,
// q 2^-(e - edge_exponent) lies in edge's binade: below edge it is the first, else one more doubling is.
// NaN, negative and small quotients take none; an infinite one takes them all.
inline int doublings(double q, double edge, int edge_exponent) {
    const int e = static_cast<int>((std::bit_cast<std::uint64_t>(q) >> 52) & 0x7FFu) - 1023;
    const int t0 = std::clamp(e - edge_exponent, 0, 1022); // past kMaxDoublings when clamped
    const int t = t0 + (q * power_of_two(-t0) >= edge ? 1 : 0);
    return q >= edge ? std::min(t, kMaxDoublings) : 0;
}

} // namespace

ClampResult clamp_adjust(double a, double L, double bound) {
    // No doubling brings a zero, negative or non-finite scale within the bound.
    if (!(a > 0) || !std::isfinite(a)) return {a, 0};
    // One division: L / (a 2^i) is (L / a) 2^-i exactly, since the doublings of a float-sized scale never
    // overflow and the quotient stays a normal number while it exceeds the bound. a 2^t is exact likewise.
    double q = L / a;
    if (bound >= 1 && bound < 0x1p52) {
        const double edge = std::floor(bound) + 0.5;
        const int t = doublings(q, edge, exponent_of(edge));
        return {a * power_of_two(t), -t};
    }
    ClampResult r{a, 0};
    // floor(v) > bound, for the integer floor(v), is v >= floor(bound) + 1 (NaN and infinities alike).
    const double past = std::floor(bound) + 1;
    for (int i = 0; i < kMaxDoublings && q + 0.5 >= past; ++i) {
        r.a *= 2;
        --r.d;
        q *= 0.5;
    }
    return r;
}

namespace {

constexpr const char *kFile = "conv_activations";
using u32 = std::uint32_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

u32 flag_word(const Tensor &t) {
    return scalar_word(t);
}

bool usable(double a) {
    return a > 0 && std::isfinite(a);
}

// Bias element k in accumulator units: its code through the tensor's quantization in double precision, so that
// a bias of scale 1 and offset 0 is copied unchanged whatever its size (a float read keeps only 24 bits).
struct BiasWords {
    const std::int32_t *codes;
    double scale, offset;
    explicit BiasWords(const CT<QuantInt32> &bias)
        : codes(origin_of(bias)), scale(bias.interface_scale()), offset(bias.interface_offset()) {}
    std::int32_t operator[](u32 k) const {
        // The conversion truncates as trunc does, once the value lies within the range.
        const double v = scale * (static_cast<double>(codes[k]) - offset);
        if (std::isnan(v)) return 0;
        return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    }
    // Elements [k0, k1) into out[k0..]: a bias kept in accumulator units (scale 1, offset 0) is its codes.
    void copy(std::int32_t *out, u32 k0, u32 k1) const {
        if (scale == 1.0 && offset == 0.0) {
            std::memmove(out + k0, codes + k0, sizeof(std::int32_t) * (k1 - k0));
            return;
        }
        for (u32 k = k0; k < k1; ++k)
            out[k] = (*this)[k];
    }
};
// Every channel of the accumulator scale needs its bias.
bool bias_room(const CT<QuantInt32> &bias, u32 C) {
    if (bias.total_storage_elements() >= C) return true;
    NN_LOG_ERROR("%s:100::ERROR:%u channels over a bias of %u\n", kFile, C, bias.total_storage_elements());
    return false;
}

// The weight-width adjustment of the exponents.
int width_adjust(u32 F, bool wide) {
    if (!wide && (F & 0x10u)) return 4;
    if (wide && (F & 0x1C000u) == 0x8000u) return 0;
    if (F & 0x1C000u) return 8 - static_cast<int>((F >> 14) & 7u);
    return 0;
}

// Words written at k and D + k of both outputs must lie inside them.
bool room(const CT<Int32> &params, const CT<Int32> &bias, u32 C, u32 words_per_channel) {
    const std::uint64_t D = params.dim(3), Db = bias.dim(3);
    const std::uint64_t need = words_per_channel == 1 ? C : D + C, need_b = words_per_channel == 1 ? C : Db + C;
    if (C <= D && C <= Db && need <= params.total_storage_elements() && need_b <= bias.total_storage_elements())
        return true;
    NN_LOG_ERROR("%s:90::ERROR:%u channels do not fit the parameter tensors\n", kFile, C);
    return false;
}

u32 common_fields(const MantissaSplit &m, int exponent_field) {
    return mx_word(static_cast<u32>(m.m), static_cast<u32>(exponent_field), 0) & ~0x400000u;
}

struct Common {
    u32 C;
    float s;
    std::int32_t z;
    int v;
    std::int32_t *p, *b;
    u32 D, Db;
};
Common common(CT<Int32> &params, CT<Int32> &bias_out, const Tensor &scale, const Tensor &s, const Tensor &z, u32 F) {
    Common c{};
    c.C = scale.dim(3);
    c.s = ops::scalar_at_origin(s);
    c.z = static_cast<std::int32_t>(flag_word(z));
    c.v = width_adjust(F, false);
    c.p = origin_of(params);
    c.b = origin_of(bias_out);
    c.D = params.dim(3);
    c.Db = bias_out.dim(3);
    return c;
}

// One channel's words take some nanoseconds to some tens of them (as measured here), so the channels of a wide
// convolution go to idle workers.
constexpr std::size_t kReluNanos = 7, kHardSwishNanos = 32, kPreluNanos = 35;

// One Relu word computation: its inputs are the bias codes and the accumulator scales.
struct ReluCall {
    std::int32_t *params, *bias;
    double bias_scale, bias_offset;
    float s;
    std::int32_t z, v;
    u32 C;
};
static_assert(sizeof(ReluCall) == 48, "calls compare as bytes: no padding");
thread_local ops::KeptResults<ReluCall> t_kept_relu;

int relu_params(CT<Int32> &params, CT<Int32> &bias_out, const CT<QuantInt32> &bias, const Tensor &scale,
                const Tensor &s, const Tensor &z, u32 F, OpGraph *graph) {
    const Common c = common(params, bias_out, scale, s, z, F);
    if (!room(params, bias_out, c.C, 1) || !bias_room(bias, c.C)) return kWeightOperandsRefused;
    const double L = static_cast<double>(c.s * static_cast<float>(255 - c.z));
    const BiasWords bias_at(bias);
    const ChannelReals scale_at(scale);
    const u32 side = 0x440000u | static_cast<u32>(c.z) << 23;
    const float *flat = scale_at.flat();
    // A call of the same inputs gives the words of the last one again, kept while every channel took the
    // vector form: a channel taken by the rule may log, which a kept result would not repeat.
    using Kept = ops::KeptResults<ReluCall>;
    const ReluCall call{c.p, c.b, bias_at.scale, bias_at.offset, c.s, c.z, c.v, c.C};
    const std::size_t words = sizeof(std::int32_t) * c.C;
    const Kept::Bytes codes{bias_at.codes, words}, scales_in{flat, words};
    const Kept::Places places{{reinterpret_cast<std::uint8_t *>(c.p), words},
                              {reinterpret_cast<std::uint8_t *>(c.b), words}};
    const bool keep = flat != nullptr && Kept::keeps(codes, scales_in, 2 * words);
    if (keep && t_kept_relu.give_again(call, codes, scales_in, places)) return 0;
    std::atomic<bool> ruled{false};
    ops::spread_work(graph, 0, c.C, kReluNanos, [&](u32 k0, u32 k1) {
        // Runs of channels: whole vectors of them in one dispatched piece; the rest, and the channels whose split
        // logs, by the rule a channel at a time, in channel order.
        constexpr u32 kRun = 64;
        float scales[kRun];
        std::int32_t rare[kRun];
        for (u32 r0 = k0; r0 < k1; r0 += kRun) {
            const u32 n = std::min(kRun, k1 - r0);
            // A copy of the run's scales, read again after its words are written.
            if (flat != nullptr)
                std::memcpy(scales, flat + r0, sizeof(float) * n);
            else
                for (u32 j = 0; j < n; ++j)
                    scales[j] = scale_at[r0 + j];
            const auto done = static_cast<u32>(
                wprep_fast::relu_words(c.p + r0, rare, scales, n, L, c.s, side, 19 - c.v, kMaxDoublings));
            for (u32 j = 0; j < n; ++j) {
                if (j < done && rare[j] == 0) continue;
                ruled.store(true, std::memory_order_relaxed);
                const ClampResult a = clamp_adjust(scales[j], L, 16384);
                const MantissaSplit m = mantissa_split(a.a / c.s * 16, 12, 7, 4096);
                c.p[r0 + j] = static_cast<std::int32_t>(side | common_fields(m, 19 - c.v + a.d + m.e));
            }
            bias_at.copy(c.b, r0, r0 + n);
        }
    });
    if (keep && !ruled.load(std::memory_order_relaxed)) t_kept_relu.keep(call, codes, scales_in, places);
    return 0;
}

int hardswish_params(CT<Int32> &params, CT<Int32> &bias_out, const CT<QuantInt32> &bias, const Tensor &scale,
                     const Tensor &s, const Tensor &z, u32 F, OpGraph *graph) {
    const Common c = common(params, bias_out, scale, s, z, F);
    if (!room(params, bias_out, c.C, 2) || !bias_room(bias, c.C)) return kWeightOperandsRefused;
    const double L = static_cast<double>(c.s * static_cast<float>(255 - c.z));
    const float sixth = std::bit_cast<float>(0x3E2AAAABu);
    const BiasWords bias_at(bias);
    const ChannelReals scale_at(scale);
    ops::spread_work(graph, 0, c.C, kHardSwishNanos, [&](u32 k0, u32 k1) {
        for (u32 k = k0; k < k1; ++k) {
            ClampResult a = clamp_adjust(scale_at[k], L, 16384);
            // 16 a / s once: each halving of a halves the quotient exactly (it stays above 1, or is infinite).
            double q = 16 * a.a / c.s;
            for (int i = 0; i < kMaxDoublings && q > 1.0; ++i) {
                a.a /= 2;
                ++a.d;
                q /= 2;
            }
            // A scale that is not positive and finite gives a zero multiplier in every word (its square term too).
            const double x = usable(a.a) ? q : 0.0;
            const MantissaSplit m1 = mantissa_split(x, 12, 7, 4096);
            const MantissaSplit m2 = mantissa_split(x * a.a * sixth, 24, 7, 4096);
            const MantissaSplit m3 = mantissa_split(x / 2, 12, 7, 4096);
            const u32 w2 = static_cast<u32>(m2.m);
            c.p[k] = static_cast<std::int32_t>(
                (static_cast<u32>(m3.m) & 0xFFFu) << 19 | (w2 & 1u) << 31 | ((w2 >> 11) & 1u ? 0u : 1u) << 16 |
                (static_cast<u32>(19 - c.v + a.d + m2.e) & 31u) << 10 | ((w2 >> 1) & 0x3FFu));
            c.p[c.D + k] =
                static_cast<std::int32_t>(0x400000u | static_cast<u32>(c.z) << 23 | common_fields(m1, 19 - c.v + a.d));
            const auto bk = bias_at[k];
            c.b[k] = bk;
            c.b[c.Db + k] = bk;
        }
    });
    return 0;
}

int prelu_params(CT<Int32> &params, CT<Int32> &bias_out, const CT<QuantInt32> &bias, const Tensor &scale,
                 const Tensor &s, const Tensor &z, const Tensor &slopes, u32 F, OpGraph *graph) {
    const Common c = common(params, bias_out, scale, s, z, F);
    if (!room(params, bias_out, c.C, 2) || !bias_room(bias, c.C)) return kWeightOperandsRefused;
    const bool one_slope = slopes.dim(3) == 1;
    if (!one_slope && slopes.dim(3) < c.C) {
        NN_LOG_ERROR("%s:120::ERROR:%u slopes for %u channels\n", kFile, slopes.dim(3), c.C);
        return kWeightOperandsRefused;
    }
    const double L = std::fabs(static_cast<double>(c.s * static_cast<float>(255 - c.z)));
    const BiasWords bias_at(bias);
    const ChannelReals scale_at(scale), slope_at(slopes);
    ops::spread_work(graph, 0, c.C, kPreluNanos, [&](u32 k0, u32 k1) {
        for (u32 k = k0; k < k1; ++k) {
            const float sigma = slope_at[one_slope ? 0 : k];
            const u32 n = sigma < 0 ? 1 : 0;
            const double mag = std::fabs(static_cast<double>(sigma));
            const double L1 = n ? std::fabs(static_cast<double>(c.s * static_cast<float>(255 - c.z)) / mag)
                                : std::fabs(static_cast<double>(c.s * static_cast<float>(0 - c.z)) / mag);
            const double ak = scale_at[k];
            const ClampResult a1 = clamp_adjust(ak, L1, 16384), a2 = clamp_adjust(ak, L, 16384);
            const MantissaSplit m1 = mantissa_split(mag * a1.a / c.s * 16, 12, 7, 4096);
            const MantissaSplit m2 = mantissa_split(a2.a / c.s * 16, 12, 7, 4096);
            c.p[k] = static_cast<std::int32_t>(0x420000u | static_cast<u32>(c.z) << 23 | n << 15 |
                                               common_fields(m1, 19 - c.v + a1.d + m1.e));
            c.p[c.D + k] = static_cast<std::int32_t>(0x7FFC0000u | common_fields(m2, 19 - c.v + a2.d + m2.e));
            const auto bk = bias_at[k];
            c.b[k] = bk;
            c.b[c.Db + k] = bk;
        }
    });
    return 0;
}

// A 22-bit mantissa over a word pair: bit 0 at 31 and bits 1-10 with the exponent field in the first word;
// bits 11-20, and bit 16 when bit 21 (the leading one) is clear, in the second.
struct WidePair {
    u32 lo, hi;
};
WidePair wide_fields(const MantissaSplit &m, int exponent_field) {
    const auto M = static_cast<u32>(m.m);
    return {(M & 1u) << 31 | (static_cast<u32>(exponent_field) & 31u) << 10 | ((M >> 1) & 0x3FFu),
            ((M >> 21) & 1u ? 0u : 0x10000u) | ((M >> 11) & 0x3FFu)};
}

// Word pairs at the channel's pair position and at D past it must lie inside the first output, and not
// overlap; the bias at k and Db + k inside the second.
bool wide_room(const CT<Int32> &params, const CT<Int32> &bias, u32 C) {
    const std::uint64_t D = params.dim(3), Db = bias.dim(3);
    const std::uint64_t end = C == 0 ? 0 : pair_position(C - 1) + 2;
    if (end <= D && D + end <= params.total_storage_elements() && C <= Db && Db + C <= bias.total_storage_elements())
        return true;
    NN_LOG_ERROR("%s:90::ERROR:%u channels do not fit the parameter tensors\n", kFile, C);
    return false;
}

constexpr double kWideBound = 67108864.0;     // 2^26
constexpr std::uint64_t kWideLimit = 4194304; // 22-bit mantissas

int hardswish16_params(CT<Int32> &params, CT<Int32> &bias_out, const CT<QuantInt32> &bias, const Tensor &scale,
                       const Tensor &s, const Tensor &z, u32 F) {
    Common c = common(params, bias_out, scale, s, z, F);
    c.v = width_adjust(F, true);
    if (!wide_room(params, bias_out, c.C) || !bias_room(bias, c.C)) return kWeightOperandsRefused;
    const double sd = c.s, L = sd * (65535.0 - c.z);
    const auto zw = static_cast<u32>(c.z);
    const BiasWords bias_at(bias);
    const ChannelReals scale_at(scale);
    for (u32 k = 0; k < c.C; ++k) {
        ClampResult a = clamp_adjust(scale_at[k], L, kWideBound);
        for (int i = 0; i < kMaxDoublings && 65536 * a.a / sd > 1.0; ++i) {
            a.a /= 2;
            ++a.d;
        }
        const double x = usable(a.a) ? 65536 * a.a / sd : 0.0;
        const MantissaSplit m1 = mantissa_split(x * a.a / 6.0, 54, 7, kWideLimit);
        const MantissaSplit m2 = mantissa_split(x / 2, 20, 7, kWideLimit);
        const MantissaSplit m3 = mantissa_split(x, 22, 7, kWideLimit);
        const WidePair q = wide_fields(m1, 7 + a.d + m1.e - c.v), r = wide_fields(m3, 7 + a.d - c.v);
        const auto M2 = static_cast<u32>(m2.m);
        const u32 P = pair_position(k);
        c.p[P] = static_cast<std::int32_t>(q.lo | (M2 & 0xFFFu) << 19);
        c.p[P + 1] = static_cast<std::int32_t>(q.hi | ((M2 >> 12) & 0xFFu) << 23);
        c.p[c.D + P] = static_cast<std::int32_t>(r.lo | (zw & 0xFFu) << 23);
        c.p[c.D + P + 1] = static_cast<std::int32_t>(r.hi | ((zw >> 8) & 0xFFu) << 23);
        const auto bk = bias_at[k];
        c.b[k] = bk;
        c.b[c.Db + k] = bk;
    }
    return 0;
}

int prelu16_params(CT<Int32> &params, CT<Int32> &bias_out, const CT<QuantInt32> &bias, const Tensor &scale,
                   const Tensor &s2_in, const Tensor &z2_in, const Tensor &s, const Tensor &z, const Tensor &slopes,
                   u32 F) {
    Common c = common(params, bias_out, scale, s, z, F);
    c.v = width_adjust(F, true);
    if (!wide_room(params, bias_out, c.C) || !bias_room(bias, c.C)) return kWeightOperandsRefused;
    const bool one_slope = slopes.dim(3) == 1;
    if (!one_slope && slopes.dim(3) < c.C) {
        NN_LOG_ERROR("%s:120::ERROR:%u slopes for %u channels\n", kFile, slopes.dim(3), c.C);
        return kWeightOperandsRefused;
    }
    const double s2 = ops::scalar_at_origin(s2_in), sd = c.s;
    const auto z2 = static_cast<std::int32_t>(scalar_word(z2_in));
    const double L2 = std::fabs(s2 * (65535.0 - z2));
    const BiasWords bias_at(bias);
    const ChannelReals scale_at(scale), slope_at(slopes);
    for (u32 k = 0; k < c.C; ++k) {
        const double sigma = slope_at[one_slope ? 0 : k], mag = std::fabs(sigma);
        const u32 n = sigma < 0 ? 1 : 0;
        const double L1 = n && mag > 1 ? std::fabs(sd * (65535.0 - c.z)) : std::fabs(sd * (0.0 - c.z));
        const double ak = scale_at[k];
        const ClampResult a1 = clamp_adjust(ak, L1, kWideBound), a2 = clamp_adjust(ak, L2, kWideBound);
        const MantissaSplit m1 = mantissa_split(mag * a1.a / s2 * 4096, 26, 7, kWideLimit);
        const MantissaSplit m2 = mantissa_split(a2.a / s2 * 4096, 26, 7, kWideLimit);
        const WidePair q = wide_fields(m1, 7 + a1.d + m1.e - c.v), r = wide_fields(m2, 7 + a2.d + m2.e - c.v);
        const auto zw = static_cast<u32>(z2);
        const u32 P = pair_position(k);
        c.p[P] = static_cast<std::int32_t>(q.lo | (zw & 0xFFu) << 23 | 0x20000u | n << 15);
        c.p[P + 1] = static_cast<std::int32_t>(q.hi | ((zw >> 8) & 0xFFu) << 23);
        c.p[c.D + P] = static_cast<std::int32_t>(r.lo | 0x7FFC0000u);
        c.p[c.D + P + 1] = static_cast<std::int32_t>(r.hi | 0x7F800000u);
        const auto bk = bias_at[k];
        c.b[k] = bk;
        c.b[c.Db + k] = bk;
    }
    return 0;
}

int genReluParams(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s,
                  const Tensor &z, OpGraph *graph, OsS) {
    return relu_params(p, b, bias, a, s, z, 0, graph);
}
int genReluParams_g(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s,
                    const Tensor &z, const Tensor &F, OpGraph *graph, OsS) {
    return relu_params(p, b, bias, a, s, z, flag_word(F), graph);
}
int genHardSwishParams(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s,
                       const Tensor &z, OpGraph *graph, OsS) {
    return hardswish_params(p, b, bias, a, s, z, 0, graph);
}
int genHardSwishParams_g(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s,
                         const Tensor &z, const Tensor &F, OpGraph *graph, OsS) {
    return hardswish_params(p, b, bias, a, s, z, flag_word(F), graph);
}
int genPreluParams(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s,
                   const Tensor &z, const Tensor &slopes, OpGraph *graph, OsS) {
    return prelu_params(p, b, bias, a, s, z, slopes, 0, graph);
}
int genPreluParams_g(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s,
                     const Tensor &z, const Tensor &slopes, const Tensor &F, OpGraph *graph, OsS) {
    return prelu_params(p, b, bias, a, s, z, slopes, flag_word(F), graph);
}

int genHardSwish16bParams(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s,
                          const Tensor &z, OpGraph *, OsS) {
    return hardswish16_params(p, b, bias, a, s, z, 0);
}
int genHardSwish16bParams_g(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s,
                            const Tensor &z, const Tensor &F, OpGraph *, OsS) {
    return hardswish16_params(p, b, bias, a, s, z, flag_word(F));
}
int genPrelu16bParams(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s2,
                      const Tensor &z2, const Tensor &s, const Tensor &z, const Tensor &slopes, OpGraph *, OsS) {
    return prelu16_params(p, b, bias, a, s2, z2, s, z, slopes, 0);
}
int genPrelu16bParams_g(CT<Int32> &p, CT<Int32> &b, const CT<QuantInt32> &bias, const Tensor &a, const Tensor &s2,
                        const Tensor &z2, const Tensor &s, const Tensor &z, const Tensor &slopes, const Tensor &F,
                        OpGraph *, OsS) {
    return prelu16_params(p, b, bias, a, s2, z2, s, z, slopes, flag_word(F));
}

// The Controls operators write their constant words from element 0 on.
template <u32... Words> int controls(CT<Int32> &out, OpGraph *, OsS) {
    constexpr u32 words[] = {Words...};
    if (out.total_storage_elements() < sizeof...(Words)) {
        NN_LOG_ERROR("%s:140::ERROR:%zu control words into %u\n", kFile, sizeof...(Words),
                     out.total_storage_elements());
        return kWeightOperandsRefused;
    }
    std::memcpy(origin_of(out), words, sizeof words);
    return 0;
}

template <u32... Words> using Controls = WeightPrepOp<&controls<Words...>, 4, CT<Int32>>;

constexpr kxn::OpImplDef kActivationOps[] = {
    kxn::op_entry<ParamsOp<&genReluParams, CT<QuantInt32>, Tensor, Tensor, Tensor>>("v::genTEMLReluParams",
                                                                                    "genTEMLReluParams@fi*2.fs.t*3"),
    kxn::op_entry<ParamsOp<&genReluParams_g, CT<QuantInt32>, Tensor, Tensor, Tensor, Tensor>>(
        "v::genTEMLReluParams", "genTEMLReluParams@fi*2.fs.t*4"),
    kxn::op_entry<ParamsOp<&genHardSwishParams, CT<QuantInt32>, Tensor, Tensor, Tensor>>(
        "v::genTEMLHardSwishParams", "genTEMLHardSwishParams@fi*2.fs.t*3"),
    kxn::op_entry<ParamsOp<&genHardSwishParams_g, CT<QuantInt32>, Tensor, Tensor, Tensor, Tensor>>(
        "v::genTEMLHardSwishParams", "genTEMLHardSwishParams@fi*2.fs.t*4"),
    kxn::op_entry<ParamsOp<&genPreluParams, CT<QuantInt32>, Tensor, Tensor, Tensor, Tensor>>(
        "v::genTEMLPreluParams", "genTEMLPreluParams@fi*2.fs.t*4"),
    kxn::op_entry<ParamsOp<&genPreluParams_g, CT<QuantInt32>, Tensor, Tensor, Tensor, Tensor, Tensor>>(
        "v::genTEMLPreluParams", "genTEMLPreluParams@fi*2.fs.t*5"),
    kxn::op_entry<ParamsOp<&genPrelu16bParams, CT<QuantInt32>, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>>(
        "v::genTEMLPrelu16bParams", "genTEMLPrelu16bParams@fi*2.fs.t*6"),
    kxn::op_entry<
        ParamsOp<&genPrelu16bParams_g, CT<QuantInt32>, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>>(
        "v::genTEMLPrelu16bParams", "genTEMLPrelu16bParams@fi*2.fs.t*7"),
    kxn::op_entry<ParamsOp<&genHardSwish16bParams, CT<QuantInt32>, Tensor, Tensor, Tensor>>(
        "v::genTEMLHardSwish16bParams", "genTEMLHardSwish16bParams@fi*2.fs.t*3"),
    kxn::op_entry<ParamsOp<&genHardSwish16bParams_g, CT<QuantInt32>, Tensor, Tensor, Tensor, Tensor>>(
        "v::genTEMLHardSwish16bParams", "genTEMLHardSwish16bParams@fi*2.fs.t*4"),
    kxn::op_entry<Controls<0>>("v::genTEMLReluControls", "genTEMLReluControls@fi"),
    kxn::op_entry<Controls<1, 8>>("v::genTEMLHardSwishControls", "genTEMLHardSwishControls@fi"),
    kxn::op_entry<Controls<1, 4>>("v::genTEMLPreluControls", "genTEMLPreluControls@fi"),
    kxn::op_entry<Controls<0x401, 0x20D, 0x405, 0x204>>("v::genTEMLPrelu16bControls", "genTEMLPrelu16bControls@fi"),
    kxn::op_entry<Controls<0x401, 0x20D, 0x409, 0x208>>("v::genTEMLHardSwish16bControls",
                                                        "genTEMLHardSwish16bControls@fi"),
};
static_assert(std::size(kActivationOps) == 6 + 4 + 5, "six 8-bit and four 16-bit parameter records, five controls");

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/conv_activations", kxn::conv::kActivationOps)
