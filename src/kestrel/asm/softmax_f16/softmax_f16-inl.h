// Per-target bodies of the fp16 softmax kernels; included only by the kernel dispatch, once per target.
// On the wide x86 targets eight halves at a time widen to float lanes with the processor's conversions and
// narrow back with them (NaN results made 0x7E00 as in the element loops). A row's lanes of the sum are four
// vectors (element c in vector (c / 8) mod 4, lane c mod 8), a crouton column pair's eight vectors of one
// chunk row (lane 2 i + column of vector k holding channel 4 k + i); the tree of the references is then
// vector additions and the folds of halves and lane pairs. Maxima take the new lanes first, so that the
// processor's maximum passes over a NaN code as the references do. Targets without such conversions run the
// element loops.

#if defined(KXN_ASM_F16SMAX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16SMAX_INL_H_
#undef KXN_ASM_F16SMAX_INL_H_
#else
#define KXN_ASM_F16SMAX_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "hwy/highway.h"
#include "softmax_f16/softmax_f16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16smax::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_F16SMAX_WIDE 1

namespace wide {

using DF = hn::FixedTag<float, 8>;
using DF4 = hn::FixedTag<float, 4>;
using DI = hn::RebindToSigned<DF>;
using DU4 = hn::RebindToUnsigned<DF4>;
using DH = hn::Rebind<hwy::float16_t, DF>;
using D16 = hn::Rebind<std::uint16_t, DF>;
using VF = hn::Vec<DF>;
using VF4 = hn::Vec<DF4>;
using V16 = hn::Vec<D16>;
constexpr std::size_t N = 8;

HWY_INLINE VF widen(V16 c) {
    return hn::PromoteTo(DF(), hn::BitCast(DH(), c));
}
HWY_INLINE V16 narrow(VF f) {
    // Every NaN as the positive quiet float NaN, which the conversion makes 0x7E00. IsNaN, not f != f: the
    // wide targets compare ordered, which calls a NaN equal to itself.
    const VF q = hn::IfThenElse(hn::IsNaN(f), hn::Set(DF(), from_bits(0x7FC00000u)), f);
    return hn::BitCast(D16(), hn::DemoteTo(DH(), q));
}

// n codes (below N), the rest of the vector 0, without reading past them; and their store.
HWY_INLINE V16 load_part(const std::uint16_t *p, std::size_t n) {
    alignas(16) std::uint16_t buf[N] = {};
    std::memcpy(buf, p, n * sizeof(std::uint16_t));
    return hn::Load(D16(), buf);
}
HWY_INLINE void store_part(V16 v, std::uint16_t *p, std::size_t n) {
    alignas(16) std::uint16_t buf[N];
    hn::Store(v, D16(), buf);
    std::memcpy(p, buf, n * sizeof(std::uint16_t));
}
HWY_INLINE V16 load_codes(const std::uint16_t *p, std::size_t n) {
    return n >= N ? hn::LoadU(D16(), p) : load_part(p, n);
}
HWY_INLINE void store_codes(V16 v, std::uint16_t *p, std::size_t n) {
    if (n >= N)
        hn::StoreU(v, D16(), p);
    else
        store_part(v, p, n);
}

HWY_INLINE VF neg_inf() {
    return hn::Set(DF(), -std::numeric_limits<float>::infinity());
}

// exp2_reduced in lanes.
HWY_INLINE VF exp2_lanes(VF v) {
    const DF df;
    const DI di;
    const auto b = hn::BitCast(di, v);
    const auto e = hn::And(hn::ShiftRight<23>(b), hn::Set(di, 0xFF));
    const auto cap = hn::Set(di, static_cast<std::int32_t>(kCapExponent));
    const auto k = hn::Sub(hn::Max(e, cap), cap);
    const auto rb =
        hn::Or(hn::And(b, hn::Set(di, static_cast<std::int32_t>(0x807FFFFFu))), hn::ShiftLeft<23>(hn::Min(e, cap)));
    const VF r = hn::BitCast(df, rb);
    VF t = hn::Mul(r, hn::Set(df, from_bits(kC3)));
    t = hn::Add(hn::Set(df, from_bits(kC2)), t);
    t = hn::Mul(r, t);
    t = hn::Add(hn::Set(df, from_bits(kC1)), t);
    t = hn::Mul(r, t);
    VF p = hn::Add(hn::Set(df, 1.0f), t);
    for (std::int32_t i = 0; i < 6; ++i)
        p = hn::IfThenElse(hn::RebindMask(df, hn::Gt(k, hn::Set(di, i))), hn::Mul(p, p), p);
    const auto big = hn::RebindMask(df, hn::Gt(e, hn::Set(di, static_cast<std::int32_t>(kTopExponent))));
    const VF beyond =
        hn::IfThenElse(hn::Lt(v, hn::Zero(df)), hn::Zero(df), hn::Set(df, std::numeric_limits<float>::infinity()));
    return hn::IfThenElse(big, hn::IfThenElse(hn::IsNaN(v), v, beyond), p);
}

// Folds of the eight lanes into four: lane j with lane j + 4.
HWY_INLINE VF4 fold_add(VF v) {
    return hn::Add(hn::LowerHalf(v), hn::UpperHalf(DF4(), v));
}
HWY_INLINE VF4 fold_max(VF v) {
    return hn::Max(hn::UpperHalf(DF4(), v), hn::LowerHalf(v));
}

// The largest lane of a maximum accumulator (no NaN lanes).
HWY_INLINE float max_of_lanes(VF vm) {
    VF4 h = fold_max(vm);
    h = hn::Max(hn::Shuffle1032(h), h);
    h = hn::Max(hn::Shuffle2301(h), h);
    return hn::GetLane(h);
}

// A row's sum from its four lane vectors: lane j + 16, + 8, + 4, + 2, + 1.
HWY_INLINE float row_sum(const VF (&acc)[4]) {
    const VF a = hn::Add(hn::Add(acc[0], acc[2]), hn::Add(acc[1], acc[3]));
    VF4 h = fold_add(a);
    h = hn::Add(h, hn::Shuffle1032(h));
    h = hn::Add(h, hn::Shuffle2301(h));
    return hn::GetLane(h);
}

// Column pair lanes: the maxima or sums of both columns, lanes (c0, c1, c0, c1) of four.
HWY_INLINE VF pair_broadcast(VF4 h) {
    return hn::Combine(DF(), h, h);
}
HWY_INLINE VF pair_max(VF vm) {
    VF4 h = fold_max(vm);
    return pair_broadcast(hn::Max(hn::Shuffle1032(h), h));
}
HWY_INLINE VF4 pair_sum(VF a) {
    VF4 h = fold_add(a);
    return hn::Add(h, hn::Shuffle1032(h));
}
// recip_of_sum in lanes.
HWY_INLINE VF pair_recip(VF4 s) {
    const DF4 df;
    const DU4 du;
    const VF4 s2 = hn::Mul(s, s);
    const VF4 y = hn::BitCast(df, hn::Sub(hn::Set(du, kRsqrtSeed), hn::ShiftRight<1>(hn::BitCast(du, s2))));
    const VF4 h = hn::Mul(hn::Set(df, 0.5f), s2);
    const VF4 t = hn::Mul(hn::Mul(h, y), y);
    return pair_broadcast(hn::Mul(y, hn::Sub(hn::Set(df, 1.5f), t)));
}

// The factor's magnitude and the codes' sign flip.
struct Factor {
    V16 flip;
    VF k;
    float magnitude;
};
HWY_INLINE Factor factor_of(float f) {
    const std::uint16_t flip = flip_of(f);
    const float k = flip ? -f : f;
    return {hn::Set(D16(), flip), hn::Set(DF(), k), k};
}

HWY_INLINE VF row_values(const std::uint16_t *p, std::size_t n, const Factor &f) {
    return widen(hn::Xor(load_codes(p, n), f.flip));
}

// The row's largest value (lanes past depth at -infinity).
HWY_INLINE float row_max(const std::uint16_t *in, std::uint32_t depth, const Factor &f) {
    const DF df;
    VF vm = neg_inf();
    for (std::size_t i = 0; i < depth; i += N) {
        const std::size_t n = std::min<std::size_t>(N, depth - i);
        VF x = row_values(in + i, n, f);
        if (n < N) x = hn::IfThenElse(hn::FirstN(df, n), x, neg_inf());
        vm = hn::Max(x, vm);
    }
    return max_of_lanes(vm);
}

// The exponentials of a row, each passed to use(index, count, e) with the lanes past depth 0; their sum.
template <class Use>
HWY_INLINE float row_exponentials(const std::uint16_t *in, std::uint32_t depth, const Factor &f, float m, Use &&use) {
    const DF df;
    VF acc[4] = {hn::Zero(df), hn::Zero(df), hn::Zero(df), hn::Zero(df)};
    const VF vm = hn::Set(df, m);
    for (std::size_t i = 0, q = 0; i < depth; i += N, q = (q + 1) & 3) {
        const std::size_t n = std::min<std::size_t>(N, depth - i);
        VF e = exp2_lanes(hn::Mul(hn::Sub(row_values(in + i, n, f), vm), f.k));
        if (n < N) e = hn::IfThenElseZero(hn::FirstN(df, n), e);
        acc[q] = hn::Add(acc[q], e);
        use(i, n, e);
    }
    return row_sum(acc);
}

HWY_INLINE void softmax_row(std::uint16_t *out, const std::uint16_t *in, float beta, std::uint32_t depth) {
    const DF df;
    const Factor f = factor_of(beta / kLn2);
    const float m = row_max(in, depth, f);
    const float s = row_exponentials(in, depth, f, m,
                                     [out](std::size_t i, std::size_t n, VF e) { store_codes(narrow(e), out + i, n); });
    const VF recip = hn::Set(df, 1.0f / s);
    for (std::size_t i = 0; i < depth; i += N) {
        const std::size_t n = std::min<std::size_t>(N, depth - i);
        store_codes(narrow(hn::Mul(widen(load_codes(out + i, n)), recip)), out + i, n);
    }
}

HWY_INLINE void logsoftmax_row(std::uint16_t *out, const std::uint16_t *in, float beta, std::uint32_t depth) {
    const DF df;
    const Factor f = factor_of(beta / kLn2);
    const float b = flip_of(beta / kLn2) ? -beta : beta;
    const float m = row_max(in, depth, f);
    const float ln_s = log_of_sum(row_exponentials(in, depth, f, m, [](std::size_t, std::size_t, VF) {}));
    const VF vm = hn::Set(df, m), vb = hn::Set(df, b), vl = hn::Set(df, ln_s);
    for (std::size_t i = 0; i < depth; i += N) {
        const std::size_t n = std::min<std::size_t>(N, depth - i);
        const VF y = hn::Sub(hn::Mul(hn::Sub(row_values(in + i, n, f), vm), vb), vl);
        store_codes(narrow(y), out + i, n);
    }
}

// One column pair of one row: `chunks` blocks, the pair's codes at offset base of each.
HWY_INLINE void crouton_pair(std::uint16_t *const *out, const std::uint16_t *const *in, std::uint32_t chunks,
                             std::size_t base, const Factor &f, std::uint32_t depth) {
    const DF df;
    const D16 d16;
    // Lanes of the vector whose first channel is ch0 that hold valid channels.
    const auto valid = [&](std::uint64_t ch0) { return hn::FirstN(df, static_cast<std::size_t>(2 * (depth - ch0))); };
    VF vm = neg_inf();
    for (std::uint32_t c = 0; c < chunks; ++c)
        for (std::size_t k = 0; k < 8; ++k) {
            const std::uint64_t ch0 = std::uint64_t(c) * 32 + 4 * k;
            if (ch0 >= depth) break;
            VF x = widen(hn::Xor(hn::LoadU(d16, in[c] + base + N * k), f.flip));
            if (ch0 + 4 > depth) x = hn::IfThenElse(valid(ch0), x, neg_inf());
            vm = hn::Max(x, vm);
        }
    const VF m = pair_max(vm);
    VF acc[8];
    for (VF &a : acc)
        a = hn::Zero(df);
    for (std::uint32_t c = 0; c < chunks; ++c)
        for (std::size_t k = 0; k < 8; ++k) {
            const std::uint64_t ch0 = std::uint64_t(c) * 32 + 4 * k;
            std::uint16_t *o = out[c] + base + N * k;
            if (ch0 >= depth) {
                hn::StoreU(hn::Zero(d16), d16, o);
                continue;
            }
            const VF x = widen(hn::Xor(hn::LoadU(d16, in[c] + base + N * k), f.flip));
            VF e = exp2_lanes(hn::Mul(hn::Sub(x, m), f.k));
            if (ch0 + 4 > depth) e = hn::IfThenElseZero(valid(ch0), e);
            acc[k] = hn::Add(acc[k], e);
            hn::StoreU(narrow(e), d16, o);
        }
    const VF a0 = hn::Add(acc[0], acc[4]), a1 = hn::Add(acc[1], acc[5]), a2 = hn::Add(acc[2], acc[6]),
             a3 = hn::Add(acc[3], acc[7]);
    const VF y = pair_recip(pair_sum(hn::Add(hn::Add(a0, a2), hn::Add(a1, a3))));
    for (std::uint32_t c = 0; c < chunks; ++c)
        for (std::size_t k = 0; k < 8; ++k) {
            const std::uint64_t ch0 = std::uint64_t(c) * 32 + 4 * k;
            if (ch0 >= depth) break;
            std::uint16_t *o = out[c] + base + N * k;
            VF v = hn::Mul(widen(hn::LoadU(d16, o)), y);
            if (ch0 + 4 > depth) v = hn::IfThenElseZero(valid(ch0), v);
            hn::StoreU(narrow(v), d16, o);
        }
}

HWY_INLINE void crouton_row(void *const *out_pos, void *const *in_pos, float B, std::uint32_t depth,
                            std::uint32_t row_sel) {
    const Factor f = factor_of(B);
    const std::uint32_t chunks = static_cast<std::uint32_t>((std::uint64_t(depth) + 31) / 32);
    auto *const *out = reinterpret_cast<std::uint16_t *const *>(out_pos);
    auto *const *in = reinterpret_cast<const std::uint16_t *const *>(in_pos);
    for (std::size_t p = 0; p < 2; ++p)
        crouton_pair(out, in, chunks, (row_sel / 2) * kRowCodes + p * kPairCodes, f, depth);
}

HWY_INLINE void crouton_d4(void *out_block, const void *in_block, float B, std::uint32_t depth, std::uint32_t rows) {
    const DF df;
    const D16 d16;
    const Factor f = factor_of(B);
    auto *const o = static_cast<std::uint16_t *>(out_block);
    const auto *const in = static_cast<const std::uint16_t *>(in_block);
    const auto valid = hn::FirstN(df, 2 * std::size_t(depth));
    for (std::size_t r = 0; r < std::min<std::uint32_t>(rows, 8); ++r)
        for (std::size_t p = 0; p < 2; ++p) {
            const std::size_t base = r * kRowCodes + p * kPairCodes;
            const VF x = hn::IfThenElse(valid, widen(hn::Xor(hn::LoadU(d16, in + base), f.flip)), neg_inf());
            const VF m = pair_max(hn::Max(x, neg_inf()));
            const VF e = hn::IfThenElseZero(valid, exp2_lanes(hn::Mul(hn::Sub(x, m), f.k)));
            const VF y = pair_recip(pair_sum(e));
            const VF v = hn::IfThenElseZero(valid, hn::Mul(widen(narrow(e)), y));
            hn::StoreU(narrow(v), d16, o + base);
            for (std::size_t k = 1; k < 8; ++k)
                hn::StoreU(hn::Zero(d16), d16, o + base + N * k);
        }
}

} // namespace wide
#endif

inline void softmax_hf_row_body(std::uint16_t *out, const std::uint16_t *in, float beta, std::uint32_t depth) {
#ifdef KXN_F16SMAX_WIDE
    wide::softmax_row(out, in, beta, depth);
#else
    loops::softmax_hf_row(out, in, beta, depth);
#endif
}

inline void logsoftmax_hf_row_body(std::uint16_t *out, const std::uint16_t *in, float beta, std::uint32_t depth) {
#ifdef KXN_F16SMAX_WIDE
    wide::logsoftmax_row(out, in, beta, depth);
#else
    loops::logsoftmax_hf_row(out, in, beta, depth);
#endif
}

inline void softmax_hf_crouton_body(void *const *out_pos, void *const *in_pos, float beta_log2e, std::uint32_t depth,
                                    std::uint32_t row_sel) {
#ifdef KXN_F16SMAX_WIDE
    wide::crouton_row(out_pos, in_pos, beta_log2e, depth, row_sel);
#else
    loops::softmax_hf_crouton(out_pos, in_pos, beta_log2e, depth, row_sel);
#endif
}

inline void softmax_hf_crouton_d4_body(void *out_block, const void *in_block, float beta_log2e, std::uint32_t depth,
                                       std::uint32_t rows) {
#ifdef KXN_F16SMAX_WIDE
    wide::crouton_d4(out_block, in_block, beta_log2e, depth, rows);
#else
    loops::softmax_hf_crouton_d4(out_block, in_block, beta_log2e, depth, rows);
#endif
}

#undef KXN_F16SMAX_WIDE

} // namespace kxn::f16smax::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
