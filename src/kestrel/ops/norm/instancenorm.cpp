// The quantized instance-norm chain's own steps (partial sums of one tile, the per-channel scale and offset,
// the apply step) and the float single-operator instance norm. Partial sums are exact 64-bit totals in
// every form, whatever the tile's size. Every position a step reads or writes is checked against the
// tensor that holds it, since the graph gives the dims.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "crouton_grid.h"
#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "instnorm/instnorm.h"
#include "kxn/op_registration.h"
#include "layernorm_common.h"
#include "partial_sums.h"

namespace {

using namespace Tdefs;
using kxn::instnorm::flat_at;
using kxn::instnorm::holds_rows;
using kxn::instnorm::Sums;
using kxn::layernorm::block_index;
using kxn::layernorm::ceil_div;
using kxn::layernorm::kRefused;
template <typename T> using CT = ConcreteTensor<T>;
using FScalar = TensorSclrDT<DType::Float32>;
using IScalar = TensorSclrDT<DType::Int32>;
constexpr const char *kFile = "instancenorm";

// --- partial sums of one tile ---

template <typename O, typename X> int tile_sums_ref(O &out, const X &in) {
    NN_LOG(1, "%s:335:WARNING:InstanceNorm.SumAndSquares_Tile uses reference codes\n", kFile);
    // The four extents of the valid region. The walk below goes channel by channel through flat
    // storage, so consecutive reads for one channel lie D codes apart where the input has no
    // padding.
    const std::uint64_t B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    // An input with no batch or no channel is a success with nothing written, and it is decided
    // before the output is checked. A zero height or width goes on instead and stores zero totals
    // for each channel.
    if (B == 0 || D == 0) return 0;
    // Each channel takes four 32-bit words along the output's width, which is room for its two
    // 64-bit totals. The bounds check covers all of them before the first write.
    if (!holds_rows(kFile, "partial sums", out, B, 1, 4, D)) return kRefused;
    const auto *x = static_cast<const typename X::element_type *>(in.storage);
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t d = 0; d < D; ++d) {
            // The totals start afresh for each channel of each batch and are stored once the whole
            // plane has been added.
            Sums s;
            for (std::uint64_t h = 0; h < H; ++h)
                for (std::uint64_t w = 0; w < W; ++w) {
                    const std::uint32_t v = x[flat_at(in, b, h, w, d)];
                    s.s1 += v;
                    // The product is taken in 32 bits and widened afterwards. That loses nothing
                    // for the widest code: 65535 * 65535 = 4294836225, just under 2^32 =
                    // 4294967296. A wider element type would need the widening before the
                    // multiplication.
                    s.s2 += std::uint64_t(v * v);
                }
            kxn::instnorm::write_sums(out, b, d, s);
        }
    return 0;
}

// The block walks take whole blocks from the first valid one: the valid region must start on a block.
template <typename X> bool block_aligned(const X &x, unsigned bw) {
    // Height, width and depth are tested against the 8 x bw x 32 block. The batch offset p[0]
    // needs no test, since tile_sums adds it straight to the batch index and a block never spans
    // two batches.
    const std::uint8_t *p = x.shape_ptr->pad_offsets;
    if (p[1] % 8 == 0 && p[2] % bw == 0 && p[3] % 32 == 0) return true;
    NN_LOG_ERROR("%s:%d::ERROR:the valid region starts inside a block (pads %u %u %u)\n", kFile, __LINE__,
                 unsigned(p[1]), unsigned(p[2]), unsigned(p[3]));
    return false;
}

template <typename O, typename X> int tile_sums(O &out, const X &in) {
    using E = typename X::element_type;
    // A block is 8 rows by BW columns by 32 channels, so both code widths fill 2048 bytes: 8 * 8 *
    // 32 one-byte codes or 8 * 4 * 32 two-byte codes.
    constexpr unsigned BW = sizeof(E) == 1 ? 8 : 4;
    const std::uint64_t B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    if (B == 0 || D == 0) return 0;
    // Whole groups of 32 lanes, as far as the output's depth reaches (at least the input's).
    const std::uint64_t groups = ceil_div(D, 32), Dw = std::min<std::uint64_t>(32 * groups, out.dim(3));
    // The output is required to hold D channels, not Dw, because Dw is already capped by the
    // output's own depth. Alignment matters here because the kernels get a block pointer with H
    // and W but no offset inside the block.
    if (!holds_rows(kFile, "partial sums", out, B, 1, 4, D) || !block_aligned(in, BW)) return kRefused;
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint8_t *pad = in.shape_ptr->pad_offsets;
    const auto *const *table = reinterpret_cast<const E *const *>(in.blocktab_ptr());
    // The block table runs over depth fastest, then width, then height. With a padded width of 64
    // and a padded depth of 64, 8-bit codes have col_stride 2 (next block to the right) and
    // row_stride 8 * 2 = 16 (next row of blocks).
    const std::size_t col_stride = P[3] / 32, row_stride = (P[2] / BW) * col_stride;
    std::uint64_t s1[32], s2[32];
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t g = 0; g < groups; ++g) {
            // This points at a table entry, not at codes: the kernel steps through the table with
            // the two strides and covers H x W positions for the 32 channels of group g. The pad
            // offsets divide evenly because block_aligned has passed.
            const E *const *first = table + block_index<8, BW>(P, b + pad[0], pad[1] / 8, pad[2] / BW, pad[3] / 32 + g);
            if constexpr (sizeof(E) == 1)
                instnorm_sums_u8(first, row_stride, col_stride, static_cast<std::uint32_t>(H),
                                 static_cast<std::uint32_t>(W), s1, s2);
            else
                instnorm_sums_u16(first, row_stride, col_stride, static_cast<std::uint32_t>(H),
                                  static_cast<std::uint32_t>(W), s1, s2);
            // The kernel fills lanes by the 32, while the store stops at Dw so that a last group
            // never runs past the output's depth.
            for (std::uint64_t j = 0; j < 32 && 32 * g + j < Dw; ++j)
                kxn::instnorm::write_sums(out, b, 32 * g + j, {s1[j], s2[j]});
        }
    return 0;
}

// --- parameter step ---

template <typename T> bool scalar_of(const T &t, float &v) {
    // A scalar operand arrives either as a scalar tensor, which carries its value directly, or as
    // a plain tensor whose first element counts. The type of v picks between this float overload
    // and the integer one, so reduce_params can call both forms alike.
    if constexpr (std::is_same_v<T, FScalar>) {
        v = t.value;
        return true;
    } else {
        return kxn::layernorm::first_real(kFile, t, v);
    }
}
template <typename T> bool scalar_of(const T &t, std::int32_t &v) {
    if constexpr (std::is_same_v<T, IScalar>) {
        v = t.value;
        return true;
    } else {
        // Element 0 is read below, so an operand without storage elements must be turned away
        // first.
        if (kxn::codeop::storage_elements(t) == 0) {
            NN_LOG_ERROR("%s:%d::ERROR:a scalar operand holds no element\n", kFile, __LINE__);
            return false;
        }
        v = static_cast<const std::int32_t *>(t.storage)[0];
        return true;
    }
}
// Channel d of a per-channel float operand; 0 past its storage (the lanes of a last group past the depth).
template <typename G> float channel(const G &g, std::uint64_t d) {
    return d < kxn::codeop::storage_elements(g) ? static_cast<const float *>(g.storage)[d] : 0.0f;
}

template <typename O, typename S, typename G, typename SF, typename SI>
int reduce_params(O &out, const S &sums, const G &gamma, const G &beta, const CT<PlainFloat> &eps, const SF &s_out,
                  const SI &z_out, const SF &s_in, const IScalar &n, const IScalar &selector) {
    float e = 0, so = 0, si = 0;
    std::int32_t zo = 0;
    // All scalar operands are resolved before any tensor data is touched, and a failure in one of
    // them refuses the whole step with the output unwritten. Epsilon is a plain tensor in both
    // registered forms, so it goes to first_real directly.
    if (!kxn::layernorm::first_real(kFile, eps, e) || !scalar_of(s_out, so) || !scalar_of(s_in, si) ||
        !scalar_of(z_out, zo))
        return kRefused;
    // A negative element count is taken as 0 rather than wrapping to a huge unsigned value.
    const std::uint64_t N = static_cast<std::uint64_t>(std::max(n.value, 0));
    // Selector 0 takes the single method whatever the count. Otherwise the count decides: a 255 x
    // 257 plane has 65535 elements and goes the exact way, a 256 x 256 plane has 65536 and goes
    // the double way. The limit of 65535 matters to the 32-bit total kept below.
    const unsigned method = selector.value == 0 ? kxn::kInstNormSingle
                            : N <= 65535        ? kxn::kInstNormExact
                                                : kxn::kInstNormDouble;
    // The constants depend on the scalars alone, so one set serves every batch and channel.
    const kxn::InstNormParams k = kxn::instnorm_params(method, N, e, si, so, zo);
    // T counts the rows of partial sums along the height axis, each holding the totals of one part
    // of the plane. A sum over T rows therefore gives the whole plane's totals.
    const std::uint64_t B = sums.dim(0), T = sums.dim(1), D = sums.dim(3);
    if (B == 0 || T == 0 || D == 0) return 0;
    // The sums need four words per channel in each of the T rows; the result needs two floats per
    // channel, scale and then offset.
    if (!holds_rows(kFile, "partial sums", sums, B, T, 4, D) || !holds_rows(kFile, "scale and offset", out, B, 1, 2, D))
        return kRefused;
    if (method == kxn::kInstNormDouble) {
        NN_LOG(11, "%s:536:n_val: %f eps: %a\n", kFile, double(float(N)), double(k.e));
        NN_LOG(11, "%s:537:gamma_tensor_ptr = %p val0=%a\n", kFile, static_cast<const void *>(&gamma),
               double(channel(gamma, 0)));
    }
    auto *o = static_cast<float *>(out.storage);
    std::uint64_t s1[32], s2[32];
    float g[32], bt[32], a[32], b[32];
    for (std::uint64_t nb = 0; nb < B; ++nb)
        for (std::uint64_t d0 = 0; d0 < D; d0 += 32) {
            // Channels go to the kernel in sets of up to 32. For D = 40 the sets are 32 and 8, and
            // array entries from lanes on hold no meaningful value.
            const auto lanes = static_cast<std::uint32_t>(std::min<std::uint64_t>(32, D - d0));
            for (std::uint32_t j = 0; j < lanes; ++j) {
                Sums t;
                std::uint64_t low = 0;
                for (std::uint64_t r = 0; r < T; ++r) {
                    const Sums row = kxn::instnorm::read_sums(sums, nb, r, d0 + j);
                    t.s1 += row.s1;
                    t.s2 += row.s2;
                    // A second total of s1 keeps the low 32 bits of each row and sticks at
                    // 0xFFFFFFFF instead of wrapping. Rows 0xFFFFFFF0 and 0x20 give 0xFFFFFFFF
                    // here, while t.s1 holds 0x100000010.
                    low = std::min<std::uint64_t>(low + (row.s1 & 0xFFFFFFFFu), 0xFFFFFFFFu);
                }
                // For the exact method the two totals agree as long as n really is the number of
                // summed codes: at most 65535 codes of at most 65535 sum to 4294836225, which fits
                // in 32 bits. They part ways if n understates the count.
                s1[j] = method == kxn::kInstNormExact ? low : t.s1;
                s2[j] = t.s2;
                g[j] = channel(gamma, d0 + j);
                bt[j] = channel(beta, d0 + j);
            }
            // The kernel gets the per-lane totals, gamma and beta together with the shared
            // constants, and fills a and b for the given number of lanes.
            instnorm_param_lanes(a, b, s1, s2, g, bt, lanes, &k);
            for (std::uint32_t j = 0; j < lanes; ++j) {
                // Scale goes to width position 0 and offset to width position 1. The apply step
                // reads them back by the same positions, so the two must change together.
                o[flat_at(out, nb, 0, 0, d0 + j)] = a[j];
                o[flat_at(out, nb, 0, 1, d0 + j)] = b[j];
                if (method == kxn::kInstNormDouble)
                    NN_LOG(11, "%s:571:output [%d,%d]: a = %f b = %f\n", kFile, int(nb), int(d0 + j), double(a[j]),
                           double(b[j]));
            }
            // The single method logs the first lane of each set of 32; the double method above
            // logs every lane.
            if (method == kxn::kInstNormSingle)
                NN_LOG(11, "%s:727:output [%d,%d]: a = %a b = %a\n", kFile, int(nb), int(d0), double(a[0]),
                       double(b[0]));
        }
    return 0;
}

// --- apply step ---

template <typename X, typename AB> bool apply_fits(const X &out, const X &in, const AB &ab) {
    // The apply loops walk the output's extents and use the same coordinates on the input, so the
    // input may be larger but not smaller on any axis.
    for (unsigned i = 0; i < 4; ++i)
        if (in.dim(i) < out.dim(i)) {
            NN_LOG_ERROR("%s:%d::ERROR:the input is smaller than the output\n", kFile, __LINE__);
            return false;
        }
    // Scale and offset are needed for the output's batches and channels, not the input's, which
    // may be more.
    return holds_rows(kFile, "scale and offset", ab, out.dim(0), 1, 2, out.dim(3));
}

template <typename X, typename AB> int apply_ref(X &out, const X &in, const AB &ab) {
    NN_LOG(1, "%s:747:WARNING:InstanceNorm.Apply using reference codes\n", kFile);
    using E = typename X::element_type;
    // Zero height or width needs no test here, since the loops below simply do not run.
    if (out.dim(0) == 0 || out.dim(3) == 0) return 0;
    if (!apply_fits(out, in, ab)) return kRefused;
    // The highest code, 255 or 65535. A double holds both exactly, so the clamp and the later
    // conversion lose nothing.
    constexpr double top = std::numeric_limits<E>::max();
    const auto *x = static_cast<const E *>(in.storage);
    auto *y = static_cast<E *>(out.storage);
    const auto *p = static_cast<const float *>(ab.storage);
    for (std::uint64_t n = 0; n < out.dim(0); ++n)
        for (std::uint64_t h = 0; h < out.dim(1); ++h)
            for (std::uint64_t w = 0; w < out.dim(2); ++w)
                for (std::uint64_t d = 0; d < out.dim(3); ++d) {
                    const double a = p[flat_at(ab, n, 0, 0, d)], b = p[flat_at(ab, n, 0, 1, d)];
                    // The product and sum are formed in double and rounded to float once, before
                    // rounding to an integer. Doing the arithmetic in float would add a rounding
                    // step and could move a result across a half.
                    const float v = static_cast<float>(double(x[flat_at(in, n, h, w, d)]) * a + b);
                    // NaN is replaced first, because clamp lets it through and converting NaN to
                    // an integer is undefined. In the default rounding mode ties go to the even
                    // code, so 2.5 gives 2 and 3.5 gives 4. For 8-bit codes 300.2 ends at 255 and
                    // -4 at 0.
                    const double r = std::isnan(v) ? 0.0 : std::clamp(double(std::nearbyint(v)), 0.0, top);
                    y[flat_at(out, n, h, w, d)] = static_cast<E>(r);
                }
    return 0;
}

// Whole blocks where both tensors share one grid whose depth blocks start on channel 0 (the padding
// positions of a partial block then take values from the input's padding); code by code otherwise.
template <typename X, typename AB> int apply_vec(X &out, const X &in, const AB &ab) {
    using E = typename X::element_type;
    constexpr unsigned BW = sizeof(E) == 1 ? 8 : 4;
    const std::uint64_t B = out.dim(0), H = out.dim(1), W = out.dim(2), D = out.dim(3);
    // Empty height and width must leave here, unlike in apply_ref: the last block is found from
    // pad + H - 1, which for H = 0 and no padding would wrap to the largest 64-bit value.
    if (B == 0 || D == 0 || H == 0 || W == 0) return 0;
    if (!apply_fits(out, in, ab)) return kRefused;
    const auto *p = static_cast<const float *>(ab.storage);
    // a and b per lane; the code-by-code walk adds the half itself, as the block kernels do.
    float a[32], bh[32];
    // Loads the scale and offset of the 32 channels from d0 for batch n. Channels from D on get
    // zeros, so the operand is never read past the depth that apply_fits checked.
    const auto lanes = [&](std::uint64_t n, std::uint64_t d0) {
        for (unsigned j = 0; j < 32; ++j) {
            const bool inside = d0 + j < D;
            a[j] = inside ? p[flat_at(ab, n, 0, 0, d0 + j)] : 0.0f;
            bh[j] = inside ? p[flat_at(ab, n, 0, 1, d0 + j)] : 0.0f;
        }
    };
    const std::uint8_t *pad = out.shape_ptr->pad_offsets;
    // Depth must start on a block because a[j] belongs to lane j of a block. Height and width
    // offsets need no such condition, since every position of the plane shares one scale and
    // offset per channel.
    if (kxn::ops::same_grid(out, in) && pad[3] % 32 == 0) {
        const unsigned *P = out.shape_ptr->padded_dims;
        auto *const *ot = reinterpret_cast<E *const *>(out.blocktab_ptr());
        const auto *const *it = reinterpret_cast<const E *const *>(in.blocktab_ptr());
        for (std::uint64_t n = 0; n < B; ++n)
            for (std::uint64_t g = 0; g < ceil_div(D, 32); ++g) {
                lanes(n, 32 * g);
                // The upper bound is the block of the last valid row, included. With a pad of 4
                // and H = 8, rows 4 to 11 touch blocks 0 and 1, whereas H / 8 alone would count a
                // single block.
                for (std::uint64_t hb = pad[1] / 8; hb <= (pad[1] + H - 1) / 8; ++hb)
                    for (std::uint64_t wb = pad[2] / BW; wb <= (pad[2] + W - 1) / BW; ++wb) {
                        // One index serves both block tables, which holds because same_grid has
                        // matched the two layouts.
                        const std::size_t k = block_index<8, BW>(P, n + pad[0], hb, wb, pad[3] / 32 + g);
                        if constexpr (sizeof(E) == 1)
                            instnorm_apply_u8_block(ot[k], it[k], a, bh);
                        else
                            instnorm_apply_u16_block(ot[k], it[k], a, bh);
                    }
            }
        return 0;
    }
    // Without a shared, depth-aligned grid each code is located through element_ptr in both
    // tensors. This route writes valid positions alone, and the lanes are reloaded for each set of
    // 32 channels.
    for (std::uint64_t n = 0; n < B; ++n)
        for (std::uint64_t d0 = 0; d0 < D; d0 += 32) {
            lanes(n, d0);
            for (std::uint64_t h = 0; h < H; ++h)
                for (std::uint64_t w = 0; w < W; ++w)
                    for (std::uint64_t j = 0; j < 32 && d0 + j < D; ++j) {
                        const std::array<long, 4> c{long(n), long(h), long(w), long(d0 + j)};
                        const std::uint32_t x = *in.element_ptr(4, c.data());
                        if constexpr (sizeof(E) == 1)
                            *out.element_ptr(4, c.data()) = kxn::instnorm_code_u8(a[j], x, bh[j] + 0.5f);
                        else
                            *out.element_ptr(4, c.data()) = kxn::instnorm_code_u16(a[j], x, bh[j] + 0.5f);
                    }
        }
    return 0;
}

// --- single-operator reference ---

using kxn::ops::Coords;
using kxn::ops::read_real;
using kxn::ops::write_real;

// Shapes below rank 4 are filled from axis 0 and padded with 1 at the end, so a shape of {3, 5}
// becomes {3, 5, 1, 1}. A higher rank would be cut silently, which is why the callers test the
// rank as well.
std::array<unsigned, 4> dims4(const Tensor &t) {
    std::array<unsigned, 4> d{1, 1, 1, 1};
    const auto s = t.get_dims();
    for (std::size_t i = 0; i < std::min<std::size_t>(4, s.size()); ++i)
        d[i] = s[i];
    return d;
}
// On each axis, the element's coordinate where the operand's extent is the input's, else 0.
std::array<bool, 4> follows(const std::array<unsigned, 4> &p, const std::array<unsigned, 4> &x) {
    return {p[0] == x[0], p[1] == x[1], p[2] == x[2], p[3] == x[3]};
}
// Maps an input coordinate to the one to read in gamma or beta. With an input of {2, 8, 8, 16} and
// a gamma of {1, 1, 1, 16}, position (1, 3, 4, 7) reads (0, 0, 0, 7).
Coords broadcast(const long *c, const std::array<bool, 4> &f) {

    Coords b{};
    for (unsigned i = 0; i < 4; ++i)
        b[i] = f[i] ? c[i] : 0;
    return b;
}
// The output has to cover the input on each axis. A parameter tensor needs only to be non-empty:
// broadcast uses an input coordinate where the extents are equal and 0 elsewhere, and 0 exists on
// any axis that is not empty.
bool operands_fit(const Tensor &out, const std::array<unsigned, 4> &x, std::initializer_list<const Tensor *> params) {
    const auto o = dims4(out);
    bool ok = out.rank() <= 4;
    for (unsigned i = 0; i < 4; ++i)
        ok = ok && o[i] >= x[i];
    for (const Tensor *p : params) {
        const auto d = dims4(*p);
        ok = ok && p->rank() <= 4 && d[0] * d[1] * d[2] * d[3] != 0;
    }
    if (!ok) NN_LOG_ERROR("%s:%d::ERROR:operand dims do not cover the input's\n", kFile, __LINE__);
    return ok;
}

// Works on real values through read_real and write_real, so any element type these accept can be
// used, without partial sums. One pass takes the mean, a second the squared deviations, and a
// third writes the results, each depending on the one before being complete.
int instancenorm_impl(Tensor &out, const Tensor &in, const Tensor &gamma, const Tensor &beta,
                      const CT<PlainFloat> &eps_t) {
    const auto D = dims4(in);
    if (in.rank() > 4 || !operands_fit(out, D, {&gamma, &beta})) return kRefused;
    float eps = 0;
    if (!kxn::layernorm::first_real(kFile, eps_t, eps)) return kRefused;
    const auto fg = follows(dims4(gamma), D), fb = follows(dims4(beta), D);
    const float n = float(D[1]) * float(D[2]);
    // Each channel of each batch (b, 0, 0, d) walks its plane from there, h outer, three times.
    const std::array<unsigned, 4> channels = {D[0], 1, 1, D[3]}, plane = {1, D[1], D[2], 1};
    // The outer walk picks the batch and channel and hands its coordinate to the inner walks as
    // their starting point. That is why plane has extent 1 on batch and depth.
    kxn::codeop::each_coord(channels, [&](const long *ch) {
        float sum = 0.0f;
        kxn::codeop::each_coord(
            plane, [&](const long *c) { sum += read_real(in, 4, c); }, ch);
        const float mean = sum / n;
        float sq = 0.0f;
        kxn::codeop::each_coord(
            plane,
            [&](const long *c) {
                const float dv = read_real(in, 4, c) - mean;
                sq += dv * dv;
            },
            ch);
        // The variance divides by n, not n - 1. A plane of 1 and 3 has mean 2, squared sum 2 and
        // variance 1, so with epsilon 0 the results are beta - gamma and beta + gamma. A positive
        // epsilon keeps a constant plane from dividing by zero.
        const float rstd = 1.0f / std::sqrt(eps + sq / n);
        kxn::codeop::each_coord(
            plane,
            [&](const long *c) {
                const Coords cg = broadcast(c, fg), cb = broadcast(c, fb);
                const float t = (read_real(in, 4, c) - mean) * read_real(gamma, 4, cg.data());
                // Gamma is multiplied in first and rounded; fma then scales by rstd and adds beta
                // with a single rounding. Regrouping the factors can change the last bits of the
                // result.
                write_real(out, 4, c, std::fma(t, rstd, read_real(beta, 4, cb.data())));
            },
            ch);
    });
    return 0;
}

using kxn::ops::ImplOp;
template <typename O, typename X> using TileRefOp = ImplOp<&tile_sums_ref<O, X>, O, X>;
template <typename O, typename X> using TileOp = ImplOp<&tile_sums<O, X>, O, X>;
// The operand order must repeat the parameter list of reduce_params: output, sums, gamma, beta,
// epsilon, output scale, output offset, input scale, element count, selector.
template <typename O, typename S, typename G, typename SF, typename SI>
using ParamsOp = ImplOp<&reduce_params<O, S, G, SF, SI>, O, S, G, G, CT<PlainFloat>, SF, SI, SF, IScalar, IScalar>;
template <typename X, typename P> using ApplyRefOp = ImplOp<&apply_ref<X, P>, X, X, P>;
template <typename X, typename P> using ApplyOp = ImplOp<&apply_vec<X, P>, X, X, P>;

constexpr const char *kTile = "v::InstanceNorm.SumAndSquares_Tile";
constexpr const char *kParams = "v::InstanceNorm.ReduceParams";
constexpr const char *kApply = "v::InstanceNorm.Apply";

// Flat code tensors are bound to the reference walks and croutons to the block walks, under the
// same operator names. The text after the at sign follows the operand order: in
// ff.fi.ff*3.nf.ni.nf.ni*2 the ten operands of ParamsOp appear in turn, with ff*3 standing for
// gamma, beta and epsilon.
constexpr kxn::OpImplDef kInstanceNormOps[] = {
    kxn::op_entry<TileRefOp<CT<Int32>, CT<QuantUint8>>>(kTile, "InstanceNorm.SumAndSquares_Tile@fi.fB"),
    kxn::op_entry<TileRefOp<CT<Int32>, CT<QuantUint8_TCM>>>(kTile, "InstanceNorm.SumAndSquares_Tile@fi.FB"),
    kxn::op_entry<TileRefOp<CT<Int32>, CT<QuantUint16>>>(kTile, "InstanceNorm.SumAndSquares_Tile@fi.fH"),
    kxn::op_entry<TileRefOp<CT<Int32>, CT<QuantUint16_TCM>>>(kTile, "InstanceNorm.SumAndSquares_Tile@fi.FH"),
    kxn::op_entry<TileOp<CT<Int32>, CT<QUint16Crouton>>>(kTile, "InstanceNorm.SumAndSquares_Tile@fi.cH"),
    kxn::op_entry<TileOp<CT<Int32>, CT<QUint16Crouton_TCM>>>(kTile, "InstanceNorm.SumAndSquares_Tile@fi.CH"),
    kxn::op_entry<TileOp<CT<Int32>, CT<QUint8Crouton>>>(kTile, "InstanceNorm.SumAndSquares_Tile@fi.cB"),
    kxn::op_entry<TileOp<CT<Int32>, CT<QUint8Crouton_TCM>>>(kTile, "InstanceNorm.SumAndSquares_Tile@fi.CB"),
    kxn::op_entry<TileOp<CT<Int32_TCM>, CT<QUint16Crouton_TCM>>>("v::InstanceNorm.SumAndSquares_Tile.tcm",
                                                                 "InstanceNorm.SumAndSquares_Tile.tcm@Fi.CH"),
    kxn::op_entry<TileOp<CT<Int32_TCM>, CT<QUint8Crouton_TCM>>>("v::InstanceNorm.SumAndSquares_Tile.tcm",
                                                                "InstanceNorm.SumAndSquares_Tile.tcm@Fi.CB"),
    kxn::op_entry<ParamsOp<CT<PlainFloat>, CT<Int32>, CT<PlainFloat>, FScalar, IScalar>>(
        kParams, "InstanceNorm.ReduceParams@ff.fi.ff*3.nf.ni.nf.ni*2"),
    kxn::op_entry<ParamsOp<CT<PlainFloat>, CT<Int32>, CT<PlainFloat>, CT<PlainFloat>, CT<Int32>>>(
        kParams, "InstanceNorm.ReduceParams@ff.fi.ff*4.fi.ff.ni*2"),
    kxn::op_entry<ParamsOp<CT<PlainFloat_TCM>, CT<Int32_TCM>, CT<PlainFloat_TCM>, FScalar, IScalar>>(
        "v::InstanceNorm.ReduceParams.tcm", "InstanceNorm.ReduceParams.tcm@Ff.Fi.Ff*2.ff.nf.ni.nf.ni*2"),
    kxn::op_entry<ParamsOp<CT<PlainFloat_TCM>, CT<Int32_TCM>, CT<PlainFloat_TCM>, CT<PlainFloat>, CT<Int32>>>(
        "v::InstanceNorm.ReduceParams.tcm", "InstanceNorm.ReduceParams.tcm@Ff.Fi.Ff*2.ff*2.fi.ff.ni*2"),
    kxn::op_entry<ImplOp<&instancenorm_impl, Tensor, Tensor, Tensor, Tensor, CT<PlainFloat>>>("v::InstanceNorm",
                                                                                              "InstanceNorm@t*4.ff"),
    kxn::op_entry<ApplyRefOp<CT<QuantUint8>, CT<PlainFloat>>>(kApply, "InstanceNorm.Apply@fB*2.ff"),
    kxn::op_entry<ApplyRefOp<CT<QuantUint8_TCM>, CT<PlainFloat>>>(kApply, "InstanceNorm.Apply@FB*2.ff"),
    kxn::op_entry<ApplyRefOp<CT<QuantUint16>, CT<PlainFloat>>>(kApply, "InstanceNorm.Apply@fH*2.ff"),
    kxn::op_entry<ApplyRefOp<CT<QuantUint16_TCM>, CT<PlainFloat>>>(kApply, "InstanceNorm.Apply@FH*2.ff"),
    kxn::op_entry<ApplyOp<CT<QUint16Crouton_TCM>, CT<PlainFloat>>>(kApply, "InstanceNorm.Apply@CH*2.ff"),
    kxn::op_entry<ApplyOp<CT<QUint16Crouton>, CT<PlainFloat>>>(kApply, "InstanceNorm.Apply@cH*2.ff"),
    kxn::op_entry<ApplyOp<CT<QUint8Crouton_TCM>, CT<PlainFloat>>>(kApply, "InstanceNorm.Apply@CB*2.ff"),
    kxn::op_entry<ApplyOp<CT<QUint8Crouton>, CT<PlainFloat>>>(kApply, "InstanceNorm.Apply@cB*2.ff"),
    kxn::op_entry<ApplyOp<CT<QUint16Crouton_TCM>, CT<PlainFloat_TCM>>>("v::InstanceNorm.Apply.tcm",
                                                                       "InstanceNorm.Apply.tcm@CH*2.Ff"),
    kxn::op_entry<ApplyOp<CT<QUint8Crouton_TCM>, CT<PlainFloat_TCM>>>("v::InstanceNorm.Apply.tcm",
                                                                      "InstanceNorm.Apply.tcm@CB*2.Ff"),
};
// Ten partial-sum entries, four parameter entries, and eleven for the float operator and the apply
// step together. An added or dropped entry has to be matched here.
static_assert(std::size(kInstanceNormOps) == 10 + 4 + 11);

} // namespace

KXN_OP_FILE("norm/instancenorm", kInstanceNormOps)
