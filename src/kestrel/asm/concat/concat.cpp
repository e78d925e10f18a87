// The concatenation kernels. Whole block rows move with one copy; a channel offset inside a 32-channel
// group becomes two copies per column group (the part that stays in the block and the part that spills
// into the next), so no byte is written outside the two masks.

#include <cstring>

#include "concat/concat.h"

namespace {

using u8 = unsigned char;
constexpr unsigned kRow = 256;

u8 *blk(const kxn::crouton_desc *d, std::size_t i) {
    return static_cast<u8 *>(d->blocktab[i]);
}

// A column group of G bytes holds 32 channels (8-bit: one column of 32 bytes; 16-bit: a column pair of
// 128 bytes, a channel every CS = 4 bytes); BW columns make a block row.
template <unsigned G, unsigned CS, unsigned BW>
void depth(const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::int32_t o) {
    const int h = int(in->height), w = int(in->width), d = int(in->depth);
    if (h <= 0) return;
    // The offset splits into whole output blocks to skip and a shift inside the group. With o =
    // 40, q = 1 and r = 8, so sh is 8 bytes for 8-bit codes and 32 for 16-bit ones.
    const unsigned r = unsigned(o) % 32, q = unsigned(o) / 32, sh = r * CS;
    for (int R = 0; R * 8 < h; ++R) {
        const unsigned m = unsigned(h - 8 * R < 8 ? h - 8 * R : 8);
        for (int C = 0; C * int(BW) < w; ++C)
            for (int j = 0; j * 32 < d; ++j) {
                // The next output block takes part only if real channels reach it. With d = 40 and
                // r = 8, input block 0 spills (48 > 32) and block 1 does not (16), so the table is
                // not indexed past the blocks the channels need.
                const bool spill = r != 0 && d - 32 * j + int(r) > 32;
                const u8 *src = blk(in, std::size_t(R) * in->row_blocks + std::size_t(C) * in->depth_blocks + j);
                const std::size_t ai = std::size_t(R) * out->row_blocks + std::size_t(C) * out->depth_blocks + q + j;
                u8 *a = blk(out, ai);
                if (r == 0) {
                    std::memcpy(a, src, m * kRow);
                    continue;
                }
                u8 *b = spill ? blk(out, ai + 1) : nullptr;
                for (unsigned g = 0; g < m * kRow; g += G) {
                    // This copy runs to the end of the group even when the input's last block
                    // holds fewer channels, so it overwrites whatever lies above this input in
                    // that block. Inputs sharing an output block must therefore be written in
                    // ascending order of o.
                    std::memcpy(a + g + sh, src + g, G - sh);
                    if (b != nullptr) std::memcpy(b + g, src + g + G - sh, sh);
                }
            }
    }
}

// Joins two inputs that fit one output block per position: only depth block 0 of each is read, and
// in1 is indexed with in0's strides, so both need the same block grid.
template <unsigned G, unsigned CS, unsigned BW, bool ZeroRest>
void n2(const kxn::crouton_desc *out, const kxn::crouton_desc *in0, const kxn::crouton_desc *in1) {
    const int h = int(in0->height), w = int(in0->width);
    if (h <= 0) return;
    const unsigned sh = in0->depth * CS;
    for (int R = 0; R * 8 < h; ++R) {
        const unsigned m = unsigned(h - 8 * R < 8 ? h - 8 * R : 8);
        for (int C = 0; C * int(BW) < w; ++C) {
            const std::size_t ii = std::size_t(R) * in0->row_blocks + std::size_t(C) * in0->depth_blocks;
            const u8 *a = blk(in0, ii), *b = blk(in1, ii);
            u8 *dst = blk(out, std::size_t(R) * out->row_blocks + std::size_t(C) * out->depth_blocks);
            for (unsigned g = 0; g < m * kRow; g += G) {
                std::memcpy(dst + g, a + g, sh);
                if constexpr (ZeroRest) {
                    std::memcpy(dst + g + sh, b + g, sh);
                    // Both inputs count as sh bytes wide here, so the depth may be at most 16;
                    // beyond that G - 2 * sh wraps as an unsigned size. With depth 8, sh is 32:
                    // bytes 0 to 31 come from a, 32 to 63 from b, and 64 to 127 become zero.
                    std::memset(dst + g + 2 * sh, 0, G - 2 * sh);
                } else {
                    std::memcpy(dst + g + sh, b + g, G - sh);
                }
            }
        }
    }
}

// Writes one side of a shifted run over count 128-byte vectors; a run that straddles two output
// blocks takes one call per side, each with its own dst. With o = 40 and 8-bit codes, the plain
// call writes bytes 8 to 31 of each group and the spill call bytes 0 to 7.
template <unsigned G, unsigned CS> void tile(u8 *dst, const u8 *src, std::int32_t o, std::int32_t count, bool spill) {
    if (count <= 0) return;
    const unsigned sh = (unsigned(o) % 32) * CS;
    const std::size_t n = std::size_t(count) * 128;
    for (std::size_t g = 0; g < n; g += G) {
        if (spill)
            std::memcpy(dst + g, src + g + G - sh, sh);
        else
            std::memcpy(dst + g + sh, src + g, G - sh);
    }
}

} // namespace

extern "C" {

void concat_depth_crouton_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::int32_t o) {
    depth<32, 1, 8>(out, in, o);
}
void concat_depth_crouton_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::int32_t o) {
    depth<128, 4, 4>(out, in, o);
}
void concat_depth_crouton_n2_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in0,
                               const kxn::crouton_desc *in1) {
    n2<32, 1, 8, false>(out, in0, in1);
}
void concat_depth_crouton_n2_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in0,
                               const kxn::crouton_desc *in1) {
    n2<128, 4, 4, true>(out, in0, in1);
}
void concat_depth_tile_b(unsigned char *dst, const unsigned char *src, std::int32_t o, std::int32_t count) {
    tile<32, 1>(dst, src, o, count, false);
}
void concat_depth_tile_h(unsigned char *dst, const unsigned char *src, std::int32_t o, std::int32_t count) {
    tile<128, 4>(dst, src, o, count, false);
}
void concat_depth_tile_spill_b(unsigned char *dst, const unsigned char *src, std::int32_t o, std::int32_t count) {
    tile<32, 1>(dst, src, o, count, true);
}
void concat_depth_tile_spill_h(unsigned char *dst, const unsigned char *src, std::int32_t o, std::int32_t count) {
    tile<128, 4>(dst, src, o, count, true);
}

void concat_height_crouton_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::int32_t r,
                             std::int32_t start) {
    const int h = int(in->height), w = int(in->width), d = int(in->depth);
    if (h <= 0) return;
    // The low three bits of start pick the first column and the next three the first row within a
    // block: start = 19 gives col0 = 3 and row0 = 2.
    const unsigned col0 = unsigned(start) % 8, row0 = (unsigned(start) / 8) % 8;
    const int last = int(in->row_blocks / in->depth_blocks) - 1;
    const unsigned left = (8 - col0) * 32; // bytes of a row taken from the first input block column
    for (int i = 0; i < h; ++i) {
        // Input and output rows can sit at different places in their blocks, so each row finds its
        // own block: with row0 = 2, i = 6 reads row 0 of input block row 1.
        const unsigned yi = unsigned(i) + row0, yo = unsigned(r + i);
        for (int C = 0; C * 8 < w; ++C) {
            // At the last block column the same block serves as second source, which keeps the
            // index inside this block row of the table.
            const int C2 = C + 1 > last ? last : C + 1;
            for (int j = 0; j * 32 < d; ++j) {
                u8 *dst = blk(out, std::size_t(yo / 8) * out->row_blocks + std::size_t(C) * out->depth_blocks + j) +
                          (yo % 8) * kRow;
                const std::size_t ri = std::size_t(yi / 8) * in->row_blocks;
                const u8 *s0 = blk(in, ri + std::size_t(C) * in->depth_blocks + j) + (yi % 8) * kRow;
                if (col0 == 0) {
                    std::memcpy(dst, s0, kRow);
                    continue;
                }
                const u8 *s1 = blk(in, ri + std::size_t(C2) * in->depth_blocks + j) + (yi % 8) * kRow;
                std::memcpy(dst, s0 + col0 * 32, left);
                std::memcpy(dst + left, s1, kRow - left);
            }
        }
    }
}

int concat_depth1_interleave(std::int32_t n, std::int32_t s, std::uint32_t count, void *dst, const void *const *srcs) {
    // One loop per (n, s): fixed strides that the compiler turns into shuffles; every tail is exact.
    auto run = [&](auto tag) {
        using E = decltype(tag);
        auto *d = static_cast<E *>(dst);
        const E *src[4] = {};
        for (std::int32_t k = 0; k < n; ++k)
            src[k] = static_cast<const E *>(srcs[k]);
        switch (n) {
        case 1:
            std::memcpy(d, src[0], std::size_t(count) * sizeof(E));
            break;
        case 2:
            for (std::uint32_t p = 0; p < count; ++p) {
                d[2 * p] = src[0][p];
                d[2 * p + 1] = src[1][p];
            }
            break;
        case 3:
            for (std::uint32_t p = 0; p < count; ++p) {
                d[3 * p] = src[0][p];
                d[3 * p + 1] = src[1][p];
                d[3 * p + 2] = src[2][p];
            }
            break;
        default:
            for (std::uint32_t p = 0; p < count; ++p) {
                d[4 * p] = src[0][p];
                d[4 * p + 1] = src[1][p];
                d[4 * p + 2] = src[2][p];
                d[4 * p + 3] = src[3][p];
            }
        }
    };
    // src has four slots and the default case reads all four, so n has to be checked before run is
    // called. Other values of n or s write nothing, and the result is 0 either way.
    if (n < 1 || n > 4) return 0;
    if (s == 1)
        run(std::uint8_t{});
    else if (s == 2)
        run(std::uint16_t{});
    else if (s == 4)
        run(std::uint32_t{});
    return 0;
}

} // extern "C"
