// Per-target bodies of the fp16 normalization kernels; included only by the kernel dispatch, once per
// target. On the wide x86 targets eight halves at a time widen to float lanes with the processor's
// conversions and narrow back with them (NaN results made 0x7E00 as in the element loops); every lane
// keeps the reference's chain, and the few lanes past a multiple of eight go through the element loops.
// Targets without such conversions run the element loops.

#if defined(KXN_ASM_F16NORM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16NORM_INL_H_
#undef KXN_ASM_F16NORM_INL_H_
#else
#define KXN_ASM_F16NORM_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/f16_lanes-inl.h"
#include "hwy/highway.h"
#include "norm_f16/norm_f16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16norm::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_F16NORM_WIDE 1

namespace wide {

using namespace half::HWY_NAMESPACE::lanes;

HWY_INLINE void sumsq(float *sums, const std::uint16_t *x, std::size_t n) {
    std::size_t e = 0;
    for (; e + N <= n; e += N) {
        const VF v = load_halves(x + e);
        hn::StoreU(hn::Add(hn::LoadU(DF(), sums + e), hn::Mul(v, v)), DF(), sums + e);
    }
    loops::sumsq_hf(sums + e, x + e, n - e);
}

HWY_INLINE void abssum(float *sums, const std::uint16_t *x, std::size_t n) {
    std::size_t e = 0;
    const V16 mag = hn::Set(D16(), std::uint16_t(0x7FFF));
    for (; e + N <= n; e += N) {
        const VF v = widen(hn::And(hn::LoadU(D16(), x + e), mag));
        hn::StoreU(hn::Add(hn::LoadU(DF(), sums + e), v), DF(), sums + e);
    }
    loops::abssum_hf(sums + e, x + e, n - e);
}

HWY_INLINE void scale(std::uint16_t *out, const std::uint16_t *x, float f, std::size_t n) {
    std::size_t e = 0;
    const VF fv = hn::Set(DF(), f);
    for (; e + N <= n; e += N)
        hn::StoreU(narrow(hn::Mul(load_halves(x + e), fv)), D16(), out + e);
    loops::scale_hf(out + e, x + e, f, n - e);
}

HWY_INLINE void scale_lanes(std::uint16_t *out, const std::uint16_t *x, const float *f, std::size_t n) {
    std::size_t e = 0;
    for (; e + N <= n; e += N)
        hn::StoreU(narrow(hn::Mul(load_halves(x + e), hn::LoadU(DF(), f + e))), D16(), out + e);
    loops::scale_hf_lanes(out + e, x + e, f + e, n - e);
}

HWY_INLINE void batchnorm_block(void *out_block, const void *in_block, const std::uint16_t *scale_codes,
                                const float *bias, std::uint32_t rows, std::uint32_t relu) {
    auto *o = static_cast<std::uint16_t *>(out_block);
    const auto *in = static_cast<const std::uint16_t *>(in_block);
    // The column pair's 64 elements: scale widened, bias once per channel for both columns.
    VF s[kPairCodes / N], b[kPairCodes / N];
    for (std::size_t k = 0; k < kPairCodes / N; ++k) {
        s[k] = load_halves(scale_codes + k * N);
        alignas(32) float pair[N];
        for (std::size_t j = 0; j < N; ++j)
            pair[j] = bias[(k * N + j) / 2];
        b[k] = hn::Load(DF(), pair);
    }
    for (std::uint32_t r = 0; r < rows && r < 8; ++r)
        for (std::size_t e = 0; e < kRowCodes; e += N) {
            const std::size_t k = (e % kPairCodes) / N;
            const V16 h = narrow(hn::Add(hn::Mul(load_halves(in + r * kRowCodes + e), s[k]), b[k]));
            hn::StoreU(relu != 0 ? relu_codes(h) : h, D16(), o + r * kRowCodes + e);
        }
}

HWY_INLINE void scale_block(void *out_block, const void *in_block, const std::uint16_t *weights, std::uint32_t rows) {
    auto *o = static_cast<std::uint16_t *>(out_block);
    const auto *in = static_cast<const std::uint16_t *>(in_block);
    VF w[kPairCodes / N];
    for (std::size_t k = 0; k < kPairCodes / N; ++k)
        w[k] = load_halves(weights + k * N);
    for (std::uint32_t r = 0; r < rows && r < 8; ++r)
        for (std::size_t e = 0; e < kRowCodes; e += N)
            hn::StoreU(narrow(hn::Mul(load_halves(in + r * kRowCodes + e), w[(e % kPairCodes) / N])), D16(),
                       o + r * kRowCodes + e);
}

// Both column pairs of a row: the 64 elements of a pair accumulate element by element (lane 2 j + column of
// the pair is channel j's chain of that column), each column's 32 chains then added as the adjacent tree.
HWY_INLINE void rmsnorm_row(void *const *out_pos, void *const *in_pos, const std::uint16_t *gamma, float inv, float eps,
                            std::uint32_t depth, std::uint32_t row) {
    const std::uint32_t chunks = (depth + 31) / 32, full = depth / 32, rest = depth % 32;
    auto *const *out = reinterpret_cast<std::uint16_t *const *>(out_pos);
    const auto *const *in = reinterpret_cast<const std::uint16_t *const *>(in_pos);
    const DF df;
    const VF iv = hn::Set(df, inv);
    for (unsigned pair = 0; pair < 2; ++pair) {
        const std::size_t at = row * kRowCodes + pair * kPairCodes;
        VF acc[kPairCodes / N];
        for (auto &a : acc)
            a = hn::Zero(df);
        for (std::uint32_t q = 0; q < full; ++q)
            for (std::size_t k = 0; k < kPairCodes / N; ++k) {
                const VF x = load_halves(in[q] + at + k * N);
                acc[k] = hn::Add(acc[k], hn::Mul(hn::Mul(x, x), iv));
            }
        if (rest != 0) {
            // The channels at and past rest are zero before squaring: their lanes add +0.
            alignas(32) std::uint16_t part[kPairCodes] = {};
            for (std::size_t e = 0; e < 2 * std::size_t(rest); ++e)
                part[e] = in[full][at + e];
            for (std::size_t k = 0; k < kPairCodes / N; ++k) {
                const VF x = widen(hn::Load(D16(), part + k * N));
                acc[k] = hn::Add(acc[k], hn::Mul(hn::Mul(x, x), iv));
            }
        }
        alignas(32) float sums[kPairCodes];
        for (std::size_t k = 0; k < kPairCodes / N; ++k)
            hn::Store(acc[k], df, sums + k * N);
        alignas(32) float rstd_pair[N];
        for (unsigned col = 0; col < 2; ++col) {
            float lanes[kLanes];
            for (unsigned j = 0; j < kLanes; ++j)
                lanes[j] = sums[2 * j + col];
            const float r = rsqrt_two_step(adjacent_tree(lanes) + eps);
            for (unsigned j = col; j < N; j += 2)
                rstd_pair[j] = r;
        }
        const VF rv = hn::Load(df, rstd_pair);
        for (std::uint32_t q = 0; q < chunks; ++q)
            for (std::size_t k = 0; k < kPairCodes / N; ++k) {
                const VF x = load_halves(in[q] + at + k * N);
                const VF g = load_halves(gamma + std::size_t(q) * kPairCodes + k * N);
                hn::StoreU(narrow(hn::Mul(hn::Mul(x, g), rv)), D16(), out[q] + at + k * N);
            }
    }
}

HWY_INLINE VF rsqrt_rescaled_lanes(VF x) {
    const DF df;
    const hn::RebindToSigned<DF> di;
    const hn::RebindToUnsigned<DF> du;
    // The small values' rescale is x 2^24 (exact: the result is normal), +0 going to 2^-126.
    const auto small = hn::RebindMask(df, hn::Lt(hn::BitCast(du, x), hn::Set(du, 0x00800000u)));
    x = hn::IfThenElse(small, hn::Max(hn::Mul(x, hn::Set(df, 0x1p24f)), hn::Set(df, 0x1p-126f)), x);
    VF y = hn::BitCast(
        df, hn::Sub(hn::Set(di, static_cast<std::int32_t>(kRsqrtSeed)), hn::ShiftRight<1>(hn::BitCast(di, x))));
    const VF h = hn::Mul(hn::Set(df, 0.5f), x), three_halves = hn::Set(df, 1.5f);
    for (int i = 0; i < 3; ++i)
        y = hn::Mul(y, hn::Sub(three_halves, hn::Mul(hn::Mul(h, y), y)));
    return hn::IfThenElse(small, hn::Mul(y, hn::Set(df, 4096.0f)), y);
}

// Eight positions at a time, one per lane: their channels gathered into a channel-major tile, the merges
// lane by lane in the reference's order, the results scattered back from the tile.
HWY_INLINE void ln_short(std::uint16_t *const *out_pos, const std::uint16_t *const *in_pos, std::uint32_t n,
                         std::uint32_t k, const float *gamma, const float *beta, float inv, float eps) {
    const unsigned D = 1u << k;
    const DF df;
    const VF half = hn::Set(df, 0.5f), iv = hn::Set(df, inv), ev = hn::Set(df, eps);
    std::uint32_t p = 0;
    for (; p + N <= n; p += N) {
        alignas(32) std::uint16_t tile[16][N];
        for (std::size_t j = 0; j < N; ++j) {
            const std::uint16_t *x = in_pos[p + j];
            for (unsigned c = 0; c < D; ++c)
                tile[c][j] = x[2 * c];
        }
        VF v[16], mean[8], m2[8];
        for (unsigned c = 0; c < D; ++c)
            v[c] = widen(hn::Load(D16(), tile[c]));
        for (unsigned i = 0; i < D / 2; ++i) {
            const VF d = hn::Sub(v[2 * i + 1], v[2 * i]);
            mean[i] = hn::Add(v[2 * i], hn::Mul(d, half));
            m2[i] = hn::Mul(d, hn::Sub(v[2 * i + 1], mean[i]));
        }
        for (unsigned level = 2, groups = D / 4; level <= k; ++level, groups /= 2) {
            const VF factor = hn::Set(df, static_cast<float>(1u << (level - 2)));
            for (unsigned i = 0; i < groups; ++i) {
                const VF d = hn::Sub(mean[2 * i + 1], mean[2 * i]);
                const VF mi = hn::Add(mean[2 * i], hn::Mul(d, half));
                m2[i] = hn::Add(hn::Add(m2[2 * i], m2[2 * i + 1]), hn::Mul(hn::Mul(d, d), factor));
                mean[i] = mi;
            }
        }
        const VF rstd = rsqrt_rescaled_lanes(hn::Add(hn::Mul(m2[0], iv), ev));
        for (unsigned c = 0; c < D; ++c) {
            const VF y =
                hn::Add(hn::Mul(hn::Sub(v[c], mean[0]), hn::Mul(hn::Set(df, gamma[c]), rstd)), hn::Set(df, beta[c]));
            hn::Store(narrow(y), D16(), tile[c]);
        }
        for (std::size_t j = 0; j < N; ++j) {
            std::uint16_t *o = out_pos[p + j];
            for (unsigned c = 0; c < D; ++c)
                o[2 * c] = tile[c][j];
        }
    }
    loops::ln_short_hf(out_pos + p, in_pos + p, n - p, k, gamma, beta, inv, eps);
}

// A column's eight channels at block lanes l .. l + 7 of a chunk: its pair's 16 codes read whole from the
// pair's first code (so that no read leaves the pair), the column's the low or the high halves.
HWY_INLINE codes::VI column_codes(const std::uint16_t *lane0, std::uint32_t column, std::uint32_t l) {
    const codes::DU du;
    const auto w = hn::LoadU(du, reinterpret_cast<const std::uint32_t *>(lane0 - column) + l);
    return hn::BitCast(codes::DI(), column != 0 ? hn::ShiftRight<16>(w) : hn::And(w, hn::Set(du, 0xFFFFu)));
}

// The valid lanes of each chunk eight at a time, each sum's chain in lane order as the element steps take it;
// the lanes past the last multiple of eight through the element steps.
template <bool Abs>
HWY_INLINE void column_sums(float *sums, const std::uint16_t *const *chunks, std::uint32_t column, std::uint32_t lo,
                            std::uint32_t depth, std::uint32_t fold) {
    const codes::DI di;
    const std::uint32_t end = lo + depth;
    for (std::uint32_t q = 0; 32 * q < end; ++q) {
        const std::uint32_t b = std::min<std::uint32_t>(32, end - 32 * q);
        float *s = sums + (fold != 0 ? 0 : 32 * q);
        std::uint32_t l = q == 0 ? lo : 0;
        for (; l + N <= b; l += N) {
            codes::VI c = column_codes(chunks[q], column, l);
            if constexpr (Abs) c = hn::And(c, hn::Set(di, 0x7FFF));
            const VF v = codes::widen(c);
            hn::StoreU(hn::Add(hn::LoadU(DF(), s + l), Abs ? v : hn::Mul(v, v)), DF(), s + l);
        }
        f16norm::crouton_sums<LoopConvert, Abs>(sums, chunks, 32 * q + l, 32 * q + b, fold);
    }
}

// Where input and output share their column and first lane, eight lanes at a time: the products narrowed and
// placed into the output pair's 32-bit words beside the other column's codes, which stay as they were.
// Otherwise (their paddings differ) the element steps.
HWY_INLINE void column_scale(std::uint16_t *const *out_chunks, std::uint32_t out_column, std::uint32_t out_lo,
                             const std::uint16_t *const *chunks, std::uint32_t column, std::uint32_t lo,
                             std::uint32_t depth, const float *factors, std::uint32_t per_channel) {
    if (out_lo != lo || out_column != column) {
        f16norm::crouton_scale<LoopConvert>(out_chunks, out_lo, chunks, lo, 0, depth, factors, per_channel);
        return;
    }
    const codes::DU du;
    const std::uint32_t end = lo + depth;
    const VF one = hn::Set(DF(), factors[0]);
    const auto keep = hn::Set(du, column != 0 ? 0x0000FFFFu : 0xFFFF0000u);
    for (std::uint32_t q = 0; 32 * q < end; ++q) {
        const std::uint32_t b = std::min<std::uint32_t>(32, end - 32 * q);
        std::uint32_t l = q == 0 ? lo : 0;
        for (; l + N <= b; l += N) {
            const VF x = codes::widen(column_codes(chunks[q], column, l));
            const VF f = per_channel != 0 ? hn::LoadU(DF(), factors + 32 * q + l) : one;
            const auto h = hn::BitCast(du, codes::narrow(hn::Mul(x, f)));
            auto *pair = reinterpret_cast<std::uint32_t *>(out_chunks[q] - column) + l;
            const auto placed = column != 0 ? hn::ShiftLeft<16>(h) : h;
            hn::StoreU(hn::Or(hn::And(hn::LoadU(du, pair), keep), placed), du, pair);
        }
        f16norm::crouton_scale<LoopConvert>(out_chunks, lo, chunks, lo, 32 * q + l - lo, 32 * q + b - lo, factors,
                                            per_channel);
    }
}

} // namespace wide
#endif

#ifdef KXN_F16NORM_WIDE
#define KXN_F16NORM_BODY(wide_call, loop_call) wide::wide_call
#else
#define KXN_F16NORM_BODY(wide_call, loop_call) loops::loop_call
#endif

inline void sumsq_hf_body(float *sums, const std::uint16_t *x, std::size_t n) {
    KXN_F16NORM_BODY(sumsq, sumsq_hf)(sums, x, n);
}
inline void abssum_hf_body(float *sums, const std::uint16_t *x, std::size_t n) {
    KXN_F16NORM_BODY(abssum, abssum_hf)(sums, x, n);
}
inline void scale_hf_body(std::uint16_t *out, const std::uint16_t *x, float f, std::size_t n) {
    KXN_F16NORM_BODY(scale, scale_hf)(out, x, f, n);
}
inline void scale_hf_lanes_body(std::uint16_t *out, const std::uint16_t *x, const float *f, std::size_t n) {
    KXN_F16NORM_BODY(scale_lanes, scale_hf_lanes)(out, x, f, n);
}
inline void batchnorm_hf_block_body(void *out_block, const void *in_block, const std::uint16_t *scale_codes,
                                    const float *bias, std::uint32_t rows, std::uint32_t relu) {
    KXN_F16NORM_BODY(batchnorm_block, batchnorm_hf_block)(out_block, in_block, scale_codes, bias, rows, relu);
}
inline void scale_hf_block_body(void *out_block, const void *in_block, const std::uint16_t *weights,
                                std::uint32_t rows) {
    KXN_F16NORM_BODY(scale_block, scale_hf_block)(out_block, in_block, weights, rows);
}
inline void rmsnorm_hf_crouton_body(void *const *out_pos, void *const *in_pos, const std::uint16_t *gamma, float inv,
                                    float eps, std::uint32_t depth, std::uint32_t row) {
    KXN_F16NORM_BODY(rmsnorm_row, rmsnorm_hf_crouton)(out_pos, in_pos, gamma, inv, eps, depth, row);
}

inline void ln_short_hf_body(std::uint16_t *const *out_pos, const std::uint16_t *const *in_pos, std::uint32_t n,
                             std::uint32_t k, const float *gamma, const float *beta, float inv, float eps) {
    KXN_F16NORM_BODY(ln_short, ln_short_hf)(out_pos, in_pos, n, k, gamma, beta, inv, eps);
}

inline void crouton_sumsq_hf_body(float *sums, const std::uint16_t *const *chunks, std::uint32_t column,
                                  std::uint32_t lo, std::uint32_t depth, std::uint32_t fold) {
    KXN_F16NORM_BODY(column_sums<false>, crouton_sumsq_hf)(sums, chunks, column, lo, depth, fold);
}
inline void crouton_abssum_hf_body(float *sums, const std::uint16_t *const *chunks, std::uint32_t column,
                                   std::uint32_t lo, std::uint32_t depth, std::uint32_t fold) {
    KXN_F16NORM_BODY(column_sums<true>, crouton_abssum_hf)(sums, chunks, column, lo, depth, fold);
}
inline void crouton_scale_hf_body(std::uint16_t *const *out_chunks, std::uint32_t out_column, std::uint32_t out_lo,
                                  const std::uint16_t *const *chunks, std::uint32_t column, std::uint32_t lo,
                                  std::uint32_t depth, const float *factors, std::uint32_t per_channel) {
    KXN_F16NORM_BODY(column_scale, crouton_scale_hf)
    (out_chunks, out_column, out_lo, chunks, column, lo, depth, factors, per_channel);
}

#undef KXN_F16NORM_BODY
#undef KXN_F16NORM_WIDE

} // namespace kxn::f16norm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
