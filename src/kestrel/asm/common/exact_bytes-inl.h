// Copies and clears of an exact byte count by whole vectors: the last vector ends at the count's end (it rewrites a
// few bytes of the one before with the values they already hold), and fewer bytes than a vector move as two pieces
// of the widest smaller size that fits, the second again ending at the end. No byte outside the count is read or
// written, so neighbouring runs may be written by other threads at once. Included by a family's -inl.h after
// hwy/highway.h.

#if defined(KXN_ASM_COMMON_EXACT_BYTES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_COMMON_EXACT_BYTES_INL_H_
#undef KXN_ASM_COMMON_EXACT_BYTES_INL_H_
#else
#define KXN_ASM_COMMON_EXACT_BYTES_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::exact_bytes::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Exactly `bytes` bytes from `from` to `to` (Zero: zeros, `from` unread).
template <bool Zero> HWY_INLINE void move_bytes(unsigned char *to, const unsigned char *from, std::size_t bytes) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t N = hn::Lanes(d);
    const auto piece = [&](std::size_t at, auto tag) {
        if constexpr (Zero)
            hn::StoreU(hn::Zero(tag), tag, to + at);
        else
            hn::StoreU(hn::LoadU(tag, from + at), tag, to + at);
    };
    if (bytes >= N) {
        std::size_t k = 0;
        // Four vectors a step: a run of a few hundred bytes takes one or two steps, not a loop turn per vector.
        for (; k + 4 * N <= bytes; k += 4 * N) {
            piece(k, d);
            piece(k + N, d);
            piece(k + 2 * N, d);
            piece(k + 3 * N, d);
        }
        for (; k + N <= bytes; k += N)
            piece(k, d);
        if (k < bytes) piece(bytes - N, d);
        return;
    }
    const auto word = [&](std::size_t at, auto unit) {
        decltype(unit) w = 0;
        if constexpr (!Zero) std::memcpy(&w, from + at, sizeof w);
        std::memcpy(to + at, &w, sizeof w);
    };
#if HWY_TARGET != HWY_SCALAR
    if (bytes >= 16) {
        const hn::Full128<std::uint8_t> d16;
        piece(0, d16);
        piece(bytes - 16, d16);
        return;
    }
#endif
    if (bytes >= 8) {
        word(0, std::uint64_t{});
        word(bytes - 8, std::uint64_t{});
    } else if (bytes >= 4) {
        word(0, std::uint32_t{});
        word(bytes - 4, std::uint32_t{});
    } else if (bytes >= 2) {
        word(0, std::uint16_t{});
        word(bytes - 2, std::uint16_t{});
    } else if (bytes == 1) {
        word(0, std::uint8_t{});
    }
}

} // namespace kxn::exact_bytes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
