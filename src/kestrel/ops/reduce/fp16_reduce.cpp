// fp16 Sum and Mean. Main-memory tensors take the reference, whose accumulator is the fp16 output itself
// (every partial sum rounded, beyond +-65504 to an infinity); TCM tensors take the vector paths, which sum in
// single precision and round once: flat ones by the graph's reduction descriptor, croutons by their axes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

constexpr const char *kFile = "fp16_reduce";

// Asks the tensor for the address, so the same loops serve flat and crouton layouts. The reference
// is writable even for a const tensor: callers must only read through it when the tensor is an
// input.
Float16 &element(const Tensor &t, const long *c) {
    return *static_cast<Float16 *>(t.element_addr(4, c, nullptr));
}

} // namespace

// Clears the output, adds each input element into its destination, then divides for a mean. The
// output is cleared before the input is read, so the two must not share storage.
template <typename OutType, typename InType, bool MEAN>
int reduce_ref_impl(OutType &out, const InType &in, const ConcreteTensor<Tdefs::Int32> &axes) {
    const std::size_t b = in.dim(0), h = in.dim(1), w = in.dim(2), d = in.dim(3);
    if (GetLogPriorityLevel() >= 1) {
        if (MEAN)
            nyradsp_log(1, "%s:64:WARNING:Reduce mean using reference code in(b x h x w x d)=%zux%zux%zux%zu\n", kFile,
                        b, h, w, d);
        else
            nyradsp_log(1, "%s:66:WARNING:Reduce sum using reference code in(b x h x w x d)=%zux%zux%zux%zu\n", kFile,
                        b, h, w, d);
    }
    const AxisFlags<4> f = axis_flags<4>(axes);
    // Runs before the first write, so a refused shape leaves the output untouched. An output
    // larger than needed is accepted, and its surplus elements end up as zero sums.
    if (!keeps_room(out, in, f)) return -1;
    const std::array<long, 4> od = {long(out.dim(0)), long(out.dim(1)), long(out.dim(2)), long(out.dim(3))};
    kxn::codeop::each_coord(od, [&](const long *c) { element(out, c) = Float16::from_bits(0); });
    const std::size_t id[4] = {b, h, w, d};
    std::array<long, 4> o{};
    kxn::codeop::each_coord(id, [&](const long *i) {
        // Reduced axes collapse to index 0: with axes {1, 2}, input (0, 3, 5, 7) is added to
        // output (0, 0, 0, 7).
        for (unsigned k = 0; k < 4; ++k)
            o[k] = f.on[k] ? 0 : i[k];
        Float16 &dst = element(out, o.data());
        // Rounding at every step makes the result depend on visiting order. From 4096 fp16 values
        // are 4 apart, so adding 1 to 4096 gives 4096 again.
        dst = float_to_fp16_inf_beyond_max(float(dst) + float(element(in, i)));
    });
    if (MEAN) {
        // The divisor comes from the input's extents and is 1 for an empty axis set. It divides a
        // sum already rounded to fp16: two values of 40000 add to infinity, and their mean stays
        // infinite.
        const float count = static_cast<float>(reduced_count(in, f));
        kxn::codeop::each_coord(od, [&](const long *c) {
            Float16 &v = element(out, c);
            v = float_to_fp16_inf_beyond_max(float(v) / count);
        });
    }

    return 0;
}

// Works on linear indices instead of element_addr, so it relies on both tensors being stored flat
// with the last axis innermost.
template <typename T, bool MEAN> int reduce_ref_impl_5D(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &axes) {
    std::size_t n[5], on[5];
    for (unsigned k = 0; k < 5; ++k) {
        n[k] = in.dim(k);
        on[k] = out.dim(k);
    }
    if (GetLogPriorityLevel() >= 1) {
        if (MEAN)
            nyradsp_log(1,
                        "%s:117:WARNING:Reduce mean using reference code in(b x h x w x d x c)=%zux%zux%zux%zux%zu\n",
                        kFile, n[0], n[1], n[2], n[3], n[4]);
        else
            nyradsp_log(1, "%s:120:WARNING:Reduce sum using reference code in(b x h x w x d x c)=%zux%zux%zux%zux%zu\n",
                        kFile, n[0], n[1], n[2], n[3], n[4]);
    }
    // The limit defaults to the rank, so axis 4 is accepted here.
    const AxisFlags<5> f = axis_flags<5>(axes);
    if (!keeps_room(out, in, f)) return -1;
    auto *o = static_cast<Float16 *>(out.raw_data());
    const auto *x = static_cast<const Float16 *>(const_cast<T &>(in).raw_data());
    const std::uint64_t out_n = elements(out), in_n = elements(in);
    std::memset(static_cast<void *>(o), 0, out_n * sizeof(Float16));
    for (std::uint64_t i = 0; i < in_n; ++i) {
        // Peels coordinates off the index from the innermost axis and rebuilds the destination
        // with the output's extents. With input 1x2x2x1x3, output 1x2x1x1x3 and axis 2 reduced, i
        // = 10 is (0, 1, 1, 0, 1) and lands at 1 + 1 * 3 = 4.
        std::uint64_t q = i, dst = 0, mul = 1;
        for (unsigned k = 5; k-- > 0;) {
            const std::uint64_t ck = q % n[k];
            q /= n[k];
            dst += (f.on[k] ? 0 : ck) * mul;
            mul *= on[k];
        }
        o[dst] = float_to_fp16_inf_beyond_max(float(o[dst]) + float(x[i]));
    }
    if (MEAN) {
        const float count = static_cast<float>(reduced_count(in, f));
        for (std::uint64_t i = 0; i < out_n; ++i)
            o[i] = float_to_fp16_inf_beyond_max(float(o[i]) / count);
    }
    return 0;
}

// The flat vector path over the graph's descriptor; every count looped over.
template <typename T, bool MEAN>
int vexa_flat_reduce_impl(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &descriptor) {
    // These five words are loop counts, not axis numbers: words 0, 2 and 4 count outputs, words 1
    // and 3 the inputs summed into each. For {2, 32, 16, 1, 1} that is 32 outputs of 32 inputs, so
    // the input must hold 1024 elements.
    const std::int32_t *w = descriptor_words(descriptor, 5);
    if (w == nullptr) return -1;
    std::int64_t c[5];
    for (unsigned k = 0; k < 5; ++k)
        c[k] = w[k] > 0 ? w[k] : 0;
    const std::uint64_t outputs = std::uint64_t(c[0]) * c[2] * c[4], per = std::uint64_t(c[1]) * c[3];
    // Dividing the input size avoids forming outputs * per, which could wrap and pass the check.
    // The test for zero outputs guards that division.
    if (outputs > elements(out) || (outputs != 0 && per > elements(in) / outputs)) return -1;
    // A mean becomes a multiplication by the reciprocal, 1/32 for 32 inputs. The product is taken
    // unsigned because signed overflow would be undefined.
    const float scale =
        MEAN ? 1.0f / static_cast<float>(static_cast<std::uint32_t>(w[1]) * static_cast<std::uint32_t>(w[3])) : 1.0f;
    vexa_f16_reduce_sum_flat(static_cast<std::uint16_t *>(out.raw_data()),
                             static_cast<const std::uint16_t *>(const_cast<T &>(in).raw_data()), std::int32_t(c[0]),
                             std::int32_t(c[1]), std::int32_t(c[2]), std::int32_t(c[3]), std::int32_t(c[4]), scale);
    return 0;
}

// The crouton vector path. An empty axis set copies through the reference, as does a crouton whose valid
// region does not start on a block boundary.
template <typename T, bool MEAN>
int vexa_crouton_reduce_fast_impl(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &axes) {
    const AxisFlags<4> f = axis_flags<4>(axes);
    const unsigned mask = f.mask();
    CroutonView ov{}, iv{};
    std::uint32_t obb = 0, ibb = 0;
    // The fallback rounds every partial sum, so the same values can give different results
    // depending on where the valid region starts. It also accepts an oversized output, which the
    // check below refuses.
    if (mask == 0 || !block_aligned_view(out, ov, obb) || !block_aligned_view(in, iv, ibb))
        return reduce_ref_impl<T, T, MEAN>(out, in, axes);
    // The vector path needs the exact reduced shape: 1x8x8x32 over height and width must go to
    // 1x1x1x32.
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != (f.on[k] ? 1u : in.dim(k))) return -1;
    // Multiplied in float, so a large count loses precision instead of wrapping as an integer
    // would.
    float count = 1.0f;
    for (unsigned k = 0; k < 4; ++k)
        if (f.on[k]) count *= static_cast<float>(in.dim(k));
    vexa_f16_reduce_sum_crouton(&ov, &iv, in.dim(0), obb, ibb, mask, MEAN ? 1.0f / count : 1.0f);
    return 0;
}

// The instance the benchmarks run directly (fp16_reduce.h).
template int vexa_crouton_reduce_fast_impl<ConcreteTensor<Tdefs::F16Crouton_TCM>, true>(
    ConcreteTensor<Tdefs::F16Crouton_TCM> &, const ConcreteTensor<Tdefs::F16Crouton_TCM> &,
    const ConcreteTensor<Tdefs::Int32> &);

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
namespace rd = kxn::ops::reduce;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T, bool M>
using RefOp = kxn::ops::ImplOp<&rd::reduce_ref_impl<CT<T>, CT<T>, M>, CT<T>, CT<T>, CT<Int32>>;
template <typename T, bool M>
using Ref5dOp = kxn::ops::ImplOp<&rd::reduce_ref_impl_5D<CT<T>, M>, CT<T>, CT<T>, CT<Int32>>;
// The third operand has the same type as in the other aliases but is read as the five-word
// descriptor. The type system will not catch an axis list passed here.
template <typename T, bool M>
using FlatOp = kxn::ops::ImplOp<&rd::vexa_flat_reduce_impl<CT<T>, M>, CT<T>, CT<T>, CT<Int32>>;
template <typename T, bool M>
using CroutonOp = kxn::ops::ImplOp<&rd::vexa_crouton_reduce_fast_impl<CT<T>, M>, CT<T>, CT<T>, CT<Int32>>;

// The flat and crouton references share one operator name and differ in the string after the @, so
// keep that string in step with the tensor types of the entry.
constexpr kxn::OpImplDef kFp16ReduceOps[] = {
    kxn::op_entry<RefOp<PlainFloat16, false>>("v::reduce_sum.fp16", "reduce_sum.fp16@fe*2.fi"),
    kxn::op_entry<RefOp<F16Crouton, false>>("v::reduce_sum.fp16", "reduce_sum.fp16@ce*2.fi"),
    kxn::op_entry<Ref5dOp<PlainFloat16_5D, false>>("v::reduce_sum.fp16.5d.ref", "reduce_sum.fp16.5d.ref@f5e*2.fi"),
    kxn::op_entry<FlatOp<PlainFloat16_TCM, false>>("v::reduce_sum.fp16.tcm.flat", "reduce_sum.fp16.tcm.flat@Fe*2.fi"),
    kxn::op_entry<CroutonOp<F16Crouton_TCM, false>>("v::reduce_sum.fp16.tcm.crouton",
                                                    "reduce_sum.fp16.tcm.crouton@Ce*2.fi"),
    kxn::op_entry<RefOp<PlainFloat16, true>>("v::reduce_mean.fp16", "reduce_mean.fp16@fe*2.fi"),
    kxn::op_entry<RefOp<F16Crouton, true>>("v::reduce_mean.fp16", "reduce_mean.fp16@ce*2.fi"),
    kxn::op_entry<Ref5dOp<PlainFloat16_5D, true>>("v::reduce_mean.fp16.5d.ref", "reduce_mean.fp16.5d.ref@f5e*2.fi"),
    kxn::op_entry<FlatOp<PlainFloat16_TCM, true>>("v::reduce_mean.fp16.tcm.flat", "reduce_mean.fp16.tcm.flat@Fe*2.fi"),
    kxn::op_entry<CroutonOp<F16Crouton_TCM, true>>("v::reduce_mean.fp16.tcm.crouton",
                                                   "reduce_mean.fp16.tcm.crouton@Ce*2.fi"),
};
// Five implementations, each for sum and for mean; adding or dropping an entry means changing this
// count too.
static_assert(std::size(kFp16ReduceOps) == 10);

} // namespace

KXN_OP_FILE("reduce/fp16_reduce", kFp16ReduceOps)
