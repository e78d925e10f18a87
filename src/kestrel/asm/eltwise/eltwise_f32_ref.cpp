// Scalar references of the single-precision elementwise kernels: the models, one element at a time.

#include <cmath>
#include <cstdint>

#include "eltwise/eltwise_f32.h"

namespace kxn::ref {

namespace {

// Op is a template argument, so each instantiation is tied to one model function. Element i is
// read before out[i] is written, so out may be a or b itself.
template <float (*Op)(float, float)> void binary(float *out, const float *a, const float *b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = Op(a[i], b[i]);
}
// The side of s matters where Op does not commute: with x[i] = 3 and s = 10, sub gives 7 if
// scalar_first is nonzero and -7 otherwise.
template <float (*Op)(float, float)>
void binary1111(float *out, const float *x, float s, std::uint32_t n, std::uint32_t scalar_first) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = scalar_first != 0 ? Op(s, x[i]) : Op(x[i], s);
}
// The comparison takes -0 as zero too, while a NaN is not counted, which matches the test in
// f32_model::div.
std::uint32_t zeros(const float *b, std::uint32_t n) {
    std::uint32_t z = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        z += b[i] == 0.0f ? 1u : 0u;
    return z;
}

} // namespace

// The pasted op picks both the kernel's name and its model; div is written out below because it
// returns a count.
#define KXN_F32_BINARY_REF(op)                                                                                         \
    void elementwise_##op##_flat_f32(float *out, const float *a, const float *b, std::uint32_t n) {                    \
        binary<&f32_model::op>(out, a, b, n);                                                                          \
    }                                                                                                                  \
    void elementwise_##op##1111_flat_f32(float *out, const float *x, float s, std::uint32_t n,                         \
                                         std::uint32_t scalar_first) {                                                 \
        binary1111<&f32_model::op>(out, x, s, n, scalar_first);                                                        \
    }
KXN_F32_BINARY_REF(add)
KXN_F32_BINARY_REF(sub)
KXN_F32_BINARY_REF(mul)
KXN_F32_BINARY_REF(minimum)
KXN_F32_BINARY_REF(maximum)
KXN_F32_BINARY_REF(sqdiff)
#undef KXN_F32_BINARY_REF

std::uint32_t elementwise_div_flat_f32(float *out, const float *a, const float *b, std::uint32_t n) {
    // Counted before the divide, since out may be b: in place, a = {1, 4} and b = {0, 2} leave
    // {255, 2}, where the zero is gone.
    const std::uint32_t z = zeros(b, n);
    binary<&f32_model::div>(out, a, b, n);
    return z;
}
std::uint32_t elementwise_div1111_flat_f32(float *out, const float *x, float s, std::uint32_t n,
                                           std::uint32_t scalar_first) {
    // With s as the divisor, all n elements divide by zero or none does.
    const std::uint32_t z = scalar_first != 0 ? zeros(x, n) : (s == 0.0f ? n : 0u);
    binary1111<&f32_model::div>(out, x, s, n, scalar_first);
    return z;
}

// NaN and -0 both fail x > 0 and become +0.
void relu_flat_f32(float *out, const float *in, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = f32_model::relu(in[i]);
}
// With crossed limits lo = 5 and hi = 2, x = 1 gives 5 here but 2 in relu_minmax, which applies
// upper last.
void clamp_flat_f32(float *out, const float *in, std::uint32_t n, float lo, float hi) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = f32_model::clamp(in[i], lo, hi);
}
// A NaN x fails the first comparison and becomes lower, unlike clamp, where it ends as hi.
void relu_minmax_flat_f32(float *out, const float *in, std::uint32_t n, float lower, float upper) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = f32_model::relu_minmax(in[i], lower, upper);
}
// A negative input gives NaN, while -0 stays -0.
void sqrt_flat_f32(float *out, const float *in, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = std::sqrt(in[i]);
}

} // namespace kxn::ref
