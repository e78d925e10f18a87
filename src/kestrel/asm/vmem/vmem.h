#ifndef KXN_ASM_VMEM_H
#define KXN_ASM_VMEM_H

// The engine's general copies and fills, in one, two and three dimensions, for any byte alignment.
//
// - They write exactly the bytes asked for and read only the source rows' own bytes.
// - Sizes, counts and pitches are signed; a width, count or row count of zero or less does nothing, and a
//   negative pitch walks the rows downwards. Address arithmetic is 64-bit, so pitch x rows never wraps.
// - Copies run forward. Source and destination must not overlap; where a caller overlaps them anyway, each
//   row is moved as memmove would move it.
// - The 2-D fills and copies with "_asm" in their names expect pitches that are multiples of 128 when there
//   is more than one row (the "_general" forms take any pitch and split the rows into groups that satisfy
//   this). The host versions give the same result for other pitches too.
//
// They are engine-internal and not exported from the shared library.

#include <cstdint>

extern "C" {
// Copies n bytes; n <= 0 copies nothing.
void vmemcpy_h(void *dst, const void *src, std::int32_t n);

// Fills n bytes with the low 8 bits of value.
void vmemset_h(void *dst, int value, std::int32_t n);

// Fills rows of width elements, rows pitch elements apart. elem_size 4 uses the whole value, 2 its low 16
// bits, anything else its low byte (element size 1). The pattern is laid on the address space: the byte
// at address a is byte (a mod elem_size) of the value, so dst and pitch should be multiples of elem_size.
void vmemset_2d_h(void *dst, std::uint32_t value, std::int32_t pitch, std::int32_t width, std::int32_t rows,
                  std::int32_t elem_size);

// Fills rows of width bytes with the 4-byte value repeated, its lowest byte first at each row's start.
void vmemset_32_2d_asm(void *dst, std::uint32_t value, std::int32_t width, std::int32_t rows, std::int32_t pitch);
void vmemset_32_2d_general_asm(void *dst, std::uint32_t value, std::int32_t width, std::int32_t rows,
                               std::int32_t pitch);

// Copies rows of width bytes. The general form takes any pitches, including a source pitch of 0 (one source
// row copied to every destination row).
void vmemcpy_2d_asm(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                    std::int32_t src_pitch);
void vmemcpy_2d_general_asm(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                            std::int32_t src_pitch);

// Short rows (1 to 256 bytes), any pitches; the 3-D form repeats the 2-D copy per plane.
void vmemcpy_2d_short_general(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                              std::int32_t src_pitch);
void vmemcpy_3d_short_general(void *dst, const void *src, std::int32_t dst_plane_pitch, std::int32_t src_plane_pitch,
                              std::int32_t dst_row_pitch, std::int32_t src_row_pitch, std::int32_t planes,
                              std::int32_t rows, std::int32_t width);
}

namespace kxn::vmem_detail {

// Observation of the fixed-pitch 2-D kernels, for tests of how the general forms split their rows. Every
// call of vmemcpy_2d_asm or vmemset_32_2d_asm, direct or from a general form, is reported to the hook
// (pitches as the kernel received them, in 64 bits). Off (nullptr) by default.
enum class FixedKernel { copy_2d, set_32_2d };
struct FixedCall {
    FixedKernel kernel;
    void *dst;
    const void *src; // nullptr for the fill
    std::int32_t width;
    std::int32_t rows;
    std::int64_t dst_pitch;
    std::int64_t src_pitch; // 0 for the fill
};
using FixedCallHook = void (*)(const FixedCall &call);
void set_fixed_call_hook(FixedCallHook hook);

} // namespace kxn::vmem_detail

// Scalar references of the kernels above, one byte at a time, with the same contracts.
namespace kxn::ref {
void vmemcpy_h(void *dst, const void *src, std::int32_t n);
void vmemset_h(void *dst, int value, std::int32_t n);
void vmemset_2d_h(void *dst, std::uint32_t value, std::int32_t pitch, std::int32_t width, std::int32_t rows,
                  std::int32_t elem_size);
void vmemset_32_2d_asm(void *dst, std::uint32_t value, std::int32_t width, std::int32_t rows, std::int32_t pitch);
void vmemset_32_2d_general_asm(void *dst, std::uint32_t value, std::int32_t width, std::int32_t rows,
                               std::int32_t pitch);
void vmemcpy_2d_asm(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                    std::int32_t src_pitch);
void vmemcpy_2d_general_asm(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                            std::int32_t src_pitch);
void vmemcpy_2d_short_general(std::int32_t width, std::int32_t rows, void *dst, std::int32_t dst_pitch, const void *src,
                              std::int32_t src_pitch);
void vmemcpy_3d_short_general(void *dst, const void *src, std::int32_t dst_plane_pitch, std::int32_t src_plane_pitch,
                              std::int32_t dst_row_pitch, std::int32_t src_row_pitch, std::int32_t planes,
                              std::int32_t rows, std::int32_t width);
} // namespace kxn::ref

#endif
