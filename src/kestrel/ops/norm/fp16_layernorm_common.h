#ifndef KXN_OPS_NORM_FP16_LAYERNORM_COMMON_H
#define KXN_OPS_NORM_FP16_LAYERNORM_COMMON_H

// fp16 layer norm over depth: per-position moments (Welford over the channels and across the lanes, or
// one-shot from sums), the merge of depth pieces into mean and rstd, and the normalize step. Positions run
// over every block of four columns of every row: p = (b H + h) Wb + w with Wb = 4 ceil(W / 4), so the
// columns past W in a row's last block are positions too. A position moment tensor holds row 0 (means) at
// elements 0 .. R - 1 and row 1 at R .. 2R - 1, R its dim 3, written in whole vectors of 32 positions. The
// older operator set's intermediate words are binary32 here, as the current set's.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "fp16_welford.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/variadic_op.h"
#include "norm_f16/norm_f16.h"
#include "welford/welford.h"

namespace kxn::fp16norm {

inline std::uint64_t round32(std::uint64_t n) {
    return (n + 31) / 32 * 32;
}
template <typename X> std::uint64_t position_count(const X &x) {
    return std::uint64_t(x.dim(0)) * x.dim(1) * (4 * ((std::uint64_t(x.dim(2)) + 3) / 4));
}
template <typename T> float *words(const T &t) {
    return static_cast<float *>(const_cast<T &>(t).raw_data());
}
// Both rows of a position moment tensor hold `used` entries.
template <typename T> bool rows_fit(const char *file, const char *what, const T &t, std::uint64_t used) {
    const std::uint64_t R = t.dim(3);
    const bool ok = used == 0 || (R >= used && R + used <= storage_elements(t));
    if (!ok)
        NN_LOG_ERROR("%s:%d::ERROR:%s rows of %llu entries in storage of %llu cannot hold %llu positions\n", file,
                     __LINE__, what, static_cast<unsigned long long>(R),
                     static_cast<unsigned long long>(storage_elements(t)), static_cast<unsigned long long>(used));
    return ok;
}
// A crouton whose blocks the walk by index reads: valid region at the origin, blocks covering the dims.
template <typename X> bool blocks_cover(const char *file, const X &x) {
    if (!layernorm::starts_at_origin(file, x)) return false;
    const unsigned *P = x.shape_ptr->padded_dims;
    const bool ok = P[1] % 8 == 0 && P[2] % 4 == 0 && P[3] % 32 == 0 && x.dim(1) <= P[1] && x.dim(2) <= P[2] &&
                    x.dim(3) <= P[3] &&
                    std::uint64_t(x.dim(0)) * (P[1] / 8) * (P[2] / 4) * (P[3] / 32) <= x.blocktab_len();
    if (!ok) NN_LOG_ERROR("%s:%d::ERROR:the input's blocks do not cover its dims\n", file, __LINE__);
    return ok;
}

// Every row of every column group, in position order: Row(b, h, j, at) with at the block-table index of
// the group's first chunk; the group's positions are 4 j .. 4 j + 3 of row (b, h).
template <typename X, class Row> void each_group_row(const X &x, Row row) {
    const unsigned *P = x.shape_ptr->padded_dims;
    for (unsigned b = 0; b < x.dim(0); ++b)
        for (unsigned h = 0; h < x.dim(1); ++h)
            for (unsigned j = 0; 4 * j < x.dim(2); ++j)
                row(b, h, j, block_index<8, 4>(P, b, h / 8, j, 0));
}
template <typename X> std::uint64_t position_of(const X &x, unsigned b, unsigned h, unsigned j) {
    return (std::uint64_t(b) * x.dim(1) + h) * (4 * ((std::uint64_t(x.dim(2)) + 3) / 4)) + 4 * j;
}

// --- the reciprocal square roots ---

// Three steps of y (1.5 - h (y y)) from the bit estimate, for the current set's one-shot moments.
inline float rsqrt_oneshot(float x) {
    float y =
        std::bit_cast<float>(static_cast<std::int32_t>(f16norm::kRsqrtSeed) - (std::bit_cast<std::int32_t>(x) >> 1));
    const float h = 0.5f * x;
    for (int i = 0; i < 3; ++i)
        y = y * (1.5f - h * (y * y));
    return y;
}
// The piece merge's: values from +0 up to the smallest normal rescaled by 2^24 first (the kernels' one copy).
using f16norm::rsqrt_rescaled;

// --- moments over depth ---

enum class Moments { welford, oneshot, oneshot_older };

// Welford: t1 the chunk weight rows, t2 and t3 the lane-merge mean and M2 tables. One-shot (current): t1
// and t2 unread, eps the epsilon. Older one-shot: t1 the chunk weight rows, t2 the M2 table, eps the
// epsilon (its mean factor is 0.5 at every level).
template <Moments F, typename O, typename X, typename T, typename E>
int depth_moments(const char *file, O &out, const X &x, const T &t1, const T &t2, const E &t3) {
    const unsigned D = x.dim(3);
    const std::uint32_t chunks = chunks_of(D);
    const std::uint64_t P = position_count(x), used = round32(P);
    if (!blocks_cover(file, x) || !rows_fit(file, "moments", out, used)) return kRefused;
    float eps = 0.0f;
    if constexpr (F != Moments::welford)
        if (!first_float(file, t3, eps)) return kRefused;
    if constexpr (F != Moments::oneshot) {
        const std::uint64_t table = 5 * kLanes;
        if (!holds(file, "chunk weights", t1, std::uint64_t(kLanes) * chunks) ||
            !holds(file, F == Moments::welford ? "mean factors" : "M2 factors", t2, table) ||
            (F == Moments::welford && !holds(file, "M2 factors", t3, table)))
            return kRefused;
    }
    float *row0 = words(out), *row1 = words(out) + out.dim(3);
    void *const *tab = x.blocktab_ptr();
    const float inv = 1.0f / static_cast<float>(D);
    float halves[5 * kLanes];
    std::fill(std::begin(halves), std::end(halves), 0.5f);
    // The one-shot results of zero sums, for the positions past the last that complete a vector.
    const auto from_sums = [&](float s1, float s2, float &mean, float &rstd) {
        mean = s1 * inv;
        const float var = s2 * inv - mean * mean;
        rstd = rsqrt_oneshot(var + eps);
    };
    if (D == 0) return 0;
    each_group_row(x, [&](unsigned b, unsigned h, unsigned j, std::size_t at) {
        const std::uint64_t p = position_of(x, b, h, j);
        float a[4], c[4];
        if constexpr (F == Moments::oneshot) {
            kxn::welford::ln_sums_hf_row(a, c, tab + at, D, h % 8);
            for (unsigned i = 0; i < 4; ++i)
                from_sums(a[i], c[i], row0[p + i], row1[p + i]);
        } else {
            const float *lane_mean = F == Moments::welford ? words(t2) : halves;
            const float *lane_m2 = F == Moments::welford ? words(t3) : words(t2);
            kxn::welford::ln_moments_hf_row(a, c, tab + at, words(t1), lane_mean, lane_m2, D, h % 8);
            for (unsigned i = 0; i < 4; ++i) {
                row0[p + i] = a[i];
                row1[p + i] = F == Moments::welford ? c[i] : f16norm::rsqrt_two_step(c[i] * inv + eps);
            }
        }
    });
    for (std::uint64_t p = P; p < used; ++p) {
        if constexpr (F == Moments::oneshot)
            from_sums(0.0f, 0.0f, row0[p], row1[p]);
        else {
            row0[p] = 0.0f;
            row1[p] = F == Moments::welford ? 0.0f : f16norm::rsqrt_two_step(eps);
        }
    }
    return 0;
}

// --- the merge of depth pieces ---

// Current set (Rescaled) or older: every group of 32 positions of the first piece merged with the rest
// (each piece with its own row length), then mean and rstd of M2 s + eps.
template <bool Rescaled, typename O, typename T>
int merge_pieces(const char *file, O &out, const Tensor &scale, const Tensor &epsilon, const T &r_m2, const T &r_mean,
                 const T &first, Rest rest) {
    float eps = 0.0f;
    if (!first_float(file, epsilon, eps)) return kRefused;
    const float s = kxn::ops::scalar_at_origin(scale);
    const std::uint64_t used = round32(first.dim(3)), steps = rest.size();
    bool ok = rows_fit(file, "first piece", first, used) && rows_fit(file, "output", out, used) &&
              holds(file, "M2 factors", r_m2, kLanes * steps) && holds(file, "mean factors", r_mean, kLanes * steps);
    for (Tensor const *t : rest)
        ok = ok && rows_fit(file, "piece", static_cast<const T &>(*t), used);
    if (!ok) return kRefused;
    float *o0 = words(out), *o1 = words(out) + out.dim(3);
    for (std::uint64_t g = 0; g < used; g += kLanes) {
        float mean[kLanes], m2[kLanes];
        std::copy_n(words(first) + g, kLanes, mean);
        std::copy_n(words(first) + first.dim(3) + g, kLanes, m2);
        for (std::size_t k = 0; k < rest.size(); ++k) {
            const T &p = static_cast<const T &>(*rest[k]);
            kxn::welford::welford_merge_lanes(mean, m2, words(p) + g, words(p) + p.dim(3) + g,
                                              words(r_mean) + kLanes * k, words(r_m2) + kLanes * k, kLanes);
        }
        for (unsigned j = 0; j < kLanes; ++j) {
            o0[g + j] = mean[j];
            const float v = m2[j] * s + eps;
            o1[g + j] = Rescaled ? rsqrt_rescaled(v) : f16norm::rsqrt_two_step(v);
        }
    }
    return 0;
}

// --- normalize ---

template <typename X, typename G, typename Be, typename M>
int depth_normalize(const char *file, X &out, const X &x, const G &gamma, const Be &beta, const M &moments) {
    const std::uint64_t lanes = std::uint64_t(kLanes) * chunks_of(x.dim(3));
    if (!block_walk_fits(file, out, x) || !rows_fit(file, "moments", moments, position_count(x)) ||
        !holds(file, "gamma", gamma, lanes) || !holds(file, "beta", beta, lanes))
        return kRefused;
    const float *mean = words(moments), *rstd = words(moments) + moments.dim(3);
    const float *g = words(gamma), *be = words(beta);
    void *const *ot = out.blocktab_ptr();
    void *const *it = x.blocktab_ptr();
    const unsigned D = x.dim(3);
    if (D == 0) return 0;
    each_group_row(x, [&](unsigned b, unsigned h, unsigned j, std::size_t at) {
        const std::uint64_t p = position_of(x, b, h, j);
        kxn::welford::ln_normalize_hf_row(ot + at, it + at, g, be, mean + p, rstd + p, D, h % 8);
    });
    return 0;
}

// Gamma's values copied bit for bit into the normalize step's tensor type.
template <typename O, typename I> int copy_gamma(const char *file, O &out, const I &in) {
    const std::uint64_t n = storage_elements(in);
    if (!holds(file, "prepared gamma", out, n)) return kRefused;
    std::copy_n(words(in), n, words(out));
    return 0;
}

// --- the operator classes of the current and older sets' files, File naming them in messages ---

namespace tensors {
using Ce = ConcreteTensor<Tdefs::F16Crouton_TCM>;
using ce = ConcreteTensor<Tdefs::F16Crouton>;
using fi = ConcreteTensor<Tdefs::Int32>;
using Fi = ConcreteTensor<Tdefs::Int32_TCM>;
using ff = ConcreteTensor<Tdefs::PlainFloat>;
using Ff = ConcreteTensor<Tdefs::PlainFloat_TCM>;
} // namespace tensors

template <const char *File> struct DepthOps {
    template <Moments F, typename O, typename X, typename T, typename E>
    static int moments(O &out, const X &x, const T &a, const T &b, const E &c) {
        return depth_moments<F>(File, out, x, a, b, c);
    }
    template <typename X, typename M, typename Be>
    static int normalize(X &out, const X &x, const M &gamma, const Be &beta, const M &rows) {
        return depth_normalize(File, out, x, gamma, beta, rows);
    }
    static int gamma(tensors::fi &out, const tensors::ff &in) { return copy_gamma(File, out, in); }
    template <bool Rescaled, typename M>
    static int reduce(M &out, const Tensor &scale, const tensors::ff &eps, const M &r_m2, const M &r_mean,
                      const M &first, Rest rest) {
        return merge_pieces<Rescaled>(File, out, scale, eps, r_m2, r_mean, first, rest);
    }

    // Moments: output, input, three tables (the one-shot forms: two unread, then epsilon of type E).
    template <Moments F, typename O, typename X, typename T, typename E = T>
    using MomentsOp = kxn::ops::ImplOp<&moments<F, O, X, T, E>, O, X, T, T, E>;
    template <typename X, typename M, typename Be>
    using NormalizeOp = kxn::ops::ImplOp<&normalize<X, M, Be>, X, X, M, Be, M>;
    using GammaOp = kxn::ops::ImplOp<&gamma, tensors::fi, tensors::ff>;
    template <bool Rescaled, typename M>
    using ReduceOp = kxn::VariadicOp<&reduce<Rescaled, M>, M, M, Tensor, tensors::ff, M, M, M>;
};

} // namespace kxn::fp16norm

#endif
