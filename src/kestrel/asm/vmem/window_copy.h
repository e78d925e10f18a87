#ifndef KXN_ASM_VMEM_WINDOW_COPY_H
#define KXN_ASM_VMEM_WINDOW_COPY_H

// The windowed copy of a dense flat (b, h, w, d) tensor into a dense flat output, with the positions outside
// the input filled, and the byte-group kernels of its fast paths. Built on the vector copies and fills of
// vmem.h; the bytes move unchanged.
//
// Window rule, per dim x: output[i] = input[i + begin_x - before_x] where that lies inside the input, the fill
// otherwise. The fill word holds one element value repeated (four 8-bit codes, two 16-bit codes, one word);
// each filled element receives its low element-size bytes.
//
// Unlike the copier's first form, fills before and after the input are clamped to the output's extent, and a
// window that misses the input in some dim fills the whole output: nothing outside the output is written,
// nothing outside the input is read.

#include <cstdint>

namespace kxn {

// The parameter block, filled by the caller: element size (1, 2 or 4), fill word, output and input data
// (pointer-width here, in the word order of the device's block) and the input's dims.
struct slicepad_copy_params {
    std::uint32_t elem_size;
    std::uint32_t fill;
    void *out;
    const void *in;
    std::uint32_t in_b, in_h, in_w, in_d;
};

// before, begin and out_dims are four values each (b, h, w, d, in elements). Always 0.
int slicepad_copy_flat(const slicepad_copy_params *p, const std::uint32_t *before, const std::uint32_t *begin,
                       const std::uint32_t *out_dims);

// Rows of width bytes, src_pitch apart in the source, packed into dst (destination pitch = width).
void vmemcpy_2d_gather_asm(std::int32_t width, std::int32_t rows, void *dst, const void *src, std::uint32_t src_pitch);

} // namespace kxn

extern "C" {
// Output group i (4 bytes) = source bytes 3i, 3i + 1, 3i + 2 and the low byte of fill; n output bytes (a
// multiple of 4).
void copy3to4(void *dst, const void *src, std::int32_t n, std::uint32_t fill);
// Output bytes 3i .. 3i + 2 = source bytes 4i .. 4i + 2; n source bytes (a multiple of 4).
void slice4to3(void *dst, const void *src, std::int32_t n);
}

// Scalar references: one element or byte at a time by the rule above.
namespace kxn::ref {
int slicepad_copy_flat(const slicepad_copy_params *p, const std::uint32_t *before, const std::uint32_t *begin,
                       const std::uint32_t *out_dims);
void vmemcpy_2d_gather_asm(std::int32_t width, std::int32_t rows, void *dst, const void *src, std::uint32_t src_pitch);
void copy3to4(void *dst, const void *src, std::int32_t n, std::uint32_t fill);
void slice4to3(void *dst, const void *src, std::int32_t n);
} // namespace kxn::ref

#endif
