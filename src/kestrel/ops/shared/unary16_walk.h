#ifndef KXN_OPS_SHARED_UNARY16_WALK_H
#define KXN_OPS_SHARED_UNARY16_WALK_H

// The tile walk of the 16-bit unary operators and activations: the input's valid region in 2048-byte tiles (batch, rows
// of 8, columns of 4, channels of 32 innermost), each tile mapped code by code by a kernel into the output's own block
// when the output lends its blocks, else into a buffer that the output stores. A tensor of more codes than twice the
// code range maps them through a table of the kernel's 65536 results instead: the same results for a fraction of the
// work. The table is kept per thread with the kernel and parameters it was made for, and made again only when an
// execution brings others.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "unary_16/unary_16.h"
#include "vmem/tile.h"

namespace kxn::ops {

inline constexpr std::uint64_t kTableMinCodes = 2 * 65536;

// The calling thread's table of one kernel's 65536 results and what it was made from.
struct Unary16Table {
    void (*kernel)() = nullptr;
    std::size_t size = 0;
    alignas(8) unsigned char parms[64] = {};
    std::unique_ptr<std::uint16_t[]> codes;
};
inline Unary16Table &unary16_thread_table() {
    thread_local Unary16Table t;
    return t;
}
// kernel's result for every code under p: the thread's table when it was made from both, else made anew.
// Parameters equal but for their padding bytes only make the table again.
template <typename P>
const std::uint16_t *unary16_table(void (*kernel)(std::uint16_t *, const std::uint16_t *, std::size_t, const P &),
                                   const P &p) {
    static_assert(std::is_trivially_copyable_v<P> && sizeof(P) <= sizeof(Unary16Table::parms));
    Unary16Table &t = unary16_thread_table();
    const auto id = reinterpret_cast<void (*)()>(kernel);
    if (t.codes != nullptr && t.kernel == id && t.size == sizeof(P) && std::memcmp(t.parms, &p, sizeof(P)) == 0)
        return t.codes.get();
    if (t.codes == nullptr) t.codes.reset(new std::uint16_t[65536]);
    t.kernel = nullptr; // a kernel that throws leaves no table that claims its parameters
    kernel(t.codes.get(), kxn::unary16::all_codes_u16(), 65536, p);
    std::memcpy(t.parms, &p, sizeof(P));
    t.size = sizeof(P);
    t.kernel = id;
    return t.codes.get();
}

// Whole tiles with read flags whole_flags (0 or 8, both meaning 8 rows), or, with partial_rows, tiles of
// min(height, 8) rows; each tile's codes through kernel with the parameters p. The depth steps over the
// output's depth blocks that hold valid channels and reads the input at the same valid channels, whatever
// the two tensors' front depth paddings.
template <typename O, typename I, typename P>
void unary16_walk(O &out, const I &in, const unsigned (&dims)[4], bool partial_rows, unsigned whole_flags,
                  void (*kernel)(std::uint16_t *, const std::uint16_t *, std::size_t, const P &), const P &p) {
    using kxn::tileExt_priv::kTileBytes;
    const unsigned B = dims[0], H = dims[1], W = dims[2], D = dims[3];
    if (B == 0) return;
    const unsigned rows = partial_rows ? std::min(H, 8u) : 8u;
    if (rows == 0) return;
    const unsigned flags = partial_rows ? rows : whole_flags;
    const std::size_t codes = std::size_t(rows) * 128;
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    const TileDepthWalk z = tile_depth_walk(out, in, D);
    const std::uint64_t tiles =
        std::uint64_t(B) * ((H + rows - 1) / rows) * ((W + 3) / 4) * std::uint64_t((z.end - z.first + 31) / 32);
    const std::uint16_t *table = tiles * codes >= kTableMinCodes ? unary16_table(kernel, p) : nullptr;
    alignas(128) unsigned char bin[kTileBytes] = {}, bout[kTileBytes] = {};
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; h += rows)
            for (unsigned w = 0; w < W; w += 4)
                for (long d = z.first; d < z.end; d += 32) {
                    const int hh = int(h), ww = int(w), dd = int(d);
                    const auto *pin =
                        static_cast<const std::uint16_t *>(in.read_tile(flags, bin, b, hh, ww, int(d + z.shift)));
                    auto *pout = in_place ? static_cast<unsigned char *>(out.read_tile(
                                                flags | kxn::tileExt_priv::TILE_PROBE, bout, b, hh, ww, dd))
                                          : bout;
                    if (table != nullptr)
                        kxn::unary16::map_u16(reinterpret_cast<std::uint16_t *>(pout), pin, codes, table);
                    else
                        kernel(reinterpret_cast<std::uint16_t *>(pout), pin, codes, p);
                    if (pout == bout) out.write_tile(flags, bout, b, hh, ww, dd);
                }
}

} // namespace kxn::ops

#endif
