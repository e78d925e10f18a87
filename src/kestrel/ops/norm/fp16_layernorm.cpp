// fp16 layer norm, current operator set: moments over depth (Welford or one-shot), gamma's copy, the
// normalize step, and the layer norm over height, width and depth (a tile's moments over its plane and both
// chunks, and the normalize step with gamma and beta per position and channel).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/crouton_desc.h"
#include "common/f16_convert.h"
#include "fp16_instance_norm_common.h"
#include "fp16_layernorm_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"

namespace {

// Implements and registers fp16 layer norm. The depth-only operators come from the shared DepthOps
// templates, while the height-width-depth pair is written out here. In that pair, the first
// function reduces a 64-channel tile to one mean and one M2, repeated over 32 lanes, and the
// second applies a mean and rstd per lane with gamma and beta per position. Its second moments row
// is read as rstd, so M2 must be converted in between. kFile is an array because DepthOps takes it
// as a template argument, which a pointer to a string literal cannot be.
constexpr char kFile[] = "fp16_layernorm";

using namespace Tdefs;
using kxn::fp16norm::Moments;

// A 64-channel tile of one batch: each chunk's Welford moments over the plane (as instance norm's tile),
// merged chunk 0 with chunk 1 lane by lane, then the lanes pairwise in five levels, with the mean factor 0.5
// and the M2 factor of each level's vector; the result in every lane of the two rows' first vectors.
template <typename O, typename X, typename T>
int compute_welford_partial_sums_hwd_sf(O &out, const X &x, const T &weights, const T &levels, const T & /*unread*/) {
    using namespace kxn::fp16norm;
    // The merge below is written for exactly two chunks of 32 channels in one batch.
    if (x.dim(0) != 1 || x.dim(3) != 64) {
        NN_LOG_ERROR("%s:%d::ERROR:the tile moments take one batch of 64 channels, not %u of %u\n", kFile, __LINE__,
                     x.dim(0), x.dim(3));
        return kRefused;
    }
    const unsigned H = x.dim(1), W = x.dim(2);
    // The level table holds six rows of 32 floats, 192 in all: row 0 serves the chunk merge and
    // rows 1 to 5 the lane levels.
    if (!blocks_cover(kFile, x) || !holds(kFile, "weight table", weights, std::uint64_t(kLanes) * H * W) ||
        !holds(kFile, "level factors", levels, 6 * kLanes) || !rows_fit(kFile, "tile moments", out, kLanes))
        return kRefused;
    const unsigned *P = x.shape_ptr->padded_dims;
    const float *rows = words(weights), *f = words(levels);
    // Each chunk has its own accumulators, so both see the same number of elements per lane and
    // can later be merged with equal weight.
    float mean[2][kLanes] = {}, m2[2][kLanes] = {};
    for (unsigned q = 0; q < 2; ++q) {
        // Restarting k gives both chunks the same weight rows; carrying it over would run past the
        // H x W rows checked above.
        std::uint64_t k = 0;
        for (unsigned h = 0; h < H; ++h)
            for (unsigned w = 0; w < W; w += 2) {
                const auto *block =
                    static_cast<const std::uint16_t *>(x.blocktab_ptr()[block_index<8, 4>(P, 0, h / 8, w / 4, q)]);
                // The last column of an odd width is taken alone, and k then advances by one, so
                // the next row starts on the correct weight row.
                const std::uint32_t cols = std::min(2u, W - w);
                kxn::welford::welford_update_pair_hf(mean[q], m2[q], block + kxn::crouton_run_offset(2, h, w), cols,
                                                     rows + kLanes * k);
                k += cols;
            }
    }
    for (unsigned j = 0; j < kLanes; ++j) {
        // The difference must be taken before mean[0] is overwritten, as the M2 update needs it
        // too. Means 2 and 6 give d = 4, a merged mean of 4 and an extra 16 x f[j] in M2.
        const float d = mean[1][j] - mean[0][j];
        mean[0][j] = mean[0][j] + d * 0.5f;
        m2[0][j] = (m2[0][j] + m2[1][j]) + (d * d) * f[j];
    }
    float halves[5 * kLanes];
    // At every level both sides of a merge cover equally many elements, so the mean moves halfway
    // each time.
    std::fill(std::begin(halves), std::end(halves), 0.5f);
    float level_m2[5 * kLanes];
    // Row 0 of the table is already spent on the chunk merge, so level 1 reads f[32..63] into
    // level_m2[0..31], and level 5 reads f[160..191].
    for (unsigned l = 1; l <= 5; ++l)
        for (unsigned j = 0; j < kLanes; ++j)
            level_m2[(l - 1) * kLanes + j] = f[l * kLanes + j];
    // Five pairwise levels take 32 lanes to one, 32, 16, 8, 4, 2, 1, after which lane 0 is the one
    // read.
    kxn::welford::lane_merge(mean[0], m2[0], halves, level_m2);
    // The single result is repeated over 32 lanes because the normalize step picks its mean and
    // rstd by channel mod 32.
    std::fill_n(words(out), kLanes, mean[0][0]);
    // The second row starts one output depth further on, not at 32, matching how the normalize
    // step finds its second row.
    std::fill_n(words(out) + out.dim(3), kLanes, m2[0][0]);
    return 0;
}

// One mean and rstd per lane (channel mod 32) for every batch; gamma and beta per (h, w, c) with their own
// dims. Only the valid positions and channels are written: gamma and beta do not reach the blocks' padding.
template <typename X, typename G>
int layernorm_hwd_normalize_full_sf(X &out, const X &x, const G &gamma, const G &beta, const G &moments) {
    using namespace kxn::fp16norm;
    const unsigned B = x.dim(0), H = x.dim(1), W = x.dim(2), D = x.dim(3);
    // Tests both the dims and the last element that will be read. For H = 2, W = 3, D = 40 on a
    // tensor of width 4 and depth 64, that is (1 x 4 + 2) x 64 + 40 = 424 elements. The zero tests
    // come first so that H - 1 and W - 1 cannot wrap.
    const auto covers = [&](const G &t) {
        return t.dim(1) >= H && t.dim(2) >= W && t.dim(3) >= D &&
               (H == 0 || W == 0 || D == 0 ||
                ((std::uint64_t(H - 1) * t.dim(2) + W - 1) * t.dim(3) + D <= storage_elements(t)));
    };
    if (!block_walk_fits(kFile, out, x) || !rows_fit(kFile, "sample moments", moments, kLanes) || !covers(gamma) ||
        !covers(beta)) {
        NN_LOG_ERROR("%s:%d::ERROR:gamma, beta or the moments do not cover the input\n", kFile, __LINE__);
        return kRefused;
    }
    using Cv = kxn::half::LoopConvert;
    // There is one pair of rows for the whole call, so all batches are normalized with the same
    // moments.
    const float *mean = words(moments), *rstd = words(moments) + moments.dim(3);
    const unsigned *P = x.shape_ptr->padded_dims;
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; ++h)
            for (unsigned w = 0; w < W; ++w)
                for (unsigned c = 0; c < D; ++c) {
                    // Input and output share this block index and the element offset below.
                    // Position h = 9, w = 5, c = 40 falls in block row 1, block column 1, chunk 1.
                    const std::size_t blk = block_index<8, 4>(P, b, h / 8, w / 4, c / 32);
                    const std::size_t e = Ldefs::Crouton_16::in_block(h, w, c);
                    // No batch term appears here or in the beta index: each batch reuses the same
                    // gamma and beta. The two indices are kept apart because the tensors may have
                    // different strides.
                    const std::size_t gi = (std::size_t(h) * gamma.dim(2) + w) * gamma.dim(3) + c;
                    const std::size_t bi = (std::size_t(h) * beta.dim(2) + w) * beta.dim(3) + c;
                    const float xv = Cv::widen(static_cast<const std::uint16_t *>(x.blocktab_ptr()[blk])[e]);
                    // Channel 40 uses lane 8. Gamma and rstd are multiplied first, and regrouping
                    // the product could change the rounding.
                    const float s = words(gamma)[gi] * rstd[c % kLanes];
                    // The arithmetic stays in float and is narrowed once at the end. With x = 3,
                    // mean 1, gamma 2, rstd 0.5 and beta 0.25, the result is 2 x 1 + 0.25 = 2.25.
                    static_cast<std::uint16_t *>(out.blocktab_ptr()[blk])[e] =
                        Cv::narrow((xv - mean[c % kLanes]) * s + words(beta)[bi]);
                }
    return 0;
}

using Ops = kxn::fp16norm::DepthOps<kFile>;
// E types the last operand alone, which lets it stay outside TCM: Fi, Ce, Ff, ff goes with
// Fi.Ce.Ff*2.ff.
template <Moments F, typename O, typename X, typename T, typename E = T>
using MomentsOp = Ops::MomentsOp<F, O, X, T, E>;
// M fills two operand places around Be: ce, fi, ff goes with ce*2.fi.ff.fi.
template <typename X, typename M, typename Be> using NormalizeOp = Ops::NormalizeOp<X, M, Be>;
template <typename O, typename X>
using HwdMomentsOp = kxn::ops::ImplOp<&compute_welford_partial_sums_hwd_sf<O, X, O>, O, X, O, O, O>;
// Gamma, beta and moments share the type G, so they are all in TCM or all outside it.
template <typename X, typename G>
using HwdNormalizeOp = kxn::ops::ImplOp<&layernorm_hwd_normalize_full_sf<X, G>, X, X, G, G, G>;

using namespace kxn::fp16norm::tensors;

// Several entries share a name and differ only in signature, such as the fi and ff outputs of the
// same moments operator, so the type arguments and the string must be changed together.
constexpr kxn::OpImplDef kFp16LayerNormOps[] = {
    kxn::op_entry<MomentsOp<Moments::welford, fi, ce, ff>>("v::layernorm_2d_fp16_moments_sf",
                                                           "layernorm_2d_fp16_moments_sf@fi.ce.ff*3"),
    kxn::op_entry<MomentsOp<Moments::welford, Fi, Ce, Ff>>("v::layernorm_2d_fp16_moments_sf.tcm",
                                                           "layernorm_2d_fp16_moments_sf.tcm@Fi.Ce.Ff*3"),
    kxn::op_entry<MomentsOp<Moments::welford, ff, ce, ff>>("v::layernorm_2d_fp16_moments_sf",
                                                           "layernorm_2d_fp16_moments_sf@ff.ce.ff*3"),
    kxn::op_entry<MomentsOp<Moments::welford, Ff, Ce, Ff>>("v::layernorm_2d_fp16_moments_sf.tcm",
                                                           "layernorm_2d_fp16_moments_sf.tcm@Ff.Ce.Ff*3"),
    kxn::op_entry<MomentsOp<Moments::oneshot, fi, ce, ff, ff>>("v::layernorm_2d_fp16_oneshot_moments_sf",
                                                               "layernorm_2d_fp16_oneshot_moments_sf@fi.ce.ff*3"),
    kxn::op_entry<MomentsOp<Moments::oneshot, Fi, Ce, Ff, ff>>(
        "v::layernorm_2d_fp16_oneshot_moments_sf.tcm", "layernorm_2d_fp16_oneshot_moments_sf.tcm@Fi.Ce.Ff*2.ff"),
    kxn::op_entry<MomentsOp<Moments::oneshot, ff, ce, ff, ff>>("v::layernorm_2d_fp16_oneshot_moments_sf",
                                                               "layernorm_2d_fp16_oneshot_moments_sf@ff.ce.ff*3"),
    kxn::op_entry<MomentsOp<Moments::oneshot, Ff, Ce, Ff, Ff>>("v::layernorm_2d_fp16_oneshot_moments_sf.tcm",
                                                               "layernorm_2d_fp16_oneshot_moments_sf.tcm@Ff.Ce.Ff*3"),
    kxn::op_entry<MomentsOp<Moments::oneshot, Ff, Ce, Ff, ff>>(
        "v::layernorm_2d_fp16_oneshot_moments_sf.tcm", "layernorm_2d_fp16_oneshot_moments_sf.tcm@Ff.Ce.Ff*2.ff"),
    kxn::op_entry<NormalizeOp<ce, fi, ff>>("v::layernorm_2d_fp16_normalize_sf",
                                           "layernorm_2d_fp16_normalize_sf@ce*2.fi.ff.fi"),
    kxn::op_entry<NormalizeOp<Ce, Fi, Ff>>("v::layernorm_2d_fp16_normalize_sf.tcm",
                                           "layernorm_2d_fp16_normalize_sf.tcm@Ce*2.Fi.Ff.Fi"),
    kxn::op_entry<NormalizeOp<ce, ff, ff>>("v::layernorm_2d_fp16_normalize_sf",
                                           "layernorm_2d_fp16_normalize_sf@ce*2.ff*3"),
    kxn::op_entry<NormalizeOp<Ce, Ff, Ff>>("v::layernorm_2d_fp16_normalize_sf.tcm",
                                           "layernorm_2d_fp16_normalize_sf.tcm@Ce*2.Ff*3"),
    kxn::op_entry<Ops::GammaOp>("v::layernorm_2d_fp16_preprocess_gamma_sf",
                                "layernorm_2d_fp16_preprocess_gamma_sf@fi.ff"),
    kxn::op_entry<HwdMomentsOp<ff, ce>>("v::layernorm_fp16_moments_hwd_sf", "layernorm_fp16_moments_hwd_sf@ff.ce.ff*3"),
    kxn::op_entry<HwdMomentsOp<Ff, Ce>>("v::layernorm_fp16_moments_hwd_sf.tcm",
                                        "layernorm_fp16_moments_hwd_sf.tcm@Ff.Ce.Ff*3"),
    kxn::op_entry<HwdNormalizeOp<ce, ff>>("v::layernorm_fp16_normalize_hwd_sf",
                                          "layernorm_fp16_normalize_hwd_sf@ce*2.ff*3"),
    kxn::op_entry<HwdNormalizeOp<Ce, Ff>>("v::layernorm_fp16_normalize_hwd_sf.tcm",
                                          "layernorm_fp16_normalize_hwd_sf.tcm@Ce*2.Ff*3"),
};
static_assert(std::size(kFp16LayerNormOps) == 18);

} // namespace

KXN_OP_FILE("norm/fp16_layernorm", kFp16LayerNormOps)
