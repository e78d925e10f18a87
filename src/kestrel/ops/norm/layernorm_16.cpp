// The 16-bit quantized layer-norm chain over crouton tensors (moments, gamma and beta preparation,
// normalize; the normalization values live with the other variadic steps) and the one-pass float
// reference. Stream lengths from the graph are checked against their tensors as in the 8-bit chain.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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
// Layer normalization over 16-bit codes follows the same stages as the 8-bit chain, with layouts
// of its own. Moments produce three streams, as a sum of squares needs two words; gamma and beta
// become simple per-channel arrays; normalize walks every batch and block row, pairing each 8 x 4
// block with a group of 32 words from three streams of values. The stages communicate only through
// their tensors, so a layout changed in the writer must be changed in the reader too. A float
// reference computes mean and variance in a single pass, and the closing table registers the type
// combinations.
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "layernorm_16";

// --- moments ---

// Plain: row 0, position p = w, columns at or beyond W zero, groups of 32 positions completed with zeros.
// Reshaped: rows 0-7 of the first block row, p = 32 (w / 4) + 4 h + w % 4, through the reshaped kernel.
template <bool Reshaped, typename M, typename X> int moments(M &out, const X &in) {
    const unsigned W = in.dim(2), C = in.dim(3);
    if (W == 0) return 0;
    const std::uint64_t wblocks = ceil_div(W, 4);
    // A block here is four columns wide. W = 10 gives 3 block columns, so the plain form needs 32
    // words per stream and the reshaped form 96.
    const std::uint64_t used = Reshaped ? 32 * wblocks : 32 * ceil_div(W, 32);
    const std::uint64_t L = out.dim(3);
    // The third stream is needed because one squared code can almost fill a word: 65535 * 65535 =
    // 4294836225, and two of them overflow 32 bits.
    if (!streams_fit(kFile, "moments", out, L, 3, used) || !starts_at_origin(kFile, in)) return kRefused;
    if (Reshaped && !one_block_row(kFile, in.dim(1))) return kRefused;
    auto *sums = static_cast<std::uint32_t *>(out.storage);
    std::uint32_t *lo = sums + L, *hi = sums + 2 * L;
    const unsigned *P = in.shape_ptr->padded_dims;
    if (Reshaped) {
        // The fields are positional: the table, the depth blocks per block column, the table
        // entries per block row, then the valid width, height and depth. A padded width of 16 and
        // depth of 64 give 2 depth blocks and 4 * 2 = 8 entries per row.
        const kxn::LayerNormMomentsRecord rec{in.blocktab_ptr(), P[3] / 32, (P[2] / 4) * (P[3] / 32), W, in.dim(1), C};
        layernorm2d_reshaped_moments_h_crouton(sums, lo, hi, &rec);
        return 0;
    }
    const std::uint32_t nd = P[3] / 32,
                        used_blocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(nd, ceil_div(C, 32)));
    const auto *const *table = reinterpret_cast<const std::uint16_t *const *>(in.blocktab_ptr());
    for (std::uint64_t wb = 0; wb < wblocks; ++wb) {
        // Temporaries for one block's four columns. The kernel returns 64-bit squares, which have
        // to be split before they can go into the two word streams.
        std::uint32_t s[4];
        std::uint64_t q[4];
        layernorm_moments_u16_row(table + block_index<8, 4>(P, 0, 0, wb, 0), used_blocks, 0, C, s, q);
        for (unsigned col = 0; col < 4; ++col) {
            const std::uint64_t p = 4 * wb + col;
            // The last block can hold columns past the width. For W = 10, block column 2 covers
            // positions 8 to 11, and 10 and 11 are stored as zero whatever the padding contains.
            const bool valid = p < W;
            sums[p] = valid ? s[col] : 0;
            lo[p] = valid ? static_cast<std::uint32_t>(q[col]) : 0;
            // A sum of 4294967301, which is 2^32 + 5, is stored as 5 in lo and 1 in hi.
            hi[p] = valid ? static_cast<std::uint32_t>(q[col] >> 32) : 0;
        }
    }
    // For W = 10 the blocks end at position 11, so this clears 12 to 31.
    for (std::uint64_t p = 4 * wblocks; p < used; ++p)
        sums[p] = lo[p] = hi[p] = 0;
    return 0;
}

// --- gamma and beta preparation ---

// One word per channel holding clamp(code - zero point) in both halves.
template <typename GT> int adjust_gamma_q16(CT<QuantInt16> &out, const GT &gamma) {
    const std::uint64_t C = gamma.dim(3);
    // The loop writes two halfwords per channel and reads one code, with no rounding up to blocks
    // of 32. Normalize relies on the same 2 C bound.
    if (storage_elements(out) < 2 * C || storage_elements(gamma) < C) {
        NN_LOG_ERROR("%s:%d::ERROR:prepared gamma of %llu halfwords for %llu channels\n", kFile, __LINE__,
                     static_cast<unsigned long long>(storage_elements(out)), static_cast<unsigned long long>(C));
        return kRefused;
    }
    auto *o = static_cast<std::int16_t *>(out.storage);
    const auto *g = static_cast<const typename GT::element_type *>(gamma.storage);
    const std::int64_t z = gamma.interface_offset();
    for (std::uint64_t c = 0; c < C; ++c) {
        // The subtraction is done in 64 bits and clamped before narrowing: a code of 32767 with a
        // zero point of -1 gives 32768 and is stored as 32767.
        const auto v = static_cast<std::int16_t>(std::clamp<std::int64_t>(std::int64_t(g[c]) - z, -32768, 32767));
        // Channel 3 fills halfwords 6 and 7. Normalize reads only the even one.
        o[2 * c] = o[2 * c + 1] = v;
    }
    return 0;
}

// The zero point and the scale of the 16-bit beta preparation: scalars, or the first elements of flat tensors.
template <typename T> bool holder_value(const T &t, double &v) {
    // The branch is chosen at compile time, so a scalar type needs only its value member and a
    // tensor type only its storage and element type.
    if constexpr (std::is_same_v<T, TensorSclrDT<DType::Int32>> || std::is_same_v<T, TensorSclrDT<DType::Float32>>) {
        v = double(t.value);
        return true;
    } else {
        if (storage_elements(t) == 0) {
            NN_LOG_ERROR("%s:%d::ERROR:a scalar operand holds no element\n", kFile, __LINE__);
            return false;
        }
        v = double(static_cast<const typename T::element_type *>(t.storage)[0]);
        return true;
    }
}

// One word per channel: round(ratio (code - beta zero point)) + z, ratio = beta's scale over the output's.
template <typename BT, typename ZT, typename ST>
int adjust_beta_q16(CT<Int32> &out, const BT &beta, const ZT &zero, const ST &scale) {
    double zv = 0.0, sv = 0.0;
    // Both holders are resolved before anything is written, so an empty operand leaves the output
    // unchanged.
    if (!holder_value(zero, zv) || !holder_value(scale, sv)) return kRefused;
    const std::int32_t z = through_float(static_cast<std::int64_t>(zv));
    // The ratio converts beta codes straight to output codes. With a beta scale of 0.25 and an
    // output scale of 0.5 it is 0.5, so code 110 with zero point 100 gives 0.5 * 10 = 5 before
    // beta_word combines it with z.
    const double ratio = double(beta.interface_scale()) / sv;
    const std::uint64_t C = beta.dim(3);
    if (storage_elements(out) < C || storage_elements(beta) < C) {
        NN_LOG_ERROR("%s:%d::ERROR:prepared beta of %llu words for %llu channels\n", kFile, __LINE__,
                     static_cast<unsigned long long>(storage_elements(out)), static_cast<unsigned long long>(C));
        return kRefused;
    }
    auto *o = static_cast<std::int32_t *>(out.storage);
    const auto *b = static_cast<const typename BT::element_type *>(beta.storage);
    // Held in 64 bits because an int32 code minus its zero point can leave the 32-bit range.
    const std::int64_t bz = beta.interface_offset();
    for (std::uint64_t c = 0; c < C; ++c)
        o[c] = beta_word(rafz_int32(ratio * double(std::int64_t(b[c]) - bz)), z);
    return 0;
}

// --- normalize ---

// Parameters in crouton-block order: one 32-word group per 8 x 4 block (batch, block row, block column over
// the valid width), word 4 (h % 8) + w % 4 for column w of row h.
template <typename X, typename NV, typename GT, typename BT>
int normalize(X &out, const X &in, const NV &nv, const GT &gamma, const BT &beta) {
    const unsigned Bn = out.dim(0), H = out.dim(1), W = out.dim(2), C = out.dim(3);
    if (Bn == 0 || H == 0 || W == 0 || C == 0) return 0;
    // All four dims must match, as the loops below visit every batch and block row of both tables
    // using the output's extents.
    if (in.dim(0) != Bn || in.dim(1) != H || in.dim(2) != W || in.dim(3) != C) {
        NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape\n", kFile, __LINE__);
        return kRefused;
    }
    const std::uint64_t hb = ceil_div(H, 8), wb = ceil_div(W, 4), blocks = ceil_div(C, 32), Lp = nv.dim(3);
    // Whole blocks are counted: 2 batches of 10 rows and 6 columns have hb = 2 and wb = 2, hence
    // 32 * 2 * 2 * 2 = 256 words per stream. Block lookups ignore padding, which is why both
    // tensors must start at the origin.
    if (!streams_fit(kFile, "normalization values", nv, Lp, 3, 32 * Bn * hb * wb) || !starts_at_origin(kFile, in) ||
        !starts_at_origin(kFile, out))
        return kRefused;
    if (storage_elements(gamma) < 2 * C || storage_elements(beta) < C) {
        NN_LOG_ERROR("%s:%d::ERROR:prepared gamma or beta shorter than %u channels\n", kFile, __LINE__, C);
        return kRefused;
    }
    const auto *words = static_cast<const std::int32_t *>(nv.storage);
    const auto *g = static_cast<const std::int16_t *>(gamma.storage);
    const auto *b = static_cast<const std::int32_t *>(beta.storage);
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const auto *const *itab = reinterpret_cast<const std::uint16_t *const *>(in.blocktab_ptr());
    auto *const *otab = reinterpret_cast<std::uint16_t *const *>(out.blocktab_ptr());
    // Up to kChunk depth blocks' gamma and beta per call; one call per row of a block row, over its block
    // columns (a block column's parameters 32 words after the last's).
    constexpr std::uint64_t kChunk = 16;
    // Gamma and beta for one chunk in channel order, refilled for each k0 and shared by the calls
    // over all batches and rows of that chunk.
    std::int16_t gk[32 * kChunk];
    std::int32_t bk[32 * kChunk];
    const std::uint32_t stride_i = PI[3] / 32, stride_o = PO[3] / 32;
    for (std::uint64_t k0 = 0; k0 < blocks; k0 += kChunk) {
        const std::uint64_t nk = std::min(kChunk, blocks - k0);
        for (std::uint64_t j = 0; j < 32 * nk; ++j) {
            const std::uint64_t c = 32 * k0 + j;
            // The prepared arrays are only known to reach channel C - 1, while the kernel takes
            // whole blocks of 32. For C = 40, entries 40 to 63 are set to zero instead of being
            // read past the checked length.
            gk[j] = c < C ? g[2 * c] : 0;
            bk[j] = c < C ? b[c] : 0;
        }
        for (std::uint64_t n = 0; n < Bn; ++n)
            for (std::uint64_t r = 0; r < hb; ++r) {
                // The last block row may be short: H = 10 gives 8 rows for r = 0 and 2 for r = 1.
                const unsigned rows = static_cast<unsigned>(std::min<std::uint64_t>(8, H - 8 * r));
                // Groups run over block columns, then block rows, then batches. With hb = wb = 2,
                // batch 1 and block row 1 start at 32 * (2 + 1) * 2 = 192.
                const std::int32_t *group = words + 32 * (n * hb + r) * wb;
                for (unsigned h = 0; h < rows; ++h) {
                    // Row h starts 4 h words into the group, so row 5, block column 1, column 2
                    // reads word 32 + 20 + 2 = 54 of its block row. Full groups of four columns
                    // are processed even at the right edge: W = 6 also computes columns 6 and 7,
                    // whose words are included in the checked length.
                    const kxn::LayerNormRows16 rows_of{otab + block_index<8, 4>(PO, n, r, 0, k0),
                                                       stride_o,
                                                       kxn::crouton_offset(2, h, 0, 0),
                                                       itab + block_index<8, 4>(PI, n, r, 0, k0),
                                                       stride_i,
                                                       kxn::crouton_offset(2, h, 0, 0),
                                                       static_cast<std::uint32_t>(wb),
                                                       static_cast<std::uint32_t>(nk),
                                                       4,
                                                       4,
                                                       group + 4 * h,
                                                       group + Lp + 4 * h,
                                                       group + 2 * Lp + 4 * h,
                                                       32,
                                                       1,
                                                       gk,
                                                       bk};
                    layernorm_normalize_u16_rows(&rows_of);
                }
            }
    }
    return 0;
}

// --- float reference, one pass (Welford) per position ---

int layernorm_q16_impl_ref(Tensor &out, const Tensor &x, const Tensor &gamma, const Tensor &beta,
                           const CT<PlainFloat> &epsilon, const CT<Int32> & /*unused*/) {
    using kxn::ops::Coords;
    using kxn::ops::read_real;
    if (out.rank() != 4 || x.rank() != 4 || gamma.rank() != 4 || beta.rank() != 4 || storage_elements(epsilon) == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:the reference takes rank-4 operands and an epsilon\n", kFile, __LINE__);
        return kRefused;
    }
    // The output must cover the input in every dim, while gamma and beta are compared in depth
    // alone, because they are read at batch, row and column 0.
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) < x.dim(i) || (i == 3 && (gamma.dim(3) < x.dim(3) || beta.dim(3) < x.dim(3)))) {
            NN_LOG_ERROR("%s:%d::ERROR:operand dims do not cover the input's\n", kFile, __LINE__);
            return kRefused;
        }
    const float eps = static_cast<const float *>(epsilon.storage)[0];
    const long D[4] = {long(x.dim(0)), long(x.dim(1)), long(x.dim(2)), long(x.dim(3))};
    const float n = float(D[3]);
    // The depth extent is replaced by 1, so the callback runs once per (b, h, w) and makes its own
    // two passes over depth.
    const long rows[4] = {D[0], D[1], D[2], 1};
    kxn::codeop::each_coord(rows, [&](const long *row) {
        Coords c{};
        std::copy_n(row, c.size(), c.begin());
        float mean = 0.0f, m2 = 0.0f;
        for (c[3] = 0; c[3] < D[3]; ++c[3]) {
            const float v = read_real(x, 4, c.data());
            // The deviation from the old mean must be taken before the mean moves, and m2
            // multiplies it by the deviation from the new one. For values 1 and 3, the first step
            // gives mean 1 and m2 = 0; the second has delta = 2, mean 2 and m2 = (3 - 2) * 2 = 2.
            const float delta = v - mean;
            mean = mean + delta / float(c[3] + 1);
            m2 = m2 + (v - mean) * delta;
        }
        // Values 1 and 3 give m2 / n = 2 / 2 = 1. A positive epsilon keeps a row of equal values
        // from dividing 0 by 0.
        const float denom = std::sqrt(eps + m2 / n);
        for (c[3] = 0; c[3] < D[3]; ++c[3]) {
            const Coords p{0, 0, 0, c[3]};
            // Gamma multiplies the deviation first and the division comes last. Multiplying by a
            // reciprocal instead, as the other references do, can round differently.
            const float y = ((read_real(x, 4, c.data()) - mean) * read_real(gamma, 4, p.data())) / denom +
                            read_real(beta, 4, p.data());
            kxn::ops::write_real(out, 4, c.data(), y);
        }
    });
    return 0;
}

template <bool R, typename M, typename X> using MomentsOp = kxn::ops::ImplOp<&moments<R, M, X>, M, X>;
template <typename X, typename NV, typename GT, typename BT>
using NormalizeOp = kxn::ops::ImplOp<&normalize<X, NV, GT, BT>, X, X, NV, GT, BT>;
// The output type is fixed; only the gamma type varies, and it decides through element_type how
// the codes are read.
template <typename GT> using GammaOp = kxn::ops::ImplOp<&adjust_gamma_q16<GT>, CT<QuantInt16>, GT>;
template <typename BT, typename ZT, typename ST>
using BetaOp = kxn::ops::ImplOp<&adjust_beta_q16<BT, ZT, ST>, CT<Int32>, BT, ZT, ST>;
using ZScalar = TensorSclrDT<DType::Int32>;
using SScalar = TensorSclrDT<DType::Float32>;

// Several entries share an op name and differ in operand types: gamma has two, for 8-bit and
// 16-bit codes, and beta has five. In the beta entries the zero point and scale are either both
// flat tensors or both scalars; no mixed pair is registered.
constexpr kxn::OpImplDef kLayerNorm16Ops[] = {
    kxn::op_entry<MomentsOp<false, CT<Int32>, CT<QUint16Crouton>>>("v::layernorm_q16_2d_moments",
                                                                   "layernorm_q16_2d_moments@fi.cH"),
    kxn::op_entry<MomentsOp<false, CT<Int32_TCM>, CT<QUint16Crouton_TCM>>>("v::layernorm_q16_2d_moments.tcm",
                                                                           "layernorm_q16_2d_moments.tcm@Fi.CH"),
    kxn::op_entry<MomentsOp<true, CT<Int32>, CT<QUint16Crouton>>>("v::layernorm_q16_2d_moments_reshaped",
                                                                  "layernorm_q16_2d_moments_reshaped@fi.cH"),
    kxn::op_entry<MomentsOp<true, CT<Int32_TCM>, CT<QUint16Crouton_TCM>>>(
        "v::layernorm_q16_2d_moments_reshaped.tcm", "layernorm_q16_2d_moments_reshaped.tcm@Fi.CH"),
    kxn::op_entry<GammaOp<CT<QuantUint8>>>("v::layernorm_2d_adjust_gamma_q16", "layernorm_2d_adjust_gamma_q16@fh.fB"),
    kxn::op_entry<GammaOp<CT<QuantInt16>>>("v::layernorm_2d_adjust_gamma_q16", "layernorm_2d_adjust_gamma_q16@fh*2"),
    kxn::op_entry<BetaOp<CT<QuantUint8>, CT<Int32>, CT<PlainFloat>>>("v::layernorm_2d_adjust_beta_q16",
                                                                     "layernorm_2d_adjust_beta_q16@fi.fB.fi.ff"),
    kxn::op_entry<BetaOp<CT<QuantInt32>, CT<Int32>, CT<PlainFloat>>>("v::layernorm_2d_adjust_beta_q16",
                                                                     "layernorm_2d_adjust_beta_q16@fi.fs.fi.ff"),
    kxn::op_entry<BetaOp<CT<QuantUint8>, ZScalar, SScalar>>("v::layernorm_2d_adjust_beta_q16",
                                                            "layernorm_2d_adjust_beta_q16@fi.fB.ni.nf"),
    kxn::op_entry<BetaOp<CT<QuantUint16>, ZScalar, SScalar>>("v::layernorm_2d_adjust_beta_q16",
                                                             "layernorm_2d_adjust_beta_q16@fi.fH.ni.nf"),
    kxn::op_entry<BetaOp<CT<QuantInt32>, ZScalar, SScalar>>("v::layernorm_2d_adjust_beta_q16",
                                                            "layernorm_2d_adjust_beta_q16@fi.fs.ni.nf"),
    kxn::op_entry<NormalizeOp<CT<QUint16Crouton>, CT<Int32>, CT<QuantInt16>, CT<Int32>>>(
        "v::layernorm_q16_2d_normalize_fixedpoint", "layernorm_q16_2d_normalize_fixedpoint@cH*2.fi.fh.fi"),
    kxn::op_entry<NormalizeOp<CT<QUint16Crouton_TCM>, CT<Int32_TCM>, CT<QuantInt16_TCM>, CT<Int32_TCM>>>(
        "v::layernorm_q16_2d_normalize_fixedpoint.tcm", "layernorm_q16_2d_normalize_fixedpoint.tcm@CH*2.Fi.Fh.Fi"),
    kxn::op_entry<kxn::ops::ImplOp<&layernorm_q16_impl_ref, Tensor, Tensor, Tensor, Tensor, CT<PlainFloat>, CT<Int32>>>(
        "v::LayerNorm", "LayerNorm@t*4.ff.fi"),
};
// The count has to be updated together with the table, or the build stops here.
static_assert(std::size(kLayerNorm16Ops) == 14);

} // namespace

KXN_OP_FILE("norm/layernorm_16", kLayerNorm16Ops)
