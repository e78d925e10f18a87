// The slice bodies over the dispatched steps and requantize kernels, and the nearest-neighbour bodies over
// the dispatched gathers.

#include "resize/resize.h"

#include <cstdint>

#include "common/requant.h"
#include "dispatch/dispatch.h"
#include "resize/resize_body.h"
#include "resize/resize_near_body.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each extra target being built, so this
// path must keep naming this very file and must be set before that include.
#define HWY_TARGET_INCLUDE "resize/resize.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::resize_kernels::HWY_NAMESPACE {

namespace {
// Stateless policy type: the slice bodies take it as a template parameter, so each step is a
// direct static call and a step's signature must match how the body calls it.
struct FastSteps {
    // One pass can serve two output rows that share an input row pair, with weights w0 and w1.
    // off0 and off1 are byte offsets into each tile, and are equal when neither weight needs the
    // second row.
    static void vblend_u8(std::uint16_t *v, const std::uint8_t *const *tiles, std::uint32_t off0, std::uint32_t off1,
                          std::uint32_t w0, std::uint32_t w1, std::uint32_t ncols) {
        resize_vblend_u8(v, tiles, off0, off1, w0, w1, ncols);
    }
    // half picks which of the two rows left in v by the preceding vblend_u8 is used, so that call
    // must come first.
    static void hblend_u8(std::uint8_t *const *blocks, std::uint32_t row, const std::uint16_t *v, std::uint32_t half,
                          const ResizeColumnU8 *cols, std::uint32_t wo) {
        resize_hblend_u8(blocks, row, v, half, cols, wo);
    }
    // Covers one tile: with 10 input columns the body calls it with ncols 4, 4 and 2. p1 equals p0
    // when w is 0.
    static void vblend_u16(std::uint32_t *v, const std::uint16_t *p0, const std::uint16_t *p1, std::uint32_t w,
                           std::uint32_t ncols) {
        resize_vblend_u16(v, p0, p1, w, ncols);
    }
    // x0 already includes the bias; n is the window width, not the output width.
    static void hblend_u16(std::uint16_t *out, const std::uint32_t *v, std::uint32_t wo, std::int64_t x0,
                           std::int64_t step, std::uint32_t n) {
        resize_hblend_u16(out, v, wo, x0, step, n);
    }
    // n counts whole blocks, so 20 output columns give 3. The body passes the same pointers as dst
    // and src.
    static void requant_u8(std::uint8_t *const *dst, const std::uint8_t *const *src, std::uint32_t n,
                           std::uint32_t scale, std::uint32_t offset) {
        requantize_crouton_u8(dst, src, n, scale, offset);
    }
    static void requant_u16(std::uint16_t *const *dst, const std::uint16_t *const *src, std::uint32_t n,
                            std::uint32_t scale, std::uint32_t offset, std::int32_t k) {
        requantize_crouton_u16(dst, src, n, scale, offset, k);
    }
};
} // namespace

// args must not be null. A zero out_h, out_w, in_h or in_cols returns before anything is read or
// written.
void resize_bilinear_slice_u8(const ResizeSliceArgs *args) {
    resize_body::slice_u8<FastSteps>(*args);
}
void resize_bilinear_slice_u16(const ResizeSliceArgs *args) {
    resize_body::slice_u16<FastSteps>(*args);
}

namespace {
// Inheriting keeps the requantize steps available under the same names beside the gathers.
struct NearSteps : FastSteps {
    static void gather_u8(std::uint8_t *const *blocks, unsigned r, unsigned rows, const std::uint8_t *const *tile,
                          const std::uint32_t *rofs, const std::uint32_t *cols, unsigned wo) {
        resize_near_gather_u8(blocks, r, rows, tile, rofs, cols, wo);
    }
    static void gather_u16(std::uint16_t *const *blocks, unsigned r, unsigned rows, const std::uint8_t *const *tile,
                           const std::uint32_t *rofs, const std::uint32_t *cols, unsigned wo) {
        resize_near_gather_u16(blocks, r, rows, tile, rofs, cols, wo);
    }
};
} // namespace

void resize_near_slice_u8(const ResizeNearArgs *args) {
    resize_near_body::slice<NearSteps, 1>(*args);
}
void resize_near_slice_u16(const ResizeNearArgs *args) {
    resize_near_body::slice<NearSteps, 2>(*args);
}

} // namespace kxn::resize_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
