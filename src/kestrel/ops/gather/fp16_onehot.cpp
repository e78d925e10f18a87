// One-hot rows times an fp16 weight table, without the one-hot rows: output row k is weight row idx[k],
// with the class numbers read from a graph input or persistent state tensor and each row copied by the
// graph's DMA. And the fill-and-write one-hot forms: the output filled with the off value (crouton blocks
// padding included), then the on value written at each index's class, the depth-split forms writing only
// the classes start .. start + depth - 1 at class coordinates 0 .. depth - 1. A write whose coordinates lie
// outside the output's dims is skipped.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "element_access.h"

#include "graph_row_gather.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

namespace rg = kxn::rowgather;
using namespace Tdefs;
using S4 = TensorShape<4>;

constexpr const char *kFile = "fp16_onehot";
// A selector that names no tensor of the graph.
constexpr int kNoSuchTensor = 255;

// Answers 255, the same value as kNoSuchTensor, where the row gathers' reports answer 10. The two
// failures can be told apart only by the log line.
int bad_class(std::int32_t v, std::uint64_t rows) {
    NN_LOG_ERROR("%s:272::ERROR:bad input in InputOneHotMatMul; weight sel = %d; range is 0...%d\n", kFile, v,
                 static_cast<int>(rows) - 1);
    return 255;
}

} // namespace

// Indices 2, 0, 2 give weight rows 2, 0 and 2 again; a repeated class is simply copied twice. Idx
// is the element type of the index tensor, which the selector finds at run time.
template <typename Idx>
int InputOneHotMatMul(ConcreteTensor<PlainFloat16_TCM> &out, const ConcreteTensor<PlainFloat16> &weights,
                      const S4 &selector, const S4 &count, kxn::OpGraph &graph) {
    // No rows need no index list, whatever the selector names.
    if (count.dims()[3] == 0) return 0;
    const Tensor *indices = kxn::input_lookup(selector, graph);
    if (indices == nullptr) return kNoSuchTensor;
    // The row count is the last dimension of the count shape. Weights with dim(3) = 16 make rows
    // of 32 bytes.
    const rg::RowPlan p{indices, count.dims()[3], weights.dim(2), std::uint64_t{weights.dim(3)} * 2};
    if (!rg::rows_fit(p, weights, 0, out, graph, kFile, "InputOneHotMatMul")) return kxn::ops::kUnsupported;
    return rg::queue_rows<Idx>(p, const_cast<ConcreteTensor<PlainFloat16> &>(weights),
                               static_cast<unsigned char *>(out.raw_data()), graph, bad_class);
}

namespace {

constexpr const char *kFillFile = "fp16_onehot";

// Reads a scalar as a whole number, rounding toward zero: 3.9 gives 3 and -0.5 gives 0. It
// supplies the depth and the start class.
std::int64_t trunc_real(const Tensor &t) {
    const float v = std::trunc(kxn::ops::scalar_at_origin(t));
    // Only NaN differs from itself; it becomes 0, since converting it to an integer is undefined.
    if (!(v == v)) return 0;
    // Keeps the result within 4.0e18 either way, so the cast is defined and start + depth - 1
    // stays near 8e18 at most, below the int64 limit of about 9.2e18.
    return v > 4.0e18f ? INT64_MAX / 4 : v < -4.0e18f ? INT64_MIN / 4 : static_cast<std::int64_t>(v);
}

// Takes the first element's bits as they are, with no scale applied. A tensor too short to hold
// one gives a zero element instead of a read past its end.
template <typename E> E first_code(const Tensor &t) {
    E e{};
    if (t.total_storage_bytes() >= sizeof(E)) std::memcpy(&e, const_cast<Tensor &>(t).raw_data(), sizeof(E));
    return e;
}

// The on value in the output's encoding: fp16 as converted; quantized through fp16 and then the output's
// scale and offset, nearest (ties to even), clamped to the codes.
template <typename Out> typename Out::element_type encode_on(const ConcreteTensor<Out> &out, const Tensor &on) {
    using E = typename Out::element_type;
    const float v = kxn::ops::scalar_at_origin(on);
    if constexpr (std::is_same_v<E, Float16>) {
        return Float16(v);
    } else {
        // Passing through fp16 first drops precision that the fp16 format cannot hold, so the code
        // can differ from one computed directly from the float.
        const float h = static_cast<float>(Float16(v));
        // With a reciprocal scale of 255 and offset 0, an on value of 0.5 gives 127.5, which
        // rounds to the even 128 in the default rounding mode.
        const float r = std::nearbyintf(h * out.interface_scale_recip() + static_cast<float>(out.interface_offset()));
        // The clamp is done in float, before the cast, because casting a float outside the code
        // type's range is undefined. For 8-bit codes 510 becomes 255; NaN becomes code 0.
        const float lo = static_cast<float>(std::numeric_limits<E>::min()),
                    hi = static_cast<float>(std::numeric_limits<E>::max());
        return static_cast<E>(!(r == r) ? 0.0f : r < lo ? lo : r > hi ? hi : r);
    }
}

// Typed: the on and off inputs have the output's type and the off code fills unconverted.
template <typename Out, typename Idx, bool Typed>
int onehot_fill_write(ConcreteTensor<Out> &out, const ConcreteTensor<Idx> &indices, const Tensor &depth_t,
                      const Tensor &axis_t, const Tensor &on_t, const Tensor &off_t, std::int64_t start) {
    using E = typename Out::element_type;
    unsigned id[4];
    if (!kxn::ops::rank4_dims(indices, id) || out.rank() != 4) return kxn::ops::kUnsupported;
    // The index tensor's first dimension is not counted; the other three give the number of
    // indices, and the storage check below covers exactly that many.
    const std::uint64_t n = std::uint64_t{id[1]} * id[2] * id[3];
    if (n * 4 > indices.total_storage_bytes()) return kxn::ops::kUnsupported;
    const float a = kxn::ops::scalar_at_origin(axis_t);
    // Amounts to the axis less one: 1 selects output dimension 0 and 4 selects dimension 3.
    const float pf = std::trunc((a + 3.0f) - 4.0f);
    // The range is tested before the cast, and NaN fails both comparisons. Axis 0 or 5 therefore
    // gives -1, which the write loop treats as invalid.
    const std::int32_t p = pf >= 0.0f && pf <= 3.0f ? static_cast<std::int32_t>(pf) : -1;
    // The last class, inclusive. Start 4 with depth 3 covers classes 4 to 6; depth 0 puts the end
    // below the start, so no index matches and the output stays all off.
    const std::int64_t end = start + trunc_real(depth_t) - 1;
    // The untyped branch can only produce Float16, so an untyped registration needs an fp16
    // output.
    E off;
    if constexpr (Typed)
        off = first_code<E>(off_t);
    else
        off = Float16(kxn::ops::scalar_at_origin(off_t));
    // Every stored element, crouton padding included.
    if constexpr (!ConcreteTensor<Out>::is_indirect) {
        // The flat fill trusts the dims for its length, so their product is held against the
        // storage before the first write.
        const std::uint64_t elems = std::uint64_t{out.dim(0)} * out.dim(1) * out.dim(2) * out.dim(3);
        if (elems * sizeof(E) > out.total_storage_bytes()) return kxn::ops::kUnsupported;
        E *d = static_cast<E *>(out.raw_data());
        for (std::uint64_t i = 0; i < elems; ++i)
            d[i] = off;
    } else {
        // Blocked outputs are filled through the block table, whole blocks at a time, which is how
        // the padding gets the off value too.
        for (unsigned b = 0; b < out.blocktab_len(); ++b) {
            E *blk = static_cast<E *>(*out.blocktab_at(b));
            for (unsigned i = 0; i < out.blocktab_blocksize(); ++i)
                blk[i] = off;
        }
    }
    E on;
    // A typed fp16 on value already has the output's format and is copied bit for bit; a quantized
    // one is encoded again with the output's own scale and offset.
    if constexpr (Typed && std::is_same_v<E, Float16>)
        on = first_code<E>(on_t);
    else
        on = encode_on(out, on_t);
    const auto *idx = static_cast<const std::int32_t *>(const_cast<ConcreteTensor<Idx> &>(indices).raw_data());
    for (std::uint64_t i = 0; i < n; ++i) {
        const float cf = std::trunc(static_cast<float>(idx[i]));
        const std::int64_t c = static_cast<std::int64_t>(cf);
        // A skipped index leaves its position at the off value. With start 4 and depth 3, classes
        // 3 and 7 are skipped, while 5 is written at class coordinate 1. Class -1 is skipped
        // whatever the start.
        if (c == -1 || c > end || c < start) continue;
        // Tested only once an index names a class in range, so the warning appears at most once
        // per call. The output is already all off by then, and the call succeeds.
        if (p < 0) {
            NN_LOG(1, "%s:78:WARNING:Invalid axis, setting all values to off_value\n", kFillFile);
            return 0;
        }
        // Splits the flat position into the index tensor's last three coordinates. With sizes 2, 3
        // and 4, position 18 is (1, 1, 2). None of the divisors can be 0, because n would then be
        // 0 and the loop would not run.
        const long hwd[3] = {static_cast<long>(i / (std::uint64_t{id[2]} * id[3])),
                             static_cast<long>(i / id[3] % id[2]), static_cast<long>(i % id[3])};
        kxn::ops::Coords o{};
        // Puts the class at dimension p and the three index coordinates in the remaining places,
        // in order; j moves on only when one is used. For (1, 1, 2) and class c, p = 3 gives (1,
        // 1, 2, c) and p = 1 gives (1, c, 1, 2).
        for (unsigned k = 0, j = 0; k < 4; ++k)
            o[k] = static_cast<std::int32_t>(k) == p ? static_cast<long>(c - start) : hwd[j++];
        // The index dims are never compared with the output's beforehand, so this test is what
        // keeps the address below within the output.
        if (!kxn::ops::coords_inside(out, 4, o.data())) continue;
        kxn::InterfaceRef ir;
        // element_addr finds the place for flat and blocked outputs alike. The on value is already
        // encoded, so its bytes are copied without conversion.
        std::memcpy(out.element_addr(4, o.data(), &ir), &on, sizeof(E));
    }
    return 0;
}

} // namespace

template <typename Out, typename Idx, bool Typed>
int onehot_plain_impl(ConcreteTensor<Out> &out, const ConcreteTensor<Idx> &indices, const Tensor &depth,
                      const Tensor &axis, const Tensor &on, const Tensor &off) {
    return onehot_fill_write<Out, Idx, Typed>(out, indices, depth, axis, on, off, 0);
}
template <typename Out, typename Idx>
int onehot_crouton_impl(ConcreteTensor<Out> &out, const ConcreteTensor<Idx> &indices, const Tensor &depth,
                        const Tensor &axis, const Tensor &on, const Tensor &off) {
    return onehot_fill_write<Out, Idx, false>(out, indices, depth, axis, on, off, 0);
}
// Writes one part of a wider one-hot. If 10 classes are split into start 0, depth 6 and start 6,
// depth 4, class 7 is skipped by the first part and written at coordinate 1 by the second.
template <typename Out, typename Idx>
int onehot_dsplit_impl(ConcreteTensor<Out> &out, const ConcreteTensor<Idx> &indices, const Tensor &depth,
                       const Tensor &axis, const Tensor &on, const Tensor &off, const Tensor &start) {
    return onehot_fill_write<Out, Idx, false>(out, indices, depth, axis, on, off, trunc_real(start));
}

namespace {

// V decides the mode: a generic Tensor makes the on and off inputs untyped, while a concrete type
// makes them typed. A concrete V must have the output's element type, as its bits are read as
// such.
template <typename Out, typename Idx, typename V>
using PlainOp = kxn::ops::ImplOp<&onehot_plain_impl<Out, Idx, !std::is_same_v<V, Tensor>>, ConcreteTensor<Out>,
                                 ConcreteTensor<Idx>, Tensor, Tensor, V, V>;
template <typename Out>
using CroutonOp = kxn::ops::ImplOp<&onehot_crouton_impl<Out, Int32_TCM>, ConcreteTensor<Out>, ConcreteTensor<Int32_TCM>,
                                   Tensor, Tensor, Tensor, Tensor>;
template <typename Out>
using DsplitOp = kxn::ops::ImplOp<&onehot_dsplit_impl<Out, Int32_TCM>, ConcreteTensor<Out>, ConcreteTensor<Int32_TCM>,
                                  Tensor, Tensor, Tensor, Tensor, Tensor>;
template <typename T> using C = ConcreteTensor<T>;
// Shared by all the typed registrations, including those with TCM outputs or indices; the operand
// signature tells them apart.
constexpr const char *kNonTcm = "v::Onehot.non.tcm.opt";

template <typename Idx>
using OneHotOp = kxn::ops::GraphImplOp<&InputOneHotMatMul<Idx>, 0x20, ConcreteTensor<PlainFloat16_TCM>,
                                       ConcreteTensor<PlainFloat16>, S4, S4>;

constexpr kxn::OpImplDef kOneHotOps[] = {
    kxn::op_entry<OneHotOp<Int32>>("v::InputOneHotMatMul", "InputOneHotMatMul@Fe.fe.s4*2."),
    kxn::op_entry<OneHotOp<Int32>>("v::*InputOneHotMatMul", "*InputOneHotMatMul@Fe.fe.s4*2."),
    kxn::op_entry<OneHotOp<PlainFloat>>("v::InputOneHotMatMulFloat", "InputOneHotMatMulFloat@Fe.fe.s4*2."),
    kxn::op_entry<OneHotOp<PlainFloat>>("v::*InputOneHotMatMulFloat", "*InputOneHotMatMulFloat@Fe.fe.s4*2."),
    kxn::op_entry<CroutonOp<F16Crouton_TCM>>("v::Onehot.fp16.tcm", "Onehot.fp16.tcm@Ce.Fi.t*4"),
    kxn::op_entry<PlainOp<PlainFloat16_TCM, Int32_TCM, Tensor>>("v::Onehot.fp16.tcm", "Onehot.fp16.tcm@Fe.Fi.t*4"),
    kxn::op_entry<PlainOp<QuantUint8, Int32_TCM, C<QuantUint8>>>(kNonTcm, "Onehot.non.tcm.opt@fB.Fi.t*2.fB*2"),
    kxn::op_entry<PlainOp<QuantUint8, Int32, C<QuantUint8>>>(kNonTcm, "Onehot.non.tcm.opt@fB.fi.t*2.fB*2"),
    kxn::op_entry<PlainOp<QuantUint16_TCM, Int32_TCM, C<QuantUint16>>>(kNonTcm, "Onehot.non.tcm.opt@FH.Fi.t*2.fH*2"),
    kxn::op_entry<PlainOp<QuantUint16_TCM, Int32, C<QuantUint16>>>(kNonTcm, "Onehot.non.tcm.opt@FH.fi.t*2.fH*2"),
    kxn::op_entry<PlainOp<QuantUint16, Int32_TCM, C<QuantUint16>>>(kNonTcm, "Onehot.non.tcm.opt@fH.Fi.t*2.fH*2"),
    kxn::op_entry<PlainOp<QuantUint16, Int32, C<QuantUint16>>>(kNonTcm, "Onehot.non.tcm.opt@fH.fi.t*2.fH*2"),
    kxn::op_entry<PlainOp<QuantInt16_TCM, Int32_TCM, C<QuantInt16>>>(kNonTcm, "Onehot.non.tcm.opt@Fh.Fi.t*2.fh*2"),
    kxn::op_entry<PlainOp<QuantInt16_TCM, Int32, C<QuantInt16>>>(kNonTcm, "Onehot.non.tcm.opt@Fh.fi.t*2.fh*2"),
    kxn::op_entry<PlainOp<QuantInt16, Int32_TCM, C<QuantInt16>>>(kNonTcm, "Onehot.non.tcm.opt@fh.Fi.t*2.fh*2"),
    kxn::op_entry<PlainOp<QuantInt16, Int32, C<QuantInt16>>>(kNonTcm, "Onehot.non.tcm.opt@fh.fi.t*2.fh*2"),
    kxn::op_entry<PlainOp<PlainFloat16_TCM, Int32_TCM, C<PlainFloat16>>>(kNonTcm, "Onehot.non.tcm.opt@Fe.Fi.t*2.fe*2"),
    kxn::op_entry<PlainOp<PlainFloat16, Int32_TCM, C<PlainFloat16>>>(kNonTcm, "Onehot.non.tcm.opt@fe.Fi.t*2.fe*2"),
    kxn::op_entry<DsplitOp<F16Crouton_TCM>>("v::Onehot.fp16.dsplit.tcm", "Onehot.fp16.dsplit.tcm@Ce.Fi.t*5"),
    kxn::op_entry<DsplitOp<PlainFloat16_TCM>>("v::Onehot.fp16.dsplit.tcm", "Onehot.fp16.dsplit.tcm@Fe.Fi.t*5"),
};
static_assert(std::size(kOneHotOps) == 20,
              "the one-hot matmul reads under four names; 16 fill-and-write one-hot registrations");

} // namespace

KXN_OP_FILE("gather/fp16_onehot", kOneHotOps)
