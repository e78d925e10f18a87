#ifndef KXN_OPS_SHARED_STORE_CHANGED_H
#define KXN_OPS_SHARED_STORE_CHANGED_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kxn::ops {

// True when the 64 bytes at a and b differ. Inline words rather than a call to memcmp: a preparation node
// compares every line of its result at every execution, and the call cost about as much as the comparison.
inline bool line_differs(const std::uint8_t *a, const std::uint8_t *b) {
    std::uint64_t x = 0;
    for (std::size_t k = 0; k < 64; k += 8) {
        std::uint64_t u, v;
        std::memcpy(&u, a + k, 8);
        std::memcpy(&v, b + k, 8);
        x |= u ^ v;
    }
    return x != 0;
}

// Stores the n bytes of src at dst where they differ from what dst holds, a cache line's worth at a time: a
// preparation node whose result is usually that of its previous execution then leaves the lines it would
// rewrite unchanged, and the other cores' copies of them valid. dst ends holding src's bytes either way.
// A span of lines that holds the same bytes, the usual case, takes one call of the library's comparison (which
// takes whole vectors at once, where the lines' words took 4 instructions per 8 bytes); only a span that
// differs is compared line by line.
inline void store_changed(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    constexpr std::size_t kLine = 64, kSpan = 1024;
    for (std::size_t s0 = 0; s0 < n; s0 += kSpan) {
        const std::size_t end = std::min(n, s0 + kSpan);
        if (std::memcmp(dst + s0, src + s0, end - s0) == 0) continue;
        std::size_t i = s0;
        for (; i + kLine <= end; i += kLine)
            if (line_differs(dst + i, src + i)) std::memcpy(dst + i, src + i, kLine);
        if (i < end && std::memcmp(dst + i, src + i, end - i) != 0) std::memcpy(dst + i, src + i, end - i);
    }
}

} // namespace kxn::ops

#endif
