#ifndef KXN_OPS_ACTIVATION_CODES16_FORMS_H
#define KXN_OPS_ACTIVATION_CODES16_FORMS_H

// The two walks of the 16-bit activations whose result is a function of one code: a flat tensor as one
// run of codes, and a crouton tensor block by block (block k of the input into block k of the output,
// the first rows of each). Large runs go through the thread's table of all 65536 results. A block walk
// only runs when both tensors lay their elements out alike (the same padded dims, padding, current dims and
// block count); otherwise the tile walk gives the same codes for the valid elements through each tensor's
// own layout.

#include <cstddef>
#include <cstdint>

#include "code_op.h"
#include "crouton_grid.h"
#include "element_access.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "unary16_walk.h"
#include "unary_16/unary_16.h"

namespace kxn::ops {

// A scalar operand (alpha, beta, a threshold): its element (0, 0, 0, 0) as a real value; false, with a log
// line, for a tensor that holds no element to read.
inline bool scalar_operand(const Tensor &t, const char *file, float &v) {
    if (t.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:scalar operand holds no element\n", file, __LINE__);
        return false;
    }
    v = scalar_at_origin(t);
    return true;
}

template <typename P> using Codes16Kernel = void (*)(std::uint16_t *, const std::uint16_t *, std::size_t, const P &);

// n codes from in to out through kernel.
template <typename P>
void codes16_run(std::uint16_t *out, const std::uint16_t *in, std::uint64_t n, Codes16Kernel<P> kernel, const P &p) {
    if (n >= kTableMinCodes)
        kxn::unary16::map_u16(out, in, n, unary16_table(kernel, p));
    else
        kernel(out, in, n, p);
}

// A flat walk over n codes, n the input's current elements (current = true) or its storage elements; the
// output's storage must hold them.
template <typename T, typename P>
int codes16_flat(T &out, const T &in, bool current, const char *file, Codes16Kernel<P> kernel, const P &p) {
    std::uint32_t n = 0;
    if (current) {
        if (!codeop::flat_walk_fits(out, in, file, n)) return codeop::kBadShape;
    } else {
        const std::uint64_t want = codeop::storage_elements(in), have = codeop::storage_elements(out);
        if (want > have || want > UINT32_MAX) {
            NN_LOG_ERROR("%s:%d::ERROR:input holds %llu codes, output %llu\n", file, __LINE__,
                         static_cast<unsigned long long>(want), static_cast<unsigned long long>(have));
            return codeop::kBadShape;
        }
        n = static_cast<std::uint32_t>(want);
    }
    if (n != 0)
        codes16_run(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage), n,
                    kernel, p);
    return 0;
}

// A crouton walk: every block, its first rows (all 8 with whole_blocks, else those of the current height
// from the block's first row, or all 8 when the grid's rows start inside a block), or the tile walk over
// the input's current dims when the two grids differ.
template <typename T, typename P>
int codes16_blocks(T &out, const T &in, bool whole_blocks, const char *file, Codes16Kernel<P> kernel, const P &p) {
    if (same_grid(out, in)) {
        const unsigned rows = whole_blocks ? 8u : static_cast<unsigned>(row_vectors(in)) / 2;
        const std::uint32_t blocks = in.blocktab_len();
        const std::size_t per_block = std::size_t(rows) * 128;
        const std::uint16_t *table =
            std::uint64_t(blocks) * per_block >= kTableMinCodes ? unary16_table(kernel, p) : nullptr;
        for (std::uint32_t k = 0; k < blocks; ++k) {
            auto *o = static_cast<std::uint16_t *>(*out.blocktab_at(k));
            const auto *i = static_cast<const std::uint16_t *>(*in.blocktab_at(k));
            if (table != nullptr)
                kxn::unary16::map_u16(o, i, per_block, table);
            else
                kernel(o, i, per_block, p);
        }
        return 0;
    }
    if (!codeop::covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims below the input's\n", file, __LINE__);
        return codeop::kBadShape;
    }
    unsigned dims[4];
    for (unsigned k = 0; k < 4; ++k)
        dims[k] = in.dim(k);
    unary16_walk(out, in, dims, false, 0, kernel, p);
    return 0;
}

} // namespace kxn::ops

#endif
