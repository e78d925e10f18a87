#ifndef TESTS_SUPPORT_LAYERNORM_MODEL_H
#define TESTS_SUPPORT_LAYERNORM_MODEL_H

// A scalar model of the quantized layer-norm chains, written from their arithmetic position by position
// (wide integers where the chain's integers are exact, the single-precision steps in their order), and
// the writers of the chains' intermediate tensors from stated statistics. Positions are given directly:
// the model knows no crouton order.

#include <cstdint>
#include <vector>

#include "support/op_tester.h"

namespace fx::ln {

// The normalization values of one position: the mean term, the multiplier and the shift.
struct Values {
    std::int32_t a = 0, mult = 0, s = 0;
};
struct Scales {
    double eps = 0;
    float sx = 1, sy = 1, sg = 1;
};

// Position sums (the squares exact in 64 bits) of C codes.
struct Sums {
    std::uint64_t s1 = 0, s2 = 0;
};
Sums sums(const std::uint32_t *codes, std::size_t c);

// From the slices' sums added with the chain's saturation (8-bit: both at 2^32 - 1; 16-bit: S1 at 2^32 - 1,
// S2 wrapping in 64 bits) and N.
Values values8(const std::vector<Sums> &slices, std::int64_t n, const Scales &k);
Values values16(const std::vector<Sums> &slices, std::int64_t n, const Scales &k);

// Prepared gamma and beta of one channel.
std::int32_t gamma8(std::int32_t code, std::int32_t zero);
std::int32_t beta8(double value, float out_scale, std::int32_t out_zero);
std::int32_t beta16(std::int64_t code, float beta_scale, std::int32_t beta_zero, float out_scale,
                    std::int32_t out_zero);

// The normalize step of one element.
std::uint32_t normalize8(std::uint32_t q, const Values &v, std::int32_t g, std::int32_t b);
std::uint32_t normalize16(std::uint32_t x, const Values &v, std::int32_t g, std::int32_t b);

// Writers of intermediate tensors in the chains' layouts, innermost dim the stream length.
// Moments: sums and squares (8-bit: two streams; 16-bit: sums, squares low, squares high), position p at
// word p of each.
fx::TensorArg moments8(const std::vector<Sums> &positions, std::uint32_t len, const std::string &code = "fi");
fx::TensorArg moments16(const std::vector<Sums> &positions, std::uint32_t len, const std::string &code = "fi");
// Prepared gamma (8-bit: streams E and O, each value four times) and beta (four streams, pi = 0, 2, 1, 3).
fx::TensorArg prepared_gamma8(const std::vector<std::int32_t> &g, const std::string &code = "fh");
fx::TensorArg prepared_beta8(const std::vector<std::int32_t> &b, const std::string &code = "fi");
// Normalization values: plain (each position's word 32 times) or one word per position.
fx::TensorArg values_tensor(const std::vector<Values> &v, bool splat, const std::string &code = "fi");

// --- RMS norms (16-bit and 8-bit chains) ---

// The reciprocal RMS of a position from its sum S of squared offset-corrected codes over N channels:
// 1 / sqrt(S / N + epsilon / s_x^2) as the chain's single-precision steps give it (wide: the 16-bit chain's
// four 16-bit pieces of S, else the 8-bit chain's two).
float rms_reciprocal(std::uint64_t s, std::int64_t n, float eps, float sx, bool wide);
// Prepared gamma and beta: value / scale, plus the zero point for beta.
float rms_gamma(float g, float scale);
float rms_beta(float b, float scale, std::int32_t zero);
// The apply step of one element: 16-bit codes truncated into 0..65535; 8-bit codes through half precision.
std::uint32_t rms_apply16(std::uint32_t x, std::int32_t zero, float g, float r, float b);
std::uint32_t rms_apply8(std::uint32_t x, std::int32_t zero, float g, float r, float b);
// A float rounded to binary16 (nearest, ties to even; overflow to infinity), computed in double.
double to_half(double v);

// Writers: the 16-bit moments [1, 1, 2, len] (low and high words of each position's 64-bit sum), the 8-bit
// moments [1, 1, 1, len], and float words (the normalization values) under a flat code.
fx::TensorArg rms_moments16(const std::vector<std::uint64_t> &at, std::uint32_t len, const std::string &code = "fi");
fx::TensorArg rms_moments8(const std::vector<std::uint64_t> &at, std::uint32_t len, const std::string &code = "fi");
fx::TensorArg float_words(const std::vector<float> &v, const std::string &code, std::vector<std::uint32_t> dims = {});

// --- the older layer-norm set ---

// A position's mean and reciprocal square root: 8-bit from 32-bit sums (their 24 leading bits, variance
// clamped at 0), 16-bit in double precision (r 0 without variance) or from the integer numerator.
struct FloatValues {
    float mean = 0, r = 0;
};
FloatValues older_values8(const std::vector<Sums> &slices, std::int64_t n, float eps, float sx);
FloatValues older_values16_ref(const std::vector<Sums> &slices, std::int64_t n, float eps, float sx);
FloatValues older_values16_vexa(const std::vector<Sums> &slices, std::int64_t n, float eps, float sx);
// The normalize step: (x - mean) (g r) + b in single precision, rounded half up, saturated to 0..top.
std::uint32_t older_normalize(std::uint32_t x, const FloatValues &v, float g, float b, std::uint32_t top);
// The normalization values at the current set's positions: two streams of float words, each position's
// value 32 times (splat) or once.
fx::TensorArg older_values_tensor(const std::vector<FloatValues> &v, bool splat, const std::string &code = "fi");

} // namespace fx::ln

#endif
