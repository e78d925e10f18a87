// Scalar references of the vector copies and fills: one byte per step, no vector code, so that the fast
// forms and their benchmarks have an obvious model to be held against.

#include <cstddef>
#include <cstdint>

#include "vmem/vmem.h"

namespace {

using u8 = unsigned char;

// Integer address arithmetic: a negative pitch walks downwards without forming out-of-range pointers.
u8 *at(void *p, std::int64_t off) {
    // A negative offset becomes a large unsigned number, and the sum wraps back to the right
    // address: with 64-bit pointers, off = -16 adds 2^64 - 16, which lands 16 bytes below p.
    return reinterpret_cast<u8 *>(reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(off));
}
const u8 *at(const void *p, std::int64_t off) {
    return reinterpret_cast<const u8 *>(reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(off));
}

// One row as memmove moves it.
void move_row(u8 *d, const u8 *s, std::int64_t n) {
    // The direction matters when the ranges overlap. With d = s + 1, an ascending loop would
    // overwrite s[1] before reading it, so a destination above the source is copied from the last
    // byte down.
    if (reinterpret_cast<std::uintptr_t>(d) <= reinterpret_cast<std::uintptr_t>(s)) {
        for (std::int64_t i = 0; i < n; ++i)
            d[i] = s[i];
    } else {
        // The test compares before the decrement, so n = 3 visits 2, 1, 0; the index must stay
        // signed.
        for (std::int64_t i = n; i-- > 0;)
            d[i] = s[i];
    }
}

// Overlap is resolved within one row only. Rows run in ascending r, so a later row reads whatever
// earlier rows have already written.
void copy_rows(std::int32_t width, std::int32_t rows, void *dst, std::int64_t dst_pitch, const void *src,
               std::int64_t src_pitch) {
    if (width <= 0 || rows <= 0) return;
    for (std::int64_t r = 0; r < rows; ++r)
        move_row(at(dst, r * dst_pitch), at(src, r * src_pitch), width);
}

// Byte i of a row is byte ((row address or 0) + i) mod size of the little-endian value.
void fill_rows(void *dst, std::uint32_t value, std::int64_t width, std::int32_t rows, std::int64_t pitch,
               std::uint32_t size, bool by_address) {
    if (width <= 0 || rows <= 0) return;
    for (std::int64_t r = 0; r < rows; ++r) {
        u8 *row = at(dst, r * pitch);
        // With size 4 and value 0x44332211, a row address that is 2 mod 4 starts with 0x33 when
        // by_address is set, and with 0x11 otherwise.
        const std::uintptr_t base = by_address ? reinterpret_cast<std::uintptr_t>(row) : 0;
        for (std::int64_t i = 0; i < width; ++i)
            row[i] = static_cast<u8>(value >> (8 * ((base + static_cast<std::uintptr_t>(i)) % size)));
    }
}

} // namespace

namespace kxn::ref {

void vmemcpy_h(void *dst, const void *src, std::int32_t n) {
    copy_rows(n, 1, dst, 0, src, 0);
}

void vmemset_h(void *dst, int value, std::int32_t n) {
    // Size 1 keeps the shift at 0, so each byte is the low 8 bits of value: -1 fills with 0xFF.
    fill_rows(dst, static_cast<std::uint32_t>(value), n, 1, 0, 1, false);
}

void vmemset_2d_h(void *dst, std::uint32_t value, std::int32_t pitch, std::int32_t width, std::int32_t rows,
                  std::int32_t elem_size) {
    const std::uint32_t size = elem_size == 4 ? 4 : elem_size == 2 ? 2 : 1;
    // Width and pitch arrive in elements and are widened before scaling to bytes, since 2^30
    // elements of size 4 would overflow 32 bits.
    fill_rows(dst, value, std::int64_t(width) * size, rows, std::int64_t(pitch) * size, size, true);
}

void vmemset_32_2d_asm(void *dst, std::uint32_t value, std::int32_t width, std::int32_t rows, std::int32_t pitch) {
    // Width is in bytes here and may end inside the pattern: 6 bytes of 0x44332211 are 11 22 33 44
    // 11 22.
    fill_rows(dst, value, width, rows, pitch, 4, false);
}

void vmemset_32_2d_general_asm(void *dst, std::uint32_t value, std::int32_t width, std::int32_t rows,
                               std::int32_t pitch) {
    fill_rows(dst, value, width, rows, pitch, 4, false);
}

void vmemcpy_2d_asm(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                    std::int32_t src_pitch) {
    copy_rows(width, rows, dst, dst_pitch, src, src_pitch);
}

void vmemcpy_2d_general_asm(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                            std::int32_t src_pitch) {
    // Rows are walked in plain order, with no grouping by pitch.
    copy_rows(width, rows, dst, dst_pitch, src, src_pitch);
}

void vmemcpy_2d_short_general(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                              std::int32_t src_pitch) {
    copy_rows(width, rows, dst, dst_pitch, src, src_pitch);
}

void vmemcpy_3d_short_general(void *dst, const void *src, std::int32_t dst_plane_pitch, std::int32_t src_plane_pitch,
                              std::int32_t dst_row_pitch, std::int32_t src_row_pitch, std::int32_t planes,
                              std::int32_t rows, std::int32_t width) {
    if (planes <= 0) return;
    // The 64-bit p makes the plane offsets 64-bit products. Each plane restarts at row 0, and
    // copy_rows rejects an empty width or row count.
    for (std::int64_t p = 0; p < planes; ++p)
        copy_rows(width, rows, at(dst, p * dst_plane_pitch), dst_row_pitch, at(src, p * src_plane_pitch),
                  src_row_pitch);
}

} // namespace kxn::ref
