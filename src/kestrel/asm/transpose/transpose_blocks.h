#ifndef KXN_ASM_TRANSPOSE_BLOCKS_H
#define KXN_ASM_TRANSPOSE_BLOCKS_H

// The family's own: transposes of small elements in square blocks held in 16-byte registers, written with
// the compiler's generic vectors (so that every target, the fallback included, gets the shuffles of its
// baseline). The dispatched bulk transpose uses them where the target has no wider form. Not for callers.

#include <cstdint>
#include <cstring>
#include <utility>

namespace kxn::transpose_blocks {

using u8 = std::uint8_t;
using u64 = std::uint64_t;

using v16 = u8 __attribute__((vector_size(16)));

constexpr int lo_index(unsigned g, unsigned i, bool hi) {
    const unsigned chunk = i / g, within = i % g;
    return static_cast<int>((chunk & 1u) * 16 + (chunk / 2) * g + within + (hi ? 8 : 0));
}
template <unsigned G, bool Hi, std::size_t... I> inline v16 unpack(v16 a, v16 b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, lo_index(G, I, Hi)...);
}

// A V x V block of E-byte elements (V = 16 / E), one 16-byte row each: log2(V) perfect shuffles of rows k
// and k + V/2 at the element's width leave row j holding column j.
template <unsigned E> void transpose_regs(v16 *r) {
    constexpr unsigned V = 16 / E;
    for (unsigned s = 1; s < V; s *= 2) {
        v16 t[V];
        for (unsigned k = 0; k < V / 2; ++k) {
            t[2 * k] = unpack<E, false>(r[k], r[k + V / 2], std::make_index_sequence<16>{});
            t[2 * k + 1] = unpack<E, true>(r[k], r[k + V / 2], std::make_index_sequence<16>{});
        }
        for (unsigned k = 0; k < V; ++k)
            r[k] = t[k];
    }
}

template <unsigned E> void block_load(v16 *r, const u8 *src, u64 pitch) {
    for (unsigned k = 0; k < 16 / E; ++k)
        std::memcpy(&r[k], src + k * pitch, 16);
}
template <unsigned E> void block_store(u8 *dst, u64 pitch, const v16 *r) {
    for (unsigned k = 0; k < 16 / E; ++k)
        std::memcpy(dst + k * pitch, &r[k], 16);
}

// out[j][i] = in[i][j] for rows x cols E-byte elements; rows along the source pitch, columns along the
// destination pitch. Whole V x V blocks in registers, in 128-byte-wide stripes so that both sides stay in
// cache; the edges element by element.
template <unsigned E> void transpose_2d(u8 *out, u64 out_pitch, const u8 *in, u64 in_pitch, u64 rows, u64 cols) {
    constexpr unsigned V = 16 / E, S = 128 / E;
    const u64 rb = rows / V * V, cb = cols / V * V;
    for (u64 i0 = 0; i0 < rb; i0 += S)
        for (u64 j0 = 0; j0 < cb; j0 += S)
            for (u64 i = i0; i < i0 + S && i < rb; i += V)
                for (u64 j = j0; j < j0 + S && j < cb; j += V) {
                    v16 r[V];
                    block_load<E>(r, in + i * in_pitch + j * E, in_pitch);
                    if constexpr (V > 1) transpose_regs<E>(r);
                    block_store<E>(out + j * out_pitch + i * E, out_pitch, r);
                }
    auto one = [&](u64 i, u64 j) { std::memcpy(out + j * out_pitch + i * E, in + i * in_pitch + j * E, E); };
    for (u64 i = 0; i < rb; ++i)
        for (u64 j = cb; j < cols; ++j)
            one(i, j);
    for (u64 i = rb; i < rows; ++i)
        for (u64 j = 0; j < cols; ++j)
            one(i, j);
}

// transpose_2d for an element width of 1, 2, 4, 8 or 16 bytes (others: nothing).
inline void transpose_2d_any(u8 *out, u64 out_pitch, const u8 *in, u64 in_pitch, u64 rows, u64 cols, unsigned e) {
    switch (e) {
    case 1:
        return transpose_2d<1>(out, out_pitch, in, in_pitch, rows, cols);
    case 2:
        return transpose_2d<2>(out, out_pitch, in, in_pitch, rows, cols);
    case 4:
        return transpose_2d<4>(out, out_pitch, in, in_pitch, rows, cols);
    case 8:
        return transpose_2d<8>(out, out_pitch, in, in_pitch, rows, cols);
    case 16:
        return transpose_2d<16>(out, out_pitch, in, in_pitch, rows, cols);
    default:
        return;
    }
}

} // namespace kxn::transpose_blocks

#endif
