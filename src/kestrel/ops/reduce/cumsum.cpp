// Cumulative sums along one axis, by the scalar reference: each element's total is its input plus the
// stored output of its predecessor along the axis (the running sum carried in output codes), in the forward
// or reverse direction, inclusive or exclusive. Elements are read and written through the tensors' own
// interfaces, which give every quantized and generic class its arithmetic.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::ops::reduce {

namespace {

constexpr const char *kFile = "cumsum";

// The axis word: the int32 taken to float, then to unsigned, a negative value giving 0.
std::uint32_t axis_word(std::int32_t a) {
    const float f = static_cast<float>(a);
    return f < 1.0f ? 0u : static_cast<std::uint32_t>(f);
}
// A flag's value to unsigned, truncated toward zero: negative gives 0, NaN (and beyond the range) all ones.
std::uint32_t flag_word(float v) {
    if (std::isnan(v) || v >= 4294967296.0f) return 0xFFFFFFFFu;
    return v < 1.0f ? 0u : static_cast<std::uint32_t>(v);
}

// Rank-4 walks map a tensor's dims onto (b, h, w, d) from the front; missing dims count 1.
template <unsigned R> std::array<long, R> walk_dims(const Tensor &t) {
    std::array<long, R> n{};
    const auto d = t.get_dims();
    for (unsigned k = 0; k < R; ++k)
        n[k] = k < d.size() ? static_cast<long>(d[k]) : 1;
    return n;
}

template <unsigned R>
int cumsum_walk(Tensor &out, const Tensor &in, const Tensor &axis, const Tensor &exclusive, const Tensor &reverse) {
    const auto *ap = static_cast<const std::int32_t *>(const_cast<Tensor &>(axis).raw_data());
    if (ap == nullptr || axis.get_dims().empty()) return -1;
    std::uint64_t axis_elems = 1;
    for (auto x : axis.get_dims())
        axis_elems *= x;
    if (axis_elems == 0) return -1;
    const std::uint32_t a = axis_word(ap[0]);
    const bool excl = flag_word(scalar_at_origin(exclusive)) != 0;
    const bool rev = flag_word(scalar_at_origin(reverse)) != 0;
    const std::array<long, R> n = walk_dims<R>(in);
    std::uint64_t total = 1;
    for (long x : n)
        total *= static_cast<std::uint64_t>(x);
    if (total == 0) return 0;
    // The output is addressed at the data's coordinates: it must hold every one of them.
    const std::array<long, R> on = walk_dims<R>(out);
    for (unsigned k = 0; k < R; ++k)
        if (on[k] < n[k]) return -1;
    if (!dims_past_nonzero(in, R) || !dims_past_nonzero(out, R)) return -1;
    Coords c{}, p{};
    for (std::uint64_t i = 0; i < total; ++i) {
        std::uint64_t q = i;
        for (unsigned k = R; k-- > 0;) {
            const long v = static_cast<long>(q % static_cast<std::uint64_t>(n[k]));
            q /= static_cast<std::uint64_t>(n[k]);
            c[k] = rev ? n[k] - 1 - v : v;
        }
        bool has_pred = false;
        if (a < R) {
            p = c;
            p[a] += rev ? 1 : -1;
            has_pred = p[a] >= 0 && p[a] < n[a];
        }
        float v;
        if (!has_pred)
            v = excl ? 0.0f : read_real(in, R, c.data());
        else
            v = read_real(in, R, (excl ? p : c).data()) + read_real(out, R, p.data());
        write_real(out, R, c.data(), v);
    }
    return 0;
}

} // namespace

template <typename OutType, typename InType>
int cumsum_ref_impl(OutType &out, const InType &in, const ConcreteTensor<Tdefs::Int32> &axis,
                    const ConcreteTensor<Tdefs::QuantUint8> &exclusive,
                    const ConcreteTensor<Tdefs::QuantUint8> &reverse) {
    if (GetLogPriorityLevel() >= 1) nyradsp_log(1, "%s:184:WARNING:cumsum using reference implementation!\n", kFile);
    return cumsum_walk<4>(out, in, axis, exclusive, reverse);
}

template <typename OutType, typename InType>
int cumsum_5d_ref_impl(OutType &out, const InType &in, const ConcreteTensor<Tdefs::Int32> &axis,
                       const ConcreteTensor<Tdefs::QuantUint8> &exclusive,
                       const ConcreteTensor<Tdefs::QuantUint8> &reverse) {
    return cumsum_walk<5>(out, in, axis, exclusive, reverse);
}

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
namespace rd = kxn::ops::reduce;
template <typename T> using CT = ConcreteTensor<T>;
using Axis = CT<Int32>;
using Flag = CT<QuantUint8>;
template <typename O, typename I>
using RefOp = kxn::ops::ImplOp<&rd::cumsum_ref_impl<CT<O>, CT<I>>, CT<O>, CT<I>, Axis, Flag, Flag>;
using GenericOp = kxn::ops::ImplOp<&rd::cumsum_ref_impl<Tensor, Tensor>, Tensor, Tensor, Axis, Flag, Flag>;
template <typename O, typename I>
using Ref5dOp = kxn::ops::ImplOp<&rd::cumsum_5d_ref_impl<CT<O>, CT<I>>, CT<O>, CT<I>, Axis, Flag, Flag>;

constexpr kxn::OpImplDef kCumSumOps[] = {
    kxn::op_entry<RefOp<QuantUint8_TCM, QuantUint8_TCM>>("v::CumSum.tcm", "CumSum.tcm@FB*2.fi.fB*2"),
    kxn::op_entry<GenericOp>("v::CumSum", "CumSum@t*2.fi.fB*2"),
    kxn::op_entry<Ref5dOp<QuantUint8_5D, QuantUint8_5D>>("v::CumSum_5d", "CumSum_5d@f5B*2.fi.fB*2"),
    kxn::op_entry<Ref5dOp<QuantUint16_5D, QuantUint8_5D>>("v::CumSum_5d", "CumSum_5d@f5H.f5B.fi.fB*2"),
    kxn::op_entry<Ref5dOp<QuantUint16_5D, QuantUint16_5D>>("v::CumSum_5d", "CumSum_5d@f5H*2.fi.fB*2"),
    kxn::op_entry<RefOp<QuantUint16, QuantUint16>>("v::CumSum", "CumSum@fH*2.fi.fB*2"),
    kxn::op_entry<RefOp<QuantUint16_TCM, QuantUint16_TCM>>("v::CumSum.tcm", "CumSum.tcm@FH*2.fi.fB*2"),
    kxn::op_entry<RefOp<QUint16Crouton, QUint16Crouton>>("v::CumSum", "CumSum@cH*2.fi.fB*2"),
    kxn::op_entry<RefOp<QUint16Crouton_TCM, QUint16Crouton_TCM>>("v::CumSum.tcm", "CumSum.tcm@CH*2.fi.fB*2"),
};
static_assert(std::size(kCumSumOps) == 9);

} // namespace

KXN_OP_FILE("reduce/cumsum", kCumSumOps)
