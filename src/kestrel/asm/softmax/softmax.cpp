// The softmax kernels as plain loops the compiler vectorises: exponentials of a whole row or block row
// in 32-bit lanes with the per-position maxima broadcast, sums in lane arrays, one reciprocal per row or
// position, then a scaling pass. The processor picks the AVX2 clone where it has one.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lut/lut.h"
#include "softmax/softmax.h"
#include "vstore/vstore.h"

namespace {

// clang 16 emits no resolver for a cloned function that its own file does not call: it builds the baseline.
#if defined(__clang__)
#define KXN_SOFTMAX_CLONES __attribute__((flatten))
#else
#define KXN_SOFTMAX_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#endif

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

// 2^(14 + a / 65536) by the four-segment quadratic, a in 0..65535.
inline std::uint32_t pow2q(std::uint32_t a) {
    const std::uint32_t g = a >> 14;
    const std::uint32_t c2 = g == 0 ? 0x10CCu : g == 1 ? 0x13FFu : g == 2 ? 0x17C7u : 0x1C3Eu;
    const std::uint32_t c1 = g == 0 ? 0x587Cu : g == 1 ? 0x5538u : g == 2 ? 0x4D91u : 0x4014u;
    const std::uint32_t c0 = g == 0 ? 0x8001u : g == 1 ? 0x806Cu : g == 2 ? 0x825Bu : 0x8773u;
    std::uint32_t y = std::min((c2 * a + (c1 << 15)) >> 16, 32767u);
    y = std::min((y * a + (c0 << 15)) >> 16, 32767u);
    return y;
}

inline std::uint32_t shr(std::uint32_t v, std::uint32_t n) {
    return n >= 32 ? 0u : v >> n;
}

// What the 8-bit scaling pass needs of one position.
struct Scale8 {
    std::uint32_t R;
    int sh; // right shift of (e R) >> 16; negative: left
};
Scale8 scale8(std::uint32_t S, std::uint32_t om, std::uint32_t os, std::uint32_t depth) {
    std::uint64_t Sx = S, M16 = om & 0xFFFFu;
    int adj = 31 - static_cast<int>(std::min(os, 255u));
    if (os > 19 && depth <= 4096) {
        Sx = std::uint64_t(S) * 16;
        M16 = (std::uint64_t(shr(om, os - 16)) * 16) & 0xFFFFu;
        adj = 7;
    }
    const auto D = static_cast<std::uint32_t>((Sx * M16) >> 16);
    int k = 0;
    const std::uint32_t R = kxn::crouton_recip(D, k);
    return {R, std::min(k + adj, 15)};
}
inline std::uint8_t code8(std::uint32_t e, const Scale8 &p) {
    std::uint64_t v = (std::uint64_t(e) * p.R) >> 16;
    v = p.sh >= 0 ? v >> p.sh : v << std::min(-p.sh, 40);
    return static_cast<std::uint8_t>(std::min<std::uint64_t>((v + 1) >> 1, 255));
}

// One row (0..7) of an 8-bit column group of `chunks` blocks.
void b_row(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t chunks, std::uint32_t row,
           std::uint32_t m, std::uint32_t s, std::uint32_t om, std::uint32_t os, std::uint32_t depth,
           std::uint16_t *scratch) {
    const std::size_t r0 = std::size_t(row) * 256;
    m &= 0xFFu;
    s = std::min(s, 16u);
    std::uint8_t lanes_max[256] = {};
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint8_t *p = in[c] + r0;
        const std::uint32_t lim = std::min<std::uint32_t>(32, depth - 32 * c);
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint8_t x = (i % 32) < lim ? p[i] : 0;
            lanes_max[i] = std::max(lanes_max[i], x);
        }
    }
    std::uint32_t M[8];
    for (unsigned col = 0; col < 8; ++col) {
        std::uint8_t v = 0;
        for (unsigned ch = 0; ch < 32; ++ch)
            v = std::max(v, lanes_max[col * 32 + ch]);
        M[col] = v;
    }
    std::uint32_t lane_sum8[256] = {};
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint8_t *p = in[c] + r0;
        std::uint16_t *sc = scratch + std::size_t(c) * 256;
        const std::uint32_t lim = std::min<std::uint32_t>(32, depth - 32 * c);
        for (unsigned col = 0; col < 8; ++col)
            for (unsigned ch = 0; ch < 32; ++ch) {
                const unsigned i = col * 32 + ch;
                const std::uint32_t t = (M[col] - p[i]) * m;
                const std::uint32_t n = std::min(t >> s, 15u);
                const std::uint32_t a = 65535u - ((t << (16 - s)) & 0xFFFFu);
                const std::uint32_t e = ch < lim ? (pow2q(a) >> n) : 0u;
                sc[i] = static_cast<std::uint16_t>(e);
                lane_sum8[i] += e;
            }
    }
    Scale8 sp[8];
    for (unsigned col = 0; col < 8; ++col) {
        std::uint32_t S = 0;
        for (unsigned ch = 0; ch < 32; ++ch)
            S += lane_sum8[col * 32 + ch];
        sp[col] = scale8(S, om, os, depth);
    }
    for (std::uint32_t c = 0; c < chunks; ++c) {
        std::uint8_t *o = out[c] + r0;
        const std::uint16_t *sc = scratch + std::size_t(c) * 256;
        for (unsigned col = 0; col < 8; ++col) {
            const Scale8 p = sp[col];
            if (p.sh >= 0) {
                for (unsigned ch = 0; ch < 32; ++ch) {
                    const std::uint32_t v = ((std::uint32_t(sc[col * 32 + ch]) * p.R) >> 16) >> p.sh;
                    o[col * 32 + ch] = static_cast<std::uint8_t>(std::min((v + 1) >> 1, 255u));
                }
            } else {
                for (unsigned ch = 0; ch < 32; ++ch)
                    o[col * 32 + ch] = code8(sc[col * 32 + ch], p);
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
    return row * 128 + (col / 2) * 64 + ch * 2 + col % 2;
}

// One row of a 16-bit column group: exponentials into the output block, then codes over them.
void h_row(std::uint16_t *const *out, const std::uint16_t *const *in, std::uint32_t chunks, std::uint32_t row,
           std::uint32_t m, std::uint32_t s, std::uint32_t om, std::uint32_t os, std::uint32_t depth) {
    const std::size_t r0 = std::size_t(row) * 128;
    m &= 0xFFFFu;
    // The 128 halfwords of a row: lane 2 ch + (col % 2) of column pair col / 2.
    std::uint16_t lanes_max[128] = {};
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint16_t *p = in[c] + r0;
        const std::uint32_t lim = std::min<std::uint32_t>(32, depth - 32 * c);
        for (unsigned i = 0; i < 128; ++i) {
            const std::uint16_t x = ((i % 64) / 2) < lim ? p[i] : 0;
            lanes_max[i] = std::max(lanes_max[i], x);
        }
    }
    std::uint32_t M[4];
    for (unsigned col = 0; col < 4; ++col) {
        std::uint16_t v = 0;
        for (unsigned ch = 0; ch < 32; ++ch)
            v = std::max(v, lanes_max[h_index(0, col, ch)]);
        M[col] = v;
    }
    std::uint32_t Mi[128];
    for (unsigned i = 0; i < 128; ++i)
        Mi[i] = M[(i / 64) * 2 + i % 2];
    std::uint32_t sums[128] = {};
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint16_t *p = in[c] + r0;
        std::uint16_t *o = out[c] + r0;
        const std::uint32_t lim = std::min<std::uint32_t>(32, depth - 32 * c);
        if (s >= 16) {
            const std::uint32_t sh = std::min(s - 16, 31u);
            for (unsigned i = 0; i < 128; ++i) {
                const std::uint32_t t = ((Mi[i] - p[i]) * m) >> sh;
                const std::uint32_t n = std::min(t >> 16, 15u);
                const std::uint32_t e = ((i % 64) / 2) < lim ? pow2q(65535u - (t & 0xFFFFu)) >> n : 0u;
                o[i] = static_cast<std::uint16_t>(e);
                sums[i] += e;
            }
        } else {
            const std::uint32_t sh = 16 - s;
            for (unsigned i = 0; i < 128; ++i) {
                const std::uint64_t t64 = std::uint64_t((Mi[i] - p[i]) * m) << sh;
                const auto t = static_cast<std::uint32_t>(std::min<std::uint64_t>(t64, 0xFFFFFFFFu));
                const std::uint32_t n = std::min(t >> 16, 15u);
                const std::uint32_t e = ((i % 64) / 2) < lim ? pow2q(65535u - (t & 0xFFFFu)) >> n : 0u;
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
    const bool plain = std::all_of(sh, sh + 4, [](int v) { return v >= 0 && v < 32; });
    std::uint32_t Ri[128], shi[128];
    for (unsigned i = 0; i < 128; ++i) {
        const unsigned col = (i / 64) * 2 + i % 2;
        Ri[i] = R[col];
        shi[i] = static_cast<std::uint32_t>(plain ? sh[col] : 0);
    }
    for (std::uint32_t c = 0; c < chunks; ++c) {
        std::uint16_t *o = out[c] + r0;
        if (plain) {
            for (unsigned i = 0; i < 128; ++i)
                o[i] = static_cast<std::uint16_t>(std::min((std::uint32_t(o[i]) * Ri[i]) >> shi[i], 65535u));
        } else {
            for (unsigned i = 0; i < 128; ++i)
                o[i] = code16(o[i], Ri[i], sh[(i / 64) * 2 + i % 2]);
        }
    }
}

} // namespace

extern "C" {

KXN_SOFTMAX_CLONES void softmax_approx(float *out, const std::uint8_t *in, float scale_beta, std::int32_t depth) {
    if (depth <= 0) return;
    const Exp8 t = exp8_terms(scale_beta / std::bit_cast<float>(0xBF317218u));
    const std::int32_t m = row_max(in, depth);
    for (std::int32_t c = 0; c < depth; ++c)
        out[c] = exp8(m - in[c], t);
    scale_row(out, depth, 1.0f / lane_sum(out, depth));
}

KXN_SOFTMAX_CLONES void softmax_h_approx(float *out, const std::uint16_t *in, float scale_beta, std::int32_t depth) {
    if (depth <= 0) return;
    const Exp16 t = exp16_terms(scale_beta / std::bit_cast<float>(0xBF317218u));
    const std::int32_t m = row_max(in, depth);
    for (std::int32_t c = 0; c < depth; ++c)
        out[c] = exp16(m - in[c], t);
    scale_row(out, depth, 1.0f / lane_sum(out, depth));
}

KXN_SOFTMAX_CLONES void softmax_approx_shortd(float *out, const std::uint8_t *in, float scale_beta, std::int32_t depth,
                                              std::int32_t rows) {
    if (depth <= 0 || depth > 32 || rows <= 0) return;
    short_rows(out, in, depth, rows, exp8_terms(short_k(scale_beta)), exp8_of);
}

KXN_SOFTMAX_CLONES void softmax_h_approx_shortd(float *out, const std::uint16_t *in, float scale_beta,
                                                std::int32_t depth, std::int32_t rows) {
    if (depth <= 0 || depth > 32 || rows <= 0) return;
    short_rows(out, in, depth, rows, exp16_terms(short_k(scale_beta)), exp16_of);
}

KXN_SOFTMAX_CLONES void softmax_h_d2_approx(float *out, const std::uint16_t *in, float scale_beta, std::int32_t count) {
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

KXN_SOFTMAX_CLONES void softmax_b_d2_approx(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *table,
                                            std::int32_t count) {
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

KXN_SOFTMAX_CLONES void softmax_b_approx_crouton(void *const *out_pos, void *const *in_pos, std::uint32_t m,
                                                 std::uint32_t s, std::uint32_t om, std::uint32_t os,
                                                 std::uint32_t depth, std::uint32_t row_sel, std::uint16_t *scratch) {
    if (depth == 0) return;
    b_row(reinterpret_cast<std::uint8_t *const *>(out_pos), reinterpret_cast<const std::uint8_t *const *>(in_pos),
          (depth + 31) / 32, (row_sel / 2) % 8, m, s, om, os, depth, scratch);
}

KXN_SOFTMAX_CLONES void softmax_b_approx_crouton_dLE32(void *out_block, const void *in_block, std::uint32_t m,
                                                       std::uint32_t s, std::uint32_t om, std::uint32_t os,
                                                       std::uint32_t depth, std::uint32_t rows2,
                                                       std::uint16_t *scratch) {
    if (depth == 0) return;
    auto *o = static_cast<std::uint8_t *>(out_block);
    const auto *i = static_cast<const std::uint8_t *>(in_block);
    for (std::uint32_t r = 0; r < std::min(rows2 / 2, 8u); ++r)
        b_row(&o, &i, 1, r, m, s, om, os, std::min(depth, 32u), scratch);
}

KXN_SOFTMAX_CLONES void softmax_h_approx_crouton_vexa(void *const *out_pos, void *const *in_pos, std::uint32_t m,
                                                      std::uint32_t s, std::uint32_t om, std::uint32_t os,
                                                      std::uint32_t depth, std::uint32_t width, std::uint32_t first256,
                                                      std::uint32_t end256, std::uint32_t chunks) {
    const std::uint32_t used = (depth + 31) / 32;
    if (depth == 0 || chunks < used) return;
    const std::uint32_t groups = (width + 3) / 4;
    for (std::uint32_t j = 0; j < groups; ++j) {
        auto *const *o = reinterpret_cast<std::uint16_t *const *>(out_pos + std::size_t(j) * chunks);
        const auto *const *i = reinterpret_cast<const std::uint16_t *const *>(in_pos + std::size_t(j) * chunks);
        for (std::uint32_t r = first256 / 256; r < std::min(end256 / 256, 8u); ++r)
            h_row(o, i, used, r, m, s, om, os, depth);
    }
}

KXN_SOFTMAX_CLONES void softmax_b_small_d_crouton(void *out_block, const void *in_block, const std::int16_t *tables,
                                                  std::uint32_t factor, std::uint32_t depth) {
    auto *o = static_cast<std::uint8_t *>(out_block);
    const auto *in = static_cast<const std::uint8_t *>(in_block);
    depth = std::min(depth, 16u);
    std::int32_t lo[16], hi[16];
    for (unsigned j = 0; j < 16; ++j) {
        lo[j] = tables[j];
        hi[j] = tables[16 + j];
    }
    const std::uint64_t F = factor & 0xFFFFu;
    for (unsigned pos = 0; pos < 64; ++pos) {
        const std::uint8_t *p = in + pos * 32;
        std::uint8_t *q = o + pos * 32;
        std::int32_t M = 0;
        for (unsigned c = 0; c < depth; ++c)
            M = std::max<std::int32_t>(M, p[c]);
        std::int32_t e[32] = {};
        std::uint32_t S = 0;
        for (unsigned c = 0; c < depth; ++c) {
            const std::int32_t d = M - p[c];
            e[c] = std::max(r15(lo[d & 15], hi[d >> 4]), 0);
            S += static_cast<std::uint32_t>(e[c]);
        }
        int k = 0;
        const std::uint32_t R = kxn::crouton_recip(S, k);
        const int sh = k + 23;
        for (unsigned c = 0; c < 32; ++c) {
            const std::uint64_t v = (std::uint64_t(e[c]) * R) >> 16;
            const std::uint64_t code = (v * F + (std::uint64_t(1) << (sh - 1))) >> sh;
            q[c] = c < depth ? static_cast<std::uint8_t>(std::min<std::uint64_t>(code, 255)) : 0;
        }
    }
}

} // extern "C"
