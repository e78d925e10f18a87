// The half-precision parametric rectifier on crouton tensors, by the shape of alpha: a full alpha tensor
// broadcast along its axes of extent 1 (tile by tile, x kept unless x < 0), one alpha per channel and one
// alpha for the whole tensor (block kernels, x multiplied unless x > 0, so a zero passes through the
// product). Products are exact in binary32 and rounded once to half. Block kernels run only where both
// tensors' blocks hold the same elements; other grids go tile by tile with the same element rule.

#include <cstdint>
#include <vector>

#include "code_op.h"
#include "crouton_grid.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "prelu/prelu.h"
#include "prelu_common.h"
#include "prelu_ops.h"

namespace {

using namespace kxn::codeop;
using kxn::prelu_ops::single_alpha;
using kxn::prelu_ops::tile_walk_at;
constexpr const char *kFile = "fp16_prelu";

// Channel first + k at tile channel k in both interleaved lanes of its pair: the first vector of a tile.
// Channels outside the table (the padding before or after the valid ones) take 0.
void channel_lanes(const std::uint16_t *alpha, std::uint64_t count, int first, std::uint16_t (&lanes)[1024]) {
    for (unsigned l = 0; l < 64; ++l) {
        const long c = long(first) + long(l / 2);
        lanes[l] = c >= 0 && std::uint64_t(c) < count ? alpha[c] : 0;
    }
}

// Whether the per-channel block kernel's walk from each batch's first block stays on t's valid grid: no
// padding before the valid region, and t's blocks hold the grid of in's current dims.
template <typename T> bool holds_grid_from_origin(const T &t, const T &in) {
    const unsigned *P = t.shape_ptr->padded_dims;
    for (unsigned k = 0; k < 4; ++k)
        if (t.shape_ptr->pad_offsets[k] != 0) return false;
    return P[0] >= in.dim(0) && P[1] / 8 >= (in.dim(1) + 7) / 8 && P[2] / 4 >= (in.dim(2) + 3) / 4 &&
           P[3] / 32 >= (in.dim(3) + 31) / 32;
}

template <typename T> prelu_crouton_desc desc_of(const T &t, const T &in) {
    const unsigned *P = t.shape_ptr->padded_dims;
    const std::uint32_t dblocks = P[3] / 32;
    return {t.blocktab_ptr(), dblocks, (P[2] / 4 - (in.dim(2) + 3) / 4) * dblocks, in.dim(2), in.dim(1), in.dim(3)};
}
template <typename T> std::size_t batch_blocks(const T &t) {
    const unsigned *P = t.shape_ptr->padded_dims;
    return std::size_t(P[1] / 8) * (P[2] / 4) * (P[3] / 32);
}

} // namespace

template <typename T> int prelu_crouton_fp16_impl_glue(T &out, const T &in, const T &alpha) {
    const bool scalar = single_alpha(alpha);
    const long alpha_origin = kxn::tile_depth_origin(alpha);
    alignas(128) unsigned char abuf[2048];
    const bool ok =
        tile_walk_at(out, in, 4, kFile, [&](void *o, const void *i, unsigned b, unsigned h, unsigned w, int c) {
            const void *a = alpha.read_tile(0x80u, abuf, b, int(h), int(w), int(c + alpha_origin));
            if (a == nullptr) a = abuf;
            prelu_fp16_tile(static_cast<std::uint16_t *>(o), static_cast<const std::uint16_t *>(i),
                            static_cast<const std::uint16_t *>(a), scalar ? kxn::kPreluFirstVector : 0u);
        });
    return ok ? 0 : kBadShape;
}

template <typename T, typename TA, bool Typed> int prelu_crouton_depth(T &out, const T &in, const TA &alpha) {
    static_assert(Typed);
    const unsigned d = in.dim(3);
    if (!kxn::prelu_ops::table_covers(alpha, d, "alpha", kFile)) return kBadShape;
    const auto *av = reinterpret_cast<const std::uint16_t *>(alpha.storage);
    if (holds_grid_from_origin(in, in) && holds_grid_from_origin(out, in)) {
        prelu_crouton_desc di = desc_of(in, in), dout = desc_of(out, in);
        for (unsigned b = 0; b < in.dim(0); ++b) {
            prelu_crouton_d(&dout, &di, av);
            di.blocks += batch_blocks(in);
            dout.blocks += batch_blocks(out);
        }
        return 0;
    }
    // A valid region that does not start at the first block, or grids that differ: tile by tile.
    alignas(128) std::uint16_t lanes[1024];
    const std::uint64_t count = kxn::prelu_ops::storage_elements(alpha);
    const bool ok = tile_walk_at(out, in, 4, kFile, [&](void *o, const void *i, unsigned, unsigned, unsigned, int c) {
        channel_lanes(av, count, c, lanes);
        prelu_fp16_tile(static_cast<std::uint16_t *>(o), static_cast<const std::uint16_t *>(i), lanes,
                        kxn::kPreluFirstVector | kxn::kPreluUnlessPositive);
    });
    return ok ? 0 : kBadShape;
}

template <typename T> int prelu_crouton_scalar(T &out, const T &in, const ConcreteTensor<Tdefs::PlainFloat16> &alpha) {
    if (kxn::prelu_ops::storage_elements(alpha) == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:alpha has no element\n", kFile, __LINE__);
        return kBadShape;
    }
    const std::uint16_t a = *reinterpret_cast<const std::uint16_t *>(alpha.storage);
    if (kxn::ops::same_placement(out, in) && out.blocktab_len() == in.blocktab_len()) {
        prelu_crouton_scalar_fp16_block(out.blocktab_ptr(), in.blocktab_ptr(), in.blocktab_len(), a);
        return 0;
    }
    alignas(128) std::uint16_t lanes[1024];
    for (unsigned l = 0; l < 64; ++l)
        lanes[l] = a;
    const bool ok = tile_walk_at(out, in, 4, kFile, [&](void *o, const void *i, unsigned, unsigned, unsigned, int) {
        prelu_fp16_tile(static_cast<std::uint16_t *>(o), static_cast<const std::uint16_t *>(i), lanes,
                        kxn::kPreluFirstVector | kxn::kPreluUnlessPositive);
    });
    return ok ? 0 : kBadShape;
}

template int prelu_crouton_depth<ConcreteTensor<Tdefs::F16Crouton>, ConcreteTensor<Tdefs::PlainFloat16>, true>(
    ConcreteTensor<Tdefs::F16Crouton> &, const ConcreteTensor<Tdefs::F16Crouton> &,
    const ConcreteTensor<Tdefs::PlainFloat16> &);

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using FullOp = CodeOp<&prelu_crouton_fp16_impl_glue<CT<T>>, 4>;
template <typename T, typename A> using DepthOp = CodeOp<&prelu_crouton_depth<CT<T>, CT<A>, true>, 4>;
template <typename T> using ScalarOp = CodeOp<&prelu_crouton_scalar<CT<T>>, 4>;

constexpr kxn::OpImplDef kFp16PreluOps[] = {
    kxn::op_entry<FullOp<F16Crouton>>("v::PRelu", "PRelu@ce*3"),
    kxn::op_entry<FullOp<F16Crouton_TCM>>("v::PRelu.tcm", "PRelu.tcm@Ce*3"),
    kxn::op_entry<FullOp<F16Crouton_TCM>>("v::PRelu.opt.tcm", "PRelu.opt.tcm@Ce*3"),
    kxn::op_entry<DepthOp<F16Crouton, PlainFloat16>>("v::PRelu_depth_fp16", "PRelu_depth_fp16@ce*2.fe"),
    kxn::op_entry<DepthOp<F16Crouton_TCM, PlainFloat16_TCM>>("v::PRelu_depth_fp16.tcm", "PRelu_depth_fp16.tcm@Ce*2.Fe"),
    kxn::op_entry<ScalarOp<F16Crouton>>("v::prelu_crouton_scalar.fp16", "prelu_crouton_scalar.fp16@ce*2.fe"),
    kxn::op_entry<ScalarOp<F16Crouton_TCM>>("v::prelu_crouton_scalar.fp16", "prelu_crouton_scalar.fp16@Ce*2.fe"),
    kxn::op_entry<ScalarOp<F16Crouton_TCM>>("v::prelu_crouton_scalar.fp16.tcm",
                                            "prelu_crouton_scalar.fp16.tcm@Ce*2.fe"),
};
static_assert(std::size(kFp16PreluOps) == 8);

} // namespace

KXN_OP_FILE("activation/fp16_prelu", kFp16PreluOps)
