// Per-target bodies of the single-precision matrix products; included only by their kernel dispatch, once per
// target. The outputs are computed in register tiles of up to 6 rows by panels of 16 columns, each lane one
// output's chain of fused multiply-adds over the depth in order. The depth is taken in blocks: a block's
// chain continues from what the previous block stored, which is the same value (a stored float is exact),
// so the blocking leaves every result as the single chain writes it. B's panels hold, for each depth of the
// block, 16 consecutive columns: A times B reads them from B's rows in place, A times the transpose of B
// packs them first into a buffer on the stack (its columns are B's rows), and the product over panels packed
// once (a graph constant) reads them as they were made. Targets without a fused vector multiply-add take the
// scalar chain.
#if defined(KXN_ASM_MATMUL_F32_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_MATMUL_F32_INL_H_
#undef KXN_ASM_MATMUL_F32_INL_H_
#else
#define KXN_ASM_MATMUL_F32_INL_H_
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "hwy/highway.h"
#include "matmul/matmul.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::matmul_f32::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_NATIVE_FMA

constexpr std::size_t kPanel = 16;  // columns of a panel
constexpr std::size_t kDepth = 128; // depths of a block
constexpr std::size_t kGroup = 4;   // panels packed at once
constexpr std::size_t kRows = 6;    // rows of a full tile

// Panel p's element (depth i, column j) at b[p bp + i bk + j].
struct Panels {
    const float *b;
    std::size_t bk, bp;
};

// MR rows by NP panels: the sums start from cin (row stride ldc, 0 for one row for all), take kc depths of
// a (row stride lda) against the panels, and are stored at out (row stride ldo).
template <std::size_t MR, std::size_t NP>
HWY_INLINE void tile(float *out, std::size_t ldo, const float *cin, std::size_t ldc, const float *a, std::size_t lda,
                     const Panels &pn, std::size_t kc) {
    const hn::ScalableTag<float> d;
    constexpr std::size_t L = hn::MaxLanes(d), Q = NP * (kPanel / L);
    hn::Vec<decltype(d)> acc[MR][Q];
    for (std::size_t r = 0; r < MR; ++r)
        for (std::size_t q = 0; q < Q; ++q)
            acc[r][q] = hn::LoadU(d, cin + r * ldc + q * L);
    for (std::size_t i = 0; i < kc; ++i) {
        hn::Vec<decltype(d)> bv[Q];
        for (std::size_t q = 0; q < Q; ++q)
            bv[q] = hn::LoadU(d, pn.b + (q * L / kPanel) * pn.bp + i * pn.bk + q * L % kPanel);
        for (std::size_t r = 0; r < MR; ++r) {
            const auto av = hn::Set(d, a[r * lda + i]);
            for (std::size_t q = 0; q < Q; ++q)
                acc[r][q] = hn::MulAdd(av, bv[q], acc[r][q]);
        }
    }
    for (std::size_t r = 0; r < MR; ++r)
        for (std::size_t q = 0; q < Q; ++q)
            hn::StoreU(acc[r][q], d, out + r * ldo + q * L);
}

// MR rows over np whole panels, as many at once as the registers hold.
template <std::size_t MR, std::size_t MaxNP>
HWY_INLINE void row_strip(float *out, std::size_t ldo, const float *cin, std::size_t ldc, const float *a,
                          std::size_t lda, Panels pn, std::size_t np, std::size_t kc) {
    std::size_t p = 0;
    for (; p + MaxNP <= np; p += MaxNP)
        tile<MR, MaxNP>(out + p * kPanel, ldo, cin + p * kPanel, ldc, a, lda, {pn.b + p * pn.bp, pn.bk, pn.bp}, kc);
    if constexpr (MaxNP > 1) {
        for (; p < np; ++p)
            tile<MR, 1>(out + p * kPanel, ldo, cin + p * kPanel, ldc, a, lda, {pn.b + p * pn.bp, pn.bk, pn.bp}, kc);
    }
}

// rows (1 .. kRows) over np whole panels. With 16-lane vectors a panel is one register per row, so a tile
// takes more panels to keep enough independent chains in flight.
HWY_INLINE void strip(std::size_t rows, float *out, std::size_t ldo, const float *cin, std::size_t ldc, const float *a,
                      std::size_t lda, const Panels &pn, std::size_t np, std::size_t kc) {
    constexpr bool kWide = hn::MaxLanes(hn::ScalableTag<float>()) >= 16;
    switch (rows) {
    case 1:
        return row_strip<1, 4>(out, ldo, cin, ldc, a, lda, pn, np, kc);
    case 2:
        return row_strip < 2, kWide ? 4 : 3 > (out, ldo, cin, ldc, a, lda, pn, np, kc);
    case 3:
        return row_strip < 3, kWide ? 4 : 2 > (out, ldo, cin, ldc, a, lda, pn, np, kc);
    case 4:
        return row_strip < 4, kWide ? 4 : 1 > (out, ldo, cin, ldc, a, lda, pn, np, kc);
    case 5:
        return row_strip < 5, kWide ? 4 : 1 > (out, ldo, cin, ldc, a, lda, pn, np, kc);
    default:
        return row_strip < kRows, kWide ? 4 : 1 > (out, ldo, cin, ldc, a, lda, pn, np, kc);
    }
}

// One depth block of every row over the columns [0, nc) of one group: np whole panels from pn, then the
// last nc % kPanel columns from tail (a zero-padded panel), whose sums go through a staged tile so that
// nothing beyond nc is read from cin or written to out.
HWY_INLINE void group_rows(float *out, std::size_t ldo, const float *cin, std::size_t ldc, const float *a,
                           std::size_t lda, const Panels &pn, const Panels &tail, std::size_t rows, std::size_t nc,
                           std::size_t kc) {
    const std::size_t np = nc / kPanel, rest = nc % kPanel;
    for (std::size_t r = 0; r < rows; r += kRows) {
        const std::size_t mr = std::min(kRows, rows - r);
        const float *cr = cin + r * ldc;
        if (np > 0) strip(mr, out + r * ldo, ldo, cr, ldc, a + r * lda, lda, pn, np, kc);
        if (rest == 0) continue;
        alignas(64) float staged[kRows * kPanel] = {};
        for (std::size_t t = 0; t < mr; ++t)
            std::memcpy(staged + t * kPanel, cr + t * ldc + np * kPanel, rest * sizeof(float));
        strip(mr, staged, kPanel, staged, kPanel, a + r * lda, lda, tail, 1, kc);
        for (std::size_t t = 0; t < mr; ++t)
            std::memcpy(out + (r + t) * ldo + np * kPanel, staged + t * kPanel, rest * sizeof(float));
    }
}

// Where a depth block's sums start: from init (or zero) for the first block, from the output after it.
struct Start {
    const float *p;
    std::size_t ld;
};
HWY_INLINE Start start_of(bool first, const float *init, const float *out, std::size_t ldo, std::size_t c0) {
    alignas(64) static constexpr float kZeros[kGroup * kPanel] = {};
    if (!first) return {out + c0, ldo};
    return {init != nullptr ? init + c0 : kZeros, 0};
}

// k = 0: every output is its start.
HWY_INLINE void starts_only(float *out, std::size_t ldo, const float *init, std::size_t rows, std::size_t n) {
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < n; ++c)
            out[r * ldo + c] = init != nullptr ? init[c] : 0.0f;
}

// Four vectors of two rows each, v[j] = row j in the lower 128-bit half and row j + 4 in the upper (four floats
// each), are turned within the halves: v[i] = element i of rows 0 .. 3 below, of rows 4 .. 7 above. Pairs,
// then quads.
template <class D, class V> HWY_INLINE void turn_halves(D d, V *v) {
    const hn::Repartition<double, D> d64;
    const auto lo64 = [&](V x, V y) {
        return hn::BitCast(d, hn::InterleaveLower(d64, hn::BitCast(d64, x), hn::BitCast(d64, y)));
    };
    const auto hi64 = [&](V x, V y) {
        return hn::BitCast(d, hn::InterleaveUpper(d64, hn::BitCast(d64, x), hn::BitCast(d64, y)));
    };
    const V t0 = hn::InterleaveLower(d, v[0], v[1]), t1 = hn::InterleaveUpper(d, v[0], v[1]);
    const V t2 = hn::InterleaveLower(d, v[2], v[3]), t3 = hn::InterleaveUpper(d, v[2], v[3]);
    v[0] = lo64(t0, t2);
    v[1] = hi64(t0, t2);
    v[2] = lo64(t1, t3);
    v[3] = hi64(t1, t3);
}

// Eight rows of eight floats, v[j] = row j, become eight columns: v[i] = element i of every row. Each four rows
// are turned within the 128-bit halves, then the halves are exchanged. For vectors of eight lanes.
template <class D, class V> HWY_INLINE void transpose8(D d, V (&v)[8]) {
    turn_halves(d, v);
    turn_halves(d, v + 4);
    V u[8];
    std::copy(v, v + 8, u);
    for (std::size_t i = 0; i < 4; ++i) {
        v[i] = hn::ConcatLowerLower(d, u[i + 4], u[i]);
        v[i + 4] = hn::ConcatUpperUpper(d, u[i + 4], u[i]);
    }
}

// The panels of nc rows of B (row c at b + c ldb, kc depths each): row c goes down column c % kPanel of panel
// c / kPanel, the columns past nc of the last panel are zero. Whole squares of eight rows by eight depths are
// moved in registers where the target has vectors of eight lanes (on 16-lane targets, their lower halves).
HWY_INLINE void pack_rows(float *pack, const float *b, std::size_t ldb, std::size_t nc, std::size_t panels,
                          std::size_t kc) {
    // Eight-lane vectors also on wider targets: the squares are eight by eight.
    const hn::CappedTag<float, 8> d;
    std::size_t squares_rows = 0, squares_depth = 0;
    if constexpr (hn::MaxLanes(d) == 8) {
        squares_rows = nc / 8 * 8;
        squares_depth = kc / 8 * 8;
        for (std::size_t c = 0; c < squares_rows; c += 8) {
            float *dst = pack + (c / kPanel) * kc * kPanel + c % kPanel;
            for (std::size_t i = 0; i < squares_depth; i += 8) {
                hn::Vec<decltype(d)> v[8];
                for (std::size_t j = 0; j < 8; ++j)
                    v[j] = hn::LoadU(d, b + (c + j) * ldb + i);
                transpose8(d, v);
                for (std::size_t t = 0; t < 8; ++t)
                    hn::StoreU(v[t], d, dst + (i + t) * kPanel);
            }
        }
    }
    for (std::size_t c = 0; c < panels * kPanel; ++c) {
        float *dst = pack + (c / kPanel) * kc * kPanel + c % kPanel;
        const std::size_t from = c < squares_rows ? squares_depth : 0;
        if (c < nc) {
            const float *src = b + c * ldb;
            for (std::size_t i = from; i < kc; ++i)
                dst[i * kPanel] = src[i];
        } else {
            for (std::size_t i = 0; i < kc; ++i)
                dst[i * kPanel] = 0.0f;
        }
    }
}

// One row against the transpose of B, without packing: with one row there is nothing to share a packed panel
// with, and the pack's stores and reloads cost more than the product. Eight of B's rows make a strip, whose
// lane j keeps column j's chain in depth order. Four depths of a strip are four vectors, row j's four floats in
// the lower half and row j + 4's in the upper (a load into each half: the load ports take the exchange that
// would otherwise cost a lane-crossing shuffle), turned within the halves.
template <class D>
HWY_INLINE void four_depths(D d, hn::Vec<D> &acc, const float *a, const float *b, std::size_t ldb, std::size_t i) {
    const hn::Half<D> dh;
    hn::Vec<D> v[4];
    for (std::size_t j = 0; j < 4; ++j)
        v[j] = hn::Combine(d, hn::LoadU(dh, b + (j + 4) * ldb + i), hn::LoadU(dh, b + j * ldb + i));
    turn_halves(d, v);
    for (std::size_t t = 0; t < 4; ++t)
        acc = hn::MulAdd(hn::Set(d, a[i + t]), v[t], acc);
}

// Calls f(integral_constant<s>) for s = 0 .. NS - 1, so that the strips' sums are named by constants and stay
// in registers.
template <std::size_t NS, class F> HWY_INLINE void each_strip(const F &f) {
    [&]<std::size_t... S>(std::index_sequence<S...>) {
        (f(std::integral_constant<std::size_t, S>()), ...);
    }
    (std::make_index_sequence<NS>());
}

// Strips in flight. Each chain is serial, so kSlots strips go side by side, each in a register of its own, four
// depths of each in turn. Strip m starts a kSlots-th of its length after strip m - 1 and takes the slot of strip
// m - kSlots, which has just ended: from the first strip to the last every slot is busy, with no strip waiting for
// the others to end, and the slots' strips lie a kSlots-th of the depth apart. B's rows usually lie a power of two
// apart, so the eight lines a strip reads at one depth fill a cache set: strips at one depth would evict each
// other's lines.
constexpr std::size_t kSlots = 3;

// Steps u0 .. u1 - 1 of every slot for which active(slot) holds: slot q's step u takes the four depths from
// 4 u of its rows at bq[q] (a's depths at aq[q]).
template <class D, class Active>
HWY_INLINE void slot_steps(D d, hn::Vec<D> (&acc)[kSlots], const float *const (&bq)[kSlots],
                           const float *const (&aq)[kSlots], std::size_t ldb, std::size_t u0, std::size_t u1,
                           const Active &active) {
    for (std::size_t u = u0; u < u1; ++u)
        each_strip<kSlots>([&](auto q) {
            if (active(q)) four_depths(d, acc[q], aq[q], bq[q], ldb, 4 * u);
        });
}

// The last k % 4 depths continue the chains of strip m (columns 8 m ..), which are then stored.
template <class D>
HWY_INLINE void end_strip(D d, hn::Vec<D> &acc, float *out, const float *a, const float *b, std::size_t ldb,
                          std::size_t m, std::size_t from, std::size_t k) {
    for (std::size_t i = from; i < k; ++i) {
        alignas(32) float column[8];
        for (std::size_t j = 0; j < 8; ++j)
            column[j] = b[(8 * m + j) * ldb + i];
        acc = hn::MulAdd(hn::Set(d, a[i]), hn::Load(d, column), acc);
    }
    hn::StoreU(acc, d, out + 8 * m);
}

HWY_INLINE void one_row_nt(float *out, const float *a, const float *b, std::size_t ldb, const float *init,
                           std::size_t n, std::size_t k) {
    const hn::CappedTag<float, 8> d;
    const std::size_t strips = n / 8, groups = k / 4;
    const auto start = [&](std::size_t m) { return init != nullptr ? hn::LoadU(d, init + 8 * m) : hn::Zero(d); };
    // Strip m runs steps [m phase, m phase + groups); the oldest strip of epoch e (the steps from e phase) ends
    // `short_by` steps before the epoch does. A depth too short for the slots to overlap so takes the strips one
    // at a time.
    const std::size_t phase = (groups + kSlots - 1) / kSlots, short_by = kSlots * phase - groups;
    if (strips == 0 || (kSlots - 1) * phase > groups) {
        for (std::size_t m = 0; m < strips; ++m) {
            hn::Vec<decltype(d)> acc = start(m);
            for (std::size_t g = 0; g < groups; ++g)
                four_depths(d, acc, a, b + 8 * m * ldb, ldb, 4 * g);
            end_strip(d, acc, out, a, b, ldb, m, 4 * groups, k);
        }
    } else {
        constexpr std::size_t kIdle = ~std::size_t{0};
        hn::Vec<decltype(d)> acc[kSlots];
        std::size_t strip_of[kSlots];
        const float *bq[kSlots], *aq[kSlots];
        each_strip<kSlots>([&](auto q) {
            acc[q] = hn::Zero(d);
            strip_of[q] = kIdle;
            bq[q] = b;
            aq[q] = a;
        });
        const auto busy = [&](auto q) { return strip_of[q] != kIdle; };
        const std::size_t full = phase - short_by;
        for (std::size_t e = 0; e + 1 < strips + kSlots; ++e) {
            bool all = true;
            each_strip<kSlots>([&](auto q) {
                if (e < strips && q == e % kSlots) {
                    acc[q] = start(e);
                    strip_of[q] = e;
                }
                if (!busy(q)) {
                    all = false;
                    return;
                }
                const std::size_t at = 4 * (e - strip_of[q]) * phase;
                bq[q] = b + 8 * strip_of[q] * ldb + at;
                aq[q] = a + at;
            });
            if (all)
                slot_steps(d, acc, bq, aq, ldb, 0, full, [](auto) { return true; });
            else
                slot_steps(d, acc, bq, aq, ldb, 0, full, busy);
            if (e + 1 >= kSlots) {
                const std::size_t m = e + 1 - kSlots;
                each_strip<kSlots>([&](auto q) {
                    if (strip_of[q] != m) return;
                    end_strip(d, acc[q], out, a, b, ldb, m, 4 * groups, k);
                    strip_of[q] = kIdle;
                });
            }
            slot_steps(d, acc, bq, aq, ldb, full, phase, busy);
        }
    }
    // The last columns, fewer than a strip: each its own chain.
    for (std::size_t c = 8 * strips; c < n; ++c) {
        float s = init != nullptr ? init[c] : 0.0f;
        for (std::size_t i = 0; i < k; ++i)
            s = std::fma(a[i], b[c * ldb + i], s);
        out[c] = s;
    }
}

inline void f32_nt(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *b, std::size_t ldb,
                   const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    if (rows == 0 || n == 0) return;
    if (k == 0) return starts_only(out, ldo, init, rows, n);
    if constexpr (hn::MaxLanes(hn::CappedTag<float, 8>()) == 8) {
        if (rows == 1) return one_row_nt(out, a, b, ldb, init, n, k);
    }
    alignas(64) float pack[kGroup * kPanel * kDepth];
    // The depths k0 .. of the columns c0 ..: packed, then every row over them.
    const auto block = [&](std::size_t k0, std::size_t c0) {
        const std::size_t kc = std::min(kDepth, k - k0), nc = std::min(kGroup * kPanel, n - c0);
        pack_rows(pack, b + c0 * ldb + k0, ldb, nc, (nc + kPanel - 1) / kPanel, kc);
        const Start s = start_of(k0 == 0, init, out, ldo, c0);
        const Panels pn{pack, kPanel, kc * kPanel};
        const Panels tail{pack + (nc / kPanel) * kc * kPanel, kPanel, kc * kPanel};
        group_rows(out + c0, ldo, s.p, s.ld, a + k0, lda, pn, tail, rows, nc, kc);
    };
    // Within one tile of rows, B is the traffic: a group's rows of B are read to their ends before the
    // next group's. With more rows, a depth block of A serves every group before the next block.
    if (rows <= kRows) {
        for (std::size_t c0 = 0; c0 < n; c0 += kGroup * kPanel)
            for (std::size_t k0 = 0; k0 < k; k0 += kDepth)
                block(k0, c0);
    } else {
        for (std::size_t k0 = 0; k0 < k; k0 += kDepth)
            for (std::size_t c0 = 0; c0 < n; c0 += kGroup * kPanel)
                block(k0, c0);
    }
}

inline void f32_nn(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *b, std::size_t ldb,
                   const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    if (rows == 0 || n == 0) return;
    if (k == 0) return starts_only(out, ldo, init, rows, n);
    alignas(64) float tail_pack[kPanel * kDepth];
    for (std::size_t k0 = 0; k0 < k; k0 += kDepth) {
        const std::size_t kc = std::min(kDepth, k - k0);
        for (std::size_t c0 = 0; c0 < n; c0 += kGroup * kPanel) {
            const std::size_t nc = std::min(kGroup * kPanel, n - c0), whole = nc / kPanel * kPanel, rest = nc - whole;
            // The last columns of B, fewer than a panel: copied into a zero-padded one, so that no load
            // reaches past B's rows.
            if (rest != 0)
                for (std::size_t i = 0; i < kc; ++i) {
                    float *dst = tail_pack + i * kPanel;
                    std::memcpy(dst, b + (k0 + i) * ldb + c0 + whole, rest * sizeof(float));
                    std::fill(dst + rest, dst + kPanel, 0.0f);
                }
            const Start s = start_of(k0 == 0, init, out, ldo, c0);
            const Panels pn{b + k0 * ldb + c0, ldb, kPanel};
            const Panels tail{tail_pack, kPanel, kc * kPanel};
            group_rows(out + c0, ldo, s.p, s.ld, a + k0, lda, pn, tail, rows, nc, kc);
        }
    }
}

// A times B from B's panels (matmul.h): the tiles read them in place, with no pack or turn at the call. With
// one tile of rows a group of panels is taken to the end of the depth in one pass, its sums staying in the
// registers; with more rows a depth block of the group's panels serves every tile of rows before the next.
inline void f32_panels(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *panels,
                       const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    if (rows == 0 || n == 0) return;
    if (k == 0) return starts_only(out, ldo, init, rows, n);
    const std::size_t bp = k * kPanel;
    const auto block = [&](std::size_t k0, std::size_t kc, std::size_t c0) {
        const std::size_t nc = std::min(kGroup * kPanel, n - c0);
        const Start s = start_of(k0 == 0, init, out, ldo, c0);
        const float *first = panels + (c0 / kPanel) * bp + k0 * kPanel;
        const Panels pn{first, kPanel, bp};
        const Panels tail{first + (nc / kPanel) * bp, kPanel, bp};
        group_rows(out + c0, ldo, s.p, s.ld, a + k0, lda, pn, tail, rows, nc, kc);
    };
    if (rows <= kRows) {
        for (std::size_t c0 = 0; c0 < n; c0 += kGroup * kPanel)
            block(0, k, c0);
        return;
    }
    for (std::size_t k0 = 0; k0 < k; k0 += kDepth)
        for (std::size_t c0 = 0; c0 < n; c0 += kGroup * kPanel)
            block(k0, std::min(kDepth, k - k0), c0);
}

#else

inline void f32_panels(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *panels,
                       const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    kxn::ref::matmul_f32_panels(out, ldo, a, lda, panels, init, rows, n, k);
}

inline void f32_nt(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *b, std::size_t ldb,
                   const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    kxn::ref::matmul_f32_nt(out, ldo, a, lda, b, ldb, init, rows, n, k);
}

inline void f32_nn(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *b, std::size_t ldb,
                   const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    kxn::ref::matmul_f32_nn(out, ldo, a, lda, b, ldb, init, rows, n, k);
}

#endif

} // namespace kxn::matmul_f32::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
