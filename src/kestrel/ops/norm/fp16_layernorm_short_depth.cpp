// fp16 layer norm over a depth of 4, 8 or 16 channels in one operator: each position's moments by pairwise
// merges of its channels (level 1 pairs, then groups twice as large with M2 factors 1, 2, 4), its rstd as
// the piece merge forms it, and the normalize step, on crouton tensors in TCM at their padded coordinates,
// a row of positions per kernel call.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "element_access.h"
#include "fp16_layernorm_common.h"
#include "fp16_norm_ops.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "norm_f16/norm_f16.h"

namespace kxn::fp16norm {

namespace {

constexpr const char *kFile = "fp16_layernorm_short_depth";

using X = ConcreteTensor<Tdefs::F16Crouton_TCM>;
using Floats = ConcreteTensor<Tdefs::PlainFloat_TCM>;

} // namespace

template <unsigned K>
int fp16_layernorm_short_depth(X &out, const X &x, const Floats &gamma, const Floats &beta, const Tensor &epsilon) {
    constexpr unsigned D = 1u << K;
    bool same = x.dim(3) == D;
    for (unsigned k = 0; k < 4; ++k)
        same = same && out.dim(k) == x.dim(k);
    if (!same || !padded_fits(x) || !padded_fits(out)) {
        NN_LOG_ERROR("%s:%d::ERROR:operands of dims %u,%u,%u,%u do not fit a depth of %u\n", kFile, __LINE__, x.dim(0),
                     x.dim(1), x.dim(2), x.dim(3), D);
        return kRefused;
    }
    if (!holds(kFile, "gamma", gamma, D) || !holds(kFile, "beta", beta, D)) return kRefused;
    const float inv = 1.0f / static_cast<float>(D), eps = kxn::ops::scalar_at_origin(epsilon);
    const float *g = words(gamma), *be = words(beta);
    const bool one_chunk = x.shape_ptr->pad_offsets[3] % 32 + D <= 32 && out.shape_ptr->pad_offsets[3] % 32 + D <= 32;
    // A row of positions at a time. Within one chunk the channels of a position lie two codes apart, as the
    // kernel reads them; channels that cross a chunk edge are staged in that form and copied back.
    const unsigned W = x.dim(2);
    std::vector<std::uint16_t *> os(W);
    std::vector<const std::uint16_t *> xs(W);
    std::vector<std::uint16_t> stage(one_chunk ? 0 : std::size_t(W) * 2 * D);
    for (unsigned b = 0; b < x.dim(0); ++b)
        for (unsigned h = 0; h < x.dim(1); ++h) {
            for (unsigned w = 0; w < W; ++w) {
                if (one_chunk) {
                    xs[w] = code_at(x, b, h, w, 0);
                    os[w] = code_at(out, b, h, w, 0);
                    continue;
                }
                std::uint16_t *s = stage.data() + std::size_t(w) * 2 * D;
                for (unsigned c = 0; c < D; ++c)
                    s[2 * c] = *code_at(x, b, h, w, c);
                xs[w] = os[w] = s;
            }
            f16norm::ln_short_hf(os.data(), xs.data(), W, K, g, be, inv, eps);
            if (!one_chunk)
                for (unsigned w = 0; w < W; ++w)
                    for (unsigned c = 0; c < D; ++c)
                        *code_at(out, b, h, w, c) = stage[std::size_t(w) * 2 * D + 2 * c];
        }
    return 0;
}

template int fp16_layernorm_short_depth<2>(X &, const X &, const Floats &, const Floats &, const Tensor &);
template int fp16_layernorm_short_depth<3>(X &, const X &, const Floats &, const Floats &, const Tensor &);
template int fp16_layernorm_short_depth<4>(X &, const X &, const Floats &, const Floats &, const Tensor &);

} // namespace kxn::fp16norm

namespace {

using namespace Tdefs;
using X = ConcreteTensor<F16Crouton_TCM>;
using Floats = ConcreteTensor<PlainFloat_TCM>;

template <unsigned K>
using ShortDepthOp = kxn::ops::ImplOp<&kxn::fp16norm::fp16_layernorm_short_depth<K>, X, X, Floats, Floats, Tensor>;

constexpr kxn::OpImplDef kFp16LayerNormShortDepthOps[] = {
    kxn::op_entry<ShortDepthOp<2>>("v::fp16_layernorm_short_depth_4.tcm",
                                   "fp16_layernorm_short_depth_4.tcm@Ce*2.Ff*2.t"),
    kxn::op_entry<ShortDepthOp<3>>("v::fp16_layernorm_short_depth_8.tcm",
                                   "fp16_layernorm_short_depth_8.tcm@Ce*2.Ff*2.t"),
    kxn::op_entry<ShortDepthOp<4>>("v::fp16_layernorm_short_depth_16.tcm",
                                   "fp16_layernorm_short_depth_16.tcm@Ce*2.Ff*2.t"),
};
static_assert(std::size(kFp16LayerNormShortDepthOps) == 3);

} // namespace

KXN_OP_FILE("norm/fp16_layernorm_short_depth", kFp16LayerNormShortDepthOps)
