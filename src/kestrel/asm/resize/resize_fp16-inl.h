// Per-target bodies of the fp16 crouton bilinear kernels; included only by their kernel dispatch, once per
// target. Per output row the horizontal blends of its two input rows are formed for a chunk of output
// columns, 32 channels at a time, then blended vertically, every fp16 step the project's Float16 operation;
// the general row computes in float and converts once by the branch-free conversion.

#if defined(KXN_ASM_RESIZE_FP16_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_RESIZE_FP16_INL_H_
#undef KXN_ASM_RESIZE_FP16_INL_H_
#else
#define KXN_ASM_RESIZE_FP16_INL_H_
#endif

#include <bit>
#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "kxn/float16.h"
#include "resize/resize_fp16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::resize_fp16::HWY_NAMESPACE {

using u16 = std::uint16_t;
using u32 = std::uint32_t;

inline float ld(u16 h) {
    return std::bit_cast<float>(kxn::fp16::to_float_bits(h));
}
inline u16 st(float x) {
    return kxn::fp16::from_float_bits(std::bit_cast<u32>(x));
}
inline u32 last(std::int64_t i, u32 n) {
    return i < 0 ? 0u : i >= std::int64_t(n) ? n - 1 : u32(i);
}

inline u16 *px(const crouton_desc &d, u32 r, u32 c, u32 g) {
    auto *blk =
        static_cast<u16 *>(d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{c / 4} * d.depth_blocks + g]);
    return blk + 128 * (r % 8) + 64 * ((c / 2) % 2) + (c & 1);
}

void highprecision_row(void *const *out_row, const void *const *in_row0, const void *const *in_row1, u32 out_groups,
                       u32 in_groups, u32 count, u32 in_width, u32 row0, u32 row1, u32 fy_bits, std::int64_t x_start,
                       std::int64_t x_step, u32 out_row_index) {
    if (count == 0 || in_width == 0) return;
    float fy = std::bit_cast<float>(fy_bits) - 1.0f;
    fy = fy < 0.0f ? 0.0f : fy;
    const float gy = 1.0f - fy;
    for (u32 j = 0; j < count; ++j) {
        std::int64_t x = static_cast<std::int64_t>(static_cast<std::uint64_t>(x_start) +
                                                   std::uint64_t{j} * static_cast<std::uint64_t>(x_step));
        x = x < 0 ? 0 : x;
        const u32 c0 = last(x >> 32, in_width), c1 = last(std::int64_t{c0} + 1, in_width);
        float fx = std::bit_cast<float>(0x3F800000u | (static_cast<u32>(x) >> 9)) - 1.0f;
        fx = fx < 0.0f ? 0.0f : fx;
        auto at = [&](const void *const *row, u32 r, u32 c) {
            return static_cast<const u16 *>(row[std::size_t{c / 4} * in_groups]) + 128 * (r % 8) + 64 * ((c / 2) % 2) +
                   (c & 1);
        };
        const u16 *HWY_RESTRICT a = at(in_row0, row0, c0);
        const u16 *HWY_RESTRICT b = at(in_row0, row0, c1);
        const u16 *HWY_RESTRICT c = at(in_row1, row1, c0);
        const u16 *HWY_RESTRICT e = at(in_row1, row1, c1);
        u16 *HWY_RESTRICT o = static_cast<u16 *>(out_row[std::size_t{j / 4} * out_groups]) + 128 * (out_row_index % 8) +
                              64 * ((j / 2) % 2) + (j & 1);
        for (unsigned k = 0; k < 32; ++k) {
            const float va = ld(a[2 * k]), vb = ld(b[2 * k]), vc = ld(c[2 * k]), ve = ld(e[2 * k]);
            const float top = va + fx * (vb - va), bottom = vc + fx * (ve - vc);
            o[2 * k] = st(gy * top + fy * bottom);
        }
    }
}

// The horizontal and vertical rules of one kernel: hblend(v(c), v(c + 1) or the pair it names, o) and
// the vertical one over two rows' blends.
enum class Kind : std::uint8_t { x4, x2, hpc_x2, x8 };

// Input index pair of output o along an axis of n, and the phase the blend uses.
struct Pair {
    u32 i0, i1, phase;
};
inline Pair pair_of(Kind k, u32 base, u32 o, u32 n) {
    switch (k) {
    case Kind::x4:
        return {last(std::int64_t{base} + o / 4, n), last(std::int64_t{base} + o / 4 + 1, n), o % 4};
    case Kind::x2:
        return {last(std::int64_t{base} + o / 2, n), last(std::int64_t{base} + o / 2 + 1, n), o % 2};
    case Kind::x8:
        return {last(std::int64_t{base} + o / 8, n), last(std::int64_t{base} + o / 8 + 1, n), o % 8};
    case Kind::hpc_x2: {
        const std::int64_t m = std::int64_t{base} + o / 2;
        return o % 2 == 0 ? Pair{last(m - 1, n), last(m, n), 0} : Pair{last(m, n), last(m + 1, n), 1};
    }
    }
    return {0, 0, 0};
}
// fp16 steps on bit patterns, as the project's Float16 operations compute them.
inline u16 add(u16 a, u16 b) {
    return kxn::fp16::add(a, b);
}
inline u16 sub(u16 a, u16 b) {
    return kxn::fp16::add(a, static_cast<u16>(b ^ 0x8000u));
}
inline u16 mul(u16 w, u16 x) {
    return kxn::fp16::mul(w, x);
}
// The exact weights k / 8 (k = 1 .. 7) as fp16.
inline constexpr u16 kEighths[8] = {0, 0x3000, 0x3400, 0x3600, 0x3800, 0x3900, 0x3A00, 0x3B00};
inline constexpr u16 kQuarter = 0x3400, kHalf = 0x3800, kThreeQuarters = 0x3A00;

inline u16 hblend(Kind k, u16 a, u16 b, u32 phase) {
    switch (k) {
    case Kind::x4:
        return phase == 0 ? a : add(a, mul(kEighths[2 * phase], sub(b, a)));
    case Kind::x2:
        return phase == 0 ? a : add(a, mul(kHalf, sub(b, a)));
    case Kind::x8:
        return phase == 0 ? a : add(a, mul(kEighths[phase], sub(b, a)));
    case Kind::hpc_x2:
        return add(a, mul(phase == 0 ? kThreeQuarters : kQuarter, sub(b, a)));
    }
    return a;
}
inline u16 vblend(Kind k, u16 a, u16 b, u32 phase) {
    switch (k) {
    case Kind::x4:
        if (phase == 0) return a;
        if (phase == 2) return mul(kHalf, add(a, b));
        return phase == 1 ? add(mul(kThreeQuarters, a), mul(kQuarter, b))
                          : add(mul(kQuarter, a), mul(kThreeQuarters, b));
    case Kind::x2:
        return phase == 0 ? a : mul(kHalf, add(a, b));
    case Kind::hpc_x2:
        return phase == 0 ? add(mul(kQuarter, a), mul(kThreeQuarters, b))
                          : add(mul(kThreeQuarters, a), mul(kQuarter, b));
    case Kind::x8: {
        const u16 step = mul(kEighths[1], sub(b, a));
        u16 acc = a;
        for (u32 i = 0; i < phase; ++i)
            acc = add(acc, step);
        return acc;
    }
    }
    return a;
}

constexpr u32 kChunk = 32;

void fixed(const crouton_desc &out, const crouton_desc &in, Kind kind, u32 row_base, u32 col_base) {
    const u32 ho = out.height, wo = out.width, groups = (out.depth + 31) / 32;
    if (ho == 0 || wo == 0 || in.height == 0 || in.width == 0) return;
    alignas(64) u16 top[kChunk][32], bottom[kChunk][32];
    Pair cp[kChunk];
    for (u32 r = 0; r < ho; ++r) {
        const Pair rp = pair_of(kind, row_base, r, in.height);
        for (u32 j0 = 0; j0 < wo; j0 += kChunk) {
            const u32 nj = wo - j0 < kChunk ? wo - j0 : kChunk;
            for (u32 j = 0; j < nj; ++j)
                cp[j] = pair_of(kind, col_base, j0 + j, in.width);
            for (u32 g = 0; g < groups; ++g) {
                for (u32 j = 0; j < nj; ++j) {
                    const u16 *HWY_RESTRICT a = px(in, rp.i0, cp[j].i0, g),
                                            *HWY_RESTRICT b = px(in, rp.i0, cp[j].i1, g);
                    const u16 *HWY_RESTRICT c = px(in, rp.i1, cp[j].i0, g),
                                            *HWY_RESTRICT d = px(in, rp.i1, cp[j].i1, g);
                    for (unsigned k = 0; k < 32; ++k) {
                        top[j][k] = hblend(kind, a[2 * k], b[2 * k], cp[j].phase);
                        bottom[j][k] = hblend(kind, c[2 * k], d[2 * k], cp[j].phase);
                    }
                }
                for (u32 j = 0; j < nj; ++j) {
                    u16 *HWY_RESTRICT o = px(out, r, j0 + j, g);
                    for (unsigned k = 0; k < 32; ++k)
                        o[2 * k] = vblend(kind, top[j][k], bottom[j][k], rp.phase);
                }
            }
        }
    }
}

inline u32 hpc_base(u32 start) {
    return start == 0 ? 0 : start + 1;
}

void hf_x4(const crouton_desc *o, const crouton_desc *i, u32 start_row) {
    fixed(*o, *i, Kind::x4, start_row, 0);
}
void hf_x2(const crouton_desc *o, const crouton_desc *i, u32 start_row) {
    fixed(*o, *i, Kind::x2, start_row, 0);
}
void hf_hpc_x2(const crouton_desc *o, const crouton_desc *i, u32 start_row, u32 start_col) {
    fixed(*o, *i, Kind::hpc_x2, hpc_base(start_row), hpc_base(start_col));
}
void hf_x8(const crouton_desc *o, const crouton_desc *i, u32 start_row) {
    fixed(*o, *i, Kind::x8, start_row, 0);
}
void hf_xhalf(const crouton_desc *o, const crouton_desc *i, u32 start_row, u32 start_col) {
    const u32 ho = o->height, wo = o->width, groups = (o->depth + 31) / 32;
    if (i->height == 0 || i->width == 0) return;
    for (u32 r = 0; r < ho; ++r) {
        const u32 ir = last(std::int64_t{start_row} + 2 * std::int64_t{r}, i->height);
        for (u32 j = 0; j < wo; ++j) {
            const u32 ic = last(std::int64_t{start_col} + 2 * std::int64_t{j}, i->width);
            for (u32 g = 0; g < groups; ++g) {
                const u16 *HWY_RESTRICT s = px(*i, ir, ic, g);
                u16 *HWY_RESTRICT d = px(*o, r, j, g);
                for (unsigned k = 0; k < 32; ++k)
                    d[2 * k] = s[2 * k];
            }
        }
    }
}

} // namespace kxn::resize_fp16::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
