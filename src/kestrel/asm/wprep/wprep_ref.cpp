// Scalar references of the weight preparation kernels, one source element at a time: its stored tap from
// the mirror, fold and phase rules, its byte from the layout's element formula, its value from the
// conversion rule in 64-bit arithmetic with explicit floors.

#include <algorithm>
#include <cstring>
#include <vector>

#include "wprep/wprep.h"

namespace kxn::ref {

namespace {

using u32 = std::uint32_t;

// Rounds a up to a multiple of b: up(33, 32) is 64, while up(32, 32) stays 32 and up(0, 32) stays
// 0. The sum is taken in 32 bits, so a must stay at least b - 1 below the wrap.
u32 up(u32 a, u32 b) {
    return (a + b - 1) / b * b;
}

// Division in C++ truncates toward zero, so a quotient with a remainder and operands of opposite
// sign is one too high and is stepped down: floor_div(-1, 65536) gives -1, not 0. The rounding of
// negative weights depends on this.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t code_difference(u32 code, u32 zp) {
    // The difference as a signed 16-bit value.
    std::int64_t d = (std::int64_t{code} - std::int64_t{zp}) % 65536;
    // The remainder takes the sign of the dividend, so it is first moved into 0..65535 and then
    // read as two's complement. Code 0 with zero point 40000 gives -40000, then 25536, which is
    // the value returned. Byte codes with zero points up to 255 never wrap.
    if (d < 0) d += 65536;
    return d >= 32768 ? d - 65536 : d;
}

std::uint8_t weight8(u32 code, u32 zp, std::int32_t m) {
    // Halves round toward plus infinity: with m = 32768, a difference of 3 (1.5) becomes 2 and -3
    // (-1.5) becomes -1. The product stays below 2^47 in magnitude, so 64 bits hold it.
    const std::int64_t r = floor_div(std::int64_t{m} * code_difference(code, zp) + 32768, 65536);
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp<std::int64_t>(r, -128, 127)));
}

std::uint16_t weight16(u32 code, u32 zp, std::int32_t m) {
    // Unlike code_difference, this difference isn't wrapped to 16 bits; the zero point is read as
    // a signed 32-bit number and the full difference enters the product.
    const std::int64_t d = std::int64_t{code} - std::int64_t{static_cast<std::int32_t>(zp)};
    std::int64_t r = floor_div(std::int64_t{m} * d + 32768, 65536);
    // The low byte is later read as signed, which makes it 256 too small when its top bit is set;
    // adding 256 raises the high byte by one to compensate. For r = 200, v = 456 = 0x01C8: low
    // byte -56, high byte 1, and -56 + 256 = 200. The double remainder keeps the test right for
    // negative r.
    const bool bit7 = ((r % 256) + 256) % 256 >= 128;
    if (bit7) r += 256;
    r = std::clamp<std::int64_t>(r, -32768, 32767);
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(r));
}

// The stored tap of filter element (h, c) inside its channel-group region.
std::size_t stored_tap(u32 H, u32 W, u32 fold, bool stride2, u32 h, u32 c) {
    if (stride2) {
        // Counts the taps of the phases stored ahead of the one holding (h, c). For H = W = 3,
        // element (1, 2) lies in phase (odd, even), behind 4 + 2 taps, and is its first tap, so it
        // gets 6. The four phases together fill exactly H·W taps, and some phase always matches,
        // so the loops return before the code below them.
        std::size_t before = 0;
        for (u32 rp = 0; rp < 2; ++rp)
            for (u32 cp = 0; cp < 2; ++cp) {
                const u32 rows = rp == 0 ? (H + 1) / 2 : H / 2, taps = cp == 0 ? (W + 1) / 2 : W / 2;
                if (rp == h % 2 && cp == c % 2) {
                    // The largest column with the phase's parity. An odd phase is matched only
                    // when c is odd, so W is then at least 2 and the decrement can't wrap.
                    u32 s = W - 1;
                    if (s % 2 != cp) --s;
                    return before + std::size_t{h / 2} * taps + (s - c) / 2;
                }
                before += std::size_t{rows} * taps;
            }
    }
    const u32 t = W - 1 - c;
    if (fold == 0 || W <= fold) return std::size_t{h} * W + t;
    // The last chunk may be narrower than fold, so the row step inside it is width, while the
    // chunks ahead of it are full and take fold * H taps each. With H = 2, W = 6, fold = 4,
    // element (1, 0) has t = 5, chunk 1, width 2: 8 + 2 + 1 = 11, the last of the 12 taps.
    const u32 chunk = t / fold, width = std::min(fold, W - chunk * fold);
    return std::size_t{chunk} * fold * H + std::size_t{h} * width + t % fold;
}

// Byte offset of channel pair (i, o) at stored tap k in an 8-bit layout of padded depths I, O.
std::size_t byte_at(WeightLayout l, u32 taps, u32 I, u32 O, std::size_t k, u32 i, u32 o) {
    // Position inside a 32 x 32 tile: a 128-byte row per four inputs, and in it four neighbouring
    // bytes per output. Input 37 and output 70 give 128 + 24 + 1 = 153. The packed case has no
    // 1024-byte tile, since its rows run on through the whole input depth, so it uses only the
    // last two terms.
    const std::size_t inner = std::size_t{(i % 32) / 4} * 128 + (o % 32) * 4 + i % 4;
    switch (l) {
    case WeightLayout::block:
        return ((std::size_t{o / 32} * (I / 32) + i / 32) * taps + k) * 1024 + inner;
    case WeightLayout::shuffled:
        return ((std::size_t{i / 32} * (O / 32) + o / 32) * taps + k) * 1024 + inner;
    case WeightLayout::packed:
        return ((std::size_t{o / 32} * taps + k) * (I / 4) + i / 4) * 128 + (o % 32) * 4 + i % 4;
    }
    return 0;
}

// The result counts 16-bit elements, not bytes. A 64-element row interleaves two inputs for 32
// outputs, so it fills 128 bytes like an 8-bit row.
std::size_t element_f16(bool packed, u32 taps, u32 I, std::size_t k, u32 i, u32 o) {
    if (packed) return ((std::size_t{o / 32} * taps + k) * (I / 2) + i / 2) * 64 + (o % 32) * 2 + i % 2;
    return ((std::size_t{o / 32} * (I / 32) + i / 32) * taps + k) * 1024 + std::size_t{(i % 32) / 2} * 64 +
           (o % 32) * 2 + i % 2;
}

// The 8-bit rearrangement of every listed input-channel group (all when groups is null).
void rearrange_u8(const std::uint8_t *src, std::uint8_t *dst, u32 H, u32 W, u32 din, u32 dout, u32 zp, WeightLayout l,
                  const std::int32_t *m, u32 fold, bool stride2, const std::vector<bool> *groups) {
    if (H == 0 || W == 0 || din == 0 || dout == 0) return;
    const u32 I = l == WeightLayout::packed ? up(din, 4) : up(din, 32), O = up(dout, 32), taps = H * W;
    // Padding must stand for weight 0 in the form the real weights take: 0 once the zero point is
    // subtracted, the zero point itself while raw codes are kept.
    const auto pad = m != nullptr ? std::uint8_t{0} : static_cast<std::uint8_t>(zp);
    for (u32 h = 0; h < H; ++h)
        for (u32 c = 0; c < W; ++c) {
            const std::size_t k = stored_tap(H, W, fold, stride2, h, c);
            for (u32 i = 0; i < I; ++i) {
                // A group that isn't listed keeps whatever dst held, padding included. The flags
                // are indexed by i / 32, so the vector needs I / 32 entries.
                if (groups != nullptr && !(*groups)[i / 32]) continue;
                for (u32 o = 0; o < O; ++o) {
                    std::uint8_t v = pad;
                    // Source and multiplier table are read only for real channels; src needs no
                    // padding and m needs just dout entries, while dst must hold the fully padded
                    // tensor.
                    if (i < din && o < dout) {
                        const std::uint8_t code = src[((std::size_t{h} * W + c) * din + i) * dout + o];
                        v = m != nullptr ? weight8(code, zp, m[o]) : code;
                    }
                    dst[byte_at(l, taps, I, O, k, i, o)] = v;
                }
            }
        }
}

void rearrange_f16(const std::uint16_t *src, std::uint16_t *dst, u32 H, u32 W, u32 din, u32 dout, bool packed, u32 fold,
                   bool stride2) {
    if (H == 0 || W == 0 || din == 0 || dout == 0) return;
    // Packed depth rounds to 4 although a row holds only 2 inputs, so din = 5 gives I = 8 and four
    // rows per tap, the last one all zeros. Elements are copied as bit patterns, without
    // conversion.
    const u32 I = packed ? up(din, 4) : up(din, 32), O = up(dout, 32), taps = H * W;
    for (u32 h = 0; h < H; ++h)
        for (u32 c = 0; c < W; ++c) {
            const std::size_t k = stored_tap(H, W, fold, stride2, h, c);
            for (u32 i = 0; i < I; ++i)
                for (u32 o = 0; o < O; ++o)
                    dst[element_f16(packed, taps, I, k, i, o)] =
                        i < din && o < dout ? src[((std::size_t{h} * W + c) * din + i) * dout + o] : 0;
        }
}

// Only bit 0 selects the layout, so a value of 2 means block. The shuffled layout can't be
// requested here; it has its own entry point.
WeightLayout layout(std::uint8_t packed) {
    return (packed & 1u) != 0 ? WeightLayout::packed : WeightLayout::block;
}

} // namespace

// Each row's codes summed exactly, then taken modulo 2^32.
template <typename E> void row_sums_exact(std::uint32_t *sums, const E *codes, std::uint64_t rows, std::uint64_t n) {
    // Rows lie n codes apart with no gap. Each sum replaces the old value, and n = 0 stores 0; a
    // total of -1 is stored as 0xFFFFFFFF.
    for (std::uint64_t r = 0; r < rows; ++r) {
        std::int64_t total = 0;
        for (std::uint64_t i = 0; i < n; ++i)
            total += codes[r * n + i];
        sums[r] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(total));
    }
}

void weights_row_sums_s8(std::uint32_t *sums, const std::int8_t *codes, std::uint64_t rows, std::uint64_t n) {
    row_sums_exact(sums, codes, rows, n);
}

void weights_row_sums_u8(std::uint32_t *sums, const std::uint8_t *codes, std::uint64_t rows, std::uint64_t n) {
    row_sums_exact(sums, codes, rows, n);
}

void weights_column_sums_s8(std::uint32_t *sums, const std::int8_t *rows, u32 run_rows, u32 runs,
                            std::size_t run_stride) {
    for (u32 c = 0; c < 32; ++c) {
        std::int64_t total = 0;
        for (u32 r = 0; r < runs; ++r)
            for (u32 q = 0; q < run_rows; ++q)
                for (u32 k = 0; k < 4; ++k)
                    total += rows[r * run_stride + std::size_t{q} * 128 + 4 * c + k];
        // Accumulates rather than overwrites, so the caller must initialise sums, and can build
        // one group's sums over several calls.
        sums[c] += static_cast<std::uint32_t>(static_cast<std::uint64_t>(total));
    }
}

void weights_column_minmax_u8(std::uint8_t *out, const std::uint8_t *src, u32 columns, u32 rows, u32 stride) {
    for (u32 j = 0; j < 128; ++j) {
        std::uint8_t mn = 0, mx = 0;
        if (j < columns) {
            // Row 0 seeds both extremes, so it is read whenever j < columns, even for rows = 0.
            // Starting from 0 instead would pin the minimum at 0.
            mn = mx = src[j];
            for (u32 k = 1; k < rows; ++k) {
                mn = std::min(mn, src[std::size_t{k} * stride + j]);
                mx = std::max(mx, src[std::size_t{k} * stride + j]);
            }
        }
        out[j] = mn;
        out[128 + j] = mx;
    }
}

void weights_column_minmax_u16(std::uint16_t *out, const std::uint16_t *src, u32 columns, u32 rows, u32 stride) {
    for (u32 j = 0; j < 64; ++j) {
        std::uint16_t mn = 0, mx = 0;
        if (j < columns) {
            mn = mx = src[j];
            // As in the 8-bit version, row 0 is the seed; stride counts 16-bit elements here, not
            // bytes.
            for (u32 k = 1; k < rows; ++k) {
                mn = std::min(mn, src[std::size_t{k} * stride + j]);
                mx = std::max(mx, src[std::size_t{k} * stride + j]);
            }
        }
        out[j] = mn;
        out[64 + j] = mx;
    }
}

void w2h_rearrange_weights_u8(const std::uint8_t *src, std::uint8_t *dst, u32 h, u32 w, u32 din, u32 dout, u32 zp,
                              std::uint8_t packed, const std::int32_t *m, u32 fold) {
    rearrange_u8(src, dst, h, w, din, dout, zp, layout(packed), m, fold, false, nullptr);
}

void w2h_rearrange_weights_u8_stride2(const std::uint8_t *src, std::uint8_t *dst, u32 h, u32 w, u32 din, u32 dout,
                                      u32 zp, std::uint8_t packed, const std::int32_t *m) {
    rearrange_u8(src, dst, h, w, din, dout, zp, layout(packed), m, 0, true, nullptr);
}

void w2h_rearrange_weights_u8_shuffled(const std::uint8_t *src, std::uint8_t *dst, u32 h, u32 w, u32 din, u32 dout,
                                       u32 zp, const std::int32_t *m, u32 first, u32 end) {
    std::vector<bool> groups((din + 31) / 32, false);
    // Marks the full groups in the requested range; capping end at din keeps the index inside the
    // vector. With din = 70, first = 32, end = 64, group 1 is marked here.
    for (u32 g = first / 32; g < std::min(end, din) / 32; ++g)
        groups[g] = true;
    // A partial last group is converted whatever first and end say. In the din = 70 case group 2
    // is written too, and group 0 stays untouched.
    if (din % 32 != 0) groups[din / 32] = true;
    rearrange_u8(src, dst, h, w, din, dout, zp, WeightLayout::shuffled, m, 0, false, &groups);
}

void w2h_rearrange_weights_u16(const std::uint16_t *src, std::uint8_t *dst, u32 H, u32 W, u32 din, u32 dout, u32 zp,
                               std::uint8_t packed, const std::int32_t *m, u32 fold) {
    // A null multiplier table writes nothing here, whereas the 8-bit rearrangement copies the
    // codes.
    if (m == nullptr || H == 0 || W == 0 || din == 0 || dout == 0) return;
    const WeightLayout l = layout(packed);
    // Each weight takes two byte channels, so the output depth doubles before rounding: dout = 20
    // gives 40 byte channels, padded to 64.
    const u32 I = l == WeightLayout::packed ? up(din, 4) : up(din, 32), O = up(2 * dout, 32), taps = H * W;
    for (u32 h = 0; h < H; ++h)
        for (u32 c = 0; c < W; ++c) {
            const std::size_t k = stored_tap(H, W, fold, false, h, c);
            for (u32 i = 0; i < I; ++i)
                for (u32 oc = 0; oc < O; ++oc) {
                    const u32 o = oc / 2;
                    std::uint16_t v = 0;
                    if (i < din && o < dout)
                        v = weight16(src[((std::size_t{h} * W + c) * din + i) * dout + o], zp, m[o]);
                    dst[byte_at(l, taps, I, O, k, i, oc)] = static_cast<std::uint8_t>(oc % 2 == 0 ? v % 256 : v / 256);
                }
        }
}

void w2h_rearrange_weights_f16(const std::uint16_t *src, std::uint16_t *dst, u32 h, u32 w, u32 din, u32 dout,
                               std::uint8_t packed, u32 fold) {
    rearrange_f16(src, dst, h, w, din, dout, (packed & 1u) != 0, fold, false);
}

void w2h_rearrange_weights_f16_stride2(const std::uint16_t *src, std::uint16_t *dst, u32 h, u32 w, u32 din, u32 dout,
                                       std::uint8_t packed) {
    rearrange_f16(src, dst, h, w, din, dout, (packed & 1u) != 0, 0, true);
}

void convert_u8_weights_for_conv_fast(const std::uint8_t *src, std::uint8_t *dst, u32 din, u32 dout, u32 zp,
                                      const std::int32_t *scales, u32 shuffled) {
    for (u32 i = 0; i < din / 4 * 4; ++i)
        for (u32 o = 0; o < dout / 32 * 32; ++o) {
            // The fractional product, saturated to 32 and 16 bits, then halved with rounding into 8 bits.
            const std::int64_t s = scales != nullptr ? scales[o] : 65536;
            // Rounding in two steps gives the same result as weight8, since floor((floor(x) + 1) /
            // 2) equals floor((x + 1) / 2), and a value clamped at 16 bits would end at -128 or
            // 127 anyway. Without a table t is 2d and q is d clamped to a signed byte: code 200
            // with zero point 128 gives 72, not the raw code.
            std::int64_t t = floor_div(s * code_difference(src[std::size_t{i} * dout + o], zp), 32768);
            t = std::clamp<std::int64_t>(t, INT32_MIN, INT32_MAX);
            t = std::clamp<std::int64_t>(t, -32768, 32767);
            const std::int64_t q = std::clamp<std::int64_t>(floor_div(t + 1, 2), -128, 127);
            // Both forms are byte_at for a single tap, relying on depths that need no padding:
            // dout * 32 is dout / 32 tiles of 1024 bytes, din * 32 is din / 4 rows of 128.
            const std::size_t at =
                shuffled != 0
                    ? std::size_t{i / 32} * dout * 32 + (o / 32) * 1024 + ((i % 32) / 4) * 128 + (o % 32) * 4 + i % 4
                    : std::size_t{o / 32} * din * 32 + (i / 4) * 128 + (o % 32) * 4 + i % 4;
            dst[at] = static_cast<std::uint8_t>(static_cast<std::int8_t>(q));
        }
}

void convert_u16_weights_for_conv1x1_vexa(const std::uint16_t *src, std::uint8_t *dst, const std::int32_t *scales,
                                          u32 din, u32 dout, u32 zp) {
    for (u32 i = 0; i < din / 4 * 4; ++i)
        for (u32 o = 0; o < dout / 32 * 32; ++o) {
            // Halves of 16 channels, Din·32 bytes each; channel j of a half: 4 low bytes, then 4 high bytes.
            const std::uint16_t v = weight16(src[std::size_t{i} * dout + o], zp, scales != nullptr ? scales[o] : 65536);
            // The same placement as byte_at's packed layout with byte channels 2o and 2o + 1.
            // Channel 17 falls in half 1 with j = 1: low bytes at 8..11 of the row, high bytes at
            // 12..15.
            const std::size_t half = std::size_t{o / 16} * din * 32, row = std::size_t{i / 4} * 128;
            dst[half + row + (o % 16) * 8 + i % 4] = static_cast<std::uint8_t>(v % 256);
            dst[half + row + (o % 16) * 8 + 4 + i % 4] = static_cast<std::uint8_t>(v / 256);
        }
}

void weights_signed_trivial_and_shuffled_transpose_128x32b_flat(std::uint8_t *dst, const std::uint8_t *src,
                                                                u32 dst_stride, u32 src_stride) {
    for (u32 r = 0; r < 32; ++r)
        for (u32 c = 0; c < 128; ++c) {
            const int code = src[std::size_t{r} * src_stride + c];
            // Source rows are outputs and columns are inputs, so each row spreads over four
            // 1024-byte tiles that lie dst_stride apart. Row 2, column 37 lands in tile 1 at byte
            // 128 + 8 + 1 = 137.
            dst[std::size_t{c / 32} * dst_stride + ((c % 32) / 4) * 128 + r * 4 + c % 4] =
                static_cast<std::uint8_t>(static_cast<std::int8_t>(code - 128));
        }
}

void weights_signed_trivial_and_shuffled_transpose_8x4x32_crt(std::uint8_t *dst, const std::uint8_t *src,
                                                              u32 dst_stride, u32 src_stride) {
    for (u32 o = 0; o < 32; ++o)
        for (u32 i = 0; i < 32; ++i) {
            const int code = src[std::size_t{o / 4} * src_stride + (o % 4) * 32 + i];
            // Here dst_stride separates single 128-byte rows, not tiles. Output 5, input 6 is read
            // from source row 1, byte 38, and goes to block row 1, byte 22.
            dst[std::size_t{i / 4} * dst_stride + o * 4 + i % 4] =
                static_cast<std::uint8_t>(static_cast<std::int8_t>(code - 128));
        }
}

void weights_word_transpose_32_rows(std::uint8_t *dst, const std::uint8_t *src, u32 words, std::size_t src_stride) {
    for (u32 j = 0; j < 32; ++j)
        for (u32 g = 0; g < words; ++g)
            for (u32 b = 0; b < 4; ++b)
                dst[(std::size_t{g} * 32 + j) * 4 + b] = src[j * src_stride + 4 * std::size_t{g} + b];
}

void weights_zigzag_decode(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const int code = src[j];
        // Even codes are the non-negative values and odd codes the negative ones: 0, 1, 2, 3 give
        // 0, -1, 1, -2. The ends, 254 to 127 and 255 to -128, still fit a signed byte. For odd
        // codes code + 1 is even, so the division is exact.
        const int v = code % 2 == 0 ? code / 2 : -(code + 1) / 2;
        dst[j] = static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
    }
}

} // namespace kxn::ref
