// Crouton conversions: each pixel's channels move as 32-element runs between the flat row and the block
// row. The 8-bit forms out of blocks are plain fixed-size copies that g++ turns into vector moves at -O3;
// the 8-bit walk into blocks and the 16-bit forms, which interleave (or separate) the two columns of a
// pair, run through the kernel dispatch.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "crouton/crouton.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "crouton/crouton.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Shared by every target's loops and built with the first: plain helpers, inlined where used.
#ifndef KXN_CROUTON_CROUTON_CPP_SHARED_
#define KXN_CROUTON_CROUTON_CPP_SHARED_

namespace {
// The path the last conversion on this thread took, whichever target ran it.
thread_local kxn::crouton_b_path last_b_path = kxn::crouton_b_path::general;
thread_local kxn::crouton_h_path last_h_path = kxn::crouton_h_path::general;
} // namespace

#endif // KXN_CROUTON_CROUTON_CPP_SHARED_

HWY_BEFORE_NAMESPACE();
namespace kxn::crouton::HWY_NAMESPACE {

namespace {

using kxn::crouton_desc;
using namespace kxn::crouton_walk;

// cols whole 32-byte channel runs from a block row into pixels D bytes apart. Bounded by the source
// pointer, so that the hot loop keeps no counter of its own: with one more live value the allocator spilled
// the counter of this loop to the stack in the 8-bit conversion below, and the store-to-load round trip
// on every run cost up to a third of its speed at depths 45 to 100.
inline void copy_runs(u8 *to, const u8 *src, unsigned cols, std::uint64_t D) {
    for (const u8 *end = src + cols * 32; src != end; src += 32, to += D)
        std::memcpy(to, src, 32);
}

// 8-bit, blocks of BH rows of 2048 / BH bytes, BW = 64 / BH columns. One block column at a time, row by
// row, so that each destination row segment is written while it is hot. Channel runs move as whole 32-byte
// copies, which g++ makes vector moves; so does a short last run wherever its row has room past it (all
// but the last pixel or two of a row). Short runs go first: what they spill lands in channels of later
// pixels or of the whole runs, all written after them. Each block height is a function of its own, not
// inlined into the caller's switch, so that every instantiation gets the whole register file.
template <unsigned BH> [[gnu::noinline]] void from_blocks_b(u8 *dst, const crouton_desc &dsc, std::int64_t pitch) {
    constexpr unsigned BW = 64 / BH, ROW = 2048 / BH;
    const std::uint64_t H = dsc.height, W = dsc.width, D = dsc.depth;
    const std::uint64_t db_n = (D + 31) / 32;
    const unsigned tail = static_cast<unsigned>(D % 32);
    for (std::uint64_t h0 = 0, hb = 0; h0 < H; h0 += BH, ++hb) {
        const unsigned rows = static_cast<unsigned>(std::min<std::uint64_t>(BH, H - h0));
        for (std::uint64_t w0 = 0, wb = 0; w0 < W; w0 += BW, ++wb) {
            const unsigned cols = static_cast<unsigned>(std::min<std::uint64_t>(BW, W - w0));
            void *const *column = dsc.blocktab + hb * dsc.row_blocks + wb * dsc.depth_blocks;
            for (unsigned r = 0; r < rows; ++r) {
                u8 *o = dst + static_cast<std::int64_t>(h0 + r) * pitch + w0 * D;
                const unsigned at = r * ROW;
                if (D == 32) {
                    // The block row's pixels lie side by side in both layouts.
                    const u8 *src = static_cast<const u8 *>(column[0]) + at;
                    if (cols == BW)
                        std::memcpy(o, src, ROW);
                    else
                        std::memcpy(o, src, cols * 32);
                    continue;
                }
                std::uint64_t full = db_n;
                if (tail != 0) {
                    --full;
                    const u8 *src = static_cast<const u8 *>(column[full]) + at;
                    u8 *to = o + full * 32;
                    // Pixels whose whole run stays inside the row: all but the last one or two.
                    const std::uint64_t left = W - w0, need = (db_n * 32 + D - 1) / D;
                    const unsigned whole =
                        left >= need ? static_cast<unsigned>(std::min<std::uint64_t>(cols, left - need + 1)) : 0;
                    copy_runs(to, src, whole, D);
                    for (unsigned c = whole; c < cols; ++c)
                        std::memcpy(to + c * D, src + c * 32, tail);
                }
                for (std::uint64_t db = 0; db < full; ++db)
                    copy_runs(o + db * 32, static_cast<const u8 *>(column[db]) + at, cols, D);
            }
        }
    }
}

// 8-bit, depth a multiple of 128: each pixel's channels are whole groups of four 32-byte runs, one from
// each of four consecutive depth blocks, stored as one 128-byte piece. A block row's eight pixels are
// written one group of depth blocks at a time, so the four source rows stay in cache while their pixels go.
void from_blocks_b_align(u8 *dst, const crouton_desc &dsc, std::int64_t pitch) {
    const std::uint64_t H = dsc.height, W = dsc.width, D = dsc.depth;
    const std::uint64_t groups = D / 128;
    for (std::uint64_t h = 0; h < H; ++h) {
        const unsigned at = kxn::crouton_offset(1, static_cast<std::uint32_t>(h), 0, 0);
        void *const *row = dsc.blocktab + (h / 8) * dsc.row_blocks;
        u8 *o = dst + static_cast<std::int64_t>(h) * pitch;
        for (std::uint64_t w0 = 0, wb = 0; w0 < W; w0 += 8, ++wb) {
            const unsigned cols = static_cast<unsigned>(std::min<std::uint64_t>(8, W - w0));
            void *const *column = row + wb * dsc.depth_blocks;
            for (std::uint64_t g = 0; g < groups; ++g) {
                const u8 *s0 = static_cast<const u8 *>(column[4 * g]) + at;
                const u8 *s1 = static_cast<const u8 *>(column[4 * g + 1]) + at;
                const u8 *s2 = static_cast<const u8 *>(column[4 * g + 2]) + at;
                const u8 *s3 = static_cast<const u8 *>(column[4 * g + 3]) + at;
                u8 *to = o + w0 * D + g * 128;
                for (unsigned c = 0; c < cols; ++c, to += D) {
                    std::memcpy(to, s0 + c * 32, 32);
                    std::memcpy(to + 32, s1 + c * 32, 32);
                    std::memcpy(to + 64, s2 + c * 32, 32);
                    std::memcpy(to + 96, s3 + c * 32, 32);
                }
            }
        }
    }
}

// 32-bit blocks: two columns of 32 words per block row; each pixel's channels are whole 32-word runs and a
// short last run.
void from_blocks_w(std::uint32_t *dst, const crouton_desc &dsc, std::int64_t pitch) {
    const std::uint64_t H = dsc.height, W = dsc.width, D = dsc.depth;
    const std::uint64_t full = D / 32;
    const unsigned tail = static_cast<unsigned>(D % 32);
    for (std::uint64_t h = 0; h < H; ++h) {
        const unsigned at = kxn::crouton_offset(4, static_cast<std::uint32_t>(h), 0, 0);
        void *const *row = dsc.blocktab + (h / 8) * dsc.row_blocks;
        std::uint32_t *o = dst + static_cast<std::int64_t>(h) * pitch;
        for (std::uint64_t w = 0; w < W; ++w) {
            void *const *column = row + (w / 2) * dsc.depth_blocks;
            const unsigned in_row = at + kxn::crouton_offset(4, 0, static_cast<std::uint32_t>(w), 0);
            std::uint32_t *to = o + w * D;
            for (std::uint64_t db = 0; db < full; ++db)
                std::memcpy(to + db * 32, static_cast<const std::uint32_t *>(column[db]) + in_row, 128);
            if (tail != 0)
                std::memcpy(to + full * 32, static_cast<const std::uint32_t *>(column[full]) + in_row, tail * 4);
        }
    }
}

} // namespace

} // namespace kxn::crouton::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

kxn::crouton_b_path kxn::last_crouton_b_path() {
    return last_b_path;
}
kxn::crouton_h_path kxn::last_crouton_h_path() {
    return last_h_path;
}

void kxn::convert_to_crouton_b_blocks(const crouton_desc &desc, const void *src, std::uint64_t first, std::uint64_t end,
                                      bool stream) {
    kxn::crouton_detail::to_blocks_b(desc, static_cast<const std::uint8_t *>(src), first, end, stream, false);
}

void kxn::convert_to_crouton_b_region_rows(const crouton_desc &desc, const void *src, std::uint64_t first,
                                           std::uint64_t end, bool stream) {
    kxn::crouton_detail::to_blocks_b(desc, static_cast<const std::uint8_t *>(src), first, end, stream, true);
}

void kxn::convert_from_crouton_b_runs(void *dst, const crouton_desc &desc, std::int64_t row_pitch, bool stream) {
    kxn::crouton_detail::from_blocks_b_runs(static_cast<std::uint8_t *>(dst), desc, row_pitch, stream);
}

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace kxn::crouton::HWY_NAMESPACE {

void convert_to_crouton_b(const kxn::crouton_desc *desc, int block_width, const void *src) {
    if (block_width == 8)
        kxn::crouton_detail::to_blocks_b(*desc, static_cast<const u8 *>(src), 0, kxn::crouton_blocks_touched(*desc, 8),
                                         false, false);
}
void convert_to_crouton_h(const kxn::crouton_desc *desc, const void *src) {
    kxn::crouton_detail::to_blocks_h(*desc, static_cast<const u16 *>(src));
}
// On the host the general loop already takes the whole-run path wherever it can; the two named forms
// keep the dispatch visible and share it.
void convert_to_crouton_h_dLE32(const kxn::crouton_desc *desc, const void *src) {
    kxn::crouton_detail::to_blocks_h(*desc, static_cast<const u16 *>(src));
}
void convert_to_crouton_h_dEQ64m(const kxn::crouton_desc *desc, const void *src) {
    kxn::crouton_detail::to_blocks_h(*desc, static_cast<const u16 *>(src));
}
void convert_to_crouton_h_wrapper(const kxn::crouton_desc *desc, const void *src) {
    switch (kxn::crouton_h_kernel_for(desc->depth)) {
    case kxn::crouton_h_kernel::small_depth:
        convert_to_crouton_h_dLE32(desc, src);
        break;
    case kxn::crouton_h_kernel::depth_multiple_of_64:
        convert_to_crouton_h_dEQ64m(desc, src);
        break;
    case kxn::crouton_h_kernel::general:
        convert_to_crouton_h(desc, src);
        break;
    }
}

void convert_from_crouton_b(void *dst, const kxn::crouton_desc *desc, int block_height, std::int32_t row_pitch) {
    if (block_height == 8) {
        last_b_path = kxn::crouton_b_path_for(desc->depth, desc->width, dst, row_pitch);
        if (last_b_path == kxn::crouton_b_path::aligned) return convert_from_crouton_b_align(dst, desc, 8, row_pitch);
    }
    convert_from_crouton_b_wrapper(dst, desc, block_height, row_pitch);
}
void convert_from_crouton_b_align(void *dst, const kxn::crouton_desc *desc, int block_height, std::int32_t row_pitch) {
    if (block_height == 8 && desc->depth % 128 == 0)
        from_blocks_b_align(static_cast<u8 *>(dst), *desc, row_pitch);
    else
        convert_from_crouton_b_wrapper(dst, desc, block_height, row_pitch);
}
void convert_from_crouton_b_wrapper(void *dst, const kxn::crouton_desc *desc, int block_height,
                                    std::int32_t row_pitch) {
    u8 *const d = static_cast<u8 *>(dst);
    switch (block_height) {
    case 1:
        return from_blocks_b<1>(d, *desc, row_pitch);
    case 2:
        return from_blocks_b<2>(d, *desc, row_pitch);
    case 4:
        return from_blocks_b<4>(d, *desc, row_pitch);
    case 8:
        return from_blocks_b<8>(d, *desc, row_pitch);
    case 16:
        return from_blocks_b<16>(d, *desc, row_pitch);
    case 32:
        return from_blocks_b<32>(d, *desc, row_pitch);
    case 64:
        return from_blocks_b<64>(d, *desc, row_pitch);
    }
}
void convert_from_crouton_h(void *dst, const kxn::crouton_desc *desc, std::int32_t row_pitch) {
    last_h_path = kxn::crouton_h_path_for(desc->depth, dst, row_pitch);
    kxn::crouton_detail::from_blocks_h(static_cast<u16 *>(dst), *desc, row_pitch);
}
void convert_from_crouton_w(void *dst, const kxn::crouton_desc *desc, std::int32_t row_pitch) {
    from_blocks_w(static_cast<std::uint32_t *>(dst), *desc, row_pitch);
}
void flatten_crouton_b_1x1(void *dst, void *const *blocktab, std::uint32_t depth, std::uint32_t n) {
    u8 *o = static_cast<u8 *>(dst);
    const std::uint32_t per = (depth + 31) / 32, full = depth / 32, tail = depth % 32;
    for (std::uint32_t i = 0; i < n; ++i, o += depth, blocktab += per) {
        for (std::uint32_t k = 0; k < full; ++k)
            std::memcpy(o + k * 32, blocktab[k], 32);
        if (tail != 0) std::memcpy(o + full * 32, blocktab[full], tail);
    }
}

} // namespace kxn::crouton::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
