#ifndef KXN_OPS_ACTIVATION_FP16_ACT_WALK_H
#define KXN_OPS_ACTIVATION_FP16_ACT_WALK_H

// How the half-precision activations walk their tensors: a flat array over a whole storage, every block of
// a crouton storage (or its first rows) into the output block of the same index, or tiles of the input's
// current dims. A block walk maps block k of the input to block k of the output, so it runs only when the
// two storages are laid out alike; any other pair takes the tile walk, which addresses each tensor through
// its own layout. A flat walk never reads or writes past either storage.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "code_op.h"
#include "crouton_grid.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/tensor.h"

namespace kxn::f16act_ops {

template <typename T> using CT = ConcreteTensor<T>;
using codeop::kBadShape;

inline constexpr std::size_t kTileCodes = 1024;
inline constexpr std::size_t kRowCodes = 128; // one row of a block: 4 columns of 32 channels

// Crouton tensors (flat ones answer blocktab_len too, as one block).
template <typename X>
concept Blocked = X::is_chunked;

template <typename X> const std::uint16_t *codes(const X &t) {
    return static_cast<const std::uint16_t *>(const_cast<X &>(t).raw_data());
}
template <typename X> std::uint16_t *codes(X &t) {
    return static_cast<std::uint16_t *>(t.raw_data());
}

// The codes of the whole storage of `by` (the output, or the input), when the other storage holds as
// many; false, logged, otherwise.
template <typename O, typename I>
bool flat_count(const O &out, const I &in, bool by_output, const char *file, std::size_t &n) {
    const std::uint64_t want = by_output ? codeop::storage_elements(out) : codeop::storage_elements(in);
    const std::uint64_t other = by_output ? codeop::storage_elements(in) : codeop::storage_elements(out);
    if (other < want) {
        NN_LOG_ERROR("%s:%d::ERROR:storage of %llu codes, the other tensor holds %llu\n", file, __LINE__,
                     static_cast<unsigned long long>(want), static_cast<unsigned long long>(other));
        return false;
    }
    n = static_cast<std::size_t>(want);
    return true;
}

// The same storage grid: block k of each holds the same coordinates.
template <typename O, typename I> bool same_blocks(const O &out, const I &in) {
    return ops::same_placement(out, in) && out.blocktab_len() == in.blocktab_len();
}

// fn(out codes, in codes, count) on every block of the input, all of it or its first rows: rows from the
// block's first when the valid region starts on a block row and its height h is below 8 (that many), all
// eight otherwise (a region starting inside a block row has its valid rows further down).
template <typename O, typename I, typename Fn> void each_block(O &out, const I &in, bool first_rows, Fn &&fn) {
    constexpr std::size_t kVectorCodes = 64;
    const std::size_t count = first_rows ? std::size_t(ops::row_vectors(in)) * kVectorCodes : kTileCodes;
    if (count == 0) return;
    void *const *o = out.blocktab_ptr();
    void *const *i = in.blocktab_ptr();
    const unsigned n = in.blocktab_len();
    for (unsigned k = 0; k < n; ++k)
        fn(static_cast<std::uint16_t *>(o[k]), static_cast<const std::uint16_t *>(i[k]), count);
}

// fn(out codes, in codes, count) on tiles of `rows` rows (1 to 8) of the input's current dims, through
// the shared tile walk (which keeps crouton tiles on the same valid channels of both tensors); false,
// logged, when the output's dims do not cover the input's.
template <typename X, typename Fn> bool each_tile(X &out, const X &in, unsigned rows, const char *file, Fn &&fn) {
    if (!codeop::covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims (%u, %u, %u, %u) below the input's (%u, %u, %u, %u)\n", file, __LINE__,
                     out.dim(0), out.dim(1), out.dim(2), out.dim(3), in.dim(0), in.dim(1), in.dim(2), in.dim(3));
        return false;
    }
    const unsigned flags = rows >= 8 ? 0u : rows;
    codeop::tile_walk(out, in, rows, 4, flags, flags, [&](void *o, const void *i) {
        fn(static_cast<std::uint16_t *>(o), static_cast<const std::uint16_t *>(i), rows * kRowCodes);
    });
    return true;
}

// The common shape of the element-wise forms: a flat storage array (by the output's or the input's
// storage), or crouton blocks when the storages are laid out alike and tiles otherwise. before_tiles runs
// just before a tile walk (the warnings some forms give).
template <typename X, typename Fn, typename Before>
int run_elementwise(X &out, const X &in, const char *file, bool flat_by_output, bool first_rows, Fn &&fn,
                    Before &&before_tiles) {
    if constexpr (Blocked<X>) {
        if (same_blocks(out, in)) {
            each_block(out, in, first_rows, fn);
            return 0;
        }
        before_tiles();
        return each_tile(out, in, 8, file, fn) ? 0 : kBadShape;
    } else {
        std::size_t n = 0;
        if (!flat_count(out, in, flat_by_output, file, n)) return kBadShape;
        if (n != 0) fn(codes(out), codes(in), n);
        return 0;
    }
}

} // namespace kxn::f16act_ops

#endif
