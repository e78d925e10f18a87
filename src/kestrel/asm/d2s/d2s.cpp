// The batch- and depth-to-space kernels: 32-channel runs moved whole where a run comes from one input run
// (batch-to-space, and depth-to-space whose output depth fills whole depth blocks), channel gathers from a
// pixel's contiguous input runs otherwise. Block pointers are looked up once per run, never per element.

#include <algorithm>
#include <cstring>

#include "common/crouton_desc.h"
#include "d2s/d2s.h"

namespace {

using kxn::crouton_desc;
using u8 = std::uint8_t;
using u16 = std::uint16_t;

using kxn::crouton_pos::kBW;
using kxn::crouton_pos::run_at;

// Copies one 32-channel run; 16-bit runs are every other halfword of their column pair.
template <unsigned ES> inline void copy_run(void *dst, const void *src) {
    if constexpr (ES == 1) {
        std::memcpy(dst, src, 32);
    } else {
        u16 *d = static_cast<u16 *>(dst);
        const u16 *s = static_cast<const u16 *>(src);
        for (unsigned c = 0; c < 32; ++c)
            d[2 * c] = s[2 * c];
    }
}

// Output (y, x) of depth block db takes block db of sub-block k's input pixel (y / bh + r0, x / bw + c0).
template <unsigned ES>
void move_runs(const crouton_desc &o, const crouton_desc &in, std::uint32_t ps, unsigned bh, unsigned bw, unsigned r0,
               unsigned c0) {
    const unsigned dblocks = (o.depth + 31) / 32;
    for (unsigned db = 0; db < dblocks; ++db)
        for (unsigned y = 0; y < o.height; ++y) {
            const unsigned ih = y / bh + r0, dh = y % bh;
            for (unsigned iw = 0, x = 0; x < o.width; ++iw)
                for (unsigned dw = 0; dw < bw && x < o.width; ++dw, ++x)
                    copy_run<ES>(run_at<ES>(o, 0, y, x, db),
                                 run_at<ES>(in, std::uint64_t{dh * bw + dw} * ps, ih, iw + c0, db));
        }
}

// 8-bit 2x2 from block origins: each output block row of 8 columns takes four input columns of one input
// block from two planes, so block pointers are looked up once per 256 bytes.
void move_runs_2x2_b(const crouton_desc &o, const crouton_desc &in, std::uint32_t ps) {
    const unsigned dblocks = (o.depth + 31) / 32, xblocks = (o.width + 7) / 8;
    for (unsigned db = 0; db < dblocks; ++db)
        for (unsigned y = 0; y < o.height; ++y) {
            const unsigned ih = y / 2, dh = y % 2;
            u8 *const *orow = reinterpret_cast<u8 *const *>(o.blocktab) + (y / 8) * std::uint64_t{o.row_blocks} + db;
            const std::uint64_t ibase = (ih / 8) * std::uint64_t{in.row_blocks} + db;
            const std::uint64_t p0 = std::uint64_t{2 * dh} * ps, p1 = p0 + ps;
            for (unsigned xb = 0; xb < xblocks; ++xb) {
                u8 *dst = orow[xb * std::uint64_t{o.depth_blocks}] + kxn::crouton_offset(1, y, 0, 0);
                const std::uint64_t ib = ibase + (xb / 2) * std::uint64_t{in.depth_blocks};
                const std::size_t off = kxn::crouton_offset(1, ih, 4 * xb, 0);
                const u8 *s0 = static_cast<const u8 *>(in.blocktab[p0 + ib]) + off;
                const u8 *s1 = static_cast<const u8 *>(in.blocktab[p1 + ib]) + off;
                const unsigned cols = std::min(8u, o.width - 8 * xb);
                if (cols == 8) {
                    for (unsigned t = 0; t < 4; ++t) {
                        std::memcpy(dst + 64 * t, s0 + 32 * t, 32);
                        std::memcpy(dst + 64 * t + 32, s1 + 32 * t, 32);
                    }
                } else {
                    for (unsigned t = 0; t < cols; ++t)
                        std::memcpy(dst + 32 * t, (t % 2 ? s1 : s0) + 32 * (t / 2), 32);
                }
            }
        }
}

// Output channel c (below zero_from; zero from it up to the block's end) of sub-block k reads input channel
// k * out_d + c (DCR) or c * bh * bw + k (CRD) of input pixel (y / bh, x / bw).
template <unsigned ES>
void gather_channels(const crouton_desc &o, const crouton_desc &in, unsigned bh, unsigned bw, bool crd,
                     unsigned zero_from) {
    using E = std::conditional_t<ES == 1, u8, u16>;
    constexpr unsigned step = ES == 1 ? 1 : 2;
    const unsigned n = bh * bw, dblocks = (o.depth + 31) / 32;
    for (unsigned db = 0; db < dblocks; ++db)
        for (unsigned y = 0; y < o.height; ++y)
            for (unsigned x = 0; x < o.width; ++x) {
                const unsigned k = (y % bh) * bw + x % bw;
                E *dst = run_at<ES>(o, 0, y, x, db);
                // CRD over whole blocks: the n input runs n * db .. n * db + n - 1 hold the block's channels.
                if (crd && zero_from >= 32 * (db + 1)) {
                    E tmp[32 * 16];
                    for (unsigned j = 0; j < n; ++j) {
                        const E *s = run_at<ES>(in, 0, y / bh, x / bw, n * db + j);
                        for (unsigned c = 0; c < 32; ++c)
                            tmp[32 * j + c] = s[step * c];
                    }
                    for (unsigned c = 0; c < 32; ++c)
                        dst[step * c] = tmp[n * c + k];
                    continue;
                }
                for (unsigned l = 0; l < 32; ++l) {
                    const unsigned c = 32 * db + l;
                    E v = 0;
                    if (c < zero_from) {
                        const unsigned ch = crd ? c * n + k : k * o.depth + c;
                        v = run_at<ES>(in, 0, y / bh, x / bw, ch / 32)[step * (ch % 32)];
                    }
                    dst[step * l] = v;
                }
            }
}

// Flat rows: out_h / b * b rows, out_w / b * b columns of each row of out_w * out_d elements.
template <unsigned ES, typename E>
void gather_flat(E *out, const crouton_desc &in, unsigned out_h, unsigned out_w, unsigned out_d, unsigned b, bool crd) {
    constexpr unsigned step = ES == 1 ? 1 : 2;
    const unsigned rows = out_h / b * b, cols = out_w / b * b, n = b * b;
    for (unsigned y = 0; y < rows; ++y) {
        E *row = out + std::size_t{y} * out_w * out_d;
        for (unsigned x = 0; x < cols; ++x) {
            const unsigned k = (y % b) * b + x % b;
            E *dst = row + std::size_t{x} * out_d;
            if (!crd && (k * out_d) % 32 + out_d <= 32) {
                const E *s = run_at<ES>(in, 0, y / b, x / b, k * out_d / 32) + step * ((k * out_d) % 32);
                for (unsigned c = 0; c < out_d; ++c)
                    dst[c] = s[step * c];
                continue;
            }
            for (unsigned c = 0; c < out_d; ++c) {
                const unsigned ch = crd ? c * n + k : k * out_d + c;
                dst[c] = run_at<ES>(in, 0, y / b, x / b, ch / 32)[step * (ch % 32)];
            }
        }
    }
}

// Zero columns after a row of batch2space_b up to the next multiple of 4.
void zero_tail(const crouton_desc &o) {
    const unsigned end = (o.width + 3) / 4 * 4, dblocks = (o.depth + 31) / 32;
    for (unsigned db = 0; db < dblocks; ++db)
        for (unsigned y = 0; y < o.height; ++y)
            for (unsigned x = o.width; x < end; ++x)
                std::memset(run_at<1>(o, 0, y, x, db), 0, 32);
}

} // namespace

extern "C" {

void batch2space_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t, std::uint32_t plane_stride,
                   std::int32_t bh, std::int32_t bw, std::uint32_t start) {
    move_runs<1>(*out, *in, plane_stride, unsigned(bh), unsigned(bw), start / 8, start % 8);
    zero_tail(*out);
}
void batch2space2x2_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t plane_stride) {
    move_runs_2x2_b(*out, *in, plane_stride);
}
void batch2space2x2_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t plane_stride) {
    move_runs<2>(*out, *in, plane_stride, 2, 2, 0, 0);
}
void batch2spaceNx3_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t plane_stride, std::int32_t bh) {
    move_runs<1>(*out, *in, plane_stride, unsigned(bh), 3, 0, 0);
}
void batch2space_general_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t plane_stride, std::int32_t bh,
                           std::int32_t bw, std::uint32_t start) {
    move_runs<2>(*out, *in, plane_stride, unsigned(bh), unsigned(bw), start / 8, start % 8);
}
void depth2space2x2_crd_b(const crouton_desc *out, const crouton_desc *in) {
    kxn::crd2x2_crouton_b(out, in);
}
void d2s2x2_crd_b_short_d_crt_out(const crouton_desc *out, const crouton_desc *in) {
    if (out->depth != 8 && out->depth != 16) return;
    gather_channels<1>(*out, *in, 2, 2, true, out->depth);
}
void depth2space2x2_crd_h(const crouton_desc *out, const crouton_desc *in) {
    gather_channels<2>(*out, *in, 2, 2, true, out->depth);
}
void depth2space2x2_dcr_h(const crouton_desc *out, const crouton_desc *in) {
    if (out->depth % 32 == 0)
        move_runs<2>(*out, *in, out->depth / 32, 2, 2, 0, 0);
    else if (out->depth == 16)
        gather_channels<2>(*out, *in, 2, 2, false, 16);
}
void d2s_shortd_crouton_u8(const crouton_desc *out, const crouton_desc *in, std::uint32_t, std::int32_t block) {
    if (block < 2 || block > 4) return;
    gather_channels<1>(*out, *in, unsigned(block), unsigned(block), false, out->depth);
}
void d2s_shortd_crouton_h(const crouton_desc *out, const crouton_desc *in) {
    gather_channels<2>(*out, *in, 2, 2, false, out->depth);
}
void d2s_crd_shortd_flatout_u8(u8 *out, const crouton_desc *in, std::uint32_t, std::uint32_t out_h, std::uint32_t out_w,
                               std::uint32_t out_d, std::int32_t block) {
    if (block == 2) gather_flat<1>(out, *in, out_h, out_w, out_d, 2, true);
}
void d2s_crd_shortd_flatout_u16(u16 *out, const crouton_desc *in, std::uint32_t, std::uint32_t out_h,
                                std::uint32_t out_w, std::uint32_t out_d, std::int32_t block) {
    if (block == 2) gather_flat<2>(out, *in, out_h, out_w, out_d, 2, true);
}
void d2s_shortd_flatout_u8(u8 *out, const crouton_desc *in, std::uint32_t, std::uint32_t out_h, std::uint32_t out_w,
                           std::uint32_t out_d, std::int32_t block) {
    if (block >= 2 && block <= 4) gather_flat<1>(out, *in, out_h, out_w, out_d, unsigned(block), false);
}
void d2s_shortd_flatout_u16(u16 *out, const crouton_desc *in, std::uint32_t, std::uint32_t out_h, std::uint32_t out_w,
                            std::uint32_t out_d, std::int32_t block) {
    if (block == 2 || block == 4) gather_flat<2>(out, *in, out_h, out_w, out_d, unsigned(block), false);
}

} // extern "C"
