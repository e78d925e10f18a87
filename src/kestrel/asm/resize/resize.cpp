// The slice bodies over the dispatched steps and requantize kernels, and the nearest-neighbour bodies over
// their copies.

#include "resize/resize.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "requant/requant.h"
#include "resize/resize_body.h"
#include "resize/resize_near_body.h"

namespace kxn {

namespace {
struct FastSteps {
    static void vblend_u8(std::uint16_t *v, const std::uint8_t *p0, const std::uint8_t *p1, std::uint32_t w0,
                          std::uint32_t w1, std::uint32_t ncols) {
        resize_vblend_u8(v, p0, p1, w0, w1, ncols);
    }
    static void hblend_u8(std::uint8_t *out, const std::uint16_t *v, std::uint32_t half, std::uint32_t wo,
                          std::int64_t x0, std::int64_t step, std::uint32_t n) {
        resize_hblend_u8(out, v, half, wo, x0, step, n);
    }
    static void vblend_u16(std::uint32_t *v, const std::uint16_t *p0, const std::uint16_t *p1, std::uint32_t w,
                           std::uint32_t ncols) {
        resize_vblend_u16(v, p0, p1, w, ncols);
    }
    static void hblend_u16(std::uint16_t *out, const std::uint32_t *v, std::uint32_t wo, std::int64_t x0,
                           std::int64_t step, std::uint32_t n) {
        resize_hblend_u16(out, v, wo, x0, step, n);
    }
    static void requant_u8(std::uint8_t *const *dst, const std::uint8_t *const *src, std::uint32_t n,
                           std::uint32_t scale, std::uint32_t offset) {
        requantize_crouton_u8(dst, src, n, scale, offset);
    }
    static void requant_u16(std::uint16_t *const *dst, const std::uint16_t *const *src, std::uint32_t n,
                            std::uint32_t scale, std::uint32_t offset, std::int32_t k) {
        requantize_crouton_u16(dst, src, n, scale, offset, k);
    }
};
} // namespace

void resize_bilinear_slice_u8(const ResizeSliceArgs *args) {
    resize_body::slice_u8<FastSteps>(*args);
}
void resize_bilinear_slice_u16(const ResizeSliceArgs *args) {
    resize_body::slice_u16<FastSteps>(*args);
}

namespace {
// Each output column's 32 channels copied from its window column: 32 bytes at a time for 8-bit codes, the
// channel-interleaved pair lanes for 16-bit codes.
struct NearSteps : FastSteps {
    static void gather_u8(std::uint8_t *blocks, unsigned r, const std::uint8_t *const *tile, unsigned rofs,
                          const std::uint32_t *cols, unsigned wo) {
        const unsigned wo4 = (wo + 3) & ~3u; // the columns up to a multiple of 4 repeat the last
        for (unsigned j = 0; j < wo4; ++j) {
            const unsigned c = cols[j < wo ? j : wo - 1];
            std::memcpy(blocks + 2048 * (j / 8) + 256 * r + 32 * (j % 8), tile[c / 8] + rofs + 32 * (c % 8), 32);
        }
    }
    static void gather_u16(std::uint16_t *blocks, unsigned r, const std::uint8_t *const *tile, unsigned rofs,
                           const std::uint32_t *cols, unsigned wo) {
        for (unsigned j = 0; j < wo; ++j) {
            const unsigned c = cols[j];
            std::uint16_t lane[32];
            const std::uint8_t *s = tile[c / 4] + rofs + 2 * (64 * ((c >> 1) & 1u) + (c & 1u));
            for (unsigned k = 0; k < 32; ++k)
                std::memcpy(&lane[k], s + 4 * k, 2);
            std::uint16_t *o = blocks + 1024 * (j / 4) + 128 * r + 64 * ((j >> 1) & 1u) + (j & 1u);
            for (unsigned k = 0; k < 32; ++k)
                o[2 * k] = lane[k];
        }
        if ((wo & 1u) != 0) {
            std::uint16_t *o = blocks + 1024 * (wo / 4) + 128 * r + 64 * ((wo >> 1) & 1u) + 1;
            for (unsigned k = 0; k < 32; ++k)
                o[2 * k] = 0;
        }
    }
};
} // namespace

void resize_near_slice_u8(const ResizeNearArgs *args) {
    resize_near_body::slice<NearSteps, 1>(*args);
}
void resize_near_slice_u16(const ResizeNearArgs *args) {
    resize_near_body::slice<NearSteps, 2>(*args);
}

} // namespace kxn
