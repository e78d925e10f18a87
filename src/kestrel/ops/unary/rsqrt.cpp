// Reciprocal square root of unsigned 16-bit quantized tensors, flat and crouton, static and dynamic
// shapes: one scale factor per execution for the fixed-point kernel; a factor of 2^16 or more (or not
// finite) leaves fixed point and takes the float kernel over the whole tensor.

#include <cmath>
#include <cstdint>

#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "root16.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "rsqrt";

// Folds both scales into one factor, since 1/sqrt(s_in * q) / s_out equals (1/s_out) *
// (1/sqrt(s_in)) * 1/sqrt(q), with q the code less its offset. With s_in 0.25 and an output
// reciprocal of 8 the factor is 8 * 2 = 16; q = 4 then gives 16 / 2 = 8.
template <typename T> kxn::fixed16::RootScale rsqrt_scale(const T &out, const T &in) {
    const float s_in = in.interface_scale();
    float g;
    // A zero or negative scale has no usable reciprocal root, so it is logged and 255 stands in
    // for 1/sqrt(s_in). A NaN fails this test and carries through to the factor.
    if (s_in <= 0.0f) {
        NN_LOG(11, "%s:41:You shouldn't be trying to take the reciprocal square root of <= 0...\n", kFile);
        g = 255.0f;
    } else {
        g = 1.0f / std::sqrt(s_in);
    }
    return kxn::fixed16::root_scale(out.interface_scale_recip() * g);
}

} // namespace

// The float kernel, for a factor fixed point cannot take.
template <typename T> auto rsqrt_float_kernel(const T &out, const T &in) {
    // Scales and offsets are captured by value, so the block walk can call the closure repeatedly
    // without asking the tensors again. It takes the two raw scales, not the combined factor.
    return [s_in = in.interface_scale(), o_in = static_cast<std::uint32_t>(in.interface_offset()),
            r_out = out.interface_scale_recip(),
            o_out = out.interface_offset()](std::uint16_t *o, const std::uint16_t *i, std::uint32_t n) {
        rsqrt_fallback_kernel_f32(o, i, n, s_in, o_in, r_out, o_out);
    };
}

template <typename T> int rsqrt_flat_impl_16b(T &out, const T &in) {
    NN_LOG(11, "%s:220:Running rsqrt 16b flat vexa impl\n", kFile);
    const kxn::fixed16::RootScale s = rsqrt_scale(out, in);
    // An input scale of 2^-16 gives 1/sqrt = 256; with an output reciprocal of 256 the factor is
    // 65536, the smallest that goes to float. The choice holds for the whole tensor, so one
    // execution never mixes kernels.
    if (s.left > 16) {
        NN_LOG(1, "%s:235:WARNING:rsqrt_flat_impl_16b extremem quantization, fallback to float\n", kFile);
        return root16_flat(out, in, kFile, rsqrt_float_kernel(out, in));
    }
    return root16_flat(out, in, kFile, root16_kernel<&rsqrt_kernel_16b>(out, in, s));
}

template <typename T> int rsqrt_tile_impl_16b(T &out, const T &in) {
    NN_LOG(11, "%s:263:Running rsqrt 16b vexa impl\n", kFile);
    const kxn::fixed16::RootScale s = rsqrt_scale(out, in);
    if (s.left > 16) {
        NN_LOG(1, "%s:273:WARNING:rsqrt_tile_impl_16b extremem quantization, fallback to float\n", kFile);
        // The null trace keeps the blocktab log line to the fixed-point path; the shape check and
        // the walk are the same.
        return root16_blocks(out, in, kFile, nullptr, rsqrt_float_kernel(out, in));
    }
    return root16_blocks(out, in, kFile, "%s:280:RSqrt running vexa impl with blocktab\n",
                         root16_kernel<&rsqrt_kernel_16b>(out, in, s));
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

// The plain entries need an output already large enough, or the walk answers kBadShape; the "_dyn"
// entries wrap the same functions and set the output's dims first.
constexpr kxn::OpImplDef kRsqrtOps[] = {
    kxn::op_entry<CodeOp<&rsqrt_flat_impl_16b<CT<QuantUint16>>, 4>>("v::RSqrt", "RSqrt@fH*2"),
    kxn::op_entry<CodeOp<&rsqrt_flat_impl_16b<CT<QuantUint16_TCM>>, 4>>("v::RSqrt", "RSqrt@FH*2"),
    kxn::op_entry<CodeOp<&rsqrt_tile_impl_16b<CT<QUint16Crouton>>, 4>>("v::RSqrt", "RSqrt@cH*2"),
    kxn::op_entry<CodeOp<&rsqrt_tile_impl_16b<CT<QUint16Crouton_TCM>>, 4>>("v::RSqrt", "RSqrt@CH*2"),
    kxn::op_entry<RootDynOp<&rsqrt_tile_impl_16b<CT<QUint16Crouton>>, CT<QUint16Crouton>>>("v::RSqrt_dyn",
                                                                                           "RSqrt_dyn@cH*2"),
    kxn::op_entry<RootDynOp<&rsqrt_tile_impl_16b<CT<QUint16Crouton_TCM>>, CT<QUint16Crouton_TCM>>>("v::RSqrt_dyn",
                                                                                                   "RSqrt_dyn@CH*2"),
    kxn::op_entry<RootDynOp<&rsqrt_flat_impl_16b<CT<QuantUint16>>, CT<QuantUint16>>>("v::RSqrt_dyn", "RSqrt_dyn@fH*2"),
    kxn::op_entry<RootDynOp<&rsqrt_flat_impl_16b<CT<QuantUint16_TCM>>, CT<QuantUint16_TCM>>>("v::RSqrt_dyn",
                                                                                             "RSqrt_dyn@FH*2"),
};

} // namespace

KXN_OP_FILE("unary/rsqrt", kRsqrtOps)
