// AND, XOR and OR of the truth values of two 8-bit quantized tensors, tile by tile with broadcasting of
// unit dimensions: a code equal to its own tensor's offset is false; the output holds codes 1 and 0
// whatever its own quantization.

#include <cmath>
#include <cstdint>

#include "codesel/codesel.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "vmem/tile.h"

namespace {

constexpr const char *kFile = "logical_compare";
constexpr int kBadShape = 2;

using LogicalKernel = void (*)(std::uint8_t *, const std::uint8_t *, const std::uint8_t *, std::uint32_t,
                               const std::int32_t *, const std::int32_t *);
constexpr LogicalKernel logical_compare_kernels[] = {logical_and_u8_kernel, logical_xor_u8_kernel,
                                                     logical_or_u8_kernel};

// The walk reads tiles of both inputs at the output's coordinates: every input extent must be the
// output's or 1, and the output exactly the broadcast of both (else tiles would not correspond, or the
// output would be only partly written).
bool shapes_fit(const Tensor &out, const Tensor &a, const Tensor &b) {
    unsigned ad[4], bd[4], od[4];
    if (!kxn::ops::rank4_dims(a, ad) || !kxn::ops::rank4_dims(b, bd) || !kxn::ops::rank4_dims(out, od)) {
        NN_LOG_ERROR("%s:%d::ERROR:ranks %u, %u and %u, rank 4 needed\n", kFile, __LINE__, a.rank(), b.rank(),
                     out.rank());
        return false;
    }
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned want = ad[i] == 0 || bd[i] == 0 ? 0u : ad[i] > bd[i] ? ad[i] : bd[i];
        const bool fits = (ad[i] == want || ad[i] == 1) && (bd[i] == want || bd[i] == 1) && od[i] == want;
        if (!fits) {
            NN_LOG_ERROR("%s:%d::ERROR:dim %u: a %u, b %u, output %u\n", kFile, __LINE__, i, ad[i], bd[i], od[i]);
            return false;
        }
    }
    return true;
}

} // namespace

template <typename T>
void logical_tile_walk(T &out, const T &a, const T &b, const std::int32_t *za, const std::int32_t *zb,
                       LogicalKernel kernel) {
    using kxn::tileExt_priv::TILE_BROADCAST;
    using kxn::tileExt_priv::TILE_PROBE;
    unsigned ad[4], bd[4], md[4];
    unsigned fa = 0, fb = 0;
    for (unsigned i = 0; i < 4; ++i) {
        ad[i] = a.dim(i);
        bd[i] = b.dim(i);
        md[i] = ad[i] > bd[i] ? ad[i] : bd[i];
        if (bd[i] > ad[i]) fa = TILE_BROADCAST;
        if (ad[i] > bd[i]) fb = TILE_BROADCAST;
    }
    const unsigned H = md[1];
    if (H == 0) return;
    const unsigned rows = H > 7 ? 0u : H;
    const std::uint32_t n = H > 7 ? 16u : 2u * H;
    fa |= rows;
    fb |= rows;
    const unsigned request = TILE_PROBE | rows;
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    if (md[0] == 0) return;
    alignas(128) unsigned char abuf[2048], bbuf[2048], obuf[2048];
    // Each input read at the output's valid channels, shifted by its own padding difference.
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, a, md[3]);
    const long shift_b = kxn::tile_depth_shift(out, b);
    for (unsigned bt = 0; bt < md[0]; ++bt)
        for (unsigned h = 0; h < H; h += 8)
            for (unsigned w = 0; w < md[2]; w += 8)
                for (long d = z.first; d < z.end; d += 32) {
                    const int hh = int(h), ww = int(w), dd = int(d);
                    const auto *pa =
                        static_cast<const std::uint8_t *>(a.read_tile(fa, abuf, bt, hh, ww, int(d + z.shift)));
                    const auto *pb =
                        static_cast<const std::uint8_t *>(b.read_tile(fb, bbuf, bt, hh, ww, int(d + shift_b)));
                    if (pa == nullptr || pb == nullptr) continue;
                    auto *po = obuf;
                    if (in_place) {
                        po = static_cast<unsigned char *>(out.read_tile(request, obuf, bt, hh, ww, dd));
                        if (po == nullptr) po = obuf;
                    }
                    kernel(po, pa, pb, n, za, zb);
                    if (po == obuf) out.write_tile(rows, obuf, bt, hh, ww, dd);
                }
}

// The kind, element (0, 0, 0, 0) of its tensor truncated toward zero, must be 0 (AND), 1 (XOR) or 2 (OR);
// any other value, NaN included, is refused with 2 rather than indexing past the kernels.
template <typename T> int logical_compare_impl(T &out, const T &a, const T &b, const Tensor &kind) {
    for (unsigned i = 0; i < kind.rank(); ++i)
        if (kind.dim(i) == 0) {
            NN_LOG_ERROR("%s:%d::ERROR:empty kind tensor\n", kFile, __LINE__);
            return kBadShape;
        }
    static constexpr long kZero[8] = {};
    kxn::InterfaceRef ki{};
    const void *p = kind.element_addr(4, kZero, &ki);
    const float k = ki.entry->read_float(ki.obj, p);
    if (!(k > -1.0f && k < 3.0f)) {
        NN_LOG_ERROR("%s:%d::ERROR:kind %f is not 0, 1 or 2\n", kFile, __LINE__, static_cast<double>(k));
        return kBadShape;
    }
    if (!shapes_fit(out, a, b)) return kBadShape;
    const std::int32_t za = a.interface_offset(), zb = b.interface_offset();
    logical_tile_walk(out, a, b, &za, &zb, logical_compare_kernels[static_cast<int>(k)]);
    return 0;
}

template <typename T> int and_impl(T &out, const T &a, const T &b) {
    if (!shapes_fit(out, a, b)) return kBadShape;
    const std::int32_t za = a.interface_offset(), zb = b.interface_offset();
    logical_tile_walk(out, a, b, &za, &zb, logical_and_u8_kernel);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using CompareOp = kxn::ops::ImplOp<&logical_compare_impl<CT<T>>, CT<T>, CT<T>, CT<T>, Tensor>;
template <typename T> using AndOp = kxn::ops::ImplOp<&and_impl<CT<T>>, CT<T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kLogicalCompareOps[] = {
    kxn::op_entry<CompareOp<QuantUint8>>("v::LogicalCompare", "LogicalCompare@fB*3.t"),
    kxn::op_entry<CompareOp<QuantUint8_TCM>>("v::LogicalCompare", "LogicalCompare@FB*3.t"),
    kxn::op_entry<CompareOp<QUint8Crouton>>("v::LogicalCompare", "LogicalCompare@cB*3.t"),
    kxn::op_entry<CompareOp<QUint8Crouton_TCM>>("v::LogicalCompare", "LogicalCompare@CB*3.t"),
    kxn::op_entry<AndOp<QuantUint8>>("v::And", "And@fB*3"),
    kxn::op_entry<AndOp<QuantUint8_TCM>>("v::And", "And@FB*3"),
    kxn::op_entry<AndOp<QUint8Crouton>>("v::And", "And@cB*3"),
    kxn::op_entry<AndOp<QUint8Crouton_TCM>>("v::And", "And@CB*3"),
};

} // namespace

KXN_OP_FILE("compare_select/logical_compare", kLogicalCompareOps)
