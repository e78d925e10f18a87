// fp16 layer norm over a depth of 4, 8 or 16 channels in one operator: each position's moments by pairwise
// merges of its channels (level 1 pairs, then groups twice as large with M2 factors 1, 2, 4), its rstd as
// the piece merge forms it, and the normalize step, on crouton tensors in TCM at their padded coordinates.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/f16_convert.h"
#include "element_access.h"
#include "fp16_layernorm_common.h"
#include "fp16_norm_ops.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"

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
    using Cv = kxn::half::LoopConvert;
    const bool one_chunk = x.shape_ptr->pad_offsets[3] % 32 + D <= 32 && out.shape_ptr->pad_offsets[3] % 32 + D <= 32;
    for (unsigned b = 0; b < x.dim(0); ++b)
        for (unsigned h = 0; h < x.dim(1); ++h)
            for (unsigned w = 0; w < x.dim(2); ++w) {
                float v[D], mean[D / 2], m2[D / 2];
                // Within one chunk the channels of a position lie two codes apart.
                std::uint16_t *xs[D], *os[D];
                if (one_chunk) {
                    std::uint16_t *x0 = code_at(x, b, h, w, 0), *o0 = code_at(out, b, h, w, 0);
                    for (unsigned c = 0; c < D; ++c) {
                        xs[c] = x0 + 2 * c;
                        os[c] = o0 + 2 * c;
                    }
                } else {
                    for (unsigned c = 0; c < D; ++c) {
                        xs[c] = code_at(x, b, h, w, c);
                        os[c] = code_at(out, b, h, w, c);
                    }
                }
                for (unsigned c = 0; c < D; ++c)
                    v[c] = Cv::widen(*xs[c]);
                for (unsigned i = 0; i < D / 2; ++i) {
                    const float d = v[2 * i + 1] - v[2 * i];
                    mean[i] = v[2 * i] + d * 0.5f;
                    m2[i] = d * (v[2 * i + 1] - mean[i]);
                }
                for (unsigned level = 2, n = D / 4; level <= K; ++level, n /= 2) {
                    const float factor = static_cast<float>(1u << (level - 2));
                    for (unsigned i = 0; i < n; ++i) {
                        const float d = mean[2 * i + 1] - mean[2 * i];
                        const float mi = mean[2 * i] + d * 0.5f;
                        m2[i] = (m2[2 * i] + m2[2 * i + 1]) + (d * d) * factor;
                        mean[i] = mi;
                    }
                }
                const float rstd = rsqrt_rescaled(m2[0] * inv + eps);
                for (unsigned c = 0; c < D; ++c)
                    *os[c] = Cv::narrow((v[c] - mean[0]) * (g[c] * rstd) + be[c]);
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
