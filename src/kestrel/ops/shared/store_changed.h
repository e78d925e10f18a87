#ifndef KXN_OPS_SHARED_STORE_CHANGED_H
#define KXN_OPS_SHARED_STORE_CHANGED_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kxn::ops {

// Stores the n bytes of src at dst where they differ from what dst holds, a cache line's worth at a time: a
// preparation node whose result is usually that of its previous execution then leaves the lines it would
// rewrite unchanged, and the other cores' copies of them valid. dst ends holding src's bytes either way.
inline void store_changed(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    constexpr std::size_t kLine = 64;
    for (std::size_t i = 0; i < n; i += kLine) {
        const std::size_t m = std::min(kLine, n - i);
        if (std::memcmp(dst + i, src + i, m) != 0) std::memcpy(dst + i, src + i, m);
    }
}

} // namespace kxn::ops

#endif
