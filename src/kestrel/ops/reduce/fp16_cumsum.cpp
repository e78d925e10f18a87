// fp16 cumulative sums, forward and inclusive, along one axis of a flat rank-4 tensor. Along the height
// the running sum is carried in fp16 (each partial sum rounded once, on the vector path); along any other
// axis the reference carries it in double and rounds each output once, beyond +-65504 to an infinity.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>

#include "cumsum.h"
#include "cumsum/cumsum.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "reduce_views.h"

namespace kxn::ops::reduce {

namespace {

constexpr const char *kFile = "fp16_cumsum";

// The axis word: the int32 taken to float, then to unsigned, a negative value giving 0.
std::uint32_t fp16_axis(const ConcreteTensor<Tdefs::Int32> &axis) {
    const std::int32_t *a = descriptor_words(axis, 1);
    if (a == nullptr) return 0;
    const float f = static_cast<float>(a[0]);
    return f < 1.0f ? 0u : static_cast<std::uint32_t>(f);
}

// Both tensors' (b, h, w, d), the output holding exactly the data's shape.
template <typename T> bool same_shape(const T &out, const T &in) {
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != in.dim(k)) return false;
    return true;
}

} // namespace

// The reference: double running sums, one array for the whole tensor; a tensor too large for it fails.
template <typename T> int cumsum_fp16_ref(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &axis) {
    const std::uint32_t a = fp16_axis(axis);
    if (!same_shape(out, in)) return -1;
    const std::uint64_t B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    const std::uint64_t n = B * H * W * D;
    if (n == 0) return 0;
    if (n > SIZE_MAX / sizeof(double)) return -1;
    std::unique_ptr<double[]> acc(new (std::nothrow) double[static_cast<std::size_t>(n)]);
    if (!acc) return -1;
    const auto *x = static_cast<const Float16 *>(const_cast<T &>(in).raw_data());
    auto *o = static_cast<Float16 *>(out.raw_data());
    // One step back along the batch, width or depth; the height is the vector path's, and an axis of 4 or
    // more names no dim: those elements have no predecessor here.
    const std::uint64_t stride[4] = {H * W * D, W * D, D, 1};
    const std::uint64_t extent[4] = {B, H, W, D};
    for (std::uint64_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(static_cast<float>(x[i]));
        bool pred = false;
        if (a < 4 && a != 1) pred = (i / stride[a]) % extent[a] != 0;
        acc[i] = pred ? acc[i - stride[a]] + v : v;
    }
    for (std::uint64_t i = 0; i < n; ++i)
        o[i] = float_to_fp16_inf_beyond_max(static_cast<float>(acc[i]));
    return 0;
}

template <typename T> int cumsum_fp16_opt(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &axis) {
    if (fp16_axis(axis) != 1) return cumsum_fp16_ref(out, in, axis);
    if (GetLogPriorityLevel() > 2)
        nyradsp_log(3, "%s:90:input shape is %zu %zu %zu %zu\n\n", kFile, std::size_t(in.dim(0)),
                    std::size_t(in.dim(1)), std::size_t(in.dim(2)), std::size_t(in.dim(3)));
    if (!same_shape(out, in)) return -1;
    vexa_cumsum_f16_height(static_cast<std::uint16_t *>(out.raw_data()),
                           static_cast<const std::uint16_t *>(const_cast<T &>(in).raw_data()), in.dim(0), in.dim(1),
                           std::size_t(in.dim(2)) * in.dim(3));
    return 0;
}

// The instance the benchmarks run directly (cumsum.h).
template int cumsum_fp16_opt<ConcreteTensor<Tdefs::PlainFloat16>>(ConcreteTensor<Tdefs::PlainFloat16> &,
                                                                  const ConcreteTensor<Tdefs::PlainFloat16> &,
                                                                  const ConcreteTensor<Tdefs::Int32> &);

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
namespace rd = kxn::ops::reduce;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using CumOp = kxn::ops::ImplOp<&rd::cumsum_fp16_opt<CT<T>>, CT<T>, CT<T>, CT<Int32>>;

constexpr kxn::OpImplDef kFp16CumSumOps[] = {
    kxn::op_entry<CumOp<PlainFloat16>>("v::CumSum.fp16", "CumSum.fp16@fe*2.fi"),
    kxn::op_entry<CumOp<PlainFloat16_TCM>>("v::CumSum.fp16.tcm", "CumSum.fp16.tcm@Fe*2.fi"),
};
static_assert(std::size(kFp16CumSumOps) == 2);

} // namespace

KXN_OP_FILE("reduce/fp16_cumsum", kFp16CumSumOps)
