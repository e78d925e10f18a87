#ifndef TESTS_SUPPORT_F16_FUSED_ACTIVATIONS_H
#define TESTS_SUPPORT_F16_FUSED_ACTIVATIONS_H

// The fp16 convolutions' fused activations for the tests: each activation's pass words per channel as the
// word generators' table lists them, laid out as the v73 kernels read them (P blocks of 32 scale words and
// 32 bias words per output group), and its named function of y = convolution sum + bias in double precision
// with the slack that the single-precision steps and the words' own fp16 roundings allow. A stored code is
// right when its value lies between the nearest fp16 values of (function - slack) and (function + slack),
// a NaN where the function is NaN.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "models/f16act_model.h"

namespace fx::f16act {

namespace hm = fx::f16model;

enum class Fn { nop, relu, batchnorm_relu, prelu, relu_min_max, hard_swish, hard_sigmoid };

// The activation's parameters: the scalars a and b (ReluMinMax, HardSigmoid), one alpha or one per channel
// (Prelu), per-channel m and n (BatchNormRelu); every value an fp16 value.
struct Params {
    float a = 0.5f, b = 6.0f;
    std::vector<std::uint16_t> alpha{0x3400}; // 0.25
    std::vector<std::uint16_t> m, n;
};

struct Activation {
    const char *name;
    Fn fn;
    std::uint32_t passes;
};

inline const Activation kActivations[] = {
    {"Nop", Fn::nop, 1},
    {"Relu", Fn::relu, 1},
    {"BatchNormRelu", Fn::batchnorm_relu, 1},
    {"Prelu", Fn::prelu, 2},
    {"ReluMinMax", Fn::relu_min_max, 2},
    {"HardSwish", Fn::hard_swish, 2},
    {"HardSigmoid", Fn::hard_sigmoid, 2},
};

struct PassWords {
    std::uint32_t bias, scale;
};

inline std::uint32_t h(double v) {
    return hm::nearest(v);
}

// Pass k's words of channel c with bias code B, as the generators' table lists them.
inline PassWords pass_words(Fn fn, const Params &p, std::uint32_t k, std::uint32_t c, std::uint16_t B) {
    const std::uint32_t b16 = std::uint32_t{B} << 16;
    switch (fn) {
    case Fn::nop:
        return {b16, 0x00003C00u};
    case Fn::relu:
        return {b16 | 0x0200u, 0x00003C00u};
    case Fn::batchnorm_relu:
        return {b16, std::uint32_t{p.n[c]} << 16 | p.m[c]};
    case Fn::prelu: {
        const std::uint16_t alpha = p.alpha.size() == 1 ? p.alpha[0] : p.alpha[c];
        return k == 0 ? PassWords{b16 | 0x0100u, alpha} : PassWords{b16 | 0x0200u, 0x7BFF3C00u};
    }
    case Fn::relu_min_max: {
        // bias - a in fp16.
        const std::uint32_t d = h(hm::value(B) - hm::value(static_cast<std::uint16_t>(h(p.a))));
        return k == 0 ? PassWords{d << 16 | 0x0200u, h(p.a) << 16 | 0x3C00u} : PassWords{0, h(p.b) << 16};
    }
    case Fn::hard_swish:
        return k == 0 ? PassWords{b16 | 0x0050u, 0x38003155u} : PassWords{b16, 0x00003C00u};
    case Fn::hard_sigmoid:
        return k == 0 ? PassWords{b16, h(p.b) << 16 | h(p.a)} : PassWords{0, 0x3C000000u};
    }
    return {};
}

// The words of every channel in the kernels' blocks: group g's pass k block at words (g P + k) 64, its 32
// scale words, then its 32 bias words; channels past the depth 0.
inline std::vector<std::uint32_t> blocks(const Activation &a, const Params &p, const std::vector<std::uint16_t> &bias) {
    const std::uint32_t D = static_cast<std::uint32_t>(bias.size()), P = a.passes, groups = (D + 31) / 32;
    std::vector<std::uint32_t> w(std::size_t{groups} * P * 64, 0);
    for (std::uint32_t c = 0; c < D; ++c)
        for (std::uint32_t k = 0; k < P; ++k) {
            const PassWords pw = pass_words(a.fn, p, k, c, bias[c]);
            const std::size_t block = (std::size_t{c / 32} * P + k) * 64;
            w[block + c % 32] = pw.scale;
            w[block + 32 + c % 32] = pw.bias;
        }
    return w;
}

// The named function of y for channel c, and the slack its computation may take.
struct Expected {
    double value, slack;
};
inline Expected named(Fn fn, const Params &p, std::uint32_t c, double y, std::uint16_t B) {
    const double ay = std::isfinite(y) ? std::fabs(y) : 0.0;
    const double u = std::ldexp(1.0, -22); // a few single-precision steps
    switch (fn) {
    case Fn::nop:
        return {y, u * ay};
    case Fn::relu:
        return {std::fmax(y, 0.0), u * ay};
    case Fn::batchnorm_relu: {
        const double m = hm::value(p.m[c]), n = hm::value(p.n[c]);
        return {std::fmax(m * y + n, 0.0), u * (std::fabs(m) * ay + std::fabs(n) + ay)};
    }
    case Fn::prelu: {
        const double alpha = hm::value(p.alpha.size() == 1 ? p.alpha[0] : p.alpha[c]);
        return {y > 0 ? y : alpha * y, u * (std::fabs(alpha) + 1) * ay};
    }
    case Fn::relu_min_max: {
        // The generator rounds bias - a to fp16: the sum starts there.
        const double a = hm::value(static_cast<std::uint16_t>(h(p.a))),
                     bb = hm::value(static_cast<std::uint16_t>(h(p.b)));
        const double d = hm::value(B) - a, dh = hm::value(static_cast<std::uint16_t>(h(d)));
        return {std::fmin(std::fmax(y, a), bb), std::fabs(dh - d) + u * (ay + std::fabs(a))};
    }
    case Fn::hard_swish: {
        // The generator's 1/6 is fp16's 0x3155.
        const double sixth = hm::value(0x3155), t = std::fmin(ay, 4.0);
        return {y * std::fmin(std::fmax(y + 3.0, 0.0), 6.0) / 6.0,
                t * t * std::fabs(sixth - 1.0 / 6.0) + u * ay * (ay / 6.0 + 1.0)};
    }
    case Fn::hard_sigmoid: {
        const double a = hm::value(static_cast<std::uint16_t>(h(p.a))),
                     b = hm::value(static_cast<std::uint16_t>(h(p.b)));
        return {std::fmin(std::fmax(a * y + b, 0.0), 1.0), u * (std::fabs(a) * ay + std::fabs(b))};
    }
    }
    return {std::numeric_limits<double>::quiet_NaN(), 0.0};
}

// Whether the stored code is the function's within its slack; else why not.
inline std::string check(std::uint16_t code, const Expected &e) {
    if (std::isnan(e.value)) return hm::is_nan(code) ? "" : "not NaN";
    if (hm::is_nan(code)) return "NaN";
    const double v = hm::value(code);
    const double lo = hm::value(hm::nearest(e.value - e.slack)), hi = hm::value(hm::nearest(e.value + e.slack));
    if (v >= lo && v <= hi) return "";
    return "outside [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
}

} // namespace fx::f16act

#endif
