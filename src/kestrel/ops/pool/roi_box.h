#ifndef KXN_OPS_POOL_ROI_BOX_H
#define KXN_OPS_POOL_ROI_BOX_H

// What every region-of-interest operator shares: box k at [0, 0, k, 0..3] (x1, y1, x2, y2 in image
// coordinates) brought onto the feature map by the reciprocal of the ratio pair, the bins and sample
// counts of a box, and the sample record that the split form's table holds.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "crouton_flat.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

namespace kxn::ops::roi {

using Ints = ConcreteTensor<Tdefs::Int32>;

inline constexpr int kRefused = 255;
// An adaptive sample count above this is refused: its bins would take more samples than any map holds
// rows, and the count could not be formed in an int.
inline constexpr float kMaxAdaptive = 65536.0f;

// One bilinear sample: the four source pixels and their weights, as the table tensor stores it.
struct RoiAlignSample {
    std::int32_t y_low, x_low, y_high, x_high;
    float w[4]; // (y_low, x_low), (y_low, x_high), (y_high, x_low), (y_high, x_high)
};
static_assert(sizeof(RoiAlignSample) == 32);
static_assert(offsetof(RoiAlignSample, y_low) == 0 && offsetof(RoiAlignSample, x_low) == 4 &&
              offsetof(RoiAlignSample, y_high) == 8 && offsetof(RoiAlignSample, x_high) == 12 &&
              offsetof(RoiAlignSample, w) == 16);
inline constexpr unsigned kSampleWords = sizeof(RoiAlignSample) / 4;

inline unsigned dim_or_1(const Tensor &t, unsigned k) {
    return k < t.rank() ? t.dim(k) : 1u;
}
inline std::uint64_t elements(const Tensor &t) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < t.rank(); ++k)
        n *= t.dim(k);
    return n;
}
inline std::uint32_t box_count(const Tensor &boxes) {
    return boxes.rank() <= 2 ? 1u : boxes.dim(2);
}
inline const std::int32_t *ints(const Ints &t) {
    return static_cast<const std::int32_t *>(const_cast<Ints &>(t).raw_data());
}
// Element 0 of an Int32 operand, 0 when it has none.
inline std::int32_t first_int(const Ints &t) {
    return t.total_storage_elements() == 0 ? 0 : ints(t)[0];
}

// The ratio pair's reciprocals: coordinates are multiplied by them.
struct Ratio {
    float inv_h, inv_w;
};
inline Ratio read_ratio(const Tensor &ratio) {
    const Coords h{0, 0, 0, 0}, w{0, 0, 0, 1};
    return {1.0f / read_real(ratio, 4, h.data()), 1.0f / read_real(ratio, 4, w.data())};
}

struct Box {
    float x1, y1, x2, y2;
    bool finite() const { return std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2); }
    // Tested x before y, as the operators log it; a NaN passes this test (finite() catches it).
    bool negative() const { return x2 - x1 < 0 || y2 - y1 < 0; }
};
inline Box read_box(const Tensor &boxes, std::uint32_t k, const Ratio &r) {
    float v[4];
    for (unsigned j = 0; j < 4; ++j) {
        const Coords c{0, 0, long(k), long(j)};
        v[j] = read_real(boxes, 4, c.data());
    }
    return {v[0] * r.inv_w, v[1] * r.inv_h, v[2] * r.inv_w, v[3] * r.inv_h};
}
// Whether the boxes operand holds the four coordinates of n boxes where read_box looks.
inline bool boxes_hold(const Tensor &boxes, std::uint32_t n) {
    return n == 0 || (elements(boxes) != 0 && dim_or_1(boxes, 3) >= 4 && dim_or_1(boxes, 0) >= 1 &&
                      dim_or_1(boxes, 1) >= 1 && (boxes.rank() <= 2 || boxes.dim(2) >= n));
}

// The bins of a box and their sample grid; ok is false when an adaptive count is too large to take.
struct Bins {
    float bin_h, bin_w;
    int ny, nx;
    bool ok;
};
inline int sample_count(std::int32_t given, float bin, bool &ok) {
    if (given > 0) return given;
    const float c = std::ceil(bin);
    if (!(c <= kMaxAdaptive)) {
        ok = false;
        return 0;
    }
    return static_cast<int>(c);
}
inline Bins box_bins(const Box &b, unsigned out_h, unsigned out_w, std::int32_t sy, std::int32_t sx) {
    const float roi_h = std::fmax(b.y2 - b.y1, 1.0f), roi_w = std::fmax(b.x2 - b.x1, 1.0f);
    Bins r{roi_h / float(out_h), roi_w / float(out_w), 0, 0, true};
    r.ny = sample_count(sy, r.bin_h, r.ok);
    r.nx = sample_count(sx, r.bin_w, r.ok);
    return r;
}

// The blocks of batch b of a crouton tensor, the depth pad's whole groups skipped: crouton_pos::run_at and
// elem_at then take a pixel's row and column with the row and column pads added, and the channel with the
// rest of the depth pad.
template <typename T> kxn::crouton_desc batch_blocks(const T &t, unsigned b) {
    const std::uint8_t *pad = t.shape_ptr->pad_offsets;
    void *const *first = t.storage + (std::uint64_t{b} + pad[0]) * kxn::layout_ops::batch_entries(t) + pad[3] / 32;
    return kxn::layout_ops::batch_desc(t, first, t.dim(2), t.dim(1), t.dim(3));
}

// The records of one box, bin row, bin column, sample row, sample column (fastest): samples clamped to
// the map, never zeroed.
void roi_align_sample_table(std::int32_t H, std::int32_t W, std::int32_t out_h, std::int32_t out_w, std::int32_t ny,
                            std::int32_t nx, float y1, float x1, float bin_h, float bin_w, RoiAlignSample *table);

} // namespace kxn::ops::roi

#endif
