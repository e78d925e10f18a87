#ifndef KXN_OPS_ACTIVATION_ACT16_OPS_H
#define KXN_OPS_ACTIVATION_ACT16_OPS_H

// The walks that the 16-bit smooth activations (tanh, sigmoid, swish, gelu) share: the parameter words,
// flat tensors over their current codes or their whole storage, crouton tensors block by block when both
// tensors have one grid (else tile by tile, through each tensor's own tiles), and the table of a kernel's
// 65536 results that large tensors are mapped through instead of computing every code.

#include <cstddef>
#include <cstdint>

#include "act_16/act_16.h"
#include "code_op.h"
#include "crouton_grid.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "unary16_walk.h"
#include "unary_16/unary_16.h"

namespace kxn::ops::act16ops {

using Params = ConcreteTensor<Tdefs::Int32>;
using codeop::kBadShape;

template <typename P> using CodeKernel = void (*)(std::uint16_t *, const std::uint16_t *, std::size_t, const P &);

// The first count words of a parameter tensor; null, logged, when it holds fewer.
inline const std::uint32_t *param_words(const Params &p, unsigned count, const char *file) {
    const std::uint64_t cur = codeop::current_elements(p), have = codeop::storage_elements(p);
    if ((cur < have ? cur : have) < count) {
        NN_LOG_ERROR("%s:%d::ERROR:parameter tensor holds %llu words, %u are read\n", file, __LINE__,
                     static_cast<unsigned long long>(cur < have ? cur : have), count);
        return nullptr;
    }
    return static_cast<const std::uint32_t *>(p.storage);
}

// n codes through kernel, or through the table of its results once n pays for making one.
template <typename P>
void map_codes(std::uint16_t *out, const std::uint16_t *in, std::size_t n, CodeKernel<P> kernel, const P &p) {
    if (n >= kTableMinCodes)
        kxn::unary16::map_u16(out, in, n, unary16_table(kernel, p));
    else
        kernel(out, in, n, p);
}

// A flat tensor's current codes.
template <typename T, typename P>
int flat_current(T &out, const T &in, const char *file, CodeKernel<P> kernel, const P &p) {
    std::uint32_t n = 0;
    if (!codeop::flat_walk_fits(out, in, file, n)) return kBadShape;
    map_codes(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage), n, kernel, p);
    return 0;
}

// Every code of a flat tensor's storage, into an output whose storage holds as many.
template <typename T, typename P>
int flat_storage(T &out, const T &in, const char *file, CodeKernel<P> kernel, const P &p) {
    const std::uint64_t n = codeop::storage_elements(in), have = codeop::storage_elements(out);
    if (n > have) {
        NN_LOG_ERROR("%s:%d::ERROR:input storage holds %llu codes, output %llu\n", file, __LINE__,
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(have));
        return kBadShape;
    }
    map_codes(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage),
              static_cast<std::size_t>(n), kernel, p);
    return 0;
}

// The input's current dims in tiles of 8 rows, 4 columns and 32 channels, each tile's codes through kernel
// (or its table); the output must hold the input's dims.
template <typename T, typename P>
int tile_codes(T &out, const T &in, const char *file, CodeKernel<P> kernel, const P &p) {
    if (!codeop::covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims %ux%ux%ux%u do not hold input dims %ux%ux%ux%u\n", file, __LINE__,
                     out.dim(0), out.dim(1), out.dim(2), out.dim(3), in.dim(0), in.dim(1), in.dim(2), in.dim(3));
        return kBadShape;
    }
    unsigned dims[4];
    for (unsigned i = 0; i < 4; ++i)
        dims[i] = in.dim(i);
    unary16_walk(out, in, dims, false, 0, kernel, p);
    return 0;
}

// A crouton tensor block by block, block k of in into block k of out, when both have one grid: all 16
// vectors of each block, or with row_limited the vectors of the rows up to the current height (every row
// when the valid rows start inside a block). blocks(out table, in table, count, height) is the block
// kernel; a large tensor maps the same vectors through the table. Tensors of two grids go tile by tile.
template <typename T, typename P, typename Blocks>
int crouton_codes(T &out, const T &in, const char *file, CodeKernel<P> kernel, const P &p, bool row_limited,
                  Blocks &&blocks) {
    if (!same_grid(out, in)) return tile_codes(out, in, file, kernel, p);
    const std::uint32_t n = in.blocktab_len();
    const std::uint32_t h = row_limited ? block_kernel_height(in) : 8u;
    const std::size_t per = row_limited ? std::size_t(kxn::act16::crouton_row_vectors(h)) * 64 : 1024;
    if (std::uint64_t(n) * per >= kTableMinCodes) {
        const std::uint16_t *table = unary16_table(kernel, p);
        for (std::uint32_t k = 0; k < n; ++k)
            kxn::unary16::map_u16(static_cast<std::uint16_t *>(*out.blocktab_at(k)),
                                  static_cast<const std::uint16_t *>(*in.blocktab_at(k)), per, table);
        return 0;
    }
    blocks(out.blocktab_ptr(), in.blocktab_ptr(), n, h);
    return 0;
}

} // namespace kxn::ops::act16ops

#endif
