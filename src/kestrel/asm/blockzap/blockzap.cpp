// The block-zap vector kernel. Written over whole 128-byte rows so that the compiler turns each row into
// a handful of vector blends; the lane mask is expanded to bytes once per call.

#include <cstring>

#include "blockzap/blockzap.h"

namespace {

constexpr unsigned kVec = 128;
constexpr unsigned kRowBytes = 256;
constexpr unsigned kRows = 8;

inline void fill_half_row(unsigned char *__restrict dst, const unsigned char *__restrict fill) {
    std::memcpy(dst, fill, kVec);
}

// The masked store: selected bytes from fill, the others kept.
inline void blend_half_row(unsigned char *__restrict dst, const unsigned char *__restrict fill,
                           const unsigned char *__restrict mask) {
    for (unsigned i = 0; i < kVec; ++i)
        dst[i] = static_cast<unsigned char>((fill[i] & mask[i]) | (dst[i] & ~mask[i]));
}

} // namespace

extern "C" void blockzap_normal_inplace_LR(const std::uint32_t *block_offsets, std::uint32_t count,
                                           std::uint32_t lane_select, unsigned char *masked_half,
                                           unsigned char *other_half, const unsigned char *lane_pattern,
                                           const unsigned char *fill) {
    alignas(64) unsigned char select[kVec];
    alignas(64) unsigned char mask[kVec];
    alignas(64) unsigned char f[kVec];
    for (unsigned i = 0; i < kVec; ++i)
        select[i] = static_cast<unsigned char>(lane_select >> (8 * (i & 3)));
    for (unsigned i = 0; i < kVec; ++i)
        mask[i] = (lane_pattern[i] & select[i]) != 0 ? 0xFF : 0x00;
    std::memcpy(f, fill, kVec);

    for (std::uint32_t b = 0; b < count; ++b) {
        const std::uint32_t off = block_offsets[b];
        if (other_half != nullptr) {
            unsigned char *o = other_half + off;
            for (unsigned r = 0; r < kRows; ++r)
                fill_half_row(o + kRowBytes * r, f);
        }
        unsigned char *a = masked_half + off;
        for (unsigned r = 0; r < kRows; ++r)
            blend_half_row(a + kRowBytes * r, f, mask);
    }
}
