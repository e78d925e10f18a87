#ifndef KXN_OPS_UNARY_ROOT16_H
#define KXN_OPS_UNARY_ROOT16_H

// What the square root and its reciprocal share over unsigned 16-bit codes: the flat walk (the current
// codes in one call), the block walk (every code of every allocated crouton block, padding included, one
// call a block), the fixed-point kernel bound to one execution's factor, and the operator class of their
// "_dyn" forms.

#include <cstdint>

#include "code_op.h"
#include "fixed_16/fixed_16.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"

namespace kxn::codeop {

inline constexpr std::uint32_t kRootBlockCodes = 1024;

// kernel(out codes, in codes, n) over in's current codes; kBadShape when either storage cannot hold them.
template <typename T, typename K> int root16_flat(T &out, const T &in, const char *file, const K &kernel) {
    std::uint32_t n = 0;
    if (!flat_walk_fits(out, in, file, n)) return kBadShape;
    kernel(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage), n);
    return 0;
}

// kernel(out codes, in codes, n) over each of in's allocated blocks; kBadShape when out has fewer. Once the
// blocks fit, blocks_trace (a level-11 format taking file) is logged unless it is null.
template <typename T, typename K>
int root16_blocks(T &out, const T &in, const char *file, const char *blocks_trace, const K &kernel) {
    std::uint32_t blocks = 0;
    if (!block_walk_fits(out, in, file, blocks)) return kBadShape;
    if (blocks_trace != nullptr) NN_LOG(11, blocks_trace, file);
    for (std::uint32_t k = 0; k < blocks; ++k)
        kernel(static_cast<std::uint16_t *>(*out.blocktab_at(k)),
               static_cast<const std::uint16_t *>(*in.blocktab_at(k)), kRootBlockCodes);
    return 0;
}

using Root16Kernel = void (*)(std::uint16_t *, const std::uint16_t *, std::uint32_t, std::int32_t, std::uint32_t,
                              std::uint32_t, std::int32_t);

// The fixed-point kernel with the factor s and the two tensors' offsets.
template <Root16Kernel Kernel, typename T> auto root16_kernel(const T &out, const T &in, kxn::fixed16::RootScale s) {
    return [s, o_in = static_cast<std::uint32_t>(in.interface_offset()),
            o_out = out.interface_offset()](std::uint16_t *o, const std::uint16_t *i, std::uint32_t n) {
        Kernel(o, i, n, s.shift, s.mant, o_in, o_out);
    };
}

// The "_dyn" form of Impl: the output takes the input's current dims first.
template <auto Impl, typename T>
using RootDynOp =
    CodeOp<&kxn::dyn_validation_general<Impl, &unary_validation<T>>::template wrapper_impl<T &, const T &>, 4>;

} // namespace kxn::codeop

#endif
