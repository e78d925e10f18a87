// Cumulative sums along one axis. The reference: each element's total is its input plus the stored output
// of its predecessor along the axis (the running sum carried in output codes), in the forward or reverse
// direction, inclusive or exclusive, elements read and written through the tensors' own interfaces, which
// give every quantized and generic class its arithmetic. The crouton vector paths compute the forward
// inclusive sum along height or width with the reference's arithmetic lane by lane (so that they agree with
// it for every quantization) and hand everything else to it; the rank-5 batch scans have a fixed-point rule
// of their own and no fallback.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "cumsum.h"
#include "cumsum/cumsum.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "reduce_views.h"

namespace kxn::ops::reduce {

namespace {

constexpr const char *kFile = "cumsum";

// The axis word: the int32 taken to float, then to unsigned, a negative value giving 0.
std::uint32_t axis_word(std::int32_t a) {
    // A negative axis does not count from the end: -1 becomes axis 0. The test also keeps negative
    // floats away from the cast to unsigned, which is undefined for them.
    const float f = static_cast<float>(a);
    return f < 1.0f ? 0u : static_cast<std::uint32_t>(f);
}
// A flag's value to unsigned, truncated toward zero: negative gives 0, NaN (and beyond the range) all ones.
std::uint32_t flag_word(float v) {
    // These values are caught first because converting them to unsigned is undefined. Since
    // callers only test for non-zero, NaN counts as a set flag, while 0.5 and -1 count as unset.
    if (std::isnan(v) || v >= 4294967296.0f) return 0xFFFFFFFFu;
    return v < 1.0f ? 0u : static_cast<std::uint32_t>(v);
}

// Rank-4 walks map a tensor's dims onto (b, h, w, d) from the front; missing dims count 1.
template <unsigned R> std::array<long, R> walk_dims(const Tensor &t) {
    // Dims {5, 7} with R = 4 become {5, 7, 1, 1}. Dims past R are left out of the walk.
    std::array<long, R> n{};
    const auto d = t.get_dims();
    for (unsigned k = 0; k < R; ++k)
        n[k] = k < d.size() ? static_cast<long>(d[k]) : 1;
    return n;
}

// exact_copy: an int32 element without predecessor is copied as it is, not through a float.
template <unsigned R>
int cumsum_walk(Tensor &out, const Tensor &in, const Tensor &axis, const Tensor &exclusive, const Tensor &reverse,
                bool exact_copy = false) {
    // Only the first element of the axis tensor is used. A tensor with no data, no dims or a zero
    // dim has no such element and gives -1. The const_cast is only there to reach raw_data; the
    // data is read, not changed.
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
    // An empty input succeeds before the output's size is looked at.
    if (total == 0) return 0;
    // The output is addressed at the data's coordinates: it must hold every one of them.
    const std::array<long, R> on = walk_dims<R>(out);
    for (unsigned k = 0; k < R; ++k)
        if (on[k] < n[k]) return -1;
    if (!dims_past_nonzero(in, R) || !dims_past_nonzero(out, R)) return -1;
    Coords c{}, p{};
    // Visits the elements with the last dim running fastest. The total of the predecessor is read
    // back from the output, so it must be written before its successor is reached; counting up
    // does this for the forward direction, and the mirrored coordinates below do it for the
    // reverse one.
    for (std::uint64_t i = 0; i < total; ++i) {
        std::uint64_t q = i;
        for (unsigned k = R; k-- > 0;) {
            // Peels the coordinates off the index from the last dim to the first. With dims (1, 1,
            // 2, 3), index 4 is (0, 0, 1, 1) going forward and (0, 0, 0, 1) in reverse.
            const long v = static_cast<long>(q % static_cast<std::uint64_t>(n[k]));
            q /= static_cast<std::uint64_t>(n[k]);
            c[k] = rev ? n[k] - 1 - v : v;
        }
        bool has_pred = false;
        // An axis of R or more leaves each element without a predecessor, so an inclusive sum
        // copies the input and an exclusive one writes zeros.
        if (a < R) {
            p = c;
            p[a] += rev ? 1 : -1;
            has_pred = p[a] >= 0 && p[a] < n[a];
        }
        // A float holds integers exactly only up to 2^24, so 16777217 would come out as 16777216.
        // An exclusive sum is kept out because its first element is 0, not the input.
        if (!has_pred && !excl && exact_copy) {
            *static_cast<std::int32_t *>(out.element_addr(R, c.data(), nullptr)) =
                *static_cast<const std::int32_t *>(in.element_addr(R, c.data(), nullptr));
            continue;
        }
        // Inputs 1, 2, 3 give 1, 3, 6 inclusive and 0, 1, 3 exclusive going forward, and 6, 5, 3
        // and 5, 3, 0 in reverse, where the codes can hold these values exactly. The exclusive
        // form reads the input at p after the output at p was written, so the two tensors must not
        // share storage there.
        float v;
        if (!has_pred)
            v = excl ? 0.0f : read_real(in, R, c.data());
        else
            v = read_real(in, R, (excl ? p : c).data()) + read_real(out, R, p.data());
        // Storing rounds to the output's codes, and the next element along the axis starts from
        // that stored value. Keeping the running sum in a local float instead would change
        // quantized results.
        write_real(out, R, c.data(), v);
    }
    return 0;
}

} // namespace

// The common end point of the rank-4 paths: it is registered directly for some layouts, and the
// crouton vector paths call it for whatever they do not handle.
template <typename OutType, typename InType>
int cumsum_ref_impl(OutType &out, const InType &in, const ConcreteTensor<Tdefs::Int32> &axis,
                    const ConcreteTensor<Tdefs::QuantUint8> &exclusive,
                    const ConcreteTensor<Tdefs::QuantUint8> &reverse) {
    if (GetLogPriorityLevel() >= 1) nyradsp_log(1, "%s:184:WARNING:cumsum using reference implementation!\n", kFile);
    // The exact copy moves raw int32 words, so both sides must be int32 croutons. The choice is
    // made from the static types; the instance for plain Tensor therefore goes through floats
    // whatever its tensors hold.
    constexpr bool ints = std::is_same_v<OutType, ConcreteTensor<Tdefs::Int32Crouton>> ||
                          std::is_same_v<OutType, ConcreteTensor<Tdefs::Int32Crouton_TCM>>;
    constexpr bool int_in = std::is_same_v<InType, ConcreteTensor<Tdefs::Int32Crouton>> ||
                            std::is_same_v<InType, ConcreteTensor<Tdefs::Int32Crouton_TCM>>;
    return cumsum_walk<4>(out, in, axis, exclusive, reverse, ints && int_in);
}

// The same walk over five dims. exact_copy keeps its default of false, since the instances
// registered below have only quantized types.
template <typename OutType, typename InType>
int cumsum_5d_ref_impl(OutType &out, const InType &in, const ConcreteTensor<Tdefs::Int32> &axis,
                       const ConcreteTensor<Tdefs::QuantUint8> &exclusive,
                       const ConcreteTensor<Tdefs::QuantUint8> &reverse) {
    return cumsum_walk<5>(out, in, axis, exclusive, reverse);
}

namespace {

// The decoded inputs the vector paths test before they run.
struct ScanArgs {
    // Already passed through axis_word, so 1 is height, 2 is width, and a negative input shows up
    // as 0.
    std::uint32_t axis;
    // Set when either exclusive or reverse is non-zero; the vector paths handle neither, so they
    // need not know which.
    bool flags_set;
};
ScanArgs scan_args(const ConcreteTensor<Tdefs::Int32> &axis, const ConcreteTensor<Tdefs::QuantUint8> &exclusive,
                   const ConcreteTensor<Tdefs::QuantUint8> &reverse) {
    // Without axis data the axis is reported as 0. The vector paths send that to the reference,
    // which looks at the axis tensor itself and returns the error.
    const std::int32_t *a = descriptor_words(axis, 1);
    // Any non-zero flag is set, as the reference reads it.
    return {a == nullptr ? 0u : axis_word(a[0]),
            flag_word(scalar_at_origin(exclusive)) != 0 || flag_word(scalar_at_origin(reverse)) != 0};
}

// Counts blocks 8 high and 32 deep whose width shrinks as the element grows, which makes each
// block 2048 bytes. Padded dims (1, 16, 24, 64) are 1 * 2 * 3 * 2 = 12 blocks of bytes, or 1 * 2 *
// 12 * 2 = 48 blocks of 4-byte elements.
template <typename T> std::uint64_t padded_blocks(const T &t) {
    constexpr unsigned es = sizeof(typename T::element_type);
    constexpr unsigned bw = es == 1 ? 8 : es == 2 ? 4 : 2;
    const unsigned *P = t.shape_ptr->padded_dims;
    return std::uint64_t(P[0]) * (P[1] / 8) * (P[2] / bw) * (P[3] / 32);
}

// A tensor type without a scale counts as scale 1, and in the two helpers below as reciprocal 1
// and offset 0. The choice is made at compile time, so one CumsumQuant can describe quantized and
// plain types alike.
template <typename T> float scale_of(const T &t) {
    if constexpr (requires { t.interface_scale(); })
        return t.interface_scale();
    else
        return 1.0f;
}
template <typename T> float recip_of(const T &t) {
    if constexpr (requires { t.interface_scale_recip(); })
        return t.interface_scale_recip();
    else
        return 1.0f;
}
template <typename T> std::int32_t offset_of(const T &t) {
    if constexpr (requires { t.interface_offset(); })
        return t.interface_offset();
    else
        return 0;
}

// The lane scan when the views describe both croutons at the same valid extents; false to take the
// reference (padding the views cannot address, other extents).
template <typename OutType, typename InType, typename Kernel>
bool run_scan(OutType &out, const InType &in, std::uint32_t axis, Kernel kernel) {
    CroutonView ov{}, iv{};
    std::uint32_t obb = 0, ibb = 0;
    // The checks come before the kernel, so a false return means that nothing was written and the
    // reference can start from scratch.
    if (!crouton_view(out, ov, obb) || !crouton_view(in, iv, ibb)) return false;
    // Stricter than the reference, which also accepts an output larger than the input.
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != in.dim(k)) return false;
    // The reciprocal is taken for the output only. The fields are filled by position: scales,
    // reciprocal, then the offsets of input and output.
    const CumsumQuant q{scale_of(in), scale_of(out), recip_of(out), offset_of(in), offset_of(out)};
    kernel(&ov, &iv, in.dim(0), obb, ibb, axis, &q);
    return true;
}

using I32T = ConcreteTensor<Tdefs::Int32>;
using FlagT = ConcreteTensor<Tdefs::QuantUint8>;

} // namespace

// Takes the vector path only for a plain forward inclusive sum along axis 1 or 2. The other
// branches at most log a reason and then drop to the reference call at the end, so a refused case
// still gets its result.
template <typename OutType, typename InType>
int vexa_cumsum_u8(OutType &out, const InType &in, const I32T &axis, const FlagT &exclusive, const FlagT &reverse) {
    const ScanArgs a = scan_args(axis, exclusive, reverse);
    const bool log = GetLogPriorityLevel() >= 1;
    if (padded_blocks(in) != padded_blocks(out)) {
        if (log) nyradsp_log(1, "%s:1012:WARNING:Ooops: bad blocks, falling back to reference...\n", kFile);
    } else if (a.axis == 0 || a.axis == 3) {
        if (log)
            nyradsp_log(1,
                        "%s:1019:WARNING:Optimized cumsum currently only supported for height and width. Falling back "
                        "to reference!\n",
                        kFile);
    } else if (a.flags_set) {
        if (log)
            nyradsp_log(1,
                        "%s:1027:WARNING:Optimized cumsum does not yet support exclusive or reverse params. Falling "
                        "back to reference!\n",
                        kFile);
    } else if (a.axis < 4 && run_scan(out, in, a.axis, vexa_cumsum_u8_tiles)) {
        // The one way out without the reference. An axis above 3 or a refusal by run_scan falls
        // through with no message from this function.
        return 0;
    }
    return cumsum_ref_impl(out, in, axis, exclusive, reverse);
}

// The same choice of path as vexa_cumsum_u8 but without the comparison of block counts; run_scan
// still requires equal extents.
template <typename OutType, typename InType>
int vexa_cumsum_i32(OutType &out, const InType &in, const I32T &axis, const FlagT &exclusive, const FlagT &reverse) {
    const ScanArgs a = scan_args(axis, exclusive, reverse);
    const bool log = GetLogPriorityLevel() >= 1;
    if (a.axis == 0 || a.axis == 3) {
        if (log)
            nyradsp_log(1,
                        "%s:1476:WARNING:Optimized cumsum currently only supported for height and width. Falling back "
                        "to reference!\n",
                        kFile);
    } else if (a.flags_set) {
        if (log)
            nyradsp_log(1,
                        "%s:1484:WARNING:Optimized cumsum does not yet support exclusive or reverse params. Falling "
                        "back to reference!\n",
                        kFile);
    } else if (a.axis < 4 && run_scan(out, in, a.axis, vexa_cumsum_i32_blocks)) {
        return 0;
    }
    return cumsum_ref_impl(out, in, axis, exclusive, reverse);
}

// The input holds bytes and the output int32, so their blocks differ in width, 8 against 2, and
// equal block counts cannot be asked for here. Set flags lead to the reference without a message
// of their own.
template <typename OutType, typename InType>
int vexa_cumsum_u8_i32(OutType &out, const InType &in, const I32T &axis, const FlagT &exclusive, const FlagT &reverse) {
    const ScanArgs a = scan_args(axis, exclusive, reverse);
    if (a.axis == 0 || a.axis == 3) {
        if (GetLogPriorityLevel() >= 1)
            nyradsp_log(1,
                        "%s:1251:WARNING:vexa_cumsum_cast only supported for cumsum on height or width. Falling back "
                        "to reference!\n",
                        kFile);
    } else if (!a.flags_set && a.axis < 4 && run_scan(out, in, a.axis, vexa_cumsum_u8_i32_tiles)) {
        return 0;
    }
    return cumsum_ref_impl(out, in, axis, exclusive, reverse);
}

// The batch scans: axis 0 only (read as a plain int32), the flags not read.
template <typename OutType, typename InType>
int vexa_cumsum_5d_batch(OutType &out, const InType &in, const I32T &axis, const FlagT &, const FlagT &) {
    // Selects between the two output types at compile time: 4-byte elements get int32 totals,
    // others get 8-bit codes.
    constexpr bool to_i32 = sizeof(typename OutType::element_type) == 4;
    const std::int32_t *a = descriptor_words(axis, 1);
    if (a == nullptr) return -1;
    // The raw word is tested, without axis_word, so -1 is refused here although the reference
    // would take it as axis 0.
    if (a[0] != 0) {
        if constexpr (to_i32)
            nyradsp_log(0, "%s:488::ERROR:Axis should be 0 but it is %d\n", kFile, a[0]);
        else
            nyradsp_log(0, "%s:385::ERROR:Axis should be 0 but it is %d\n", kFile, a[0]);
        return 98;
    }
    // The slices are walked as flat runs with one size for both tensors, so the extents must be
    // equal, not just large enough.
    for (unsigned k = 0; k < 5; ++k)
        if (out.dim(k) != in.dim(k)) return -1;
    const std::uint64_t slices = in.dim(0), total = elements(in);
    // This must stay ahead of the division below, since an input with no batches has slices equal
    // to 0.
    if (total == 0) return 0;
    // The number of elements in one batch: dims (3, 2, 4, 4, 8) hold 768 elements, so a slice is
    // 256.
    const std::size_t slice = static_cast<std::size_t>(total / slices);
    // Codes of the input are turned into steps of the output. An int32 total counts in real units,
    // so the input scale is enough; with scales 0.5 in and 0.25 out, an 8-bit output has the ratio
    // 0.5 * 4 = 2.
    const float ratio = to_i32 ? in.interface_scale() : in.interface_scale() * recip_of(out);
    const CumsumFixed f = cumsum_fixed(ratio);
    const auto *x = static_cast<const std::uint8_t *>(const_cast<InType &>(in).raw_data());
    if constexpr (to_i32)
        vexa_cumsum_5d_batch_u8_i32_slices(static_cast<std::int32_t *>(out.raw_data()), x,
                                           static_cast<std::uint32_t>(slices), slice, f.m, f.k, in.interface_offset());
    else
        vexa_cumsum_5d_batch_u8_slices(static_cast<std::uint8_t *>(out.raw_data()), x,
                                       static_cast<std::uint32_t>(slices), slice, f.m, f.k, in.interface_offset(),
                                       out.interface_offset());
    return 0;
}

// The instances the benchmarks run directly (cumsum.h).
template int vexa_cumsum_u8<ConcreteTensor<Tdefs::QUint8Crouton>, ConcreteTensor<Tdefs::QUint8Crouton>>(
    ConcreteTensor<Tdefs::QUint8Crouton> &, const ConcreteTensor<Tdefs::QUint8Crouton> &, const I32T &, const FlagT &,
    const FlagT &);
// The template bodies are in a source file, so code elsewhere links against these explicit
// instances. A change to the parameter list has to be made here and in the header too.
template int vexa_cumsum_i32<ConcreteTensor<Tdefs::Int32Crouton>, ConcreteTensor<Tdefs::Int32Crouton>>(
    ConcreteTensor<Tdefs::Int32Crouton> &, const ConcreteTensor<Tdefs::Int32Crouton> &, const I32T &, const FlagT &,
    const FlagT &);

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
namespace rd = kxn::ops::reduce;
template <typename T> using CT = ConcreteTensor<T>;
using Axis = CT<Int32>;
using Flag = CT<QuantUint8>;
// The type list after the function repeats its parameter order: output, input, axis, exclusive,
// reverse. The aliases below keep the same order.
template <typename O, typename I>
using RefOp = kxn::ops::ImplOp<&rd::cumsum_ref_impl<CT<O>, CT<I>>, CT<O>, CT<I>, Axis, Flag, Flag>;
using GenericOp = kxn::ops::ImplOp<&rd::cumsum_ref_impl<Tensor, Tensor>, Tensor, Tensor, Axis, Flag, Flag>;
template <typename O, typename I>
using Ref5dOp = kxn::ops::ImplOp<&rd::cumsum_5d_ref_impl<CT<O>, CT<I>>, CT<O>, CT<I>, Axis, Flag, Flag>;

// Takes the function itself as a template argument, so the four aliases below differ only in which
// vector path they name.
template <auto Impl, typename O, typename I> using VecOp = kxn::ops::ImplOp<Impl, CT<O>, CT<I>, Axis, Flag, Flag>;
template <typename O, typename I> using U8Op = VecOp<&rd::vexa_cumsum_u8<CT<O>, CT<I>>, O, I>;
template <typename O, typename I> using I32Op = VecOp<&rd::vexa_cumsum_i32<CT<O>, CT<I>>, O, I>;
template <typename O, typename I> using CastOp = VecOp<&rd::vexa_cumsum_u8_i32<CT<O>, CT<I>>, O, I>;
template <typename O, typename I> using BatchOp = VecOp<&rd::vexa_cumsum_5d_batch<CT<O>, CT<I>>, O, I>;

// Signatures list the output before the input, as in ci.cB for int32 totals of 8-bit codes. The
// batch scans have their own op name, apart from CumSum_5d, and refuse an axis other than 0
// instead of passing it on.
constexpr kxn::OpImplDef kCumSumOps[] = {
    kxn::op_entry<RefOp<QuantUint8_TCM, QuantUint8_TCM>>("v::CumSum.tcm", "CumSum.tcm@FB*2.fi.fB*2"),
    kxn::op_entry<GenericOp>("v::CumSum", "CumSum@t*2.fi.fB*2"),
    kxn::op_entry<Ref5dOp<QuantUint8_5D, QuantUint8_5D>>("v::CumSum_5d", "CumSum_5d@f5B*2.fi.fB*2"),
    kxn::op_entry<Ref5dOp<QuantUint16_5D, QuantUint8_5D>>("v::CumSum_5d", "CumSum_5d@f5H.f5B.fi.fB*2"),
    kxn::op_entry<Ref5dOp<QuantUint16_5D, QuantUint16_5D>>("v::CumSum_5d", "CumSum_5d@f5H*2.fi.fB*2"),
    kxn::op_entry<BatchOp<QuantUint8_5D, QuantUint8_5D>>("v::CumSum_5d_batch_opt", "CumSum_5d_batch_opt@f5B*2.fi.fB*2"),
    kxn::op_entry<BatchOp<Int32_5D, QuantUint8_5D>>("v::CumSum_5d_batch_opt", "CumSum_5d_batch_opt@f5i.f5B.fi.fB*2"),
    kxn::op_entry<RefOp<QuantUint16, QuantUint16>>("v::CumSum", "CumSum@fH*2.fi.fB*2"),
    kxn::op_entry<RefOp<QuantUint16_TCM, QuantUint16_TCM>>("v::CumSum.tcm", "CumSum.tcm@FH*2.fi.fB*2"),
    kxn::op_entry<RefOp<QUint16Crouton, QUint16Crouton>>("v::CumSum", "CumSum@cH*2.fi.fB*2"),
    kxn::op_entry<RefOp<QUint16Crouton_TCM, QUint16Crouton_TCM>>("v::CumSum.tcm", "CumSum.tcm@CH*2.fi.fB*2"),
    kxn::op_entry<U8Op<QUint8Crouton_TCM, QUint8Crouton_TCM>>("v::CumSum.tcm", "CumSum.tcm@CB*2.fi.fB*2"),
    kxn::op_entry<U8Op<QUint8Crouton, QUint8Crouton>>("v::CumSum", "CumSum@cB*2.fi.fB*2"),
    kxn::op_entry<I32Op<Int32Crouton_TCM, Int32Crouton_TCM>>("v::CumSum.tcm", "CumSum.tcm@Ci*2.fi.fB*2"),
    kxn::op_entry<I32Op<Int32Crouton, Int32Crouton>>("v::CumSum", "CumSum@ci*2.fi.fB*2"),
    kxn::op_entry<CastOp<Int32Crouton_TCM, QUint8Crouton_TCM>>("v::CumSum.tcm", "CumSum.tcm@Ci.CB.fi.fB*2"),
    kxn::op_entry<CastOp<Int32Crouton, QUint8Crouton>>("v::CumSum", "CumSum@ci.cB.fi.fB*2"),
};
// Stops the build when an entry is added or dropped without changing this count.
static_assert(std::size(kCumSumOps) == 17);

} // namespace

KXN_OP_FILE("reduce/cumsum", kCumSumOps)
