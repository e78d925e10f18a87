// Vector copies and fills on the host.
//
// Rows of up to 256 bytes are copied inline with two fixed-size moves that overlap in the middle, which the
// compiler turns into a few vector loads and stores: no library call per row, and not one byte read or
// written outside the row. Longer rows stream 128-byte vectors; only rows of half a megabyte and more go to
// the C library. Fills keep their 4-byte pattern in a register and store it rotated to each store's phase.
//
// The row loops (vmem_rows.h) are built per processor target by the kernel dispatch: with AVX2 a 32-byte
// move is one register.

#include "vmem/vmem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vmem/vmem_rows.h"

namespace {

using namespace kxn::vmem_rows;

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
        fill_rows(d, w, width, rows, pitch, phase_mask);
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
