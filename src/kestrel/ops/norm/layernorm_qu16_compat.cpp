// The older layer-norm operator set, 16-bit normalize: a position's mean and reciprocal and a channel's
// prepared gamma and beta (binary32 words) applied in single precision, rounded at the end. The plain form
// walks row 0 by pairs of columns (one vector of a 16-bit block row) through the padding offsets, each
// position's values 32 times in their streams; the reshaped form walks the block order of the reshaped
// moments (32 positions per block column of four columns, 4 h + w % 4), one word per position.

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
constexpr const char *kFile = "layernorm_qu16_compat";

// Checks run in full before the first kernel call, so a refused call leaves the output untouched.
// Past them, channels go through in chunks of up to 16 depth blocks, and within each chunk the
// chosen form walks the width, handing the row kernel a block table position, an offset, the
// moments and the chunk's gamma and beta.
template <bool Reshaped, typename X, typename P>
int normalize(X &out, const X &in, const P &nv, const P &gamma, const P &beta) {
    const unsigned H = out.dim(1), W = out.dim(2), C = out.dim(3);
    // An empty output succeeds before any check, and from here on there is at least one depth
    // block and one block column.
    if (out.dim(0) == 0 || H == 0 || W == 0 || C == 0) return 0;
    if (in.dim(1) != H || in.dim(2) != W || in.dim(3) != C) {
        NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape\n", kFile, __LINE__);
        return kRefused;
    }
    // Lp is both the length of the mean stream and the distance from a position's mean to its
    // reciprocal in nv.
    const std::uint64_t blocks = ceil_div(C, 32), wblocks = ceil_div(W, 4), Lp = nv.dim(3);
    // With W = 6 the plain form reads up to 192 words per stream, the reshaped one 64 (two block
    // columns of 32).
    if (!streams_fit(kFile, "normalization values", nv, Lp, 2, Reshaped ? 32 * wblocks : 32 * std::uint64_t(W)))
        return kRefused;
    // C words are enough even when C is no multiple of 32, since float_channels reads none beyond
    // C.
    if (storage_elements(gamma) < C || storage_elements(beta) < C) {
        NN_LOG_ERROR("%s:%d::ERROR:prepared gamma or beta shorter than %u channels\n", kFile, __LINE__, C);
        return kRefused;
    }
    if (Reshaped) {
        // A ninth row would leave the block, and its index 32 * wb + 4 * 8 would land on the next
        // block column's moments.
        if (!starts_at_origin(kFile, in) || !starts_at_origin(kFile, out) || !one_block_row(kFile, H)) return kRefused;
    } else {
        // Even width padding starts each pair at column 0 or 2 of a block, so it never straddles
        // two blocks. Depth padding would shift the channels against the 32 lanes of gamma and
        // beta.
        for (const std::uint8_t *p : {in.shape_ptr->pad_offsets, out.shape_ptr->pad_offsets})
            if (p[2] % 2 != 0 || p[3] != 0) {
                NN_LOG_ERROR("%s:%d::ERROR:width padding %u and depth padding %u do not keep whole vectors\n", kFile,
                             __LINE__, unsigned(p[2]), unsigned(p[3]));
                return kRefused;
            }
    }
    // The operands are typed Int32, but the cast reads their bits as floats with no conversion.
    const auto *words = static_cast<const float *>(nv.storage);
    const auto *g = static_cast<const float *>(gamma.storage);
    const auto *b = static_cast<const float *>(beta.storage);
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const auto *const *itab = reinterpret_cast<const std::uint16_t *const *>(in.blocktab_ptr());
    auto *const *otab = reinterpret_cast<std::uint16_t *const *>(out.blocktab_ptr());
    const std::uint8_t *ipad = in.shape_ptr->pad_offsets, *opad = out.shape_ptr->pad_offsets;
    constexpr std::uint64_t kChunk = 16;
    // The chunk size bounds these stack buffers at 512 floats each; C = 1000 gives 32 depth
    // blocks, so two chunks.
    float gk[32 * kChunk], bk[32 * kChunk];
    for (std::uint64_t k0 = 0; k0 < blocks; k0 += kChunk) {
        const std::uint64_t n = std::min(kChunk, blocks - k0);
        // With C = 40 the second depth block gets eight real values and 24 zeros.
        float_channels(gk, g, C, k0, n);
        float_channels(bk, b, C, k0, n);
        if (Reshaped) {
            for (std::uint64_t wb = 0; wb < wblocks; ++wb) {
                const auto cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(4, W - 4 * wb));
                for (unsigned h = 0; h < H; ++h) {
                    // For wb = 1, h = 7 this is 60, so four columns end at word 63, the last of
                    // two block columns.
                    const std::uint64_t p = 32 * wb + 4 * h;
                    // Depth is the fastest index in block_index, so the chunk's n blocks are
                    // consecutive table entries starting here.
                    const kxn::FloatNormRows16 rows{otab + block_index<8, 4>(PO, 0, 0, wb, k0),
                                                    128 * h,
                                                    itab + block_index<8, 4>(PI, 0, 0, wb, k0),
                                                    128 * h,
                                                    static_cast<std::uint32_t>(n),
                                                    cols,
                                                    words + p,
                                                    words + Lp + p,
                                                    gk,
                                                    bk};
                    layernorm_float_normalize_u16_rows(&rows);
                }
            }
            continue;
        }
        for (std::uint64_t w = 0; w < W; w += 2) {
            float mean[2], r[2];
            const auto cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(2, W - w));
            // An odd W leaves one column in the last pair; the second slot stays unset and cols is
            // 1.
            for (std::uint32_t c = 0; c < cols; ++c) {
                mean[c] = words[32 * (w + c)];
                r[c] = words[Lp + 32 * (w + c)];
            }
            // The pair's vector: row pad[1] % 8 of its block, columns 0-1 or 2-3.
            const auto at = [&](const std::uint8_t *pad) {
                // For w = 4 and pads of 2 in height and width: 128 * 2 + 64 * 1 = 320, row 2,
                // columns 2-3.
                return static_cast<std::uint32_t>(128 * (pad[1] % 8) + 64 * (((w + pad[2]) % 4) / 2));
            };
            // Input and output resolve their own padding, so the two may be padded differently.
            const kxn::FloatNormRows16 rows{otab + block_index<8, 4>(PO, opad[0], opad[1] / 8, (w + opad[2]) / 4, k0),
                                            at(opad),
                                            itab + block_index<8, 4>(PI, ipad[0], ipad[1] / 8, (w + ipad[2]) / 4, k0),
                                            at(ipad),
                                            static_cast<std::uint32_t>(n),
                                            cols,
                                            mean,
                                            r,
                                            gk,
                                            bk};
            layernorm_float_normalize_u16_rows(&rows);
        }
    }
    return 0;
}

using kxn::ops::ImplOp;
template <bool R, typename X, typename P> using NormalizeOp = ImplOp<&normalize<R, X, P>, X, X, P, P, P>;
using U16 = CT<QUint16Crouton>;
using U16T = CT<QUint16Crouton_TCM>;

// The .tcm entries pair TCM croutons with TCM parameter tensors; the two kinds are not mixed
// within an entry.
constexpr kxn::OpImplDef kLayerNormQu16CompatOps[] = {
    kxn::op_entry<NormalizeOp<false, U16, CT<Int32>>>("v::layernorm_q16_2d_normalize",
                                                      "layernorm_q16_2d_normalize@cH*2.fi*3"),
    kxn::op_entry<NormalizeOp<false, U16T, CT<Int32_TCM>>>("v::layernorm_q16_2d_normalize.tcm",
                                                           "layernorm_q16_2d_normalize.tcm@CH*2.Fi*3"),
    kxn::op_entry<NormalizeOp<true, U16, CT<Int32>>>("v::layernorm_q16_2d_normalize_reshaped",
                                                     "layernorm_q16_2d_normalize_reshaped@cH*2.fi*3"),
    kxn::op_entry<NormalizeOp<true, U16T, CT<Int32_TCM>>>("v::layernorm_q16_2d_normalize_reshaped.tcm",
                                                          "layernorm_q16_2d_normalize_reshaped.tcm@CH*2.Fi*3"),
};
// Adding or removing an entry stops the build until this count is changed too.
static_assert(std::size(kLayerNormQu16CompatOps) == 4);

} // namespace

KXN_OP_FILE("norm/layernorm_qu16_compat", kLayerNormQu16CompatOps)
