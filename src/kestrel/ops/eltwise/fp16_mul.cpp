// Half-precision Mul: the block-wise path over three crouton tensors of one block layout, the special
// crouton path for a per-channel or per-position second factor, the flat path, and the tile walk, where
// each of them falls back when its operands are not laid out as it assumes; and v::ZeroMul.

#include <algorithm>
#include <cstdint>

#include "common/crouton_desc.h"
#include "each_coord.h"
#include "eltwise_f16/eltwise_f16.h"
#include "fp16_binary_by_tile.h"
#include "fp16_scale_offset.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace kxn::fp16bin {

namespace {
constexpr const char *kFile = "fp16_mul";

template <typename T> bool unpadded(const T &t) {
    const auto *p = t.shape_ptr->pad_offsets;
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}
template <typename A, typename B> bool same_grid(const A &a, const B &b) {
    for (unsigned i = 0; i < 4; ++i)
        if (a.shape_ptr->padded_dims[i] != b.shape_ptr->padded_dims[i]) return false;
    return true;
}
} // namespace

template <typename O, typename A, typename B, bool Multi>
int mul_no_broadcast(CT<O> &out, const CT<A> &a, const CT<B> &b, const Int32T &param) {
    if (same_blocks(out, a, b)) {
        f16bin::mul_fp16_crouton(table(out), table(a), table(b), static_cast<int>(block_count(out)));
        return 0;
    }
    if (GetLogPriorityLevel() > 0) {
        if constexpr (Multi)
            nyradsp_log(1, "%s:126:WARNING:fp16_no_broadcast falling back to tile impl!\n", kFile);
        else
            nyradsp_log(1, "%s:117:WARNING:fp16_no_broadcast falling back to tile impl!\n", kFile);
    }
    return elementwise_mul_by_tiles_fp16<CT<O>, CT<A>, CT<B>>(out, a, b, param);
}
template <typename T> int fp16_mul_no_broadcast(CT<T> &o, const CT<T> &a, const CT<T> &b, const Int32T &p) {
    return mul_no_broadcast<T, T, T, false>(o, a, b, p);
}
template <typename O, typename A, typename B>
int fp16_mul_no_broadcast_multitype(CT<O> &o, const CT<A> &a, const CT<B> &b, const Int32T &p) {
    return mul_no_broadcast<O, A, B, true>(o, a, b, p);
}

// The special path. Both cases address blocks from the first element of the first block, so they run
// only when the three tensors are unpadded, a and out share dims and block grid, and b is one value per
// channel (1x1x1xD) or one channel per position on out's grid; anything else takes the tile walk.
template <typename T> int fp16_mul_crouton_special(CT<T> &out, const CT<T> &a, const CT<T> &b, const Int32T &param) {
    unsigned o[4], da[4], db[4];
    if (!dims4(out, o) || !dims4(a, da) || !dims4(b, db)) return kRefused;
    const bool base = unpadded(out) && unpadded(a) && unpadded(b) && same_grid(out, a) &&
                      std::equal(std::begin(o), std::end(o), std::begin(da));
    const bool per_channel = db[1] == 1 && db[2] == 1 && db[3] == o[3];
    const bool per_position = db[3] == 1 && db[0] == o[0] && db[1] == o[1] && db[2] == o[2] &&
                              b.shape_ptr->padded_dims[0] == out.shape_ptr->padded_dims[0] &&
                              b.shape_ptr->padded_dims[1] == out.shape_ptr->padded_dims[1] &&
                              b.shape_ptr->padded_dims[2] == out.shape_ptr->padded_dims[2];
    if (!base || !(per_channel || per_position)) return elementwise_mul_by_tiles_fp16(out, a, b, param);
    const unsigned rows = std::min(o[1], 8u);
    const unsigned n = block_count(out);
    const unsigned G = (o[3] + 31) / 32;
    if (G == 0 || rows == 0) return 0;
    alignas(128) std::uint16_t fac[f16bin::kBlockCodes];
    void *const *to = table(out);
    void *const *ta = table(a);
    void *const *tb = table(b);
    const auto mul_block = [&](unsigned j) {
        f16bin::binary_fp16(static_cast<std::uint16_t *>(to[j]), static_cast<const std::uint16_t *>(ta[j]), fac,
                            rows * 128u, BinOp::mul);
    };
    if (per_channel) {
        for (unsigned k = 0; k < G; ++k) {
            const auto *bk = static_cast<const std::uint16_t *>(tb[k]);
            // Each element takes the factor of its channel at row 0, column 0.
            for (unsigned r = 0; r < 8; ++r)
                for (unsigned c = 0; c < 4; ++c)
                    for (unsigned ch = 0; ch < 32; ++ch)
                        fac[kxn::crouton_offset(2, r, c, ch)] = bk[kxn::crouton_offset(2, 0, 0, ch)];
            for (unsigned j = k; j < n; j += G)
                mul_block(j);
        }
        return 0;
    }
    for (unsigned s = 0; s * G < n; ++s) {
        const auto *bs = static_cast<const std::uint16_t *>(tb[s]);
        // Each element takes the factor of channel 0 of its row and column.
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned c = 0; c < 4; ++c)
                for (unsigned k = 0; k < 32; ++k)
                    fac[kxn::crouton_offset(2, r, c, k)] = bs[kxn::crouton_offset(2, r, c, 0)];
        for (unsigned k = 0; k < G && s * G + k < n; ++k)
            mul_block(s * G + k);
    }
    return 0;
}

// The flat path multiplies arrays of the output's count: inputs of another shape take the tile walk.
template <typename T> int fp16_mul_flat_impl(CT<T> &out, const CT<T> &a, const CT<T> &b, const Int32T &param) {
    unsigned o[4], da[4], db[4];
    if (!dims4(out, o) || !dims4(a, da) || !dims4(b, db)) return kRefused;
    for (unsigned i = 0; i < 4; ++i)
        if (da[i] != o[i] || db[i] != o[i]) return elementwise_mul_by_tiles_fp16(out, a, b, param);
    f16bin::mul_fp16_flat(static_cast<std::uint16_t *>(out.raw_data()),
                          static_cast<const std::uint16_t *>(const_cast<CT<T> &>(a).raw_data()),
                          static_cast<const std::uint16_t *>(const_cast<CT<T> &>(b).raw_data()),
                          o[0] * o[1] * o[2] * o[3]);
    return 0;
}

int zero_mul(Tensor &out) {
    const auto dims = out.get_dims();
    unsigned e[4] = {1, 1, 1, 1};
    for (unsigned i = 0; i < 4 && i < dims.size(); ++i)
        e[i] = dims[i];
    if (e[0] == 0) return 0;
    kxn::codeop::each_coord(e, [&](const long *c) {
        InterfaceRef ref{};
        void *p = out.element_addr(4, c, &ref);
        ref.entry->write_float(ref.obj, p, 0.0f);
    });
    return 0;
}

} // namespace kxn::fp16bin

namespace {
using namespace Tdefs;
using namespace kxn::fp16bin;

template <auto Fn, typename O, typename A, typename B> using Op3 = kxn::ops::ImplOp<Fn, CT<O>, CT<A>, CT<B>, Int32T>;
template <typename O, typename A, typename B>
using MulTile = TileOp<&elementwise_mul_by_tiles_fp16<CT<O>, CT<A>, CT<B>>, O, A, B>;

template <typename O, typename X>
using Fm =
    kxn::ops::ImplOp<&kxn::fp16conv::fp16_flat_output_scalar_fm<O, X, PlainFloat16>, CT<O>, CT<X>, CT<PlainFloat16>>;
template <typename O, typename V>
using ChannelFm =
    kxn::ops::ImplOp<&kxn::fp16conv::fp16_flat_1x1x1xd_input_scalar_fm<O, V, PlainFloat>, CT<O>, CT<V>, CT<PlainFloat>>;

constexpr kxn::OpImplDef kFp16MulOps[] = {
    // The scaled conversions around fp16 convolutions: data tensors of a .tcm form in TCM, scalars in main
    // memory.
    kxn::op_entry<Fm<PlainFloat, PlainFloat16>>("v::fp16_flat_output_scalar_fm", "fp16_flat_output_scalar_fm@ff.fe*2"),
    kxn::op_entry<Fm<PlainFloat_TCM, PlainFloat16_TCM>>("v::fp16_flat_output_scalar_fm.tcm",
                                                        "fp16_flat_output_scalar_fm.tcm@Ff.Fe.fe"),
    kxn::op_entry<ChannelFm<F16Crouton, PlainFloat>>("v::fp16_flat_1x1x1xd_input_scalar_fm.tcm",
                                                     "fp16_flat_1x1x1xd_input_scalar_fm.tcm@ce.ff*2"),
    kxn::op_entry<ChannelFm<F16Crouton_TCM, PlainFloat_TCM>>("v::fp16_flat_1x1x1xd_input_scalar_fm.tcm",
                                                             "fp16_flat_1x1x1xd_input_scalar_fm.tcm@Ce.Ff.ff"),
    kxn::op_entry<Op3<&fp16_mul_no_broadcast<F16Crouton>, F16Crouton, F16Crouton, F16Crouton>>(
        "v::Mul.fp16", "Mul.fp16_no_bc@ce*3.fi"),
    kxn::op_entry<Op3<&fp16_mul_no_broadcast<F16Crouton_TCM>, F16Crouton_TCM, F16Crouton_TCM, F16Crouton_TCM>>(
        "v::Mul.fp16", "Mul.fp16_no_bc@Ce*3.fi"),
    kxn::op_entry<Op3<&fp16_mul_no_broadcast_multitype<F16Crouton_TCM, F16Crouton_TCM, F16Crouton>, F16Crouton_TCM,
                      F16Crouton_TCM, F16Crouton>>("v::Mul.fp16", "Mul.fp16_no_bc@Ce*2.ce.fi"),
    kxn::op_entry<Op3<&fp16_mul_no_broadcast_multitype<F16Crouton_TCM, F16Crouton, F16Crouton_TCM>, F16Crouton_TCM,
                      F16Crouton, F16Crouton_TCM>>("v::Mul.fp16", "Mul.fp16_no_bc@Ce.ce.Ce.fi"),
    kxn::op_entry<Op3<&fp16_mul_crouton_special<F16Crouton>, F16Crouton, F16Crouton, F16Crouton>>(
        "v::Mul.fp16", "Mul.fp16_special@ce*3.fi"),
    kxn::op_entry<Op3<&fp16_mul_crouton_special<F16Crouton_TCM>, F16Crouton_TCM, F16Crouton_TCM, F16Crouton_TCM>>(
        "v::Mul.fp16", "Mul.fp16_special@Ce*3.fi"),
    kxn::op_entry<kxn::ops::ImplOp<&zero_mul, Tensor>>("v::ZeroMul", "ZeroMul@t"),
    kxn::op_entry<Op3<&fp16_mul_flat_impl<PlainFloat16_TCM>, PlainFloat16_TCM, PlainFloat16_TCM, PlainFloat16_TCM>>(
        "v::Mul.fp16", "Mul.fp16_flat@Fe*3.fi"),
    kxn::op_entry<Op3<&fp16_mul_flat_impl<PlainFloat16>, PlainFloat16, PlainFloat16, PlainFloat16>>(
        "v::Mul.fp16", "Mul.fp16_flat@fe*3.fi"),
    KXN_FP16_TILE_ROWS("v::Mul.fp16", "Mul.fp16", MulTile),
};

} // namespace

KXN_OP_FILE("eltwise/fp16_mul", kFp16MulOps)
