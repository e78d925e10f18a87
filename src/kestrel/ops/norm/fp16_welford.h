#ifndef KXN_OPS_NORM_FP16_WELFORD_H
#define KXN_OPS_NORM_FP16_WELFORD_H

// The fp16 normalizations' moment tensors and the Welford merges over them: a moment tensor holds, for
// batch b and channel c, row 0 at (b, 0, 0, c) and row 1 at (b, 0, 1, c), each tensor addressed with its
// own dims. The current operator set and the older one store binary32 values alike here, so one
// implementation serves both.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "element_access.h"
#include "fp16_norm_common.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "kxn/vector_view.h"
#include "norm_f16/norm_f16.h"
#include "welford/welford.h"

namespace kxn::fp16norm {

using Rest = kxn::vector_view<Tensor const *const>;
inline constexpr unsigned kLanes = 32;

inline std::uint32_t chunks_of(unsigned c) {
    return (c + 31) / 32;
}

// Row r of batch b of a moment tensor, from channel 0.
template <typename T> float *moment_row(const T &t, unsigned b, unsigned r) {
    const std::size_t at = ((std::size_t(b) * t.dim(1)) * t.dim(2) + r) * t.dim(3);
    return static_cast<float *>(const_cast<T &>(t).raw_data()) + at;
}
// Both rows of B batches, `channels` channels each, lie in the tensor.
template <typename T>
bool moments_fit(const char *file, const char *what, const T &t, unsigned B, std::uint64_t channels) {
    const bool ok = B == 0 || channels == 0 ||
                    (t.dim(0) >= B && t.dim(2) >= 2 && t.dim(3) >= channels &&
                     ((std::uint64_t(B - 1) * t.dim(1)) * t.dim(2) + 1) * t.dim(3) + channels <= storage_elements(t));
    if (!ok)
        NN_LOG_ERROR("%s:%d::ERROR:%s of dims %u,%u,%u,%u cannot hold %u batches of %llu channels\n", file, __LINE__,
                     what, t.dim(0), t.dim(1), t.dim(2), t.dim(3), B, static_cast<unsigned long long>(channels));
    return ok;
}
inline bool first_float(const char *file, const Tensor &t, float &v) {
    if (t.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:a scalar operand holds no element\n", file, __LINE__);
        return false;
    }
    v = *static_cast<const float *>(const_cast<Tensor &>(t).raw_data());
    return true;
}

// The merge of the first partial and the rest, chunk by chunk: Emit(b, q, mean, m2) takes each chunk's
// 32 merged lanes. False, logged, when a partial, the output or a table cannot hold what the walk reads.
template <typename O, typename T, typename P, class Emit>
bool merge_partials(const char *file, const O &out, const T &r_m2, const T &r_mean, const P &first, Rest rest,
                    std::uint64_t out_channels, Emit emit) {
    const unsigned B = first.dim(0), C = first.dim(3);
    const std::uint32_t chunks = chunks_of(C);
    const std::uint64_t lanes = std::uint64_t(kLanes) * chunks, steps = rest.size();
    bool ok = moments_fit(file, "first partial", first, B, lanes) &&
              moments_fit(file, "output", out, B, std::min<std::uint64_t>(out_channels, lanes)) &&
              holds(file, "M2 factors", r_m2, kLanes * steps) && holds(file, "mean factors", r_mean, kLanes * steps);
    for (Tensor const *t : rest)
        ok = ok && moments_fit(file, "partial", static_cast<const P &>(*t), B, lanes);
    if (!ok) return false;
    const auto *rm2 = static_cast<const float *>(const_cast<T &>(r_m2).raw_data());
    const auto *rmean = static_cast<const float *>(const_cast<T &>(r_mean).raw_data());
    for (unsigned b = 0; b < B; ++b)
        for (std::uint32_t q = 0; q < chunks; ++q) {
            float mean[kLanes], m2[kLanes];
            std::copy_n(moment_row(first, b, 0) + 32 * q, kLanes, mean);
            std::copy_n(moment_row(first, b, 1) + 32 * q, kLanes, m2);
            for (std::size_t k = 0; k < rest.size(); ++k) {
                const P &p = static_cast<const P &>(*rest[k]);
                kxn::welford::welford_merge_lanes(mean, m2, moment_row(p, b, 0) + 32 * q, moment_row(p, b, 1) + 32 * q,
                                                  rmean + kLanes * k, rm2 + kLanes * k, kLanes);
            }
            emit(b, q, mean, m2);
        }
    return true;
}

// Moments form: row 0 = mean x gamma, row 1 = rstd of M2 s + eps by the two-step iteration.
template <typename O, typename T, typename G, typename P>
int welford_moments(const char *file, O &out, const T &r_m2, const T &r_mean, const Tensor &scale,
                    const Tensor &epsilon, const G &gamma, const P &first, Rest rest) {
    float eps = 0.0f;
    if (!first_float(file, epsilon, eps)) return kRefused;
    const float s = kxn::ops::scalar_at_origin(scale);
    const std::uint64_t lanes = std::uint64_t(kLanes) * chunks_of(first.dim(3));
    if (first.dim(0) != 0 && !holds(file, "gamma", gamma, lanes)) return kRefused;
    const auto *g = static_cast<const float *>(const_cast<G &>(gamma).raw_data());
    const bool ok = merge_partials(file, out, r_m2, r_mean, first, rest, lanes,
                                   [&](unsigned b, std::uint32_t q, const float *mean, const float *m2) {
                                       float *o0 = moment_row(out, b, 0) + 32 * q, *o1 = moment_row(out, b, 1) + 32 * q;
                                       for (unsigned j = 0; j < kLanes; ++j) {
                                           o0[j] = mean[j] * g[32 * q + j];
                                           o1[j] = f16norm::rsqrt_two_step(m2[j] * s + eps);
                                       }
                                   });
    return ok ? 0 : kRefused;
}

// No-moments form: the merged mean and M2 themselves.
template <typename O, typename T, typename P>
int welford_no_moments(const char *file, O &out, const T &r_m2, const T &r_mean, const P &first, Rest rest) {
    const std::uint64_t lanes = std::uint64_t(kLanes) * chunks_of(first.dim(3));
    const bool ok = merge_partials(file, out, r_m2, r_mean, first, rest, lanes,
                                   [&](unsigned b, std::uint32_t q, const float *mean, const float *m2) {
                                       std::copy_n(mean, kLanes, moment_row(out, b, 0) + 32 * q);
                                       std::copy_n(m2, kLanes, moment_row(out, b, 1) + 32 * q);
                                   });
    return ok ? 0 : kRefused;
}

} // namespace kxn::fp16norm

#endif
