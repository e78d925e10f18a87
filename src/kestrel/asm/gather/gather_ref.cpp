// Scalar references of the gather kernels: byte by byte, from the operator's meaning (slab o, index i
// takes input byte o x outer_stride + index x chunk_bytes + b to output byte (o x N + i) x chunk_bytes + b).

#include <cstdint>

#include "gather/gather.h"

namespace kxn::gather::ref {

namespace {

using u8 = unsigned char;

bool in_range(std::int32_t index, std::uint32_t d) {
    return index >= 0 && static_cast<std::int64_t>(index) < static_cast<std::int64_t>(d);
}

// Every slice of every slab, with zero where the index is outside the axis.
void gather_bytes(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    const std::uint64_t d = p.outer_stride / p.chunk_bytes;
    for (std::uint64_t o = 0; o < p.outer_count; ++o)
        for (std::uint64_t i = 0; i < p.num_indices; ++i)
            for (std::uint64_t b = 0; b < p.chunk_bytes; ++b) {
                const std::uint64_t to = (o * p.num_indices + i) * p.chunk_bytes + b;
                out[to] = in_range(idx[i], static_cast<std::uint32_t>(d))
                              ? in[o * p.outer_stride + static_cast<std::uint64_t>(idx[i]) * p.chunk_bytes + b]
                              : u8{0};
            }
}

} // namespace

std::uint32_t gather_check_indices(const std::int32_t *idx, std::uint32_t n, std::uint32_t axis_dim) {
    for (std::uint32_t i = 0; i < n; ++i)
        if (!in_range(idx[i], axis_dim)) return i;
    return n;
}

void gather_out_of_bounds(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    gather_bytes(in, out, idx, p);
}
void gather_copy_rows(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    gather_bytes(in, out, idx, p);
}
void gather_vector_copy(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    gather_bytes(in, out, idx, p);
}
void gather_vgather_chunk8(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    gather_bytes(in, out, idx, p);
}
void gather_vgather_chunk16(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    gather_bytes(in, out, idx, p);
}
void gather_vgather_chunk32(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    gather_bytes(in, out, idx, p);
}
void gather_vgather_bytes(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    gather_bytes(in, out, idx, p);
}
void gather_vgather_halves(const u8 *in, u8 *out, const std::int32_t *idx, const gather_params &p) {
    gather_bytes(in, out, idx, p);
}

void gather_depth_lookup(u8 *out, std::size_t out_pitch, const u8 *in, std::size_t in_pitch, const std::uint16_t *table,
                         std::uint32_t n, std::uint32_t depth, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r)
        for (std::uint32_t i = 0; i < n; ++i)
            out[r * out_pitch + i] = table[i] < depth ? in[r * in_pitch + table[i]] : u8{0};
}

} // namespace kxn::gather::ref
