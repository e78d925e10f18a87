// Scalar references of the elu, hard sigmoid, hard swish and softplus kernels: the per-code model, one code
// at a time.

#include <cstddef>
#include <cstdint>

#include "act_16/act_16.h"

namespace kxn::act16::ref {

// Each result depends on one input code, read before its output is written, so out may be the same
// array as in; n of 0 writes nothing.
void elu_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const EluParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = elu_u16_code(in[i], p);
}
void hardsigmoid_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const HardSigmoidParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = hardsigmoid_u16_code(in[i], p);
}
void hardswish_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const HardSwishParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = hardswish_u16_code(in[i], p);
}
// The buffers hold bit patterns: 0xFFFF is read as -1, not 65535, so p.z_in and p.z_out must be on
// the signed scale too.
void hardswish_s16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const HardSwishParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(hardswish_s16_code(static_cast<std::int16_t>(in[i]), p));
}
// p has no output zero point; any output offset must already be in p.c.
void softplus_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const SoftplusParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = softplus_u16_code(in[i], p);
}

} // namespace kxn::act16::ref
