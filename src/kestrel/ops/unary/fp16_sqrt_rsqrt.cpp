// Half-precision square root and reciprocal square root: flat tensors as one array, unpadded crouton
// pairs vector by vector (two columns by 32 channels, addressed in each tensor's blocks), and padded
// crouton operands through the element interface with the C library's square root.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "crouton_origin.h"
#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
// Computes square roots and reciprocal square roots from one set of templates, with IsSqrt
// choosing the function at compile time. Flat tensors take one kernel call over all values.
// Crouton tensors first pass the extent check, then go vector by vector when both start at origin
// position 0, or element by element through the slow path otherwise.
constexpr const char *kFile = "fp16_sqrt_rsqrt";

template <bool IsSqrt> void kernel(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    if constexpr (IsSqrt)
        kxn::f16unary::sqrt_fp16(out, in, n);
    else
        kxn::f16unary::rsqrt_fp16(out, in, n);
}
// Asks the tensor itself for the address of a coordinate, so input and output may differ in
// layout. The const is cast away to let one helper serve both reading and writing.
template <typename T> std::uint16_t *at(const T &t, long n, long h, long w, long d) {
    const long c[4] = {n, h, w, d};
    return static_cast<std::uint16_t *>(const_cast<void *>(static_cast<const void *>(t.element_addr0(4, c))));
}

template <typename T, bool IsSqrt> int fp16_sqrt_rsqrt_flat(CT<T> &out, const CT<T> &in) {
    unsigned e[4];
    if (in.rank() != 4 || out.rank() != 4) {
        nyradsp_log(0, "%s:31::ERROR:fp16 unary operands of rank %u and %u, not 4\n", kFile, out.rank(), in.rank());
        return kRefused;
    }
    for (unsigned i = 0; i < 4; ++i)
        e[i] = in.dim(i);
    // The size_t cast on the first factor carries the whole product in size_t.
    const std::size_t n = std::size_t(e[0]) * e[1] * e[2] * e[3];
    // Only the total is compared, since the kernel treats both tensors as linear arrays of n
    // codes.
    if (out.total_storage_elements() < n) {
        nyradsp_log(0, "%s:44::ERROR:fp16 sqrt output of %u elements below the input's %zu\n", kFile,
                    out.total_storage_elements(), n);
        return kRefused;
    }
    kernel<IsSqrt>(static_cast<std::uint16_t *>(out.raw_data()),
                   static_cast<const std::uint16_t *>(const_cast<CT<T> &>(in).raw_data()), n);
    return 0;
}

// Takes e from the caller, which has already checked that the output holds it; there is no check
// here.
template <typename T, bool IsSqrt> int fp16_sqrt_rsqrt_slow(CT<T> &out, const CT<T> &in, const unsigned (&e)[4]) {
    if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:21:WARNING:FP16 sqrt_rsqrt using slow path!!\n", kFile);
    for (long n = 0; n < long(e[0]); ++n)
        for (long h = 0; h < long(e[1]); ++h)
            for (long w = 0; w < long(e[2]); ++w)
                for (long d = 0; d < long(e[3]); ++d) {
                    // The sign is dropped before the root, so -4 is treated as 4 and gives 2, not
                    // a NaN.
                    const float v = std::fabs(float(Float16::from_bits(*at(in, n, h, w, d))));
                    // The small term keeps a zero input from dividing by zero. It vanishes in
                    // float rounding for every other half value: the smallest, 2^-24, has the root
                    // 2^-12, far too large for 1e-16 to change. An input of 4 gives 0.5.
                    const float r = IsSqrt ? std::sqrt(v) : 1.0f / (std::sqrt(v) + 1e-16f);
                    *at(out, n, h, w, d) = Float16(r).bits;
                }
    return 0;
}

template <typename T, bool IsSqrt> int fp16_sqrt_rsqrt_crouton(CT<T> &out, const CT<T> &in) {
    unsigned e[4];
    if (!extent(out, in, kFile, e)) return kRefused;
    // Vectors of two columns by 32 channels are addressed from coordinates that start at 0, so
    // both origins must sit at position 0; a shift in either tensor sends the pair to the slow
    // path.
    if (kxn::ops::crouton16_origin_position(in) != 0 || kxn::ops::crouton16_origin_position(out) != 0) {
        if (GetLogPriorityLevel() > 0)
            nyradsp_log(1, "%s:89:WARNING:fp16_sqrt_rsqrt is falling back due to crouton padding!\n", kFile);
        return fp16_sqrt_rsqrt_slow<T, IsSqrt>(out, in, e);
    }
    // Steps of 2 and 32 round the extent up to whole vectors. Width 5 takes w = 0, 2 and 4, the
    // last one also computing the column beside column 4; depth 40 takes d = 0 and 32.
    for (long n = 0; n < long(e[0]); ++n)
        for (long h = 0; h < long(e[1]); ++h)
            for (long w = 0; w < long(e[2]); w += 2)
                for (long d = 0; d < long(e[3]); d += 32)
                    kernel<IsSqrt>(at(out, n, h, w, d), at(in, n, h, w, d), 64);
    return 0;
}

template <typename T, bool S> using Flat = kxn::ops::ImplOp<&fp16_sqrt_rsqrt_flat<T, S>, CT<T>, CT<T>>;
template <typename T, bool S> using Crouton = kxn::ops::ImplOp<&fp16_sqrt_rsqrt_crouton<T, S>, CT<T>, CT<T>>;

// The bool must agree with the name: true on the Sqrt entries, false on the RSqrt ones.
constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Flat<PlainFloat16, true>>("v::Sqrt.fp16", "Sqrt.fp16@fe*2"),
    kxn::op_entry<Flat<PlainFloat16_TCM, true>>("v::Sqrt.fp16.tcm", "Sqrt.fp16.tcm@Fe*2"),
    kxn::op_entry<Flat<PlainFloat16, false>>("v::RSqrt.fp16", "RSqrt.fp16@fe*2"),
    kxn::op_entry<Flat<PlainFloat16_TCM, false>>("v::RSqrt.fp16.tcm", "RSqrt.fp16.tcm@Fe*2"),
    kxn::op_entry<Crouton<F16Crouton, true>>("v::Sqrt.fp16", "Sqrt.fp16@ce*2"),
    kxn::op_entry<Crouton<F16Crouton_TCM, true>>("v::Sqrt.fp16.tcm", "Sqrt.fp16.tcm@Ce*2"),
    kxn::op_entry<Crouton<F16Crouton, false>>("v::RSqrt.fp16", "RSqrt.fp16@ce*2"),
    kxn::op_entry<Crouton<F16Crouton_TCM, false>>("v::RSqrt.fp16.tcm", "RSqrt.fp16.tcm@Ce*2"),
};
// Adding or dropping an entry stops the build until this count is changed with it.
static_assert(std::size(kOps) == 8);

} // namespace

KXN_OP_FILE("unary/fp16_sqrt_rsqrt", kOps)
