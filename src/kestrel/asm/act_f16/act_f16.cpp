// The fp16 activation element loops: each element function inlined into a plain loop, with the
// branch-free conversions. They serve the targets without half-precision conversion instructions and the
// others' tails.

#include <cstddef>
#include <cstdint>

#include "act_f16/act_f16.h"

namespace kxn::f16act::loops {

// The wide bodies pass only the codes left after their whole vectors, so these results must equal
// the lanes' bit for bit, or a value would depend on its position.
void tanh_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = tanh_elem(in[i]);
}
void sigmoid_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = sigmoid_elem(in[i]);
}
void gelu_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = gelu_elem(in[i]);
}
// beta is a half's bit pattern: 0x3C00 means 1.0.
void swish_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, std::uint16_t beta) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = swish_elem(in[i], beta);
}
void elu_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, float alpha) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = elu_elem(in[i], alpha);
}
// The input is scaled by p.beta and the result by p.inv_beta, so both must come from the same
// beta.
void softplus_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, SoftplusParams p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = softplus_elem(in[i], p);
}
void hardsigmoid_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, std::uint16_t alpha, float beta) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = hardsigmoid_elem(in[i], alpha, beta);
}
// A finite input at or below -3 gives negative zero: for -4.0 the clamped sum is 0 and x / 6 is
// negative, hence 0x8000.
void hard_swish_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = hardswish_elem(in[i]);
}
// Every block pointer must reach kBlockCodes codes, since no partial block is handled.
void hard_swish_fp16_block(void *const *out_blocks, void *const *in_blocks, unsigned n_blocks) {
    for (unsigned k = 0; k < n_blocks; ++k)
        hard_swish_fp16(static_cast<std::uint16_t *>(out_blocks[k]), static_cast<const std::uint16_t *>(in_blocks[k]),
                        kBlockCodes);
}

} // namespace kxn::f16act::loops
