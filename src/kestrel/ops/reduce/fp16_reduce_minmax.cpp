// fp16 Min and Max. Flat tensors take the vector path over the graph's reduction descriptor and croutons the
// one over their axes (both from the start values 0x7BFF and 0xFBFF, a NaN operand giving the other, -0
// below +0); rank-5 tensors the reference over the batch, in which the last NaN in batch order wins and is
// stored as 0x7D00.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "each_coord.h"
#include "fp16_axes.h"
#include "fp16_reduce.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "reduce_f16/reduce_f16.h"
#include "reduce_views.h"

namespace kxn::ops::reduce {

namespace {
constexpr const char *kFile = "fp16_reduce_minmax";
} // namespace

template <typename T, bool MAX>
int vexa_flat_reduce_minmax_impl(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &descriptor) {
    const std::int32_t *w = descriptor_words(descriptor, 5);
    if (w == nullptr) return -1;
    std::int64_t c[5];
    for (unsigned k = 0; k < 5; ++k)
        c[k] = w[k] > 0 ? w[k] : 0;
    const std::uint64_t outputs = std::uint64_t(c[0]) * c[2] * c[4], per = std::uint64_t(c[1]) * c[3];
    if (outputs > elements(out) || (outputs != 0 && per > elements(in) / outputs)) return -1;
    auto *o = static_cast<std::uint16_t *>(out.raw_data());
    const auto *i = static_cast<const std::uint16_t *>(const_cast<T &>(in).raw_data());
    (MAX ? vexa_f16_reduce_max_flat : vexa_f16_reduce_min_flat)(
        o, i, std::int32_t(c[0]), std::int32_t(c[1]), std::int32_t(c[2]), std::int32_t(c[3]), std::int32_t(c[4]));
    return 0;
}

// The crouton path. An empty axis set copies the input (the output must have its shape); a crouton whose
// valid region does not start on a block boundary is refused.
template <typename T, bool MAX>
int vexa_crouton_reduce_minmax_fast_impl(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &axes) {
    const AxisFlags<4> f = axis_flags<4>(axes);
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != (f.on[k] ? 1u : in.dim(k))) return -1;
    if (f.mask() == 0) {
        kxn::codeop::each_coord(std::array<long, 4>{long(in.dim(0)), long(in.dim(1)), long(in.dim(2)), long(in.dim(3))},
                                [&](const long *c) {
                                    *static_cast<Float16 *>(out.element_addr(4, c, nullptr)) =
                                        *static_cast<const Float16 *>(in.element_addr(4, c, nullptr));
                                });
        return 0;
    }
    CroutonView ov{}, iv{};
    std::uint32_t obb = 0, ibb = 0;
    if (!block_aligned_view(out, ov, obb) || !block_aligned_view(in, iv, ibb)) return -1;
    (MAX ? vexa_f16_reduce_max_crouton : vexa_f16_reduce_min_crouton)(&ov, &iv, in.dim(0), obb, ibb, f.mask());
    return 0;
}

// The rank-5 reference over the batch. An axis list without the batch, or with other axes beside it, names
// a reduction this reference does not compute: the output is left as it was and the execution fails (an
// empty list copies the input).
template <typename T, bool MAX>
int reduce_minmax_ref_impl_5D(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &axes) {
    std::size_t n[5];
    for (unsigned k = 0; k < 5; ++k)
        n[k] = in.dim(k);
    if (GetLogPriorityLevel() > 0) {
        if (MAX)
            nyradsp_log(1, "%s:72:WARNING:Reduce max using reference code in(b x h x w x d x c)=%zux%zux%zux%zux%zu\n",
                        kFile, n[0], n[1], n[2], n[3], n[4]);
        else
            nyradsp_log(1, "%s:75:WARNING:Reduce min using reference code in(b x h x w x d x c)=%zux%zux%zux%zux%zu\n",
                        kFile, n[0], n[1], n[2], n[3], n[4]);
    }
    const AxisFlags<5> f = axis_flags<5>(axes, 4);
    const bool others = f.on[1] || f.on[2] || f.on[3];
    const std::size_t slice = n[1] * n[2] * n[3] * n[4];
    const auto *x = static_cast<const std::uint16_t *>(const_cast<T &>(in).raw_data());
    auto *o = static_cast<std::uint16_t *>(out.raw_data());
    if (!f.on[0] && !others) {
        for (unsigned k = 0; k < 5; ++k)
            if (out.dim(k) != in.dim(k)) return -1;
        std::copy(x, x + elements(in), o);
        return 0;
    }
    if (!f.on[0] || others || out.dim(0) != 1) return -1;
    for (unsigned k = 1; k < 5; ++k)
        if (out.dim(k) != in.dim(k)) return -1;
    const std::uint16_t start = MAX ? 0xFBFFu : 0x7BFFu;
    for (std::size_t i = 0; i < slice; ++i) {
        std::uint16_t a = start;
        for (std::size_t b = 0; b < n[0]; ++b) {
            const std::uint16_t xb = x[b * slice + i];
            const float xf = float(Float16::from_bits(xb)), af = float(Float16::from_bits(a));
            // A NaN on either side fails the comparison and takes x; NaN results are stored as 0x7D00.
            const bool keep = MAX ? af > xf : xf > af;
            a = keep ? a : (kxn::fp16::is_nan(xb) ? std::uint16_t(0x7D00) : xb);
        }
        o[i] = a;
    }
    return 0;
}

// The instance the benchmarks run directly (fp16_reduce.h).
template int
vexa_crouton_reduce_minmax_fast_impl<ConcreteTensor<Tdefs::F16Crouton>, true>(ConcreteTensor<Tdefs::F16Crouton> &,
                                                                              const ConcreteTensor<Tdefs::F16Crouton> &,
                                                                              const ConcreteTensor<Tdefs::Int32> &);

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
namespace rd = kxn::ops::reduce;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T, bool M>
using FlatOp = kxn::ops::ImplOp<&rd::vexa_flat_reduce_minmax_impl<CT<T>, M>, CT<T>, CT<T>, CT<Int32>>;
template <typename T, bool M>
using CroutonOp = kxn::ops::ImplOp<&rd::vexa_crouton_reduce_minmax_fast_impl<CT<T>, M>, CT<T>, CT<T>, CT<Int32>>;
template <typename T, bool M>
using Ref5dOp = kxn::ops::ImplOp<&rd::reduce_minmax_ref_impl_5D<CT<T>, M>, CT<T>, CT<T>, CT<Int32>>;

constexpr kxn::OpImplDef kFp16MinMaxOps[] = {
    kxn::op_entry<FlatOp<PlainFloat16_TCM, false>>("v::reduce_min.fp16.tcm.flat", "reduce_min.fp16.tcm.flat@Fe*2.fi"),
    kxn::op_entry<FlatOp<PlainFloat16, false>>("v::reduce_min.fp16", "reduce_min.fp16@fe*2.fi"),
    kxn::op_entry<Ref5dOp<PlainFloat16_5D, false>>("v::reduce_min.fp16.5d.ref", "reduce_min.fp16.5d.ref@f5e*2.fi"),
    kxn::op_entry<CroutonOp<F16Crouton_TCM, false>>("v::reduce_min.fp16.tcm.crouton",
                                                    "reduce_min.fp16.tcm.crouton@Ce*2.fi"),
    kxn::op_entry<FlatOp<PlainFloat16_TCM, true>>("v::reduce_max.fp16.tcm.flat", "reduce_max.fp16.tcm.flat@Fe*2.fi"),
    kxn::op_entry<FlatOp<PlainFloat16, true>>("v::reduce_max.fp16", "reduce_max.fp16@fe*2.fi"),
    kxn::op_entry<CroutonOp<F16Crouton, true>>("v::reduce_max.fp16.crouton", "reduce_max.fp16.crouton@ce*2.fi"),
    kxn::op_entry<Ref5dOp<PlainFloat16_5D, true>>("v::reduce_max.fp16.5d.ref", "reduce_max.fp16.5d.ref@f5e*2.fi"),
    kxn::op_entry<CroutonOp<F16Crouton_TCM, true>>("v::reduce_max.fp16.tcm.crouton",
                                                   "reduce_max.fp16.tcm.crouton@Ce*2.fi"),
};
static_assert(std::size(kFp16MinMaxOps) == 9);

} // namespace

KXN_OP_FILE("reduce/fp16_reduce_minmax", kFp16MinMaxOps)
