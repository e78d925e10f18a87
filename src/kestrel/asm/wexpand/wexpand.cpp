// The expansion kernels as plain loops over 128-byte vectors that the compiler vectorises: nibbles widened
// to 16-bit lanes and multiplied by their replicated scales, the products clamped and narrowed; bit planes cut
// with one mask and shift per code and plane for all 128 positions at once; codebook pairs looked up from a
// 64-entry table in code order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "wexpand/wexpand.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "wexpand/wexpand.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::wexpand::HWY_NAMESPACE {

namespace {

using u32 = std::uint32_t;

// The 32 scales of a group, one per byte of a weight vector.
void replicate_scales(std::int16_t *s16, const std::uint8_t *scales) {
    for (u32 j = 0; j < 128; ++j)
        s16[j] = scales[j / 4];
}

// `packed` packed vectors into twice as many output vectors, low nibbles first.
void expand_nibbles(std::int8_t *out, const std::uint8_t *in, const std::int16_t *s16, u32 packed) {
    for (u32 v = 0; v < packed; ++v, in += 128, out += 256) {
        for (u32 j = 0; j < 128; ++j) {
            const auto lo = static_cast<std::int16_t>(static_cast<std::int8_t>(in[j] << 4) >> 4);
            const auto hi = static_cast<std::int16_t>(static_cast<std::int8_t>(in[j]) >> 4);
            const int a = lo * s16[j], b = hi * s16[j];
            out[j] = static_cast<std::int8_t>(std::clamp(a, -128, 127));
            out[128 + j] = static_cast<std::int8_t>(std::clamp(b, -128, 127));
        }
    }
}

void bitplane_groups(std::uint8_t *out, const std::uint8_t *planes, u32 width, u32 vectors) {
    const u32 per_group = kxn::bitplane_group_vectors(width), group_planes = kxn::bitplane_group_planes(width);
    const auto top = static_cast<std::uint8_t>(0xFF << (8 - width));
    for (u32 v = 0; v < vectors; ++v) {
        const std::uint8_t *group = planes + std::size_t{v / per_group} * group_planes * 128;
        const u32 start = (v % per_group) * width, plane = start / 8, at = start % 8;
        const std::uint8_t *p = group + plane * 128;
        std::uint8_t *o = out + std::size_t{v} * 128;
        if (8 - at >= width) {
            for (u32 j = 0; j < 128; ++j)
                o[j] = static_cast<std::uint8_t>(p[j] << at) & top;
        } else {
            // The leftover low bits of this plane under the next plane's top bits, which stay in place.
            const u32 left = 8 - at;
            const auto low = static_cast<std::uint8_t>((1u << left) - 1);
            const auto high = static_cast<std::uint8_t>(0xFF << (8 - width + left));
            const std::uint8_t *n = p + 128;
            for (u32 j = 0; j < 128; ++j)
                o[j] = static_cast<std::uint8_t>((n[j] & high) | (p[j] & low) << (8 - width));
        }
    }
}

void shift_lanes(std::uint8_t *data, u32 vectors) {
    for (u32 v = 0; v < vectors; ++v, data += 128) {
        std::uint16_t lanes[64];
        std::memcpy(lanes, data, 128);
        for (u32 l = 0; l < 64; ++l)
            lanes[l] = static_cast<std::uint16_t>(lanes[l] >> 4);
        std::memcpy(data, lanes, 128);
    }
}

// The four code sets in 32-bit lanes: a byte's neighbour in its word is the word rotated by a byte, and the
// masks keep every shift inside its byte.
void vq_codes(std::uint8_t (*sets)[128], const std::uint8_t *codes) {
    std::uint32_t a[32], b[32], c[32], out[4][32];
    std::memcpy(a, codes, 128);
    std::memcpy(b, codes + 128, 128);
    std::memcpy(c, codes + 256, 128);
    constexpr std::uint32_t m2 = 0x03030303u, m3c = 0x3C3C3C3Cu, m0c = 0x0C0C0C0Cu, m30 = 0x30303030u;
    for (u32 w = 0; w < 32; ++w) {
        const std::uint32_t bn = b[w] >> 8 | b[w] << 24, cn = c[w] >> 8 | c[w] << 24;
        out[0][w] = (a[w] & m2) | (b[w] & m3c);
        out[1][w] = (a[w] >> 2 & m2) | (b[w] >> 4 & m0c) | (bn << 4 & m30);
        out[2][w] = (a[w] >> 4 & m2) | (c[w] & m3c);
        out[3][w] = (a[w] >> 6 & m2) | (c[w] >> 4 & m0c) | (cn << 4 & m30);
    }
    std::memcpy(sets, out, sizeof out);
}

} // namespace

void expand_bq_pkweights_s8(std::int8_t *out, const std::uint8_t *in, const std::uint8_t *scales, u32 scale_stride,
                            u32 blocks, u32 block_size) {
    const u32 packed = (block_size + 7) / 8;
    alignas(64) std::int16_t s16[128];
    for (u32 b = 0; b < blocks; ++b, scales += scale_stride) {
        replicate_scales(s16, scales);
        expand_nibbles(out, in, s16, packed);
        in += std::size_t{packed} * 128;
        out += std::size_t{packed} * 256;
    }
}

void expand_bq_shflweights_s8(std::int8_t *out, const std::uint8_t *in, const std::uint8_t *scales, u32 out_channels,
                              u32 blocks, u32 block_size) {
    const u32 groups = out_channels / 32, k_count = block_size / 32;
    alignas(64) std::int16_t s16[128];
    for (u32 b = 0; b < blocks; ++b) {
        for (u32 k = 0; k < k_count; ++k)
            for (u32 g = 0; g < groups; ++g) {
                const std::size_t piece = std::size_t{k} * groups + g;
                replicate_scales(s16, scales + std::size_t{g} * 32);
                expand_nibbles(out + piece * 1024, in + piece * 512, s16, 4);
            }
        const std::size_t pieces = std::size_t{groups} * k_count;
        in += pieces * 512;
        out += pieces * 1024;
        scales += std::size_t{groups} * 32;
    }
}

void expand_vq_block_s8(std::int8_t *out, const std::uint8_t *codes, const std::uint16_t *codebook) {
    std::uint16_t table[64]; // in code order
    for (u32 k = 0; k < 32; ++k) {
        table[k] = codebook[2 * k];
        table[32 + k] = codebook[2 * k + 1];
    }
    std::uint8_t sets[4][128];
    vq_codes(sets, codes);
    for (u32 m = 0; m < 4; ++m)
        for (u32 parity = 0; parity < 2; ++parity) {
            std::uint16_t pairs[64];
            for (u32 slot = 0; slot < 64; ++slot)
                pairs[slot] = table[sets[m][2 * slot + parity]];
            std::memcpy(out + (2 * m + parity) * 128, pairs, 128);
        }
}

void decompress_bitplane_weights(std::uint8_t *out, const std::uint8_t *planes, u32 width, u32 vectors) {
    bitplane_groups(out, planes, width, vectors);
}

void shift_lanes16_right4(std::uint8_t *data, u32 vectors) {
    shift_lanes(data, vectors);
}

} // namespace kxn::wexpand::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
