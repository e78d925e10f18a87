// The windowed flat copy: every fill and copy is one call of a 2-D or 3-D vector kernel over whole h-rows,
// batches or runs of rows; height and width are merged into one run when neither is cut or padded.

#include "vmem/window_copy.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vmem/vmem.h"

namespace {

using u8 = unsigned char;

// One dim of the window: positions filled before the input, input positions copied (from in_start), and
// positions filled after it; the three add up to the output's extent.
struct Span {
    std::int64_t lead, used, trail, in_start;
};

// Output position i reads input position i + o, with o = begin - before. For in 5, out 8, before
// 2, begin 0, o is -2: lead is 2, used is min(5, 6) = 5 and trail is 1.
Span span_of(std::int64_t in, std::int64_t out, std::int64_t before, std::int64_t begin) {
    const std::int64_t o = begin - before;
    Span s{};
    s.lead = std::clamp<std::int64_t>(-o, 0, out);
    s.in_start = std::max<std::int64_t>(o, 0);
    // With begin past the input the difference is negative and the clamp makes it 0: in 10, out 4,
    // before 0, begin 12 gives min(-2, 4), so used is 0 and trail is 4. in_start is then 12,
    // outside the input, so used must be tested before reading there.
    s.used = std::clamp<std::int64_t>(std::min(in - s.in_start, out - s.lead), 0, out);
    s.trail = out - s.lead - s.used;
    return s;
}

// Fills n contiguous bytes (n may pass the 32-bit count of the fill kernel).
void fill_run(u8 *d, std::uint32_t fill, std::int64_t n) {
    constexpr std::int64_t kPiece = std::int64_t(1) << 30; // a multiple of 4: the pattern stays in phase
    // An n of 0 writes nothing, so callers pass the length of an absent border without testing it.
    while (n > 0) {
        const std::int64_t k = std::min(n, kPiece);
        vmemset_32_2d_asm(d, fill, static_cast<std::int32_t>(k), 1, 0);
        d += k;
        n -= k;
    }
}

// The pieces matter for the gather below, whose byte count is a product of two 32-bit values:
// 65536 rows of 65536 bytes make 2^32 bytes, copied in four pieces.
void copy_run(u8 *d, const u8 *s, std::int64_t n) {
    constexpr std::int64_t kPiece = std::int64_t(1) << 30;
    while (n > 0) {
        const std::int64_t k = std::min(n, kPiece);
        vmemcpy_h(d, s, static_cast<std::int32_t>(k));
        d += k;
        s += k;
        n -= k;
    }
}

// A fixed row width lets the compiler keep each row in registers: the deinterleaving gather of a depth
// crop to a half or a quarter of short rows.
template <std::size_t W>
void gather_fixed(std::int64_t rows, u8 *__restrict d, const u8 *__restrict s, std::size_t pitch) {
    for (std::int64_t r = 0; r < rows; ++r) {
        std::memcpy(d, s, W);
        d += W;
        s += pitch;
    }
}

} // namespace

namespace kxn {

void vmemcpy_2d_gather_asm(std::int32_t width, std::int32_t rows, void *dst, const void *src, std::uint32_t src_pitch) {
    if (width <= 0 || rows <= 0) return;
    auto *d = static_cast<u8 *>(dst);
    const auto *s = static_cast<const u8 *>(src);
    const auto w = static_cast<std::uint32_t>(width);
    // A single row, or rows with no gap between them, form one contiguous run.
    if (rows == 1 || src_pitch == w) {
        copy_run(d, s, std::int64_t(rows) * width);
        return;
    }
    // A pitch of at most 64 and at least 2 w bounds w to 32, so the default case can only be 32.
    // Width 8 with pitch 32 takes gather_fixed<8>; width 12 with pitch 24 fails the power-of-two
    // test and goes to the kernels below.
    if (src_pitch <= 64 && (w & (w - 1)) == 0 && (src_pitch == 2 * w || src_pitch == 4 * w)) {
        switch (w) {
        case 1:
            return gather_fixed<1>(rows, d, s, src_pitch);
        case 2:
            return gather_fixed<2>(rows, d, s, src_pitch);
        case 4:
            return gather_fixed<4>(rows, d, s, src_pitch);
        case 8:
            return gather_fixed<8>(rows, d, s, src_pitch);
        case 16:
            return gather_fixed<16>(rows, d, s, src_pitch);
        default:
            return gather_fixed<32>(rows, d, s, src_pitch);
        }
    }
    const auto pitch = static_cast<std::int32_t>(src_pitch);
    // The destination is packed, so width serves as its pitch too, and testing width and src_pitch
    // covers both pitches.
    if (w % 128 == 0 && src_pitch % 128 == 0)
        vmemcpy_2d_asm(width, rows, dst, width, src, pitch);
    else if (w > 256)
        vmemcpy_2d_general_asm(width, rows, dst, width, src, pitch);
    else
        vmemcpy_2d_short_general(width, rows, dst, width, src, pitch);
}

// Tries the simple shapes first (nothing to write, no input in the window, only depth changed) and
// otherwise walks the batches, filling borders around the copied box.
int slicepad_copy_flat(const slicepad_copy_params *p, const std::uint32_t *before, const std::uint32_t *begin,
                       const std::uint32_t *out_dims) {
    const std::int64_t es = p->elem_size;
    std::int64_t in[4] = {p->in_b, p->in_h, p->in_w, p->in_d};
    std::int64_t out[4] = {out_dims[0], out_dims[1], out_dims[2], out_dims[3]};
    std::int64_t bef[4] = {before[0], before[1], before[2], before[3]};
    std::int64_t beg[4] = {begin[0], begin[1], begin[2], begin[3]};
    const std::int64_t out_bytes = out[0] * out[1] * out[2] * out[3] * es;
    const std::int64_t in_bytes = in[0] * in[1] * in[2] * in[3] * es;
    if (out_bytes == 0) return 0;
    // The kernels count and step in 32 bits: a larger tensor takes the element walk.
    if (out_bytes > INT32_MAX || in_bytes > INT32_MAX) return ref::slicepad_copy_flat(p, before, begin, out_dims);

    auto *const o = static_cast<u8 *>(p->out);
    const auto *const i = static_cast<const u8 *>(p->in);
    const std::uint32_t fill = p->fill;
    // Only the difference counts, so before 3 with begin 3 is unshifted. The lambda reads in and
    // out by reference and must be asked before the merge below changes them.
    auto whole = [&](int k) { return bef[k] == beg[k] && in[k] == out[k]; };

    Span s[4];
    for (int k = 0; k < 4; ++k)
        s[k] = span_of(in[k], out[k], bef[k], beg[k]);
    // A position is outside as soon as one coordinate is, so one dim without input makes the whole
    // output fill; an empty input ends here too. Past this point no extent is 0, so the row
    // lengths and pitches are bounded by out_bytes or in_bytes and fit the int32 casts.
    if (s[0].used == 0 || s[1].used == 0 || s[2].used == 0 || s[3].used == 0) {
        fill_run(o, fill, out_bytes);
        return 0;
    }
    const std::int64_t IRB = es * in[3], ORB = es * out[3];
    if (whole(0) && whole(1) && whole(2)) {
        const std::int64_t pixels = in[0] * in[1] * in[2];
        // Equal before and begin make the dropped byte the last of each pixel. The count is in
        // bytes of the 4-byte side, here the source and in the next case the output.
        if (IRB == 4 && ORB == 3 && bef[3] == beg[3]) {
            slice4to3(o, i, static_cast<std::int32_t>(pixels * 4));
            return 0;
        }
        if (IRB == 3 && ORB == 4 && bef[3] == beg[3]) {
            copy3to4(o, i, static_cast<std::int32_t>(pixels * 4), fill);
            return 0;
        }
        // A pure depth crop is a gather over pixels: one-byte elements, in_d 32, out_d 16 and
        // begin 16 copy 16 bytes at pitch 32, starting at byte 16.
        if (s[3].lead == 0 && s[3].trail == 0) {
            vmemcpy_2d_gather_asm(static_cast<std::int32_t>(ORB), static_cast<std::int32_t>(pixels), o,
                                  i + s[3].in_start * es, static_cast<std::uint32_t>(IRB));
            return 0;
        }
    }
    if (whole(1) && whole(2)) {
        // One run of in_h x in_w rows.
        s[2] = span_of(in[1] * in[2], out[1] * out[2], 0, 0);
        s[1] = span_of(1, 1, 0, 0);
        // The products need the old h extents, so those become 1 last. With h 4 and w 8 the loop
        // below sees one row of 32 pixels per batch.
        in[2] *= in[1];
        out[2] *= out[1];
        in[1] = out[1] = 1;
    }
    const std::int64_t out_hrow = out[2] * ORB, out_batch = out[1] * out_hrow;
    const std::int64_t in_hrow = in[2] * IRB, in_batch = in[1] * in_hrow;
    const auto i32 = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
    const std::int64_t used_d = s[3].used * es, lead_d = s[3].lead * es, trail_d = s[3].trail * es;

    fill_run(o, fill, s[0].lead * out_batch);
    for (std::int64_t b = 0; b < s[0].used; ++b) {
        u8 *ob = o + (s[0].lead + b) * out_batch;
        const u8 *ib = i + (s[0].in_start + b) * in_batch;
        // Rows outside the input in h are filled at full width, so the column fills below cover
        // just the used rows.
        fill_run(ob, fill, s[1].lead * out_hrow);
        u8 *oh = ob + s[1].lead * out_hrow;
        const u8 *ih = ib + s[1].in_start * in_hrow;
        const auto rows = i32(s[1].used);
        if (s[2].lead > 0) vmemset_32_2d_general_asm(oh, fill, i32(s[2].lead * ORB), rows, i32(out_hrow));
        if (s[2].trail > 0)
            vmemset_32_2d_general_asm(oh + (s[2].lead + s[2].used) * ORB, fill, i32(s[2].trail * ORB), rows,
                                      i32(out_hrow));
        u8 *ow = oh + s[2].lead * ORB;
        // The depth offset is added once; later steps are whole pixels of IRB bytes, so it holds
        // for each pixel.
        const u8 *iw = ih + s[2].in_start * IRB + s[3].in_start * es;
        // Without depth borders ORB equals used_d; if that is also IRB, neither side has gaps and
        // the used columns of a row are one run.
        if (lead_d == 0 && trail_d == 0 && used_d == IRB) {
            vmemcpy_2d_general_asm(i32(s[2].used * ORB), rows, ow, i32(out_hrow), iw, i32(in_hrow));
        } else if (lead_d == 0 && trail_d == 0 && used_d <= 256) {
            vmemcpy_3d_short_general(ow, iw, i32(out_hrow), i32(in_hrow), i32(ORB), i32(IRB), rows, i32(s[2].used),
                                     i32(used_d));
        } else {
            // Depth with a border, or a crop wider than 256 bytes, takes up to three calls per
            // h-row. For one-byte elements with in_d 3, out_d 8, before 2 and begin 0, each pixel
            // gets fill in bytes 0-1, input in 2-4 and fill in 5-7.
            for (std::int64_t h = 0; h < s[1].used; ++h) {
                u8 *row = ow + h * out_hrow;
                const u8 *irow = iw + h * in_hrow;
                const auto cols = i32(s[2].used);
                if (lead_d > 0) vmemset_32_2d_general_asm(row, fill, i32(lead_d), cols, i32(ORB));
                vmemcpy_2d_general_asm(i32(used_d), cols, row + lead_d, i32(ORB), irow, i32(IRB));
                if (trail_d > 0) vmemset_32_2d_general_asm(row + lead_d + used_d, fill, i32(trail_d), cols, i32(ORB));
            }
        }
        fill_run(oh + s[1].used * out_hrow, fill, s[1].trail * out_hrow);
    }
    fill_run(o + (s[0].lead + s[0].used) * out_batch, fill, s[0].trail * out_batch);
    return 0;
}

} // namespace kxn

extern "C" {

// Fixed-size groups of 32 pixels, which the compiler turns into byte shuffles, then the rest one by one.
void copy3to4(void *dst, const void *src, std::int32_t n, std::uint32_t fill) {
    if (n <= 0) return;
    auto *__restrict d = static_cast<u8 *>(dst);
    const auto *__restrict s = static_cast<const u8 *>(src);
    const u8 f = static_cast<u8>(fill);
    const std::int64_t groups = n / 4;
    std::int64_t g = 0;
    // For n = 400 there are 100 pixels: three rounds take 96 and the loop below the last 4.
    for (; g + 32 <= groups; g += 32) {
        u8 *dd = d + 4 * g;
        const u8 *ss = s + 3 * g;
        for (int k = 0; k < 32; ++k) {
            dd[4 * k] = ss[3 * k];
            dd[4 * k + 1] = ss[3 * k + 1];
            dd[4 * k + 2] = ss[3 * k + 2];
            dd[4 * k + 3] = f;
        }
    }
    for (; g < groups; ++g) {
        d[4 * g] = s[3 * g];
        d[4 * g + 1] = s[3 * g + 1];
        d[4 * g + 2] = s[3 * g + 2];
        d[4 * g + 3] = f;
    }
}

// n counts source bytes here, so n = 400 writes 300 bytes. The restrict pointers require that the
// two buffers do not overlap.
void slice4to3(void *dst, const void *src, std::int32_t n) {
    if (n <= 0) return;
    auto *__restrict d = static_cast<u8 *>(dst);
    const auto *__restrict s = static_cast<const u8 *>(src);
    const std::int64_t groups = n / 4;
    std::int64_t g = 0;
    for (; g + 32 <= groups; g += 32) {
        u8 *dd = d + 3 * g;
        const u8 *ss = s + 4 * g;
        for (int k = 0; k < 32; ++k) {
            dd[3 * k] = ss[4 * k];
            dd[3 * k + 1] = ss[4 * k + 1];
            dd[3 * k + 2] = ss[4 * k + 2];
        }
    }
    for (; g < groups; ++g) {
        d[3 * g] = s[4 * g];
        d[3 * g + 1] = s[4 * g + 1];
        d[3 * g + 2] = s[4 * g + 2];
    }
}

} // extern "C"
