// The older layer-norm operator set, 8- and 16-bit: float gamma and beta preparation (gamma / scale and
// beta / scale plus the zero point, one word per element) and the normalize step, which applies a position's
// mean and reciprocal and a channel's prepared gamma and beta in single precision and rounds at the end. The
// plain form walks row 0 through the padding offsets one vector of a block row at a time (four columns of
// 8-bit codes, two of 16-bit ones), each position's values 32 times in their streams; the reshaped form walks
// the block order of the reshaped moments (a block's columns per row, block column after block column), one
// word per position. The intermediate words hold binary32.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common/crouton_desc.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "layernorm/layernorm.h"
#include "layernorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::layernorm;
template <typename T> using CT = ConcreteTensor<T>;
using FScalar = TensorSclrDT<DType::Float32>;
using IScalar = TensorSclrDT<DType::Int32>;

// What the code width fixes: a block's columns (8 of 8-bit codes, 4 of 16-bit ones), each of 32 channels,
// and the row kernel. Each width logs under its own name.
template <typename E> struct CodeWidth;
template <> struct CodeWidth<std::uint8_t> {
    static constexpr const char *kFile = "layernorm_qu8_compat";
    static constexpr unsigned kBlockCols = 8;
    static void rows(const kxn::FloatNormRows<std::uint8_t> *r) { layernorm_float_normalize_u8_rows(r); }
};
template <> struct CodeWidth<std::uint16_t> {
    static constexpr const char *kFile = "layernorm_qu16_compat";
    static constexpr unsigned kBlockCols = 4;
    static void rows(const kxn::FloatNormRows<std::uint16_t> *r) { layernorm_float_normalize_u16_rows(r); }
};

int adjust_gamma(CT<Int32> &out, const CT<PlainFloat> &gamma, const FScalar &scale) {
    return scale_params(CodeWidth<std::uint8_t>::kFile, out, gamma, scale.value, 0.0f, false);
}

int adjust_beta(CT<Int32> &out, const CT<PlainFloat> &beta, const FScalar &scale, const IScalar &zero) {
    return scale_params(CodeWidth<std::uint8_t>::kFile, out, beta, scale.value, float(zero.value), false);
}

template <bool Reshaped, typename X, typename P>
int normalize(X &out, const X &in, const P &nv, const P &gamma, const P &beta) {
    using E = typename X::element_type;
    using Width = CodeWidth<E>;
    constexpr const char *kFile = Width::kFile;
    // A block row holds BW columns of 32 channels; a vector of it, half of them.
    constexpr unsigned BW = Width::kBlockCols, kVectorCols = BW / 2;
    const unsigned H = out.dim(1), W = out.dim(2), C = out.dim(3);
    if (out.dim(0) == 0 || H == 0 || W == 0 || C == 0) return 0;
    if (in.dim(1) != H || in.dim(2) != W || in.dim(3) != C) {
        NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape\n", kFile, __LINE__);
        return kRefused;
    }
    const std::uint64_t blocks = ceil_div(C, 32), wblocks = ceil_div(W, BW), Lp = nv.dim(3);
    if (!streams_fit(kFile, "normalization values", nv, Lp, 2, Reshaped ? 8 * BW * wblocks : 32 * std::uint64_t(W)))
        return kRefused;
    if (storage_elements(gamma) < C || storage_elements(beta) < C) {
        NN_LOG_ERROR("%s:%d::ERROR:prepared gamma or beta shorter than %u channels\n", kFile, __LINE__, C);
        return kRefused;
    }
    if (Reshaped) {
        if (!starts_at_origin(kFile, in) || !starts_at_origin(kFile, out) || !one_block_row(kFile, H)) return kRefused;
    } else {
        for (const std::uint8_t *p : {in.shape_ptr->pad_offsets, out.shape_ptr->pad_offsets})
            if (p[2] % kVectorCols != 0 || p[3] != 0) {
                NN_LOG_ERROR("%s:%d::ERROR:width padding %u and depth padding %u do not keep whole vectors\n", kFile,
                             __LINE__, unsigned(p[2]), unsigned(p[3]));
                return kRefused;
            }
    }
    const auto *words = static_cast<const float *>(nv.storage);
    const auto *g = static_cast<const float *>(gamma.storage);
    const auto *b = static_cast<const float *>(beta.storage);
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const auto *const *itab = reinterpret_cast<const E *const *>(in.blocktab_ptr());
    auto *const *otab = reinterpret_cast<E *const *>(out.blocktab_ptr());
    const std::uint8_t *ipad = in.shape_ptr->pad_offsets, *opad = out.shape_ptr->pad_offsets;
    constexpr std::uint64_t kChunk = 16;
    float gk[32 * kChunk], bk[32 * kChunk];
    for (std::uint64_t k0 = 0; k0 < blocks; k0 += kChunk) {
        const std::uint64_t n = std::min(kChunk, blocks - k0);
        float_channels(gk, g, C, k0, n);
        float_channels(bk, b, C, k0, n);
        if (Reshaped) {
            for (std::uint64_t wb = 0; wb < wblocks; ++wb) {
                const auto cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(BW, W - BW * wb));
                for (unsigned h = 0; h < H; ++h) {
                    const std::uint64_t p = 8 * BW * wb + BW * h;
                    const kxn::FloatNormRows<E> rows{otab + block_index<8, BW>(PO, 0, 0, wb, k0),
                                                     kxn::crouton_offset(sizeof(E), h, 0, 0),
                                                     itab + block_index<8, BW>(PI, 0, 0, wb, k0),
                                                     kxn::crouton_offset(sizeof(E), h, 0, 0),
                                                     static_cast<std::uint32_t>(n),
                                                     cols,
                                                     words + p,
                                                     words + Lp + p,
                                                     gk,
                                                     bk};
                    Width::rows(&rows);
                }
            }
            continue;
        }
        // Row 0 through the padding offsets, one vector of columns at a time; each column's values are the first
        // of its position's 32 copies.
        for (std::uint64_t w = 0; w < W; w += kVectorCols) {
            float mean[kVectorCols], r[kVectorCols];
            const auto cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(kVectorCols, W - w));
            for (std::uint32_t c = 0; c < cols; ++c) {
                mean[c] = words[32 * (w + c)];
                r[c] = words[Lp + 32 * (w + c)];
            }
            // The vector's place in its block: row pad[1] % 8, from column (w + pad[2]) % BW on.
            const auto at = [&](const std::uint8_t *pad) {
                return kxn::crouton_run_offset(sizeof(E), pad[1], static_cast<std::uint32_t>(w + pad[2]));
            };
            const kxn::FloatNormRows<E> rows{
                otab + block_index<8, BW>(PO, opad[0], opad[1] / 8, (w + opad[2]) / BW, k0),
                at(opad),
                itab + block_index<8, BW>(PI, ipad[0], ipad[1] / 8, (w + ipad[2]) / BW, k0),
                at(ipad),
                static_cast<std::uint32_t>(n),
                cols,
                mean,
                r,
                gk,
                bk};
            Width::rows(&rows);
        }
    }
    return 0;
}

using kxn::ops::ImplOp;
template <bool R, typename X, typename P> using NormalizeOp = ImplOp<&normalize<R, X, P>, X, X, P, P, P>;
using U8 = CT<QUint8Crouton>;
using U8T = CT<QUint8Crouton_TCM>;
using U16 = CT<QUint16Crouton>;
using U16T = CT<QUint16Crouton_TCM>;

constexpr kxn::OpImplDef kLayerNormQuantCompatOps[] = {
    kxn::op_entry<ImplOp<&adjust_gamma, CT<Int32>, CT<PlainFloat>, FScalar>>("v::layernorm_2d_adjust_gamma",
                                                                             "layernorm_2d_adjust_gamma@fi.ff.nf"),
    kxn::op_entry<ImplOp<&adjust_beta, CT<Int32>, CT<PlainFloat>, FScalar, IScalar>>(
        "v::layernorm_2d_adjust_beta", "layernorm_2d_adjust_beta@fi.ff.nf.ni"),
    kxn::op_entry<NormalizeOp<false, U8, CT<Int32>>>("v::layernorm_2d_normalize", "layernorm_2d_normalize@cB*2.fi*3"),
    kxn::op_entry<NormalizeOp<false, U8T, CT<Int32_TCM>>>("v::layernorm_2d_normalize.tcm",
                                                          "layernorm_2d_normalize.tcm@CB*2.Fi*3"),
    kxn::op_entry<NormalizeOp<true, U8, CT<Int32>>>("v::layernorm_2d_normalize_reshaped",
                                                    "layernorm_2d_normalize_reshaped@cB*2.fi*3"),
    kxn::op_entry<NormalizeOp<true, U8T, CT<Int32_TCM>>>("v::layernorm_2d_normalize_reshaped.tcm",
                                                         "layernorm_2d_normalize_reshaped.tcm@CB*2.Fi*3"),
    kxn::op_entry<NormalizeOp<false, U16, CT<Int32>>>("v::layernorm_q16_2d_normalize",
                                                      "layernorm_q16_2d_normalize@cH*2.fi*3"),
    kxn::op_entry<NormalizeOp<false, U16T, CT<Int32_TCM>>>("v::layernorm_q16_2d_normalize.tcm",
                                                           "layernorm_q16_2d_normalize.tcm@CH*2.Fi*3"),
    kxn::op_entry<NormalizeOp<true, U16, CT<Int32>>>("v::layernorm_q16_2d_normalize_reshaped",
                                                     "layernorm_q16_2d_normalize_reshaped@cH*2.fi*3"),
    kxn::op_entry<NormalizeOp<true, U16T, CT<Int32_TCM>>>("v::layernorm_q16_2d_normalize_reshaped.tcm",
                                                          "layernorm_q16_2d_normalize_reshaped.tcm@CH*2.Fi*3"),
};
static_assert(std::size(kLayerNormQuantCompatOps) == 10);

} // namespace

KXN_OP_FILE("norm/layernorm_quant_compat", kLayerNormQuantCompatOps)
