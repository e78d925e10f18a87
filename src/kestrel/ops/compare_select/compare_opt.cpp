// The tiled comparisons of 8-bit and 16-bit quantized and 32-bit integer tensors: the output is walked in
// tiles, each input tile comes through the tensors' tile interface (flat or crouton, main memory or TCM,
// broadcast or not) and a kernel compares them 128 bytes at a time into truth codes 1 and 0.

#include <cstdint>
#include <iterator>
#include <type_traits>

#include "common/crouton_desc.h"
#include "compare/compare.h"
#include "compare_ops.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "vmem/tile.h"

namespace {

using kxn::tileExt_priv::kTileBytes;
using kxn::tileExt_priv::TILE_BROADCAST;
using kxn::tileExt_priv::TILE_PROBE;
constexpr unsigned kInPlace = 0x20u;

struct Walk {
    unsigned a[4], b[4], o[4];
    unsigned flags1 = 0, flags2 = 0, rows = 0;
    int count = 0;
};

// Dims, broadcast flags and rows; false when the shapes are not the broadcast of each other (the walk would
// compare tiles that do not correspond) or the height is 0.
bool plan(Walk &w, const Tensor &out, const Tensor &in1, const Tensor &in2, int &status) {
    status = 0;
    if (!kxn::ops::rank4_dims(in1, w.a) || !kxn::ops::rank4_dims(in2, w.b) || !kxn::ops::rank4_dims(out, w.o)) {
        status = kxn::ops::kUnsupported;
        return false;
    }
    for (unsigned i = 0; i < 4; ++i) {
        const bool fits1 = w.a[i] == w.o[i] || w.a[i] == 1, fits2 = w.b[i] == w.o[i] || w.b[i] == 1;
        if (!fits1 || !fits2 || (w.a[i] != w.o[i] && w.b[i] != w.o[i])) {
            status = kxn::ops::kUnsupported;
            return false;
        }
        if (w.b[i] > w.a[i]) w.flags1 = TILE_BROADCAST;
        if (w.a[i] > w.b[i]) w.flags2 = TILE_BROADCAST;
    }
    const unsigned h = w.o[1];
    if (h == 0) return false;
    w.rows = h >= 8 ? 0u : h;
    w.count = h >= 8 ? 16 : int(2 * h);
    w.flags1 |= w.rows;
    w.flags2 |= w.rows;
    return true;
}

template <typename T> const T *tile_ptr(const Tensor &t, unsigned flags, void *buf, unsigned b, int h, int w, int d) {
    return static_cast<const T *>(t.read_tile(flags, buf, b, h, w, d));
}

} // namespace

template <typename OutT, typename In1T, typename In2T, typename TileFunc>
int compare_opt_wrapper(OutT &out, const In1T &in1, const In2T &in2) {
    using E = typename In1T::element_type;
    static_assert(sizeof(E) == 1 || sizeof(E) == 2);
    static_assert(sizeof(typename In2T::element_type) == sizeof(E));
    Walk w;
    int status = 0;
    if (!plan(w, out, in1, in2, status)) return status;
    const kxn::compare::Multipliers m = kxn::compare::compare_multipliers(in1.interface_scale(), in2.interface_scale());
    const std::int32_t o1 = in1.interface_offset(), o2 = in2.interface_offset();
    const bool in_place = (out.tile_support_bits() & kInPlace) != 0;
    if (w.o[0] == 0) return 0;
    alignas(128) unsigned char buf1[kTileBytes] = {}, buf2[kTileBytes] = {}, bufo[kTileBytes] = {};
    constexpr unsigned wstep = sizeof(E) == 1 ? 8 : 4;
    // Each input read at the output's valid channels, shifted by its own padding difference.
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, in1, w.o[3]);
    const long shift2 = kxn::tile_depth_shift(out, in2);
    for (unsigned b = 0; b < w.o[0]; ++b)
        for (unsigned h = 0; h < w.o[1]; h += 8)
            for (unsigned x = 0; x < w.o[2]; x += wstep)
                for (long d = z.first; d < z.end; d += 32) {
                    const int hh = int(h), xx = int(x), dd = int(d);
                    const E *p1 = tile_ptr<E>(in1, w.flags1, buf1, b, hh, xx, int(d + z.shift));
                    const E *p2 = tile_ptr<E>(in2, w.flags2, buf2, b, hh, xx, int(d + shift2));
                    auto *po =
                        in_place ? static_cast<std::uint8_t *>(out.read_tile(w.rows | TILE_PROBE, bufo, b, hh, xx, dd))
                                 : bufo;
                    if constexpr (sizeof(E) == 1)
                        kxn::compare::compare_tile_u8(TileFunc::rel, po, p1, p2, w.count, m.m1, o1, m.m2, o2);
                    else
                        kxn::compare::compare_tile_u16(TileFunc::rel, po, reinterpret_cast<const std::uint16_t *>(p1),
                                                       reinterpret_cast<const std::uint16_t *>(p2), w.count, m.m1, o1,
                                                       m.m2, o2);
                    if (po == bufo) out.write_tile(w.rows, bufo, b, hh, xx, dd);
                }
    return 0;
}

template <typename OutT, typename InT, typename TileFunc> int compare_opt(OutT &out, const InT &in1, const InT &in2) {
    return compare_opt_wrapper<OutT, InT, InT, TileFunc>(out, in1, in2);
}

template <typename OutT, typename InT, typename TileFunc>
int compare_opt_i32(OutT &out, const InT &in1, const InT &in2) {
    static_assert(sizeof(typename InT::element_type) == 4);
    Walk w;
    int status = 0;
    if (!plan(w, out, in1, in2, status)) return status;
    const bool in_place = (out.tile_support_bits() & kInPlace) != 0;
    if (w.o[0] == 0) return 0;
    const int rows = w.count / 2;
    alignas(128) unsigned char a1[kTileBytes] = {}, a2[kTileBytes] = {}, b1[kTileBytes] = {}, b2[kTileBytes] = {};
    alignas(128) unsigned char bufo[kTileBytes] = {};
    const unsigned W = w.o[2];
    std::uint8_t *po = bufo;
    const auto rowp = [](const void *tile, int r) {
        return static_cast<const std::int32_t *>(tile) + kxn::crouton_offset(4, unsigned(r), 0, 0);
    };
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, in1, w.o[3]);
    const long shift2 = kxn::tile_depth_shift(out, in2);
    for (unsigned b = 0; b < w.o[0]; ++b)
        for (unsigned h = 0; h < w.o[1]; h += 8)
            for (long d = z.first; d < z.end; d += 32) {
                const int hh = int(h), dd = int(d), d1 = int(d + z.shift), d2 = int(d + shift2);
                int origin = 0;
                for (unsigned x = 0; x / 2 < W / 2; x += 4) {
                    const int xx = int(x);
                    const void *ta1 = in1.read_tile(w.flags1, a1, b, hh, xx, d1);
                    const void *ta2 = in2.read_tile(w.flags2, a2, b, hh, xx, d2);
                    const bool has_b = W > x + 2;
                    const void *tb1 = has_b ? in1.read_tile(w.flags1, b1, b, hh, xx + 2, d1) : ta1;
                    const void *tb2 = has_b ? in2.read_tile(w.flags2, b2, b, hh, xx + 2, d2) : ta2;
                    if (x % 8 == 0) {
                        origin = xx;
                        if (in_place)
                            po = static_cast<std::uint8_t *>(out.read_tile(w.rows | TILE_PROBE, bufo, b, hh, xx, dd));
                    }
                    for (int r = 0; r < rows; ++r)
                        kxn::compare::compare_row_i32(TileFunc::rel, po + kxn::crouton_offset(1, unsigned(r), x, 0),
                                                      rowp(ta1, r), rowp(tb1, r), rowp(ta2, r), rowp(tb2, r));
                    if (po == bufo) out.write_tile(w.rows, bufo, b, hh, origin, dd);
                }
                if (W % 2 == 1) {
                    const int last = int(W) - 1;
                    const void *t1 = in1.read_tile(w.flags1, a1, b, hh, last, d1);
                    const void *t2 = in2.read_tile(w.flags2, a2, b, hh, last, d2);
                    po = in_place
                             ? static_cast<std::uint8_t *>(out.read_tile(w.rows | TILE_PROBE, bufo, b, hh, last, dd))
                             : bufo;
                    for (int r = 0; r < rows; ++r)
                        kxn::compare::compare_row_i32(TileFunc::rel, po + kxn::crouton_offset(1, unsigned(r), 0, 0),
                                                      rowp(t1, r), rowp(t1, r), rowp(t2, r), rowp(t2, r));
                    if (po == bufo) out.write_tile(w.rows, bufo, b, hh, last, dd);
                }
            }
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

template <typename O, typename I, typename F>
using SameOp = kxn::ops::ImplOp<&compare_opt<CT<O>, CT<I>, F>, CT<O>, CT<I>, CT<I>>;
template <typename O, typename I, typename F>
using I32Op = kxn::ops::ImplOp<&compare_opt_i32<CT<O>, CT<I>, F>, CT<O>, CT<I>, CT<I>>;

// The six operators over one operand form.
#define KXN_COMPARE_EACH(OP, O, I, codes)                                                                              \
    kxn::op_entry<OP<O, I, Equal_tile_func>>("v::Equal", "Equal@" codes),                                              \
        kxn::op_entry<OP<O, I, NotEqual_tile_func>>("v::NotEqual", "NotEqual@" codes),                                 \
        kxn::op_entry<OP<O, I, Less_tile_func>>("v::Less", "Less@" codes),                                             \
        kxn::op_entry<OP<O, I, LessEqual_tile_func>>("v::LessEqual", "LessEqual@" codes),                              \
        kxn::op_entry<OP<O, I, Greater_tile_func>>("v::Greater", "Greater@" codes),                                    \
        kxn::op_entry<OP<O, I, GreaterEqual_tile_func>>("v::GreaterEqual", "GreaterEqual@" codes)

constexpr kxn::OpImplDef kCompareOptOps[] = {
    KXN_COMPARE_EACH(SameOp, QUint8Crouton, QUint8Crouton, "cB*3"),
    KXN_COMPARE_EACH(SameOp, QUint8Crouton_TCM, QUint8Crouton_TCM, "CB*3"),
    KXN_COMPARE_EACH(SameOp, QuantUint8, QuantUint8, "fB*3"),
    KXN_COMPARE_EACH(SameOp, QuantUint8_TCM, QuantUint8_TCM, "FB*3"),
    kxn::op_entry<
        kxn::ops::ImplOp<&compare_opt_wrapper<CT<QUint8Crouton>, CT<QUint8Crouton>, CT<QuantUint8>, Equal_tile_func>,
                         CT<QUint8Crouton>, CT<QUint8Crouton>, CT<QuantUint8>>>("v::Equal", "Equal@cB*2.fB"),
    KXN_COMPARE_EACH(SameOp, QUint8Crouton, QUint16Crouton, "cB.cH*2"),
    KXN_COMPARE_EACH(SameOp, QUint8Crouton_TCM, QUint16Crouton_TCM, "CB.CH*2"),
    KXN_COMPARE_EACH(SameOp, QuantUint8, QuantUint16, "fB.fH*2"),
    KXN_COMPARE_EACH(SameOp, QuantUint8_TCM, QuantUint16_TCM, "FB.FH*2"),
    KXN_COMPARE_EACH(I32Op, QUint8Crouton, Int32Crouton, "cB.ci*2"),
    KXN_COMPARE_EACH(I32Op, QUint8Crouton_TCM, Int32Crouton_TCM, "CB.Ci*2"),
    KXN_COMPARE_EACH(I32Op, QuantUint8, Int32, "fB.fi*2"),
    KXN_COMPARE_EACH(I32Op, QuantUint8_TCM, Int32_TCM, "FB.Fi*2"),
};
static_assert(std::size(kCompareOptOps) == 73);

#undef KXN_COMPARE_EACH

} // namespace

KXN_OP_FILE("compare_select/compare_opt", kCompareOptOps)
