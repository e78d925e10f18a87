// Reciprocal square root of unsigned 16-bit quantized tensors, flat and crouton, static and dynamic
// shapes: one scale factor per execution for the fixed-point kernel; a factor of 2^16 or more (or not
// finite) leaves fixed point and takes the float kernel over the whole tensor.

#include <cmath>
#include <cstdint>

#include "code_op.h"
#include "fixed16/fixed16.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "rsqrt";

template <typename T> kxn::fixed16::RootScale rsqrt_scale(const T &out, const T &in) {
    const float s_in = in.interface_scale();
    float g;
    if (s_in <= 0.0f) {
        NN_LOG(11, "%s:41:You shouldn't be trying to take the reciprocal square root of <= 0...\n", kFile);
        g = 255.0f;
    } else {
        g = 1.0f / std::sqrt(s_in);
    }
    return kxn::fixed16::root_scale(out.interface_scale_recip() * g);
}

} // namespace

template <typename T> int rsqrt_flat_fallback_f32(T &out, const T &in) {
    std::uint32_t n = 0;
    if (!flat_walk_fits(out, in, kFile, n)) return kBadShape;
    rsqrt_fallback_kernel_f32(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage),
                              n, in.interface_scale(), static_cast<std::uint32_t>(in.interface_offset()),
                              out.interface_scale_recip(), out.interface_offset());
    return 0;
}

template <typename T> int rsqrt_tile_fallback_f32(T &out, const T &in) {
    std::uint32_t blocks = 0;
    if (!block_walk_fits(out, in, kFile, blocks)) return kBadShape;
    for (std::uint32_t k = 0; k < blocks; ++k)
        rsqrt_fallback_kernel_f32(static_cast<std::uint16_t *>(*out.blocktab_at(k)),
                                  static_cast<const std::uint16_t *>(*in.blocktab_at(k)), 1024, in.interface_scale(),
                                  static_cast<std::uint32_t>(in.interface_offset()), out.interface_scale_recip(),
                                  out.interface_offset());
    return 0;
}

template <typename T> int rsqrt_flat_impl_16b(T &out, const T &in) {
    NN_LOG(11, "%s:220:Running rsqrt 16b flat vexa impl\n", kFile);
    const kxn::fixed16::RootScale s = rsqrt_scale(out, in);
    if (s.left > 16) {
        NN_LOG(1, "%s:235:WARNING:rsqrt_flat_impl_16b extremem quantization, fallback to float\n", kFile);
        return rsqrt_flat_fallback_f32(out, in);
    }
    std::uint32_t n = 0;
    if (!flat_walk_fits(out, in, kFile, n)) return kBadShape;
    rsqrt_kernel_16b(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage), n,
                     s.shift, s.mant, static_cast<std::uint32_t>(in.interface_offset()), out.interface_offset());
    return 0;
}

template <typename T> int rsqrt_tile_impl_16b(T &out, const T &in) {
    NN_LOG(11, "%s:263:Running rsqrt 16b vexa impl\n", kFile);
    const kxn::fixed16::RootScale s = rsqrt_scale(out, in);
    if (s.left > 16) {
        NN_LOG(1, "%s:273:WARNING:rsqrt_tile_impl_16b extremem quantization, fallback to float\n", kFile);
        return rsqrt_tile_fallback_f32(out, in);
    }
    std::uint32_t blocks = 0;
    if (!block_walk_fits(out, in, kFile, blocks)) return kBadShape;
    NN_LOG(11, "%s:280:RSqrt running vexa impl with blocktab\n", kFile);
    const auto o_in = static_cast<std::uint32_t>(in.interface_offset());
    const std::int32_t o_out = out.interface_offset();
    for (std::uint32_t k = 0; k < blocks; ++k)
        rsqrt_kernel_16b(static_cast<std::uint16_t *>(*out.blocktab_at(k)),
                         static_cast<const std::uint16_t *>(*in.blocktab_at(k)), 1024, s.shift, s.mant, o_in, o_out);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <auto Impl, typename T>
using DynOp =
    CodeOp<&kxn::dyn_validation_general<Impl, &unary_validation<T>>::template wrapper_impl<T &, const T &>, 4>;

constexpr kxn::OpImplDef kRsqrtOps[] = {
    kxn::op_entry<CodeOp<&rsqrt_flat_impl_16b<CT<QuantUint16>>, 4>>("v::RSqrt", "RSqrt@fH*2"),
    kxn::op_entry<CodeOp<&rsqrt_flat_impl_16b<CT<QuantUint16_TCM>>, 4>>("v::RSqrt", "RSqrt@FH*2"),
    kxn::op_entry<CodeOp<&rsqrt_tile_impl_16b<CT<QUint16Crouton>>, 4>>("v::RSqrt", "RSqrt@cH*2"),
    kxn::op_entry<CodeOp<&rsqrt_tile_impl_16b<CT<QUint16Crouton_TCM>>, 4>>("v::RSqrt", "RSqrt@CH*2"),
    kxn::op_entry<DynOp<&rsqrt_tile_impl_16b<CT<QUint16Crouton>>, CT<QUint16Crouton>>>("v::RSqrt_dyn",
                                                                                       "RSqrt_dyn@cH*2"),
    kxn::op_entry<DynOp<&rsqrt_tile_impl_16b<CT<QUint16Crouton_TCM>>, CT<QUint16Crouton_TCM>>>("v::RSqrt_dyn",
                                                                                               "RSqrt_dyn@CH*2"),
    kxn::op_entry<DynOp<&rsqrt_flat_impl_16b<CT<QuantUint16>>, CT<QuantUint16>>>("v::RSqrt_dyn", "RSqrt_dyn@fH*2"),
    kxn::op_entry<DynOp<&rsqrt_flat_impl_16b<CT<QuantUint16_TCM>>, CT<QuantUint16_TCM>>>("v::RSqrt_dyn",
                                                                                         "RSqrt_dyn@FH*2"),
};

} // namespace

KXN_OP_FILE("unary/rsqrt", kRsqrtOps)
