#ifndef KXN_OPS_CONV_PREP_CONV_BIASSCALE_H
#define KXN_OPS_CONV_PREP_CONV_BIASSCALE_H

// The word arithmetic of the scale and bias preparation: the matrix unit's scale words, the weight sums and
// their zero-point correction. Shared by the preparation operators and the fused bias-scale operator.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "prep_spread.h"
#include "wprep/wprep.h"

namespace kxn::conv {

// A scalar operand (element 0, read as a float) as the 32-bit word its truncation gives: negative values as
// their two's complement, values past either end saturated, NaN every bit set.
inline std::uint32_t scalar_word(const Tensor &t) {
    const float f = ops::scalar_at_origin(t);
    if (std::isnan(f)) return 0xFFFFFFFFu;
    const double d = std::trunc(static_cast<double>(f));
    if (d <= -2147483648.0) return 0x80000000u;
    if (d >= 4294967295.0) return 0xFFFFFFFFu;
    return d < 0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(d)) : static_cast<std::uint32_t>(d);
}

// The one-word scale: the top 10 mantissa bits of bits(f) + 0x1000, (its biased exponent + 25) mod 32 at bit
// 10, bit 22 set.
inline std::uint32_t conv_scale_word(float f) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f) + 0x1000u;
    return 0x400000u | (((x >> 23) + 25) & 31u) << 10 | ((x >> 13) & 0x3FFu);
}

struct ScaleWordPair {
    std::uint32_t a, b;
};

// The pair form of scale_convert_v73: x = bits(f) + 2, exponent offset 25 (33 with 16-bit weights, flag bit 6).
inline ScaleWordPair conv_scale_pair_v73(float f, std::uint32_t flags) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f) + 2u, offset = (flags & 0x40u) ? 33 : 25;
    const std::uint32_t a =
        ((x >> 3) & 0x3FFu) | (((x >> 23) & 0xFFu) + offset) % 32 << 10 | 0x400000u | ((x >> 2) & 1u) << 31;
    return {a, (x >> 13) & 0x3FFu};
}

// Word k of a pair table in the pair order: channel 2j at words 2j, 2j + 1 of its 64-word group, channel 2j + 1
// at words 32 + 2j, 33 + 2j.
inline std::uint32_t pair_position(std::uint32_t k) {
    const std::uint32_t g = k / 32, c = k % 32;
    return g * 64 + (c % 2) * 32 + (c / 2) * 2;
}

// The matrix-unit word shape of a 12-bit mantissa m (leading one at bit 11 unless denormal), an exponent
// field and a side byte.
inline std::uint32_t mx_word(std::uint32_t m, std::uint32_t exponent_field, std::uint32_t side) {
    return (m & 1u) << 31 | (side & 0xFFu) << 23 | 0x400000u | ((m >> 11) & 1u ? 0u : 0x10000u) |
           (exponent_field & 31u) << 10 | ((m >> 1) & 0x3FFu);
}

// The four-input scale_convert's words (flag word F, weight-format word W).
inline std::uint32_t conv_v73_scale_word(float f, std::uint32_t F, std::uint32_t W, bool count_one) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const int o = ((W & 0x10u) && ((W & 0x20u) || !(W & 0x40000u))) ? -107 : -103;
    const int e = static_cast<int>((x >> 23) & 0xFFu) + o;
    if (count_one && ((W & 0x20u) || (W & 0x40000u))) {
        std::uint32_t m = (((x + 8u) >> 4) & 0xFFFFFu) | 0x80000u;
        std::uint32_t field = static_cast<std::uint32_t>(e) & 31u;
        if (e < 0) {
            m >>= std::min(-e, 31);
            field = 0;
        }
        return 0x400000u | (m & 0x1FFu) << 23 | ((m >> 9) & 0x3FFu) | field << 10 | ((m >> 19) & 1u ? 0u : 0x10000u);
    }
    std::uint32_t m = (((x + 0x800u) >> 12) & 0xFFFu) | 0x800u;
    std::uint32_t field = static_cast<std::uint32_t>(e) & 31u;
    if (e < 0) {
        m >>= std::min(-e, 31);
        field = 0;
    }
    return mx_word(m, field, F & 0xFFu);
}

inline ScaleWordPair conv_v73_scale_pair(float f, std::uint32_t F, std::uint32_t W) {
    const std::uint32_t y = std::bit_cast<std::uint32_t>(f) + 2u;
    std::uint32_t m = ((y >> 2) & 0x3FFFFFu) | 0x200000u;
    const int e = static_cast<int>((y >> 23) & 0xFFu) + ((W & 0x40u) ? -95 : -103);
    m >>= std::min(std::max(e - 31, 0), 22);
    const std::uint32_t field = static_cast<std::uint32_t>(std::min(e, 31)) & 31u;
    const std::uint32_t a = 0x400000u | (F & 0xFFu) << 23 | (m & 1u) << 31 | field << 10 | ((m >> 1) & 0x3FFu);
    const std::uint32_t b = ((F >> 8) & 0xFFu) << 23 | ((m >> 11) & 0x3FFu) | ((m >> 21) & 1u ? 0u : 0x10000u);
    return {a, b};
}

// v >> n for a signed shift count: arithmetic right for n >= 0 (63 at most), left for a negative n.
inline std::int64_t shift_right(std::int64_t v, std::int32_t n) {
    if (n >= 0) return v >> std::min(n, 63);
    const int k = std::min(-n, 63);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << k);
}

// The 128-byte rows of output group og in each 8-bit weight layout, as the converter writes them and the
// matrix unit reads them: input depth padded to 32 (4 for the packed layout), output depth to 32, every tap.
// Adds the group's 32 weight sums into sums, wrapping in 32 bits.
template <typename W>
void add_group_sums(std::uint32_t *sums, const std::int8_t *base, std::uint32_t og, std::uint32_t taps,
                    std::uint32_t din, std::uint32_t dout) {
    const std::size_t in_blocks = (din + 31) / 32, out_groups = (dout + 31) / 32;
    const auto rows = [&](std::size_t first) { return base + first * 128; };
    if constexpr (std::is_same_v<W, Tdefs::pkSWeights> || std::is_same_v<W, Tdefs::pkSWeights_TCM>) {
        const std::size_t quads = (din + 3) / 4;
        weights_column_sums_s8(sums, rows(std::size_t{og} * taps * quads), static_cast<std::uint32_t>(taps * quads), 1,
                               0);
    } else if constexpr (std::is_same_v<W, Tdefs::SWeights> || std::is_same_v<W, Tdefs::SWeights_TCM>) {
        weights_column_sums_s8(sums, rows(std::size_t{og} * in_blocks * taps * 8),
                               static_cast<std::uint32_t>(in_blocks * taps * 8), 1, 0);
    } else {
        // One run of the group's rows per input block.
        weights_column_sums_s8(sums, rows(std::size_t{og} * taps * 8), taps * 8, static_cast<std::uint32_t>(in_blocks),
                               out_groups * taps * 8 * 128);
    }
}
// Bytes of a layout's stored weights.
template <typename W> std::size_t layout_bytes(std::uint32_t taps, std::uint32_t din, std::uint32_t dout) {
    const std::size_t rows_per_group =
        (std::is_same_v<W, Tdefs::pkSWeights> || std::is_same_v<W, Tdefs::pkSWeights_TCM>)
            ? std::size_t{taps} * ((din + 3) / 4)
            : std::size_t{taps} * ((din + 31) / 32) * 8;
    return rows_per_group * ((dout + 31) / 32) * 128;
}

// The weight sums run at some 16 bytes a nanosecond on one thread: the groups of a large filter only go to the
// workers.
inline constexpr std::size_t kSumBytesPerNano = 16;

// Per output channel k < D: the sum of the channel's signed weights over every tap and input channel, each
// times the multiplier (16 when the flag word has bits 4 and 5, else 1), wrapping in 32 bits, read through the
// layout's padded placement. With pairs, channel k combines the byte columns 2k (low) and 2k + 1 (high) as
// high * 256 + low. Empty when the tensor is shorter than its placement. The output groups are summed
// apart, over the graph's idle workers when it has them. The sums live in a buffer of the calling thread's
// that its next call reuses: the step runs at every execution, and its sums are read before it returns.
template <typename W>
std::span<const std::int32_t> weight_sums(const ConcreteTensor<W> &w, std::uint32_t F, bool pairs, std::uint32_t D,
                                          OpGraph *graph = nullptr) {
    const std::uint32_t taps = w.dim(0) * w.dim(1), din = w.dim(2), dout = w.dim(3);
    if (layout_bytes<W>(taps, din, dout) > w.total_storage_bytes()) return {};
    static constexpr long kOrigin[4] = {0, 0, 0, 0};
    const auto *base = reinterpret_cast<const std::int8_t *>(w.element_ptr(4, kOrigin));
    const std::uint32_t mult = (F & 0x30u) == 0x30u ? 16 : 1;
    const std::uint32_t groups = (dout + 31) / 32;
    thread_local std::vector<std::uint32_t> room;
    room.assign(std::max<std::size_t>(std::size_t{groups} * 32, D), 0u);
    std::uint32_t *col = room.data();
    ops::spread_work(graph, 0, groups, layout_bytes<W>(taps, din, dout) / std::max(groups, 1u) / kSumBytesPerNano,
                     [col, base, taps, din, dout](std::uint32_t g0, std::uint32_t g1) {
                         for (std::uint32_t og = g0; og < g1; ++og)
                             add_group_sums<W>(col + std::size_t{og} * 32, base, og, taps, din, dout);
                     });
    // In place: sum k is written after columns k (and 2k, 2k + 1) are read, and no later sum reads below 2k + 2.
    std::uint32_t n = 0;
    if (!pairs) {
        n = std::min(D, dout);
        for (std::uint32_t k = 0; k < n; ++k)
            col[k] *= mult;
    } else {
        for (; n < D && 2 * n + 1 < dout; ++n)
            col[n] = (col[2 * n + 1] * 256u + col[2 * n]) * mult;
    }
    std::fill(col + n, col + D, 0u);
    return {reinterpret_cast<const std::int32_t *>(col), D};
}

// The zero-point correction of a weight sum: the low 32 bits of sum * z for M <= 0, else the 64-bit product
// shifted right by r + 1 with rounding (half up).
inline std::int32_t correction(std::int32_t sum, std::int32_t z, std::int32_t M, std::uint32_t r) {
    const std::int64_t p = static_cast<std::int64_t>(sum) * z;
    if (M <= 0) return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(p)));
    const std::int64_t t = p >> r;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>((t >> 1) + (t & 1))));
}

// Channel k < dim(3) of a per-channel float operand: read from the storage of a flat float tensor (its
// element (0, 0, 0, k) is k floats past the origin), through the tensor's interface otherwise.
class ChannelReals {
public:
    explicit ChannelReals(const Tensor &t) : t_(t), flat_(flat_of(t)) {}
    // The channels as a plain array where the tensor is one, else null.
    const float *flat() const { return flat_; }
    float operator[](std::uint32_t k) const {
        if (flat_ != nullptr) return flat_[k];
        const long c[4] = {0, 0, 0, static_cast<long>(k)};
        return ops::read_real(t_, 4, c);
    }

private:
    static const float *flat_of(const Tensor &t) {
        static constexpr long kOrigin[4] = {0, 0, 0, 0};
        const auto *f = tensor_cast<const ConcreteTensor<Tdefs::PlainFloat>>(&t);
        return f != nullptr ? f->element_ptr(4, kOrigin) : nullptr;
    }
    const Tensor &t_;
    const float *flat_;
};

} // namespace kxn::conv

#endif
