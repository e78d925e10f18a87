// Scalar references of the requantizing narrows, in 64-bit arithmetic.

#include <algorithm>
#include <limits>

#include "narrow/narrow.h"

namespace {

// One template serves the three exported forms below; the destination pointer picks T and so the
// clamp range.
template <class T> void round_shift_narrow(T *dst, const std::int32_t *src, std::size_t n, unsigned shift) {
    const unsigned s = std::min(shift, 31u);
    // A shift of 0 needs its own case: s - 1 would wrap, being unsigned.
    const std::int64_t half = s == 0 ? 0 : std::int64_t(1) << (s - 1);
    for (std::size_t i = 0; i < n; ++i) {
        // Ties go upward: -3 with shift 1 gives (-3 + 1) >> 1 = -1.
        const std::int64_t v = (std::int64_t(src[i]) + half) >> s;
        dst[i] =
            static_cast<T>(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    }
}

} // namespace

namespace kxn::ref {

void round_shift_narrow_i32_to_i16(std::int16_t *dst, const std::int32_t *src, std::size_t n, unsigned shift) {
    round_shift_narrow(dst, src, n, shift);
}
void round_shift_narrow_i32_to_i8(std::int8_t *dst, const std::int32_t *src, std::size_t n, unsigned shift) {
    round_shift_narrow(dst, src, n, shift);
}
// Negative results clamp to 0 here, and 300 becomes 255.
void round_shift_narrow_i32_to_u8(std::uint8_t *dst, const std::int32_t *src, std::size_t n, unsigned shift) {
    round_shift_narrow(dst, src, n, shift);
}

} // namespace kxn::ref
