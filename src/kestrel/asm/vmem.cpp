// Vector copies and fills on the host.
//
// Rows of up to 256 bytes are copied inline with two fixed-size moves that overlap in the middle, which the
// compiler turns into a few vector loads and stores: no library call per row, and not one byte read or
// written outside the row. Longer rows stream 128-byte vectors; only rows of half a megabyte and more go to
// the C library. Fills keep their 4-byte pattern in a register and store it rotated to each store's phase.
//
// The row loops are built twice, for AVX2 (32-byte moves) and for the x86-64 baseline; the first call picks
// one by the processor's features.

#include "kxn/vmem.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using u8 = unsigned char;
constexpr std::size_t kVec = 128;
constexpr std::size_t kShortMax = 256;

std::atomic<kxn::vmem_detail::FixedCallHook> g_fixed_call_hook{nullptr};

inline void report_fixed_call(kxn::vmem_detail::FixedKernel kernel, void *dst, const void *src, std::int32_t width,
                              std::int32_t rows, std::int64_t dst_pitch, std::int64_t src_pitch) {
    if (auto hook = g_fixed_call_hook.load(std::memory_order_relaxed))
        hook({kernel, dst, src, width, rows, dst_pitch, src_pitch});
}

// Address arithmetic done on integers: the general forms compute group start addresses even for calls that
// then copy nothing, where the pointer may be null.
template <class T> inline T *byte_offset(T *p, std::int64_t bytes) {
    return reinterpret_cast<T *>(reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(bytes));
}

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

// The two builds of the row loops, and the choice between them.
struct RowKernels {
    void (*copy_rows)(std::size_t width, std::int64_t rows, u8 *d, std::int64_t dst_pitch, const u8 *s,
                      std::int64_t src_pitch);
    void (*fill_rows)(u8 *d, std::uint32_t w, std::size_t width, std::int64_t rows, std::int64_t pitch,
                      std::uintptr_t phase_mask);
};

void copy_rows_baseline(std::size_t width, std::int64_t rows, u8 *d, std::int64_t dp, const u8 *s, std::int64_t sp) {
    copy_rows_body(width, rows, d, dp, s, sp);
}
void fill_rows_baseline(u8 *d, std::uint32_t w, std::size_t width, std::int64_t rows, std::int64_t pitch,
                        std::uintptr_t phase_mask) {
    fill_rows_body(d, w, width, rows, pitch, phase_mask);
}
__attribute__((target("avx2"))) void copy_rows_avx2(std::size_t width, std::int64_t rows, u8 *d, std::int64_t dp,
                                                    const u8 *s, std::int64_t sp) {
    copy_rows_body(width, rows, d, dp, s, sp);
}
__attribute__((target("avx2"))) void fill_rows_avx2(u8 *d, std::uint32_t w, std::size_t width, std::int64_t rows,
                                                    std::int64_t pitch, std::uintptr_t phase_mask) {
    fill_rows_body(d, w, width, rows, pitch, phase_mask);
}

constexpr RowKernels kBaselineKernels{copy_rows_baseline, fill_rows_baseline};
constexpr RowKernels kAvx2Kernels{copy_rows_avx2, fill_rows_avx2};

[[gnu::noinline]] const RowKernels *best_kernels() {
    static const RowKernels *const best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &kAvx2Kernels : &kBaselineKernels;
    }();
    return best;
}

std::atomic<const RowKernels *> g_row_kernels{nullptr};

inline const RowKernels &row_kernels() {
    const RowKernels *k = g_row_kernels.load(std::memory_order_relaxed);
    if (!k) {
        k = best_kernels();
        g_row_kernels.store(k, std::memory_order_relaxed);
    }
    return *k;
}

inline void copy_rows(std::size_t width, std::int64_t rows, u8 *d, std::int64_t dst_pitch, const u8 *s,
                      std::int64_t src_pitch) {
    row_kernels().copy_rows(width, rows, d, dst_pitch, s, src_pitch);
}

// A single short row costs a few stores: moved here rather than through the instruction-set dispatch.
inline void copy_rows_any(std::size_t width, std::int64_t rows, u8 *d, std::int64_t dst_pitch, const u8 *s,
                          std::int64_t src_pitch) {
    if (rows == 1 && width <= kShortMax && !overlap(d, s, width))
        copy_short(d, s, width);
    else
        copy_rows(width, rows, d, dst_pitch, s, src_pitch);
}

inline void fill_rows_any(u8 *d, std::uint32_t w, std::size_t width, std::int64_t rows, std::int64_t pitch,
                          std::uintptr_t phase_mask) {
    if (rows == 1 && width <= kShortMax)
        fill_pattern(d, pattern_at(w, reinterpret_cast<std::uintptr_t>(d) & phase_mask), width);
    else
        row_kernels().fill_rows(d, w, width, rows, pitch, phase_mask);
}

void fixed_copy_2d(std::int32_t width, std::int32_t rows, void *dst, std::int64_t dst_pitch, const void *src,
                   std::int64_t src_pitch) {
    report_fixed_call(kxn::vmem_detail::FixedKernel::copy_2d, dst, src, width, rows, dst_pitch, src_pitch);
    if (width <= 0 || rows <= 0) return;
    auto *d = static_cast<u8 *>(dst);
    const auto *s = static_cast<const u8 *>(src);
    const auto w = static_cast<std::size_t>(width);
    if (rows > 1 && dst_pitch == width && src_pitch == width) {
        // Rows back to back on both sides: one block.
        copy_rows(w * static_cast<std::size_t>(rows), 1, d, 0, s, 0);
        return;
    }
    copy_rows_any(w, rows, d, dst_pitch, s, src_pitch);
}

void fixed_set_32_2d(void *dst, std::uint32_t value, std::int32_t width, std::int32_t rows, std::int64_t pitch) {
    report_fixed_call(kxn::vmem_detail::FixedKernel::set_32_2d, dst, nullptr, width, rows, pitch, 0);
    if (width <= 0 || rows <= 0) return;
    fill_rows_any(static_cast<u8 *>(dst), value, static_cast<std::size_t>(width), rows, pitch, 0);
}

// Number of trailing zero bits, with 0 counting as a multiple of every power of two.
inline int trailing_zeros(std::int32_t v) {
    return v == 0 ? 32 : __builtin_ctz(static_cast<std::uint32_t>(v));
}

// Rows r, r + g, r + 2g, ... with g = 2^(7 - t) lie a multiple of 128 bytes apart; call the fixed kernel once
// per such group, the first rows % g groups getting one row more.
template <class Fixed>
void split_rows(std::int32_t rows, int t, std::int64_t dst_pitch, std::int64_t src_pitch, Fixed fixed) {
    if (rows <= 1 || t >= 7) {
        fixed(0, rows, dst_pitch, src_pitch);
        return;
    }
    const std::int32_t g = std::int32_t(1) << (7 - t);
    const std::int32_t groups = rows < g ? rows : g;
    for (std::int32_t j = 0; j < groups; ++j)
        fixed(j, (rows - j + g - 1) / g, dst_pitch * g, src_pitch * g);
}

} // namespace

namespace kxn::vmem_detail {
void set_fixed_call_hook(FixedCallHook hook) {
    g_fixed_call_hook.store(hook, std::memory_order_relaxed);
}

bool avx2_kernels_available() {
    return best_kernels() == &kAvx2Kernels;
}

void use_baseline_kernels(bool on) {
    g_row_kernels.store(on ? &kBaselineKernels : best_kernels(), std::memory_order_relaxed);
}
} // namespace kxn::vmem_detail

extern "C" {

void vmemcpy_h(void *dst, const void *src, std::int32_t n) {
    if (n <= 0) return;
    copy_rows_any(static_cast<std::size_t>(n), 1, static_cast<u8 *>(dst), 0, static_cast<const u8 *>(src), 0);
}

void vmemset_h(void *dst, int value, std::int32_t n) {
    if (n <= 0) return;
    fill_rows_any(static_cast<u8 *>(dst), (static_cast<std::uint32_t>(value) & 0xFF) * 0x01010101u,
                  static_cast<std::size_t>(n), 1, 0, 0);
}

void vmemset_2d_h(void *dst, std::uint32_t value, std::int32_t pitch, std::int32_t width, std::int32_t rows,
                  std::int32_t elem_size) {
    if (width <= 0 || rows <= 0) return;
    std::uint32_t size = 1;
    if (elem_size == 4) {
        size = 4;
    } else if (elem_size == 2) {
        size = 2;
        value = (value & 0xFFFF) * 0x10001u;
    } else {
        value = (value & 0xFF) * 0x01010101u;
    }
    fill_rows_any(static_cast<u8 *>(dst), value, static_cast<std::size_t>(width) * size, rows,
                  std::int64_t(pitch) * size, size - 1);
}

void vmemset_32_2d_asm(void *dst, std::uint32_t value, std::int32_t width, std::int32_t rows, std::int32_t pitch) {
    fixed_set_32_2d(dst, value, width, rows, pitch);
}

void vmemset_32_2d_general_asm(void *dst, std::uint32_t value, std::int32_t width, std::int32_t rows,
                               std::int32_t pitch) {
    split_rows(rows, trailing_zeros(pitch), pitch, 0,
               [&](std::int32_t j, std::int32_t n, std::int64_t dp, std::int64_t) {
                   fixed_set_32_2d(byte_offset(dst, j * std::int64_t(pitch)), value, width, n, dp);
               });
}

void vmemcpy_2d_asm(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                    std::int32_t src_pitch) {
    fixed_copy_2d(width, rows, dst, dst_pitch, src, src_pitch);
}

void vmemcpy_2d_general_asm(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                            std::int32_t src_pitch) {
    split_rows(rows, trailing_zeros(dst_pitch | src_pitch), dst_pitch, src_pitch,
               [&](std::int32_t j, std::int32_t n, std::int64_t dp, std::int64_t sp) {
                   fixed_copy_2d(width, n, byte_offset(dst, j * std::int64_t(dst_pitch)), dp,
                                 byte_offset(src, j * std::int64_t(src_pitch)), sp);
               });
}

void vmemcpy_2d_short_general(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                              std::int32_t src_pitch) {
    if (width <= 0 || rows <= 0) return;
    copy_rows_any(static_cast<std::size_t>(width), rows, static_cast<u8 *>(dst), dst_pitch,
                  static_cast<const u8 *>(src), src_pitch);
}

void vmemcpy_3d_short_general(void *dst, const void *src, std::int32_t dst_plane_pitch, std::int32_t src_plane_pitch,
                              std::int32_t dst_row_pitch, std::int32_t src_row_pitch, std::int32_t planes,
                              std::int32_t rows, std::int32_t width) {
    if (planes <= 0 || rows <= 0 || width <= 0) return;
    auto *d = static_cast<u8 *>(dst);
    const auto *s = static_cast<const u8 *>(src);
    for (std::int64_t p = 0; p < planes; ++p)
        copy_rows(static_cast<std::size_t>(width), rows, d + p * dst_plane_pitch, dst_row_pitch,
                  s + p * src_plane_pitch, src_row_pitch);
}

} // extern "C"
