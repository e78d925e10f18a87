// The expansion kernels element by element, as their formats define each output byte.

#include <cstddef>
#include <cstdint>

#include "wexpand/wexpand.h"

namespace kxn::ref {

namespace {

using u32 = std::uint32_t;

// Computes each output element directly from its index, keeping no state between elements or
// calls. The two block-quantized expanders locate a packed byte and its scale, then pass them
// through nibble and saturated. The codebook expander assembles a 6-bit code and writes the pair
// it selects, and the bit-plane decoder gathers each code bit by bit. Only the lane shift works in
// place.
int nibble(std::uint8_t v, bool high) {
    const int n = high ? v >> 4 : v & 15;
    // For v = 0xF3 the high nibble 15 becomes -1 and the low nibble stays 3.
    return n >= 8 ? n - 16 : n;
}

std::int8_t saturated(int v) {
    // Products run from -8 * 255 = -2040 to 7 * 255 = 1785, so a plain narrowing would wrap: 1785
    // would become -7 instead of 127.
    return static_cast<std::int8_t>(v < -128 ? -128 : v > 127 ? 127 : v);
}

} // namespace

void expand_bq_pkweights_s8(std::int8_t *out, const std::uint8_t *in, const std::uint8_t *scales, u32 scale_stride,
                            u32 blocks, u32 block_size) {
    // Rounds up: a block_size of 12 takes 2 packed vectors and writes 4 output vectors.
    const u32 packed = (block_size + 7) / 8;
    for (u32 b = 0; b < blocks; ++b)
        for (u32 v = 0; v < 2 * packed; ++v)
            for (u32 j = 0; j < 128; ++j) {
                const std::uint8_t q = in[(std::size_t{b} * packed + v / 2) * 128 + j];
                // A scale_stride of 0 makes all blocks share the same 32 scales.
                const int s = scales[std::size_t{b} * scale_stride + j / 4];
                out[(std::size_t{b} * 2 * packed + v) * 128 + j] = saturated(nibble(q, v % 2 == 1) * s);
            }
}

void expand_bq_shflweights_s8(std::int8_t *out, const std::uint8_t *in, const std::uint8_t *scales, u32 out_channels,
                              u32 blocks, u32 block_size) {
    // Both divisions round down, so only whole multiples of 32 are expanded.
    const u32 g_count = out_channels / 32, k_count = block_size / 32;
    const std::size_t units = std::size_t{g_count} * k_count; // 32 x 32 pieces of a block
    for (u32 b = 0; b < blocks; ++b)
        for (u32 k = 0; k < k_count; ++k)
            for (u32 g = 0; g < g_count; ++g) {
                // With g_count 2 and k_count 3, b = 1, k = 1, g = 1 gives piece 6 + 2 + 1 = 9,
                // read at byte 4608 and written at 9216.
                const std::size_t piece = b * units + std::size_t{k} * g_count + g;
                for (u32 e = 0; e < 1024; ++e) {
                    const u32 v = e / 128, j = e % 128;
                    const std::uint8_t q = in[piece * 512 + (v / 2) * 128 + j];
                    // The index leaves out k: a group's scales serve all its pieces in the block.
                    const int s = scales[(std::size_t{b} * g_count + g) * 32 + j / 4];
                    out[piece * 1024 + e] = saturated(nibble(q, v % 2 == 1) * s);
                }
            }
}

void expand_vq_block_s8(std::int8_t *out, const std::uint8_t *codes, const std::uint16_t *codebook) {
    const std::uint8_t *a = codes, *b = codes + 128, *c = codes + 256;
    for (u32 set = 0; set < 4; ++set)
        for (u32 j = 0; j < 128; ++j) {
            // Wraps inside the 4-byte word: j = 5 gives 6, but j = 7 gives 4.
            const u32 next = (j & ~3u) | ((j + 1) & 3u);
            const std::uint8_t *w = set < 2 ? b : c;
            u32 code = (a[j] >> (2 * set)) & 3;
            // Plane a fills bits 0-1 and w fills bits 2-5, so code stays below 64, the codebook's
            // size.
            if (set % 2 == 0)
                code |= w[j] & 0x3C;
            else
                code |= ((w[j] >> 4) & 0x0C) | ((w[next] << 4) & 0x30);
            // The table holds code k at entry 2k below 32 and at 2(k - 32) + 1 from 32 on.
            const std::uint16_t pair = codebook[code < 32 ? 2 * code : 2 * (code - 32) + 1];
            // For set 1 and j = 5 this is vector 3, slot 2, bytes 4 and 5.
            const u32 vector = 2 * set + j % 2, slot = j / 2;
            out[vector * 128 + 2 * slot] = static_cast<std::int8_t>(pair & 0xFF);
            out[vector * 128 + 2 * slot + 1] = static_cast<std::int8_t>(pair >> 8);
        }
}

void decompress_bitplane_weights(std::uint8_t *out, const std::uint8_t *planes, u32 width, u32 vectors) {
    const u32 per_group = bitplane_group_vectors(width), group_planes = bitplane_group_planes(width);
    for (u32 v = 0; v < vectors; ++v) {
        const std::uint8_t *group = planes + std::size_t{v / per_group} * group_planes * 128;
        const u32 k = v % per_group;
        for (u32 j = 0; j < 128; ++j) {
            // Bit by bit: the code's bits from the start of the current plane's remainder; past its end the
            // further (low) bits come from the next plane's top, and then the two parts trade places.
            const u32 start = k * width, plane = start / 8, at = start % 8, here = 8 - at < width ? 8 - at : width;
            u32 first = 0, second = 0;
            for (u32 i = 0; i < here; ++i)
                first = first << 1 | ((group[plane * 128 + j] >> (7 - at - i)) & 1);
            // Runs zero times when the code fits its plane, so the next plane is not read
            // needlessly.
            for (u32 i = 0; i < width - here; ++i)
                second = second << 1 | ((group[(plane + 1) * 128 + j] >> (7 - i)) & 1);
            // With width 3 and k = 2, two bits come from this plane and one from the next: first =
            // 2 and second = 1 give 1 << 2 | 2 = 6, stored as 192.
            const u32 code = here == width ? first : second << here | first;
            out[std::size_t{v} * 128 + j] = static_cast<std::uint8_t>(code << (8 - width));
        }
    }
}

void shift_lanes16_right4(std::uint8_t *data, u32 vectors) {
    for (std::size_t lane = 0; lane < std::size_t{vectors} * 64; ++lane) {
        // Both bytes are read before either is overwritten. Bytes CD AB form 0xABCD and become BC
        // 0A.
        const u32 v = data[2 * lane] | data[2 * lane + 1] << 8;
        data[2 * lane] = static_cast<std::uint8_t>((v >> 4) & 0xFF);
        data[2 * lane + 1] = static_cast<std::uint8_t>(v >> 12);
    }
}

} // namespace kxn::ref
