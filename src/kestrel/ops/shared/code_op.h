#ifndef KXN_OPS_SHARED_CODE_OP_H
#define KXN_OPS_SHARED_CODE_OP_H

// What the operators on stored codes share (16-bit fixed-point functions, sign, simple minimum and maximum,
// the 16-bit clamp): the operator class over one implementation taking (output, inputs...), the validation
// of their "_dyn" forms, the checks that keep a walk inside both tensors, and the tile walk.

#include <array>
#include <cstdint>

#include "each_coord.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "kxn/typical_op.h"

namespace kxn::codeop {

// Restored tensors of other classes than the signature's.
inline constexpr int kBadOperands = 7;
// Shapes the walk cannot take: an output that does not hold what the input gives, or a dynamic shape
// above the output's declared dims.
inline constexpr int kBadShape = 2;

template <auto Impl, unsigned Flags, typename F> struct code_op_of;
template <auto Impl, unsigned Flags, typename O, typename... I>
struct code_op_of<Impl, Flags, int (*)(O &, I const &...)> {
    using type = ops::FlaggedImplOp<Impl, Flags, O, I...>;
};

// One output and the implementation's inputs, their classes those of its signature (kBadOperands when a
// restored tensor is of another).
template <auto Impl, unsigned Flags> using CodeOp = typename code_op_of<Impl, Flags, decltype(Impl)>::type;
static_assert(kBadOperands == ops::kUnsupported);

// The validation of the "_dyn" forms: the output takes the input's current dims, with state 2 for a zero
// dim, else 1 for a dim below the output's declared one, else 0; answers the state read back. A dim above
// the declared one would make the output's current dims address more than its storage holds: state 5
// (refused), the output left alone. Output and input may be of different classes (a width change).
template <typename TO, typename TI = TO> int unary_validation(TO &out, const TI &in) {
    std::array<unsigned, 4> d{};
    bool empty = false, below = false;
    for (unsigned i = 0; i < 4; ++i) {
        d[i] = in.dim(i);
        const unsigned decl = out.max_dim(i);
        if (d[i] == 0) empty = true;
        if (decl > d[i]) below = true;
        if (d[i] > decl) {
            NN_LOG_ERROR("%s:%d::ERROR:unary_validation: dim %u is %u, above the output's %u\n", "code_op", __LINE__, i,
                         d[i], decl);
            return 5;
        }
    }
    const auto state = static_cast<DynamicStatus>(empty ? 2 : below ? 1 : 0);
    out.dynshape_ptr->set_state(state);
    out.dynshape_ptr->set_dims(d);
    return static_cast<int>(out.get_dynamic_state()) & 0xFF;
}

// Elements of a flat tensor's current dims, in 64 bits.
template <typename T> std::uint64_t current_elements(const T &t) {
    std::uint64_t n = 1;
    for (unsigned i = 0; i < 4; ++i)
        n *= t.dim(i);
    return n;
}
// Elements of a flat tensor's allocated storage (its allocated dims), in 64 bits.
template <typename T> std::uint64_t storage_elements(const T &t) {
    std::uint64_t n = 1;
    for (unsigned i = 0; i < 4; ++i)
        n *= t.shape_ptr->padded_dims[i];
    return n;
}
// True when every current dim of out is at least that of in (a tile walk over in's dims stays inside out).
inline bool covers(const Tensor &out, const Tensor &in) {
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) < in.dim(i)) return false;
    return true;
}

// The codes a flat walk over in's current dims covers, when the storage of both tensors holds them
// (false, with a log line naming file, otherwise).
template <typename O, typename I> bool flat_walk_fits(const O &out, const I &in, const char *file, std::uint32_t &n) {
    const std::uint64_t want = current_elements(in);
    const std::uint64_t have_in = storage_elements(in), have_out = storage_elements(out);
    if (want > have_in || want > have_out || want > UINT32_MAX) {
        NN_LOG_ERROR("%s:%d::ERROR:dims give %llu codes, input holds %llu, output holds %llu\n", file, __LINE__,
                     static_cast<unsigned long long>(want), static_cast<unsigned long long>(have_in),
                     static_cast<unsigned long long>(have_out));
        return false;
    }
    n = static_cast<std::uint32_t>(want);
    return true;
}
// The blocks a block-table walk over in's allocated blocks covers, when out has as many.
template <typename O, typename I> bool block_walk_fits(const O &out, const I &in, const char *file, std::uint32_t &n) {
    n = in.blocktab_len();
    if (out.blocktab_len() < n) {
        NN_LOG_ERROR("%s:%d::ERROR:input has %u blocks, output %u\n", file, __LINE__, n, out.blocktab_len());
        return false;
    }
    return true;
}

// The reference walks over any pair of tensors: extents (b, h, w, d) are in's first four dims, a missing dim
// counting as 1; dims past the fourth are not walked (their coordinate stays 0). Each tensor takes as many
// coordinates as its rank. The walk fits when both ranks are at most kMaxRefRank and every coordinate it
// forms is inside both tensors; ext then holds the extents (all 0 when in has no element to walk).
inline bool ref_walk_fits(const Tensor &out, const Tensor &in, const char *file, unsigned long (&ext)[4]) {
    const unsigned ri = in.rank(), ro = out.rank();
    if (ri > kMaxRefRank || ro > kMaxRefRank) {
        NN_LOG_ERROR("%s:%d::ERROR:ranks %u and %u, at most %u\n", file, __LINE__, ri, ro, kMaxRefRank);
        return false;
    }
    bool empty = false;
    for (unsigned k = 0; k < 4; ++k) {
        ext[k] = k < ri ? in.dim(k) : 1;
        empty = empty || ext[k] == 0;
    }
    for (unsigned k = 4; k < ri; ++k)
        empty = empty || in.dim(k) == 0;
    if (empty) {
        for (auto &e : ext)
            e = 0;
        return true;
    }
    for (unsigned k = 0; k < ro; ++k) {
        const unsigned long need = k < 4 ? ext[k] : 1;
        if (out.dim(k) < need) {
            NN_LOG_ERROR("%s:%d::ERROR:output dim %u is %u, the walk needs %lu\n", file, __LINE__, k, out.dim(k), need);
            return false;
        }
    }
    for (unsigned k = ro; k < 4; ++k) {
        if (ext[k] > 1) {
            NN_LOG_ERROR("%s:%d::ERROR:output rank %u, the walk needs dim %u of %lu\n", file, __LINE__, ro, k, ext[k]);
            return false;
        }
    }
    return true;
}

// Tiles of in's current dims (rows of `rows` from each h, columns by `cols`, channels by 32), each handed
// to fn(out tile, in tile) and stored back into out unless out holds it in place. The depth steps over
// the output's depth blocks that hold valid channels, and the input is read at the same valid channels,
// shifted by the difference of the two tensors' depth origins (a walk over the current depth alone would
// transform the wrong channels of a tensor with front depth padding and leave its last ones untouched).
// Tiles that in cannot give are skipped. in_flags and out_flags are the row-count flags of the reads and
// writes.
template <typename O, typename I, typename Fn>
void tile_walk(O &out, const I &in, unsigned rows, unsigned cols, unsigned in_flags, unsigned out_flags, Fn &&fn) {
    alignas(128) unsigned char in_buf[2048] = {};
    alignas(128) unsigned char out_buf[2048] = {};
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    if (rows == 0 || B == 0 || H == 0 || W == 0 || D == 0) return;
    const TileDepthWalk z = tile_depth_walk(out, in, D);
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; h += rows)
            for (unsigned w = 0; w < W; w += cols)
                for (long d = z.first; d < z.end; d += 32) {
                    const void *src = in.read_tile(in_flags, in_buf, b, int(h), int(w), int(d + z.shift));
                    if (src == nullptr) continue;
                    void *dst = out_buf;
                    if (in_place) {
                        dst = out.read_tile(0x100u | out_flags, out_buf, b, int(h), int(w), int(d));
                        if (dst == nullptr) dst = out_buf;
                    }
                    fn(dst, src);
                    if (dst == out_buf) out.write_tile(out_flags, out_buf, b, int(h), int(w), int(d));
                }
}

} // namespace kxn::codeop

#endif
