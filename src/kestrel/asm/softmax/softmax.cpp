// The softmax kernels as plain loops the compiler vectorises: exponentials of a whole row or block row
// in 32-bit lanes with the per-position maxima broadcast, sums in lane arrays, one reciprocal per row or
// position, then a scaling pass. Built once per dispatch target.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/crouton_desc.h"
#include "common/lut_order.h"
#include "common/vstore.h"
#include "dispatch/dispatch.h"
#include "softmax/softmax.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "softmax/softmax.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::softmax::HWY_NAMESPACE {

namespace {

constexpr int kLanes = 32;

// ---- flat float forms ----

inline std::int32_t sat16(std::int32_t v) {
    return std::clamp(v, -32768, 32767);
}
inline std::int32_t r15(std::int32_t a, std::int32_t b) {
    return sat16((2 * a * b + 32768) >> 16);
}

// The 8-bit exponent terms of K.
struct Exp8 {
    std::int32_t S;
    int s;
};
inline Exp8 exp8_terms(float k) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(k);
    const int e = static_cast<int>((bits >> 23) & 0xFFu);
    const auto S = static_cast<std::int32_t>(((bits & 0x7FFFFFu) + (1u << 23) + 1u) >> 1);
    return {S, std::clamp(e - 134, -17, 31)};
}
// exp(-|K| d) for a code difference d (0..255).
inline float exp8(std::int32_t d, Exp8 t) {
    const std::int32_t P = -t.S * d;
    const std::uint32_t V = t.s >= 0 ? static_cast<std::uint32_t>(P) << t.s : static_cast<std::uint32_t>(P >> -t.s);
    const int ns = t.s - 15;
    const std::int64_t n64 = ns >= 0 ? std::int64_t(P) << ns : std::int64_t(P) >> -ns;
    const std::int32_t n = static_cast<std::int32_t>(std::clamp<std::int64_t>(n64, -32768, 32767));
    const auto f = static_cast<std::int32_t>(V & 0x7FFEu);
    const std::int32_t p3 = r15(f, r15(f, r15(f, 2344) + 7797) + 22627);
    const auto field = static_cast<std::uint32_t>(std::clamp(n + 127, 0, 255));
    return std::bit_cast<float>(field << 23 | static_cast<std::uint32_t>(2 * p3) << 7);
}

// exp8 over a row with the shifts of the usual factors (s <= 15) uniform, in 32-bit lanes: V = P >> -s or
// P << s, and n = P >> (15 - s) (a shift of 32 or more gives the same floor as 31 for |P| < 2^31).
template <bool Left>
void exp8_lanes(float *__restrict out, const std::uint8_t *__restrict in, std::int32_t m, std::int32_t depth, Exp8 t) {
    const int vs = Left ? t.s : -t.s, ns = std::min(15 - t.s, 31);
    for (std::int32_t c = 0; c < depth; ++c) {
        const std::int32_t P = -t.S * (m - in[c]);
        const std::uint32_t V = Left ? static_cast<std::uint32_t>(P) << vs : static_cast<std::uint32_t>(P >> vs);
        const std::int32_t n = sat16(P >> ns);
        const auto f = static_cast<std::int32_t>(V & 0x7FFEu);
        const std::int32_t p3 = r15(f, r15(f, r15(f, 2344) + 7797) + 22627);
        const auto field = static_cast<std::uint32_t>(std::clamp(n + 127, 0, 255));
        out[c] = std::bit_cast<float>(field << 23 | static_cast<std::uint32_t>(2 * p3) << 7);
    }
}
void exp8_row(float *out, const std::uint8_t *in, std::int32_t m, std::int32_t depth, Exp8 t) {
    if (t.s < 0)
        exp8_lanes<false>(out, in, m, depth, t);
    else if (t.s <= 15)
        exp8_lanes<true>(out, in, m, depth, t);
    else
        for (std::int32_t c = 0; c < depth; ++c)
            out[c] = exp8(m - in[c], t);
}

inline std::int64_t sat32(std::int64_t v) {
    return std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX);
}
inline std::int64_t q31(std::int64_t a, std::int64_t b) {
    return sat32((a * b + (std::int64_t(1) << 30)) >> 31);
}
inline std::int64_t shift_by(std::int64_t v, int sh) {
    return sh >= 0 ? v * (std::int64_t(1) << std::min(sh, 31)) : v >> std::min(-sh, 63);
}

struct Exp16 {
    std::int64_t sig; // 2^30 + F 2^7
    int e;
    std::int64_t T; // the zero threshold (meaningful when e > 116)
};
inline Exp16 exp16_terms(float k) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(k);
    const int e = static_cast<int>((bits >> 23) & 0xFFu);
    const std::int64_t sig = (std::int64_t(1) << 30) + std::int64_t(bits & 0x7FFFFFu) * 128;
    std::int64_t T = -1;
    if (e - 117 <= 31) T = std::int64_t(std::int32_t(-2130706433)) >> std::max(e - 117, 0);
    return {sig, e, T};
}
inline float exp16(std::int64_t d, const Exp16 &t) {
    const std::int64_t P = (-t.sig * d) >> 16;
    if (t.e > 116 && P <= t.T) return 0.0f;
    const std::int64_t n = shift_by(P, t.e - 141);
    const std::int64_t f = shift_by(P, t.e - 110) & 0x7FFFFFFF;
    const std::int64_t p = q31(f, sat32(q31(f, sat32(q31(f, 0x0928786F) + 0x1E74B4C8)) + 0x5862D2C9));
    const auto bits = static_cast<std::uint32_t>(((n + 127) << 23) + (p >> 8));
    return std::bit_cast<float>(bits);
}

// Sum of a row of floats in 32 lanes (lane c mod 32, in channel order), then the lane tree.
float lane_sum(const float *e, std::int32_t n) {
    float acc[kLanes] = {};
    std::int32_t c = 0;
    for (; c + kLanes <= n; c += kLanes)
        for (int j = 0; j < kLanes; ++j)
            acc[j] += e[c + j];
    for (int j = 0; c + j < n; ++j)
        acc[j] += e[c + j];
    for (int w = kLanes / 2; w >= 1; w /= 2)
        for (int j = 0; j < w; ++j)
            acc[j] += acc[j + w];
    return acc[0];
}

template <typename E> E row_max(const E *in, std::int32_t n) {
    E m = 0;
    for (std::int32_t c = 0; c < n; ++c)
        m = std::max(m, in[c]);
    return m;
}

void scale_row(float *out, std::int32_t n, float recip) {
    for (std::int32_t c = 0; c < n; ++c)
        out[c] *= recip;
}

float short_k(float scale_beta) {
    return static_cast<float>(static_cast<double>(scale_beta) / 0.6931471805599453);
}

// Consecutive short rows: the maxima of a stretch of rows, the exponentials of the stretch as one run of
// elements, then each row's sum and scaling.
template <typename E, typename Terms, typename ExpFn>
void short_rows(float *out, const E *in, std::int32_t depth, std::int32_t rows, const Terms &t, ExpFn exp_of) {
    constexpr std::int32_t kRows = 64;
    E mx[kRows * 32];
    for (std::int32_t r0 = 0; r0 < rows; r0 += kRows) {
        const std::int32_t nr = std::min(kRows, rows - r0);
        const E *src = in + std::ptrdiff_t(r0) * depth;
        float *dst = out + std::ptrdiff_t(r0) * depth;
        const std::int32_t n = nr * depth;
        for (std::int32_t r = 0; r < nr; ++r) {
            const E m = row_max(src + r * depth, depth);
            for (std::int32_t c = 0; c < depth; ++c)
                mx[r * depth + c] = m;
        }
        for (std::int32_t i = 0; i < n; ++i)
            dst[i] = exp_of(static_cast<std::int32_t>(mx[i]) - static_cast<std::int32_t>(src[i]), t);
        for (std::int32_t r = 0; r < nr; ++r) {
            float sum = 0.0f;
            for (std::int32_t c = 0; c < depth; ++c)
                sum += dst[r * depth + c];
            scale_row(dst + r * depth, depth, 1.0f / sum);
        }
    }
}

float exp8_of(std::int32_t d, const Exp8 &t) {
    return exp8(d, t);
}
float exp16_of(std::int32_t d, const Exp16 &t) {
    return exp16(d, t);
}

// ---- crouton forms ----

// 2^(14 + a / 65536) by the four-segment quadratic, a in 0..65535. The segment's coefficients are picked by
// masks (the sums of the differences up to the segment), so that the loops stay branch-free.
inline std::uint32_t pow2q(std::uint32_t a) {
    const std::uint32_t g = a >> 14;
    const std::uint32_t m1 = 0u - std::uint32_t(g >= 1), m2 = 0u - std::uint32_t(g >= 2),
                        m3 = 0u - std::uint32_t(g >= 3);
    const auto pick = [&](std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3) {
        return c0 + ((c1 - c0) & m1) + ((c2 - c1) & m2) + ((c3 - c2) & m3);
    };
    const std::uint32_t k2 = pick(0x10CCu, 0x13FFu, 0x17C7u, 0x1C3Eu);
    const std::uint32_t k1 = pick(0x587Cu, 0x5538u, 0x4D91u, 0x4014u);
    const std::uint32_t k0 = pick(0x8001u, 0x806Cu, 0x825Bu, 0x8773u);
    std::uint32_t y = std::min((k2 * a + (k1 << 15)) >> 16, 32767u);
    y = std::min((y * a + (k0 << 15)) >> 16, 32767u);
    return y;
}

// The same in 16-bit lanes, twice as many per vector: floor((k a + c 2^15) / 2^16) is the high half of k a,
// plus c >> 1, plus one when c is odd and the low half of k a reaches 2^15.
inline std::uint16_t mulhi16(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>((std::uint32_t(a) * b) >> 16);
}
inline std::uint16_t mullo16(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(std::uint32_t(a) * b);
}
inline std::uint16_t quad_step16(std::uint16_t k, std::uint16_t a, std::uint16_t c) {
    const auto carry = static_cast<std::uint16_t>((c & 1u) & (std::uint32_t(mullo16(k, a)) >> 15));
    const auto y =
        static_cast<std::uint16_t>(mulhi16(k, a) + static_cast<std::uint16_t>(std::uint32_t(c) >> 1) + carry);
    return std::min<std::uint16_t>(y, 32767);
}
inline std::uint16_t pow2q16(std::uint16_t a) {
    const auto g = static_cast<std::uint16_t>(std::uint32_t(a) >> 14);
    const std::uint16_t m1 = static_cast<std::uint16_t>(0u - std::uint16_t(g >= 1)),
                        m2 = static_cast<std::uint16_t>(0u - std::uint16_t(g >= 2)),
                        m3 = static_cast<std::uint16_t>(0u - std::uint16_t(g >= 3));
    const auto pick = [&](std::uint16_t c0, std::uint16_t c1, std::uint16_t c2, std::uint16_t c3) {
        return static_cast<std::uint16_t>(c0 + ((c1 - c0) & m1) + ((c2 - c1) & m2) + ((c3 - c2) & m3));
    };
    const std::uint16_t k2 = pick(0x10CCu, 0x13FFu, 0x17C7u, 0x1C3Eu);
    const std::uint16_t k1 = pick(0x587Cu, 0x5538u, 0x4D91u, 0x4014u);
    const std::uint16_t k0 = pick(0x8001u, 0x806Cu, 0x825Bu, 0x8773u);
    return quad_step16(quad_step16(k2, a, k1), a, k0);
}

// Lane masks of a chunk whose first lim channels (of 32) are valid, for lanes of `per` bytes per channel
// interleaved `ways` ways (8-bit rows: 8 columns of 32 channels; 16-bit rows: pairs of columns per channel).
template <typename E, unsigned N> void chunk_mask(E (&mask)[N], std::uint32_t lim, bool wide) {
    for (unsigned i = 0; i < N; ++i) {
        const unsigned ch = wide ? (i % 64) / 2 : i % 32;
        mask[i] = ch < lim ? static_cast<E>(~E(0)) : E(0);
    }
}

// acc = max(acc, p & mask) over the 256 lanes of a block row (no mask: all of p).
inline void max_into(std::uint8_t *__restrict acc, const std::uint8_t *src, const std::uint8_t *__restrict mask) {
    // A local copy keeps the loop's addresses affine wherever it is inlined.
    alignas(32) std::uint8_t p[256];
    std::memcpy(p, src, sizeof p);
    if (mask == nullptr) {
        for (unsigned i = 0; i < 256; ++i)
            acc[i] = acc[i] < p[i] ? p[i] : acc[i];
    } else {
        for (unsigned i = 0; i < 256; ++i) {
            const auto x = static_cast<std::uint8_t>(p[i] & mask[i]);
            acc[i] = acc[i] < x ? x : acc[i];
        }
    }
}
// The maximum of each 32-lane column of a block row, by halving.
inline void column_max8(const std::uint8_t *__restrict lanes, std::uint16_t *__restrict M) {
    std::uint8_t h[128], q[64], e[32], t[16];
    for (unsigned c = 0; c < 8; ++c)
        for (unsigned j = 0; j < 16; ++j)
            h[c * 16 + j] = std::max(lanes[c * 32 + j], lanes[c * 32 + 16 + j]);
    for (unsigned c = 0; c < 8; ++c)
        for (unsigned j = 0; j < 8; ++j)
            q[c * 8 + j] = std::max(h[c * 16 + j], h[c * 16 + 8 + j]);
    for (unsigned c = 0; c < 8; ++c)
        for (unsigned j = 0; j < 4; ++j)
            e[c * 4 + j] = std::max(q[c * 8 + j], q[c * 8 + 4 + j]);
    for (unsigned c = 0; c < 8; ++c)
        for (unsigned j = 0; j < 2; ++j)
            t[c * 2 + j] = std::max(e[c * 4 + j], e[c * 4 + 2 + j]);
    for (unsigned c = 0; c < 8; ++c)
        M[c] = std::max(t[2 * c], t[2 * c + 1]);
}

// The exponentials of one chunk of a block row into sc, added to sums; lanes where mask is 0 give 0.
inline void exp_lanes8(const std::uint8_t *src, std::uint16_t *__restrict sc, std::uint32_t *__restrict sums,
                       const std::uint16_t *__restrict M, std::uint16_t m16, std::uint32_t s, std::uint16_t lsm,
                       const std::uint16_t *__restrict mask) {
    alignas(32) std::uint8_t p[256];
    std::memcpy(p, src, sizeof p);
    for (unsigned col = 0; col < 8; ++col) {
        const std::uint16_t Mc = M[col];
        for (unsigned ch = 0; ch < 32; ++ch) {
            const unsigned i = col * 32 + ch;
            const std::uint16_t t = mullo16(static_cast<std::uint16_t>(Mc - p[i]), m16);
            const std::uint16_t n = std::min<std::uint16_t>(static_cast<std::uint16_t>(std::uint32_t(t) >> s), 15);
            const auto a = static_cast<std::uint16_t>(65535u - mullo16(t, lsm));
            sc[i] = static_cast<std::uint16_t>(std::uint32_t(pow2q16(a)) >> n);
        }
    }
    if (mask != nullptr)
        for (unsigned i = 0; i < 256; ++i)
            sc[i] = static_cast<std::uint16_t>(sc[i] & mask[i]);
    for (unsigned i = 0; i < 256; ++i)
        sums[i] += sc[i];
}

// The chunks of one row's two lists that lie below `chunks`, flagged in visit[0 .. chunks) (0 or 1).
void visited_chunks(const void *const *list_pos, std::uint32_t list_chunks, std::uint32_t row, std::uint32_t chunks,
                    std::uint8_t *visit) {
    std::memset(visit, 0, chunks);
    for (unsigned v = 0; v < 2; ++v)
        for (std::uint32_t k = 0; k < list_chunks; ++k) {
            const auto *p = static_cast<const std::uint16_t *>(list_pos[k]) + kxn::crouton_run_offset(2, row, 2 * v);
            unsigned i = 0;
            for (; i < 32 && p[2 * i] <= p[2 * i + 1]; ++i) {
                const std::uint32_t last = std::min<std::uint32_t>(p[2 * i + 1], chunks - 1);
                for (std::uint32_t c = p[2 * i]; c <= last; ++c)
                    visit[c] = 1;
            }
            if (i < 32) break;
        }
}

// One row (0..7) of an 8-bit column group of `chunks` blocks: the 256 bytes of a block row are 8 columns of
// 32 channels, taken as one run of lanes with each column's maximum and scale spread over its 32 lanes.
// Masked: only the chunks flagged in visit, each lane also limited by its validity byte. (The unmasked kernels'
// rows have a Highway body of their own, softmax_b-inl.h; this loop still gives the masked rows.)
template <bool Masked>
void b_row(std::uint8_t *const *out, const std::uint8_t *const *in, const std::uint8_t *const *vm,
           const std::uint8_t *visit, std::uint32_t chunks, std::uint32_t row, std::uint32_t m, std::uint32_t s,
           std::uint32_t om, std::uint32_t os, std::uint32_t depth, std::uint16_t *scratch) {
    const std::size_t r0 = kxn::crouton_offset(1, row, 0, 0);
    m &= 0xFFu;
    s = std::min(s, 16u);
    const std::uint32_t sl = 16 - s;
    const std::uint32_t last_lim = depth - 32 * (chunks - 1);
    std::uint8_t bmask[256];
    chunk_mask(bmask, last_lim, false);
    // The lanes of chunk c that count: the depth limit in the last chunk and, masked, the validity bytes.
    alignas(32) std::uint8_t lane8[256];
    alignas(32) std::uint16_t lane16[256];
    const auto lanes_of = [&](std::uint32_t c) {
        const bool last = c + 1 == chunks;
        const std::uint8_t *v = vm[c] + r0;
        for (unsigned i = 0; i < 256; ++i)
            lane8[i] = static_cast<std::uint8_t>((0u - std::uint8_t(v[i] != 0)) & (last ? bmask[i] : 0xFFu));
        for (unsigned i = 0; i < 256; ++i)
            lane16[i] = static_cast<std::uint16_t>(0u - std::uint16_t(lane8[i] != 0));
    };
    alignas(32) std::uint8_t lanes_max[256] = {};
    if constexpr (Masked) {
        for (std::uint32_t c = 0; c < chunks; ++c)
            if (visit[c] != 0) {
                lanes_of(c);
                max_into(lanes_max, in[c] + r0, lane8);
            }
    } else {
        for (std::uint32_t c = 0; c + 1 < chunks; ++c)
            max_into(lanes_max, in[c] + r0, nullptr);
        max_into(lanes_max, in[chunks - 1] + r0, bmask);
    }
    std::uint16_t M[8];
    column_max8(lanes_max, M);
    std::uint16_t emask[256];
    for (unsigned i = 0; i < 256; ++i)
        emask[i] = static_cast<std::uint16_t>(0u - std::uint16_t(bmask[i] != 0));
    std::uint32_t sums[256] = {};
    const auto m16 = static_cast<std::uint16_t>(m);
    // t << sl as a 16-bit product: 2^16 counts as 0, as the shift out of 16 bits gives.
    const auto lsm = static_cast<std::uint16_t>(1u << sl);
    for (std::uint32_t c = 0; c < chunks; ++c) {
        if constexpr (Masked) {
            if (visit[c] == 0) continue;
            lanes_of(c);
            exp_lanes8(in[c] + r0, scratch + std::size_t(c) * 256, sums, M, m16, s, lsm, lane16);
        } else {
            exp_lanes8(in[c] + r0, scratch + std::size_t(c) * 256, sums, M, m16, s, lsm,
                       c + 1 < chunks ? nullptr : emask);
        }
    }
    kxn::Scale8 sp[8];
    bool plain = true;
    for (unsigned col = 0; col < 8; ++col) {
        std::uint32_t S = 0;
        for (unsigned ch = 0; ch < 32; ++ch)
            S += sums[col * 32 + ch];
        sp[col] = kxn::scale8(S, om, os, depth);
        plain = plain && sp[col].sh >= 0;
    }
    for (std::uint32_t c = 0; c < chunks; ++c) {
        std::uint8_t *o = out[c] + r0;
        if constexpr (Masked) {
            if (visit[c] == 0) {
                std::memset(o, 0, 256);
                continue;
            }
        }
        const std::uint16_t *sc = scratch + std::size_t(c) * 256;
        if (!plain) {
            for (unsigned i = 0; i < 256; ++i)
                o[i] = kxn::code8(sc[i], sp[i / 32]);
            continue;
        }
        for (unsigned col = 0; col < 8; ++col) {
            const auto R = static_cast<std::uint16_t>(sp[col].R);
            const int sh = sp[col].sh;
            for (unsigned ch = 0; ch < 32; ++ch) {
                const auto v = static_cast<std::uint16_t>(std::uint32_t(mulhi16(sc[col * 32 + ch], R)) >> sh);
                o[col * 32 + ch] = static_cast<std::uint8_t>(std::min<std::uint16_t>((v + 1) >> 1, 255));
            }
        }
    }
}

// The 16-bit code of e: min((e R) >> sh, 65535), a left shift when sh < 0.
inline std::uint16_t code16(std::uint32_t e, std::uint32_t R, int sh) {
    const std::uint64_t p = std::uint64_t(e) * R;
    const std::uint64_t v = sh >= 0 ? (sh >= 64 ? 0 : p >> sh) : p << std::min(-sh, 40);
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535));
}

// Halfword of (row, column, channel) in a 16-bit block.
constexpr unsigned h_index(unsigned row, unsigned col, unsigned ch) {
    return kxn::crouton_offset(2, row, col, ch);
}

// The 16-bit twin of max_into over the 128 lanes of a block row.
inline void max_into16(std::uint16_t *__restrict acc, const std::uint16_t *src, const std::uint16_t *__restrict mask) {
    // A local copy keeps the loop's addresses affine wherever it is inlined.
    alignas(32) std::uint16_t p[128];
    std::memcpy(p, src, sizeof p);
    if (mask == nullptr) {
        for (unsigned i = 0; i < 128; ++i)
            acc[i] = acc[i] < p[i] ? p[i] : acc[i];
    } else {
        for (unsigned i = 0; i < 128; ++i) {
            const auto x = static_cast<std::uint16_t>(p[i] & mask[i]);
            acc[i] = acc[i] < x ? x : acc[i];
        }
    }
}

// One row of a 16-bit column group: exponentials into the output block, then codes over them. The 128
// halfwords of a block row are two column pairs, channel ch of column col at lane (col / 2) 64 + 2 ch + col % 2.
// The exponentials run in 16-bit lanes from the two halves of d m; the codes as the high half of e R when
// their shift is 16 to 31 (the usual output scales), in 64 bits otherwise.
// Masked: only the chunks flagged in visit, each lane also limited by its validity halfword.
template <bool Masked>
void h_row(std::uint16_t *const *out, const std::uint16_t *const *in, const std::uint16_t *const *vm,
           const std::uint8_t *visit, std::uint32_t chunks, std::uint32_t row, std::uint32_t m, std::uint32_t s,
           std::uint32_t om, std::uint32_t os, std::uint32_t depth) {
    const std::size_t r0 = kxn::crouton_offset(2, row, 0, 0);
    m &= 0xFFFFu;
    const std::uint32_t last_lim = depth - 32 * (chunks - 1);
    std::uint16_t hmask[128];
    chunk_mask(hmask, last_lim, true);
    // The lanes of chunk c that count, masked: the validity halfwords, limited by depth in the last chunk.
    alignas(32) std::uint16_t lane[128];
    const auto lanes_of = [&](std::uint32_t c) {
        const bool last = c + 1 == chunks;
        const std::uint16_t *v = vm[c] + r0;
        for (unsigned i = 0; i < 128; ++i)
            lane[i] = static_cast<std::uint16_t>((0u - std::uint16_t(v[i] != 0)) & (last ? hmask[i] : 0xFFFFu));
    };
    alignas(32) std::uint16_t lanes_max[128] = {};
    if constexpr (Masked) {
        for (std::uint32_t c = 0; c < chunks; ++c)
            if (visit[c] != 0) {
                lanes_of(c);
                max_into16(lanes_max, in[c] + r0, lane);
            }
    } else {
        for (std::uint32_t c = 0; c + 1 < chunks; ++c)
            max_into16(lanes_max, in[c] + r0, nullptr);
        max_into16(lanes_max, in[chunks - 1] + r0, hmask);
    }
    std::uint16_t M[4] = {0, 0, 0, 0};
    for (unsigned ch = 0; ch < 32; ++ch)
        for (unsigned col = 0; col < 4; ++col)
            M[col] = std::max(M[col], lanes_max[h_index(0, col, ch)]);
    alignas(32) std::uint16_t Mi[128];
    for (unsigned i = 0; i < 128; ++i)
        Mi[i] = M[(i / 64) * 2 + i % 2];
    std::uint32_t sums[128] = {};
    const bool narrow = s >= 16 && s - 16 <= 15;
    const std::uint32_t rs = narrow ? s - 16 : 0u;
    const auto up = static_cast<std::uint16_t>(1u << (16 - rs)); // hi << (16 - rs) as a 16-bit product
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint16_t *__restrict p = in[c] + r0;
        std::uint16_t *__restrict o = out[c] + r0;
        const std::uint16_t keep = c + 1 < chunks ? 0xFFFFu : 0u;
        if constexpr (Masked) {
            if (visit[c] == 0) {
                std::memset(o, 0, 256);
                continue;
            }
            lanes_of(c);
        } else {
            for (unsigned i = 0; i < 128; ++i)
                lane[i] = static_cast<std::uint16_t>(hmask[i] | keep);
        }
        if (narrow) {
            const auto m16 = static_cast<std::uint16_t>(m);
            for (unsigned i = 0; i < 128; ++i) {
                const auto d = static_cast<std::uint16_t>(Mi[i] - p[i]);
                const std::uint16_t hi = mulhi16(d, m16), lo = mullo16(d, m16);
                const std::uint16_t n =
                    std::min<std::uint16_t>(static_cast<std::uint16_t>(std::uint32_t(hi) >> rs), 15);
                const auto f =
                    static_cast<std::uint16_t>(static_cast<std::uint16_t>(std::uint32_t(lo) >> rs) | mullo16(hi, up));
                const auto e = static_cast<std::uint16_t>(
                    (std::uint32_t(pow2q16(static_cast<std::uint16_t>(65535u - f))) >> n) & lane[i]);
                o[i] = e;
                sums[i] += e;
            }
        } else {
            const std::uint32_t wrs = s >= 16 ? std::min(s - 16, 31u) : 0u, ls = s >= 16 ? 0u : 16 - s;
            for (unsigned i = 0; i < 128; ++i) {
                const std::uint64_t t64 = (std::uint64_t(std::uint32_t(Mi[i] - p[i]) * m) >> wrs) << ls;
                const auto t = static_cast<std::uint32_t>(std::min<std::uint64_t>(t64, 0xFFFFFFFFu));
                const std::uint32_t n = std::min(t >> 16, 15u);
                const std::uint32_t e = (pow2q(65535u - (t & 0xFFFFu)) >> n) & lane[i];
                o[i] = static_cast<std::uint16_t>(e);
                sums[i] += e;
            }
        }
    }
    std::uint32_t R[4];
    int sh[4];
    for (unsigned col = 0; col < 4; ++col) {
        std::uint32_t S = 0;
        for (unsigned ch = 0; ch < 32; ++ch)
            S += sums[h_index(0, col, ch)];
        const auto D = static_cast<std::uint32_t>((std::uint64_t(S) * (om & 0xFFFFu)) >> 16);
        int k = 0;
        R[col] = kxn::crouton_recip(D, k);
        sh[col] = k + 48 - static_cast<int>(std::min(os, 255u));
    }
    const bool high_half = std::all_of(sh, sh + 4, [](int v) { return v >= 16 && v < 32; });
    if (!high_half) {
        for (std::uint32_t c = 0; c < chunks; ++c)
            for (unsigned i = 0; i < 128; ++i) {
                const unsigned col = (i / 64) * 2 + i % 2;
                out[c][r0 + i] = code16(out[c][r0 + i], R[col], sh[col]);
            }
        return;
    }
    alignas(32) std::uint16_t Ri[128], shi[128];
    for (unsigned i = 0; i < 128; ++i) {
        const unsigned col = (i / 64) * 2 + i % 2;
        Ri[i] = static_cast<std::uint16_t>(R[col]);
        shi[i] = static_cast<std::uint16_t>(sh[col] - 16);
    }
    for (std::uint32_t c = 0; c < chunks; ++c) {
        std::uint16_t *__restrict o = out[c] + r0;
        for (unsigned i = 0; i < 128; ++i)
            o[i] = static_cast<std::uint16_t>(std::uint32_t(mulhi16(o[i], Ri[i])) >> shi[i]);
    }
}

} // namespace

void softmax_approx(float *out, const std::uint8_t *in, float scale_beta, std::int32_t depth) {
    if (depth <= 0) return;
    const Exp8 t = exp8_terms(scale_beta / std::bit_cast<float>(0xBF317218u));
    const std::int32_t m = row_max(in, depth);
    exp8_row(out, in, m, depth, t);
    scale_row(out, depth, 1.0f / lane_sum(out, depth));
}

void softmax_h_approx(float *out, const std::uint16_t *in, float scale_beta, std::int32_t depth) {
    if (depth <= 0) return;
    const Exp16 t = exp16_terms(scale_beta / std::bit_cast<float>(0xBF317218u));
    const std::int32_t m = row_max(in, depth);
    for (std::int32_t c = 0; c < depth; ++c)
        out[c] = exp16(m - in[c], t);
    scale_row(out, depth, 1.0f / lane_sum(out, depth));
}

void softmax_approx_shortd(float *out, const std::uint8_t *in, float scale_beta, std::int32_t depth,
                           std::int32_t rows) {
    if (depth <= 0 || depth > 32 || rows <= 0) return;
    short_rows(out, in, depth, rows, exp8_terms(short_k(scale_beta)), exp8_of);
}

void softmax_h_approx_shortd(float *out, const std::uint16_t *in, float scale_beta, std::int32_t depth,
                             std::int32_t rows) {
    if (depth <= 0 || depth > 32 || rows <= 0) return;
    short_rows(out, in, depth, rows, exp16_terms(short_k(scale_beta)), exp16_of);
}

void softmax_h_d2_approx(float *out, const std::uint16_t *in, float scale_beta, std::int32_t count) {
    const Exp16 t = exp16_terms(scale_beta / std::bit_cast<float>(0xBF317218u));
    for (std::int32_t i = 0; i + 1 < count; i += 2) {
        const std::int32_t d = std::abs(std::int32_t(in[i]) - std::int32_t(in[i + 1]));
        // The larger code's exponential is exactly 1.
        const float e = exp16(d, t);
        const float recip = 1.0f / (1.0f + e);
        const bool first = in[i] >= in[i + 1];
        out[i] = (first ? 1.0f : e) * recip;
        out[i + 1] = (first ? e : 1.0f) * recip;
    }
}

void softmax_b_d2_approx(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *table, std::int32_t count) {
    std::uint8_t natural[256];
    for (unsigned c = 0; c < 256; ++c)
        natural[c] = table[kxn::lut_byte_of(c)];
    const std::int32_t pairs_end = count & ~1;
    struct {
        kxn::VexaVector v[2];
    } step;
    for (std::int32_t at = 0; at < pairs_end; at += 256) {
        const std::int32_t n = std::min(256, pairs_end - at);
        const std::uint8_t *p = in + at;
        std::uint8_t *dst = n == 256 ? out + at : reinterpret_cast<std::uint8_t *>(&step);
        for (std::int32_t i = 0; i < n; i += 2) {
            const std::uint8_t x0 = p[i], x1 = p[i + 1];
            const std::uint8_t t = natural[x0 > x1 ? x0 - x1 : x1 - x0];
            dst[i] = x0 > x1 ? t : static_cast<std::uint8_t>(255 - t);
            dst[i + 1] = x0 > x1 ? static_cast<std::uint8_t>(255 - t) : t;
        }
        if (n < 256) vexa_store_bytes_unaligned(out + at, static_cast<std::uint32_t>(n), &step.v[0], &step.v[1]);
    }
}

void softmax_h_approx_crouton_vexa(void *const *out_pos, void *const *in_pos, std::uint32_t m, std::uint32_t s,
                                   std::uint32_t om, std::uint32_t os, std::uint32_t depth, std::uint32_t width,
                                   std::uint32_t first256, std::uint32_t end256, std::uint32_t chunks) {
    const std::uint32_t used = (depth + 31) / 32;
    if (depth == 0 || chunks < used) return;
    const std::uint32_t groups = (width + 3) / 4;
    for (std::uint32_t j = 0; j < groups; ++j) {
        auto *const *o = reinterpret_cast<std::uint16_t *const *>(out_pos + std::size_t(j) * chunks);
        const auto *const *i = reinterpret_cast<const std::uint16_t *const *>(in_pos + std::size_t(j) * chunks);
        for (std::uint32_t r = first256 / 256; r < std::min(end256 / 256, 8u); ++r)
            h_row<false>(o, i, nullptr, nullptr, used, r, m, s, om, os, depth);
    }
}

void softmax_b_small_d_crouton(void *out_block, const void *in_block, const std::int16_t *tables, std::uint32_t factor,
                               std::uint32_t depth) {
    auto *o = static_cast<std::uint8_t *>(out_block);
    const auto *in = static_cast<const std::uint8_t *>(in_block);
    depth = std::min(depth, 16u);
    std::int32_t lo[16], hi[16];
    for (unsigned j = 0; j < 16; ++j) {
        lo[j] = tables[j];
        hi[j] = tables[16 + j];
    }
    const std::uint32_t F = factor & 0xFFFFu;
    const unsigned lanes = depth <= 4 ? 4 : 16, h = depth <= 4 ? 2 : 4;
    for (unsigned pos = 0; pos < 64; ++pos) {
        const std::uint8_t *p = in + pos * 32;
        std::uint8_t *q = o + pos * 32;
        std::int32_t M = 0;
        for (unsigned c = 0; c < depth; ++c)
            M = std::max<std::int32_t>(M, p[c]);
        std::uint32_t e[16] = {};
        for (unsigned c = 0; c < depth; ++c) {
            const std::int32_t d = M - p[c];
            e[c] = static_cast<std::uint32_t>(std::max(r15(lo[d & 15], hi[d >> 4]), 0));
        }
        std::uint32_t half[16];
        std::copy(e, e + 16, half);
        for (unsigned w = lanes / 2; w >= 1; w /= 2)
            for (unsigned j = 0; j < w; ++j)
                half[j] = (half[j] + half[j + w]) >> 1;
        int lz = 0;
        const std::uint32_t R = kxn::small_d_recip(half[0], lz);
        const unsigned sh = 22 + h - static_cast<unsigned>(lz);
        for (unsigned c = 0; c < 32; ++c) {
            const std::uint32_t v = c < depth ? (e[c] * R + (1u << 14)) >> 15 : 0u;
            q[c] = static_cast<std::uint8_t>(std::min((v * F + (1u << (sh - 1))) >> sh, 255u));
        }
    }
}

// ---- masked crouton forms ----

void masked_softmax_b_approx_crouton(void *const *out_pos, void *const *in_pos, void *const *mask_pos,
                                     void *const *list_pos, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                                     std::uint32_t os, std::uint32_t depth, std::uint32_t row_sel,
                                     std::uint16_t *scratch, std::uint32_t list_chunks) {
    if (depth == 0 || depth > kxn::kMaskedMaxDepth) return;
    const std::uint32_t chunks = (depth + 31) / 32, row = (row_sel / 2) % 8;
    std::uint8_t visit[kxn::kMaskedMaxDepth / 32];
    visited_chunks(list_pos, list_chunks, row, chunks, visit);
    b_row<true>(reinterpret_cast<std::uint8_t *const *>(out_pos), reinterpret_cast<const std::uint8_t *const *>(in_pos),
                reinterpret_cast<const std::uint8_t *const *>(mask_pos), visit, chunks, row, m, s, om, os, depth,
                scratch);
}

void masked_softmax_h_approx_crouton(void *const *out_pos, void *const *in_pos, void *const *mask_pos,
                                     void *const *list_pos, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                                     std::uint32_t os, std::uint32_t depth, std::uint32_t width, std::uint32_t first256,
                                     std::uint32_t end256, std::uint32_t chunks, std::uint32_t list_chunks) {
    const std::uint32_t used = (depth + 31) / 32;
    if (depth == 0 || depth > kxn::kMaskedMaxDepth || chunks < used) return;
    std::uint8_t visit[kxn::kMaskedMaxDepth / 32];
    for (std::uint32_t j = 0; j < (width + 3) / 4; ++j) {
        auto *const *o = reinterpret_cast<std::uint16_t *const *>(out_pos + std::size_t(j) * chunks);
        const auto *const *i = reinterpret_cast<const std::uint16_t *const *>(in_pos + std::size_t(j) * chunks);
        const auto *const *v = reinterpret_cast<const std::uint16_t *const *>(mask_pos + std::size_t(j) * chunks);
        for (std::uint32_t r = first256 / 256; r < std::min(end256 / 256, 8u); ++r) {
            visited_chunks(list_pos + std::size_t(j) * list_chunks, list_chunks, r, used, visit);
            h_row<true>(o, i, v, visit, used, r, m, s, om, os, depth);
        }
    }
}

// ---- log-softmax rows ----

namespace {

// The log term's bias of the 16-bit rows: their exponential of d = 0 is 2^(31 - 2^-16).
constexpr float kLog2Over65536 = 0.6931472f / 65536.0f;

} // namespace

void logsoftmax_approx(std::uint8_t *out, const std::uint8_t *in, std::int32_t depth, std::uint32_t mA,
                       std::uint32_t sA, std::uint32_t mB, std::uint32_t sB, std::uint32_t mR, std::int32_t shR,
                       std::int32_t offset) {
    if (depth <= 0) return;
    const std::uint32_t M = row_max(in, depth);
    mA &= 0xFFu;
    mB &= 0xFFu;
    mR &= 0xFFFFu;
    sA = std::min(sA, 15u);
    sB = std::min(sB, 15u);
    // The exponentials in 16-bit lanes as the crouton form takes them: t = d mA fits 16 bits, and t << (16 - sA)
    // mod 2^16 is a 16-bit product (2^16 counting as 0).
    const auto m16 = static_cast<std::uint16_t>(mA), lsm = static_cast<std::uint16_t>(1u << (16 - sA));
    const auto M16 = static_cast<std::uint16_t>(M);
    std::uint64_t S = 0;
    // 65536 exponentials of at most 32767 stay below 2^31.
    for (std::int32_t c0 = 0; c0 < depth; c0 += 65536) {
        const std::uint8_t *p = in + c0;
        const std::int32_t n = std::min(depth - c0, 65536);
        std::uint32_t part = 0;
        for (std::int32_t c = 0; c < n; ++c) {
            const std::uint16_t t = mullo16(static_cast<std::uint16_t>(M16 - p[c]), m16);
            const std::uint16_t sh = std::min<std::uint16_t>(static_cast<std::uint16_t>(t >> sA), 15);
            const auto a = static_cast<std::uint16_t>(65535u - mullo16(t, lsm));
            part += static_cast<std::uint16_t>(pow2q16(a) >> sh);
        }
        S += part;
    }
    const auto L = static_cast<std::int32_t>(kxn::logsoftmax_log_term(S, 15, 0.0f, sB));
    const std::int32_t w0 = std::clamp(16 * offset, -32768, 32767);
    // g = u + L stays below 2^21, so ((g mR) >> 16) is ((g mh + ((g ml) >> 8)) >> 8) in 32-bit lanes, mR being
    // mh 256 + ml.
    const auto mh = static_cast<std::int32_t>(mR >> 8), ml = static_cast<std::int32_t>(mR & 0xFFu);
    const int sh = std::min(shR - 4, 62);
    if (sh > 0 && sh <= 30) {
        const std::int32_t half = std::int32_t(1) << (sh - 1);
        for (std::int32_t c = 0; c < depth; ++c) {
            const std::int32_t g = static_cast<std::int32_t>((M - in[c]) * mB) + L;
            const std::int32_t P = (g * mh + ((g * ml) >> 8)) >> 8;
            const std::int32_t V = std::clamp((P + half) >> sh, -32768, 32767);
            const std::int32_t W = std::clamp(w0 - V, -32768, 32767);
            out[c] = static_cast<std::uint8_t>(std::clamp((W + 8) >> 4, 0, 255));
        }
        return;
    }
    const int up = std::clamp(-sh, 0, 20);
    for (std::int32_t c = 0; c < depth; ++c) {
        const std::int32_t g = static_cast<std::int32_t>((M - in[c]) * mB) + L;
        const std::int64_t P = std::clamp((g * mh + ((g * ml) >> 8)) >> 8, -(1 << 20), 1 << 20);
        // A rounding shift past P's 22 bits gives 0.
        const std::int64_t V = sh > 0 ? 0 : std::clamp<std::int64_t>(P * (std::int64_t(1) << up), -32768, 32767);
        const std::int64_t W = std::clamp<std::int64_t>(w0 - V, -32768, 32767);
        out[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>((W + 8) >> 4, 0, 255));
    }
}

void logsoftmax_h_approx(std::uint16_t *out, const std::uint16_t *in, std::int32_t depth, std::uint32_t mA,
                         std::uint32_t sA, std::uint32_t mB, std::uint32_t sB, std::uint32_t mR, std::int32_t shR,
                         std::int32_t offset) {
    if (depth <= 0) return;
    const std::uint32_t M = row_max(in, depth);
    mA &= 0xFFFFu;
    mB &= 0xFFFFu;
    mR &= 0xFFFFu;
    sA = std::min(sA, 31u);
    sB = std::min(sB, 31u);
    const bool down = sA >= 16;
    const std::uint32_t fs = down ? sA - 16 : 16 - sA;
    std::uint64_t S = 0;
    for (std::int32_t c = 0; c < depth; ++c) {
        const std::uint32_t t = (M - in[c]) * mA;
        const std::uint32_t n = std::min(t >> sA, 31u);
        const std::uint32_t f = (down ? t >> fs : t << fs) & 0xFFFFu;
        S += (pow2q(65535u - f) << 16) >> n;
    }
    const std::int64_t L = kxn::logsoftmax_log_term(S, 31, kLog2Over65536, sB);
    const int sh = std::clamp(shR, 0, 62);
    const std::int64_t half = sh > 0 ? std::int64_t(1) << (sh - 1) : 0;
    for (std::int32_t c = 0; c < depth; ++c) {
        const std::int64_t G = std::int64_t(M - in[c]) * mB + L;
        const std::int64_t v = offset - ((G * mR + half) >> sh);
        out[c] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
    }
}

} // namespace kxn::softmax::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
