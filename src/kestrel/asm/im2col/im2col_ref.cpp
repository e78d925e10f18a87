// Scalar references of the first-layer gathers: every output element from its formula, one at a time,
// through the in-block index of its block.

#include "common/crouton_desc.h"
#include "im2col/im2col.h"

namespace {

using kxn::crouton_desc;
using u32 = std::uint32_t;

// Blocks hold 8 rows and 8 byte columns or 4 halfword columns, hence the two divisors. A byte at y
// = 9, x = 17 goes through table entry row_blocks + 2 * depth_blocks. No depth index is added, so
// k must stay below 32.
template <typename E> void put(const crouton_desc &d, u32 y, u32 x, u32 k, E v) {
    if constexpr (sizeof(E) == 1) {
        auto *b = static_cast<E *>(d.blocktab[std::size_t{y / 8} * d.row_blocks + std::size_t{x / 8} * d.depth_blocks]);
        b[kxn::crouton_offset(1, y, x, k)] = v;
    } else {
        auto *b = static_cast<E *>(d.blocktab[std::size_t{y / 8} * d.row_blocks + std::size_t{x / 4} * d.depth_blocks]);
        b[kxn::crouton_offset(2, y, x, k)] = v;
    }
}

// Only the upper bounds are tested, so callers must pass non-negative Y and X and c < d. The
// column test matters inside the image too: X = w would otherwise pick up the first element of the
// next row.
template <typename E> E get(const E *in, long h, long w, long d, long Y, long X, long c) {
    return (Y < h && X < w) ? in[(Y * w + X) * d + c] : E{0};
}

// The one-row formula: channel k < fh fw din is (dy, dx, c) of the window at (sh y, sw x).
template <typename E>
void one_row(const crouton_desc *o, const E *in, u32 in_h, u32 in_w, u32 din, u32 fh, u32 fw, u32 sh, u32 sw) {
    // The product is widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits
    // and pass. With din = 0 nothing is written, whereas a zero fh or fw gives K = 0 and zeroes
    // every cell.
    if (std::uint64_t{fh} * fw * din > 32 || din == 0) return;
    const u32 K = fh * fw * din;
    for (u32 y = 0; y < o->height; ++y)
        for (u32 x = 0; x < o->width; ++x)
            for (u32 k = 0; k < 32; ++k) {
                E v = 0;
                if (k < K) {
                    // Inverts k = (dy fw + dx) din + c. For a 3x3x3 window, k = 14 gives c = 2, dx
                    // = 4 % 3 = 1 and dy = 4 / 3 = 1.
                    const u32 c = k % din, dx = k / din % fw, dy = k / din / fw;
                    v = get<E>(in, in_h, in_w, din, long{sh} * y + dy, long{sw} * x + dx, c);
                }
                // Stored for k >= K as well, so old contents of the cell's unused channels are
                // replaced by 0.
                put<E>(*o, y, x, k, v);
            }
}

} // namespace

namespace kxn::ref {

void im2col_u8(const crouton_desc *out, u32 rows_per_block, u32 in_h, const std::uint8_t *in, u32 in_w, u32 din, u32 fh,
               u32 fw, u32 sh, u32 sw) {
    if (rows_per_block == 8) one_row(out, in, in_h, in_w, din, fh, fw, sh, sw);
}

void im2col_u8_och_gt_32(const crouton_desc *out, u32 rows_per_block, u32 in_h, const std::uint8_t *in, u32 in_w,
                         u32 din, u32 /*fh*/, u32 fw, u32 /*sh*/, u32 /*sw*/) {
    // The caller's fh, sh and sw play no part: this form takes two rows and steps by 2 both ways.
    const u32 t = kxn::im2col::two_row_taps(din, fw);
    // two_row_taps keeps t * din at 16 or less. A din above 16 with a non-zero fw gives t = 0: the
    // cells are then written as zeros, and the divisions by t * din below are never reached.
    if (rows_per_block != 8 || din == 0 || 2 * t * din > 32) return;
    for (u32 Y = 0; Y < out->height; ++Y)
        for (u32 X = 0; X < out->width; ++X)
            for (u32 k = 0; k < 32; ++k) {
                std::uint8_t v = 0;
                if (k < 2 * t * din) {
                    // With din = 3 and fw = 7, t is 5 and a half is 15 channels: k = 20 gives half
                    // = 1, j = 5 / 3 = 1, c = 2, and channels 30 and 31 stay 0.
                    const u32 half = k / (t * din), j = k % (t * din) / din, c = k % din;
                    v = get<std::uint8_t>(in, in_h, in_w, din, 2L * Y + half, 2L * X + j, c);
                }
                put<std::uint8_t>(*out, Y, X, k, v);
            }
}

void im2col_b_3x3x3_stride2(const crouton_desc *out, const std::uint8_t *in, u32 row_bytes, u32 in_h) {
    // The row pitch is rebuilt as in_w * 3, so row_bytes has to be a multiple of 3. The literals
    // are din, fh, fw, sh, sw.
    one_row(out, in, in_h, row_bytes / 3, 3u, 3u, 3u, 2u, 2u);
}
void im2col_b_2x2x3_stride2(const crouton_desc *out, const std::uint8_t *in, u32 row_bytes, u32 in_h) {
    one_row(out, in, in_h, row_bytes / 3, 3u, 2u, 2u, 2u, 2u);
}
void im2col_b_4x4xn_stride4(const crouton_desc *out, const std::uint8_t *in, u32 row_bytes, u32 in_h, u32 n) {
    // The test on n also keeps n = 0 out of the division. With n = 2 the window fills all 32
    // channels, with n = 1 only 16.
    if (n == 1 || n == 2) one_row(out, in, in_h, row_bytes / n, n, 4u, 4u, 4u, 4u);
}
void im2col_b_3x3x3_stride1(const crouton_desc *out, const std::uint8_t *in, u32 row_bytes, u32 in_h) {
    one_row(out, in, in_h, row_bytes / 3, 3u, 3u, 3u, 1u, 1u);
}
void im2col_b_3x3x1_stride2(const crouton_desc *out, const std::uint8_t *in, u32 row_bytes, u32 in_h) {
    one_row(out, in, in_h, row_bytes, 1u, 3u, 3u, 2u, 2u);
}
void im2col_u16(const crouton_desc *out, const std::uint16_t *in, u32 in_h, u32 in_w, u32 din, u32 fh, u32 fw, u32 sh,
                u32 sw) {
    one_row(out, in, in_h, in_w, din, fh, fw, sh, sw);
}
void im2col_h_3x3x3_stride2(const crouton_desc *out, const std::uint16_t *in, u32 row_elements, u32 in_h) {
    one_row(out, in, in_h, row_elements / 3, 3u, 3u, 3u, 2u, 2u);
}
void im2col_h_4x4x1_stride4(const crouton_desc *out, const std::uint16_t *in, u32 in_h, u32 in_w) {
    one_row(out, in, in_h, in_w, 1u, 4u, 4u, 4u, 4u);
}
void im2col_h_3x3x3_stride1(const crouton_desc *out, const std::uint16_t *in, u32 in_h, u32 in_w) {
    one_row(out, in, in_h, in_w, 3u, 3u, 3u, 1u, 1u);
}
void im2col_h_3x3x1_stride1(const crouton_desc *out, const std::uint16_t *in, u32 in_h, u32 in_w) {
    one_row(out, in, in_h, in_w, 1u, 3u, 3u, 1u, 1u);
}
void im2col_h_1x1x2_stride1(const crouton_desc *out, const std::uint16_t *in, u32 in_h, u32 in_w) {
    one_row(out, in, in_h, in_w, 2u, 1u, 1u, 1u, 1u);
}
void im2col_h_1x1x3_stride1(const crouton_desc *out, const std::uint16_t *in, u32 in_h, u32 in_w) {
    one_row(out, in, in_h, in_w, 3u, 1u, 1u, 1u, 1u);
}
void im2col_h_2x2x1_stride2(const crouton_desc *out, const std::uint16_t *in, u32 in_h, u32 in_w) {
    one_row(out, in, in_h, in_w, 1u, 2u, 2u, 2u, 2u);
}

void im2col_h_1x1x4_stride1(const crouton_desc *out, const std::uint16_t *src) {
    const u32 W = out->width;
    for (u32 y = 0; y < out->height; ++y)
        for (u32 x = 0; x < (W + 3) / 4 * 4; ++x)
            for (u32 k = 0; k < 32; ++k) {
                // The x < W test keeps padding columns from reading the next row's pixels, or past
                // the input on the last row.
                const std::uint16_t v = (x < W && k < 4) ? src[(std::size_t{y} * W + x) * 4 + k] : 0;
                // Column blocks are adjacent entries here, as the image has a single depth block;
                // depth_blocks is not consulted.
                auto *b = static_cast<std::uint16_t *>(out->blocktab[std::size_t{y / 8} * out->row_blocks + x / 4]);
                b[kxn::crouton_offset(2, y, x, k)] = v;
            }
}

} // namespace kxn::ref
