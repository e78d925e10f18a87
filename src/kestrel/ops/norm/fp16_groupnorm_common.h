#ifndef KXN_OPS_NORM_FP16_GROUPNORM_COMMON_H
#define KXN_OPS_NORM_FP16_GROUPNORM_COMMON_H

// fp16 group norm's collection step: the per-channel merged moments of each group of g consecutive channels
// merged into one mean and one variance (scalar steps, fused where the collection states them), written back
// per channel as mean x gamma and the group's rstd, for the instance-norm apply step. The current set takes
// rstd = x for |x| <= 1e-9 (so a zero variance with eps 0 gives rstd 0 and the apply step beta); the older
// set always iterates.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fp16_welford.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/shape_tensor.h"

namespace kxn::fp16norm {

// Three steps of y (1.5 - 0.5 x y y) from the bit estimate, each as a = h y, b = fma(a, y, 1.5), y = b y.
inline float group_rsqrt(float x) {
    float y =
        std::bit_cast<float>(static_cast<std::int32_t>(f16norm::kRsqrtSeed) - (std::bit_cast<std::int32_t>(x) >> 1));
    const float h = x * -0.5f;
    for (int i = 0; i < 3; ++i) {
        const float a = h * y;
        const float b = std::fma(a, y, 1.5f);
        y = b * y;
    }
    return y;
}

template <bool Current, typename M>
int grouped_moments(const char *file, M &out, const M &r_m2, const M &r_mean, const Tensor &scale, const M &epsilon,
                    const M &gamma, const TensorSclrDT<DType::Int32> &group, const M &moments) {
    const float gv = static_cast<float>(group.value);
    const auto g = gv >= 1.0f && gv < 4294967296.0f ? static_cast<std::uint32_t>(gv) : 0u;
    const float s = kxn::ops::scalar_at_origin(scale);
    const unsigned C = out.dim(3), B = moments.dim(0);
    NN_LOG(11, "%s:57:GroupNorm_group_collect (fp16), depths per group: %u\n", file, g);
    NN_LOG(11, "%s:58:GroupNorm_group_collect (fp16), in dims: %zu,%zu,%zu,%zu\n", file, std::size_t(moments.dim(0)),
           std::size_t(moments.dim(1)), std::size_t(moments.dim(2)), std::size_t(moments.dim(3)));
    NN_LOG(11, "%s:59:GroupNorm_group_collect (fp16), out dims: %zu,%zu,%zu,%zu\n", file, std::size_t(out.dim(0)),
           std::size_t(out.dim(1)), std::size_t(out.dim(2)), std::size_t(out.dim(3)));
    NN_LOG(11, "%s:60:GroupNorm_group_collect (fp16), full_stores: %u, leftovers: %u\n", file, g / 32, g % 32);
    if (g == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:group size %d gives no channel per group\n", file, __LINE__, int(group.value));
        return kRefused;
    }
    float eps = 0.0f;
    if (!first_float(file, epsilon, eps)) return kRefused;
    const std::uint64_t used = C - C % g; // the channels of whole groups
    if (used == 0) return 0;
    if (!moments_fit(file, "channel moments", moments, B, used) || !moments_fit(file, "output", out, B, used) ||
        !holds(file, "gamma", gamma, used) || !holds(file, "M2 factors", r_m2, g) ||
        !holds(file, "mean factors", r_mean, g))
        return kRefused;
    const auto *mf = static_cast<const float *>(const_cast<M &>(r_mean).raw_data());
    const auto *m2f = static_cast<const float *>(const_cast<M &>(r_m2).raw_data());
    const auto *ga = static_cast<const float *>(const_cast<M &>(gamma).raw_data());
    for (unsigned b = 0; b < B; ++b) {
        const float *mean = moment_row(moments, b, 0), *m2 = moment_row(moments, b, 1);
        float *o0 = moment_row(out, b, 0), *o1 = moment_row(out, b, 1);
        for (std::uint64_t c0 = 0; c0 < used; c0 += g) {
            float acc_mean = mean[c0], acc_m2 = m2[c0];
            for (std::uint32_t k = 1; k < g; ++k) {
                const float delta = mean[c0 + k] - acc_mean;
                acc_mean = std::fma(delta, mf[k], acc_mean);
                const float t = std::fma(delta * delta, m2f[k], m2[c0 + k]);
                acc_m2 = acc_m2 + t;
            }
            const float x = std::fma(acc_m2, s, eps);
            const float rstd = (Current && x >= -1e-9f && x <= 1e-9f) ? x : group_rsqrt(x);
            for (std::uint64_t c = c0; c < c0 + g; ++c) {
                o0[c] = acc_mean * ga[c];
                o1[c] = rstd;
            }
        }
    }
    return 0;
}

} // namespace kxn::fp16norm

#endif
