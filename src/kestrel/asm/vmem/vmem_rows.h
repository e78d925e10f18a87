#ifndef KXN_ASM_VMEM_ROWS_H
#define KXN_ASM_VMEM_ROWS_H

// The row loops of the vector copies and fills, shared by the entry points and by their per-target builds
// (compiled in the kernel dispatch). Internal to the vmem family.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dispatch/kernel_list.h"

namespace kxn::vmem_rows {

using u8 = unsigned char;
constexpr std::size_t kVec = 128;
constexpr std::size_t kShortMax = 256;

// The helpers below are forced inline so that each build of the row loops gets its own copy compiled for
// its instruction set.
#define KXN_VMEM_INLINE [[gnu::always_inline]] inline

// A 32-byte vector value. Built for AVX2 it is one register; on the baseline the compiler splits it into two
// 16-byte moves. (A plain fixed-size memcpy is expanded 16 bytes at a time even for AVX2.)
typedef u8 vec32 __attribute__((vector_size(32), aligned(1), may_alias));

// Moves N bytes. Source and destination must not overlap (callers check). Written without a loop, which the
// compiler would turn back into a memcpy call.
template <std::size_t N> KXN_VMEM_INLINE void copy_fixed(u8 *__restrict d, const u8 *__restrict s) {
    if constexpr (N > 32) {
        static_assert(N % 64 == 0);
        copy_fixed<N / 2>(d, s);
        copy_fixed<N / 2>(d + N / 2, s + N / 2);
    } else if constexpr (N == 32) {
        *reinterpret_cast<vec32 *>(d) = *reinterpret_cast<const vec32 *>(s);
    } else {
        std::memcpy(d, s, N);
    }
}

// Two fixed-size moves that overlap in the middle cover any n from N to 2N.
template <std::size_t N> KXN_VMEM_INLINE void copy_halves(u8 *__restrict d, const u8 *__restrict s, std::size_t n) {
    copy_fixed<N>(d, s);
    copy_fixed<N>(d + n - N, s + n - N);
}

// 1 <= n <= 256.
KXN_VMEM_INLINE void copy_short(u8 *__restrict d, const u8 *__restrict s, std::size_t n) {
    if (n >= 128)
        copy_halves<128>(d, s, n);
    else if (n >= 64)
        copy_halves<64>(d, s, n);
    else if (n >= 32)
        copy_halves<32>(d, s, n);
    else if (n >= 16)
        copy_halves<16>(d, s, n);
    else if (n >= 8)
        copy_halves<8>(d, s, n);
    else if (n >= 4)
        copy_halves<4>(d, s, n);
    else if (n >= 2)
        copy_halves<2>(d, s, n);
    else
        *d = *s;
}

// n > 256, no overlap: one unaligned head, whole vectors to cache-line-aligned destinations, and an unaligned
// last vector that may rewrite some bytes of the one before with the same values.
KXN_VMEM_INLINE void copy_long(u8 *__restrict d, const u8 *__restrict s, std::size_t n) {
    copy_fixed<64>(d, s);
    std::size_t i = 64 - (reinterpret_cast<std::uintptr_t>(d) & 63);
    for (; i + kVec <= n; i += kVec)
        copy_fixed<kVec>(d + i, s + i);
    copy_fixed<kVec>(d + n - kVec, s + n - kVec);
}

inline bool overlap(const u8 *d, const u8 *s, std::size_t n) {
    const auto a = reinterpret_cast<std::uintptr_t>(d), b = reinterpret_cast<std::uintptr_t>(s);
    return a < b + n && b < a + n;
}

// glibc's memcpy takes a microcoded string move for mid-sized copies, which on this machine runs 30 times
// slower when the destination lies 1 to 31 bytes past the source's offset within a 4 KiB page. Up to this
// size our own vector loop is as fast and has no such case; above it the library streams better.
constexpr std::size_t kLibraryCopyMin = std::size_t(512) << 10;

// A row that overlaps itself is moved like memmove.
KXN_VMEM_INLINE void move_row(u8 *d, const u8 *s, std::size_t n) {
    if (overlap(d, s, n))
        std::memmove(d, s, n);
    else if (n <= kShortMax)
        copy_short(d, s, n);
    else if (n < kLibraryCopyMin)
        copy_long(d, s, n);
    else
        std::memcpy(d, s, n);
}

// rows >= 1, width >= 1.
KXN_VMEM_INLINE void copy_rows_body(std::size_t width, std::int64_t rows, u8 *d, std::int64_t dst_pitch, const u8 *s,
                                    std::int64_t src_pitch) {
    for (std::int64_t r = 0; r < rows; ++r)
        move_row(d + r * dst_pitch, s + r * src_pitch, width);
}

// Fills store a 4-byte pattern word whose lowest byte goes first (on this little-endian host, the word's own
// byte order). A store that starts k bytes into the pattern uses the word rotated right by k bytes.
static_assert(std::endian::native == std::endian::little);
inline std::uint32_t pattern_at(std::uint32_t w, std::size_t k) {
    return std::rotr(w, int(8 * (k & 3)));
}
inline bool is_byte_pattern(std::uint32_t w) {
    return w == (w & 0xFF) * 0x01010101u;
}

typedef std::uint32_t words32 __attribute__((vector_size(32), aligned(1), may_alias));

// Stores N bytes of pattern w from its first byte; like copy_fixed, without loops.
template <std::size_t N> KXN_VMEM_INLINE void store_pattern(u8 *d, std::uint32_t w) {
    if constexpr (N > 32) {
        store_pattern<N / 2>(d, w);
        store_pattern<N / 2>(d + N / 2, w);
    } else if constexpr (N == 32) {
        *reinterpret_cast<words32 *>(d) = words32{} + w;
    } else if constexpr (N == 16) {
        const std::uint64_t q = w * 0x100000001ull;
        std::memcpy(d, &q, 8);
        std::memcpy(d + 8, &q, 8);
    } else if constexpr (N == 8) {
        const std::uint64_t q = w * 0x100000001ull;
        std::memcpy(d, &q, 8);
    } else {
        static_assert(N <= 4);
        std::memcpy(d, &w, N);
    }
}

template <std::size_t N> KXN_VMEM_INLINE void fill_halves(u8 *d, std::uint32_t w, std::size_t n) {
    store_pattern<N>(d, w);
    store_pattern<N>(d + n - N, pattern_at(w, n - N));
}

// Stores n >= 1 bytes of pattern w from its first byte.
KXN_VMEM_INLINE void fill_pattern(u8 *d, std::uint32_t w, std::size_t n) {
    if (n > kShortMax) {
        store_pattern<64>(d, w);
        std::size_t i = 64 - (reinterpret_cast<std::uintptr_t>(d) & 63);
        const std::uint32_t wi = pattern_at(w, i); // 128 is a multiple of 4: one phase for the whole loop
        for (; i + kVec <= n; i += kVec)
            store_pattern<kVec>(d + i, wi);
        store_pattern<kVec>(d + n - kVec, pattern_at(w, n - kVec));
    } else if (n >= 128) {
        fill_halves<128>(d, w, n);
    } else if (n >= 64) {
        fill_halves<64>(d, w, n);
    } else if (n >= 32) {
        fill_halves<32>(d, w, n);
    } else if (n >= 16) {
        fill_halves<16>(d, w, n);
    } else if (n >= 8) {
        fill_halves<8>(d, w, n);
    } else if (n >= 4) {
        fill_halves<4>(d, w, n);
    } else if (n >= 2) {
        fill_halves<2>(d, w, n);
    } else {
        *d = static_cast<u8>(w);
    }
}

// Fills rows of width bytes with pattern w, each row starting at pattern byte (row address & phase_mask):
// a mask of 0 ties the pattern to the row start, element size - 1 to the address space.
KXN_VMEM_INLINE void fill_rows_body(u8 *d, std::uint32_t w, std::size_t width, std::int64_t rows, std::int64_t pitch,
                                    std::uintptr_t phase_mask) {
    if (width >= kLibraryCopyMin && is_byte_pattern(w)) {
        for (std::int64_t r = 0; r < rows; ++r)
            std::memset(d + r * pitch, int(w & 0xFF), width);
        return;
    }
    for (std::int64_t r = 0; r < rows; ++r) {
        u8 *row = d + r * pitch;
        fill_pattern(row, pattern_at(w, reinterpret_cast<std::uintptr_t>(row) & phase_mask), width);
    }
}

#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "vmem/vmem_rows_kernels.inc"
#undef KXN_KERNEL_PART

} // namespace kxn::vmem_rows

#endif
