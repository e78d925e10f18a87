#ifndef NYRA_CONTEXT_LEWORDS_H
#define NYRA_CONTEXT_LEWORDS_H

// The size and offset words of context and section blobs: 64-bit little-endian at any byte position.

#include <cstdint>

namespace nyra {

inline uint64_t readLe64(const uint8_t *p) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = (v << 8) | p[k];
    return v;
}

inline void writeLe64(uint8_t *p, uint64_t v) {
    for (int k = 0; k < 8; ++k)
        p[k] = static_cast<uint8_t>(v >> (8 * k));
}

} // namespace nyra

#endif
