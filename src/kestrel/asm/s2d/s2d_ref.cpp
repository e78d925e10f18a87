// Scalar references of the space-to-depth kernels: every output element placed from its formula through the
// in-block index of its block, one element at a time.

#include "common/crouton_desc.h"
#include "s2d/s2d.h"

namespace {

using kxn::crouton_desc;
using u32 = std::uint32_t;

// Calls fill this by position: element bytes (1 or 2), window rows, window columns, stride,
// delayed phase.
struct Form {
    unsigned es, wh, ww, s;
    int delayed; // the delayed column phase, or -1
};

unsigned in_block(unsigned es, unsigned r, unsigned c, unsigned k) {
    return kxn::crouton_offset(es, r, c, k);
}

// Coordinates run across blocks. A 16-bit read of row 9, column 6, channel 40 takes the entry at
// row_blocks + depth_blocks + 1 and the cell (1, 2, 8) inside it. Bytes are widened so that one
// path carries both element sizes.
std::uint16_t load(const crouton_desc &d, unsigned es, u32 row, u32 col, u32 ch) {
    const unsigned bw = es == 1 ? 8 : 4;
    const void *b = d.blocktab[std::size_t{row / 8} * d.row_blocks + std::size_t{col / bw} * d.depth_blocks + ch / 32];
    const unsigned i = in_block(es, row % 8, col % bw, ch % 32);
    return es == 1 ? static_cast<const std::uint8_t *>(b)[i] : static_cast<const std::uint16_t *>(b)[i];
}
// The narrowing to a byte loses nothing here, as run passes only 0 or a value loaded at the same
// element size.
void store(const crouton_desc &d, unsigned es, u32 row, u32 col, u32 ch, std::uint16_t v) {
    const unsigned bw = es == 1 ? 8 : 4;
    void *b = d.blocktab[std::size_t{row / 8} * d.row_blocks + std::size_t{col / bw} * d.depth_blocks + ch / 32];
    const unsigned i = in_block(es, row % 8, col % bw, ch % 32);
    if (es == 1)
        static_cast<std::uint8_t *>(b)[i] = static_cast<std::uint8_t>(v);
    else
        static_cast<std::uint16_t *>(b)[i] = v;
}

void run(const Form &f, const crouton_desc &o, const crouton_desc &in, u32 start, u32 rows, u32 cols) {
    // An 8-bit start of 29 means row 3, column 5; the same word for 16-bit elements means row 7,
    // column 1.
    const u32 r0 = f.es == 1 ? (start >> 3) & 7 : (start >> 2) & 7, c0 = start & (f.es == 1 ? 7 : 3);
    // Depth counts in whole blocks of 32: a depth of 40 under a 2x2 window gives 4 * 2 * 32 = 256
    // channels.
    const u32 n = f.wh * f.ww, channels = n * ((in.depth + 31) / 32) * 32;
    for (u32 y = 0; y < rows; ++y)
        for (u32 x = 0; x < cols; ++x)
            for (u32 oc = 0; oc < channels; ++oc) {
                // With a 2x2 window, oc = 200 lies in output block 6, so k = 1, p = 2, and the
                // source is dy = 1, dx = 0.
                const u32 k = oc / 32 / n, p = oc / 32 % n, dy = p / f.ww, dx = p % f.ww;
                // The delayed phase reads one window step to the left.
                const long xs = static_cast<int>(dx) == f.delayed ? long{x} - 1 : long{x};
                // Signed arithmetic keeps column -1 of the delayed phase negative instead of
                // wrapping to a huge index.
                const long Y = long{f.s} * y + dy, X = long{f.s} * xs + dx;
                std::uint16_t v = 0;
                // The bounds are tested before the start offsets are added, because height and
                // width count from the valid origin. A position that fails is never looked up in
                // the block table and stores 0.
                if (xs >= 0 && Y < long{in.height} && X < long{in.width})
                    v = load(in, f.es, r0 + static_cast<u32>(Y), c0 + static_cast<u32>(X), 32 * k + oc % 32);
                store(o, f.es, y, x, oc, v);
            }
}

void stride2(Form f, const crouton_desc *o, const crouton_desc *in, u32 start, u32 shift) {
    if (shift == 0) f.delayed = -1;
    // The delayed phase may need one more column for its last input: width 4 gives 2 columns
    // unshifted and 3 shifted, while width 5 gives 3 either way.
    const u32 e = shift != 0 && f.delayed >= 0 ? 1 : 0;
    run(f, *o, *in, start, (in->height + 1) / 2, (in->width + e + 1) / 2);
}

} // namespace

namespace kxn::ref {

void space2x2todepth_b_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2({1, 2, 2, 2, 1}, out, in, start, shift);
}
void space2x2todepth_b_stride2_wtile(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2({1, 2, 2, 2, 0}, out, in, start, shift);
}
void space2x1wtTodepth_b_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 /*shift*/,
                                 u32 block_width) {
    if (block_width == 8) stride2({1, 2, 1, 2, -1}, out, in, start, 0);
}
void space1x2wtTodepth_b_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift,
                                 u32 block_width) {
    if (block_width == 8) stride2({1, 1, 2, 2, 1}, out, in, start, shift);
}
// A 3-wide window at stride 4 leaves every fourth input row and column unread.
void space3x3todepth_b_stride4(const crouton_desc *out, const crouton_desc *in, u32 start) {
    run({1, 3, 3, 4, -1}, *out, *in, start, out->height, out->width);
}
void space2x2todepth_h_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2({2, 2, 2, 2, 1}, out, in, start, shift);
}
void space2x2todepth_h_stride2_wtile(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2({2, 2, 2, 2, 0}, out, in, start, shift);
}
void space2x2todepth_h_stride2_align(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2({2, 2, 2, 2, 1}, out, in, start, shift);
}
void space2x1todepth_h_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 /*shift*/) {
    stride2({2, 2, 1, 2, -1}, out, in, start, 0);
}
void space1x2todepth_h_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2({2, 1, 2, 2, 1}, out, in, start, shift);
}
void space3x3todepth_h_stride4(const crouton_desc *out, const crouton_desc *in, u32 start) {
    run({2, 3, 3, 4, -1}, *out, *in, start, out->height, out->width);
}

} // namespace kxn::ref
