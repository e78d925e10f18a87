// The older layer-norm operator set, 8-bit: float gamma and beta preparation (gamma / scale and beta / scale
// plus the zero point, one word per element) and the normalize step, which applies a position's mean and
// reciprocal and a channel's prepared gamma and beta in single precision and rounds at the end. The plain
// form walks groups of four columns of row 0 through the padding offsets (each position's values 32 times
// in their streams); the reshaped form walks the eight rows of the first block row, a word per position.
// The intermediate words hold binary32.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/op_registration.h"
#include "layernorm/layernorm.h"
#include "layernorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::layernorm;
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "layernorm_qu8_compat";
using FScalar = TensorSclrDT<DType::Float32>;
using IScalar = TensorSclrDT<DType::Int32>;

int adjust_gamma(CT<Int32> &out, const CT<PlainFloat> &gamma, const FScalar &scale) {
    return scale_params(kFile, out, gamma, scale.value, 0.0f, false);
}

int adjust_beta(CT<Int32> &out, const CT<PlainFloat> &beta, const FScalar &scale, const IScalar &zero) {
    return scale_params(kFile, out, beta, scale.value, float(zero.value), false);
}

template <bool Reshaped, typename X, typename P>
int normalize(X &out, const X &in, const P &nv, const P &gamma, const P &beta) {
    const unsigned H = out.dim(1), W = out.dim(2), C = out.dim(3);
    if (W == 0 || C == 0) return 0;
    if (in.dim(1) != H || in.dim(2) != W || in.dim(3) != C) {
        NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape\n", kFile, __LINE__);
        return kRefused;
    }
    const std::uint64_t blocks = ceil_div(C, 32), wblocks = ceil_div(W, 8), Lp = nv.dim(3);
    if (!streams_fit(kFile, "normalization values", nv, Lp, 2, Reshaped ? 64 * wblocks : 32 * std::uint64_t(W)))
        return kRefused;
    if (storage_elements(gamma) < C || storage_elements(beta) < C) {
        NN_LOG_ERROR("%s:%d::ERROR:prepared gamma or beta shorter than %u channels\n", kFile, __LINE__, C);
        return kRefused;
    }
    if (Reshaped) {
        if (!starts_at_origin(kFile, in) || !starts_at_origin(kFile, out) || !one_block_row(kFile, H)) return kRefused;
    } else {
        for (const std::uint8_t *p : {in.shape_ptr->pad_offsets, out.shape_ptr->pad_offsets})
            if (p[2] % 4 != 0 || p[3] != 0) {
                NN_LOG_ERROR("%s:%d::ERROR:width padding %u and depth padding %u do not keep whole vectors\n", kFile,
                             __LINE__, unsigned(p[2]), unsigned(p[3]));
                return kRefused;
            }
    }
    const auto *words = static_cast<const float *>(nv.storage);
    const auto *g = static_cast<const float *>(gamma.storage);
    const auto *b = static_cast<const float *>(beta.storage);
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const auto *const *itab = reinterpret_cast<const std::uint8_t *const *>(in.blocktab_ptr());
    auto *const *otab = reinterpret_cast<std::uint8_t *const *>(out.blocktab_ptr());
    const std::uint8_t *ipad = in.shape_ptr->pad_offsets, *opad = out.shape_ptr->pad_offsets;
    constexpr std::uint64_t kChunk = 16;
    float gk[32 * kChunk], bk[32 * kChunk];
    for (std::uint64_t k0 = 0; k0 < blocks; k0 += kChunk) {
        const std::uint64_t n = std::min(kChunk, blocks - k0);
        float_channels(gk, g, C, k0, n);
        float_channels(bk, b, C, k0, n);
        if (Reshaped) {
            for (std::uint64_t wb = 0; wb < wblocks; ++wb) {
                const auto cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(8, W - 8 * wb));
                for (unsigned h = 0; h < H; ++h) {
                    const std::uint64_t p = 64 * wb + 8 * h;
                    const kxn::FloatNormRows8 rows{otab + block_index<8, 8>(PO, 0, 0, wb, k0),
                                                   256 * h,
                                                   itab + block_index<8, 8>(PI, 0, 0, wb, k0),
                                                   256 * h,
                                                   static_cast<std::uint32_t>(n),
                                                   cols,
                                                   words + p,
                                                   words + Lp + p,
                                                   gk,
                                                   bk};
                    layernorm_float_normalize_u8_rows(&rows);
                }
            }
            continue;
        }
        // Row 0 through the padding offsets, four columns (one block's vector) at a time; each column's values
        // are the first of its position's 32 copies.
        for (std::uint64_t w = 0; w < W; w += 4) {
            float mean[4], r[4];
            const auto cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(4, W - w));
            for (std::uint32_t c = 0; c < cols; ++c) {
                mean[c] = words[32 * (w + c)];
                r[c] = words[Lp + 32 * (w + c)];
            }
            const auto at = [&](const std::uint8_t *pad) {
                return static_cast<std::uint32_t>(((pad[1] % 8) * 8 + (w + pad[2]) % 8) * 32);
            };
            const kxn::FloatNormRows8 rows{otab + block_index<8, 8>(PO, opad[0], opad[1] / 8, (w + opad[2]) / 8, k0),
                                           at(opad),
                                           itab + block_index<8, 8>(PI, ipad[0], ipad[1] / 8, (w + ipad[2]) / 8, k0),
                                           at(ipad),
                                           static_cast<std::uint32_t>(n),
                                           cols,
                                           mean,
                                           r,
                                           gk,
                                           bk};
            layernorm_float_normalize_u8_rows(&rows);
        }
    }
    return 0;
}

using kxn::ops::ImplOp;
template <bool R, typename X, typename P> using NormalizeOp = ImplOp<&normalize<R, X, P>, X, X, P, P, P>;
using U8 = CT<QUint8Crouton>;
using U8T = CT<QUint8Crouton_TCM>;

constexpr kxn::OpImplDef kLayerNormQu8CompatOps[] = {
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
};
static_assert(std::size(kLayerNormQu8CompatOps) == 6);

} // namespace

KXN_OP_FILE("norm/layernorm_quant_compat", kLayerNormQu8CompatOps)
