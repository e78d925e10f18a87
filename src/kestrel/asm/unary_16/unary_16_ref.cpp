// Scalar references of the 16-bit unary kernels: the header's per-code model, one code at a time.

#include <cstddef>
#include <cstdint>

#include "unary_16/unary_16.h"

namespace kxn::unary16::ref {

// Each code is read before its result is written, so out may equal in.
void abs_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const AbsParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = abs_code(in[i], p);
}
void ceil_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const CeilParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = ceil_code(in[i], p);
}
void asin_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const TrigParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = asin_code(in[i], p);
}
// Magnitude 32768 (1.0) takes the reciprocal path: z comes back as 32768, t as 25736, and 51472 -
// 25736 gives 25736 again.
void atan_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const TrigParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = atan_code(in[i], p);
}
// With flip 0x8000 the signed code -1 (0xFFFF) is worked as 0x7FFF, and the result is flipped
// back.
void cos_sin_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const CosSinParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = cos_sin_code(in[i], p);
}

// Any 16-bit code can be the index, so table needs 65536 entries, and out must not overlap it.
void map_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const std::uint16_t *table) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = table[in[i]];
}

} // namespace kxn::unary16::ref
