// Scalar references of the fp16 activation kernels: the element functions one code at a time, converting
// with exponent and mantissa arithmetic.

#include <cstddef>
#include <cstdint>

#include "act_f16/act_f16.h"

namespace kxn::f16act::ref {

// Applies one element function per loop, passing RefConvert as its template argument, so the
// arithmetic sits in the element templates and these loops only index. Each result depends on the
// input at the same index and the call's parameters; no state carries over, and n = 0 writes
// nothing. The block form walks two pointer tables and hands each pair to the flat hard-swish
// loop.
void tanh_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = tanh_elem<RefConvert>(in[i]);
}
void sigmoid_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = sigmoid_elem<RefConvert>(in[i]);
}
void gelu_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = gelu_elem<RefConvert>(in[i]);
}
// beta is passed on as 16 raw bits; a float argument such as 0.5f would convert implicitly to 0.
void swish_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, std::uint16_t beta) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = swish_elem<RefConvert>(in[i], beta);
}
void elu_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, float alpha) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = elu_elem<RefConvert>(in[i], alpha);
}
void softplus_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, SoftplusParams p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = softplus_elem<RefConvert>(in[i], p);
}
// Here alpha is the 16-bit integer and beta the float.
void hardsigmoid_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, std::uint16_t alpha, float beta) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = hardsigmoid_elem<RefConvert>(in[i], alpha, beta);
}
void hard_swish_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = hardswish_elem<RefConvert>(in[i]);
}
void hard_swish_fp16_block(void *const *out_blocks, void *const *in_blocks, unsigned n_blocks) {
    // Blocks are processed whole, so each table entry must point to kBlockCodes 16-bit codes.
    for (unsigned k = 0; k < n_blocks; ++k)
        hard_swish_fp16(static_cast<std::uint16_t *>(out_blocks[k]), static_cast<const std::uint16_t *>(in_blocks[k]),
                        kBlockCodes);
}

} // namespace kxn::f16act::ref
