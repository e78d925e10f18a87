#ifndef KXN_OPS_ACTIVATION_PRELU_COMMON_H
#define KXN_OPS_ACTIVATION_PRELU_COMMON_H

// What the parametric rectifier files share: the parameter words of a constant block (refused when the
// block holds fewer than a form reads), the check that a table read in groups of 32 is stored that far, and
// the tile walk over the input's current dims that hands each tile's coordinates to the caller, who reads
// its alpha tiles itself.

#include <algorithm>
#include <cstdint>

#include "code_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"

namespace kxn::prelu_ops {

using codeop::current_elements;
using codeop::storage_elements;

// The first count words of a flat Int32 block; null, logged, when its dims or its storage hold fewer.
inline const std::int32_t *param_words(const ConcreteTensor<Tdefs::Int32> &p, unsigned count, const char *file) {
    const std::uint64_t have = std::min(current_elements(p), storage_elements(p));
    if (have < count) {
        NN_LOG_ERROR("%s:%d::ERROR:parameter block holds %llu words, the form reads %u\n", file, __LINE__,
                     static_cast<unsigned long long>(have), count);
        return nullptr;
    }
    return static_cast<const std::int32_t *>(p.storage);
}

// Whether a flat table that a kernel reads in groups of 32 for `depth` channels is stored that far (logged
// when not).
template <typename T> bool table_covers(const T &t, unsigned depth, const char *what, const char *file) {
    const std::uint64_t need = 32 * ((std::uint64_t(depth) + 31) / 32);
    const std::uint64_t have = storage_elements(t);
    if (have < need) {
        NN_LOG_ERROR("%s:%d::ERROR:%s holds %llu values, depth %u reads %llu\n", file, __LINE__, what,
                     static_cast<unsigned long long>(have), depth, static_cast<unsigned long long>(need));
        return false;
    }
    return true;
}

// Tiles of in's current dims (8 rows, cols columns, each of out's depth blocks that holds valid channels):
// fn(out tile, in tile, b, h, w, c), c the valid channel at the tiles' channel 0 (negative where out's front
// depth padding comes first; in is read at the same valid channels), the out tile lent in place where out
// allows it, else a buffer stored back afterwards. False (logged) when out's dims do not hold in's.
template <typename O, typename I, typename Fn>
bool tile_walk_at(O &out, const I &in, unsigned cols, const char *file, Fn &&fn) {
    if (!codeop::covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims (%u, %u, %u, %u) do not hold the input's (%u, %u, %u, %u)\n", file,
                     __LINE__, out.dim(0), out.dim(1), out.dim(2), out.dim(3), in.dim(0), in.dim(1), in.dim(2),
                     in.dim(3));
        return false;
    }
    alignas(128) unsigned char in_buf[2048] = {};
    alignas(128) unsigned char out_buf[2048] = {};
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    if (B == 0 || H == 0 || W == 0 || D == 0) return true;
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    const long out_origin = tile_depth_origin(out);
    const TileDepthWalk z = tile_depth_walk(out, in, D);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; h += 8)
            for (unsigned w = 0; w < W; w += cols)
                for (long d = z.first; d < z.end; d += 32) {
                    const void *src = in.read_tile(0, in_buf, b, int(h), int(w), int(d + z.shift));
                    if (src == nullptr) continue;
                    void *dst = out_buf;
                    if (in_place) {
                        dst = out.read_tile(0x100u, out_buf, b, int(h), int(w), int(d));
                        if (dst == nullptr) dst = out_buf;
                    }
                    fn(dst, src, b, h, w, int(d - out_origin));
                    if (dst == out_buf) out.write_tile(0, out_buf, b, int(h), int(w), int(d));
                }
    return true;
}

// Whether alpha is one value: its current height, width and depth all 1.
inline bool single_alpha(const Tensor &alpha) {
    return alpha.dim(1) == 1 && alpha.dim(2) == 1 && alpha.dim(3) == 1;
}

} // namespace kxn::prelu_ops

#endif
