// Scalar references of the bilinear resize steps, element by element in the order resize.h states them, and
// the slice bodies over them and the requantize references; the nearest-neighbour bodies over element copies.

#include <cstdint>

#include "common/crouton_desc.h"
#include "common/requant.h"
#include "resize/resize.h"
#include "resize/resize_body.h"
#include "resize/resize_near_body.h"

namespace kxn::ref {

namespace {

// Column index pair and fraction of a width coordinate over n columns.
void column(std::int64_t x, std::uint32_t n, std::uint32_t &i0, std::uint32_t &i1, std::uint32_t &frac) {
    // The coordinate is 32.32 fixed point and the shift rounds toward minus infinity, so x = -0.25
    // gives ip = -1 and is clamped to column 0 instead of blending.
    const std::int64_t ip = x >> 32;
    frac = static_cast<std::uint32_t>(x & 0xFFFFFFFF);
    if (ip < 0) {
        i0 = 0;
        frac = 0;
    } else if (ip >= std::int64_t(n) - 1) {
        // The last column has no right neighbour, so a coordinate on or past it drops its
        // fraction. With n = 4, 2.5 blends columns 2 and 3, while 3.25 yields column 3 alone.
        i0 = n - 1;
        frac = 0;
    } else {
        i0 = static_cast<std::uint32_t>(ip);
    }
    // A zero fraction makes both indices equal, which keeps i1 at most n - 1 after either clamp.
    i1 = frac == 0 ? i0 : i0 + 1;
}

std::int64_t sat(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

// Channel k of a column's 32 vertical values sits at 16 (k % 2) + k / 2: the even channels, then the odd.
void resize_vblend_u8(std::uint16_t *v, const std::uint8_t *const *tiles, std::uint32_t off0, std::uint32_t off1,
                      std::uint32_t w0, std::uint32_t w1, std::uint32_t ncols) {
    for (std::uint32_t c = 0; c < ncols; ++c)
        for (unsigned k = 0; k < 32; ++k) {
            // i counts channels in order inside the 8-column tile row, while at uses the
            // even-then-odd order: channel 5 goes to place 18 of its column.
            const unsigned i = 32 * (c % 8) + k, at = 64 * c + 16 * (k % 2) + k / 2;
            const unsigned x = tiles[c / 8][off0 + i], y = tiles[c / 8][off1 + i];
            // The weights sum to 240, so the largest result is 255 * 240 = 61200 and fits 16 bits;
            // w0 and w1 must not exceed 240.
            v[at] = static_cast<std::uint16_t>(x * (240 - w0) + y * w0);
            v[at + 32] = static_cast<std::uint16_t>(x * (240 - w1) + y * w1);
        }
}

void resize_hblend_u8(std::uint8_t *const *blocks, std::uint32_t row, const std::uint16_t *v, std::uint32_t half,
                      const ResizeColumnU8 *cols, std::uint32_t wo) {
    for (std::uint32_t j = 0; j < wo; ++j) {
        const std::int64_t g = cols[j].g, ga = cols[j].ga;
        for (unsigned k = 0; k < 32; ++k) {
            // half picks one of the two rows that resize_vblend_u8 leaves side by side in each
            // column's 64 values.
            const unsigned at = 32 * half + 16 * (k % 2) + k / 2;
            const std::int64_t a = v[64 * cols[j].i0 + at], b = v[64 * cols[j].i1 + at];
            // The two shifts divide by 2^23 in total, so the vertical factor of 240 cancels only
            // if ga + g is near 2^23 / 240, about 34953. With that sum, a flat 255 arrives as
            // 61200, becomes 32640 here and 255 after the second shift.
            const std::int64_t s = sat((a * ga + b * g + 0x8000) >> 16, -32768, 32767);
            blocks[j / 8][kxn::crouton_offset(1, row, j, k)] = static_cast<std::uint8_t>(sat((s + 64) >> 7, 0, 255));
        }
    }
}

void resize_vblend_u16(std::uint32_t *v, const std::uint16_t *p0, const std::uint16_t *p1, std::uint32_t w,
                       std::uint32_t ncols) {
    for (std::uint32_t c = 0; c < ncols; ++c)
        for (unsigned k = 0; k < 32; ++k) {
            // Only the low two bits of c count, so p0 and p1 each address one four-column tile
            // row, with the columns of a pair interleaved by channel.
            const unsigned i = 64 * ((c >> 1) & 1u) + 2 * k + (c & 1u);
            // With w at most 32768 the sum stays below 2^31, since 65535 * 32768 = 2147450880.
            v[32 * c + k] = std::uint32_t{p0[i]} * (32768 - w) + std::uint32_t{p1[i]} * w;
        }
}

void resize_hblend_u16(std::uint16_t *out, const std::uint32_t *v, std::uint32_t wo, std::int64_t x0, std::int64_t step,
                       std::uint32_t n) {
    for (std::uint32_t j = 0; j < wo; ++j) {
        std::uint32_t i0, i1, frac;
        column(resize_coord_at(x0, j, step), n, i0, i1, frac);
        // Keeps the top 15 bits of the fraction, so one half becomes 16384.
        const std::int64_t h = frac >> 17;
        for (unsigned k = 0; k < 32; ++k) {
            const std::int64_t a = v[32 * i0 + k], b = v[32 * i1 + k];
            const std::int64_t t = sat(((b - a) * h * 2 + 0x8000) >> 16, INT32_MIN, INT32_MAX);
            // Halving here and shifting by 14 below remove the vertical scale of 32768. For codes
            // 100 and 200 at one half, a = 3276800 and t = 1638400, so s = 2457600 and the output
            // is 150.
            const std::int64_t s = (a + t + 1) >> 1;
            // Output tiles follow one another in memory, 1024 words apart, unlike the separate
            // block pointers of the 8-bit step.
            out[1024 * (j / 4) + 64 * ((j >> 1) & 1u) + 2 * k + (j & 1u)] =
                static_cast<std::uint16_t>(sat((s + 0x2000) >> 14, 0, 65535));
        }
    }
}

namespace {
// The slice templates look these steps up by name, so a renamed member no longer compiles there.
struct RefSteps {
    static constexpr auto vblend_u8 = &resize_vblend_u8;
    static constexpr auto hblend_u8 = &resize_hblend_u8;
    static constexpr auto vblend_u16 = &resize_vblend_u16;
    static constexpr auto hblend_u16 = &resize_hblend_u16;
    static constexpr auto requant_u8 = &requantize_crouton_u8;
    static constexpr auto requant_u16 = &requantize_crouton_u16;
};
} // namespace

void resize_bilinear_slice_u8(const ResizeSliceArgs *args) {
    resize_body::slice_u8<RefSteps>(*args);
}
void resize_bilinear_slice_u16(const ResizeSliceArgs *args) {
    resize_body::slice_u16<RefSteps>(*args);
}

// Element by element: output column j, channel k of tile row r + t from window column cols[j] of the input
// row at rofs[t].
void resize_near_gather_u8(std::uint8_t *const *blocks, std::uint32_t r, std::uint32_t rows,
                           const std::uint8_t *const *tile, const std::uint32_t *rofs, const std::uint32_t *cols,
                           std::uint32_t wo) {
    // Columns up to the next multiple of 4 repeat the last one.
    for (std::uint32_t t = 0; t < rows; ++t)
        for (unsigned j = 0; j < wo || j % 4 != 0; ++j)
            for (unsigned k = 0; k < 32; ++k) {
                // The slice body fills cols only below wo, so the padding columns must reuse entry
                // wo - 1. For wo = 5, columns 5 to 7 copy column 4; for wo = 0 the loop never
                // starts.
                const unsigned c = cols[j < wo ? j : wo - 1];
                blocks[j / 8][kxn::crouton_offset(1, r + t, j, k)] =
                    tile[c / 8][rofs[t] + kxn::crouton_offset(1, 0, c, k)];
            }
}
void resize_near_gather_u16(std::uint16_t *const *blocks, std::uint32_t r, std::uint32_t rows,
                            const std::uint8_t *const *tile, const std::uint32_t *rofs, const std::uint32_t *cols,
                            std::uint32_t wo) {
    for (std::uint32_t t = 0; t < rows; ++t)
        for (unsigned j = 0; j < wo + (wo & 1u); ++j)
            for (unsigned k = 0; k < 32; ++k) {
                // Unlike the 8-bit gather, padding is zero here: wo = 3 writes column 3 as zeros.
                std::uint16_t v = 0; // the odd last column's pair partner
                if (j < wo) {
                    const unsigned c = cols[j];
                    const std::uint8_t *s = tile[c / 4] + rofs[t] + kxn::crouton_byte_offset(2, 0, c, k);
                    // rofs counts bytes, so the source is addressed as bytes and each code is
                    // joined low byte first.
                    v = static_cast<std::uint16_t>(s[0] | s[1] << 8);
                }
                blocks[j / 4][kxn::crouton_offset(2, r + t, j, k)] = v;
            }
}

namespace {
// Inherits the requantize steps, which the nearest-neighbour body calls on whole blocks after its
// gathers.
struct NearRefSteps : RefSteps {
    static constexpr auto gather_u8 = &resize_near_gather_u8;
    static constexpr auto gather_u16 = &resize_near_gather_u16;
};
} // namespace

// The second template argument is the code size in bytes: 1 selects 8-column tiles and the u8
// steps, 2 selects 4-column tiles and the u16 steps.
void resize_near_slice_u8(const ResizeNearArgs *args) {
    resize_near_body::slice<NearRefSteps, 1>(*args);
}
void resize_near_slice_u16(const ResizeNearArgs *args) {
    resize_near_body::slice<NearRefSteps, 2>(*args);
}

} // namespace kxn::ref
