// Per-target bodies of the table lookups; included only by the kernel dispatch, once per target. A byte
// shuffle looks up 16 entries at a time, so a 256-entry table is two chains of eight shuffles, one per
// half of the code range: in each chain the index falls by 16 a step (saturating, so that it stays
// negative once it is), a shuffle answers 0 for a negative index, and the tables of a chain hold the
// differences (XOR) of neighbouring 16-entry rows, so that the steps an index passes add up to its row.
// The scalar target has no shuffle of 16 bytes: it reads the table entry by entry.

#if defined(KXN_ASM_LUT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_LUT_INL_H_
#undef KXN_ASM_LUT_INL_H_
#else
#define KXN_ASM_LUT_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "lut/lut.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::lut::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
struct Chains {
    const std::uint8_t *t;
    explicit Chains(const std::uint8_t *table) : t(table) {}
};
inline void run(const Chains &f, std::uint8_t *out, const std::uint8_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = f.t[in[i]];
}
#else
struct Chains {
    using D = hn::ScalableTag<std::uint8_t>;
    using DI = hn::ScalableTag<std::int8_t>;
    D d;
    DI di;
    hn::Vec<D> rows[16];
    explicit Chains(const std::uint8_t *t) {
        for (unsigned c = 0; c < 2; ++c)
            for (unsigned j = 0; j < 8; ++j) {
                HWY_ALIGN std::uint8_t r[16];
                for (unsigned k = 0; k < 16; ++k) {
                    const unsigned at = 128 * c + 16 * j + k;
                    r[k] = static_cast<std::uint8_t>(j == 0 ? t[at] : t[at] ^ t[at - 16]);
                }
                rows[8 * c + j] = hn::LoadDup128(d, r);
            }
    }
    // The x86 shuffles read the low four bits of an index below 128; elsewhere an index must lie below 16.
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128
    HWY_INLINE hn::Vec<D> index(hn::Vec<DI> v) const {
        return hn::BitCast(d, v);
    }
#else
    HWY_INLINE hn::Vec<D> index(hn::Vec<DI> v) const {
        return hn::And(hn::BitCast(d, v), hn::Set(d, std::uint8_t(0x8F)));
    }
#endif
    HWY_INLINE hn::Vec<D> chain(unsigned c, hn::Vec<DI> v) const {
        const auto step = hn::Set(di, std::int8_t(16));
        auto y = hn::TableLookupBytesOr0(rows[8 * c], index(v));
        for (unsigned j = 1; j < 8; ++j) {
            v = hn::SaturatedSub(v, step);
            y = hn::Xor(y, hn::TableLookupBytesOr0(rows[8 * c + j], index(v)));
        }
        return y;
    }
    HWY_INLINE hn::Vec<D> operator()(hn::Vec<D> x) const {
        const auto lo = chain(0, hn::BitCast(di, x));
        const auto hi = chain(1, hn::BitCast(di, hn::Xor(x, hn::Set(d, std::uint8_t(0x80)))));
        return hn::Xor(lo, hi);
    }
};

inline void run(const Chains &f, std::uint8_t *out, const std::uint8_t *in, std::size_t n) {
    const std::size_t N = hn::Lanes(f.d);
    std::size_t i = 0;
    // Two vectors a step: their shuffle chains are independent.
    for (; i + 2 * N <= n; i += 2 * N) {
        const auto a = hn::LoadU(f.d, in + i), b = hn::LoadU(f.d, in + i + N);
        hn::StoreU(f(a), f.d, out + i);
        hn::StoreU(f(b), f.d, out + i + N);
    }
    for (; i + N <= n; i += N)
        hn::StoreU(f(hn::LoadU(f.d, in + i)), f.d, out + i);
    if (i < n) {
        HWY_ALIGN std::uint8_t buf[HWY_MAX_BYTES] = {};
        std::memcpy(buf, in + i, n - i);
        hn::Store(f(hn::Load(f.d, buf)), f.d, buf);
        std::memcpy(out + i, buf, n - i);
    }
}
#endif

inline void natural_u8(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *t, std::size_t n) {
    run(Chains(t), out, in, n);
}

inline void natural_blocks_u8(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t nblocks,
                              const std::uint8_t *t) {
    const Chains f(t);
    for (std::uint32_t b = 0; b < nblocks; ++b)
        run(f, out[b], in[b], 2048);
}

struct Natural {
    std::uint8_t t[256];
    explicit Natural(const std::uint8_t *table) {
        for (unsigned c = 0; c < 256; ++c)
            t[c] = table[lut_byte_of(c)];
    }
};

inline void flat_u8(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *table, std::uint32_t n) {
    const Natural nat(table);
    natural_u8(out, in, nat.t, n);
}

inline void *block(const lut_crouton_desc *d, std::uint32_t r, std::uint32_t j, std::uint32_t c) {
    return d->blocks[std::size_t(r) * d->blocks_per_row + std::size_t(j) * d->depth_chunks + c];
}

// Rows of each output block from the input rows in_top_pad further down, continuing into the next input
// block row; with no padding the rows of a block are one run.
inline void crouton_u8(const lut_crouton_desc *out_desc, const lut_crouton_desc *in_desc, const std::uint8_t *table,
                       std::uint32_t in_top_pad, std::uint32_t /*ignored*/) {
    const Natural nat(table);
    const Chains f(nat.t);
    const std::uint32_t h = in_desc->height, pad = in_top_pad & 7u;
    const std::uint32_t chunks = (in_desc->depth + 31) / 32, cols = (in_desc->width + 7) / 8;
    for (std::uint32_t R = 0; 8 * R < h; ++R) {
        const std::uint32_t rows = std::min<std::uint32_t>(h - 8 * R, 8);
        for (std::uint32_t j = 0; j < cols; ++j)
            for (std::uint32_t c = 0; c < chunks; ++c) {
                auto *o = static_cast<std::uint8_t *>(block(out_desc, R, j, c));
                const auto *i0 = static_cast<const std::uint8_t *>(block(in_desc, R, j, c));
                const std::uint32_t first = std::min(rows, 8 - pad);
                run(f, o, i0 + pad * 256, std::size_t(first) * 256);
                if (first < rows) {
                    const auto *i1 = static_cast<const std::uint8_t *>(block(in_desc, R + 1, j, c));
                    run(f, o + first * 256, i1, std::size_t(rows - first) * 256);
                }
            }
    }
}

} // namespace kxn::lut::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
