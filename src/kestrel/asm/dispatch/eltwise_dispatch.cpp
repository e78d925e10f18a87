// The kernel dispatch of the elementwise kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set, so that the elementwise bodies build in parallel with the other families.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "eltwise/eltwise.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/eltwise_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "eltwise/eltwise-inl.h"
#include "hwy/highway.h"

#if HWY_ONCE

namespace kxn::eltwise {
HWY_EXPORT(add_flat_u8);
HWY_EXPORT(add111d_crouton_u8);
HWY_EXPORT(add_crouton_u8);
HWY_EXPORT(addflat111d_crouton_u8);
HWY_EXPORT(add_crouton_u16);
HWY_EXPORT(add_flat_u16);
HWY_EXPORT(sub_flat_u16);
HWY_EXPORT(addsub_crouton_u16);
HWY_EXPORT(add111d_crouton_u16);
HWY_EXPORT(add1111_crouton_u16);
HWY_EXPORT(mul_flat_u8);
HWY_EXPORT(mul_crouton_u8);
HWY_EXPORT(mul111d_crouton_u8);
HWY_EXPORT(mul_flat_u16);
HWY_EXPORT(mul1111_flat_u16);
HWY_EXPORT(mul_crouton_u16);
HWY_EXPORT(mul111d_crouton_u16);
HWY_EXPORT(mul1111_crouton_u16);
HWY_EXPORT(mulbcd1_crouton_u16);
} // namespace kxn::eltwise

using std::int32_t;
using std::uint16_t;
using std::uint32_t;
using std::uint8_t;
using namespace kxn::eltwise;

extern "C" {

void elementwise_add_flat_u8(uint8_t *out, const uint8_t *a, const uint8_t *b, uint32_t n, int32_t ma, int32_t mb,
                             uint32_t shift, int32_t offset) {
    HWY_DYNAMIC_DISPATCH(add_flat_u8)(out, a, b, n, ma, mb, shift, offset);
}
void elementwise_add111d_crouton_u8(uint8_t *const *out, const uint8_t *const *a, const uint8_t *const *b,
                                    uint32_t n_blocks, int32_t n_dchunks, int32_t offset, uint32_t shift,
                                    uint32_t lo_mult, uint32_t hi_mult, int32_t vectors_per_block) {
    HWY_DYNAMIC_DISPATCH(add111d_crouton_u8)
    (out, a, b, n_blocks, n_dchunks, offset, shift, lo_mult, hi_mult, vectors_per_block);
}
void elementwise_add_crouton_u8(uint8_t *const *out, const uint8_t *const *a, const uint8_t *const *b,
                                uint32_t n_blocks, int32_t ma, int32_t mb, uint32_t shift, int32_t offset,
                                uint32_t out_height) {
    HWY_DYNAMIC_DISPATCH(add_crouton_u8)(out, a, b, n_blocks, ma, mb, shift, offset, out_height);
}
void elementwise_addflat111d_crouton_u8(uint8_t *const *out, const uint8_t *const *a, const uint8_t *b,
                                        uint32_t n_blocks, int32_t n_dchunks, int32_t offset, uint32_t shift,
                                        uint32_t lo_pair, uint32_t hi_pair, uint32_t height, uint32_t width) {
    HWY_DYNAMIC_DISPATCH(addflat111d_crouton_u8)
    (out, a, b, n_blocks, n_dchunks, offset, shift, lo_pair, hi_pair, height, width);
}
void elementwise_add_crouton_u16(uint16_t *const *out, const uint16_t *const *a, const uint16_t *const *b,
                                 uint32_t n_blocks, uint32_t ma, uint32_t mb, uint32_t shift, int32_t offset) {
    HWY_DYNAMIC_DISPATCH(add_crouton_u16)(out, a, b, n_blocks, ma, mb, shift, offset);
}
void elementwise_add_flat_u16(uint16_t *out, const uint16_t *a, const uint16_t *b, uint32_t n, uint32_t ma, uint32_t mb,
                              uint32_t shift, int32_t offset) {
    HWY_DYNAMIC_DISPATCH(add_flat_u16)(out, a, b, n, ma, mb, shift, offset);
}
void elementwise_sub_flat_u16(uint16_t *out, const uint16_t *a, const uint16_t *b, uint32_t n, uint32_t ma, uint32_t mb,
                              uint32_t shift, int32_t offset) {
    HWY_DYNAMIC_DISPATCH(sub_flat_u16)(out, a, b, n, ma, mb, shift, offset);
}
void elementwise_addsub_crouton_u16(uint16_t *const *out, const uint16_t *const *a, const uint16_t *const *b,
                                    uint32_t n_blocks, uint32_t ma, uint32_t mb, uint32_t shift, int32_t offset,
                                    uint32_t b_mask, int32_t vectors_per_block) {
    HWY_DYNAMIC_DISPATCH(addsub_crouton_u16)(out, a, b, n_blocks, ma, mb, shift, offset, b_mask, vectors_per_block);
}
void elementwise_add111d_crouton_u16(uint16_t *const *out, const uint16_t *const *a, const uint16_t *const *b,
                                     uint32_t n_blocks, int32_t n_dchunks, int32_t offset, uint32_t shift, uint32_t ma,
                                     uint32_t mb, uint32_t a_mask, uint32_t b_mask) {
    HWY_DYNAMIC_DISPATCH(add111d_crouton_u16)(out, a, b, n_blocks, n_dchunks, offset, shift, ma, mb, a_mask, b_mask);
}
void elementwise_add1111_crouton_u16(uint16_t *const *out, const uint16_t *const *a, uint32_t b_code, uint32_t n_blocks,
                                     uint32_t ma, uint32_t mb, uint32_t shift, int32_t offset, uint32_t b_mask) {
    HWY_DYNAMIC_DISPATCH(add1111_crouton_u16)(out, a, b_code, n_blocks, ma, mb, shift, offset, b_mask);
}
void elementwise_mul_flat_u8(uint8_t *out, const uint8_t *a, const uint8_t *b, uint32_t n, int32_t m,
                             uint32_t zero_points, int32_t c, int32_t offset, uint32_t shift) {
    HWY_DYNAMIC_DISPATCH(mul_flat_u8)(out, a, b, n, m, zero_points, c, offset, shift);
}
void elementwise_mul_crouton_u8(uint8_t *const *out, const uint8_t *const *a, const uint8_t *const *b,
                                uint32_t n_blocks, int32_t m, uint32_t zero_points, int32_t c, int32_t offset,
                                uint32_t shift) {
    HWY_DYNAMIC_DISPATCH(mul_crouton_u8)(out, a, b, n_blocks, m, zero_points, c, offset, shift);
}
void elementwise_mul111d_crouton_u8(uint8_t *const *out, const uint8_t *const *a, const uint8_t *const *b,
                                    uint32_t n_groups, int32_t m, uint32_t zero_points, int32_t c, int32_t offset,
                                    uint32_t shift, int32_t n_dchunks, int32_t vectors_per_block) {
    HWY_DYNAMIC_DISPATCH(mul111d_crouton_u8)
    (out, a, b, n_groups, m, zero_points, c, offset, shift, n_dchunks, vectors_per_block);
}
void elementwise_mul_flat_u16(uint16_t *out, const uint16_t *a, const uint16_t *b, uint32_t n, int32_t m, uint32_t za,
                              uint32_t zb, int32_t c, int32_t offset) {
    HWY_DYNAMIC_DISPATCH(mul_flat_u16)(out, a, b, n, m, za, zb, c, offset);
}
void elementwise_mul1111_flat_u16(uint16_t *out, const uint16_t *a, uint32_t b_code, uint32_t n, int32_t m, uint32_t za,
                                  uint32_t zb, int32_t c, int32_t offset) {
    HWY_DYNAMIC_DISPATCH(mul1111_flat_u16)(out, a, b_code, n, m, za, zb, c, offset);
}
void elementwise_mul_crouton_u16(uint16_t *const *out, const uint16_t *const *a, const uint16_t *const *b,
                                 uint32_t n_blocks, int32_t m, uint32_t za, uint32_t zb, int32_t c, int32_t offset,
                                 int32_t vectors_per_block) {
    HWY_DYNAMIC_DISPATCH(mul_crouton_u16)(out, a, b, n_blocks, m, za, zb, c, offset, vectors_per_block);
}
void elementwise_mul111d_crouton_u16(uint16_t *const *out, const uint16_t *const *a, const uint16_t *const *b,
                                     uint32_t n_spatial, int32_t m, uint32_t za, uint32_t zb, int32_t c, int32_t offset,
                                     int32_t n_dchunks, int32_t vectors_per_block) {
    HWY_DYNAMIC_DISPATCH(mul111d_crouton_u16)
    (out, a, b, n_spatial, m, za, zb, c, offset, n_dchunks, vectors_per_block);
}
void elementwise_mul1111_crouton_u16(uint16_t *const *out, const uint16_t *const *a, uint32_t b_code, uint32_t n_blocks,
                                     int32_t m, uint32_t za, uint32_t zb, int32_t c, int32_t offset) {
    HWY_DYNAMIC_DISPATCH(mul1111_crouton_u16)(out, a, b_code, n_blocks, m, za, zb, c, offset);
}
void elementwise_mulbcd1_crouton_u16(uint16_t *const *out, const uint16_t *const *a, const uint16_t *const *b,
                                     uint32_t n_blocks, int32_t m, uint32_t za, uint32_t zb, int32_t c, int32_t offset,
                                     int32_t n_dchunks, int32_t rows_per_block) {
    HWY_DYNAMIC_DISPATCH(mulbcd1_crouton_u16)
    (out, a, b, n_blocks, m, za, zb, c, offset, n_dchunks, rows_per_block);
}

} // extern "C"

#endif // HWY_ONCE
