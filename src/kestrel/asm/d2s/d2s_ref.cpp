// Scalar references of the batch- and depth-to-space kernels: one element at a time, each addressed from
// the block table by its own (row, column, channel).

#include "common/crouton_desc.h"
#include "d2s/d2s.h"

namespace {

using kxn::crouton_desc;

// Moves one element of ES bytes; a null source stands for zero, which lets callers fill padding
// through the same path.
template <unsigned ES> void put(unsigned char *d, const unsigned char *s) {
    for (unsigned k = 0; k < ES; ++k)
        d[k] = s ? s[k] : 0;
}
// Rounds a depth up to whole 32-channel blocks: 33 gives 64, 32 stays 32 and 0 stays 0.
unsigned ceil32(unsigned d) {
    return (d + 31) / 32 * 32;
}

// Batch to space: the output pixel's place inside its bh x bw cell picks the input batch plane,
// and the cell's own position picks the pixel there. Channels keep their index, and the padding
// channels up to the next multiple of 32 are copied along with the real ones. Both block sizes
// must be nonzero.
template <unsigned ES>
void planes(const crouton_desc &o, const crouton_desc &in, std::uint32_t ps, unsigned bh, unsigned bw, unsigned r0,
            unsigned c0) {
    for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; ++x)
            for (unsigned c = 0; c < ceil32(o.depth); ++c) {
                // With a 2x2 block, output (3, 5) gives k = 1 * 2 + 1 = 3 and reads input pixel
                // (1, 2). The 64-bit type keeps k * ps from wrapping at 32 bits.
                const std::uint64_t k = (y % bh) * bw + x % bw;
                // r0 and c0 are added after the division, so they count input pixels: a start row
                // of 1 skips bh output rows.
                put<ES>(kxn::crouton_pos::elem_at<ES>(o, 0, y, x, c),
                        kxn::crouton_pos::elem_at<ES>(in, k * ps, y / bh + r0, x / bw + c0, c));
            }
}
// Depth to space: the place inside the cell selects among input channels instead of batches.
// Output channels from zero_from up to the block boundary are written as zero without forming an
// input address, since their channel number would belong to another k or lie past the input's
// channels.
template <unsigned ES>
void channels(const crouton_desc &o, const crouton_desc &in, unsigned bh, unsigned bw, bool crd, unsigned zero_from) {
    for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; ++x)
            for (unsigned c = 0; c < ceil32(o.depth); ++c) {
                const unsigned k = (y % bh) * bw + x % bw;
                // For a 2x2 block, k = 2 and c = 3, the crd order reads channel 3 * 4 + 2 = 14,
                // while the other order with output depth 16 reads 2 * 16 + 3 = 35.
                const unsigned ch = crd ? c * bh * bw + k : k * o.depth + c;
                put<ES>(kxn::crouton_pos::elem_at<ES>(o, 0, y, x, c),
                        c < zero_from ? kxn::crouton_pos::elem_at<ES>(in, 0, y / bh, x / bw, ch) : nullptr);
            }
}
// Same channel mapping as channels, but into a plain row-major array with exactly out_d channels a
// pixel, so there is no padding to clear.
template <unsigned ES>
void flat(unsigned char *out, const crouton_desc &in, unsigned out_h, unsigned out_w, unsigned out_d, unsigned b,
          bool crd) {
    // Only whole cells are written: with out_w = 5 and b = 2, column 4 keeps what it held,
    // although the row stride below still counts all five columns.
    for (unsigned y = 0; y < out_h / b * b; ++y)
        for (unsigned x = 0; x < out_w / b * b; ++x)
            for (unsigned c = 0; c < out_d; ++c) {
                const unsigned k = (y % b) * b + x % b;
                const unsigned ch = crd ? c * b * b + k : k * out_d + c;
                // The element index is scaled by ES because out is a byte pointer: row 1, column
                // 2, channel 1 of a 4-wide, 3-deep output is element 19, or byte 38 for 16-bit
                // data.
                put<ES>(out + ((std::size_t{y} * out_w + x) * out_d + c) * ES,
                        kxn::crouton_pos::elem_at<ES>(in, 0, y / b, x / b, ch));
            }
}

} // namespace

namespace kxn::ref {

void batch2space_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t, std::uint32_t plane_stride,
                   std::int32_t bh, std::int32_t bw, std::uint32_t start) {
    // start packs the first input position as row * 8 + column, so 10 means row 1, column 2.
    planes<1>(*out, *in, plane_stride, unsigned(bh), unsigned(bw), start / 8, start % 8);
    // Clears the columns from the width up to the next multiple of 4: width 6 clears columns 6 and
    // 7, width 8 none. The 16-bit general form has no such step.
    for (unsigned y = 0; y < out->height; ++y)
        for (unsigned x = out->width; x % 4 != 0; ++x)
            for (unsigned c = 0; c < ceil32(out->depth); ++c)
                put<1>(kxn::crouton_pos::elem_at<1>(*out, 0, y, x, c), nullptr);
}
void batch2space2x2_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t plane_stride) {
    planes<1>(*out, *in, plane_stride, 2, 2, 0, 0);
}
void batch2space2x2_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t plane_stride) {
    planes<2>(*out, *in, plane_stride, 2, 2, 0, 0);
}
void batch2spaceNx3_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t plane_stride, std::int32_t bh) {
    planes<1>(*out, *in, plane_stride, unsigned(bh), 3, 0, 0);
}
void batch2space_general_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t plane_stride, std::int32_t bh,
                           std::int32_t bw, std::uint32_t start) {
    planes<2>(*out, *in, plane_stride, unsigned(bh), unsigned(bw), start / 8, start % 8);
}
void depth2space2x2_crd_b(const crouton_desc *out, const crouton_desc *in) {
    channels<1>(*out, *in, 2, 2, true, out->depth);
}
// Depths other than 8 and 16 leave the output untouched.
void d2s2x2_crd_b_short_d_crt_out(const crouton_desc *out, const crouton_desc *in) {
    if (out->depth == 8 || out->depth == 16) channels<1>(*out, *in, 2, 2, true, out->depth);
}
void depth2space2x2_crd_h(const crouton_desc *out, const crouton_desc *in) {
    channels<2>(*out, *in, 2, 2, true, out->depth);
}
void depth2space2x2_dcr_h(const crouton_desc *out, const crouton_desc *in) {
    // Depth 16 or whole 32-channel blocks only; for other depths nothing is written.
    if (out->depth % 32 == 0 || out->depth == 16) channels<2>(*out, *in, 2, 2, false, out->depth);
}
void d2s_shortd_crouton_u8(const crouton_desc *out, const crouton_desc *in, std::uint32_t, std::int32_t block) {
    // Testing the signed value first keeps zero and negative blocks from reaching the unsigned
    // conversion and the modulo in channels.
    if (block >= 2 && block <= 4) channels<1>(*out, *in, unsigned(block), unsigned(block), false, out->depth);
}
void d2s_shortd_crouton_h(const crouton_desc *out, const crouton_desc *in) {
    channels<2>(*out, *in, 2, 2, false, out->depth);
}
void d2s_crd_shortd_flatout_u8(std::uint8_t *out, const crouton_desc *in, std::uint32_t, std::uint32_t out_h,
                               std::uint32_t out_w, std::uint32_t out_d, std::int32_t block) {
    // Block sizes other than 2 return with the output unchanged.
    if (block == 2) flat<1>(out, *in, out_h, out_w, out_d, 2, true);
}
void d2s_crd_shortd_flatout_u16(std::uint16_t *out, const crouton_desc *in, std::uint32_t, std::uint32_t out_h,
                                std::uint32_t out_w, std::uint32_t out_d, std::int32_t block) {
    if (block == 2) flat<2>(reinterpret_cast<unsigned char *>(out), *in, out_h, out_w, out_d, 2, true);
}
void d2s_shortd_flatout_u8(std::uint8_t *out, const crouton_desc *in, std::uint32_t, std::uint32_t out_h,
                           std::uint32_t out_w, std::uint32_t out_d, std::int32_t block) {
    if (block >= 2 && block <= 4) flat<1>(out, *in, out_h, out_w, out_d, unsigned(block), false);
}
void d2s_shortd_flatout_u16(std::uint16_t *out, const crouton_desc *in, std::uint32_t, std::uint32_t out_h,
                            std::uint32_t out_w, std::uint32_t out_d, std::int32_t block) {
    // Unlike the 8-bit form, block 3 is not handled here and writes nothing.
    if (block == 2 || block == 4)
        flat<2>(reinterpret_cast<unsigned char *>(out), *in, out_h, out_w, out_d, unsigned(block), false);
}

} // namespace kxn::ref

namespace kxn::ref {

// Another entry name for the 8-bit crd 2x2 kernel, so both share one result, cleared padding
// channels included.
void crd2x2_crouton_b(const crouton_desc *out, const crouton_desc *in) {
    depth2space2x2_crd_b(out, in);
}

} // namespace kxn::ref
