#ifndef TESTS_SUPPORT_SOFTMAX_MODEL_H
#define TESTS_SUPPORT_SOFTMAX_MODEL_H

// The softmax operators' constants as a graph's preparation makes them from (beta, input scale, output
// quantization), and a scalar model of the crouton fixed-point arithmetic written from its description
// (wide integers, one channel at a time), for the operator and graph tests.

#include <cstdint>
#include <vector>

namespace fx::softmax {

// The folded parameters of the crouton forms.
struct Folded {
    std::uint32_t m = 0, s = 0, om = 0, os = 0;
};
// From beta x (in_scale x log2 e) and the output scale, for 8-bit (wide false) or 16-bit codes.
Folded fold(float beta, float in_scale, float out_scale, bool wide);
// The three Int32 parameters of the integer-parameter forms that give the float form's codes: m, s and
// om | os << 16.
std::vector<std::int32_t> fixed_params(const Folded &f);

// The output codes of one crouton position: codes[0 .. depth) of the position; channels past depth up
// to a whole chunk come out 0.
// With valid (one flag per channel), the masked forms: only the valid channels enter the maximum and the
// sum, the others come out 0.
std::vector<std::uint32_t> crouton_codes(const std::vector<std::uint32_t> &codes, const Folded &f, bool wide,
                                         const std::vector<bool> &valid = {});

// The depth-2 table in lookup order: entry i is the output code of 1 / (1 + exp(-beta in_scale i)).
std::vector<std::uint8_t> d2_table(float beta, float in_scale, float out_scale, std::int32_t out_offset);

// The small-depth parameter words: T_low then T_high as 32 halfwords in words 0-15, the output factor in
// word 16.
std::vector<std::int32_t> small_d_params(float beta, float in_scale, float out_scale);
// The small-depth model of one position (depth 3 to 16) under those words.
std::vector<std::uint32_t> small_d_codes(const std::vector<std::uint32_t> &codes,
                                         const std::vector<std::int32_t> &words);
// The same from the exponentials themselves (Q15, one per channel) and the output factor.
std::vector<std::uint32_t> small_d_codes_of(const std::vector<std::uint32_t> &e, std::uint32_t factor);
// The small-depth reciprocal of a halved sum H as the real number it stands for: about 1 / H.
double small_d_reciprocal(std::uint32_t H);

// The flat forms' exponential of a code difference d: exp(-|scale_beta| d) as the 8-bit (wide false) or
// 16-bit bit construction gives it, for the general kernels (short false) or the short-depth ones.
float flat_exp(float scale_beta, std::uint32_t d, bool wide, bool short_depth);

// softmax of real values x in double.
std::vector<double> exact(const std::vector<double> &x, double beta);

// ---- log-softmax ----

// log-softmax of real values x in double: beta (x - max) - ln sum exp(beta (x - max)).
std::vector<double> exact_log(const std::vector<double> &x, double beta);

// The codes of the reference form on one row of real inputs, in float as it computes them, quantized to
// out_scale and offset (round to nearest even, clamped to 0..top).
std::vector<std::uint32_t> log_reference_codes(const std::vector<float> &x, float beta, float out_scale,
                                               std::int32_t offset, std::uint32_t top);

// The fast forms' factors as the real numbers they stand for: the exponent factor in powers of two
// (beta in_scale log2 e), the linear factor (beta in_scale) and 1 / out_scale, each rounded as their folding
// rounds them (8-bit: mantissas of 8 bits, shifts at most 15; 16-bit: 16 bits, 31), and the offset.
struct LogFactors {
    double exponent = 0, linear = 0, recip = 0;
    std::int32_t offset = 0;
};
LogFactors log_factors(float beta, float in_scale, float out_scale, std::int32_t offset, bool wide);
// The unrounded output of one row of codes under those factors, in codes: offset - (linear (M - x) +
// ln sum 2^(-exponent (M - x_j))) recip.
std::vector<double> log_folded(const std::vector<std::uint32_t> &codes, const LogFactors &f);

} // namespace fx::softmax

#endif
