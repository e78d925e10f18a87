// One-hot: class indices into a tensor one dimension larger whose class dimension holds the on value at
// each index's class and the off value elsewhere. The reference form works on tensors of any class and
// sets the output's dims; the vector form fills a flat 16-bit TCM output and scatters the on codes; the
// pack keeps their low bytes.
//
// Indices are runtime data: a class outside the range sets nothing, and no write leaves the output.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "each_coord.h"
#include "element_access.h"
#include "gather/gather.h"
#include "impl_op.h"
#include "index/index.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

using namespace Tdefs;
using Ints = ConcreteTensor<Int32>;

constexpr const char *kFile = "onehot";
// The vector form's scatter offsets are 16-bit byte offsets.
constexpr std::uint64_t kScatterRegion = 65536;

// The class position: trunc((a + 3) - 4) in single precision; -1 for an axis that gives none.
std::int32_t class_position(float a) {
    const float p = std::trunc((a + 3.0f) - 4.0f);
    return p >= 0.0f && p <= 3.0f ? static_cast<std::int32_t>(p) : -1;
}

// (h, w, d) with c inserted at position p.
void insert_class(std::int32_t p, long c, const long (&hwd)[3], long *out) {
    unsigned k = 0;
    for (unsigned i = 0; i < 4; ++i)
        out[i] = static_cast<std::int32_t>(i) == p ? c : hwd[k++];
}

} // namespace

// The reference form: dims [H, W, D] with depth inserted at p, every element off, then on at each index's
// class; values are read and written as real values through the tensors' interfaces.
int onehot_ref_impl(Tensor &out, const Ints &indices, const Tensor &depth_t, const Tensor &axis_t, const Tensor &on_t,
                    const Tensor &off_t) {
    unsigned id[4];
    if (!kxn::ops::rank4_dims(indices, id) || out.rank() != 4) return kxn::ops::kUnsupported;
    const float dv = kxn::ops::scalar_at_origin(depth_t);
    const std::uint32_t depth = dv >= 1.0f && dv < 4294967296.0f ? static_cast<std::uint32_t>(dv) : 0;
    const std::int32_t p = class_position(kxn::ops::scalar_at_origin(axis_t));
    // An axis that gives no position leaves the class dimension last.
    const long hwd[3] = {id[1], id[2], id[3]};
    long dl[4];
    insert_class(p < 0 ? 3 : p, depth, hwd, dl);
    unsigned dims[4];
    for (unsigned k = 0; k < 4; ++k) {
        dims[k] = static_cast<unsigned>(dl[k]);
        if (dims[k] > out.max_dim(k)) {
            NN_LOG_ERROR("%s:60::ERROR:one-hot dims (%u, %u, %u, %u) exceed the output's\n", kFile,
                         static_cast<unsigned>(dl[0]), static_cast<unsigned>(dl[1]), static_cast<unsigned>(dl[2]),
                         static_cast<unsigned>(dl[3]));
            return kxn::ops::kUnsupported;
        }
    }
    const std::uint64_t n = std::uint64_t{id[0]} * id[1] * id[2] * id[3];
    if (n * 4 > indices.total_storage_bytes()) return kxn::ops::kUnsupported;
    out.set_dims(dims);
    out.set_valid_dims(dims);
    const float off = kxn::ops::scalar_at_origin(off_t), on = kxn::ops::scalar_at_origin(on_t);
    kxn::codeop::each_coord(dims, [&](const long *c) { kxn::ops::write_real(out, 4, c, off); });
    const auto *idx = static_cast<const std::int32_t *>(const_cast<Ints &>(indices).raw_data());
    // The batch coordinate is not part of the output: every batch repeats the first one's writes.
    for (std::uint32_t b = 0; b < id[0]; ++b)
        for (std::uint32_t i = 0; i < id[1] * id[2] * id[3]; ++i) {
            const std::int32_t cls = idx[i];
            if (cls < 0 || static_cast<std::uint32_t>(cls) >= depth) continue;
            if (p < 0) {
                NN_LOG(1, "%s:87:WARNING:Invalid axis, setting all values to off_value\n", kFile);
                return 0;
            }
            const long at[3] = {i / (id[2] * id[3]), i / id[3] % id[2], i % id[3]};
            kxn::ops::Coords o{};
            insert_class(p, cls, at, o.data());
            kxn::ops::write_real(out, 4, o.data(), on);
        }
    return 0;
}

namespace {

template <typename V> std::uint16_t code16(const ConcreteTensor<V> &t) {
    using E = typename V::element_type;
    if (t.total_storage_bytes() < sizeof(E)) return 0;
    E e;
    std::memcpy(&e, const_cast<ConcreteTensor<V> &>(t).raw_data(), sizeof(E));
    std::uint16_t u;
    if constexpr (sizeof(E) == 1) {
        u = static_cast<std::uint8_t>(e);
    } else {
        std::memcpy(&u, &e, 2);
    }
    return u;
}

} // namespace

// The vector form: the output (at most 65,536 bytes, the reach of the scatter's 16-bit offsets) filled
// with the off code, then the on code scattered to each index's place; a class position outside 1..3
// leaves the fill.
template <typename Out, typename Idx, typename V>
int onehot_flat_impl(ConcreteTensor<Out> &out, const ConcreteTensor<Idx> &indices, const Ints &depth_t,
                     const Ints &axis_t, const ConcreteTensor<V> &on_t, const ConcreteTensor<V> &off_t) {
    static_assert(sizeof(typename Out::element_type) == 2);
    unsigned od[4], id[4];
    if (!kxn::ops::rank4_dims(out, od) || !kxn::ops::rank4_dims(indices, id)) return kxn::ops::kUnsupported;
    const std::uint64_t elems = std::uint64_t{od[0]} * od[1] * od[2] * od[3];
    const std::uint64_t n = std::uint64_t{id[0]} * id[1] * id[2] * id[3];
    if (elems * 2 > kScatterRegion || elems * 2 > out.total_storage_bytes() || n * 4 > indices.total_storage_bytes()) {
        NN_LOG_ERROR("%s:140::ERROR:one-hot output of %llu bytes exceeds its storage or the 65536 bytes its scatter "
                     "offsets reach\n",
                     kFile, static_cast<unsigned long long>(elems * 2));
        return kxn::ops::kUnsupported;
    }
    std::uint32_t dw = 0;
    if (depth_t.total_storage_bytes() >= 4) std::memcpy(&dw, const_cast<Ints &>(depth_t).raw_data(), 4);
    const std::int32_t p = class_position(kxn::ops::scalar_at_origin(axis_t));
    auto *dst = static_cast<std::uint16_t *>(out.raw_data());
    kxn::index::onehot_fill_u16(dst, elems, code16(off_t));
    if (p < 1) return 0;
    kxn::index::onehot_geom g;
    g.p = static_cast<std::uint32_t>(p);
    g.depth = dw & 0xFFFFu;
    g.inner = p == 2 ? id[3] : p == 1 ? id[2] * id[3] : 1;
    kxn::index::onehot_scatter_u16(
        dst, elems, static_cast<const std::int32_t *>(const_cast<ConcreteTensor<Idx> &>(indices).raw_data()), n, g,
        code16(on_t));
    return 0;
}

// The low byte of every 16-bit element.
int onehot_pack(ConcreteTensor<QuantUint8_TCM> &out, const ConcreteTensor<QuantUint16_TCM> &in) {
    unsigned d[4];
    if (!kxn::ops::rank4_dims(in, d)) return kxn::ops::kUnsupported;
    const std::uint64_t n = std::uint64_t{d[0]} * d[1] * d[2] * d[3];
    if (n * 2 > in.total_storage_bytes() || n > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:170::ERROR:%llu packed one-hot elements do not fit the output\n", kFile,
                     static_cast<unsigned long long>(n));
        return kxn::ops::kUnsupported;
    }
    kxn::gather::gather_elements_pack_low(
        static_cast<unsigned char *>(out.raw_data()),
        static_cast<const std::uint16_t *>(const_cast<ConcreteTensor<QuantUint16_TCM> &>(in).raw_data()), n);
    return 0;
}

namespace {

using RefOp = kxn::ops::ImplOp<&onehot_ref_impl, Tensor, Ints, Tensor, Tensor, Tensor, Tensor>;
template <typename Out, typename Idx, typename V>
using FlatOp = kxn::ops::ImplOp<&onehot_flat_impl<Out, Idx, V>, ConcreteTensor<Out>, ConcreteTensor<Idx>, Ints, Ints,
                                ConcreteTensor<V>, ConcreteTensor<V>>;
using PackOp = kxn::ops::ImplOp<&onehot_pack, ConcreteTensor<QuantUint8_TCM>, ConcreteTensor<QuantUint16_TCM>>;

constexpr const char *kOpt = "v::Onehot.opt";

// clang-format off
constexpr kxn::OpImplDef kOnehotOps[] = {
    kxn::op_entry<RefOp>("v::NYRA_OneHot", "NYRA_OneHot@t.fi.t*4"),
    kxn::op_entry<FlatOp<QuantUint16_TCM, Int32_TCM, QuantUint8>>(kOpt, "Onehot.opt@FH.Fi.fi*2.fB*2"),
    kxn::op_entry<FlatOp<QuantUint16_TCM, Int32, QuantUint8>>(kOpt, "Onehot.opt@FH.fi*3.fB*2"),
    kxn::op_entry<FlatOp<QuantUint16_TCM, Int32_TCM, QuantUint16>>(kOpt, "Onehot.opt@FH.Fi.fi*2.fH*2"),
    kxn::op_entry<FlatOp<QuantUint16_TCM, Int32, QuantUint16>>(kOpt, "Onehot.opt@FH.fi*3.fH*2"),
    kxn::op_entry<FlatOp<QuantInt16_TCM, Int32_TCM, QuantInt16>>(kOpt, "Onehot.opt@Fh.Fi.fi*2.fh*2"),
    kxn::op_entry<FlatOp<QuantInt16_TCM, Int32, QuantInt16>>(kOpt, "Onehot.opt@Fh.fi*3.fh*2"),
    kxn::op_entry<FlatOp<PlainFloat16_TCM, Int32_TCM, PlainFloat16>>("v::Onehot.opt.fp16.tcm",
                                                                     "Onehot.opt.fp16.tcm@Fe.Fi.fi*2.fe*2"),
    kxn::op_entry<PackOp>("v::Onehot.opt.pack", "Onehot.opt.pack@FB.FH"),
};
// clang-format on
static_assert(std::size(kOnehotOps) == 9, "the reference, seven vector and one pack registrations");

} // namespace

KXN_OP_FILE("gather/onehot", kOnehotOps)
