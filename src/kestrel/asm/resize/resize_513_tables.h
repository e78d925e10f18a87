#ifndef KXN_ASM_RESIZE_513_TABLES_H
#define KXN_ASM_RESIZE_513_TABLES_H

// The column maps of the fixed 65-to-513 and 128-to-513 bilinear kernels, generated once at compile time
// from the 32.32 mapping the graph preparation writes (step round(I / 513 x 2^32), start 0, or with
// half-pixel centres round((s / 2 - 1 / 2) x 2^32)): output column j sits at C(j) = start + j step.
//
// - Plain maps (65 and 128 input columns): per output column j below 512 one word, the two 15-bit weights
//   (32768 - w) | w << 16 with w the top 15 bits of C(j)'s fraction; the lower input column is the integer
//   part of C(j). Column 512 takes the last input column alone.
// - Half-pixel map (128 input columns): three tables over the input index k: the first output index whose
//   lower neighbour is k (4k + 2 below 64, 4k + 3 from 64 on), how many outputs have it (4; 5 at 63, 2 at
//   127), and the phase of that first output: its fraction rounded to 15 bits, times 2 (8112, 7984, ...).
//   The weight of output first + m is phase / 2 + m x 8176 (8176 the step in 15-bit units, rounded); outputs
//   0 and 1 lie left of input 0 and take it alone, and the upper neighbour of 127 is 127 again.

#include <array>
#include <cstdint>

namespace kxn::resize513 {

inline constexpr std::int64_t kStep65 = 0x206FC81C, kStep128 = 0x3FE00FF8;
inline constexpr std::int64_t kHalfPixelStart128 = -0x600FF804; // round((64 / 513 - 1 / 2) x 2^32)
inline constexpr std::uint32_t kOutputs = 513, kPhaseStep = 8176;

constexpr std::array<std::uint32_t, 512> plain_weights(std::int64_t step) {
    std::array<std::uint32_t, 512> t{};
    for (std::uint32_t j = 0; j < 512; ++j) {
        const auto w = static_cast<std::uint32_t>(static_cast<std::uint32_t>(j * step) >> 17);
        t[j] = (32768 - w) | w << 16;
    }
    return t;
}
constexpr std::uint32_t plain_index(std::int64_t step, std::uint32_t j) {
    return static_cast<std::uint32_t>((std::int64_t{j < 512 ? j : 512} * step) >> 32);
}

struct HalfPixelTables {
    std::array<std::uint32_t, 128> first{}, count{}, phase{};
};
constexpr HalfPixelTables half_pixel_tables() {
    HalfPixelTables t{};
    for (std::uint32_t j = 0; j < kOutputs; ++j) {
        const std::int64_t c = kHalfPixelStart128 + std::int64_t{j} * kStep128;
        if (c < 0) continue;
        const auto k = static_cast<std::uint32_t>(c >> 32);
        if (t.count[k]++ == 0) {
            t.first[k] = j;
            t.phase[k] = ((static_cast<std::uint32_t>(c) + (1u << 16)) >> 17) << 1;
        }
    }
    return t;
}

inline constexpr std::array<std::uint32_t, 512> kWeights65 = plain_weights(kStep65);
inline constexpr std::array<std::uint32_t, 512> kWeights128 = plain_weights(kStep128);
inline constexpr HalfPixelTables kHalfPixel128 = half_pixel_tables();

// Lower input index and 15-bit weight of full-mapping output j (0 to 512) under the half-pixel map.
struct IndexWeight {
    std::uint32_t index, weight;
};
constexpr IndexWeight half_pixel_at(std::uint32_t j) {
    if (j < kHalfPixel128.first[0]) return {0, 0};
    std::uint32_t k = 0;
    while (k + 1 < 128 && kHalfPixel128.first[k + 1] <= j)
        ++k;
    const std::uint32_t w = kHalfPixel128.phase[k] / 2 + (j - kHalfPixel128.first[k]) * kPhaseStep;
    return {k, w};
}

constexpr bool weights_fit() {
    for (std::uint32_t j = 0; j < kOutputs; ++j)
        if (half_pixel_at(j).weight >= 32768) return false;
    return true;
}
static_assert(weights_fit(), "a half-pixel weight runs past 15 bits");

} // namespace kxn::resize513

#endif
