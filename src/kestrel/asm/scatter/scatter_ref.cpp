// Scalar references of the scatter kernels, tuple by tuple from the window rule.

#include <cstdint>

#include "scatter/scatter.h"

namespace kxn::scatter::ref {

void scatternd_tuple_offsets_x32(const std::int32_t *idx, std::uint32_t lanes, std::uint32_t index_depth,
                                 std::uint32_t slice_rank, const scatternd_tables &t, std::int32_t *offsets) {
    for (std::uint32_t j = 0; j < lanes && j < 32; ++j) {
        std::int64_t off = 0;
        bool ok = true;
        for (std::uint32_t k = 0; k < index_depth && k < 4; ++k) {
            const std::int64_t a = 4 - std::int64_t{index_depth} - slice_rank + k;
            if (a < 0 || a > 3) {
                ok = false;
                break;
            }
            const std::int64_t v = idx[j * index_depth + k];
            if (v < t.window_lo[a] || v >= std::int64_t{t.window_lo[a]} + t.dims[a]) {
                ok = false;
                break;
            }
            off += (v - t.window_lo[a]) * t.pitches[a];
        }
        offsets[j] = ok ? static_cast<std::int32_t>(static_cast<std::uint32_t>(off)) : -1;
    }
}

void scatternd_slice_copy(unsigned char *out, std::size_t out_bytes, const std::int32_t *offsets, std::uint32_t lanes,
                          const unsigned char *updates, std::size_t slice_step, std::size_t slice_bytes,
                          std::size_t elem_bytes) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        if (offsets[j] == -1) continue;
        const std::uint64_t at = static_cast<std::uint64_t>(offsets[j]) * elem_bytes;
        if (at + slice_bytes > out_bytes) continue;
        for (std::size_t b = 0; b < slice_bytes; ++b)
            out[at + b] = updates[j * slice_step + b];
    }
}

void scatternd_halfword_scatter(std::uint16_t *out, std::size_t out_elems, const std::int32_t *offsets,
                                std::uint32_t lanes, const std::uint16_t *updates) {
    for (std::uint32_t j = 0; j < lanes; ++j)
        if (offsets[j] >= 0 && static_cast<std::size_t>(offsets[j]) < out_elems) out[offsets[j]] = updates[j];
}

// Slices added in exact arithmetic and wrapped to 32 bits.
namespace {
template <typename U>
void add_ref(std::int32_t *acc, std::size_t acc_elems, const std::int32_t *offsets, std::uint32_t lanes,
             const U *updates, std::size_t codes, std::int32_t update_offset) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        if (offsets[j] == -1 || offsets[j] < 0 || static_cast<std::uint64_t>(offsets[j]) + codes > acc_elems) continue;
        for (std::size_t i = 0; i < codes; ++i) {
            const std::int64_t v = std::int64_t{acc[offsets[j] + i]} + updates[j * codes + i] - update_offset;
            acc[offsets[j] + i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
        }
    }
}
// The product of the Q31 multiplier as a rational: (t 2^shift mult + 2^30) / 2^31, floored.
template <typename O>
void reduce_ref(O *out, const O *data, const std::int32_t *acc, std::size_t n, std::uint32_t shift, std::uint32_t mult,
                std::int32_t data_offset, std::int32_t out_offset, std::int64_t hi) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t t64 = std::int64_t{acc[i]} + data[i] - data_offset;
        const std::int32_t t = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(t64)));
        __int128 num = static_cast<__int128>(t) * mult;
        for (std::uint32_t k = 0; k < shift; ++k)
            num *= 2;
        num += static_cast<__int128>(1) << 30;
        __int128 y = num >= 0 ? num / (static_cast<__int128>(1) << 31)
                              : -((-num + (static_cast<__int128>(1) << 31) - 1) / (static_cast<__int128>(1) << 31));
        if (y > INT32_MAX) y = INT32_MAX;
        if (y < INT32_MIN) y = INT32_MIN;
        std::int64_t r = static_cast<std::int64_t>(y) + out_offset;
        if (r > INT32_MAX) r = INT32_MAX;
        if (r < INT32_MIN) r = INT32_MIN;
        out[i] = static_cast<O>(r < 0 ? 0 : r > hi ? hi : r);
    }
}
} // namespace

void scatternd_add_u8_to_u32(std::int32_t *acc, std::size_t acc_elems, const std::int32_t *offsets, std::uint32_t lanes,
                             const std::uint8_t *updates, std::size_t codes, std::int32_t update_offset) {
    add_ref(acc, acc_elems, offsets, lanes, updates, codes, update_offset);
}
void scatternd_add_u16_to_u32(std::int32_t *acc, std::size_t acc_elems, const std::int32_t *offsets,
                              std::uint32_t lanes, const std::uint16_t *updates, std::size_t codes,
                              std::int32_t update_offset) {
    add_ref(acc, acc_elems, offsets, lanes, updates, codes, update_offset);
}
void scatternd_add_reduce_u32_to_u8(std::uint8_t *out, const std::uint8_t *data, const std::int32_t *acc, std::size_t n,
                                    std::uint32_t shift, std::uint32_t mult, std::int32_t data_offset,
                                    std::int32_t out_offset) {
    reduce_ref(out, data, acc, n, shift, mult, data_offset, out_offset, 255);
}
void scatternd_add_reduce_u32_to_u16(std::uint16_t *out, const std::uint16_t *data, const std::int32_t *acc,
                                     std::size_t n, std::uint32_t shift, std::uint32_t mult, std::int32_t data_offset,
                                     std::int32_t out_offset) {
    reduce_ref(out, data, acc, n, shift, mult, data_offset, out_offset, 65535);
}
void scatter_widen_u8_to_u16(std::uint16_t *out, const std::uint8_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(in[i] & 0xFF);
}

} // namespace kxn::scatter::ref
