// The 8-bit quantized layer-norm chain over crouton tensors (moments, gamma and beta preparation,
// normalize; the normalization values live with the other variadic steps) and the float reference layer
// norms. Every stream length the graph gives is checked against the tensor that holds the stream, and the
// walks that address blocks from the table's origin refuse a valid region elsewhere.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/crouton_desc.h"
#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "layernorm/layernorm.h"
#include "layernorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::layernorm;
// Layer normalization over 8-bit block-table tensors is split into stages that share no state and
// meet in the layout of their streams. The moments step reduces a position's codes to a sum and a
// sum of squares, the two preparation steps spread gamma and beta over interleaved streams, and
// normalize gathers those back into channel order and hands them, with three streams of
// per-position values, to a row kernel. Extents are checked before raw pointers are walked, and a
// mismatch returns kRefused. The float references instead work element by element through
// read_real and write_real. The table at the end binds the implementations to op names.
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "layernorm";

// --- moments ---

// The sums and squares of every position (plain: row 0, p = w; reshaped: rows 0-7, p = 64 (w / 8) + 8 h + w % 8)
// into the two streams of the moments tensor; plain groups of 32 positions are completed with zeros.
template <bool Reshaped, typename M, typename X> int moments(M &out, const X &in) {
    const unsigned W = in.dim(2), C = in.dim(3);
    // An empty width leaves the output untouched and counts as success, before any check of the
    // streams.
    if (W == 0) return 0;
    const std::uint64_t wblocks = ceil_div(W, 8);
    // For W = 20 there are 3 block columns: the plain form needs 32 words per stream, one group of
    // 32 positions, and the reshaped form 192, since a block column takes 8 rows of 8 columns.
    const std::uint64_t used = Reshaped ? 64 * wblocks : 32 * ceil_div(W, 32);
    const std::uint64_t L = out.dim(3);
    // The loops below write both streams up to index used - 1 and look up blocks without adding
    // pad offsets, so the stream length and the origin must be settled here, before the first
    // write.
    if (!streams_fit(kFile, "moments", out, L, 2, used) || !starts_at_origin(kFile, in)) return kRefused;
    // Only block row 0 is looked up below, so rows of a taller input would be left out of the
    // streams.
    if (Reshaped && !one_block_row(kFile, in.dim(1))) return kRefused;
    auto *sums = static_cast<std::uint32_t *>(out.storage);
    // The second stream starts at the innermost dim L of the output, not at the shorter used
    // length. A 32-bit word is enough for squares of bytes: 255 * 255 = 65025 fits 66051 times.
    std::uint32_t *squares = sums + L;
    const unsigned *P = in.shape_ptr->padded_dims;
    // Depth blocks present in the table, bounded by those that hold channels: C = 40 with a padded
    // depth of 96 gives nd = 3 and used_blocks = 2. C goes to the kernel as well because the last
    // block may be partly filled.
    const std::uint32_t nd = P[3] / 32,
                        used_blocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(nd, ceil_div(C, 32)));
    const auto *const *table = reinterpret_cast<const std::uint8_t *const *>(in.blocktab_ptr());
    for (std::uint64_t wb = 0; wb < wblocks; ++wb) {
        // Block column wb at depth 0. The table holds a column's depth blocks one after another,
        // so the kernel reaches the rest of the depth from this entry.
        const auto *const *blocks = table + block_index<8, 8>(P, 0, 0, wb, 0);
        for (unsigned h = 0; h < (Reshaped ? 8u : 1u); ++h) {
            // First position of the row of eight columns. Column 13 is column 5 of block column 1:
            // plain it lands at 8 + 5 = 13, and reshaped in row 2 at 64 + 16 + 5 = 85.
            const std::size_t p = Reshaped ? 64 * wb + 8 * h : 8 * wb;
            layernorm_moments_u8_row(blocks, used_blocks, h, C, sums + p, squares + p);
        }
    }
    // For W = 20 the kernel has covered positions 0 to 23, and this clears 24 to 31. The reshaped
    // form needs no such step, because its used length is a whole number of block columns.
    if (!Reshaped)
        for (std::uint64_t p = 8 * wblocks; p < used; ++p)
            sums[p] = squares[p] = 0;
    return 0;
}

// --- gamma and beta preparation ---

// Gamma codes minus their zero point, channel c at halfwords 64 k + j + 16 r (k = c / 32, j = (c % 32) / 2,
// r = 0..3) of stream E (even c, at 0) or O (odd c, at the innermost dim).
int adjust_gamma_fixedpoint(CT<QuantInt16> &out, const CT<QuantUint8> &gamma) {
    const std::uint64_t C = gamma.dim(3), G = out.dim(3), blocks = ceil_div(C, 32);
    // Room is asked for whole blocks of 32 channels: C = 40 takes 2 blocks, hence 128 halfwords in
    // each of the two streams.
    if (!streams_fit(kFile, "prepared gamma", out, G, 2, 64 * blocks)) return kRefused;
    if (storage_elements(gamma) < C) return kRefused;
    auto *o = static_cast<std::int16_t *>(out.storage);
    // Clearing first gives channels past C in the last block a gamma of zero. channel_params reads
    // all 32 channels of a block and would otherwise pick up stale halfwords there.
    std::fill_n(o, storage_elements(out), std::int16_t{0});
    const auto *g = static_cast<const std::uint8_t *>(gamma.storage);
    const int z = gamma.interface_offset();
    for (std::uint64_t c = 0; c < C; ++c) {
        // The clamp comes before the narrowing cast, so a zero point far outside the byte range
        // saturates instead of wrapping.
        const auto v = static_cast<std::int16_t>(std::clamp(int(g[c]) - z, -32768, 32767));
        // Channel 37 is odd, in block 1 and the third odd channel there (j = 2), so it goes to G +
        // 64 + 2 = G + 66, with copies at G + 82, G + 98 and G + 114.
        std::int16_t *at = o + (c % 2) * G + 64 * (c / 32) + (c % 32) / 2;
        for (unsigned r = 0; r < 4; ++r)
            at[16 * r] = v;
    }
    return 0;
}

// Beta in output codes plus the output zero point, channel c in stream pi(c % 4) (pi = 0, 2, 1, 3) at words
// 32 k + j + 8 r (k = c / 32, j = (c % 32) / 4, r = 0..3). Only channel 0 for a beta of rank below 4.
int adjust_beta_fixedpoint(CT<Int32> &out, const Tensor &beta, const TensorSclrDT<DType::Int32> &zero,
                           const TensorSclrDT<DType::Float32> &scale) {
    // Channels 1 and 2 of a group of four trade streams. channel_params holds the same table to
    // read the words back, so the two must change together.
    constexpr unsigned kStream[4] = {0, 2, 1, 3};
    const float inv = 1.0f / float_value(scale);
    const std::int32_t z = through_float(int_value(zero));
    // A beta of lower rank supplies channel 0 alone. The other channels keep the zero words of the
    // fill below, which do not include the zero point either.
    const std::uint64_t n = beta.rank() >= 4 ? beta.dim(3) : 1, B = out.dim(3);
    if (!streams_fit(kFile, "prepared beta", out, B, 4, 32 * ceil_div(n, 32))) return kRefused;
    // Fewer stored elements than channels is refused before any read; a rank-0 beta is exempt from
    // the count.
    if (beta.rank() != 0 && beta.total_storage_elements() < n) return kRefused;
    auto *o = static_cast<std::int32_t *>(out.storage);
    std::fill_n(o, storage_elements(out), 0);
    // A flat float beta of one row holds channel c's value at float c of its data: the accessor's value,
    // read without an accessor call per channel (beta is prepared at every execution).
    const float *row = nullptr;
    // The direct read needs the float layout class as well as unit outer dims: only then are the
    // channels consecutive floats from the address of the origin.
    if (n != 0 && beta.rank() >= 4 && beta.dim(0) == 1 && beta.dim(1) == 1 && beta.dim(2) == 1 &&
        dynamic_cast<const LayoutTensor<Ldefs::Flat_32> *>(&beta) != nullptr) {
        const std::array<long, kxn::ops::kMaxCoords> origin{};
        kxn::InterfaceRef ir;
        const void *p = beta.element_addr(4, origin.data(), &ir);
        // The pointer is taken as float only when the accessor entry reports Float32. Otherwise
        // row stays null and the loop falls back to read_real, which gives the same values more
        // slowly.
        if (p != nullptr && ir.entry != nullptr && ir.entry->dtype() == DType::Float32)
            row = static_cast<const float *>(p);
    }
    for (std::uint64_t c = 0; c < n; ++c) {
        const std::array<long, kxn::ops::kMaxCoords> at{0, 0, 0, static_cast<long>(c)};
        // Dividing the real beta by the output scale turns it into output codes: beta 1.5 at scale
        // 0.5 gives inv = 2 and t = 3, which the next step rounds and combines with z.
        const float t = (row != nullptr ? row[c] : kxn::ops::read_real(beta, 4, at.data())) * inv;
        const std::int32_t w = beta_word(rafz_int32(double(t)), z);
        // Channel 38 has c % 4 = 2, hence stream 1, in block 1 with j = 6 / 4 = 1. Its word goes
        // to B + 32 + 1 = B + 33 and is repeated at B + 41, B + 49 and B + 57.
        std::int32_t *dst = o + kStream[c % 4] * B + 32 * (c / 32) + (c % 32) / 4;
        for (unsigned r = 0; r < 4; ++r)
            dst[8 * r] = w;
    }
    return 0;
}

// --- normalize ---

// The prepared gamma and beta of depth blocks k0 .. k0 + n - 1, per channel, 32 per block: the kernels
// take up to kChunk blocks per call.
constexpr std::uint64_t kChunk = 16;
// Room for 512 channels in plain channel order. It is refilled for each chunk, and in a chunk of n
// blocks only the first 32 n entries are meaningful.
struct ChannelParams {
    std::int16_t g[32 * kChunk];
    std::int32_t b[32 * kChunk];
};
// Undoes the interleaving of the two preparation steps by taking the first of the four copies of
// each value. The caller keeps n at kChunk or below and has already checked that both tensors
// cover blocks k0 to k0 + n - 1, as nothing is bounded here.
void channel_params(ChannelParams &cp, const std::int16_t *gamma, std::uint64_t G, const std::int32_t *beta,
                    std::uint64_t B, std::uint64_t k0, std::uint64_t n) {
    constexpr unsigned kStream[4] = {0, 2, 1, 3};
    for (std::uint64_t k = 0; k < n; ++k)
        for (unsigned c = 0; c < 32; ++c) {
            // With k0 = 16, k = 0 and c = 5, gamma comes from G + 1024 + 2, in the odd stream, and
            // beta from 2 B + 512 + 1, since c % 4 = 1 selects stream 2. Both land at entry 5.
            cp.g[32 * k + c] = gamma[(c % 2) * G + 64 * (k0 + k) + c / 2];
            cp.b[32 * k + c] = beta[kStream[c % 4] * B + 32 * (k0 + k) + c / 4];
        }
}

// Writes the output codes through the row kernel, at most kChunk depth blocks per call. The
// reshaped form walks up to eight rows of one block row from the table's origin; the plain form
// handles a single row and honours the pad offsets of both tensors.
template <bool Reshaped, typename X, typename NV, typename GT, typename BT>
int normalize(X &out, const X &in, const NV &nv, const GT &gamma, const BT &beta) {
    const unsigned W = out.dim(2), C = out.dim(3), H = out.dim(1);
    if (W == 0 || C == 0) return 0;
    // The output's dims drive the loops below for both tables, so an input of another shape would
    // be indexed by the wrong extents.
    if (in.dim(1) != H || in.dim(2) != W || in.dim(3) != C) {
        NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape\n", kFile, __LINE__);
        return kRefused;
    }
    const std::uint64_t blocks = ceil_div(C, 32), wblocks = ceil_div(W, 8);
    const std::uint64_t Lp = nv.dim(3), G = gamma.dim(3), B = beta.dim(3);
    // Plain: one 32-word vector per position up to the last group of four columns; reshaped: a word each.
    const std::uint64_t nv_used = Reshaped ? 64 * wblocks : 32 * 4 * ceil_div(W, 4);
    // The plain requirement is rounded up to whole groups of four columns: W = 10 needs 32 * 4 * 3
    // = 384 words per stream, as the kernel also loads vectors for columns 10 and 11.
    if (!streams_fit(kFile, "normalization values", nv, Lp, 3, nv_used) ||
        !streams_fit(kFile, "prepared gamma", gamma, G, 2, 64 * blocks) ||
        !streams_fit(kFile, "prepared beta", beta, B, 4, 32 * blocks))
        return kRefused;
    if (Reshaped) {
        // This branch takes block 0 and in-block offsets without any padding, which is right only
        // if both valid regions begin at the origin.
        if (!starts_at_origin(kFile, in) || !starts_at_origin(kFile, out) || !one_block_row(kFile, H)) return kRefused;
    } else {
        // Whole vectors of four columns: the width padding must keep them inside a block row.
        for (const std::uint8_t *p : {in.shape_ptr->pad_offsets, out.shape_ptr->pad_offsets})
            if (p[2] % 4 != 0 || p[3] != 0) {
                // A left padding of 4 puts columns 0 to 3 at 4 to 7 of one block. With a padding
                // of 2, the group at w = 4 would lie at 6 to 9 and cross into the next block.
                NN_LOG_ERROR("%s:%d::ERROR:width padding %u and depth padding %u do not keep whole vectors\n", kFile,
                             __LINE__, unsigned(p[2]), unsigned(p[3]));
                return kRefused;
            }
    }
    const auto *words = static_cast<const std::int32_t *>(nv.storage);
    const auto *g = static_cast<const std::int16_t *>(gamma.storage);
    const auto *b = static_cast<const std::int32_t *>(beta.storage);
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const auto *const *itab = reinterpret_cast<const std::uint8_t *const *>(in.blocktab_ptr());
    auto *const *otab = reinterpret_cast<std::uint8_t *const *>(out.blocktab_ptr());
    ChannelParams cp;
    // Table entries from one block column to the next. Input and output may be padded to different
    // depths, so each has its own stride.
    const std::uint32_t stride_i = PI[3] / 32, stride_o = PO[3] / 32;
    if (Reshaped) {
        // Row h of every block column at once: position 64 wb + 8 h + column, so groups step by 64 words.
        const unsigned rows = std::min(H, 8u), cols = W <= 4 ? 4 : 8;
        // For C = 600 there are 19 blocks: one pass of 16, then one of 3.
        for (std::uint64_t k0 = 0; k0 < blocks; k0 += kChunk) {
            const std::uint64_t n = std::min(kChunk, blocks - k0);
            channel_params(cp, g, G, b, B, k0, n);
            for (unsigned h = 0; h < rows; ++h) {
                // The initializer is positional and must follow the member order of
                // LayerNormRows8. Row h starts 8 h words into a block column's 64, columns are one
                // word apart and groups 64: row 3, block column 1, column 5 reads word 64 + 24 + 5
                // = 93, the position the reshaped moments use.
                const kxn::LayerNormRows8 rows_of{otab + block_index<8, 8>(PO, 0, 0, 0, k0),
                                                  stride_o,
                                                  kxn::crouton_offset(1, h, 0, 0),
                                                  itab + block_index<8, 8>(PI, 0, 0, 0, k0),
                                                  stride_i,
                                                  kxn::crouton_offset(1, h, 0, 0),
                                                  static_cast<std::uint32_t>(wblocks),
                                                  static_cast<std::uint32_t>(n),
                                                  cols,
                                                  cols,
                                                  words + 8 * h,
                                                  words + Lp + 8 * h,
                                                  words + 2 * Lp + 8 * h,
                                                  64,
                                                  1,
                                                  cp.g,
                                                  cp.b};
                layernorm_normalize_u8_rows(&rows_of);
            }
        }
        return 0;
    }
    const std::uint8_t *ipad = in.shape_ptr->pad_offsets, *opad = out.shape_ptr->pad_offsets;
    // Column w's row in each block: the block column of w + pad and the offset of its row and column.
    const auto at = [](const std::uint8_t *pad, std::uint64_t w) {
        return kxn::crouton_offset(1, pad[1], static_cast<std::uint32_t>(w + pad[2]), 0);
    };
    const auto first = [](auto *const *tab, const unsigned *P, const std::uint8_t *pad, std::uint64_t w,
                          std::uint64_t k) {
        // Padding is added before dividing, so a column moves to its true block: with pad[2] = 4,
        // w = 0 is in block column 0 and w = 4 already in block column 1.
        return tab + block_index<8, 8>(P, pad[0], pad[1] / 8, (w + pad[2]) / 8, k);
    };
    // The positions' values are splatted over 32 words each. Where both tensors hold whole block rows of
    // eight columns from the first one, every block column is one group of a single call; else one call
    // per four columns.
    const bool whole = ipad[2] % 8 == 0 && opad[2] % 8 == 0;
    // With whole blocks a group is a full block column of 8, otherwise half of one, because a
    // padding of 4 can start the row in the middle of a block.
    const std::uint64_t step = whole ? 8 : 4;
    for (std::uint64_t k0 = 0; k0 < blocks; k0 += kChunk) {
        const std::uint64_t n = std::min(kChunk, blocks - k0);
        channel_params(cp, g, G, b, B, k0, n);
        // Adding W ends the loop after a single call in the whole case. Otherwise W = 20 takes
        // five calls, at w = 0, 4, 8, 12 and 16.
        for (std::uint64_t w = 0; w < W; w += whole ? W : 4) {
            const std::uint64_t left = whole ? W : std::min<std::uint64_t>(4, W - w);
            const std::uint64_t groups = ceil_div(left, step);
            // Columns in the last group, rounded up to four. Whole blocks with W = 20 give 3
            // groups and min(8, 4 * 1) = 4; W = 13 gives 2 groups and min(8, 4 * 2) = 8.
            const auto last =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(step, 4 * ceil_div(left - step * (groups - 1), 4)));
            // Each position owns 32 words here, so the column step is 32 and the group step 32 *
            // step, 256 for whole blocks. The parameters follow the unpadded w, while the two
            // block lookups add their own tensor's padding.
            const kxn::LayerNormRows8 rows_of{first(otab, PO, opad, w, k0),
                                              stride_o,
                                              at(opad, w),
                                              first(itab, PI, ipad, w, k0),
                                              stride_i,
                                              at(ipad, w),
                                              static_cast<std::uint32_t>(groups),
                                              static_cast<std::uint32_t>(n),
                                              static_cast<std::uint32_t>(step),
                                              last,
                                              words + 32 * w,
                                              words + Lp + 32 * w,
                                              words + 2 * Lp + 32 * w,
                                              32 * step,
                                              32,
                                              cp.g,
                                              cp.b};
            layernorm_normalize_u8_rows(&rows_of);
        }
    }
    return 0;
}

// --- float references ---

using kxn::ops::Coords;
using kxn::ops::read_real;
using kxn::ops::write_real;

// Dims are aligned from the front: a rank-2 shape {3, 5} becomes {3, 5, 1, 1}, and dims past the
// fourth are ignored.
std::array<unsigned, 4> dims4(const Tensor &t) {
    std::array<unsigned, 4> d{1, 1, 1, 1};
    const auto s = t.get_dims();
    for (std::size_t i = 0; i < std::min<std::size_t>(4, s.size()); ++i)
        d[i] = s[i];
    return d;
}
// A rank-4 parameter whose dims cover those the reference reads (from the batch dim on when per_position).
bool covers_params(const Tensor &p, const std::array<unsigned, 4> &x, bool per_position) {
    if (p.rank() != 4) return false;
    const auto d = dims4(p);
    // The batch dim is not compared because the references read the parameters at batch 0. For an
    // input of {2, 4, 6, 32}, {1, 1, 1, 32} is enough per channel, while per_position needs at
    // least {1, 4, 6, 32}.
    return d[3] >= x[3] && (!per_position || (d[1] >= x[1] && d[2] >= x[2]));
}
// The output may be larger than the input; elements beyond the input's dims are then left
// unwritten. Gamma and beta come as a pair: beta is dereferenced whenever gamma is given, so
// passing one without the other is not allowed.
bool refs_fit(const Tensor &out, const Tensor &x, const Tensor *gamma, const Tensor *beta, bool per_position) {
    const auto dx = dims4(x), dout = dims4(out);
    bool ok = out.rank() == 4 && x.rank() == 4;
    for (unsigned i = 0; i < 4; ++i)
        ok = ok && dout[i] >= dx[i];
    if (gamma != nullptr) ok = ok && covers_params(*gamma, dx, per_position) && covers_params(*beta, dx, per_position);
    if (!ok) NN_LOG_ERROR("%s:%d::ERROR:operand dims do not cover the input's\n", kFile, __LINE__);
    return ok;
}

// Per batch over h, w, d: mean, then the mean square deviation, in loop order.
template <typename F> void over_batches(const Tensor &x, F &&per_batch) {
    const auto D = dims4(x);
    for (long b = 0; b < long(D[0]); ++b) {
        // The product is formed in 64 bits before the conversion. If h, w or d is zero, n is 0 and
        // the mean becomes NaN, but the callbacks walk the same empty range and write nothing.
        const float n = float(std::uint64_t(D[1]) * D[2] * D[3]);
        float sum = 0.0f;
        Coords c{b};
        for (c[1] = 0; c[1] < long(D[1]); ++c[1])
            for (c[2] = 0; c[2] < long(D[2]); ++c[2])
                for (c[3] = 0; c[3] < long(D[3]); ++c[3])
                    sum += read_real(x, 4, c.data());
        const float mean = sum / n;
        float sq = 0.0f;
        for (c[1] = 0; c[1] < long(D[1]); ++c[1])
            for (c[2] = 0; c[2] < long(D[2]); ++c[2])
                for (c[3] = 0; c[3] < long(D[3]); ++c[3]) {
                    const float dv = read_real(x, 4, c.data()) - mean;
                    sq += dv * dv;
                }
        // The divisor is the full count, not the count minus one: values 1 and 3 give mean 2, sq =
        // 2 and a variance of 1. The callback runs only after both passes over the batch, because
        // it needs the final statistics.
        per_batch(b, mean, sq / n);
    }
}
// The callback sees the loop's own coordinate array by reference, so it must copy the coordinates
// if it keeps them.
template <typename F> void for_hwd(const std::array<unsigned, 4> &D, long b, F &&f) {
    Coords c{b};
    for (c[1] = 0; c[1] < long(D[1]); ++c[1])
        for (c[2] = 0; c[2] < long(D[2]); ++c[2])
            for (c[3] = 0; c[3] < long(D[3]); ++c[3])
                f(c);
}

int layernorm_impl(Tensor &out, const Tensor &x) {
    if (!refs_fit(out, x, nullptr, nullptr, false)) return kRefused;
    const auto D = dims4(x);
    over_batches(x, [&](long b, float mean, float var) {
        // The small constant keeps a batch of equal values finite: with a variance of 0, inv is
        // about 10000 and is multiplied by deviations of 0.
        const float inv = 1.0f / std::sqrt(var + 1e-8f);
        for_hwd(D, b, [&](const Coords &c) { write_real(out, 4, c.data(), (read_real(x, 4, c.data()) - mean) * inv); });
    });
    return 0;
}

int layernorm_const_impl(Tensor &out, const Tensor &x, const Tensor &gamma, const Tensor &beta, const Tensor &epsilon) {
    if (!refs_fit(out, x, &gamma, &beta, false)) return kRefused;
    float eps = 0.0f;
    if (!first_real(kFile, epsilon, eps)) return kRefused;
    const auto D = dims4(x);
    const float n = float(D[3]);
    // A last extent of 1 makes the walk visit each (b, h, w) once, and the callback runs over
    // depth itself. Statistics are thus per position here, not per batch as in the other two
    // references.
    const long rows[4] = {D[0], D[1], D[2], 1};
    kxn::codeop::each_coord(rows, [&](const long *row) {
        Coords c{};
        std::copy_n(row, c.size(), c.begin());
        float sum = 0.0f, sq = 0.0f;
        for (c[3] = 0; c[3] < long(D[3]); ++c[3])
            sum += read_real(x, 4, c.data());
        const float mean = sum / n;
        for (c[3] = 0; c[3] < long(D[3]); ++c[3]) {
            const float dv = read_real(x, 4, c.data()) - mean;
            sq += dv * dv;
        }
        const float inv = 1.0f / std::sqrt(sq / n + eps);
        for (c[3] = 0; c[3] < long(D[3]); ++c[3]) {
            const Coords p{0, 0, 0, c[3]};
            // Gamma is applied before inv, while layernorm_mult_impl applies inv first. Float
            // products depend on their grouping, so reordering the factors can change the last
            // bits.
            const float y = read_real(beta, 4, p.data()) +
                            (read_real(gamma, 4, p.data()) * (read_real(x, 4, c.data()) - mean)) * inv;
            write_real(out, 4, c.data(), y);
        }
    });
    return 0;
}

int layernorm_mult_impl(Tensor &out, const Tensor &x, const Tensor &gamma, const Tensor &beta, const Tensor &epsilon) {
    if (!refs_fit(out, x, &gamma, &beta, true)) return kRefused;
    float eps = 0.0f;
    if (!first_real(kFile, epsilon, eps)) return kRefused;
    const auto D = dims4(x);
    over_batches(x, [&](long b, float mean, float var) {
        const float inv = 1.0f / std::sqrt(var + eps);
        for_hwd(D, b, [&](const Coords &c) {
            // Mean and variance cover the whole batch, but gamma and beta have their own value for
            // each (h, w, d), shared by the batches through coordinate 0.
            const Coords p{0, c[1], c[2], c[3]};
            const float y = read_real(beta, 4, p.data()) +
                            (inv * (read_real(x, 4, c.data()) - mean)) * read_real(gamma, 4, p.data());
            write_real(out, 4, c.data(), y);
        });
    });
    return 0;
}

// The implementation is a template argument of ImplOp, followed by its operand types with the
// output first.
template <bool R, typename M, typename X> using MomentsOp = kxn::ops::ImplOp<&moments<R, M, X>, M, X>;
template <bool R, typename X, typename NV, typename GT, typename BT>
using NormalizeOp = kxn::ops::ImplOp<&normalize<R, X, NV, GT, BT>, X, X, NV, GT, BT>;
using NormalizeMain = NormalizeOp<false, CT<QUint8Crouton>, CT<Int32>, CT<QuantInt16>, CT<Int32>>;
using NormalizeTcm = NormalizeOp<false, CT<QUint8Crouton_TCM>, CT<Int32_TCM>, CT<QuantInt16_TCM>, CT<Int32_TCM>>;
using NormalizeReshapedMain = NormalizeOp<true, CT<QUint8Crouton>, CT<Int32>, CT<QuantInt16>, CT<Int32>>;
using NormalizeReshapedTcm = NormalizeOp<true, CT<QUint8Crouton_TCM>, CT<Int32_TCM>, CT<QuantInt16_TCM>, CT<Int32_TCM>>;
using kxn::ops::ImplOp;

// The .tcm entries run the same templates on the _TCM tensor types, so a change to moments or
// normalize reaches both. The gamma and beta preparations have a single entry each.
constexpr kxn::OpImplDef kLayerNormOps[] = {
    kxn::op_entry<MomentsOp<false, CT<Int32>, CT<QUint8Crouton>>>("v::layernorm_2d_moments",
                                                                  "layernorm_2d_moments@fi.cB"),
    kxn::op_entry<MomentsOp<false, CT<Int32_TCM>, CT<QUint8Crouton_TCM>>>("v::layernorm_2d_moments.tcm",
                                                                          "layernorm_2d_moments.tcm@Fi.CB"),
    kxn::op_entry<MomentsOp<true, CT<Int32>, CT<QUint8Crouton>>>("v::layernorm_2d_moments_reshaped",
                                                                 "layernorm_2d_moments_reshaped@fi.cB"),
    kxn::op_entry<MomentsOp<true, CT<Int32_TCM>, CT<QUint8Crouton_TCM>>>("v::layernorm_2d_moments_reshaped.tcm",
                                                                         "layernorm_2d_moments_reshaped.tcm@Fi.CB"),
    kxn::op_entry<ImplOp<&adjust_gamma_fixedpoint, CT<QuantInt16>, CT<QuantUint8>>>(
        "v::layernorm_2d_adjust_gamma_fixedpoint", "layernorm_2d_adjust_gamma_fixedpoint@fh.fB"),
    kxn::op_entry<
        ImplOp<&adjust_beta_fixedpoint, CT<Int32>, Tensor, TensorSclrDT<DType::Int32>, TensorSclrDT<DType::Float32>>>(
        "v::layernorm_2d_adjust_beta_fixedpoint", "layernorm_2d_adjust_beta_fixedpoint@fi.t.ni.nf"),
    kxn::op_entry<NormalizeMain>("v::layernorm_2d_normalize_fixedpoint",
                                 "layernorm_2d_normalize_fixedpoint@cB*2.fi.fh.fi"),
    kxn::op_entry<NormalizeTcm>("v::layernorm_2d_normalize_fixedpoint.tcm",
                                "layernorm_2d_normalize_fixedpoint.tcm@CB*2.Fi.Fh.Fi"),
    kxn::op_entry<NormalizeReshapedMain>("v::layernorm_2d_normalize_reshaped_fixedpoint",
                                         "layernorm_2d_normalize_reshaped_fixedpoint@cB*2.fi.fh.fi"),
    kxn::op_entry<NormalizeReshapedTcm>("v::layernorm_2d_normalize_reshaped_fixedpoint.tcm",
                                        "layernorm_2d_normalize_reshaped_fixedpoint.tcm@CB*2.Fi.Fh.Fi"),
    kxn::op_entry<ImplOp<&layernorm_impl, Tensor, Tensor>>("v::LayerNorm", "LayerNorm@t*2"),
    kxn::op_entry<ImplOp<&layernorm_const_impl, Tensor, Tensor, Tensor, Tensor, Tensor>>("v::LayerNormConst",
                                                                                         "LayerNormConst@t*5"),
    kxn::op_entry<ImplOp<&layernorm_mult_impl, Tensor, Tensor, Tensor, Tensor, Tensor>>("v::LayerNormMult",
                                                                                        "LayerNormMult@t*5"),
};
// Adding or removing an entry fails to compile until this count is changed as well.
static_assert(std::size(kLayerNormOps) == 13);

} // namespace

KXN_OP_FILE("norm/layernorm", kLayerNormOps)
