// The exact-length store as the vector unit does it: the current vector rotated to the address's offset
// in its 128-byte line, then one byte-masked store per line that [address, address + n) touches.

#include <cstdint>

#include "common/vstore.h"

namespace kxn::ref {

namespace {

// Stores the first n (< 128) bytes of v at a.
void masked_tail(std::uint8_t *a, std::uint32_t n, const VexaVector &v) {
    const auto at = reinterpret_cast<std::uintptr_t>(a);
    const std::uintptr_t line = at & ~std::uintptr_t(127);
    const unsigned off = static_cast<unsigned>(at - line);
    std::uint8_t rotated[128];
    for (unsigned k = 0; k < 128; ++k)
        rotated[(k + off) % 128] = v.bytes[k];
    // Line 0 takes lanes off .. off + n - 1 (up to 127); the next line the lanes that wrapped.
    for (unsigned lane = 0; lane < 128; ++lane) {
        const unsigned rel = (lane + 128 - off) % 128; // the source byte this lane holds
        if (rel >= n) continue;
        const std::uintptr_t target = lane >= off ? line + lane : line + 128 + lane;
        *reinterpret_cast<std::uint8_t *>(target) = rotated[lane];
    }
}

} // namespace

void vexa_store_bytes_unaligned(void *dst, std::uint32_t n, const VexaVector *v0, const VexaVector *v1) {
    auto *d = static_cast<std::uint8_t *>(dst);
    const VexaVector *cur = v0;
    if (n >= 128) {
        for (unsigned k = 0; k < 128; ++k)
            d[k] = v0->bytes[k];
        n -= 128;
        if (n >= 128) {
            for (unsigned k = 0; k < 128; ++k)
                d[128 + k] = v1->bytes[k];
            return;
        }
        cur = v1;
        d += 128;
    }
    if (n != 0) masked_tail(d, n, *cur);
}

} // namespace kxn::ref
