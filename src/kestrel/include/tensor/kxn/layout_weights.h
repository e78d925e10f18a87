#ifndef KXN_LAYOUT_WEIGHTS_H
#define KXN_LAYOUT_WEIGHTS_H

// Weight layouts: rank-4 tensors in one block, grouped in the order the matrix-unit and depthwise kernels
// read them, so that a kernel streams whole 128-byte groups or 1024/2048-byte blocks. Each layout splits
// an address into a unit index (block or group) and a byte offset inside the unit; the unit index grows
// with every coordinate and every current dim, which is what the restore check relies on. The
// predicate layout holds one element at every coordinate.
//
// Coordinates get the shape's pad offsets first (i = c + p); the current dims D enter the strides.

#include <cstddef>
#include <cstdint>

#include "kxn/layout_traits.h"

namespace Ldefs {

template <unsigned E, unsigned U> struct WeightLayout {
    static constexpr Family family = Family::Weights;
    static constexpr unsigned Rank = 4;
    static constexpr unsigned elem_bytes = E;
    static constexpr unsigned unit_bytes = U;
    // Weight tensors are only restored; the weight-preparation operators write them.
    static constexpr bool from_output_def = false;
    static constexpr unsigned tile_bits = 0;
    static constexpr bool has_checksum = true;
};

using std::size_t;
using std::uint32_t;

// 32 x 32 blocks over dims 2 and 3, 4 elements of dim 2 per channel word.
struct Weights_8 : WeightLayout<1, 1024> {
    static size_t unit(const unsigned *D, const uint32_t *i) {
        return ((size_t(i[3] >> 5) * (D[2] >> 5) + (i[2] >> 5)) * D[0] + i[0]) * D[1] + i[1];
    }
    static unsigned in_unit(const uint32_t *i) { return ((i[2] >> 2) & 7) * 128 + (i[3] & 31) * 4 + (i[2] & 3); }
};
// As Weights_8, with the 32-chunk of dim 2 outermost (counted against D3).
struct shuffledWeights_8 : WeightLayout<1, 1024> {
    static size_t unit(const unsigned *D, const uint32_t *i) {
        return ((size_t(i[2] >> 5) * (D[3] >> 5) + (i[3] >> 5)) * D[0] + i[0]) * D[1] + i[1];
    }
    static unsigned in_unit(const uint32_t *i) { return Weights_8::in_unit(i); }
};
// 128-byte groups of 4 (dim 2) x 32 (dim 3); dim 2 needs no padding to 32.
struct packedWeights_8 : WeightLayout<1, 128> {
    static size_t unit(const unsigned *D, const uint32_t *i) {
        return ((size_t(i[3] >> 5) * D[0] + i[0]) * D[1] + i[1]) * (D[2] >> 2) + (i[2] >> 2);
    }
    static unsigned in_unit(const uint32_t *i) { return (i[3] & 31) * 4 + (i[2] & 3); }
};
// 128-byte groups of 4 (dim 1) x 32 (dim 2); dim 3 is not divided by 32.
struct dwconvWeights_8 : WeightLayout<1, 128> {
    static size_t unit(const unsigned *D, const uint32_t *i) {
        return ((size_t(i[3]) * (D[2] >> 5) + (i[2] >> 5)) * D[0] + i[0]) * (D[1] >> 2) + (i[1] >> 2);
    }
    static unsigned in_unit(const uint32_t *i) { return (i[2] & 31) * 4 + (i[1] & 3); }
};
// 32 x 32 blocks of fp16 over dims 2 and 3, 2 elements of dim 2 per channel pair.
struct Weights_F16 : WeightLayout<2, 2048> {
    static size_t unit(const unsigned *D, const uint32_t *i) { return Weights_8::unit(D, i); }
    static unsigned in_unit(const uint32_t *i) { return (((i[2] >> 1) & 15) * 64 + (i[3] & 31) * 2 + (i[2] & 1)) * 2; }
};
// 128-byte groups of 2 (dim 2) x 32 (dim 3).
struct packedWeights_F16 : WeightLayout<2, 128> {
    static size_t unit(const unsigned *D, const uint32_t *i) {
        return ((size_t(i[3] >> 5) * D[0] + i[0]) * D[1] + i[1]) * (D[2] >> 1) + (i[2] >> 1);
    }
    static unsigned in_unit(const uint32_t *i) { return ((i[3] & 31) * 2 + (i[2] & 1)) * 2; }
};

// One 16-bit element, a rank-4 tensor whose dims are all 1.
struct R4Singular_16 {
    static constexpr Family family = Family::Singular;
    static constexpr unsigned Rank = 4;
    static constexpr unsigned elem_bytes = 2;
    static constexpr bool from_output_def = true;
    static constexpr unsigned tile_bits = 0;
    static constexpr bool has_checksum = true;
};

} // namespace Ldefs

#endif
