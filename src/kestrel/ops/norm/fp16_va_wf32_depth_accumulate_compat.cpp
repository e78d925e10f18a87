// Welford merges of the fp16 normalizations' partial moments, older operator set, and its element-wise
// accumulation of partial tensors. The vector unit's own 32-bit intermediate words of this set are stored
// as binary32 here, by producers and consumers alike, so its merges compute as the current set's do.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "fp16_welford.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/variadic_op.h"

namespace {

constexpr const char *kFile = "fp16_va_wf32_depth_accumulate_compat";

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using kxn::fp16norm::Rest;

template <typename M>
int reduce(M &out, const M &r_m2, const M &r_mean, const Tensor &scale, const CT<PlainFloat> &eps, const M &gamma,
           const M &first, Rest rest) {
    return kxn::fp16norm::welford_moments(kFile, out, r_m2, r_mean, scale, eps, gamma, first, rest);
}
template <typename M> int reduce_no_moments(M &out, const M &r_m2, const M &r_mean, const M &first, Rest rest) {
    return kxn::fp16norm::welford_no_moments(kFile, out, r_m2, r_mean, first, rest);
}

// The element-wise sum of the partials (each with its own dims) times the scale, over the first one's
// positions and whole chunks of its depth. The format flag chooses only the stored encoding, which is
// binary32 either way here.
template <typename M>
int depth_accumulate_and_mean(M &out, const Tensor & /*flag*/, const Tensor &scale, const M &first, Rest rest) {
    const float s = kxn::ops::scalar_at_origin(scale);
    const unsigned B = first.dim(0), H = first.dim(1), W = first.dim(2);
    const std::uint64_t depth = std::uint64_t(kxn::fp16norm::kLanes) * kxn::fp16norm::chunks_of(first.dim(3));
    // Position (b, h, w) of t from channel 0, once t holds every position and chunk of the walk.
    const auto fits = [&](const M &t) {
        return t.dim(0) >= B && t.dim(1) >= H && t.dim(2) >= W && t.dim(3) >= depth &&
               (B == 0 || H == 0 || W == 0 ||
                ((std::uint64_t(B - 1) * t.dim(1) + H - 1) * t.dim(2) + W - 1) * t.dim(3) + depth <=
                    kxn::fp16norm::storage_elements(t));
    };
    bool ok = fits(first) && fits(out);
    for (Tensor const *t : rest)
        ok = ok && fits(static_cast<const M &>(*t));
    if (!ok) {
        NN_LOG_ERROR("%s:%d::ERROR:a partial or the output does not hold the first partial's positions\n", kFile,
                     __LINE__);
        return kxn::fp16norm::kRefused;
    }
    const auto at = [](const M &t, unsigned b, unsigned h, unsigned w) {
        return static_cast<float *>(const_cast<M &>(t).raw_data()) +
               ((std::size_t(b) * t.dim(1) + h) * t.dim(2) + w) * t.dim(3);
    };
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; ++h)
            for (unsigned w = 0; w < W; ++w) {
                float *o = at(out, b, h, w);
                const float *p0 = at(first, b, h, w);
                for (std::uint64_t c = 0; c < depth; ++c) {
                    float sum = 0.0f;
                    sum = sum + p0[c];
                    for (Tensor const *t : rest)
                        sum = sum + at(static_cast<const M &>(*t), b, h, w)[c];
                    o[c] = sum * s;
                }
            }
    return 0;
}

template <typename M> using MomentsOp = kxn::VariadicOp<&reduce<M>, M, M, M, M, Tensor, CT<PlainFloat>, M, M>;
template <typename M> using NoMomentsOp = kxn::VariadicOp<&reduce_no_moments<M>, M, M, M, M, M>;
template <typename M> using AccumulateOp = kxn::VariadicOp<&depth_accumulate_and_mean<M>, M, M, Tensor, Tensor, M>;

constexpr kxn::OpImplDef kWelfordCompatOps[] = {
    kxn::op_entry<MomentsOp<CT<PlainFloat>>>("v::va_wf32_parallel_welford", "va_wf32_parallel_welford@ff*3.t.ff*4"),
    kxn::op_entry<MomentsOp<CT<PlainFloat_TCM>>>("v::va_wf32_parallel_welford.tcm",
                                                 "va_wf32_parallel_welford.tcm@Ff*3.t.ff.Ff*3"),
    kxn::op_entry<NoMomentsOp<CT<PlainFloat>>>("v::va_wf32_parallel_welford_no_moments",
                                               "va_wf32_parallel_welford_no_moments@ff*5"),
    kxn::op_entry<NoMomentsOp<CT<PlainFloat_TCM>>>("v::va_wf32_parallel_welford_no_moments.tcm",
                                                   "va_wf32_parallel_welford_no_moments.tcm@Ff*5"),
    kxn::op_entry<AccumulateOp<CT<PlainFloat>>>("v::va_accumulate_wf32_depth", "va_accumulate_wf32_depth@ff.t*2.ff*2"),
    kxn::op_entry<AccumulateOp<CT<PlainFloat_TCM>>>("v::va_accumulate_wf32_depth",
                                                    "va_accumulate_wf32_depth@Ff.t*2.Ff*2"),
    // The reciprocal tables are made by the graph preparation: a serialized graph hands them over as
    // tensors and cannot name these.
    kxn::op_inert_entry("v::va_compute_m2_update_recips", "va_compute_m2_update_recips@ff.s4*2"),
    kxn::op_inert_entry("v::va_compute_mean_update_recips", "va_compute_mean_update_recips@ff.s4*2"),
};
static_assert(std::size(kWelfordCompatOps) == 8);

} // namespace

KXN_OP_FILE("norm/fp16_va_wf32_depth_accumulate_compat", kWelfordCompatOps)
